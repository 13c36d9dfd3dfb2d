#include "ui/paint.hpp"

#include <immintrin.h>

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <algorithm>
#include <array>
#include <boost/container/static_vector.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <list>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lasting.hpp"
#include "ui/image.hpp"
#include "ui/paint_fills.hpp"
#include "ui/paint_grounds.hpp"
#include "ui/svg.hpp"
#include "ui/text_paths.hpp"

namespace tolvane_board::ui {

namespace {

QRgb filled_pixel(QImage::Format format, Color color);
void write_lines(uchar* to, qsizetype stride, QRgb pixel, int width, int height);

QColor qcolor(Color c) {
    return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}
QRectF qrect(const Bounds& b) {
    return QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height);
}

// Radii a box can hold: scaled down together where two corners on one side would overlap, as CSS does.
Corners<float> fitted_radii(const Bounds& b, Corners<float> r) {
    float w = b.size.width, h = b.size.height;
    float k = 1;
    auto limit = [&](float sum, float side) {
        if (sum > side && sum > 0) k = std::min(k, side / sum);
    };
    limit(r.top_left + r.top_right, w);
    limit(r.bottom_left + r.bottom_right, w);
    limit(r.top_left + r.bottom_left, h);
    limit(r.top_right + r.bottom_right, h);
    auto fix = [&](float v) { return std::max(0.0f, v * k); };
    return {fix(r.top_left), fix(r.top_right), fix(r.bottom_right), fix(r.bottom_left)};
}

struct Radius {
    float x = 0, y = 0;
};

// A rectangle of these edges whose corners are quarter ellipses (a zero radius is a square corner),
// clockwise.
QPainterPath rounded_path(float l, float t, float rt, float bt, const Corners<Radius>& r) {
    QPainterPath path;
    path.moveTo(l + r.top_left.x, t);
    path.lineTo(rt - r.top_right.x, t);
    if (r.top_right.x > 0 && r.top_right.y > 0) {
        path.arcTo(QRectF(rt - 2 * r.top_right.x, t, 2 * r.top_right.x, 2 * r.top_right.y), 90, -90);
    }
    path.lineTo(rt, bt - r.bottom_right.y);
    if (r.bottom_right.x > 0 && r.bottom_right.y > 0) {
        path.arcTo(QRectF(rt - 2 * r.bottom_right.x, bt - 2 * r.bottom_right.y, 2 * r.bottom_right.x,
                          2 * r.bottom_right.y),
                   0, -90);
    }
    path.lineTo(l + r.bottom_left.x, bt);
    if (r.bottom_left.x > 0 && r.bottom_left.y > 0) {
        path.arcTo(QRectF(l, bt - 2 * r.bottom_left.y, 2 * r.bottom_left.x, 2 * r.bottom_left.y), 270, -90);
    }
    path.lineTo(l, t + r.top_left.y);
    if (r.top_left.x > 0 && r.top_left.y > 0) {
        path.arcTo(QRectF(l, t, 2 * r.top_left.x, 2 * r.top_left.y), 180, -90);
    }
    path.closeSubpath();
    return path;
}

QPainterPath rounded_path(const Bounds& b, const Corners<Radius>& r) {
    return rounded_path(b.left(), b.top(), b.right(), b.bottom(), r);
}

Corners<Radius> circular(const Corners<float>& r) {
    return {{r.top_left, r.top_left},
            {r.top_right, r.top_right},
            {r.bottom_right, r.bottom_right},
            {r.bottom_left, r.bottom_left}};
}

QPainterPath rounded_path(const Bounds& b, const Corners<float>& radii) {
    return rounded_path(b, circular(fitted_radii(b, radii)));
}

// The inner corners of a ring: its outer radii less the borders' widths.
Corners<Radius> inner_radii(const Corners<float>& radii, const Edges<float>& w) {
    return {
        {std::max(0.0f, radii.top_left - w.left), std::max(0.0f, radii.top_left - w.top)},
        {std::max(0.0f, radii.top_right - w.right), std::max(0.0f, radii.top_right - w.top)},
        {std::max(0.0f, radii.bottom_right - w.right), std::max(0.0f, radii.bottom_right - w.bottom)},
        {std::max(0.0f, radii.bottom_left - w.left), std::max(0.0f, radii.bottom_left - w.bottom)},
    };
}

// The corners of a ring's inside, each a circle of the larger of its two radii (the outer radius less the
// narrower of the corner's two sides): a box of these corners covers wholly only pixels the inside covers.
Corners<float> inside_radii(const Corners<float>& radii, const Edges<float>& w) {
    return {std::max(0.0f, radii.top_left - std::min(w.left, w.top)),
            std::max(0.0f, radii.top_right - std::min(w.right, w.top)),
            std::max(0.0f, radii.bottom_right - std::min(w.right, w.bottom)),
            std::max(0.0f, radii.bottom_left - std::min(w.left, w.bottom))};
}

// The ring between a box's outer edge and its inner edge, whose corners shrink by the borders' widths.
QPainterPath ring_path(const Bounds& bounds, const Corners<float>& radii, const Edges<float>& w) {
    Bounds inner = inset_by(bounds, w);
    QPainterPath ring = rounded_path(bounds, radii);
    if (!inner.empty()) ring.addPath(rounded_path(inner, inner_radii(radii, w)));
    ring.setFillRule(Qt::OddEvenFill);
    return ring;
}

// The top or bottom rows of a rounded box or its ring, `reach` px of them, as a shape of their own: the
// box's edges, corners and inner edges on that side as they are, the far side brought near. Every pixel of
// those rows is covered by it as by the whole shape, as the shape's outline in them is the same.
QPainterPath rounded_end(const Bounds& bounds, const Corners<float>& radii, const Edges<float>& ring,
                         bool top, float reach) {
    const Corners<Radius> outer = circular(fitted_radii(bounds, radii));
    const float l = bounds.left(), t = bounds.top(), r = bounds.right(), b = bounds.bottom();
    QPainterPath path =
        top ? rounded_path(l, t, r, t + reach, outer) : rounded_path(l, b - reach, r, b, outer);
    if (ring.top > 0 || ring.right > 0 || ring.bottom > 0 || ring.left > 0) {
        const Bounds inner = inset_by(bounds, ring);
        if (!inner.empty()) {
            const Corners<Radius> in = inner_radii(radii, ring);
            const float il = inner.left(), it = inner.top(), ir = inner.right(), ib = inner.bottom();
            path.addPath(top ? rounded_path(il, it, ir, t + reach, in)
                             : rounded_path(il, b - reach, ir, ib, in));
        }
        path.setFillRule(Qt::OddEvenFill);
    }
    return path;
}

// A square ring's sides as up to four rectangles that meet without overlapping: the top and bottom across
// its whole width, the left and right between them.
boost::container::static_vector<Bounds, 4> ring_sides(const Bounds& bounds, const Edges<float>& w) {
    const float width = bounds.size.width, height = bounds.size.height;
    const float top = std::min(w.top, height), bottom = std::min(w.bottom, height - top);
    const float middle = height - top - bottom;
    const float left = std::min(w.left, width), right = std::min(w.right, width - left);
    const float x = bounds.left(), y = bounds.top();
    boost::container::static_vector<Bounds, 4> sides;
    if (top > 0) sides.push_back({{x, y}, {width, top}});
    if (bottom > 0) sides.push_back({{x, y + height - bottom}, {width, bottom}});
    if (middle > 0 && left > 0) sides.push_back({{x, y + top}, {left, middle}});
    if (middle > 0 && right > 0) sides.push_back({{x + width - right, y + top}, {right, middle}});
    return sides;
}

// A square ring as the rectangles of its sides, which meet without overlapping. Unlike the outer box
// less the inner one, a side of no width covers nothing: where an edge falls inside a device pixel the
// box and its inside would both cover part of the pixel, and that part would show as a hairline.
QPainterPath square_ring_path(const Bounds& bounds, const Edges<float>& w) {
    QPainterPath ring;
    ring.setFillRule(Qt::WindingFill);
    for (const Bounds& side : ring_sides(bounds, w)) ring.addRect(qrect(side));
    return ring;
}

bool any_radius(const Corners<float>& r) {
    return r.top_left > 0 || r.top_right > 0 || r.bottom_right > 0 || r.bottom_left > 0;
}

// The whole device pixels a rounded box, `box` in device pixels with corners of at most `rx` by `ry`
// device pixels, covers wholly: between its corners' rows all of its width (`band`), between its corners'
// columns all of its height (`column`).
struct Covered {
    QRect band, column;
};
Covered wholly_covered(const QRectF& box, qreal rx, qreal ry) {
    const int left = static_cast<int>(std::ceil(box.left())),
              right = static_cast<int>(std::floor(box.right())), top = static_cast<int>(std::ceil(box.top())),
              bottom = static_cast<int>(std::floor(box.bottom()));
    const int band_top = std::max(top, static_cast<int>(std::ceil(box.top() + ry))),
              band_bottom = std::min(bottom, static_cast<int>(std::floor(box.bottom() - ry))),
              band_left = std::max(left, static_cast<int>(std::ceil(box.left() + rx))),
              band_right = std::min(right, static_cast<int>(std::floor(box.right() - rx)));
    return {QRect(left, band_top, right - left, band_bottom - band_top),
            QRect(band_left, top, band_right - band_left, bottom - top)};
}

// `wholly_covered` for the rounded box `bounds` in logical pixels under `t`; nothing where `t` turns.
Covered wholly_covered(const QTransform& t, const Bounds& bounds, const Corners<float>& radii) {
    if (t.type() > QTransform::TxScale) return {};
    const float r = std::max({radii.top_left, radii.top_right, radii.bottom_right, radii.bottom_left});
    return wholly_covered(t.mapRect(qrect(bounds)), r * std::abs(t.m11()), r * std::abs(t.m22()));
}

// Three box blurs approximate a Gaussian of the given deviation (in pixels), on one channel.
void blur(std::vector<float>& data, int width, int height, float sigma) {
    if (sigma <= 0) return;
    // Box widths whose passes add up to the Gaussian's variance.
    float ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    int upper = lower + 2;
    float m = std::round((12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / (-4.0f * lower - 4));
    std::vector<float> scratch(data.size());
    auto pass = [&](int radius, bool horizontal) {
        int n = horizontal ? width : height, lines = horizontal ? height : width;
        float inv = 1.0f / static_cast<float>(2 * radius + 1);
        for (int line = 0; line < lines; ++line) {
            auto at = [&](int i) -> float& {
                return horizontal ? data[static_cast<std::size_t>(line) * width + i]
                                  : data[static_cast<std::size_t>(i) * width + line];
            };
            auto out = [&](int i) -> float& {
                return horizontal ? scratch[static_cast<std::size_t>(line) * width + i]
                                  : scratch[static_cast<std::size_t>(i) * width + line];
            };
            float sum = 0;
            for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < n) ? at(i) : 0;
            for (int i = 0; i < n; ++i) {
                out(i) = sum * inv;
                int add = i + radius + 1, drop = i - radius;
                if (add < n) sum += at(add);
                if (drop >= 0) sum -= at(drop);
            }
        }
        std::swap(data, scratch);
    };
    for (int i = 0; i < 3; ++i) {
        int box = i < m ? lower : upper;
        int radius = (box - 1) / 2;
        if (radius <= 0) continue;
        pass(radius, true);
        pass(radius, false);
    }
}

// A square solid border on whole device pixels, as up to four rectangles that meet without overlapping:
// the same pixels as its ring, each covered once and wholly, for much less than a path. False, painting
// nothing, where an edge falls inside a device pixel. `straight`: filled without antialiasing, which covers
// whole pixels as it does, each side first offered to `write` as the device pixels it covers (true where
// it wrote them).
template <class Write>
bool fill_square_border(QPainter& p, const Bounds& bounds, const Edges<float>& w, Color color, bool straight,
                        Write&& write) {
    const QTransform& t = p.transform();
    if (t.type() > QTransform::TxScale) return false;
    auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-4; };
    const QRectF device = t.mapRect(qrect(bounds));
    if (!whole(device.left()) || !whole(device.top()) || !whole(device.right()) || !whole(device.bottom()))
        return false;
    for (float width : {w.top, w.right, w.bottom, w.left}) {
        if (!whole(width * t.m11()) || !whole(width * t.m22())) return false;
    }
    const QColor c = qcolor(color);
    // Antialiasing is turned off for the sides Qt fills straight, and only once one is left to it: a change
    // of the painter's hints costs about what writing a side does, and most sides are written.
    bool turned_off = false;
    const bool antialiased = straight && p.testRenderHint(QPainter::Antialiasing);
    for (const Bounds& side : ring_sides(bounds, w)) {
        if (straight) {
            const QRectF d = t.mapRect(qrect(side));
            const QPoint from(static_cast<int>(std::lround(d.left())),
                              static_cast<int>(std::lround(d.top())));
            const QPoint to(static_cast<int>(std::lround(d.right())),
                            static_cast<int>(std::lround(d.bottom())));
            if (write(QRect(from, to - QPoint(1, 1)))) continue;
            if (antialiased && !turned_off) {
                p.setRenderHint(QPainter::Antialiasing, false);
                turned_off = true;
            }
        }
        p.fillRect(qrect(side), c);
    }
    if (turned_off) p.setRenderHint(QPainter::Antialiasing, true);
    return true;
}

// Whether v is a whole number of 1/64 px within a range where float sums of such values are exact.
bool on_grid(float v) {
    float steps = v * 64;
    return std::abs(v) < 16384 && steps == std::round(steps);
}

}  // namespace

BoxPaint BoxPaint::from_style(const Style& style) {
    return {style.background, style.border_widths, style.border_color, style.border_style,
            style.corner_radii};
}

// ---- Caches ----

