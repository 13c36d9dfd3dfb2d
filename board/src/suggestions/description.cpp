/*
 * Compares two texts line by line and draws the result as a summary, coloured lines and, for long
 * diffs, a toggle. Both texts are first cut into cleaned lines, a table of common subsequence
 * lengths is filled from the end, and a walk from the start reads the diff off it. The summary and
 * the rows both come from that one diff. Whether the block is expanded is the caller's state,
 * passed in and changed only through the flip callback.
 */
#include "suggestions/description.hpp"

#include <fmt/format.h>

#include "ui/fonts.hpp"
#include "widgets/icons.hpp"

namespace tolvane_board::task_panel::suggestions {

using namespace panel_blocks;

namespace {

// Leading white space is kept, so a changed indent counts as a changed line, while a change in
// trailing white space or blank lines doesn't show at all.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty() || !out.empty()) {
        auto end = text.find('\n');
        // Without a further newline, end is npos and substr takes the rest, so a last line without
        // a newline is kept.
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto last = line.find_last_not_of(" \t\r\f\v");
        // npos means nothing but white space, and the line is dropped.
        if (last != std::string_view::npos) out.emplace_back(line.substr(0, last + 1));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

LineDiff line_changes(std::string_view old_text, std::string_view new_text) {
    auto a = lines_of(old_text);
    auto b = lines_of(new_text);
    auto n = a.size(), m = b.size();
    // common[i][j]: the longest common subsequence of a[i..] and b[j..], kept in one row-major block.
    std::vector<std::uint32_t> common((n + 1) * (m + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return common[i * (m + 1) + j]; };
    // Runs from the end because each cell reads its neighbours at i + 1 and j + 1, which must be
    // filled already. Time and memory grow with n times m.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    LineDiff out;
    std::size_t i = 0, j = 0;
    // Walks both lists from the start and at each difference steps to the side that keeps the
    // longer common rest. For old "x", "a" and new "a", at(1, 0) is 1 and at(0, 1) is 0, so "x" is
    // Removed first and "a" then matches as Unchanged.
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            out.emplace_back(LineChange::Unchanged, a[i]);
            ++i, ++j;
        } else if (i < n && j < m) {
            // The >= settles ties in favour of the new line. With > a replaced line would read old
            // first.
            if (at(i, j + 1) >= at(i + 1, j)) {
                out.emplace_back(LineChange::Added, b[j++]);
            } else {
                out.emplace_back(LineChange::Removed, a[i++]);
            }
        } else if (i < n) {
            out.emplace_back(LineChange::Removed, a[i++]);
        } else {
            out.emplace_back(LineChange::Added, b[j++]);
        }
    }
    return out;
}

// In the combined form only the removed count gets a noun: 1 removed and 2 added give "1 line
// removed, 2 added".
std::string change_summary(const LineDiff& diff) {
    std::size_t removed = 0, added = 0;
    for (const auto& [kind, line] : diff) {
        if (kind == LineChange::Removed) ++removed;
        if (kind == LineChange::Added) ++added;
    }
    auto word = [](std::size_t count) { return count == 1 ? "line" : "lines"; };
    if (removed > 0 && added > 0)
        return fmt::format("{} {} removed, {} added", removed, word(removed), added);
    if (removed > 0) return fmt::format("{} {} removed", removed, word(removed));
    if (added > 0) return fmt::format("{} {} added", added, word(added));
    // Also the answer for an empty diff, as when both texts are blank.
    return "Unchanged";
}

namespace {

// Unchanged lines are context: dim and cut to one line. Added and removed lines aren't truncated,
// so that the whole change can be read.
ui::AnyElement diff_line(LineChange kind, const std::string& line) {
    std::string_view sign = " ";
    ui::Color sign_colour = colour::DIM;
    std::optional<ui::Color> background;
    ui::Color text_colour = colour::MUTED;
    switch (kind) {
        case LineChange::Unchanged:
            text_colour = colour::DIM;
            break;
        case LineChange::Added:
            sign = "+";
            sign_colour = colour::GREEN;
            background = colour::GREEN.with_alpha(0.08f);
            break;
        case LineChange::Removed:
            // The true minus sign, U+2212, rather than a hyphen.
            sign = "\u2212";
            sign_colour = colour::RED;
            background = colour::RED.with_alpha(0.08f);
            break;
    }
    // Zero basis and zero minimum width let the text shrink to the space beside the sign instead
    // of widening the row with a long line.
    auto text = ui::div()
                    .flex_1()
                    .flex_basis(ui::px(0))
                    .min_width(ui::px(0))
                    .text_size(12.5f)
                    .line_height(ui::px(19))
                    .text_color(text_colour)
                    .when(kind == LineChange::Unchanged, [](auto&& d) { std::move(d).truncate(); })
                    .when(kind == LineChange::Removed, [](auto&& d) { std::move(d).strikethrough(1); })
                    .child(ui::text(line));
    // The sign column has a fixed width so that the texts line up, and items_start keeps the sign
    // beside the first line of a taller text.
    auto row = ui::div()
                   .flex_row()
                   .items_start()
                   .padding_x(ui::px(4))
                   .rounded(3)
                   .child(ui::div()
                              .width(ui::px(14))
                              .flex_shrink_0()
                              .flex_grow(0)
                              .font_family(std::string(ui::MONO_FAMILY))
                              .text_size(12)
                              .text_color(sign_colour)
                              .child(ui::text(std::string(sign))))
                   .child(std::move(text));
    if (background) std::move(row).bg(*background);
    return row;
}

}  // namespace

ui::AnyElement description_change(const tolvane::models::TaskId& task, std::uint64_t number,
                                  std::string_view old_text, std::string_view new_text, ui::Color row_colour,
                                  bool expanded,
                                  std::function<void(const tolvane::models::TaskId&, std::uint64_t)> flip) {
    auto diff = line_changes(old_text, new_text);
    auto block = ui::div().flex_col().gap(ui::px(1)).child(ui::div()
                                                               .flex_row()
                                                               .items_center()
                                                               .min_height(ui::px(22))
                                                               .text_size(13.5f)
                                                               .text_color(row_colour)
                                                               .child(ui::text(change_summary(diff))));
    // Unchanged lines count towards the limit as well: a diff of 5 shows its first 3 while
    // collapsed, even if the changes come later.
    auto shown = expanded ? diff.size() : std::min(diff.size(), COLLAPSED_LINES);
    for (std::size_t i = 0; i < shown; ++i) std::move(block).child(diff_line(diff[i].first, diff[i].second));
    // Tested on the full size, not on what is shown, so the toggle stays in place to collapse the
    // block again.
    if (diff.size() > COLLAPSED_LINES) {
        auto toggle = ui::div()
                          .id("show-all", number)
                          .flex_row()
                          .items_center()
                          .gap(ui::px(3))
                          .margin_top(ui::px(2))
                          .cursor(ui::Cursor::PointingHand)
                          .text_size(12)
                          .text_color(colour::ACCENT)
                          .child(icons::icon(expanded ? "icons/chevron-down.svg" : "icons/chevron-right.svg",
                                             colour::ACCENT, 10))
                          .child(ui::text(expanded ? std::string("Show less")
                                                   : fmt::format("Show all {} lines", diff.size())));
        std::move(block).child(
            semantics::on_press(std::move(toggle), semantics::NodeRole::Button, "Show all",
                                [flip = std::move(flip), task, number](const ui::ClickEvent&, ui::Window&) {
                                    flip(task, number);
                                }));
    }
    return block;
}

}  // namespace tolvane_board::task_panel::suggestions
