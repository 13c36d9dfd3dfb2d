#include "ui/text.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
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
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>

#include "lasting.hpp"
#include "ui/text_paths.hpp"

namespace tolvane_board::ui {

// ---- UTF-8 and UTF-16 ----

namespace {

// Decodes UTF-8 with one replacement character per byte that does not start a valid sequence, reporting
// each character's byte length and UTF-16 length to `visit`.
template <typename Visit>
void decode_utf8(std::string_view text, Visit&& visit) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        char32_t code = 0xFFFD;
        std::size_t len = 1;
        auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
        if (c < 0x80) {
            code = c;
        } else if (c >= 0xC2 && c <= 0xDF && cont(1)) {
            code = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
            char32_t v = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                code = v;
                len = 3;
            }
        } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
            char32_t v =
                ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            if (v >= 0x10000 && v <= 0x10FFFF) {
                code = v;
                len = 4;
            }
        }
        visit(i, len, code);
        i += len;
    }
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Both directions of the offset mapping for one text.
struct OffsetMap {
    bool identity = true;  // ASCII: the offsets agree
    std::size_t bytes = 0;
    std::size_t units = 0;
    std::vector<std::uint32_t> unit_of_byte;  // bytes + 1
    std::vector<std::uint32_t> byte_of_unit;  // units + 1

    std::size_t to_utf16(std::size_t byte) const {
        if (byte >= bytes) return units;
        return identity ? byte : unit_of_byte[byte];
    }
    std::size_t to_utf8(std::size_t unit) const {
        if (unit >= units) return bytes;
        return identity ? unit : byte_of_unit[unit];
    }
};

QString decode(std::string_view text, OffsetMap& map) {
    map.bytes = text.size();
    if (is_ascii(text)) {
        map.identity = true;
        map.units = text.size();
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    }
    map.identity = false;
    map.unit_of_byte.assign(text.size() + 1, 0);
    map.byte_of_unit.clear();
    map.byte_of_unit.reserve(text.size() + 1);
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    decode_utf8(text, [&](std::size_t at, std::size_t len, char32_t code) {
        auto unit = static_cast<std::uint32_t>(out.size());
        std::uint32_t units = code >= 0x10000 ? 2 : 1;
        map.unit_of_byte[at] = unit;
        for (std::size_t k = 1; k < len; ++k) map.unit_of_byte[at + k] = unit + units;
        map.byte_of_unit.push_back(static_cast<std::uint32_t>(at));
        if (units == 2) map.byte_of_unit.push_back(static_cast<std::uint32_t>(at + len));
        if (code >= 0x10000) {
            out.append(QChar(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10))));
            out.append(QChar(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF))));
        } else {
            out.append(QChar(static_cast<char16_t>(code)));
        }
    });
    map.units = static_cast<std::size_t>(out.size());
    map.unit_of_byte[text.size()] = static_cast<std::uint32_t>(map.units);
    map.byte_of_unit.push_back(static_cast<std::uint32_t>(text.size()));
    return out;
}

}  // namespace

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    decode_utf8(text, [&](std::size_t, std::size_t, char32_t code) { units += code >= 0x10000 ? 2 : 1; });
    return units;
}

std::size_t utf8_to_utf16(std::string_view text, std::size_t byte_offset) {
    std::size_t units = 0;
    std::optional<std::size_t> found;
    decode_utf8(text, [&](std::size_t at, std::size_t len, char32_t code) {
        if (found) return;
        if (byte_offset <= at) {
            found = units;
            return;
        }
        units += code >= 0x10000 ? 2 : 1;
        if (byte_offset < at + len) found = units;
    });
    return found.value_or(units);
}

std::size_t utf16_to_utf8(std::string_view text, std::size_t utf16_offset) {
    std::size_t units = 0;
    std::optional<std::size_t> found;
    decode_utf8(text, [&](std::size_t at, std::size_t len, char32_t code) {
        if (found) return;
        if (utf16_offset <= units) {
            found = at;
            return;
        }
        units += code >= 0x10000 ? 2 : 1;
        if (utf16_offset < units) found = at + len;
    });
    return found.value_or(text.size());
}

std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
    OffsetMap map;
    QString q = decode(text, map);
    std::vector<std::size_t> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, q);
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary()) {
        out.push_back(map.to_utf8(static_cast<std::size_t>(at)));
        if (static_cast<std::size_t>(at) >= map.units) break;
    }
    if (out.empty() || out.back() != text.size()) out.push_back(text.size());
    return out;
}

TextRun TextRun::from_style(const TextStyle& style, std::size_t len) {
    return TextRun{len,
                   Font{style.font_family, style.font_weight, style.italic},
                   style.color,
                   style.background,
                   style.underline,
                   style.strikethrough};
}

// ---- Paragraphs ----

namespace {

// Shaping happens against a device of 72 dots per inch, where a point is a pixel: font sizes stay
// fractional and no screen's resolution leaks into the layout.
QPaintDevice& layout_device() {
    static QImage* device = [] {
        auto* image = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        image->setDotsPerMeterX(2835);  // 72 dpi
        image->setDotsPerMeterY(2835);
        return image;
    }();
    return *device;
}

QFont qfont(const Font& font, float size) {
    QFont q;
    const std::string_view family = font.family.name();
    q.setFamilies({QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size()))});
    q.setPointSizeF(size);
    q.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight, 1, 1000)));
    q.setItalic(font.italic);
    // Unhinted outlines and fractional advances: the same positions at every scale factor.
    q.setHintingPreference(QFont::PreferNoHinting);
    q.setStyleStrategy(QFont::PreferAntialias);
    return q;
}

// A font at a size: what the text system's caches of fonts are kept by.
struct SizedFont {
    Font font;
    float size;
    bool operator==(const SizedFont&) const = default;
};
struct SizedFontHash {
    std::size_t operator()(const SizedFont& k) const {
        return k.font.family.hash() ^ (std::hash<int>()(k.font.weight) << 1) ^
               (std::hash<float>()(k.size) << 3) ^ (k.font.italic ? 0x9e3779b9u : 0);
    }
};
template <class T>
using BySizedFont = std::unordered_map<SizedFont, T, SizedFontHash>;

const QFontMetricsF& metrics(const Font& font, float size) {
    // Never destroyed, as the text system isn't: its metrics must not outlive Qt at exit.
    static tolvane::Lasting<BySizedFont<QFontMetricsF>> kept;
    auto& cache = kept.get();
    SizedFont key{font, size};
    auto found = cache.find(key);
    if (found == cache.end())
        found = cache.emplace(key, QFontMetricsF(qfont(font, size), &layout_device())).first;
    return found->second;
}

std::vector<TextRun> normalise_runs(std::size_t len, std::span<const TextRun> runs) {
    std::vector<TextRun> out;
    std::size_t at = 0;
    for (const TextRun& run : runs) {
        if (at >= len) break;
        TextRun piece = run;
        piece.len = std::min(run.len, len - at);
        if (piece.len == 0) continue;
        at += piece.len;
        out.push_back(std::move(piece));
    }
    if (out.empty()) {
        TextRun only = runs.empty() ? TextRun{} : runs.front();
        only.len = len;
        out.push_back(std::move(only));
    } else if (at < len) {
        out.back().len += len - at;
    }
    return out;
}

// The runs covering [from, to) of text whose runs are `runs` (normalised).
std::vector<TextRun> slice_runs(std::span<const TextRun> runs, std::size_t from, std::size_t to) {
    std::vector<TextRun> out;
    std::size_t at = 0;
    for (const TextRun& run : runs) {
        std::size_t start = std::max(at, from), end = std::min(at + run.len, to);
        if (start < end || (out.empty() && from == to && at + run.len >= from)) {
            TextRun piece = run;
            piece.len = end > start ? end - start : 0;
            out.push_back(std::move(piece));
        }
        at += run.len;
        if (at >= to && !out.empty()) break;
    }
    return out;
}

}  // namespace

namespace detail {

// A monospaced face at one size, as Qt lays it out: the glyph of each printable ASCII character and the one
// advance they all share. `mono` is false for a face where that does not hold (a proportional face, a
// character taken from another face, kerning or ligatures among them).
struct MonoFace {
    bool mono = false;
    QRawFont font;
    std::array<quint32, 95> glyphs{};  // for ' ' to '~'
    qreal advance = 0;
    qreal rise = 0;  // the glyphs' y from the baseline
    float ascent = 0;
    float descent = 0;
    QGlyphRun::GlyphRunFlags flags;
};

// A paragraph is shaped once. Unwrapped, or when it fits its room, it is one Qt line. Wrapped, it is cut
// into pieces at every line-break opportunity (each piece a Qt line: its word and the spaces after it) and
// the pieces are set side by side into rows, as a browser does with white-space: normal and
// overflow-wrap: normal: as many pieces as fit, the spaces at a row's end hanging outside its width, and a
// piece too wide for any row standing alone and overflowing it. Rows never break inside a word.
struct Paragraph {
    // Most paragraphs are one row of one run: their lists are kept inside the paragraph.
    template <typename T>
    using Small = boost::container::small_vector<T, 1>;
    struct Row {
        int start16 = 0;
        int len16 = 0;
        int first_line = 0;  // the Qt lines of the row, side by side
        int line_count = 0;
        float width = 0;
        float ascent = 0;
        float descent = 0;
    };
    struct Painted {
        QGlyphRun glyphs;
        QPen pen;        // the run's colour, made once: a pen set from a colour is a new pen each time
        QPointF offset;  // from the row's left edge at its baseline to the glyphs' origin
    };

