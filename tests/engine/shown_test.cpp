/*
 * Checks how the engine records what a build shows: texts, reasons a demonstration can't be shown,
 * a summary, and the user's verdicts on those reasons. The fixture stores a task in Building whose
 * plan promises two demonstrations, and each test calls the engine with that task's ids. Results
 * are compared both with the returned task and with what load reads back from the store. Refused
 * calls are checked against a snapshot of the task's file, so a refusal must leave the stored task
 * as it was.
 */
#include <gtest/gtest.h>

#include "engine/jobs_fixture.hpp"

namespace {

using tolvane::models::JobKind;
using tolvane::models::Task;
using tolvane::models::TaskStage;
using tolvane::testing::at;
using namespace std::chrono_literals;

class Shown : public tolvane::testing::JobsTest {
  protected:
    // The base fixture is built first, so building() can already use the engine and project. It
    // mustn't read the task member, which isn't initialised until it returns.
    Shown() : task(building()) {}

    Task building() {
        Task t = task_for(JobKind::Build);
        t.plan->demonstrations = {"the cart keeps its items", "checkout works"};
        // The engine is given only ids and reads the task from the store, so the demonstrations
        // have to be stored before a call can count them.
        put(t);
        return t;
    }
    tolvane::models::Job job() const {
        return {.project_id = project.id, .task_id = task.id, .kind = JobKind::Build};
    }

    // The copy made at construction. Engine calls don't update it, so tests use it for its ids and
    // call load to see changes.
    Task task;
};

TEST_F(Shown, ATextKeepsItsIndentationAndLosesTrailingLines) {
    // The text loses only its trailing newlines, since leading spaces carry its layout, while the
    // caption is trimmed at both ends.
    auto shown = engine->present_text(job(), "  cart: 2 items\n  total: 9\n\n", "  The cart  ", 1, at(10s));
    ASSERT_TRUE(shown) << shown.error().text();
    EXPECT_EQ(shown->text, "  cart: 2 items\n  total: 9");
    EXPECT_EQ(shown->caption, "The cart");
    EXPECT_EQ(shown->demonstration, 1u);
    EXPECT_EQ(shown->at, at(10s));
    EXPECT_EQ(load(task).presented_text, std::vector<tolvane::models::PresentedText>{*shown});
    EXPECT_EQ(load(task).updated_at, at(10s));
}

TEST_F(Shown, RefusalsNameWhatIsWrong) {
    const std::string before = task_file(task);
    struct Case {
        std::string text;
        std::string caption;
        std::optional<std::uint64_t> demonstration;
        std::string refusal;
    };
    // Demonstrations are numbered from 1, so with two promised both 0 and 3 are out of range.
    // Leaving the number out is allowed, for a text tied to no demonstration.
    for (const Case& c : std::vector<Case>{
             {" \n\t", "caption", std::nullopt, "the text can't be blank"},
             {"text", "  ", std::nullopt, "the caption can't be blank"},
             {"text", "caption", 0, "the plan promised no demonstration 0; it has 2"},
             {"text", "caption", 3, "the plan promised no demonstration 3; it has 2"},
         }) {
        auto shown = engine->present_text(job(), c.text, c.caption, c.demonstration, at(10s));
        ASSERT_FALSE(shown) << c.refusal;
        EXPECT_EQ(shown.error().text(), c.refusal);
    }
    auto no_reason = engine->cannot_show(job(), 1, " ", at(10s));
    ASSERT_FALSE(no_reason);
    EXPECT_EQ(no_reason.error().text(), "the reason can't be blank");
    auto no_such = engine->cannot_show(job(), 3, "no way", at(10s));
    ASSERT_FALSE(no_such);
    EXPECT_EQ(no_such.error().text(), "the plan promised no demonstration 3; it has 2");
    auto no_summary = engine->summarize_build(job(), "\n", {"x"}, at(10s));
    ASSERT_FALSE(no_summary);
    EXPECT_EQ(no_summary.error().text(), "the summary can't be blank");
    EXPECT_EQ(task_file(task), before);

    // This comes after the file comparison because the move itself rewrites the task. The same
    // Build job is then refused, although its text and caption are valid.
    ASSERT_TRUE(engine->move_task(project.id, task.id, TaskStage::Planning, at(20s)));
    auto moved = engine->present_text(job(), "text", "caption", std::nullopt, at(30s));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(), fmt::format("task {} has moved on to Planning", task.id.short_form()));
}

TEST_F(Shown, ADemonstrationKeepsOnlyItsLatestReason) {
    ASSERT_TRUE(engine->cannot_show(job(), 1, "no browser yet", at(10s)));
    ASSERT_TRUE(engine->cannot_show(job(), 2, "no payment sandbox", at(11s)));
    auto again = engine->cannot_show(job(), 1, "  the cart page needs a login  ", at(12s));
    ASSERT_TRUE(again) << again.error().text();
    ASSERT_EQ(again->unshown.size(), 2u);
    // A new reason removes the old one and goes to the end: reports for 1, 2 and 1 again leave 2
    // first, then 1 with the time and trimmed reason of the last call.
    EXPECT_EQ(again->unshown[0].demonstration, 2u);
    EXPECT_EQ(
        again->unshown[1],
        (tolvane::models::Unshown{.demonstration = 1, .why = "the cart page needs a login", .at = at(12s)}));
}

