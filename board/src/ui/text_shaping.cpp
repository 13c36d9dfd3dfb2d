// Shaping a paragraph: through Qt's text layout, wrapped into rows at its break opportunities, or laid out
// from a monospaced face alone.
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
#include <mutex>
#include <unordered_map>

#include "lasting.hpp"
#include "ui/text_paragraph.hpp"
#include "ui/text_paths.hpp"

namespace tolvane_board::ui {

using namespace detail;

// ---- Paragraphs ----

namespace detail {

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
        return k.font.family.hash() ^ (std::hash<int>()(k.font.weight) << 1) ^ (float_hash(k.size) << 3) ^
               (k.font.italic ? 0x9e3779b9u : 0);
    }
};
template <class T>
using BySizedFont = std::unordered_map<SizedFont, T, SizedFontHash>;

// What `cache` keeps for a font at a size, made from its Qt font by `make` the first time it is asked for.
template <class T, class Make>
const T& kept_for(BySizedFont<T>& cache, const Font& font, float size, Make&& make) {
    SizedFont key{font, size};
    auto found = cache.find(key);
    if (found == cache.end()) found = cache.emplace(key, make(qfont(font, size))).first;
    return found->second;
}

const QFontMetricsF& metrics(const Font& font, float size) {
    // Never destroyed, as the text system isn't: its metrics must not outlive Qt at exit.
    static tolvane::Lasting<BySizedFont<QFontMetricsF>> kept;
    return kept_for(kept.get(), font, size,
                    [](const QFont& f) { return QFontMetricsF(f, &layout_device()); });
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

}  // namespace detail

namespace detail {

// Spaces that hang at the end of a row rather than take room in it.
bool hangs(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The end of [start, end) without the spaces that would hang there.
int without_hanging(const QString& text, int start, int end) {
    while (end > start && hangs(text[end - 1])) --end;
    return end;
}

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

}  // namespace detail

// Qt lines keep what they were laid out at, so a row's lines are set to their pieces before any position in
// them is read; a long paragraph shown in part settles only the rows asked about. Painting needs no row
// settled: the pieces left unsettled are of left-to-right text only (`measures_alike`), whose line starts its
// glyphs at its left edge however wide it is set, and each holds its piece alone either way.
void detail::Paragraph::settle(std::size_t row) const {
    if (settled[row]) return;
    const Row& r = rows[row];
    for (int i = r.first_line; i < r.first_line + r.line_count; ++i) {
        const Pending& piece = pending[static_cast<std::size_t>(i)];
        set_to_piece(qline(i), piece.length, Piece{0, piece.advance});
    }
    settled[row] = 1;
}

namespace detail {

// Whether every run of spaces alone in the paragraph is no taller than `ascent` and `descent`: such a run
// is measured in its own font, whose height is that font's, for text that only Latin fonts show.
// `metrics_of` is the calling thread's (`metrics` on the UI thread).
template <typename Metrics>
bool spaces_no_taller(const Paragraph& p, qreal ascent, qreal descent, Metrics&& metrics_of) {
    const QChar* text = p.qtext.constData();
    for (std::size_t i = 0; i < p.runs.size(); ++i) {
        const auto [from, to] = p.run_units[i];
        if (from >= to || std::any_of(text + from, text + to, [](QChar c) { return c != QLatin1Char(' '); }))
            continue;
        const QFontMetricsF& m = metrics_of(p.runs[i].font, p.font_size);
        if (!p.map.identity || m.ascent() > ascent || m.descent() > descent) return false;
    }
    return true;
}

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
    return spaces_no_taller(p, ascent, descent, metrics);
}

// ---- The steps of `shape_paragraph`, in its order.

// Where a long paragraph is cut into stretches of a few hundred characters, each its own format range
// cut at a break opportunity. Qt starts a script item at each range, and finding a place inside a line
// sums the advances from its item's start: with items as long as Qt makes them, cutting a long paragraph
// into pieces took time growing with the square of its length. Shaping stops at the cuts, which lie after
// spaces, so no glyph changes.
constexpr int STRETCH = 128;
std::vector<int> stretch_breaks(const QString& qtext) {
    std::vector<int> breaks;
    if (qtext.size() <= STRETCH) return breaks;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, qtext);
    int last = 0;
    for (qsizetype b = finder.toNextBoundary(); b > 0 && b < qtext.size(); b = finder.toNextBoundary()) {
        if (b - last < STRETCH) continue;
        breaks.push_back(static_cast<int>(b));
        last = static_cast<int>(b);
    }
    return breaks;
}

// Where Qt may end a line between two printable ASCII characters side by side, by the first of them: never
// after a letter, a digit, a quote, an opening bracket or an operator; after a prefix, a percent sign or a
// closing bracket only before a prefix or an opening bracket; after a comma, a full stop, a colon or a
// semicolon also before a digit; after a hyphen, a slash, a bar, a closing brace, '!' or '?' almost
// anywhere. Each holds whatever stands before the pair, as the rules that keep such pairs together look no
// further than the pair.
enum class BreaksAfter : std::uint8_t { Never, BeforeOpening, BeforeOpeningOrDigit, Anywhere };
constexpr BreaksAfter breaks_after(char16_t c) {
    switch (c) {
        case u'$':
        case u'%':
        case u'+':
        case u'\\':
        case u')':
        case u']':
            return BreaksAfter::BeforeOpening;
        case u',':
        case u'.':
        case u':':
        case u';':
            return BreaksAfter::BeforeOpeningOrDigit;
        case u'!':
        case u'-':
        case u'/':
        case u'?':
        case u'|':
        case u'}':
            return BreaksAfter::Anywhere;
        default:
            return c > u' ' && c <= u'~' ? BreaksAfter::Never : BreaksAfter::Anywhere;
    }
}

bool may_break_between(char16_t before, char16_t after) {
    if (after <= u' ' || after > u'~') return true;
    const bool opening = after == u'$' || after == u'%' || after == u'(' || after == u'+' || after == u'[' ||
                         after == u'\\' || after == u'{';
    switch (breaks_after(before)) {
        case BreaksAfter::Never:
            return false;
        case BreaksAfter::BeforeOpening:
            return opening;
        case BreaksAfter::BeforeOpeningOrDigit:
            return opening || (after >= u'0' && after <= u'9');
        case BreaksAfter::Anywhere:
            break;
    }
    return true;
}

// Whether Qt may break a line between two characters of one word of the text.
bool breaks_inside_words(const char16_t* text, int units) {
    for (int i = 1; i < units; ++i) {
        const char16_t before = text[i - 1], after = text[i];
        if (before == u' ' || after == u' ') continue;
        // Most pairs: a letter or a digit before a printable character, which never breaks.
        const bool alnum = (before >= u'a' && before <= u'z') || (before >= u'A' && before <= u'Z') ||
                           (before >= u'0' && before <= u'9');
        if (alnum && after > u' ' && after <= u'~') continue;
        if (may_break_between(before, after)) return true;
    }
    return false;
}

bool fonts_from_layout_on = true;

// The font most of the paragraph's characters are in: the layout's own, which runs in it take from the
// layout. Qt makes an item's font anew from its format, and looks it up among the fonts loaded, each time it
// is asked for the item's glyphs, once for each piece of a wrapped paragraph; an item with no font of its
// own takes the layout's as it stands.
Font layout_font(const detail::Paragraph& p) {
    if (!fonts_from_layout_on || p.runs.size() < 2) return p.runs.front().font;
    // Each font by the first run in it, with the bytes of the runs in it.
    std::vector<std::pair<std::size_t, std::size_t>> held;
    for (std::size_t k = 0; k < p.runs.size(); ++k) {
        auto found = std::find_if(held.begin(), held.end(),
                                  [&](const auto& f) { return p.runs[f.first].font == p.runs[k].font; });
        if (found == held.end())
            held.emplace_back(k, p.runs[k].len);
        else
            found->second += p.runs[k].len;
    }
    // The first of those that hold the most, so a paragraph of one font keeps its first run's.
    std::size_t most = 0;
    for (std::size_t f = 1; f < held.size(); ++f) {
        if (held[f].second > held[most].second) most = f;
    }
    return p.runs[held[most].first].font;
}

