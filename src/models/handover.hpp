#pragma once
// What agents leave on a task as they work: the handover of each finished planning or building round,
// and the conversation each job kind last ran on, to be continued by the next job of that kind.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "models/agent_kind.hpp"
#include "models/json.hpp"
#include "models/plan.hpp"
#include "models/stage.hpp"
#include "models/time.hpp"

namespace tolvane::models {

struct Handover {
    TaskStage stage = TaskStage::Planning;
    Timestamp at{};
    std::optional<std::string> summary = {};
    std::vector<std::string> caveats = {};
    std::optional<Plan> plan = {};  // a copy of the plan when a planning job ended
    bool operator==(const Handover&) const = default;
};

struct AgentSession {
    JobKind kind = JobKind::Triage;
    std::string id;  // the agent's own name for the conversation
    Timestamp last_run{};
    std::uint64_t context = 0;
    bool operator==(const AgentSession&) const = default;
};

// The stage each job kind serves: Triage in Backlog, Plan in Planning, Build in Building, Resolve and
// Merge in Merging.
TaskStage stage_of(JobKind kind);

Json to_json(const Handover& handover);
Json to_json(const AgentSession& session);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Handover& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, AgentSession& out);

}  // namespace tolvane::models
