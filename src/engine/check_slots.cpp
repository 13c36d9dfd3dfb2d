/*
 * Keeps the busy projects in one set under a mutex: taking a slot inserts the project, and the
 * slot's destructor erases it and wakes the waiters. A slot points back at its CheckSlots, which
 * must outlive it.
 */
#include "engine/check_slots.hpp"

#include <chrono>
#include <utility>

#include "telemetry.hpp"

namespace tolvane::engine {

// The moved-from slot is left with null, so only the new one gives the project back.
CheckSlot::CheckSlot(CheckSlot&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)), project_(other.project_) {}

CheckSlot::~CheckSlot() {
    if (slots_) slots_->give_back(project_);
}

std::optional<CheckSlot> CheckSlots::take(const models::ProjectId& project,
                                          const std::function<bool()>& stop) {
    std::unique_lock lock(mutex_);
    bool logged = false;
    while (busy_.contains(project)) {
        // Asked only while the project is busy, and with the mutex held, so `stop` must not call
        // back into this object.
        if (stop && stop()) return std::nullopt;
        if (!logged) {
            telemetry::info("tolvane::engine", "waiting for another task's checks",
                            {{"project", project.short_form()}});
            logged = true;
        }
        freed_.wait_for(lock, std::chrono::milliseconds(500));
    }
    busy_.insert(project);
    return CheckSlot(*this, project);
}

bool CheckSlots::busy(const models::ProjectId& project) const {
    std::lock_guard lock(mutex_);
    return busy_.contains(project);
}

void CheckSlots::give_back(const models::ProjectId& project) {
    {
        std::lock_guard lock(mutex_);
        busy_.erase(project);
    }
    // Waiters for different projects share this condition, so waking just one could pick a run
    // whose project is still busy.
    freed_.notify_all();
}

}  // namespace tolvane::engine
