#pragma once

// The adapter connection of one session and the options every new session carries.
//
//     auto settings = write_session_settings(data_dir);           // the file, shown read-only
//     auto conductor = config.connect(mounts.with_readable(*settings));  // the chain named "tolvane"
//     Json meta = session_options("opus", Effort::High, std::nullopt, *settings);  // session/new's `_meta`

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/config.hpp"
#include "models/agent_kind.hpp"
#include "models/json.hpp"

namespace tolvane::agent::runner {

// The settings every session's Claude Code runs under: it asks the client about every use of a tool,
// and gives no instructions on committing.
models::Json session_settings();

// Writes `session_settings()` into `data_dir`, unless the file there holds them already; the file, or
// the sentence saying why it can't be written. Sessions read them from there, shown the file read-only:
// given the settings inline, Claude Code copies them into a file of its own in its temporary folder,
// which stays there for good where no worktree is removed (the checkout the planners work in).
[[nodiscard]] std::expected<std::filesystem::path, std::string> write_session_settings(
    const std::filesystem::path& data_dir);

// The `_meta` of `session/new`: {"claudeCode": {"options": {...}}} with the fixed keys (the offered
// tools, and `settings`, the file `write_session_settings` wrote), then `model`, `effort` and `resume`
// when given.
models::Json session_options(const std::optional<std::string>& model,
                             const std::optional<models::Effort>& effort,
                             const std::optional<std::string>& resume, const std::filesystem::path& settings);

// The variables the adapter gets beyond its sandbox's, in order.
std::vector<std::pair<std::string, std::string>> adapter_environment(const AgentConfig& config,
                                                                     const Environment& env);

}  // namespace tolvane::agent::runner
