// Glyphs copied from pictures of them over a known opaque ground.
//
// Qt's cost of drawing text is mostly per glyph: finding it in its cache and blending its coverage. Over a
// ground of one opaque colour, a glyph leaves the same pixels wherever it lands at the same place within a
// device pixel: Qt blends each pixel from that pixel, the colour and the glyph's coverage there alone. So
// each glyph is drawn by Qt once, over the ground, and its picture copied after, wherever its coverage
// meets no ink an earlier glyph left. Where it does, the glyph is drawn after the copies in the order of
// the run, over what the copies left: what Qt would have left there. Where Qt blends its coverage linearly,
// as the picture's making tells, the coverage is kept and blended here as Qt would; else Qt draws it.
#include "ui/text_glyphs.hpp"

#include <immintrin.h>

#include <QRawFont>
#include <QTransform>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lasting.hpp"
#include "ui/text_paths.hpp"

namespace tolvane_board::ui::detail {

namespace {

bool glyph_pictures_on = true;
bool quick_probes_on = true;
thread_local std::size_t copied_count = 0;
thread_local std::size_t blended_count = 0;
thread_local std::size_t probed_count = 0;

// A picture costs about what Qt takes to draw two or three of a frame's glyphs to make (on the kept scratch
// painter), and a face's probe a few hundred: a window's frame makes at most this many pictures of glyphs
// new to it and probes at most one face, and draws the glyphs past them as Qt does, so a view's first frame,
// every glyph of it new, costs little more than it would without pictures. The frames after make the rest.
// Outside a window's frame nothing is counted.
constexpr std::size_t MOST_MADE_A_FRAME = 48;
// A glyph left without its picture costs more than the picture would: Qt draws it, and with it every glyph
// drawn after it in its call, whose ink may meet its own. Rows scrolled into view show mostly glyphs
// pictured already, in their run's face and colour, at other places within a pixel: their pictures at the
// places new to them are made up to this many a frame, the others' included.
constexpr std::size_t MOST_MADE_A_FRAME_OF_KNOWN = 128;
struct FrameBudget {
    bool counting = false;
    std::size_t made = 0;
    bool probed = false;
};
thread_local FrameBudget frame_budget;

// A bound on what is kept: the glyphs of a screen of text in a few faces and colours, at the places within
// a pixel their faces tell apart, take a few thousand.
constexpr std::size_t MOST_GLYPHS = GLYPH_PICTURES;
// A glyph's coverage, a byte a pixel of its reach, takes about a quarter of what its picture's pixels take:
// the bytes are shared out so.
constexpr std::size_t MOST_PIXELS = GLYPH_PICTURE_BYTES / 5 * 4 / sizeof(QRgb);
constexpr std::size_t MOST_COVERAGE = GLYPH_PICTURE_BYTES - MOST_PIXELS * sizeof(QRgb);
// Larger glyphs Qt draws from their outlines rather than from its cache, placed otherwise.
constexpr qreal MOST_GLYPH_PIXELS = 48;

// A face at a scale with the painter's hints, and which places within a device pixel its glyphs are drawn
// alike at: Qt rasterises a glyph at a few steps of a pixel across, and rounds it to a whole pixel or a few
// steps down, the face's engine telling how many. Each of the 64 steps a place is kept in maps to the class
// of the steps Qt draws alike, as a run of probing glyphs drawn at each step shows it. Qt rounds a place to
// its nearest step, so the last steps of a pixel may be drawn as the next pixel's first is: those, from
// `carry_x` across and `carry_y` down on (none: 64), are kept as the next pixel's first step, and their
// glyphs take the pictures made there.
struct Face {
    QRawFont font;
    std::uint32_t scale = 0;
    int hints = 0;
    bool usable = false;
    std::array<std::uint8_t, 64> x{};
    std::array<std::uint8_t, 64> y{};
    std::uint8_t carry_x = 64, carry_y = 64;
};

// A place in 64ths of a device pixel as a face keeps it: from `carry` on, as the next pixel's first step.
std::int64_t carried(std::int64_t at, std::uint8_t carry) {
    return (at & 63) >= carry ? (at | 63) + 1 : at;
}

struct GlyphKey {
    std::uint32_t face = 0;
    std::uint32_t glyph = 0;
    std::uint32_t phase = 0;  // the classes in x and y
    std::uint32_t format = 0;
    std::uint64_t colour = 0;  // the pen's, in 16 bits a channel
    QRgb under = 0;
    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& k) const {
        std::uint64_t h = (std::uint64_t{k.face} << 32 | k.glyph) * 0x9E3779B97F4A7C15ULL;
        for (std::uint64_t part : {std::uint64_t{k.phase} << 32 | k.format, k.colour, std::uint64_t{k.under}})
            h = (h ^ part) * 0xBF58476D1CE4E5B9ULL + (h >> 29);
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

// A glyph's picture: the pixels Qt changed drawing it over the ground, and the box its coverage can reach,
// both from the whole device pixel its place is in.
struct GlyphPicture {
    std::int32_t at = -1;  // its first pixel in the store; -1 where it changed none
    std::int16_t left = 0, top = 0, width = 0, height = 0;
    std::int16_t reach_left = 0, reach_top = 0, reach_right = -1, reach_bottom = -1;  // inclusive
    // Its coverage over the box of its reach, line by line, in the store of coverage: -1 where Qt's blend of
    // it is not the one `blend_coverage` works out, `COVERAGE_TO_BE_TOLD` until it is first asked for (most
    // glyphs' ink meets no earlier glyph's, and theirs is never asked for).
    std::int32_t cover = -1;
};
constexpr std::int32_t COVERAGE_TO_BE_TOLD = -2;

// The pictures found of late, in front of the table: a run's face, format, colour and ground are the same for
// each of its glyphs, so they are told once a run, as a number of their own (its kind), and a glyph found
// here costs a compare of its glyph and its kind and places rather than the table's hash and compare of the
// whole key. Each slot holds one glyph at one place; a later one landing in it takes it.
struct RecentPictures {
    static constexpr std::size_t SLOTS = 4096;
    static constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t MOST_KINDS = 256;
    struct Slot {
        std::uint32_t glyph = 0;
        std::uint32_t place = EMPTY;  // the kind in the high 16 bits, the classes in x and y below
        GlyphPicture* picture = nullptr;
    };
    std::vector<Slot> slots;
    std::vector<GlyphKey> kinds;  // the run's parts of the key, glyph and classes left none
    // The glyphs pictured at some place, each with its kind in the high 32 bits.
    std::unordered_set<std::uint64_t> pictured;

    // The number of the kind of `key`'s run, given one now where it has none.
    std::uint32_t kind_of(const GlyphKey& key) {
        for (std::size_t k = 0; k < kinds.size(); ++k)
            if (kinds[k] == key) return static_cast<std::uint32_t>(k);
        if (kinds.size() >= MOST_KINDS) forget();
        if (slots.empty()) slots.resize(SLOTS);
        kinds.push_back(key);
        return static_cast<std::uint32_t>(kinds.size() - 1);
    }
    static std::size_t slot_of(std::uint32_t glyph, std::uint32_t place) {
        return ((glyph * 0x9E3779B1u) ^ (place * 0x85EBCA6Bu)) >> (32 - std::bit_width(SLOTS - 1));
    }
    void forget() {
        std::fill(slots.begin(), slots.end(), Slot{});
        kinds.clear();
        pictured.clear();
    }
};

struct GlyphPictures {
    std::vector<Face> faces;
    std::unordered_map<GlyphKey, GlyphPicture, GlyphKeyHash> pictures;
    std::vector<QRgb> pixels;
    std::vector<std::uint8_t> coverage;
    // Points at pictures in the table: forgotten with them.
    RecentPictures recent;
    void forget() {
        pictures.clear();
        pixels.clear();
        coverage.clear();
        recent.forget();
    }
    std::size_t bytes() const { return pixels.capacity() * sizeof(QRgb) + coverage.capacity(); }
};

GlyphPictures& kept() {
    thread_local tolvane::Lasting<GlyphPictures> kept;
    return kept.get();
}

// `x` with each channel scaled by `a` (0 to 255), rounded as the raster engine rounds it.
QRgb byte_mul(QRgb x, std::uint32_t a) {
    std::uint64_t t = ((std::uint64_t{x} | (std::uint64_t{x} << 24)) & 0x00ff00ff00ff00ffULL) * a;
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
    t &= 0x00ff00ff00ff00ffULL;
    return static_cast<QRgb>(t) | static_cast<QRgb>(t >> 24);
}

// The pixel a glyph's `coverage` of a pixel holding `dst` leaves in a pen of the premultiplied `src`, as the
// raster engine blends a glyph's coverage where it blends linearly: the colour scaled by the coverage, over
// what its alpha leaves of the pixel.
QRgb blend_coverage(QRgb dst, std::uint32_t coverage, QRgb src) {
    if (coverage == 0) return dst;
    const QRgb s = coverage == 255 ? src : byte_mul(src, coverage);
    if (s >= 0xff000000u) return s;
    if (s == 0) return dst;
    return s + byte_mul(dst, 255 - (s >> 24));
}

// The channels of eight pixels, red and blue in `rb` and alpha and green in `ag` (16 bits each), scaled by
// `by` (0 to 255 in each 16 bits), rounded as `byte_mul` rounds them, and put back together.
__attribute__((target("avx2"), always_inline)) inline __m256i scaled_channels(__m256i rb, __m256i ag,
                                                                              __m256i by) {
    const __m256i low_bytes = _mm256_set1_epi32(0x00ff00ff);
    const __m256i half = _mm256_set1_epi16(0x80);
    rb = _mm256_mullo_epi16(rb, by);
    ag = _mm256_mullo_epi16(ag, by);
    rb = _mm256_add_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), half);
    ag = _mm256_add_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), half);
    return _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(rb, 8), low_bytes),
                           _mm256_andnot_si256(low_bytes, ag));
}

