#pragma once

// What a frame's painter knows of the pixels under what it paints next: the rectangles it filled with an
// opaque colour on whole device pixels (grounds), and the device pixels painted since, as rectangles that
// hold them. A row of text drawn from its picture where every pixel under it still holds one ground's
// colour is copied from its picture already blended over that colour: the pixels blending would leave,
// at the cost of a copy.

#include <QImage>
#include <QPaintDevice>
#include <QRect>
#include <QRectF>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "ui/color.hpp"

namespace tolvane_board::ui::detail {

// The device pixels `area` covers wholly: an edge inside a pixel covers it in part.
inline QRect whole_pixels(const QRectF& area) {
    return QRect(QPoint(static_cast<int>(std::ceil(area.left())), static_cast<int>(std::ceil(area.top()))),
                 QPoint(static_cast<int>(std::floor(area.right())) - 1,
                        static_cast<int>(std::floor(area.bottom())) - 1));
}

// The image `device` is when it is one in a format a frame is painted on (premultiplied or opaque 32-bit
// pixels), whose blend a pixel of its own shows; null for any other device. Asked of the device's type
// rather than cast at run time: it is asked for each text and fill a frame paints.
inline QImage* frame_image(QPaintDevice* device) {
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    const QImage::Format format = image->format();
    return format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB32 ? image : nullptr;
}

// What a frame left on its target, for the next frame painted on the same pixels: the opaque colour it laid
// over the whole target, and the tiles it painted anything on after that. Elsewhere every pixel still
// holds that colour.
struct Leftover {
    // Small enough that a tile holds little more than what was painted on it: rows of text and the gaps
    // between them fall in tiles of their own, which the next frame leaves alone.
    static constexpr int TILE_WIDTH = 16, TILE_HEIGHT = 8;  // device pixels
    int width = 0, height = 0;                              // of the target, in device pixels
    std::optional<Color> colour;                            // none: nothing is known
    std::vector<std::uint8_t> painted;                      // per tile, row by row: 1 where painted on
    // The largest fill of one opaque colour over part of the target made after that colour was laid, and
    // the tiles painted on over it since: every other pixel of it still holds its colour. Empty: none.
    QRect kept;
    Color kept_colour;
    std::vector<std::uint8_t> kept_painted;  // per tile, as `painted`
    int columns() const { return (width + TILE_WIDTH - 1) / TILE_WIDTH; }
    int rows() const { return (height + TILE_HEIGHT - 1) / TILE_HEIGHT; }
    // Marks in `tiles` (per tile, as `painted`) every tile `device` touches, device pixels of the target.
    void mark(std::vector<std::uint8_t>& tiles, const QRect& device) const {
        if (device.isEmpty()) return;
        const int cols = columns();
        for (int row = device.top() / TILE_HEIGHT; row <= device.bottom() / TILE_HEIGHT; ++row) {
            std::uint8_t* line = tiles.data() + static_cast<std::size_t>(row) * cols;
            std::fill(line + device.left() / TILE_WIDTH, line + device.right() / TILE_WIDTH + 1,
                      std::uint8_t{1});
        }
    }
    // Takes `device` (device pixels of a target `width` by `height`) for painted on since, as a frame
    // painted there again in part leaves it; nothing where nothing is known of that target.
    void painted_over(const QRect& device, int target_width, int target_height) {
        const auto tiles = static_cast<std::size_t>(columns()) * static_cast<std::size_t>(rows());
        if (!colour || width != target_width || height != target_height || painted.size() != tiles) return;
        mark(painted, device);
        if (!kept.isEmpty() && kept_painted.size() == tiles) mark(kept_painted, device & kept);
    }
    // The first marked tile of `line` from `from` to `last`, or `last` + 1: eight at a time where none is.
    static int next_marked(const std::uint8_t* line, int from, int last) {
        for (std::uint64_t eight = 0; from + 8 <= last + 1; from += 8) {
            std::memcpy(&eight, line + from, sizeof eight);
            if (eight != 0) break;
        }
        while (from <= last && !line[from]) ++from;
        return from;
    }
    // Calls `run` with each run of marked tiles in `tiles` (per tile, as `painted`) along a row of them that
    // `area` touches, left to right and row by row, as the device pixels of `area` it covers.
    template <class Run>
    void each_run(const std::vector<std::uint8_t>& tiles, const QRect& area, Run&& run) const {
        if (area.isEmpty()) return;
        const int cols = columns(), last = area.right() / TILE_WIDTH;
        for (int row = area.top() / TILE_HEIGHT; row <= area.bottom() / TILE_HEIGHT; ++row) {
            const std::uint8_t* line = tiles.data() + static_cast<std::size_t>(row) * cols;
            for (int first = area.left() / TILE_WIDTH; first <= last;) {
                if (!line[first]) {
                    first = next_marked(line, first + 1, last);
                    continue;
                }
                int end = first + 1;
                while (end <= last && line[end]) ++end;
                run(QRect(first * TILE_WIDTH, row * TILE_HEIGHT, (end - first) * TILE_WIDTH, TILE_HEIGHT) &
                    area);
                first = end;
            }
        }
    }
    // The same of the painted tiles, over the whole target.
    template <class Run>
    void each_painted_run(Run&& run) const {
        each_run(painted, QRect(0, 0, width, height), run);
    }
};

class Grounds {
  public:
    // For a target `height` device pixels tall.
    explicit Grounds(int height) {
        marks_.reserve(256);
        links_.reserve(512);
        reset(height);
    }