    std::string text;
    OffsetMap map;
    QString qtext;
    std::vector<TextRun> runs;
    Small<std::pair<int, int>> run_units;  // each run's UTF-16 start and end
    float font_size = 0;
    std::optional<float> wrap_width;
    PieceMeasure measure = PieceMeasure::WhereLaid;
    std::unique_ptr<QTextLayout> layout;  // none for a monospaced line (`mono`)
    // Set for a line laid out from its monospaced face alone: every character is one glyph, and offset k
    // of a row lies k - the row's start times the face's advance from its left edge.
    const MonoFace* mono = nullptr;
    // A monospaced paragraph wrapped into rows laid out through Qt as well, for where a point falls in a
    // row of several pieces, which only Qt's own rules answer exactly; made when first asked, which only
    // the pointer does.
    mutable std::shared_ptr<const Paragraph> twin;
    const Paragraph& qt_twin() const;
    Small<Row> rows;
    Small<float> line_x;  // each Qt line's x in its row
    // Laid out as one line: its width without the spaces at its end, what a room must hold to keep it so.
    std::optional<float> one_line_width;
    float ascent = 0;
    float descent = 0;
    float width = 0;
    // The widest piece, spaces after it left out; known once the paragraph has been cut into pieces.
    mutable std::optional<float> min_content;
    // Glyph runs per row, made when the row is first painted.
    using PaintedRow = Small<Painted>;
    mutable Small<std::optional<PaintedRow>> painted;
    // Pieces measured where they were laid out are set to their own advance only when their row is first
    // asked about or painted (see `settle`): each Qt line's piece (its length and advance) while its row is
    // still unsettled, and whether each row is settled.
    struct Pending {
        int length;
        float advance;
    };
    std::vector<Pending> pending;
    mutable Small<char> settled;

    bool shaped() const { return mono || layout->lineCount() > 0; }
    void settle(std::size_t row) const;
    QTextLine qline(int index) const { return layout->lineAt(index); }
    std::size_t row_of_unit(int unit) const {
        auto after = std::upper_bound(rows.begin() + 1, rows.end(), unit,
                                      [](int u, const Row& r) { return u < r.start16; });
        return static_cast<std::size_t>(after - rows.begin()) - 1;
    }
    std::size_t row_end16(std::size_t row) const {
        return static_cast<std::size_t>(rows[row].start16 + rows[row].len16);
    }
    // The Qt line of the row that holds the unit (the row's last for its end).
    int line_of_unit(std::size_t row, int unit) const {
        const Row& r = rows[row];
        int found = r.first_line;
        for (int i = r.first_line + 1; i < r.first_line + r.line_count; ++i) {
            if (qline(i).textStart() <= unit) found = i;
        }
        return found;
    }
    // An offset's x from its row's left edge.
    float x_in_row(std::size_t row, int unit) const {
        if (mono) return static_cast<float>(static_cast<qreal>(unit - rows[row].start16) * mono->advance);
        settle(row);
        int i = line_of_unit(row, unit);
        QTextLine l = qline(i);
        return line_x[static_cast<std::size_t>(i)] + static_cast<float>(l.cursorToX(unit) - l.x());
    }
    // The unit under (or nearest) an x within a row, kept inside the row.
    int unit_in_row(std::size_t row, float x, QTextLine::CursorPosition mode) const {
        if (mono) return rows.size() > 1 ? qt_twin().unit_in_row(row, x, mode) : mono_unit(x, mode);
        settle(row);
        const Row& r = rows[row];
        int i = r.first_line;
        for (int k = r.first_line + 1; k < r.first_line + r.line_count; ++k) {
            if (line_x[static_cast<std::size_t>(k)] <= x) i = k;
        }
        QTextLine l = qline(i);
        int unit = l.xToCursor(x - line_x[static_cast<std::size_t>(i)] + l.x(), mode);
        if (mode == QTextLine::CursorBetweenCharacters && i + 1 < r.first_line + r.line_count) {
            // Qt never puts the cursor after a piece's trailing space, whose far side is where the next piece
            // begins: a point nearer that side goes there.
            const float at =
                line_x[static_cast<std::size_t>(i)] + static_cast<float>(l.cursorToX(unit) - l.x());
            const float next = line_x[static_cast<std::size_t>(i) + 1];
            if (std::abs(x - next) < std::abs(x - at)) unit = qline(i + 1).textStart();
        }
        int last = mode == QTextLine::CursorOnCharacter ? std::max(r.start16, r.start16 + r.len16 - 1)
                                                        : r.start16 + r.len16;
        return std::clamp(unit, r.start16, last);
    }
    // As Qt answers on a line whose glyphs all have one advance, in its units of 1/64 px (x cut towards
    // zero): the character under x (one whose right edge x is at still counts), or the boundary nearer to
    // it (a point halfway goes to the left one).
    int mono_unit(float x, QTextLine::CursorPosition mode) const {
        const long long units = rows.front().len16;
        const auto at = static_cast<long long>(static_cast<qreal>(x) * 64);
        const long long advance = std::max(1LL, std::llround(mono->advance * 64));
        if (at <= 0) return 0;
        if (mode == QTextLine::CursorOnCharacter)
            return static_cast<int>(std::clamp((at - 1) / advance, 0LL, std::max(0LL, units - 1)));
        long long k = at / advance;
        if ((at - k * advance) * 2 > advance) ++k;
        return static_cast<int>(std::min(k, units));
    }
};

}  // namespace detail

