#pragma once

// The pointer's events as the window hands them to elements, the hitboxes a frame registers in paint
// order, and the bookkeeping behind click counts. Positions are in logical pixels, in window coordinates.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "ui/executor.hpp"
#include "ui/geometry.hpp"

namespace tolvane_board::ui {

enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward };

struct Modifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    friend bool operator==(Modifiers, Modifiers) = default;
};

struct MouseDownEvent {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers modifiers;
    int click_count = 1;  // 1, 2 or 3 for single, double and triple clicks
};

struct MouseUpEvent {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers modifiers;
    int click_count = 1;
};

struct MouseMoveEvent {
    Point position;
    std::optional<MouseButton> pressed_button;
    Modifiers modifiers;
};

// `delta` is in pixels and follows the wheel: positive y when it turns away from the user, which moves the
// content down (towards its start).
struct ScrollWheelEvent {
    Point position;
    Point delta;
    Modifiers modifiers;
};

using PointerEvent = std::variant<MouseDownEvent, MouseUpEvent, MouseMoveEvent, ScrollWheelEvent>;

Point position_of(const PointerEvent& event);

// Listeners hear each event twice: first from the root down (capture), then from the topmost element back
// up (bubble). Most handle it while it bubbles.
enum class DispatchPhase : std::uint8_t { Capture, Bubble };

// A press and release on the same element.
struct ClickEvent {
    MouseDownEvent down;
    MouseUpEvent up;
};

// Where a drag is while it moves over an element that listens for its payload.
struct DragMoveEvent {
    Point position;
    Bounds bounds;  // of the listening element
};

// Paths dragged into the window from another program.
struct ExternalPaths {
    std::vector<std::filesystem::path> paths;
};

struct HitboxId {
    std::uint32_t index = 0;
    friend bool operator==(HitboxId, HitboxId) = default;
};

struct Hitbox {
    HitboxId id;
    Bounds bounds;        // already cut to the clips around it
    bool blocks = false;  // nothing painted before it receives the pointer where it lies
};

// The hitboxes under a point, topmost first, down to and including the first one that blocks.
std::vector<HitboxId> hit_test(std::span<const Hitbox> hitboxes_in_paint_order, Point point);

// Counts a press as single, double or triple: presses of the same button close in time and place add up,
// and a fourth starts again at one.
class ClickCounter {
  public:
    static constexpr Duration INTERVAL = std::chrono::milliseconds(500);
    static constexpr float SLOP = 4;  // px the pointer may move between presses

    int press(MouseButton button, Point position, TimePoint now);
    void reset() { last_.reset(); }

  private:
    struct Last {
        MouseButton button;
        Point position;
        TimePoint at;
        int count;
    };
    std::optional<Last> last_;
};

}  // namespace tolvane_board::ui
