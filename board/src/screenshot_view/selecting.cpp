/*
 * Turns mouse positions on a fitted picture into a region or a spot in the picture's own pixels,
 * and draws them back over it. `selecting_on` records the laid-out bounds in a cell that
 * `Selecting::mouse` reads, so the mouse has no effect until a layout has filled it. Both
 * directions go through `Fit::contain`, and both the kept region and the one drawn during a drag
 * go through `dragged`, so what is shown agrees with what is kept.
 */
#include "screenshot_view/selecting.hpp"

#include <algorithm>
#include <cmath>

#include "ui/style.hpp"

namespace tolvane_board::screenshot_view {

namespace {

constexpr ui::Color MARK = ui::Color::rgb(0xdec184);

}  // namespace

// Takes the smaller ratio so the whole picture fits, and splits the leftover room evenly. A 1600
// by 900 picture in an 800 by 600 area gets scale 0.5, dx 0 and dy (600 - 450) / 2 = 75. The
// negated tests also turn away NaN sizes.
Fit Fit::contain(ui::Size area, float w, float h) {
    if (!(w > 0) || !(h > 0)) return {};
    float s = std::min(area.width / w, area.height / h);
    return {s, (area.width - w * s) / 2, (area.height - h * s) / 2};
}

Selecting Selecting::make(std::uint32_t width, std::uint32_t height) {
    Selecting s;
    s.width = width;
    s.height = height;
    return s;
}

// Works for a drag in any direction: from (300, 200) to (100, 50) gives x 100, y 50, width 200,
// height 150. Both sides must reach the minimum, so a long but very thin drag gives none.
std::optional<Region> dragged(PicturePoint from, PicturePoint to) {
    float ax = std::abs(to.x - from.x), ay = std::abs(to.y - from.y);
    if (!(ax >= REGION_AT_LEAST && ay >= REGION_AT_LEAST)) return std::nullopt;
    return Region{std::min(from.x, to.x), std::min(from.y, to.y), ax, ay};
}

void Selecting::mouse(Mouse kind, ui::Point position) {
    // Two tests, for a missing cell and for one that no layout has filled yet.
    if (!bounds || !*bounds) return;
    const auto& box = **bounds;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const bool sized = width != 0 && height != 0;
    auto fit = Fit::contain(box.size, w, h);
    PicturePoint p{};
    if (fit.scale > 0) {
        // Window to picture: take off the box's origin and the fit's margin, then undo the scale.
        // With the box at (16, 16), scale 0.5 and dy 75, a press at (216, 191) is picture point
        // (400, 200).
        p = {(position.x - box.origin.x - fit.dx) / fit.scale,
             (position.y - box.origin.y - fit.dy) / fit.scale};
    }
    // The clamped point lets a drag run outside the picture and stop at its edge. The raw `p` is
    // kept beside it because the spot test below must know whether the mouse was really on the
    // picture.
    PicturePoint clamped{std::clamp(p.x, 0.0f, w), std::clamp(p.y, 0.0f, h)};
    // An area laid out with no room gives no scale: nothing on it can be told apart.
    if (std::isnan(p.x) || std::isnan(p.y)) clamped = {};
    switch (kind) {
        case Mouse::Press:
            if (!sized || fit.scale <= 0) return;
            dragging = true;
            start = clamped;
            current = clamped;
            return;
        case Mouse::Move:
            // A move changes just the drag's end; the kept region stays until the release.
            if (dragging && sized && fit.scale > 0) current = clamped;
            return;
        case Mouse::Release: {
            bool was = dragging;
            // Cleared ahead of the checks, so a release that can't be measured still ends the
            // drag.
            dragging = false;
            if (!sized || !was || fit.scale <= 0) return;
            // Too small a drag counts as a click and sets the spot where the button was released.
            // A click in the margin beside the picture sets nothing. Region and spot are
            // independent: setting one leaves the other as it was.
            if (auto r = dragged(start, clamped)) {
                region = r;
            } else if (p.x >= 0 && p.x < w && p.y >= 0 && p.y < h) {
                spot = p;
            }
            return;
        }
    }
}

std::optional<ui::AnyElement> picked_marks(std::uint32_t w, std::uint32_t h, std::optional<Region> kept,
                                           std::optional<PicturePoint> spot,
                                           std::optional<std::pair<PicturePoint, PicturePoint>> drag,
                                           ui::Size area) {
    // During a drag its rectangle replaces the kept region, even while it is still too small to
    // draw; the spot stays visible throughout.
    std::optional<Region> rect = drag ? dragged(drag->first, drag->second) : kept;
    if (!rect && !spot) return std::nullopt;
    if (w == 0 || h == 0) return std::nullopt;
    auto fit = Fit::contain(area, static_cast<float>(w), static_cast<float>(h));
    auto layer = ui::div().id("picked-marks").absolute().top(ui::px(0)).left(ui::px(0)).size_full();
    if (rect) {
        // Picture to area, the reverse of the sum in `mouse`. The region (100, 50, 200, 150) at
        // scale 0.5 with dy 75 has left 50, top 100, right 150 and bottom 175.
        float left = fit.dx + rect->x * fit.scale, top = fit.dy + rect->y * fit.scale;
        float right = fit.dx + (rect->x + rect->width) * fit.scale;
        float bottom = fit.dy + (rect->y + rect->height) * fit.scale;
        std::move(layer).child(ui::div()
                                   .id("picked-region")
                                   .absolute()
                                   .left(ui::px(left))
                                   .top(ui::px(top))
                                   .width(ui::px(right - left))
                                   .height(ui::px(bottom - top))
                                   .border(2)
                                   .border_color(MARK)
                                   .bg(MARK.with_alpha(0.12f)));
    }
    // Half of the 24 px ring is taken off to centre it on the point. Its size doesn't follow the
    // scale, so it stays visible on a much reduced picture.
    if (spot) {
        std::move(layer).child(ui::div()
                                   .id("picked-spot")
                                   .absolute()
                                   .left(ui::px(fit.dx + spot->x * fit.scale - 12))
                                   .top(ui::px(fit.dy + spot->y * fit.scale - 12))
                                   .width(ui::px(24))
                                   .height(ui::px(24))
                                   .rounded(9999)
                                   .border(3)
                                   .border_color(MARK));
    }
    return ui::AnyElement(std::move(layer));
}

ui::AnyElement selecting_on(ui::AnyElement picture, const Selecting& selecting, Pointer pointer) {
    auto forward = [pointer = std::move(pointer)](Selecting::Mouse kind, ui::Point at) {
        if (pointer) pointer(kind, at);
    };
    auto area = ui::div()
                    .id("selecting-area")
                    .relative()
                    .size_full()
                    .cursor(ui::Cursor::Crosshair)
                    .child(std::move(picture))
                    .child(ui::div()
                               .id("selecting-bounds")
                               .absolute()
                               .top(ui::px(0))
                               .left(ui::px(0))
                               .size_full()
                               .on_bounds([cell = selecting.bounds](ui::Bounds bounds, ui::Window&) {
                                   *cell = bounds;
                               }));
    // The cell is empty on the first drawing, so marks have to wait for one that comes after a
    // layout.
    if (*selecting.bounds) {
        std::optional<std::pair<PicturePoint, PicturePoint>> drag;
        // `start` and `current` keep their old values after a release, so they count only while
        // `dragging` is set.
        if (selecting.dragging) drag = std::pair{selecting.start, selecting.current};
        if (auto marks = picked_marks(selecting.width, selecting.height, selecting.region, selecting.spot,
                                      drag, (*selecting.bounds)->size))
            std::move(area).child(std::move(*marks));
    }
    // Positions are passed on in window coordinates, as `Selecting::mouse` takes off the origin
    // itself. Moves are sent without checking for a held button, since it ignores them outside a
    // drag.
    return std::move(area)
        .on_mouse_down(ui::MouseButton::Left,
                       [forward](const ui::MouseDownEvent& e, ui::Window&) {
                           forward(Selecting::Mouse::Press, e.position);
                       })
        .on_mouse_move([forward](const ui::MouseMoveEvent& e, ui::Window&) {
            forward(Selecting::Mouse::Move, e.position);
        })
        .on_mouse_up(ui::MouseButton::Left, [forward](const ui::MouseUpEvent& e, ui::Window&) {
            forward(Selecting::Mouse::Release, e.position);
        });
}

}  // namespace tolvane_board::screenshot_view
