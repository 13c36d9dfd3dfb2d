/*
 * Draws a task's related rows as an indented tree with connector lines, and adds reason and
 * decision controls to rows that carry a suggestion. Each row's content is laid out first, then
 * its connectors are placed over it by absolute position, so the pixel numbers of the two must
 * agree. Rows come ready with depth, rails and neighbour flags, and this code only turns them into
 * geometry. Decisions, focus and open reasons are read from the arguments, and presses go out
 * through the actions.
 */
#include "suggestions/tree.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"

namespace tolvane_board::task_panel::suggestions {

using namespace panel_blocks;

namespace {

using Kind = RelatedRow::Kind;
using tolvane::models::TaskStage;

// Pixels per tree level, shared by the rows' padding and the connectors' x positions. Two separate
// values would pull the lines off the markers.
constexpr float INDENT = 20;

struct KindLook {
    std::string_view badge;
    ui::Color colour;
};

KindLook kind_look(Kind kind) {
    switch (kind) {
        case Kind::ThisTask:
            return {"This ticket", colour::ACCENT};
        case Kind::NewTask:
            return {"New ticket", colour::GREEN};
        case Kind::ExistingTask:
            // Leaves the switch for the return below, which also covers a value outside the enum.
            break;
    }
    return {"Existing ticket", colour::DIM};
}

std::pair<std::string_view, ui::Color> stage_marker(TaskStage stage) {
    switch (stage) {
        case TaskStage::Planning:
            return {"icons/circle.svg", colour::PURPLE};
        case TaskStage::Building:
            return {"icons/progress.svg", colour::ACCENT};
        case TaskStage::Merging:
            return {"icons/circle.svg", colour::GREEN};
        case TaskStage::Done:
            return {"icons/check.svg", colour::GREEN};
        // Neither stage gets a colour of its own: both end up as the dim circle below.
        case TaskStage::Backlog:
        case TaskStage::Cancelled:
            break;
    }
    return {"icons/circle.svg", colour::DIM};
}

// A filled rectangle placed against the nearest positioned ancestor, the relative content box in
// tree_block. With top and bottom it stretches along with the row; with top and height its length
// is fixed. Negative offsets reach outside the box.
ui::AnyElement line_at(float x, std::optional<float> top, std::optional<float> bottom, float width,
                       std::optional<float> height) {
    auto line = ui::div().absolute().left(ui::px(x)).width(ui::px(width)).bg(colour::STRONG_BORDER);
    if (top) std::move(line).top(ui::px(*top));
    if (bottom) std::move(line).bottom(ui::px(*bottom));
    if (height) std::move(line).height(ui::px(*height));
    return line;
}

}  // namespace

// The suggestion may be null, for a row that has none. A row with more above 0 is a summary: it
// keeps its title but gets no icon, badge or priority.
ui::AnyElement node_line(const RelatedRow& row, const snapshot::SuggestionView* suggestion) {
    bool summary = row.more > 0;
    bool dismissed = suggestion && suggestion->decision == snapshot::DECLINED;
    auto look = kind_look(row.kind);

    // The box is added even when it stays empty, so that titles line up whether or not a row has
    // an icon.
    auto marker = ui::div()
                      .flex_row()
                      .items_center()
                      .justify_center()
                      .flex_shrink_0()
                      .width(ui::px(13))
                      .height(ui::px(13))
                      .bg(colour::PANEL);
    // A known stage comes first, so the dashed plus appears only on a new task without one.
    if (!summary && row.stage) {
        auto [icon, tint] = stage_marker(*row.stage);
        std::move(marker).child(icons::icon(icon, tint, 12));
    } else if (!summary && row.kind == Kind::NewTask) {
        std::move(marker)
            .rounded(6.5f)
            .border(1)
            .border_dashed()
            .border_color(colour::GREEN)
            .child(icons::icon("icons/plus.svg", colour::GREEN, 8));
    }

    ui::Color title_colour = colour::BODY;
    // Dim wins over the colour by kind: a dismissed suggestion fades whatever its row is.
    if (dismissed || summary) {
        title_colour = colour::DIM;
    } else if (row.kind == Kind::ThisTask) {
        title_colour = colour::TITLE;
    } else if (row.kind == Kind::ExistingTask) {
        // An existing task is muted when it is only context, and gets the body colour when a
        // suggestion concerns it.
        title_colour = suggestion ? colour::BODY : colour::MUTED;
    }
    auto title = ui::div()
                     .id(fmt::format("related-{}", row.title))
                     .min_width(ui::px(0))
                     .flex_shrink(1)
                     .text_size(13.5f)
                     .text_color(title_colour)
                     .truncate()
                     .child(ui::text(row.title));
    if (row.kind == Kind::ThisTask) std::move(title).font_weight(600);
    if (row.struck || dismissed) std::move(title).strikethrough(1);
    // A description of nothing but white space would open an empty tooltip.
    if (row.description && row.description->find_first_not_of(" \t\r\n") != std::string::npos)
        std::move(title).tooltip(widgets::tooltip(*row.description));

    auto line = ui::div()
                    .flex_row()
                    .items_center()
                    .gap(ui::px(8))
                    .height(ui::px(22))
                    .min_width(ui::px(0))
                    .child(std::move(marker))
                    .child(std::move(title));
    if (!summary) {
        std::move(line).child(ui::div()
                                  .flex_row()
                                  .items_center()
                                  .flex_shrink_0()
                                  .height(ui::px(16))
                                  .padding_x(ui::px(7))
                                  .rounded(8)
                                  .border(1)
                                  .border_color(look.colour.with_alpha(0.5f))
                                  .text_size(11)
                                  .text_color(look.colour)
                                  .child(ui::text(std::string(look.badge))));
        if (row.priority)
            std::move(line).child(ui::div()
                                      .flex_shrink_0()
                                      .text_size(12)
                                      .text_color(colour::MUTED)
                                      .child(priority_label(*row.priority)));
    }
    return line;
}

// The connectors of one row, in pixels from its content box. Level k has its line at x = 20k + 6,
// the middle of a 13 px marker at that level. The title line is 22 px high, so y = 11 is its
// middle.
std::vector<ui::AnyElement> tree_lines(const RelatedRow& row, bool first, bool last) {
    std::vector<ui::AnyElement> out;
    // Lines run on into the rows' 4 px padding so that neighbouring rows' connectors meet.
    std::optional<float> top = first ? 0.f : -4.f;
    std::optional<float> bottom = last ? 0.f : -4.f;
    // Rails are the lines of outer levels that only pass through this row on the way to a later
    // one.
    for (std::size_t k = 0; k < row.rails.size(); ++k)
        if (row.rails[k])
            out.push_back(line_at(static_cast<float>(k) * INDENT + 6, top, bottom, 1, std::nullopt));
    if (row.depth >= 1) {
        float x = static_cast<float>(row.depth - 1) * INDENT + 6;
        // With a further sibling the line runs through the whole row, otherwise it ends at the
        // elbow. From a top of -4 the height is 11 + 4 = 15, from 0 it is 11.
        if (row.has_next) {
            out.push_back(line_at(x, top, bottom, 1, std::nullopt));
        } else {
            out.push_back(line_at(x, top, std::nullopt, 1, 11 - *top));
        }
        // The elbow's arm: at depth 1 it runs from x = 6 to 20, exactly where the indented marker
        // begins.
        out.push_back(line_at(x, 11, std::nullopt, 14, 1));
    }
    // Starts at 19, just below the marker, which ends at 17.5. Its x is the one the children use
    // at depth + 1, so the pieces join into one line.
    if (row.has_children)
        out.push_back(line_at(static_cast<float>(row.depth) * INDENT + 6, 19, bottom, 1, std::nullopt));
    return out;
}

std::optional<ui::AnyElement> tree_block(const snapshot::TaskDetail& detail, const Shown& shown,
                                         const Actions& actions) {
    auto rows = ::tolvane_board::suggestions::related_rows(detail);
    // The tree appears only when at least one row has a suggestion to decide on or show; related
    // tasks alone give no block.
    if (std::ranges::none_of(rows, [](const auto& r) { return r.suggestion.has_value(); }))
        return std::nullopt;
    auto block = ui::div().id("related-tasks").flex_col().padding_top(ui::px(4)).padding_bottom(ui::px(4));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const snapshot::SuggestionView* suggestion = nullptr;
        if (row.suggestion) {
            // If the number isn't in the detail, the pointer stays null and the row is drawn as
            // plain context.
            auto it = std::ranges::find_if(detail.suggestions,
                                           [&](const auto& s) { return s.number == *row.suggestion; });
            if (it != detail.suggestions.end()) suggestion = &*it;
        }
        auto content = ui::div()
                           .flex_col()
                           .gap(ui::px(2))
                           .relative()
                           .padding_left(ui::px(static_cast<float>(row.depth) * INDENT))
                           .child(node_line(row, suggestion));
        // Added once the content box exists, because bottom offsets count from its lower edge: an
        // opened reason makes the box taller and the lines grow with it.
        for (auto& line : tree_lines(row, i == 0, i + 1 == rows.size()))
            std::move(content).child(std::move(line));
        std::optional<ui::AnyElement> why, buttons;
        bool focused = false;
        if (suggestion) {
            if (shown.why.contains(suggestion->number))
                std::move(content).child(
                    ui::div().padding_left(ui::px(21)).child(reason_block(shown.markup(), *suggestion)));
            why = why_toggle(shown, detail.id, suggestion->number, actions);
            buttons = suggestions::buttons(shown.busy, detail.id, *suggestion, actions);
            focused = shown.focus == suggestion->number;
        }
        // Only the first row carries the label. Without a suggestion, why and buttons are still
        // empty here.
        std::move(block).child(row_frame(i == 0 ? "Related tasks" : "", focused, std::move(content),
                                         std::move(why), std::move(buttons), 4));
    }
    // The rule above the tree separates it from field suggestions, so it is left out when there
    // are none.
    if (::tolvane_board::suggestions::field_order(detail).empty()) return block;
    return ui::div().flex_col().child(ui::div().height(ui::px(1)).bg(colour::BORDER)).child(std::move(block));
}

}  // namespace tolvane_board::task_panel::suggestions
