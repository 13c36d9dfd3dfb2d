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
#include <bit>
#include <cmath>
#include <cstdint>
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
    static constexpr int TILE_WIDTH = 64, TILE_HEIGHT = 32;  // device pixels
    int width = 0, height = 0;                               // of the target, in device pixels
    std::optional<Color> colour;                             // none: nothing is known
    std::vector<std::uint8_t> painted;                       // per tile, row by row: 1 where painted on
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
                    ++first;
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

// The clear of the last frame's tiles, made as late as it can be: the target's lines are held as runs of
// neighbouring lines that owe the same stretches of a tile's width, and a paint first clears those it may
// read or change. A picture or fill written over every pixel of an area leaves what it covers never
// cleared, so the pixels a row's picture covers are written once rather than cleared and then written.
class Owed {
  public:
    using Write = void (*)(uchar* to, qsizetype stride, QRgb pixel, int width, int height);
    static constexpr int STRETCH = Leftover::TILE_WIDTH;  // device pixels
    // The widest target whose stretches it can tell apart; a wider one is cleared at once.
    static constexpr int MOST_WIDTH = 64 * STRETCH;

    bool any() const { return owing_; }
    std::size_t held() const { return runs_.capacity() * sizeof(Run); }

    // Nothing owed yet on `target`, whose owed stretches are to be set to `pixel` by `write`.
    void begin(QImage& target, QRgb pixel, Write write) {
        bits_ = target.bits();
        stride_ = target.bytesPerLine();
        width_ = target.width();
        height_ = std::max(0, target.height());
        pixel_ = pixel;
        write_ = write;
        drop();
    }
    // Forgets what is owed, clearing nothing: for a target let go.
    void drop() {
        runs_.assign(1, Run{0, 0});
        near_ = 0;
        owing_ = false;
    }

    // The stretches `device` meets on its lines are to be cleared: what the clear of whole tiles gives it.
    void owe(const QRect& device) {
        int top, end;
        std::uint64_t bits;
        if (!meet(device, top, end, bits)) return;
        owing_ = true;
        change(top, end, 0, [&](Run& run, int, int) { run.bits |= bits; });
    }

    // Clears what is owed of every stretch `device` meets on its lines.
    void settle(const QRect& device) {
        if (owing_) clear(device, false);
    }

    // Every pixel of `device` is about to be written over with opaque ones: what it covers is no longer
    // owed, and of the stretches it covers in part only the pixels beside it are cleared now.
    void cover(const QRect& device) {
        if (owing_) clear(device, true);
    }

    // The pixel at `at` as the clear leaves it, where it is still owed there; none where the target holds
    // it already. What reads a pixel asks this rather than have its stretch cleared.
    std::optional<QRgb> owed_pixel(QPoint at) {
        if (!owing_ || at.y() < 0 || at.y() >= height_ || at.x() < 0 || at.x() >= width_) return std::nullopt;
        if (!(runs_[find(at.y())].bits & (std::uint64_t{1} << (at.x() / STRETCH)))) return std::nullopt;
        return pixel_;
    }

