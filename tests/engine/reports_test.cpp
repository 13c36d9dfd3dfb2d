#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/fixture.hpp"
#include "engine/items.hpp"
#include "engine/jobs.hpp"
#include "models/job.hpp"
#include "models/plan_review.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::engine::Presentation;
using tolvane::models::AgentSession;
using tolvane::models::Feedback;
using tolvane::models::ItemDone;
using tolvane::models::ItemId;
using tolvane::models::ItemSkipped;
using tolvane::models::ItemStatus;
using tolvane::models::Job;
using tolvane::models::JobKind;
using tolvane::models::Plan;
using tolvane::models::PlanEntry;
using tolvane::models::Task;
using tolvane::models::TaskStage;
using tolvane::models::WorkItem;
using tolvane::testing::at;
using namespace std::chrono_literals;

class Reports : public tolvane::testing::EngineTest {
  protected:
    Reports() : project(add_repo()) {}

    // A Building task with a worktree and a plan of four steps promising one demonstration.
    Task building() {
        Task task = new_task(project.id, "Add a cart");
        auto moved = engine->move_task(project.id, task.id, TaskStage::Planning, at(1s));
        if (!moved) throw std::runtime_error(moved.error().text());
        stored(task, [&](Task& t) {
            t.plan = Plan::with_entries(
                "Carts", {PlanEntry::detailed_step("One", ""), PlanEntry::heading("More"),
                          PlanEntry::detailed_step("Two", ""), PlanEntry::detailed_step("Three", ""),
                          PlanEntry::detailed_step("Four", "")});
            t.plan->demonstrations = {"the cart shows its total"};
            t.plan->approved_at = at(2s);
        });
        auto built = engine->move_task(project.id, task.id, TaskStage::Building, at(3s));
        if (!built) throw std::runtime_error(built.error().text());
        return *built;
    }

    static Job job_for(const Task& task, JobKind kind) {
        return Job{.project_id = task.project_id, .task_id = task.id, .kind = kind};
    }

    // Two batches of feedback, of two and three items.
    static void five_items(Task& t) {
        for (std::size_t size : {2u, 3u}) {
            Feedback batch{.stage = TaskStage::Building, .given_at = at()};
            for (std::size_t i = 0; i < size; ++i)
                batch.items.push_back(WorkItem::about("item " + std::to_string(i + 1), std::nullopt));
            t.feedback.push_back(std::move(batch));
        }
    }

    tolvane::models::Project project;
};

