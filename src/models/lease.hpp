#pragma once
// A worker's stored claim on the job of one task: one small file per task in the project's leases
// folder, renewed by the worker's heartbeat while the job runs.

#include <chrono>
#include <cstdint>
#include <expected>

#include "models/agent_kind.hpp"
#include "models/ids.hpp"
#include "models/json.hpp"
#include "models/time.hpp"

namespace tolvane::models {

struct WorkerIdTag {
    static constexpr std::string_view prefix = "worker-";
    static constexpr bool has_short_form = true;
};
// Names the worker that holds a lease; the agents host makes one when it starts.
using WorkerId = Id<WorkerIdTag>;

struct Lease {
    ProjectId project_id;
    TaskId task_id;
    JobKind kind = JobKind::Triage;
    WorkerId worker;
    Timestamp started_at{};
    Timestamp heartbeat{};
    std::uint32_t attempts = 1;
    bool stopping = false;

    // Fresh: the heartbeat is at most `window` old (one later than now counts as fresh).
    bool is_fresh(std::chrono::nanoseconds window, Timestamp now) const { return now - heartbeat <= window; }
    bool operator==(const Lease&) const = default;
};

// Every caller judges leases by this window: older heartbeats belong to a worker that stopped.
inline constexpr std::chrono::seconds LEASE_WINDOW{60};
// A stale lease is taken over at most this many times before the task is given up on.
inline constexpr std::uint32_t MAX_LEASE_ATTEMPTS = 3;

Json to_json(const Lease& lease);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Lease& out);

// Oldest claim first; equal times by task id.
bool lease_order(const Lease& a, const Lease& b);

}  // namespace tolvane::models
