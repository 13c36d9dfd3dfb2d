/*
 * Reads the kind held in a workspace's variant to give its task, its log text and its hash.
 */
#include "preview/workspace.hpp"

namespace tolvane::preview {

const models::TaskId* Workspace::task_id() const {
    if (const auto* task = std::get_if<Task>(&value)) return &task->id;
    return nullptr;
}

std::string Workspace::to_string() const {
    if (const auto* task = std::get_if<Task>(&value)) return task->id.to_string();
    if (const auto* main = std::get_if<Main>(&value)) return "main of " + main->id.to_string();
    return "designs of " + std::get<Design>(value).id.to_string();
}

}  // namespace tolvane::preview

// Equal workspaces hash alike, since only the kind and the id go in. The index is raised by one
// because `Task` has index 0, which would otherwise mix in nothing.
std::size_t std::hash<tolvane::preview::Workspace>::operator()(
    const tolvane::preview::Workspace& workspace) const noexcept {
    using tolvane::preview::Workspace;
    std::size_t id = std::visit(
        [](const auto& kind) -> std::size_t { return std::hash<std::decay_t<decltype(kind.id)>>{}(kind.id); },
        workspace.value);
    // The kind is mixed in so that a task's worktree and its designs page land apart.
    return id ^ (0x9e3779b97f4a7c15ULL * (workspace.value.index() + 1));
}