namespace {

// Spaces that hang at the end of a row rather than take room in it.
bool hangs(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The end of [start, end) without the spaces that would hang there.
int without_hanging(const QString& text, int start, int end) {
    while (end > start && hangs(text[end - 1])) --end;
    return end;
}

// A row is full when the next piece, its spaces left out, would pass the room by more than a hair; the hair
// lets a box measured at its text's width lay that text out on the same rows.
constexpr float FIT_SLACK = 1.0f / 128;

// The width of a Qt line that holds one piece: narrower than any word (Qt takes a line of width 0 as
// unbounded).
constexpr qreal PIECE_WIDTH = 1.0 / 64;
constexpr qreal UNBOUNDED = 1e7;

struct Piece {
    float width;    // without the spaces after it
    float advance;  // with them
};

// Measures a piece laid out alone on a Qt line of `PIECE_WIDTH`. An overfull Qt line clamps the positions
// it reports to its width and counts the last glyph's ink in its natural width, so the line is widened to
// read the piece's positions (other pieces may join it meanwhile).
Piece measure_in_room(const detail::Paragraph& p, QTextLine line) {
    const int start = line.textStart(), end = start + line.textLength();
    int trimmed = end;
    qreal spaces = 0;  // room for every space after the piece: a space is narrower than its font size
    for (; trimmed > start && hangs(p.qtext[trimmed - 1]); --trimmed)
        spaces += p.qtext[trimmed - 1] == QLatin1Char('\t') ? 80 + p.font_size : p.font_size;
    line.setLineWidth(line.naturalTextWidth() + spaces + PIECE_WIDTH);
    return {static_cast<float>(line.cursorToX(trimmed) - line.x()),
            static_cast<float>(line.cursorToX(end) - line.x())};
}

// Measures a piece where it lies, on its Qt line of `PIECE_WIDTH`, while the layout does not wrap (so no
// position is clamped to the line's width): its advance up to the spaces after it is the line's own, and
// with them, the position of its end. Only where `measures_alike` holds.
Piece measure_where_laid(const detail::Paragraph& p, QTextLine line) {
    const int start = line.textStart(), end = start + line.textLength();
    const float width = static_cast<float>(line.horizontalAdvance());
    if (without_hanging(p.qtext, start, end) == end) return {width, width};
    return {width, static_cast<float>(line.cursorToX(end) - line.x())};
}

// Sets a measured piece's Qt line, `length` units long when laid out alone, to just the piece's advance,
// where it holds that piece alone and reports positions inside it as they are; a line that would take in
// more (a piece of no width after it) is set back to `PIECE_WIDTH`.
void set_to_piece(QTextLine line, int length, const Piece& piece) {
    line.setLineWidth(piece.advance + PIECE_WIDTH);
    if (line.textLength() != length) line.setLineWidth(PIECE_WIDTH);
}

}  // namespace

// Qt lines keep what they were laid out at, so a row's lines are set to their pieces before any position in
// them is read or they are painted; a long paragraph shown in part settles only the rows that show.
void detail::Paragraph::settle(std::size_t row) const {
    if (settled[row]) return;
    const Row& r = rows[row];
    for (int i = r.first_line; i < r.first_line + r.line_count; ++i) {
        const Pending& piece = pending[static_cast<std::size_t>(i)];
        set_to_piece(qline(i), piece.length, Piece{0, piece.advance});
    }
    settled[row] = 1;
}

namespace {

// Whether a paragraph whose pieces each lie on a Qt line of their own can be measured where they lie and
// give what `measure_in_room` gives. Widening a line to measure it lets Qt see more of the text: its
// height takes in the pieces that join it, a tab's width depends on where the line starts, right-to-left
// text is ordered over the whole line, and white space other than plain spaces, or a soft hyphen, ends a
// piece in a way its own advance does not show. None of that may be in the text, and every line must have
// the same height, so a line widened over its neighbours could not grow; a run of spaces alone must be no
// taller either.
bool measures_alike(const detail::Paragraph& p) {
    const int lines = p.layout->lineCount();
    if (lines == 0) return false;
    const qreal ascent = p.layout->lineAt(0).ascent(), descent = p.layout->lineAt(0).descent();
    for (int i = 1; i < lines; ++i) {
        const QTextLine line = p.layout->lineAt(i);
        if (line.ascent() != ascent || line.descent() != descent) return false;
    }
    const qsizetype units = p.qtext.size();
    const QChar* text = p.qtext.constData();
    for (qsizetype i = 0; i < units; ++i) {
        char32_t c = text[i].unicode();
        if (c == ' ') continue;
        if (c < 0x80) {
            if (c == '\t' || QChar::isSpace(c)) return false;
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < units && QChar::isLowSurrogate(text[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        }
        if (c == 0x00AD || QChar::isSpace(c)) return false;
        switch (QChar::direction(c)) {
            case QChar::DirR:
            case QChar::DirAL:
            case QChar::DirAN:
            case QChar::DirRLE:
            case QChar::DirRLO:
            case QChar::DirLRE:
            case QChar::DirLRO:
            case QChar::DirPDF:
            case QChar::DirRLI:
            case QChar::DirLRI:
            case QChar::DirFSI:
            case QChar::DirPDI:
                return false;
            default:
                break;
        }
    }
    for (std::size_t i = 0; i < p.runs.size(); ++i) {
        const auto [from, to] = p.run_units[i];
        if (from >= to || std::any_of(text + from, text + to, [](QChar c) { return c != QLatin1Char(' '); }))
            continue;
        // Spaces alone in their own font: their height is that font's, for text that only Latin fonts show.
        const QFontMetricsF& m = metrics(p.runs[i].font, p.font_size);
        if (!p.map.identity || m.ascent() > ascent || m.descent() > descent) return false;
    }
    return true;
}

// ---- The steps of `shape_paragraph`, in its order.

// Where a long paragraph is cut into stretches of a few hundred characters, each its own format range
// cut at a break opportunity. Qt starts a script item at each range, and finding a place inside a line
// sums the advances from its item's start: with items as long as Qt makes them, cutting a long paragraph
// into pieces took time growing with the square of its length. Shaping stops at the cuts, which lie after
// spaces, so no glyph changes.
std::vector<int> stretch_breaks(const QString& qtext) {
    constexpr int stretch = 128;
    std::vector<int> breaks;
    if (qtext.size() <= stretch) return breaks;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, qtext);
    int last = 0;
    for (qsizetype b = finder.toNextBoundary(); b > 0 && b < qtext.size(); b = finder.toNextBoundary()) {
        if (b - last < stretch) continue;
        breaks.push_back(static_cast<int>(b));
        last = static_cast<int>(b);
    }
    return breaks;
}

// The format ranges of the paragraph's runs, each cut at the stretches' breaks; records each run's
// UTF-16 span.
QList<QTextLayout::FormatRange> format_ranges(detail::Paragraph& p, const std::vector<int>& breaks) {
    QList<QTextLayout::FormatRange> formats;
    formats.reserve(static_cast<qsizetype>(breaks.size() + p.runs.size()));
    std::size_t at = 0;
    auto next_break = breaks.begin();
    for (const TextRun& run : p.runs) {
        int start = static_cast<int>(p.map.to_utf16(at));
        int end = static_cast<int>(p.map.to_utf16(at + run.len));
        p.run_units.emplace_back(start, end);
        at += run.len;
        if (end <= start) continue;
        QTextCharFormat format;
        format.setFont(qfont(run.font, p.font_size), QTextCharFormat::FontPropertiesAll);
        while (next_break != breaks.end() && *next_break <= start) ++next_break;
        for (int from = start; from < end;) {
            int to = end;
            if (next_break != breaks.end() && *next_break < end) to = *next_break++;
            QTextLayout::FormatRange range;
            range.start = from;
            range.length = to - from;
            range.format = format;
            formats.append(std::move(range));
            from = to;
        }
    }
    return formats;
}

// Lays the paragraph out as its one row. Unwrapped, so Qt neither counts ink past the last glyph's
// advance nor clamps positions.
void lay_out_one_line(detail::Paragraph& p, QTextOption& option) {
    const int units = static_cast<int>(p.qtext.size());
    option.setWrapMode(QTextOption::NoWrap);
    p.layout->setTextOption(option);
    p.layout->beginLayout();
    if (QTextLine line = p.layout->createLine(); line.isValid()) {
        line.setLineWidth(UNBOUNDED);
        line.setPosition(QPointF(0, 0));
    }
    p.layout->endLayout();
    p.rows.clear();
    p.line_x.clear();
    if (p.shaped()) {
        QTextLine line = p.qline(0);
        const int trimmed = without_hanging(p.qtext, 0, units);
        Piece whole{static_cast<float>(line.cursorToX(trimmed)), static_cast<float>(line.cursorToX(units))};
        // The only row keeps its trailing spaces, so a caret after typed spaces stays inside it.
        p.rows.push_back({0, units, 0, 1, whole.advance, static_cast<float>(line.ascent()),
                          static_cast<float>(line.descent())});
        p.line_x.push_back(0);
        p.one_line_width = whole.width;
    }
}

// Cuts the paragraph into pieces at word boundaries, measures them and gathers them into rows that fit
// `room`; gives whether it took more than one row.
bool lay_out_in_rows(detail::Paragraph& p, QTextOption& option, float room, detail::PieceMeasure measure) {
    // Word boundaries only: Qt never cuts a word, and a line narrower than any word holds one piece.
    option.setWrapMode(QTextOption::WordWrap);
    p.layout->setTextOption(option);
    p.layout->beginLayout();
    for (QTextLine line = p.layout->createLine(); line.isValid(); line = p.layout->createLine())
        line.setLineWidth(PIECE_WIDTH);
    const int lines = p.layout->lineCount();
    std::vector<int> lengths;  // each piece's, before measuring widens its line
    lengths.reserve(static_cast<std::size_t>(lines));
    for (int i = 0; i < lines; ++i) lengths.push_back(p.layout->lineAt(i).textLength());
    std::vector<Piece> pieces;
    pieces.reserve(static_cast<std::size_t>(lines));
    if (measure == detail::PieceMeasure::WhereLaid && measures_alike(p)) {
        // Unwrapped while measuring, so no position is clamped to a line's width; the lines stay as laid.
        option.setWrapMode(QTextOption::NoWrap);
        p.layout->setTextOption(option);
        for (int i = 0; i < lines; ++i) pieces.push_back(measure_where_laid(p, p.layout->lineAt(i)));
        // Wrapping again, as the lines are set to their pieces later, row by row (`settle`).
        option.setWrapMode(QTextOption::WordWrap);
        p.layout->setTextOption(option);
        p.pending.reserve(static_cast<std::size_t>(lines));
        for (int i = 0; i < lines; ++i) {
            const auto at = static_cast<std::size_t>(i);
            p.pending.push_back({lengths[at], pieces[at].advance});
        }
    } else {
        for (int i = 0; i < lines; ++i) {
            const auto at = static_cast<std::size_t>(i);
            pieces.push_back(measure_in_room(p, p.layout->lineAt(i)));
            set_to_piece(p.layout->lineAt(i), lengths[at], pieces[at]);
        }
    }
    float x = 0, widest_piece = 0;
    Piece last{};
    for (int index = 0; index < lines; ++index) {
        QTextLine line = p.layout->lineAt(index);
        const Piece& piece = pieces[static_cast<std::size_t>(index)];
        widest_piece = std::max(widest_piece, piece.width);
        if (p.rows.empty() || (p.rows.back().line_count > 0 && x + piece.width > room + FIT_SLACK)) {
            if (!p.rows.empty()) p.rows.back().width = x - last.advance + last.width;
            p.rows.push_back({line.textStart(), 0, index, 0, 0, 0, 0});
            x = 0;
        }
        detail::Paragraph::Row& row = p.rows.back();
        line.setPosition(QPointF(0, 0));
        p.line_x.push_back(x);
        row.len16 = line.textStart() + line.textLength() - row.start16;
        row.line_count += 1;
        row.ascent = std::max(row.ascent, static_cast<float>(line.ascent()));
        row.descent = std::max(row.descent, static_cast<float>(line.descent()));
        x += piece.advance;
        last = piece;
    }
    p.layout->endLayout();
    p.min_content = widest_piece;
    // The last row keeps its trailing spaces, so a caret after typed spaces stays inside the line.
    if (!p.rows.empty()) p.rows.back().width = x;
    return p.rows.size() > 1;
}

// The paragraph's size from its rows (an empty one has one row of the base font's height), and which
// rows are still to be set to their pieces.
void measure_rows(detail::Paragraph& p) {
    const QFontMetricsF& base = metrics(p.runs.front().font, p.font_size);
    if (p.rows.empty()) {
        p.rows.push_back(
            {0, 0, 0, 0, 0, static_cast<float>(base.ascent()), static_cast<float>(base.descent())});
    }
    p.painted.resize(p.rows.size());
    p.settled.assign(p.rows.size(), p.pending.empty() ? 1 : 0);
    for (const auto& row : p.rows) {
        p.ascent = std::max(p.ascent, row.ascent);
        p.descent = std::max(p.descent, row.descent);
        p.width = std::max(p.width, row.width);
    }
}

bool mono_lines_on = true;

bool printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Lays every printable ASCII character out once, as a paragraph in the face would be, and keeps what a
// line of them needs if each is one glyph standing at a multiple of one advance.
detail::MonoFace read_mono_face(const Font& font, float size) {
    detail::MonoFace face;
    QString sample;
    for (char c = 0x20; c <= 0x7E; ++c) sample.append(QLatin1Char(c));
    QTextLayout layout(sample, qfont(font, size), &layout_device());
    QTextOption option;
    option.setUseDesignMetrics(true);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    QTextCharFormat format;
    format.setFont(qfont(font, size), QTextCharFormat::FontPropertiesAll);
    QTextLayout::FormatRange range;
    range.start = 0;
    range.length = static_cast<int>(sample.size());
    range.format = format;
    layout.setFormats({range});
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) return face;
    line.setLineWidth(UNBOUNDED);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    const QList<QGlyphRun> runs = line.glyphRuns();
    if (runs.size() != 1) return face;
    const QList<quint32> indexes = runs.front().glyphIndexes();
    const QList<QPointF> positions = runs.front().positions();
    const int count = static_cast<int>(sample.size());
    if (indexes.size() != count || positions.size() != count) return face;
    const qreal advance = line.cursorToX(1) - line.cursorToX(0);
    if (!(advance > 0)) return face;
    for (int k = 0; k <= count; ++k) {
        if (line.cursorToX(k) != static_cast<qreal>(k) * advance) return face;
        if (k == count) break;
        if (indexes[k] == 0 || positions[k].x() != static_cast<qreal>(k) * advance ||
            positions[k].y() != positions[0].y())
            return face;
        face.glyphs[static_cast<std::size_t>(k)] = indexes[k];
    }
    face.font = runs.front().rawFont();
    face.flags = runs.front().flags();
    face.advance = advance;
    face.rise = positions[0].y() - line.y() - line.ascent();
    face.ascent = static_cast<float>(line.ascent());
    face.descent = static_cast<float>(line.descent());
    face.mono = true;
    return face;
}

const detail::MonoFace& mono_face(const Font& font, float size) {
    // Never destroyed, as the text system isn't: its raw fonts must not outlive Qt at exit.
    static tolvane::Lasting<BySizedFont<detail::MonoFace>> kept;
    auto& faces = kept.get();
    SizedFont key{font, size};
    auto found = faces.find(key);
    if (found == faces.end()) found = faces.emplace(key, read_mono_face(font, size)).first;
    return found->second;
}

// Sets up the paragraph's Qt layout of its text and runs, as every way of laying it out through Qt starts;
// gives the options the layout then goes on with.
QTextOption make_layout(detail::Paragraph& p) {
    auto formats = format_ranges(p, stretch_breaks(p.qtext));
    p.layout =
        std::make_unique<QTextLayout>(p.qtext, qfont(p.runs.front().font, p.font_size), &layout_device());
    QTextOption option;
    option.setUseDesignMetrics(true);
    p.layout->setTextOption(option);
    p.layout->setFormats(formats);
    p.layout->setCacheEnabled(true);
    return option;
}

// The pieces Qt cuts a line of one run of printable ASCII into (a word and the spaces after it), by their
// lengths, as `lay_out_in_rows` finds them. Qt breaks lines by the characters' line-breaking classes: all
// letters share one, and all digits another. So lines that differ only in which letters and digits stand
// where are cut alike, and the pieces are kept by the line's pattern (letters as "a", digits as "0"): the
// lines of a log, which mostly differ so, are cut through Qt once per pattern.
const std::vector<int>& mono_pieces(std::string_view text, const TextRun& run, float size) {
    static BySizedFont<std::unordered_map<std::string, std::vector<int>>> kept;
    auto& patterns = kept[SizedFont{run.font, size}];
    std::string pattern(text);
    for (char& c : pattern) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            c = 'a';
        else if (c >= '0' && c <= '9')
            c = '0';
    }
    if (auto found = patterns.find(pattern); found != patterns.end()) return found->second;
    // A bound on what is kept: patterns come and go with what a server prints.
    constexpr std::size_t KEPT = 4096;
    if (patterns.size() >= KEPT) patterns.clear();
    detail::Paragraph p;
    p.text = pattern;
    p.qtext = decode(p.text, p.map);
    TextRun whole = run;
    whole.len = pattern.size();
    p.runs = {whole};
    p.font_size = size;
    QTextOption option = make_layout(p);
    option.setWrapMode(QTextOption::WordWrap);
    p.layout->setTextOption(option);
    p.layout->beginLayout();
    for (QTextLine line = p.layout->createLine(); line.isValid(); line = p.layout->createLine())
        line.setLineWidth(PIECE_WIDTH);
    p.layout->endLayout();
    std::vector<int> lengths;
    lengths.reserve(static_cast<std::size_t>(p.layout->lineCount()));
    for (int i = 0; i < p.layout->lineCount(); ++i) lengths.push_back(p.layout->lineAt(i).textLength());
    return patterns.emplace(std::move(pattern), std::move(lengths)).first->second;
}

// A monospaced piece `length` units long, `trimmed` of them before the spaces at its end: its width
// without those spaces and its advance with them, as Qt measures a piece (whole 1/64 px steps, exact).
Piece mono_piece(const detail::MonoFace& face, int length, int trimmed) {
    return {static_cast<float>(static_cast<qreal>(trimmed) * face.advance),
            static_cast<float>(static_cast<qreal>(length) * face.advance)};
}

// The widest of a monospaced line's pieces, the spaces after it left out.
float mono_min_content(const detail::Paragraph& p) {
    float widest = 0;
    int start = 0;
    for (int length : mono_pieces(p.text, p.runs.front(), p.font_size)) {
        const int trimmed = without_hanging(p.qtext, start, start + length) - start;
        widest = std::max(widest, mono_piece(*p.mono, length, trimmed).width);
        start += length;
    }
    return widest;
}

// Lays a line of one run out from its monospaced face, when it is printable ASCII in such a face: what Qt
// would give, without shaping it. A line that fits its room is one row; one that does not is set into rows
// from Qt's pieces exactly as `lay_out_in_rows` sets them. Gives whether it did.
bool lay_out_mono(detail::Paragraph& p, std::optional<float> wrap_width) {
    if (!mono_lines_on || p.runs.size() != 1 || p.text.empty() || !printable_ascii(p.text)) return false;
    const detail::MonoFace& face = mono_face(p.runs.front().font, p.font_size);
    if (!face.mono) return false;
    p.mono = &face;
    const int units = static_cast<int>(p.text.size());
    p.run_units.emplace_back(0, units);
    const Piece whole = mono_piece(face, units, without_hanging(p.qtext, 0, units));
    auto one_row = [&] {
        p.rows.push_back({0, units, 0, 1, whole.advance, face.ascent, face.descent});
        p.line_x.push_back(0);
        p.one_line_width = whole.width;
    };
    const float room = std::max(0.0f, wrap_width.value_or(0));
    if (!wrap_width || whole.width <= room + FIT_SLACK) {
        one_row();
        return true;
    }
    const std::vector<int>& pieces = mono_pieces(p.text, p.runs.front(), p.font_size);
    if (pieces.size() > 1 && without_hanging(p.qtext, 0, pieces.front()) == 0) {
        // Spaces that start the line make a piece of their own, whose Qt line cannot be set to its advance
        // (it would take in the next word), so Qt puts the carets inside it at the line's start; the line
        // is left to Qt, so as to answer as it does.
        p.mono = nullptr;
        p.run_units.clear();
        return false;
    }
    float x = 0, widest_piece = 0;
    Piece last{};
    int start = 0, index = 0;
    for (int length : pieces) {
        const Piece piece = mono_piece(face, length, without_hanging(p.qtext, start, start + length) - start);
        widest_piece = std::max(widest_piece, piece.width);
        if (p.rows.empty() || (p.rows.back().line_count > 0 && x + piece.width > room + FIT_SLACK)) {
            if (!p.rows.empty()) p.rows.back().width = x - last.advance + last.width;
            p.rows.push_back({start, 0, index, 0, 0, face.ascent, face.descent});
            x = 0;
        }
        detail::Paragraph::Row& row = p.rows.back();
        row.len16 = start + length - row.start16;
        row.line_count += 1;
        x += piece.advance;
        last = piece;
        start += length;
        ++index;
    }
    p.min_content = widest_piece;
    if (p.rows.size() > 1) {
        // The last row keeps its trailing spaces, so a caret after typed spaces stays inside the line.
        p.rows.back().width = x;
    } else {
        // One piece wider than the room: one row, as unwrapped.
        p.rows.clear();
        one_row();
    }
    return true;
}

std::shared_ptr<detail::Paragraph> shape_paragraph(std::string_view text, float font_size,
                                                   std::span<const TextRun> runs,
                                                   std::optional<float> wrap_width,
                                                   detail::PieceMeasure measure, bool from_face = true) {
    auto p = std::make_shared<detail::Paragraph>();
    p->text = std::string(text);
    p->qtext = decode(p->text, p->map);
    // Separators that would start another line inside the paragraph show as spaces (same length, so the
    // offsets still line up).
    for (QChar& c : p->qtext) {
        if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = QLatin1Char(' ');
    }
    p->runs = normalise_runs(text.size(), runs);
    p->font_size = font_size;
    p->wrap_width = wrap_width;
    p->measure = measure;
    // Most lines of a log or a diff: no shaping, no breaking.
    if (from_face && lay_out_mono(*p, wrap_width)) {
        measure_rows(*p);
        return p;
    }

    QTextOption option = make_layout(*p);
    // Qt shapes the text again at every layout, so a paragraph with a room is cut into pieces at once and
    // laid out as one line only when it turns out to fit. Text that fits, or a single piece wider than
    // its room, is one line, as unwrapped text is.
    const bool cut = wrap_width && !p->qtext.isEmpty();
    const bool wrapped = cut && lay_out_in_rows(*p, option, std::max(0.0f, wrap_width.value_or(0)), measure);
    if (!wrapped) {
        lay_out_one_line(*p, option);
        p->pending.clear();
    }
    measure_rows(*p);
    return p;
}

}  // namespace

