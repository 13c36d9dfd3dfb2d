/*
 * Shows how a task's merge is going and what can be done about it: a box with one row per step, a
 * note about an earlier stop, a block saying who has to act, and a footer button. Step and who
 * data are first turned into plain text and colours, then drawn. The who block and the footer
 * depend on each other: when the merge has failed, the way back to Building sits in the block and
 * the footer leaves it out. Clicks go out through callbacks copied from Actions.
 */
#include "task_panel/merge_tab.hpp"

#include <fmt/format.h>

#include "task_panel/status.hpp"
#include "widgets/icons.hpp"
#include "widgets/sentence.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel::merge_tab {

using namespace panel_blocks;
using semantics::NodeRole;
using snapshot::Action;
using StepState = snapshot::MergeStepState;

// Returns the line and how many of its leading bytes are drawn red, which is the reason. Reason
// "Checks failed" with detail "2 of 5" gives "Checks failed 2 of 5" and 13. Without a reason, or
// with an empty one, the count is 0 and nothing is red.
std::pair<std::string, std::size_t> step_line(const snapshot::MergeStep& step) {
    std::string label = step.reason.value_or("");
    if (label.empty()) return {step.detail, 0};
    if (step.detail.empty()) return {label, label.size()};
    return {label + " " + step.detail, label.size()};
}

// Of the three cases only a failed agent sets not_merged, the flag that makes merge_tab offer a
// retry and drop its footer.
WhoText who_text(const snapshot::MergeWho& who) {
    auto from = [](const std::optional<std::string>& what_stopped, std::string text, std::string icon,
                   ui::Color c) {
        // With nothing known to have stopped the merge there is no label and the text stands
        // alone. With "Conflict in a.cpp" and "The agent is on it." the body reads "Conflict in
        // a.cpp. The agent is on it.", so the message should come without its own full stop.
        if (!what_stopped) return WhoText{std::nullopt, std::move(text), std::move(icon), c};
        return WhoText{"What stopped it:", fmt::format("{}. {}", *what_stopped, text), std::move(icon), c};
    };
    if (const auto* agent = std::get_if<snapshot::AgentLine>(&who))
        return from(agent->message, agent->text, "icons/agent.svg", colour::AMBER);
    if (const auto* asked = std::get_if<snapshot::WaitsForAnswer>(&who))
        return from(asked->message, "The merge agent has asked you something, and waits for your answer.",
                    "icons/decide.svg", colour::AMBER);
    // Whatever is neither of the two cases above must be AgentFailed. std::get throws on any other
    // alternative, so a new one in MergeWho needs its own branch before this line.
    const auto& failed = std::get<snapshot::AgentFailed>(who);
    return WhoText{"Not merged:", widgets::failure_text(failed.message), "icons/close.svg", colour::RED,
                   true};
}

