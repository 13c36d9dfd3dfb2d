/*
 * Turns a task's detail and the panel's current state into the inspector's top bar and the menu
 * below it. The menu is made in two passes: one picks the entries as plain data, the other draws
 * them and ties each enabled one to a callback. The second pass finds the action or run behind an
 * entry from its id and its place in the list, so the order of the entries is a contract between
 * the two. Nothing is stored here: the open, busy and confirming states come in as arguments, and
 * clicks go out through Actions.
 */
#include "task_panel/header.hpp"

#include <fmt/format.h>

#include "conversation/conversation.hpp"
#include "models/text.hpp"
#include "snapshot/when.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel {

using namespace panel_blocks;
using semantics::NodeRole;
using snapshot::Action;

// Both words need the Cancelled stage. A first-tasks task in any other stage gets no word, so
// "Applied" never shows before the task has been closed.
std::optional<std::string> status_word(const snapshot::TaskDetail& detail) {
    if (detail.stage != tolvane::models::TaskStage::Cancelled) return std::nullopt;
    if (detail.starts == tolvane::models::Starting::FirstTasks) return "Applied";
    return "Cancelled";
}

// Children are laid out from left to right in the order they are added. The builder calls change
// row in place, so their results are dropped and row goes on being used after std::move.
ui::AnyElement header(const snapshot::TaskDetail& detail, ui::AnyElement action_bar, bool menu_open,
                      const Actions& actions) {
    auto row = ui::div()
                   .id("inspector-header")
                   .flex_row()
                   .items_center()
                   .flex_shrink_0()
                   .height(ui::px(44))
                   .bg(colour::RAISED)
                   .border_bottom(1)
                   .border_color(colour::BORDER)
                   .padding_x(ui::rem(0.75f))
                   .gap(ui::rem(0.5f))
                   .child(ui::div()
                              .font_family(std::string(ui::MONO_FAMILY))
                              .text_size(11)
                              .text_color(colour::DIM)
                              .child(ui::text(detail.id.short_form())));
    // The colour is chosen by comparing the word itself, so a change to the "Applied" text in
    // status_word has to be made here too, or the word turns red.
    if (auto word = status_word(detail)) {
        std::move(row).child(ui::div()
                                 .text_size(11)
                                 .text_color(*word == "Applied" ? colour::GREEN : colour::RED)
                                 .child(ui::text(*word)));
    }
    // The empty flex_1 box takes up the spare width and pushes the action bar, divider and two
    // buttons to the right edge.
    std::move(row).child(ui::div().flex_1()).child(std::move(action_bar));
    std::move(row).child(
        ui::div().width(ui::px(1)).height(ui::px(18)).bg(colour::STRONG_BORDER).margin_x(ui::rem(0.25f)));
    auto ghost = [](ui::StyleRefinement& s) {
        s.background = std::optional<ui::Color>(colour::BORDER);
        s.text.color = colour::BODY;
    };
    auto menu_button = widgets::control("inspector-menu", "···")
                           .text_color(colour::MUTED)
                           .padding_x(ui::px(6))
                           .hover(ghost)
                           .tooltip(widgets::tooltip("Move back, start over, cancel…"));
    // While the menu is open its button keeps the background it otherwise has only under the
    // mouse.
    if (menu_open) std::move(menu_button).bg(colour::BORDER);
    // The callback is copied into the handler, which runs on a later click and so must not lean on
    // the actions reference.
    std::move(row).child(pressed(std::move(menu_button), NodeRole::Button, "Menu",
                                 [toggle = actions.toggle_menu](ui::Window&) { toggle(); }));
    auto close = widgets::control("close-inspector", "")
                     .padding_x(ui::px(5))
                     .hover(ghost)
                     .tooltip(widgets::tooltip("Close", "Esc"))
                     .child(icons::icon("icons/close.svg", colour::MUTED, 12));
    // Closing is selecting no task: the handler passes nullopt to the same callback that selects
    // one.
    std::move(row).child(pressed(std::move(close), NodeRole::Button, "Close",
                                 [select = actions.select_task](ui::Window&) { select(std::nullopt); }));
    return row;
}