namespace {

struct ShadowKey {
    int width, height;                                   // device pixels of the shape
    int blur;                                            // device pixels, quantised
    int top_left, top_right, bottom_right, bottom_left;  // device pixels, quantised
    std::uint32_t rgba;
    bool operator==(const ShadowKey&) const = default;
};

// A rounded fill's coverage in one colour: the shape in logical pixels, the scale, and where its top left
// corner falls inside its mask's first device pixel (the mask stands on whole device pixels).
struct FillKey {
    double x_in_mask, y_in_mask;
    std::uint64_t rgba64;
    float scale, width, height;
    Corners<float> radii;
    Edges<float> ring;         // border widths for a ring, all zero for a filled shape
    std::uint32_t unused = 0;  // the key is hashed as bytes: no padding
    bool operator==(const FillKey&) const = default;
};
static_assert(sizeof(FillKey) ==
              2 * sizeof(double) + sizeof(std::uint64_t) + 11 * sizeof(float) + sizeof(std::uint32_t));

struct SvgKey {
    std::uintptr_t document;
    int width, height;
    std::uint32_t rgba;
    std::uint32_t unused = 0;  // the key is hashed as bytes: no padding
    bool operator==(const SvgKey&) const = default;
};
static_assert(sizeof(SvgKey) == sizeof(std::uintptr_t) + 2 * sizeof(int) + 2 * sizeof(std::uint32_t));

// A dashed box, filled or not, drawn over one opaque pixel of a frame of `format`: as a `FillKey`, with
// its colours and the ground.
struct DashedKey {
    double x_in_drawing, y_in_drawing;
    std::uint64_t fill, border;  // rgba64; the fill's 0 for none (a colour filled is never transparent)
    QRgb ground;
    std::uint32_t format;
    float scale, width, height;
    Corners<float> radii;
    Edges<float> widths;
    std::uint32_t unused = 0;  // the key is hashed as bytes: no padding
    bool operator==(const DashedKey&) const = default;
};
static_assert(sizeof(DashedKey) == 2 * sizeof(double) + 2 * sizeof(std::uint64_t) +
                                       3 * sizeof(std::uint32_t) + 11 * sizeof(float));
// Dashed boxes larger than this are drawn as they are painted, not kept.
constexpr std::int64_t DASHED_MAX_PIXELS = 32768;
// The most dashed boxes remembered as seen once: past it, the others are forgotten.
constexpr std::size_t DASHED_SEEN_KEPT = 256;

// A picture's pixels (its image's cache key, unique in the process) resampled to a size.
struct ResampledKey {
    std::int64_t image;
    int width, height;
    bool operator==(const ResampledKey&) const = default;
};
// A picture (its image's cache key) blended once over the opaque pixel `ground` of a frame of `format`.
struct OverGroundKey {
    std::int64_t image;
    std::int64_t then;  // the cache key of an image blended over the first, 0 for none
    QRgb ground;
    std::uint32_t format;
    bool operator==(const OverGroundKey&) const = default;
};
static_assert(sizeof(OverGroundKey) == 2 * sizeof(std::int64_t) + 2 * sizeof(std::uint32_t));
// Pictures larger than this are blended over their ground as they are drawn, not kept blended.
constexpr std::int64_t OVER_GROUND_MAX_PIXELS = 8192;

// Pictures larger than this are resampled as they are drawn, not kept.
constexpr std::int64_t RESAMPLED_MAX_PIXELS = std::int64_t{4} << 20;

template <typename T>
std::size_t hash_fields(const T& key) {
    // Keys are plain integers without padding.
    std::string_view bytes(reinterpret_cast<const char*>(&key), sizeof key);
    return std::hash<std::string_view>()(bytes);
}

struct ShadowKeyHash {
    std::size_t operator()(const ShadowKey& k) const { return hash_fields(k); }
};
struct FillKeyHash {
    std::size_t operator()(const FillKey& k) const { return hash_fields(k); }
};
struct SvgKeyHash {
    std::size_t operator()(const SvgKey& k) const { return hash_fields(k); }
};
struct DashedKeyHash {
    std::size_t operator()(const DashedKey& k) const { return hash_fields(k); }
};
struct OverGroundKeyHash {
    std::size_t operator()(const OverGroundKey& k) const { return hash_fields(k); }
};
struct ResampledKeyHash {
    std::size_t operator()(const ResampledKey& k) const { return hash_fields(k); }
};

std::uint32_t pack(Color c) {
    auto byte = [](float v) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
    };
    return byte(c.r) << 24 | byte(c.g) << 16 | byte(c.b) << 8 | byte(c.a);
}

// A bounded map that forgets what was used longest ago.
template <typename Key, typename Hash>
class Lru {
  public:
    explicit Lru(std::size_t capacity) : capacity_(capacity) {}
    const QImage* find(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->second;
    }
    const QImage& put(const Key& key, QImage image) {
        order_.emplace_front(key, std::move(image));
        index_[key] = order_.begin();
        while (order_.size() > capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        return order_.front().second;
    }
    void clear() {
        order_.clear();
        index_.clear();
    }

  private:
    std::size_t capacity_;
    std::list<std::pair<Key, QImage>> order_;
    std::unordered_map<Key, typename std::list<std::pair<Key, QImage>>::iterator, Hash> index_;
};

}  // namespace

struct PaintCache::Store {
    Lru<ShadowKey, ShadowKeyHash> shadows{256};
    Lru<SvgKey, SvgKeyHash> svgs{1024};
    Lru<FillKey, FillKeyHash> fills{256};
    // The masks and drawings above, each blended over a ground it is drawn on (`copy_over_ground`).
    Lru<OverGroundKey, OverGroundKeyHash> over_grounds{256};
    // Dashed boxes drawn over their grounds, each at most DASHED_MAX_PIXELS.
    Lru<DashedKey, DashedKeyHash> dashed{64};
    // The dashed boxes seen once and not drawn yet.
    std::unordered_set<DashedKey, DashedKeyHash> dashed_seen;
    // A few pictures, each at most RESAMPLED_MAX_PIXELS: the ones on screen.
    Lru<ResampledKey, ResampledKeyHash> resampled{4};
    std::size_t shadows_made = 0;
    std::size_t fills_made = 0;
    std::size_t dashed_drawn = 0;
    std::size_t svgs_drawn = 0;
    // The grounds the last painter let go, for the next one.
    std::unique_ptr<detail::Grounds> spare_grounds;
};

PaintCache::PaintCache() : store_(std::make_unique<Store>()) {}
PaintCache::~PaintCache() = default;
std::size_t PaintCache::shadows_made() const {
    return store_->shadows_made;
}
std::size_t PaintCache::svgs_drawn() const {
    return store_->svgs_drawn;
}
std::size_t PaintCache::fills_made() const {
    return store_->fills_made;
}
std::size_t PaintCache::dashed_drawn() const {
    return store_->dashed_drawn;
}
void PaintCache::clear() {
    store_->shadows.clear();
    store_->svgs.clear();
    store_->fills.clear();
    store_->over_grounds.clear();
    store_->dashed.clear();
    store_->dashed_seen.clear();
    store_->resampled.clear();
}

namespace {

std::unique_ptr<detail::Grounds> grounds_for(PaintCache& cache, int device_height) {
    auto& spare = cache.store().spare_grounds;
    if (!spare) return std::make_unique<detail::Grounds>(device_height);
    spare->reset(device_height);
    return std::move(spare);
}

}  // namespace

PaintCache& paint_cache() {
    static tolvane::Lasting<PaintCache> cache;  // its images must not outlive Qt at exit
    return cache.get();
}

// ---- The painter ----

struct Painter::Layer {
    QImage image;
    std::unique_ptr<QPainter> painter;
    QPoint offset;  // of the image in the parent's device pixels
    float opacity;
};

namespace {
bool kept_text_clips = true;
}  // namespace

void Painter::set_kept_text_clips(bool on) {
    kept_text_clips = on;
}

struct Painter::TextClip {
    const QPainter* painter = nullptr;
    std::uint64_t changes = 0;
    std::optional<QRectF> bounds;
};

Painter::Painter(QPainter& painter, float scale, PaintCache& cache) : scale_(scale), cache_(cache) {
    base_ = &painter;
    // A clip the painter came with may not be a rectangle, through which a mask blends otherwise.
    masks_allowed_ = !painter.hasClipping();
    set_up(painter);
    if (QPaintDevice* device = painter.device()) {
        device_width_ = device->width();
        device_height_ = device->height();
        visible_ = Bounds{{0, 0}, {device_width_ / scale, device_height_ / scale}};
    }
    grounds_ = grounds_for(cache_, device_height_);
}

Painter::Painter(QImage& target, float scale, Color clear, PaintCache& cache)
    : Painter(target, scale, cache) {
    clear_ = clear;
}

Painter::Painter(QImage& target, float scale, PaintCache& cache)
    : target_(&target), scale_(scale), cache_(cache) {
    device_width_ = target.width();
    device_height_ = target.height();
    visible_ = Bounds{{0, 0}, {device_width_ / scale, device_height_ / scale}};
    grounds_ = grounds_for(cache_, device_height_);
}

Painter::Painter(QImage& target, float scale, Color clear, detail::Leftover& last, PaintCache& cache)
    : Painter(target, scale, clear, cache) {
    leftover_ = &last;
}

// Notes, for as long as it lives, the order of the latest mark when a fill began: the marks the fill notes
// of itself after it are not taken for paint under it.
struct Painter::OpStart {
    Painter& painter;
    std::uint64_t was;
    explicit OpStart(Painter& p) : painter(p), was(p.op_start_) {
        if (p.grounds_) p.op_start_ = p.grounds_->order();
    }
    ~OpStart() { painter.op_start_ = was; }
    OpStart(const OpStart&) = delete;
    OpStart& operator=(const OpStart&) = delete;
};

struct Painter::Turn {
    std::optional<Bounds> visible;
    std::unique_ptr<QTransform> turned;
};

Painter::~Painter() {
    while (!turns_.empty()) pop_rotation();
    while (!layers_.empty()) pop_opacity();
    // A frame that painted nothing is still cleared.
    if (!base_ && clear_) clear_target();
    if (leftover_) {
        if (grounds_ && (base_ || cleared_)) {
            grounds_->leave(*leftover_, device_width_, device_height_, cleared_);
        } else {
            leftover_->colour.reset();
        }
    }
    // What one frame of marks takes is kept for the next, unless a frame of a great many left it large.
    constexpr std::size_t GROUNDS_KEPT = std::size_t{1} << 20;
    if (grounds_ && grounds_->held() <= GROUNDS_KEPT) cache_.store().spare_grounds = std::move(grounds_);
}

void Painter::set_up(QPainter& painter) {
    painter.setTransform(QTransform::fromScale(scale_, scale_));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
}

void Painter::clear_before_fill(const Bounds& bounds, Color color, float top_radius, float bottom_radius) {
    if (!clear_ || base_ || color.a < 1 || !layers_.empty() || turned_ || !clips_.empty()) return;
    const QRectF device(bounds.left() * scale_, (bounds.top() + top_radius) * scale_,
                        bounds.size.width * scale_,
                        (bounds.size.height - top_radius - bottom_radius) * scale_);
    clear_target(detail::whole_pixels(device));
}

void Painter::clear_target() {
    clear_target(QRect());
}

void Painter::clear_target(const QRect& hidden) {
    // Over a target the last frame cleared to this colour too, or laid it over, only the tiles it painted
    // on since are cleared: everywhere else every pixel holds the colour already. Tiles the first fill
    // hides wholly are left to it.
    const Color clear = *clear_;
    clear_.reset();
    cleared_ = clear;
    const detail::Leftover* last = leftover_;
    if (!plain_fills_ || !last || last->colour != clear || last->width != device_width_ ||
        last->height != device_height_) {
        target_->fill(qcolor(clear));
        cleared_all_ = true;
        return;
    }
    cleared_tiles_ = true;
    cleared_hidden_ = hidden;
    left_to_fill_ = hidden;
    QPainter& p = base();
    // Where Qt fills the runs, the painter is set to replace device pixels without antialiasing, once the
    // first run is left to it: written runs need no change of its state, each of which costs Qt a call.
    bool straight = false;
    const QColor c = qcolor(clear);
    // An opaque colour is written into the pixels, as an opaque fill is: the bytes Qt's fill leaves.
    const bool written =
        fills_written_ && clear.a >= 1 && detail::frame_image(target_) && target_->isDetached();
    const QRgb pixel = written ? filled_pixel(target_->format(), clear) : 0;
    auto clear_run = [&](int left, int top, int right, int bottom) {
        if (left >= right || top >= bottom) return;
        if (written) {
            const qsizetype stride = target_->bytesPerLine();
            write_lines(target_->bits() + top * stride + left * static_cast<qsizetype>(sizeof(QRgb)), stride,
                        pixel, right - left, bottom - top);
            return;
        }
        if (!straight) {
            p.setTransform(QTransform());
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            straight = true;
        }
        p.fillRect(QRect(left, top, right - left, bottom - top), c);
    };
    constexpr int TW = detail::Leftover::TILE_WIDTH;
    last->each_painted_run([&](const QRect& run) {
        const int left = run.left(), top = run.top(), right = run.right() + 1, bottom = run.bottom() + 1;
        // The run's rows the fill hides, where it has any: a rounded box's ends cut across a row of tiles.
        const int inner_top = std::max(top, hidden.top()),
                  inner_bottom = std::min(bottom, hidden.bottom() + 1);
        if (!hidden.isEmpty() && inner_top < inner_bottom) {
            // Of those rows, only the tiles the fill leaves in part or all: those before and after it.
            const int from = std::max(left, hidden.left()), to = std::min(right, hidden.right() + 1);
            const int tile_from = (from + TW - 1) / TW * TW, tile_to = to / TW * TW;
            if (tile_from < tile_to && hidden.left() <= tile_from && tile_to - 1 <= hidden.right()) {
                clear_run(left, top, right, inner_top);
                clear_run(left, inner_top, tile_from, inner_bottom);
                clear_run(tile_to, inner_top, right, inner_bottom);
                clear_run(left, inner_bottom, right, bottom);
                return;
            }
        }
        clear_run(left, top, right, bottom);
    });
    if (straight) {
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setTransform(QTransform::fromScale(scale_, scale_));
    }
}

QPainter& Painter::base() {
    if (!base_) {
        // The clear over the last frame's paints with the painter it makes; a whole clear comes before it.
        if (clear_) clear_target();
        if (!base_) {
            owned_ = std::make_unique<QPainter>(target_);
            base_ = owned_.get();
            set_up(*base_);
        }
    }
    return *base_;
}

