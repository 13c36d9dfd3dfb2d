#pragma once

// Tasks put straight into the stage and state a job test needs, and leases written as a worker would.

#include "engine/fixture.hpp"
#include "engine/frames.hpp"
#include "models/job.hpp"
#include "models/lease.hpp"

namespace tolvane::testing {

class JobsTest : public EngineTest {
  protected:
    JobsTest() : project(add_repo()) {}

    // Saves the record as given, bypassing the engine's rules.
    void put(const models::Task& task) {
        auto writer = engine->store().writer();
        if (!writer || !(*writer)->save_task(task)) throw std::runtime_error("cannot save the task");
    }
    void put(const models::Lease& lease) {
        auto writer = engine->store().writer();
        if (!writer || !(*writer)->save_lease(lease)) throw std::runtime_error("cannot save the lease");
    }
    void set_limit(models::Parallelism limit) {
        auto changed =
            engine->update_project(project.id, at(), [&](models::Project& p) -> engine::Result<bool> {
                p.parallelism = limit;
                return true;
            });
        if (!changed) throw std::runtime_error(changed.error().text());
    }

    // A task whose next job is `kind`: Triage (untriaged Backlog), Plan (Planning without a plan),
    // Build (Building with one pending step), Resolve (Merging, fixing its merge) or Merge (Merging).
    models::Task task_for(models::JobKind kind, std::string title = "Task",
                          models::Priority priority = models::Priority::Medium) {
        auto created =
            engine->create_task(project.id, {.title = std::move(title), .priority = priority}, at());
        if (!created) throw std::runtime_error(created.error().text());
        models::Task task = *created;
        switch (kind) {
            case models::JobKind::Triage:
                break;
            case models::JobKind::Plan:
                task.triaged_at = at();
                task.stage = models::TaskStage::Planning;
                break;
            case models::JobKind::Build:
                task.triaged_at = at();
                task.stage = models::TaskStage::Building;
                task.plan = models::Plan::with_entries(
                    "Make it", {models::PlanEntry::detailed_step("Write the code", "")});
                break;
            case models::JobKind::Resolve:
            case models::JobKind::Merge:
                task.triaged_at = at();
                task.stage = models::TaskStage::Merging;
                task.fixing_merge = kind == models::JobKind::Resolve;
                break;
        }
        put(task);
        return task;
    }

    models::Lease lease_on(const models::Task& task, models::JobKind kind, models::WorkerId worker,
                           models::Timestamp heartbeat, std::uint32_t attempts = 1) {
        models::Lease lease{.project_id = task.project_id,
                            .task_id = task.id,
                            .kind = kind,
                            .worker = worker,
                            .started_at = heartbeat,
                            .heartbeat = heartbeat,
                            .attempts = attempts};
        put(lease);
        return lease;
    }

    // Every lease stored now lapses: the engine has seen them all stand unchanged past the lease window
    // of its own clock (their dates say nothing to it).
    void lapse_leases() {
        if (!engine->next_lapse()) throw std::runtime_error("cannot read the leases");
        *steady += models::LEASE_WINDOW + 1s;
    }

    std::optional<models::Lease> lease_of(const models::Task& task) const {
        auto lease = engine->store().load_lease(task.project_id, task.id);
        if (!lease) throw std::runtime_error(lease.error().text());
        return *lease;
    }

    models::Job job_of(const models::Task& task) const {
        auto job = models::Job::for_task(load(task), {});
        if (!job) throw std::runtime_error("the task needs no job");
        return *job;
    }

    models::Project project;
    models::WorkerId worker = models::WorkerId::make();
    models::WorkerId other = models::WorkerId::make();
};

}  // namespace tolvane::testing