const detail::Paragraph& detail::Paragraph::qt_twin() const {
    if (!twin) twin = shape_paragraph(text, font_size, runs, wrap_width, measure, false);
    return *twin;
}

// ---- WrappedLine and ShapedLine ----

std::size_t WrappedLine::len() const {
    return paragraph_->text.size();
}
std::string_view WrappedLine::text() const {
    return paragraph_->text;
}
float WrappedLine::font_size() const {
    return paragraph_->font_size;
}
std::size_t WrappedLine::row_count() const {
    return paragraph_->rows.size();
}
float WrappedLine::width() const {
    return paragraph_->width;
}
float WrappedLine::min_content_width() const {
    const detail::Paragraph& p = *paragraph_;
    if (!p.min_content) {
        // Cut into pieces once, as the narrowest room would.
        if (p.mono)
            p.min_content = mono_min_content(p);
        else
            p.min_content = p.text.empty()
                                ? 0
                                : shape_paragraph(p.text, p.font_size, p.runs, 0.0f, p.measure)->min_content;
    }
    return p.min_content.value_or(0);
}
float WrappedLine::row_width(std::size_t row) const {
    return row < paragraph_->rows.size() ? paragraph_->rows[row].width : 0;
}
float WrappedLine::ascent() const {
    return paragraph_->ascent;
}
float WrappedLine::descent() const {
    return paragraph_->descent;
}

