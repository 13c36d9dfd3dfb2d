#include "models/lease.hpp"

namespace tolvane::models {

Json to_json(const Lease& lease) {
    Json out = Json::object();
    out["project_id"] = to_json(lease.project_id);
    out["task_id"] = to_json(lease.task_id);
    out["kind"] = to_json(lease.kind);
    out["worker"] = to_json(lease.worker);
    out["started_at"] = to_json(lease.started_at);
    out["heartbeat"] = to_json(lease.heartbeat);
    out["attempts"] = lease.attempts;
    if (lease.stopping) out["stopping"] = true;
    if (lease.beat != 0) out["beat"] = lease.beat;
    if (lease.record_bytes != 0) out["record_bytes"] = lease.record_bytes;
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, Lease& out) {
    Fields fields("struct Lease");
    fields.required("project_id", out.project_id)
        .required("task_id", out.task_id)
        .required("kind", out.kind)
        .required("worker", out.worker)
        .required("started_at", out.started_at)
        .required("heartbeat", out.heartbeat)
        .required("attempts", out.attempts)
        .optional("stopping", out.stopping, false)
        .optional("beat", out.beat, std::uint64_t{0})
        .optional("record_bytes", out.record_bytes, std::uint64_t{0});
    return fields.read(value);
}

bool lease_order(const Lease& a, const Lease& b) {
    if (a.started_at != b.started_at) return a.started_at < b.started_at;
    return a.task_id < b.task_id;
}

}  // namespace tolvane::models
