#pragma once

// A span of time as it is stored: whole seconds and the nanoseconds below one second.
//
//     Duration d = Duration::from_millis(2500);   // {"secs": 2, "nanos": 500000000}
//     d.to_chrono() == std::chrono::milliseconds(2500)

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>

namespace tolvane::models {

struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;  // always below 1'000'000'000

    static constexpr std::uint32_t NANOS_PER_SEC = 1'000'000'000;

    static constexpr Duration from_secs(std::uint64_t secs) { return Duration{secs, 0}; }
    static constexpr Duration from_millis(std::uint64_t millis) {
        return Duration{millis / 1000, static_cast<std::uint32_t>(millis % 1000) * 1'000'000};
    }
    // Negative spans count as zero.
    static Duration from_chrono(std::chrono::nanoseconds span);
    // Carries whole seconds out of `nanos`; none when the seconds would not fit.
    static std::optional<Duration> normalized(std::uint64_t secs, std::uint64_t nanos);

    // Saturates at the largest std::chrono::nanoseconds.
    std::chrono::nanoseconds to_chrono() const;
    double as_secs_f64() const { return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9; }

    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

}  // namespace tolvane::models