bool Painter::covers_target(const Bounds& bounds, Color color) const {
    // An opaque colour over whole device pixels replaces them, whatever they held.
    return !base_ && color.a >= 1 && bounds.left() * scale_ <= 0 && bounds.top() * scale_ <= 0 &&
           bounds.right() * scale_ >= static_cast<float>(device_width_) &&
           bounds.bottom() * scale_ >= static_cast<float>(device_height_);
}

QPainter& Painter::current() {
    return layers_.empty() ? base() : *layers_.back()->painter;
}
std::optional<Color> Painter::ground_under(const Bounds& bounds) const {
    const detail::Grounds* grounds = this->grounds();
    if (!base_ || !grounds || bounds.empty()) return std::nullopt;
    QRect area = base_->transform().mapRect(qrect(bounds)).toAlignedRect();
    if (!writable_frame(*base_, area) || area.isEmpty()) return std::nullopt;
    return grounds->plain_colour(area);
}

std::optional<Image> Painter::frame_pixels(const Bounds& bounds) {
    if (!base_ || bounds.empty()) return std::nullopt;
    const QRect device = base_->transform().mapRect(qrect(bounds)).toAlignedRect();
    QRect area = device;
    QImage* frame = writable_frame(*base_, area);
    if (!frame || area != device) return std::nullopt;
    // Over an opaque ground every pixel is of full alpha: the same bytes read as opaque ones.
    const QImage::Format format =
        frame->format() == QImage::Format_ARGB32_Premultiplied ? QImage::Format_RGB32 : frame->format();
    return Image::opaque(detail::stored_copy(*frame, device, format));
}

QPainter& Painter::qpainter() {
    // What is painted with it is not known: all that shows may be.
    if (visible_) note_painted(*visible_);
    return current();
}

detail::Grounds* Painter::grounds() const {
    return layers_.empty() && !turned_ ? grounds_.get() : nullptr;
}

void Painter::note_painted(const Bounds& bounds, std::optional<Color> fill) {
    detail::Grounds* grounds = this->grounds();
    if (!grounds) return;
    const Bounds shown = visible_ ? bounds.intersect(*visible_) : bounds;
    if (shown.empty()) return;
    const QRectF device(static_cast<qreal>(shown.left()) * scale_, static_cast<qreal>(shown.top()) * scale_,
                        static_cast<qreal>(shown.size.width) * scale_,
                        static_cast<qreal>(shown.size.height) * scale_);
    // An opaque fill leaves its one colour in every pixel it covers whole, through rectangular clips.
    auto whole = [](qreal v) { return v == std::round(v); };
    if (fill && fill->a >= 1 && masks_allowed_ && whole(device.left()) && whole(device.top()) &&
        whole(device.right()) && whole(device.bottom()) && clear_of_rounded_clips(device.toRect())) {
        grounds->filled(device.toRect(), *fill);
        return;
    }
    grounds->painted(device.toAlignedRect());
    // Off whole pixels, it still leaves its colour in every pixel it covers wholly.
    if (!fill || fill->a < 1 || !masks_allowed_) return;
    const QRect inside = detail::whole_pixels(device);
    if (!inside.isEmpty() && clear_of_rounded_clips(inside)) grounds->filled(inside, *fill);
}

void Painter::note_painted_device(const QRect& device) {
    if (detail::Grounds* grounds = this->grounds()) grounds->painted(device);
}

void Painter::fill(const Bounds& bounds, Color color) {
    if (color.transparent() || bounds.empty()) return;
    if (leaves_as_it_is(bounds, color)) return;
    const bool refill = covers_target(bounds, color) && over_leftover(color);
    const OpStart start(*this);
    note_painted(bounds, color);
    if (covers_target(bounds, color)) clear_.reset();
    if (refill) {
        // Made with whatever comes next, as a clear is: tiles an opaque fill next hides are left to it.
        clear_ = color;
        left_to_clear_ = grounds_->order();
        return;
    }
    if (clear_ && !base_) clear_before_fill(bounds, color, 0, 0);
    fill_rect(current(), bounds, color);
}

bool Painter::over_leftover(Color color) const {
    return leftover_ && plain_fills_ && color.a >= 1 && leftover_->colour && *leftover_->colour == color &&
           leftover_->width == device_width_ && leftover_->height == device_height_;
}

void Painter::refill_leftover(Color color) {
    QPainter& p = base();
    cleared_tiles_ = true;
    cleared_hidden_ = QRect();
    const QTransform kept = p.transform();
    p.setTransform(QTransform());
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor c = qcolor(color);
    leftover_->each_painted_run([&](const QRect& run) {
        if (!write_fill(p, run, color)) p.fillRect(run, c);
    });
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setTransform(kept);
}

namespace {

// The pixel a fill of `color` leaves on an image of `format` that holds nothing: worked out by the
// rasteriser itself on one pixel, so it is the one its fill writes (its rounding included), and of a
// translucent colour in a premultiplied format the pixel its fill blends from; the few colours a frame
// fills with are kept.
QRgb filled_pixel(QImage::Format format, Color color) {
    struct Filled {
        QImage::Format format;
        Color color;
        QRgb pixel;
    };
    thread_local std::vector<Filled> made;
    for (const Filled& f : made)
        if (f.color == color && f.format == format) return f.pixel;
    QImage pixel(1, 1, format);
    pixel.fill(0);
    {
        QPainter p(&pixel);
        p.fillRect(QRect(0, 0, 1, 1), qcolor(color));
    }
    const QRgb out = reinterpret_cast<const QRgb*>(pixel.constBits())[0];
    if (made.size() >= 64) made.erase(made.begin());
    made.push_back({format, color, out});
    return out;
}

// Sets `height` lines of `width` pixels to `pixel`, `stride` bytes apart, eight pixels a move and four moves
// a step, the last move of a line overlapping the one before where the line is no multiple of eight.
[[gnu::always_inline]] inline void set_lines(uchar* to, qsizetype stride, QRgb pixel, int width, int height) {
    using Eight = QRgb __attribute__((vector_size(8 * sizeof(QRgb))));
    const Eight eight = Eight{} + pixel;
    auto put = [&](QRgb* at) { std::memcpy(at, &eight, sizeof eight); };
    for (int y = 0; y < height; ++y, to += stride) {
        QRgb* line = reinterpret_cast<QRgb*>(to);
        if (width < 8) {
            for (int x = 0; x < width; ++x) line[x] = pixel;
            continue;
        }
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            put(line + x);
            put(line + x + 8);
            put(line + x + 16);
            put(line + x + 24);
        }
        for (; x + 8 <= width; x += 8) put(line + x);
        if (x < width) put(line + width - 8);
    }
}

// `set_lines` in the processor's widest moves where it has them. Chosen when first called rather than when
// the program is loaded: what runs before the program's start (a resolver of the loader's) runs before the
// fuzzers' coverage map is there.
__attribute__((target("avx2"))) void set_lines_wide(uchar* to, qsizetype stride, QRgb pixel, int width,
                                                    int height) {
    set_lines(to, stride, pixel, width, height);
}

void write_lines(uchar* to, qsizetype stride, QRgb pixel, int width, int height) {
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) {
        set_lines_wide(to, stride, pixel, width, height);
        return;
    }
    set_lines(to, stride, pixel, width, height);
}

// Copies `height` lines of `width` pixels from `from` to `to`, `from_stride` and `stride` bytes apart. Short
// lines, as small pictures have, eight pixels a move, the last move of a line overlapping the one before
// where the line is no multiple of eight: they cost no call each; long ones by the library's copy.
void copy_pixels(uchar* to, qsizetype stride, const uchar* from, qsizetype from_stride, int width,
                 int height) {
    constexpr std::size_t EIGHT = 8 * sizeof(QRgb);
    if (width >= 64) {
        const auto bytes = static_cast<std::size_t>(width) * sizeof(QRgb);
        for (int y = 0; y < height; ++y, to += stride, from += from_stride) std::memcpy(to, from, bytes);
        return;
    }
    for (int y = 0; y < height; ++y, to += stride, from += from_stride) {
        auto* line = reinterpret_cast<QRgb*>(to);
        const auto* source = reinterpret_cast<const QRgb*>(from);
        if (width < 8) {
            for (int x = 0; x < width; ++x) line[x] = source[x];
            continue;
        }
        int x = 0;
        for (; x + 8 <= width; x += 8) std::memcpy(line + x, source + x, EIGHT);
        if (x < width) std::memcpy(line + width - 8, source + width - 8, EIGHT);
    }
}

// `x` with each channel scaled by `a` (0 to 255), rounded as the raster engine rounds it.
QRgb byte_mul(QRgb x, std::uint32_t a) {
    std::uint64_t t = ((std::uint64_t{x} | (std::uint64_t{x} << 24)) & 0x00ff00ff00ff00ffULL) * a;
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
    t &= 0x00ff00ff00ff00ffULL;
    return static_cast<QRgb>(t) | static_cast<QRgb>(t >> 24);
}

// The premultiplied `s` over `d`, as the raster engine's source over leaves it: a pixel of full alpha
// replaces the one under it, one of none leaves it, and any other is added to what its alpha leaves of the
// one under it.
void blend_pixel(QRgb& d, QRgb s) {
    if (s >= 0xff000000u) {
        d = s;
    } else if (s != 0) {
        d = s + byte_mul(d, 255 - (s >> 24));
    }
}

// Each channel of the eight premultiplied pixels `d` scaled by the 16-bit lanes of `scale` (the same in a
// pixel's two halves), rounded as `byte_mul` rounds it.
__attribute__((target("avx2"))) inline __m256i byte_mul_wide(__m256i d, __m256i scale) {
    const __m256i low_bytes = _mm256_set1_epi32(0x00ff00ff);
    const __m256i half = _mm256_set1_epi16(0x80);
    __m256i rb = _mm256_mullo_epi16(_mm256_and_si256(d, low_bytes), scale);
    __m256i ag = _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi16(d, 8), low_bytes), scale);
    rb = _mm256_add_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), half);
    ag = _mm256_add_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), half);
    return _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(rb, 8), low_bytes),
                           _mm256_andnot_si256(low_bytes, ag));
}

// Blends `height` lines of `width` premultiplied pixels from `from` over those of `to`, `stride` and
// `from_stride` bytes apart, as `blend_pixel` does each: eight at a time where the processor has the moves
// for it, each channel scaled in 16 bits as `byte_mul` scales it.
__attribute__((target("avx2"))) void blend_lines_wide(uchar* to, qsizetype stride, const uchar* from,
                                                      qsizetype from_stride, int width, int height) {
    const __m256i full = _mm256_set1_epi32(255);
    for (int y = 0; y < height; ++y, to += stride, from += from_stride) {
        QRgb* line = reinterpret_cast<QRgb*>(to);
        const QRgb* source = reinterpret_cast<const QRgb*>(from);
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + x));
            const __m256i alpha = _mm256_srli_epi32(s, 24);
            // All of full alpha: the source is all there is; all of none: the frame stays.
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, full)) == -1) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x), s);
                continue;
            }
            if (_mm256_testz_si256(s, s)) continue;
            const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x));
            const __m256i left = _mm256_sub_epi32(full, alpha);
            const __m256i scale = _mm256_or_si256(left, _mm256_slli_epi32(left, 16));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x),
                                _mm256_add_epi32(s, byte_mul_wide(d, scale)));
        }
        for (; x < width; ++x) blend_pixel(line[x], source[x]);
    }
}

void blend_lines(uchar* to, qsizetype stride, const uchar* from, qsizetype from_stride, int width,
                 int height) {
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) {
        blend_lines_wide(to, stride, from, from_stride, width, height);
        return;
    }
    for (int y = 0; y < height; ++y, to += stride, from += from_stride) {
        QRgb* line = reinterpret_cast<QRgb*>(to);
        const QRgb* source = reinterpret_cast<const QRgb*>(from);
        for (int x = 0; x < width; ++x) blend_pixel(line[x], source[x]);
    }
}

// The pixels `a` and `b` share, as `QRect::operator&` gives them but worked inline: it is asked of every
// pixel write. Empty where they share none.
QRect meet(const QRect& a, const QRect& b) {
    const int left = std::max(a.left(), b.left()), top = std::max(a.top(), b.top()),
              right = std::min(a.right(), b.right()), bottom = std::min(a.bottom(), b.bottom());
    return left <= right && top <= bottom ? QRect(QPoint(left, top), QPoint(right, bottom)) : QRect();
}

}  // namespace

bool Painter::refill_kept(const QPainter& p, const QRect& device, Color color) {
    const detail::Leftover* last = leftover_;
    if (!last || !last->colour || last->kept != device || last->kept_colour != color || cleared_all_ ||
        color.a < 1 || last->width != device_width_ || last->height != device_height_ || !grounds())
        return false;
    QRect area = device;
    if (!writable_frame(p, area) || area != device) return false;
    // The tiles of it whose pixels may not hold its colour: those the last frame painted on over it, those
    // the clear wrote, and those painted on since (but for what the fill noted of itself, and the page
    // whose fill was left to the clear).
    constexpr int TW = detail::Leftover::TILE_WIDTH, TH = detail::Leftover::TILE_HEIGHT;
    const int columns = last->columns(), rows = last->rows();
    thread_local tolvane::Lasting<std::vector<std::uint8_t>> kept_stale;
    std::vector<std::uint8_t>& stale = kept_stale.get();
    stale = last->kept_painted;
    if (cleared_tiles_) {
        // As the clear leaves pixels out: of its painted tiles inside the target whose columns a first fill
        // hides wholly, the rows that fill hides. Such a tile needs no fill here where all of it that this
        // fill covers is of those rows.
        const QRect& h = cleared_hidden_;
        // Only the tiles the fill touches: the rest are not asked of.
        const int first_row = std::max(0, device.top() / TH),
                  last_row = std::min(rows - 1, device.bottom() / TH);
        const int first_column = std::max(0, device.left() / TW),
                  last_column = std::min(columns - 1, device.right() / TW);
        // Of those, the columns of tiles wholly inside that fill and the target: none where it has none.
        const int hidden_from = std::max(first_column, h.left() <= 0 ? 0 : (h.left() + TW - 1) / TW),
                  hidden_to = std::min(last_column, (std::min(h.right(), device_width_ - 1) + 1) / TW - 1);
        for (int row = first_row; row <= last_row; ++row) {
            const int top = row * TH, bottom = std::min(device_height_, top + TH) - 1;
            const int here_top = std::max(top, device.top()), here_bottom = std::min(bottom, device.bottom());
            const bool rows_hidden =
                !h.isEmpty() && here_top <= here_bottom && h.top() <= here_top && here_bottom <= h.bottom();
            const std::uint8_t* painted = last->painted.data() + static_cast<std::size_t>(row) * columns;
            std::uint8_t* out = stale.data() + static_cast<std::size_t>(row) * columns;
            auto take = [&](int from, int to) {
                for (int column = from; column <= to; ++column) out[column] |= painted[column];
            };
            if (rows_hidden && hidden_from <= hidden_to) {
                take(first_column, hidden_from - 1);
                take(hidden_to + 1, last_column);
            } else {
                take(first_column, last_column);
            }
        }
    }
    grounds_->each_mark_since(left_to_clear_, [&](const QRect& mark, std::uint64_t order) {
        if (order <= op_start_) last->mark(stale, mark.intersected(device));
    });
    last->each_run(stale, device, [&](const QRect& run) { write_fill(p, run, color); });
    return true;
}

