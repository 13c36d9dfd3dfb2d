/*
 * Finds the hitboxes under a point and numbers successive presses, remembering only the last press
 * between calls.
 */
#include "ui/pointer.hpp"

#include <cmath>

namespace tolvane_board::ui {

Point position_of(const PointerEvent& event) {
    return std::visit([](const auto& e) { return e.position; }, event);
}

std::vector<HitboxId> hit_test(std::span<const Hitbox> hitboxes, Point point) {
    std::vector<HitboxId> hits;
    // Later boxes paint over earlier ones, so walking backwards meets the topmost first.
    for (auto it = hitboxes.rbegin(); it != hitboxes.rend(); ++it) {
        if (!it->contains(point)) continue;
        hits.push_back(it->id);
        if (it->blocks) break;
    }
    return hits;
}

int ClickCounter::press(MouseButton button, Point position, TimePoint now) {
    int count = 1;
    if (last_ && last_->button == button && now - last_->at <= INTERVAL &&
        std::abs(position.x - last_->position.x) <= SLOP &&
        std::abs(position.y - last_->position.y) <= SLOP) {
        count = last_->count + 1;
    }
    // Stored on a restart too, so time and distance run from the latest press: presses in place at
    // 0, 400 and 800 ms count 1, 2, 3.
    last_ = Last{button, position, now, count};
    return count;
}

}  // namespace tolvane_board::ui