    // Forgets every ground and mark, for a new target `height` device pixels tall; keeps its memory, so a
    // painter that takes the last frame's grounds allocates nothing for them.
    void reset(int height) {
        heads_.assign(static_cast<std::size_t>(std::max(1, (height + BAND - 1) / BAND)), -1);
        marks_.clear();
        links_.clear();
        grounds_.clear();
        painting_ = next_painting();
    }

    // Which painting the grounds are of: a number of its own from each reset on, never given twice.
    std::uint64_t painting() const { return painting_; }

    // The bytes it holds on to.
    std::size_t held() const {
        return marks_.capacity() * sizeof(Mark) + links_.capacity() * sizeof(Link) +
               heads_.capacity() * sizeof(std::int32_t) + grounds_.capacity() * sizeof(Ground);
    }

    // Whether every pixel of `device` holds one opaque colour: it lies in a ground painted over nowhere in
    // it since.
    bool plain(const QRect& device) const { return plain_colour(device).has_value(); }

    // The one opaque colour every pixel of `device` holds, as `plain` tells; none where they may differ.
    // Every ground is noted as a mark of its own fill too, so the latest mark that meets `device` tells it:
    // where that is a ground's fill that holds all of `device`, nothing since has touched it; anything else
    // mixes its pixels, and with no mark at all nothing is known of them. Each band `device` spans is
    // walked from its latest mark back to the first that meets `device`, or to one older than the latest
    // met in another band: the grounds themselves are never walked.
    std::optional<Color> plain_colour(const QRect& device) const {
        return plain_colour_before(device, std::numeric_limits<std::uint64_t>::max());
    }

    // The one opaque colour every pixel of `device` held as the mark numbered `order` was about to be noted,
    // as `plain_colour` would have told it then: the marks and grounds noted since are passed over.
    std::optional<Color> plain_colour_before(const QRect& device, std::uint64_t order) const {
        if (device.isEmpty()) return std::nullopt;
        std::int32_t latest = -1;
        const auto [first, last] = band_range(device);
        for (std::size_t b = first; b <= last; ++b) {
            for (std::int32_t k = heads_[b]; k >= 0;) {
                const Link& link = links_[static_cast<std::size_t>(k)];
                k = link.previous;
                if (static_cast<std::uint64_t>(link.mark) >= order) continue;  // noted since
                if (link.mark <= latest) break;  // marks are numbered in the order they were noted
                if (meet(marks_[static_cast<std::size_t>(link.mark)].device, device)) {
                    latest = link.mark;
                    break;
                }
            }
        }
        if (latest < 0) return std::nullopt;
        const Mark& mark = marks_[static_cast<std::size_t>(latest)];
        if (mark.ground < 0 || !holds(mark.device, device)) return std::nullopt;
        return grounds_[static_cast<std::size_t>(mark.ground)].colour;
    }

