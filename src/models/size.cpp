/*
 * Converts sizes to and from text in two separate ways. JSON uses the exact names in one table,
 * shared by reader and writer, while `size_from_str` accepts looser spellings, including
 * everything `display` returns.
 */
#include "models/size.hpp"

#include <fmt/format.h>

#include "models/quoted.hpp"
#include "models/text.hpp"

namespace tolvane::models {

namespace {
constexpr EnumText<Size> SIZE_NAMES[] = {
    {"Small", Size::Small},
    {"Medium", Size::Medium},
    {"Large", Size::Large},
    {"TooBig", Size::TooBig},
};

}  // namespace

std::string ParseSizeError::text() const {
    return fmt::format("no size {}; use small, medium, large or too big", quote(given));
}

// "Too-Big" and "TOO_BIG" both become "too big", while "TooBig" becomes "toobig", so both forms
// are matched below. Inner spaces are not collapsed: "too  big" with two spaces is refused.
std::expected<Size, ParseSizeError> size_from_str(std::string_view text) {
    auto loose = lower_case(trim(text));
    for (auto& c : loose)
        if (c == '-' || c == '_') c = ' ';
    if (loose == "s" || loose == "small") return Size::Small;
    if (loose == "m" || loose == "medium") return Size::Medium;
    if (loose == "l" || loose == "large") return Size::Large;
    if (loose == "xl" || loose == "toobig" || loose == "too big") return Size::TooBig;
    // Keeps the text as it was given, before trimming and lower-casing, so the message quotes the
    // caller's own input.
    return std::unexpected(ParseSizeError{std::string(text)});
}

std::string_view display(Size size) {
    switch (size) {
        case Size::Small:
            return "small";
        case Size::Medium:
            return "medium";
        case Size::Large:
            return "large";
        case Size::TooBig:
            return "too big";
    }
    return {};
}

Json to_json(Size size) {
    return Json(std::string(enum_text(size, SIZE_NAMES)));
}

std::expected<void, ReadError> read_json(const JsonValue& value, Size& out) {
    return read_enum(value, out, SIZE_NAMES);
}

}  // namespace tolvane::models