TEST_F(Reports, ALateReportIsRefusedAndStoresNothing) {
    Task task = building();
    const Job job = job_for(task, JobKind::Build);
    // The user took the task back to planning meanwhile.
    auto moved = engine->move_task(project.id, task.id, TaskStage::Planning, at(5s));
    ASSERT_TRUE(moved) << moved.error().text();
    stored(task, five_items);
    const std::string before = task_file(task);

    struct Case {
        const char* what;
        std::function<tolvane::engine::Result<void>()> report;
    };
    auto plain = [](auto result) -> tolvane::engine::Result<void> {
        if (!result) return std::unexpected(result.error());
        return {};
    };
    const Case cases[] = {
        {"propose_plan",
         [&] {
             return plain(engine->propose_plan(
                 job, Plan::with_entries("Again", {PlanEntry::detailed_step("Do it", "")}), at(6s)));
         }},
        {"note_item_steps", [&] { return engine->note_item_steps(job, 1, {1}, at(6s)); }},
        {"finish_job_item",
         [&] { return plain(engine->finish_job_item(job, ItemId::feedback_item(1), ItemDone{}, at(6s))); }},
        {"present_screenshot",
         [&] {
             return plain(
                 engine->present_screenshot(job, "png", "http://127.0.0.1/", {.caption = "Cart"}, at(6s)));
         }},
        {"request_replan", [&] { return plain(engine->request_replan(job, "wrong way", at(6s))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reported = c.report();
        ASSERT_FALSE(reported);
        EXPECT_EQ(reported.error().text(), "task " + task.id.short_form() + " has moved on to Planning");
        EXPECT_EQ(task_file(task), before);
    }
    const fs::path shots = files->screenshots_dir(task.project_id, task.id);
    EXPECT_TRUE(!fs::exists(shots) || fs::is_empty(shots));
}

TEST_F(Reports, ASessionIsKeptOnlyWhileTheTaskIsInItsKindsStage) {
    Task task = building();
    AgentSession plan{.kind = JobKind::Plan, .id = "plan-1", .last_run = at(), .context = 10};
    AgentSession old_build{.kind = JobKind::Build, .id = "build-1", .last_run = at(), .context = 20};
    AgentSession new_build{.kind = JobKind::Build, .id = "build-2", .last_run = at(1s), .context = 30};
    stored(task, [&](Task& t) { t.sessions = {old_build, plan}; });
    const auto updated = load(task).updated_at;

    ASSERT_TRUE(engine->keep_session(project.id, task.id, JobKind::Build, new_build));
    EXPECT_EQ(load(task).sessions, (std::vector<AgentSession>{plan, new_build}));
    EXPECT_EQ(load(task).updated_at, updated);

    ASSERT_TRUE(engine->keep_session(project.id, task.id, JobKind::Build, std::nullopt));
    EXPECT_EQ(load(task).sessions, (std::vector<AgentSession>{plan}));

    // A plan session reported while the task builds is from a stage that is over.
    AgentSession late{.kind = JobKind::Plan, .id = "plan-2", .last_run = at(2s), .context = 5};
    ASSERT_TRUE(engine->keep_session(project.id, task.id, JobKind::Plan, late));
    EXPECT_TRUE(load(task).sessions.empty());
}

TEST_F(Reports, APlanOfHeadingsAndParagraphsIsRefused) {
    Task task = new_task(project.id);
    auto moved = engine->move_task(project.id, task.id, TaskStage::Planning, at(1s));
    ASSERT_TRUE(moved) << moved.error().text();
    auto proposed = engine->propose_plan(
        job_for(task, JobKind::Plan),
        Plan::with_entries("Nothing", {PlanEntry::heading("Part"), PlanEntry::paragraph("Words")}), at(2s));
    ASSERT_FALSE(proposed);
    EXPECT_EQ(proposed.error().text(), "a plan needs at least one step");

    proposed = engine->propose_plan(job_for(task, JobKind::Plan),
                                    Plan::with_entries("Something", {PlanEntry::detailed_step("Do it", "")}),
                                    at(3s));
    ASSERT_TRUE(proposed) << proposed.error().text();
    EXPECT_EQ(load(task).plan->summary, "Something");
}

// A plan with designs in a project that critiques them waits for its critique: its plan job stays
// wanted (a run killed before the critique is run again) until the critique is recorded or the user
// approves the plan without it.
TEST_F(Reports, AProposedPlanWithDesignsKeepsItsJobUntilItsCritique) {
    Task task = new_task(project.id);
    ASSERT_TRUE(engine->move_task(project.id, task.id, TaskStage::Planning, at(1s)));
    Plan plan = Plan::with_entries("Carts", {PlanEntry::detailed_step("Draw the cart", "")});
    plan.designs = {tolvane::models::Design{.title = "Cart",
                                            .note = {},
                                            .folder = "cart",
                                            .states = {tolvane::models::DesignState{"Empty", "index.html"}}}};
    const Job job = job_for(task, JobKind::Plan);

    auto proposed = engine->propose_plan(job, plan, at(2s));
    ASSERT_TRUE(proposed) << proposed.error().text();
    EXPECT_TRUE(proposed->critique_due);
    auto wanted = Job::for_task(load(task), {});
    ASSERT_TRUE(wanted);
    EXPECT_EQ(wanted->kind, JobKind::Plan);
    EXPECT_EQ(tolvane::engine::jobs::unfinished_work(load(task), JobKind::Plan),
              "the plan's design critique wasn't done");

    // Another reviewer's review doesn't do; the design critique's does.
    ASSERT_TRUE(engine->record_plan_review(project.id, task.id, "Someone", "ok", {}, false, at(3s)));
    EXPECT_TRUE(load(task).critique_due);
    ASSERT_TRUE(engine->record_plan_review(project.id, task.id,
                                           std::string(tolvane::models::DESIGN_CRITIQUE_REVIEWER), "Clear.",
                                           {}, false, at(4s)));
    EXPECT_FALSE(load(task).critique_due);
    EXPECT_FALSE(Job::for_task(load(task), {}));

    // Proposed again, the plan may be approved ahead of its critique: the critique is dropped, and with
    // it the planning run's failure, as no run is wanted that could take it up.
    ASSERT_TRUE(engine->propose_plan(job, plan, at(5s)));
    EXPECT_TRUE(load(task).critique_due);
    stored(task, [&](Task& t) {
        t.agent_failure =
            tolvane::models::AgentFailure{.stage = TaskStage::Planning,
                                          .error = "the design critique couldn't be done: no adapter",
                                          .at = at(5s)};
    });
    auto approved = engine->approve_plan(project.id, task.id, at(6s));
    ASSERT_TRUE(approved) << approved.error().text();
    EXPECT_TRUE(approved->plan->approved_at);
    EXPECT_FALSE(approved->critique_due);
    EXPECT_FALSE(approved->agent_failure);
    EXPECT_FALSE(Job::for_task(load(task), {}));
    EXPECT_FALSE(tolvane::models::AgentState::of_fresh(load(task), {}, nullptr, false));

    // And with its build at once.
    ASSERT_TRUE(engine->propose_plan(job, plan, at(8s)));
    EXPECT_TRUE(load(task).critique_due);
    auto built = engine->approve_and_build(project.id, task.id, at(9s));
    ASSERT_TRUE(built) << built.error().text();
    EXPECT_EQ(built->stage, TaskStage::Building);
    EXPECT_FALSE(built->critique_due);

    // Without designs, or in a project that doesn't critique them, nothing is due.
    Task plain_task = new_task(project.id, "Plain");
    ASSERT_TRUE(engine->move_task(project.id, plain_task.id, TaskStage::Planning, at(1s)));
    auto plain =
        engine->propose_plan(job_for(plain_task, JobKind::Plan),
                             Plan::with_entries("Plain", {PlanEntry::detailed_step("Do it", "")}), at(7s));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->critique_due);
}

TEST_F(Reports, StepsAreFinishedInOrderAndFeedbackItemsInAny) {
    Task task = building();
    stored(task, [](Task& t) {
        for (std::size_t i = 0; i < 2; ++i) t.plan->entries[i == 0 ? 0 : 2].step()->status = ItemStatus::Done;
        five_items(t);
    });
    const Job job = job_for(task, JobKind::Build);
    for (const tolvane::models::ItemOutcome& outcome :
         std::vector<tolvane::models::ItemOutcome>{ItemDone{}, ItemSkipped{"not needed"}}) {
        auto refused = engine->finish_job_item(job, ItemId::step(4), outcome, at(5s));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "step 4 isn't next; step 3 is, and steps are completed in order");
    }
    // Feedback items in any order; the steps then from the next one on.
    auto feedback =
        engine->finish_job_item(job, ItemId::feedback_item(4), ItemSkipped{"done already"}, at(5s));
    ASSERT_TRUE(feedback) << feedback.error().text();
    for (std::uint64_t step : {3u, 4u}) {
        auto skipped = engine->finish_job_item(job, ItemId::step(step), ItemSkipped{"not needed"}, at(6s));
        ASSERT_TRUE(skipped) << skipped.error().text();
    }
    // Every step finished: the order rule has nothing left to say, whatever the item itself answers.
    auto again = engine->finish_job_item(job, ItemId::step(1), ItemSkipped{"again"}, at(7s));
    if (!again) {
        EXPECT_EQ(again.error().text().find("isn't next"), std::string::npos) << again.error().text();
    }
}

TEST_F(Reports, FeedbackItemStepsAreNotedByTheirNumberAcrossBatches) {
    Task task = new_task(project.id);
    auto moved = engine->move_task(project.id, task.id, TaskStage::Planning, at(1s));
    ASSERT_TRUE(moved) << moved.error().text();
    stored(task, five_items);
    const Job job = job_for(task, JobKind::Plan);

    ASSERT_TRUE(engine->note_item_steps(job, 4, {2, 3}, at(5s)));
    Task saved = load(task);
    EXPECT_EQ(saved.feedback[1].items[1].steps, (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(saved.updated_at, at(5s));

    auto refused = engine->note_item_steps(job, 6, {1}, at(6s));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "there is no feedback item F6; the task has 5");
    EXPECT_EQ(load(task), saved);
}

TEST_F(Reports, AScreenshotIsStoredWithItsCaptionTrimmedAndItsListsCleaned) {
    Task task = building();
    const Job job = job_for(task, JobKind::Build);
    struct Refused {
        Presentation presentation;
        const char* text;
    };
    const Refused refusals[] = {
        {{.caption = " \t\n"}, "the caption can't be blank"},
        {{.caption = "Cart", .demonstration = 2}, "the plan promised no demonstration 2; it has 1"},
        {{.caption = "Cart", .demonstration = 0}, "the plan promised no demonstration 0; it has 1"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.text);
        auto presented =
            engine->present_screenshot(job, "png", "http://127.0.0.1:1/", r.presentation, at(5s));
        ASSERT_FALSE(presented);
        EXPECT_EQ(presented.error().text(), r.text);
    }

    auto presented = engine->present_screenshot(job, "\x89PNG bytes", "http://127.0.0.1:4173/cart",
                                                {.caption = "  The cart  ",
                                                 .demonstration = 1,
                                                 .files = {"a", " ", "a", "b"},
                                                 .steps = {" open it ", ""}},
                                                at(5s));
    ASSERT_TRUE(presented) << presented.error().text();
    EXPECT_EQ(presented->caption, "The cart");
    EXPECT_EQ(presented->files, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(presented->steps, (std::vector<std::string>{"open it"}));
    EXPECT_EQ(presented->screenshot.url, "http://127.0.0.1:4173/cart");
    EXPECT_EQ(presented->at, at(5s));
    Task saved = load(task);
    ASSERT_EQ(saved.presented.size(), 1u);
    EXPECT_EQ(saved.presented[0], *presented);
    EXPECT_EQ(tolvane::testing::file_text(
                  *files->screenshot_path(task.project_id, task.id, presented->screenshot.file)),
              "\x89PNG bytes");
}

TEST_F(Reports, AReplanThrowsTheBuildAwayAndLeavesTheTaskInPlanning) {
    Task task = building();
    ASSERT_TRUE(task.worktree);
    const auto worktree = *task.worktree;
    const Job job = job_for(task, JobKind::Build);
    auto blank = engine->request_replan(job, "  ", at(5s));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "the reason can't be blank");

    ASSERT_TRUE(engine->finish_job_item(job, ItemId::step(1), ItemSkipped{"not needed"}, at(5s)));
    auto replanned = engine->request_replan(job, "  The schema can't hold carts  ", at(6s));
    ASSERT_TRUE(replanned) << replanned.error().text();
    EXPECT_EQ(replanned->stage, TaskStage::Planning);
    EXPECT_EQ(replanned->revision_requested, "The schema can't hold carts");
    EXPECT_FALSE(replanned->worktree);
    EXPECT_FALSE(fs::exists(worktree.path));
    EXPECT_EQ(repo.trimmed({"branch", "--list", worktree.branch}), "");
    for (const auto& entry : replanned->plan->entries)
        if (const auto* step = entry.step()) {
            EXPECT_EQ(step->status, ItemStatus::Pending);
        }
    EXPECT_TRUE(replanned->check_results.empty());
    EXPECT_TRUE(replanned->overlay.empty());
    EXPECT_EQ(load(task), *replanned);
}

// One report an agent may make again and again, its call number `i` (from 0) adding about 1 MiB to the
// task, each time to feedback item F`i + 1` where it names one.
struct GrowingReport {
    const char* name;
    tolvane::engine::Result<void> (*report)(const tolvane::engine::Engine& engine, const Job& job, int i);

    friend void PrintTo(const GrowingReport& report, std::ostream* out) { *out << report.name; }
};

constexpr int GROWING_CALLS = 12;

tolvane::engine::Result<void> reported(const auto& result) {
    if (!result) return std::unexpected(result.error());
    return {};
}

std::string mebibyte() {
    return std::string(1u << 20, 'w');
}

class ReportGrowth : public Reports, public ::testing::WithParamInterface<GrowingReport> {};

// However often an agent repeats a report, one run adds only so much to its task's record, so the user's
// own large edit afterwards still fits; the refused call stores nothing: not the task, not its picture,
// not the commit of its item.
TEST_P(ReportGrowth, OneRunAddsOnlySoMuchToTheTask) {
    Task task = building();
    ASSERT_TRUE(task.worktree);
    stored(task, [](Task& t) {
        Feedback batch{.stage = TaskStage::Building, .given_at = at()};
        for (int i = 0; i < GROWING_CALLS; ++i)
            batch.items.push_back(WorkItem::about("item " + std::to_string(i + 1), std::nullopt));
        t.feedback.push_back(std::move(batch));
    });
    auto claimed = engine->claim_job(tolvane::models::WorkerId::make(), at(4s));
    ASSERT_TRUE(claimed && *claimed);
    const Job job = **claimed;
    ASSERT_EQ(job.task_id, task.id);
    auto lease = engine->store().load_lease(project.id, task.id);
    ASSERT_TRUE(lease && *lease);
    const std::uint64_t at_claim = (*lease)->record_bytes;
    ASSERT_GT(at_claim, 0u);

    std::optional<tolvane::engine::EngineError> refused;
    std::string before, head;
    for (int i = 0; i < GROWING_CALLS && !refused; ++i) {
        // Work for the item's commit.
        repo.write("work-" + std::to_string(i) + ".txt", "work\n", task.worktree->path);
        before = task_file(task);
        head = repo.trimmed({"rev-parse", "HEAD"}, task.worktree->path);
        if (auto made = GetParam().report(*engine, job, i); !made) refused = made.error();
    }
    ASSERT_TRUE(refused) << "the run was never bounded";
    EXPECT_TRUE(refused->text().starts_with("this run has added ")) << refused->text();
    EXPECT_EQ(task_file(task), before);
    EXPECT_EQ(repo.trimmed({"rev-parse", "HEAD"}, task.worktree->path), head);
    const Task saved = load(task);
    EXPECT_LE(tolvane::engine::record_size(saved), at_claim + tolvane::engine::JOB_RECORD_GROWTH);
    const fs::path shots = files->screenshots_dir(project.id, task.id);
    std::size_t pictures = 0;
    if (fs::exists(shots))
        pictures =
            static_cast<std::size_t>(std::distance(fs::directory_iterator(shots), fs::directory_iterator()));
    EXPECT_EQ(pictures, saved.presented.size());

    auto edited = engine->edit_task(project.id, task.id, {.description = std::string(1u << 20, 'u')}, at(6s));
    ASSERT_TRUE(edited) << edited.error().text();
}

INSTANTIATE_TEST_SUITE_P(
    AgentReports, ReportGrowth,
    ::testing::Values(
        GrowingReport{"present_screenshot",
                      [](const tolvane::engine::Engine& engine, const Job& job, int) {
                          return reported(engine.present_screenshot(job, "png", "http://127.0.0.1/",
                                                                    {.caption = mebibyte()}, at(5s)));
                      }},
        GrowingReport{"complete_item_with_a_reply",
                      [](const tolvane::engine::Engine& engine, const Job& job, int i) {
                          return reported(engine.finish_job_item(job, ItemId::feedback_item(i + 1),
                                                                 ItemDone{.reply = mebibyte()}, at(5s)));
                      }},
        GrowingReport{"skip_item_with_a_reason",
                      [](const tolvane::engine::Engine& engine, const Job& job, int i) {
                          return reported(engine.finish_job_item(job, ItemId::feedback_item(i + 1),
                                                                 ItemSkipped{mebibyte()}, at(5s)));
                      }},
        GrowingReport{"note_item_steps",
                      [](const tolvane::engine::Engine& engine, const Job& job, int i) {
                          return engine.note_item_steps(job, static_cast<std::uint64_t>(i + 1),
                                                        std::vector<std::uint64_t>(1u << 17, 1), at(5s));
                      }}),
    [](const ::testing::TestParamInfo<GrowingReport>& info) { return std::string(info.param.name); });

}  // namespace