// The format ranges of the paragraph's runs, each cut at the stretches' breaks; records each run's
// UTF-16 span. A run in the layout's font has no font of its own.
QList<QTextLayout::FormatRange> format_ranges(detail::Paragraph& p, const std::vector<int>& breaks,
                                              const Font& own) {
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
        if (!fonts_from_layout_on || run.font != own)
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

// Sets the pieces side by side into rows that fit `room`: as many as fit, a piece wider than the room
// standing alone.
void set_rows(detail::Paragraph& p, const std::vector<detail::Paragraph::CutPiece>& pieces, float room) {
    p.line_x.reserve(p.line_x.size() + pieces.size());
    // With no room, a row holds one piece (but for pieces of no width): room for them all is made at once.
    if (room <= 0) p.rows.reserve(p.rows.size() + pieces.size());
    float x = 0, widest_piece = 0;
    const detail::Paragraph::CutPiece* last = nullptr;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const detail::Paragraph::CutPiece& piece = pieces[index];
        widest_piece = std::max(widest_piece, piece.width);
        if (p.rows.empty() || (p.rows.back().line_count > 0 && x + piece.width > room + FIT_SLACK)) {
            if (last) p.rows.back().width = x - last->advance + last->width;
            p.rows.push_back({piece.start16, 0, static_cast<int>(index), 0, 0, 0, 0});
            x = 0;
        }
        detail::Paragraph::Row& row = p.rows.back();
        p.line_x.push_back(x);
        row.len16 = piece.start16 + piece.len16 - row.start16;
        row.line_count += 1;
        row.ascent = std::max(row.ascent, piece.ascent);
        row.descent = std::max(row.descent, piece.descent);
        x += piece.advance;
        last = &piece;
    }
    p.min_content = widest_piece;
    // The last row keeps its trailing spaces, so a caret after typed spaces stays inside the line.
    if (!p.rows.empty()) p.rows.back().width = x;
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
    auto cut = std::make_shared<std::vector<detail::Paragraph::CutPiece>>();
    cut->reserve(static_cast<std::size_t>(lines));
    for (int index = 0; index < lines; ++index) {
        QTextLine line = p.layout->lineAt(index);
        const Piece& piece = pieces[static_cast<std::size_t>(index)];
        line.setPosition(QPointF(0, 0));
        cut->push_back({line.textStart(), line.textLength(), piece.width, piece.advance,
                        static_cast<float>(line.ascent()), static_cast<float>(line.descent())});
    }
    p.layout->endLayout();
    set_rows(p, *cut, room);
    p.cut = std::move(cut);
    return p.rows.size() > 1;
}

// The paragraph's size from its rows (an empty one has one row of the base font's height), and which
// rows are still to be set to their pieces.
template <typename Metrics>
void measure_rows(detail::Paragraph& p, Metrics&& metrics_of) {
    const QFontMetricsF& base = metrics_of(p.runs.front().font, p.font_size);
    if (p.rows.empty()) {
        p.rows.push_back(
            {0, 0, 0, 0, 0, static_cast<float>(base.ascent()), static_cast<float>(base.descent())});
    }
    p.settled.assign(p.rows.size(), p.pending.empty() ? 1 : 0);
    for (const auto& row : p.rows) {
        p.ascent = std::max(p.ascent, row.ascent);
        p.descent = std::max(p.descent, row.descent);
        p.width = std::max(p.width, row.width);
    }
}
void measure_rows(detail::Paragraph& p) {
    measure_rows(p, metrics);
}

bool mono_lines_on = true;

void set_fonts_from_layout(bool on) {
    fonts_from_layout_on = on;
}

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

// The faces at their sizes whose advances have been read, each read once.
BySizedFont<detail::MonoFace>& mono_faces() {
    // Never destroyed, as the text system isn't: its raw fonts must not outlive Qt at exit.
    static tolvane::Lasting<BySizedFont<detail::MonoFace>> kept;
    return kept.get();
}

const detail::MonoFace& mono_face(const Font& font, float size) {
    auto& faces = mono_faces();
    SizedFont key{font, size};
    auto found = faces.find(key);
    if (found == faces.end()) found = faces.emplace(key, read_mono_face(font, size)).first;
    return found->second;
}