TEST_F(Shown, ASummaryReplacesTheLastWithItsCaveatsTrimmed) {
    ASSERT_TRUE(engine->summarize_build(job(), "First try", {"old caveat"}, at(10s)));
    // Blank caveats are dropped and the rest trimmed, so three given become one. The earlier
    // caveat is replaced, not added to.
    auto summed = engine->summarize_build(job(), "  Cart done \n", {"   ", "no undo yet ", ""}, at(11s));
    ASSERT_TRUE(summed) << summed.error().text();
    EXPECT_EQ(summed->build_summary, "Cart done");
    EXPECT_EQ(summed->build_caveats, (std::vector<std::string>{"no undo yet"}));
    EXPECT_EQ(load(task), *summed);
}

TEST_F(Shown, AVerdictOfEnoughIsStoredAndSendsNoFeedback) {
    ASSERT_TRUE(engine->cannot_show(job(), 2, "no payment sandbox", at(10s)));
    // The 2 is the demonstration's number, not an index: its note is the only entry, at index 0.
    auto settled = engine->settle_unshown(project.id, task.id, 2, true, at(20s));
    ASSERT_TRUE(settled) << settled.error().text();
    Task saved = load(task);
    EXPECT_EQ(saved, *settled);
    ASSERT_EQ(saved.unshown.size(), 1u);
    EXPECT_EQ(saved.unshown[0].enough, true);
    EXPECT_EQ(saved.unshown[0].why, "no payment sandbox");
    EXPECT_EQ(saved.updated_at, at(20s));
    EXPECT_TRUE(saved.feedback.empty());
}

TEST_F(Shown, AVerdictOfNotEnoughAsksTheAgentForTheDemonstrationEachTime) {
    ASSERT_TRUE(engine->cannot_show(job(), 1, "the cart page needs a login", at(10s)));
    ASSERT_TRUE(engine->cannot_show(job(), 2, "no payment sandbox", at(11s)));
    const std::string asked =
        "Show demonstration 2 as the plan promised (\"checkout works\"): what you showed instead isn't "
        "enough. Find a way to show it, such as adding what it needs to the project's servers.";
    // The same verdict given twice sends two batches of feedback; repeats aren't merged.
    for (auto when : {at(20s), at(30s)}) {
        auto settled = engine->settle_unshown(project.id, task.id, 2, false, when);
        ASSERT_TRUE(settled) << settled.error().text();
        EXPECT_EQ(load(task), *settled);
    }
    Task saved = load(task);
    // Demonstration 1 has a note but no verdict, which is kept distinct from a verdict of false.
    EXPECT_EQ(saved.unshown[0].enough, std::nullopt);
    EXPECT_EQ(saved.unshown[1].enough, false);
    ASSERT_EQ(saved.feedback.size(), 2u);
    for (const auto& batch : saved.feedback) {
        EXPECT_EQ(batch.stage, TaskStage::Building);
        ASSERT_EQ(batch.items.size(), 1u);
        EXPECT_EQ(batch.items[0].title, asked);
    }
    EXPECT_EQ(saved.feedback[1].given_at, at(30s));

    // A later verdict overwrites the earlier one.
    ASSERT_TRUE(engine->settle_unshown(project.id, task.id, 2, true, at(40s)));
    EXPECT_EQ(load(task).unshown[1].enough, true);
    // Changing the verdict to enough neither withdraws the two batches already sent nor adds a
    // third.
    EXPECT_EQ(load(task).feedback.size(), 2u);
}

TEST_F(Shown, AVerdictIsRefusedOutsideBuildingOrWithoutANote) {
    ASSERT_TRUE(engine->cannot_show(job(), 1, "no browser yet", at(10s)));
    auto unnoted = engine->settle_unshown(project.id, task.id, 2, false, at(20s));
    ASSERT_FALSE(unnoted);
    EXPECT_EQ(unnoted.error().text(), "demonstration 2 wasn't reported as one that can't be shown");

    // Sets the stage directly in the store. Demonstration 1 does have a note, so the stage is the
    // only ground left for refusal.
    stored(task, [](Task& t) { t.stage = TaskStage::Merging; });
    const std::string before = task_file(task);
    for (bool enough : {true, false}) {
        auto merging = engine->settle_unshown(project.id, task.id, 1, enough, at(30s));
        ASSERT_FALSE(merging);
        EXPECT_EQ(merging.error().text(), "steps can only be completed in Building; the task is in Merging");
    }
    EXPECT_EQ(task_file(task), before);
}

}  // namespace
