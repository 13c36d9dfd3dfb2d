/*
 * Measures, places and paints the text of an input. Each element works in three steps:
 * `request_layout` gives its size, `prepaint` computes the geometry into `state_` and registers
 * the input-method handler, and `paint` draws that state and then stores the layout in the input,
 * where the input-method queries read it. Both kinds take their text from `display_runs`, so
 * measuring and painting see the same string and runs.
 */
#include "input/elements.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include "input/composition.hpp"
#include "ui/paint.hpp"
#include "ui/window.hpp"

namespace tolvane_board::input {

namespace {

// `len` counts bytes of the shown string; the runs made for one string add up to its length.
ui::TextRun plain_run(const ui::TextStyle& style, std::size_t len, ui::Color color) {
    return ui::TextRun{len, ui::Font{style.font_family, style.font_weight, style.italic}, color};
}

bool focused(ui::Window& window, const TextInput& input) {
    return window.keyboard().focus().is_focused(input.focus_handle);
}

void register_handler(ui::Window& window, const ui::Entity<TextInput>& entity, const ui::Bounds& bounds) {
    window.keyboard().register_input_handler(
        entity.read().focus_handle.id(), std::make_shared<InputMethodHandler>(entity.downgrade()), bounds);
}

}  // namespace

// ---- What is shown ----

std::pair<std::string, std::vector<ui::TextRun>> display_runs(const TextInput& input,
                                                              const ui::TextStyle& style) {
    const edit_buffer::EditBuffer& buffer = input.buffer;
    // The string returned here is the placeholder, so offsets of the buffer do not apply to it;
    // callers place the caret of an empty input without looking it up.
    if (buffer.text.empty()) {
        std::vector<ui::TextRun> runs;
        if (!input.placeholder.empty())
            runs.push_back(plain_run(style, input.placeholder.size(), PLACEHOLDER_COLOR));
        return {input.placeholder, std::move(runs)};
    }
    const std::size_t length = buffer.text.size();
    std::vector<ui::TextRun> runs;
    if (!buffer.marked_range) {
        runs.push_back(plain_run(style, length, style.color));
        return {buffer.text, std::move(runs)};
    }
    // Clamping in this order gives a ≤ b ≤ length, so no run length can wrap and the three add up
    // to the text. A mark of 4 to 7 in 10 bytes gives runs of 4, 3 and 3; a mark over the whole
    // text leaves just the underlined run, as empty ones are dropped below.
    const std::size_t a = std::min(buffer.marked_range->start, length);
    const std::size_t b = std::clamp(buffer.marked_range->end, a, length);
    ui::TextRun composed = plain_run(style, b - a, style.color);
    composed.underline = ui::TextDecoration{1, std::nullopt, false};  // in the run's own colour
    for (ui::TextRun run :
         {plain_run(style, a, style.color), composed, plain_run(style, length - b, style.color)}) {
        if (run.len > 0) runs.push_back(run);
    }
    return {buffer.text, std::move(runs)};
}

std::vector<LaidOutLine> lay_out(std::vector<ui::WrappedLine> paragraphs, ui::Point origin,
                                 float line_height) {
    std::vector<LaidOutLine> lines;
    lines.reserve(paragraphs.size());
    std::size_t start = 0;
    float top = origin.y;
    for (ui::WrappedLine& paragraph : paragraphs) {
        // Length and height are read before the paragraph is moved into the list.
        const std::size_t len = paragraph.len();
        const float height = paragraph.size(line_height).height;
        lines.push_back(LaidOutLine{std::move(paragraph), start, origin.x, top});
        // The extra byte is the line feed, which belongs to no paragraph: "ab\ncde" gives starts 0
        // and 3. The height covers all wrapped rows of the paragraph, so the next one begins below
        // them.
        start += len + 1;
        top += height;
    }
    return lines;
}

// ---- Single line ----

PrepaintState prepaint_single_line(const TextInput& input, const ui::TextStyle& style,
                                   const ui::Bounds& bounds, float& scroll_x) {
    auto [shown, runs] = display_runs(input, style);
    ui::ShapedLine line = ui::text_system().shape_line(shown, style.font_size, runs);
    const edit_buffer::EditBuffer& buffer = input.buffer;

    // An empty input's caret stands left of its placeholder.
    const float caret_x = buffer.text.empty() ? 0 : line.x_for_index(input.active_end());
    const float width = bounds.size.width;
    // Moves the scroll no further than the caret needs. With width 100, a line of 250 and scroll
    // 0, a caret at 180 gives 80; moving it to 120 keeps 80, and moving it to 60 gives 60. The
    // last clamp removes scroll that a shortened line no longer needs, and its inner max keeps the
    // upper limit from going below 0 when the line fits.
    float scroll = std::min(scroll_x, caret_x);
    scroll = std::max(scroll, caret_x - width);
    scroll = std::clamp(scroll, 0.0f, std::max(0.0f, line.width() - width));
    scroll_x = scroll;

    PrepaintState state;
    state.origin = {bounds.left() - scroll, bounds.top()};
    const edit_buffer::ByteRange range = buffer.selected_range;
    if (range.start < range.end) {
        // The quad may reach past the element when the selection is wider than the view; the clip
        // in `paint` cuts it.
        const float from = line.x_for_index(range.start), to = line.x_for_index(range.end);
        state.selection =
            Quad{{{state.origin.x + from, bounds.top()}, {to - from, bounds.size.height}}, SELECTION_COLOR};
    } else {
        state.caret =
            Quad{{{state.origin.x + caret_x, bounds.top()}, {CARET_WIDTH, bounds.size.height}}, CARET_COLOR};
    }
    // Moved last, because the positions above are still read from `line`.
    state.line = std::move(line);
    return state;
}

ui::LayoutId TextElement::request_layout(ui::Window& window) {
    style_ = ui::Style{};
    // Full width with a minimum of 0 lets the element become narrower than its text, which then
    // scrolls; the text is not measured here.
    style_.width = ui::full();
    style_.min_width = ui::px(0);
    style_.flex_shrink = 1;
    style_.height = ui::px(window.text_style().line_height_px());
    return window.layout_tree().add(style_);
}

void TextElement::prepaint(ui::Window& window, ui::Bounds bounds) {
    const ui::TextStyle& style = window.text_style();
    // The new scroll is computed in a local because the input is only read during the computation,
    // and is written back afterwards.
    float scroll = input_.read().scroll_x;
    state_ = prepaint_single_line(input_.read(), style, bounds, scroll);
    input_.update([&](TextInput& input) { input.scroll_x = scroll; });
    // Registered with the frame, not its painting: keys that come before Qt paints the frame still
    // reach the input.
    register_handler(window, input_, bounds);
}

void TextElement::paint(ui::Window& window) {
    ui::Painter* painter = window.painter();
    // Without a painter or a prepared line, the layout stored by an earlier paint stays as it is.
    if (!painter || !state_ || !state_->line) return;
    const ui::Bounds bounds = this->bounds();

    // Only the right side is widened: a caret at the right edge is 1.5 wide and fits in the slack
    // of 2. Nothing may return between this push and the pop below.
    painter->push_clip({bounds.origin, {bounds.size.width + CLIP_SLACK, bounds.size.height}});
    // The selection is filled first so that the text is drawn over it.
    if (state_->selection) painter->fill(state_->selection->bounds, state_->selection->color);
    painter->paint_line(*state_->line, state_->origin, window.text_style().line_height_px());
    window.painted_text(state_->line->text(), bounds);
    if (state_->caret && focused(window, input_.read()))
        painter->fill(state_->caret->bounds, state_->caret->color);
    painter->pop_clip();

    // Bounds and layout are stored together, since `character_index_for_point` uses both to turn a
    // point into an index. The line is copied and `state_` keeps its own.
    input_.update([&](TextInput& input) {
        input.last_layout = *state_->line;
        input.last_bounds = bounds;
    });
}

// ---- Multiple lines ----

float multi_line_height(const TextInput& input, const ui::TextStyle& style, std::optional<float> wrap_width) {
    // A placeholder is measured like text, so one that wraps to four rows makes an empty input
    // four rows high. At a line height of 18, paragraphs of one and three rows give 72, and a
    // single row gives the minimum of 54.
    auto [shown, runs] = display_runs(input, style);
    std::size_t rows = 0;
    for (const ui::WrappedLine& paragraph :
         ui::text_system().shape_text(shown, style.font_size, runs, wrap_width))
        rows += paragraph.row_count();
    return style.line_height_px() * static_cast<float>(std::max<std::size_t>(MIN_ROWS, rows));
}

MultiLinePrepaint prepaint_multi_line(const TextInput& input, const ui::TextStyle& style,
                                      const ui::Bounds& bounds) {
    const float line_height = style.line_height_px();
    auto [shown, runs] = display_runs(input, style);
    MultiLinePrepaint state;
    // Wraps at the width the element was given, so the rows match the measured height only if
    // measuring used that same width.
    state.lines = lay_out(ui::text_system().shape_text(shown, style.font_size, runs, bounds.size.width),
                          bounds.origin, line_height);

    const edit_buffer::EditBuffer& buffer = input.buffer;
    // The lines hold the placeholder here, so the caret goes straight to the origin.
    if (buffer.text.empty()) {
        state.caret = Quad{{bounds.origin, {CARET_WIDTH, line_height}}, CARET_COLOR};
        return state;
    }
    const edit_buffer::ByteRange range = buffer.selected_range;
    std::optional<ui::Point> start = position_in_lines(state.lines, range.start, line_height);
    // When an offset has no position in the lines, the text is still returned for painting, just
    // without caret or selection.
    if (!start) return state;
    if (range.end <= range.start) {
        state.caret = Quad{{*start, {CARET_WIDTH, line_height}}, CARET_COLOR};
        return state;
    }
    std::optional<ui::Point> end = position_in_lines(state.lines, range.end, line_height);
    if (!end) return state;
    auto quad = [](ui::Point from, float width, float height) {
        return Quad{{from, {width, height}}, SELECTION_COLOR};
    };
    if (start->y == end->y) {
        state.selections.push_back(quad(*start, end->x - start->x, line_height));
        return state;
    }
    // A selection over several rows takes up to three quads: the rest of the first row, the full
    // rows between, and the last row up to the end. With rows of 18, a start at y 0 and an end at
    // y 54, the middle quad begins at 18 and is 36 high; when the end is on the very next row
    // there is no middle quad.
    state.selections.push_back(quad(*start, bounds.right() - start->x, line_height));
    const float below_first = start->y + line_height;
    if (below_first < end->y)
        state.selections.push_back(
            quad({bounds.left(), below_first}, bounds.size.width, end->y - below_first));
    state.selections.push_back(quad({bounds.left(), end->y}, end->x - bounds.left(), line_height));
    return state;
}

ui::LayoutId MultiLineElement::request_layout(ui::Window& window) {
    // Copied because the measuring callback below gets no window. That callback also captures
    // `this`, so the element must stay alive and in place for as long as the layout may call it.
    text_style_ = window.text_style();
    style_ = ui::Style{};
    style_.width = ui::full();
    style_.min_width = ui::px(0);
    return window.layout_tree().add_leaf(
        style_, [this](std::optional<float> width, std::optional<float> height, ui::AvailableSpace available,
                       ui::AvailableSpace) {
            // A width already fixed by the layout wins over the available space; with neither, the
            // text does not wrap.
            std::optional<float> wrap = width ? width : available.as_definite();
            const TextInput& input = input_.read();
            const float rows_height = multi_line_height(input, text_style_, wrap);
            float measured_width = 0;
            if (wrap) {
                measured_width = *wrap;
            } else {
                // Unbounded: as wide as its widest row, rather than endlessly wide.
                auto [shown, runs] = display_runs(input, text_style_);
                for (const ui::WrappedLine& p :
                     ui::text_system().shape_text(shown, text_style_.font_size, runs, std::nullopt))
                    measured_width = std::max(measured_width, p.width());
            }
            // A height fixed by the layout replaces the one counted from the rows.
            return ui::Size{measured_width, height.value_or(rows_height)};
        });
}

void MultiLineElement::prepaint(ui::Window& window, ui::Bounds bounds) {
    state_ = prepaint_multi_line(input_.read(), window.text_style(), bounds);
    register_handler(window, input_, bounds);
}

void MultiLineElement::paint(ui::Window& window) {
    ui::Painter* painter = window.painter();
    if (!painter || !state_) return;
    const float line_height = window.text_style().line_height_px();
    // Selections go under the text, the caret over it. No clip is set here, unlike in the
    // single-line element.
    for (const Quad& selection : state_->selections) painter->fill(selection.bounds, selection.color);
    for (const LaidOutLine& line : state_->lines) {
        painter->paint_paragraph(line.line, {line.x, line.top}, line_height);
        window.painted_text(line.line.text(), bounds());
    }
    if (state_->caret && focused(window, input_.read()))
        painter->fill(state_->caret->bounds, state_->caret->color);
    // The lines and their line height are stored as a pair: the input-method queries pass both to
    // the position lookups, which need the height that the lines were laid out with.
    input_.update([&](TextInput& input) {
        input.last_lines = state_->lines;
        input.line_height = line_height;
    });
}

}  // namespace tolvane_board::input
