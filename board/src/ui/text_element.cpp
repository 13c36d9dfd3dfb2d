// A run of styled text as an element: its measures at a width and its painting.

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/element.hpp"
#include "ui/element_ink.hpp"
#include "ui/paint.hpp"
#include "ui/scroll.hpp"
#include "ui/text.hpp"
#include "ui/text_paths.hpp"
#include "ui/window.hpp"

namespace tolvane_board::ui {

namespace {
bool rows_from_measures = true;

// What of a text's runs its measures depend on: their lengths and fonts.
std::uint64_t runs_key(std::span<const TextRun> runs) {
    std::uint64_t key = runs.size();
    for (const TextRun& run : runs) {
        key = mix_key(key, static_cast<std::uint64_t>(run.len));
        key = mix_key(key, static_cast<std::uint64_t>(run.font.family.hash()));
        key = mix_key(key, static_cast<std::uint64_t>(run.font.weight) << 1 | (run.font.italic ? 1u : 0u));
    }
    return key;
}
}  // namespace

void detail::set_rows_from_measures(bool on) {
    rows_from_measures = on;
}

// ---- Text ----

HashedText::HashedText(std::string text, std::vector<TextRun> runs)
    : text_(std::move(text)),
      runs_(std::move(runs)),
      bytes_hash_(std::hash<std::string_view>()(text_)),
      text_hash_(TextSystem::hash_of(text_, runs_, bytes_hash_)),
      runs_key_(runs_key(runs_)) {}

Text::Text(std::string text, std::vector<TextRun> runs) : text_(std::move(text)), runs_(std::move(runs)) {}

Text::Text(HashedText text) : text_(std::move(text.text_)), runs_(std::move(text.runs_)) {
    measured_.bytes_hash = text.bytes_hash_;
    // Without runs the text is one run of the style it is laid out in, which its hash did not know.
    if (!runs_.empty()) {
        given_hash_ = text.text_hash_;
        given_runs_key_ = text.runs_key_;
    }
}

Text text(std::string content) {
    return Text(std::move(content));
}
Text styled_text(std::string content, std::vector<TextRun> runs) {
    return Text(std::move(content), std::move(runs));
}
Text styled_text(HashedText content) {
    return Text(std::move(content));
}

std::vector<TextRun> Text::inheriting(const TextStyle& style) const {
    if (!style.underline.present() && !style.strikethrough.present()) return {};
    std::vector<TextRun> runs = runs_;
    for (TextRun& run : runs) {
        if (!run.underline.present()) run.underline = style.underline;
        if (!run.strikethrough.present()) run.strikethrough = style.strikethrough;
    }
    return runs;
}

std::vector<TextRun> Text::runs_for(const TextStyle& style) const {
    if (runs_.empty()) return {TextRun::from_style(style, text_.size())};
    auto inherited = inheriting(style);
    return inherited.empty() ? runs_ : inherited;
}

Text::Shape Text::Shape::of(const TextStyle& style) {
    return {style.font_size,   style.line_height, style.line_clamp,
            style.white_space, style.truncate,    style.text_align};
}

bool Text::laid_out_in(const TextStyle& style) const {
    const TextRun& r = run_;
    return Shape::of(style) == shape_ && style.font_family == r.font.family &&
           style.font_weight == r.font.weight && style.italic == r.font.italic && style.color == r.color &&
           style.background == r.background && style.underline == r.underline &&
           style.strikethrough == r.strikethrough;
}

TextLayoutOptions Text::options_for(const Shape& shape, std::optional<float> width) {
    TextLayoutOptions o;
    o.font_size = shape.font_size;
    o.line_height = shape.line_height.resolve_or(shape.font_size, shape.font_size * 1.25f);
    o.truncate = shape.truncate;
    o.line_clamp = shape.line_clamp;
    o.align = shape.text_align;
    const bool wraps = shape.white_space == WhiteSpace::Normal || shape.truncate;
    if (wraps) o.wrap_width = width;
    return o;
}

std::size_t Text::text_hash() {
    if (!measured_.text_hash)
        measured_.text_hash = measured_.bytes_hash ? TextSystem::hash_of(text_, runs(), *measured_.bytes_hash)
                                                   : TextSystem::hash_of(text_, runs());
    return *measured_.text_hash;
}

const std::vector<WrappedLine>& Text::rows_of_no_room() {
    if (!measured_.no_room)
        measured_.no_room = text_system().shape_text(text_, shape_.font_size, runs(), 0.0f, text_hash());
    return *measured_.no_room;
}

Size Text::max_content() {
    if (!measured_.max_content) {
        unwrapped_ = text_system().layout(text_, runs(), options_for(shape_, std::nullopt), text_hash());
        measured_.max_content = unwrapped_->size();
    }
    return *measured_.max_content;
}

float Text::min_content() {
    if (!measured_.min_content) {
        // The widest piece between break opportunities: a browser never breaks inside a word to find a
        // box's smallest width. Read from the rows of no room, whose pieces the rows of every room are set
        // from.
        float widest = 0;
        for (const WrappedLine& p : rows_of_no_room()) widest = std::max(widest, p.min_content_width());
        measured_.min_content = widest;
    }
    return *measured_.min_content;
}

// A text that wraps is cut into its pieces anyway, and is then never shaped on one line as well only to
// learn that it does not fit.
bool Text::pieces_pass(float room) {
    // Most text fits, and is shaped on one line alone: it is cut into pieces first only when its longest
    // paragraph is too long to fit even in narrow letters.
    Measured& m = measured_;
    if (!m.longest) {
        std::size_t longest = 0;
        for (std::size_t start = 0; start <= text_.size();) {
            const std::size_t end = std::min(text_.find('\n', start), text_.size());
            longest = std::max(longest, end - start);
            start = end + 1;
        }
        m.longest = longest;
    }
    if (static_cast<float>(*m.longest) * shape_.font_size * NARROWEST_PER_BYTE <= room) return false;
    // The layout asks this at each room it tries: the pieces are summed once.
    if (!m.pieces_width) {
        float widest = 0;
        for (const WrappedLine& p : rows_of_no_room()) {
            float side_by_side = 0;
            for (std::size_t row = 0; row < p.row_count(); ++row) side_by_side += p.row_width(row);
            widest = std::max(widest, side_by_side);
        }
        m.pieces_width = widest;
    }
    // Pieces sum to their line's width but for the rounding of their advances, well within a pixel.
    constexpr float ROUNDING = 1;
    return *m.pieces_width > room + ROUNDING;
}

float Text::height_at(float width) {
    // At its one-line width or wider, text keeps the rows it has unwrapped. Only text that wraps is cut
    // into pieces: a line cut with an ellipsis is only ever shaped whole.
    const bool wraps = shape_.white_space == WhiteSpace::Normal && !shape_.truncate;
    const bool wider =
        measured_.max_content ? measured_.max_content->width > width : wraps && pieces_pass(width);
    if (!wider) {
        const Size unwrapped = max_content();
        if (width >= unwrapped.width) return unwrapped.height;
    }
    Measured& m = measured_;
    for (std::uint8_t i = 0; i < m.used; ++i) {
        if (m.heights[i].first == width) return m.heights[i].second;
    }
    const TextLayoutOptions options = options_for(shape_, width);
    float height = 0;
    if (!options.line_clamp && !options.truncate) {
        // Neither clamped nor cut, text is as tall as its paragraphs' rows: asked of them, without making
        // a layout that only a box of exactly this width would show.
        // Kept for prepaint, which lays the text out from them when its box is this wide.
        m.rows = text_system().shape_text(text_, shape_.font_size, runs(), options.wrap_width, text_hash());
        m.rows_width = width;
        std::size_t rows = 0;
        for (const WrappedLine& p : m.rows) rows += p.row_count();
        height = static_cast<float>(rows) * options.line_height;
    } else {
        height = text_system().layout(text_, runs(), options, text_hash())->size().height;
    }
    m.heights[m.next] = {width, height};
    m.next = static_cast<std::uint8_t>((m.next + 1) % Measured::WIDTHS);
    m.used = static_cast<std::uint8_t>(std::min<std::size_t>(Measured::WIDTHS, m.used + 1u));
    return height;
}

LayoutId Text::request_layout(Window& window) {
    prepaint_needed_ = false;
    const TextStyle& style = window.text_style();
    const Shape shape = Shape::of(style);
    TextRun run = TextRun::from_style(style, text_.size());
    // Laid out in another style than it was prepainted in: its layout is made again at prepaint.
    if ((layout_ || unwrapped_) && !(shape == shape_ && run == run_)) {
        if (layout_) restyled_ = true;
        unwrapped_.reset();
    }
    shape_ = shape;
    run_ = std::move(run);
    if (!runs_.empty()) inherited_runs_ = inheriting(style);
    measured_.max_content.reset();
    measured_.min_content.reset();
    // The given hash holds for the runs as given, not for those the style's decorations are added to.
    measured_.text_hash = inherited_runs_.empty() ? given_hash_ : std::nullopt;
    measured_.no_room.reset();
    measured_.pieces_width.reset();
    measured_.rows_width.reset();
    measured_.rows.clear();
    measured_.used = measured_.next = 0;
    // Text cut to one line can narrow to nothing; its ellipsis shows how much is hidden. The two boxes
    // are shared by every text: the layout only reads them.
    static const Style plain_box;
    static const Style cut_box = [] {
        Style box;
        box.overflow_x = Overflow::Hidden;
        return box;
    }();
    static const std::uint64_t plain_key = LayoutTree::style_key(plain_box),
                               cut_key = LayoutTree::style_key(cut_box);
    const Style& box = shape_.truncate ? cut_box : plain_box;
    // What the measures depend on: the text, its runs' fonts and the text style's sizes and wrapping.
    // The text never changes: its bytes are hashed once.
    if (!measured_.bytes_hash) measured_.bytes_hash = std::hash<std::string_view>()(text_);
    std::uint64_t content = mix_key(*measured_.bytes_hash, shape_.font_size);
    content = mix_key(content, style.line_height_px());
    content =
        mix_key(content, static_cast<std::uint64_t>(shape_.white_space) << 8 | (shape_.truncate ? 1u : 0u));
    content = mix_key(content, static_cast<std::uint64_t>(shape_.line_clamp.value_or(-1) + 1));
    // Decorations leave the runs' lengths and fonts as they were: a given key holds in any style.
    content = mix_key(content, given_hash_ ? given_runs_key_ : runs_key(runs()));
    return window.layout_tree().add_leaf(
        box, shape_.truncate ? cut_key : plain_key,
        [this](std::optional<float> width, std::optional<float>, AvailableSpace aw, AvailableSpace) {
            if (width) return Size{*width, height_at(*width)};
            const bool wraps = shape_.white_space == WhiteSpace::Normal && !shape_.truncate;
            // Text that surely wraps in the room fills it, as the shrink-to-fit width below would have
            // it, unless a piece is wider than the room.
            if (wraps && aw.is_definite() && !measured_.max_content && pieces_pass(aw.value) &&
                min_content() <= aw.value)
                return Size{aw.value, height_at(aw.value)};
            Size unwrapped = max_content();
            if (aw.kind == AvailableSpace::Kind::MaxContent || !wraps) {
                if (aw.is_definite() && shape_.truncate)
                    unwrapped.width = std::min(unwrapped.width, aw.value);
                return unwrapped;
            }
            if (aw.kind == AvailableSpace::Kind::MinContent) {
                const float narrowest = min_content();
                return Size{narrowest, height_at(narrowest)};
            }
            // A browser's shrink-to-fit width: min(max-content, max(min-content, room)).
            if (aw.value >= unwrapped.width) return unwrapped;
            const float w = std::min(unwrapped.width, std::max(min_content(), aw.value));
            return Size{w, height_at(w)};
        },
        content);
}

void Text::prepaint(Window&, Bounds bounds) {
    const TextLayoutOptions options = options_for(shape_, bounds.size.width);
    // At the width its height was found at, the text is laid out from the paragraphs found then.
    // They are let go then: the layout holds what it shows.
    const bool measured_here =
        rows_from_measures && measured_.rows_width && options.wrap_width == measured_.rows_width;
    layout_ = unwrapped_ && TextSystem::shows_unwrapped(*unwrapped_, options) ? unwrapped_
              : measured_here ? text_system().layout(text_, runs(), options, text_hash(), measured_.rows)
                              : text_system().layout(text_, runs(), options, text_hash());
    measured_.rows.clear();
    measured_.rows_width.reset();
    // The rows may overflow the box (a word wider than it), and glyphs reach a little past their advances.
    ink_ = detail::ink_union(bounds, {bounds.origin, layout_->size()}).dilated(shape_.font_size);
}

void Text::paint(Window& window) {
    Painter* p = window.painter();
    if (!p) return;
    // Colours and decorations follow the style at paint time, so a hover style reaches the text.
    const TextStyle& now = window.text_style();
    std::shared_ptr<const TextLayout> shown =
        laid_out_in(now)
            ? layout_
            : text_system().layout(text_, runs_for(now), options_for(Shape::of(now), bounds().size.width));
    p->paint_text(*shown, bounds().origin, bounds().size.width);
    window.painted_text(shown->text(), bounds());
}

}  // namespace tolvane_board::ui
