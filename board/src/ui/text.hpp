#pragma once

// The text system: shaping a line of styled runs, wrapping a paragraph into rows, and the hit-testing
// queries the text input and the text elements ask of them; truncation with an ellipsis and line clamps;
// a cache of layouts per text, style and width.
//
// Every offset here is a UTF-8 byte offset into the text as given; Qt counts UTF-16 units, and the mapping
// between the two is kept inside. An offset that falls inside a character counts as the end of that
// character; one past the text counts as its end. Text that is not valid UTF-8 is shaped with one
// replacement character per bad byte, so offsets still line up.
//
// Rows stand at multiples of a line height that the caller gives when asking (row n's top is
// n × line height); the glyphs sit centred in their row.

#include <atomic>
#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/color.hpp"
#include "ui/fonts.hpp"
#include "ui/geometry.hpp"
#include "ui/style.hpp"

class QPainter;
class QRect;
class QRectF;

namespace tolvane_board::ui {

struct Font {
    FontFamily family{};
    int weight = WEIGHT_REGULAR;
    bool italic = false;
    friend bool operator==(const Font&, const Font&) = default;
};

// One styled stretch of text, by its length in bytes.
struct TextRun {
    std::size_t len = 0;
    Font font{};
    Color color = BLACK;
    std::optional<Color> background{};
    TextDecoration underline{};  // no colour: the run's
    TextDecoration strikethrough{};

    static TextRun from_style(const TextStyle& style, std::size_t len);
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

// ---- UTF-8 and UTF-16 offsets ----

std::size_t utf16_length(std::string_view text);
// Byte offset to UTF-16 offset, and back. Inside a character: the end of the character.
std::size_t utf8_to_utf16(std::string_view text, std::size_t byte_offset);
std::size_t utf16_to_utf8(std::string_view text, std::size_t utf16_offset);
// The byte offsets of the grapheme clusters' starts, and the text's length last.
std::vector<std::size_t> grapheme_boundaries(std::string_view text);

// ---- Shaped text ----

namespace detail {
struct Paragraph;

// How a wrapped paragraph measures the pieces it is cut into (a word and the spaces after it), each laid
// out on a Qt line of its own. `InARoom` lays each line out again in a room that holds its piece and
// measures it there. `WhereLaid` reads a piece's advance from its line as laid, when nothing in the text
// could make the two differ, and measures in a room otherwise. Both give the same rows, positions,
// hit-tests and pixels; the first is there to check the second against.
enum class PieceMeasure { WhereLaid, InARoom };
}  // namespace detail

// One paragraph (text without line breaks) shaped with its runs, in one row or wrapped into several.
class WrappedLine {
  public:
    std::size_t len() const;  // bytes
    std::string_view text() const;
    float font_size() const;
    std::size_t row_count() const;
    // Where rows after the first begin, as byte offsets.
    std::vector<std::size_t> wrap_boundaries() const;
    float width() const;  // of the widest row
    // The widest piece between two places where a row may break, spaces at its end left out: the
    // narrowest the paragraph can wrap to without a word overflowing.
    float min_content_width() const;
    Size size(float line_height) const { return {width(), static_cast<float>(row_count()) * line_height}; }
    float row_width(std::size_t row) const;
    float ascent() const;
    float descent() const;

    // The caret position of an offset: its x in its row and the row's top. An offset at a wrap belongs to
    // the row it begins. None past the text.
    std::optional<Point> position_for_index(std::size_t offset, float line_height) const;
    // The boundary nearest the point: rows above or below count as the first or last, points left or right
    // of a row as its start or end (a wrapped row's end stops before the character it wrapped at).
    std::size_t closest_index_for_position(Point point, float line_height) const;
    // The offset of the character under the point; none off the text.
    std::optional<std::size_t> index_for_position(Point point, float line_height) const;

    const detail::Paragraph& paragraph() const { return *paragraph_; }

  protected:
    friend class TextSystem;
    explicit WrappedLine(std::shared_ptr<const detail::Paragraph> paragraph)
        : paragraph_(std::move(paragraph)) {}
    std::shared_ptr<const detail::Paragraph> paragraph_;
};

// One line shaped without wrapping.
class ShapedLine : public WrappedLine {
  public:
    // The left edge of the first glyph at or after the offset; the line's width past the last glyph.
    float x_for_index(std::size_t offset) const;
    // The boundary nearest x (a point between two glyphs goes to the nearer edge), 0 left of the line and
    // the length right of it.
    std::size_t closest_index_for_x(float x) const;
    // The offset of the last glyph that starts at or left of x (0 left of the line); none at or beyond
    // the line's width.
    std::optional<std::size_t> index_for_x(float x) const;

