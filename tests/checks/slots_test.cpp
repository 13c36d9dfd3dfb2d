/*
 * Tests the slots that let one holder at a time run checks for a project, and the small helpers
 * around a check: the fallback time limit, the failure for servers that didn't start, and the log
 * events. A slot is held by the object that `take` returns and is given back when that object goes
 * away. The callable passed to `take` is asked during a wait whether to give up. Tests that read
 * the log start telemetry in a child process, and the parent reads the files once the child has
 * ended.
 */
#include "checks/slots.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "telemetry.hpp"

namespace {

using namespace tolvane;
using checks::CheckSlots;
using models::CheckDefinition;
using models::CheckKind;
using models::CheckResult;
using models::Duration;
using models::ProjectId;

const models::Timestamp NOW = models::Timestamp(std::chrono::seconds(1'714'557'000));

// Joins the files in whatever order the directory lists them, so callers may count or search for
// text but not rely on the order between files. A missing `logs` directory throws.
std::string logs_in(const std::filesystem::path& data) {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(data / "logs")) {
        std::ifstream in(entry.path());
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search moves on by one character and not by the length of `part`, so overlapping matches
    // count too: "aa" is found twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// For waits that should not be given up. It is also used where the slot is free and no wait is
// expected.
auto never = [] { return false; };

TEST(CheckSlots, ProjectsDoNotWaitForEachOther) {
    CheckSlots slots;
    auto a = ProjectId::make(), b = ProjectId::make();
    auto first = slots.take(a, never);
    ASSERT_TRUE(first);
    // A free slot is handed over without asking the callable, so being asked at all is the
    // failure. Returning true then ends the wait instead of hanging the test.
    auto other = slots.take(b, [] {
        ADD_FAILURE() << "another project's slot waited";
        return true;
    });
    ASSERT_TRUE(other);
    EXPECT_TRUE(slots.busy(a));
    EXPECT_TRUE(slots.busy(b));
    first.reset();
    EXPECT_FALSE(slots.busy(a));
    EXPECT_TRUE(slots.busy(b));
}

TEST(CheckSlots, ASecondTakerGetsTheSlotOnceItIsGivenBack) {
    CheckSlots slots;
    auto project = ProjectId::make();
    auto held = slots.take(project, never);
    ASSERT_TRUE(held);

    std::promise<void> waiting;
    std::atomic<bool> told{false};
    auto second = std::async(std::launch::async, [&] {
        return slots.take(project, [&] {
            // The callable is asked again on later rounds, and a second `set_value` on the same
            // promise would throw, so the exchange lets just the first call through.
            if (!told.exchange(true)) waiting.set_value();
            return false;
        });
    });
    // Give it back only once the second taker found the slot taken.
    waiting.get_future().wait();
    // Destroying the held slot frees the project, and `second.get()` would block forever without
    // it, since the taker's callable never asks to stop.
    held.reset();
    auto got = second.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->project(), project);
    EXPECT_TRUE(slots.busy(project));
    got.reset();
    EXPECT_FALSE(slots.busy(project));
}

TEST(CheckSlots, AStopWhileWaitingGivesNone) {
    CheckSlots slots;
    auto project = ProjectId::make();
    auto held = slots.take(project, never);
    int asked = 0;
    // Answers no the first time and yes the second, so the wait goes through at least one more
    // round before it gives up. The slot stays with its first holder.
    auto none = slots.take(project, [&] { return ++asked == 2; });
    EXPECT_FALSE(none);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(slots.busy(project));
}

TEST(CheckSlots, AnEmptyStopWaitsUntilTheSlotIsGivenBack) {
    CheckSlots slots;
    auto project = ProjectId::make();
    auto held = slots.take(project, never);
    // The slot may be given back before or after the other thread starts to wait. Both orders have
    // to end with that thread holding it.
    auto second = std::async(std::launch::async, [&] { return slots.take(project, {}); });
    held.reset();
    auto got = second.get();
    ASSERT_TRUE(got);
    EXPECT_TRUE(slots.busy(project));
}

TEST(CheckSlots, AMovedSlotIsGivenBackOnce) {
    CheckSlots slots;
    auto a = ProjectId::make(), b = ProjectId::make();
    auto first = slots.take(a, never);
    // The moved-from slot no longer owns the project, so destroying it in the next line must not
    // free `a`.
    auto moved = std::move(*first);
    first.reset();
    EXPECT_TRUE(slots.busy(a));
    auto other = slots.take(b, never);
    moved = std::move(*other);  // gives a back, holds b
    EXPECT_FALSE(slots.busy(a));
    EXPECT_TRUE(slots.busy(b));
}

TEST(CheckSlots, TheWaitIsLoggedOnce) {
    tolvane::testing::TempDir data;
    int status = tolvane::testing::in_child([&] {
        // `init` returns something that tests true when it fails. The exit status tells the cases
        // apart: 1 for failed telemetry, 2 for a slot that should not have been granted, 0 for the
        // expected end.
        if (telemetry::init("test", data.path())) return 1;
        CheckSlots slots;
        auto project = ProjectId::make();
        auto held = slots.take(project, never);
        // Asked after every wait: three times round, then it gives up.
        int asked = 0;
        auto none = slots.take(project, [&] { return ++asked == 3; });
        return none ? 2 : 0;
    });
    ASSERT_TRUE(tolvane::testing::exited_with(status, 0)) << status;
    std::string log = logs_in(data.path());
    // The callable was asked three times, but the message appears once, so it belongs to the wait
    // as a whole and not to each round.
    EXPECT_EQ(count_of(log, "waiting for another task's checks"), 1u) << log;
    EXPECT_NE(log.find("tolvane::engine"), std::string::npos) << log;
}

// The fallback fills in a limit but never replaces one: a command with 30 s keeps it although the
// fallback is 120 s. A file rule has no limit to fill and comes back unchanged.
TEST(WithTimeout, OnlyACommandWithoutItsOwnGetsTheFallback) {
    struct Case {
        const char* name;
        CheckKind kind;
        std::optional<Duration> fallback;
        CheckKind expected;
    };
    const Case cases[] = {
        {"none of its own", CheckKind::Command{"make", {}, std::nullopt}, Duration::from_secs(120),
         CheckKind::Command{"make", {}, Duration::from_secs(120)}},
        {"its own", CheckKind::Command{"make", {}, Duration::from_secs(30)}, Duration::from_secs(120),
         CheckKind::Command{"make", {}, Duration::from_secs(30)}},
        {"no fallback", CheckKind::Command{"make", {}, std::nullopt}, std::nullopt,
         CheckKind::Command{"make", {}, std::nullopt}},
        {"a file rule", CheckKind::File{"*.md", true}, Duration::from_secs(120),
         CheckKind::File{"*.md", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = CheckDefinition::make("c", c.kind);
        auto settled = checks::with_timeout(check, c.fallback);
        EXPECT_EQ(settled.kind, c.expected);
        // The settled check must keep its id, so that it still counts as the same check as the one
        // passed in.
        EXPECT_EQ(settled.id, check.id);
    }
}

// Nothing was run, so the duration is zero, but the attempt counts as for any failure: 2 becomes
// 3, and a null previous result gives 1.
TEST(ServersFailed, FailsAtOnceCountingTheAttempt) {
    CheckResult previous = CheckResult::Failed{.attempt = 2};
    EXPECT_EQ(checks::servers_failed("not ready after 120s: web", &previous, NOW),
              CheckResult(CheckResult::Failed{
                  .completed_at = NOW,
                  .duration = {},
                  .output = "the servers it needs didn't start: not ready after 120s: web",
                  .findings = {},
                  .attempt = 3,
              }));
    EXPECT_EQ(checks::servers_failed("no", nullptr, NOW).get_if<CheckResult::Failed>()->attempt, 1u);
}

TEST(LogCheck, OneEventPerFinishedResult) {
    tolvane::testing::TempDir data;
    int status = tolvane::testing::in_child([&] {
        if (telemetry::init("test", data.path())) return 1;
        auto check = CheckDefinition::make("unit tests", CheckKind::Command{"make", {}, std::nullopt});
        // Five results are logged but three events are expected: passed, failed and skipped each
        // write one, while running and pending write none because they aren't final.
        checks::log_check(check, CheckResult::Passed{.duration = Duration::from_millis(2500)});
        checks::log_check(check, CheckResult::Failed{.duration = Duration::from_secs(1), .attempt = 4});
        checks::log_check(check, CheckResult::Skipped{"no agent is available"});
        checks::log_check(check, CheckResult::Running{.started_at = NOW});
        checks::log_check(check, CheckResult::Pending{});
        return 0;
    });
    ASSERT_TRUE(tolvane::testing::exited_with(status, 0)) << status;
    std::string log = logs_in(data.path());
    // Counts the start of the event text with its target, which the three outcomes share, so an
    // event for an unfinished result would raise the number.
    EXPECT_EQ(count_of(log, "tolvane::engine: check "), 3u) << log;
    EXPECT_NE(log.find("check passed"), std::string::npos) << log;
    EXPECT_NE(log.find("findings=0"), std::string::npos) << log;
    EXPECT_NE(log.find("attempt=4"), std::string::npos) << log;
    EXPECT_NE(log.find("check skipped"), std::string::npos) << log;
    EXPECT_NE(log.find("reason=\"no agent is available\""), std::string::npos) << log;
}

}  // namespace
