#pragma once
// How urgent a task is, ordered Low < Medium < High < Critical.

#include <expected>
#include <string>
#include <string_view>

#include "models/json.hpp"

namespace tolvane::models {

enum class Priority { Low, Medium, High, Critical };

struct ParsePriorityError {
    std::string given;  // as typed
    std::string text() const;
    bool operator==(const ParsePriorityError&) const = default;
};

// The loose form users and agents type: "low".."critical" in any letter case, or "1".."4".
[[nodiscard]] std::expected<Priority, ParsePriorityError> priority_from_str(std::string_view text);
// "Low", "Medium", "High", "Critical" (also the stored form).
std::string_view display(Priority priority);

Json to_json(Priority priority);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Priority& out);

}  // namespace tolvane::models
