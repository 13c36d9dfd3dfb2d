#include "models/duration.hpp"

#include <limits>

namespace tolvane::models {

Duration Duration::from_chrono(std::chrono::nanoseconds span) {
    if (span.count() <= 0) return {};
    auto count = static_cast<std::uint64_t>(span.count());
    return Duration{count / nanos_per_sec, static_cast<std::uint32_t>(count % nanos_per_sec)};
}

std::optional<Duration> Duration::normalized(std::uint64_t secs, std::uint64_t nanos) {
    std::uint64_t carried = nanos / nanos_per_sec;
    if (secs > std::numeric_limits<std::uint64_t>::max() - carried) return std::nullopt;
    return Duration{secs + carried, static_cast<std::uint32_t>(nanos % nanos_per_sec)};
}

std::chrono::nanoseconds Duration::to_chrono() const {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    if (secs > static_cast<std::uint64_t>(max / nanos_per_sec)) return std::chrono::nanoseconds(max);
    auto whole = static_cast<std::int64_t>(secs) * nanos_per_sec;
    if (whole > max - nanos) return std::chrono::nanoseconds(max);
    return std::chrono::nanoseconds(whole + nanos);
}

}  // namespace tolvane::models
