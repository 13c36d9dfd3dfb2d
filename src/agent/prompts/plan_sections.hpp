#pragma once

// The sections that give a planning agent what to show, how to draw designs and the project's current
// settings, and give a triage agent the project's other tasks and its own earlier suggestions. Each
// appends to the prompt being built, and appends nothing when what it would show is empty.
//
//     std::string out;
//     settings_section(out, input.project);   // "\n## The project's settings\n\n...- Secret API_KEY\n..."

#include <string>

#include "agent/prompts/input.hpp"

namespace tolvane::agent::prompt {

// Plan: "## What you'll show" when the project has servers, and "## Designs" when designs can be drawn.
void show_and_designs_section(std::string& out, const PromptInput& input);
// Triage: the open and finished tasks of the project, and this task's dependencies and dependents.
void other_tasks_section(std::string& out, const PromptInput& input);
// Triage: the task's suggestions still waiting for the user, by their numbers.
void waiting_suggestions_section(std::string& out, const PromptInput& input);
// Plan: one line per setting of the project as the task sees it. Secrets by name only.
void settings_section(std::string& out, const models::Project& project);

// How many finished tasks a triage agent is shown, the latest first.
inline constexpr std::size_t FINISHED_TASKS_SHOWN = 40;

}  // namespace tolvane::agent::prompt
