#pragma once

// The rules triage's suggestions follow, shared by recording them and by settling them (the
// operations are the engine's, engine.hpp).

#include <cstdint>
#include <expected>
#include <span>

#include "engine/engine_error.hpp"
#include "models/ids.hpp"
#include "models/suggestion.hpp"
#include "models/task.hpp"

namespace tolvane::engine::suggestions {

// Suggestion `number` (from 1) of the task while it is neither settled nor withdrawn.
[[nodiscard]] std::expected<const models::Suggestion*, EngineError> open_suggestion(const models::Task& task,
                                                                                    std::uint64_t number);
// Whether task `task` may depend on `proposed`: each a task of the project, and no way back to itself.
[[nodiscard]] std::expected<void, EngineError> check_dependencies(const models::TaskId& task,
                                                                  std::span<const models::TaskId> proposed,
                                                                  std::span<const models::Task> tasks);

}  // namespace tolvane::engine::suggestions
