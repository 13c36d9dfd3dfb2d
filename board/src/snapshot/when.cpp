/*
 * Turns a moment into short text by how many local calendar days lie between it and now. Both
 * times go through the same local conversion and the day difference picks the format, tested from
 * nearest to farthest. The one-argument form supplies the system clock and delegates.
 */
#include "snapshot/when.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace tolvane_board::snapshot {

namespace {

constexpr const char* DAY_NAMES[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* MONTH_NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm local(tolvane::models::Timestamp time) {
    // Flooring, unlike a cast, also rounds moments before 1970 down to their own second.
    auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

// Days since the civil epoch of a local calendar date, so two dates subtract into whole days.
long day_number(const std::tm& tm) {
    using namespace std::chrono;
    // tm_year counts from 1900 and tm_mon from 0, while chrono wants the real year and months 1 to
    // 12.
    auto ymd = year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
               day{static_cast<unsigned>(tm.tm_mday)};
    return sys_days{ymd}.time_since_epoch().count();
}

}  // namespace

std::string when(tolvane::models::Timestamp time, tolvane::models::Timestamp now) {
    std::tm then = local(time);
    std::tm today = local(now);
    long days = day_number(today) - day_number(then);
    auto clock = fmt::format("{:02}:{:02}", then.tm_hour, then.tm_min);
    if (days == 0) return clock;
    if (days == 1) return "yesterday " + clock;
    // Stops at 6 because 7 days back has today's weekday name. A future date gives negative days
    // and falls through to the dated forms.
    if (days >= 2 && days <= 6) return fmt::format("{} {}", DAY_NAMES[then.tm_wday], clock);
    if (then.tm_year != today.tm_year)
        return fmt::format("{} {} {}", then.tm_mday, MONTH_NAMES[then.tm_mon], then.tm_year + 1900);
    return fmt::format("{} {} {}", then.tm_mday, MONTH_NAMES[then.tm_mon], clock);
}

std::string when(tolvane::models::Timestamp time) {
    return when(time,
                std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace tolvane_board::snapshot
