// Bringing a task's branch onto the main branch's current commit: the rebase of a merge attempt, the
// checker's rebase and its carrying on once the agent resolved the conflicts, and the catch-up before an
// agent's run. Whatever a rebase leads to is recorded on the task it was loaded with.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "checks/standing.hpp"
#include "engine.hpp"
#include "engine/items.hpp"
#include "engine/merge.hpp"
#include "models/merge.hpp"
#include "models/quoted.hpp"
#include "models/task.hpp"
#include "persistence/store.hpp"
#include "telemetry.hpp"
#include "try.hpp"

namespace tolvane::engine {

using merge::Rebased;
using models::Task;

namespace {

void clear_item_commits(Task& task) {
    if (task.plan)
        for (auto& entry : task.plan->entries)
            if (auto* step = entry.step()) step->commit.reset();
    for (auto& batch : task.feedback)
        for (auto& item : batch.items) item.commit.reset();
}

}  // namespace

Result<std::filesystem::path> Engine::task_worktree(const Task& task) {
    if (!task.worktree) return std::unexpected(EngineError::no_worktree(task.id));
    return task.worktree->path;
}

Result<git::Git> Engine::worktree_git(const Task& task) const {
    auto folder = TRY(task_worktree(task));
    return git_in(std::move(folder));
}

Result<Rebased> Engine::rebase(std::string_view main_branch, Task& task, models::Timestamp now) const {
    auto git = TRY(worktree_git(task));
    auto clean = TRY_AS(git.is_clean(), EngineError::git);
    if (!clean) return std::unexpected(EngineError::uncommitted_changes(task.id));

    auto main_commit = TRY_AS(git.resolve_commit(main_branch), EngineError::git);
    auto base = TRY_AS(git.merge_base(main_commit, "HEAD"), EngineError::git);

    // The commit the task was made on, when the branch still holds it: the commits after it are the
    // task's own. The user may have dropped it from the main branch since (a reset, say); then it and
    // whatever came before it off the main branch stay behind, and only the task's own commits go on.
    std::optional<std::string> own_base;
    std::optional<std::string> dropped;
    if (const std::string& made_on = task.worktree->base_commit; !made_on.empty() && made_on != main_commit) {
        auto in_branch = git.merge_base(made_on, "HEAD");
        auto on_main = git.merge_base(made_on, main_commit);
        if (in_branch && *in_branch == made_on && on_main) {
            own_base = made_on;
            if (*on_main != made_on) dropped = made_on;
        }
    }

    if (base == main_commit && !dropped) {
        task.worktree->base_commit = main_commit;
        // The first rebase of a merge decides; an up-to-date one later doesn't hide an earlier move.
        if (task.stage == models::TaskStage::Merging && !task.merge_rebase)
            task.merge_rebase = models::MergeRebase{models::MergeRebase::UpToDate{}};
        return Rebased{Rebased::UpToDate{}};
    }

    if (dropped)
        telemetry::warn(merge::TARGET, "the commit the task was made on is no longer on the main branch",
                        {{"task", task.id.short_form()}, {"commit", *dropped}});
    auto rebased = TRY_AS(own_base ? git.rebase_onto(main_commit, *own_base) : git.rebase(main_commit),
                          EngineError::git);
    if (!rebased.finished()) return merge::stopped(task, main_commit, std::move(rebased.conflicts), now);
    TRY(finish_rebase(task, main_commit, now));
    if (dropped && task.stage == models::TaskStage::Merging)
        std::get<models::MergeRebase::Onto>(task.merge_rebase->value).dropped_base = std::move(dropped);
    return Rebased{Rebased::Onto{std::move(main_commit)}};
}

Result<void> Engine::finish_rebase(Task& task, std::string_view onto, models::Timestamp now) const {
    auto git = TRY(worktree_git(task));
    auto commits = TRY_AS(git.commits_since(onto), EngineError::git);

    // The rebase rewrote every commit; each item finds its own again by the line its commit ends with.
    clear_item_commits(task);
    for (const auto& commit : commits) {
        auto item = item_of(commit.message);
        if (!item) continue;
        if (auto* named = task.item_mut(*item)) named->commit = commit.id;
    }

    task.worktree->base_commit = std::string(onto);
    if (task.stage == models::TaskStage::Merging)
        task.merge_rebase = models::MergeRebase{models::MergeRebase::Onto{std::string(onto)}};
    checks::count_changes(task.worktree, config_.git_env);
    task.conflict.reset();
    // Results were for the old base.
    task.check_results.clear();
    task.updated_at = now;
    return {};
}

Result<Rebased> Engine::rebase_task(const models::ProjectId& project_id, const models::TaskId& task_id,
                                    models::Timestamp now) const {
    telemetry::Span span(merge::TARGET, "rebase",
                         {{"project", project_id.short_form()}, {"task", task_id.short_form()}});
    auto result = [&]() -> Result<Rebased> {
        auto writer = TRY_AS(store_->writer(), EngineError::store);
        auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
        auto task = TRY_AS(store_->load_task(project_id, task_id), EngineError::store);
        auto rebased = rebase(project.main_branch, task, now);
        if (!rebased) return rebased;
        TRY_AS(writer->save_task(task), EngineError::store);
        return rebased;
    }();
    return merge::logged(std::move(result));
}

Result<Rebased> Engine::continue_rebase(const models::ProjectId& project_id, const models::TaskId& task_id,
                                        models::Timestamp now) const {
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto task = TRY_AS(store_->load_task(project_id, task_id), EngineError::store);
    auto git = TRY(worktree_git(task));
    if (!task.conflict) return std::unexpected(EngineError::no_conflicted_rebase(task.id));
    auto rebasing = TRY_AS(git.is_rebasing(), EngineError::git);
    if (!rebasing) return std::unexpected(EngineError::no_conflicted_rebase(task.id));

    const std::string onto = task.conflict->onto;
    auto marked = git::conflict_markers(git.dir, task.conflict->files);
    if (!marked.empty()) return Rebased{Rebased::Stopped{onto, std::move(marked)}};

    auto continued = TRY_AS(git.continue_rebase(), EngineError::git);
    Rebased result;
    if (continued.finished()) {
        const std::string made_on = task.worktree->base_commit;
        TRY(finish_rebase(task, onto, now));
        // A rebase that left a dropped base behind says so to the merge as a finished one does.
        if (auto on_main = git.merge_base(made_on, onto);
            task.stage == models::TaskStage::Merging && !made_on.empty() && on_main && *on_main != made_on)
            std::get<models::MergeRebase::Onto>(task.merge_rebase->value).dropped_base = made_on;
        result = Rebased{Rebased::Onto{onto}};
    } else {
        result = merge::stopped(task, onto, std::move(continued.conflicts), now);
    }
    TRY_AS(writer->save_task(task), EngineError::store);
    return result;
}

Result<void> Engine::abort_rebase(const models::ProjectId& project_id, const models::TaskId& task_id) const {
    auto task = TRY_AS(store_->load_task(project_id, task_id), EngineError::store);
    auto git = TRY(worktree_git(task));
    auto rebasing = TRY_AS(git.is_rebasing(), EngineError::git);
    if (!rebasing) return {};
    TRY_AS(git.abort_rebase(), EngineError::git);
    // Files of the given-up step that git leaves behind untracked.
    TRY_AS(git.remove_untracked(), EngineError::git);
    return {};
}

Result<void> Engine::catch_up_with_main(const models::ProjectId& project_id, const models::TaskId& task_id,
                                        models::Timestamp now) const {
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
    auto task = TRY_AS(store_->load_task(project_id, task_id), EngineError::store);
    auto git = TRY(worktree_git(task));
    auto clean = TRY_AS(git.is_clean(), EngineError::git);
    const std::string short_id = task.id.short_form();
    if (!clean) {
        telemetry::info(merge::TARGET, "not rebased: uncommitted changes", {{"task", short_id}});
        return {};
    }

    auto rebased = TRY(rebase(project.main_branch, task, now));
    if (rebased.is<Rebased::Stopped>()) {
        TRY_AS(git.abort_rebase(), EngineError::git);
        // Not saved: the agent's run goes on from the branch as it was, with no conflict to resolve.
        telemetry::info(merge::TARGET, "not rebased: it would conflict", {{"task", short_id}});
        return {};
    }
    if (rebased.is<Rebased::Onto>()) {
        // The worktree's files changed under the setup's results, so it runs again before the next run.
        task.setup.reset();
        telemetry::info(merge::TARGET, "rebased onto main before the run", {{"task", short_id}});
    }
    TRY_AS(writer->save_task(task), EngineError::store);
    return {};
}

}  // namespace tolvane::engine

namespace tolvane::engine::merge {

Rebased stopped(Task& task, std::string onto, std::vector<std::string> files, models::Timestamp now) {
    task.conflict = models::Conflict{.onto = onto, .files = files, .at = now};
    task.updated_at = now;
    return Rebased{Rebased::Stopped{std::move(onto), std::move(files)}};
}

std::string Rebased::debug() const {
    struct Debug {
        std::string operator()(const UpToDate&) const { return "UpToDate"; }
        std::string operator()(const Onto& onto) const {
            return fmt::format("Onto({})", models::quote(onto.commit));
        }
        std::string operator()(const Stopped& stopped) const {
            std::vector<std::string> files;
            for (const auto& file : stopped.files) files.push_back(models::quote(file));
            return fmt::format("Stopped {{ onto: {}, files: [{}] }}", models::quote(stopped.onto),
                               fmt::join(files, ", "));
        }
    };
    return std::visit(Debug{}, value);
}

}  // namespace tolvane::engine::merge