// Bytes a glyph's coverage is followed by in the store, so a line's last eight coverages can be read as one
// word wherever the line starts.
constexpr std::size_t COVERAGE_SLACK = 8;

// Blends `height` lines of `width` pixels, `stride` bytes apart from `to`, by the coverage of `coverage`,
// lines `coverage_stride` bytes apart, in the pen of `src`, each pixel as `blend_coverage` blends it (of
// which coverages of none and all are the same sum): eight at a time, each channel scaled in 16 bits. A
// line's last few pixels are taken as eight too, the coverages past its end read as none, which leaves each
// of those pixels as it was, written back unchanged: only where the eight pixels lie before `end`, the end
// of the image's pixels, else one by one. The coverage of eight pixels is read as one word, and may run past
// the last line's end (a glyph's coverage is followed by `COVERAGE_SLACK` bytes in the store).
__attribute__((target("avx2"))) void blend_coverage_lines_wide(uchar* to, qsizetype stride,
                                                               const std::uint8_t* coverage,
                                                               qsizetype coverage_stride, int width,
                                                               int height, QRgb src, const uchar* end) {
    const __m256i low_bytes = _mm256_set1_epi32(0x00ff00ff);
    const __m256i full = _mm256_set1_epi32(255);
    const __m256i src_rb = _mm256_set1_epi32(static_cast<int>(src & 0x00ff00ffu));
    const __m256i src_ag = _mm256_set1_epi32(static_cast<int>((src >> 8) & 0x00ff00ffu));
    for (int y = 0; y < height; ++y, to += stride, coverage += coverage_stride) {
        auto* line = reinterpret_cast<QRgb*>(to);
        for (int x = 0; x < width; x += 8) {
            std::uint64_t eight = 0;
            std::memcpy(&eight, coverage + x, sizeof(eight));
            const int left_in_line = width - x;
            if (left_in_line < 8) {
                eight &= (std::uint64_t{1} << (8 * left_in_line)) - 1;
                if (reinterpret_cast<const uchar*>(line + x + 8) > end) {
                    for (int k = x; k < width; ++k) line[k] = blend_coverage(line[k], coverage[k], src);
                    break;
                }
            }
            if (eight == 0) continue;
            const __m256i c = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(eight)));
            const __m256i s = scaled_channels(src_rb, src_ag, _mm256_or_si256(c, _mm256_slli_epi32(c, 16)));
            auto* at = reinterpret_cast<__m256i*>(line + x);
            const __m256i d = _mm256_loadu_si256(at);
            const __m256i left = _mm256_sub_epi32(full, _mm256_srli_epi32(s, 24));
            const __m256i kept = scaled_channels(_mm256_and_si256(d, low_bytes),
                                                 _mm256_and_si256(_mm256_srli_epi16(d, 8), low_bytes),
                                                 _mm256_or_si256(left, _mm256_slli_epi32(left, 16)));
            _mm256_storeu_si256(at, _mm256_add_epi32(s, kept));
        }
    }
}

void blend_coverage_lines(uchar* to, qsizetype stride, const std::uint8_t* coverage,
                          qsizetype coverage_stride, int width, int height, QRgb src, const uchar* end) {
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) {
        blend_coverage_lines_wide(to, stride, coverage, coverage_stride, width, height, src, end);
        return;
    }
    for (int y = 0; y < height; ++y, to += stride, coverage += coverage_stride) {
        auto* line = reinterpret_cast<QRgb*>(to);
        for (int x = 0; x < width; ++x) line[x] = blend_coverage(line[x], coverage[x], src);
    }
}

// The pen's colour as the raster engine blends it: premultiplied, in 8 bits a channel.
QRgb pen_pixel(const QPen& pen) {
    return pen.color().rgba64().premultiplied().toArgb32();
}

// The place Qt draws a glyph at, in 64ths of a device pixel: the point it maps to, cut to whole steps.
std::int64_t fixed(qreal device) {
    return static_cast<std::int64_t>(device * 64);
}

// A scratch image of at least `width` × `height` in `format`, kept by the thread with a painter on it: a
// glyph's picture is made with one, and a painter begun on an image costs a good part of what drawing the
// glyph does. The painter is ended before its image is grown, and handed back as a fresh one would be with
// `hints`: the rest of its state (pen, transform) is set for each glyph drawn.
struct Scratch {
    QImage* image;
    QPainter* painter;
};
Scratch scratch(QImage::Format format, int width, int height, int hints) {
    struct Kept {
        std::array<QImage, 2> images;
        std::array<std::unique_ptr<QPainter>, 2> painters;
        std::array<QPainter::RenderHints, 2> fresh{};
    };
    thread_local tolvane::Lasting<Kept> kept;
    Kept& k = kept.get();
    const std::size_t slot = format == QImage::Format_RGB32 ? 1 : 0;
    QImage& image = k.images[slot];
    std::unique_ptr<QPainter>& painter = k.painters[slot];
    if (image.format() != format || image.width() < width || image.height() < height) painter.reset();
    kept_image(k.images, format, width, height);
    if (!painter) {
        painter = std::make_unique<QPainter>(&image);
        k.fresh[slot] = painter->renderHints();
    }
    painter->setRenderHints(~k.fresh[slot], false);
    painter->setRenderHints(k.fresh[slot] | static_cast<QPainter::RenderHints>(hints));
    return {&image, painter.get()};
}

