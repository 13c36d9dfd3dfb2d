/*
 * Draws a task's checks with their results, the form for adding or editing one, and the card for
 * the worktree's setup command. `checks` walks the snapshot's checks in order and gives each a row
 * from `check_row`, which leaves the edit buttons, findings and form to callbacks in `Shown`. At
 * most one form shows, in place of the row it edits or after the rows for a new check. Most
 * controls keep their press while the board is busy and merely look disabled, so refusing is left
 * to the handlers; `setup_card` stands apart and uses only its own arguments.
 */
#include "task_checks/checks.hpp"

#include <fmt/format.h>

#include "models/text.hpp"
#include "panel_blocks/blocks.hpp"
#include "task_checks/rows.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel::checks {

using namespace panel_blocks;
using semantics::NodeRole;
using snapshot::CheckView;
using snapshot::TaskDetail;
using ui::px;

namespace {

// The pointer goes into `detail.actions`, so it is good only as long as `detail` is alive and
// unchanged. Null means the snapshot doesn't offer the action at all, which is different from
// offering it disabled.
const snapshot::ActionView* run_entry(const TaskDetail& detail) {
    for (const auto& a : detail.actions)
        if (a.action.kind == snapshot::Action::Kind::RunChecks) return &a;
    return nullptr;
}

// There are three outcomes: no entry gives no button, a disabled entry gives a dim button without
// a press, and otherwise the button is pressable, though dim while busy. The tooltip is set in
// both button cases, so a disabled one can still tell its reason.
std::optional<ui::AnyElement> run_button(const TaskDetail& detail, bool busy, const Actions& actions) {
    const auto* run = run_entry(detail);
    if (!run) return std::nullopt;
    bool enabled = !run->disabled && !busy;
    auto colour = enabled ? colour::MUTED : colour::DIM;
    auto button = widgets::ghost_button("run-checks", "", enabled)
                      .gap(px(5))
                      .child(icons::icon("icons/play.svg", colour, 10))
                      .child(ui::div().text_color(colour).child(ui::text("Run")))
                      .tooltip(widgets::tooltip(run_tooltip(*run)));
    // A reason means there is nothing to run; busy only looks so, and the board refuses the press.
    if (run->disabled) return ui::AnyElement(std::move(button));
    // Project and task ids are captured by value, because the press comes after this call and the
    // snapshot may have been replaced by then.
    return ui::AnyElement(rows::press(std::move(button), NodeRole::Button, "Run checks",
                                      [run = actions.run_checks, project = detail.project,
                                       task = detail.id](ui::Window& w) { run(project, task, w); }));
}

// The left margin of 20 px is the status icon's 16 px cell plus the 4 px gap after it, so the box
// starts under the check's name. The description line in `check_row` is padded by the same amount.
ui::Div output_box(const CheckView& check, std::size_t n) {
    auto box = ui::div()
                   .id("check-output", n)
                   .flex_col()
                   .margin_top(px(4))
                   .margin_left(px(20))
                   .padding(px(8))
                   .rounded(4)
                   .bg(colour::PANEL)
                   .border(1)
                   .border_color(colour::BORDER)
                   .font_family(std::string(ui::MONO_FAMILY))
                   .text_size(11)
                   .text_color(colour::MUTED);
    // One element per line keeps the output's own line breaks.
    for (const auto& line : check.output) std::move(box).child(ui::div().child(ui::text(line)));
    return box;
}

ui::AnyElement check_row(const TaskDetail&, const Shown& shown, const CheckView& check, std::size_t n,
                         std::optional<std::pair<std::size_t, std::size_t>> own, bool busy) {
    // The same group name goes to the row's buttons and to `rows::noted`. It is moved away only in
    // the last statement, so uses of it have to come before that.
    auto group = fmt::format("check-{}", n);
    auto look = status_look(check);
    auto first = ui::div()
                     .id("check-status", n)
                     .flex_row()
                     .items_center()
                     .gap(px(4))
                     .min_height(px(22))
                     .child(ui::div().flex_row().items_center().width(px(16)).flex_shrink_0().child(
                         icons::icon(look.icon, look.colour, 12)))
                     .child(ui::div().text_size(12).child(ui::text(check.name)))
                     .child(ui::div()
                                .flex_1()
                                .min_width(px(0))
                                .text_size(11)
                                .text_color(colour::DIM)
                                .child(ui::text(check.status)));
    // `own` is set just for the task's own checks and holds the zero-based place and the count
    // among them, not the place `n` among all checks. Checks from the project or settings get no
    // buttons.
    if (own) std::move(first).child(shown.check_buttons(check, own->first, own->second, group, busy));
    auto second =
        ui::div()
            .flex_row()
            .items_center()
            .gap(px(8))
            .padding_left(px(20))
            .text_size(11)
            .text_color(colour::DIM)
            .child(ui::div()
                       .flex_1()
                       .min_width(px(0))
                       .overflow_hidden()
                       .whitespace_nowrap()
                       .truncate()
                       .font_family(std::string(ui::MONO_FAMILY))
                       .child(ui::text(check.description)))
            .child(ui::div().flex_shrink_0().child(ui::text(std::string(origin_label(check.origin)))));
    auto row =
        ui::div().id("check-row", n).flex_col().gap(px(2)).child(std::move(first)).child(std::move(second));
    if (!check.output.empty()) std::move(row).child(output_box(check, n));
    if (!check.findings.empty()) std::move(row).child(shown.findings(check, busy));
    return rows::noted(shown.noted, std::move(group), std::move(row),
                       notes::NoteTarget{notes::CheckTarget{check.name}});
}

}  // namespace

