#include "snapshot/rounds.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "snapshot_fixture.hpp"

namespace {

using namespace snapshot_test;
using namespace tolvane_board::snapshot;
namespace models = tolvane::models;

models::PresentedScreenshot shot(std::string file, std::string url, Timestamp at) {
    return models::PresentedScreenshot{
        {std::move(file), std::move(url)}, "caption", std::nullopt, {}, {}, at};
}

TEST(Rounds, LaterHandoverOfARoundReplacesTheEarlier) {
    auto p = project("p");
    auto t = in_stage(task(p, "Build"), TaskStage::Building);
    t.handovers.push_back(models::Handover{TaskStage::Building, t0 + 10min, "first", {}, std::nullopt});
    t.handovers.push_back(
        models::Handover{TaskStage::Building, t0 + 20min, "second", {"careful"}, std::nullopt});
    auto handovers = round_handovers(t, TaskStage::Building, t0 + 1h);
    ASSERT_EQ(handovers.size(), 1u);
    EXPECT_EQ(handovers[0].summary, "second");
    EXPECT_EQ(handovers[0].round, 1u);
}

TEST(Rounds, BuildingWithoutHandoverUsesTheBuildSummary) {
    auto p = project("p");
    auto t = in_stage(task(p, "Build"), TaskStage::Building);
    t.build_summary = "did it";
    t.build_caveats = {"slow"};
    t.presented.push_back(shot("a.png", "http://x/", t0 + 5min));
    auto built = round_handovers(t, TaskStage::Building, t0 + 1h);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].summary, "did it");
    EXPECT_EQ(built[0].caveats, std::vector<std::string>{"slow"});
    EXPECT_TRUE(round_handovers(t, TaskStage::Planning, t0 + 1h).empty());
}

TEST(Rounds, ReturnedCommentsAndLaterShots) {
    auto p = project("p");
    auto t = in_stage(task(p, "Build"), TaskStage::Building);
    t.presented.push_back(shot("before.png", "http://x/page", t0 + 1min));
    t.presented.push_back(shot("other.png", "http://x/other", t0 + 30min));
    t.presented.push_back(shot("after.png", "http://x/page", t0 + 31min));
    models::Feedback batch{TaskStage::Building, t0 + 10min, std::nullopt, {}};
    auto note = models::WorkItem::about(
        "move it", models::Anchor{models::PreviewAnchor{{"before.png", "http://x/page"}}});
    note.commit = std::string(40, 'a');
    auto skipped = models::WorkItem::about("no", std::nullopt);
    skipped.status = models::ItemStatus::Skipped;
    skipped.reason = "can't";
    skipped.commit = "abcde";
    batch.items = {note, skipped};
    t.feedback.push_back(batch);
    t.feedback.push_back(
        models::Feedback{TaskStage::Planning, t0, t0, {models::WorkItem::about("plan", std::nullopt)}});

    auto r = rounds(t, TaskStage::Building, t0 + 1h);
    ASSERT_EQ(r.returned.size(), 2u);
    const auto& first = r.returned[0].second;
    EXPECT_EQ(first.shot, "before.png");
    EXPECT_EQ(first.later_shot, "after.png");
    EXPECT_EQ(first.commit, "aaaaaaaa");
    const auto& second = r.returned[1].second;
    EXPECT_TRUE(second.skipped);
    EXPECT_EQ(second.answer, "can't");
    EXPECT_EQ(second.commit, "abcde");
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].url, "http://x/page");
    EXPECT_EQ(r.shots.size(), 3u);
}

TEST(Rounds, FirstBytesStopsAtACharacterBoundary) {
    EXPECT_EQ(first_bytes("0123456789", 8), "01234567");
    EXPECT_EQ(first_bytes("abc", 8), "abc");
    EXPECT_EQ(first_bytes("abcdefg\xc3\xa9", 8), "abcdefg");
    EXPECT_EQ(first_bytes("abc\xe2\x82\xac\xe2\x82\xac", 8), "abc\xe2\x82\xac");
}

}  // namespace