// Where the pixels of `area` differ from `pixel`, from `area`'s top left: empty where none does. Read from
// the image's lines in place: each line told differing or not by one pass of the whole line with no branch
// (the compiler makes it a few wide steps), and only a differing line's ends looked for, no further in than
// those found on the lines above.
QRect changed(const QImage& image, const QRect& area, QRgb pixel) {
    const int width = area.width();
    int left = width, right = -1, top = -1, bottom = -1;
    const uchar* const bits = image.constBits();
    const qsizetype stride = image.bytesPerLine();
    for (int y = 0; y < area.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(bits + (area.top() + y) * stride) + area.left();
        QRgb differs = 0;
        for (int x = 0; x < width; ++x) differs |= line[x] ^ pixel;
        if (differs == 0) continue;
        for (int x = 0; x < left; ++x) {
            if (line[x] != pixel) {
                left = x;
                break;
            }
        }
        for (int x = width - 1; x > right; --x) {
            if (line[x] != pixel) {
                right = x;
                break;
            }
        }
        if (top < 0) top = y;
        bottom = y;
    }
    if (bottom < 0) return QRect();
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Whether Qt blended the glyph linearly in `part` of the strips `make` drew it on black over white (from line
// `height`) and white over black (from line 2 × `height`): in each channel the two add up to white, within
// a step for rounding, and a channel left white over black is left black over white, and only it. Each
// line is walked whole with no branch, so the compiler takes it a few pixels a step.
bool blended_linearly(const QImage& image, int height, const QRect& part) {
    const uchar* const bits = image.constBits();
    const qsizetype stride = image.bytesPerLine();
    std::uint32_t bad = 0;
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const auto* black = reinterpret_cast<const QRgb*>(bits + (height + y) * stride);
        const auto* white = reinterpret_cast<const QRgb*>(bits + (2 * height + y) * stride);
        for (int x = part.left(); x <= part.right(); ++x) {
            for (int shift = 0; shift < 24; shift += 8) {
                const std::uint32_t b = (black[x] >> shift) & 0xff, w = (white[x] >> shift) & 0xff;
                // b + w within 254 to 256, and b of 255 only with w of none and the other way round.
                bad |= static_cast<std::uint32_t>(b + w - 254 > 2) |
                       (static_cast<std::uint32_t>(b == 255) ^ static_cast<std::uint32_t>(w == 0));
            }
        }
        if (bad != 0) return false;
    }
    return true;
}

// Which steps of a pixel the face draws alike at, across and down: probing glyphs drawn black on white at
// the steps of a pixel, a class ending wherever their pixels change from one step to the next. Qt places a
// glyph at the step its place rounds to, a few to a pixel, so the steps it draws alike lie side by side:
// where two steps draw alike, so do all between them, and only a stretch whose ends differ is split and
// drawn further, a change found where two neighbouring steps differ. Where `guess` is given (the places the
// face probed before this one found: faces of one engine mostly place alike), it is tried first: it holds
// where the ends of each of its classes draw alike and each class's last step draws otherwise than the next
// class's first, which tells the same changes the halving would find, from two steps a class. Where it
// doesn't, the halving goes on from the steps drawn. Off (`set_quick_probes`), every step is drawn. False
// where the face has no glyphs to probe with.
bool probe(Face& face, qreal scale, const Face* guess = nullptr) {
    QList<quint32> probes;
    for (quint32 g : face.font.glyphIndexesForString(QStringLiteral("Wg0")))
        if (g != 0) probes.append(g);
    if (probes.isEmpty()) return false;
    // The probes side by side in one run, `cell` apart: a whole number of device pixels at the usual scales,
    // so each lands at the same place within its pixel (elsewhere at others, which only parts the steps
    // finer).
    const int cell = (static_cast<int>(std::ceil(face.font.pixelSize() * 2)) + 8 + 3) / 4 * 4;
    const int width = static_cast<int>(std::ceil(cell * scale)) * static_cast<int>(probes.size()) + 8;
    const int height = static_cast<int>(std::ceil(cell * scale));
    // One image and one painter for every step: the image is cleared under the painter between them, and
    // what each step drew kept to compare.
    QImage image(width, height, QImage::Format_RGB32);
    uchar* bits = image.bits();
    const auto bytes = static_cast<std::size_t>(image.sizeInBytes());
    QPainter painter(&image);
    painter.setRenderHints(static_cast<QPainter::RenderHints>(face.hints));
    painter.setPen(QColor(Qt::black));
    QList<QPointF> places;
    for (qsizetype k = 0; k < probes.size(); ++k) places.append(QPointF(static_cast<qreal>(k * cell), 0));
    QGlyphRun run;
    run.setRawFont(face.font);
    run.setGlyphIndexes(probes);
    run.setPositions(places);
    constexpr int STEPS = 64;
    // What each step drawn left, by where it is kept among them. The first step across and the first down
    // are the same draw, at no shift: drawn once for both.
    std::vector<uchar> shots;
    shots.reserve(bytes * (2 * STEPS - 1));  // never moved while a step's pixels are read
    std::array<int, STEPS> shot{};
    shot.fill(-1);
    for (int axis = 0; axis < 2; ++axis) {
        if (axis == 1) {
            const int unshifted = shot[0];
            shot.fill(-1);
            shot[0] = unshifted;
        }
        auto at = [&](int step) -> const uchar* {
            int& kept = shot[static_cast<std::size_t>(step)];
            if (kept < 0) {
                std::memset(bits, 0xff, bytes);
                const qreal shift = step / 64.0;
                painter.setTransform(QTransform(scale, 0, 0, scale, height / 2 + (axis == 0 ? shift : 0),
                                                height / 2 + (axis == 1 ? shift : 0)));
                painter.drawGlyphRun(QPointF(), run);
                kept = static_cast<int>(shots.size() / bytes);
                shots.insert(shots.end(), bits, bits + bytes);
            }
            return shots.data() + bytes * static_cast<std::size_t>(kept);
        };
        std::array<bool, STEPS> changes{};
        auto alike = [&](int a, int b) { return std::memcmp(at(a), at(b), bytes) == 0; };
        // The guess's classes, each from its first step to its last, tried in order.
        const std::array<std::uint8_t, 64>* guessed = guess ? (axis == 0 ? &guess->x : &guess->y) : nullptr;
        bool held = false;
        if (quick_probes_on && guessed) {
            held = true;
            for (int from = 0; from < STEPS && held;) {
                int to = from;
                while (to + 1 < STEPS && (*guessed)[static_cast<std::size_t>(to + 1)] ==
                                             (*guessed)[static_cast<std::size_t>(from)])
                    ++to;
                held = alike(from, to) && (to + 1 == STEPS || !alike(to, to + 1));
                if (held && to + 1 < STEPS) changes[static_cast<std::size_t>(to + 1)] = true;
                from = to + 1;
            }
            if (!held) changes.fill(false);
        }
        if (held) {
            // Every change is told: the guess's.
        } else if (quick_probes_on) {
            // Stretches whose ends differ, split at their middles down to neighbouring steps.
            std::array<std::pair<int, int>, 2 * STEPS> stretches{};
            std::size_t open = 0;
            stretches[open++] = {0, STEPS - 1};
            while (open > 0) {
                const auto [from, to] = stretches[--open];
                if (alike(from, to)) continue;
                if (to == from + 1) {
                    changes[static_cast<std::size_t>(to)] = true;
                    continue;
                }
                const int middle = (from + to) / 2;
                stretches[open++] = {from, middle};
                stretches[open++] = {middle, to};
            }
        } else {
            for (int step = 1; step < STEPS; ++step)
                changes[static_cast<std::size_t>(step)] = !alike(step - 1, step);
        }
        std::array<std::uint8_t, 64>& classes = axis == 0 ? face.x : face.y;
        std::uint8_t now = 0;
        for (std::size_t step = 0; step < STEPS; ++step) {
            now += changes[step] ? 1 : 0;
            classes[step] = now;
        }
        // The last class, where it is not the first, carried to the next pixel where its last step draws as
        // a whole pixel further does: the first step of the next pixel, drawn at the end of this one.
        std::uint8_t& carry = axis == 0 ? face.carry_x : face.carry_y;
        carry = STEPS;
        if (now > 0) {
            int last = STEPS - 1;
            while (classes[static_cast<std::size_t>(last - 1)] == now) --last;
            const uchar* const drawn_last = at(STEPS - 1);
            const std::vector<uchar> end(drawn_last, drawn_last + bytes);
            std::memset(bits, 0xff, bytes);
            painter.setTransform(QTransform(scale, 0, 0, scale, height / 2 + (axis == 0 ? 1 : 0),
                                            height / 2 + (axis == 1 ? 1 : 0)));
            painter.drawGlyphRun(QPointF(), run);
            if (std::memcmp(end.data(), bits, bytes) == 0) carry = static_cast<std::uint8_t>(last);
        }
    }
    return true;
}

// Where the face of `font` at `scale` with `hints` is kept among the faces probed; none where it is not.
std::optional<std::size_t> face_at(const GlyphPictures& kept, const QRawFont& font, std::uint32_t scale_bits,
                                   int hints) {
    for (std::size_t k = 0; k < kept.faces.size(); ++k) {
        const Face& face = kept.faces[k];
        if (face.scale == scale_bits && face.hints == hints && face.font == font) return k;
    }
    return std::nullopt;
}

// The face of `font` at `scale` with `hints` where it has been probed and its glyphs can be copied.
const Face* known_face(const GlyphPictures& kept, const QRawFont& font, qreal scale, int hints) {
    const auto at = face_at(kept, font, std::bit_cast<std::uint32_t>(static_cast<float>(scale)), hints);
    return at && kept.faces[*at].usable ? &kept.faces[*at] : nullptr;
}

// The face of `font` at `scale` with `hints`, found or probed now; none where its glyphs can't be copied.
const Face* face_of(GlyphPictures& kept, const QRawFont& font, qreal scale, int hints, std::uint32_t& index) {
    const auto scale_bits = std::bit_cast<std::uint32_t>(static_cast<float>(scale));
    if (const auto at = face_at(kept, font, scale_bits, hints)) {
        index = static_cast<std::uint32_t>(*at);
        return kept.faces[*at].usable ? &kept.faces[*at] : nullptr;
    }
    const bool probed = font.isValid() && font.pixelSize() * scale < MOST_GLYPH_PIXELS;
    // Left unprobed, and so drawn by Qt, until a frame that has probed none.
    if (probed && frame_budget.counting) {
        if (frame_budget.probed) return nullptr;
        frame_budget.probed = true;
    }
    Face face;
    face.font = font;
    face.scale = scale_bits;
    face.hints = hints;
    // The last face probed, whose places are tried first.
    const Face* guess = nullptr;
    for (auto known = kept.faces.rbegin(); known != kept.faces.rend() && !guess; ++known)
        if (known->usable) guess = &*known;
    probed_count += probed ? 1 : 0;
    face.usable = probed && probe(face, scale, guess);
    kept.faces.push_back(std::move(face));
    index = static_cast<std::uint32_t>(kept.faces.size() - 1);
    return kept.faces.back().usable ? &kept.faces.back() : nullptr;
}

// The opaque pixels of every sort `make` draws a glyph over, a line of the strip from where `line` says.
const std::array<QRgb, 1024>& mixed_pixels() {
    static const std::array<QRgb, 1024> pixels = [] {
        std::array<QRgb, 1024> made{};
        std::uint32_t seed = 0x9E3779B9u;
        for (QRgb& pixel : made) {
            seed = seed * 1664525u + 1013904223u;
            pixel = (seed >> 8) | 0xff000000u;
        }
        return made;
    }();
    return pixels;
}
QRgb mixed_pixel(int x, int y) {
    return mixed_pixels()[static_cast<std::size_t>(x + 37 * y) & 1023];
}

// The coverage of the glyph whose reach is `reach` in the strips `make` drew, `height` tall each, as
// black over white tells it, kept in `kept`: its index there, or -1 where it is not to be blended from it.
// It is where the three channels tell one coverage, white over black tells the same, and the blend worked
// from it (`blend_coverage`) leaves every pixel Qt left over the ground and over pixels of every sort.
std::int32_t coverage_of(GlyphPictures& kept, const QImage& image, const QRect& reach, int height,
                         QRgb ground, QRgb src) {
    const auto size = static_cast<std::size_t>(reach.width()) * static_cast<std::size_t>(reach.height());
    if (kept.coverage.capacity() < MOST_COVERAGE) kept.coverage.reserve(MOST_COVERAGE);
    if (kept.coverage.size() + size + COVERAGE_SLACK > kept.coverage.capacity()) return -1;
    const std::size_t at = kept.coverage.size();
    auto fail = [&] {
        kept.coverage.resize(at);
        return -1;
    };
    for (int y = reach.top(); y <= reach.bottom(); ++y) {
        const auto* black = reinterpret_cast<const QRgb*>(image.constScanLine(height + y));
        const auto* white = reinterpret_cast<const QRgb*>(image.constScanLine(2 * height + y));
        const auto* over = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = reach.left(); x <= reach.right(); ++x) {
            const QRgb b = black[x] & 0xffffffu;
            const std::uint32_t coverage = 255 - (b & 0xff);
            if (b != (b & 0xff) * 0x010101u || (white[x] & 0xffffffu) != coverage * 0x010101u ||
                over[x] != blend_coverage(ground, coverage, src))
                return fail();
            kept.coverage.push_back(static_cast<std::uint8_t>(coverage));
        }
    }
    // Outside the reach every coverage is none, as black over white shows: only the pixels inside are tried.
    const std::uint8_t* coverage = kept.coverage.data() + at;
    for (int y = reach.top(); y <= reach.bottom(); ++y) {
        const auto* mixed = reinterpret_cast<const QRgb*>(image.constScanLine(3 * height + y));
        for (int x = reach.left(); x <= reach.right(); ++x, ++coverage) {
            if (mixed[x] != blend_coverage(mixed_pixel(x, y), *coverage, src)) return fail();
        }
    }
    kept.coverage.insert(kept.coverage.end(), COVERAGE_SLACK, 0);
    return static_cast<std::int32_t>(at);
}

