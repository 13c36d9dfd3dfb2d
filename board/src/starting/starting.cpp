/*
 * Builds the strip as a row of step pills followed by its controls. The view's steps are first
 * merged with a computed "Runs here" step, and the first step that isn't done becomes the current
 * one, which decides the highlight, the note and what the compact form shows. Nothing is kept
 * between calls: a press only runs a handler copied from the given actions, and the strip changes
 * when it is built again from a new view.
 */
#include "starting/starting.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "ui/color.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"

namespace tolvane_board::starting {

namespace {

using icons::Icon;
using snapshot::MainChecks;

// The strip's own blue is a shade off the theme's accent.
constexpr ui::Color ACCENT = ui::Color::rgb(0x74aee8);
constexpr ui::Color BORDER = theme::DIVIDER;
constexpr ui::Color DIM = theme::DIM;
constexpr ui::Color DONE = theme::SUCCESS;
constexpr ui::Color STOPPED = theme::PROBLEM;
constexpr ui::Color CURRENT_TEXT = theme::BRIGHT;
constexpr ui::Color OTHER_TEXT = theme::MUTED;
constexpr ui::Color CURRENT_FILL = theme::ACTIVE;

// Decides by the first rule that matches, so the order is the priority: not built, then the user's
// mark, then failing checks, then something still to start. The note is written only for Stopped
// and Active, and stays as the caller left it otherwise.
StepState runs_here_state(const snapshot::StartingView& view,
                          std::span<const tolvane::preview::servers::ServerStatus> main_statuses,
                          std::string& note) {
    if (!view.built) return StepState::Waiting;
    // Comes before the checks, so the user's mark wins even while a check fails or no server is
    // up.
    if (view.runs_marked) return StepState::Done;
    if (view.main_checks == MainChecks::Failing) {
        note = "a check fails here";
        return StepState::Stopped;
    }
    // Entries flagged as a service don't count: a ready service alone leaves the step Active when
    // the view has servers.
    bool server_ready =
        std::ranges::any_of(main_statuses, [](const auto& s) { return !s.service && s.state.is_ready(); });
    // Without servers, check results that aren't failing are enough for Done. With servers, one of
    // them must be ready too. Missing results keep the step Active even beside a ready server.
    if (view.main_checks == MainChecks::NoResults || (view.has_servers && !server_ready)) {
        note = "start it here";
        return StepState::Active;
    }
    return StepState::Done;
}

std::string upper(std::string text) {
    // toupper is undefined for negative values other than EOF, so each char goes through unsigned
    // char first.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// One step as a rounded pill: the state picks icon and colour, the target decides whether it can
// be pressed. The position is the step's index in the full list and part of the element's id, so a
// step has the same id in the compact and the wide strip.
ui::Div pill(const Step& step, std::size_t position, bool current, const Actions& actions) {
    Icon icon = Icon::Circle;
    ui::Color colour = DIM;
    switch (step.state) {
        case StepState::Done:
            icon = Icon::Check;
            colour = DONE;
            break;
        case StepState::Active:
            icon = Icon::Progress;
            colour = ACCENT;
            break;
        case StepState::Stopped:
            icon = Icon::Close;
            colour = STOPPED;
            break;
        case StepState::Waiting:
            break;
    }
    // Also used as the accessible name below, so a reader hears the note whenever it is visible.
    std::string text = pill_text(step, current);
    // Stopped outranks current: a stopped step keeps its problem colour even when it is the
    // current one.
    ui::Color text_colour = step.state == StepState::Stopped ? STOPPED : current ? CURRENT_TEXT : OTHER_TEXT;
    auto element = ui::div()
                       .id("starting-step", position)
                       .flex_row()
                       .flex_shrink_0()
                       .items_center()
                       .gap(ui::px(6))
                       .padding_y(ui::px(2))
                       .padding_x(ui::px(9))
                       .rounded(9999.0f)
                       .whitespace_nowrap()
                       .text_color(text_colour)
                       .child(icons::icon(icon, colour, 12))
                       .child(ui::text(text));
    if (current) std::move(element).bg(CURRENT_FILL);
    switch (step.target.kind) {
        case StepTarget::Kind::NoTarget:
            return element;
        case StepTarget::Kind::OpenTask:
            // The handler and the task id are copied into the closure because the press comes
            // after this call has returned. Dereferencing the task relies on steps(), which sets
            // OpenTask only together with a task.
            return semantics::on_press(std::move(element).cursor(ui::Cursor::PointingHand),
                                       semantics::NodeRole::Button, text,
                                       [open = actions.open_task, task = *step.target.task](
                                           const ui::ClickEvent&, ui::Window&) { open(task); });
        case StepTarget::Kind::OpenMain:
            return semantics::on_press(
                std::move(element).cursor(ui::Cursor::PointingHand), semantics::NodeRole::Button, text,
                [open = actions.open_main](const ui::ClickEvent&, ui::Window&) { open(); });
    }
    return element;
}

}  // namespace

std::vector<Step> steps(const snapshot::StartingView& view,
                        std::span<const tolvane::preview::servers::ServerStatus> main_statuses) {
    std::vector<Step> out;
    for (const auto& s : view.steps) {
        StepTarget target;
        // A step without a task keeps the default NoTarget, and its pill is then plain text
        // without a press.
        if (s.target) target = {StepTarget::Kind::OpenTask, s.target};
        out.push_back(Step{s.label, s.state, s.note, target});
    }
    // This step opens the main view and has no task, hence the nullopt.
    Step runs{"Runs here", StepState::Waiting, {}, {StepTarget::Kind::OpenMain, std::nullopt}};
    runs.state = runs_here_state(view, main_statuses, runs.note);
    // Four view steps put it at index 3 and move the fourth to index 4. The min keeps the insert
    // position within the list when the view has fewer than three.
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(std::min(RUNS_HERE, out.size())), std::move(runs));
    return out;
}

std::string pill_text(const Step& step, bool current) {
    // The note shows only on the current pill, and only in the two states that carry one. Any
    // other pill stays as short as its label.
    if (current && (step.state == StepState::Active || step.state == StepState::Stopped))
        return fmt::format("{} · {}", step.label, step.note);
    return step.label;
}

std::optional<ui::AnyElement> strip(const snapshot::StartingView& view,
                                    std::span<const tolvane::preview::servers::ServerStatus> main_statuses,
                                    bool compact, const Actions& actions) {
    auto all = steps(view, main_statuses);
    // The first step not done is current, even if later ones are done already.
    auto current = std::ranges::find_if(all, [](const Step& s) { return s.state != StepState::Done; });
    if (current == all.end()) return std::nullopt;
    // Counts done steps anywhere in the list, so it can exceed the current step's index: Done,
    // Active, Done gives 2 with the current step at index 1.
    auto done = static_cast<std::size_t>(
        std::ranges::count_if(all, [](const Step& s) { return s.state == StepState::Done; }));
    auto current_at = static_cast<std::size_t>(current - all.begin());

    auto row = ui::div()
                   .id("starting")
                   .flex_row()
                   .flex_shrink_0()
                   .items_center()
                   .gap(ui::px(6))
                   .padding_x(ui::px(12))
                   .padding_y(ui::px(4))
                   .text_size(12)
                   .border_bottom(1)
                   .border_color(BORDER)
                   .bg(ACCENT.with_alpha(0.12f));
    // Compact keeps the current pill and replaces the others with a count, such as "2 of 5".
    if (compact) {
        std::move(row)
            .child(pill(*current, current_at, true, actions))
            .child(ui::div().text_color(DIM).whitespace_nowrap().child(
                ui::text(fmt::format("Starting {} · {} of {}", view.name, done, all.size()))));
    } else {
        std::move(row).child(
            ui::div().text_size(11).font_weight(600).text_color(DIM).whitespace_nowrap().child(
                ui::text(fmt::format("STARTING {}", upper(view.name)))));
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i > 0) std::move(row).child(icons::icon(Icon::ChevronRight, DIM, 12));
            std::move(row).child(pill(all[i], i, i == current_at, actions));
        }
    }
    // An empty stretching element takes up the free width and pushes the controls to the right
    // end.
    std::move(row).child(ui::div().flex_1());
    const auto& runs = all[RUNS_HERE];
    // Offered whenever this step is Active or Stopped, even if an earlier step is the current one.
    // Waiting means not built yet, so there is nothing to mark.
    if (runs.state == StepState::Active || runs.state == StepState::Stopped) {
        std::move(row).child(semantics::on_press(
            ui::div()
                .id("starting-runs-done")
                .text_color(ACCENT)
                .whitespace_nowrap()
                .cursor(ui::Cursor::PointingHand)
                .tooltip(
                    widgets::tooltip("It runs on your checkout, though the board can't see it: no server, "
                                     "or a failure that's your machine's"))
                .child(ui::text("Mark done")),
            semantics::NodeRole::Button, "Mark it running here",
            [mark = actions.mark_runs_here](const ui::ClickEvent&, ui::Window&) { mark(); }));
    }
    std::move(row).child(
        semantics::on_press(ui::div()
                                .id("starting-hide")
                                .flex_shrink_0()
                                .cursor(ui::Cursor::PointingHand)
                                .tooltip(widgets::tooltip("Hide this; the tasks are still in the tree"))
                                .child(icons::icon(Icon::Close, DIM, 12)),
                            semantics::NodeRole::Button, "Hide the strip",
                            [hide = actions.hide](const ui::ClickEvent&, ui::Window&) { hide(); }));
    return ui::AnyElement(std::move(row));
}

}  // namespace tolvane_board::starting
