#pragma once
// Inside the text system, shared by its sources and nothing else: how a paragraph is kept once shaped
// (`Paragraph`, with the monospaced face `MonoFace` of the fast path), the UTF-16 mapping of its text, and
// the steps that shape one. Offsets live in `text_offsets.cpp`, shaping and wrapping in `text_shaping.cpp`,
// the laid-out lines' hit tests in `text_lines.cpp`, the caches and `TextSystem` in `text_cache.cpp`, and
// painting in `text_paint.cpp`.

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPen>
#include <QRawFont>
#include <QString>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <boost/container/small_vector.hpp>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/text.hpp"

namespace tolvane_board::ui::detail {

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

QString decode(std::string_view text, OffsetMap& map);

// Shaping happens against a device of 72 dots per inch, where a point is a pixel.
QPaintDevice& layout_device();
QFont qfont(const Font& font, float size);
const QFontMetricsF& metrics(const Font& font, float size);
std::vector<TextRun> normalise_runs(std::size_t len, std::span<const TextRun> runs);
std::vector<TextRun> slice_runs(std::span<const TextRun> runs, std::size_t from, std::size_t to);
// How many glyphs `run` holds (its `indexes`) where each is, in order, its font's own glyph for one character
// of `text` from `at` on, no more than `most` of them; none where a glyph stands for another character, for
// several or in a form of its own.
std::optional<int> glyphs_of_characters(const QGlyphRun& run, const QList<quint32>& indexes,
                                        const QString& text, int at, int most);

// A row is full when the next piece, its spaces left out, would pass the room by more than a hair; the hair
// lets a box measured at its text's width lay that text out on the same rows.
inline constexpr float FIT_SLACK = 1.0f / 128;

// A size's or a colour's share of a text cache's key: its bits, both zeros alike as they compare equal.
// The standard hash of a float is a call through the byte hash for every value, and a fresh row asks the
// caches for each of its texts several times.
inline std::size_t float_hash(float v) {
    return v == 0 ? 0 : std::bit_cast<std::uint32_t>(v);
}

// Whether lines of one run of printable ASCII in a monospaced face are laid out from the face alone.
extern bool mono_lines_on;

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

// The extremes of a run's glyphs' places, from its origin, which all the glyphs can ink lies about;
// left of right for a run of no glyphs. Told once as the run is made: a row's reach is asked of it
// several times on its first frame.
struct Places {
    qreal left = std::numeric_limits<qreal>::max();
    qreal right = std::numeric_limits<qreal>::lowest();
    qreal top = std::numeric_limits<qreal>::max();
    qreal bottom = std::numeric_limits<qreal>::lowest();
    static Places of(const QPointF* at, std::size_t count) {
        Places places;
        if (count == 0) return places;
        places.left = places.right = at[0].x();
        places.top = places.bottom = at[0].y();
        for (std::size_t k = 0; k < count; ++k) {
            places.left = std::min(places.left, at[k].x());
            places.right = std::max(places.right, at[k].x());
            places.top = std::min(places.top, at[k].y());
            places.bottom = std::max(places.bottom, at[k].y());
        }
        return places;
    }
    static Places of(const QList<QPointF>& at) {
        return of(at.constData(), static_cast<std::size_t>(at.size()));
    }
};
// A word of a paragraph as kept once laid out: from a space's end to the end of the spaces after it (a word,
// what is joined to it without a space, and the spaces after it), laid out as a paragraph cut into pieces
// lays it out, each of its pieces a Qt line of its own. Kept by its text, its runs' fonts and where their
// formats cut it, and its size: in a face that shapes nothing across a space, and in text whose script and
// direction need nothing of what stands beside a word, a word has these pieces, glyphs and measures wherever
// it stands (`laid_from_words`).
struct KeptWord {
    // A stretch's glyph run, and what a row gathering the glyphs of its words (`row_glyph_runs`) reads of
    // it, kept beside it so as not to be asked of the run for each word of each row: its glyph indexes and
    // places, lists that share the run's own (the glyphs are held once) read as plain arrays, its font and
    // its flags. The font is given through `set_font`, which gives it to both.
    struct Stretch {
        int from = 0;  // in the word
        QGlyphRun glyphs;
        QList<quint32> indexes;
        QList<QPointF> positions;
        QRawFont font;
        QGlyphRun::GlyphRunFlags flags;
        // Whether the glyphs stand left to right on one line, so their first and last places are their
        // extremes (`places`).
        bool in_order = false;
        Stretch(int from, QGlyphRun run)
            : from(from),
              glyphs(std::move(run)),
              indexes(glyphs.glyphIndexes()),
              positions(glyphs.positions()),
              font(glyphs.rawFont()),
              flags(glyphs.flags()) {
            in_order = std::is_sorted(positions.begin(), positions.end(),
                                      [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }) &&
                       std::all_of(positions.begin(), positions.end(),
                                   [&](const QPointF& at) { return at.y() == positions.front().y(); });
        }
        // The extremes of its glyphs' places, from `offset`, as `Places::of` tells them of the places moved
        // there: adding rounds monotonically, so the sums at the extremes are the extremes of the sums.
        Places places(QPointF offset) const {
            if (!in_order || positions.isEmpty()) {
                Places found = Places::of(positions);
                if (found.left > found.right) return found;
                return {offset.x() + found.left, offset.x() + found.right, offset.y() + found.top,
                        offset.y() + found.bottom};
            }
            const qreal y = offset.y() + positions.front().y();
            return {offset.x() + positions.front().x(), offset.x() + positions.back().x(), y, y};
        }
        void set_font(const QRawFont& to) {
            glyphs.setRawFont(to);
            font = to;
        }
        std::size_t size() const {
            return static_cast<std::size_t>(std::min(indexes.size(), positions.size()));
        }
    };
    struct Piece {
        int start16 = 0;  // in the word
        int len16 = 0;
        float width = 0;    // without the spaces after it
        float advance = 0;  // with them
        float ascent = 0;
        float descent = 0;
        qreal rise = 0;  // the line's ascent, from its glyphs' places to its baseline
        // The height of the fonts of the stretches of spaces alone at its end, which its own line leaves
        // out and a line of more pieces takes in.
        float spaces_ascent = 0;
        float spaces_descent = 0;
        // Each unit's x from the piece's left edge, and the piece's end last.
        std::vector<float> x;
        // The glyphs of each stretch the formats cut the piece into, by the stretch's start in the word,
        // each placed as on its line at the layout's origin.
        boost::container::small_vector<Stretch, 1> glyphs;
    };
    boost::container::small_vector<Piece, 1> pieces;
    // Whether each piece stands as tall as its fonts: a character taken from another font of other
    // heights makes the whole stretch of a paragraph shaped with it that tall, so a paragraph holding such
    // a word is shaped whole.
    bool as_tall_as_its_fonts = true;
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
        Places places;   // of `glyphs`
    };