namespace {

std::pair<std::string_view, ui::Color> state_look(StepState state) {
    switch (state) {
        case StepState::Pending:
            return {"icons/circle.svg", colour::DIM};
        case StepState::Running:
            return {"icons/progress.svg", colour::ACCENT};
        case StepState::Done:
            return {"icons/check.svg", colour::GREEN};
        case StepState::Stopped:
            return {"icons/close.svg", colour::RED};
    }
    // Reached only by a value outside the four cases, which then looks like a pending step.
    return {"icons/circle.svg", colour::DIM};
}

// The index makes the ids of the row, its detail and its findings link differ from those of the
// other steps, and tells the first row apart.
ui::AnyElement step_row(const snapshot::TaskDetail& detail, const snapshot::MergeStep& step,
                        std::size_t index, snapshot::Chapter stage_chapter, const Actions& actions) {
    auto [icon, tint] = state_look(step.state);
    auto row = ui::div()
                   .id("merge-step", index)
                   .flex_row()
                   .items_center()
                   .gap(ui::px(8))
                   .min_height(ui::px(32))
                   .padding_right(ui::px(10))
                   .text_size(12);
    // The line is drawn above each row but the first, where it would double the box's own border.
    if (index > 0) std::move(row).border_top(1).border_color(colour::BORDER);
    // A running or stopped step is marked by a coloured stripe at its left edge. Stretch overrides
    // the row's centring so that the stripe runs the full height. Other steps get an empty box of
    // the same 2 px, which keeps the icons in line.
    if (step.state == StepState::Running || step.state == StepState::Stopped) {
        std::move(row).child(ui::div().width(ui::px(2)).align_self(ui::Align::Stretch).bg(tint));
    } else {
        std::move(row).child(ui::div().width(ui::px(2)));
    }
    std::move(row)
        .child(icons::icon(icon, tint, 12))
        .child(ui::div()
                   .width(ui::px(150))
                   .flex_shrink_0()
                   .text_color(step.state == StepState::Pending ? colour::DIM : colour::BODY)
                   .child(ui::text(step.title)));
    // Splits the line again at the length step_line returned, so the two must agree on the single
    // space between the parts.
    auto [text, red] = step_line(step);
    auto line = ui::div().flex_row().flex_wrap().gap_x(ui::px(4)).flex_1().min_width(ui::px(0)).text_color(
        colour::MUTED);
    if (red > 0)
        std::move(line).child(ui::div().text_color(colour::RED).child(ui::text(text.substr(0, red))));
    // Skips the joining space when there is a red part, since the 4 px gap already separates the
    // two. In "Checks failed 2 of 5" with 13 red bytes the rest starts at 14, "2 of 5". With no
    // detail the red part is the whole text and this piece is left out.
    if (red < text.size())
        std::move(line).child(ui::div().child(ui::text(text.substr(red + (red > 0 ? 1 : 0)))));
    if (step.more)
        std::move(line).id(fmt::format("merge-step-{}-detail", index)).tooltip(widgets::tooltip(*step.more));
    std::move(row).child(std::move(line));
    if (step.checks_failed) {
        auto link = ui::div()
                        .id(fmt::format("merge-step-{}-findings", index))
                        .text_color(colour::ACCENT)
                        .cursor(ui::Cursor::PointingHand)
                        .hover([](ui::StyleRefinement& s) { s.text.color = colour::BODY; })
                        .child(ui::text("Findings"));
        std::move(row).child(pressed(std::move(link), NodeRole::Link, "Findings",
                                     [task = detail.id, stage_chapter, show = actions.show_findings](
                                         ui::Window&) { show(task, stage_chapter); }));
    }
    return row;
}

// The task's own action list decides whether it may go back. A move to Building that is listed but
// disabled doesn't count.
bool offers_back(const snapshot::TaskDetail& detail) {
    for (const auto& view : detail.actions)
        if (view.action == Action::move(tolvane::models::TaskStage::Building) && !view.disabled) return true;
    return false;
}

}  // namespace

// When the panel is busy or the move isn't offered, the button is still drawn, but greyed and
// without a handler. The prominent form is for the failed merge, beside "Retry merge", and the
// ghost form is for the footer.
ui::AnyElement back_to_building(const snapshot::TaskDetail& detail, bool busy, bool prominent,
                                const Actions& actions) {
    bool enabled = !busy && offers_back(detail);
    auto button = (prominent ? widgets::secondary_button("merge-back", "", enabled)
                             : widgets::ghost_button("merge-back", "", enabled))
                      .gap(ui::px(5))
                      .child(icons::icon("icons/arrow-left.svg", colour::MUTED, 12))
                      .child(ui::text("Back to Building"));
    if (!enabled) return button;
    return pressed(std::move(button), NodeRole::Button, "Back to Building",
                   [project = detail.project, task = detail.id, perform = actions.perform](ui::Window& w) {
                       perform(project, task, Action::move(tolvane::models::TaskStage::Building), w);
                   });
}