QImage* Painter::writable_frame(const QPainter& p, QRect& area) const {
    // Where a painter at full opacity, source over, leaves in every pixel it paints what a blend of that
    // pixel alone gives: on the frame's image in one of a frame's formats.
    if (!fills_written_ || !plain_fills_ || &p != base_ || !layers_.empty() || turned_ ||
        !clear_of_rounded_clips(area) || !masks_allowed_)
        return nullptr;
    if (p.opacity() != 1 || p.compositionMode() != QPainter::CompositionMode_SourceOver) return nullptr;
    // Its clip is the rectangles pushed, whose meet `visible_` holds; any other is not known here.
    if (p.hasClipping() && clips_.empty()) return nullptr;
    // The device and the clips change only with a push or a pop: what they let through is kept till then.
    FrameReach& kept = frame_reach_;
    if (kept.painter != &p || kept.changes != clip_changes_) {
        kept.painter = &p;
        kept.changes = clip_changes_;
        kept.image = detail::frame_image(p.device());
        kept.cut = false;
        if (kept.image) kept.frame = kept.reach = kept.image->rect();
        if (kept.image && !clips_.empty() && visible_) {
            const QRectF seen(static_cast<qreal>(visible_->left()) * scale_,
                              static_cast<qreal>(visible_->top()) * scale_,
                              static_cast<qreal>(visible_->size.width) * scale_,
                              static_cast<qreal>(visible_->size.height) * scale_);
            const QRect whole = detail::whole_pixels(seen);
            // A clip on whole pixels lets through just those; one whose edge lies inside a pixel is rounded
            // by Qt, so only what lies wholly inside the pixels it covers wholly is known to be let through
            // whole.
            kept.cut = whole != seen.toAlignedRect();
            kept.reach = kept.cut ? whole : kept.frame & whole;
        }
    }
    QImage* image = kept.image;
    if (!image || !image->isDetached()) return nullptr;
    if (kept.cut) {
        area = meet(area, kept.frame);
        return kept.reach.contains(area) ? image : nullptr;
    }
    area = meet(area, kept.reach);
    return image;
}

bool Painter::write_fill(const QPainter& p, const QRect& device, Color color) {
    if (color.a < 1) return false;
    QRect area = device;
    QImage* image = writable_frame(p, area);
    if (!image) return false;
    if (area.isEmpty()) return true;
    const qsizetype stride = image->bytesPerLine();
    write_lines(image->bits() + area.top() * stride + area.left() * static_cast<qsizetype>(sizeof(QRgb)),
                stride, filled_pixel(image->format(), color), area.width(), area.height());
    return true;
}

bool Painter::write_image(const QPainter& p, const QPoint& at, const QImage& image, const QRect& part,
                          bool kept_over) {
    bool opaque = image.format() == QImage::Format_RGB32;
    if (!opaque && image.format() != QImage::Format_ARGB32_Premultiplied) return false;
    QRect area(at, image.size());
    if (!part.isNull()) area &= part;
    QImage* frame = writable_frame(p, area);
    if (!frame) return false;
    if (area.isEmpty()) return true;
    const qsizetype stride = frame->bytesPerLine();
    // Over pixels that all hold one opaque colour, the image's blend over that colour leaves in each what
    // blending it there would: copied from the one kept.
    const QImage* source = &image;
    if (kept_over && !opaque) {
        if (const QImage* over = kept_over_ground(*frame, area, image)) {
            source = over;
            opaque = true;
        }
    }
    // Opaque pixels replace the frame's, as their blend would.
    if (opaque) {
        const qsizetype from_stride = source->bytesPerLine();
        copy_pixels(frame->bits() + area.top() * stride + area.left() * static_cast<qsizetype>(sizeof(QRgb)),
                    stride,
                    source->constBits() + (area.top() - at.y()) * from_stride +
                        (area.left() - at.x()) * static_cast<qsizetype>(sizeof(QRgb)),
                    from_stride, area.width(), area.height());
        return true;
    }
    blend_lines(frame->bits() + area.top() * stride + area.left() * static_cast<qsizetype>(sizeof(QRgb)),
                stride,
                image.constBits() + (area.top() - at.y()) * image.bytesPerLine() +
                    (area.left() - at.x()) * static_cast<qsizetype>(sizeof(QRgb)),
                image.bytesPerLine(), area.width(), area.height());
    return true;
}

std::optional<QRgb> Painter::ground_pixel(const QImage& frame, const QRect& area) const {
    const detail::Grounds* grounds = this->grounds();
    if (!grounds || !grounds->plain(area)) return std::nullopt;
    const QRgb ground = reinterpret_cast<const QRgb*>(frame.constScanLine(area.top()))[area.left()];
    if (qAlpha(ground) != 255) return std::nullopt;
    return ground;
}

bool Painter::drawn_as_on_frame(const QPainter& p, const Bounds& bounds, const Corners<float>& radii,
                                const Edges<float>& w) const {
    // A plain scale (no layer's offset), no clip but rectangles, full opacity, source-over and
    // antialiasing, and every coordinate on a 1/64 px grid, so that the shape's points differ from the
    // drawing's by whole device pixels and the rasteriser covers each pixel as it covers the drawing's.
    const QTransform& t = p.transform();
    if (!fill_masks_ || !masks_allowed_ || t.type() > QTransform::TxScale || t.dx() != 0 || t.dy() != 0)
        return false;
    if (p.opacity() != 1 || p.compositionMode() != QPainter::CompositionMode_SourceOver ||
        !p.testRenderHint(QPainter::Antialiasing))
        return false;
    for (float v :
         {scale_, bounds.left(), bounds.top(), bounds.size.width, bounds.size.height, radii.top_left,
          radii.top_right, radii.bottom_right, radii.bottom_left, w.top, w.right, w.bottom, w.left}) {
        if (!on_grid(v)) return false;
    }
    return true;
}

const QImage* Painter::kept_over_ground(const QImage& frame, const QRect& area, const QImage& image,
                                        const QImage* then) {
    if (std::int64_t{image.width()} * image.height() > OVER_GROUND_MAX_PIXELS) return nullptr;
    const std::optional<QRgb> under = ground_pixel(frame, area);
    if (!under) return nullptr;
    const QRgb ground = *under;
    const OverGroundKey key{image.cacheKey(), then ? then->cacheKey() : 0, ground,
                            static_cast<std::uint32_t>(frame.format())};
    auto& kept = cache_.store().over_grounds;
    if (const QImage* over = kept.find(key)) return over;
    QImage blended(image.size(), QImage::Format_ARGB32_Premultiplied);
    blended.fill(ground);
    for (const QImage* top : {&image, then}) {
        if (top)
            blend_lines(blended.bits(), blended.bytesPerLine(), top->constBits(), top->bytesPerLine(),
                        top->width(), top->height());
    }
    // Every pixel is of full alpha: the same bytes read as opaque ones, which are copied.
    blended.reinterpretAsFormat(QImage::Format_RGB32);
    return &kept.put(key, std::move(blended));
}

bool Painter::whole_in_device(const QPainter& p, const Bounds& bounds) const {
    if (p.transform().type() > QTransform::TxScale) return false;
    const QRectF device = p.transform().mapRect(qrect(bounds));
    auto whole = [](qreal v) { return v == std::round(v); };
    return whole(device.left()) && whole(device.top()) && whole(device.right()) && whole(device.bottom());
}

void Painter::fill_rect(QPainter& p, const Bounds& bounds, Color color) {
    // On whole device pixels the antialiased rasteriser covers each pixel wholly or not at all, as the
    // plain fill does, which fills the rows straight rather than through coverage spans. Not where a
    // rounded clip's edge may reach: its coverage is met otherwise.
    const bool whole = plain_fills_ && masks_allowed_ && p.testRenderHint(QPainter::Antialiasing) &&
                       whole_in_device(p, bounds);
    const QRect device = whole ? p.transform().mapRect(qrect(bounds)).toRect() : QRect();
    if (whole && clear_of_rounded_clips(device)) {
        if (refill_kept(p, device, color) || write_fill(p, device, color)) return;
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(qrect(bounds), qcolor(color));
        p.setRenderHint(QPainter::Antialiasing, true);
        return;
    }
    p.fillRect(qrect(bounds), qcolor(color));
}

bool Painter::leaves_as_it_is(const Bounds& bounds, Color color) const {
    // An opaque colour over whole device pixels that all hold it already changes none of them. Only where
    // every pixel the fill reaches is covered wholly: a part covered would be blended, and a blend of a
    // colour over itself may round to another.
    if (!plain_fills_ || color.a < 1 || !masks_allowed_) return false;
    const detail::Grounds* grounds = this->grounds();
    // Before its painter is made, the frame is scaled and nothing else; a page still to be refilled where
    // the last frame painted is one of its grounds already, and is made before anything is painted over it.
    if (!grounds || (base_ && (base_->opacity() != 1 ||
                               base_->compositionMode() != QPainter::CompositionMode_SourceOver)))
        return false;
    const Bounds shown = visible_ ? bounds.intersect(*visible_) : bounds;
    if (shown.empty()) return false;
    const QRectF device =
        (base_ ? base_->transform() : QTransform::fromScale(scale_, scale_)).mapRect(qrect(shown));
    auto whole = [](qreal v) { return v == std::round(v); };
    if (!whole(device.left()) || !whole(device.top()) || !whole(device.right()) || !whole(device.bottom()) ||
        !clear_of_rounded_clips(device.toRect()))
        return false;
    const std::optional<Color> under = grounds->plain_colour(device.toRect());
    return under && *under == color;
}

namespace {

// `blended_over` on an image of the given format.
Color blended_on(QImage::Format format, Color under, Color top) {
    // Worked out by the rasteriser itself, on one pixel of that format, so the colour is the one its blend
    // leaves (its rounding included); the few pairs a frame uses are kept.
    struct Blend {
        QImage::Format format;
        Color under, top, out;
    };
    thread_local std::vector<Blend> made;
    for (const Blend& b : made)
        if (b.format == format && b.under == under && b.top == top) return b.out;
    QImage pixel(1, 1, format);
    pixel.fill(qcolor(under));
    {
        QPainter p(&pixel);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(QRectF(0, 0, 1, 1), qcolor(top));
    }
    const QRgb rgb = pixel.pixel(0, 0);
    const Color out{static_cast<float>(qRed(rgb)) / 255.0f, static_cast<float>(qGreen(rgb)) / 255.0f,
                    static_cast<float>(qBlue(rgb)) / 255.0f, 1};
    if (made.size() >= 64) made.erase(made.begin());
    made.push_back({format, under, top, out});
    return out;
}

}  // namespace

Color blended_over(Color under, Color top) {
    if (top.a >= 1) return top;
    if (top.transparent()) return under;
    return blended_on(QImage::Format_ARGB32_Premultiplied, under, top);
}

void Painter::fill_over(const Bounds& bounds, Color under, Color color) {
    if (color.transparent() || bounds.empty()) return;
    QPainter& p = current();
    // What shows of the bounds: the blend and the opaque colour agree pixel for pixel only where every pixel
    // is wholly inside or wholly outside, under a plain scale, at full opacity.
    const Bounds shown = visible_ ? bounds.intersect(*visible_) : bounds;
    auto whole = [&](float v) {
        const float device = v * scale_;
        return device == std::round(device);
    };
    // On the formats a frame is painted on, whose blend a pixel of its own shows.
    const QImage* image = detail::frame_image(p.device());
    const bool known = image != nullptr;
    const bool plain = known && under.a >= 1 && color.a < 1 && rounded_clips_ == 0 && masks_allowed_ &&
                       !turned_ && p.transform().type() <= QTransform::TxScale && p.opacity() == 1 &&
                       p.compositionMode() == QPainter::CompositionMode_SourceOver;
    if (plain && whole(shown.left()) && whole(shown.top()) && whole(shown.right()) && whole(shown.bottom())) {
        fill(bounds, blended_on(image->format(), under, color));
        return;
    }
    fill(bounds, color);
}

namespace {

// A dashed border of widths `w` within `bounds`, its corners fitted to `radii`: dashes three widths long with
// gaps as long, along the middle of each border.
void stroke_dashed(QPainter& p, const Bounds& bounds, const Corners<float>& radii, const Edges<float>& w,
                   Color color) {
    auto dashed_pen = [&](float width) {
        QPen pen(qcolor(color));
        pen.setWidthF(width);
        pen.setCapStyle(Qt::FlatCap);
        pen.setDashPattern({3, 3});
        return pen;
    };
    if (w.top == w.right && w.right == w.bottom && w.bottom == w.left) {
        float half = w.top / 2;
        Bounds middle = bounds.dilated(-half);
        Corners<float> middle_radii{
            std::max(0.0f, radii.top_left - half), std::max(0.0f, radii.top_right - half),
            std::max(0.0f, radii.bottom_right - half), std::max(0.0f, radii.bottom_left - half)};
        p.strokePath(rounded_path(middle, middle_radii), dashed_pen(w.top));
        return;
    }
    auto side = [&](float width, QPointF from, QPointF to) {
        if (width <= 0) return;
        p.setPen(dashed_pen(width));
        p.drawLine(from, to);
    };
    float l = bounds.left(), t = bounds.top(), r = bounds.right(), b = bounds.bottom();
    side(w.top, {l, t + w.top / 2}, {r, t + w.top / 2});
    side(w.bottom, {l, b - w.bottom / 2}, {r, b - w.bottom / 2});
    side(w.left, {l + w.left / 2, t}, {l + w.left / 2, b});
    side(w.right, {r - w.right / 2, t}, {r - w.right / 2, b});
    p.setPen(Qt::NoPen);
}

}  // namespace

