#pragma once

// The sections of a building or resolving agent's prompt about the work around its task: what stopped
// the merge or the setup, the approved designs, the browser and the servers, what it must show the user,
// what the build left behind, and the development login. Each appends to the prompt being built, and
// appends nothing when its condition does not hold.
//
//     std::string out;
//     merge_stopped_section(out, input);   // "\n## The merge stopped\n\n..." for a Resolve job fixing a
//     merge

#include <string>

#include "agent/prompts/input.hpp"

namespace tolvane::agent::prompt {

// Resolve: the task has a merge problem and is fixing its merge.
void merge_stopped_section(std::string& out, const PromptInput& input);
// Build and Resolve: the worktree's setup command failed.
void setup_failed_section(std::string& out, const PromptInput& input);
// Build: the designs the approved plan builds, with their pages and drawings.
void approved_designs_section(std::string& out, const PromptInput& input);
// Build with a preview: the browser tools and the project's servers.
void trying_it_out_section(std::string& out, const PromptInput& input);
// Build and Resolve: the project's services and the variables holding their ports.
void services_section(std::string& out, const PromptInput& input);
// Build: what to present, and `summarize_build`.
void showing_your_work_section(std::string& out, const PromptInput& input);
// Resolve: the build agent's summary and caveats.
void what_was_built_section(std::string& out, const PromptInput& input);
// Plan and Build: the development login's variables.
void development_login_section(std::string& out, const PromptInput& input);

}  // namespace tolvane::agent::prompt