// Sets up the paragraph's Qt layout of its text and runs, as every way of laying it out through Qt starts;
// gives the options the layout then goes on with.
QTextOption make_layout(detail::Paragraph& p) {
    const Font own = layout_font(p);
    auto formats = format_ranges(p, stretch_breaks(p.qtext), own);
    p.layout = std::make_unique<QTextLayout>(p.qtext, qfont(own, p.font_size), &layout_device());
    QTextOption option;
    option.setUseDesignMetrics(true);
    p.layout->setTextOption(option);
    // One range over the whole text in the layout's font cuts no item and gives no font: without it, Qt
    // takes the layout's font for every item without asking any format.
    if (formats.size() != 1 || !formats.front().format.isEmpty()) p.layout->setFormats(formats);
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

// ---- Paragraphs laid out from kept words ----

bool kept_words_on = true;
std::size_t words_laid = 0;

// The board's own faces shape nothing across a space: no kerning pair, ligature or contextual form of
// theirs takes in a space and what stands beside it (the text tests check each face). Other families come
// from the system, which may.
bool keeps_words(const Font& font) {
    static const std::array<FontFamily, 5> own{
        FontFamily(SANS_FAMILY), FontFamily(MONO_FAMILY), FontFamily(TEXT_SERIF_FAMILY),
        FontFamily(DISPLAY_SERIF_FAMILY), FontFamily(SMALL_SERIF_FAMILY)};
    return std::find(own.begin(), own.end(), font.family) != own.end();
}

// Characters of the text a paragraph laid out from kept words may hold, beside the plain space: Latin
// letters, digits, punctuation and symbols of one left-to-right form whatever stands beside them, each
// shaped within its word. Not: other spaces, tabs, soft hyphens or controls (which end or cut a piece
// otherwise), combining marks (which a word may begin with), other scripts and right-to-left text (which
// shape or order over more than a word), nor characters outside the Basic Multilingual Plane.
bool keepable(char16_t c) {
    if (c > u' ' && c <= u'~') return true;
    if (c <= 0xA0 || c == 0xAD) return false;
    if (c <= 0x024F) return true;           // Latin-1 Supplement and Latin Extended-A and -B
    return (c >= 0x2010 && c <= 0x2027) ||  // dashes, quotes, bullets, the ellipsis
           (c >= 0x2030 && c <= 0x205E) ||  // more punctuation
           (c >= 0x20A0 && c <= 0x20C0) ||  // currency signs
           (c >= 0x2190 && c <= 0x22FF) ||  // arrows and mathematical operators
           (c >= 0x2500 && c <= 0x25FF);    // box drawing, blocks and shapes
}

// Of the characters `keepable` takes, those of the Latin script: the rest are common to scripts and take
// the script of the letters around them.
bool latin_letter(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
    return c == 0xAA || c == 0xBA || (c >= 0xC0 && c <= 0x024F && c != 0xD7 && c != 0xF7);
}

// A stretch of a word in one run's font, up to where the paragraph's formats cut it next.
struct WordRun {
    int len16;
    Font font;
    bool operator==(const WordRun&) const = default;
};
using WordRuns = boost::container::small_vector<WordRun, 2>;

struct WordKey {
    std::u16string text;
    WordRuns runs;
    float size;
    bool latin;  // whether the paragraph holds Latin letters, for a word of only common characters
};
struct WordKeyView {
    std::u16string_view text;
    std::span<const WordRun> runs;
    float size;
    bool latin;
};
WordKeyView view_of(const WordKey& k) {
    return {k.text, {k.runs.data(), k.runs.size()}, k.size, k.latin};
}
struct WordKeyHash {
    using is_transparent = void;
    std::size_t operator()(const WordKeyView& k) const {
        std::size_t h = std::hash<std::u16string_view>()(k.text) ^ (float_hash(k.size) << 1) ^
                        (k.latin ? 0x9e3779b9u : 0);
        for (const WordRun& r : k.runs) {
            h = h * 31 + static_cast<std::size_t>(r.len16);
            h = h * 31 + (r.font.family.hash() ^ (static_cast<std::size_t>(r.font.weight) << 1) ^
                          (r.font.italic ? 1 : 0));
        }
        return h;
    }
    std::size_t operator()(const WordKey& k) const { return (*this)(view_of(k)); }
};
struct WordKeyEqual {
    using is_transparent = void;
    static WordKeyView view(const WordKey& k) { return view_of(k); }
    static const WordKeyView& view(const WordKeyView& k) { return k; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        const WordKeyView& x = view(a);
        const WordKeyView& y = view(b);
        return x.text == y.text && x.size == y.size && x.latin == y.latin &&
               std::equal(x.runs.begin(), x.runs.end(), y.runs.begin(), y.runs.end());
    }
};
using KeptWords = std::unordered_map<WordKey, std::shared_ptr<const KeptWord>, WordKeyHash, WordKeyEqual>;

KeptWords& kept_words_table() {
    // Never destroyed, as the text system isn't: the glyphs' raw fonts must not outlive Qt at exit.
    static tolvane::Lasting<KeptWords> kept;
    return kept.get();
}

// A bound on the words kept: a few screens of prose hold some thousands of them. Paragraphs keep the words
// they were laid out from.
constexpr std::size_t KEPT_WORDS = std::size_t{1} << 15;

// A word of the paragraph not kept yet, to be laid out with the others: its place in the paragraph and in
// the text they are laid out in together.
struct NewWord {
    const WordKey* key;
    std::shared_ptr<KeptWord> word;
    int at = 0;  // in the text laid out
};

std::optional<int> glyphs_of_characters(const QGlyphRun& run, const QList<quint32>& indexes,
                                        const QString& text, int at, int most) {
    const auto count = static_cast<int>(indexes.size());
    if (count > most) return std::nullopt;
    thread_local tolvane::Lasting<std::vector<quint32>> kept;
    std::vector<quint32>& own = kept.get();
    own.resize(static_cast<std::size_t>(count));
    int found = count;
    if (count > 0 && (!run.rawFont().glyphIndexesForChars(text.constData() + at, count, own.data(), &found) ||
                      found != count || !std::equal(own.begin(), own.end(), indexes.begin())))
        return std::nullopt;
    return count;
}

// Reads a piece's carets from its glyphs, laid out on `line` from `word_at` of `text`, where each of its
// characters is one glyph of its own font, in order (no ligature, split or reordering): then the caret
// before a character is where its glyph stands, the same sum of whole 1/64 px advances the line adds up
// when asked for it; the piece's end is `end_x`. The spaces that end the piece have no glyphs on its line:
// their carets are asked of the line, one call for each rather than one for every character. Gives whether
// it did.
bool carets_from_glyphs(const QString& text, int word_at, const QTextLine& line, float end_x,
                        KeptWord::Piece& piece) {
    const int start = word_at + piece.start16, stop = start + piece.len16;
    int at = start;
    int stretch = -1;
    for (const KeptWord::Stretch& glyphs : piece.glyphs) {
        if (glyphs.from != stretch) {
            if (word_at + glyphs.from != at) return false;
            stretch = glyphs.from;
        }
        if (glyphs.flags & (QGlyphRun::RightToLeft | QGlyphRun::SplitLigature)) return false;
        if (glyphs.positions.size() != glyphs.indexes.size()) return false;
        const std::optional<int> count =
            glyphs_of_characters(glyphs.glyphs, glyphs.indexes, text, at, stop - at);
        if (!count) return false;
        for (const QPointF& position : glyphs.positions)
            piece.x.push_back(static_cast<float>(position.x() - line.x()));
        at += *count;
    }
    for (; at < stop; ++at) {
        if (text[at] != u' ') return false;
        piece.x.push_back(static_cast<float>(line.cursorToX(at) - line.x()));
    }
    piece.x.push_back(end_x);
    return true;
}

// Lays the words out together, each after the one before: a text of them in paragraph order (the last word
// of a paragraph, the only one with no space after it, comes last), cut into Qt lines as a paragraph is
// cut into pieces, every word's runs given the formats the paragraph gives them. `latin`: the text starts
// with a Latin word of its own, so that words of common characters alone take the Latin script, as in a
// paragraph of Latin text. Gives whether each word's lines stayed inside it.
//
// Qt starts an item, shaped apart, at each format range. A word's stretches are ranges of their own, as the
// paragraph's formats cut it; where one word ends and the next begins in the same font, after a space, the
// range goes on, so that words in one font are shaped in one item: the faces shape nothing across a space.
// Up to a stretch's length, as a paragraph's items are (`stretch_breaks`).
//
// `device` and `metrics_of` are the UI thread's (`layout_device`, `metrics`) there, and a pool thread's own
// when words are shaped ahead (`shape_words_ahead`): nothing else here is kept between calls.
template <typename Metrics>
bool lay_out_words(std::vector<NewWord>& words, const Font& own, float size, bool latin, QPaintDevice& device,
                   bool own_from_layout, Metrics&& metrics_of) {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    // The font of the last range, and whether the next stretch starts a word.
    const Font* last = nullptr;
    bool word_start = false;
    auto add = [&](std::u16string_view piece, const Font& font) {
        text.append(QStringView(piece.data(), static_cast<qsizetype>(piece.size())));
        const bool carries_on = word_start && last && *last == font && formats.back().length < STRETCH;
        word_start = false;
        if (carries_on) {
            formats.back().length += static_cast<int>(piece.size());
            return;
        }
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(text.size() - static_cast<qsizetype>(piece.size()));
        range.length = static_cast<int>(piece.size());
        if (!own_from_layout || font != own)
            range.format.setFont(qfont(font, size), QTextCharFormat::FontPropertiesAll);
        formats.append(std::move(range));
        last = &font;
    };
    const int first = latin ? 2 : 0;
    if (latin) add(u"a ", own);
    for (NewWord& w : words) {
        w.at = static_cast<int>(text.size());
        word_start = true;
        int from = 0;
        for (const WordRun& run : w.key->runs) {
            add(std::u16string_view(w.key->text)
                    .substr(static_cast<std::size_t>(from), static_cast<std::size_t>(run.len16)),
                run.font);
            from += run.len16;
        }
    }
    QTextLayout layout(text, qfont(own, size), &device);
    QTextOption option;
    option.setUseDesignMetrics(true);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    if (formats.size() != 1 || !formats.front().format.isEmpty()) layout.setFormats(formats);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(PIECE_WIDTH);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    // Unwrapped while measuring, so no position is clamped to a line's width.
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    const int lines = layout.lineCount();
    int index = 0;
    while (index < lines && layout.lineAt(index).textStart() < first) ++index;
    if (index < lines && layout.lineAt(index).textStart() != first) return false;
    for (std::size_t k = 0; k < words.size(); ++k) {
        NewWord& w = words[k];
        const int end = w.at + static_cast<int>(w.key->text.size());
        if (index >= lines || layout.lineAt(index).textStart() != w.at) return false;
        for (; index < lines && layout.lineAt(index).textStart() < end; ++index) {
            const QTextLine line = layout.lineAt(index);
            const int start = line.textStart(), stop = start + line.textLength();
            if (stop > end) return false;
            KeptWord::Piece piece;
            piece.start16 = start - w.at;
            piece.len16 = stop - start;
            piece.width = static_cast<float>(line.horizontalAdvance());
            const auto end_x = static_cast<float>(line.cursorToX(stop) - line.x());
            piece.advance = without_hanging(text, start, stop) == stop ? piece.width : end_x;
            piece.ascent = static_cast<float>(line.ascent());
            piece.descent = static_cast<float>(line.descent());
            piece.rise = line.y() + line.ascent();
            // The line is as tall as the fonts of its characters but the spaces at its end, which take
            // no height of their own when they stand apart in another font.
            const int trimmed = without_hanging(text, start, stop);
            int run_start = w.at;
            qreal ascent = 0, descent = 0;
            for (const WordRun& run : w.key->runs) {
                const int a = std::max(start, run_start), b = std::min(stop, run_start + run.len16);
                run_start += run.len16;
                if (b <= a) continue;
                const QFontMetricsF& m = metrics_of(run.font, size);
                if (a < trimmed) {
                    ascent = std::max(ascent, m.ascent());
                    descent = std::max(descent, m.descent());
                } else {
                    piece.spaces_ascent = std::max(piece.spaces_ascent, static_cast<float>(m.ascent()));
                    piece.spaces_descent = std::max(piece.spaces_descent, static_cast<float>(m.descent()));
                }
                for (QGlyphRun& glyphs : line.glyphRuns(a, b - a))
                    piece.glyphs.emplace_back(a - w.at, std::move(glyphs));
            }
            if (line.ascent() != ascent || line.descent() != descent) w.word->as_tall_as_its_fonts = false;
            piece.x.reserve(static_cast<std::size_t>(piece.len16) + 1);
            if (!carets_from_glyphs(text, w.at, line, end_x, piece)) {
                piece.x.clear();
                for (int u = start; u <= stop; ++u)
                    piece.x.push_back(static_cast<float>(line.cursorToX(u) - line.x()));
            }
            w.word->pieces.push_back(std::move(piece));
        }
    }
    return index == lines;
}

// Whether the paragraph shaped whole would be measured where its pieces lie (`measures_alike`), as its
// words were: every piece as tall as the first, and a run of spaces alone no taller. Measured in a room,
// a piece's line takes in the heights of the pieces it is widened over.
template <typename Metrics>
bool alike(const detail::Paragraph& p, const std::vector<detail::Paragraph::CutPiece>& pieces,
           Metrics&& metrics_of) {
    const float ascent = pieces.front().ascent, descent = pieces.front().descent;
    if (std::any_of(pieces.begin(), pieces.end(),
                    [&](const auto& piece) { return piece.ascent != ascent || piece.descent != descent; }))
        return false;
    return detail::spaces_no_taller(p, ascent, descent, metrics_of);
}

// ---- Words shaped ahead ----
//
// Words of prose a frame is about to lay out can be shaped on the background pool (`shape_words_ahead`) and
// kept here by their key, for the UI thread to take when a paragraph it lays out finds a word not kept yet.
// What this relies on of Qt: QTextLayout, QFont and QFontMetricsF are reentrant (each thread shapes with
// objects of its own: its own layouts, fonts, metrics and paint device), and the font database is
// thread-safe; each thread has a font cache of its own, and only the UI thread's is cleaned on a timer. A
// QRawFont, and so the font of a QGlyphRun, belongs to the thread that made it (Qt checks that it is used
// there): a word shaped on the pool is kept with its glyph runs' fonts taken out, and only where every run is
// in the primary face of its stretch's font, not a face Qt fell back to; the UI thread puts its own raw font
// of that font back, which is the one its own layouts give glyphs in that face (the same engine). The glyph
// indexes, positions and measures of a word do not depend on the thread that shaped it.

bool words_ahead_on = true;

struct AheadWords {
    std::mutex mutex;
    KeptWords words;  // glyph runs without their raw fonts
    // How many words were taken from here by the UI thread so far.
    std::size_t taken = 0;
};

AheadWords& ahead_words() {
    static tolvane::Lasting<AheadWords> ahead;
    return ahead.get();
}

// The UI thread's raw font of each font at a size, as its layouts give their glyphs: taken from a glyph one
// of them lays out, so that glyphs shaped ahead are drawn, and their pictures kept, as the same face's.
const QRawFont& own_raw_font(const Font& font, float size) {
    static tolvane::Lasting<BySizedFont<QRawFont>> kept;
    return kept_for(kept.get(), font, size, [](const QFont& f) {
        QTextLayout layout(QStringLiteral("a"), f, &layout_device());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> glyphs = layout.glyphRuns();
        return glyphs.empty() ? QRawFont::fromFont(QFont(f, &layout_device())) : glyphs.front().rawFont();
    });
}

// The font of a word's stretch that starts `from` units into it.
const Font& stretch_font(std::span<const WordRun> runs, int from) {
    int end = 0;
    for (const WordRun& run : runs) {
        end += run.len16;
        if (from < end) return run.font;
    }
    return runs.back().font;
}

// A copy of a word shaped ahead, its glyph runs given the UI thread's raw fonts at `size`: each that of
// `font_at(from)`, the font of its stretch that starts `from` units into the word. The word shaped ahead is
// never changed once kept: the copy shares its glyphs until each run is given its font.
template <typename FontAt>
std::shared_ptr<KeptWord> with_own_fonts(const KeptWord& shaped, float size, FontAt&& font_at) {
    auto word = std::make_shared<KeptWord>(shaped);
    for (KeptWord::Piece& piece : word->pieces) {
        for (KeptWord::Stretch& stretch : piece.glyphs)
            stretch.set_font(own_raw_font(font_at(stretch.from), size));
    }
    return word;
}

// The word shaped ahead under `key`, its glyph runs given the UI thread's raw fonts, or none. UI thread only.
std::shared_ptr<const KeptWord> take_ahead(const WordKeyView& key) {
    if (!words_ahead_on) return nullptr;
    std::shared_ptr<const KeptWord> shaped;
    {
        AheadWords& ahead = ahead_words();
        std::lock_guard lock(ahead.mutex);
        if (ahead.words.empty()) return nullptr;
        auto found = ahead.words.find(key);
        if (found == ahead.words.end()) return nullptr;
        shaped = found->second;
        ++ahead.taken;
    }
    return with_own_fonts(*shaped, key.size,
                          [&](int from) -> const Font& { return stretch_font(key.runs, from); });
}

// The words a pool thread lays out together in one Qt layout, at most.
constexpr std::size_t AHEAD_IN_ONE_LAYOUT = 64;

// A pool thread's own device to shape against (at 72 dpi, as `layout_device`), made on it and kept while it
// lives.
QPaintDevice& this_threads_device() {
    thread_local QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
        return image;
    }();
    return device;
}

