// Painting shaped text: glyph runs per row, decorations, selections.
#include <sys/mman.h>

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QString>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <bit>
#include <boost/container/small_vector.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <new>
#include <system_error>
#include <vector>

#include "lasting.hpp"
#include "ui/paint_fills.hpp"
#include "ui/paint_grounds.hpp"
#include "ui/row_pictures.hpp"
#include "ui/text_glyphs.hpp"
#include "ui/text_paragraph.hpp"
#include "ui/text_paths.hpp"

namespace tolvane_board::ui {

using namespace detail;

// ---- Painting ----

namespace detail {

namespace {

QColor qcolor(Color c) {
    return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

// The pixel of the opaque colour `c`, as Qt's colour of it gives it; the last asked is kept, as a screen of
// rows mostly stands on one colour.
QRgb opaque_pixel(Color c) {
    thread_local struct {
        std::optional<Color> colour;
        QRgb pixel = 0;
    } kept;
    if (kept.colour != c) {
        kept.pixel = qcolor(c).rgb();
        kept.colour = c;
    }
    return kept.pixel;
}

float snap(float v, float scale) {
    return std::round(v * scale) / scale;
}

// Fills `r` with `color` for a paragraph's row, its ground or a line: written into the frame's pixels where
// they can be, filled by Qt elsewhere. `visible` and `one_rect` tell the painter's clip, as `fill_reach`
// takes it. Out of line, and handed copies: a paragraph without fills pays for none of it.
[[gnu::noinline]] void fill_row_part(QPainter& painter, std::optional<QRectF> visible, bool one_rect,
                                     QRectF r, Color color) {
    if (!write_fill_within_pixels(painter, fill_reach(painter, visible, one_rect), r, color))
        painter.fillRect(r, qcolor(color));
}

// Returns the rectangle filled, empty where none is.
QRectF fill_snapped(QPainter& painter, std::optional<QRectF> visible, bool one_rect, float x0, float x1,
                    float y, float thickness, Color color, float scale) {
    float left = snap(x0, scale), right = snap(x1, scale);
    float top = snap(y, scale);
    float height = std::max(1.0f / scale, snap(thickness, scale));
    if (right <= left) return {};
    const QRectF filled(left, top, right - left, height);
    fill_row_part(painter, visible, one_rect, filled, color);
    return filled;
}

// Returns a rectangle that holds every pixel the line can change.
QRectF wavy(QPainter& painter, float x0, float x1, float y, float thickness, Color color) {
    QPainterPath path;
    float amplitude = std::max(1.0f, thickness);
    float step = amplitude * 2;
    path.moveTo(x0, y);
    bool up = true;
    for (float x = x0; x < x1; x += step) {
        float next = std::min(x1, x + step);
        path.quadTo((x + next) / 2, y + (up ? -amplitude : amplitude), next, y);
        up = !up;
    }
    QPen pen(qcolor(color));
    pen.setWidthF(thickness);
    painter.strokePath(path, pen);
    const qreal reach = thickness + 1;
    return path.boundingRect().adjusted(-reach, -reach, reach, reach);
}

// A row's glyph runs, each Qt line's runs at its place in the row, on the row's baseline. Merged, the
// runs that follow one another in one font and colour (a row's words, each laid out on a Qt line of its
// own) become one run drawn in one call, in the same order. Every glyph lands where it did: its place is
// the same sum of float coordinates and whole 1/64 px steps either way, which doubles add exactly.
// A pen of one colour, made once: pens are shared, so the rows painted in a colour hold one between them.
const QPen& pen_for(Color color) {
    using Key = std::array<std::uint32_t, 4>;
    static tolvane::Lasting<std::map<Key, QPen>> kept;
    auto& pens = kept.get();
    const Key key{std::bit_cast<std::uint32_t>(color.r), std::bit_cast<std::uint32_t>(color.g),
                  std::bit_cast<std::uint32_t>(color.b), std::bit_cast<std::uint32_t>(color.a)};
    // The few colours asked last, told apart from the rest without a search of the map: a row's runs
    // mostly take turns among a text's colour, its code's and its links'. Their pens stay where the map
    // keeps them until it is cleared, which forgets them too.
    struct Recent {
        Key key;
        const QPen* pen = nullptr;
    };
    static std::array<Recent, 4> recent;
    static std::size_t next = 0;
    for (const Recent& known : recent) {
        if (known.pen && known.key == key) return *known.pen;
    }
    auto found = pens.find(key);
    if (found == pens.end()) {
        // A bound on what is kept: colours come from styles, which are few, but nothing stops more.
        if (pens.size() >= 1024) {
            pens.clear();
            recent = {};
        }
        found = pens.emplace(key, QPen(qcolor(color))).first;
    }
    recent[next] = {key, &found->second};
    next = (next + 1) % recent.size();
    return found->second;
}

// How far a glyph of the font can leave ink to each side of its place, in pixels: the font's box of all
// its glyphs (from its "head" table) at the font's size, with room for what hinting, antialiasing and a
// made-up bold add. None when the font does not say.
struct InkReach {
    qreal left = 0;    // at most 0: ink starts no further left than place + left
    qreal right = 0;   // ink ends no further right than place + right
    qreal top = 0;     // at most 0: ink starts no higher than place + top
    qreal bottom = 0;  // ink ends no lower than place + bottom
};

std::optional<InkReach> ink_reach(const QRawFont& font) {
    static tolvane::Lasting<std::vector<std::pair<QRawFont, std::optional<InkReach>>>> kept;
    auto& reaches = kept.get();
    // The one found moves a place forward: the faces a frame's rows use most are found after few asks.
    for (std::size_t i = 0; i < reaches.size(); ++i) {
        if (reaches[i].first == font) {
            if (i == 0) return reaches[0].second;
            std::swap(reaches[i], reaches[i - 1]);
            return reaches[i - 1].second;
        }
    }
    std::optional<InkReach> reach;
    const QByteArray head = font.fontTable("head");
    if (head.size() >= 54) {
        auto word = [&](int at) {
            return static_cast<std::int16_t>((static_cast<std::uint8_t>(head[at]) << 8) |
                                             static_cast<std::uint8_t>(head[at + 1]));
        };
        const auto units = static_cast<std::uint16_t>(word(18));
        if (units > 0) {
            const qreal scale = font.pixelSize() / units;
            const qreal pad = 2 + font.pixelSize() / 4;
            // The table's y grows upwards from the baseline; a glyph's place grows downwards.
            reach = InkReach{
                std::min<qreal>(0, word(36) * scale) - pad, std::max<qreal>(0, word(40) * scale) + pad,
                std::min<qreal>(0, -word(42) * scale) - pad, std::max<qreal>(0, -word(38) * scale) + pad};
        }
    }
    // A bound on what is kept: faces and sizes in use are few, but nothing stops more.
    if (reaches.size() >= 64) reaches.clear();
    reaches.emplace_back(font, reach);
    return reach;
}

thread_local std::size_t glyphs_handed = 0;
thread_local std::size_t copies_drawn = 0;
thread_local std::size_t pictures_written = 0;

// Draws the glyphs of a run that can leave ink between `visible`'s left and right edges, in their order:
// the others would change no pixel, and a long row shown in part costs only what shows of it. Runs that
// draw lines of their own along their glyphs, or stand for part of a ligature, are drawn whole.
void draw_shown(QPainter& painter, QPointF origin, const QGlyphRun& glyphs,
                const std::optional<QRectF>& visible) {
    const QGlyphRun::GlyphRunFlags whole{QGlyphRun::Overline, QGlyphRun::Underline, QGlyphRun::StrikeOut,
                                         QGlyphRun::SplitLigature};
    const QList<QPointF> positions = glyphs.positions();
    const std::optional<InkReach> reach =
        visible && !(glyphs.flags() & whole) ? ink_reach(glyphs.rawFont()) : std::nullopt;
    if (!reach) {
        glyphs_handed += static_cast<std::size_t>(positions.size());
        painter.drawGlyphRun(origin, glyphs);
        return;
    }
    const qreal after = visible->left() - origin.x() - reach->right;
    const qreal before = visible->right() - origin.x() - reach->left;
    auto shows = [&](const QPointF& at) { return at.x() > after && at.x() < before; };
    // One pass: a run that shows whole is drawn as it is, and the glyphs of one that doesn't are gathered
    // from the first that is left out on.
    const auto first_out = std::find_if_not(positions.begin(), positions.end(), shows);
    if (first_out == positions.end()) {
        glyphs_handed += static_cast<std::size_t>(positions.size());
        painter.drawGlyphRun(origin, glyphs);
        return;
    }
    const QList<quint32> indexes = glyphs.glyphIndexes();
    const qsizetype kept = first_out - positions.begin();
    QList<quint32> shown_indexes = indexes.first(kept);
    QList<QPointF> shown_positions = positions.first(kept);
    for (qsizetype k = kept + 1; k < positions.size(); ++k) {
        if (!shows(positions[k])) continue;
        shown_indexes.append(indexes[k]);
        shown_positions.append(positions[k]);
    }
    if (shown_positions.isEmpty()) return;
    glyphs_handed += static_cast<std::size_t>(shown_positions.size());
    QGlyphRun part = glyphs;
    part.setGlyphIndexes(shown_indexes);
    part.setPositions(shown_positions);
    painter.drawGlyphRun(origin, part);
}

// ---- Storage of pictures' pixels ----
//
// Rows first seen are pictured by the thousand, each a few dozen KiB: allocated one by one from the heap,
// every fresh page of them costs the system a fault, and what pictures let go leaves the heap in pieces
// of other sizes. Their pixels are kept instead in blocks of a few sizes, carved from spans asked of the
// system in one piece (populated at once, the next one on another thread before it is needed), and a block
// let go is kept for the next picture of its size.
class PixelStore {
  public:
    // Blocks are whole steps of this many bytes, their header included.
    static constexpr std::size_t STEP = 1024;
    // Larger pictures take the heap: few rows are this large.
    static constexpr std::size_t MOST_BLOCK = std::size_t{256} << 10;
    static constexpr std::size_t SPAN = std::size_t{2} << 20;
    // Past this many bytes of spans, a picture whose size has no block let go takes a larger one, or else
    // the heap: the spans are never handed back, and pictures of ever other sizes must not keep asking.
    static constexpr std::size_t MOST_SPANS = ROW_PICTURE_BYTES + ROW_PICTURE_BYTES / 4;

    // An image over a block of the store, its lines packed; null where it is not to be had (a picture too
    // large, or no span from the system), to be made on the heap instead.
    QImage image(int width, int height, QImage::Format format) {
        if (width <= 0 || height <= 0) return {};
        const std::size_t line = static_cast<std::size_t>(width) * sizeof(QRgb);
        const std::size_t size = (HEADER + line * static_cast<std::size_t>(height) + STEP - 1) / STEP;
        if (size * STEP > MOST_BLOCK) return {};
        std::byte* block = take(size);
        if (!block) return {};
        return QImage(reinterpret_cast<uchar*>(block + HEADER), width, height, static_cast<qsizetype>(line),
                      format, &PixelStore::let_go, block);
    }
    // How many images were made over blocks let go before.
    std::size_t reused() const { return reused_; }
    // Has the next span made ready on another thread now, unless one is being made or the bound is reached.
    void make_ready() { make_next_ready(); }
    // How many spans were mapped on the store's own thread, as a picture asked for them.
    std::size_t mapped_here() const { return mapped_here_; }

  private:
    // A block's first bytes: which store it came from and its size in steps. The pixels follow, aligned
    // as the heap's would be for the painter's wide loads.
    struct Header {
        PixelStore* store;
        std::size_t size;
    };
    static constexpr std::size_t HEADER = 64;
    static constexpr std::size_t SIZES = MOST_BLOCK / STEP;
    // From this many spans on, the next is made ready before it is asked for; from the one before, once
    // half its span is taken. A store that holds one holds none unused, and the board's screens at rest
    // picture within the first half of a second, while a view scrolled onto rows never seen (a long
    // conversation read upwards) meets its third span within a few frames of its second, and would wait
    // for it to be populated.
    static constexpr std::size_t RESERVE_FROM = 3;
    // How much of a span is populated in one ask of the system.
    static constexpr std::size_t POPULATED_AT_ONCE = std::size_t{64} << 10;

    std::byte* take(std::size_t size) {
        if (std::byte* block = reuse(size)) return block;
        if (static_cast<std::size_t>(end_ - next_) < size * STEP) {
            if (spans_ * SPAN >= MOST_SPANS) {
                // What is let go past the bound serves larger sizes too, up to twice as large.
                for (std::size_t larger = size + 1; larger <= std::min(SIZES, 2 * size); ++larger) {
                    if (std::byte* block = reuse(larger)) return block;
                }
                return nullptr;
            }
            if (!new_span()) return nullptr;
        }
        std::byte* block = next_;
        next_ += size * STEP;
        ::new (static_cast<void*>(block)) Header{this, size};
        if (spans_ + 1 == RESERVE_FROM && static_cast<std::size_t>(end_ - next_) < SPAN / 2)
            make_next_ready();
        return block;
    }
    std::byte* reuse(std::size_t size) {
        std::vector<std::byte*>& blocks = free_[size - 1];
        if (blocks.empty()) return nullptr;
        std::byte* block = blocks.back();
        blocks.pop_back();
        ++reused_;
        return block;
    }
    bool new_span() {
        // The rest of the span in hand is a block of its own, for a picture of that size.
        const auto rest = static_cast<std::size_t>(end_ - next_) / STEP;
        if (rest > 0) {
            ::new (static_cast<void*>(next_)) Header{this, rest};
            free_[std::min(rest, SIZES) - 1].push_back(next_);
        }
        next_ = end_ = nullptr;
        // A span being made ready is waited for rather than another mapped here: what is left of its making
        // takes no longer than all of another's.
        std::byte* span = reserve_.valid() ? reserve_.get() : nullptr;
        if (!span) {
            span = map_span();
            ++mapped_here_;
        }
        if (!span) return false;
        next_ = span;
        end_ = span + SPAN;
        ++spans_;
        if (spans_ >= RESERVE_FROM) make_next_ready();
        return true;
    }
    // The next span is mapped and populated on another thread: the system's zeroing of a span's fresh
    // pages costs the frame that meets them a few milliseconds, and a store that grows (a log streaming
    // past pictures a span's worth every few ticks) meets them again and again.
    void make_next_ready() {
        if (reserve_.valid() || (spans_ + 1) * SPAN > MOST_SPANS) return;
        try {
            reserve_ = std::async(std::launch::async, &PixelStore::map_span);
        } catch (const std::system_error&) {
            // No thread to be had: the next span is mapped when it is asked for, as the first ones.
        }
    }
    // A span asked of the system, aligned to its size and populated; null where the system has none.
    static std::byte* map_span() {
        // Twice the span is asked for, and what lies outside a span's alignment given back, so the span
        // can be made of huge pages.
        void* asked = ::mmap(nullptr, 2 * SPAN, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (asked == MAP_FAILED) return nullptr;
        const auto at = reinterpret_cast<std::uintptr_t>(asked);
        const std::uintptr_t start = (at + SPAN - 1) & ~(SPAN - 1);
        if (start > at) ::munmap(asked, start - at);
        if (start + SPAN < at + 2 * SPAN) ::munmap(reinterpret_cast<void*>(start + SPAN), at + SPAN - start);
        auto* span = reinterpret_cast<std::byte*>(start);
        // Populated a piece at a time, in small pages (both hints: a system without them hands pages as
        // they are first written). The system holds the process's map of memory while it populates, and
        // the UI thread's heap waits on that map to grow: a span populated at once, in one huge page, held
        // it for the milliseconds the system takes to hand that page, and the frame the heap grew in
        // waited with it.
        ::madvise(span, SPAN, MADV_NOHUGEPAGE);
#ifdef MADV_POPULATE_WRITE
        for (std::size_t piece = 0; piece < SPAN; piece += POPULATED_AT_ONCE)
            ::madvise(span + piece, POPULATED_AT_ONCE, MADV_POPULATE_WRITE);
#endif
        return span;
    }
    // The image's cleanup: its block is kept for the next picture of its size, by the store it came from.
    // A picture never leaves the thread whose pictures keep it, so that store is this thread's.
    static void let_go(void* info) {
        auto* block = static_cast<std::byte*>(info);
        const Header& header = *std::launder(reinterpret_cast<Header*>(block));
        header.store->free_[std::min(header.size, SIZES) - 1].push_back(block);
    }

    std::array<std::vector<std::byte*>, SIZES> free_;
    std::byte* next_ = nullptr;
    std::byte* end_ = nullptr;
    std::size_t spans_ = 0;
    std::size_t reused_ = 0;
    std::size_t mapped_here_ = 0;
    std::future<std::byte*> reserve_;  // the next span, being made ready
};

PixelStore& pixel_store() {
    thread_local tolvane::Lasting<PixelStore> kept;
    return kept.get();
}

// A picture's image of `width` × `height`: over a block of the store where one is to be had, else on the
// heap. Its pixels are as they were left, to be written whole.
QImage picture_image(int width, int height, QImage::Format format) {
    QImage image = pixel_store().image(width, height, format);
    return image.isNull() ? QImage(width, height, format) : image;
}

// A kept copy of `area` of `image`, in `format` (one of the same depth).
QImage picture_copy(const QImage& image, const QRect& area, QImage::Format format) {
    QImage copy = picture_image(area.width(), area.height(), format);
    const auto line = static_cast<std::size_t>(area.width()) * sizeof(QRgb);
    // The lines are reached from the first by their strides: asking each image for each line's address
    // costs it a check of sharing and bounds that a short row's copy of a line costs no more than.
    uchar* to = copy.bits();
    const uchar* from = image.constBits() + area.top() * image.bytesPerLine() +
                        static_cast<qsizetype>(area.left() * sizeof(QRgb));
    const qsizetype to_stride = copy.bytesPerLine(), from_stride = image.bytesPerLine();
    for (int y = 0; y < area.height(); ++y, to += to_stride, from += from_stride) std::memcpy(to, from, line);
    return copy;
}

// ---- Pictures of rows ----
//
// Qt's cost of drawing glyphs is mostly per run, not per pixel: a row of a few coloured runs is drawn many
// times faster from a picture of it. A row is painted into its picture as it would be into the frame, at
// the same scale and at the same place within a device pixel, so every glyph is rasterised alike; the
// picture is then blended in whole device pixels.

bool row_pictures_on = true;
bool pictures_over_colours_on = true;
bool straight_grounds_on = true;
bool written_pictures_on = true;
bool copies_remembered_on = true;
thread_local std::size_t remembered_copies = 0;
bool ink_from_glyphs_on = true;
bool in_place_on = true;
thread_local std::size_t pictured_in_place = 0;

// Rows wider or taller than this are drawn as glyphs: a long minified line would make a picture as large
// as itself, and only the part in the clip is drawn of it anyway.
constexpr int PICTURE_MOST_WIDTH = 4096;
constexpr int PICTURE_MOST_HEIGHT = 512;
// Wider rows over an opaque colour the painter is told lies under them are pictured in tiles this wide, of
// which only those in view are made and copied: a long line scrolled sideways shows a screen of it.
constexpr int TILE_WIDTH = 1024;

// Whether rows stay in view: how many rows this thread has drawn for the first time, and how many of them
// it drew again, of late. Where at least half do, a row is pictured the first time it is drawn, which
// spares it being drawn as glyphs once and then again into its picture; where most rows show for one frame
// only (a log streaming past), it is drawn as glyphs and pictured only if it shows again. A screen of rows
// new at once counts as staying until they are seen again or not. A picture made the first time pays only
// where it is copied over a ground: where rows pictured of late over no ground the painter knew number
// more than one in four of the rows drawn the first time, rows are pictured on their second frame again.
// Rows drawn for the first time, or found pictured the first time and not drawn since: rows new to what a
// screen shows.
thread_local std::size_t met_afresh = 0;

struct Sights {
    static constexpr std::uint32_t GRACE = 32;
    std::uint32_t first = 0;
    std::uint32_t again = 0;
    std::uint32_t groundless = 0;
    void seen() {
        ++met_afresh;
        if (++first > 256) {
            first /= 2;
            again /= 2;
            groundless /= 2;
        }
    }
    bool rows_stay() const { return 2 * again + GRACE >= first && 4 * groundless <= first; }
    // A row seen once, or pictured the first time, drawn again: it stays.
    void again_of(RowPicture& found) {
        ++again;
        met_afresh += found.fresh;
        found.fresh = false;
    }
};
thread_local Sights sights;
// Rows painted ahead of their frame are to stay.
thread_local bool painting_ahead = false;
bool pictured_first_time() {
    return painting_ahead || sights.rows_stay();
}

RowPictures& kept_pictures() {
    thread_local tolvane::Lasting<RowPictures> kept;
    return kept.get();
}

// Where a row's glyphs can leave ink, from its origin: about each glyph's place, what its font can reach.
// None where the fonts' reach doesn't bound the ink: a font that doesn't say how far it reaches, or runs
// that draw lines of their own. Left of right when the row has no glyphs.
struct InkBounds {
    qreal left = std::numeric_limits<qreal>::max();
    qreal right = std::numeric_limits<qreal>::lowest();
    qreal top = std::numeric_limits<qreal>::max();
    qreal bottom = std::numeric_limits<qreal>::lowest();
};

std::optional<InkBounds> ink_bounds(const Paragraph::PaintedRow& runs) {
    const QGlyphRun::GlyphRunFlags own_lines{QGlyphRun::Overline, QGlyphRun::Underline, QGlyphRun::StrikeOut};
    InkBounds bounds;
    for (const Paragraph::Painted& run : runs) {
        if (run.glyphs.flags() & own_lines) return std::nullopt;
        const std::optional<InkReach> reach = ink_reach(run.glyphs.rawFont());
        if (!reach) return std::nullopt;
        const Places& places = run.places;
        if (places.left > places.right) continue;
        // The run's extreme places, then the reach about them: adding rounds monotonically, so the sums at
        // the extremes are the extremes of the glyphs' sums.
        bounds.left = std::min(bounds.left, run.offset.x() + places.left + reach->left);
        bounds.right = std::max(bounds.right, run.offset.x() + places.right + reach->right);
        bounds.top = std::min(bounds.top, run.offset.y() + places.top + reach->top);
        bounds.bottom = std::max(bounds.bottom, run.offset.y() + places.bottom + reach->bottom);
    }
    return bounds;
}

// The row's runs as Qt is handed them for a row whose origin is at `origin`.
std::span<const GlyphRunAt> runs_at(const Paragraph::PaintedRow& runs, QPointF origin) {
    thread_local tolvane::Lasting<std::vector<GlyphRunAt>> kept;
    std::vector<GlyphRunAt>& at = kept.get();
    at.clear();
    for (const Paragraph::Painted& run : runs) at.push_back({&run.glyphs, &run.pen, origin + run.offset});
    return at;
}

// A row is painted onto a canvas the thread keeps, and only its ink is copied out of it: an image made for
// each row would cost its allocation, the fresh pages the system hands it and then a second copy to cut it.
// The canvas grows to the largest picture asked of it, which the picture's bounds bound. Returns it with at
// least `width` × `height` pixels, as they were left: what is read of it is to be filled first
// (`fill_ground`).
QImage& canvas(QImage::Format format, int width, int height) {
    thread_local tolvane::Lasting<std::array<QImage, 2>> kept;
    return kept_image(kept.get(), format, width, height);
}

// Fills `area` of the canvas `image` with `ground`, as the pixel QImage::fill gives it.
void fill_ground(QImage& image, const QRect& area, QColor ground) {
    fill_area(image, area,
              image.format() == QImage::Format_RGB32 ? ground.rgb() : qPremultiply(ground.rgba()));
}

// The canvas rows are painted on over transparency, kept apart from the one painted over colours: it is
// transparent but where the last row left ink (`inked`), so only that is cleared for the next.
struct ClearCanvas {
    QImage image;
    QRect inked;
};

// The canvas with its top left `width` × `height` pixels transparent, to be painted and then copied from,
// and `inked` to be set to where the painting left ink in it.
ClearCanvas& clear_canvas(int width, int height) {
    thread_local tolvane::Lasting<ClearCanvas> kept;
    ClearCanvas& canvas = kept.get();
    QImage& image = canvas.image;
    if (image.width() < width || image.height() < height) {
        image = QImage(std::max(width, image.width()), std::max(height, image.height()),
                       QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        canvas.inked = QRect();
    }
    const QRect dirty = canvas.inked;
    for (int y = dirty.top(); y <= dirty.bottom(); ++y)
        std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)) + dirty.left(), dirty.width(), QRgb{0});
    canvas.inked = QRect();
    return canvas;
}

// The row painted on its own, with `phase` the place of its origin within a device pixel; none when it
// can't be: a font that doesn't say how far its ink reaches, runs that draw lines of their own, a row too
// large. Its image is the canvas's, good until the canvas is painted again: copied to be kept.
RowPicture picture_on_canvas(const Paragraph::PaintedRow& runs, qreal scale, QPointF phase,
                             QPainter::RenderHints hints) {
    const std::optional<InkBounds> ink = ink_bounds(runs);
    if (!ink || ink->left > ink->right) return {};
    const int x0 = static_cast<int>(std::floor(phase.x() + ink->left * scale));
    const int x1 = static_cast<int>(std::ceil(phase.x() + ink->right * scale));
    const int y0 = static_cast<int>(std::floor(phase.y() + ink->top * scale));
    const int y1 = static_cast<int>(std::ceil(phase.y() + ink->bottom * scale));
    if (x1 - x0 > PICTURE_MOST_WIDTH || y1 - y0 > PICTURE_MOST_HEIGHT) return {};
    const int width = x1 - x0, height = y1 - y0;
    ClearCanvas& clear = clear_canvas(width, height);
    QImage& image = clear.image;
    {
        QPainter painter(&image);
        painter.setRenderHints(hints);
        // Only what is read of it is inked: what is cleared for the next row is what was read.
        painter.setClipRect(QRect(0, 0, width, height));
        painter.setTransform(QTransform(scale, 0, 0, scale, phase.x() - x0, phase.y() - y0));
        for (const Paragraph::Painted& run : runs) {
            painter.setPen(run.pen);
            draw_shown(painter, run.offset, run.glyphs, std::nullopt);
        }
    }
    // Cut to the ink: the room left for what a font may reach is mostly empty, and every pixel of a picture
    // is blended each time it is drawn.
    const std::optional<QRect> inked = ink_extent(image, width, height, 0, 0xff000000u);
    if (!inked) return RowPicture::blank_row();
    clear.inked = *inked;
    return RowPicture::of(image_part(image, *inked), QPoint(x0, y0) + inked->topLeft());
}

// The row's picture blended over the opaque `under` as a frame blends it, each pixel the one blending the
// picture into the frame would leave over that colour. Kept as an image without alpha, which the painter
// copies rather than blends.
RowPicture blended_over(const RowPicture& picture, QRgb under) {
    // The raster engine's source-over of a premultiplied pixel onto an opaque one, the same on frames with
    // alpha and without, worked here: a painter started on each small picture cost more than its blend. Its
    // every pixel is the picture's plus the ground scaled by what the picture's alpha leaves of it (the
    // ground whole under no ink, nothing under full ink), which over one ground depends on that alpha alone.
    auto byte_mul = [](QRgb x, std::uint32_t a) {
        std::uint64_t t = ((std::uint64_t{x} | (std::uint64_t{x} << 24)) & 0x00ff00ff00ff00ffULL) * a;
        t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
        t &= 0x00ff00ff00ff00ffULL;
        return static_cast<QRgb>(t) | static_cast<QRgb>(t >> 24);
    };
    // The table of the ground last blended over is kept: a screen of rows mostly stands on one ground.
    struct Left {
        QRgb ground = 0;  // never a ground's: grounds are opaque
        std::array<QRgb, 256> of{};
    };
    thread_local Left kept;
    const QRgb ground = under | 0xff000000u;
    if (kept.ground != ground) {
        for (std::uint32_t alpha = 0; alpha < 256; ++alpha) kept.of[alpha] = byte_mul(ground, 255 - alpha);
        kept.ground = ground;
    }
    const std::array<QRgb, 256>& left = kept.of;
    const int width = picture.image.width(), height = picture.image.height();
    QImage image = picture_image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(picture.image.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) to[x] = from[x] + left[qAlpha(from[x])];
    }
    return RowPicture::of(std::move(image), picture.offset);
}

// Where the top left `width` × `height` pixels of `image`, painted on the opaque `under`, differ from it: a
// copy of them, kept without alpha, or a blank picture.
RowPicture cut_to_ink(const QImage& image, int width, int height, QPoint offset, QRgb under) {
    const std::optional<QRect> inked = ink_extent(image, width, height, under | 0xff000000u, 0xffffffffu);
    if (!inked) return RowPicture::blank_row();
    return RowPicture::of(picture_copy(image, *inked, QImage::Format_RGB32), offset + inked->topLeft());
}

// The hints a painter starts with, which those it is given are added to.
QPainter::RenderHints painters_hints() {
    static const QPainter::RenderHints hints = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        const QPainter painter(&image);
        return painter.renderHints();
    }();
    return hints;
}

// The part of a row too wide for one picture that lies from `lo` to `hi` device pixels right of the whole
// device pixel its origin is in, `phase` the origin's place within that pixel: the row painted straight onto
// the opaque `under` in a frame's `format` clipped to those pixels, as it would be onto the frame where
// that colour lies, so each pixel is the one drawing it there leaves. None where the row can't be pictured:
// a font that doesn't say how far its ink reaches, or runs that draw lines of their own.
std::optional<RowPicture> tile_over(const Paragraph::PaintedRow& runs, qreal scale, QPointF phase,
                                    QPainter::RenderHints hints, int lo, int hi, QRgb under,
                                    QImage::Format format) {
    const std::optional<InkBounds> ink = ink_bounds(runs);
    if (!ink) return std::nullopt;
    if (ink->left > ink->right) return RowPicture::blank_row();
    const int y0 = static_cast<int>(std::floor(phase.y() + ink->top * scale));
    const int y1 = static_cast<int>(std::ceil(phase.y() + ink->bottom * scale));
    if (y1 - y0 > PICTURE_MOST_HEIGHT) return std::nullopt;
    const QRect read(0, 0, hi - lo, y1 - y0);
    QImage& image = canvas(format, read.width(), read.height());
    // A painter is started on the canvas only where Qt draws a glyph: most rows' glyphs are all copied. Only
    // the pixels the glyphs can change are filled and read where their pictures tell them, and where every
    // glyph is copied, their ink's box is the picture's.
    struct Canvas final : GlyphCanvas {
        QImage& image;
        QTransform placed_at;
        QPainter::RenderHints hints;
        QRect read;  // what is filled and read
        QColor ground;
        std::optional<QPainter> started;
        bool exactly = false;  // `read` is the box of the pixels the glyphs changed
        bool filled = false;
        Canvas(QImage& image, const QTransform& placed, QPainter::RenderHints hints, const QRect& read,
               QColor ground)
            : image(image), placed_at(placed), hints(hints), read(read), ground(ground) {}
        QPainter& painter() override {
            if (!filled) {
                fill_ground(image, read, ground);
                filled = true;
            }
            if (!started) {
                started.emplace(&image);
                started->setRenderHints(hints);
                started->setTransform(placed_at);
            }
            return *started;
        }
        bool placed(const std::optional<QRect>& changes, bool exact) override {
            if (changes && ink_from_glyphs_on) {
                read = exact ? *changes : *changes & read;
                exactly = exact;
            }
            fill_ground(image, read, ground);
            filled = true;
            return true;
        }
    } canvas(image, QTransform(scale, 0, 0, scale, phase.x() - lo, phase.y() - y0), hints, read,
             QColor::fromRgb(under));
    // The tile in the row's own pixels: only the glyphs that can leave ink in it are drawn.
    const QRectF tile(QPointF((lo - phase.x()) / scale, (y0 - phase.y()) / scale),
                      QPointF((hi - phase.x()) / scale, (y1 - phase.y()) / scale));
    // What is read of the canvas holds the ground: the glyphs are copied from their pictures over it.
    if (const std::optional<GlyphsDrawn> drawn =
            draw_glyphs_over(canvas, canvas.placed_at, static_cast<int>(hints | painters_hints()), image,
                             runs_at(runs, QPointF()), under, read, read, nullptr)) {
        glyphs_handed += drawn->handed;
    } else {
        for (const Paragraph::Painted& run : runs) {
            canvas.painter().setPen(run.pen);
            draw_shown(canvas.painter(), run.offset, run.glyphs, tile);
        }
    }
    canvas.started.reset();
    const QRect& kept = canvas.read;
    if (kept.isEmpty()) return RowPicture::blank_row();
    if (canvas.exactly)
        return RowPicture::of(picture_copy(image, kept, QImage::Format_RGB32),
                              QPoint(lo, y0) + kept.topLeft());
    return cut_to_ink(image_part(image, kept), kept.width(), kept.height(), QPoint(lo, y0) + kept.topLeft(),
                      under);
}

QImage::Format frame_format(const QPainter& painter);

// Writes the lines of a picture without alpha, packed at `pixels`, into the frame's pixels at `area`, where
// the frame `painter` paints on is an image of its own and `shown` (the clip in device pixels, if there is
// one) covers them wholly: true where it did.
bool write_picture(QPainter& painter, const QRect& area, const QRgb* pixels,
                   const std::optional<QRectF>& shown) {
    auto* frame = static_cast<QImage*>(painter.device());
    QRect whole = frame->rect();
    if (shown) whole &= whole_pixels(*shown);
    if (!whole.contains(area) || !frame->isDetached()) return false;
    const qsizetype stride = frame->bytesPerLine();
    copy_lines(frame->bits() + area.top() * stride + area.left() * static_cast<qsizetype>(sizeof(QRgb)),
               stride, pixels, area.width(), area.height());
    ++pictures_written;
    return true;
}

// What a caller of `draw_picture` has worked out already: the frame's format (`frame_format`) and the
// clip in device pixels.
struct PictureSetting {
    std::optional<QImage::Format> format;
    std::optional<QRectF> shown;
};

// Draws a picture whose top left is at `at` in device pixels, `visible` the painter's clip if it has one. A
// picture without alpha in the pixels the clip covers wholly is written straight into the frame's: what
// Qt's copy of its lines leaves, the same bytes, without the cost of its call: true where it was.
bool draw_picture(QPainter& painter, const QTransform& world, QPoint at, const QImage& image,
                  const std::optional<QRectF>& visible, const PictureSetting& known = {}) {
    if (written_pictures_on && image.format() == QImage::Format_RGB32 &&
        (known.format ? *known.format : frame_format(painter)) != QImage::Format_Invalid &&
        image.bytesPerLine() == static_cast<qsizetype>(image.width() * sizeof(QRgb)) &&
        write_picture(
            painter, QRect(at, image.size()), reinterpret_cast<const QRgb*>(image.constBits()),
            visible ? std::optional(known.shown ? *known.shown : world.mapRect(*visible)) : std::nullopt))
        return true;
    // At a scale of 1 the picture is drawn as it stands: setting a transform costs more than the copy of a
    // short row.
    if (world.isIdentity()) {
        painter.drawImage(at, image);
        return false;
    }
    painter.setWorldTransform(QTransform());
    painter.drawImage(at, image);
    painter.setWorldTransform(world);
    return false;
}

// The frame's format where a picture blended over an opaque colour beforehand shows as the picture blended
// into the frame there would: an image whose blend that colour's own picture can reproduce, painted plainly.
// Invalid elsewhere.
QImage::Format frame_format(const QPainter& painter) {
    const QImage* image = detail::frame_image(painter.device());
    if (!image) return QImage::Format_Invalid;
    if (painter.opacity() != 1 || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return QImage::Format_Invalid;
    return image->format();
}

// What drawing a row from its picture or copying its glyphs asks of the painter, told once for all the rows
// of a paragraph: nothing a row draws changes it.
struct PainterSetting {
    QTransform world;
    // Turned by nothing but a scale, alike both ways, and painting through the raster engine in device
    // pixels of its own.
    bool device_pixels = false;
    QImage::Format frame = QImage::Format_Invalid;  // `frame_format`
    // The frame painted on, where `frame` is valid.
    const QImage* image = nullptr;
};
PainterSetting painter_setting(const QPainter& painter) {
    PainterSetting setting;
    setting.world = painter.worldTransform();
    const QTransform& world = setting.world;
    const QPaintEngine* engine = painter.paintEngine();
    setting.device_pixels = world.type() <= QTransform::TxScale && world.m11() == world.m22() &&
                            world.m11() > 0 && painter.deviceTransform() == world && engine &&
                            engine->type() == QPaintEngine::Raster;
    setting.frame = frame_format(painter);
    if (setting.frame != QImage::Format_Invalid) setting.image = static_cast<const QImage*>(painter.device());
    return setting;
}

// The pixel at `at` of the frame `setting` tells, made opaque: what `QImage::pixel` gives, read from the
// frame's line without its call where the frame's format needs no sum to tell it.
QRgb opaque_frame_pixel(const PainterSetting& setting, QPoint at) {
    const QRgb held = reinterpret_cast<const QRgb*>(setting.image->constScanLine(at.y()))[at.x()];
    // A premultiplied pixel is its colour as it stands only where it is opaque.
    if (setting.frame == QImage::Format_RGB32 || qAlpha(held) == 255) return held | 0xff000000u;
    return setting.image->pixel(at) | 0xff000000u;
}

// Draws a row too wide for one picture from its tiles in `visible`, `row` the key of its picture over the
// colour under it and its origin at `whole` + `phase` in device pixels, and widens `drawn` by each tile
// drawn. False, drawing nothing, where the row is to be drawn as glyphs: until every tile in view is made,
// or where one can't be.
bool draw_tiles(QPainter& painter, const Paragraph::PaintedRow& runs, const PictureKey& row, QPointF whole,
                QPointF phase, const QRectF& visible, QRgb under, QImage::Format format, QRect& drawn_at) {
    const QTransform world = painter.worldTransform();
    RowPictures& pictures = kept_pictures();
    const qreal whole_x = whole.x(), whole_y = whole.y();
    // The tiles in view, each made the second time it is in view; the row is drawn as glyphs until every
    // one of them is.
    const QRectF shown = world.mapRect(visible);
    const auto first = static_cast<std::int32_t>(std::floor((shown.left() - whole_x) / TILE_WIDTH));
    const auto last = static_cast<std::int32_t>(std::floor((shown.right() - whole_x) / TILE_WIDTH));
    if (last < first || last - first >= 16) return false;
    bool known = true;
    for (std::int32_t t = first; t <= last; ++t) {
        PictureKey tile = row;
        tile.tile = t;
        if (pictures.find(tile)) continue;
        pictures.put(tile, RowPicture::seen());
        known = false;
    }
    if (!known) return false;
    std::vector<std::pair<QPoint, QImage>> drawn;
    for (std::int32_t t = first; t <= last; ++t) {
        PictureKey tile = row;
        tile.tile = t;
        RowPicture* picture = pictures.find(tile);
        if (!picture) return false;
        if (picture->seen_once) {
            std::optional<RowPicture> made = tile_over(runs, world.m11(), phase, painter.renderHints(),
                                                       t * TILE_WIDTH, (t + 1) * TILE_WIDTH, under, format);
            picture = &pictures.replace(*picture, made ? std::move(*made) : RowPicture{});
        }
        if (picture->blank) continue;
        if (picture->image.isNull()) return false;
        drawn.emplace_back(QPoint(static_cast<int>(whole_x) + picture->offset.x(),
                                  static_cast<int>(whole_y) + picture->offset.y()),
                           picture->image);
    }
    for (const auto& [at, image] : drawn) {
        draw_picture(painter, world, at, image, visible);
        drawn_at |= QRect(at, image.size());
    }
    ++copies_drawn;
    return true;
}

// Whether every pixel of `device` holds one opaque colour, as `grounds` tells: asked of the whole, then of
// each of its rows where no one ground holds it all, as where a rounded box noted the rows by its corners
// each as a ground of its own.
bool plain_by_rows(const Grounds& grounds, const QRect& device) {
    if (grounds.plain(device)) return true;
    if (device.height() < 2) return false;
    std::optional<Color> colour;
    for (int y = device.top(); y <= device.bottom(); ++y) {
        const std::optional<Color> row = grounds.plain_colour(QRect(device.left(), y, device.width(), 1));
        if (!row || (colour && *row != *colour)) return false;
        colour = row;
    }
    return true;
}

// The opaque ground a picture at the device pixels `device` of the frame `setting` tells would be blended
// over, as `grounds` knows it: the one colour all those pixels hold, or, given `shown` (the pixels the clip
// shows at all), all of them the clip shows, a picture drawn through the clip leaving no other. None where
// they may hold more than one.
std::optional<QRgb> ground_of(const PainterSetting& setting, const Grounds& grounds, QRect device,
                              const QRect* shown) {
    if (!grounds.plain(device)) {
        if (!shown) return std::nullopt;
        device &= *shown;
        if (!plain_by_rows(grounds, device)) return std::nullopt;
    }
    return opaque_frame_pixel(setting, device.topLeft());
}

// The row painted straight onto the frame `painter` paints on, its origin at `origin`, over the opaque
// `under` its pixel there holds, and its picture cut from the frame after: where the device pixels `area`,
// which hold every pixel its glyphs can change, lie wholly inside the clip `visible` and the frame, and the
// pixels the glyphs change hold nothing but the ground, as `grounds` tells, those pixels are then what its
// glyphs drawn onto a canvas of that colour leave, got without the canvas's fill, the painter started on it
// and the picture's copy back onto the frame. The picture's offset is from the frame's corner; `drawn` is
// set to the pixels the row may have changed. None, drawing nothing, elsewhere, and where the glyphs can't
// be drawn so.
std::optional<RowPicture> painted_in_place(QPainter& painter, const Paragraph::PaintedRow& runs,
                                           QPointF origin, const QRect& area, QRgb under,
                                           const std::optional<QRectF>& visible, const Grounds& grounds,
                                           QRect& drawn) {
    auto* frame = static_cast<QImage*>(painter.device());
    if (!in_place_on || area.isEmpty() || !frame->isDetached() || !frame->rect().contains(area))
        return std::nullopt;
    const QTransform world = painter.worldTransform();
    // A clip cutting through the row would leave its picture without what was cut.
    if (visible && !whole_pixels(world.mapRect(*visible)).contains(area)) return std::nullopt;
    // Told where the glyphs will change pixels before any is drawn: where every glyph is copied, exactly
    // those of their pictures' ink, which the copies ask to hold the ground; elsewhere within the reach of
    // their coverage, which must hold it, or else the picture would keep ink left there before. Where Qt
    // draws a glyph of a reach not known, nothing is drawn. The frame's own painter draws what is not
    // copied.
    struct Frame final : GlyphCanvas {
        QPainter& frame;
        const QImage& image;
        const Grounds& grounds;
        const QRect& area;
        QRgb under;
        std::optional<QRect> changes;
        bool exactly = false;
        Frame(QPainter& painter, const QImage& image, const Grounds& grounds, const QRect& area, QRgb under)
            : frame(painter), image(image), grounds(grounds), area(area), under(under) {}
        QPainter& painter() override { return frame; }
        bool placed(const std::optional<QRect>& changed, bool exact) override {
            changes = changed;
            exactly = exact;
            return changed && (exact || changed->isEmpty() ||
                               (area.contains(*changed) && grounds.plain(*changed) &&
                                (image.pixel(changed->topLeft()) | 0xff000000u) == (under | 0xff000000u)));
        }
    } canvas(painter, *frame, grounds, area, under);
    const std::optional<GlyphsDrawn> glyphs =
        draw_glyphs_over(canvas, world, static_cast<int>(painter.renderHints()), *frame,
                         runs_at(runs, origin), under, area, area, &grounds);
    if (!glyphs) return std::nullopt;
    glyphs_handed += glyphs->handed;
    QRect inked;
    if (canvas.exactly) {
        inked = *canvas.changes;
    } else if (const std::optional<QRect> ink =
                   canvas.changes->isEmpty()
                       ? std::nullopt
                       : ink_extent(image_part(*frame, *canvas.changes), canvas.changes->width(),
                                    canvas.changes->height(), under | 0xff000000u, 0xffffffffu)) {
        inked = ink->translated(canvas.changes->topLeft());
    }
    // The pixels held the ground wherever the glyphs could change them: those that differ from it now are
    // all that changed.
    drawn = inked;
    ++pictured_in_place;
    if (inked.isEmpty()) return RowPicture::blank_row();
    return RowPicture::of(picture_copy(*frame, inked, QImage::Format_RGB32), inked.topLeft());
}

// Draws the row's glyphs, whose origin is at `origin`, from its picture, made now if the row was drawn here
// once before, and sets `drawn` to the device pixels drawn. False, drawing nothing, where the row is to be
// drawn as glyphs: the first time, a painter turned or not painting on an image in device pixels of its
// own, or a row that can't have a picture. Given the opaque colour `under` the row's ink, or where
// `grounds` knows the pixels under the picture hold one opaque colour, the picture already blended over
// that colour is copied instead. Given `remember`, a picture over `under` written straight into the frame is
// told there, with its key and its place among the row pictures.
bool draw_from_picture(QPainter& painter, const PainterSetting& setting, const Paragraph& p, std::size_t r,
                       const Paragraph::PaintedRow& runs, QPointF origin,
                       const std::optional<QRectF>& visible, std::optional<QRgb> under,
                       const Grounds* grounds, QRect& drawn, RememberedCopy* remember = nullptr) {
    if (!row_pictures_on || runs.empty() || !setting.device_pixels) return false;
    const QTransform& world = setting.world;
    const bool wide = static_cast<qreal>(p.rows[r].width) * world.m11() > PICTURE_MOST_WIDTH;
    if (wide && (!visible || !under || !pictures_over_colours_on)) return false;
    const QPointF device = world.map(origin);
    const qreal whole_x = std::floor(device.x()), whole_y = std::floor(device.y());
    const auto phase_x = static_cast<float>(device.x() - whole_x);
    const auto phase_y = static_cast<float>(device.y() - whole_y);
    const PictureKey key{p.serial, r, std::bit_cast<std::uint32_t>(static_cast<float>(world.m11())),
                         std::bit_cast<std::uint32_t>(phase_x), std::bit_cast<std::uint32_t>(phase_y)};
    RowPictures& pictures = kept_pictures();
    const QImage::Format format = under && pictures_over_colours_on ? setting.frame : QImage::Format_Invalid;
    const bool copied = format != QImage::Format_Invalid;
    PictureKey over = key;
    if (copied) {
        over.under = *under;
        over.format = static_cast<std::uint32_t>(format);
    }
    if (wide)
        return copied && draw_tiles(painter, runs, over, QPointF(whole_x, whole_y), QPointF(phase_x, phase_y),
                                    *visible, *under, format, drawn);
    // Whether the row is drawn here for the first time and pictured now.
    bool fresh = false;
    auto again = [](RowPicture* found) {
        if (found && (found->seen_once || found->fresh)) sights.again_of(*found);
        return found;
    };
    RowPicture* picture = copied ? again(pictures.find(over)) : nullptr;
    // Where the row is copied from its picture over the ground it was found over: its own entry's place
    // and stamp, and that picture's place and ground.
    struct FoundOnGround {
        std::uint32_t row_place;
        std::uint64_t row_stamp;
        std::uint32_t place;
        QRgb ground;
        bool blended;  // the row's picture over transparency, blended over the ground
    };
    std::optional<FoundOnGround> found_on_ground;
    if (!picture) {
        picture = again(pictures.find(key));
        const std::uint32_t row_place = pictures.latest_place();
        if (!picture) {
            // The first time: pictured now only where the painter knows what lies under it, so the
            // picture can be copied already blended over that.
            fresh = grounds && pictures_over_colours_on && pictured_first_time();
            sights.seen();
            picture = &pictures.put(key, RowPicture::seen());
            if (!fresh) return false;
        }
        // A row kept only over grounds has no picture over transparency to blend either.
        const bool straight = copied && (picture->seen_once || !picture->grounded.isEmpty());
        if (straight) {
            // Told the colour under it, the row is painted straight onto that colour, as onto the frame: one
            // picture made rather than one over transparency and then that blended over the colour.
            std::optional<RowPicture> made;
            if (const std::optional<InkBounds> ink = ink_bounds(runs); ink && ink->left <= ink->right) {
                const int x0 = static_cast<int>(std::floor(phase_x + ink->left * world.m11()));
                const int x1 = static_cast<int>(std::ceil(phase_x + ink->right * world.m11()));
                if (x1 - x0 <= PICTURE_MOST_WIDTH)
                    made = tile_over(runs, world.m11(), QPointF(phase_x, phase_y), painter.renderHints(), x0,
                                     x1, *under, format);
            }
            if (!made) {
                pictures.replace(*picture, RowPicture{});
                return false;
            }
            made->fresh = fresh;
            picture = &pictures.put(over, std::move(*made));
        } else if (!copied) {
            // Where the pixels it would be blended over hold one colour, the frame's own, a copy of the
            // picture already blended over it is drawn instead, read from the frame's pixel there.
            const QImage::Format ground_format =
                grounds && pictures_over_colours_on ? setting.frame : QImage::Format_Invalid;
            // The pixels the clip shows at all and those it shows wholly, the frame's where there is none:
            // worked out only where asked for, as most rows are found over their ground.
            std::optional<std::pair<QRect, QRect>> shown;
            auto shown_pixels = [&]() -> const std::pair<QRect, QRect>& {
                if (!shown) {
                    const QRectF clip =
                        visible ? world.mapRect(*visible)
                                : QRectF(0, 0, painter.device()->width(), painter.device()->height());
                    shown.emplace(clip.toAlignedRect(), whole_pixels(clip));
                }
                return *shown;
            };
            // With `shown_only`, only the pixels the clip shows are asked of: a picture is drawn through the
            // clip and leaves no other, so one the clip cuts (at a list's edge) is kept and copied there.
            auto on_ground = [&](QPoint offset, QSize size,
                                 bool shown_only = false) -> std::optional<PictureKey> {
                QRect device(
                    QPoint(static_cast<int>(whole_x) + offset.x(), static_cast<int>(whole_y) + offset.y()),
                    size);
                if (ground_format == QImage::Format_Invalid) return std::nullopt;
                const std::optional<QRgb> ground =
                    ground_of(setting, *grounds, device, shown_only ? &shown_pixels().first : nullptr);
                if (!ground) return std::nullopt;
                PictureKey on = key;
                on.under = *ground;
                on.format = static_cast<std::uint32_t>(ground_format);
                return on;
            };
            // The row's picture over the ground `on`: first at the place the entry under `key` tells it was
            // last met, so a row drawn again over the same ground costs one look-up a frame rather than two.
            auto found_on = [&](const PictureKey& on) {
                if (RowPicture* found = pictures.find_at(picture->ground_place, on)) return found;
                RowPicture* found = pictures.find(on);
                if (found) picture->ground_place = pictures.latest_place();
                return found;
            };
            RowPicture* over_ground = nullptr;
            if (!picture->grounded.isEmpty()) {
                if (const std::optional<PictureKey> on =
                        on_ground(picture->offset, picture->grounded, true)) {
                    over_ground = found_on(*on);
                    if (over_ground)
                        found_on_ground = {row_place, picture->stamp, pictures.latest_place(), on->under,
                                           false};
                }
            }
            // The row kept over the ground it is drawn on: the entry under `key` tells where its picture
            // lies, the picture is kept under the ground's own key.
            auto keep_grounded = [&](RowPicture blended, const PictureKey& on) {
                RowPicture grounded;
                grounded.offset = blended.offset;
                grounded.grounded = blended.image.size();
                grounded.fresh = fresh;
                pictures.replace(*picture, std::move(grounded));
                RowPicture* kept = &pictures.put(on, std::move(blended));
                // Should keeping it have let the entry under `key` go, its place lies unused until kept
                // again, when the whole entry is written over.
                picture->ground_place = pictures.latest_place();
                return kept;
            };
            if (!over_ground && (picture->seen_once || !picture->grounded.isEmpty()) && straight_grounds_on) {
                // Where the pixel at the row's origin holds a ground, the row is painted straight onto that
                // colour, as onto the frame: the pixels drawing its glyphs there leaves, made at once rather
                // than a picture over transparency then blended over the colour. Kept if the pixels under
                // its ink turn out to hold that ground too.
                const std::optional<InkBounds> ink = ink_bounds(runs);
                // The ground at the row's origin, or at the pixel shown nearest it where the clip leaves the
                // origin out (a list's edge through the row).
                QPoint nearest(0, 0);
                if (const QRect& whole = shown_pixels().second; !whole.isEmpty()) {
                    const auto x = static_cast<int>(whole_x), y = static_cast<int>(whole_y);
                    nearest = QPoint(std::clamp(x, whole.left(), whole.right()) - x,
                                     std::clamp(y, whole.top(), whole.bottom()) - y);
                }
                const std::optional<PictureKey> guess = on_ground(nearest, QSize(1, 1));
                if (guess && ink && ink->left <= ink->right) {
                    const int x0 = static_cast<int>(std::floor(phase_x + ink->left * world.m11()));
                    const int x1 = static_cast<int>(std::ceil(phase_x + ink->right * world.m11()));
                    const int y0 = static_cast<int>(std::floor(phase_y + ink->top * world.m11()));
                    const int y1 = static_cast<int>(std::ceil(phase_y + ink->bottom * world.m11()));
                    std::optional<RowPicture> made;
                    if (x1 - x0 <= PICTURE_MOST_WIDTH && y1 - y0 <= PICTURE_MOST_HEIGHT) {
                        // Painted where it stands, its picture cut from the frame after.
                        const QPoint corner(static_cast<int>(whole_x), static_cast<int>(whole_y));
                        const QRect area(corner + QPoint(x0, y0), QSize(x1 - x0, y1 - y0));
                        if (std::optional<RowPicture> done = painted_in_place(
                                painter, runs, origin, area, guess->under, visible, *grounds, drawn)) {
                            done->offset -= corner;
                            if (done->blank) {
                                pictures.replace(*picture, std::move(*done));
                            } else {
                                keep_grounded(std::move(*done), *guess);
                            }
                            return true;
                        }
                    }
                    if (x1 - x0 <= PICTURE_MOST_WIDTH)
                        made = tile_over(runs, world.m11(), QPointF(phase_x, phase_y), painter.renderHints(),
                                         x0, x1, guess->under, ground_format);
                    if (made && made->blank) {
                        picture = &pictures.replace(*picture, std::move(*made));
                    } else if (made && !made->image.isNull()) {
                        const std::optional<PictureKey> on =
                            on_ground(made->offset, made->image.size(), true);
                        if (on && on->under == guess->under)
                            over_ground = keep_grounded(std::move(*made), *on);
                    }
                }
            }
            if (!over_ground && !picture->blank && (picture->seen_once || !picture->grounded.isEmpty())) {
                RowPicture made =
                    picture_on_canvas(runs, world.m11(), QPointF(phase_x, phase_y), painter.renderHints());
                const std::optional<PictureKey> on =
                    made.image.isNull() ? std::nullopt : on_ground(made.offset, made.image.size());
                if (on) {
                    // Only the picture over this ground is kept: a picture over transparency is made again
                    // from the glyphs where the row is seen over something else.
                    over_ground = keep_grounded(blended_over(made, on->under), *on);
                } else {
                    made.image = picture_copy(made.image, made.image.rect(), made.image.format());
                    made.fresh = fresh;
                    sights.groundless += !made.image.isNull();
                    picture = &pictures.replace(*picture, std::move(made));
                }
            }
            if (over_ground) {
                picture = over_ground;
            } else {
                if (picture->blank) return true;
                if (picture->image.isNull()) return false;
                if (const std::optional<PictureKey> on = on_ground(picture->offset, picture->image.size())) {
                    RowPicture* made = found_on(*on);
                    const std::uint64_t row_stamp = picture->stamp;
                    picture = made ? made : &pictures.put(*on, blended_over(*picture, on->under));
                    found_on_ground = {row_place, row_stamp, pictures.latest_place(), on->under, true};
                }
            }
        } else {
            if (picture->blank) return true;
            if (picture->image.isNull()) return false;
            picture = &pictures.put(over, blended_over(*picture, *under));
        }
    }
    if (picture->blank) return true;
    if (picture->image.isNull()) return false;
    const QPoint at(static_cast<int>(whole_x) + picture->offset.x(),
                    static_cast<int>(whole_y) + picture->offset.y());
    PictureSetting known{.format = setting.frame, .shown = std::nullopt};
    if (visible) {
        known.shown = world.mapRect(*visible);
        if (at.x() >= known.shown->right() || at.x() + picture->image.width() <= known.shown->left())
            return true;
    }
    const bool written = draw_picture(painter, world, at, picture->image, visible, known);
    drawn = QRect(at, picture->image.size());
    copies_drawn += picture->image.format() != QImage::Format_ARGB32_Premultiplied;
    // Only a picture kept under the colour's own key, the one the look-up above finds first, or one found
    // over its ground, where the row's own entry tells it lies.
    if (remember && written && (copied || found_on_ground)) {
        remember->pictures = &pictures;
        remember->on_ground = !copied;
        if (!copied) {
            remember->ground = found_on_ground->ground;
            remember->row_blended = found_on_ground->blended;
            remember->row_place = found_on_ground->row_place;
            remember->row_stamp = found_on_ground->row_stamp;
        }
        remember->stamp = picture->stamp;
        remember->place = copied ? pictures.latest_place() : found_on_ground->place;
        remember->scale = over.scale;
        remember->phase_x = over.phase_x;
        remember->phase_y = over.phase_y;
        remember->format = copied ? over.format : static_cast<std::uint32_t>(setting.frame);
        remember->offset_x = picture->offset.x();
        remember->offset_y = picture->offset.y();
        remember->width = picture->image.width();
        remember->height = picture->image.height();
        remember->bits = picture->image.constBits();
    }
    return true;
}

// The pixels of `image` a painter mapping by `world` paints on within `visible`, and those it paints
// wholly: a clip's edge inside a pixel may cover it in part.
struct PaintedOn {
    QRect shown, whole;
};
PaintedOn painted_on(const QImage& image, const QTransform& world, const std::optional<QRectF>& visible) {
    PaintedOn on{image.rect(), image.rect()};
    if (visible) {
        const QRectF clip = world.mapRect(*visible);
        on.shown &= clip.toAlignedRect();
        on.whole &= whole_pixels(clip);
    }
    return on;
}

// Draws the row's glyphs, whose origin is at `origin`, straight onto the frame, copied from pictures of
// them where the pixels they ink hold one opaque colour: `under`, which the painter was told lies under
// them, or the one `grounds` knows lies there. None, drawing nothing, elsewhere: a painter turned or not
// painting on a frame's image in device pixels of its own.
std::optional<GlyphsDrawn> draw_over_ground(QPainter& painter, const PainterSetting& setting,
                                            const Paragraph::PaintedRow& runs, QPointF origin,
                                            const std::optional<QRectF>& visible, std::optional<QRgb> under,
                                            const Grounds* grounds) {
    if ((!under && !grounds) || runs.empty()) return std::nullopt;
    if (!setting.device_pixels || setting.frame == QImage::Format_Invalid) return std::nullopt;
    const QTransform& world = setting.world;
    auto* image = static_cast<QImage*>(painter.device());
    auto [shown, whole] = painted_on(*image, world, visible);
    QRgb ground = 0;
    if (under) {
        ground = *under;
    } else {
        // The ground at the row's origin, or at the pixel shown nearest it where the clip cuts the row, if
        // it holds one: glyphs are copied only where that ground lies under every pixel their pictures
        // cover.
        if (whole.isEmpty()) return std::nullopt;
        const QPointF at = world.map(origin);
        const QPoint pixel(std::clamp(static_cast<int>(std::floor(at.x())), whole.left(), whole.right()),
                           std::clamp(static_cast<int>(std::floor(at.y())), whole.top(), whole.bottom()));
        if (!grounds->plain(QRect(pixel, QSize(1, 1)))) return std::nullopt;
        ground = image->pixel(pixel) | 0xff000000u;
    }
    const std::optional<GlyphsDrawn> drawn = draw_glyphs_over(painter, *image, runs_at(runs, origin), ground,
                                                              shown, whole, under ? nullptr : grounds);
    if (drawn) glyphs_handed += drawn->handed;
    return drawn;
}

bool glyphs_by_line_on = true;
thread_local std::size_t glyph_asks = 0;

// Whether a character may shape to a glyph of its own whatever stands beside it, as far as its kind tells:
// printable ASCII, or a character of the Basic Multilingual Plane past the controls that is no combining
// mark, format or other control, separator but the space, or character of right-to-left text. Whether it
// did is told by its glyph (`one_glyph_each`).
bool may_stand_alone(QChar c) {
    const char16_t code = c.unicode();
    if (code >= 0x20 && code <= 0x7E) return true;
    if (code < 0xA0 || c.isSurrogate() || c.isMark()) return false;
    switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            break;
    }
    switch (c.direction()) {
        case QChar::DirL:
        case QChar::DirEN:
        case QChar::DirES:
        case QChar::DirET:
        case QChar::DirCS:
        case QChar::DirWS:
        case QChar::DirON:
            return true;
        default:
            return false;
    }
}

// Whether the glyph runs Qt gives for a whole line, characters `from` to `to` of `text`, are one glyph of
// their own font for each character in order: characters that may stand alone, left to right, none joined,
// split, reordered or given another form. Then the glyphs of any stretch of the line are those at the same
// places in its runs, as Qt would give them for that stretch alone: each at the same place, the same sum of
// whole 1/64 px steps.
bool one_glyph_each(const QString& text, int from, int to, const QList<QGlyphRun>& runs) {
    for (int u = from; u < to; ++u) {
        if (!may_stand_alone(text[u])) return false;
    }
    int at = from;
    for (const QGlyphRun& run : runs) {
        if (run.flags() & (QGlyphRun::RightToLeft | QGlyphRun::SplitLigature)) return false;
        const std::optional<int> count = glyphs_of_characters(run, run.glyphIndexes(), text, at, to - at);
        if (!count) return false;
        at += *count;
    }
    return at == to;
}

Paragraph::PaintedRow row_glyph_runs(const Paragraph& p, std::size_t r, RunBatching batching) {
    const Paragraph::Row& row = p.rows[r];
    Paragraph::PaintedRow made;
    // The merged run being gathered, drawn from the row's origin: the first `gathered_count` glyphs of plain
    // arrays the thread keeps, its lists made from them once as it closes. The arrays only grow, and are
    // written through their pointers: no check of room or fill of new places for each stretch taken in.
    // While a run is alone it keeps its own glyphs and offset, and nothing is gathered.
    thread_local tolvane::Lasting<std::pair<std::vector<quint32>, std::vector<QPointF>>> gathered;
    auto& [indexes, positions] = gathered.get();
    std::size_t gathered_count = 0;
    auto close = [&] {
        if (made.empty() || gathered_count == 0) return;
        const auto end = static_cast<std::ptrdiff_t>(gathered_count);
        made.back().glyphs.setGlyphIndexes(QList<quint32>(indexes.begin(), indexes.begin() + end));
        made.back().glyphs.setPositions(QList<QPointF>(positions.begin(), positions.begin() + end));
        made.back().offset = QPointF();
        made.back().places = Places::of(positions.data(), gathered_count);
        gathered_count = 0;
    };
    auto take = [&](const QGlyphRun& glyphs, QPointF offset) {
        const QList<quint32> taken = glyphs.glyphIndexes();
        const QList<QPointF> places = glyphs.positions();
        const auto count = static_cast<std::size_t>(std::min(taken.size(), places.size()));
        if (gathered_count + count > indexes.size()) {
            const std::size_t room = std::max<std::size_t>(256, 2 * (gathered_count + count));
            indexes.resize(room);
            positions.resize(room);
        }
        std::copy_n(taken.constData(), count, indexes.data() + gathered_count);
        QPointF* out = positions.data() + gathered_count;
        const QPointF* in = places.constData();
        for (std::size_t k = 0; k < count; ++k) out[k] = offset + in[k];
        gathered_count += count;
    };
    if (p.mono) {
        // One run, every character of the row its glyph, from the row's left edge at its baseline.
        const MonoFace& face = *p.mono;
        // Both lists sized once and filled in place: no check of room and growth for each glyph.
        const auto from = static_cast<std::size_t>(row.start16), count = static_cast<std::size_t>(row.len16);
        QList<quint32> mono_indexes(static_cast<qsizetype>(count));
        QList<QPointF> mono_positions(static_cast<qsizetype>(count));
        quint32* const glyph_out = mono_indexes.data();
        QPointF* const place_out = mono_positions.data();
        for (std::size_t k = 0; k < count; ++k) {
            glyph_out[k] = face.glyphs[static_cast<std::size_t>(p.text[from + k] - 0x20)];
            place_out[k] = QPointF(static_cast<qreal>(k) * face.advance, face.rise);
        }
        QGlyphRun glyphs;
        glyphs.setRawFont(face.font);
        glyphs.setFlags(face.flags);
        glyphs.setGlyphIndexes(mono_indexes);
        glyphs.setPositions(mono_positions);
        Places places;
        if (count > 0) {
            places.left = 0;
            places.right = static_cast<qreal>(count - 1) * face.advance;
            places.top = places.bottom = face.rise;
        }
        made.push_back({std::move(glyphs), pen_for(p.runs.front().color), QPointF(), places});
        return made;
    }
    if (!p.word_pieces.empty()) {
        // Each piece's glyphs as its word keeps them, each stretch in its run's colour, at the piece's
        // place in the row. Merged, whether a stretch joins the run before it is told from what the
        // stretches keep, and its glyphs are gathered from their arrays: nothing is asked of their runs.
        const KeptWord::Stretch* opening = nullptr;  // the first stretch of the run being made
        QPointF opening_offset;
        std::size_t opening_colour = 0;  // the run whose colour it takes
        const QPen* pen = nullptr;
        std::size_t stretches = 0;
        Places gathered_places;  // of the glyphs gathered
        auto close_stretches = [&] {
            if (!opening) return;
            if (stretches == 1 || gathered_count == 0) {
                made.push_back({opening->glyphs, *pen, opening_offset, opening->places(QPointF())});
                return;
            }
            const auto end = static_cast<std::ptrdiff_t>(gathered_count);
            QGlyphRun glyphs = opening->glyphs;
            glyphs.setGlyphIndexes(QList<quint32>(indexes.begin(), indexes.begin() + end));
            glyphs.setPositions(QList<QPointF>(positions.begin(), positions.begin() + end));
            made.push_back({std::move(glyphs), *pen, QPointF(), gathered_places});
        };
        auto gather = [&](const KeptWord::Stretch& stretch, QPointF offset) {
            const std::size_t count = stretch.size();
            if (gathered_count + count > indexes.size()) {
                const std::size_t room = std::max<std::size_t>(256, 2 * (gathered_count + count));
                indexes.resize(room);
                positions.resize(room);
            }
            std::copy_n(stretch.indexes.constData(), count, indexes.data() + gathered_count);
            QPointF* out = positions.data() + gathered_count;
            const QPointF* in = stretch.positions.constData();
            for (std::size_t g = 0; g < count; ++g) out[g] = offset + in[g];
            gathered_count += count;
            // Their extremes, read of the places just written where the stretch tells them.
            const Places at = count > 0 && stretch.in_order
                                  ? Places{out[0].x(), out[count - 1].x(), out[0].y(), out[0].y()}
                                  : Places::of(out, count);
            gathered_places.left = std::min(gathered_places.left, at.left);
            gathered_places.right = std::max(gathered_places.right, at.right);
            gathered_places.top = std::min(gathered_places.top, at.top);
            gathered_places.bottom = std::max(gathered_places.bottom, at.bottom);
        };
        const bool merged = batching == RunBatching::Merged;
        std::size_t k = 0;
        // A run made for each run of colours the row meets, mostly: room for them made once, rather than
        // grown (and every run made so far copied) as they come.
        {
            const int row_end = row.start16 + row.len16;
            std::size_t colours = 0;
            for (std::size_t i = p.first_run_ending_after(row.start16);
                 i < p.run_units.size() && p.run_units[i].first < row_end; ++i)
                ++colours;
            if (merged && colours > 1) made.reserve(colours);
        }
        bool placed = false;  // `k` is found for the row's first stretch, then walked on
        for (int i = row.first_line; i < row.first_line + row.line_count; ++i) {
            const auto line = static_cast<std::size_t>(i);
            const Paragraph::WordPiece& w = p.word_pieces[line];
            const QPointF offset(p.line_x[line], -w.piece->rise);
            for (const KeptWord::Stretch& stretch : w.piece->glyphs) {
                if (!placed) {
                    k = p.first_run_ending_after(w.word_start16 + stretch.from);
                    placed = true;
                }
                while (p.run_units[k].second <= w.word_start16 + stretch.from) ++k;
                if (merged && opening &&
                    (k == opening_colour || p.runs[opening_colour].color == p.runs[k].color ||
                     pen->color() == qcolor(p.runs[k].color)) &&
                    stretch.flags == opening->flags && stretch.font == opening->font) {
                    if (stretches == 1) gather(*opening, opening_offset);
                    gather(stretch, offset);
                    ++stretches;
                    continue;
                }
                close_stretches();
                opening = &stretch;
                opening_offset = offset;
                opening_colour = k;
                pen = &pen_for(p.runs[k].color);
                stretches = 1;
                gathered_count = 0;
                gathered_places = Places();
            }
        }
        close_stretches();
        return made;
    }
    // The run whose colour the last run made was given, and that run's font: a row's pieces mostly follow
    // one another in one colour and font, told so without making Qt's colour for each or asking the last
    // run for its font again.
    std::size_t last_colour = 0;
    QRawFont last_font;
    // Adds a run of the colour of run `k`, drawn from `offset`: copied only where it starts a run of its own.
    auto add = [&]<typename Glyphs>(Glyphs&& glyphs, std::size_t k, QPointF offset) {
        if (batching == RunBatching::Merged && !made.empty()) {
            Paragraph::Painted& last = made.back();
            const bool same_colour =
                p.runs[last_colour].color == p.runs[k].color || last.pen.color() == qcolor(p.runs[k].color);
            if (same_colour && last_font == glyphs.rawFont() && last.glyphs.flags() == glyphs.flags()) {
                if (gathered_count == 0) take(last.glyphs, last.offset);
                take(glyphs, offset);
                return;
            }
            close();
        }
        last_colour = k;
        last_font = glyphs.rawFont();
        const Places places = Places::of(glyphs.positions());
        made.push_back({std::forward<Glyphs>(glyphs), pen_for(p.runs[k].color), offset, places});
    };
    for (int i = row.first_line; i < row.first_line + row.line_count; ++i) {
        QTextLine line = p.qline(i);
        QPointF offset(p.line_x[static_cast<std::size_t>(i)] - line.x(), -(line.y() + line.ascent()));
        int line_start = line.textStart(), line_end = line_start + line.textLength();
        // Each of Qt's asks walks the whole line: asked once for a line of several colours, a row costs what
        // it holds rather than its colours times that.
        QList<QGlyphRun> whole;
        // The runs that can meet the line, from the first that ends after its start.
        const std::size_t runs_from = p.first_run_ending_after(line_start);
        std::size_t runs_to = runs_from;
        while (runs_to < p.runs.size() && p.run_units[runs_to].first < line_end) ++runs_to;
        const auto colours =
            std::count_if(p.run_units.begin() + static_cast<std::ptrdiff_t>(runs_from),
                          p.run_units.begin() + static_cast<std::ptrdiff_t>(runs_to), [&](const auto& units) {
                              return std::min(line_end, units.second) > std::max(line_start, units.first);
                          });
        if (glyphs_by_line_on && colours > 1) {
            ++glyph_asks;
            whole = line.glyphRuns();
            if (!one_glyph_each(p.qtext, line_start, line_end, whole)) whole.clear();
        }
        if (!whole.isEmpty()) {
            // The line's runs, the glyph of each character in order, dealt out among the colours.
            qsizetype g = 0;
            int run_start = line_start;  // the character of run g's first glyph
            QList<quint32> run_indexes;
            QList<QPointF> run_positions;
            for (std::size_t k = runs_from; k < runs_to; ++k) {
                int start = std::max(line_start, p.run_units[k].first);
                int end = std::min(line_end, p.run_units[k].second);
                if (end <= start) continue;
                while (g < whole.size()) {
                    const auto count = static_cast<int>(whole[g].glyphIndexes().size());
                    const int run_end = run_start + count;
                    if (run_end <= start) {
                        ++g;
                        run_start = run_end;
                        run_indexes.clear();
                        run_positions.clear();
                        continue;
                    }
                    if (run_start >= end) break;
                    const int a = std::max(start, run_start) - run_start;
                    const int b = std::min(end, run_end) - run_start;
                    if (a == 0 && b == count) {
                        add(whole[g], k, offset);
                    } else {
                        if (run_indexes.isEmpty()) {
                            run_indexes = whole[g].glyphIndexes();
                            run_positions = whole[g].positions();
                        }
                        QGlyphRun part = whole[g];
                        part.setGlyphIndexes(run_indexes.mid(a, b - a));
                        part.setPositions(run_positions.mid(a, b - a));
                        add(std::move(part), k, offset);
                    }
                    if (run_end > end) break;
                    ++g;
                    run_start = run_end;
                    run_indexes.clear();
                    run_positions.clear();
                }
            }
            continue;
        }
        for (std::size_t k = runs_from; k < runs_to; ++k) {
            int start = std::max(line_start, p.run_units[k].first);
            int end = std::min(line_end, p.run_units[k].second);
            if (end <= start) continue;
            ++glyph_asks;
            for (QGlyphRun& glyphs : line.glyphRuns(start, end - start)) add(std::move(glyphs), k, offset);
        }
    }
    close();
    return made;
}

}  // namespace

