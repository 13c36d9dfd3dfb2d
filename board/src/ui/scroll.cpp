/*
 * Moves a scroll container's content and keeps its offset between 0 and max. Wheel steps and
 * reveals clamp at once against the max held in the state; a handle only records its request in
 * the shared state and asks for a frame.
 */
#include "ui/scroll.hpp"

#include <algorithm>

namespace tolvane_board::ui {

void ScrollState::clamp() {
    // A negative max counts as 0, since std::clamp needs a lower bound no greater than its upper.
    offset.x = std::clamp(offset.x, 0.0f, std::max(0.0f, max.x));
    offset.y = std::clamp(offset.y, 0.0f, std::max(0.0f, max.y));
}

bool ScrollState::scroll_by(Point wheel_delta, bool horizontal, bool vertical) {
    Point before = offset;
    // A vertical wheel scrolls a container that only scrolls sideways.
    if (horizontal && !vertical && wheel_delta.x == 0) wheel_delta.x = wheel_delta.y;
    if (horizontal) offset.x -= wheel_delta.x;
    if (vertical) offset.y -= wheel_delta.y;
    clamp();
    return offset != before;
}

void ScrollState::reveal(const Bounds& child) {
    auto axis = [](float& off, float start, float length, float view) {
        // In a view of 100 at offset 0, a child at 150 of length 30 gives 80; one of length 120
        // can't fit and gives 150, its start.
        if (start < off)
            off = start;
        else if (start + length > off + view)
            off = std::min(start, start + length - view);
    };
    axis(offset.x, child.left(), child.size.width, viewport.size.width);
    axis(offset.y, child.top(), child.size.height, viewport.size.height);
    clamp();
}

void ScrollHandle::set_offset(Point offset) {
    // Kept within range by the next frame, which knows the content's size.
    state_->offset = offset;
    if (state_->refresh) state_->refresh();
}

void ScrollHandle::scroll_to_item(std::size_t index) {
    state_->scroll_to_child = index;
    if (state_->refresh) state_->refresh();
}

std::optional<Bounds> ScrollHandle::child_bounds(std::size_t index) const {
    if (index >= state_->children.size()) return std::nullopt;
    return state_->children[index].translated(state_->viewport.origin - state_->offset);
}

}  // namespace tolvane_board::ui