// Icon and colour are chosen separately. "✗" and "-" share the close icon, but "✗" is red and "-"
// dim, and a mark that isn't listed gets the plain circle.
StatusLook status_look(const CheckView& check) {
    std::string_view icon = "icons/circle.svg";
    if (check.mark == "✓")
        icon = "icons/check.svg";
    else if (check.mark == "✗" || check.mark == "-")
        icon = "icons/close.svg";
    else if (check.mark == "…")
        icon = "icons/progress.svg";
    // `passed` is tested before the mark, so a check that counts as passed is green whatever its
    // mark says.
    auto colour = check.passed ? colour::GREEN : check.mark == "✗" ? colour::RED : colour::DIM;
    return {icon, colour};
}

std::string_view origin_label(std::uint8_t origin) {
    switch (origin) {
        case snapshot::FROM_PROJECT:
            return "project";
        case snapshot::FROM_SETTINGS:
            return "this task's setting changes";
        // A value not listed here, `FROM_TASK` included, is labelled "task".
        default:
            break;
    }
    return "task";
}

std::string run_tooltip(const snapshot::ActionView& run) {
    // The reason for being disabled takes the place of the usual text, with a capital because it
    // now stands alone.
    if (run.disabled) return tolvane::models::capitalized(*run.disabled);
    return "Run every check in the worktree";
}

ui::AnyElement checks(const TaskDetail& detail, bool busy, const Shown& shown, const Actions& actions) {
    bool has_servers = !detail.servers.empty();

    // Counted in a pass of its own because the first row already needs the total.
    std::size_t own_count = 0;
    for (const auto& c : detail.checks)
        if (c.origin == snapshot::FROM_TASK) ++own_count;

    auto out = part("icons/shield.svg", "Checks", run_button(detail, busy, actions)).id("checks");
    std::size_t own_index = 0;
    // `n` counts all checks and makes the element ids; `own_index` counts the task's own checks
    // and makes the positions. They part as soon as a check of another origin comes before one of
    // the task's.
    for (std::size_t n = 0; n < detail.checks.size(); ++n) {
        const auto& check = detail.checks[n];
        bool own = check.origin == snapshot::FROM_TASK;
        // The check being edited: the form stands in its row's place.
        if (own && shown.form_open && shown.form_edits == check.name) {
            if (auto form = shown.form(has_servers)) std::move(out).child(std::move(*form));
            // The edited check has no row but still takes its place in the count. With three own
            // checks and the second being edited, the others get (0, 3) and (2, 3), so their
            // buttons still refer to the right places.
            ++own_index;
            continue;
        }
        std::optional<std::pair<std::size_t, std::size_t>> position;
        if (own) position = std::make_pair(own_index++, own_count);
        std::move(out).child(check_row(detail, shown, check, n, position, busy));
    }
    // While a form is open the function returns from this branch, so the add button below is never
    // drawn beside a form.
    if (shown.form_open) {
        // A new check's form follows the rows; an edit whose check is gone (removed or renamed meanwhile)
        // shows nowhere, and the add button waits until it is closed.
        if (!shown.form_edits) {
            if (auto form = shown.form(has_servers)) std::move(out).child(std::move(*form));
        }
        return out;
    }
    // Busy changes only the button's look; the press is attached below in either case.
    auto add = widgets::ghost_button("add-check", "+ Add check", !busy)
                   .tooltip(widgets::tooltip("Add a check for this task; the project's are in its settings"));
    std::move(out).child(
        ui::div().flex_row().child(rows::press(std::move(add), NodeRole::Button, "Add check",
                                               [add = actions.add_check](ui::Window& w) { add(w); })));
    return out;
}