  private:
    friend class TextSystem;
    using WrappedLine::WrappedLine;
};

// What a text element lays out: one or more paragraphs, wrapped, clamped or cut to one line.
struct TextLayoutOptions {
    float font_size = 14;
    float line_height = 17.5f;
    std::optional<float> wrap_width{};  // none: rows only break at line breaks
    bool truncate = false;              // one row, cut with an ellipsis to fit wrap_width
    std::optional<int> line_clamp{};    // at most this many rows, the last cut with an ellipsis
    TextAlign align = TextAlign::Left;
    friend bool operator==(const TextLayoutOptions&, const TextLayoutOptions&) = default;
};

inline constexpr std::string_view ELLIPSIS = "…";

// Less than any line of prose takes of the font size for each of its bytes (it takes about half): a line
// longer than its room by this measure surely wraps, unshaped.
inline constexpr float NARROWEST_PER_BYTE = 0.3f;

namespace detail {
// The picture a text of one row was last copied from onto an opaque colour (one the painter was told of, or
// the ground the frame held under it), and what it was copied for, as the text's layout or a caller that
// paints it frame after frame keeps it: a frame that paints the row so again, at the same scale, place
// within a device pixel and colour, copies it from there while the row pictures still hold it
// (`copy_remembered`), rather than painting the paragraph.
struct RememberedCopy {
    std::uint64_t layout = 0;        // the layout's serial
    const void* pictures = nullptr;  // the row pictures it was kept among; none while nothing is remembered
    std::uint64_t stamp = 0;         // the picture's stamp there
    std::uint32_t place = 0;         // and its place
    // What the row's place was worked out from: the layout's alignment in its width, its line height and
    // the row's measures.
    TextAlign align = TextAlign::Left;
    float align_width = 0;
    float line_height = 0;
    float row_width = 0, ascent = 0, descent = 0;
    // The picture's key: the scale and the row's place within a device pixel, as the bits of the floats,
    // and the colour it was blended over in the frame's format: the colour told, or else the ground the
    // frame held under it, read from its pixels (`ground`).
    std::uint32_t scale = 0, phase_x = 0, phase_y = 0;
    Color under;
    std::uint32_t format = 0;
    bool on_ground = false;
    std::uint32_t ground = 0;
    // Over a ground: the row's own entry among the pictures, which tells where its picture over grounds
    // lies, looked at again as painting the paragraph looks at it.
    std::uint32_t row_place = 0;
    std::uint64_t row_stamp = 0;
    bool row_blended = false;  // its picture over transparency, blended over the ground
    // The picture: its top left from the whole device pixel the row's origin is in, its size, its lines.
    std::int32_t offset_x = 0, offset_y = 0;
    std::int32_t width = 0, height = 0;
    const unsigned char* bits = nullptr;
};
}  // namespace detail

class TextLayout {
  public:
    TextLayout() = default;
    // Its text may lie in its paragraph: a copy would view the copied one's own.
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    // What is shown: the text, or its cut form ending in the ellipsis.
    std::string_view text() const { return text_; }
    bool truncated() const { return truncated_; }
    // What it was laid out with. Text that fits its room shares the layout it has unwrapped, whose options
    // have no wrap width; everything else in them is the same.
    const TextLayoutOptions& options() const { return options_; }
    std::span<const WrappedLine> paragraphs() const { return {paragraphs_.data(), paragraphs_.size()}; }
    std::size_t row_count() const { return row_count_; }
    // Width of the widest row; height of all rows at the line height.
    Size size() const { return size_; }
    // Which layout this is, among every one made in the run (an address may be reused).
    std::uint64_t serial() const { return serial_; }
    // The copy of its one row painting last made where its caller keeps none of its own.
    detail::RememberedCopy& remembered_copy() const { return remembered_; }

    // As on WrappedLine, over all paragraphs, in offsets of text(), with rows left-aligned.
    std::optional<Point> position_for_index(std::size_t offset) const;
    std::size_t closest_index_for_position(Point point) const;
    std::optional<std::size_t> index_for_position(Point point) const;