// The glyph `glyph` of `run` drawn by Qt as `world` would draw it, from the run's `position` at `in_run`
// within the run, over `under`, with its place in 64ths at `at`: its picture, kept in `kept`. None
// where the painter on the scratch image could not be made to draw it at the same place within a pixel.
std::optional<GlyphPicture> make(GlyphPictures& kept, const QGlyphRun& run, quint32 glyph, QPointF position,
                                 QPointF in_run, const QTransform& world, const QPen& pen, QRgb under,
                                 QImage::Format format, int hints, std::int64_t at_x, std::int64_t at_y,
                                 bool coverage = false) {
    const qreal scale = world.m11();
    // The place as the run's face keeps it, the last steps of a pixel carried to the next.
    const Face* const face = known_face(kept, run.rawFont(), scale, hints);
    if (!face) return std::nullopt;
    at_x = carried(at_x, face->carry_x);
    at_y = carried(at_y, face->carry_y);
    const QPointF place = position + in_run;
    const QRawFont& font = run.rawFont();
    const QRectF bound = font.boundingRect(glyph);
    const int pad = 3 + static_cast<int>(std::ceil(font.pixelSize() * scale / 4));
    const int mx = pad - static_cast<int>(std::floor(std::min<qreal>(0, bound.left()) * scale));
    const int my = pad - static_cast<int>(std::floor(std::min<qreal>(0, bound.top()) * scale));
    const int width = mx + pad + 1 + static_cast<int>(std::ceil(std::max<qreal>(0, bound.right()) * scale));
    const int height = my + pad + 1 + static_cast<int>(std::ceil(std::max<qreal>(0, bound.bottom()) * scale));
    const std::int64_t whole_x = at_x >> 6, whole_y = at_y >> 6;
    const Scratch kept_scratch = scratch(format, width, 4 * height, hints);
    QImage& image = *kept_scratch.image;
    const QRgb ground = under | 0xff000000u;
    // The glyph over its ground, black over white and white over black, which tell its coverage where Qt
    // blends linearly, and, for its coverage, over pixels of every sort, on which the blend worked from that
    // coverage is tried.
    const std::array<std::pair<QRgb, QColor>, 4> grounds{{{ground, pen.color()},
                                                          {0xffffffffu, QColor(Qt::black)},
                                                          {0xff000000u, QColor(Qt::white)},
                                                          {0, pen.color()}}};
    QGlyphRun one;
    one.setRawFont(font);
    one.setFlags(run.flags());
    one.setGlyphIndexes({glyph});
    one.setPositions({in_run});
    {
        QPainter& painter = *kept_scratch.painter;
        for (std::size_t k = 0; k < (coverage ? 4 : 3); ++k) {
            const int top = static_cast<int>(k) * height;
            if (k == 3) {
                for (int y = 0; y < height; ++y) {
                    auto* line = reinterpret_cast<QRgb*>(image.scanLine(top + y));
                    const QRgb* from = mixed_pixels().data();
                    for (int x = 0, k = 37 * y; x < width; ++x, ++k) line[x] = from[k & 1023];
                }
            } else {
                fill_area(image, QRect(0, top, width, height), grounds[k].first);
            }
            const QTransform moved(scale, 0, 0, scale, world.dx() - static_cast<qreal>(whole_x) + mx,
                                   world.dy() - static_cast<qreal>(whole_y) + my + top);
            // The glyph lands at the same place within its pixel, `mx`, `my + top` pixels from the corner.
            const QPointF device = moved.map(place);
            if (carried(fixed(device.x()), face->carry_x) != (at_x & 63) + 64 * mx ||
                carried(fixed(device.y()), face->carry_y) != (at_y & 63) + 64 * (my + top))
                return std::nullopt;
            painter.setTransform(moved);
            painter.setPen(k == 0 ? pen : QPen(grounds[k].second));
            painter.drawGlyphRun(position, one);
        }
    }
    const QRect ink = changed(image, QRect(0, 0, width, height), ground);
    QRect reach = ink | changed(image, QRect(0, height, width, height), 0xffffffffu) |
                  changed(image, QRect(0, 2 * height, width, height), 0xff000000u);
    // Ink on the scratch's edge may have been cut.
    if (!reach.isEmpty() &&
        (reach.left() == 0 || reach.top() == 0 || reach.right() == width - 1 || reach.bottom() == height - 1))
        return std::nullopt;
    GlyphPicture picture;
    if (!reach.isEmpty()) {
        // Where Qt blends linearly, as black over white and white over black showing one coverage in each
        // pixel tell, any coverage changes black over white: the pixels changed there are those the
        // glyph's coverage reaches. Elsewhere (a blend through a gamma) a pixel it reaches may have been
        // left alike on all three grounds; one beside a pixel it changed: the box is widened by a pixel.
        const bool linear = blended_linearly(image, height, reach);
        if (!linear) reach.adjust(-1, -1, 1, 1);
        picture.reach_left = static_cast<std::int16_t>(reach.left() - mx);
        picture.reach_top = static_cast<std::int16_t>(reach.top() - my);
        picture.reach_right = static_cast<std::int16_t>(reach.right() - mx);
        picture.reach_bottom = static_cast<std::int16_t>(reach.bottom() - my);
        picture.cover = linear ? COVERAGE_TO_BE_TOLD : -1;
        if (coverage) {
            if (linear) picture.cover = coverage_of(kept, image, reach, height, ground, pen_pixel(pen));
            return picture;
        }
    }
    if (!ink.isEmpty()) {
        // The store never grows past its bound: a glyph that would take it there is drawn by Qt.
        const auto pixels = static_cast<std::size_t>(ink.width()) * static_cast<std::size_t>(ink.height());
        if (kept.pixels.capacity() < MOST_PIXELS) kept.pixels.reserve(MOST_PIXELS);
        if (kept.pixels.size() + pixels > kept.pixels.capacity()) return std::nullopt;
        picture.at = static_cast<std::int32_t>(kept.pixels.size());
        picture.left = static_cast<std::int16_t>(ink.left() - mx);
        picture.top = static_cast<std::int16_t>(ink.top() - my);
        picture.width = static_cast<std::int16_t>(ink.width());
        picture.height = static_cast<std::int16_t>(ink.height());
        for (int y = ink.top(); y <= ink.bottom(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y)) + ink.left();
            kept.pixels.insert(kept.pixels.end(), line, line + ink.width());
        }
    }
    return picture;
}

