#include <gtest/gtest.h>

#include <functional>

#include "engine/fixture.hpp"
#include "engine/frames.hpp"
#include "models/plan.hpp"
#include "models/plan_review.hpp"

namespace {

using tolvane::engine::EngineError;
using tolvane::engine::Result;
using tolvane::models::Design;
using tolvane::models::Plan;
using tolvane::models::PlanEntry;
using tolvane::models::Project;
using tolvane::models::Task;
using tolvane::models::TaskStage;
using tolvane::testing::at;
using namespace std::chrono_literals;

class Plans : public tolvane::testing::EngineTest {
  protected:
    Plans() : project(add_repo()) {}

    Task planning() {
        Task task = new_task(project.id);
        auto moved = engine->move_task(project.id, task.id, TaskStage::Planning, at(1s));
        if (!moved) throw std::runtime_error(moved.error().text());
        return *moved;
    }

    static Plan two_steps() {
        return Plan::with_entries(
            "Carts", {PlanEntry::heading("Tables"), PlanEntry::detailed_step("Add the table", ""),
                      PlanEntry::detailed_step("Show the cart", "")});
    }

    Project project;
};

TEST_F(Plans, AProposedPlanIsApprovedAndAnEditWithdrawsTheApproval) {
    Task task = planning();
    auto proposed = engine->set_plan(project.id, task.id, two_steps(), at(10s));
    ASSERT_TRUE(proposed) << proposed.error().text();
    EXPECT_EQ(proposed->plan->proposed_at, at(10s));
    EXPECT_FALSE(proposed->plan->approved_at);

    auto approved = engine->approve_plan(project.id, task.id, at(20s));
    ASSERT_TRUE(approved) << approved.error().text();
    EXPECT_EQ(approved->plan->approved_at, at(20s));
    EXPECT_EQ(approved->updated_at, at(20s));
    EXPECT_EQ(load(task), *approved);

    Plan edit = Plan::with_entries("Carts, smaller", {PlanEntry::detailed_step("Add the table", "")});
    edit.kept_whole = !approved->plan->kept_whole;
    auto edited = engine->edit_plan(project.id, task.id, edit, at(30s));
    ASSERT_TRUE(edited) << edited.error().text();
    EXPECT_EQ(edited->plan->summary, "Carts, smaller");
    EXPECT_EQ(edited->plan->step_count(), 1u);
    EXPECT_FALSE(edited->plan->approved_at);
    EXPECT_EQ(edited->plan->proposed_at, at(30s));
    EXPECT_EQ(edited->plan->kept_whole, approved->plan->kept_whole);
    EXPECT_EQ(load(task), *edited);
}

TEST_F(Plans, ARefusalSavesNothingAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<Result<Task>(const Task&)> call;
        bool in_planning;
        std::string text;
        std::optional<Plan> proposed = std::nullopt;
    };
    const Case cases[] = {
        {"approving without a plan",
         [&](const Task& t) { return engine->approve_plan(project.id, t.id, at(9s)); }, true,
         "the task has no plan; write one with `tolvane task plan set`"},
        {"approving headings only",
         [&](const Task& t) { return engine->approve_plan(project.id, t.id, at(9s)); }, true,
         "a plan needs at least one step", Plan::with_entries("x", {PlanEntry::heading("Only")})},
        {"proposing in the backlog",
         [&](const Task& t) { return engine->set_plan(project.id, t.id, two_steps(), at(9s)); }, false,
         "plans can only be changed in Planning; the task is in Backlog"},
        {"editing in the backlog",
         [&](const Task& t) { return engine->edit_plan(project.id, t.id, two_steps(), at(9s)); }, false,
         "plans can only be changed in Planning; the task is in Backlog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Task task = c.in_planning ? planning() : new_task(project.id);
        if (c.proposed) {
            ASSERT_TRUE(engine->set_plan(project.id, task.id, *c.proposed, at(8s)));
        }
        std::string before = task_file(task);
        auto refused = c.call(task);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, EngineError::Kind::Plan);
        EXPECT_EQ(refused.error().text(), c.text);
        EXPECT_EQ(task_file(task), before);
        EXPECT_NE(load(task).updated_at, at(9s));
    }
}

