#pragma once

// The repository's instructions for agents: "AGENT.md", else "CLAUDE.md", at the top of the folder an
// agent works in. Their text goes into the agent's prompt, and so to the agent service outside the
// sandbox; a file is therefore taken only when it is a regular file in the folder itself, never through
// a symbolic link (a cloned repository could point one at the user's credentials).
//
//     if (auto found = read_instructions(worktree)) input.instructions = *found;

#include <filesystem>
#include <optional>

#include "agent/prompts/input.hpp"

namespace tolvane::agent::prompt {

// The first of AGENT.md and CLAUDE.md in `folder` that is a regular file, not a link, readable and
// valid UTF-8, with its whole text; none when neither is.
std::optional<Instructions> read_instructions(const std::filesystem::path& folder);

}  // namespace tolvane::agent::prompt