// A pool thread's metrics of a font at a size, against its own device, kept while it lives.
const QFontMetricsF& this_threads_metrics(const Font& font, float size) {
    thread_local tolvane::Lasting<BySizedFont<QFontMetricsF>> kept;
    return kept_for(kept.get(), font, size,
                    [](const QFont& q) { return QFontMetricsF(q, &this_threads_device()); });
}

}  // namespace detail

std::size_t shape_words_ahead(std::string_view text, std::span<const TextRun> runs, float size,
                              const std::function<bool()>& stopped) {
    using namespace detail;
    const std::vector<TextRun> all = normalise_runs(text.size(), runs);
    if (!std::all_of(all.begin(), all.end(), [](const TextRun& run) { return keeps_words(run.font); }))
        return 0;
    QPaintDevice& device = this_threads_device();
    // This thread's raw font of each of the runs' fonts: the face a glyph must be in to be kept.
    boost::container::small_vector<std::pair<Font, QRawFont>, 4> primaries;
    auto primary = [&](const Font& f) -> const QRawFont& {
        for (const auto& [font, raw] : primaries)
            if (font == f) return raw;
        primaries.emplace_back(f, QRawFont::fromFont(QFont(qfont(f, size), &device)));
        return primaries.back().second;
    };
    AheadWords& ahead = ahead_words();

    // The words waiting to be laid out, each kept by a key of its own until then.
    std::vector<std::unique_ptr<WordKey>> keys;
    std::vector<NewWord> batch;
    bool batch_latin = false;
    auto keep = [&](std::vector<NewWord>& words) {
        // Only words whose every glyph is in its stretch's own face: a QRawFont can't go to another thread,
        // and the UI thread gives each stretch its font's.
        for (NewWord& w : words) {
            bool own_face = w.word->as_tall_as_its_fonts;
            for (KeptWord::Piece& piece : w.word->pieces) {
                for (KeptWord::Stretch& stretch : piece.glyphs) {
                    own_face = own_face && stretch.glyphs.rawFont() ==
                                               primary(stretch_font({w.key->runs.data(), w.key->runs.size()},
                                                                    stretch.from));
                    stretch.set_font(QRawFont());
                }
            }
            if (!own_face) w.word.reset();
        }
        std::lock_guard lock(ahead.mutex);
        if (ahead.words.size() + words.size() > KEPT_WORDS) ahead.words.clear();
        for (NewWord& w : words)
            if (w.word) ahead.words.emplace(*w.key, std::move(w.word));
    };
    auto lay_out = [&] {
        if (batch.empty()) return;
        const Font own = batch.front().key->runs.front().font;
        if (lay_out_words(batch, own, size, batch_latin, device, true, this_threads_metrics)) {
            keep(batch);
        } else {
            // Qt cut some word otherwise than at its spaces next to the word after it: each alone.
            for (NewWord& w : batch) {
                std::vector<NewWord> one{{w.key, std::make_shared<KeptWord>()}};
                if (lay_out_words(one, own, size, batch_latin, device, true, this_threads_metrics)) keep(one);
            }
        }
        batch.clear();
        keys.clear();
    };
    bool halted = false;
    auto add = [&](std::unique_ptr<WordKey> key) {
        {
            std::lock_guard lock(ahead.mutex);
            if (ahead.words.contains(view_of(*key))) return;
        }
        if (std::any_of(batch.begin(), batch.end(),
                        [&](const NewWord& w) { return WordKeyEqual()(view_of(*w.key), view_of(*key)); }))
            return;
        keys.push_back(std::move(key));
        batch.push_back({keys.back().get(), std::make_shared<KeptWord>()});
        if (batch.size() == AHEAD_IN_ONE_LAYOUT) {
            lay_out();
            halted = stopped && stopped();
        }
    };

    std::size_t looked = 0;
    for (std::size_t start = 0; start <= text.size();) {
        if (stopped && stopped()) break;
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const std::vector<TextRun> line_runs =
            line.empty() ? std::vector<TextRun>{} : slice_runs(all, start, end);
        looked += line.size() + 1;
        start = end + 1;
        OffsetMap map;
        const QString qline = decode(line, map);
        const auto* u = reinterpret_cast<const char16_t*>(qline.utf16());
        const auto units = static_cast<int>(qline.size());
        bool latin = false, keepable_line = units > 0 && u[0] != u' ';
        for (int i = 0; i < units && keepable_line; ++i) {
            const char16_t c = u[i];
            if (c == u' ') continue;
            if (!keepable(c)) keepable_line = false;
            latin = latin || latin_letter(c);
        }
        // A line with other characters is shaped whole where it is drawn.
        if (!keepable_line) continue;
        if (latin != batch_latin) lay_out();
        batch_latin = latin;
        // Each run's span in UTF-16 units, as a paragraph's.
        boost::container::small_vector<std::pair<int, Font>, 4> run_ends;
        std::size_t at = 0;
        for (const TextRun& run : line_runs) {
            at += run.len;
            run_ends.emplace_back(static_cast<int>(map.to_utf16(at)), run.font);
        }
        std::size_t r = 0;
        for (int a = 0; a < units;) {
            int b = a;
            while (b < units && u[b] != u' ') ++b;
            while (b < units && u[b] == u' ') ++b;
            auto word = std::make_unique<WordKey>(WordKey{std::u16string(u + a, u + b), {}, size, latin});
            for (int from = a; from < b;) {
                while (run_ends[r].first <= from) ++r;
                const int to = std::min(b, run_ends[r].first);
                word->runs.push_back({to - from, run_ends[r].second});
                from = to;
            }
            if (b == units) {
                // A line's last word ends its paragraph, or goes on before a space (in its last run's font)
                // where the paragraph does.
                auto spaced = std::make_unique<WordKey>(WordKey{word->text + u' ', {}, size, latin});
                for (const WordRun& run : word->runs) spaced->runs.push_back(run);
                ++spaced->runs.back().len16;
                add(std::move(spaced));
            }
            add(std::move(word));
            if (halted) return looked;
            a = b;
        }
    }
    lay_out();
    return looked;
}

