/*
 * Checks that a lease survives being written and read again, how long it stays fresh and how
 * leases are ordered. The tests all start from `full` and change one part at a time.
 */
#include "models/lease.hpp"

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

// The three ids come in three forms: plain, braced in capitals, and as a URN. `note` is no lease
// key.
const char* full = R"({
  "project_id": "0f8fad5b-d9cb-469f-a165-70867728950e",
  "task_id": "{7C9E6679-7425-40DE-944B-E07FC1F90AE7}",
  "kind": "Build",
  "worker": "urn:uuid:00000000-0000-4000-8000-000000000001",
  "started_at": "2024-05-01T10:00:00Z",
  "heartbeat": "2024-05-01T10:00:30.5Z",
  "attempts": 2,
  "note": "ignored"
})";

TEST(Lease, ReadsTheUsualUuidFormsAndWritesNoStoppingWhenFalse) {
    auto lease = read_text<Lease>(full);
    ASSERT_TRUE(lease.has_value()) << lease.error().text();
    EXPECT_FALSE(lease->stopping);
    EXPECT_EQ(lease->attempts, 2u);
    auto written = write_pretty(to_json(*lease));
    EXPECT_EQ(written.find("stopping"), std::string::npos);
    EXPECT_EQ(written.find("note"), std::string::npos);
    // Read braced and in capitals, the id is written plain and in lower case.
    EXPECT_NE(written.find("\"task_id\": \"7c9e6679-7425-40de-944b-e07fc1f90ae7\""), std::string::npos);
    EXPECT_EQ(*read_text<Lease>(written), *lease);
    // A true `stopping` has to be written, or the lease read back would differ.
    lease->stopping = true;
    EXPECT_EQ(*read_text<Lease>(write_pretty(to_json(*lease))), *lease);
}

TEST(Lease, EveryKeyButStoppingIsRequired) {
    for (const char* key :
         {"project_id", "task_id", "kind", "worker", "started_at", "heartbeat", "attempts"}) {
        SCOPED_TRACE(key);
        auto value = parse_json(full)->to_json();
        value.erase(key);
        auto read = read_text<Lease>(write_compact(value));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().text(), std::string("missing field `") + key + "`");
    }
}

TEST(Lease, FreshForExactlySixtySeconds) {
    auto lease = *read_text<Lease>(full);
    auto beat = lease.heartbeat;
    EXPECT_TRUE(lease.is_fresh(LEASE_WINDOW, beat + std::chrono::seconds(60)));
    EXPECT_FALSE(lease.is_fresh(LEASE_WINDOW, beat + std::chrono::seconds(60) + std::chrono::nanoseconds(1)));
    // A heartbeat ahead of the clock, here by an hour, counts as fresh.
    EXPECT_TRUE(lease.is_fresh(LEASE_WINDOW, beat - std::chrono::hours(1)));
}

TEST(Lease, OrdersByClaimTimeThenTaskId) {
    auto a = *read_text<Lease>(full);
    auto b = a;
    b.task_id = *TaskId::parse("00000000-0000-4000-8000-000000000000");
    EXPECT_TRUE(lease_order(b, a));
    // `b` still has the smaller id, but `a` now started a second earlier, and the start time
    // decides first.
    b.started_at += std::chrono::seconds(1);
    EXPECT_TRUE(lease_order(a, b));
}

}  // namespace
}  // namespace tolvane::models