    // Clears all that is owed.
    void settle_all() {
        if (!owing_) return;
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            if (runs_[i].bits) write(runs_[i].top, end_of(i), runs_[i].bits, 0, 0);
        }
        drop();
    }

  private:
    // Lines from `top` to the next run's top (or the target's bottom) owe the stretches of `bits`.
    struct Run {
        int top;
        std::uint64_t bits;
    };

    int end_of(std::size_t i) const { return i + 1 < runs_.size() ? runs_[i + 1].top : height_; }

    // The run holding line `y`, looked for from the last one found: what is painted mostly goes down.
    std::size_t find(int y) {
        std::size_t i = std::min(near_, runs_.size() - 1);
        while (runs_[i].top > y) --i;
        while (i + 1 < runs_.size() && runs_[i + 1].top <= y) ++i;
        near_ = i;
        return i;
    }

    // Calls `to` with each run of lines `top` to `end`, less one, that owes any of `bits` (with `bits`
    // zero, every one), cut where those lines begin and end, and the lines it holds; then joins the
    // runs changed with their neighbours where they owe the same.
    template <class To>
    void change(int top, int end, std::uint64_t meets, To&& to) {
        std::size_t i = find(top), first = runs_.size(), last = 0;
        for (; i < runs_.size() && runs_[i].top < end; ++i) {
            if (meets && !(runs_[i].bits & meets)) continue;
            if (runs_[i].top < top) {
                runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, Run{top, runs_[i].bits});
                ++i;
            }
            if (end_of(i) > end)
                runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, Run{end, runs_[i].bits});
            to(runs_[i], runs_[i].top, end_of(i));
            first = std::min(first, i);
            last = i;
        }
        if (first <= last) merge(first, last + 1);
    }

    // Clears what is owed of every stretch `device` meets on its lines, but, where it is `covered`, only
    // the pixels of those stretches beside it.
    void clear(const QRect& device, bool covered) {
        int top, end;
        std::uint64_t bits;
        if (!meet(device, top, end, bits)) return;
        const int left = covered ? std::max(0, device.left()) : 0,
                  right = covered ? std::min(width_, device.right() + 1) : 0;
        // Most often one run holds all its lines (a row's picture, a line's fill): that run is cut in
        // place, the runs it leaves made in one step.
        const std::size_t i = find(top);
        if (end_of(i) >= end) {
            const std::uint64_t owed = runs_[i].bits & bits;
            if (!owed) return;
            write(top, end, owed, left, right);
            cut(i, top, end, runs_[i].bits & ~owed);
            if (runs_.size() == 1 && !runs_[0].bits) owing_ = false;
            return;
        }
        change(top, end, bits, [&](Run& run, int from, int to) {
            const std::uint64_t owed = run.bits & bits;
            run.bits &= ~owed;
            write(from, to, owed, left, right);
        });
        if (runs_.size() == 1 && !runs_[0].bits) owing_ = false;
    }

    // Lines `top` to `end`, less one, of run `i`, which holds them all, owe `bits` now: the run is cut
    // where they begin and end, and joined with a neighbour that owes the same.
    void cut(std::size_t i, int top, int end, std::uint64_t bits) {
        const std::uint64_t was = runs_[i].bits;
        const int run_end = end_of(i);
        const bool above = runs_[i].top < top, below = end < run_end;
        // Lines that join the run before or after them.
        const bool join_up = !above && i > 0 && runs_[i - 1].bits == bits;
        const bool join_down = !below && i + 1 < runs_.size() && runs_[i + 1].bits == bits;
        const auto at = [&](std::size_t k) { return runs_.begin() + static_cast<std::ptrdiff_t>(k); };
        if (above && below) {
            runs_.insert(at(i + 1), 2, Run{top, bits});
            runs_[i + 2] = Run{end, was};
        } else if (above) {
            if (join_down) {
                runs_[i + 1].top = top;
            } else {
                runs_.insert(at(i + 1), Run{top, bits});
            }
        } else if (below) {
            if (join_up) {
                runs_[i].top = end;
            } else {
                runs_.insert(at(i + 1), Run{end, was});
                runs_[i].bits = bits;
            }
        } else if (join_up && join_down) {
            runs_.erase(at(i), at(i + 2));
        } else if (join_up) {
            runs_.erase(at(i));
        } else if (join_down) {
            runs_[i + 1].top = runs_[i].top;
            runs_.erase(at(i));
        } else {
            runs_[i].bits = bits;
        }
        near_ = std::min(i, runs_.size() - 1);
    }

    static std::uint64_t span(int first, int last) {
        const std::uint64_t upto = last >= 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << last) - 1;
        return upto & ~((std::uint64_t{1} << first) - 1);
    }
    // The lines `device` meets, `top` to `end` less one, and the stretches it meets; false where none.
    bool meet(const QRect& device, int& top, int& end, std::uint64_t& bits) const {
        top = std::max(0, device.top());
        end = std::min(height_, device.bottom() + 1);
        const int left = std::max(0, device.left()), right = std::min(width_ - 1, device.right());
        if (top >= end || left > right) return false;
        bits = span(left / STRETCH, right / STRETCH);
        return true;
    }
    // Joins the runs from `first` to `last` with their neighbours where they owe the same.
    void merge(std::size_t first, std::size_t last) {
        std::size_t from = first > 0 ? first - 1 : 0, to = std::min(last + 1, runs_.size());
        std::size_t kept = from + 1;
        for (std::size_t i = from + 1; i < to; ++i) {
            if (runs_[i].bits != runs_[kept - 1].bits) runs_[kept++] = runs_[i];
        }
        if (kept < to)
            runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(kept),
                        runs_.begin() + static_cast<std::ptrdiff_t>(to));
    }
    // Writes the cleared pixel over the stretches of `owed` on lines `top` to `end`, less one, but over
    // the pixels from `left` to `right`, less one, which are about to be written over.
    void write(int top, int end, std::uint64_t owed, int left, int right) {
        while (owed) {
            const int first = std::countr_zero(owed);
            const int last = first + std::countr_one(owed >> first);
            owed &= last >= 64 ? 0 : ~std::uint64_t{0} << last;
            const int x0 = first * STRETCH, x1 = std::min(width_, last * STRETCH);
            if (left < right && left <= x0 && x1 <= right) continue;
            if (left < right && x0 < right && left < x1) {
                if (x0 < left) put(x0, left, top, end);
                if (right < x1) put(right, x1, top, end);
            } else {
                put(x0, x1, top, end);
            }
        }
    }
    void put(int x0, int x1, int top, int end) {
        write_(bits_ + top * stride_ + x0 * static_cast<qsizetype>(sizeof(QRgb)), stride_, pixel_, x1 - x0,
               end - top);
    }

    uchar* bits_ = nullptr;
    qsizetype stride_ = 0;
    int width_ = 0, height_ = 0;
    QRgb pixel_ = 0;
    Write write_ = nullptr;
    // The target's lines in runs, top to bottom, each owing what all its lines owe; neighbours owe apart.
    std::vector<Run> runs_{Run{0, 0}};
    std::size_t near_ = 0;  // the run last found
    bool owing_ = false;    // false: nothing is owed; true: something may be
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
        order_ = 0;
        owed_.drop();
    }

    // The clear still owed on the frame these grounds are of: whatever paints there asks it first to clear
    // what it may read or change. Told through the grounds, as those are handed to what paints text.
    Owed& owed() const { return owed_; }

    // The bytes it holds on to.
    std::size_t held() const {
        return marks_.capacity() * sizeof(Mark) + links_.capacity() * sizeof(Link) +
               heads_.capacity() * sizeof(std::int32_t) + grounds_.capacity() * sizeof(Ground) + owed_.held();
    }

    // Whether every pixel of `device` holds one opaque colour: it lies in a ground painted over nowhere in
    // it since.
    bool plain(const QRect& device) const { return plain_colour(device).has_value(); }

    // The one opaque colour every pixel of `device` holds, as `plain` tells; none where they may differ.
    std::optional<Color> plain_colour(const QRect& device) const {
        if (device.isEmpty()) return std::nullopt;
        for (auto g = grounds_.rbegin(); g != grounds_.rend(); ++g) {
            if (!meet(g->device, device)) continue;
            // A later ground that covers only part of it, or a later paint in it: its pixels are mixed.
            if (!holds(g->device, device)) return std::nullopt;
            const auto [first, last] = band_range(device);
            for (std::size_t b = first; b <= last; ++b) {
                for (std::int32_t k = heads_[b]; k >= 0; k = links_[static_cast<std::size_t>(k)].previous) {
                    const Mark& m =
                        marks_[static_cast<std::size_t>(links_[static_cast<std::size_t>(k)].mark)];
                    if (m.order <= g->order) break;
                    if (meet(m.device, device)) return std::nullopt;
                }
            }
            return g->colour;
        }
        return std::nullopt;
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
        out.painted.assign(static_cast<std::size_t>(out.columns()) * static_cast<std::size_t>(out.rows()), 0);
        each_mark_since(since, [&](const QRect& device, std::uint64_t) {
            out.mark(out.painted, device.intersected(target));
        });
        out.colour = g == grounds_.rend() ? *cleared : g->colour;
        // The largest ground laid since, of a few tiles at least, and what was painted over it.
        const Ground* largest = nullptr;
        std::int64_t most = 4 * Leftover::TILE_WIDTH * Leftover::TILE_HEIGHT - 1;
        for (auto k = grounds_.rbegin(); k != grounds_.rend() && k->order > since; ++k) {
            const std::int64_t area = std::int64_t{k->device.width()} * k->device.height();
            if (area > most && target.contains(k->device)) {
                most = area;
                largest = &*k;
            }
        }
        if (!largest) return;
        out.kept = largest->device;
        out.kept_colour = largest->colour;
        out.kept_painted.assign(out.painted.size(), 0);
        each_mark_since(largest->order, [&](const QRect& device, std::uint64_t) {
            out.mark(out.kept_painted, device.intersected(largest->device));
        });
    }

    // The order of the latest mark or ground: those noted after it have higher ones.
    std::uint64_t order() const { return order_; }

    // Calls `run` with the device pixels and the order of each mark noted after `order`, latest first.
    template <class Run>
    void each_mark_since(std::uint64_t order, Run&& run) const {
        for (auto m = marks_.rbegin(); m != marks_.rend() && m->order > order; ++m) run(m->device, m->order);
    }

    // Something may have changed pixels inside `device`.
    void painted(const QRect& device) {
        if (device.isEmpty()) return;
        const auto mark = static_cast<std::int32_t>(marks_.size());
        marks_.push_back({device, ++order_});
        const auto [first, last] = band_range(device);
        for (std::size_t b = first; b <= last; ++b) {
            links_.push_back({mark, heads_[b]});
            heads_[b] = static_cast<std::int32_t>(links_.size() - 1);
        }
    }

    // Every pixel of `device` now holds the opaque `colour`.
    void filled(const QRect& device, Color colour) {
        if (device.isEmpty()) return;
        painted(device);
        grounds_.push_back({{device, order_}, colour});
    }

  private:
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
    struct Mark {
        QRect device;
        std::uint64_t order;  // later marks and grounds have higher ones
    };
    // The marks in a band, latest first, each linking to the one before it there.
    struct Link {
        std::int32_t mark;
        std::int32_t previous;  // -1 after the first
    };
    struct Ground : Mark {  // the mark of its own fill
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
    std::uint64_t order_ = 0;
    mutable Owed owed_;
};

}  // namespace tolvane_board::ui::detail
