#pragma once
// The background half of a task action: what each action asks of the engine.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "checks/run.hpp"
#include "engine.hpp"
#include "models/ids.hpp"
#include "snapshot/card.hpp"

namespace tolvane_board::board {

// What the background work holds of its own: the engine, the server host and the reviewer's maker.
struct ActionParts {
    std::shared_ptr<tolvane::engine::Engine> engine;
    std::shared_ptr<tolvane::engine::ServerHost> servers;
    std::function<std::expected<std::unique_ptr<tolvane::checks::Reviewer>, tolvane::checks::ReviewError>()>
        make_reviewer;
};

// The label the board shows while the action's work runs; none for opening the worktree, done at once.
std::optional<std::string> busy_label(const snapshot::Action& action);
// The user's text of an engine error.
std::string error_message(const tolvane::engine::EngineError& error);
// Success (with an optional text to tell) or the error's text.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> run_action(
    const ActionParts& parts, const tolvane::models::ProjectId& project, const tolvane::models::TaskId& task,
    const snapshot::Action& action);

}  // namespace tolvane_board::board