// `copy_lines`, made where it is called: the glyphs' copies are a few lines each, and a call for each glyph
// costs about what a line's copy does. Where `from_width` is given, the lines copied are the first `width`
// pixels of lines that many apart.
__attribute__((always_inline)) inline void copy_lines_in_place(uchar* to, qsizetype stride, const QRgb* from,
                                                               int width, int height, int from_width = 0) {
    const auto bytes = static_cast<std::size_t>(width) * sizeof(QRgb);
    const int step = from_width > 0 ? from_width : width;
    auto each = [&](auto move) {
        for (int y = 0; y < height; ++y, to += stride, from += step)
            move(to, reinterpret_cast<const uchar*>(from));
    };
    auto pair = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        each([&](uchar* t, const uchar* f) {
            std::memcpy(t, f, N);
            std::memcpy(t + bytes - N, f + bytes - N, N);
        });
    };
    if (bytes <= 4) {
        each([](uchar* t, const uchar* f) { std::memcpy(t, f, 4); });
    } else if (bytes <= 16) {
        pair(std::integral_constant<std::size_t, 8>{});
    } else if (bytes <= 32) {
        pair(std::integral_constant<std::size_t, 16>{});
    } else if (bytes <= 512) {
        // Moves of 32 bytes, the last ending where the line does.
        each([&](uchar* t, const uchar* f) {
            for (std::size_t k = 0; k + 32 < bytes; k += 32) std::memcpy(t + k, f + k, 32);
            std::memcpy(t + bytes - 32, f + bytes - 32, 32);
        });
    } else {
        each([&](uchar* t, const uchar* f) { std::memcpy(t, f, bytes); });
    }
}

// A glyph of the runs, placed.
struct Placed {
    GlyphPicture* picture;  // none: Qt draws it, its ink anywhere
    std::int32_t x, y;      // the whole device pixel its place is in
    std::uint32_t run;
    std::uint32_t glyph;
    bool copy;
    bool blend = false;  // not copied, but blended from its coverage as Qt would blend it
    bool cut = false;    // copied in part: the clip shows only some of its ink
    // The right edge the reach or ink of the glyphs before it came to, as they are drawn: the pixels right of
    // it hold what they held before the glyphs.
    std::int32_t reached = std::numeric_limits<std::int32_t>::min();
};

// The pixels shown and those copies may cover, and the boxes the glyphs' reach and the copies' ink come to,
// as inclusive edges: empty where left passes right.
struct Edges {
    std::int64_t left, top, right, bottom;
    bool empty() const { return right < left || bottom < top; }
    Edges meet(const Edges& o) const {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                std::min(bottom, o.bottom)};
    }
    bool holds(const Edges& o) const {
        return left <= o.left && o.right <= right && top <= o.top && o.bottom <= bottom;
    }
    void take(std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b) {
        left = std::min(left, l);
        top = std::min(top, t);
        right = std::max(right, r);
        bottom = std::max(bottom, b);
    }
    QRect rect() const {
        if (empty()) return {};
        return QRect(QPoint(static_cast<int>(left), static_cast<int>(top)),
                     QPoint(static_cast<int>(right), static_cast<int>(bottom)));
    }
};
Edges edges_of(const QRect& r) {
    return Edges{r.left(), r.top(), r.right(), r.bottom()};
}
// Whether `box` meets any of `boxes`.
__attribute__((always_inline)) inline bool meets_any(const Edges& box, std::span<const Edges> boxes) {
    if (box.empty()) return false;
    return std::any_of(boxes.begin(), boxes.end(), [&](const Edges& b) { return !box.meet(b).empty(); });
}
constexpr Edges NO_EDGES{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
                         std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()};

// A glyph's place on the device, as `world` maps it: the painters here are turned by nothing but a scale,
// worked out inline as the transform works it for a glyph. Unturned and unmoved, the scale is one and the
// shift none, which leave each coordinate as it is.
struct DeviceMap {
    const QTransform* world;
    bool scaled_only;
    qreal m11, m22, dx, dy;
    explicit DeviceMap(const QTransform& w)
        : world(&w),
          scaled_only(w.type() <= QTransform::TxScale),
          m11(w.m11()),
          m22(w.m22()),
          dx(w.dx()),
          dy(w.dy()) {}
    QPointF operator()(QPointF place) const {
        if (scaled_only) [[likely]]
            return QPointF(m11 * place.x() + dx, m22 * place.y() + dy);
        return world->map(place);
    }
};

// What placing the glyphs gathers beside the glyphs placed, run after run.
struct Placing {
    // The right edge of every earlier glyph's reach: a glyph whose reach starts right of it meets no ink
    // drawn before it.
    std::int64_t reached = std::numeric_limits<std::int64_t>::min();
    Edges inked = NO_EDGES, copies = NO_EDGES;
    std::size_t left_over = 0;  // glyphs placed and not copied
    bool anywhere = false;      // a glyph is left to Qt, its ink anywhere
};

// The picture of glyph `index` of `run` at the place classes `phase`, its place in the run `in_run` and on
// the device in 64ths `at_x`, `at_y`: found in the table, or made now within the frame's budget, and then
// kept in the recent pictures' slot; none where there is none. Apart from the placing loop, as seldom met.
[[gnu::noinline]] GlyphPicture* picture_of(GlyphPictures& pictures, const GlyphRunAt& run,
                                           const GlyphKey& run_key, std::uint32_t kind, quint32 index,
                                           std::uint32_t phase, QPointF in_run, const QTransform& world,
                                           int hints, QImage::Format format, QRgb under, std::int64_t at_x,
                                           std::int64_t at_y) {
    GlyphKey key = run_key;
    key.glyph = index;
    key.phase = phase;
    auto found = pictures.pictures.find(key);
    const std::uint64_t glyph_of_kind = std::uint64_t{kind} << 32 | index;
    if (found == pictures.pictures.end() &&
        (!frame_budget.counting ||
         frame_budget.made < (pictures.recent.pictured.contains(glyph_of_kind) ? MOST_MADE_A_FRAME_OF_KNOWN
                                                                               : MOST_MADE_A_FRAME))) {
        frame_budget.made += frame_budget.counting ? 1 : 0;
        if (std::optional<GlyphPicture> made = make(pictures, *run.glyphs, index, run.position, in_run, world,
                                                    *run.pen, under, format, hints, at_x, at_y)) {
            found = pictures.pictures.emplace(key, *made).first;
            pictures.recent.pictured.insert(glyph_of_kind);
        }
    }
    if (found == pictures.pictures.end()) return nullptr;
    pictures.recent.slots[RecentPictures::slot_of(index, kind | phase)] = {index, kind | phase,
                                                                           &found->second};
    return &found->second;
}

// A box of device pixels in one register, as four 32-bit lanes: its left and top edges negated, then its
// right and bottom edges (inclusive), so the box holding two is the larger of each lane, the box where two
// meet the smaller, and one holds another where no lane of the other is larger. Empty where right passes left
// or bottom passes top: where a lane's sum with its opposite's is below zero. The glyphs' places lie within
// 2^20 pixels and the frame's edges within an image, far inside the lanes' reach.
struct Box {
    __m128i lanes;
    static Box of(const Edges& e) {
        return {_mm_setr_epi32(static_cast<int>(-e.left), static_cast<int>(-e.top), static_cast<int>(e.right),
                               static_cast<int>(e.bottom))};
    }
    // Empty, and left as it is by every box taken into it.
    static Box none() {
        constexpr int FAR_OUT = -(1 << 30);
        return {_mm_set1_epi32(FAR_OUT)};
    }
    // The lanes of a glyph's whole device pixel (x, y), which its edges are moved by.
    static __m128i place(std::int32_t x, std::int32_t y) { return _mm_setr_epi32(-x, -y, x, y); }
    // The four 16-bit edges at `edges` (left, top, right, bottom) moved by `by`.
    static Box edges(const std::int16_t* edges, __m128i by) {
        const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(edges));
        return {_mm_add_epi32(flipped(_mm_srai_epi32(_mm_unpacklo_epi16(four, four), 16)), by)};
    }
    // The box of the 16-bit corner and size at `corner` (left, top, width, height) moved by `by`.
    static Box sized(const std::int16_t* corner, __m128i by) {
        const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(corner));
        const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(four, four), 16);
        const __m128i corners = _mm_shuffle_epi32(wide, _MM_SHUFFLE(1, 0, 1, 0));
        const __m128i sizes = _mm_and_si128(wide, _mm_setr_epi32(0, 0, -1, -1));
        const __m128i edges = _mm_sub_epi32(_mm_add_epi32(corners, sizes), _mm_setr_epi32(0, 0, 1, 1));
        return {_mm_add_epi32(flipped(edges), by)};
    }
    bool empty() const {
        const __m128i sums = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(1, 0, 3, 2)));
        return (_mm_movemask_ps(_mm_castsi128_ps(sums)) & 3) != 0;
    }
    Box meet(Box o) const {
        const __m128i larger = _mm_cmpgt_epi32(lanes, o.lanes);
        return {_mm_or_si128(_mm_and_si128(larger, o.lanes), _mm_andnot_si128(larger, lanes))};
    }
    void take(Box o) {
        const __m128i larger = _mm_cmpgt_epi32(lanes, o.lanes);
        lanes = _mm_or_si128(_mm_and_si128(larger, lanes), _mm_andnot_si128(larger, o.lanes));
    }
    bool holds(Box o) const { return _mm_movemask_epi8(_mm_cmpgt_epi32(o.lanes, lanes)) == 0; }
    std::int32_t left() const { return -_mm_cvtsi128_si32(lanes); }
    std::int32_t right() const {
        return _mm_cvtsi128_si32(_mm_shuffle_epi32(lanes, _MM_SHUFFLE(2, 2, 2, 2)));
    }
    // As inclusive edges, empty ones where it is.
    void into_edges(Edges& e) const {
        alignas(16) std::array<std::int32_t, 4> v{};
        _mm_store_si128(reinterpret_cast<__m128i*>(v.data()), lanes);
        e = Edges{-v[0], -v[1], v[2], v[3]};
    }
    // Taken into `e` as inclusive edges, where it is not empty.
    void into(Edges& e) const {
        if (empty()) return;
        alignas(16) std::array<std::int32_t, 4> v{};
        _mm_store_si128(reinterpret_cast<__m128i*>(v.data()), lanes);
        e.take(-v[0], -v[1], v[2], v[3]);
    }

  private:
    // Left and top negated.
    static __m128i flipped(__m128i edges) {
        const __m128i flip = _mm_setr_epi32(-1, -1, 0, 0);
        return _mm_sub_epi32(_mm_xor_si128(edges, flip), flip);
    }
};
// A picture's ink and reach are read four edges at a time.
static_assert(offsetof(GlyphPicture, top) == offsetof(GlyphPicture, left) + 2 &&
              offsetof(GlyphPicture, width) == offsetof(GlyphPicture, left) + 4 &&
              offsetof(GlyphPicture, height) == offsetof(GlyphPicture, left) + 6);
