// The rail's small pieces: icons, looks, cells and buttons, and the drawing parts the header names.
#include <fmt/format.h>

#include <algorithm>

#include "tree/view_parts.hpp"
#include "ui/list.hpp"
#include "ui/style.hpp"
#include "widgets/icon_shapes.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/sentence.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::tree_view {

namespace parts {

// An icon of the board's set, by its asset name ("check" for "icons/check.svg"). The names are looked up
// in a table made once: a frame shows a few icons on every row.
ui::AnyElement icon(std::string_view name, ui::Color color, float size) {
    // Built on the first call and kept for the life of the program. The names are views into the
    // text icon_shapes::path returns, so that text has to live as long as the table does.
    static const std::vector<std::pair<std::string_view, icons::Icon>> by_name = [] {
        std::vector<std::pair<std::string_view, icons::Icon>> out;
        for (icons::Icon i : icon_shapes::all_icons()) {
            std::string_view path = icon_shapes::path(i);
            // Other paths are left out, because the fixed cuts below hold just for this shape: 6
            // characters for "icons/" and 4 for ".svg", which turn "icons/check.svg" into "check".
            if (!path.starts_with("icons/") || !path.ends_with(".svg")) continue;
            path.remove_prefix(6);
            path.remove_suffix(4);
            out.emplace_back(path, i);
        }
        // The binary search below works only on entries in name order; pairs compare by name
        // first, so sorting them whole gives that order.
        std::sort(out.begin(), out.end());
        return out;
    }();
    auto at = std::lower_bound(by_name.begin(), by_name.end(), name,
                               [](const auto& entry, std::string_view n) { return entry.first < n; });
    // lower_bound yields the first name not less than the one asked for, which may be a different
    // name or the end of the table, so both are ruled out before the entry is used.
    if (at != by_name.end() && at->first == name) return icons::icon(at->second, color, size);
    // A name the table lacks is turned back into a full asset path and drawn through the overload
    // that takes a path.
    return icons::icon(fmt::format("icons/{}.svg", name), color, size);
}

// Takes the element by value and gives it back with the tooltip on it, so a caller must go on with
// the result: priority_cell assigns it to its cell again, the queue's rows pass it straight on.
ui::Div with_tip(ui::Div element, std::string text) {
    return std::move(element).tooltip(widgets::tooltip(std::move(text)));
}

ui::AnyElement key_cap(std::string key) {
    return widgets::kbd(key);
}

ui::AnyElement caption(std::string text) {
    return widgets::label(std::move(text));
}

// A borderless button with no label of its own: its content comes as children.
ui::Div ghost_button(std::string id, bool live) {
    return widgets::ghost_button(ui::ElementId(std::move(id)), "", live);
}

ui::AnyElement progress_bar(ui::Color color, float fraction, float width) {
    return widgets::progress_bar(color, fraction, width);
}

// Read together with priority_icon, which has the same cases: a new priority needs a line in both,
// or it falls through to the look of Low, grey with "priority-low".
ui::Color priority_color(Priority p) {
    switch (p) {
        case Priority::Low:
            return GREY;
        case Priority::Medium:
            return BLUE;
        case Priority::High:
            return AMBER;
        case Priority::Critical:
            return RED;
    }
    return GREY;
}

std::string_view priority_icon(Priority p) {
    switch (p) {
        case Priority::Low:
            return "priority-low";
        case Priority::Medium:
            return "priority-medium";
        case Priority::High:
            return "priority-high";
        case Priority::Critical:
            return "priority-critical";
    }
    return "priority-low";
}

// Merging and Done share green, and Backlog and Cancelled leave the switch for the grey at the
// end. stage_icon repeats these colours beside its icons, so a change here belongs there too.
ui::Color stage_color(TaskStage stage) {
    switch (stage) {
        case TaskStage::Planning:
            return PURPLE;
        case TaskStage::Building:
            return BLUE;
        case TaskStage::Merging:
        case TaskStage::Done:
            return GREEN;
        case TaskStage::Backlog:
        case TaskStage::Cancelled:
            break;
    }
    return GREY;
}

// The icon tells apart what the colour doesn't: Merging and Done are both green, but one shows
// "merge" and the other "check". The names returned here and by the look functions below are views
// of string literals, so they never dangle.
std::pair<std::string_view, ui::Color> stage_icon(TaskStage stage) {
    switch (stage) {
        case TaskStage::Done:
            return {"check", GREEN};
        case TaskStage::Merging:
            return {"merge", GREEN};
        case TaskStage::Building:
            return {"progress", BLUE};
        case TaskStage::Planning:
            return {"circle", PURPLE};
        case TaskStage::Backlog:
        case TaskStage::Cancelled:
            break;
    }
    return {"circle", GREY};
}

// Some tones differ in colour alone: Working and Queued both show "agent", blue for the one and
// grey for the other. Suggestions looks exactly like Working, and Triaged exactly like Finished.
std::pair<std::string_view, ui::Color> tone_look(snapshot::StatusTone tone) {
    using T = snapshot::StatusTone;
    switch (tone) {
        case T::Stuck:
            return {"close", RED};
        case T::Decision:
            return {"decide", YELLOW};
        case T::Plan:
            return {"plan", PURPLE};
        case T::Ready:
            return {"merge", GREEN};
        case T::Suggestions:
        case T::Working:
            return {"agent", BLUE};
        case T::Queued:
            return {"agent", GREY};
        case T::Waiting:
            return {"wait", GREY};
        case T::Triaged:
        case T::Finished:
            return {"check", MUTED};
        // Stage has no look of its own here and takes the grey circle, the same pair stage_icon
        // gives Backlog and Cancelled.
        case T::Stage:
            break;
    }
    return {"circle", GREY};
}

// Used for the bar and icon of a waiting row and for the counts of the queue's rest line, so both
// show a kind alike. Stuck, Decision, Plan and Merge match tone_look's Stuck, Decision, Plan and
// Ready; keep the two in step.
std::pair<std::string_view, ui::Color> kind_look(queue::WaitKind kind) {
    switch (kind) {
        case queue::WaitKind::Stuck:
            return {"close", RED};
        case queue::WaitKind::Services:
            return {"shield", YELLOW};
        case queue::WaitKind::Decision:
            return {"decide", YELLOW};
        case queue::WaitKind::Merge:
            return {"merge", GREEN};
        case queue::WaitKind::Plan:
            return {"plan", PURPLE};
        // Triage is a real case, not a leftover: the blue agent after the switch is its look.
        case queue::WaitKind::Triage:
            break;
    }
    return {"agent", BLUE};
}

// A task action's short label and icon on a row's hover panel.
std::pair<std::string_view, std::string_view> action_look(const snapshot::Action& action, TaskStage stage) {
    using K = snapshot::Action::Kind;
    // For a Move the label depends on the target and on the stage the task is in now; the other
    // kinds look the same in every stage.
    switch (action.kind) {
        case K::Move:
            // Has to come before the plain Building test further down: from Merging the move goes
            // back and reads "Building" with a left arrow, while from Planning it goes on and
            // reads "Build" with a right one.
            if (action.stage == TaskStage::Building && stage == TaskStage::Merging)
                return {"Building", "arrow-left"};
            // Likewise a step forward only from Backlog. From Building, a move to Planning passes
            // all these tests and ends at the last line, "Planning" with a left arrow.
            if (action.stage == TaskStage::Planning && stage == TaskStage::Backlog)
                return {"Plan", "arrow-right"};
            if (action.stage == TaskStage::Backlog) return {"Backlog", "arrow-left"};
            if (action.stage == TaskStage::Building) return {"Build", "arrow-right"};
            return {"Planning", "arrow-left"};
        case K::Cancel:
            return {"Cancel", "close"};
        case K::ApprovePlan:
            return {"Approve", "check"};
        // Looks the same as a Move from Planning to Building, as both put the task into building.
        case K::ApproveAndBuild:
            return {"Build", "arrow-right"};
        case K::CompleteStep:
            return {"Done", "check"};
        case K::RunChecks:
            return {"Checks", "play"};
        case K::OpenWorktree:
            return {"Open", "external"};
        case K::RetryAgent:
            return {"Retry", "play"};
        case K::StartNow:
            return {"Start now", "play"};
        case K::SkipTriage:
            return {"Skip triage", "arrow-right"};
        case K::Merge:
            return {"Merge", "branch"};
        case K::Restart:
            return {"Restart", "agent"};
    }
    return {"", "circle"};
}

std::string short_id(const TaskId& id) {
    return id.short_form();
}

// Neither grows nor shrinks, so a column keeps its place from row to row however long the titles
// are; task_cell takes up the difference.
ui::Div fixed_cell(float width) {
    return ui::div().width(px(width)).flex_shrink(0).flex_grow(0).flex_row().items_center();
}

// The TASK column's cell: it takes the row's free width and lets its title be cut short.
ui::Div task_cell() {
    // A flex item by default won't get narrower than its content. The zero minimum lifts that, so
    // a long title is cut instead of pushing the fixed cells out of the row.
    return ui::div().flex_1().height_full().min_width(px(0)).flex_row().items_center().padding_left(px(10));
}

// The panel of buttons on the row under the pointer. Only that row builds one: a panel on every row in
// view, hidden until hovered, cost each frame a faded layer and a shadow per row.
ui::Div hover_panel(bool compact) {
    // At the end of the TASK cell: over the columns it would cover their texts (a priority cut to "Mediu").
    constexpr float ROW_END = 12;  // the row's own 0.75 rem at its right
    // The widths of the cells to the right of TASK. The panel's right edge sits 12 + COLUMNS + 8
    // px in from the row's end, or just 8 px in a compact row, so a column added to the row must
    // be added to this sum.
    constexpr float COLUMNS = STATUS_CELL + PROGRESS_CELL + CHECKS_CELL + PRIORITY_CELL;
    return ui::div()
        .absolute()
        .top(px(4))
        .right(px(compact ? 8 : ROW_END + COLUMNS + 8))
        .flex_row()
        .gap(px(2))
        .padding(px(2))
        .rounded(4)
        .bg(RAISED)
        .border(1)
        .border_color(LINE)
        .shadow(ui::shadow_md());
}
// Expects a button made with an empty label, as waiting_row and start_next_row make theirs, since
// the icon and the text are added here as children; a label given to the button as well would be a
// second text.
ui::Div row_button(ui::Div button, std::string_view icon_name, ui::Color icon_color, std::string label) {
    return std::move(button)
        .height(px(20))
        .padding_x(px(6))
        .text_size(11)
        .gap(px(4))
        .child(icon(icon_name, icon_color, 11))
        .child(ui::text(std::move(label)));
}

// The outer div is there to carry the id and the tooltip. by_plan reaches only the tooltip's
// words; the pill itself looks the same either way.
ui::AnyElement size_pill(ui::ElementId id, tolvane::models::Size size, bool by_plan) {
    return with_tip(ui::div().id(std::move(id)).child(widgets::size_pill(size)),
                    widgets::size_tooltip(size, by_plan));
}

ui::Div short_id_text(std::string id) {
    return ui::div()
        .flex_shrink(0)
        .font_family("IBM Plex Mono")
        .text_size(11)
        .text_color(GREY)
        .child(ui::text(std::move(id)));
}

}  // namespace parts