bool Painter::dashed_box_over_ground(QPainter& p, const Bounds& bounds, const Corners<float>& radii,
                                     const Edges<float>& w, std::optional<Color> fill, Color border) {
    // Where the drawing gives exactly the pixels painting the box would: drawn as on the frame, and over
    // pixels that all hold one opaque colour, the drawing's pixels and a margin of them round it, which Qt's
    // own strokes and fills then meet as they meet the frame's.
    if (clear_ || !drawn_as_on_frame(p, bounds, radii, w)) return false;
    const float s = scale_;
    constexpr int MARGIN = 1;
    const double left = static_cast<double>(bounds.left()) * s, top = static_cast<double>(bounds.top()) * s;
    const int x0 = static_cast<int>(std::floor(left)) - MARGIN,
              y0 = static_cast<int>(std::floor(top)) - MARGIN;
    const int x1 = static_cast<int>(std::ceil(static_cast<double>(bounds.right()) * s)) + MARGIN;
    const int y1 = static_cast<int>(std::ceil(static_cast<double>(bounds.bottom()) * s)) + MARGIN;
    if (x0 < 0 || y0 < 0 || x1 > device_width_ || y1 > device_height_) return false;
    const QRect area(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
    if (std::int64_t{area.width()} * area.height() > DASHED_MAX_PIXELS || !clear_of_rounded_clips(area))
        return false;
    QRect reached = area;
    const QImage* frame = writable_frame(p, reached);
    if (!frame || reached != area) return false;
    const std::optional<QRgb> under = ground_pixel(*frame, area);
    if (!under) return false;
    const QRgb ground = *under;
    const DashedKey key{left - x0,
                        top - y0,
                        fill ? static_cast<std::uint64_t>(qcolor(*fill).rgba64()) : std::uint64_t{0},
                        static_cast<std::uint64_t>(qcolor(border).rgba64()),
                        ground,
                        static_cast<std::uint32_t>(frame->format()),
                        s,
                        bounds.size.width,
                        bounds.size.height,
                        radii,
                        w};
    auto& kept = cache_.store().dashed;
    const QImage* drawn = kept.find(key);
    if (!drawn) {
        // A box seen once is stroked: the drawing costs more than a stroke, and is made the second time,
        // so a box shown for a frame, or at a place it leaves, costs none.
        auto& seen = cache_.store().dashed_seen;
        if (seen.insert(key).second) {
            if (seen.size() > DASHED_SEEN_KEPT) seen = {key};
            return false;
        }
        seen.erase(key);
        // Drawn by Qt over the ground as paint_box draws it over the frame, at the same place within its
        // device pixels.
        QImage image(area.size(), frame->format());
        image.fill(ground);
        {
            QPainter painter(&image);
            set_up(painter);
            painter.setTransform(QTransform(s, 0, 0, s, -x0, -y0));
            if (fill) {
                if (any_radius(radii))
                    painter.fillPath(rounded_path(bounds, radii), qcolor(*fill));
                else
                    painter.fillRect(qrect(bounds), qcolor(*fill));
            }
            stroke_dashed(painter, bounds, radii, w, border);
        }
        // Every pixel is of full alpha: the same bytes read as opaque ones, which are copied.
        if (image.format() == QImage::Format_ARGB32_Premultiplied)
            image.reinterpretAsFormat(QImage::Format_RGB32);
        drawn = &kept.put(key, std::move(image));
        ++cache_.store().dashed_drawn;
    }
    return write_image(p, area.topLeft(), *drawn);
}

namespace {

// The device pixels the inside of a rounded box's border of widths `w` covers wholly, at `scale`: the rows
// between the inside's corners, short of its sides. The box's own where it has no border.
QRect inside_band(float scale, const Bounds& bounds, const Corners<float>& radii, const Edges<float>& w) {
    return wholly_covered(QTransform::fromScale(scale, scale), inset_by(bounds, w), inside_radii(radii, w))
        .band;
}

}  // namespace

void Painter::note_filled_inside(const Bounds& bounds, const Corners<float>& radii, const Edges<float>& w,
                                 Color color) {
    // A rounded fill of an opaque colour leaves that colour in every pixel its shape covers wholly, and a
    // border over it covers none of its inside's, as far as the clips let them through whole.
    detail::Grounds* grounds = this->grounds();
    if (!grounds || color.a < 1 || !masks_allowed_) return;
    QRect band = inside_band(scale_, bounds, radii, w);
    if (visible_)
        band &= detail::whole_pixels(QTransform::fromScale(scale_, scale_).mapRect(qrect(*visible_)));
    if (!band.isEmpty() && clear_of_rounded_clips(band)) grounds->filled(band, color);
}

void Painter::note_rounded_ring(const Bounds& bounds, const Corners<float>& radii, const Edges<float>& w) {
    // Every way of painting the ring leaves the pixels its inside covers wholly as they were: those are not
    // noted.
    const QRect band = inside_band(scale_, bounds, radii, w);
    const QTransform scaled = QTransform::fromScale(scale_, scale_);
    if (band.isEmpty()) {
        note_painted(bounds);
        return;
    }
    const QRect outer = scaled.mapRect(qrect(bounds)).toAlignedRect();
    const int band_bottom = band.top() + band.height(), band_right = band.left() + band.width();
    const int outer_bottom = outer.top() + outer.height(), outer_right = outer.left() + outer.width();
    for (const QRect& part : {QRect(outer.left(), outer.top(), outer.width(), band.top() - outer.top()),
                              QRect(outer.left(), band_bottom, outer.width(), outer_bottom - band_bottom),
                              QRect(outer.left(), band.top(), band.left() - outer.left(), band.height()),
                              QRect(band_right, band.top(), outer_right - band_right, band.height())}) {
        if (!part.isEmpty()) note_painted_device(part);
    }
}

void Painter::paint_box(const Bounds& bounds, const BoxPaint& box) {
    if (bounds.empty()) return;
    const Edges<float>& w = box.border_widths;
    bool has_border = w.top > 0 || w.right > 0 || w.bottom > 0 || w.left > 0;
    const bool bordered = has_border && !box.border_color.transparent();
    const bool filled = box.background && !box.background->transparent();
    // Most boxes only hold others.
    if (!bordered && !filled) return;
    Corners<float> radii = fitted_radii(bounds, box.corner_radii);
    bool rounded = any_radius(radii);
    // A square background where its colour lies already, as a panel over a window of the same colour.
    const bool fill_left_out = filled && !rounded && leaves_as_it_is(bounds, *box.background);
    if (fill_left_out && !bordered) return;
    const bool refill =
        filled && !rounded && covers_target(bounds, *box.background) && over_leftover(*box.background);
    const OpStart start(*this);
    if (box.background && !rounded && covers_target(bounds, *box.background)) clear_.reset();
    // A small dashed box over one colour: copied from its drawing over that colour, made once and kept.
    if (bordered && box.border_style == BorderStyle::Dashed && base_ &&
        dashed_box_over_ground(*base_, bounds, radii, w, filled ? box.background : std::nullopt,
                               box.border_color)) {
        note_painted(bounds);
        if (filled && !rounded) note_painted(inset_by(bounds, w), *box.background);
        if (filled && rounded) note_filled_inside(bounds, radii, w, *box.background);
        return;
    }
    if ((!filled || fill_left_out) && !rounded && box.border_style == BorderStyle::Solid) {
        // Only a square ring is painted: what lies inside it stays as it was.
        for (const Bounds& side : ring_sides(bounds, w)) note_painted(side);
    } else if (!filled && rounded && box.border_style == BorderStyle::Solid) {
        note_rounded_ring(bounds, radii, w);
    } else if (!(filled && rounded)) {
        note_painted(bounds);
        // Inside the border, a square background's colour is all there is.
        if (filled && !rounded) note_painted(bordered ? inset_by(bounds, w) : bounds, *box.background);
    }
    if (refill && !bordered) {
        // Made with whatever comes next, as a clear is: tiles an opaque fill next hides are left to it.
        clear_ = *box.background;
        left_to_clear_ = grounds_->order();
        return;
    }
    if (clear_ && !base_ && filled && !fill_left_out && !refill)
        clear_before_fill(bounds, *box.background, std::max(radii.top_left, radii.top_right),
                          std::max(radii.bottom_left, radii.bottom_right));
    QPainter& p = current();
    // Whether a rounded fill noted only the parts it painted: what is painted over it after is noted apart.
    bool noted_in_parts = false;
    if (filled) {
        if (rounded) {
            // The widths of the border over the fill, which leaves it inside them.
            const Edges<float> ring = bordered ? w : Edges<float>{};
            // A small box and its ring over one colour: copied from both blended over it, as one.
            if (bordered && box.border_style == BorderStyle::Solid &&
                fill_box_over_ground(p, bounds, radii, w, *box.background, box.border_color)) {
                note_painted(bounds);
                note_filled_inside(bounds, radii, ring, *box.background);
                return;
            }
            // Noted once filled: the fill asks what lies under its middle first.
            noted_in_parts = fill_rounded_in_parts(p, bounds, radii, {}, *box.background);
            if (!noted_in_parts) {
                if (!fill_through_mask(p, bounds, radii, {}, *box.background))
                    p.fillPath(rounded_path(bounds, radii), qcolor(*box.background));
                note_painted(bounds);
                note_filled_inside(bounds, radii, ring, *box.background);
            }
        } else if (refill) {
            refill_leftover(*box.background);
        } else if (!fill_left_out) {
            fill_rect(p, bounds, *box.background);
        }
    }

    if (!bordered) return;

    if (box.border_style == BorderStyle::Solid) {
        if (!rounded &&
            fill_square_border(p, bounds, w, box.border_color,
                               plain_fills_ && rounded_clips_ == 0 && masks_allowed_,
                               [&](const QRect& device) { return write_fill(p, device, box.border_color); }))
            return;
        if (rounded && fill_rounded_in_parts(p, bounds, radii, w, box.border_color)) return;
        if (noted_in_parts) note_painted(bounds);
        if (rounded && fill_through_mask(p, bounds, radii, w, box.border_color)) return;
        p.fillPath(rounded ? ring_path(bounds, radii, w) : square_ring_path(bounds, w),
                   qcolor(box.border_color));
        return;
    }

    // The dashes lie along the border: the fill's inside stays as noted.
    if (noted_in_parts) {
        note_painted(bounds);
        note_filled_inside(bounds, radii, w, *box.background);
    }
    stroke_dashed(p, bounds, radii, w, box.border_color);
}

bool Painter::holds(const QPainter& p, const QRect& device, Color color) const {
    const detail::Grounds* grounds = this->grounds();
    if (!grounds || &p != base_ || !visible_) return false;
    // Every pixel of it the clip lets through, those it cuts through included.
    const QRect seen =
        QRectF(static_cast<qreal>(visible_->left()) * scale_, static_cast<qreal>(visible_->top()) * scale_,
               static_cast<qreal>(visible_->size.width) * scale_,
               static_cast<qreal>(visible_->size.height) * scale_)
            .toAlignedRect();
    const QRect reached = device.intersected(seen);
    if (reached.isEmpty()) return true;
    const std::optional<Color> under = grounds->plain_colour(reached);
    return under && *under == color;
}

bool Painter::fill_rounded_in_parts(QPainter& p, const Bounds& bounds, const Corners<float>& radii,
                                    const Edges<float>& ring, Color color) {
    // Every pixel between the corners' rows lies wholly inside the shape or wholly outside it when its
    // edges and the ring's widths fall on whole device pixels: the antialiased fill leaves the colour
    // itself there, as a square fill does. The corners' rows are covered by a shape that has the same
    // outline in them as the whole.
    const QTransform& t = p.transform();
    if (!plain_fills_ || color.a < 1 || !masks_allowed_ || t.type() > QTransform::TxScale) return false;
    if (p.opacity() != 1 || p.compositionMode() != QPainter::CompositionMode_SourceOver ||
        !p.testRenderHint(QPainter::Antialiasing))
        return false;
    const QRectF device = t.mapRect(qrect(bounds));
    if (!clear_of_rounded_clips(device.toAlignedRect())) return false;
    // Small shapes are cheaper through their masks.
    if (device.width() * device.height() <= 32768) return false;
    auto whole = [](qreal v) { return v == std::round(v); };
    const qreal sx = t.m11(), sy = t.m22();
    if (!whole(device.left()) || !whole(device.top()) || !whole(device.right()) || !whole(device.bottom()))
        return false;
    const bool is_ring = ring.top > 0 || ring.right > 0 || ring.bottom > 0 || ring.left > 0;
    for (qreal v : {ring.left * sx, ring.right * sx, ring.top * sy, ring.bottom * sy})
        if (!whole(v)) return false;
    const Corners<float> r = fitted_radii(bounds, radii);
    // How many device pixels of an end or a side its two corners, outer and inner, reach over (the ring's
    // width there with them): past them the shape's edges are straight.
    auto corners_reach = [&](float fitted_one, float fitted_other, float asked_one, float asked_other,
                             float side, qreal scale) {
        const float reach =
            std::max({fitted_one, fitted_other, asked_one, asked_other, is_ring ? side : 0.0f});
        return static_cast<int>(std::ceil(static_cast<qreal>(reach) * scale));
    };
    // The device rows of the corners at each end: below and above them the shape's sides are straight.
    const int top_rows =
        corners_reach(r.top_left, r.top_right, radii.top_left, radii.top_right, ring.top, sy);
    const int bottom_rows =
        corners_reach(r.bottom_left, r.bottom_right, radii.bottom_left, radii.bottom_right, ring.bottom, sy);
    const QRect box = device.toRect();
    const int middle = box.height() - top_rows - bottom_rows;
    if (middle <= 0) return false;
    if (is_ring) {
        const Bounds inner = inset_by(bounds, ring);
        if (inner.empty()) return false;
        const QRectF inside = t.mapRect(qrect(inner));
        if (!whole(inside.left()) || !whole(inside.top()) || !whole(inside.right()) ||
            !whole(inside.bottom()))
            return false;
    }
    // How far each end's own shape reaches into the box: past its corners' rows and clear of the far side's
    // corners.
    const float far = std::max({r.top_left, r.top_right, r.bottom_left, r.bottom_right}) + 1;
    const float top_shape = static_cast<float>(top_rows / sy) + far,
                bottom_shape = static_cast<float>(bottom_rows / sy) + far;
    if (top_shape >= bounds.size.height || bottom_shape >= bounds.size.height) return false;

    // The device columns of the corners at each side, the inner corners' included: between them the
    // corners' rows are straight too, wholly inside the shape or wholly outside it.
    const int left_columns =
        corners_reach(r.top_left, r.bottom_left, radii.top_left, radii.bottom_left, ring.left, sx);
    const int right_columns =
        corners_reach(r.top_right, r.bottom_right, radii.top_right, radii.bottom_right, ring.right, sx);
    // A box wider than its corners, with radii its size leaves as they are, has only its corners' columns
    // of its corners' rows filled as shapes: each corner as a small box of its own there, through its mask
    // where it can be (its outline in those pixels is the same), and the columns between as square fills.
    const bool corners_apart = box.width() - left_columns - right_columns > 0 &&
                               r.top_left == radii.top_left && r.top_right == radii.top_right &&
                               r.bottom_right == radii.bottom_right && r.bottom_left == radii.bottom_left;

    const QColor c = qcolor(color);
    const QTransform kept = t;
    // Only what it paints is noted: the rows between the corners left as they were are not.
    auto end = [&](bool top) {
        const int rows = top ? top_rows : bottom_rows;
        if (rows <= 0) return;
        const int strip_top = top ? box.top() : box.bottom() + 1 - rows;
        const QRect strip(box.left(), strip_top, box.width(), rows);
        auto fill_in = [&](const QRect& part) {
            p.save();
            p.setTransform(QTransform());
            p.setClipRect(part, Qt::IntersectClip);
            p.setTransform(kept);
            p.fillPath(rounded_end(bounds, radii, ring, top, top ? top_shape : bottom_shape), c);
            p.restore();
        };
        if (!corners_apart) {
            note_painted_device(strip);
            fill_in(strip);
            return;
        }
        // A corner's box: the corner's columns of these rows, only that corner rounded, and of a ring only
        // the widths of the corner's two sides.
        const float height = static_cast<float>(rows / sy);
        const float y = top ? bounds.top() : bounds.bottom() - height;
        for (const bool left : {true, false}) {
            const int columns = left ? left_columns : right_columns;
            const float width = static_cast<float>(columns / sx);
            const Bounds corner{{left ? bounds.left() : bounds.right() - width, y}, {width, height}};
            auto this_corner = [&](auto& of) -> auto& {
                return top ? (left ? of.top_left : of.top_right) : (left ? of.bottom_left : of.bottom_right);
            };
            Corners<float> rounded{};
            this_corner(rounded) = this_corner(radii);
            Edges<float> sides{};
            if (is_ring) {
                (top ? sides.top : sides.bottom) = top ? ring.top : ring.bottom;
                (left ? sides.left : sides.right) = left ? ring.left : ring.right;
            }
            // A ring's corner whose sides both have no width is no ring of its own: the path covers it.
            const bool no_sides =
                is_ring && sides.top == 0 && sides.right == 0 && sides.bottom == 0 && sides.left == 0;
            // Only the corner's columns: the columns between are written below, or left as they were.
            const QRect columns_here(left ? box.left() : box.right() + 1 - columns, strip_top, columns, rows);
            note_painted_device(columns_here);
            if (no_sides || !fill_through_mask(p, corner, rounded, sides, color)) fill_in(columns_here);
        }
    };
    end(true);
    end(false);
    p.setTransform(QTransform());
    p.setRenderHint(QPainter::Antialiasing, false);
    // Notes a square part written in the box's colour as holding it, as far as the clip shows it whole.
    auto holds_wholly = [&](const QRect& part) {
        detail::Grounds* grounds = this->grounds();
        if (!grounds) return;
        QRect solid = part;
        if (visible_) {
            const QRectF seen(static_cast<qreal>(visible_->left()) * scale_,
                              static_cast<qreal>(visible_->top()) * scale_,
                              static_cast<qreal>(visible_->size.width) * scale_,
                              static_cast<qreal>(visible_->size.height) * scale_);
            solid &= detail::whole_pixels(seen);
        }
        if (!solid.isEmpty()) grounds->filled(solid, color);
    };
    if (corners_apart) {
        // Between the corners' columns: the rows of the box, or of the ring's width at that end.
        const int width = box.width() - left_columns - right_columns;
        const int top_filled = is_ring ? static_cast<int>(std::lround(ring.top * sy)) : top_rows;
        const int bottom_filled = is_ring ? static_cast<int>(std::lround(ring.bottom * sy)) : bottom_rows;
        for (const QRect& part :
             {QRect(box.left() + left_columns, box.top(), width, top_filled),
              QRect(box.left() + left_columns, box.bottom() + 1 - bottom_filled, width, bottom_filled)}) {
            if (part.height() <= 0) continue;
            note_painted_device(part);
            if (!write_fill(p, part, color)) p.fillRect(part, c);
            // Square, so it holds its colour wholly where the clip shows it whole.
            holds_wholly(part);
        }
    }
    const int y = box.top() + top_rows;
    if (is_ring) {
        const int left = static_cast<int>(std::lround(ring.left * sx)),
                  right = static_cast<int>(std::lround(ring.right * sx));
        for (const QRect& side : {QRect(box.left(), y, std::min(left, box.width()), middle),
                                  QRect(box.right() + 1 - std::min(right, box.width()), y,
                                        std::min(right, box.width()), middle)}) {
            if (side.width() <= 0) continue;
            note_painted_device(side);
            if (!write_fill(p, side, color)) p.fillRect(side, c);
        }
    } else {
        // Left out where every pixel it could reach holds its colour already, as a log over a panel of its
        // colour: an opaque colour over itself changes no pixel.
        const QRect band(box.left(), y, box.width(), middle);
        const QRect owed = left_to_fill_ & band;
        left_to_fill_ = QRect();
        const bool held = holds(p, band, color);
        if (!held || !owed.isEmpty()) {
            // Where the clear left all of it to this fill, its pixels are the last frame's: if that frame's
            // largest fill was this one, only the tiles painted over it since are written (a log box over
            // a page of another colour, filled again every frame).
            bool kept = held && owed == band && refill_kept(p, band, color);
            if (!kept && held) {
                // It holds its colour but on the tiles the clear left to it: the last frame's paint there
                // is what it writes over.
                leftover_->each_painted_run([&](const QRect& run) {
                    const QRect tiles = run & owed;
                    if (!tiles.isEmpty() && !write_fill(p, tiles, color)) p.fillRect(tiles, c);
                });
                kept = true;
            } else if (!held) {
                kept = refill_kept(p, band, color);
            }
            note_painted_device(band);
            if (!kept && !write_fill(p, band, color)) p.fillRect(band, c);
            // What it filled wholly holds its colour: text drawn on it after is drawn over a known ground.
            holds_wholly(band);
        }
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setTransform(kept);
    return true;
}

const QImage* Painter::fill_mask(const QPainter& p, const Bounds& bounds, const Corners<float>& radii,
                                 const Edges<float>& ring, Color color, QPoint& at) {
    // Where drawing the mask gives exactly the pixels the path would: drawn as on the frame, and the whole
    // shape inside the target.
    if (!drawn_as_on_frame(p, bounds, radii, ring)) return nullptr;
    const float s = scale_;
    const double left = static_cast<double>(bounds.left()) * s, top = static_cast<double>(bounds.top()) * s;
    const double right = static_cast<double>(bounds.right()) * s,
                 bottom = static_cast<double>(bounds.bottom()) * s;
    if (left < 0 || top < 0 || right > device_width_ || bottom > device_height_) return nullptr;
    // Large shapes cost their blending whatever draws them, and their masks much memory.
    if ((right - left) * (bottom - top) > 32768) return nullptr;
    // The mask's first device pixel, a pixel short of the shape where there is room: its points less that
    // origin are computed exactly.
    const int x0 = std::max(0, static_cast<int>(std::floor(left)) - 1);
    const int y0 = std::max(0, static_cast<int>(std::floor(top)) - 1);
    // Through rounded clips, only where each lets every pixel the mask reaches through whole.
    if (!clear_of_rounded_clips(QRect(
            QPoint(x0, y0), QPoint(static_cast<int>(std::ceil(right)), static_cast<int>(std::ceil(bottom))))))
        return nullptr;
    const QColor c = qcolor(color);
    FillKey key{left - x0, top - y0, c.rgba64(), s, bounds.size.width, bounds.size.height, radii, ring};
    const QImage* mask = cache_.store().fills.find(key);
    if (!mask) {
        // The shape filled by Qt's own rasteriser over transparency, at the same scale and at the same place
        // within its device pixels: each pixel holds the colour as the fill would blend it at that pixel's
        // coverage, and drawing it blends that over the frame as the fill does.
        const int width = static_cast<int>(std::ceil(right)) + 1 - x0;
        const int height = static_cast<int>(std::ceil(bottom)) + 1 - y0;
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setTransform(QTransform(s, 0, 0, s, -x0, -y0));
            const bool is_ring = ring.top > 0 || ring.right > 0 || ring.bottom > 0 || ring.left > 0;
            painter.fillPath(is_ring ? ring_path(bounds, radii, ring) : rounded_path(bounds, radii), c);
        }
        mask = &cache_.store().fills.put(key, std::move(image));
        ++cache_.store().fills_made;
    }
    at = QPoint(x0, y0);
    return mask;
}

bool Painter::fill_through_mask(QPainter& p, const Bounds& bounds, const Corners<float>& radii,
                                const Edges<float>& ring, Color color) {
    QPoint at;
    const QImage* mask = fill_mask(p, bounds, radii, ring, color, at);
    if (!mask) return false;
    if (write_image(p, at, *mask, QRect(), true)) return true;
    const QTransform kept = p.transform();
    p.setTransform(QTransform());
    p.drawImage(at, *mask);
    p.setTransform(kept);
    return true;
}

bool Painter::fill_box_over_ground(QPainter& p, const Bounds& bounds, const Corners<float>& radii,
                                   const Edges<float>& ring, Color fill, Color border) {
    QPoint at, ring_at;
    const QImage* under = fill_mask(p, bounds, radii, {}, fill, at);
    if (!under || std::int64_t{under->width()} * under->height() > OVER_GROUND_MAX_PIXELS) return false;
    const QImage* over = fill_mask(p, bounds, radii, ring, border, ring_at);
    if (!over || ring_at != at || over->size() != under->size()) return false;
    QRect area(at, under->size());
    const QImage* frame = writable_frame(p, area);
    if (!frame || area.isEmpty()) return false;
    const QImage* both = kept_over_ground(*frame, area, *under, over);
    return both && write_image(p, at, *both);
}

void Painter::paint_shadows(const Bounds& bounds, const Corners<float>& radii,
                            std::span<const BoxShadow> shadows) {
    if (bounds.empty() || shadows.empty()) return;
    QPainter& p = current();
    Corners<float> box_radii = fitted_radii(bounds, radii);

    p.save();
    // A shadow shows only outside its box, even where the box itself is translucent.
    QPainterPath outside;
    outside.addRect(qrect(bounds.dilated(1e5f)));
    outside.addPath(rounded_path(bounds, box_radii));
    outside.setFillRule(Qt::OddEvenFill);
    p.setClipPath(outside, Qt::IntersectClip);

    // The first shadow is on top, as in CSS.
    for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
        const BoxShadow& shadow = *it;
        if (shadow.color.transparent()) continue;
        Bounds shape = bounds.translated(shadow.offset).dilated(shadow.spread);
        if (shape.empty()) continue;
        auto grow = [&](float r) { return r > 0 ? std::max(0.0f, r + shadow.spread) : 0.0f; };
        Corners<float> shape_radii{grow(box_radii.top_left), grow(box_radii.top_right),
                                   grow(box_radii.bottom_right), grow(box_radii.bottom_left)};

        // In device pixels, on whole pixels, so one mask serves every box of the same shape.
        auto device = [&](float v) { return static_cast<int>(std::lround(v * scale_)); };
        float sigma = shadow.blur * scale_ / 2;  // a blur radius is two deviations
        int pad = static_cast<int>(std::ceil(sigma * 3));
        ShadowKey key{device(shape.size.width),
                      device(shape.size.height),
                      device(shadow.blur),
                      device(shape_radii.top_left),
                      device(shape_radii.top_right),
                      device(shape_radii.bottom_right),
                      device(shape_radii.bottom_left),
                      pack(shadow.color)};
        if (key.width <= 0 || key.height <= 0) continue;
        const QImage* mask = cache_.store().shadows.find(key);
        if (!mask) {
            int width = key.width + 2 * pad, height = key.height + 2 * pad;
            QImage shape_image(width, height, QImage::Format_Alpha8);
            shape_image.fill(0);
            {
                QPainter shape_painter(&shape_image);
                shape_painter.setRenderHint(QPainter::Antialiasing);
                Bounds device_shape{{static_cast<float>(pad), static_cast<float>(pad)},
                                    {static_cast<float>(key.width), static_cast<float>(key.height)}};
                Corners<float> device_radii{float(key.top_left), float(key.top_right),
                                            float(key.bottom_right), float(key.bottom_left)};
                shape_painter.fillPath(rounded_path(device_shape, device_radii), Qt::black);
            }
            std::vector<float> alpha(static_cast<std::size_t>(width) * height);
            for (int y = 0; y < height; ++y) {
                const uchar* row = shape_image.constScanLine(y);
                for (int x = 0; x < width; ++x)
                    alpha[static_cast<std::size_t>(y) * width + x] = row[x] / 255.0f;
            }
            blur(alpha, width, height, sigma);
            QImage coloured(width, height, QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < height; ++y) {
                auto* row = reinterpret_cast<QRgb*>(coloured.scanLine(y));
                for (int x = 0; x < width; ++x) {
                    float a = std::clamp(alpha[static_cast<std::size_t>(y) * width + x], 0.0f, 1.0f) *
                              shadow.color.a;
                    auto channel = [&](float v) { return static_cast<int>(std::lround(v * a * 255)); };
                    row[x] = qRgba(channel(shadow.color.r), channel(shadow.color.g), channel(shadow.color.b),
                                   static_cast<int>(std::lround(a * 255)));
                }
            }
            mask = &cache_.store().shadows.put(key, std::move(coloured));
            ++cache_.store().shadows_made;
        }
        QPointF at = p.transform().map(QPointF(shape.origin.x, shape.origin.y));
        const QPoint corner(static_cast<int>(std::round(at.x())) - pad,
                            static_cast<int>(std::round(at.y())) - pad);
        note_painted_device(QRect(corner, mask->size()));
        p.save();
        p.resetTransform();
        p.drawImage(QPointF(std::round(at.x()) - pad, std::round(at.y()) - pad), *mask);
        p.restore();
    }
    p.restore();
}