std::optional<QRect> ink_extent(const QImage& image, int width, int height, QRgb blank, QRgb mask) {
    if (width <= 0) return std::nullopt;
    int left = width, right = -1, top = -1, bottom = -1;
    thread_local tolvane::Lasting<std::vector<QRgb>> kept;
    std::vector<QRgb>& blank_line = kept.get();
    const auto wide = static_cast<std::size_t>(width);
    if (blank_line.empty() || blank_line.front() != blank)
        blank_line.assign(wide, blank);
    else if (blank_line.size() < wide)
        blank_line.resize(wide, blank);
    // The lines are reached from the first by the image's stride, rather than asking it for each one.
    const uchar* const first_line = image.constBits();
    const qsizetype stride = image.bytesPerLine();
    // An inked line's ends are looked for a few pixels at a time, told inked or not at once, and only the
    // few pixels found inked are looked at one by one: glyphs leave most of a line blank before their ink.
    // Two pixels a word.
    constexpr int AT_ONCE = 8;
    const std::uint64_t blank_pair = (std::uint64_t{blank} << 32) | blank;
    const std::uint64_t mask_pair = (std::uint64_t{mask} << 32) | mask;
    auto inked = [&](const QRgb* from) {
        std::array<std::uint64_t, AT_ONCE / 2> pairs;
        std::memcpy(pairs.data(), from, sizeof(pairs));
        std::uint64_t differs = 0;
        for (const std::uint64_t pair : pairs) differs |= pair ^ blank_pair;
        return (differs & mask_pair) != 0;
    };
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(first_line + y * stride);
        if (std::memcmp(line, blank_line.data(), wide * sizeof(QRgb)) == 0) continue;
        if (mask != 0xffffffffu) {
            QRgb differs = 0;
            for (int x = 0; x < width; ++x) differs |= line[x] ^ blank;
            if ((differs & mask) == 0) continue;
        }
        auto ink = [&](int x) { return ((line[x] ^ blank) & mask) != 0; };
        int x = 0;
        while (x + AT_ONCE <= left && !inked(line + x)) x += AT_ONCE;
        for (; x < left; ++x) {
            if (ink(x)) {
                left = x;
                break;
            }
        }
        x = width;
        while (x - AT_ONCE > right && !inked(line + x - AT_ONCE)) x -= AT_ONCE;
        for (--x; x > right; --x) {
            if (ink(x)) {
                right = x;
                break;
            }
        }
        if (top < 0) top = y;
        bottom = y;
    }
    if (bottom < 0) return std::nullopt;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

