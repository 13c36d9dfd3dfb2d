#pragma once
// What this process has itself seen of the leases in the store, on its own steady clock. A lease's dates
// come from whichever clock wrote them (another machine's, or one that has just jumped), so a claimer
// judges a lease by its renewals instead: fresh while it has seen the lease change within the lease
// window, stale once it has seen it stand unchanged for longer. A lease seen for the first time is fresh.
//
//     LeaseSight sight(steady_clock);
//     if (!sight.fresh(lease)) ...   // unchanged for more than LEASE_WINDOW of our own clock

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "models/ids.hpp"
#include "models/lease.hpp"

namespace tolvane::engine {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

class LeaseSight {
  public:
    // Without a clock, the machine's steady clock.
    explicit LeaseSight(SteadyClock clock = {});

    std::chrono::steady_clock::time_point now() const;
    // Records the lease as seen now and says whether it is still fresh.
    bool fresh(const models::Lease& lease);
    // How long the lease, as seen, stays fresh without changing; zero when it is stale.
    std::chrono::nanoseconds left(const models::Lease& lease);
    // Forgets the leases no longer in the store.
    void keep_only(std::span<const models::Lease> leases);

  private:
    // What tells one lease's renewal from the next, whatever its dates say.
    struct Mark {
        models::WorkerId worker;
        models::JobKind kind = models::JobKind::Triage;
        std::uint32_t attempts = 0;
        std::uint64_t beat = 0;
        models::Timestamp started_at{};
        bool operator==(const Mark&) const = default;
    };
    struct Seen {
        Mark mark;
        std::chrono::steady_clock::time_point since;
    };
    std::chrono::nanoseconds seen(const models::Lease& lease);

    SteadyClock clock_;
    std::mutex mutex_;
    std::map<std::pair<models::ProjectId, models::TaskId>, Seen> seen_;
};

}  // namespace tolvane::engine
