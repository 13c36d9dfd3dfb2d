#pragma once
// Small builders for tests of the operations on a loaded task: fixed times, fixed ids, a task in a
// stage, a plan of some steps.

#include <string>

#include "models/task.hpp"

namespace tolvane::testing {

inline models::Timestamp at(const char* text) {
    return *models::parse_timestamp(text);
}

inline models::TaskId task_id(const char* uuid) {
    return *models::TaskId::parse(uuid);
}

// A Medium task titled "Add export", created at 10:00, standing in `stage` with no history.
inline models::Task task_in(models::TaskStage stage,
                            const char* uuid = "11111111-1111-4111-8111-111111111111") {
    auto task =
        models::Task::make(task_id(uuid), *models::ProjectId::parse("0f8fad5b-d9cb-469f-a165-70867728950e"),
                           "Add export", "", models::Priority::Medium, {}, at("2024-05-01T10:00:00Z"));
    task.stage = stage;
    return task;
}

// A plan with a heading, then `steps` pending steps named "Step 1", "Step 2", ...
inline models::Plan plan_with_steps(int steps) {
    std::vector<models::PlanEntry> entries{models::PlanEntry::heading("Work")};
    for (int i = 1; i <= steps; ++i)
        entries.push_back(models::PlanEntry::detailed_step("Step " + std::to_string(i), ""));
    return models::Plan::with_entries("Do it", std::move(entries));
}

}  // namespace tolvane::testing