    // What the frame leaves on a target of `width` by `height` device pixels: the colour of the last ground
    // over all of it, and the tiles of every mark since; without such a ground, the colour `cleared` the
    // target was filled with before anything was painted, when it was, and the tiles of every mark.
    void leave(Leftover& out, int width, int height, std::optional<Color> cleared = std::nullopt) const {
        out.width = width;
        out.height = height;
        out.colour.reset();
        out.kept = QRect();
        const QRect target(0, 0, width, height);
        auto g = std::find_if(grounds_.rbegin(), grounds_.rend(),
                              [&](const Ground& ground) { return ground.device.contains(target); });
        if (g == grounds_.rend() && !cleared) return;
        const std::uint64_t since = g == grounds_.rend() ? 0 : g->order;
        out.colour = g == grounds_.rend() ? *cleared : g->colour;
        // The largest ground laid since, of a few tiles at least, and what was painted over it.
        const Ground* largest = nullptr;
        std::int64_t most = 4 * Leftover::TILE_WIDTH * Leftover::TILE_HEIGHT - 1;
        for (auto k = grounds_.rbegin(); k != grounds_.rend() && k->order > since; ++k) {
            const std::int64_t area = std::int64_t{k->device.width()} * k->device.height();
            if (area > most && holds(target, k->device)) {
                most = area;
                largest = &*k;
            }
        }
        const std::size_t tiles =
            static_cast<std::size_t>(out.columns()) * static_cast<std::size_t>(out.rows());
        out.painted.assign(tiles, 0);
        if (largest) {
            out.kept = largest->device;
            out.kept_colour = largest->colour;
            out.kept_painted.assign(tiles, 0);
        }
        // One walk over the marks since the ground over all of it: those after the largest ground are its
        // paint too.
        const std::uint64_t kept_since = largest ? largest->order : UINT64_MAX;
        each_mark_since(since, [&](const QRect& device, std::uint64_t order) {
            out.mark(out.painted, clipped(device, target));
            if (order > kept_since) out.mark(out.kept_painted, clipped(device, largest->device));
        });
    }

    // The order of the latest mark or ground: those noted after it have higher ones.
    std::uint64_t order() const { return marks_.size(); }

    // Calls `run` with the device pixels and the order of each mark noted after `order`, latest first.
    template <class Run>
    void each_mark_since(std::uint64_t order, Run&& run) const {
        for (std::size_t m = marks_.size(); m > order; --m) run(marks_[m - 1].device, std::uint64_t{m});
    }

    // Something may have changed pixels inside `device`.
    void painted(const QRect& device) { note(device, -1); }

    // Every pixel of `device` now holds the opaque `colour`.
    void filled(const QRect& device, Color colour) {
        if (device.isEmpty()) return;
        note(device, static_cast<std::int32_t>(grounds_.size()));
        grounds_.push_back({device, order(), colour});
    }

  private:
    // Notes the mark of `device`, the fill of the ground at `ground` in `grounds_` or -1 for other paint,
    // in every band it spans.
    void note(const QRect& device, std::int32_t ground) {
        if (device.isEmpty()) return;
        const auto mark = static_cast<std::int32_t>(marks_.size());
        marks_.push_back({device, ground});
        const auto [first, last] = band_range(device);
        for (std::size_t b = first; b <= last; ++b) {
            links_.push_back({mark, heads_[b]});
            heads_[b] = static_cast<std::int32_t>(links_.size() - 1);
        }
    }

    static constexpr int BAND = 32;  // device rows a band of marks spans
    // Whether two rectangles, neither empty, share a pixel; whether `outer` holds every pixel of `inner`:
    // asked of every ground and mark a query passes, so worked inline.
    static bool meet(const QRect& a, const QRect& b) {
        return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() &&
               b.top() <= a.bottom();
    }
    static bool holds(const QRect& outer, const QRect& inner) {
        return outer.left() <= inner.left() && inner.right() <= outer.right() && outer.top() <= inner.top() &&
               inner.bottom() <= outer.bottom();
    }
    // What `a` and `b` share, empty where nothing.
    static QRect clipped(const QRect& a, const QRect& b) {
        const int left = std::max(a.left(), b.left()), top = std::max(a.top(), b.top()),
                  right = std::min(a.right(), b.right()), bottom = std::min(a.bottom(), b.bottom());
        return left <= right && top <= bottom ? QRect(QPoint(left, top), QPoint(right, bottom)) : QRect();
    }
    // A mark's order is one more than its place in `marks_`: one is noted with each.
    struct Mark {
        QRect device;
        std::int32_t ground;  // the ground it is the fill of, in `grounds_`; -1 for other paint
    };
    // The marks in a band, latest first, each linking to the one before it there.
    struct Link {
        std::int32_t mark;      // in `marks_`
        std::int32_t previous;  // -1 after the first
    };
    struct Ground {
        QRect device;
        std::uint64_t order;  // that of the mark of its own fill
        Color colour;
    };
    std::pair<std::size_t, std::size_t> band_range(const QRect& device) const {
        const int last_band = static_cast<int>(heads_.size()) - 1;
        const int first = std::clamp(device.top() / BAND, 0, last_band);
        const int last = std::clamp(device.bottom() / BAND, 0, last_band);
        return {static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
    }

    std::vector<Mark> marks_;
    std::vector<Link> links_;
    std::vector<std::int32_t> heads_;  // per band, its latest link; -1 for none
    std::vector<Ground> grounds_;
    std::uint64_t painting_ = 0;
    static std::uint64_t next_painting() {
        static std::atomic<std::uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }
};

}  // namespace tolvane_board::ui::detail