std::vector<std::size_t> WrappedLine::wrap_boundaries() const {
    std::vector<std::size_t> out;
    for (std::size_t r = 1; r < paragraph_->rows.size(); ++r) {
        out.push_back(paragraph_->map.to_utf8(static_cast<std::size_t>(paragraph_->rows[r].start16)));
    }
    return out;
}

std::optional<Point> WrappedLine::position_for_index(std::size_t offset, float line_height) const {
    const detail::Paragraph& p = *paragraph_;
    if (offset > p.text.size()) return std::nullopt;
    int unit = static_cast<int>(p.map.to_utf16(offset));
    std::size_t row = p.row_of_unit(unit);
    if (!p.shaped()) return Point{0, 0};
    float x = p.x_in_row(row, unit);
    return Point{x, static_cast<float>(row) * line_height};
}

std::size_t WrappedLine::closest_index_for_position(Point point, float line_height) const {
    const detail::Paragraph& p = *paragraph_;
    if (!p.shaped()) return 0;
    std::size_t rows = p.rows.size();
    std::size_t row = 0;
    if (point.y > 0 && line_height > 0) {
        row = std::min(rows - 1, static_cast<std::size_t>(std::floor(point.y / line_height)));
    }
    int unit = p.unit_in_row(row, point.x, QTextLine::CursorBetweenCharacters);
    if (row + 1 < rows && static_cast<std::size_t>(unit) >= p.row_end16(row)) {
        // The end of a wrapped row is the next row's start; stay on this row.
        const detail::Paragraph& laid = p.mono ? p.qt_twin() : p;
        unit = laid.layout->previousCursorPosition(static_cast<int>(p.row_end16(row)));
    }
    return p.map.to_utf8(static_cast<std::size_t>(std::max(0, unit)));
}

std::optional<std::size_t> WrappedLine::index_for_position(Point point, float line_height) const {
    const detail::Paragraph& p = *paragraph_;
    if (!p.shaped() || point.y < 0 || line_height <= 0) return std::nullopt;
    auto row = static_cast<std::size_t>(std::floor(point.y / line_height));
    if (row >= p.rows.size() || point.x < 0 || point.x >= p.rows[row].width) return std::nullopt;
    int unit = p.unit_in_row(row, point.x, QTextLine::CursorOnCharacter);
    return p.map.to_utf8(static_cast<std::size_t>(std::max(0, unit)));
}

float ShapedLine::x_for_index(std::size_t offset) const {
    if (offset >= len()) return row_width(0);
    return position_for_index(offset, 1)->x;
}

std::size_t ShapedLine::closest_index_for_x(float x) const {
    return closest_index_for_position({x, 0}, 1);
}

std::optional<std::size_t> ShapedLine::index_for_x(float x) const {
    if (x >= width()) return std::nullopt;
    if (x < 0) return 0;
    return index_for_position({x, 0}, 1);
}

// ---- Layouts ----

std::optional<Point> TextLayout::position_for_index(std::size_t offset) const {
    if (offset > text_.size()) return std::nullopt;
    float top = 0;
    for (std::size_t i = 0; i < paragraphs_.size(); ++i) {
        std::size_t end = starts_[i] + paragraphs_[i].len();
        if (offset <= end || i + 1 == paragraphs_.size()) {
            auto at =
                paragraphs_[i].position_for_index(std::min(offset, end) - starts_[i], options_.line_height);
            if (!at) return std::nullopt;
            return Point{at->x, at->y + top};
        }
        top += static_cast<float>(shown_rows_[i]) * options_.line_height;
    }
    return std::nullopt;
}

std::size_t TextLayout::closest_index_for_position(Point point) const {
    float top = 0;
    for (std::size_t i = 0; i < paragraphs_.size(); ++i) {
        float height = static_cast<float>(shown_rows_[i]) * options_.line_height;
        if (point.y < top + height || i + 1 == paragraphs_.size()) {
            Point local{point.x, std::min(point.y - top, height - options_.line_height / 2)};
            return starts_[i] + paragraphs_[i].closest_index_for_position(local, options_.line_height);
        }
        top += height;
    }
    return 0;
}

