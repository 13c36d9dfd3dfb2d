#include "snapshot/plan_view.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "snapshot_fixture.hpp"

namespace {

using namespace snapshot_test;
using namespace tolvane_board::snapshot;
namespace models = tolvane::models;
using ::testing::ElementsAre;

models::PlanEntry step(std::string title, models::ItemStatus status = models::ItemStatus::Pending) {
    auto e = models::PlanEntry::detailed_step(std::move(title), "details");
    e.step()->status = status;
    return e;
}

models::Plan steps(int n, bool with_headings) {
    std::vector<models::PlanEntry> entries;
    for (int i = 0; i < n; ++i) {
        if (with_headings && (i == 0 || i == n / 2))
            entries.push_back(models::PlanEntry::heading(i == 0 ? "One" : "Two"));
        entries.push_back(step("step " + std::to_string(i + 1)));
    }
    return models::Plan::with_entries("s", entries);
}

PlanView view_of(TaskStage stage, const models::Plan& plan) {
    return plan_view(stage, plan, std::nullopt, nullptr, "/nonexistent", {}, t0);
}

TEST(PlanView, Outline) {
    EXPECT_FALSE(view_of(TaskStage::Planning, steps(10, true)).shape.has_value());
    EXPECT_FALSE(view_of(TaskStage::Planning, steps(11, false)).shape.has_value());
    auto split = view_of(TaskStage::Planning, steps(11, true));
    ASSERT_TRUE(split.shape.has_value());
    EXPECT_EQ(split.shape->steps, 11u);
    EXPECT_THAT(split.shape->parts, ElementsAre(std::make_pair(std::optional<std::string>("One"), 5ull),
                                                std::make_pair(std::optional<std::string>("Two"), 6ull)));
    auto approved = steps(11, true);
    approved.approved_at = t0;
    EXPECT_FALSE(view_of(TaskStage::Planning, approved).shape.has_value());
}

TEST(PlanView, StepsNumberedAcrossHeadingsAndOpenOnlyWhileBuilding) {
    auto plan = models::Plan::with_entries(
        "s", {models::PlanEntry::heading("H"), step("a", models::ItemStatus::Done),
              models::PlanEntry::paragraph("p"), step("b", models::ItemStatus::Skipped), step("c")});
    auto planning = view_of(TaskStage::Planning, plan);
    auto building = view_of(TaskStage::Building, plan);
    std::vector<std::pair<std::uint64_t, bool>> numbered;
    for (const auto& e : building.entries)
        if (const auto* s = std::get_if<StepEntry>(&e)) numbered.emplace_back(s->number, s->open);
    EXPECT_THAT(numbered, ElementsAre(std::make_pair(1ull, false), std::make_pair(2ull, true),
                                      std::make_pair(3ull, true)));
    for (const auto& e : planning.entries)
        if (const auto* s = std::get_if<StepEntry>(&e)) {
            EXPECT_FALSE(s->open);
        }
    EXPECT_EQ(building.steps_done, 1u);
    EXPECT_EQ(building.steps_counted, 2u);
}

models::WorkItem on_entry(std::uint64_t entry, std::string title) {
    return models::WorkItem::about(std::move(title),
                                   models::Anchor{models::PlanAnchor{entry, std::nullopt, "q"}});
}

TEST(PlanView, RevisionPlacesCommentsAndNumbersThem) {
    auto older = models::Plan::with_entries("old summary",
                                            {step("keep me"), step("drop me entirely now"), step("third")});
    older.decisions.push_back(*models::Decision::make(
        "Which way?", {models::DecisionOption::make("a", ""), models::DecisionOption::make("b", "")}, 1));
    older.decisions.push_back(*models::Decision::make(
        "How big?", {models::DecisionOption::make("s", ""), models::DecisionOption::make("l", "")}, 1));
    auto newer = models::Plan::with_entries("new summary", {step("keep me"), step("third")});

    std::vector<models::WorkItem> sent;
    sent.push_back(on_entry(0, "on kept"));                            // number 1, at newer entry 0
    sent.push_back(on_entry(1, "on removed"));                         // number 2, into removed
    sent.push_back(on_entry(9, "on nothing"));                         // number 3 skipped: no target
    sent.push_back(models::WorkItem::about("general", std::nullopt));  // not on the plan: no number
    auto summary = models::WorkItem::about(
        "on summary", models::Anchor{models::TextAnchor{models::Place{models::Place::Kind::Summary}, "old"}});
    summary.status = models::ItemStatus::Done;
    sent.push_back(summary);  // number 4
    auto answer = models::WorkItem::about("On D2, \"How big?\": large", std::nullopt);
    answer.steps = {2};
    sent.push_back(answer);
    auto note = models::WorkItem::about("On D3, \"How big?\": large", std::nullopt);
    note.steps = {1};
    sent.push_back(note);

    auto r = revision(TaskStage::Planning, older, newer, sent);
    ASSERT_EQ(r.sent.size(), 3u);
    EXPECT_EQ(r.sent[0].number, 1u);
    EXPECT_EQ(r.sent[0].target, (SentTarget{SentTarget::AtEntry{0}}));
    EXPECT_EQ(r.sent[1].number, 2u);
    EXPECT_EQ(r.sent[1].target, (SentTarget{SentTarget::AtRemoved{0}}));
    EXPECT_EQ(r.sent[2].number, 4u);
    EXPECT_EQ(r.sent_count, 7u);
    EXPECT_EQ(r.settled_count, 1u);
    EXPECT_EQ(r.earlier_summary, "old summary");
    ASSERT_EQ(r.removed.size(), 1u);
    EXPECT_EQ(std::get<StepEntry>(r.removed[0].second).number, 2u);
    EXPECT_EQ(r.steps_removed, 1u);
    // The answer to the older plan's second decision is left out; a third decision it never had isn't one.
    ASSERT_EQ(r.step_notes.size(), 1u);
    EXPECT_EQ(r.step_notes[0].first, "On D3, \"How big?\": large");
    EXPECT_EQ(r.earlier_texts.size(), r.changes.size());

    auto same = revision(TaskStage::Planning, newer, newer, {});
    EXPECT_FALSE(same.earlier_summary.has_value());
}

TEST(PlanView, EarlierPlansSkipTheRoundUnderWayAndKeepTheirNumbers) {
    auto p = project("p");
    auto t = in_stage(task(p, "Plan"), TaskStage::Planning);
    auto plan = [](std::string s) { return models::Plan::with_entries(std::move(s), {step("a")}); };
    t.handovers.push_back(models::Handover{TaskStage::Planning, t0 + 10min, std::nullopt, {}, plan("first")});
    t.feedback.push_back(models::Feedback{TaskStage::Planning, t0 + 11min, t0 + 12min, {}});
    t.handovers.push_back(models::Handover{TaskStage::Planning, t0 + 20min, std::nullopt, {}, std::nullopt});
    t.feedback.push_back(models::Feedback{TaskStage::Planning, t0 + 21min, t0 + 22min, {}});
    t.handovers.push_back(models::Handover{TaskStage::Planning, t0 + 30min, std::nullopt, {}, plan("third")});
    t.feedback.push_back(models::Feedback{TaskStage::Planning, t0 + 31min, std::nullopt, {}});
    ASSERT_EQ(t.current_round(TaskStage::Planning), 4u);  // three answered rounds, the fourth under way
    auto earlier = earlier_plans(t, "/nonexistent", t0 + 1h);
    std::vector<std::uint64_t> numbers;
    for (const auto& [k, view] : earlier) numbers.push_back(k);
    EXPECT_THAT(numbers, ElementsAre(1u, 3u));
    // Round 3's older plan is round 2's, which has none: no revision.
    EXPECT_FALSE(earlier[1].second.revision.has_value());

    // With a plan in round 2, round 3 answers the feedback given between them.
    t.handovers[1].plan = plan("second");
    t.feedback[1].items.push_back(models::WorkItem::about("shorter", std::nullopt));
    auto all = earlier_plans(t, "/nonexistent", t0 + 1h);
    ASSERT_EQ(all.size(), 3u);
    ASSERT_TRUE(all[2].second.revision.has_value());
    EXPECT_EQ(all[2].second.revision->sent_count, 1u);
    EXPECT_EQ(all[2].second.revision->earlier_summary, "second");
    ASSERT_FALSE(earlier.empty());
    EXPECT_FALSE(earlier[0].second.revision.has_value());
    EXPECT_EQ(earlier[0].second.summary, "first");
}

}  // namespace
