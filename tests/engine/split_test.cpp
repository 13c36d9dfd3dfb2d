/*
 * Checks how a drafted plan is split into a chain of tasks, one for each heading that has steps,
 * or marked to be kept whole. The original task keeps the first part and the later parts become
 * new tasks, each depending on the one before. Tasks that waited for the original are pointed at
 * the end of the chain. Both operations need an unapproved plan in Planning, and a refused split
 * must change neither the task's file nor the number of tasks.
 */
#include <gtest/gtest.h>

#include "engine/jobs_fixture.hpp"

namespace {

using tolvane::models::JobKind;
using tolvane::models::Plan;
using tolvane::models::PlanEntry;
using tolvane::models::Task;
using tolvane::models::TaskStage;
using tolvane::testing::at;
using namespace std::chrono_literals;

PlanEntry step(std::string title) {
    return PlanEntry::detailed_step(std::move(title), "");
}

class Splitting : public tolvane::testing::JobsTest {
  protected:
    // Stores a task with an unapproved plan made of the given entries. The High priority and the
    // one demonstration are there so tests can see which of them the new parts take over.
    Task planned(std::vector<PlanEntry> entries, std::string title = "Shop") {
        Task task = task_for(JobKind::Plan, std::move(title), tolvane::models::Priority::High);
        task.plan = Plan::with_entries("The shop", std::move(entries));
        task.plan->demonstrations = {"a cart"};
        put(task);
        return task;
    }
};

TEST_F(Splitting, PartsBecomeAChainOfPlannedTasks) {
    // Five headings give three parts, because only Backend, Frontend and Docs have steps under
    // them. Notes has none, so it and its paragraph are carried forward into the next part,
    // Frontend.
    Task shop = planned({PlanEntry::heading("Backend"), step("API"), step("Store"),
                         PlanEntry::heading("Notes"), PlanEntry::paragraph("Keep it small."),
                         PlanEntry::heading("Frontend"), step("Page"), PlanEntry::heading("Docs"),
                         step("Readme"), PlanEntry::heading("Later"), PlanEntry::paragraph("Ideas.")});
    // One task depends on the plan's task and one doesn't, to show that a split rewrites only the
    // dependencies that name the task being split.
    Task waiting = task_for(JobKind::Triage, "Launch");
    waiting.dependencies = {shop.id};
    put(waiting);
    Task elsewhere = task_for(JobKind::Triage, "Unrelated");

    auto split = engine->split_plan(project.id, shop.id, at(10s));
    ASSERT_TRUE(split) << split.error().text();
    ASSERT_EQ(split->size(), 3u);
    // These refer into the vector held by split, so they're valid only while it lives. The first
    // element is the original task under its own id, as the last check of this test shows.
    const Task& first = (*split)[0];
    const Task& frontend = (*split)[1];
    const Task& docs = (*split)[2];

    // The first part keeps its heading among its entries. In the later parts the heading becomes
    // the task's title and is taken out of the plan.
    EXPECT_EQ(first.plan->entries,
              (std::vector<PlanEntry>{PlanEntry::heading("Backend"), step("API"), step("Store")}));
    EXPECT_EQ(first.plan->summary, "The shop");
    EXPECT_EQ(first.plan->demonstrations, (std::vector<std::string>{"a cart"}));

    EXPECT_EQ(frontend.title, "Frontend");
    EXPECT_EQ(frontend.description, "Part 2 of 3 of \u201cShop\u201d, split from its plan.");
    EXPECT_EQ(frontend.plan->entries,
              (std::vector<PlanEntry>{PlanEntry::heading("Notes"), PlanEntry::paragraph("Keep it small."),
                                      step("Page")}));
    EXPECT_EQ(frontend.dependencies, (std::vector<tolvane::models::TaskId>{shop.id}));
    EXPECT_EQ(docs.title, "Docs");
    EXPECT_EQ(docs.description, "Part 3 of 3 of \u201cShop\u201d, split from its plan.");
    // Headings without steps at the end go to the last part.
    EXPECT_EQ(docs.plan->entries, (std::vector<PlanEntry>{step("Readme"), PlanEntry::heading("Later"),
                                                          PlanEntry::paragraph("Ideas.")}));
    EXPECT_EQ(docs.dependencies, (std::vector<tolvane::models::TaskId>{frontend.id}));
    for (const Task& part : {frontend, docs}) {
        EXPECT_EQ(part.stage, TaskStage::Planning);
        EXPECT_EQ(part.triaged_at, at(10s));
        EXPECT_EQ(part.priority, tolvane::models::Priority::High);
        // Each new plan counts as proposed at the moment of the split and starts unapproved. The
        // demonstrations stay with the first part alone.
        EXPECT_EQ(part.plan->proposed_at, at(10s));
        EXPECT_FALSE(part.plan->approved_at);
        EXPECT_TRUE(part.plan->demonstrations.empty());
        EXPECT_EQ(load(part), part);
    }
    // The chain runs shop, Frontend, Docs, so Launch now waits for Docs. Had it kept its
    // dependency on shop, it could have been freed after the first of three parts.
    EXPECT_EQ(load(waiting).dependencies, (std::vector<tolvane::models::TaskId>{docs.id}));
    EXPECT_EQ(load(elsewhere), elsewhere);
    EXPECT_EQ(load(shop), first);
}

TEST_F(Splitting, APlanWithoutTwoPartsOrPastDraftingIsRefused) {
    struct Case {
        // A function rather than a ready task, so that each case stores its task only when its
        // turn in the loop comes.
        std::function<Task()> make;
        std::string refusal;
    };
    for (const auto& [make, refusal] : std::vector<Case>{
             {[&] {
                  return planned({step("A"), step("B")});
              },
              "the plan has no parts to split it into: put its steps under headings"},
             {[&] {
                  // Only One has a step under it, which makes a single part, and a split needs at
                  // least two.
                  return planned({PlanEntry::heading("One"), step("A"), PlanEntry::heading("Notes")});
              },
              "the plan has no parts to split it into: put its steps under headings"},
             {[&] {
                  Task t = planned({PlanEntry::heading("A"), step("A"), PlanEntry::heading("B"), step("B")});
                  t.plan->approved_at = at();
                  put(t);
                  return t;
              },
              "the plan is already approved"},
             {[&] {
                  Task t = planned({PlanEntry::heading("A"), step("A"), PlanEntry::heading("B"), step("B")});
                  t.stage = TaskStage::Backlog;
                  put(t);
                  return t;
              },
              "plans can only be changed in Planning; the task is in Backlog"},
         }) {
        Task task = make();
        // Counted after make() has stored this case's task, so any difference later comes from the
        // split alone.
        const std::size_t tasks = engine->store().list_tasks(project.id)->size();
        const std::string before = task_file(task);
        auto split = engine->split_plan(project.id, task.id, at(10s));
        ASSERT_FALSE(split) << refusal;
        EXPECT_EQ(split.error().text(), refusal);
        EXPECT_EQ(task_file(task), before);
        EXPECT_EQ(engine->store().list_tasks(project.id)->size(), tasks);
        // Approval and stage are refused by both operations with the same words. The cases without
        // parts are left out here, as that refusal is only expected of a split.
        if (refusal != "the plan has no parts to split it into: put its steps under headings") {
            auto kept = engine->keep_plan_whole(project.id, task.id, at(10s));
            ASSERT_FALSE(kept);
            EXPECT_EQ(kept.error().text(), refusal);
        }
    }
}

TEST_F(Splitting, KeepingWholeOnlyRecordsTheChoice) {
    Task shop = planned({PlanEntry::heading("A"), step("A"), PlanEntry::heading("B"), step("B")});
    auto kept = engine->keep_plan_whole(project.id, shop.id, at(10s));
    ASSERT_TRUE(kept) << kept.error().text();
    EXPECT_TRUE(kept->plan->kept_whole);
    EXPECT_EQ(kept->plan->entries, shop.plan->entries);
    EXPECT_EQ(kept->updated_at, at(10s));
    // Choosing to keep the plan whole a second time succeeds instead of being refused.
    ASSERT_TRUE(engine->keep_plan_whole(project.id, shop.id, at(20s)));
}

}  // namespace
