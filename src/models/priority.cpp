/*
 * Turns priorities into text and back in two ways: a loose parser for typed input, and a stored
 * form whose writer and reader share one name table, so both use the same spelling.
 */
#include "models/priority.hpp"

#include <fmt/format.h>

#include "models/quoted.hpp"

namespace tolvane::models {

namespace {
constexpr EnumText<Priority> PRIORITY_NAMES[] = {
    {"Low", Priority::Low},
    {"Medium", Priority::Medium},
    {"High", Priority::High},
    {"Critical", Priority::Critical},
};
}  // namespace

std::string ParsePriorityError::text() const {
    return fmt::format("unknown priority {} (expected low, medium, high, critical or 1-4)", quote(given));
}

std::expected<Priority, ParsePriorityError> priority_from_str(std::string_view text) {
    std::string lower(text);
    // Only ASCII letters are folded, so "HIGH" matches "high"; spaces are not trimmed, so " high"
    // is refused.
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "low" || lower == "1") return Priority::Low;
    if (lower == "medium" || lower == "2") return Priority::Medium;
    if (lower == "high" || lower == "3") return Priority::High;
    if (lower == "critical" || lower == "4") return Priority::Critical;
    // Keeps the text as typed, not the lowered copy, so the message quotes what the user wrote.
    return std::unexpected(ParsePriorityError{std::string(text)});
}

std::string_view display(Priority priority) {
    return enum_text(priority, PRIORITY_NAMES);
}

Json to_json(Priority priority) {
    return Json(std::string(display(priority)));
}

std::expected<void, ReadError> read_json(const JsonValue& value, Priority& out) {
    return read_enum(value, out, PRIORITY_NAMES);
}

}  // namespace tolvane::models
