#pragma once

// One check run per project at a time: a run takes its project's slot before its command checks and
// gives it back after, and a second run of the same project waits for it.
//
//     auto slot = engine.check_slots().take(project, [] { return signals::stop_requested(); });
//     if (!slot) return;   // told to stop while waiting
//     ... run the command ...
//     // the slot is given back when `slot` goes

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "models/ids.hpp"

namespace tolvane::engine {

class CheckSlots;

// A taken slot; giving it back wakes every run waiting for one.
class CheckSlot {
  public:
    CheckSlot(CheckSlot&& other) noexcept;
    CheckSlot& operator=(CheckSlot&&) = delete;
    CheckSlot(const CheckSlot&) = delete;
    CheckSlot& operator=(const CheckSlot&) = delete;
    ~CheckSlot();

    const models::ProjectId& project() const { return project_; }

  private:
    friend class CheckSlots;
    CheckSlot(CheckSlots& slots, models::ProjectId project) : slots_(&slots), project_(project) {}

    CheckSlots* slots_;
    models::ProjectId project_;
};

class CheckSlots {
  public:
    CheckSlots() = default;
    CheckSlots(const CheckSlots&) = delete;
    CheckSlots& operator=(const CheckSlots&) = delete;

    // The project's slot, waiting while another run holds it and asking `stop` every half second;
    // none once `stop` says so.
    [[nodiscard]] std::optional<CheckSlot> take(const models::ProjectId& project,
                                                const std::function<bool()>& stop);
    // Whether a run holds the project's slot now.
    bool busy(const models::ProjectId& project) const;

  private:
    friend class CheckSlot;
    void give_back(const models::ProjectId& project);

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::set<models::ProjectId> busy_;
};

}  // namespace tolvane::engine
