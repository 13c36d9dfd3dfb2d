#pragma once

// Painting one frame with QPainter, in logical pixels: boxes with alpha backgrounds, borders per side
// (solid or dashed) and per-corner radii, blurred shadows (made once per shape and kept), group opacity,
// clipping, images fitted by contain or cover, tinted SVG drawings, and text with its decorations.
//
// The painter owns nothing of the frame's structure; the element tree calls it in paint order. Device
// pixels are the logical ones times the scale factor.

#include <QRect>
#include <QRgb>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "ui/color.hpp"
#include "ui/geometry.hpp"
#include "ui/style.hpp"
#include "ui/text.hpp"

class QImage;
class QPainter;
class QTransform;
class QPoint;

namespace tolvane_board::ui {

class Image;
class SvgDocument;
enum class ObjectFit;
namespace detail {
class Grounds;
struct Leftover;
}  // namespace detail

// What a box paints under its children.
struct BoxPaint {
    std::optional<Color> background{};
    Edges<float> border_widths{};
    Color border_color = TRANSPARENT;
    BorderStyle border_style = BorderStyle::Solid;
    Corners<float> corner_radii{};

    static BoxPaint from_style(const Style& style);
};

// Caches the painter keeps across frames: blurred shadow masks, rasterised SVG drawings, the coverage of
// small rounded fills and rings in their colours, those masks and drawings blended over the plain colours
// they are drawn on, and the few pictures drawn at a size not their own, resampled to it. Used on the UI
// thread.
class PaintCache {
  public:
    PaintCache();
    ~PaintCache();
    PaintCache(const PaintCache&) = delete;
    PaintCache& operator=(const PaintCache&) = delete;

    std::size_t shadows_made() const;  // how many masks have been blurred
    std::size_t svgs_drawn() const;    // how many rasters have been drawn
    std::size_t fills_made() const;    // how many masks of rounded fills have been made
    std::size_t dashed_drawn() const;  // how many dashed boxes have been drawn over their grounds
    void clear();

    struct Store;
    Store& store() { return *store_; }

  private:
    std::unique_ptr<Store> store_;
};

// The program's paint cache.
PaintCache& paint_cache();

// `top` over the opaque `under` as the painter blends a fill over whole device pixels: the opaque colour
// every such pixel is left with.
Color blended_over(Color under, Color top);

class Painter {
  public:
    // Paints on `painter`, whose device has `scale` device pixels per logical pixel; the painter's
    // transform is set to that scale.
    Painter(QPainter& painter, float scale, PaintCache& cache = paint_cache());
    // Paints on `target`, which is first filled with `clear`, as a frame's buffer is. The fill is left out
    // when the first thing painted is an opaque fill over the whole image: it would hide the clear anyway.
    Painter(QImage& target, float scale, Color clear, PaintCache& cache = paint_cache());
    // As above, on a target that holds what `last` says the frame before left on it; `last` is told what
    // this frame leaves. A first fill over the whole target in the colour the last frame laid over all of
    // it (filled or cleared to), and a clear to that colour, are then made only where that frame painted
    // on it since.
    Painter(QImage& target, float scale, Color clear, detail::Leftover& last,
            PaintCache& cache = paint_cache());
    // Paints over what `target` holds, clearing nothing: a part of a frame painted again over the rest of
    // it, which the caller clears and clips to.
    Painter(QImage& target, float scale, PaintCache& cache = paint_cache());
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    float scale() const { return scale_; }
    // Small rounded fills and rings are blended from masks of their coverage, kept in the cache; off, each
    // is filled as its path. Both give the same pixels: the second is there to check the first against.
    void set_fill_masks(bool on) { fill_masks_ = on; }
    // Square fills on whole device pixels are made without antialiasing, and one of an opaque colour over
    // pixels known to hold it already is left out; off, each is filled as antialiased shapes are. Both give
    // the same pixels: the second is there to check the first against.
    void set_plain_fills(bool on) { plain_fills_ = on; }
    // Whether a text takes the clip as Qt bounds it from the text before while no clip, turn or layer has
    // changed since, rather than asking Qt each time; for every painter. Both give the same pixels: the
    // second is there to check the first against.
    static void set_kept_text_clips(bool on);
    // Those plain fills of an opaque colour on the frame's own image, outside every group and turn, are
    // written into its pixels, and the masks of small rounded fills and the drawings of SVGs blended into
    // them: the bytes Qt leaves, without the cost of its calls for each rectangle and each line; off, Qt
    // paints them. Both give the same pixels: the second is there to check the first.
    void set_fills_written(bool on) { fills_written_ = on; }

