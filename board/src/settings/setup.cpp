// The Setup section: the setup command, and how its last run on the project's checkout went, with the
// end of its output when it failed and the ways on from there.

#include <fmt/format.h>

#include "settings/settings.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::settings {

using namespace settings_parts;
using semantics::NodeRole;
using semantics::on_press;
using snapshot::MainSetupView;
using Icon = icon_shapes::Icon;
using ui::px;

namespace {

// How long a setup run on the checkout may take, in minutes.
constexpr int LIMIT_MINUTES = 30;

// Keeps the last n lines in their order, or all of them when there are n or fewer. The sizes are
// compared before subtracting because they are unsigned: with 3 lines and n = 8, 3 - 8 would wrap
// to a huge offset, while here from is 0 and all three come back.
std::vector<std::string> last_lines(const std::vector<std::string>& lines, std::size_t n) {
    auto from = lines.size() > n ? lines.size() - n : 0;
    return {lines.begin() + static_cast<long>(from), lines.end()};
}

// A failed run leaves the switch instead of returning, so one test after it picks amber for a run
// stopped at its limit and red for another failure. setup_state_line and the notice in setup split
// failures the same way; change the three together, or the dot, the line and the notice will
// disagree.
ui::Color state_colour(const MainSetupView& run) {
    switch (run.state) {
        case MainSetupView::State::Running:
            return ACCENT;
        case MainSetupView::State::Done:
            return GREEN;
        case MainSetupView::State::Failed:
            break;
    }
    return setup_stopped_at_limit(run) ? AMBER : RED;
}

// ghost_button gets an empty label so that the icon can go in front of the text, both added as
// children.
ui::Div notice_button(ui::ElementId id, Icon icon, std::string text, bool enabled) {
    return widgets::ghost_button(std::move(id), "", enabled)
        .gap(px(5))
        .child(icons::icon(icon, MUTED, 12))
        .child(ui::text(std::move(text)));
}

}  // namespace

std::string setup_state_line(const MainSetupView& run) {
    switch (run.state) {
        case MainSetupView::State::Running:
            return fmt::format("{} · running", run.when);
        case MainSetupView::State::Done:
            return fmt::format("{} · finished", run.when);
        case MainSetupView::State::Failed:
            break;
    }
    // LIMIT_MINUTES only fills in the wording here; whether the run hit its limit is decided by
    // setup_stopped_at_limit. With when as "5m ago", such a run reads "5m ago · stopped at its
    // 30-minute limit".
    if (setup_stopped_at_limit(run))
        return fmt::format("{} · stopped at its {}-minute limit", run.when, LIMIT_MINUTES);
    return fmt::format("{} · failed", run.when);
}

// The failure notice depends on main_setup alone, while the LAST RUN part also needs a command to
// be set. After the command is cleared, a failed run therefore still shows its notice, with no row
// under it.
ui::AnyElement setup(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions) {
    bool busy = shown.busy;
    board::editing::Setting field_setting{.kind = board::editing::Setting::Kind::Setup};
    // An unset command becomes an empty string for the editor and the Edit button to start from.
    // The look below tests the optional itself, since it has to tell "not set" from a command.
    auto command = settings.setup.value_or("");
    FieldLook look = settings.setup
                         ? FieldLook{*settings.setup, true, false, false}
                         : FieldLook{"Not set: a fresh worktree is used as it is", false, true, false};
    // child() has to change the element in place: the statements below call
    // std::move(out).child(...), drop the result and go on using out.
    auto out = ui::div()
                   .flex_col()
                   .gap(px(14))
                   .child(pane_header("Setup", Icon::Package,
                                      "once in each new worktree, before agents, checks or servers"))
                   .child(editable(field_setting, command, std::move(look), "Enter",
                                   "split like a shell command; leave it empty for none", shown, actions));

    const auto& run = settings.main_setup;
    if (run && run->state == MainSetupView::State::Failed) {
        // One flag settles the colour, heading, extra hint, tone and icon, and the words handed to
        // the fix task.
        bool limit = setup_stopped_at_limit(*run);
        auto body = ui::div().flex_col().gap(px(6)).child(
            ui::div()
                .text_color(limit ? AMBER : RED)
                .child(ui::text(
                    limit ? fmt::format("Stopped at its {}-minute limit, on your checkout", LIMIT_MINUTES)
                          : std::string("Failed on your checkout"))));
        // The notice has room for the last eight lines only, and a run that printed nothing gets
        // no box.
        if (!run->output.empty()) std::move(body).child(tail_box(last_lines(run->output, 8)));
        if (limit)
            std::move(body).child(small(
                "Setup has to finish before agents start. If it starts a server, that belongs in Preview."));
        // These handlers run on a later press, when this function has returned, so each holds its
        // own copies of the callback and the values it passes on.
        auto buttons =
            ui::div()
                .flex_row()
                .flex_wrap()
                .items_center()
                .gap(px(6))
                .child(on_press(
                    notice_button("setup-edit", Icon::Pen, "Edit", !busy), NodeRole::Button,
                    "Edit the setup command",
                    [edit = actions.edit, field_setting, command](const ui::ClickEvent&, ui::Window& window) {
                        edit(field_setting, command, window);
                    }))
                .child(on_press(notice_button("setup-run", Icon::Play, "Run it", !busy), NodeRole::Button,
                                "Run it on your checkout", call(actions.run_setup)))
                .child(on_press(notice_button("setup-fix", Icon::Task, "Fix with a task", !busy),
                                NodeRole::Button, "Fix with a task",
                                [fix = actions.fix_with_task, limit, lines = run->output](
                                    const ui::ClickEvent&, ui::Window&) {
                                    // Hands over the whole output, not just the eight lines shown
                                    // above, so the task has the start of the failure too.
                                    fix("setup", limit ? "doesn't finish" : "fails", lines);
                                }));
        std::move(body).child(std::move(buttons));
        std::move(out).child(
            notice(limit ? Tone::Warning : Tone::Bad, limit ? Icon::Warning : Icon::Close, std::move(body)));
    }

    if (settings.setup) {
        std::move(out).child(widgets::label("LAST RUN"));
        // Without a recorded run there is no state to colour or describe, and both state_colour
        // and setup_state_line need one, so this branch offers a first run instead.
        if (!run) {
            std::move(out).child(
                ui::div()
                    .flex_row()
                    .items_center()
                    .gap(px(8))
                    .child(small("Not run on your checkout yet"))
                    .child(on_press(link("setup-run-first", Icon::Play, "Run it"), NodeRole::Button,
                                    "Run it on your checkout", call(actions.run_setup))));
        } else {
            auto row = list_row(true)
                           .child(dot(state_colour(*run)))
                           .child(ui::div()
                                      .flex_col()
                                      .flex_1()
                                      .min_width(px(0))
                                      .child(ui::div().text_size(12).text_color(BRIGHT).child(
                                          ui::text("Your checkout")))
                                      .child(sub(setup_state_line(*run))))
                           .child(on_press(link("setup-run-again", Icon::Again, "Run it"), NodeRole::Button,
                                           "Run it on your checkout", call(actions.run_setup)));
            std::move(out).child(rows_box().child(std::move(row)));
        }
    }
    std::move(out).child(
        small(fmt::format("It has {} minutes to finish. Keep what it makes ignored by git.", LIMIT_MINUTES)));
    return out;
}

}  // namespace tolvane_board::settings