bool within_covered(std::span<const QRect> covered, const QRect& device) {
    for (std::size_t i = 0; i + 1 < covered.size(); i += 2) {
        if (!covered[i].contains(device) && !covered[i + 1].contains(device)) return false;
    }
    return true;
}

namespace {

// Whether each device pixel the row, its glyphs' origin at `at`, can paint lies within one of each pair of
// `covered` (as `paint_paragraph` takes them): its glyphs' reach, a pixel more all round; a row too wide for
// one picture is drawn from tiles across the clip's width, `visible`.
bool covered_wholly(const QPainter& painter, const Paragraph::Row& row, const Paragraph::PaintedRow& runs,
                    QPointF at, const QRectF& visible, std::span<const QRect> covered) {
    const QTransform& world = painter.worldTransform();
    if (world.type() > QTransform::TxScale) return false;
    const std::optional<InkBounds> ink = ink_bounds(runs);
    if (!ink) return false;
    if (ink->left > ink->right) return true;
    QRect device = world
                       .mapRect(QRectF(QPointF(at.x() + ink->left, at.y() + ink->top),
                                       QPointF(at.x() + ink->right, at.y() + ink->bottom)))
                       .toAlignedRect()
                       .adjusted(-1, -1, 1, 1);
    if (static_cast<qreal>(row.width) * world.m11() > PICTURE_MOST_WIDTH) {
        const QRect across = world.mapRect(visible).toAlignedRect();
        device.setLeft(std::min(device.left(), across.left()));
        device.setRight(std::max(device.right(), across.right()));
    }
    return within_covered(covered, device);
}

bool whole_rows_on = true;
thread_local std::size_t whole_rows_copied = 0, cut_rows_copied = 0;

// The rows of a paragraph with grounds or lines, kept whole (`set_rows_kept_whole`). A row's own lines of the
// frame run from the device line its top lies in to the one the next row's top lies in, both included: the
// first may hold the edge of the ground of the row above, the last the edge of its own, which the next row
// paints over. Its pixels there, cut from the frame right after it was painted, are what painting it leaves
// where the same pixels held the same ground before the paragraph, its own paint lay within its lines, and
// the rows painted before it reached them only as they did then: the row just above into the first line
// alone, or not at all, and no other row. Copied where all that holds again, they leave what painting the
// row would, and the rows below paint over them as over the painted row.
class WholeRows {
  public:
    // Device columns, first and last.
    struct Columns {
        int left, right;
    };
    // Where the shown rows, `first` to `last`, of a paragraph at `origin` can be kept whole or copied so: the
    // device pixels about them, within the frame and the pixels the clip covers wholly, where they hold one
    // ground the painter knows. None where they don't, or the painter paints otherwise than as onto a
    // frame's pixels in device pixels of its own.
    //
    // A paragraph painted right after one kept so, nothing painted between, its rows from where that one's
    // end on down, goes on from it (`before`): its pixels are asked of as they were before the first
    // paragraph it goes on from was painted, and what that one's rows reached is taken as reached by the
    // rows above its own. The rows of a text's paragraphs follow one another with no gap: where there is
    // none, the last row of one is the row above the first of the next.
    struct Ended {
        std::uint64_t painting = 0;  // the grounds' (`Grounds::painting`)
        std::uint64_t order = 0;     // the grounds' order as it ended
        std::uint64_t since = 0;     // and as the first paragraph it goes on from began
        const QImage* frame = nullptr;
        QTransform world;
        float next_top = 0, line_height = 0;
        Color ground;
        QRgb under = 0;
        std::uint64_t serial = 0;  // its paragraph's
        std::size_t last_row = 0;
        qreal last_left = 0;  // its last row's left edge, in device pixels
        int above = 0, last_bottom = 0;
    };
    static std::optional<WholeRows> over(const PainterSetting& setting, const Grounds& grounds,
                                         const std::optional<QRectF>& visible, std::size_t first,
                                         float first_top, float last_bottom, float left, float right,
                                         float line_height, const std::optional<Ended>& before) {
        if (!setting.device_pixels || setting.frame == QImage::Format_Invalid || !setting.image->isDetached())
            return std::nullopt;
        WholeRows rows;
        rows.world_ = setting.world;
        rows.frame_ = setting.frame;
        const PaintedOn on = painted_on(*setting.image, setting.world, visible);
        const QRect& shown = on.whole;
        rows.shown_left_ = shown.left();
        rows.shown_right_ = shown.right();
        // A clip on whole pixels lets through just those: a row it cuts across paints there what it paints
        // uncut.
        if (on.shown == on.whole) rows.cut_ = shown;
        // Glyphs reach a little past a row's advances: the pixels beside them are asked of too, and where
        // they hold another colour (a box whose ground starts at the text's edge), only those along the
        // advances, so the rows whose ink stays within them are kept.
        for (const float pad : {line_height / 4, 0.0f}) {
            const QRectF across =
                setting.world.mapRect(QRectF(QPointF(left - pad, 0), QPointF(right + pad, 1)));
            rows.area_ =
                QRect(QPoint(static_cast<int>(std::floor(across.left())), rows.line_of(first_top)),
                      QPoint(static_cast<int>(std::ceil(across.right())) - 1, rows.line_of(last_bottom))) &
                shown;
            if (rows.area_.isEmpty()) return std::nullopt;
            rows.since_ = grounds.order();
            if (before && first == 0 && before->painting == grounds.painting() &&
                before->order == grounds.order() && before->frame == setting.image &&
                before->world == setting.world && before->next_top <= first_top &&
                before->line_height == line_height &&
                grounds.plain_colour_before(rows.area_, before->since) == before->ground) {
                rows.since_ = before->since;
                rows.ground_ = before->ground;
                rows.under_ = before->under;
                if (before->next_top == first_top) {
                    rows.above_serial_ = before->serial;
                    rows.above_row_ = before->last_row;
                    rows.above_left_ = before->last_left;
                }
                rows.above_ = before->above;
                rows.last_bottom_ = before->last_bottom;
                return rows;
            }
            if (const std::optional<Color> ground = grounds.plain_colour(rows.area_)) {
                rows.ground_ = *ground;
                rows.under_ = opaque_frame_pixel(setting, rows.area_.topLeft());
                return rows;
            }
        }
        return std::nullopt;
    }