void Painter::push_opacity(float opacity, std::optional<Bounds> reach) {
    ++clip_changes_;
    // The layer covers what can still be seen of the frame, in the frame's device pixels, and of that only
    // where the group paints (with a device pixel to spare for antialiased edges).
    QRect area(0, 0, device_width_, device_height_);
    auto in_device = [&](const Bounds& b) {
        return QRectF(b.left() * scale_, b.top() * scale_, b.size.width * scale_, b.size.height * scale_)
            .toAlignedRect();
    };
    if (visible_) area = area.intersected(in_device(unturned(*visible_)));
    if (reach) area = area.intersected(in_device(unturned(*reach)).adjusted(-1, -1, 1, 1));
    auto layer = std::make_unique<Layer>();
    layer->opacity = std::clamp(opacity, 0.0f, 1.0f);
    layer->offset = area.topLeft();
    layer->image =
        QImage(std::max(1, area.width()), std::max(1, area.height()), QImage::Format_ARGB32_Premultiplied);
    layer->image.fill(Qt::transparent);
    layer->painter = std::make_unique<QPainter>(&layer->image);
    layer->painter->setRenderHints(current().renderHints());
    layer->painter->setTransform((turned_ ? *turned_ : QTransform()) * QTransform::fromScale(scale_, scale_) *
                                 QTransform::fromTranslate(-area.left(), -area.top()));
    layers_.push_back(std::move(layer));
}

