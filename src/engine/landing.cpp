// Landing a merge once the task's branch contains the main branch's commit: the commit main will point
// at, moving main to it, then putting the task's worktree and branch away and marking the task Done.
// Main moves before anything is removed, so a failure up to there leaves the worktree, the branch, the
// task and the user's checkout as they were.

#include <utility>

#include "engine.hpp"
#include "engine/merge.hpp"
#include "engine/setting_changes.hpp"
#include "git/git.hpp"
#include "models/agent_kind.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "models/worktree.hpp"
#include "persistence/store.hpp"
#include "telemetry.hpp"
#include "try.hpp"

namespace tolvane::engine {

using merge::MergeOutcome;

namespace {

// What the main repository's checkout shows of changed tracked files; untracked files don't count.
const std::vector<std::string> TRACKED_CHANGES = {"status", "--porcelain", "--untracked-files=no"};

}  // namespace

Result<MergeOutcome> Engine::land(std::unique_ptr<StoreWriter> writer, models::Project project,
                                  models::Task task, models::Timestamp now) const {
    if (!task.worktree) return std::unexpected(EngineError::no_worktree(task.id));
    const models::WorktreeInfo worktree = *task.worktree;

    auto held = TRY_AS(store_->load_held_secrets(project.id, task.id), EngineError::store);
    std::optional<models::Project> merged_project;
    if (!task.overlay.empty()) {
        auto merged = TRY(setting_changes::merged_settings(project, task, held));
        merged_project = std::move(merged);
    }

    auto branch = TRY(worktree_git(task));
    auto head = TRY_AS(branch.resolve_commit("HEAD"), EngineError::git);

    const git::Git main = git_in(project.root_path);
    const bool sign = main.signs_commits();

    std::string commit;
    bool resigned = false;
    if (head == worktree.base_commit) {
        // Nothing of its own to merge; main stays where it is.
        commit = head;
    } else if (project.merge == models::MergeStyle::Squash) {
        auto made = TRY_AS(main.commit_tree(head, worktree.base_commit, merge::squash_message(task), sign),
                           EngineError::git);
        commit = std::move(made);
    } else if (sign) {
        auto made = TRY_AS(branch.sign_since(worktree.base_commit), EngineError::git);
        commit = std::move(made);
        resigned = true;
    } else {
        commit = head;
    }

    // Until main moves, a failure puts the branch back on the task's own commits: the signed copies
    // have the same trees, so the worktree's files stay as they are.
    auto unsign = [&] {
        if (!resigned) return;
        if (auto back = branch.move_branch(worktree.branch, head, commit); !back)
            telemetry::warn(merge::TARGET, "the task's branch couldn't be put back on its own commits",
                            {{"error", telemetry::first_line(back.error().text())}});
    };

    auto checkout = main.checkout_of(project.main_branch);
    if (!checkout) {
        unsign();
        return std::unexpected(EngineError::git(std::move(checkout.error())));
    }
    if (!*checkout) {
        // Moving main is the one step that runs the user's own hooks: their repository asks for them.
        if (auto moved =
                main.with_user_hooks().move_branch(project.main_branch, commit, worktree.base_commit);
            !moved) {
            unsign();
            return std::unexpected(EngineError::git(std::move(moved.error())));
        }
    } else {
        const git::Git there = main.in_dir(**checkout).with_user_hooks();
        auto changes = there.run(TRACKED_CHANGES);
        if (!changes) {
            unsign();
            return std::unexpected(EngineError::git(std::move(changes.error())));
        }
        if (!changes->empty()) {
            unsign();
            return std::unexpected(EngineError::main_checkout_dirty(project.main_branch, **checkout));
        }
        if (auto forwarded = there.merge_fast_forward(commit); !forwarded) {
            unsign();
            return std::unexpected(EngineError::git(std::move(forwarded.error())));
        }
    }

    discard_services(project, task);
    TRY_AS(remove_task_worktree(main, worktree.path), EngineError::git);
    TRY_AS(main.delete_branch(worktree.branch), EngineError::git);

    TRY_AS(task.mark_merged(now), EngineError::transition);
    task.merge_commit = commit;
    task.updated_at = now;
    if (merged_project) {
        merged_project->updated_at = now;
        TRY_AS(writer->save_project(*merged_project), EngineError::store);
    }
    TRY_AS(writer->save_task(task), EngineError::store);
    TRY_AS(writer->save_held_secrets(project.id, task.id, {}), EngineError::store);
    writer.reset();

    // The set-up task is in; the project's first real tasks come next.
    if (task.starts == models::Starting::Project) {
        TRY(suggest_first_tasks(project.id, task, now));
    }
    return MergeOutcome{MergeOutcome::Merged{std::move(commit), std::move(*checkout)}};
}

}  // namespace tolvane::engine
