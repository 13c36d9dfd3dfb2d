#include "widgets/notices.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tolvane_board::notices;
using namespace std::chrono_literals;
using tolvane_board::snapshot::MergeEnded;
using tolvane_board::snapshot::Stopped;

const Timestamp t0 = *tolvane::models::parse_timestamp("2026-03-02T09:00:00Z");
const Instant i0{};

Stopped stop(const TaskId& task, std::string title, Timestamp at, bool merging = false) {
    return {.task = task,
            .project = ProjectId::make(),
            .title = std::move(title),
            .reason = "out of tries",
            .at = at,
            .merging = merging};
}

TEST(Notices, FirstSnapshotRaisesNoneLaterStopsRaiseOneEach) {
    Notices n;
    auto a = TaskId::make(), b = TaskId::make(), c = TaskId::make();
    std::vector<Stopped> first{stop(a, "A", t0), stop(b, "B", t0)};
    EXPECT_EQ(n.agents_stopped(first, i0, t0), std::nullopt);
    EXPECT_EQ(n.merges_ended({}, i0, t0), std::nullopt);
    EXPECT_TRUE(n.notices.empty());

    auto later = first;
    later.push_back(stop(c, "T", t0 + 1min));
    EXPECT_EQ(n.agents_stopped(later, i0, t0), 8s);
    ASSERT_EQ(n.notices.size(), 1u);
    EXPECT_EQ(n.notices[0].text, "The agent on “T” stopped: out of tries");
    EXPECT_TRUE(n.notices[0].waiting);
    EXPECT_EQ(n.notices[0].tone, Tone::ProblemWaiting);
    EXPECT_EQ(n.popped_until, i0 + 8s);
    // The same stop listed again raises nothing; the same task stopping later raises another.
    EXPECT_EQ(n.agents_stopped(later, i0, t0), std::nullopt);
    later.push_back(stop(c, "T", t0 + 2min, true));
    EXPECT_EQ(n.agents_stopped(later, i0, t0), 8s);
    ASSERT_EQ(n.notices.size(), 2u);
    EXPECT_EQ(n.notices[1].text, "Couldn't merge “T”: out of tries");
}

TEST(Notices, StopNoLongerListedStopsWaitingAndMovesDown) {
    Notices n;
    auto a = TaskId::make();
    (void)n.agents_stopped({}, i0, t0);
    std::vector<Stopped> listed{stop(a, "A", t0)};
    (void)n.agents_stopped(listed, i0, t0);
    (void)n.push_notice(Tone::Told, "later", std::nullopt, std::nullopt, i0, t0);
    EXPECT_EQ(n.listed()[0]->text, "The agent on “A” stopped: out of tries");
    (void)n.agents_stopped({}, i0, t0);
    EXPECT_FALSE(n.notices[0].waiting);
    EXPECT_EQ(n.listed()[0]->text, "later");
}

TEST(Notices, MergedTextsWithAndWithoutACommit) {
    Notices n;
    (void)n.merges_ended({}, i0, t0);
    auto a = TaskId::make(), b = TaskId::make();
    std::vector<MergeEnded> ended{
        {.task = a,
         .project = ProjectId::make(),
         .title = "T",
         .branch = "main",
         .commit = "0123456789abcdef",
         .at = t0},
        {.task = b, .project = ProjectId::make(), .title = "U", .branch = "trunk", .at = t0},
    };
    EXPECT_EQ(n.merges_ended(ended, i0, t0), 3s);
    ASSERT_EQ(n.notices.size(), 2u);
    EXPECT_EQ(n.notices[0].text, "Merged “T” into main at 01234567");
    EXPECT_EQ(n.notices[1].text, "Merged “U” into trunk");
    EXPECT_FALSE(n.notices[0].waiting);
}

TEST(Notices, ToldAboutATaskClearsItsPlainWaitingNoticesOnly) {
    Notices n;
    auto a = TaskId::make();
    NoticeTask about{"A", ProjectId::make(), a};
    (void)n.agents_stopped({}, i0, t0);
    std::vector<Stopped> listed{stop(a, "A", t0)};
    (void)n.agents_stopped(listed, i0, t0);
    (void)n.push_notice(Tone::ProblemWaiting, "needs you", about, std::nullopt, i0, t0);
    (void)n.push_notice(Tone::Told, "done", about, std::nullopt, i0, t0);
    EXPECT_TRUE(n.notices[0].waiting) << "a stopped-agent notice follows the snapshot alone";
    EXPECT_FALSE(n.notices[1].waiting);
}

TEST(Notices, WhileTheMenuIsOpenNothingPopsUp) {
    Notices n;
    n.open = true;
    (void)n.push_notice(Tone::Problem, "x", std::nullopt, std::nullopt, i0, t0);
    EXPECT_EQ(n.seen, 1u);
    EXPECT_EQ(n.popped_until, std::nullopt);
    EXPECT_EQ(n.popup(i0), nullptr);
}

}  // namespace