std::optional<std::size_t> TextLayout::index_for_position(Point point) const {
    float top = 0;
    for (std::size_t i = 0; i < paragraphs_.size(); ++i) {
        float height = static_cast<float>(shown_rows_[i]) * options_.line_height;
        if (point.y >= top && point.y < top + height) {
            auto at = paragraphs_[i].index_for_position({point.x, point.y - top}, options_.line_height);
            if (!at) return std::nullopt;
            return starts_[i] + *at;
        }
        top += height;
    }
    return std::nullopt;
}

// ---- The cache ----

namespace {

void hash_mix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t hash_color(Color c) {
    std::size_t h = 0;
    for (float v : {c.r, c.g, c.b, c.a}) hash_mix(h, std::hash<float>()(v));
    return h;
}

std::size_t hash_runs(std::span<const TextRun> runs) {
    std::size_t h = runs.size();
    for (const TextRun& run : runs) {
        hash_mix(h, run.len);
        hash_mix(h, run.font.family.hash());
        hash_mix(h, static_cast<std::size_t>(run.font.weight) * 2 + (run.font.italic ? 1 : 0));
        hash_mix(h, hash_color(run.color));
        if (run.background) hash_mix(h, hash_color(*run.background));
        hash_mix(h, std::hash<float>()(run.underline.thickness));
        hash_mix(h, std::hash<float>()(run.strikethrough.thickness));
    }
    return h;
}

// A key's runs: most texts have one, kept inside the key.
using KeyRuns = boost::container::small_vector<TextRun, 1>;

std::span<const TextRun> span_of(const KeyRuns& runs) {
    return {runs.data(), runs.size()};
}

struct ParagraphKey {
    std::string text;
    float font_size;
    KeyRuns runs;
    std::optional<float> wrap_width;
    bool operator==(const ParagraphKey&) const = default;
};

// A paragraph's key as asked for, looked up without copying the text or the runs.
struct ParagraphKeyView {
    std::string_view text;
    float font_size;
    std::span<const TextRun> runs;
    std::optional<float> wrap_width;
};

// A view with its hash worked out once: a lookup asks the frame's paragraphs and then the last frame's.
struct HashedParagraphKeyView {
    ParagraphKeyView view;
    std::size_t hash;
};

struct ParagraphKeyHash {
    using is_transparent = void;
    std::size_t operator()(const HashedParagraphKeyView& k) const { return k.hash; }
    std::size_t operator()(const ParagraphKeyView& k) const {
        std::size_t h = std::hash<std::string_view>()(k.text);
        hash_mix(h, std::hash<float>()(k.font_size));
        hash_mix(h, hash_runs(k.runs));
        hash_mix(h, k.wrap_width ? std::hash<float>()(*k.wrap_width) : 1);
        return h;
    }
    std::size_t operator()(const ParagraphKey& k) const {
        return (*this)(ParagraphKeyView{k.text, k.font_size, span_of(k.runs), k.wrap_width});
    }
};

struct ParagraphKeyEqual {
    using is_transparent = void;
    static ParagraphKeyView view(const ParagraphKey& k) {
        return {k.text, k.font_size, span_of(k.runs), k.wrap_width};
    }
    static const ParagraphKeyView& view(const ParagraphKeyView& k) { return k; }
    static const ParagraphKeyView& view(const HashedParagraphKeyView& k) { return k.view; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        const ParagraphKeyView& x = view(a);
        const ParagraphKeyView& y = view(b);
        return x.text == y.text && x.font_size == y.font_size && x.wrap_width == y.wrap_width &&
               std::equal(x.runs.begin(), x.runs.end(), y.runs.begin(), y.runs.end());
    }
};

struct LayoutKey {
    std::string text;
    KeyRuns runs;
    TextLayoutOptions options;
    bool operator==(const LayoutKey&) const = default;
};

// A layout's key as asked for, looked up without copying the text or the runs.
struct LayoutKeyView {
    std::string_view text;
    std::span<const TextRun> runs;
    const TextLayoutOptions& options;
};

// A view with its hash worked out once: a lookup asks the frame's layouts and then the last frame's.
struct HashedLayoutKeyView {
    LayoutKeyView view;
    std::size_t hash;
};

struct LayoutKeyHash {
    using is_transparent = void;
    std::size_t operator()(const HashedLayoutKeyView& k) const { return k.hash; }
    std::size_t operator()(const LayoutKeyView& k) const {
        std::size_t h = std::hash<std::string_view>()(k.text);
        hash_mix(h, hash_runs(k.runs));
        const TextLayoutOptions& o = k.options;
        hash_mix(h, std::hash<float>()(o.font_size));
        hash_mix(h, std::hash<float>()(o.line_height));
        hash_mix(h, o.wrap_width ? std::hash<float>()(*o.wrap_width) : 1);
        hash_mix(h, (o.truncate ? 1 : 0) + static_cast<std::size_t>(o.line_clamp.value_or(-1) + 2) * 2);
        hash_mix(h, static_cast<std::size_t>(o.align));
        return h;
    }
    std::size_t operator()(const LayoutKey& k) const {
        return (*this)(LayoutKeyView{k.text, span_of(k.runs), k.options});
    }
};

struct LayoutKeyEqual {
    using is_transparent = void;
    static LayoutKeyView view(const LayoutKey& k) { return {k.text, span_of(k.runs), k.options}; }
    static const LayoutKeyView& view(const LayoutKeyView& k) { return k; }
    static const LayoutKeyView& view(const HashedLayoutKeyView& k) { return k.view; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        const LayoutKeyView& x = view(a);
        const LayoutKeyView& y = view(b);
        return x.text == y.text && x.options == y.options &&
               std::equal(x.runs.begin(), x.runs.end(), y.runs.begin(), y.runs.end());
    }
};

// Runs as `normalise_runs` would give them back: laid end to end over the whole text, none empty.
bool normalised(std::size_t len, std::span<const TextRun> runs) {
    if (runs.empty()) return false;
    std::size_t at = 0;
    for (const TextRun& run : runs) {
        if (run.len == 0) return false;
        at += run.len;
    }
    return at == len;
}

// Two generations: what this frame asked for, and what the frame before did.
template <typename Key, typename Value, typename Hash, typename Equal = std::equal_to<Key>>
struct Generations {
    std::unordered_map<Key, Value, Hash, Equal> current, previous;

    template <typename K>
    Value* find(const K& key) {
        if (auto it = current.find(key); it != current.end()) return &it->second;
        if (auto it = previous.find(key); it != previous.end()) {
            // Moved across whole, key and all, so a layout asked for every frame is never copied.
            auto moved = current.insert(previous.extract(it));
            return &moved.position->second;
        }
        return nullptr;
    }
    Value& put(Key key, Value value) {
        return current.insert_or_assign(std::move(key), std::move(value)).first->second;
    }
    void roll() {
        // Swapped rather than moved, so the tables keep their buckets and the next frame fills them
        // without growing them again.
        std::swap(previous, current);
        current.clear();
    }
    void clear() {
        current.clear();
        previous.clear();
    }
    std::size_t size() const { return current.size() + previous.size(); }
};

}  // namespace

struct TextSystem::Cache {
    Generations<ParagraphKey, std::shared_ptr<const detail::Paragraph>, ParagraphKeyHash, ParagraphKeyEqual>
        paragraphs;
    Generations<LayoutKey, std::shared_ptr<const TextLayout>, LayoutKeyHash, LayoutKeyEqual> layouts;
};

TextSystem::TextSystem(detail::PieceMeasure measure) : cache_(std::make_unique<Cache>()), measure_(measure) {}
TextSystem::~TextSystem() = default;

TextSystem& text_system() {
    static tolvane::Lasting<TextSystem> system;  // never destroyed: its layouts must not outlive Qt at exit
    return system.get();
}

