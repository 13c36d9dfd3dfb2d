#include "engine/lease_sight.hpp"

#include <algorithm>
#include <set>

namespace tolvane::engine {

LeaseSight::LeaseSight(SteadyClock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point LeaseSight::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::chrono::nanoseconds LeaseSight::seen(const models::Lease& lease) {
    const auto at = now();
    const Mark mark{lease.worker, lease.kind, lease.attempts, lease.beat, lease.started_at};
    std::lock_guard lock(mutex_);
    auto [it, fresh] = seen_.try_emplace({lease.project_id, lease.task_id}, Seen{mark, at});
    if (!fresh && !(it->second.mark == mark)) it->second = Seen{mark, at};
    return at - it->second.since;
}

bool LeaseSight::fresh(const models::Lease& lease) {
    return seen(lease) <= models::LEASE_WINDOW;
}

std::chrono::nanoseconds LeaseSight::left(const models::Lease& lease) {
    auto unchanged = seen(lease);
    return std::max(std::chrono::nanoseconds::zero(),
                    std::chrono::nanoseconds(models::LEASE_WINDOW) - unchanged);
}

void LeaseSight::keep_only(std::span<const models::Lease> leases) {
    std::set<std::pair<models::ProjectId, models::TaskId>> present;
    for (const auto& lease : leases) present.emplace(lease.project_id, lease.task_id);
    std::lock_guard lock(mutex_);
    std::erase_if(seen_, [&](const auto& entry) { return !present.contains(entry.first); });
}

}  // namespace tolvane::engine
