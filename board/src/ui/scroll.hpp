#pragma once

// Scroll state: how far a scroll container's content is moved, how far it could be, and where its
// children lie, shared between the container (which keeps it under its id across rebuilds) and the handle
// a view holds to read and steer it.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/geometry.hpp"

namespace tolvane_board::ui {

struct ScrollState {
    // How far the content is moved up and left: 0 at its start, `max` at its end.
    Point offset;
    Point max;
    Bounds viewport;               // in window coordinates, from the last frame
    std::vector<Bounds> children;  // in content coordinates (unscrolled, from the viewport's corner)
    std::optional<std::size_t> scroll_to_child;
    std::optional<Point> shown_offset;  // the offset the last frame drawn for the screen showed
    std::function<void()> refresh;      // asks the window for a frame

    // Keeps the offset between 0 and the maximum.
    void clamp();
    // Moves by a wheel's delta; true if anything moved.
    bool scroll_by(Point wheel_delta, bool horizontal, bool vertical);
    // Brings a child fully into view, as little as possible.
    void reveal(const Bounds& child);
};

class ScrollHandle {
  public:
    ScrollHandle() : state_(std::make_shared<ScrollState>()) {}

    Point offset() const { return state_->offset; }
    Point max_offset() const { return state_->max; }
    Bounds viewport() const { return state_->viewport; }
    // Takes effect in the next frame, which it asks for.
    void set_offset(Point offset);
    // Scrolls the container's `index`th child into view in the next frame.
    void scroll_to_item(std::size_t index);
    std::size_t child_count() const { return state_->children.size(); }
    // A child's bounds in window coordinates in the last frame.
    std::optional<Bounds> child_bounds(std::size_t index) const;

    const std::shared_ptr<ScrollState>& state() const { return state_; }

  private:
    std::shared_ptr<ScrollState> state_;
};

}  // namespace tolvane_board::ui
