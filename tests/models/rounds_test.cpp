/*
 * Tests how feedback batches and handovers divide a stage's work into rounds. Each case builds a
 * task from minute offsets, asks for the times at which rounds were opened, and expects the
 * current round to be one more than their number. Further tests place single times around those
 * starts and check that comparisons are not rounded.
 */
#include <gtest/gtest.h>

#include "models/task.hpp"
#include "support/task_ops_fixtures.hpp"

namespace tolvane::models {
namespace {

using testing::task_in;
using S = TaskStage;

// Whole minutes past 10:00 keep the cases readable.
Timestamp t(int minutes) {
    return testing::at("2024-05-01T10:00:00Z") + std::chrono::minutes(minutes);
}

struct Batch {
    S stage;
    int given;
    // Empty means that nobody has applied the batch yet.
    std::optional<int> applied = {};
};
struct Mark {
    S stage;
    int at;
};

// Batches are stored in the order given here, not sorted by time, so a case can hand them over out
// of order.
Task with(std::vector<Batch> batches, std::vector<Mark> handovers) {
    auto task = task_in(S::Building);
    for (const auto& b : batches) {
        Feedback batch{b.stage, t(b.given)};
        if (b.applied) batch.applied_at = t(*b.applied);
        task.feedback.push_back(batch);
    }
    for (const auto& h : handovers) task.handovers.push_back(Handover{h.stage, t(h.at)});
    return task;
}

TEST(Rounds, StartsFromBatchesAndMarks) {
    struct Case {
        const char* name;
        std::vector<Batch> batches;
        std::vector<Mark> handovers;
        std::vector<int> starts;
    };
    const S P = S::Planning;
    const S B = S::Building;
    // A later batch opens a round when a mark of the same stage, its being applied or a handover,
    // falls after the previous batch and no later than the new one. With batches at 10 and 20, a
    // mark at 10 or 25 does not count but one at 15 or 20 does. Otherwise the batch joins the
    // round already open.
    const Case cases[] = {
        {"no batches", {}, {{P, 5}}, {}},
        {"one batch", {{P, 10}}, {}, {10}},
        {"one batch with marks", {{P, 10, 20}}, {{P, 5}, {P, 30}}, {10}},
        {"second batch joins when nobody took up the first", {{P, 10}, {P, 20}}, {}, {10}},
        {"first batch applied before the second", {{P, 10, 15}, {P, 20}}, {}, {10, 20}},
        {"a handover between them", {{P, 10}, {P, 20}}, {{P, 15}}, {10, 20}},
        {"a handover of another stage between them", {{P, 10}, {P, 20}}, {{B, 15}}, {10}},
        {"a batch of another stage between them", {{P, 10}, {B, 15, 16}, {P, 20}}, {}, {10}},
        {"a mark at the previous batch's time does not count", {{P, 10}, {P, 20}}, {{P, 10}}, {10}},
        {"a mark at this batch's time counts", {{P, 10}, {P, 20}}, {{P, 20}}, {10, 20}},
        {"same given time never opens a round", {{P, 10, 15}, {P, 10}}, {{P, 12}}, {10}},
        {"marks before the first batch change nothing", {{P, 10}, {P, 20}}, {{P, 1}, {P, 5}}, {10}},
        {"batches taken in given order", {{P, 30}, {P, 10, 15}, {P, 20}}, {{P, 25}}, {10, 20, 30}},
        {"an earlier visit to the stage counts", {{P, 10, 12}, {B, 20}, {P, 40}}, {{P, 11}}, {10, 40}},
        {"a mark later than both batches", {{P, 10}, {P, 20}}, {{P, 25}}, {10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = with(c.batches, c.handovers);
        std::vector<Timestamp> expected;
        for (int minutes : c.starts) expected.push_back(t(minutes));
        EXPECT_EQ(task.round_starts(P), expected);
        EXPECT_EQ(task.current_round(P), expected.size() + 1);
    }
}

TEST(Rounds, AnsweredAndAtPlaceTimesAroundTheStarts) {
    // Starts at 10 and 20.
    auto task = with({{S::Building, 10}, {S::Building, 20}}, {{S::Building, 15}});
    ASSERT_EQ(task.round_starts(S::Building), (std::vector{t(10), t(20)}));
    struct Case {
        int time;
        std::uint64_t answered;
        std::uint64_t at;
    };
    // round_answered counts the starts at or before the time, with a minimum of 1; round_at is one
    // more than the starts strictly before it. At 20 both give 2; at 21 the first stays at 2 and
    // the second becomes 3.
    const Case cases[] = {
        {0, 1, 1}, {10, 1, 1}, {11, 1, 2}, {19, 1, 2}, {20, 2, 2}, {21, 2, 3}, {60, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(task.round_answered(S::Building, t(c.time)), c.answered);
        EXPECT_EQ(task.round_at(S::Building, t(c.time)), c.at);
    }
    // A stage without batches is in round 1 whenever.
    EXPECT_EQ(task.current_round(S::Planning), 1u);
    EXPECT_EQ(task.round_answered(S::Planning, t(30)), 1u);
    EXPECT_EQ(task.round_at(S::Planning, t(30)), 1u);
}

TEST(Rounds, TimesCompareAtFullPrecision) {
    auto task = with({{S::Planning, 10}, {S::Planning, 20}}, {});
    // One nanosecond past the first batch is already after it, so the second batch opens a round
    // and the current one is 3. Compared in whole seconds the mark would coincide with the batch,
    // giving 2.
    task.handovers.push_back(Handover{S::Planning, t(10) + std::chrono::nanoseconds(1)});
    EXPECT_EQ(task.current_round(S::Planning), 3u);
}

}  // namespace
}  // namespace tolvane::models
