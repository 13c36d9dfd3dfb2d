#pragma once

// The adapter connection of one session and the options every new session carries.
//
//     auto conductor = config.connect(mounts);                      // the chain named "tolvane"
//     Json meta = session_options("opus", Effort::High, std::nullopt);  // the `_meta` of session/new

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/config.hpp"
#include "models/agent_kind.hpp"
#include "models/json.hpp"

namespace tolvane::agent::runner {

// The `_meta` of `session/new`: {"claudeCode": {"options": {...}}} with the fixed keys (the offered
// tools, and settings under which Claude Code asks the client about every use of a tool), then
// `model`, `effort` and `resume` when given.
models::Json session_options(const std::optional<std::string>& model,
                             const std::optional<models::Effort>& effort,
                             const std::optional<std::string>& resume);

// The variables the adapter gets beyond its sandbox's, in order.
std::vector<std::pair<std::string, std::string>> adapter_environment(const AgentConfig& config,
                                                                     const Environment& env);

}  // namespace tolvane::agent::runner
