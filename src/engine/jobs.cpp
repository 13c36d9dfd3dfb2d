// Which job each task needs now, which of them a worker may take, and in what order.

#include "engine/jobs.hpp"

#include <algorithm>

#include "engine.hpp"
#include "models/dependencies.hpp"
#include "models/setting_change.hpp"
#include "models/text.hpp"
#include "try.hpp"

namespace tolvane::engine {

using models::Job;
using models::JobKind;
using models::Task;

namespace jobs {

std::optional<Job> job_for(const Task& task, const models::dependencies::Graph& graph,
                           const std::map<models::ProjectId, std::vector<models::CheckDefinition>>& checks) {
    static const std::vector<models::CheckDefinition> none;
    auto found = checks.find(task.project_id);
    const auto& project_checks = found == checks.end() ? none : found->second;
    auto job = Job::for_task(task, project_checks);
    if (job) job->priority = graph.effective_priority(task);
    return job;
}

std::optional<Job> claimable(const Task& task, const WorkView& work, const ClaimView& claims,
                             const models::dependencies::Graph& graph) {
    auto job = job_for(task, graph, work.default_checks);
    if (!job) return std::nullopt;
    if (job->kind == JobKind::Merge) {
        if (claims.merging.contains(task.project_id)) return std::nullopt;
        return job;
    }
    const bool blocked =
        (job->kind == JobKind::Plan || job->kind == JobKind::Build) && graph.is_blocked(task);
    if (blocked) return std::nullopt;

    auto running = claims.running.find(task.project_id);
    const std::uint64_t count = running == claims.running.end() ? 0 : running->second;
    auto limit = claims.limits.find(task.project_id);
    const bool over = limit != claims.limits.end() && !limit->second.allows_another(count);
    if (over && task.start_now != job->kind) return std::nullopt;
    return job;
}

std::vector<std::string> listed(std::span<const std::string> texts) {
    std::vector<std::string> kept;
    for (const auto& text : texts) {
        std::string trimmed(models::trim(text));
        if (trimmed.empty()) continue;
        if (std::find(kept.begin(), kept.end(), trimmed) != kept.end()) continue;
        kept.push_back(std::move(trimmed));
    }
    return kept;
}

std::string unfinished_work(const Task& task, JobKind kind) {
    constexpr std::string_view unresolved =
        "the agent finished with conflicts with the main branch unresolved";
    switch (kind) {
        case JobKind::Triage:
            return "the agent finished without triaging the task";
        case JobKind::Plan:
            if (task.plan && task.critique_due) return "the plan's design critique wasn't done";
            return "the agent finished without proposing a plan";
        case JobKind::Build: {
            auto open = task.open_items();
            auto settings = task.open_settings();
            if (open.empty() && !settings.empty()) {
                return fmt::format("the agent finished with setting {} {} still to apply",
                                   settings.size() == 1 ? "change" : "changes",
                                   models::list_numbers(settings));
            }
            const bool step_left = std::any_of(open.begin(), open.end(), [](const auto& entry) {
                return entry.first.form == models::ItemId::Form::Step;
            });
            if (step_left) return "the agent finished with plan steps left";
            if (!open.empty()) return "the agent finished with feedback left";
            if (!task.conflict) return "the agent finished with checks not passing";
            return std::string(unresolved);
        }
        case JobKind::Resolve:
            return std::string(unresolved);
        case JobKind::Merge:
            return "the merge ended with the task still to merge";
    }
    return {};
}

}  // namespace jobs

void queue::sort(std::vector<Job>& jobs) {
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
        return models::queue::order_key(a) < models::queue::order_key(b);
    });
}

Result<jobs::WorkView> Engine::all_work() const {
    auto projects = TRY_AS(store_->list_projects(), EngineError::store);
    jobs::WorkView work;
    for (const auto& project : projects) {
        work.default_checks[project.id] = project.default_checks;
    }
    for (const auto& project : projects) {
        auto tasks = TRY_AS(store_->list_tasks(project.id), EngineError::store);
        for (auto& task : tasks) work.tasks.push_back(std::move(task));
    }
    return work;
}

Result<std::optional<Job>> Engine::pending_job(const Task& task) const {
    auto project = TRY_AS(store_->load_project(task.project_id), EngineError::store);
    return Job::for_task(task, project.default_checks);
}

// The lease is judged as claims judge it, by this process's sight of its renewals: its dates, written by
// whichever clock, don't say whether its agent still works.
Result<std::optional<models::AgentState>> Engine::agent_state(const Task& task) const {
    auto lease = TRY_AS(store_->load_lease(task.project_id, task.id), EngineError::store);
    auto project = TRY_AS(store_->load_project(task.project_id), EngineError::store);
    auto tasks = TRY_AS(store_->list_tasks(task.project_id), EngineError::store);
    const bool blocked = models::dependencies::is_blocked(task, tasks);
    const models::Lease* fresh = lease && seen_fresh(*lease) ? &*lease : nullptr;
    return models::AgentState::of_fresh(task, project.default_checks, fresh, blocked);
}

}  // namespace tolvane::engine
