#include "models/duration.hpp"

#include <limits>

namespace tolvane::models {

Duration Duration::from_chrono(std::chrono::nanoseconds span) {
    if (span.count() <= 0) return {};
    auto count = static_cast<std::uint64_t>(span.count());
    return Duration{count / NANOS_PER_SEC, static_cast<std::uint32_t>(count % NANOS_PER_SEC)};
}

std::optional<Duration> Duration::normalized(std::uint64_t secs, std::uint64_t nanos) {
    std::uint64_t carried = nanos / NANOS_PER_SEC;
    if (secs > std::numeric_limits<std::uint64_t>::max() - carried) return std::nullopt;
    return Duration{secs + carried, static_cast<std::uint32_t>(nanos % NANOS_PER_SEC)};
}

std::chrono::nanoseconds Duration::to_chrono() const {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    if (secs > static_cast<std::uint64_t>(max / NANOS_PER_SEC)) return std::chrono::nanoseconds(max);
    auto whole = static_cast<std::int64_t>(secs) * NANOS_PER_SEC;
    if (whole > max - nanos) return std::chrono::nanoseconds(max);
    return std::chrono::nanoseconds(whole + nanos);
}

}  // namespace tolvane::models