static_assert(offsetof(GlyphPicture, reach_top) == offsetof(GlyphPicture, reach_left) + 2 &&
              offsetof(GlyphPicture, reach_right) == offsetof(GlyphPicture, reach_left) + 4 &&
              offsetof(GlyphPicture, reach_bottom) == offsetof(GlyphPicture, reach_left) + 6);

// Places the glyphs of run `r` (of `face`, none where its glyphs have no pictures, and of `kind` in the
// recent pictures, the rest of their keys `run_key`): finds or makes each one's picture, leaves out those
// whose ink lies wholly outside `seen`, tells which are copied, and adds them to `placed`. In three passes
// over the glyphs added, each kept short so what it works with stays in registers from glyph to glyph: each
// glyph's pixel and picture from the recent pictures; where some are not there, theirs from the table or
// made now, in the glyphs' order (the only pass that calls out, and seldom met); then the glyphs placed, each
// box in one register (`Box`) and the right edge reached so far in 32 bits, those that change no pixel shown
// dropped.
[[gnu::noinline]] void place_run(GlyphPictures& pictures, const GlyphRunAt& run, std::uint32_t r,
                                 const Face* face, const GlyphKey& run_key, std::uint32_t kind,
                                 const DeviceMap& device_map, const QTransform& world, int hints,
                                 const QImage& target, QRgb under, const Edges seen, const Edges room,
                                 std::span<const Edges> apart, Placing& placing,
                                 std::vector<Placed>& placed) {
    const QList<quint32> indexes = run.glyphs->glyphIndexes();
    const QList<QPointF> positions = run.glyphs->positions();
    const auto count = static_cast<std::size_t>(std::min(indexes.size(), positions.size()));
    const std::size_t first = placed.size();
    placed.resize(first + count);
    Placed* const added = placed.data() + first;
    // Every glyph of a face without pictures is left to Qt, its ink anywhere.
    if (!face) {
        for (std::size_t i = 0; i < count; ++i)
            added[i] = {nullptr, 0, 0, r, static_cast<std::uint32_t>(i), false};
        if (count > 0) {
            placing.reached = std::numeric_limits<std::int64_t>::max();
            placing.anywhere = true;
            placing.left_over += count;
        }
        return;
    }
    const DeviceMap on_device = device_map;
    const quint32* const glyph_at = indexes.constData();
    const QPointF* const place_at = positions.constData();
    const QPointF origin = run.position;
    // A glyph's place in 64ths of a device pixel, where it lies near enough to have a picture: through
    // `map`, the scale worked inline where the painter is turned by nothing else.
    auto place_through = [&](const auto& map, std::size_t i, std::int64_t& at_x, std::int64_t& at_y) {
        constexpr qreal FAR = std::int64_t{1} << 20;
        const QPointF device = map(origin + place_at[i]);
        if (!(device.x() >= 0 && device.y() >= 0 && device.x() < FAR && device.y() < FAR)) return false;
        at_x = carried(fixed(device.x()), face->carry_x);
        at_y = carried(fixed(device.y()), face->carry_y);
        return true;
    };
    auto place_of = [&](std::size_t i, std::int64_t& at_x, std::int64_t& at_y) {
        return place_through(on_device, i, at_x, at_y);
    };
    auto phase_of = [&](std::int64_t at_x, std::int64_t at_y) {
        return std::uint32_t{face->x[static_cast<std::size_t>(at_x & 63)]} << 8 |
               face->y[static_cast<std::size_t>(at_y & 63)];
    };
    const RecentPictures::Slot* const slots = pictures.recent.slots.data();
    std::size_t sought = 0;  // glyphs near enough whose picture is not among the recent ones
    auto look_up = [&](const auto& map) {
        for (std::size_t i = 0; i < count; ++i) {
            Placed& glyph = added[i];
            glyph = {nullptr, 0, 0, r, static_cast<std::uint32_t>(i), false};
            std::int64_t at_x = 0, at_y = 0;
            if (!place_through(map, i, at_x, at_y)) continue;
            glyph.x = static_cast<std::int32_t>(at_x >> 6);
            glyph.y = static_cast<std::int32_t>(at_y >> 6);
            const std::uint32_t place = kind | phase_of(at_x, at_y);
            const RecentPictures::Slot& slot = slots[RecentPictures::slot_of(glyph_at[i], place)];
            if (slot.glyph == glyph_at[i] && slot.place == place) {
                glyph.picture = slot.picture;
            } else {
                glyph.copy = true;  // to be sought
                ++sought;
            }
        }
    };
    if (on_device.scaled_only) {
        const qreal m11 = on_device.m11, m22 = on_device.m22, dx = on_device.dx, dy = on_device.dy;
        look_up([=](QPointF p) { return QPointF(m11 * p.x() + dx, m22 * p.y() + dy); });
    } else {
        look_up(on_device);
    }
    for (std::size_t i = 0; i < count && sought > 0; ++i) {
        Placed& glyph = added[i];
        if (!glyph.copy) continue;
        glyph.copy = false;
        --sought;
        std::int64_t at_x = 0, at_y = 0;
        place_of(i, at_x, at_y);
        glyph.picture = picture_of(pictures, run, run_key, kind, glyph_at[i], phase_of(at_x, at_y),
                                   place_at[i], world, hints, target.format(), under, at_x, at_y);
    }
    const bool no_room = room.empty();
    const Box seen_box = Box::of(seen), room_box = Box::of(room);
    Box inked = Box::none(), copies = Box::none();
    // `placing.reached` in 32 bits: none reached yet, or every pixel once a glyph is left to Qt.
    constexpr std::int32_t NOWHERE = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t EVERYWHERE = std::numeric_limits<std::int32_t>::max();
    std::int32_t reached = placing.reached == std::numeric_limits<std::int64_t>::min() ? NOWHERE
                           : placing.reached == std::numeric_limits<std::int64_t>::max()
                               ? EVERYWHERE
                               : static_cast<std::int32_t>(placing.reached);
    std::size_t left_over = 0;
    bool anywhere = false;
    Placed* kept = added;
    for (std::size_t i = 0; i < count; ++i) {
        Placed& glyph = added[i];
        if (!glyph.picture) [[unlikely]] {
            reached = EVERYWHERE;
            anywhere = true;
            ++left_over;
            *kept++ = glyph;
            continue;
        }
        const GlyphPicture& picture = *glyph.picture;
        const __m128i at = Box::place(glyph.x, glyph.y);
        // A glyph that changes no pixel whatever lies under it draws nothing, and one whose reach lies wholly
        // outside the pixels shown changes none of them.
        const Box reach = Box::edges(&picture.reach_left, at);
        if (reach.empty() || reach.meet(seen_box).empty()) continue;
        const Box ink = Box::sized(&picture.left, at);
        // A copy leaves its ink in the pixels shown: those wholly inside the clip (`room`) take it as Qt
        // would, those past the clip's edge none of it, but one the edge covers in part would take it
        // otherwise than from Qt. So what is shown of its ink must lie in `room`, and only that is copied.
        const bool pictured = picture.at >= 0;
        glyph.reached = reached;
        const bool clear = reach.left() > reached;
        bool copy = clear && (!pictured || (!no_room && room_box.holds(ink)));
        bool cut = false;
        Box ink_shown = ink;
        if (!copy && clear && pictured) {
            ink_shown = ink.meet(seen_box);
            copy = ink_shown.empty() || (!no_room && room_box.holds(ink_shown));
            cut = copy;
        }
        // Nor may its coverage reach pixels the room leaves out, which hold another colour.
        if (copy && pictured && !apart.empty()) [[unlikely]] {
            Edges reach_shown{};
            reach.meet(seen_box).into_edges(reach_shown);
            copy = !meets_any(reach_shown, apart);
            cut = cut && copy;
        }
        // A glyph copied is what Qt leaves of it over the ground, and only its ink can be met by a later
        // glyph's coverage; one Qt draws, after the copies, can blend over any pixel its coverage reaches.
        if (copy) {
            if (pictured) {
                reached = std::max(reached, ink.right());
                if (!cut || !ink_shown.empty()) copies.take(ink_shown);
            }
        } else {
            reached = std::max(reached, reach.right());
            ++left_over;
        }
        inked.take(reach);
        glyph.copy = copy;
        glyph.cut = cut;
        if (kept != &glyph) *kept = glyph;
        ++kept;
    }
    placed.resize(static_cast<std::size_t>(kept - placed.data()));
    placing.reached = reached == NOWHERE      ? std::numeric_limits<std::int64_t>::min()
                      : reached == EVERYWHERE ? std::numeric_limits<std::int64_t>::max()
                                              : reached;
    inked.into(placing.inked);
    copies.into(placing.copies);
    placing.left_over += left_over;
    placing.anywhere = placing.anywhere || anywhere;
}
}  // namespace