// The parts are added from top to bottom: the steps, the note if there is one, then the who block.
// The footer is kept apart from them, and is set only in the Building and Merging stages.
MergeTab merge_tab(const Shown& shown, const snapshot::TaskDetail& detail, const snapshot::MergeView& merge,
                   snapshot::Chapter stage_chapter, bool busy, const Actions& actions) {
    MergeTab out;
    auto steps = ui::div()
                     .id("merge-steps")
                     .flex_col()
                     .border(1)
                     .border_color(colour::BORDER)
                     .rounded(6)
                     .overflow_hidden();
    for (std::size_t i = 0; i < merge.steps.size(); ++i)
        std::move(steps).child(step_row(detail, merge.steps[i], i, stage_chapter, actions));
    out.parts.push_back(std::move(steps));
    if (merge.note) {
        out.parts.push_back(ui::div()
                                .text_size(12)
                                .text_color(colour::DIM)
                                .child(ui::text(fmt::format("It stopped once on the way: {}", *merge.note))));
    }
    // Declared outside the block because the footer needs it further down. It stays false when
    // nobody has to act.
    bool not_merged = false;
    if (merge.who) {
        auto who = who_text(*merge.who);
        not_merged = who.not_merged;
        auto column =
            ui::div().flex_col().gap(ui::px(4)).flex_1().min_width(ui::px(0)).text_color(colour::BODY);
        if (who.label) std::move(column).child(ui::div().font_weight(600).child(ui::text(*who.label)));
        std::move(column).child(ui::div().child(ui::text(who.body)));
        auto buttons = ui::div().flex_row().gap(ui::px(6));
        // Remembers whether a button was added. An empty button row would still cost the column
        // its 4 px gap below the text.
        bool any = false;
        if (who.not_merged) {
            any = true;
            auto retry = widgets::primary_button("merge-retry", "", !busy)
                             .gap(ui::px(5))
                             .child(icons::icon("icons/since.svg", colour::ACCENT, 12))
                             .child(ui::text("Retry merge"));
            std::move(buttons)
                .child(pressed(
                    std::move(retry), NodeRole::Button, "Retry merge",
                    [project = detail.project, task = detail.id, perform = actions.perform](ui::Window& w) {
                        // Retrying the merge is the general RetryAgent action and names no merge
                        // step.
                        perform(project, task, Action::of(Action::Kind::RetryAgent), w);
                    }))
                .child(back_to_building(detail, busy, true, actions));
        }
        bool running =
            detail.agent && std::holds_alternative<tolvane::models::AgentState::Running>(detail.agent->value);
        // An agent can be running while the list of runs is still empty, and front() on an empty
        // list is undefined, so both are checked. The handler keeps its own copy of the run.
        if (running && !shown.runs.empty()) {
            any = true;
            auto watch = widgets::control("merge-watch", "")
                             .gap(ui::px(5))
                             .text_color(colour::ACCENT)
                             .hover([](ui::StyleRefinement& s) {
                                 s.background = std::optional<ui::Color>(colour::BORDER);
                             })
                             .child(icons::icon("icons/agent.svg", colour::ACCENT, 12))
                             .child(ui::text("The agent's run"));
            std::move(buttons).child(pressed(
                std::move(watch), NodeRole::Button, "The agent's run",
                [run = shown.runs.front(), open = actions.open_conversation](ui::Window&) { open(run); }));
        }
        if (any) std::move(column).child(std::move(buttons));
        // Border and background use the same faint tint of the who colour, so the block is amber
        // while the agent works or waits for an answer, and red after a failure.
        out.parts.push_back(ui::div()
                                .id("merge-who")
                                .flex_row()
                                .items_start()
                                .gap(ui::px(8))
                                .padding(ui::px(10))
                                .rounded(6)
                                .border(1)
                                .border_color(who.colour.with_alpha(colour::TINT))
                                .bg(who.colour.with_alpha(colour::TINT))
                                .text_size(12)
                                .child(icons::icon(who.icon, who.colour, 12))
                                .child(std::move(column)));
    }
    if (detail.stage == tolvane::models::TaskStage::Building) {
        // Before the merge starts, the footer holds the button that begins it.
        out.footer = status::merge_button(shown, detail, busy, actions);
    } else if (detail.stage == tolvane::models::TaskStage::Merging && !not_merged) {
        // Left out after a failure because the who block then already holds the same button.
        // Drawing it here too would put two elements with the id "merge-back" on the tab.
        out.footer = ui::div()
                         .flex_row()
                         .padding_top(ui::px(8))
                         .border_top(1)
                         .border_color(colour::BORDER)
                         .child(back_to_building(detail, busy, false, actions));
    }
    return out;
}

}  // namespace tolvane_board::task_panel::merge_tab
