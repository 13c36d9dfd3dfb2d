#include "models/time.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace tolvane::models {

namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

}  // namespace

std::expected<Timestamp, std::string> parse_timestamp(std::string_view text) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // YYYY-MM-DD?HH:MM:SS
    if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) ||
        text[7] != '-' || !digits(text, 8, 2, d))
        return std::unexpected(std::string("invalid date"));
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ')
        return std::unexpected(std::string("expected \"T\" between date and time"));
    if (!digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' ||
        !digits(text, 17, 2, s))
        return std::unexpected(std::string("invalid time"));
    year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!date.ok()) return std::unexpected(std::string("invalid date"));
    // A leap second (":60") is the start of the next second.
    if (h > 23 || mi > 59 || s > 60) return std::unexpected(std::string("invalid time"));

    std::size_t at = 19;
    std::int64_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::size_t first = at;
        std::int64_t scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first) return std::unexpected(std::string("expected digits after \".\""));
    }

    int offset_minutes = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh = 0, om = 0;
        if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, om) || oh > 23 || om > 59)
            return std::unexpected(std::string("invalid offset"));
        offset_minutes = (oh * 60 + om) * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::unexpected(std::string("expected an offset such as \"Z\" or \"+02:00\""));
    }
    if (at != text.size()) return std::unexpected(std::string("unexpected text after the offset"));

    std::int64_t secs = static_cast<std::int64_t>(sys_days(date).time_since_epoch().count()) * 86400 +
                        h * 3600 + mi * 60 + s - static_cast<std::int64_t>(offset_minutes) * 60;
    std::int64_t nanos = 0;
    if (__builtin_mul_overflow(secs, std::int64_t{1'000'000'000}, &nanos) ||
        __builtin_add_overflow(nanos, fraction, &nanos))
        return std::unexpected(std::string("timestamp out of range"));
    return Timestamp(std::chrono::nanoseconds(nanos));
}

std::string format_timestamp(Timestamp time) {
    using namespace std::chrono;
    auto day_start = floor<days>(time);
    year_month_day date(day_start);
    auto in_day = time - day_start;  // never negative
    auto total = in_day.count();
    std::int64_t nanos = total % 1'000'000'000;
    std::int64_t secs = total / 1'000'000'000;
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                  secs / 3600, secs / 60 % 60, secs % 60);
    if (nanos == 0)
        ;
    else if (nanos % 1'000'000 == 0)
        out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
        out += fmt::format(".{:06}", nanos / 1'000);
    else
        out += fmt::format(".{:09}", nanos);
    out += 'Z';
    return out;
}

}  // namespace tolvane::models
