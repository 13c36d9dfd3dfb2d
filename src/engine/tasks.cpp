// A task as a whole: creating and editing it, moving it between stages, and reading its changes.

#include <algorithm>

#include "engine.hpp"
#include "engine/frames.hpp"
#include "git/git.hpp"
#include "models/dependencies.hpp"
#include "models/text.hpp"
#include "telemetry.hpp"
#include "try.hpp"

namespace tolvane::engine {

using models::Task;
using models::TaskStage;

namespace {

constexpr std::string_view TARGET = "tolvane::engine";

// Points into the given list, so it is good while that list lives unchanged. Null means that no
// task has the id.
const Task* find_task(const std::vector<Task>& tasks, const models::TaskId& id) {
    auto found = std::find_if(tasks.begin(), tasks.end(), [&](const Task& t) { return t.id == id; });
    return found == tasks.end() ? nullptr : &*found;
}

// The message of a commit that keeps a task's unfinished work on its branch.
std::string work_in_progress(std::string_view why, const Task& task) {
    // The reason is the commit's subject; after the blank line git wants comes the task's short id
    // and title, so the branch can be traced back to its task.
    return fmt::format("{}\n\nTolvane task {}: {}", why, task.id.short_form(), task.title);
}

}  // namespace

Result<Task> Engine::create_task(const models::ProjectId& project, NewTask wanted,
                                 models::Timestamp now) const {
    // Held from before the list is read until the new task is saved, so a dependency found in the
    // list can't be removed by another writer in between.
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto tasks = TRY_AS(store_->list_tasks(project), EngineError::store);

    // No look for a cycle is needed: the new task's id is made below, so no stored task can be
    // waiting on it yet.
    for (const auto& dependency : wanted.dependencies) {
        if (!find_task(tasks, dependency))
            return std::unexpected(EngineError::foreign_dependency(dependency));
    }
    auto title = TRY_AS(models::validate_title(wanted.title), EngineError::task_edit);

    Task task = Task::make(models::TaskId::make(), project, std::move(title), std::move(wanted.description),
                           wanted.priority, {}, now);
    for (const auto& dependency : wanted.dependencies) task.add_dependency(dependency, now);
    task.updated_at = now;
    TRY_AS(writer->save_task(task), EngineError::store);
    telemetry::info(TARGET, "task added",
                    {{"project", project.short_form()}, {"task", task.id.short_form()}});
    return task;
}

Result<Task> Engine::edit_task(const models::ProjectId& project, const models::TaskId& task,
                               const models::TaskEdit& edit, models::Timestamp now) const {
    return update_task(project, task, now, [&](Task& t) -> Result<Task> {
        TRY_AS(t.edit(edit, now), EngineError::task_edit);
        return t;
    });
}

// The move is tried on a copy, the work on disk follows, and the task is saved last. A refused
// transition or a failed git step therefore leaves the stored task in its old stage, with the
// writer held throughout.
Result<Task> Engine::move_task(const models::ProjectId& project, const models::TaskId& id, TaskStage to,
                               models::Timestamp now) const {
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto tasks = TRY_AS(store_->list_tasks(project), EngineError::store);
    const Task* listed = find_task(tasks, id);
    if (!listed)
        return std::unexpected(EngineError::store(persistence::store::StoreError::task_not_found(id)));

    Task task = *listed;
    // Kept because `transition` changes the stage, and the steps below depend on where the task
    // came from.
    const TaskStage from = task.stage;
    std::vector<models::TaskId> unfinished = models::dependencies::unfinished_dependencies(task, tasks);
    TRY_AS(task.transition(to, unfinished, now), EngineError::transition);
    task.updated_at = now;

    if (from == TaskStage::Planning && to == TaskStage::Building) {
        // A task that already has a worktree goes on in it; making a second would lose track of
        // the first.
        if (!task.worktree) {
            auto owner = TRY(load_project(project, writer.get()));
            auto made = TRY_AS(create_worktree(owner, task), EngineError::git);
            task.worktree = std::move(made);
        }
    } else if (from == TaskStage::Building && to == TaskStage::Planning) {
        // Given the writer already held here, and the copy, so what it changes on the task is
        // stored by the save at the end.
        TRY(clear_implementation(task, *writer));
    } else if (to == TaskStage::Cancelled) {
        if (task.worktree) {
            auto owner = TRY(load_project(project, writer.get()));
            const std::filesystem::path path = task.worktree->path;
            // A worktree folder deleted by hand holds nothing to keep; its entry is pruned below.
            if (git::metadata_readable(path)) {
                git::Git worktree = git_in(path);
                // The order matters: a rebase left half done is ended first, then what is
                // uncommitted is put on the branch, and then the folder goes. Removing it earlier
                // would take the unfinished work with it. With nothing to commit, `commit_all`
                // makes no commit and isn't an error.
                TRY_AS(worktree.abort_rebase(), EngineError::git);
                TRY_AS(worktree.commit_all(work_in_progress(CANCELLED_WORK, task)), EngineError::git);
            }
            discard_services(owner, task);
            // Run from the project's root, because the worktree's own folder is what disappears.
            TRY_AS(remove_task_worktree(git_in(owner.root_path), path), EngineError::git);
            task.worktree.reset();
            task.setup.reset();
        }
        // Done on each cancellation, also for a task that had no worktree: the secrets held for it
        // are replaced by an empty set.
        task.overlay.clear();
        TRY_AS(writer->save_held_secrets(project, id, {}), EngineError::store);
    }

    TRY_AS(writer->save_task(task), EngineError::store);
    telemetry::info(TARGET, "task moved",
                    {{"project", project.short_form()},
                     {"task", id.short_form()},
                     {"from", models::name(from)},
                     {"to", models::name(to)}});
    return task;
}

Result<Task> Engine::approve_and_build(const models::ProjectId& project, const models::TaskId& id,
                                       models::Timestamp now) const {
    auto tasks = TRY_AS(store_->list_tasks(project), EngineError::store);
    const Task* listed = find_task(tasks, id);
    if (!listed)
        return std::unexpected(EngineError::store(persistence::store::StoreError::task_not_found(id)));

    // Try both on a copy first, so that a plan is left approved only when the task can also move.
    Task trial = *listed;
    TRY_AS(trial.approve_plan(now), EngineError::plan);
    std::vector<models::TaskId> unfinished = models::dependencies::unfinished_dependencies(trial, tasks);
    TRY_AS(trial.transition(TaskStage::Building, unfinished, now), EngineError::transition);

    // Approving and moving are two updates, each judging the task afresh, so a change made since
    // the trial is still noticed. The approval is saved before the move begins.
    TRY(update_task(project, id, now, [&](Task& t) -> Result<void> {
        TRY_AS(t.approve_plan(now), EngineError::plan);
        return {};
    }));
    return move_task(project, id, TaskStage::Building, now);
}

Result<std::string> Engine::task_changes(const models::ProjectId& project, const models::TaskId& id,
                                         std::optional<std::uint64_t> step) const {
    auto task = TRY_AS(store_->load_task(project, id), EngineError::store);
    if (!task.worktree) return std::unexpected(EngineError::no_worktree(id));
    git::Git git = git_in(task.worktree->path);

    // Without a step the answer is the whole worktree against its base commit, uncommitted and
    // untracked files included. With one, it is that step's commit alone.
    if (!step) {
        auto changes = TRY_AS(git.changes_since(task.worktree->base_commit), EngineError::git);
        return changes;
    }

    using models::PlanError;
    if (!task.plan) return std::unexpected(EngineError::plan(PlanError::of(PlanError::Kind::NoPlan)));
    const std::uint64_t steps = task.plan->step_count();
    if (*step == 0 || *step > steps)
        return std::unexpected(
            EngineError::plan(PlanError::no_such(PlanError::Kind::NoSuchStep, *step, steps)));
    const models::WorkItem* item = nullptr;
    std::uint64_t seen = 0;
    for (const auto& entry : task.plan->entries) {
        // Numbers count the steps alone, from 1, and pass over other entries. In a plan of step,
        // other entry, step, number 2 is the third entry. `++seen` runs just for steps because
        // `&&` stops at a null `s`.
        if (const auto* s = entry.step(); s && ++seen == *step) {
            item = s;
            break;
        }
    }
    if (!item || !item->commit) return std::unexpected(EngineError::step_without_commit(id, *step));
    auto patch = TRY_AS(git.commit_changes(*item->commit), EngineError::git);
    return patch;
}

}  // namespace tolvane::engine
