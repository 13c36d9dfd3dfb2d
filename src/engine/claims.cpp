// Leases: how workers in this and other processes claim jobs, keep them, and let them go. They never
// talk to each other; the store's lock and the lease files are all they share.

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine.hpp"
#include "engine/frames.hpp"
#include "engine/jobs.hpp"
#include "engine/notes.hpp"
#include "models/agent_kind.hpp"
#include "models/handover.hpp"
#include "models/job.hpp"
#include "models/lease.hpp"
#include "models/question.hpp"
#include "models/task.hpp"
#include "persistence/store.hpp"
#include "process/leftovers.hpp"
#include "telemetry.hpp"
#include "try.hpp"

namespace tolvane::engine {

using models::Job;
using models::JobKind;
using models::Lease;
using models::Task;

namespace {

constexpr std::string_view TARGET = "tolvane::engine::jobs";

Task* find_task(std::vector<Task>& tasks, const models::TaskId& id) {
    auto found = std::find_if(tasks.begin(), tasks.end(), [&](const Task& t) { return t.id == id; });
    return found == tasks.end() ? nullptr : &*found;
}

// Freshness is judged at the moment the writer is held, not when it was asked for: another process may
// have held it across long work, and a heartbeat written with the earlier time could already look stale,
// letting another worker take a live job over. Counted in whole seconds, as leases are judged by the minute.
models::Timestamp after_waiting(models::Timestamp now, std::chrono::steady_clock::time_point asked) {
    return now + std::chrono::floor<std::chrono::seconds>(std::chrono::steady_clock::now() - asked);
}

EngineError store_error(persistence::store::StoreError error) {
    return EngineError::store(std::move(error));
}

// Before a lapsed lease of another worker is taken over or dropped, that run's agent must be gone from
// the task's worktree: its board may still be running it (hung, or kept from the store's lock past the
// lease window), and two agents must never work in one worktree. Tasks without a worktree run their
// agents read-only in the project's checkout, beside other tasks' agents, and are left alone.
void end_lapsed_run(const Lease& lease, const Task* task, const models::WorkerId& worker) {
    if (lease.worker == worker || !task || !task->worktree) return;
    if (auto ended = process::end_agent_sandboxes_in(task->worktree->path))
        telemetry::warn(
            TARGET, "ended the agent sandboxes of a lapsed run",
            {{"task", lease.task_id.short_form()}, {"sandboxes", static_cast<std::uint64_t>(ended)}});
}

}  // namespace

Result<std::vector<Lease>> Engine::all_leases() const {
    std::vector<Lease> leases;
    for (const auto& project : TRY_AS(store_->list_projects(), store_error)) {
        for (auto& lease : TRY_AS(store_->list_leases(project.id), store_error))
            leases.push_back(std::move(lease));
    }
    return leases;
}

Result<std::optional<Job>> Engine::claim_job(const models::WorkerId& worker, models::Timestamp now,
                                             std::span<const Job> running) const {
    const auto asked = std::chrono::steady_clock::now();
    auto writer = TRY_AS(store_->writer(), store_error);
    now = after_waiting(now, asked);
    auto work = TRY(all_work());
    auto leases = TRY(all_leases());
    auto projects = TRY_AS(store_->list_projects(), store_error);
    lease_sight_.keep_only(leases);

    const models::dependencies::Graph graph(work.tasks);
    std::unordered_map<models::TaskId, Task*> by_id;
    for (Task& task : work.tasks) by_id.try_emplace(task.id, &task);
    auto task_of = [&](const models::TaskId& id) -> Task* {
        auto found = by_id.find(id);
        return found == by_id.end() ? nullptr : found->second;
    };

    // The worker's own runs keep their tasks even when their leases lapsed: the store's lock was held
    // past the lease window while one went on, or a run stopped for another kind of job takes its time
    // to end. Claiming such a task again would only start a second run in it.
    std::unordered_map<models::TaskId, const Job*> own;
    for (const Job& job : running) own.try_emplace(job.task_id, &job);

    jobs::ClaimView claims;
    for (const auto& project : projects) claims.limits[project.id] = project.parallelism;
    auto count_running = [&](const models::ProjectId& project, JobKind kind) {
        if (kind == JobKind::Merge)
            claims.merging.insert(project);
        else
            ++claims.running[project];
    };
    std::unordered_set<models::TaskId> counted;
    for (const Lease& lease : leases) {
        if (lease_sight_.fresh(lease)) {
            count_running(lease.project_id, lease.kind);
            counted.insert(lease.task_id);
            continue;
        }
        const Task* task = task_of(lease.task_id);
        auto job = task ? jobs::job_for(*task, graph, work.default_checks) : std::nullopt;
        if (job && job->kind == lease.kind) {
            auto mine = own.find(lease.task_id);
            if (lease.worker == worker && mine != own.end() && mine->second->kind == lease.kind) {
                // Its run goes on: renewed at once, before another worker takes the job over.
                telemetry::warn(TARGET, "a claim found the lease of a job this worker runs lapsed",
                                {{"task", lease.task_id.short_form()},
                                 {"kind", std::string(models::job_kind_text(lease.kind))}});
                Lease renewed = lease;
                renewed.heartbeat = now;
                ++renewed.beat;
                TRY_AS(writer->save_lease(renewed), store_error);
            }
            continue;  // its attempts count when the job is taken over
        }
        end_lapsed_run(lease, task, worker);
        TRY_AS(writer->delete_lease(lease.project_id, lease.task_id), store_error);
    }
    for (const auto& [task, job] : own)
        if (!counted.contains(task)) count_running(job->project_id, job->kind);

    std::vector<Job> claimable;
    for (const Task& task : work.tasks) {
        if (auto job = jobs::claimable(task, work, claims, graph)) claimable.push_back(std::move(*job));
    }
    queue::sort(claimable);

    std::map<std::pair<models::ProjectId, models::TaskId>, const Lease*> lease_of;
    for (const Lease& lease : leases) lease_of.try_emplace({lease.project_id, lease.task_id}, &lease);
    for (const Job& job : claimable) {
        if (own.contains(job.task_id)) continue;
        auto found = lease_of.find({job.project_id, job.task_id});
        const Lease* held = found == lease_of.end() ? nullptr : found->second;
        std::uint32_t attempts = 1;
        if (held != nullptr) {
            if (lease_sight_.fresh(*held)) continue;
            // Saturating: a count that wrapped to 0 would never be given up on.
            if (held->kind == job.kind)
                attempts = held->attempts == std::numeric_limits<std::uint32_t>::max() ? held->attempts
                                                                                       : held->attempts + 1;
        }
        Task* task = task_of(job.task_id);
        if (held != nullptr) end_lapsed_run(*held, task, worker);
        if (attempts > models::MAX_LEASE_ATTEMPTS) {
            // Its workers keep vanishing: stop offering the job until the user retries it.
            task->agent_failure = models::AgentFailure{
                .stage = task->stage,
                .error = fmt::format("its worker stopped responding {} times", models::MAX_LEASE_ATTEMPTS),
                .at = now};
            task->updated_at = now;
            TRY_AS(writer->save_task(*task), store_error);
            TRY_AS(writer->delete_lease(job.project_id, job.task_id), store_error);
            telemetry::warn(TARGET, "giving up on a job whose workers stopped responding",
                            {{"project", job.project_id.short_form()},
                             {"task", job.task_id.short_form()},
                             {"kind", std::string(models::job_kind_text(job.kind))}});
            continue;
        }
        if (task->start_now) {
            task->start_now.reset();
            TRY_AS(writer->save_task(*task), store_error);
        }
        Lease lease{.project_id = job.project_id,
                    .task_id = job.task_id,
                    .kind = job.kind,
                    .worker = worker,
                    .started_at = now,
                    .heartbeat = now,
                    .attempts = attempts,
                    .stopping = false,
                    .record_bytes = record_size(*task)};
        TRY_AS(writer->save_lease(lease), store_error);
        return job;
    }
    return std::optional<Job>{};
}

Result<std::optional<std::chrono::nanoseconds>> Engine::next_lapse() const {
    auto leases = TRY(all_leases());
    std::optional<std::chrono::nanoseconds> first;
    for (const Lease& lease : leases) {
        auto left = lease_sight_.left(lease);
        if (left > std::chrono::nanoseconds::zero()) first = first ? std::min(*first, left) : left;
    }
    return first;
}

bool Engine::seen_fresh(const Lease& lease) const {
    return lease_sight_.fresh(lease);
}

Result<std::optional<Lease>> Engine::current_lease(const Job& job, const models::WorkerId& worker) const {
    auto task = TRY_AS(store_->load_task(job.project_id, job.task_id), store_error);
    auto project = TRY_AS(store_->load_project(job.project_id), store_error);
    auto needed = Job::for_task(task, project.default_checks);
    // A build is not stopped only because, for the moment, nothing is left to build.
    const bool wanted = needed ? needed->kind == job.kind
                               : job.kind == JobKind::Build && task.stage == models::TaskStage::Building;
    auto lease = TRY_AS(store_->load_lease(job.project_id, job.task_id), store_error);
    if (!wanted || !lease) return std::optional<Lease>{};
    const Lease& held = *lease;
    if (held.stopping || held.worker != worker || held.kind != job.kind) return std::optional<Lease>{};
    return lease;
}

Result<bool> Engine::heartbeat(const Job& job, const models::WorkerId& worker, models::Timestamp now) const {
    const auto asked = std::chrono::steady_clock::now();
    auto writer = TRY_AS(store_->writer(), store_error);
    now = after_waiting(now, asked);
    auto lease = TRY(current_lease(job, worker));
    if (!lease) return false;
    Lease renewed = *lease;
    renewed.heartbeat = now;
    ++renewed.beat;
    TRY_AS(writer->save_lease(renewed), store_error);
    return true;
}

Result<std::size_t> Engine::release_leases(const models::WorkerId& worker) const {
    auto writer = TRY_AS(store_->writer(), store_error);
    auto leases = TRY(all_leases());
    std::size_t deleted = 0;
    for (const Lease& lease : leases) {
        if (lease.worker != worker) continue;
        TRY_AS(writer->delete_lease(lease.project_id, lease.task_id), store_error);
        ++deleted;
    }
    return deleted;
}

Result<void> Engine::stop_over_limit(const models::ProjectId& project, std::uint64_t limit,
                                     [[maybe_unused]] models::Timestamp now) const {
    // Which leases still run is this process's own sight of them, whatever the time says.
    auto writer = TRY_AS(store_->writer(), store_error);
    auto work = TRY(all_work());
    auto leases = TRY_AS(store_->list_leases(project), store_error);

    const models::dependencies::Graph graph(work.tasks);
    std::vector<std::pair<Job, Lease>> running;
    for (const Lease& lease : leases) {
        if (lease.stopping || !lease_sight_.fresh(lease)) continue;
        const Task* task = find_task(work.tasks, lease.task_id);
        if (!task) continue;
        auto job = jobs::job_for(*task, graph, work.default_checks);
        if (job && job->kind == lease.kind) running.emplace_back(std::move(*job), lease);
    }
    std::stable_sort(running.begin(), running.end(), [](const auto& a, const auto& b) {
        return models::queue::order_key(a.first) < models::queue::order_key(b.first);
    });
    for (std::size_t i = limit; i < running.size(); ++i) {
        Lease& lease = running[i].second;
        telemetry::info(TARGET, "stopping a job over the project's lowered limit",
                        {{"project", lease.project_id.short_form()},
                         {"task", lease.task_id.short_form()},
                         {"kind", std::string(models::job_kind_text(lease.kind))}});
        lease.stopping = true;
        TRY_AS(writer->save_lease(lease), store_error);
    }
    return {};
}

Result<Task> Engine::start_now(const models::ProjectId& project, const models::TaskId& id,
                               models::Timestamp now) const {
    auto task = TRY_AS(store_->load_task(project, id), store_error);
    auto state = TRY(agent_state(task));
    const auto* waiting = state ? std::get_if<models::AgentState::Queued>(&state->value) : nullptr;
    if (!waiting) return std::unexpected(EngineError::no_job_waiting(id));
    const JobKind kind = waiting->kind;
    return update_task(project, id, now, [&](Task& t) -> Result<Task> {
        t.start_now = kind;
        return t;
    });
}

}  // namespace tolvane::engine