  private:
    friend class TextSystem;
    static std::uint64_t next_serial() {
        static std::atomic<std::uint64_t> counter{0};
        return counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    const std::uint64_t serial_ = next_serial();
    // What is shown: the text of its one paragraph, which holds it already, or else `own_text_`.
    std::string_view text_;
    std::string own_text_;
    bool truncated_ = false;
    TextLayoutOptions options_;
    // Most layouts are one paragraph: these are kept inside the layout.
    boost::container::small_vector<WrappedLine, 1> paragraphs_;
    boost::container::small_vector<std::size_t, 1> starts_;  // each paragraph's offset in text_
    // How many rows of each paragraph show (a clamp may hide the rest).
    boost::container::small_vector<std::size_t, 1> shown_rows_;
    // Worked out once when laid out: a frame asks every text for its size.
    std::size_t row_count_ = 0;
    Size size_{};
    mutable detail::RememberedCopy remembered_;
};

// Shapes and caches. Used on the UI thread. What the last two frames asked for is kept; older layouts are
// kept within a budget of bytes and entries, `finish_frame` letting the least recently asked for go first.
class TextSystem {
  public:
    explicit TextSystem(detail::PieceMeasure measure = detail::PieceMeasure::WhereLaid);
    ~TextSystem();
    TextSystem(const TextSystem&) = delete;
    TextSystem& operator=(const TextSystem&) = delete;

    // Runs are laid end to end from byte 0: a last run that stops short is stretched to the text's end,
    // runs past the end are cut, and no runs at all means the default run.
    ShapedLine shape_line(std::string_view text, float font_size, std::span<const TextRun> runs);
    // One WrappedLine per paragraph (split at "\n"; a trailing "\n" ends with an empty paragraph).
    // `text_hash`, where given, is `hash_of(text, runs)`: a caller asking of the same text several times
    // works it out once.
    std::vector<WrappedLine> shape_text(std::string_view text, float font_size, std::span<const TextRun> runs,
                                        std::optional<float> wrap_width,
                                        std::optional<std::size_t> text_hash = std::nullopt);
    // `paragraphs`, where given, are what `shape_text` gave for the text, runs, size and wrap width of
    // `options` (neither cut to one line nor clamped): a layout not kept yet is made of them rather than
    // of paragraphs asked for again.
    std::shared_ptr<const TextLayout> layout(std::string_view text, std::span<const TextRun> runs,
                                             const TextLayoutOptions& options,
                                             std::optional<std::size_t> text_hash = std::nullopt,
                                             std::span<const WrappedLine> paragraphs = {});
    // The hash of a text and its runs that the paragraphs and layouts of it are looked up by.
    static std::size_t hash_of(std::string_view text, std::span<const TextRun> runs);
    // The same, from `std::hash<std::string_view>` of the text, where the caller has it already.
    static std::size_t hash_of(std::string_view text, std::span<const TextRun> runs, std::size_t bytes_hash);
    // Whether `layout` gives a text's unwrapped layout `unwrapped` back for `options` (the same options
    // but for the wrap width, and every paragraph fitting the room): a caller holding that layout can show
    // it without asking again.
    static bool shows_unwrapped(const TextLayout& unwrapped, const TextLayoutOptions& options);

    void finish_frame();
    void clear_cache();
    std::size_t cached() const;

    // Hears every text asked to be shaped or laid out, cached or not, until replaced or cleared (an empty
    // function): for tests that must show a text is drawn nowhere.
    void watch(std::function<void(std::string_view)> watcher) { watcher_ = std::move(watcher); }