void Painter::pop_opacity() {
    ++clip_changes_;
    if (layers_.empty()) return;
    std::unique_ptr<Layer> layer = std::move(layers_.back());
    layers_.pop_back();
    layer->painter->end();
    note_painted_device(QRect(layer->offset, layer->image.size()));
    QPainter& parent = current();
    QPoint parent_offset = layers_.empty() ? QPoint() : layers_.back()->offset;
    parent.save();
    parent.resetTransform();
    parent.setOpacity(parent.opacity() * layer->opacity);
    parent.drawImage(layer->offset - parent_offset, layer->image);
    parent.restore();
}

void Painter::push_clip(const Bounds& bounds, const Corners<float>& radii) {
    ++clip_changes_;
    QPainter& p = current();
    p.save();
    const bool rounded = any_radius(radii);
    if (rounded) {
        p.setClipPath(rounded_path(bounds, radii), Qt::IntersectClip);
    } else {
        p.setClipRect(qrect(bounds), Qt::IntersectClip);
    }
    rounded_clips_ += rounded;
    clips_.push_back({layers_.size(), visible_, rounded});
    if (rounded) {
        const Covered covered = wholly_covered(p.transform(), bounds, radii);
        covered_.push_back(covered.band);
        covered_.push_back(covered.column);
    }
    visible_ = visible_ ? visible_->intersect(bounds) : bounds;
}

void Painter::pop_clip() {
    ++clip_changes_;
    if (clips_.empty()) return;
    visible_ = clips_.back().visible;
    rounded_clips_ -= clips_.back().rounded;
    if (clips_.back().rounded) covered_.resize(covered_.size() - 2);
    clips_.pop_back();
    current().restore();
}

bool Painter::clear_of_rounded_clips(const QRect& device) const {
    if (rounded_clips_ == 0) return true;
    // Their covered pixels are known in the frame's own pixels, not a layer's or a turn's.
    return !turned_ && layers_.empty() && detail::within_covered(covered_, device);
}

std::optional<Bounds> Painter::clip_bounds() const {
    return visible_;
}

// From turned coordinates to the frame's logical pixels, boxed.
Bounds Painter::unturned(const Bounds& b) const {
    if (!turned_) return b;
    const QRectF r = turned_->mapRect(QRectF(b.left(), b.top(), b.size.width, b.size.height));
    return {{static_cast<float>(r.left()), static_cast<float>(r.top())},
            {static_cast<float>(r.width()), static_cast<float>(r.height())}};
}

void Painter::push_rotation(Point centre, float radians) {
    ++clip_changes_;
    // What is painted turned may land anywhere that shows.
    if (visible_) note_painted(*visible_);
    QTransform turn;
    turn.translate(centre.x, centre.y);
    turn.rotateRadians(radians);
    turn.translate(-centre.x, -centre.y);
    QPainter& p = current();
    p.save();
    p.setTransform(turn, true);  // the turn first, then what was there
    turns_.push_back({visible_, std::move(turned_)});
    turned_ =
        std::make_unique<QTransform>(turn * (turns_.back().turned ? *turns_.back().turned : QTransform()));
    // What shows, in the turned coordinates: the visible part turned back, boxed.
    if (visible_) {
        const QRectF r = turn.inverted().mapRect(
            QRectF(visible_->left(), visible_->top(), visible_->size.width, visible_->size.height));
        visible_ = Bounds{{static_cast<float>(r.left()), static_cast<float>(r.top())},
                          {static_cast<float>(r.width()), static_cast<float>(r.height())}};
    }
}

void Painter::pop_rotation() {
    ++clip_changes_;
    if (turns_.empty()) return;
    visible_ = turns_.back().visible;
    turned_ = std::move(turns_.back().turned);
    turns_.pop_back();
    current().restore();
}

