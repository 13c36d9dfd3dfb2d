#pragma once
// How big a task is: from its plan's steps once it has one, before that from a triage estimate.

#include <expected>
#include <string>
#include <string_view>

#include "models/json.hpp"

namespace tolvane::models {

enum class Size { Small, Medium, Large, TooBig };

struct ParseSizeError {
    std::string given;  // as typed, untrimmed
    std::string text() const;
    bool operator==(const ParseSizeError&) const = default;
};

// The loose form: trimmed, lower-cased, "-" and "_" read as blanks; "s", "small", ..., "xl", "too big".
[[nodiscard]] std::expected<Size, ParseSizeError> size_from_str(std::string_view text);
// "small", "medium", "large", "too big".
std::string_view display(Size size);

Json to_json(Size size);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Size& out);

}  // namespace tolvane::models