QImage& kept_image(std::array<QImage, 2>& kept, QImage::Format format, int width, int height) {
    QImage& image = kept[format == QImage::Format_RGB32 ? 1 : 0];
    if (image.format() != format || image.width() < width || image.height() < height)
        image = QImage(std::max(width, image.width()), std::max(height, image.height()), format);
    return image;
}

void fill_area(QImage& image, const QRect& area, QRgb pixel) {
    if (area.isEmpty()) return;
    // As QImage::fill does: the first line, then copies of it.
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    auto* first = reinterpret_cast<QRgb*>(bits + area.top() * stride) + area.left();
    std::fill_n(first, area.width(), pixel);
    const auto line = static_cast<std::size_t>(area.width()) * sizeof(QRgb);
    for (int y = area.top() + 1; y <= area.bottom(); ++y)
        std::memcpy(reinterpret_cast<QRgb*>(bits + y * stride) + area.left(), first, line);
}

QImage image_part(const QImage& image, const QRect& area) {
    return QImage(image.constScanLine(area.top()) + area.left() * static_cast<qsizetype>(sizeof(QRgb)),
                  area.width(), area.height(), image.bytesPerLine(), image.format());
}

void copy_lines(uchar* to, qsizetype stride, const QRgb* from, int width, int height, int from_width) {
    copy_lines_in_place(to, stride, from, width, height, from_width);
}

namespace {
// The frame a painter paints on: its pixels hold what lies under the glyphs already.
struct FrameCanvas final : GlyphCanvas {
    QPainter& frame;
    explicit FrameCanvas(QPainter& painter) : frame(painter) {}
    QPainter& painter() override { return frame; }
    bool placed(const std::optional<QRect>&, bool) override { return true; }
};

// `draw_glyphs_over`, its copies kept within `copy_room` as well as within `copied`.
std::optional<GlyphsDrawn> draw_glyphs_within(GlyphCanvas& canvas, const QTransform& world, int hints,
                                              QImage& target, std::span<const GlyphRunAt> runs, QRgb under,
                                              const QRect& shown, const QRect& copied, const QRect& copy_room,
                                              std::span<const QRect> apart, const Grounds* grounds);
}  // namespace

std::optional<GlyphsDrawn> draw_glyphs_over(QPainter& painter, QImage& target,
                                            std::span<const GlyphRunAt> runs, QRgb under, const QRect& shown,
                                            const QRect& copied, const Grounds* grounds) {
    FrameCanvas frame(painter);
    return draw_glyphs_within(frame, painter.worldTransform(), static_cast<int>(painter.renderHints()),
                              target, runs, under, shown, copied, copied, {}, grounds);
}

std::optional<GlyphsDrawn> draw_glyphs_over(GlyphCanvas& canvas, const QTransform& world, int hints,
                                            QImage& target, std::span<const GlyphRunAt> runs, QRgb under,
                                            const QRect& shown, const QRect& copied, const Grounds* grounds) {
    return draw_glyphs_within(canvas, world, hints, target, runs, under, shown, copied, copied, {}, grounds);
}

std::optional<GlyphsDrawn> draw_glyphs_over(QPainter& painter, QImage& target,
                                            std::span<const GlyphRunAt> runs, QRgb under, const QRect& shown,
                                            const QRect& copied, const QRect& on_under,
                                            std::span<const QRect> apart) {
    FrameCanvas frame(painter);
    return draw_glyphs_within(frame, painter.worldTransform(), static_cast<int>(painter.renderHints()),
                              target, runs, under, shown, copied, copied & on_under, apart, nullptr);
}

