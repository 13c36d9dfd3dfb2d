#pragma once
// Tasks the benchmarks of the inspector's views open: one moved to a stage ten hours ago, and one whose
// proposed plan is long, saved to a store as the board would find them.
//
//     auto plan = tolvane::bench::long_plan(project.id, 1000);
//     tolvane::bench::save(store, plan);

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "models/clock.hpp"
#include "models/plan.hpp"
#include "models/task.hpp"
#include "persistence/file_store.hpp"

namespace tolvane::bench {

// A task moved from Backlog to `stage` ten hours ago (left in Backlog when that is the stage).
inline models::Task task_at(const models::ProjectId& project, std::string title, models::TaskStage stage) {
    auto now = models::utc_now();
    auto task = models::Task::make(models::TaskId::make(), project, std::move(title), "",
                                   models::Priority::Medium, {}, now - std::chrono::hours(10));
    if (stage != models::TaskStage::Backlog) {
        task.stage_history.push_back({models::TaskStage::Backlog, stage, now - std::chrono::hours(10)});
        task.stage = stage;
    }
    return task;
}

inline void save(const persistence::file_store::FileStore& store, const models::Task& task) {
    auto writer = store.writer();
    if (!writer || !(*writer)->save_task(task)) throw std::runtime_error("cannot save a task");
}

// A task in Planning whose plan, proposed an hour ago, holds `steps` detailed steps under a heading
// every 20.
inline models::Task long_plan(const models::ProjectId& project, int steps) {
    auto task = task_at(project, "Add a cart to the shop", models::TaskStage::Planning);
    std::vector<models::PlanEntry> entries;
    for (int i = 0; i < steps; ++i) {
        if (i % 20 == 0) entries.push_back(models::PlanEntry::heading("Part " + std::to_string(i / 20 + 1)));
        entries.push_back(models::PlanEntry::detailed_step(
            "Step " + std::to_string(i + 1) + " keeps the cart beside the list while the shopper looks on",
            "What this step does, in a sentence or two, and how to test it."));
    }
    task.plan = models::Plan::with_entries("A cart beside the list, kept in the browser", std::move(entries));
    task.plan->proposed_at = models::utc_now() - std::chrono::hours(1);
    return task;
}

}  // namespace tolvane::bench
