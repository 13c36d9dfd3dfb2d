#pragma once

// Which job each task needs now and the one order in which workers take them. Everything here is
// worked out from stored tasks on demand; no record says that a task wants a job apart from the task.

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "models/agent_kind.hpp"
#include "models/check.hpp"
#include "models/dependencies.hpp"
#include "models/ids.hpp"
#include "models/job.hpp"
#include "models/task.hpp"

namespace tolvane::engine::jobs {

// Every task of every project as one reading of the store found them, projects in the store's order
// and each project's tasks in the store's order, with each project's default checks.
struct WorkView {
    std::vector<models::Task> tasks;
    std::map<models::ProjectId, std::vector<models::CheckDefinition>> default_checks;
};

// What one claim knows of the jobs running now, from every fresh lease.
struct ClaimView {
    // Fresh leases of any kind but Merge, stopping ones included, per project.
    std::map<models::ProjectId, std::uint64_t> running;
    // Projects with a fresh Merge lease.
    std::set<models::ProjectId> merging;
    std::map<models::ProjectId, models::Parallelism> limits;
};

// The job the task needs now, ranked by its effective priority: the highest among itself and the
// unfinished tasks waiting on it. `graph` indexes all tasks of the view.
std::optional<models::Job> job_for(
    const models::Task& task, const models::dependencies::Graph& graph,
    const std::map<models::ProjectId, std::vector<models::CheckDefinition>>& checks);

// The job the task may be claimed for now, or none: merges one per project and past every limit;
// other jobs within the project's limit (or past it when the user asked to start this very kind now),
// and never for a blocked task. `graph` indexes `work.tasks`.
std::optional<models::Job> claimable(const models::Task& task, const WorkView& work, const ClaimView& claims,
                                     const models::dependencies::Graph& graph);

// Texts an agent sent as a list: trimmed, blanks and repeats dropped, first-seen order kept.
std::vector<std::string> listed(std::span<const std::string> texts);

// What a successful run of `kind` left undone on a task that still wants that kind of job.
std::string unfinished_work(const models::Task& task, models::JobKind kind);

}  // namespace tolvane::engine::jobs

namespace tolvane::engine::queue {

// Sorts into the queue's order (`models::queue::order_key`); no two jobs tie.
void sort(std::vector<models::Job>& jobs);

}  // namespace tolvane::engine::queue
