#pragma once

// The first prompt of a triage, planning, building or resolving agent: whom it works for, its job,
// what it may do, how to report back, and everything about the task the job needs, as Markdown
// sections ("## Rules", "## The task", ...).
//
//     std::string text = prompt(input);   // "You're an agent working for Tolvane, a task board, ..."

#include <string>

#include "agent/prompts/input.hpp"

namespace tolvane::agent::prompt {

// The whole first prompt of the job that `input` describes. The same input gives the same text. The
// effective checks are the input project's own: it is the project as the task sees it, with the task's
// checks already among them. A Merge job runs no agent; asking for its prompt throws std::logic_error.
std::string prompt(const PromptInput& input);

}  // namespace tolvane::agent::prompt