namespace {

// Compares by the order in which the stages are declared, so reordering the enum changes which
// moves the menu offers.
bool before(tolvane::models::TaskStage a, tolvane::models::TaskStage b) {
    return static_cast<int>(a) < static_cast<int>(b);
}

// The id is built from the action's debug text, so a move carries its stage in the id and two
// moves to different stages stay apart. menu() compares these ids to get from an entry back to its
// action.
std::string action_id(const Action& action) {
    return "menu-" + action.debug();
}

}  // namespace

// Action entries come out in the order of detail.actions, with unsuitable ones left out, then the
// changes entry, then the runs. menu() walks the actions and runs forward in step with this list,
// so keep that order when adding an entry.
std::vector<MenuEntry> menu_entries(const Shown& shown, const snapshot::TaskDetail& detail) {
    std::vector<MenuEntry> out;
    bool busy = shown.busy;
    // True when the action waiting for its second click is of this kind and belongs to this task.
    // Without the id check, a cancel begun on one task would show "Click again to cancel" on
    // another.
    auto pending = [&](Action::Kind kind) {
        return shown.confirming && shown.confirming->first == detail.id &&
               shown.confirming->second.kind == kind;
    };
    for (const auto& view : detail.actions) {
        const auto& action = view.action;
        MenuEntry entry{action_id(action), "", colour::BODY, view.label};
        switch (action.kind) {
            case Action::Kind::Move:
                // Cancelled sits after every stage, so a cancelled task's one move, "Restore to Backlog",
                // is a move back and has its entry here.
                if (!before(action.stage, detail.stage)) continue;
                entry.icon = "icons/arrow-left.svg";
                break;
            case Action::Kind::Cancel:
                entry.icon = "icons/close.svg";
                entry.colour = colour::RED;
                if (pending(Action::Kind::Cancel)) entry.label = "Click again to cancel";
                break;
            case Action::Kind::OpenWorktree:
                entry.icon = "icons/external.svg";
                entry.label = "Open in editor";
                break;
            case Action::Kind::Restart:
                entry.icon = "icons/since.svg";
                if (pending(Action::Kind::Restart)) {
                    entry.colour = colour::RED;
                    entry.label = "Click again to start over";
                }
                break;
            // Kinds without a case get no entry at all, so a new kind of action stays out of the
            // menu until it is given one here.
            default:
                continue;
        }
        // A busy panel greys out the action entries without a reason, while a disabled action also
        // shows its own reason as a tooltip. The changes and conversation entries below stay
        // enabled in both cases.
        entry.enabled = !busy && !view.disabled;
        if (view.disabled) entry.tooltip = tolvane::models::capitalized(*view.disabled);
        out.push_back(std::move(entry));
    }
    // The worktree's changes, once read: the diff viewer over all of them.
    if (auto files = shown.changed_files; files && *files > 0)
        out.push_back(
            {"menu-changes", "icons/list.svg", colour::BODY,
             *files == 1 ? std::string("Changes · 1 file") : fmt::format("Changes · {} files", *files),
             true});
    const auto& runs = shown.runs;
    // Takes the first five runs in the order given. With seven runs the ids go from menu-run-0 to
    // menu-run-4 and the last two are left out.
    for (std::size_t i = 0; i < runs.size() && i < 5; ++i) {
        out.push_back({fmt::format("menu-run-{}", i), "icons/terminal.svg", colour::BODY,
                       conversation::run_name(runs[i]), true});
    }
    return out;
}

namespace {

// The label may shrink to nothing (min_width 0) and is cut off when too long. Without that a flex
// child keeps its content's width, and a long run name would push the row past the panel's 300 px.
ui::Div menu_row(ui::ElementId id, std::string_view icon, ui::Color tint, std::string label) {
    return ui::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(ui::rem(0.5f))
        .padding_y(ui::px(6))
        .padding_x(ui::rem(0.5f))
        .text_size(12)
        .rounded(4)
        .text_color(tint)
        .child(icons::icon(icon, tint, 12))
        .child(ui::div().flex_shrink(1).min_width(ui::px(0)).truncate().child(ui::text(std::move(label))));
}

}  // namespace