    void fill(const Bounds& bounds, Color color);
    // Fills the bounds with `color` where the caller knows the opaque `under` lies beneath all of them.
    // Where what shows of the bounds is whole device pixels, plainly painted, it is filled with the one
    // opaque colour the blend leaves there (`blended_over`): the same pixels at the cost of an opaque fill
    // instead of a blend per pixel. Elsewhere it is blended as `fill` does.
    void fill_over(const Bounds& bounds, Color under, Color color);
    // Background inside the corner radii, then the border along the inside of the bounds.
    void paint_box(const Bounds& bounds, const BoxPaint& box);
    // Shadows of a box with these radii, painted only outside it.
    void paint_shadows(const Bounds& bounds, const Corners<float>& radii, std::span<const BoxShadow> shadows);

    // A group whose paint is composited at `opacity` once it ends, so overlapping children do not show
    // through one another. `reach`, when known, holds everything the group paints: the group's layer is
    // then no larger than that part of what can still be seen.
    void push_opacity(float opacity, std::optional<Bounds> reach = std::nullopt);
    void pop_opacity();
    // Everything painted until the matching pop is clipped to the bounds, rounded by the radii.
    void push_clip(const Bounds& bounds, const Corners<float>& radii = {});
    void pop_clip();
    // The visible part of the frame in logical pixels, after the clips.
    std::optional<Bounds> clip_bounds() const;
    // Everything painted until the matching pop is turned clockwise by `radians` about `centre`. Inside,
    // bounds and clip_bounds() are in the unturned coordinates. Shadows inside a turn are painted unturned.
    void push_rotation(Point centre, float radians);
    void pop_rotation();
    // Whether a turn is being painted in.
    bool turned() const { return turned_ != nullptr; }

    void paint_image(const Bounds& bounds, const Image& image, ObjectFit fit,
                     const Corners<float>& radii = {});
    // The drawing fitted into the bounds, every part of it in `tint` at the part's own opacity.
    void paint_svg(const Bounds& bounds, const SvgDocument& svg, Color tint);

    void paint_line(const ShapedLine& line, Point origin, float line_height);
    void paint_paragraph(const WrappedLine& line, Point origin, float line_height);
    // A text element's layout in a box as wide as `width` (for centred and right-aligned rows). A text of
    // one row is copied from the picture it was last copied from, as the layout remembers it, while that
    // holds.
    void paint_text(const TextLayout& layout, Point origin, float width);
    // As paint_text, where the caller knows the opaque `under` lies beneath the text's glyphs with nothing
    // painted over it since (none: nothing is known). A row drawn from its picture is then copied from one
    // already blended over that colour rather than blended into the frame: the same pixels for less work.
    // Given `remembered`, which the caller keeps for this text from one frame to the next, a text of one row
    // is copied from the picture it was last copied from while that holds, and remembers the copy it makes:
    // the caller's own where a layout stands in several places at once (the diff's line numbers). Where the
    // caller's doesn't hold, the layout's own, the last copy made of it anywhere, may.
    void paint_text_over(const TextLayout& layout, Point origin, float width, std::optional<Color> under,
                         detail::RememberedCopy* remembered = nullptr);

    // For the layer's own elements that paint with Qt directly.
    QPainter& qpainter();

    // For an element that keeps a picture of what it painted over a plain colour and copies it into later
    // frames. The opaque colour every pixel of the whole device pixels around `bounds` that the clip lets
    // through holds now, where the painter knows one and writes the frame's own pixels there (outside
    // every group, turn and rounded clip); none otherwise.
    std::optional<Color> ground_under(const Bounds& bounds) const;
    // The frame's pixels of the whole device pixels around `bounds`, as painted so far, as a picture to
    // paint at them again (`paint_image` at those pixels, fit to fill); none where they aren't all on the
    // frame's own image and let through by the clip, as `ground_under` tells.
    std::optional<Image> frame_pixels(const Bounds& bounds);