    // What the paragraph, of `rows` rows from `origin_y`, leaves for the next: none where its last row was
    // not painted.
    std::optional<Ended> ended(const Grounds& grounds, const Paragraph& p, std::size_t rows, float origin_y,
                               float line_height, const QImage* frame) const {
        if (rows == 0 || !last_ || *last_ + 1 != rows) return std::nullopt;
        return Ended{grounds.painting(),
                     grounds.order(),
                     since_,
                     frame,
                     world_,
                     origin_y + static_cast<float>(rows) * line_height,
                     line_height,
                     ground_,
                     under_,
                     p.serial,
                     *last_,
                     last_left_,
                     above_,
                     last_bottom_};
    }

    // Copies row `r` of `p`, its left edge at `x` and its top at `top`, from what it kept, onto the frame
    // `painter` paints on, where the clip shows it; false, copying nothing, where it kept nothing that can be
    // copied here.
    bool copy(QPainter& painter, Grounds& grounds, const Paragraph& p, std::size_t r, float x, float top,
              float line_height) {
        const int line = line_of(top);
        if (!whole_rows_on || !reached_only_as_kept(r, line)) return false;
        const QPointF at = world_.map(QPointF(x, top));
        RowPicture* picture = kept_pictures().find(key(p, r, at, line_height));
        // The first row shown of a paragraph, below the clip's top edge: where the clip hides its first line,
        // the one line the row above reaches into, it shows what it showed kept below that row.
        const bool below_hidden =
            (!picture || picture->image.isNull()) && !last_ && r > 0 && !cut_.isEmpty() && cut_.top() > line;
        if (below_hidden) picture = kept_pictures().find(key(p, r, at, line_height, true));
        if (!picture || picture->image.isNull()) return false;
        if (picture->fresh) sights.again_of(*picture);
        const QRect rect(QPoint(static_cast<int>(std::floor(at.x())), line) + picture->offset,
                         picture->image.size());
        // A row the clip cuts across, at a list's edge, is copied where the clip shows it.
        const QRect part = area_.contains(rect) ? rect : rect & cut_;
        if (part.isEmpty() || !area_.contains(part)) return false;
        auto* frame = static_cast<QImage*>(painter.device());
        const qsizetype stride = frame->bytesPerLine();
        const QPoint from = part.topLeft() - rect.topLeft();
        copy_lines(
            frame->bits() + part.top() * stride + part.left() * static_cast<qsizetype>(sizeof(QRgb)), stride,
            reinterpret_cast<const QRgb*>(picture->image.constBits()) + from.y() * rect.width() + from.x(),
            part.width(), part.height(), rect.width());
        grounds.painted(part);
        if (part != rect) ++cut_rows_copied;
        painted(r, at.x(), rect.bottom());
        ++whole_rows_copied;
        return true;
    }

