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
    // 1 for a single click, 2 for a double, and up by one for each further click that comes quickly in
    // place (a triple click is 3 or more).
    int click_count = 1;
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

enum class WheelUnit : std::uint8_t { Pixels, Lines };

// `delta` is in pixels and follows the wheel: positive y when it turns away from the user, which moves the
// content down (towards its start). `amount` is the same turn as the device gave it, in `unit`: pixels
// from a touchpad, lines from a mouse wheel's notches (three a notch, each `PIXELS_PER_LINE` of `delta`).
struct ScrollWheelEvent {
    static constexpr float PIXELS_PER_LINE = 16;
    Point position;
    Point delta;
    Modifiers modifiers;
    WheelUnit unit = WheelUnit::Pixels;
    Point amount;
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
    // For a box inside rotated boxes: `bounds` are where it lies before the turns, `to_local` takes a
    // window point there, and `window_clip` is the clip outside the turns, in window coordinates.
    std::optional<Affine> to_local = std::nullopt;
    std::optional<Bounds> window_clip = std::nullopt;

    bool contains(Point window_point) const {
        if (!to_local) return bounds.contains(window_point);
        return (!window_clip || window_clip->contains(window_point)) &&
               bounds.contains(to_local->map(window_point));
    }
};

// The hitboxes under a point, topmost first, down to and including the first one that blocks.
std::vector<HitboxId> hit_test(std::span<const Hitbox> hitboxes_in_paint_order, Point point);

// Counts presses: presses of the same button close in time and place add up (1, 2, 3, 4 …); one later,
// elsewhere or of another button starts again at one.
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