namespace detail {

// What a paragraph laid out from kept words is cut into, where its text and fonts allow (`keeps_words`,
// `keepable`, and no space first, which would make a piece of its own): whether it holds Latin letters, how
// many words it has, each run's span in UTF-16 units, and where its formats cut it, as `format_ranges` cuts
// it (at each run and each stretch). A stretch ends at a break opportunity, which lies after a word's spaces
// unless Qt may break inside one: otherwise the stretches cut no word, and finding them (Qt reads the whole
// paragraph's line breaks) would change nothing.
struct ParagraphWords {
    bool latin = false;
    std::size_t count = 1;
    detail::Paragraph::Small<std::pair<int, int>> run_units;
    std::vector<int> breaks;
};
std::optional<ParagraphWords> words_of(const detail::Paragraph& p) {
    const auto units = static_cast<int>(p.qtext.size());
    const auto* text = reinterpret_cast<const char16_t*>(p.qtext.utf16());
    if (units == 0 || text[0] == u' ') return std::nullopt;
    if (!std::all_of(p.runs.begin(), p.runs.end(), [](const TextRun& run) { return keeps_words(run.font); }))
        return std::nullopt;
    ParagraphWords words;
    for (int i = 0; i < units; ++i) {
        const char16_t c = text[i];
        if (c == u' ') continue;
        // Printable ASCII, most of a paragraph, is asked no further.
        if (c > u' ' && c <= u'~') {
            words.latin = words.latin || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        } else {
            if (!keepable(c)) return std::nullopt;
            words.latin = words.latin || latin_letter(c);
        }
        words.count += i > 0 && text[i - 1] == u' ';
    }
    std::size_t at = 0;
    for (const TextRun& run : p.runs) {
        words.run_units.emplace_back(static_cast<int>(p.map.to_utf16(at)),
                                     static_cast<int>(p.map.to_utf16(at + run.len)));
        at += run.len;
    }
    if (units > STRETCH && breaks_inside_words(text, units)) words.breaks = stretch_breaks(p.qtext);
    return words;
}

// Calls `each(key)` for each of the paragraph's words in order (a space's end to the end of the spaces after
// it), keyed by its text, its stretches' fonts, the size and whether the paragraph is Latin; stops where
// `each` gives false. Gives whether it went to the end.
template <typename Each>
bool each_word(const detail::Paragraph& p, const ParagraphWords& words, Each&& each) {
    const auto units = static_cast<int>(p.qtext.size());
    const auto* text = reinterpret_cast<const char16_t*>(p.qtext.utf16());
    std::size_t r = 0;
    auto next_break = words.breaks.begin();
    for (int a = 0; a < units;) {
        int b = a;
        while (b < units && text[b] != u' ') ++b;
        while (b < units && text[b] == u' ') ++b;
        WordRuns runs;
        for (int from = a; from < b;) {
            while (words.run_units[r].second <= from) ++r;
            int to = std::min(b, words.run_units[r].second);
            while (next_break != words.breaks.end() && *next_break <= from) ++next_break;
            if (next_break != words.breaks.end() && *next_break < to) to = *next_break;
            runs.push_back({to - from, p.runs[r].font});
            from = to;
        }
        const WordKeyView key{std::u16string_view(text + a, static_cast<std::size_t>(b - a)),
                              {runs.data(), runs.size()},
                              p.font_size,
                              words.latin};
        if (!each(a, key, runs)) return false;
        a = b;
    }
    return true;
}

// A word of a paragraph in its place: where it starts.
struct PlacedWord {
    int start;
    std::shared_ptr<const KeptWord> word;
};

// Sets the paragraph's pieces from its words, each laid out, into rows as `lay_out_in_rows` sets them, or on
// one row as `lay_out_one_line` lays it out, each piece's x the sum of those before it. Gives whether it did:
// not where a word stands taller than its fonts, or where wrapped rows would measure otherwise than their
// words (`alike`). `metrics_of` is the calling thread's.
template <typename Metrics>
bool set_from_words(detail::Paragraph& p, ParagraphWords& words, std::vector<PlacedWord>& placed,
                    std::optional<float> wrap_width, Metrics&& metrics_of) {
    if (!std::all_of(placed.begin(), placed.end(),
                     [](const PlacedWord& w) { return w.word->as_tall_as_its_fonts; }))
        return false;
    const auto units = static_cast<int>(p.qtext.size());
    p.run_units = std::move(words.run_units);
    std::size_t piece_count = 0;
    for (const PlacedWord& w : placed) piece_count += w.word->pieces.size();
    std::vector<detail::Paragraph::CutPiece> pieces;
    pieces.reserve(piece_count);
    auto from = std::make_shared<std::vector<detail::Paragraph::WordPiece>>();
    from->reserve(piece_count);
    p.line_x.reserve(piece_count);
    for (PlacedWord& w : placed) {
        const KeptWord& word = *w.word;
        for (const KeptWord::Piece& piece : word.pieces) {
            pieces.push_back({w.start + piece.start16, piece.len16, piece.width, piece.advance, piece.ascent,
                              piece.descent});
            // The word's last piece takes it over.
            from->push_back({&piece, w.start, &piece == &word.pieces.back() ? std::move(w.word) : w.word});
        }
    }
    p.word_pieces.of = std::move(from);
    if (wrap_width) {
        set_rows(p, pieces, std::max(0.0f, *wrap_width));
        if (p.rows.size() > 1 && !alike(p, pieces, metrics_of)) {
            // Shaped whole, from the start.
            p.run_units.clear();
            p.word_pieces.of.reset();
            p.rows.clear();
            p.line_x.clear();
            p.min_content.reset();
            return false;
        }
        if (p.rows.size() > 1) {
            p.cut = std::make_shared<const std::vector<detail::Paragraph::CutPiece>>(std::move(pieces));
            return true;
        }
        p.rows.clear();
        p.line_x.clear();
    }
    // One row, as one Qt line lays it out: each piece's x the sum of the advances before it, which doubles
    // add exactly, as Qt adds them in whole 1/64 px steps.
    detail::Paragraph::Row row{0, units, 0, static_cast<int>(pieces.size()), 0, 0, 0};
    double x = 0;
    float widest = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto& piece = pieces[i];
        const KeptWord::Piece& kept = *p.word_pieces[i].piece;
        p.line_x.push_back(static_cast<float>(x));
        x += piece.advance;
        row.ascent = std::max({row.ascent, piece.ascent, kept.spaces_ascent});
        row.descent = std::max({row.descent, piece.descent, kept.spaces_descent});
        widest = std::max(widest, piece.width);
    }
    row.width = static_cast<float>(x);
    p.one_line_width = static_cast<float>(x - pieces.back().advance + pieces.back().width);
    p.min_content = widest;
    p.rows.push_back(row);
    return true;
}

