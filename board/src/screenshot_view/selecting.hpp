#pragma once
// Marking a region or a spot on a picture while a note is written about it: a drag of at least 8 × 8 of
// the picture's pixels keeps a region, a shorter press and release a spot. Region and spot are kept apart,
// so one selection can hold either, both or neither. Coordinates are the picture's own pixels.
//
// The picture is drawn fitted whole and centred into its area ("contain"); the area records where it was
// laid out in each frame, and the pointer and the marks are mapped through the same fit.
//
//     auto s = Selecting::make(1280, 800);
//     // the area's layout records s.bounds; then the board forwards the pointer:
//     s.mouse(Selecting::Mouse::Press, at);  s.mouse(Selecting::Mouse::Release, further);

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "notes/picture.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"
#include "ui/geometry.hpp"

namespace tolvane_board::screenshot_view {

using notes::PicturePoint;
using notes::Region;

// Both axes' drag, in picture pixels, at which a press and release keeps a region.
inline constexpr float REGION_AT_LEAST = 8;

// How a picture of w × h pixels sits in an area fitted whole: its scale and its offsets in the area.
struct Fit {
    float scale = 0, dx = 0, dy = 0;
    static Fit contain(ui::Size area, float w, float h);
};

struct Selecting {
    std::optional<Region> region = {};
    std::optional<PicturePoint> spot = {};
    // Where the picture's area was laid out last, in window pixels; shared with that frame's layout.
    std::shared_ptr<std::optional<ui::Bounds>> bounds = std::make_shared<std::optional<ui::Bounds>>();
    std::uint32_t width = 0, height = 0;
    PicturePoint current = {};
    bool dragging = false;
    PicturePoint start = {};

    static Selecting make(std::uint32_t width, std::uint32_t height);

    enum class Mouse { Move, Press, Release };
    // One pointer event at a window position; ignored until the area has been laid out once.
    void mouse(Mouse kind, ui::Point position);
    // What a crop reads of it.
    notes::Selection selection() const { return {region, spot}; }
};

// The rectangle from one corner to the other, when both sides reach `REGION_AT_LEAST`.
std::optional<Region> dragged(PicturePoint from, PicturePoint to);

// The marks over a picture of w × h pixels in an area of `area` size: the rectangle (a drag under way
// hides the kept region until it is large enough itself) and the spot's circle. None when there is
// nothing to show, or the picture has no pixels.
std::optional<ui::AnyElement> picked_marks(std::uint32_t w, std::uint32_t h, std::optional<Region> kept,
                                           std::optional<PicturePoint> spot,
                                           std::optional<std::pair<PicturePoint, PicturePoint>> drag,
                                           ui::Size area);

// Where a viewer sends the pointer over a selectable picture: the board's selection takes it.
using Pointer = std::function<void(Selecting::Mouse, ui::Point)>;

// Makes `picture` selectable: it stands in a crosshair area that records its bounds each frame, draws the
// marks and forwards left presses, moves and left releases to `pointer`.
ui::AnyElement selecting_on(ui::AnyElement picture, const Selecting& selecting, Pointer pointer);

}  // namespace tolvane_board::screenshot_view