    // Which paragraph this is, among every one shaped in the run: a paragraph never changes what it paints
    // once shaped, so what is kept of its painting is kept under this number (an address may be reused).
    const std::uint64_t serial = next_serial();
    std::string text;
    OffsetMap map;
    QString qtext;
    std::vector<TextRun> runs;
    Small<std::pair<int, int>> run_units;  // each run's UTF-16 start and end
    float font_size = 0;
    std::optional<float> wrap_width;
    PieceMeasure measure = PieceMeasure::WhereLaid;
    // None for a monospaced line (`mono`). Shared by the paragraphs of one text set into rows at other
    // rooms from its pieces (`cut`): a piece's Qt line is laid out alike whatever the room.
    std::shared_ptr<QTextLayout> layout;
    // Set for a line laid out from its monospaced face alone: every character is one glyph, and offset k
    // of a row lies k - the row's start times the face's advance from its left edge.
    const MonoFace* mono = nullptr;
    // Set for a paragraph laid out from kept words (`laid_from_words`): for each of its Qt lines, the piece
    // of a word it is, where the word starts, and the word, which keeps the piece. No `layout`: where a
    // point falls in a row, which only Qt's own rules answer exactly, is asked of `qt_twin` as for a
    // monospaced paragraph. Shared by the paragraphs of one text set into rows at other rooms
    // (`set_into_rows`): the pieces are the same whatever the room.
    struct WordPiece {
        const KeptWord::Piece* piece;
        int word_start16;
        std::shared_ptr<const KeptWord> word;
    };
    struct WordPieces {
        std::shared_ptr<const std::vector<WordPiece>> of;
        bool empty() const { return !of || of->empty(); }
        const WordPiece& operator[](std::size_t i) const { return (*of)[i]; }
    };
    WordPieces word_pieces;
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
    // Glyph runs per row, made when the row is first painted; the slots too, as a paragraph cut into its
    // pieces to measure it (a row a piece) is seldom painted.
    using PaintedRow = Small<Painted>;
    mutable Small<std::optional<PaintedRow>> painted;
    // Pieces measured where they were laid out are set to their own advance only when their row is first
    // asked about (see `settle`): each Qt line's piece (its length and advance) while its row is
    // still unsettled, and whether each row is settled.
    struct Pending {
        int length;
        float advance;
    };
    std::vector<Pending> pending;
    mutable Small<char> settled;
    // A paragraph cut into pieces through Qt keeps them, each its Qt line's span, measures and height: the
    // rows at any other room are set from them without shaping the text again (`set_into_rows`).
    struct CutPiece {
        int start16;
        int len16;
        float width;    // without the spaces after it
        float advance;  // with them
        float ascent;
        float descent;
    };
    std::shared_ptr<const std::vector<CutPiece>> cut;