// Lays a paragraph out from kept words where its text and fonts allow (`words_of`): each word with its runs
// is looked up kept, and those not kept yet are taken from the words shaped ahead or laid out together.
// Gives whether it did.
bool lay_out_from_words(detail::Paragraph& p, std::optional<float> wrap_width) {
    if (!kept_words_on || p.measure != detail::PieceMeasure::WhereLaid) return false;
    std::optional<ParagraphWords> words = words_of(p);
    if (!words) return false;

    KeptWords& kept = kept_words_table();
    if (kept.size() >= KEPT_WORDS) kept.clear();
    std::vector<PlacedWord> placed;
    placed.reserve(words->count);
    std::vector<NewWord> fresh;
    each_word(p, *words, [&](int a, const WordKeyView& key, const WordRuns& runs) {
        auto found = kept.find(key);
        if (found == kept.end()) {
            // Shaped ahead, or to be laid out with the others not kept yet.
            std::shared_ptr<const KeptWord> shaped = take_ahead(key);
            std::shared_ptr<KeptWord> word;
            if (!shaped) shaped = word = std::make_shared<KeptWord>();
            found =
                kept.emplace(WordKey{std::u16string(key.text), runs, key.size, key.latin}, std::move(shaped))
                    .first;
            if (word) fresh.push_back({&found->first, std::move(word)});
        }
        placed.push_back({a, found->second});
        return true;
    });
    if (!fresh.empty()) {
        words_laid += fresh.size();
        if (!lay_out_words(fresh, layout_font(p), p.font_size, words->latin, layout_device(),
                           fonts_from_layout_on, metrics)) {
            // Qt cut the words otherwise than at their spaces: the paragraph is shaped whole.
            for (const NewWord& w : fresh) kept.erase(kept.find(view_of(*w.key)));
            return false;
        }
    }
    return set_from_words(p, *words, placed, wrap_width, metrics);
}

// A paragraph of the text, its runs, size and room, not laid out yet.
std::shared_ptr<detail::Paragraph> unshaped(std::string_view text, float font_size,
                                            std::vector<TextRun> normal_runs, std::optional<float> wrap_width,
                                            detail::PieceMeasure measure) {
    auto p = std::make_shared<detail::Paragraph>();
    p->text = std::string(text);
    p->qtext = decode(p->text, p->map);
    // Separators that would start another line inside the paragraph show as spaces (same length, so the
    // offsets still line up).
    for (QChar& c : p->qtext) {
        if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = QLatin1Char(' ');
    }
    p->runs = std::move(normal_runs);
    p->font_size = font_size;
    p->wrap_width = wrap_width;
    p->measure = measure;
    return p;
}
std::shared_ptr<detail::Paragraph> unshaped(std::string_view text, float font_size,
                                            std::span<const TextRun> runs, std::optional<float> wrap_width,
                                            detail::PieceMeasure measure) {
    return unshaped(text, font_size, normalise_runs(text.size(), runs), wrap_width, measure);
}

// ---- Paragraphs laid out ahead ----
//
// Paragraphs of prose a frame is about to lay out can be laid out on the pool from the words shaped ahead
// (`lay_out_paragraphs_ahead`) and kept here, for the UI thread to take when it is about to lay out such a
// paragraph from kept words itself. A paragraph laid out from words depends on its text, its size, its
// room, and its runs' spans and fonts (not their colours or decorations, which only painting reads): it is
// kept by those, and taken with the runs as asked. Its words are the pool's, without raw fonts: the UI thread
// gives each word of it, once, a copy with its own raw fonts (as `take_ahead` does), and the paragraph
// those copies' pieces.

bool paragraphs_ahead_on = true;