    // Row `r`, as `copy` takes it, has just been painted, changing no pixel outside `changed`, or anywhere
    // if `anywhere`: its pixels are kept where they can be, and what it reached noted for the rows after.
    void painted(const QImage& frame, const Paragraph& p, std::size_t r, float x, float top,
                 float line_height, const Paragraph::PaintedRow& runs, const QRect& changed, bool anywhere) {
        const int line = line_of(top), next = line_of(top + line_height);
        const QPointF at = world_.map(QPointF(x, top));
        const bool keep = whole_rows_on && !anywhere && !changed.isEmpty() && changed.top() >= line &&
                          changed.bottom() <= next && reached_only_as_kept(r, line);
        if (keep) {
            const QRect rect(QPoint(changed.left(), line), QPoint(changed.right(), next));
            const PictureKey kept = key(p, r, at, line_height);
            RowPictures& pictures = kept_pictures();
            // Kept as a row's picture is: the first time it is painted so while rows stay in view (a
            // message scrolled a screen at a time shows each row over a few frames, and the frame after
            // copies it rather than painting it again), else the second time, so a row shown for one frame
            // (a log streaming past) costs no copy. A picture that leaves glyphs out (a row the clip cuts
            // across) isn't kept: the row's ink lies wholly within the pixels shown.
            RowPicture* found = area_.contains(rect) ? pictures.find(kept) : nullptr;
            auto picture_now = [&] {
                const QPoint corner(static_cast<int>(std::floor(at.x())), line);
                return RowPicture::of(picture_copy(frame, rect, QImage::Format_RGB32),
                                      rect.topLeft() - corner);
            };
            if (area_.contains(rect) && !found) {
                const bool now = pictured_first_time() && ink_shown(runs, QPointF(x, 0));
                sights.seen();
                if (now) {
                    RowPicture made = picture_now();
                    made.fresh = true;
                    pictures.put(kept, std::move(made));
                } else {
                    pictures.put(kept, RowPicture::seen());
                }
            } else if (found && (found->seen_once || found->fresh)) {
                sights.again_of(*found);
                if (found->seen_once && ink_shown(runs, QPointF(x, 0)))
                    pictures.replace(*found, picture_now());
            }
        }
        painted(r, at.x(),
                anywhere            ? std::numeric_limits<int>::max()
                : changed.isEmpty() ? std::numeric_limits<int>::min()
                                    : changed.bottom());
    }