using namespace parts;

// ---- Drawing ----

ui::AnyElement nothing(float width) {
    // Stands in for a cell without a value. It keeps the full column width, so the cells after it
    // don't slide left.
    return ui::div()
        .width(px(width))
        .flex_shrink(0)
        .flex_row()
        .items_center()
        .text_size(11)
        .text_color(LINE)
        .child(ui::text("\u2014"));
}

// Draws a row's tree lines and its marker in columns of 20 px, column i having its line at x = i *
// 20 + 10. At depth 2 the box is 60 px wide, the elbow starts at x = 30 and the marker is centred
// between 40 and 60.
ui::Div branch(const snapshot::TreeRow& row, bool folded, bool suggested, ui::Div marker, float marker_size,
               float trailing) {
    constexpr float COLUMN = 20;
    auto color = suggested ? BLUE.with_alpha(0.6f) : LINE;
    auto depth = static_cast<float>(row.depth);
    bool through = std::find(row.prefix.begin(), row.prefix.end(), true) != row.prefix.end();
    // All three must hold: a child has an elbow to draw, a true prefix entry a line passing
    // through, and an unfolded parent a line down to its children.
    if (row.depth == 0 && !through && !(row.has_children && !folded)) {
        // No lines to draw (a top-level row with nothing open under it): the marker alone, its margins
        // filling the column as the box around it would.
        float side = (COLUMN - marker_size) / 2;
        // Same width as the box would have at depth 0: a 12 px marker gets 4 px on each side, 20
        // in all, and trailing is added on the right only.
        return std::move(marker).flex_shrink_0().margin_left(px(side)).margin_right(px(side + trailing));
    }
    auto box = ui::div().relative().flex_shrink(0).flex_grow(0).width(px((depth + 1) * COLUMN)).height_full();
    auto vertical = [](float left, ui::Color c) {
        return ui::div().absolute().top(px(0)).bottom(px(0)).left(px(left)).width(px(1)).bg(c);
    };
    // A true prefix[i] means the line of column i runs on past this row, so {true, false} draws
    // one line at x = 10. These stay in the plain line colour even on a suggested row.
    for (std::size_t i = 0; i < row.prefix.size(); ++i)
        if (row.prefix[i]) std::move(box).child(vertical(static_cast<float>(i) * COLUMN + 10, LINE));
    if (row.depth > 0) {
        // With a sibling still to come, the line in the parent's column runs the row's full
        // height. The last child leaves it out, so the line ends in its elbow.
        if (!row.last) std::move(box).child(vertical((depth - 1) * COLUMN + 10, LINE));
        auto elbow = ui::div()
                         .absolute()
                         .top(px(0))
                         .left(px((depth - 1) * COLUMN + 10))
                         .width(px(15))
                         .height(px(17))
                         .border_bottom(1)
                         .border_left(1)
                         .border_color(color)
                         .rounded(ui::Corners<float>{0, 0, 0, 6});
        if (suggested) std::move(elbow).border_dashed();
        std::move(box).child(std::move(elbow));
    }
    // Starts below the marker and runs to the row's bottom at x = depth * 20 + 10. A child one
    // level deeper puts its elbow at ((depth + 1) - 1) * 20 + 10, the same x, so the two meet
    // across the row border.
    if (row.has_children && !folded)
        std::move(box).child(ui::div()
                                 .absolute()
                                 .top(px(23))
                                 .bottom(px(0))
                                 .left(px(depth * COLUMN + 10))
                                 .width(px(1))
                                 .bg(color));
    // The marker, centred in the row's own column: the box's padding keeps it clear of the columns of the
    // rows above, and the lines, placed absolutely, are not moved by it.
    return std::move(box)
        .flex_row()
        .items_center()
        .justify_center()
        .padding_left(px(depth * COLUMN))
        .margin_right(px(trailing))
        .child(std::move(marker));
}