struct ParagraphAheadKey {
    std::string text;
    float size;
    std::optional<float> wrap;
    std::vector<std::pair<std::size_t, Font>> runs;  // each run's length and font
};
struct ParagraphAheadView {
    std::string_view text;
    float size;
    std::optional<float> wrap;
    std::span<const TextRun> runs;  // normalised
};
struct ParagraphAheadHash {
    using is_transparent = void;
    template <typename Runs>
    static std::size_t of(std::string_view text, float size, std::optional<float> wrap, const Runs& runs,
                          auto&& len_font) {
        std::size_t h = std::hash<std::string_view>()(text) ^ (float_hash(size) << 1) ^
                        (wrap ? float_hash(*wrap) * 31 + 7 : 0);
        for (const auto& run : runs) {
            const auto [len, font] = len_font(run);
            h = h * 31 + len;
            h = h * 31 +
                (font.family.hash() ^ (static_cast<std::size_t>(font.weight) << 1) ^ (font.italic ? 1 : 0));
        }
        return h;
    }
    std::size_t operator()(const ParagraphAheadKey& k) const {
        return of(k.text, k.size, k.wrap, k.runs, [](const auto& r) { return std::pair{r.first, r.second}; });
    }
    std::size_t operator()(const ParagraphAheadView& k) const {
        return of(k.text, k.size, k.wrap, k.runs, [](const TextRun& r) { return std::pair{r.len, r.font}; });
    }
};
struct ParagraphAheadEqual {
    using is_transparent = void;
    bool operator()(const ParagraphAheadKey& a, const ParagraphAheadKey& b) const {
        return a.text == b.text && a.size == b.size && a.wrap == b.wrap && a.runs == b.runs;
    }
    bool operator()(const ParagraphAheadView& a, const ParagraphAheadKey& b) const {
        return a.text == b.text && a.size == b.size && a.wrap == b.wrap &&
               std::equal(
                   a.runs.begin(), a.runs.end(), b.runs.begin(), b.runs.end(),
                   [](const TextRun& x, const auto& y) { return x.len == y.first && x.font == y.second; });
    }
    bool operator()(const ParagraphAheadKey& a, const ParagraphAheadView& b) const { return (*this)(b, a); }
};

struct AheadParagraphs {
    std::mutex mutex;
    std::unordered_map<ParagraphAheadKey, std::shared_ptr<detail::Paragraph>, ParagraphAheadHash,
                       ParagraphAheadEqual>
        paragraphs;
    std::size_t bytes = 0;  // what the kept paragraphs hold, about
    std::size_t taken = 0;  // how many the UI thread took so far
};

AheadParagraphs& ahead_paragraphs() {
    static tolvane::Lasting<AheadParagraphs> ahead;
    return ahead.get();
}

// A bound on what the paragraphs laid out ahead hold: a few screens of prose. Past it they are let go.
constexpr std::size_t PARAGRAPHS_AHEAD_BYTES = std::size_t{4} << 20;

// About what a paragraph laid out from words holds of its own: its text twice (and in UTF-16) and, for each
// of its pieces, its place in a row, its cut and its word's piece.
std::size_t ahead_cost(const detail::Paragraph& p) {
    const std::size_t pieces = p.word_pieces.empty() ? 0 : p.word_pieces.of->size();
    return sizeof(detail::Paragraph) + 4 * p.text.size() + pieces * 96;
}

// The UI thread's copies of the pool's words that paragraphs taken from ahead hold, by the pool's word
// (which the entry keeps, so that its address is not taken by another), given its raw fonts once.
using AdoptedWords =
    std::unordered_map<const KeptWord*,
                       std::pair<std::shared_ptr<const KeptWord>, std::shared_ptr<const KeptWord>>>;
AdoptedWords& adopted_words() {
    static tolvane::Lasting<AdoptedWords> adopted;
    return adopted.get();
}

// The paragraph laid out ahead as `asked` is to be laid out (its text, normalised runs, size and room),
// taken from there with `asked`'s runs, its words given the UI thread's raw fonts; none where there is none.
// UI thread only.
std::shared_ptr<detail::Paragraph> take_paragraph_ahead(const ParagraphAheadView& asked,
                                                        detail::PieceMeasure measure) {
    if (!paragraphs_ahead_on || !words_ahead_on || !kept_words_on ||
        measure != detail::PieceMeasure::WhereLaid)
        return nullptr;
    std::shared_ptr<detail::Paragraph> p;
    {
        AheadParagraphs& ahead = ahead_paragraphs();
        std::lock_guard lock(ahead.mutex);
        if (ahead.paragraphs.empty()) return nullptr;
        auto found = ahead.paragraphs.find(asked);
        if (found == ahead.paragraphs.end()) return nullptr;
        p = std::move(found->second);
        ahead.bytes -= std::min(ahead.bytes, ahead_cost(*p));
        ahead.paragraphs.erase(found);
        ++ahead.taken;
    }
    AdoptedWords& adopted = adopted_words();
    if (adopted.size() >= KEPT_WORDS) adopted.clear();
    // The pool's list of pieces, held by the paragraph alone once taken from there, is given the UI
    // thread's words in place; one still shared with another holder is copied first.
    using Pieces = std::vector<detail::Paragraph::WordPiece>;
    std::shared_ptr<Pieces> pieces = p->word_pieces.of.use_count() == 1
                                         ? std::const_pointer_cast<Pieces>(p->word_pieces.of)
                                         : std::make_shared<Pieces>(*p->word_pieces.of);
    p->word_pieces.of.reset();
    std::size_t r = 0, new_words = 0;
    // The pieces of one word come one after another: the word is looked up once for them.
    const KeptWord* pool_word = nullptr;
    const std::shared_ptr<const KeptWord>* own = nullptr;
    for (detail::Paragraph::WordPiece& piece : *pieces) {
        const KeptWord* shaped = piece.word.get();
        if (shaped != pool_word) {
            auto [at, fresh] = adopted.try_emplace(shaped);
            if (fresh) {
                // Each stretch in the font of the paragraph's run it starts in.
                auto word = with_own_fonts(*shaped, p->font_size, [&](int from) -> const Font& {
                    const int unit = piece.word_start16 + from;
                    while (r + 1 < p->run_units.size() && p->run_units[r].second <= unit) ++r;
                    while (r > 0 && p->run_units[r].first > unit) --r;
                    return p->runs[r].font;
                });
                at->second = {piece.word, std::move(word)};
                ++new_words;
            }
            pool_word = shaped;
            own = &at->second.second;
        }
        const auto index = static_cast<std::size_t>(piece.piece - shaped->pieces.data());
        piece.piece = &(*own)->pieces[index];
        piece.word = *own;
    }
    if (new_words > 0) {
        AheadWords& words = ahead_words();
        std::lock_guard lock(words.mutex);
        words.taken += new_words;
    }
    p->word_pieces.of = std::move(pieces);
    p->runs.assign(asked.runs.begin(), asked.runs.end());
    return p;
}

std::shared_ptr<detail::Paragraph> shape_paragraph(std::string_view text, float font_size,
                                                   std::span<const TextRun> runs,
                                                   std::optional<float> wrap_width,
                                                   detail::PieceMeasure measure, bool from_face) {
    std::vector<TextRun> normal = normalise_runs(text.size(), runs);
    // A line a monospaced face may lay out (as `lay_out_mono` tells; a line in the monospaced family is taken
    // for one without asking, as most lines of a log or a diff are) goes before what the pool laid out; any
    // other is looked for there before a paragraph of it is made, which one found makes needless.
    static const FontFamily mono_family(MONO_FAMILY);
    const bool mono_first = from_face && mono_lines_on && normal.size() == 1 && !text.empty() &&
                            (normal.front().font.family == mono_family ||
                             (printable_ascii(text) && mono_face(normal.front().font, font_size).mono));
    // Prose laid out ahead on the pool.
    if (from_face && !mono_first) {
        if (auto ahead =
                take_paragraph_ahead(ParagraphAheadView{text, font_size, wrap_width, normal}, measure))
            return ahead;
    }
    std::shared_ptr<detail::Paragraph> p = unshaped(text, font_size, std::move(normal), wrap_width, measure);
    // Most lines of a log or a diff: no shaping, no breaking. (Where `mono_first` is false, no monospaced
    // face lays the line out.)
    if (mono_first && lay_out_mono(*p, wrap_width)) {
        measure_rows(*p);
        return p;
    }
    if (mono_first) {
        if (auto ahead = take_paragraph_ahead(
                ParagraphAheadView{p->text, p->font_size, p->wrap_width, {p->runs.data(), p->runs.size()}},
                measure))
            return ahead;
    }
    // Most prose: words shaped before.
    if (from_face && lay_out_from_words(*p, wrap_width)) {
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
        // Laid out again as one line: its Qt lines are no longer the pieces.
        lay_out_one_line(*p, option);
        p->pending.clear();
        p->cut.reset();
    }
    measure_rows(*p);
    return p;
}