  private:
    struct Layer;
    QPainter& current();
    QPainter& base();
    void set_up(QPainter& painter);
    // What is painted on the frame itself, outside every layer and turn: where the grounds are kept.
    detail::Grounds* grounds() const;
    // Notes that the pixels of `bounds` (cut to the clip) may have changed; with `fill`, that every
    // pixel of the part that shows on whole device pixels now holds that opaque colour.
    void note_painted(const Bounds& bounds, std::optional<Color> fill = std::nullopt);
    void note_painted_device(const QRect& device);
    // Notes a rounded ring of border widths `w` painted in `bounds`: all but the pixels its inside covers
    // wholly, which it leaves as they were.
    void note_rounded_ring(const Bounds& bounds, const Corners<float>& radii, const Edges<float>& w);
    // Notes the pixels a rounded fill of `color` in `bounds` covers wholly inside its border of widths `w`
    // (none for no border) as holding it: the rows between the inside's corners.
    void note_filled_inside(const Bounds& bounds, const Corners<float>& radii, const Edges<float>& w,
                            Color color);
    // Whether a picture copied here leaves what blending it would: not in a turn, through a rounded clip or
    // one the painter came with.
    bool copies_allowed() const { return !turned_ && rounded_clips_ == 0 && masks_allowed_; }
    // Whether every rounded clip pushed lets each of the device pixels `device` through whole, as a
    // rectangle would: there a shape is painted as through rectangular clips alone.
    bool clear_of_rounded_clips(const QRect& device) const;
    // Whether a fill of `bounds` in `color` would be the first paint and hide every pixel of the target.
    bool covers_target(const Bounds& bounds, Color color) const;
    // Fills a rounded box, or its ring of border widths `ring`, through a mask of its coverage made once and
    // kept, instead of building and rasterising its path. False, painting nothing, where the mask might not
    // give the path's pixels exactly.
    // Whether `bounds` lie on whole device pixels under `p`'s transform, a plain scale.
    bool whole_in_device(const QPainter& p, const Bounds& bounds) const;
    // A square fill, as QPainter fills it with antialiasing.
    void fill_rect(QPainter& p, const Bounds& bounds, Color color);
    // Whether a first fill over the whole target in `color` need only be made where the last frame painted
    // over its own such fill.
    bool over_leftover(Color color) const;
    // Fills with `color` the tiles the last frame painted on after its fill over the whole target.
    void refill_leftover(Color color);
    // Fills the target with the colour it is cleared to, as the first thing painted on it; where the last
    // frame's clear or fill over all of it tells, the device pixels `hidden` may be left out.
    void clear_target();
    void clear_target(const QRect& hidden);
    // Clears the target, when it is still to be cleared, before an opaque fill of `bounds` in `color` with
    // corners of these heights at its top and bottom: the fill hides the rows between them.
    void clear_before_fill(const Bounds& bounds, Color color, float top_radius, float bottom_radius);
    // Whether filling `bounds` with `color` would leave every pixel it reaches as it is.
    bool leaves_as_it_is(const Bounds& bounds, Color color) const;
    bool fill_through_mask(QPainter& p, const Bounds& bounds, const Corners<float>& radii,
                           const Edges<float>& ring, Color color);
    // The mask `fill_through_mask` blends, made once and kept, and its top left in device pixels; none
    // where it might not give the path's pixels exactly.
    const QImage* fill_mask(const QPainter& p, const Bounds& bounds, const Corners<float>& radii,
                            const Edges<float>& ring, Color color, QPoint& at);
    // Fills a small rounded box with `fill` and its ring of widths `ring` with `border` over pixels that all
    // hold one opaque colour: a copy of both masks blended over that colour, one over the other. False,
    // painting nothing, where its pixels can't be written so.
    bool fill_box_over_ground(QPainter& p, const Bounds& bounds, const Corners<float>& radii,
                              const Edges<float>& ring, Color fill, Color border);
    // Paints a small dashed box, filled with `fill` where one is given, over pixels that all hold one opaque
    // colour: a copy of the box drawn over that colour, made once and kept. False, painting nothing, where
    // that might not give the pixels painting it would.
    bool dashed_box_over_ground(QPainter& p, const Bounds& bounds, const Corners<float>& radii,
                                const Edges<float>& w, std::optional<Color> fill, Color border);
    // Fills a large rounded box of an opaque colour, or its solid ring, on whole device pixels: the rows
    // between its corners as square fills without antialiasing (left out where they hold its colour
    // already), and the rows of its corners each as a shape of its own, clipped to those rows. False,
    // painting nothing, where that might not give the path's pixels exactly.
    // Whether every pixel of `device` that `p` can reach holds the opaque `color`, as the grounds tell.
    bool holds(const QPainter& p, const QRect& device, Color color) const;
    bool fill_rounded_in_parts(QPainter& p, const Bounds& bounds, const Corners<float>& radii,
                               const Edges<float>& ring, Color color);
    // Writes the opaque `color` into the pixels of `device`, as a fill of it without antialiasing on `p`
    // would leave them. False, writing nothing, where Qt is to fill it: off the frame's own image, in a
    // group or a turn, through a clip that may cut it inside a pixel.
    bool write_fill(const QPainter& p, const QRect& device, Color color);
    // Blends the premultiplied `image` with its top left at `at` in device pixels over the frame's pixels,
    // as drawing it on `p` would, within `part` where one is given; an opaque one (`Image::opaque`) is
    // copied; with `kept_over`, a premultiplied one over one opaque colour is copied from its blend over
    // that colour (`kept_over_ground`), for an image drawn again and again, as masks and drawings are.
    // False, writing nothing, where Qt is to draw it, as for `write_fill`.
    bool write_image(const QPainter& p, const QPoint& at, const QImage& image, const QRect& part = QRect(),
                     bool kept_over = false);
    // Of the premultiplied `image` to be blended over the pixels `area` of `frame`: where every one of them
    // holds one opaque colour, as the grounds tell, the image blended over that colour, made once and kept
    // (a small image only); none elsewhere.
    // With `then`, the image blended over the colour and `then` (of the same size) over that.
    const QImage* kept_over_ground(const QImage& frame, const QRect& area, const QImage& image,
                                   const QImage* then = nullptr);
    // The opaque pixel every pixel of `area` of `frame` holds, as the grounds tell; none where they don't.
    std::optional<QRgb> ground_pixel(const QImage& frame, const QRect& area) const;
    // Whether a shape in `bounds` with these radii and border widths, drawn by Qt apart at the same place
    // within its device pixels, gives the pixels `p` would paint of it, its drawing copied or blended over
    // the frame: a plain scale, no clip but rectangles, full opacity, source-over, antialiasing, and every
    // coordinate on a 1/64 px grid.
    bool drawn_as_on_frame(const QPainter& p, const Bounds& bounds, const Corners<float>& radii,
                           const Edges<float>& w) const;
    // The frame's image where `p` paints on it as its pixels may be written beside it, `area` (device
    // pixels) cut to what of it the painter lets through; none where it can't be told so.
    QImage* writable_frame(const QPainter& p, QRect& area) const;
    // Fills `device` with the opaque `color` on `p` where the last frame left its largest fill of that
    // colour over the same pixels, only on the tiles whose pixels may since have changed. False, painting
    // nothing, elsewhere, or where its pixels can't be written.
    bool refill_kept(const QPainter& p, const QRect& device, Color color);
    struct OpStart;
    QPainter* base_ = nullptr;  // none until something is painted on an owned target
    std::unique_ptr<QPainter> owned_;
    QImage* target_ = nullptr;
    std::optional<Color> clear_;    // still to be filled on the target before it is painted
    std::optional<Color> cleared_;  // what the target was filled with before anything was painted
    // How the clear was made: over all of the target, or on the last frame's tiles but for the pixels of
    // `cleared_hidden_` in the columns of the whole tiles it holds; the order of the page's fill left to it;
    // the latest mark when the fill now being made began (the largest order outside every fill).
    bool cleared_all_ = false, cleared_tiles_ = false;
    QRect cleared_hidden_;
    // What of the tiles the clear left to the fill it was made for that fill has still to write: they hold
    // the last frame's paint, whatever the page's ground says of them.
    QRect left_to_fill_;
    std::uint64_t left_to_clear_ = 0, op_start_ = UINT64_MAX;
    int device_width_ = 1, device_height_ = 1;
    float scale_;
    PaintCache& cache_;
    std::vector<std::unique_ptr<Layer>> layers_;
    struct Clip {
        std::size_t layer;
        std::optional<Bounds> visible;
        bool rounded;
    };
    std::vector<Clip> clips_;
    // Of each rounded clip pushed, the device pixels it covers wholly between its corners' rows and between
    // its corners' columns (none where turned), as texts are told them.
    std::vector<QRect> covered_;
    int rounded_clips_ = 0;
    bool masks_allowed_ = true;
    bool fill_masks_ = true;
    bool plain_fills_ = true;
    bool fills_written_ = true;
    std::optional<Bounds> visible_;
    // The turns around what is painted now, in logical pixels (identity outside every turn), and what
    // each push changed.
    struct Turn;
    std::vector<Turn> turns_;
    std::unique_ptr<QTransform> turned_;  // none outside every turn
    std::unique_ptr<detail::Grounds> grounds_;
    detail::Leftover* leftover_ = nullptr;
    // The clip as Qt bounds it for the texts, asked once until a clip, a turn or a layer is pushed or
    // popped: the painter it was asked of and the changes it was asked after.
    struct TextClip;
    std::unique_ptr<TextClip> text_clip_;
    std::uint64_t clip_changes_ = 0;
    // What `writable_frame` works out of the painter's device and the clips pushed, asked once until a
    // clip, a turn or a layer is pushed or popped: the painter it was asked of and the changes it was asked
    // after; the frame's image (none where the device is no such image), its pixels, and those of them the
    // clips let through whole; with `cut`, a clip's edge lies inside a pixel, and only an area wholly inside
    // `reach` is let through.
    struct FrameReach {
        const QPainter* painter = nullptr;
        std::uint64_t changes = UINT64_MAX;
        QImage* image = nullptr;
        QRect frame, reach;
        bool cut = false;
    };
    mutable FrameReach frame_reach_;
    Bounds unturned(const Bounds& b) const;
};

}  // namespace tolvane_board::ui