  private:
    struct Cache;
    std::shared_ptr<const detail::Paragraph> paragraph(std::string_view text, float font_size,
                                                       std::span<const TextRun> runs,
                                                       std::optional<float> wrap_width,
                                                       std::optional<std::size_t> text_hash = std::nullopt);
    std::unique_ptr<Cache> cache_;
    detail::PieceMeasure measure_;
    std::function<void(std::string_view)> watcher_;
};

// The program's text system.
TextSystem& text_system();

// Shapes ahead, on the calling thread (meant for the background pool), the words of prose a frame is about
// to lay out with `runs` at `size`, and keeps them where the text system finds them when it lays out a
// paragraph holding them: that frame then takes them shaped rather than shaping them, with the same rows,
// measures and glyphs; a word it doesn't find it shapes as ever. `text` is split at line breaks into lines;
// a line's words are cut as a paragraph's are (a word and the spaces after it, cut where its runs' fonts
// change), and its last word is shaped both as it stands and with a space after it, as it stands in a
// paragraph that goes on past the line. Only lines a paragraph would be laid out from kept words with are
// shaped, in the board's own faces. Checks `stopped` between lines and words; gives the bytes looked at.
// Words already shaped ahead are not shaped again; those kept ahead are bounded as the kept words are.
std::size_t shape_words_ahead(std::string_view text, std::span<const TextRun> runs, float size,
                              const std::function<bool()>& stopped = {});

// Lays out ahead, on the calling thread (meant for the background pool, after `shape_words_ahead` on the
// same text), the paragraphs of prose a frame is about to lay out with `runs` at `size` in a room of about
// `width`, each line of `text` from the words shaped ahead: unwrapped where it surely fits the width, and cut
// into its pieces where it may wrap in it. Keeps them where the text system finds them when it is about to
// lay out such a paragraph (its text, its runs' spans and fonts, its size and room), which it then takes
// laid out, with the same rows, measures and glyphs, and the runs' colours as asked. A line with a word not
// shaped ahead is left to its frame. Checks `stopped` between lines; gives the bytes looked at. Those kept
// ahead are bounded in bytes.
std::size_t lay_out_paragraphs_ahead(std::string_view text, std::span<const TextRun> runs, float size,
                                     float width, const std::function<bool()>& stopped = {});

// Painting, for the painter: draws the rows of a paragraph with their backgrounds and decorations, the
// first row's top at `origin`. `first_rows` limits how many rows show; `scale` is device pixels per px,
// to which decorations are snapped so a 1 px line covers whole device pixels.
namespace detail {
// How a row's glyphs are drawn. `Merged` draws the runs that follow one another in one font and colour (a
// row's words) in one call, from runs kept with the row; `PerLine` draws each Qt line's runs on their own,
// made anew each time. Both give the same pixels; the second is there to check the first against.
enum class RunBatching { Merged, PerLine };

class Grounds;

// `under`, when given, is the opaque colour the caller knows lies under every row's glyphs, nothing painted
// over it since: a row drawn from its picture is then copied from one already blended over that colour, for
// the same pixels. `grounds`, when given, is told what each row paints; where it knows that the pixels under
// a row's picture hold one opaque colour and `copies` allows, the row is copied the same way. `clip`, when
// given, is what the painter's `clipBoundingRect()` gives now (none where it doesn't clip), kept by the
// caller. `covered`, when given, holds for each of the painter's clips that are not rectangles (a rounded
// box's) two rectangles of the device pixels it lets through wholly: a row whose pixels lie within one of
// each clip's two is drawn as through the rectangle `clip`, with `under` and `copies`; any other as glyphs
// through the clips, neither copied nor blended over `under`.
void paint_paragraph(QPainter& painter, const WrappedLine& line, Point origin, float line_height, float scale,
                     std::optional<std::size_t> first_rows = std::nullopt, TextAlign align = TextAlign::Left,
                     float align_width = 0, RunBatching batching = RunBatching::Merged,
                     std::optional<Color> under = std::nullopt, Grounds* grounds = nullptr,
                     bool copies = false, const std::optional<QRectF>* clip = nullptr,
                     std::span<const QRect> covered = {}, RememberedCopy* remember = nullptr);

// Paints a layout of one row at `origin` as `paint_paragraph` would, given `under`, `grounds`, `copies` and
// `clip` so, where the copy `paint_paragraph` remembered in `remembered` the last time it painted it still
// holds: the same picture, at the same scale and place within a device pixel, over the same colour told or
// the same ground. False, painting nothing, where it doesn't.
bool copy_remembered(QPainter& painter, const TextLayout& layout, const RememberedCopy& remembered,
                     Point origin, float align_width, std::optional<Color> under, Grounds* grounds,
                     const std::optional<QRectF>& clip);

// Whether the device pixels `device` lie within one of each pair of `covered`, as `paint_paragraph` takes
// them: where every clip that is not a rectangle lets each of them through whole.
bool within_covered(std::span<const QRect> covered, const QRect& device);
}  // namespace detail

}  // namespace tolvane_board::ui
