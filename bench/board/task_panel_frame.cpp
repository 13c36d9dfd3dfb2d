// A frame of the board at 1440 × 900 with the inspector open on a task being built (a 60-step plan, its
// third build round and a review check with 20 findings, shown on the Code lens), against the same
// board's frame with the inspector closed, in the same run. The counter "x_closed" is the open frame as a
// multiple of the closed one; the goals are under 2 and an open frame under 8 ms.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "models/check_result.hpp"
#include "support/panel_frame.hpp"

namespace {

namespace models = tolvane::models;
using tolvane::bench::PanelFrame;
using tolvane_board::board::Board;

constexpr int STEPS = 60;
constexpr int FINDINGS = 20;

models::Task built_task(const models::ProjectId& project) {
    auto now = models::utc_now();
    auto task = models::Task::make(models::TaskId::make(), project, "Add a cart to the shop",
                                   "Shoppers keep what they pick while they look around.",
                                   models::Priority::High, {}, now - std::chrono::hours(5));
    std::vector<models::PlanEntry> entries;
    for (int i = 0; i < STEPS; ++i) {
        auto step = models::PlanEntry::detailed_step("Step " + std::to_string(i + 1) + " of the cart's road",
                                                     "What this step does, in a sentence or two.");
        if (i < STEPS / 2) step.step()->status = models::ItemStatus::Done;
        entries.push_back(std::move(step));
    }
    task.plan = models::Plan::with_entries("A cart beside the list", std::move(entries));
    task.plan->approved_at = now - std::chrono::hours(4);
    task.stage_history.push_back(
        {models::TaskStage::Backlog, models::TaskStage::Planning, now - std::chrono::hours(5)});
    task.stage_history.push_back(
        {models::TaskStage::Planning, models::TaskStage::Building, now - std::chrono::hours(4)});
    task.stage = models::TaskStage::Building;
    // Two batches of feedback, the agent taking the first up before the second: the third round.
    models::Feedback first{models::TaskStage::Building, now - std::chrono::hours(3),
                           now - std::chrono::hours(2)};
    first.items.push_back(models::WorkItem{"Make the button bigger"});
    models::Feedback second{models::TaskStage::Building, now - std::chrono::hours(1)};
    second.items.push_back(models::WorkItem{"Keep the cart after a reload"});
    task.feedback = {first, second};
    auto review = models::CheckDefinition::make("review", models::CheckKind(models::CheckKind::Review{}));
    task.checks.push_back(review);
    std::vector<models::Finding> findings;
    for (int i = 0; i < FINDINGS; ++i) {
        findings.push_back({"Finding " + std::to_string(i + 1) + ": the count is off by one", "",
                            i % 3 == 0 ? models::Severity::High : models::Severity::Medium, i % 3 == 0,
                            "web/cart.html", static_cast<std::uint32_t>(10 + i)});
    }
    task.check_results[review.id] =
        models::CheckResult::Passed{now - std::chrono::minutes(30), {}, "", findings};
    return task;
}

void BM_InspectorOpenAgainstClosed(benchmark::State& state) {
    models::TaskId task;
    PanelFrame frame({1440, 900}, [&](const auto& store, const models::Project& project) {
        auto built = built_task(project.id);
        task = built.id;
        auto writer = store.writer();
        if (!writer || !(*writer)->save_task(built)) throw std::runtime_error("cannot save the task");
        for (int i = 0; i < 30; ++i) {
            auto other =
                models::Task::make(models::TaskId::make(), project.id, "Another task " + std::to_string(i),
                                   "", models::Priority::Medium, {}, models::utc_now());
            if (!(*writer)->save_task(other)) throw std::runtime_error("cannot save a task");
        }
    });
    frame.show(task, [&](Board& b) { b.round_lenses[task] = tolvane_board::board::Lens::Code; });
    if (!frame.shows("inspector")) {
        state.SkipWithError("the inspector did not open");
        return;
    }
    tolvane::bench::time_against(state, frame, "x_closed", "open_ms", "closed_ms",
                                 [&] { frame.show(std::nullopt); });
}
BENCHMARK(BM_InspectorOpenAgainstClosed)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