namespace {
std::optional<GlyphsDrawn> draw_glyphs_within(GlyphCanvas& canvas, const QTransform& world, int hints,
                                              QImage& target, std::span<const GlyphRunAt> runs, QRgb under,
                                              const QRect& shown, const QRect& copied, const QRect& copy_room,
                                              std::span<const QRect> apart, const Grounds* grounds) {
    if (!glyph_pictures_on) return std::nullopt;
    const QGlyphRun::GlyphRunFlags whole{QGlyphRun::Overline, QGlyphRun::Underline, QGlyphRun::StrikeOut,
                                         QGlyphRun::SplitLigature};
    for (const GlyphRunAt& run : runs) {
        if (run.glyphs->flags() & whole) return std::nullopt;
        if (run.pen->style() != Qt::SolidLine || run.pen->brush().style() != Qt::SolidPattern)
            return std::nullopt;
    }
    // Pixels written beside the painter must be the ones it paints: an image sharing its pixels would be
    // parted from them.
    if (!target.isDetached()) return std::nullopt;
    const auto format = static_cast<std::uint32_t>(target.format());
    GlyphPictures& pictures = kept();
    // What is kept goes at once near its bound, before a row's new glyphs could find no room.
    if (pictures.pictures.size() >= MOST_GLYPHS || pictures.pixels.size() >= MOST_PIXELS - MOST_PIXELS / 8 ||
        pictures.coverage.size() >= MOST_COVERAGE - MOST_COVERAGE / 8)
        pictures.forget();
    // A bound on what is kept: faces, sizes and scales in use are few, but nothing stops more.
    if (pictures.faces.size() >= 64) {
        pictures.faces.clear();
        pictures.forget();
    }
    thread_local tolvane::Lasting<std::vector<Placed>> placed_kept;
    std::vector<Placed>& placed = placed_kept.get();
    placed.clear();
    GlyphsDrawn drawn;
    // A glyph's place on the device, as the world transform maps it: the painters here are turned by
    // nothing but a scale, worked out inline as the transform works it for a glyph.
    const DeviceMap on_device(world);
    const Edges seen = edges_of(shown), room = edges_of(copied), copy_edges = edges_of(copy_room);
    std::array<Edges, 16> apart_edges{};
    if (apart.size() > apart_edges.size()) return std::nullopt;
    for (std::size_t k = 0; k < apart.size(); ++k) apart_edges[k] = edges_of(apart[k]);
    const std::span<const Edges> apart_boxes(apart_edges.data(), apart.size());
    Placing placing;
    RecentPictures& recent = pictures.recent;
    for (std::uint32_t r = 0; r < runs.size(); ++r) {
        const GlyphRunAt& run = runs[r];
        std::uint32_t face_index = 0;
        const Face* face = face_of(pictures, run.glyphs->rawFont(), world.m11(), hints, face_index);
        // What the key of each of the run's glyphs holds but its glyph and places, and its kind.
        const GlyphKey run_key{
            face_index, 0, 0, format, static_cast<std::uint64_t>(run.pen->color().rgba64()), under};
        const std::uint32_t kind = face ? recent.kind_of(run_key) << 16 : 0;
        place_run(pictures, run, r, face, run_key, kind, on_device, world, hints, target, under, seen,
                  copy_edges, apart_boxes, placing, placed);
    }
    drawn.anywhere = placing.anywhere;
    std::size_t left_over = placing.left_over;
    const Edges inked = placing.inked, copies = placing.copies;
    const bool no_room = room.empty();
    drawn.inked = inked.rect();
    const QRect copied_over = copies.rect();
    // Where the pixels under the copies may not hold the ground, Qt draws every glyph: what their pictures
    // tell of where they ink still holds.
    if (grounds && !copied_over.isEmpty() &&
        (!grounds->plain(copied_over) || (target.pixel(copied_over.topLeft()) | 0xff000000u) != under)) {
        for (Placed& glyph : placed) glyph.copy = false;
        left_over = placed.size();
    }
    // The glyphs not copied are blended here from their coverage, in their order after the copies as Qt
    // would draw them, where Qt is left none of them: each blended as Qt blends it where its coverage's
    // blend is known, and wholly in pixels the painter paints wholly or not at all, so the clip cuts it
    // as it would Qt's. Where one is left to Qt, so are all: Qt's would be drawn after every blend.
    const bool blends = left_over > 0 && !drawn.anywhere &&
                        std::all_of(placed.begin(), placed.end(), [&](const Placed& glyph) {
                            if (glyph.copy) return true;
                            GlyphPicture& picture = *glyph.picture;
                            if (picture.cover == COVERAGE_TO_BE_TOLD) {
                                // Its coverage, told once now, as a picture is made, within the frame's
                                // share for glyphs pictured already.
                                if (frame_budget.counting && frame_budget.made >= MOST_MADE_A_FRAME_OF_KNOWN)
                                    return false;
                                frame_budget.made += frame_budget.counting ? 1 : 0;
                                const GlyphRunAt& run = runs[glyph.run];
                                const QPointF in_run = run.glyphs->positions()[glyph.glyph];
                                const QPointF device = on_device(run.position + in_run);
                                const std::optional<GlyphPicture> told =
                                    make(pictures, *run.glyphs, run.glyphs->glyphIndexes()[glyph.glyph],
                                         run.position, in_run, world, *run.pen, under, target.format(), hints,
                                         fixed(device.x()), fixed(device.y()), true);
                                picture.cover = told ? told->cover : -1;
                            }
                            if (picture.cover < 0 || no_room) return false;
                            const Edges reach{glyph.x + picture.reach_left, glyph.y + picture.reach_top,
                                              glyph.x + picture.reach_right, glyph.y + picture.reach_bottom};
                            const Edges shown_reach = reach.meet(seen);
                            return shown_reach.empty() || room.holds(shown_reach);
                        });
    if (blends) {
        for (Placed& glyph : placed) glyph.blend = !glyph.copy;
    }
    // Every pixel the glyphs change: where all are copied, exactly where their pictures' ink lies; else
    // within their reach, unless Qt draws one whose reach is not known.
    const bool go_on = left_over == 0
                           ? canvas.placed(copied_over, true)
                           : canvas.placed(drawn.anywhere ? std::nullopt : std::optional(drawn.inked), false);
    if (!go_on) return std::nullopt;
    uchar* const bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    const uchar* const pixels_end = bits + target.sizeInBytes();
    std::size_t copied_now = 0;
    for (const Placed& glyph : placed) {
        if (!glyph.copy || glyph.picture->at < 0) continue;
        const GlyphPicture& picture = *glyph.picture;
        const QRgb* from = pictures.pixels.data() + picture.at;
        if (!glyph.cut) {
            const auto x = static_cast<qsizetype>(glyph.x + picture.left);
            copy_lines_in_place(
                bits + (glyph.y + picture.top) * stride + x * static_cast<qsizetype>(sizeof(QRgb)), stride,
                from, picture.width, picture.height);
        } else {
            // The part inside the clip, line by line out of the whole picture's.
            const Edges ink{glyph.x + picture.left, glyph.y + picture.top,
                            glyph.x + picture.left + picture.width - 1,
                            glyph.y + picture.top + picture.height - 1};
            const Edges part = ink.meet(seen);
            if (part.empty()) continue;
            uchar* to = bits + part.top * stride + part.left * static_cast<qsizetype>(sizeof(QRgb));
            from += (part.top - ink.top) * picture.width + (part.left - ink.left);
            for (std::int64_t y = part.top; y <= part.bottom; ++y, to += stride, from += picture.width)
                std::memcpy(to, from, static_cast<std::size_t>(part.right - part.left + 1) * sizeof(QRgb));
        }
        ++copied_now;
    }
    copied_count += copied_now;
    // The blends, in their order: the pixels shown of each glyph's reach, from what lies there now. Where
    // none is blended, the glyphs are not walked again for them.
    QRgb src = 0;
    // Without grounds to ask, the caller tells the pixels of `copy_room` hold `under`.
    const bool split_blends = grounds == nullptr;
    if (blends) {
        for (std::uint32_t r = std::numeric_limits<std::uint32_t>::max(); const Placed& glyph : placed) {
            if (!glyph.blend) continue;
            if (glyph.run != r) {
                r = glyph.run;
                src = pen_pixel(*runs[r].pen);
            }
            const GlyphPicture& picture = *glyph.picture;
            const Edges reach{glyph.x + picture.reach_left, glyph.y + picture.reach_top,
                              glyph.x + picture.reach_right, glyph.y + picture.reach_bottom};
            Edges part = reach.meet(seen);
            if (part.empty()) continue;
            // Right of what the glyphs before it reached, its pixels hold the ground still, where it lies in
            // the room for copies: there the glyph leaves its picture, copied, and is blended only left of
            // that, over the glyphs before it.
            const std::int64_t clear = static_cast<std::int64_t>(glyph.reached) + 1;
            if (split_blends && clear > reach.left && clear <= reach.right) {
                const Edges right{clear, reach.top, reach.right, reach.bottom};
                if (copy_edges.holds(right) && room.holds(right) && seen.holds(right) &&
                    !meets_any(right, apart_boxes)) {
                    const Edges ink{glyph.x + picture.left, glyph.y + picture.top,
                                    glyph.x + picture.left + picture.width - 1,
                                    glyph.y + picture.top + picture.height - 1};
                    const Edges copied_part{std::max(clear, ink.left), ink.top, ink.right, ink.bottom};
                    if (picture.at >= 0 && !copied_part.empty()) {
                        const QRgb* from =
                            pictures.pixels.data() + picture.at + (copied_part.left - ink.left);
                        copy_lines_in_place(
                            bits + copied_part.top * stride +
                                copied_part.left * static_cast<qsizetype>(sizeof(QRgb)),
                            stride, from, static_cast<int>(copied_part.right - copied_part.left + 1),
                            static_cast<int>(copied_part.bottom - copied_part.top + 1), picture.width);
                    }
                    part.right = std::min(part.right, clear - 1);
                    if (part.empty()) continue;
                }
            }
            const auto reach_width = static_cast<std::int64_t>(picture.reach_right - picture.reach_left + 1);
            const std::uint8_t* coverage = pictures.coverage.data() + picture.cover +
                                           (part.top - reach.top) * reach_width + (part.left - reach.left);
            blend_coverage_lines(bits + part.top * stride + part.left * static_cast<qsizetype>(sizeof(QRgb)),
                                 stride, coverage, reach_width, static_cast<int>(part.right - part.left + 1),
                                 static_cast<int>(part.bottom - part.top + 1), src, pixels_end);
            ++blended_count;
        }
    }
    // The rest, in their order, each run's glyphs drawn by Qt in one call; where every glyph is copied or
    // blended, none is left.
    for (std::size_t k = 0; k < placed.size() && left_over > 0 && !blends;) {
        if (placed[k].copy || placed[k].blend) {
            ++k;
            continue;
        }
        const std::uint32_t r = placed[k].run;
        const QGlyphRun& glyphs = *runs[r].glyphs;
        const QList<quint32> indexes = glyphs.glyphIndexes();
        const QList<QPointF> positions = glyphs.positions();
        QList<quint32> drawn_indexes;
        QList<QPointF> drawn_positions;
        for (; k < placed.size() && placed[k].run == r; ++k) {
            if (placed[k].copy || placed[k].blend) continue;
            drawn_indexes.append(indexes[placed[k].glyph]);
            drawn_positions.append(positions[placed[k].glyph]);
        }
        QGlyphRun part = glyphs;
        part.setGlyphIndexes(drawn_indexes);
        part.setPositions(drawn_positions);
        QPainter& qt = canvas.painter();
        qt.setPen(*runs[r].pen);
        qt.drawGlyphRun(runs[r].position, part);
        drawn.handed += static_cast<std::size_t>(drawn_indexes.size());
    }
    return drawn;
}
}  // namespace

void glyph_pictures_frame_begins() {
    frame_budget = FrameBudget{.counting = true};
}
void glyph_pictures_frame_ends() {
    frame_budget = FrameBudget{};
}

void set_glyph_pictures(bool on) {
    glyph_pictures_on = on;
}
bool glyph_pictures() {
    return glyph_pictures_on;
}
void set_quick_probes(bool on) {
    quick_probes_on = on;
}
std::optional<std::array<std::uint8_t, 128>> probed_places(
    const QRawFont& font, qreal scale, int hints, const std::optional<std::array<std::uint8_t, 128>>& guess) {
    Face face;
    face.font = font;
    face.hints = hints;
    Face guessed;
    if (guess) {
        std::copy(guess->begin(), guess->begin() + 64, guessed.x.begin());
        std::copy(guess->begin() + 64, guess->end(), guessed.y.begin());
    }
    if (!probe(face, scale, guess ? &guessed : nullptr)) return std::nullopt;
    std::array<std::uint8_t, 128> places{};
    std::copy(face.x.begin(), face.x.end(), places.begin());
    std::copy(face.y.begin(), face.y.end(), places.begin() + 64);
    return places;
}
std::size_t glyphs_copied() {
    return copied_count;
}
std::size_t glyphs_blended() {
    return blended_count;
}
std::size_t faces_probed() {
    return probed_count;
}
std::size_t glyph_pictures_kept() {
    return kept().pictures.size();
}
std::size_t glyph_picture_bytes() {
    return kept().bytes();
}
void forget_glyph_pictures() {
    kept().forget();
    kept().faces.clear();
}

}  // namespace tolvane_board::ui::detail
