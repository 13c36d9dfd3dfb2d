#pragma once

// Ending what a lapsed run left behind. A board that stops normally, or dies, takes its sandboxes with
// it (each is started in a process group of its own and dies with its parent); a run whose lease lapsed
// while its board went on (hung, or kept from the store's lock) may still have its agent at work in the
// task's worktree, and a second agent must not start there beside it.

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace tolvane::process {

// Kills, with SIGKILL and together with their process groups, this user's sandboxed agent sessions at
// work in `folder`: bubblewrap processes with a private process namespace whose arguments name `folder`
// (as given or resolved) and the agent adapter. Waits up to `grace` for them to be gone. Never touches
// this process's own group. Gives how many sessions were found.
std::size_t end_agent_sandboxes_in(const std::filesystem::path& folder,
                                   std::chrono::milliseconds grace = std::chrono::seconds(2));

}  // namespace tolvane::process
