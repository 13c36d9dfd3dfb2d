// Throwing away what a task's build left running or on disk.

#include <algorithm>

#include "engine.hpp"
#include "git/git.hpp"
#include "models/handover.hpp"
#include "models/item.hpp"
#include "models/project.hpp"
#include "models/project_view.hpp"
#include "models/question.hpp"
#include "models/setting_change.hpp"
#include "models/task.hpp"
#include "models/worktree.hpp"
#include "persistence/store.hpp"
#include "preview/servers/host.hpp"
#include "preview/servers/stopping.hpp"
#include "sandbox/mounts.hpp"
#include "try.hpp"

namespace tolvane::engine {

// Takes down the servers of one task. Clear_implementation calls it before it empties the overlay,
// because the view below is built from that overlay.
void Engine::discard_services(const models::Project& project, const models::Task& task) const {
    models::Project view = project.for_task(task.overlay, task.checks);
    // Their volumes go too: a build thrown away keeps no data. They are taken down from the copy they
    // ran from, never in the worktree, where the agent writes what compose would read. A failure leaves
    // them running.
    servers_->discard(task.id, preview::servers::runs_compose(view.servers));
}

// The kept folders go only once git has let go of the worktree. If git fails, TRY returns its
// error first and they stay on disk.
std::expected<void, git::GitError> remove_task_worktree(const git::Git& repository,
                                                        const std::filesystem::path& worktree) {
    TRY(repository.remove_worktree(worktree));
    sandbox::remove_kept_folders(worktree);
    return {};
}

// Undoes a build: first what exists outside the record (services, worktree, branch), then the
// task's own fields. The plan, and questions and handovers from other stages, survive. An error in
// the first part returns before any of the later resets.
Result<void> Engine::clear_implementation(models::Task& task, StoreWriter& writer) const {
    std::optional<models::WorktreeInfo> worktree = std::exchange(task.worktree, std::nullopt);
    if (worktree) {
        auto project = TRY(load_project(task.project_id, &writer));
        discard_services(project, task);
        git::Git repository = git_in(project.root_path);
        TRY_AS(remove_task_worktree(repository, worktree->path), EngineError::git);
        // The branch may be gone already, which is no error. It is deleted after the worktree,
        // since git refuses to delete a branch that a worktree has checked out.
        auto exists = TRY_AS(repository.branch_exists(worktree->branch), EngineError::git);
        if (exists) {
            TRY_AS(repository.delete_branch(worktree->branch), EngineError::git);
        }
    }

    // Entries that aren't steps give null and are left alone.
    if (task.plan) {
        for (auto& entry : task.plan->entries) {
            if (auto* step = entry.step()) {
                step->status = models::ItemStatus::Pending;
                step->commit.reset();
            }
        }
        for (auto& change : task.plan->setting_changes) change.state = models::SettingProposed{};
    }
    // Answered questions stay, even those asked while building.
    std::erase_if(task.questions, [](const models::AgentQuestion& q) {
        return q.stage == models::TaskStage::Building && q.is_open();
    });
    task.overlay.clear();
    task.check_results.clear();
    task.presented.clear();
    task.presented_text.clear();
    task.unshown.clear();
    task.build_caveats.clear();
    task.conflict.reset();
    task.setup.reset();
    task.build_summary.reset();
    std::erase_if(task.handovers,
                  [](const models::Handover& h) { return h.stage == models::TaskStage::Building; });
    return {};
}

}  // namespace tolvane::engine
