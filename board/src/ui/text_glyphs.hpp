#pragma once

// Glyphs copied from pictures of them over a known opaque ground: a row's first frame without Qt's cost of
// blending each glyph, to the same pixels.

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QTransform>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ui/paint_grounds.hpp"

namespace tolvane_board::ui::detail {

// The smallest rectangle holding every pixel of the top left `width` × `height` of `image` that is ink:
// whose bits under `mask` differ from `blank`'s. None where no pixel is. Each line is first told inked or
// not in one pass that asks nothing of each pixel but its bits, and only an inked line's ends are looked
// for, no further in than the ink found on the lines above. The pass is a compare of the line's bytes with
// a line of `blank` alone, which tells most lines of a row (those above and below its glyphs) at once; where
// every bit counts, a line that differs is inked.
std::optional<QRect> ink_extent(const QImage& image, int width, int height, QRgb blank, QRgb mask);

// The image of at least `width` × `height` in `format` that `kept` holds, one for each of a frame's two
// formats, grown where it is smaller; its pixels as they were left.
QImage& kept_image(std::array<QImage, 2>& kept, QImage::Format format, int width, int height);

// Fills `area` of `image`, of 32-bit pixels, with `pixel`.
void fill_area(QImage& image, const QRect& area, QRgb pixel);

// `area` of `image`, of 32-bit pixels, as an image sharing its pixels: good while they are left as they are.
QImage image_part(const QImage& image, const QRect& area);

// Copies `height` lines of `width` pixels from `from`, one after another, to `to`, `stride` bytes apart. The
// lines of glyphs and short rows are a few dozen pixels wide: each is copied in a few fixed moves, which
// overlap where it is narrower than them, rather than through a call for each line. Where `from_width` is
// given, the lines copied are the first `width` pixels of lines that many pixels apart.
void copy_lines(uchar* to, qsizetype stride, const QRgb* from, int width, int height, int from_width = 0);

// A glyph run as a row hands it to Qt: drawn from `position` with `pen`.
struct GlyphRunAt {
    const QGlyphRun* glyphs;
    const QPen* pen;
    QPointF position;
};

// What `draw_glyphs_over` drew: how many glyphs it handed to Qt, and the device pixels that hold every
// pixel the glyphs changed; anywhere where a glyph Qt drew did not tell.
struct GlyphsDrawn {
    std::size_t handed = 0;
    QRect inked;
    bool anywhere = false;
};

// Draws `runs`, in order, as `painter` (on `target`, of a frame's format, turned by nothing but a scale)
// would draw them over the opaque `under`: glyphs whose ink meets no earlier glyph's are copied from their
// pictures, each made by Qt once, within `copied` (whole device pixels inside the painter's clip); the
// others are drawn over what the copies left, blended from their coverage as Qt would blend it where that is
// known for every one of them, else by Qt. What a copy or blend leaves in the pixels between `copied` and
// `shown`, which the clip covers in part, is Qt's to leave: a glyph that reaches them is drawn by Qt. The
// glyphs whose ink lies wholly outside `shown` are left out. Every pixel a copy covers must hold `under`:
// where `grounds` is given, it is asked whether they do, and the pixels of `under` read from `target`. None,
// drawing nothing, where the runs can't be drawn so (runs that draw lines of their own, pens that are not one
// colour, copies over pixels that may not hold `under`).
std::optional<GlyphsDrawn> draw_glyphs_over(QPainter& painter, QImage& target,
                                            std::span<const GlyphRunAt> runs, QRgb under, const QRect& shown,
                                            const QRect& copied, const Grounds* grounds);
// The same where the pixels under the glyphs hold more than one colour: `under` only within `on_under` but
// outside the boxes `apart` (at most 16), which the caller knows, and anything elsewhere (a run's ground
// painted beside it). Only glyphs whose ink lies within `on_under`, and whose reach meets none of `apart`,
// are copied; the others are blended from their coverage, which holds over pixels of every sort, or else
// drawn by Qt.
std::optional<GlyphsDrawn> draw_glyphs_over(QPainter& painter, QImage& target,
                                            std::span<const GlyphRunAt> runs, QRgb under, const QRect& shown,
                                            const QRect& copied, const QRect& on_under,
                                            std::span<const QRect> apart = {});
// Where `draw_glyphs_over` draws on an image of its own: the painter Qt's glyphs are drawn with, asked for
// only where Qt is to draw one, and the pixels the glyphs may change told before any of them is drawn, so
// only those need hold the ground.
class GlyphCanvas {
  public:
    virtual QPainter& painter() = 0;
    // The glyphs are placed: every pixel they are to change lies in `changes`, or anywhere where none is
    // given; where `exactly`, no glyph is left to Qt and `changes` is the smallest box holding those pixels.
    // False where they are not to be drawn here after all: nothing is drawn, and none returned.
    virtual bool placed(const std::optional<QRect>& changes, bool exactly) = 0;

  protected:
    ~GlyphCanvas() = default;
};

// The same on `target` through `canvas`, turned by `world` with `hints`: where every glyph is copied, no
// painter is made. None, drawing nothing, where the canvas turns down the glyphs once placed.
std::optional<GlyphsDrawn> draw_glyphs_over(GlyphCanvas& canvas, const QTransform& world, int hints,
                                            QImage& target, std::span<const GlyphRunAt> runs, QRgb under,
                                            const QRect& shown, const QRect& copied, const Grounds* grounds);

// Which steps of a device pixel Qt draws the glyphs of `font` at `scale` with `hints` alike at, as a face is
// probed for its glyphs' pictures: each of the 64 steps across, then each of the 64 down, numbered by the
// class of the steps it is drawn alike with. None where the face has no glyphs to probe with. Where `guess`
// is given (places of the same form), it is tried first, as the places of the face probed before are when a
// frame probes a face.
std::optional<std::array<std::uint8_t, 128>> probed_places(
    const QRawFont& font, qreal scale, int hints,
    const std::optional<std::array<std::uint8_t, 128>>& guess = std::nullopt);

}  // namespace tolvane_board::ui::detail
