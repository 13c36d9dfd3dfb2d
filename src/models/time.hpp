#pragma once

// UTC points in time with nanosecond precision, and their RFC 3339 text.
//
//     Timestamp t = *parse_timestamp("2024-05-01T12:30:00.5+02:00");
//     format_timestamp(t) == "2024-05-01T10:30:00.500Z"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace tolvane::models {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// Reads any offset ("Z", "z", "+02:00", "-05:30") and any number of fraction digits (nanoseconds kept,
// digits beyond the ninth dropped); "T", "t" or a blank between date and time. The error is a reason
// such as "invalid date".
[[nodiscard]] std::expected<Timestamp, std::string> parse_timestamp(std::string_view text);

// "Z" with the fewest of 0, 3, 6 or 9 fraction digits that is exact: "2024-05-01T10:30:00Z",
// "2024-05-01T10:30:00.500Z", "2024-05-01T10:30:00.000001Z".
std::string format_timestamp(Timestamp time);

}  // namespace tolvane::models
