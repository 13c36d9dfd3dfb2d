#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QTransform>
#include <optional>

#include "ui/color.hpp"

namespace tolvane_board::ui::detail {

// Where a painter's fills of rectangles whose edges may lie inside pixels are written into the frame's pixels
// rather than filled by Qt: a painter at full opacity, source over, through no transform but a scale and a
// move, on the frame's own image in one of a frame's formats, through no clip or one rectangle.
struct FillReach {
    QImage* image = nullptr;  // none: Qt fills
    // The painter's, from its coordinates to the image's pixels: its own, held while its state stands.
    const QTransform* device = nullptr;
    // The pixels the raster engine bounds a fill to: the image's, met with the clip. Where the clip's edges
    // lie inside pixels, only the pixels it lets through wholly, and only a fill within them is written.
    QRect bounds;
    bool cut = false;
};

// The reach of `painter` now, for fills made before its state next changes. `clip` is what its
// `clipBoundingRect()` gives (none where it doesn't clip), and `one_rect` whether its clip is that rectangle,
// as the caller knows.
FillReach fill_reach(const QPainter& painter, const std::optional<QRectF>& clip, bool one_rect);

// Fills `r` (the painter's coordinates) with `color` on the reach's image as `painter.fillRect` would, to the
// byte, under the painter's antialiasing as it stands. False, painting nothing, where Qt is to fill it.
bool write_fill_within_pixels(const QPainter& painter, const FillReach& reach, const QRectF& r, Color color);

// Whether those fills are written so (on by default); off, Qt fills them all. Both give the same pixels: the
// second is there to check the first against.
void set_fills_within_pixels(bool on);

}  // namespace tolvane_board::ui::detail
