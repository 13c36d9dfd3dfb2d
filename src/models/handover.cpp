#include "models/handover.hpp"

namespace tolvane::models {

TaskStage stage_of(JobKind kind) {
    switch (kind) {
        case JobKind::Triage:
            return TaskStage::Backlog;
        case JobKind::Plan:
            return TaskStage::Planning;
        case JobKind::Build:
            return TaskStage::Building;
        case JobKind::Resolve:
        case JobKind::Merge:
            return TaskStage::Merging;
    }
    return TaskStage::Backlog;
}

Json to_json(const Handover& handover) {
    Json out = Json::object();
    out["stage"] = to_json(handover.stage);
    out["at"] = to_json(handover.at);
    if (handover.summary) out["summary"] = *handover.summary;
    if (!handover.caveats.empty()) out["caveats"] = handover.caveats;
    if (handover.plan) out["plan"] = to_json(*handover.plan);
    return out;
}

Json to_json(const AgentSession& session) {
    Json out = Json::object();
    out["kind"] = to_json(session.kind);
    out["id"] = session.id;
    out["last_run"] = to_json(session.last_run);
    out["context"] = session.context;
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, Handover& out) {
    Fields fields("struct Handover");
    fields.required("stage", out.stage)
        .required("at", out.at)
        .optional("summary", out.summary, std::nullopt)
        .optional("caveats", out.caveats, std::vector<std::string>{})
        .optional("plan", out.plan, std::nullopt);
    return fields.read(value);
}

std::expected<void, ReadError> read_json(const JsonValue& value, AgentSession& out) {
    Fields fields("struct AgentSession");
    fields.required("kind", out.kind)
        .required("id", out.id)
        .required("last_run", out.last_run)
        .optional("context", out.context, std::uint64_t{0});
    return fields.read(value);
}

}  // namespace tolvane::models
