#pragma once

// The two kinds of traffic an agent sends the client unasked during a session: permission requests,
// answered by the session's policy, and session updates, written to the transcript and counted.
//
//     auto handlers = session_handlers(policy, run_state, limits.max_tool_calls);
//     auto client = protocol::AcpClient::start(executor, conductor, handlers);
//
// A permission request carries the tool call's id and a title for people ("Write hello.txt"); the
// tool's own name ("Write", "mcp__tolvane__ask_user") comes with the session's earlier tool-call
// updates, so the handlers keep the names they saw by tool call id.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/policy.hpp"
#include "agent/protocol/acp.hpp"
#include "agent/run_state.hpp"
#include "models/json.hpp"

namespace tolvane::agent::runner {

// The policy's view of a permission request's tool call. The name is the adapter's own tool name
// (`_meta.claudeCode.toolName`), else `known_name` (what earlier updates named this call), else the
// call's `name`, else its `title`, else empty; the input is `rawInput` (null when absent); the kind
// comes from the protocol's tool kind.
policy::ToolRequest tool_request(const models::Json& tool_call,
                                 const std::optional<std::string>& known_name = std::nullopt);

// The adapter's own name for a tool call or tool-call update, when it gives one.
std::optional<std::string> adapter_tool_name(const models::Json& tool_call);

// What both handlers of one session share.
struct HandlerState {
    policy::Policy policy;
    SharedRunState run;
    std::uint64_t max_tool_calls = RunLimits{}.max_tool_calls;

    // Tool names by tool call id, from the updates seen so far.
    std::mutex names_mutex;
    std::map<std::string, std::string> tool_names;

    std::optional<std::string> known_name(const std::string& tool_call_id);
    void learn_name(const models::Json& update);
};

// Answers one permission request: the policy decides; allowed picks the first `allow_once` option,
// refused the first `reject_once`, and without such an option the answer is `cancelled`. Every request
// writes a "permission" line; a refused program that only lacks a setting is noted in the run state.
protocol::PermissionOutcome answer_permission(HandlerState& state,
                                              const protocol::PermissionRequest& request);

// Follows one session update under the run state's lock: the first sign of the agent's life, the
// tool-call counts and the limit flag, the context use and the usage-limit report; then the
// "update" line.
void follow_update(HandlerState& state, const protocol::SessionUpdate& update);

// Both handlers over one shared state, for the client connection of a session.
protocol::ClientHandlers session_handlers(policy::Policy policy, SharedRunState run,
                                          std::uint64_t max_tool_calls);

}  // namespace tolvane::agent::runner
