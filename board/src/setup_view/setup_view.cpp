/*
 * Decides whether the agent set-up page takes the board's place, and draws it. shown turns the
 * dismissal, the agents' status and the last known problem into what to show, or nothing; render
 * gets the words for that problem from agent_setup::page and calls step for each instruction. No
 * state is kept here: the buttons call back through Actions or go to the platform's clipboard and
 * desktop, and a change appears once shown and render are called again with new values.
 */
#include "setup_view/setup_view.hpp"

#include <fmt/format.h>

#include "ui/color.hpp"
#include "ui/platform.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::setup_view {

namespace {
constexpr ui::Color BACKDROP = ui::Color::rgb(0x282c33);
constexpr ui::Color MUTED = ui::Color::rgb(0xa9afbc);
constexpr ui::Color NUMBER = ui::Color::rgb(0x878a98);
constexpr ui::Color TEXT = ui::Color::rgb(0xdce0e5);
constexpr ui::Color COMMAND_FILL = ui::Color::rgb(0x2f343e);
constexpr ui::Color COMMAND_BORDER = ui::Color::rgb(0x363c46);
}  // namespace

// A dismissal wins over any problem. Otherwise a current problem is shown as it is, and a
// remembered one while the agents are starting. So after "Check again" the status can go from
// NotSetUp to Starting and the page stays, with checking set, instead of flashing to the board and
// back.
std::optional<Shown> shown(bool dismissed, const agents::AgentsStatus& status,
                           const std::optional<agents::SetupProblem>& last_problem) {
    if (dismissed) return std::nullopt;
    if (auto* not_set_up = std::get_if<agents::NotSetUp>(&status)) return Shown{not_set_up->problem, false};
    // Starting with no remembered problem shows the board, as there is nothing yet to explain.
    if (std::holds_alternative<agents::Starting>(status) && last_problem) return Shown{*last_problem, true};
    return std::nullopt;
}

// The index counts from 0: it is shown as index + 1 and also goes into the Copy button's id, which
// keeps the buttons of several steps apart.
ui::AnyElement step(std::size_t index, const agent_setup::Step& s) {
    auto body = ui::div().flex_col().gap(ui::px(6)).flex_grow(1).child(ui::text(s.text));
    if (s.command) {
        // The press handler takes a copy of this string. The step belongs to a page that render
        // builds as a local and that is gone by the time anyone presses Copy.
        std::string command(*s.command);
        std::move(body).child(
            ui::div()
                .flex_row()
                .items_center()
                .gap(ui::px(8))
                .padding(ui::px(8))
                .bg(COMMAND_FILL)
                .border(1)
                .border_color(COMMAND_BORDER)
                .rounded(4)
                .child(ui::div()
                           .flex_grow(1)
                           .font_family("IBM Plex Mono")
                           .text_size(12)
                           .child(ui::text(command)))
                .child(semantics::on_press(
                    widgets::ghost_button(ui::ElementId("setup-copy", index), "Copy", true)
                        .tooltip(widgets::tooltip("Copy the command")),
                    semantics::NodeRole::Button, "Copy", [command](const ui::ClickEvent&, ui::Window&) {
                        ui::platform().clipboard->write_text(command);
                    })));
    }
    return ui::div()
        .flex_row()
        .gap(ui::px(4))
        .child(ui::div()
                   .width(ui::px(20))
                   .flex_shrink(0)
                   .text_color(NUMBER)
                   .child(ui::text(fmt::format("{}.", index + 1))))
        .child(std::move(body));
}

ui::AnyElement render(const Shown& shown, const Actions& actions) {
    // Built afresh on each call and dropped at the end, so the elements and handlers below are
    // given strings of their own.
    auto content = agent_setup::page(shown.problem);
    auto column =
        ui::div()
            .flex_col()
            .gap(ui::px(14))
            .width_full()
            .max_width(ui::px(560))
            .child(widgets::label("SET UP AGENTS"))
            .child(ui::div().text_size(22).font_weight(600).child(ui::text(std::string(content.title))))
            .child(ui::div().text_color(MUTED).child(ui::text(content.why)));
    for (std::size_t i = 0; i < content.steps.size(); ++i) std::move(column).child(step(i, content.steps[i]));

    // While a check runs the button keeps its id but is disabled and has no handler, so a second
    // press can't start another check.
    ui::Div check =
        shown.checking
            ? widgets::primary_button("setup-check-again", "Checking…", false)
            : semantics::on_press(
                  widgets::primary_button("setup-check-again", "Check again", true),
                  semantics::NodeRole::Button, "Check again",
                  [check_again = actions.check_again](const ui::ClickEvent&, ui::Window&) { check_again(); });
    // One copy serves both the tooltip, which shows where the link leads, and the handler; whether
    // the desktop managed to open it is ignored.
    std::string url(content.guide_url);
    auto docs = semantics::on_press(
        widgets::secondary_button("setup-docs", std::string(content.guide_label), true)
            .gap(ui::px(4))
            .child(icons::icon("icons/external.svg", MUTED, 12))
            .tooltip(widgets::tooltip(url)),
        semantics::NodeRole::Link, std::string(content.guide_label),
        [url](const ui::ClickEvent&, ui::Window&) { (void)ui::platform().desktop->open_url(url); });
    auto dismiss = semantics::on_press(
        widgets::ghost_button("setup-dismiss", "Continue without agents", true)
            .text_color(MUTED)
            .tooltip(widgets::tooltip("Use the board without agents; the status bar brings this back")),
        semantics::NodeRole::Button, "Continue without agents",
        [dismiss = actions.dismiss](const ui::ClickEvent&, ui::Window&) { dismiss(); });
    // The empty growing element takes up the spare width, which sets "Continue without agents" at
    // the far end, away from the other two.
    std::move(column).child(ui::div()
                                .flex_row()
                                .items_center()
                                .gap(ui::px(8))
                                .child(std::move(check))
                                .child(std::move(docs))
                                .child(ui::div().flex_grow(1))
                                .child(std::move(dismiss)));
    // The page scrolls as a whole. Its two children are told not to shrink, so in a short window
    // they keep their height and overflow into the scroll instead of being squeezed.
    return ui::div()
        .id("agent-setup")
        .size_full()
        .flex_col()
        .bg(BACKDROP)
        .text_color(TEXT)
        // A short window still reaches the buttons under the steps.
        .overflow_y_scroll()
        .child(ui::div().height(ui::px(36)).flex_shrink(0))
        .child(ui::div()
                   .flex_row()
                   .flex_shrink(0)
                   .justify_center()
                   .padding_x(ui::px(24))
                   .padding_bottom(ui::px(24))
                   .child(std::move(column)));
}

}  // namespace tolvane_board::setup_view
