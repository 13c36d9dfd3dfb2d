/*
 * Checks the words that when gives for a time as seen from a given now. They go from the bare hour
 * through yesterday, the weekday and the date to the date with its year. LocalZone sets the time
 * zone before the first call, because days are counted on the local calendar.
 */
#include "snapshot/when.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "models/time.hpp"
#include "snapshot/snapshot_fixture.hpp"

namespace {

using snapshot_test::LocalZone;
using tolvane::models::parse_timestamp;
using tolvane_board::snapshot::when;

TEST(When, Forms) {
    LocalZone zone("UTC0");
    // The weekday form reaches six calendar days back: 2 March seen from 8 March is "Mon 14:03",
    // but seen from 9 March it is "2 Mar 14:03".
    struct Case {
        const char* time;
        const char* now;
        const char* text;
    } cases[] = {
        {"2026-03-09T14:03:00Z", "2026-03-09T18:00:00Z", "14:03"},
        {"2026-03-08T23:50:00Z", "2026-03-09T00:05:00Z", "yesterday 23:50"},
        {"2026-03-03T14:03:00Z", "2026-03-09T09:00:00Z", "Tue 14:03"},
        {"2026-03-02T14:03:00Z", "2026-03-08T09:00:00Z", "Mon 14:03"},
        {"2026-03-02T14:03:00Z", "2026-03-09T09:00:00Z", "2 Mar 14:03"},
        {"2025-03-03T14:03:00Z", "2026-01-05T09:00:00Z", "3 Mar 2025"},
        {"2026-03-10T08:00:00Z", "2026-03-09T23:00:00Z", "10 Mar 08:00"},  // a clock ahead: the date form
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(when(*parse_timestamp(c.time), *parse_timestamp(c.now)), c.text);
    }
}

TEST(When, CountsLocalCalendarDays) {
    // Two hours east of UTC: 22:30 UTC is already the next local day.
    LocalZone zone("XYZ-2");
    EXPECT_EQ(when(*parse_timestamp("2026-03-08T22:30:00Z"), *parse_timestamp("2026-03-09T08:00:00Z")),
              "00:30");
    EXPECT_EQ(when(*parse_timestamp("2026-03-08T21:30:00Z"), *parse_timestamp("2026-03-09T08:00:00Z")),
              "yesterday 23:30");
}

}  // namespace
