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
    // Counts the renewals: a claimer judges a lease by seeing this change on its own steady clock, as
    // the dates are only as good as the clock that wrote them.
    std::uint64_t beat = 0;
    // The size of the task's stored record when the job was claimed: what the job adds to it is bounded.
    std::uint64_t record_bytes = 0;

    // By the dates, for showing: the heartbeat is at most `window` old (one later than now counts).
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
