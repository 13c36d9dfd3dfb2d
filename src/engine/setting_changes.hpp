#pragma once

// Setting changes on their way from an agent to the project: what a task's applied changes and held
// secret values make of the project when the task merges, and the rules the user's marks follow.
// The operations that change stored tasks are the engine's (engine.hpp).
//
//     auto merged = setting_changes::merged_settings(project, task, held);   // the project to save
//     if (!merged) report(merged.error().text());   // "give the secret API_KEY's value first"

#include <expected>
#include <optional>

#include "engine/engine_error.hpp"
#include "models/environment.hpp"
#include "models/project.hpp"
#include "models/question.hpp"
#include "models/setting_change.hpp"
#include "models/task.hpp"

namespace tolvane::engine::setting_changes {

// The project with the task's applied changes made in order, each secret they set given its held
// value (and no longer a variable). Refused at the first change the project can't take, or the first
// secret without a held value.
[[nodiscard]] std::expected<models::Project, EngineError> merged_settings(
    const models::Project& project, const models::Task& task, const std::optional<models::Secrets>& held);

// Whether the change is a secret change that sets the secret, and so needs its value.
bool needs_a_value(const models::SettingChange& change);

// Refuses marking a change that sets a secret whose value isn't held; unmarking never needs one.
[[nodiscard]] std::expected<void, EngineError> needs_value(const models::SettingChange& change, bool marking,
                                                           const models::Secrets& held);

// The task's open question, to change: the first unanswered one of its current stage.
[[nodiscard]] std::expected<models::AgentQuestion*, EngineError> open_question(models::Task& task);

}  // namespace tolvane::engine::setting_changes