std::shared_ptr<const detail::Paragraph> TextSystem::paragraph(std::string_view text, float font_size,
                                                               std::span<const TextRun> runs,
                                                               std::optional<float> wrap_width) {
    if (watcher_) watcher_(text);
    std::vector<TextRun> normalised_runs;
    if (!normalised(text.size(), runs)) {
        normalised_runs = normalise_runs(text.size(), runs);
        runs = normalised_runs;
    }
    // Looked up as asked; the key is copied only to keep what was shaped.
    auto find = [&](std::optional<float> width) {
        const ParagraphKeyView view{text, font_size, runs, width};
        return cache_->paragraphs.find(HashedParagraphKeyView{view, ParagraphKeyHash()(view)});
    };
    auto put = [&](std::optional<float> width, std::shared_ptr<const detail::Paragraph> p) {
        return cache_->paragraphs.put(
            ParagraphKey{std::string(text), font_size, KeyRuns(runs.begin(), runs.end()), width},
            std::move(p));
    };
    if (auto* found = find(wrap_width)) return *found;
    if (!wrap_width) return put(std::nullopt, shape_paragraph(text, font_size, runs, {}, measure_));
    // Text that fits its room is the same as unwrapped text: shaped once for both.
    if (auto* whole = find(std::nullopt)) {
        if ((*whole)->one_line_width && *(*whole)->one_line_width <= std::max(0.0f, *wrap_width) + FIT_SLACK)
            return put(wrap_width, *whole);
        return put(wrap_width, shape_paragraph(text, font_size, runs, wrap_width, measure_));
    }
    std::shared_ptr<const detail::Paragraph> shaped =
        shape_paragraph(text, font_size, runs, wrap_width, measure_);
    if (shaped->rows.size() == 1) put(std::nullopt, shaped);
    return put(wrap_width, std::move(shaped));
}

ShapedLine TextSystem::shape_line(std::string_view text, float font_size, std::span<const TextRun> runs) {
    return ShapedLine(paragraph(text, font_size, runs, std::nullopt));
}