    // Draws the glyphs of row `r`, whose origin is at `origin`, straight onto the frame `painter` paints on,
    // `grounds_across` the device columns its runs' grounds, painted before, reach (first and last, both
    // included): copied from their pictures over the paragraph's ground where their ink lies wholly below
    // every line the rows before it reached and their reach meets none of those grounds, where that ground
    // still lies; blended from their coverage elsewhere, over whatever lies there. None, drawing nothing,
    // where the glyphs can't be drawn so.
    [[gnu::noinline]] std::optional<GlyphsDrawn> glyphs(QPainter& painter, const Paragraph::PaintedRow& runs,
                                                        QPointF origin, const std::optional<QRectF>& visible,
                                                        std::span<Columns> grounds_across) const {
        if (runs.empty()) return std::nullopt;
        auto* image = static_cast<QImage*>(painter.device());
        auto [shown, whole] = painted_on(*image, world_, visible);
        QRect on_under;
        const int reached = std::max(above_, last_bottom_);
        if (reached < area_.bottom())
            on_under = QRect(QPoint(area_.left(), std::max(area_.top(), reached + 1)), area_.bottomRight());
        std::array<QRect, 16> apart;
        const std::size_t count = std::min(grounds_across.size(), apart.size());
        for (std::size_t k = 0; k < count; ++k)
            apart[k] = QRect(QPoint(grounds_across[k].left, on_under.top()),
                             QPoint(grounds_across[k].right, on_under.bottom()));
        const std::optional<GlyphsDrawn> drawn =
            draw_glyphs_over(painter, *image, runs_at(runs, origin), under_, shown, whole, on_under,
                             std::span<const QRect>(apart.data(), count));
        if (drawn) glyphs_handed += drawn->handed;
        return drawn;
    }