// One colour serves the icon, the text and, at 12 percent, the fill. The badge itself never
// shrinks; its text sits in an inner div with no minimum width, so it is the part that gets cut if
// a caller limits the badge's width.
ui::Div badge(std::string id, std::string_view name, ui::Color color, std::string text) {
    return ui::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(px(3))
        .flex_shrink(0)
        .flex_grow(0)
        .height(px(18))
        .padding_x(px(6))
        .rounded(9)
        .bg(color.with_alpha(0.12f))
        .text_size(11)
        .text_color(color)
        .child(icon(name, color, 10))
        .child(ui::div().min_width(px(0)).truncate().child(ui::text(std::move(text))));
}

ui::Div priority_cell(std::string id, Priority priority,
                      const std::optional<std::pair<Priority, std::string>>& effective) {
    auto cell = ui::div()
                    .id(std::move(id))
                    .width(px(PRIORITY_CELL))
                    .flex_shrink(0)
                    .flex_row()
                    .items_center()
                    .gap(px(5))
                    .text_size(11)
                    .text_color(MUTED)
                    .child(icon(priority_icon(priority), priority_color(priority), 12))
                    .child(ui::text(std::string(tolvane::models::display(priority))));
    // Holds the rank the task really gets and the name of the task that causes it. A Low task with
    // {High, "Login"} shows Low, an arrow and High, and its tooltip says that Login waits on it.
    // Nothing here compares the two priorities, so a caller passes a value only when there is a
    // difference to show.
    if (effective) {
        std::move(cell)
            .child(icon("arrow-right", GREY, 10))
            .child(icon(priority_icon(effective->first), priority_color(effective->first), 12))
            .child(ui::text(std::string(tolvane::models::display(effective->first))));
        cell =
            with_tip(std::move(cell), fmt::format("{} waits on it, so it's ranked as {}", effective->second,
                                                  tolvane::models::display(effective->first)));
    }
    return cell;
}

}  // namespace tolvane_board::tree_view