// ---- The setup card ----

ui::AnyElement setup_card(
    const snapshot::SetupView& setup, const tolvane::models::ProjectId& project,
    const tolvane::models::TaskId& task, bool busy,
    std::function<void(const tolvane::models::ProjectId&, const tolvane::models::TaskId&)> rerun) {
    // Missing lines mean the command is still running; present lines, even an empty list, mean it
    // has failed. A command that failed without output therefore still gets the red card and its
    // "Run again" button.
    if (!setup.lines) {
        return ui::div()
            .id("setup-card")
            .flex_row()
            .items_start()
            .gap(px(8))
            .text_size(12)
            .child(ui::div().flex_shrink_0().padding_top(px(2)).child(
                icons::icon("icons/progress.svg", colour::MUTED, 12)))
            .child(ui::div()
                       .flex_1()
                       .flex_basis(px(0))
                       .min_width(px(0))
                       .text_color(colour::MUTED)
                       .child(ui::text(
                           fmt::format("Setting up the worktree since {}: {}", setup.when, setup.command))));
    }
    auto again = widgets::ghost_button("rerun-setup", "Run again", !busy)
                     .tooltip(widgets::tooltip(fmt::format("Run {} again", setup.command)));
    // The height is capped at 220 px and longer output scrolls inside the box, so a long log can't
    // push the rest of the panel far down.
    auto output = ui::div()
                      .id("setup-output")
                      .flex_col()
                      .max_height(px(220))
                      .overflow_y_scroll()
                      .padding(px(8))
                      .rounded(4)
                      .bg(colour::PANEL)
                      .font_family(std::string(ui::MONO_FAMILY))
                      .text_size(11)
                      .text_color(colour::MUTED);
    for (const auto& line : *setup.lines) std::move(output).child(ui::div().child(ui::text(line)));
    // The background is red at 0x1f / 255, or 31 / 255, about 12 % opacity, which leaves the red
    // title readable on it. The press closure takes over `rerun` and copies both ids, since the
    // parameters are references that may not last until the press.
    return ui::div()
        .id("setup-card")
        .flex_col()
        .gap(px(8))
        .padding(px(8))
        .rounded(4)
        .bg(colour::RED.with_alpha(0x1f / 255.0f))
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(px(8))
                   .text_size(12)
                   .child(icons::icon("icons/close.svg", colour::RED, 12))
                   .child(ui::div()
                              .flex_1()
                              .flex_basis(px(0))
                              .min_width(px(0))
                              .overflow_hidden()
                              .text_color(colour::RED)
                              .child(ui::text(fmt::format("The setup command failed {}", setup.when))))
                   // Pressed while busy too: the board refuses it and says why.
                   .child(rows::press(
                       std::move(again), NodeRole::Button, "Run the setup again",
                       [rerun = std::move(rerun), project, task](ui::Window&) { rerun(project, task); })))
        .child(std::move(output));
}

}  // namespace tolvane_board::task_panel::checks