std::vector<WrappedLine> TextSystem::shape_text(std::string_view text, float font_size,
                                                std::span<const TextRun> runs,
                                                std::optional<float> wrap_width) {
    std::vector<WrappedLine> out;
    // One paragraph takes the runs as they are.
    if (text.find('\n') == std::string_view::npos) {
        out.push_back(WrappedLine(paragraph(text, font_size, runs, wrap_width)));
        return out;
    }
    std::vector<TextRun> all = normalise_runs(text.size(), runs);
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        std::size_t stop = end == std::string_view::npos ? text.size() : end;
        auto pieces = slice_runs(all, start, stop);
        out.push_back(
            WrappedLine(paragraph(text.substr(start, stop - start), font_size, pieces, wrap_width)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

namespace {

// `text` cut so that it and the ellipsis fit in `width` on one line, at a grapheme boundary and without
// the white space before the cut. The ellipsis takes the style of the text it follows.
std::pair<std::string, std::vector<TextRun>> cut_to_width(TextSystem& system, std::string_view text,
                                                          std::span<const TextRun> runs, float font_size,
                                                          float width) {
    ShapedLine line = system.shape_line(text, font_size, runs);
    std::vector<TextRun> all = normalise_runs(text.size(), runs);
    TextRun last_style = all.back();
    last_style.len = ELLIPSIS.size();
    float ellipsis = system.shape_line(ELLIPSIS, font_size, std::span(&last_style, 1)).width();

    std::vector<std::size_t> bounds = grapheme_boundaries(text);
    std::size_t keep = 0;
    for (std::size_t b : bounds) {
        if (line.x_for_index(b) + ellipsis <= width) keep = b;  // x grows along a left-to-right line
    }
    while (keep > 0 && (text[keep - 1] == ' ' || text[keep - 1] == '\t' || text[keep - 1] == '\n')) --keep;

    std::string cut = std::string(text.substr(0, keep)) + std::string(ELLIPSIS);
    std::vector<TextRun> cut_runs = keep > 0 ? slice_runs(all, 0, keep) : std::vector<TextRun>{};
    if (cut_runs.empty()) {
        TextRun first = all.front();
        first.len = ELLIPSIS.size();
        cut_runs.push_back(first);
    } else {
        // Keep the style of the character before the cut for the ellipsis.
        TextRun style = slice_runs(all, keep - 1, keep).front();
        style.len = ELLIPSIS.size();
        TextRun same = style;
        same.len = cut_runs.back().len;
        if (cut_runs.back() == same) {
            cut_runs.back().len += ELLIPSIS.size();
        } else {
            cut_runs.push_back(style);
        }
    }
    return {std::move(cut), std::move(cut_runs)};
}

}  // namespace

std::shared_ptr<const TextLayout> TextSystem::layout(std::string_view text, std::span<const TextRun> runs,
                                                     const TextLayoutOptions& options) {
    if (watcher_) watcher_(text);
    std::vector<TextRun> normalised_runs;
    if (!normalised(text.size(), runs)) {
        normalised_runs = normalise_runs(text.size(), runs);
        runs = normalised_runs;
    }
    auto find = [&](const TextLayoutOptions& o) {
        const LayoutKeyView view{text, runs, o};
        return cache_->layouts.find(HashedLayoutKeyView{view, LayoutKeyHash()(view)});
    };
    auto put = [&](std::shared_ptr<const TextLayout> layout) {
        return cache_->layouts.put(LayoutKey{std::string(text), KeyRuns(runs.begin(), runs.end()), options},
                                   std::move(layout));
    };
    if (auto* found = find(options)) return *found;
    // Text whose paragraphs each fit the room is laid out as it is unwrapped (as a paragraph that fits is
    // shaped once for both): that layout is shared.
    if (options.wrap_width && !options.truncate && !(options.line_clamp && *options.line_clamp > 0)) {
        TextLayoutOptions unwrapped = options;
        unwrapped.wrap_width.reset();
        if (auto* whole = find(unwrapped)) {
            const float room = std::max(0.0f, *options.wrap_width) + FIT_SLACK;
            const auto paragraphs = (*whole)->paragraphs();
            if (std::all_of(paragraphs.begin(), paragraphs.end(), [&](const WrappedLine& p) {
                    return p.paragraph().one_line_width && *p.paragraph().one_line_width <= room;
                }))
                return put(*whole);
        }
    }
    LayoutKey key{std::string(text), KeyRuns(runs.begin(), runs.end()), options};

    auto out = std::make_shared<TextLayout>();
    out->options_ = options;
    std::string shown(text);
    // The runs of what is shown: the text's own, unless it is cut.
    std::vector<TextRun> cut_runs_shown;
    std::span<const TextRun> shown_runs = span_of(key.runs);

    if (options.truncate) {
        // One line: line breaks show as spaces (one byte each, so the runs still fit).
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        if (options.wrap_width &&
            shape_line(shown, options.font_size, shown_runs).width() > *options.wrap_width) {
            std::tie(shown, cut_runs_shown) =
                cut_to_width(*this, shown, shown_runs, options.font_size, *options.wrap_width);
            shown_runs = cut_runs_shown;
            out->truncated_ = true;
        }
    } else if (options.line_clamp && *options.line_clamp > 0) {
        auto paragraphs = shape_text(shown, options.font_size, shown_runs, options.wrap_width);
        std::size_t limit = static_cast<std::size_t>(*options.line_clamp);
        std::size_t rows = 0, start = 0;
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
            const WrappedLine& p = paragraphs[i];
            if (rows + p.row_count() > limit ||
                (rows + p.row_count() == limit && i + 1 < paragraphs.size())) {
                // The last row shown starts here; it takes the rest of its paragraph, cut, and the ellipsis.
                std::size_t row = limit - rows - 1;
                std::size_t row_start = start + (row == 0 ? 0 : p.wrap_boundaries()[row - 1]);
                std::size_t paragraph_end = start + p.len();
                auto rest = slice_runs(shown_runs, row_start, paragraph_end);
                float width = options.wrap_width.value_or(std::numeric_limits<float>::max());
                auto [cut, cut_runs] =
                    cut_to_width(*this, std::string_view(shown).substr(row_start, paragraph_end - row_start),
                                 rest, options.font_size, width);
                std::vector<TextRun> head =
                    row_start > 0 ? slice_runs(shown_runs, 0, row_start) : std::vector<TextRun>{};
                shown = shown.substr(0, row_start) + cut;
                head.insert(head.end(), cut_runs.begin(), cut_runs.end());
                cut_runs_shown = std::move(head);
                shown_runs = cut_runs_shown;
                out->truncated_ = true;
                break;
            }
            rows += p.row_count();
            start += p.len() + 1;
        }
    }

    out->text_ = std::move(shown);
    out->paragraphs_ = options.truncate
                           ? std::vector<WrappedLine>{shape_line(out->text_, options.font_size, shown_runs)}
                           : shape_text(out->text_, options.font_size, shown_runs, options.wrap_width);
    out->starts_.reserve(out->paragraphs_.size());
    out->shown_rows_.reserve(out->paragraphs_.size());
    std::size_t start = 0;
    std::size_t remaining = options.line_clamp && !options.truncate && *options.line_clamp > 0
                                ? static_cast<std::size_t>(*options.line_clamp)
                                : std::numeric_limits<std::size_t>::max();
    for (const WrappedLine& p : out->paragraphs_) {
        out->starts_.push_back(start);
        std::size_t shown_rows = std::min(p.row_count(), remaining);
        out->shown_rows_.push_back(shown_rows);
        remaining -= shown_rows;
        start += p.len() + 1;
    }
    // A clamp can leave whole paragraphs unseen; they stay out of the layout.
    while (out->paragraphs_.size() > 1 && out->shown_rows_.back() == 0) {
        out->paragraphs_.pop_back();
        out->starts_.pop_back();
        out->shown_rows_.pop_back();
    }
    float width = 0;
    for (std::size_t i = 0; i < out->paragraphs_.size(); ++i) {
        out->row_count_ += out->shown_rows_[i];
        for (std::size_t r = 0; r < out->shown_rows_[i]; ++r)
            width = std::max(width, out->paragraphs_[i].row_width(r));
    }
    out->size_ = {width, static_cast<float>(out->row_count_) * options.line_height};
    return cache_->layouts.put(std::move(key), std::move(out));
}

void TextSystem::finish_frame() {
    cache_->paragraphs.roll();
    cache_->layouts.roll();
}

void TextSystem::clear_cache() {
    cache_->paragraphs.clear();
    cache_->layouts.clear();
}

std::size_t TextSystem::cached() const {
    return cache_->paragraphs.size() + cache_->layouts.size();
}

// ---- Painting ----

namespace detail {

namespace {

QColor qcolor(Color c) {
    return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

float snap(float v, float scale) {
    return std::round(v * scale) / scale;
}

void fill_snapped(QPainter& painter, float x0, float x1, float y, float thickness, Color color, float scale) {
    float left = snap(x0, scale), right = snap(x1, scale);
    float top = snap(y, scale);
    float height = std::max(1.0f / scale, snap(thickness, scale));
    if (right <= left) return;
    painter.fillRect(QRectF(left, top, right - left, height), qcolor(color));
}

void wavy(QPainter& painter, float x0, float x1, float y, float thickness, Color color) {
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
    auto found = pens.find(key);
    if (found == pens.end()) {
        // A bound on what is kept: colours come from styles, which are few, but nothing stops more.
        if (pens.size() >= 1024) pens.clear();
        found = pens.emplace(key, QPen(qcolor(color))).first;
    }
    return found->second;
}

Paragraph::PaintedRow row_glyph_runs(const Paragraph& p, std::size_t r, RunBatching batching) {
    const Paragraph::Row& row = p.rows[r];
    Paragraph::PaintedRow made;
    // The merged run being gathered, drawn from the row's origin, and the glyphs taken into it so far.
    QList<quint32> indexes;
    QList<QPointF> positions;
    auto close = [&] {
        if (made.empty() || indexes.isEmpty()) return;
        made.back().glyphs.setGlyphIndexes(indexes);
        made.back().glyphs.setPositions(positions);
        made.back().offset = QPointF();
        indexes.clear();
        positions.clear();
    };
    auto take = [&](const QGlyphRun& glyphs, QPointF offset) {
        indexes.append(glyphs.glyphIndexes());
        for (const QPointF& at : glyphs.positions()) positions.append(offset + at);
    };
    if (p.mono) {
        // One run, every character of the row its glyph, from the row's left edge at its baseline.
        const MonoFace& face = *p.mono;
        const auto from = static_cast<std::size_t>(row.start16), count = static_cast<std::size_t>(row.len16);
        indexes.reserve(static_cast<qsizetype>(count));
        positions.reserve(static_cast<qsizetype>(count));
        for (std::size_t k = 0; k < count; ++k) {
            indexes.append(face.glyphs[static_cast<std::size_t>(p.text[from + k] - 0x20)]);
            positions.append(QPointF(static_cast<qreal>(k) * face.advance, face.rise));
        }
        QGlyphRun glyphs;
        glyphs.setRawFont(face.font);
        glyphs.setFlags(face.flags);
        glyphs.setGlyphIndexes(indexes);
        glyphs.setPositions(positions);
        made.push_back({std::move(glyphs), pen_for(p.runs.front().color), QPointF()});
        return made;
    }
    for (int i = row.first_line; i < row.first_line + row.line_count; ++i) {
        QTextLine line = p.qline(i);
        QPointF offset(p.line_x[static_cast<std::size_t>(i)] - line.x(), -(line.y() + line.ascent()));
        int line_start = line.textStart(), line_end = line_start + line.textLength();
        for (std::size_t k = 0; k < p.runs.size(); ++k) {
            int start = std::max(line_start, p.run_units[k].first);
            int end = std::min(line_end, p.run_units[k].second);
            if (end <= start) continue;
            const QColor color = qcolor(p.runs[k].color);
            for (QGlyphRun& glyphs : line.glyphRuns(start, end - start)) {
                if (batching == RunBatching::Merged && !made.empty()) {
                    Paragraph::Painted& last = made.back();
                    if (last.pen.color() == color && last.glyphs.rawFont() == glyphs.rawFont() &&
                        last.glyphs.flags() == glyphs.flags()) {
                        if (indexes.isEmpty()) take(last.glyphs, last.offset);
                        take(glyphs, offset);
                        continue;
                    }
                    close();
                }
                made.push_back({std::move(glyphs), pen_for(p.runs[k].color), offset});
            }
        }
    }
    close();
    return made;
}

}  // namespace

void paint_paragraph(QPainter& painter, const WrappedLine& wrapped, Point origin, float line_height,
                     float scale, std::optional<std::size_t> first_rows, TextAlign align, float align_width,
                     RunBatching batching) {
    const Paragraph& p = wrapped.paragraph();
    if (!p.shaped()) return;
    std::size_t rows = std::min(p.rows.size(), first_rows.value_or(p.rows.size()));
    // Rows outside the clip are skipped, so a long paragraph scrolled mostly out of view paints little.
    std::optional<QRectF> visible;
    if (painter.hasClipping()) visible = painter.clipBoundingRect();
    QPen saved_pen = painter.pen();
    for (std::size_t r = 0; r < rows; ++r) {
        const Paragraph::Row& row = p.rows[r];
        float top = origin.y + static_cast<float>(r) * line_height;
        if (visible && (top >= visible->bottom() || top + line_height <= visible->top())) continue;
        float baseline = top + (line_height - (row.ascent + row.descent)) / 2 + row.ascent;
        float x = origin.x;
        if (align == TextAlign::Center) x += (align_width - row.width) / 2;
        if (align == TextAlign::Right) x += align_width - row.width;
        int row_start = row.start16, row_end = row.start16 + row.len16;

        auto run_span = [&](std::size_t i) -> std::optional<std::pair<float, float>> {
            int start = std::max(row_start, p.run_units[i].first);
            int end = std::min(row_end, p.run_units[i].second);
            if (end <= start) return std::nullopt;
            float a = p.x_in_row(r, start), b = p.x_in_row(r, end);
            if (b < a) std::swap(a, b);
            return std::pair{x + a, x + b};
        };

        for (std::size_t i = 0; i < p.runs.size(); ++i) {
            if (!p.runs[i].background) continue;
            if (auto span = run_span(i)) {
                painter.fillRect(QRectF(span->first, top, span->second - span->first, line_height),
                                 qcolor(*p.runs[i].background));
            }
        }

        p.settle(r);
        std::optional<Paragraph::PaintedRow> made_now;
        if (batching == RunBatching::PerLine) {
            made_now = row_glyph_runs(p, r, batching);
        } else if (!p.painted[r]) {
            p.painted[r] = row_glyph_runs(p, r, batching);
        }
        for (const Paragraph::Painted& glyphs : made_now ? *made_now : *p.painted[r]) {
            painter.setPen(glyphs.pen);
            painter.drawGlyphRun(QPointF(x, baseline) + glyphs.offset, glyphs.glyphs);
        }

        for (std::size_t i = 0; i < p.runs.size(); ++i) {
            const TextRun& run = p.runs[i];
            if (!run.underline.present() && !run.strikethrough.present()) continue;
            auto span = run_span(i);
            if (!span) continue;
            const QFontMetricsF& m = metrics(run.font, p.font_size);
            if (run.underline.present()) {
                Color color = run.underline.color.value_or(run.color);
                float y = baseline + std::max(1.0f, static_cast<float>(m.underlinePos()));
                if (run.underline.wavy) {
                    wavy(painter, span->first, span->second, y + run.underline.thickness,
                         run.underline.thickness, color);
                } else {
                    fill_snapped(painter, span->first, span->second, y, run.underline.thickness, color,
                                 scale);
                }
            }
            if (run.strikethrough.present()) {
                Color color = run.strikethrough.color.value_or(run.color);
                float y = baseline - static_cast<float>(m.strikeOutPos()) - run.strikethrough.thickness / 2;
                fill_snapped(painter, span->first, span->second, y, run.strikethrough.thickness, color,
                             scale);
            }
        }
    }
    painter.setPen(saved_pen);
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