// The panel sits 46 px from the top, two more than the header's height of 44, so the two numbers
// belong together.
ui::AnyElement menu(const Shown& shown, const snapshot::TaskDetail& detail, const Actions& actions) {
    auto panel = ui::div()
                     .id("inspector-menu-panel")
                     .absolute()
                     .top(ui::px(46))
                     .right(ui::px(12))
                     .width(ui::px(300))
                     .flex_col()
                     .padding(ui::rem(0.25f))
                     .bg(colour::RAISED)
                     .border(1)
                     .border_color(colour::STRONG_BORDER)
                     .rounded(6)
                     .shadow(ui::shadow_lg())
                     .block_mouse();
    auto entries = menu_entries(shown, detail);
    bool conversations_started = false;
    // Two cursors, one into shown.runs and one into detail.actions. Both only move forward, which
    // works because the entries keep the order of those lists.
    std::size_t run = 0;
    std::size_t view_at = 0;
    for (auto& entry : entries) {
        // The id's prefix decides how a row is drawn and what it opens. The heading goes in once,
        // before the first run, and so never appears for a task without runs.
        bool is_run = entry.id.starts_with("menu-run-");
        if (is_run && !conversations_started) {
            conversations_started = true;
            std::move(panel)
                .child(ui::div().height(ui::px(1)).bg(colour::BORDER).margin(ui::rem(0.25f)))
                .child(widgets::label("CONVERSATIONS").padding_y(ui::rem(0.25f)).padding_x(ui::rem(0.5f)));
        }
        if (entry.id == "menu-changes") {
            auto row = menu_row(entry.id, entry.icon, entry.colour, entry.label)
                           .cursor(ui::Cursor::PointingHand)
                           .hover([](ui::StyleRefinement& s) {
                               s.background = std::optional<ui::Color>(colour::BORDER);
                           });
            std::move(panel).child(pressed(std::move(row), NodeRole::MenuItem, entry.label,
                                           [open = actions.open_changes](ui::Window&) { open(); }));
            continue;
        }
        if (is_run) {
            // The n-th run entry stands for runs[n], as menu_entries adds them from the front
            // without skipping. The handler captures r by value, so it holds its own copy of the
            // run after shown is gone.
            const auto& r = shown.runs[run++];
            auto row = menu_row(entry.id, entry.icon, entry.colour, entry.label)
                           .cursor(ui::Cursor::PointingHand)
                           .hover([](ui::StyleRefinement& s) {
                               s.background = std::optional<ui::Color>(colour::BORDER);
                           })
                           .child(ui::div().flex_1())
                           .child(ui::div()
                                      .font_family(std::string(ui::MONO_FAMILY))
                                      .text_size(11)
                                      .text_color(colour::DIM)
                                      .child(ui::text(snapshot::when(r.started))));
            std::move(panel).child(
                pressed(std::move(row), NodeRole::MenuItem, entry.label,
                        [r, open = actions.open_menu_conversation](ui::Window&) { open(r); }));
            continue;
        }
        // Find the action the entry stands for, in the detail's order.
        while (view_at < detail.actions.size() && action_id(detail.actions[view_at].action) != entry.id)
            ++view_at;
        // The search above ends on a match, because action entries are made from this same detail.
        // The cursor stays on the match, and the next entry's search moves on from there.
        auto action = detail.actions[view_at].action;
        auto row = menu_row(entry.id, entry.icon, entry.colour, entry.label);
        // The tooltip is set before the enabled check, so a greyed row can still tell why it is
        // unavailable.
        if (entry.tooltip) std::move(row).tooltip(widgets::tooltip(*entry.tooltip));
        if (!entry.enabled) {
            // A disabled row is drawn at half strength and never passed to pressed, so a click on
            // it performs nothing.
            std::move(panel).child(std::move(row).opacity(0.5f));
            continue;
        }
        std::move(row).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& s) {
            s.background = std::optional<ui::Color>(colour::BORDER);
        });
        // Cancel and Restart go through the same call on the first click and on the confirming
        // one. This code only changes the label and leaves telling the clicks apart to perform.
        std::move(panel).child(
            pressed(std::move(row), NodeRole::MenuItem, entry.label,
                    [project = detail.project, task = detail.id, action,
                     perform = actions.perform](ui::Window& w) { perform(project, task, action, w); }));
    }
    // Reached when the task has no suitable action, no changed files and no runs. Without this
    // line the menu would open as an empty box.
    if (entries.empty()) {
        std::move(panel).child(ui::div()
                                   .padding_y(ui::px(6))
                                   .padding_x(ui::rem(0.5f))
                                   .text_size(12)
                                   .text_color(colour::DIM)
                                   .child(ui::text("Nothing else to do here")));
    }
    return panel;
}

}  // namespace tolvane_board::task_panel