TEST_F(Plans, AReviewIsRecordedInTheCurrentRoundWithItsSummaryTrimmed) {
    Task task = new_task(project.id);  // recorded whatever the task's state
    auto reviewed = engine->record_plan_review(project.id, task.id, " Plan reviewer ", "  \n Looks sound \n",
                                               {}, true, at(5s));
    ASSERT_TRUE(reviewed) << reviewed.error().text();
    ASSERT_EQ(reviewed->plan_reviews.size(), 1u);
    const auto& review = reviewed->plan_reviews[0];
    EXPECT_EQ(review.reviewer, " Plan reviewer ");
    EXPECT_EQ(review.summary, "Looks sound");
    EXPECT_EQ(review.round, 1u);
    EXPECT_EQ(review.at, at(5s));
    EXPECT_TRUE(review.sent_back);
    EXPECT_EQ(load(task).plan_reviews, reviewed->plan_reviews);
}

TEST_F(Plans, DesignsWantACritiqueUntilFourWereDoneThisRound) {
    Task task = planning();
    Plan plan = two_steps();
    plan.designs.push_back(Design{.title = "Cart page", .note = "", .folder = "cart"});
    ASSERT_TRUE(engine->set_plan(project.id, task.id, plan, at(2s)));

    auto wants = [&] {
        auto answer = engine->wants_design_critique(project.id, task.id);
        if (!answer) throw std::runtime_error(answer.error().text());
        return *answer;
    };
    EXPECT_TRUE(wants());
    // Another reviewer's passes don't count.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(
            engine->record_plan_review(project.id, task.id, "Plan reviewer", "ok", {}, false, at(3s)));
    EXPECT_TRUE(wants());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(engine->record_plan_review(project.id, task.id,
                                               std::string(tolvane::models::DESIGN_CRITIQUE_REVIEWER), "ok",
                                               {}, i == 0, at(4s)));
        EXPECT_TRUE(wants()) << i;
    }
    ASSERT_TRUE(engine->record_plan_review(project.id, task.id,
                                           std::string(tolvane::models::DESIGN_CRITIQUE_REVIEWER), "ok", {},
                                           false, at(5s)));
    EXPECT_FALSE(wants());

    // Feedback in Planning begins the next round, with critiques of its own.
    auto given = engine->update_task(project.id, task.id, at(6s), [&](Task& t) -> Result<void> {
        t.feedback.push_back(
            tolvane::models::Feedback{.stage = TaskStage::Planning,
                                      .given_at = at(6s),
                                      .items = {{.title = "Bigger buttons", .description = ""}}});
        return {};
    });
    ASSERT_TRUE(given) << given.error().text();
    EXPECT_TRUE(wants());
    auto next = engine->record_plan_review(
        project.id, task.id, std::string(tolvane::models::DESIGN_CRITIQUE_REVIEWER), "ok", {}, false, at(7s));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->plan_reviews.back().round, 2u);
}

TEST_F(Plans, OnlyAnUnapprovedPlanWithDesignsInAProjectThatWantsThemIsCritiqued) {
    struct Case {
        const char* name;
        bool designs, approve, critique_designs;
        bool wants;
    } cases[] = {
        {"designs", true, false, true, true},
        {"no designs", false, false, true, false},
        {"approved", true, true, true, false},
        {"critiques turned off", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = engine->update_project(project.id, at(), [&](Project& p) -> Result<void> {
            p.critique_designs = c.critique_designs;
            return {};
        });
        ASSERT_TRUE(set);
        Task task = planning();
        Plan plan = two_steps();
        if (c.designs) plan.designs.push_back(Design{.title = "Cart page", .note = "", .folder = "cart"});
        ASSERT_TRUE(engine->set_plan(project.id, task.id, plan, at(2s)));
        if (c.approve) {
            ASSERT_TRUE(engine->approve_plan(project.id, task.id, at(3s)));
        }
        auto answer = engine->wants_design_critique(project.id, task.id);
        ASSERT_TRUE(answer) << answer.error().text();
        EXPECT_EQ(*answer, c.wants);
    }
    auto missing = engine->wants_design_critique(project.id, tolvane::models::TaskId::make());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, EngineError::Kind::Store);
}

}  // namespace