void Painter::paint_image(const Bounds& bounds, const Image& image, ObjectFit fit,
                          const Corners<float>& radii) {
    if (bounds.empty() || image.width() == 0) return;
    QPainter& p = current();
    Bounds drawn = fit_image(image.size(), bounds, fit);
    bool clip = fit == ObjectFit::Cover || any_radius(radii);
    note_painted(clip ? drawn.intersect(bounds) : drawn);
    // On whole device pixels, a picture whose pixels aren't its place's is resampled once and kept, not
    // on every frame it shows.
    const QTransform kept = p.transform();
    // Qt's clip of the whole box, set under the picture's transform when first asked for; put back at the
    // end.
    bool clipped = false;
    auto clip_whole = [&] {
        if (!clip || clipped) return;
        clipped = true;
        p.save();
        p.setTransform(kept);
        if (any_radius(radii)) {
            p.setClipPath(rounded_path(bounds, radii), Qt::IntersectClip);
        } else {
            p.setClipRect(qrect(bounds), Qt::IntersectClip);
        }
    };
    const QImage& pixels = image.qimage();
    const QImage* shown = nullptr;
    QRectF device;
    if (kept.type() <= QTransform::TxScale) {
        device = kept.mapRect(qrect(drawn));
        const int w = static_cast<int>(std::lround(device.width())),
                  h = static_cast<int>(std::lround(device.height()));
        if (w == pixels.width() && h == pixels.height()) {
            shown = &pixels;
        } else if (w > 0 && h > 0 && std::int64_t{w} * h <= RESAMPLED_MAX_PIXELS) {
            const ResampledKey key{pixels.cacheKey(), w, h};
            auto& resampled = cache_.store().resampled;
            shown = resampled.find(key);
            if (!shown)
                shown =
                    &resampled.put(key, pixels.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            if (shown->width() != w || shown->height() != h) shown = nullptr;
        }
    }
    if (shown) {
        const QPoint at(static_cast<int>(std::round(device.left())),
                        static_cast<int>(std::round(device.top())));
        // Written into the frame's pixels where the painter can tell what its clips let through, as Qt
        // would draw it there: Qt hands a large picture's rows to a pool of threads and waits for them.
        // Through its own rounded corners only the pixels the corners' path covers wholly are written; the
        // rest, along its edges and corners, Qt draws through that path.
        QRegion by_qt(QRect(at, shown->size()));
        Covered covered;
        const bool rounded = clip && fit != ObjectFit::Cover && any_radius(radii);
        if (fit != ObjectFit::Cover) {
            boost::container::static_vector<QRect, 3> inside;
            if (!clip) {
                inside.push_back(QRect(at, shown->size()));
            } else {
                covered = wholly_covered(kept, bounds, radii);
                const QRect &band = covered.band, &column = covered.column;
                const int band_bottom = band.top() + band.height(), bottom = column.top() + column.height();
                // Between the corners' rows the whole width; above and below them, between their columns.
                // Corners whose rows meet leave no rows between them: then the columns alone, once.
                if (band.height() > 0) {
                    inside.push_back(band);
                    inside.push_back(
                        QRect(column.left(), column.top(), column.width(), band.top() - column.top()));
                    inside.push_back(QRect(column.left(), band_bottom, column.width(), bottom - band_bottom));
                } else {
                    inside.push_back(column);
                }
            }
            for (const QRect& part : inside) {
                const QRect written = part & QRect(at, shown->size());
                if (!written.isEmpty() && write_image(p, at, *shown, written)) by_qt -= written;
            }
        }
        // What is left to Qt of a picture written within its rounded corners lies in its corners' rows,
        // above and below the rows it covers wholly: there each end's own shape (`rounded_end`) covers every
        // pixel as the whole box's path does, and Qt works out a clip only those rows high rather than one
        // of the whole box. Left to Qt anywhere else, the picture is drawn through the whole path.
        const QRect& band = covered.band;
        const int band_end = band.top() + band.height();
        bool in_ends = rounded && !band.isEmpty() && kept.m11() > 0 && kept.m22() > 0 && !by_qt.isEmpty();
        for (const QRect& part : by_qt) {
            if (part.top() + part.height() > band.top() && part.top() < band_end) in_ends = false;
        }
        p.setTransform(QTransform());
        auto draw = [&](const QRect& part) {
            p.drawImage(QPointF(part.topLeft()), *shown, QRectF(part.translated(-at)));
        };
        if (in_ends) {
            const Corners<float> fitted = fitted_radii(bounds, radii);
            // Past the end's rows by more than its corners, so its far side's corners meet none of them.
            const float far =
                std::max({fitted.top_left, fitted.top_right, fitted.bottom_left, fitted.bottom_right}) + 1;
            const qreal sy = kept.m22(), dy = kept.dy();
            for (const bool top : {true, false}) {
                const float reach = top ? static_cast<float>((band.top() - dy) / sy) - bounds.top() + far
                                        : bounds.bottom() - static_cast<float>((band_end - dy) / sy) + far;
                bool set = false;
                for (const QRect& part : by_qt) {
                    if ((part.top() < band.top()) != top) continue;
                    if (!set) {
                        set = true;
                        p.save();
                        p.setTransform(kept);
                        p.setClipPath(rounded_end(bounds, radii, {}, top, reach), Qt::IntersectClip);
                        p.setTransform(QTransform());
                    }
                    draw(part);
                }
                if (set) p.restore();
            }
        } else if (!by_qt.isEmpty()) {
            clip_whole();
            p.setTransform(QTransform());
            for (const QRect& part : by_qt) draw(part);
        }
        if (clipped) p.restore();
        p.setTransform(kept);
    } else {
        clip_whole();
        p.drawImage(qrect(drawn), pixels);
        if (clipped) p.restore();
    }
}

void Painter::paint_svg(const Bounds& bounds, const SvgDocument& svg, Color tint) {
    if (bounds.empty() || tint.transparent()) return;
    QPainter& p = current();
    Bounds drawn = fit_image(svg.size(), bounds, ObjectFit::Contain);
    // Rasterised at the device size on whole device pixels, so the drawing stays sharp at any scale.
    QRectF device = p.transform().mapRect(qrect(drawn));
    QRect pixels(static_cast<int>(std::lround(device.left())), static_cast<int>(std::lround(device.top())),
                 std::max(1, static_cast<int>(std::lround(device.width()))),
                 std::max(1, static_cast<int>(std::lround(device.height()))));
    SvgKey key{svg.id(), pixels.width(), pixels.height(), pack(tint)};
    const QImage* raster = cache_.store().svgs.find(key);
    if (!raster) {
        raster = &cache_.store().svgs.put(key, svg.raster(pixels.width(), pixels.height(), tint));
        ++cache_.store().svgs_drawn;
    }
    // Noted once written: the grounds are asked first what lies under it.
    const bool written = write_image(p, pixels.topLeft(), *raster, QRect(), true);
    note_painted_device(pixels);
    if (written) return;
    // Only the transform changes for the draw, so only it is put back: a saved state would be a new one.
    const QTransform kept = p.transform();
    p.setTransform(QTransform());
    p.drawImage(pixels.topLeft(), *raster);
    p.setTransform(kept);
}

void Painter::paint_line(const ShapedLine& line, Point origin, float line_height) {
    paint_paragraph(line, origin, line_height);
}

void Painter::paint_paragraph(const WrappedLine& line, Point origin, float line_height) {
    detail::paint_paragraph(current(), line, origin, line_height, scale_, std::nullopt, TextAlign::Left, 0,
                            detail::RunBatching::Merged, std::nullopt, grounds(), copies_allowed());
}

void Painter::paint_text(const TextLayout& layout, Point origin, float width) {
    paint_text_over(layout, origin, width, std::nullopt, &layout.remembered_copy());
}

void Painter::paint_text_over(const TextLayout& layout, Point origin, float width, std::optional<Color> under,
                              detail::RememberedCopy* remembered) {
    // Copying a picture blended over the colour leaves what blending it would only where the picture would
    // be blended plainly: not in a turn, through a rounded clip or one the painter came with.
    const bool copies = copies_allowed();
    // Through rounded clips, the rows whose pixels lie where every one of them covers wholly are drawn as
    // through rectangles, the rest as glyphs through the clips.
    const bool rounded = !copies && rounded_clips_ > 0 && !turned_ && masks_allowed_ && layers_.empty();
    if (!copies && !rounded) under.reset();
    // The clip stays as Qt bounds it from one text to the next until a clip, turn or layer changes.
    QPainter& p = current();
    if (!text_clip_) text_clip_ = std::make_unique<TextClip>();
    if (!kept_text_clips || text_clip_->painter != &p || text_clip_->changes != clip_changes_) {
        text_clip_->painter = &p;
        text_clip_->changes = clip_changes_;
        text_clip_->bounds = p.hasClipping() ? std::optional(p.clipBoundingRect()) : std::nullopt;
    }
    const TextLayoutOptions& options = layout.options();
    // A text of one row copied onto the colour under it the last time is copied so again, from the picture
    // the caller remembers, while that holds.
    if (!(remembered && copies && layout.row_count() == 1 && layout.paragraphs().size() == 1))
        remembered = nullptr;
    if (remembered) {
        if (detail::copy_remembered(p, layout, *remembered, origin, width, under, grounds(),
                                    text_clip_->bounds))
            return;
        // A caller's copy not made yet, or made elsewhere: the layout's own, the last made anywhere, may
        // hold.
        detail::RememberedCopy& own = layout.remembered_copy();
        if (remembered != &own &&
            detail::copy_remembered(p, layout, own, origin, width, under, grounds(), text_clip_->bounds)) {
            *remembered = own;
            return;
        }
    }
    float top = origin.y;
    std::size_t rows_left = layout.row_count();
    for (const WrappedLine& paragraph : layout.paragraphs()) {
        std::size_t rows = std::min(paragraph.row_count(), rows_left);
        if (rows == 0) break;
        detail::paint_paragraph(
            p, paragraph, {origin.x, top}, options.line_height, scale_, rows, options.align, width,
            detail::RunBatching::Merged, under, grounds(), copies || rounded, &text_clip_->bounds,
            rounded ? std::span<const QRect>(covered_) : std::span<const QRect>(), remembered);
        top += static_cast<float>(rows) * options.line_height;
        rows_left -= rows;
    }
    if (remembered && remembered->pictures) {
        remembered->layout = layout.serial();
        if (remembered != &layout.remembered_copy()) layout.remembered_copy() = *remembered;
    }
}

namespace detail {

namespace {

bool fills_within_pixels_on = true;

// The rasteriser's fixed point: 16 bits of fraction in 64.
using Fixed = std::int64_t;
constexpr Fixed FIXED_ONE = 65536;

// `v` in fixed point, its fraction cut as the rasteriser cuts it, held to the type's range.
Fixed to_fixed(double v) {
    const double scaled = v * FIXED_ONE;
    if (scaled > static_cast<double>(std::numeric_limits<Fixed>::max()))
        return std::numeric_limits<Fixed>::max();
    if (scaled < static_cast<double>(std::numeric_limits<Fixed>::min()))
        return std::numeric_limits<Fixed>::min();
    return static_cast<Fixed>(scaled);
}

// Whether `a` and `b` lie within a 64th of a pixel of each other, as the rasteriser tells a line straight.
bool within_a_64th(double a, double b) {
    return static_cast<int>((b - a) * 64.) == 0;
}

// One run of a row of coverage: `length` pixels from `x`, each covered by `coverage` (255 wholly) of a row's
// full height.
struct Run {
    int x = 0, length = 0;
    Fixed coverage = 0;
};

// The pixels the antialiased rasteriser covers of a line from `a` to `b` of `width` times its length (device
// pixels) within `bounds`, as it works them out for a square fill: the columns its edges cross, each in part,
// and those between wholly, and for each row the part of it the line's height covers. False where the line is
// not one it lays straight across the rows; true with no rows where it covers nothing.
struct Coverage {
    std::array<Run, 3> runs;
    int run_count = 0;
    Fixed top = 0, bottom = 0;  // the line's top and bottom, fixed point
    int first_row = 0, last_row = -1;
};
bool line_coverage(const QPointF& a, const QPointF& b, double width, const QRect& bounds, Coverage& out) {
    if (a == b || !(width > 0.0) || bounds.isEmpty()) return true;
    QPointF pa = a, pb = b;
    // Where an end lies outside the bounds widened by half the line's width across, the line is cut to them.
    const QPointF across = QPointF(qAbs(b.y() - a.y()), qAbs(b.x() - a.x())) * width * 0.5;
    const QRectF limit(bounds.topLeft() - across, bounds.bottomRight() + QPoint(1, 1) + across);
    if (!limit.contains(pa) || !limit.contains(pb)) {
        qreal t1 = 0, t2 = 1;
        const qreal from[2] = {pa.x(), pa.y()};
        const qreal along[2] = {pb.x() - pa.x(), pb.y() - pa.y()};
        const qreal low[2] = {limit.left(), limit.top()};
        const qreal high[2] = {limit.right(), limit.bottom()};
        for (int i = 0; i < 2; ++i) {
            if (along[i] == 0) {
                if (from[i] <= low[i] || from[i] >= high[i]) return true;
                continue;
            }
            const qreal inverse = 1 / along[i];
            qreal t_low = (low[i] - from[i]) * inverse;
            qreal t_high = (high[i] - from[i]) * inverse;
            if (t_low > t_high) std::swap(t_low, t_high);
            if (t1 < t_low) t1 = t_low;
            if (t2 > t_high) t2 = t_high;
            if (t1 >= t2) return true;
        }
        const QPointF cut_a = pa + (pb - pa) * t1;
        const QPointF cut_b = pa + (pb - pa) * t2;
        pa = cut_a;
        pb = cut_b;
    }
    {
        // The width is of the line's length: kept of the line as it was before the cut.
        const QPointF was = a - b;
        const qreal was_squared = was.x() * was.x() + was.y() * was.y();
        const QPointF is = pa - pb;
        const qreal is_squared = is.x() * is.x() + is.y() * is.y();
        if (is_squared == 0) return true;
        width *= std::sqrt(was_squared / is_squared);
    }
    // A line across is turned into one down through its middle, its width the other way.
    if (within_a_64th(pa.y(), pb.y())) {
        const qreal x = (pa.x() + pb.x()) * 0.5f;
        const qreal half_length = qAbs(pb.x() - pa.x()) * 0.5f;
        const qreal y = pa.y();
        const qreal half_height = width * half_length;
        pa = QPointF(x, y - half_height);
        pb = QPointF(x, y + half_height);
        width = 1 / width;
    }
    if (!within_a_64th(pa.x(), pb.x())) return false;
    if (pa.y() > pb.y()) std::swap(pa, pb);
    const qreal half_width = 0.5f * width * (pb.y() - pa.y());
    qreal left = pa.x() - half_width;
    qreal right = pa.x() + half_width;
    left = qBound(qreal(bounds.left()), left, qreal(bounds.right() + 1));
    right = qBound(qreal(bounds.left()), right, qreal(bounds.right() + 1));
    pa.ry() = qBound(qreal(bounds.top()), pa.y(), qreal(bounds.bottom() + 1));
    pb.ry() = qBound(qreal(bounds.top()), pb.y(), qreal(bounds.bottom() + 1));
    if (within_a_64th(left, right) || within_a_64th(pa.y(), pb.y())) return true;
    const int first = static_cast<int>(left), last = static_cast<int>(right);
    // Both edges in one column: left to Qt.
    if (first == last) return false;
    const Fixed left_part = Fixed{first + 1} * FIXED_ONE - to_fixed(left);
    const Fixed right_part = to_fixed(right) - Fixed{last} * FIXED_ONE;
    auto add = [&](int x, int length, Fixed coverage) { out.runs[out.run_count++] = {x, length, coverage}; };
    if (left_part == FIXED_ONE) {
        add(first, last - first, 255 * FIXED_ONE);
    } else {
        add(first, 1, left_part * 255);
        if (last - first > 1) add(first + 1, last - first - 1, 255 * FIXED_ONE);
    }
    if (right_part != 0) add(last, 1, right_part * 255);
    out.top = to_fixed(pa.y());
    out.bottom = to_fixed(pb.y());
    out.first_row = static_cast<int>(pa.y());
    out.last_row = std::min(static_cast<int>(pb.y()), bounds.bottom());
    return true;
}

// Blends the premultiplied `s` over `length` pixels from `line`, as the raster engine blends a solid fill's
// run: eight at a time where the processor has the moves for it, each channel scaled in 16 bits as `byte_mul`
// scales it.
__attribute__((target("avx2"))) void blend_solid_wide(QRgb* line, int length, QRgb s) {
    const __m256i source = _mm256_set1_epi32(static_cast<int>(s));
    const __m256i scale = _mm256_set1_epi16(static_cast<short>(255 - (s >> 24)));
    int x = 0;
    for (; x + 8 <= length; x += 8) {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x),
                            _mm256_add_epi32(source, byte_mul_wide(d, scale)));
    }
    for (; x < length; ++x) blend_pixel(line[x], s);
}

void blend_solid(QRgb* line, int length, QRgb s) {
    if (s >= 0xff000000u) {
        for (int x = 0; x < length; ++x) line[x] = s;
        return;
    }
    if (s == 0) return;
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide && length >= 8) {
        blend_solid_wide(line, length, s);
        return;
    }
    for (int x = 0; x < length; ++x) blend_pixel(line[x], s);
}

}  // namespace

void set_fills_within_pixels(bool on) {
    fills_within_pixels_on = on;
}

FillReach fill_reach(const QPainter& painter, const std::optional<QRectF>& clip, bool one_rect) {
    FillReach reach;
    if (!fills_within_pixels_on) return reach;
    QImage* image = frame_image(painter.device());
    if (!image || !image->isDetached()) return reach;
    const QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster) return reach;
    if (painter.opacity() != 1 || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return reach;
    const QTransform& device = painter.deviceTransform();
    if (device.type() > QTransform::TxScale || !(device.m11() > 0) || !(device.m22() > 0)) return reach;
    QRect bounds = image->rect();
    if (painter.hasClipping()) {
        if (!clip || !one_rect) return reach;
        // The engine bounds fills to the clip rounded to pixels; from its bounds as the painter tells them,
        // only a clip on whole pixels is known exactly, and of any other the pixels it lets through wholly.
        const QRectF seen = device.mapRect(*clip);
        const QRect whole = whole_pixels(seen);
        reach.cut = whole != seen.toAlignedRect();
        bounds &= whole;
    }
    reach.image = image;
    reach.device = &device;
    reach.bounds = bounds;
    return reach;
}

bool write_fill_within_pixels(const QPainter& painter, const FillReach& reach, const QRectF& r, Color color) {
    if (!reach.image || !(r.width() > 0) || !(r.height() > 0)) return false;
    if (reach.cut && !reach.bounds.contains(reach.device->mapRect(r).toAlignedRect())) return false;
    const QRgb source = filled_pixel(QImage::Format_ARGB32_Premultiplied, color);
    if (qAlpha(source) == 0) return true;
    const qsizetype stride = reach.image->bytesPerLine();
    uchar* const bits = reach.image->bits();
    auto line_at = [&](int x, int y) { return reinterpret_cast<QRgb*>(bits + y * stride) + x; };
    // `rows` lines from `y` of `length` pixels from `x`, each covered by `coverage` (0 to 255): the engine's
    // fill where it covers them wholly, its colour scaled by the coverage blended over them elsewhere.
    auto cover = [&](int x, int y, int length, int rows, int coverage) {
        if (coverage == 0 || length <= 0 || rows <= 0) return;
        const QRgb s = coverage == 255 ? source : byte_mul(source, static_cast<std::uint32_t>(coverage));
        if (s >= 0xff000000u) {
            write_lines(reinterpret_cast<uchar*>(line_at(x, y)), stride, s, length, rows);
            return;
        }
        if (length == 1) {
            // A column an edge crosses: its pixels mostly hold one colour, whose blend is worked out once.
            QRgb under = 0, over = 0;
            bool known = false;
            for (int row = 0; row < rows; ++row) {
                QRgb& pixel = *line_at(x, y + row);
                if (known && pixel == under) {
                    pixel = over;
                    continue;
                }
                under = pixel;
                blend_pixel(pixel, s);
                over = pixel;
                known = true;
            }
            return;
        }
        for (int row = 0; row < rows; ++row) blend_solid(line_at(x, y + row), length, s);
    };
    if (!painter.testRenderHint(QPainter::Antialiasing)) {
        // Without antialiasing the engine fills the pixels between its edges each rounded to the nearest.
        const QRectF device = reach.device->mapRect(r);
        int x1 = qRound(device.x()), y1 = qRound(device.y());
        int x2 = qRound(device.right()), y2 = qRound(device.bottom());
        if (x2 < x1) std::swap(x1, x2);
        if (y2 < y1) std::swap(y1, y2);
        const QRect area = QRect(x1, y1, x2 - x1, y2 - y1) & reach.bounds;
        if (!area.isEmpty()) cover(area.left(), area.top(), area.width(), area.height(), 255);
        return true;
    }
    // With it, the engine lays a line through the middle of the rectangle's height, as wide as it is high,
    // and covers each pixel by the part of it the line covers.
    const QPointF a = reach.device->map((r.topLeft() + r.bottomLeft()) * 0.5f);
    const QPointF b = reach.device->map((r.topRight() + r.bottomRight()) * 0.5f);
    Coverage covered;
    if (!line_coverage(a, b, r.height() / r.width(), reach.bounds, covered)) return false;
    auto height_of = [&](int y) {
        const Fixed row = Fixed{y} * FIXED_ONE;
        return std::min(row + FIXED_ONE, covered.bottom) - std::max(row, covered.top);
    };
    // The rows between the first and the last are covered wholly in height: painted together.
    for (int y = covered.first_row; y <= covered.last_row;) {
        const Fixed height = height_of(y);
        int rows = 1;
        while (y + rows <= covered.last_row && height_of(y + rows) == height) ++rows;
        for (int i = 0; i < covered.run_count; ++i) {
            const Run& run = covered.runs[i];
            cover(run.x, y, run.length, rows, static_cast<int>(((height * run.coverage) >> 16) >> 16));
        }
        y += rows;
    }
    return true;
}

}  // namespace detail

}  // namespace tolvane_board::ui
