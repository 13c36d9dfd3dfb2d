// Making a task's worktree on its own branch.

#include "engine.hpp"

namespace tolvane::engine {

std::expected<models::WorktreeInfo, git::GitError> Engine::create_worktree(const models::Project& project,
                                                                           const models::Task& task) const {
    git::Git repository = git_in(project.root_path);
    models::WorktreeInfo info{.path = worktree_path(project.id, task.id),
                              .branch = "tolvane/" + task.id.short_form()};

    auto exists = repository.branch_exists(info.branch);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (*exists) {
        // A branch kept from an earlier build: its changes count from where it left the main branch.
        if (auto added = repository.add_worktree_existing_branch(info.path, info.branch); !added)
            return std::unexpected(std::move(added.error()));
        auto base = repository.merge_base(project.main_branch, info.branch);
        if (!base) return std::unexpected(std::move(base.error()));
        info.base_commit = std::move(*base);
    } else {
        auto start = repository.resolve_commit(project.main_branch);
        if (!start) return std::unexpected(std::move(start.error()));
        if (auto added = repository.add_worktree_new_branch(info.path, info.branch, *start); !added)
            return std::unexpected(std::move(added.error()));
        info.base_commit = std::move(*start);
    }
    return info;
}

}  // namespace tolvane::engine