  private:
    int line_of(float y) const { return static_cast<int>(std::floor(world_.map(QPointF(0, y)).y())); }

    // Whether the rows painted before row `r`, whose first line is `line`, reached its lines as they did
    // when it was kept: only the row just above, into that line alone, or none at all.
    bool reached_only_as_kept(std::size_t r, int line) const {
        const bool after_above = follows(r);
        return above_ < line && (after_above ? last_bottom_ <= line : last_bottom_ < line);
    }
    void painted(std::size_t r, qreal left, int bottom) {
        above_ = std::max(above_, last_bottom_);
        last_bottom_ = bottom;
        last_ = r;
        last_left_ = left;
    }

    // What a row's pixels are kept under: its paragraph and place in it, the height of its rows, its scale
    // and the place of its top left within a device pixel, `at` in device pixels, whether it follows the row
    // above as painted (or as `after_above` says), and the ground under it.
    PictureKey key(const Paragraph& p, std::size_t r, QPointF at, float line_height,
                   std::optional<bool> after_above = std::nullopt) const {
        // The first row of a paragraph that goes on from another is kept under both, the row above and
        // where it lay beside it.
        std::uint64_t paragraph = p.serial;
        if (r == 0 && above_serial_) {
            for (const std::uint64_t part :
                 {*above_serial_, std::uint64_t{above_row_},
                  std::uint64_t{std::bit_cast<std::uint32_t>(static_cast<float>(above_left_ - at.x()))}})
                paragraph = (paragraph ^ (part + 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
            paragraph |= 1ULL << 63;
        }
        PictureKey key{paragraph,
                       std::uint64_t{r} | std::uint64_t{std::bit_cast<std::uint32_t>(line_height)} << 32,
                       std::bit_cast<std::uint32_t>(static_cast<float>(world_.m11())),
                       std::bit_cast<std::uint32_t>(static_cast<float>(at.x() - std::floor(at.x()))),
                       std::bit_cast<std::uint32_t>(static_cast<float>(at.y() - std::floor(at.y())))};
        key.under = under_;
        key.format = static_cast<std::uint32_t>(frame_);
        key.tile = WHOLE_ROW + 1 + (after_above.value_or(follows(r)) ? 1 : 0);
        return key;
    }
    // Whether row `r` follows the row above it as painted: of its paragraph, or for its first, the last of
    // the paragraph it goes on from.
    bool follows(std::size_t r) const { return last_ ? *last_ + 1 == r : r == 0 && above_serial_; }

    // Whether every glyph of the runs, drawn from `origin`, lies across pixels the clip shows.
    bool ink_shown(const Paragraph::PaintedRow& runs, QPointF origin) const {
        const std::optional<InkBounds> ink = ink_bounds(runs);
        if (!ink) return false;
        if (ink->left > ink->right) return true;
        const QRectF device =
            world_.mapRect(QRectF(QPointF(origin.x() + ink->left, 0), QPointF(origin.x() + ink->right, 1)));
        return device.left() >= shown_left_ && device.right() <= shown_right_ + 1;
    }

    QTransform world_;
    QImage::Format frame_ = QImage::Format_Invalid;
    QRect area_;
    int shown_left_ = 0, shown_right_ = -1;
    QRect cut_;  // the pixels the clip shows, where it lets through just those; empty where it doesn't
    QRgb under_ = 0;
    Color ground_;
    std::uint64_t since_ = 0;                            // the grounds' order as the first paragraph began
    std::optional<std::uint64_t> above_serial_;          // of the paragraph it goes on from
    std::size_t above_row_ = 0;                          // its last row
    qreal above_left_ = 0;                               // and that row's left edge
    qreal last_left_ = 0;                                // the left edge of the last row painted
    std::optional<std::size_t> last_;                    // the last row painted or copied
    int above_ = std::numeric_limits<int>::min();        // the lowest line the rows before it reached
    int last_bottom_ = std::numeric_limits<int>::min();  // the lowest line it reached
};

}  // namespace

void paint_paragraph(QPainter& painter, const WrappedLine& wrapped, Point origin, float line_height,
                     float scale, std::optional<std::size_t> first_rows, TextAlign align, float align_width,
                     RunBatching batching, std::optional<Color> under, Grounds* grounds, bool copies,
                     const std::optional<QRectF>* clip, std::span<const QRect> covered,
                     RememberedCopy* remember) {
    const Paragraph& p = wrapped.paragraph();
    if (!p.shaped()) return;
    // What the runs paint beside their glyphs: backgrounds, lines under and through.
    const auto [backgrounds, lines] = p.decorations();
    // What a row paints beside its glyphs lies within a line of its box either way.
    const bool decorated = grounds && (backgrounds || lines);
    const QTransform world = grounds ? painter.worldTransform() : QTransform();
    auto note = [&](const QRectF& logical) { grounds->painted(world.mapRect(logical).toAlignedRect()); };
    // A run's background lies between the colour under the row and its glyphs.
    std::optional<QRgb> under_ink;
    if (under && under->a >= 1 && !backgrounds) under_ink = opaque_pixel(*under);
    std::size_t rows = std::min(p.rows.size(), first_rows.value_or(p.rows.size()));
    // Rows outside the clip are skipped, so a long paragraph scrolled mostly out of view paints little.
    std::optional<QRectF> visible;
    if (clip)
        visible = *clip;
    else if (painter.hasClipping())
        visible = painter.clipBoundingRect();
    // Through a clip other than a rectangle (a rounded box's) the engine covers the pixels along its edge
    // otherwise for glyphs than for a copied picture: rows there are drawn as glyphs. Where the painter
    // allows copies it set no clip but rectangles, and Qt isn't asked to work the clip's region out; where it
    // tells which rows its clip lets through wholly, each row is drawn as it says.
    const bool inside = !covered.empty();
    const bool rect_clip =
        !visible || (copies && !inside) || (!inside && painter.clipRegion().rectCount() <= 1);
    // The pen is put back as it was where a row's glyphs are drawn with their own.
    std::optional<QPen> saved_pen;
    // What the rows ask of the painter, told at the first row that asks.
    std::optional<PainterSetting> setting;
    auto setting_now = [&]() -> const PainterSetting& {
        if (!setting) setting = painter_setting(painter);
        return *setting;
    };
    auto left_of = [&](const Paragraph::Row& row) {
        float x = origin.x;
        if (align == TextAlign::Center) x += (align_width - row.width) / 2;
        if (align == TextAlign::Right) x += align_width - row.width;
        return x;
    };
    auto shows = [&](float top) {
        return !visible || (top < visible->bottom() && top + line_height > visible->top());
    };
    // Rows kept whole, where the shown rows stand on one ground the painter knows.
    // What the last paragraph kept so left: a paragraph painted since it that painted anything noted it, so
    // the grounds' order tells whether this one comes right after it.
    thread_local std::optional<WholeRows::Ended> ended;
    std::optional<WholeRows> whole;
    if (decorated && row_pictures_on && batching == RunBatching::Merged && rect_clip && copies && !inside) {
        std::optional<std::size_t> first, last;
        float left = std::numeric_limits<float>::max(), right = std::numeric_limits<float>::lowest();
        for (std::size_t r = 0; r < rows; ++r) {
            if (!shows(origin.y + static_cast<float>(r) * line_height)) {
                if (first) break;
                continue;
            }
            if (!first) first = r;
            last = r;
            const float x = left_of(p.rows[r]);
            left = std::min(left, x);
            right = std::max(right, x + p.rows[r].width);
        }
        if (first)
            whole = WholeRows::over(
                setting_now(), *grounds, visible, *first, origin.y + static_cast<float>(*first) * line_height,
                origin.y + static_cast<float>(*last + 1) * line_height, left, right, line_height, ended);
    }
    for (std::size_t r = 0; r < rows; ++r) {
        const Paragraph::Row& row = p.rows[r];
        float top = origin.y + static_cast<float>(r) * line_height;
        if (!shows(top)) continue;
        const float x = left_of(row);
        // The box noted for each row of a paragraph with grounds or lines, copied or painted.
        const QRectF box(x - line_height, top - line_height, row.width + 2 * line_height, 3 * line_height);
        if (whole && whole->copy(painter, *grounds, p, r, x, top, line_height)) {
            note(box);
            continue;
        }
        float baseline = top + (line_height - (row.ascent + row.descent)) / 2 + row.ascent;
        // What painting the row changes, in device pixels, where it is kept whole.
        QRect changed;
        bool anywhere = false;
        auto changes = [&](const QRectF& logical) {
            if (logical.isEmpty()) return;
            changed |= world.mapRect(logical).toAlignedRect();
        };
        int row_start = row.start16, row_end = row.start16 + row.len16;

        auto run_span = [&](std::size_t i) -> std::optional<std::pair<float, float>> {
            int start = std::max(row_start, p.run_units[i].first);
            int end = std::min(row_end, p.run_units[i].second);
            if (end <= start) return std::nullopt;
            float a = p.x_in_row(r, start), b = p.x_in_row(r, end);
            if (b < a) std::swap(a, b);
            return std::pair{x + a, x + b};
        };

        // The device columns the row's grounds reach, where it is kept whole: its glyphs are drawn knowing
        // which pixels still hold the paragraph's ground. Past as many as are held, the row's glyphs are
        // drawn otherwise.
        std::array<WholeRows::Columns, 16> grounds_across;
        std::size_t grounds_count = 0;
        bool grounds_known = true;
        // The runs the row meets: those before end at or before its start, those after start at or after
        // its end.
        const std::size_t runs_from = backgrounds || lines ? p.first_run_ending_after(row_start) : 0;
        auto runs_meet = [&](std::size_t i) { return i < p.runs.size() && p.run_units[i].first < row_end; };
        for (std::size_t i = runs_from; backgrounds && runs_meet(i); ++i) {
            if (!p.runs[i].background) continue;
            if (auto span = run_span(i)) {
                const QRectF ground(span->first, top, span->second - span->first, line_height);
                fill_row_part(painter, visible, rect_clip, ground, *p.runs[i].background);
                if (whole) {
                    changes(ground);
                    const QRect device = world.mapRect(ground).toAlignedRect();
                    if (grounds_count < grounds_across.size())
                        grounds_across[grounds_count++] = {device.left(), device.right()};
                    else
                        grounds_known = false;
                }
            }
        }

        if (decorated) note(box);

        // A row's lines are left as they were laid out: the glyphs of a piece's line lie where they would on
        // its line set to the piece, as only the pieces of left-to-right text are left so (`settle`).
        std::optional<Paragraph::PaintedRow> made_now;
        if (batching == RunBatching::PerLine) {
            made_now = row_glyph_runs(p, r, batching);
        } else if (p.painted.size() <= r || !p.painted[r]) {
            if (p.painted.size() <= r)
                p.painted.insert(p.painted.end(), p.rows.size() - p.painted.size(), std::nullopt);
            p.painted[r] = row_glyph_runs(p, r, batching);
        }
        const Paragraph::PaintedRow& runs = made_now ? *made_now : *p.painted[r];
        // Through a clip that tells which rows it lets through wholly, the others are neither copied nor
        // blended over the colour under them.
        const bool through_rect =
            inside ? visible && covered_wholly(painter, row, runs, QPointF(x, baseline), *visible, covered)
                   : rect_clip;
        const bool row_copies = copies && through_rect;
        std::optional<QRgb> row_under;
        if (through_rect && under_ink) row_under.emplace(*under_ink);
        QRect drawn;
        // A row kept whole knows which of its pixels hold the paragraph's ground, as the grounds noted
        // about it don't tell.
        std::optional<GlyphsDrawn> copied;
        const bool knowing_grounds =
            whole && grounds_known && batching == RunBatching::Merged && through_rect;
        if (knowing_grounds)
            copied = whole->glyphs(painter, runs, QPointF(x, baseline), visible,
                                   std::span(grounds_across.data(), grounds_count));
        // Drawn so or by Qt: either gives the pixels Qt gives drawing the glyphs over what lies there, which
        // a row's picture blended over it may miss by a step of a channel.
        // The copy of a paragraph's one row onto an opaque colour, with nothing else of it painted, is
        // remembered for the next: what it was copied from and where the row's origin was worked out from.
        RememberedCopy* row_remember =
            remember && rows == 1 && p.rows.size() == 1 && !backgrounds && !lines ? remember : nullptr;
        if (row_remember) row_remember->pictures = nullptr;
        const bool from_picture =
            !knowing_grounds && batching == RunBatching::Merged && through_rect &&
            draw_from_picture(painter, setting_now(), p, r, runs, QPointF(x, baseline), visible, row_under,
                              row_copies ? grounds : nullptr, drawn, row_remember);
        // A copy over the ground read from the frame is remembered only where no colour was told.
        if (row_remember && row_remember->on_ground && under) row_remember->pictures = nullptr;
        if (from_picture && row_remember && row_remember->pictures) {
            row_remember->under = under.value_or(Color{});
            row_remember->align = align;
            row_remember->align_width = align_width;
            row_remember->line_height = line_height;
            row_remember->row_width = row.width;
            row_remember->ascent = row.ascent;
            row_remember->descent = row.descent;
        }
        if (!from_picture) {
            if (!knowing_grounds)
                copied = draw_over_ground(painter, setting_now(), runs, QPointF(x, baseline), visible,
                                          row_under, row_copies ? grounds : nullptr);
            if (!copied) {
                if (!saved_pen) saved_pen = painter.pen();
                for (const Paragraph::Painted& glyphs : runs) {
                    painter.setPen(glyphs.pen);
                    draw_shown(painter, QPointF(x, baseline) + glyphs.offset, glyphs.glyphs, visible);
                }
            }
            if (copied && !copied->anywhere) {
                // Where its glyphs' pictures tell they inked.
                if (grounds) grounds->painted(copied->inked);
                if (whole) changed |= copied->inked;
            } else if (grounds && !runs.empty()) {
                // Where the glyphs can leave ink; where the fonts don't tell, anywhere.
                const std::optional<InkBounds> ink = ink_bounds(runs);
                if (!ink) {
                    grounds->painted(QRect(0, 0, painter.device()->width(), painter.device()->height()));
                    anywhere = true;
                } else if (ink->left <= ink->right) {
                    const QRectF reach = QRectF(QPointF(x + ink->left, baseline + ink->top),
                                                QPointF(x + ink->right, baseline + ink->bottom))
                                             .adjusted(-1, -1, 1, 1);
                    note(reach);
                    if (whole) changes(reach);
                }
            }
        } else if (grounds) {
            grounds->painted(drawn);
            if (whole) changed |= drawn;
        }

        for (std::size_t i = runs_from; lines && runs_meet(i); ++i) {
            const TextRun& run = p.runs[i];
            if (!run.underline.present() && !run.strikethrough.present()) continue;
            auto span = run_span(i);
            if (!span) continue;
            const QFontMetricsF& m = metrics(run.font, p.font_size);
            if (run.underline.present()) {
                Color color = run.underline.color.value_or(run.color);
                float y = baseline + std::max(1.0f, static_cast<float>(m.underlinePos()));
                const QRectF line = run.underline.wavy
                                        ? wavy(painter, span->first, span->second,
                                               y + run.underline.thickness, run.underline.thickness, color)
                                        : fill_snapped(painter, visible, rect_clip, span->first, span->second,
                                                       y, run.underline.thickness, color, scale);
                if (whole) changes(line);
            }
            if (run.strikethrough.present()) {
                Color color = run.strikethrough.color.value_or(run.color);
                float y = baseline - static_cast<float>(m.strikeOutPos()) - run.strikethrough.thickness / 2;
                const QRectF line = fill_snapped(painter, visible, rect_clip, span->first, span->second, y,
                                                 run.strikethrough.thickness, color, scale);
                if (whole) changes(line);
            }
        }
        if (whole)
            whole->painted(*static_cast<const QImage*>(painter.device()), p, r, x, top, line_height, runs,
                           changed, anywhere);
    }
    if (saved_pen) painter.setPen(*saved_pen);
    if (whole) {
        ended = whole->ended(*grounds, p, rows, origin.y, line_height, setting_now().image);
    } else if (decorated && ended) {
        ended.reset();
    }
}

bool copy_remembered(QPainter& painter, const TextLayout& layout, const RememberedCopy& remembered,
                     Point origin, float align_width, std::optional<Color> under, Grounds* grounds,
                     const std::optional<QRectF>& clip) {
    RowPictures& pictures = kept_pictures();
    if (!copies_remembered_on || !row_pictures_on || !pictures_over_colours_on || !written_pictures_on ||
        remembered.pictures != &pictures || remembered.layout != layout.serial() ||
        remembered.align != layout.options().align || remembered.line_height != layout.options().line_height)
        return false;
    // Over the colour told, or over a ground where none is told.
    if (remembered.on_ground ? under || !grounds : !under || *under != remembered.under) return false;
    if (remembered.align != TextAlign::Left && remembered.align_width != align_width) return false;
    const PainterSetting setting = painter_setting(painter);
    const QTransform& world = setting.world;
    if (!setting.device_pixels || static_cast<std::uint32_t>(setting.frame) != remembered.format ||
        std::bit_cast<std::uint32_t>(static_cast<float>(world.m11())) != remembered.scale)
        return false;
    // The row's origin, worked out as painting the paragraph works it out.
    const float line_height = remembered.line_height;
    const float top = origin.y;
    if (clip && !(top < clip->bottom() && top + line_height > clip->top())) return true;
    float x = origin.x;
    if (remembered.align == TextAlign::Center) x += (align_width - remembered.row_width) / 2;
    if (remembered.align == TextAlign::Right) x += align_width - remembered.row_width;
    const float baseline =
        top + (line_height - (remembered.ascent + remembered.descent)) / 2 + remembered.ascent;
    const QPointF device = world.map(QPointF(x, baseline));
    const qreal whole_x = std::floor(device.x()), whole_y = std::floor(device.y());
    if (std::bit_cast<std::uint32_t>(static_cast<float>(device.x() - whole_x)) != remembered.phase_x ||
        std::bit_cast<std::uint32_t>(static_cast<float>(device.y() - whole_y)) != remembered.phase_y)
        return false;
    const QRect area(QPoint(static_cast<int>(whole_x) + remembered.offset_x,
                            static_cast<int>(whole_y) + remembered.offset_y),
                     QSize(remembered.width, remembered.height));
    std::optional<QRectF> shown;
    if (clip) shown = world.mapRect(*clip);
    // Over a ground, as painting the paragraph finds the picture: the row's own entry tells where its
    // picture over grounds lies, and the pixels there, or those of them the clip shows, hold the ground it
    // was blended over.
    RowPicture* row = nullptr;
    if (remembered.on_ground) {
        row = pictures.find_stamped(remembered.row_place, remembered.row_stamp);
        if (!row || row->offset != QPoint(remembered.offset_x, remembered.offset_y)) return false;
        // Its picture over transparency, blended over the ground all of whose pixels it covers; or kept only
        // over grounds, of whose pixels those the clip shows will do.
        if (remembered.row_blended ? !row->grounded.isEmpty() || row->image.size() != area.size()
                                   : row->grounded != area.size())
            return false;
        const QRect shown_at_all = shown ? shown->toAlignedRect()
                                         : QRect(0, 0, painter.device()->width(), painter.device()->height());
        if (ground_of(setting, *grounds, area, remembered.row_blended ? nullptr : &shown_at_all) !=
            remembered.ground)
            return false;
    }
    RowPicture* picture = pictures.find_stamped(remembered.place, remembered.stamp);
    if (!picture) return false;
    // Painting the paragraph counts a row met again by the entry it looks up first.
    RowPicture& met = row ? *row : *picture;
    if (met.seen_once || met.fresh) sights.again_of(met);
    if (shown && (area.left() >= shown->right() || area.left() + area.width() <= shown->left())) return true;
    if (!write_picture(painter, area, reinterpret_cast<const QRgb*>(remembered.bits), shown)) return false;
    ++copies_drawn;
    ++remembered_copies;
    if (grounds) grounds->painted(area);
    return true;
}

std::size_t glyphs_painted() {
    return glyphs_handed;
}
void set_glyphs_by_line(bool on) {
    glyphs_by_line_on = on;
}
std::size_t glyph_runs_asked() {
    return glyph_asks;
}

void set_row_pictures(bool on) {
    row_pictures_on = on;
}
bool row_pictures() {
    return row_pictures_on;
}
void forget_row_sights() {
    sights = Sights{};
}
void set_pictures_over_colours(bool on) {
    pictures_over_colours_on = on;
}
void set_pictured_onto_grounds(bool on) {
    straight_grounds_on = on;
}
void set_ink_from_glyphs(bool on) {
    ink_from_glyphs_on = on;
}
void set_pictures_written(bool on) {
    written_pictures_on = on;
}
std::size_t row_pictures_written() {
    return pictures_written;
}
void set_pictures_in_place(bool on) {
    in_place_on = on;
}
std::size_t row_pictures_in_place() {
    return pictured_in_place;
}
void set_rows_kept_whole(bool on) {
    whole_rows_on = on;
}
std::size_t rows_copied_whole() {
    return whole_rows_copied;
}
std::size_t rows_copied_cut() {
    return cut_rows_copied;
}
std::size_t row_pictures_copied() {
    return copies_drawn;
}
void set_copies_remembered(bool on) {
    copies_remembered_on = on;
}
std::size_t row_copies_remembered() {
    return remembered_copies;
}
std::size_t row_pictures_made() {
    return kept_pictures().made();
}
std::size_t row_picture_bytes() {
    return kept_pictures().bytes();
}
void forget_row_pictures() {
    kept_pictures().clear();
    sights = {};
}
void set_painting_ahead(bool on) {
    painting_ahead = on;
}
std::size_t rows_met_afresh() {
    return met_afresh;
}
std::size_t row_pictures_in_storage_let_go() {
    return pixel_store().reused();
}
void ready_row_picture_storage() {
    pixel_store().make_ready();
}
QImage stored_copy(const QImage& image, const QRect& area, QImage::Format format) {
    return picture_copy(image, area, format);
}
std::size_t row_picture_spans_mapped_here() {
    return pixel_store().mapped_here();
}

void set_mono_lines(bool on) {
    mono_lines_on = on;
}
bool mono_lines() {
    return mono_lines_on;
}
bool laid_out_mono(const WrappedLine& line) {
    return line.paragraph().mono != nullptr;
}

}  // namespace detail

}  // namespace tolvane_board::ui