std::shared_ptr<detail::Paragraph> set_into_rows(const detail::Paragraph& cut, float room) {
    auto p = std::make_shared<detail::Paragraph>();
    p->text = cut.text;
    p->map = cut.map;
    p->qtext = cut.qtext;
    p->runs = cut.runs;
    p->run_units = cut.run_units;
    p->font_size = cut.font_size;
    p->wrap_width = room;
    p->measure = cut.measure;
    p->layout = cut.layout;
    p->pending = cut.pending;
    p->word_pieces = cut.word_pieces;
    p->cut = cut.cut;
    set_rows(*p, *cut.cut, std::max(0.0f, room));
    if (p->rows.size() <= 1) return nullptr;
    measure_rows(*p);
    return p;
}

// The paragraph laid out on the calling pool thread from the words shaped ahead, every one of which it must
// find there, as `lay_out_from_words` lays it out on the UI thread; none where it can't be.
std::shared_ptr<detail::Paragraph> lay_out_ahead(std::string_view text, float size,
                                                 std::span<const TextRun> runs,
                                                 std::optional<float> wrap_width) {
    std::shared_ptr<detail::Paragraph> p =
        unshaped(text, size, runs, wrap_width, detail::PieceMeasure::WhereLaid);
    // A line the UI thread lays out from its monospaced face.
    if (p->runs.size() == 1 && p->runs.front().font.family == FontFamily(MONO_FAMILY) &&
        printable_ascii(p->text))
        return nullptr;
    std::optional<ParagraphWords> words = words_of(*p);
    if (!words) return nullptr;
    std::vector<PlacedWord> placed;
    placed.reserve(words->count);
    {
        AheadWords& ahead = ahead_words();
        std::lock_guard lock(ahead.mutex);
        const bool all = each_word(*p, *words, [&](int a, const WordKeyView& key, const WordRuns&) {
            auto found = ahead.words.find(key);
            if (found == ahead.words.end()) return false;
            placed.push_back({a, found->second});
            return true;
        });
        if (!all) return nullptr;
    }
    if (!set_from_words(*p, *words, placed, wrap_width, this_threads_metrics)) return nullptr;
    measure_rows(*p, this_threads_metrics);
    return p;
}

}  // namespace detail

std::size_t lay_out_paragraphs_ahead(std::string_view text, std::span<const TextRun> runs, float size,
                                     float width, const std::function<bool()>& stopped) {
    using namespace detail;
    const std::vector<TextRun> all = normalise_runs(text.size(), runs);
    if (!std::all_of(all.begin(), all.end(), [](const TextRun& run) { return keeps_words(run.font); }))
        return 0;
    AheadParagraphs& ahead = ahead_paragraphs();
    auto kept = [&](std::string_view line, std::span<const TextRun> line_runs, std::optional<float> wrap) {
        std::lock_guard lock(ahead.mutex);
        return ahead.paragraphs.contains(ParagraphAheadView{line, size, wrap, line_runs});
    };
    auto keep = [&](std::shared_ptr<detail::Paragraph> p) {
        ParagraphAheadKey key{p->text, size, p->wrap_width, {}};
        for (const TextRun& run : p->runs) key.runs.emplace_back(run.len, run.font);
        const std::size_t cost = ahead_cost(*p);
        std::lock_guard lock(ahead.mutex);
        if (ahead.bytes + cost > PARAGRAPHS_AHEAD_BYTES) {
            ahead.paragraphs.clear();
            ahead.bytes = 0;
        }
        if (ahead.paragraphs.emplace(std::move(key), std::move(p)).second) ahead.bytes += cost;
    };
    std::size_t looked = 0;
    for (std::size_t start = 0; start <= text.size();) {
        if (stopped && stopped()) break;
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        looked += line.size() + 1;
        const std::size_t from = start;
        start = end + 1;
        if (line.empty()) continue;
        const std::vector<TextRun> line_runs = slice_runs(all, from, end);
        // Unwrapped, as a text is measured first where it surely fits (`NARROWEST_PER_BYTE`), and cut into
        // its pieces where it may wrap in a room of between half the width and the width.
        const bool cut_kept = kept(line, line_runs, 0.0f);
        if (cut_kept && kept(line, line_runs, std::nullopt)) continue;
        std::shared_ptr<detail::Paragraph> whole = lay_out_ahead(line, size, line_runs, std::nullopt);
        if (!whole) continue;
        const bool wraps = whole->one_line_width.value_or(0) > width / 2;
        if (static_cast<float>(line.size()) * size * NARROWEST_PER_BYTE <= width) keep(std::move(whole));
        if (wraps && !cut_kept) {
            if (auto cut = lay_out_ahead(line, size, line_runs, 0.0f)) keep(std::move(cut));
        }
    }
    return looked;
}

void detail::set_kept_words(bool on) {
    kept_words_on = on;
}
bool detail::laid_out_from_words(const WrappedLine& line) {
    return !line.paragraph().word_pieces.empty();
}
void detail::forget_kept_words() {
    kept_words_table().clear();
}
std::size_t detail::kept_words() {
    return kept_words_table().size();
}
std::size_t detail::mono_faces_read() {
    return mono_faces().size();
}

std::size_t detail::words_laid_out() {
    return words_laid;
}
void detail::set_words_ahead(bool on) {
    words_ahead_on = on;
}
void detail::forget_words_ahead() {
    {
        AheadWords& ahead = ahead_words();
        std::lock_guard lock(ahead.mutex);
        ahead.words.clear();
        ahead.taken = 0;
    }
    AheadParagraphs& paragraphs = ahead_paragraphs();
    std::lock_guard lock(paragraphs.mutex);
    paragraphs.paragraphs.clear();
    paragraphs.bytes = 0;
    paragraphs.taken = 0;
    adopted_words().clear();
}
void detail::set_paragraphs_ahead(bool on) {
    paragraphs_ahead_on = on;
}
std::size_t detail::paragraphs_ahead() {
    AheadParagraphs& ahead = ahead_paragraphs();
    std::lock_guard lock(ahead.mutex);
    return ahead.paragraphs.size();
}
std::size_t detail::paragraphs_taken_ahead() {
    AheadParagraphs& ahead = ahead_paragraphs();
    std::lock_guard lock(ahead.mutex);
    return ahead.taken;
}
std::size_t detail::words_ahead() {
    AheadWords& ahead = ahead_words();
    std::lock_guard lock(ahead.mutex);
    return ahead.words.size();
}
std::size_t detail::words_taken_ahead() {
    AheadWords& ahead = ahead_words();
    std::lock_guard lock(ahead.mutex);
    return ahead.taken;
}

const detail::Paragraph& detail::Paragraph::qt_twin() const {
    if (!twin) twin = shape_paragraph(text, font_size, runs, wrap_width, measure, false);
    return *twin;
}

}  // namespace tolvane_board::ui
