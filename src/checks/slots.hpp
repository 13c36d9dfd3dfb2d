#pragma once

// One command check at a time per project. Command checks of one project share its machine's ports,
// caches and build folders, so each takes the project's slot for the length of its run; file and review
// checks take none, and projects never wait for each other.
//
//     CheckSlots slots;                                   // one per engine, shared by its threads
//     if (auto slot = slots.take(project.id, stop)) {     // waits while another run holds it
//         run_check(...);
//     }                                                   // given back here
//
// Also the small pieces the engine's check runs are made of.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "models/check.hpp"
#include "models/check_result.hpp"
#include "models/duration.hpp"
#include "models/ids.hpp"
#include "models/time.hpp"

namespace tolvane::checks {

class CheckSlots;

// A taken slot; giving it back (its end of life) frees the project and wakes every waiter.
class CheckSlot {
  public:
    CheckSlot(CheckSlot&& other) noexcept;
    CheckSlot& operator=(CheckSlot&& other) noexcept;
    CheckSlot(const CheckSlot&) = delete;
    CheckSlot& operator=(const CheckSlot&) = delete;
    ~CheckSlot();

    const models::ProjectId& project() const { return project_; }

  private:
    friend class CheckSlots;
    CheckSlot(CheckSlots& slots, models::ProjectId project) : slots_(&slots), project_(project) {}
    void give_back();

    CheckSlots* slots_;
    models::ProjectId project_;
};

class CheckSlots {
  public:
    // How long one wait lasts before `stop` is asked again.
    static constexpr std::chrono::milliseconds WAIT{500};

    // The project's slot, waiting while another holder has it; none once `stop` says to give up.
    // `stop` is asked only while the slot is taken; an empty one never gives up. The first wait is logged
    // once as "waiting for another task's checks".
    [[nodiscard]] std::optional<CheckSlot> take(const models::ProjectId& project,
                                                const std::function<bool()>& stop);

    // Whether the project's slot is taken at the moment.
    bool busy(const models::ProjectId& project) const;

  private:
    friend class CheckSlot;
    void give_back(const models::ProjectId& project);

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::set<models::ProjectId> busy_;
};

// A copy of `check` in which a command without a time-out of its own gets `fallback` (when that is
// none too, run_check's default applies).
models::CheckDefinition with_timeout(const models::CheckDefinition& check,
                                     const std::optional<models::Duration>& fallback);

// The result of a check that needs the servers when they did not start: failed at once with
// "the servers it needs didn't start: {}", its attempt counted from `previous`.
models::CheckResult servers_failed(std::string_view failure, const models::CheckResult* previous,
                                   models::Timestamp now);

// The result of a check that needs the servers when their services wait for the user's say: skipped,
// with the refusal (which names the files) as its reason.
models::CheckResult services_waiting(std::string_view refusal);

// Logs a finished result under "tolvane::engine": "check passed", "check failed" or "check skipped";
// nothing for a pending or running one.
void log_check(const models::CheckDefinition& check, const models::CheckResult& result);

}  // namespace tolvane::checks
