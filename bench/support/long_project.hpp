#pragma once

// A long-lived project's data directory: one project whose tasks have piled up over the years, most of
// them Done or Cancelled, a few in every open stage, with plans, feedback, sessions, stage histories and
// dependencies as real use leaves them. The start benchmark and the seeding tool share it.
//
//     tolvane::bench::seed_long_project(data_dir, 20000);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/clock.hpp"
#include "models/feedback.hpp"
#include "models/handover.hpp"
#include "models/plan.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "persistence/file_store.hpp"

namespace tolvane::bench {

// The stage of task `t` of `count`: the newest few are open, the rest mostly Done, one in ten Cancelled.
inline models::TaskStage long_project_stage(int t, int count) {
    using models::TaskStage;
    int from_end = count - 1 - t;
    if (from_end < 40) {
        static constexpr TaskStage open[] = {TaskStage::Backlog, TaskStage::Backlog, TaskStage::Planning,
                                             TaskStage::Building, TaskStage::Backlog};
        return open[from_end % 5];
    }
    return t % 10 == 3 ? TaskStage::Cancelled : TaskStage::Done;
}

// Seeds `count` tasks into one new project under `data_dir` (created if missing); the repository folder
// the project names is not made. The project's id is returned.
inline models::ProjectId seed_long_project(const std::filesystem::path& data_dir, int count) {
    using namespace std::chrono_literals;
    namespace m = models;
    auto store = persistence::file_store::FileStore::open(data_dir);
    if (!store) throw std::runtime_error("cannot open the store: " + store.error().text());
    auto writer = store->file_writer();
    if (!writer) throw std::runtime_error("cannot take the writer: " + writer.error().text());
    auto now = m::utc_now();
    auto start = now - std::chrono::hours(count);
    auto project = m::Project::make(m::ProjectId::make(), "A long-lived project",
                                    "A project that has been on the board for years.",
                                    data_dir / "repository", start, m::DevLogin::generate());
    if (!(*writer)->save_project(project)) throw std::runtime_error("cannot save the project");
    std::vector<m::TaskId> ids;
    ids.reserve(static_cast<std::size_t>(count));
    for (int t = 0; t < count; ++t) {
        auto created = start + std::chrono::hours(t);
        auto task = m::Task::make(m::TaskId::make(), project.id,
                                  "Task " + std::to_string(t) + ": tidy the settings page and its saving",
                                  "Some words about what the task is for and what done looks like, as a "
                                  "user would write them, with a second sentence for good measure.",
                                  static_cast<m::Priority>(t % 4), {}, created);
        task.triaged_at = created + 10min;
        if (!ids.empty() && t % 4 == 1) task.dependencies = {ids[ids.size() - 1 - (t % 7) % ids.size()]};
        auto stage = long_project_stage(t, count);
        if (stage != m::TaskStage::Backlog) {
            std::vector<m::PlanEntry> entries{m::PlanEntry::heading("The work")};
            for (int s = 0; s < 5; ++s)
                entries.push_back(m::PlanEntry::detailed_step(
                    "Step " + std::to_string(s) + " of the work",
                    "What to do in this step, which files it touches and why it comes here."));
            task.plan = m::Plan::with_entries("A plan for the task, in a few sentences.", entries);
            task.stage_history.push_back({m::TaskStage::Backlog, m::TaskStage::Planning, created + 20min});
            task.sessions.push_back(
                m::AgentSession{m::JobKind::Plan, "session-" + std::to_string(t), created + 30min, 12000});
        }
        if (stage == m::TaskStage::Done || stage == m::TaskStage::Building) {
            task.stage_history.push_back({m::TaskStage::Planning, m::TaskStage::Building, created + 1h});
            m::Feedback batch{m::TaskStage::Building, created + 2h, created + 3h, {}};
            batch.items.push_back(m::WorkItem::about("Make the empty state clearer", std::nullopt));
            task.feedback.push_back(batch);
            task.build_summary = "Built the settings page's saving, with its errors shown beside each field.";
        }
        if (stage == m::TaskStage::Done) {
            task.stage_history.push_back({m::TaskStage::Building, m::TaskStage::Merging, created + 4h});
            task.stage_history.push_back({m::TaskStage::Merging, m::TaskStage::Done, created + 5h});
            task.merge_commit = "0123456789abcdef0123456789abcdef01234567";
        }
        if (stage == m::TaskStage::Cancelled)
            task.stage_history.push_back({m::TaskStage::Planning, m::TaskStage::Cancelled, created + 2h});
        task.stage = stage;
        if (!(*writer)->save_task(task)) throw std::runtime_error("cannot save a task");
        ids.push_back(task.id);
    }
    return project.id;
}

}  // namespace tolvane::bench