    static std::uint64_t next_serial() {
        static std::atomic<std::uint64_t> counter{0};
        return counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    bool shaped() const { return mono || !word_pieces.empty() || layout->lineCount() > 0; }
    // The Qt layout's paragraph, for what only Qt's rules answer.
    const Paragraph& laid() const { return layout ? *this : qt_twin(); }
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
    // What the runs paint beside their glyphs, told when first painted: whether any has a ground, and
    // whether any draws a line under or through its glyphs.
    struct Decorations {
        bool grounds = false;
        bool lines = false;
    };
    Decorations decorations() const {
        if (!decorations_told) {
            Decorations told;
            for (const TextRun& run : runs) {
                told.grounds = told.grounds || run.background;
                told.lines = told.lines || run.underline.present() || run.strikethrough.present();
            }
            decorations_told = told;
        }
        return *decorations_told;
    }
    mutable std::optional<Decorations> decorations_told;
    // The first run that ends after `unit`. The runs follow one another through the text, their spans in
    // its order, so the runs a stretch of it from `unit` on meets are this one and those after it that start
    // before the stretch ends: a row asks of its own runs, not of every run before it.
    std::size_t first_run_ending_after(int unit) const {
        const auto found =
            std::partition_point(run_units.begin(), run_units.end(),
                                 [&](const std::pair<int, int>& u) { return u.second <= unit; });
        return static_cast<std::size_t>(found - run_units.begin());
    }
    // An offset's x from its row's left edge.
    float x_in_row(std::size_t row, int unit) const {
        if (mono) return static_cast<float>(static_cast<qreal>(unit - rows[row].start16) * mono->advance);
        if (!layout) {
            // The last of the row's pieces to start at or before the unit (else its first): the pieces are
            // its Qt lines side by side, each the stretch of the text after the one before, so they start in
            // the text's order and are halved to it rather than walked.
            const Row& r = rows[row];
            int low = r.first_line + 1, high = r.first_line + r.line_count;
            while (low < high) {
                const int mid = low + (high - low) / 2;
                const WordPiece& w = word_pieces[static_cast<std::size_t>(mid)];
                if (w.word_start16 + w.piece->start16 <= unit)
                    low = mid + 1;
                else
                    high = mid;
            }
            const int i = low - 1;
            const WordPiece& w = word_pieces[static_cast<std::size_t>(i)];
            const auto at = static_cast<std::size_t>(
                std::clamp(unit - w.word_start16 - w.piece->start16, 0, w.piece->len16));
            return line_x[static_cast<std::size_t>(i)] + w.piece->x[at];
        }
        settle(row);
        int i = line_of_unit(row, unit);
        QTextLine l = qline(i);
        return line_x[static_cast<std::size_t>(i)] + static_cast<float>(l.cursorToX(unit) - l.x());
    }
    // The unit under (or nearest) an x within a row, kept inside the row.
    int unit_in_row(std::size_t row, float x, QTextLine::CursorPosition mode) const {
        if (mono) return rows.size() > 1 ? qt_twin().unit_in_row(row, x, mode) : mono_unit(x, mode);
        if (!layout) return qt_twin().unit_in_row(row, x, mode);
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

// The widest piece of a monospaced paragraph, spaces after it left out.
float mono_min_content(const Paragraph& p);

// The paragraph `cut` was cut into (it has `cut`), set into the rows of `room` as shaping it there would
// set them, sharing its shaping. None where it would be one row: a paragraph that fits is laid out as one
// line, as unwrapped text is.
std::shared_ptr<Paragraph> set_into_rows(const Paragraph& cut, float room);

std::shared_ptr<Paragraph> shape_paragraph(std::string_view text, float font_size,
                                           std::span<const TextRun> runs, std::optional<float> wrap_width,
                                           PieceMeasure measure, bool from_face = true);

}  // namespace tolvane_board::ui::detail
