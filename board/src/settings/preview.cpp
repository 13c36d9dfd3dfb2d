// The Preview section: the project's servers with their readiness and their state on the checkout, the
// server form under the row being edited or under a new row, and the development login at the end.

#include <fmt/format.h>

#include "input/elements.hpp"
#include "models/quoted.hpp"
#include "settings/settings.hpp"
#include "ui/fonts.hpp"
#include "ui/platform.hpp"
#include "ui/style.hpp"
#include "ui/text.hpp"
#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::settings {

using namespace settings_parts;
using semantics::NodeRole;
using semantics::on_press;
using snapshot::ServerSetting;
using Icon = icon_shapes::Icon;
using ReadyKind = board::editing::ReadyKind;
using ui::px;

namespace {

// The buttons a row shows only while the pointer is over it, keeping their place meanwhile.
ui::Div shown_on_hover(ui::Div element, const std::string& group) {
    // The buttons stay in the layout at opacity 0 and turn opaque while the pointer is anywhere
    // over the element that carries the same group name, so `group` has to be the name the row
    // gives itself.
    return std::move(element).opacity(0).group_hover(group, [](ui::StyleRefinement& s) { s.opacity = 1.0f; });
}

// The first entry with the server's name decides: amber while starting, green once ready, red in
// every other state. A server with no entry gives nullopt, which the row shows as no dot at all,
// so "not known" and "red" stay apart.
std::optional<ui::Color> status_colour(const std::vector<tolvane::preview::servers::ServerStatus>& statuses,
                                       const std::string& name) {
    for (const auto& s : statuses) {
        if (s.name != name) continue;
        if (s.state.is_starting()) return AMBER;
        if (s.state.is_ready()) return GREEN;
        return RED;
    }
    return std::nullopt;
}

// Builds one server's row, with the form joined beneath it when this is the server being edited.
// `index` feeds the element ids and the hover group, so it has to differ between the rows of one
// frame; index 0 also marks the first row of the box.
ui::AnyElement server_row(const Shown& shown, const ServerSetting& server, std::size_t index,
                          const Actions& actions) {
    bool busy = shown.busy;
    // A group of its own for each row, as "server-0" and "server-1": with a shared name, hovering
    // one row would show the buttons of them all.
    auto group = fmt::format("server-{}", index);
    // The handlers run after this function has returned, so they capture copies of the action and
    // of what they need from the server: the whole setting for editing, since the form starts from
    // it, and just the name for removing.
    auto buttons =
        ui::div()
            .flex_row()
            .items_center()
            .flex_shrink_0()
            .child(on_press(widgets::ghost_button(ui::ElementId("edit-server", index), "Edit", !busy),
                            NodeRole::Button, "Edit",
                            [edit = actions.edit_server, server](const ui::ClickEvent&, ui::Window& window) {
                                edit(server, window);
                            }))
            .child(on_press(widgets::ghost_button(ui::ElementId("remove-server", index), "×", !busy)
                                .tooltip(widgets::tooltip("Remove this server")),
                            NodeRole::Button, "Remove this server",
                            [remove = actions.remove_server, name = server.name](
                                const ui::ClickEvent&, ui::Window&) { remove(name); }));
    // The middle column may shrink below the width of its text (minimum width 0) while the buttons
    // may not, so a long command gives way before the buttons do.
    auto row = list_row(index == 0)
                   .group(group)
                   .child(icons::icon(Icon::Terminal, DIM, 12))
                   .child(ui::div()
                              .flex_col()
                              .flex_1()
                              .min_width(px(0))
                              .child(ui::div().text_size(12).text_color(BRIGHT).child(ui::text(server.name)))
                              .child(sub(server.command)))
                   .child(shown_on_hover(std::move(buttons), group))
                   .child(pill(PillKind::Plain, std::nullopt, readiness_text(server)));
    // These statuses are of the servers on the project's own checkout. The dot goes in after the
    // readiness pill, so it ends the row.
    if (auto colour = status_colour(shown.main_statuses, server.name)) std::move(row).child(dot(*colour));
    // `editing` can hold another kind of form or field as well; get_if then gives null, and the
    // row is drawn plain.
    const auto* form = shown.editing ? std::get_if<board::editing::Server>(&*shown.editing) : nullptr;
    // `existing` holds the name of the server the form was opened for, and is compared with the
    // saved name, not with what the name input now holds, so typing a new name leaves the form
    // under its row. A form for a new server has no `existing` and matches no row here.
    if (form && form->existing && *form->existing == server.name)
        return opened(std::move(row), server_form(shown, actions));
    return row;
}

}  // namespace

// Words the condition by its kind, using `ready` as a path, a piece of output or a command. For
// example, Path with "/health" gives "ready at /health", and Command with "pg_isready" gives
// "ready when `pg_isready` succeeds".
std::string readiness_text(const ServerSetting& server) {
    switch (server.ready_kind) {
        case ServerSetting::ReadyKind::Path:
            // An empty path is shown as the root, "ready at /", so that the sentence never ends in
            // nothing.
            return fmt::format("ready at {}", server.ready.empty() ? std::string("/") : server.ready);
        case ServerSetting::ReadyKind::Output:
            return fmt::format("ready when it prints {}", tolvane::models::quote(server.ready));
        // Command leaves the switch for the return at the end, which gives the function a result
        // on every path without a default case that would keep the compiler from pointing out an
        // unhandled kind.
        case ServerSetting::ReadyKind::Command:
            break;
    }
    return fmt::format("ready when `{}` succeeds", server.ready);
}

namespace {

// How wide a monospace input is to show `placeholder` whole: its text, and its padding and border.
float input_width(const std::string& placeholder) {
    // The run has to cover the whole text, in bytes, and use the input's monospace font, or the
    // measured width would not be that of the placeholder as drawn.
    ui::TextRun run{.len = placeholder.size(),
                    .font = ui::Font{std::string(ui::MONO_FAMILY), ui::WEIGHT_REGULAR, false}};
    // The position of the index just past the last byte is the width of the whole shaped line.
    float text = ui::text_system()
                     .shape_line(placeholder, input::FONT_SIZE, {&run, 1})
                     .x_for_index(placeholder.size());
    // Padding of 8 on both sides, and 2 for the borders: a text 120 wide needs an input of 138.
    // These numbers have to follow the input's own style, or the placeholder is cut off or the row
    // wraps too early.
    return text + 2 * 8 + 2;
}

}  // namespace

// Draws the open server form, for a saved server and a new one alike. The form's state lives with
// the board: the inputs are views the form already holds, and the segments only call actions, so
// nothing typed or chosen is kept here between frames.
ui::AnyElement server_form(const Shown& shown, const Actions& actions) {
    const auto* form = shown.editing ? std::get_if<board::editing::Server>(&*shown.editing) : nullptr;
    // With no server form open there is nothing to draw, and an empty element stands in, so
    // callers need not check first.
    if (!form) return ui::div();

    struct Runs {
        bool service;
        std::string_view id;
        std::string_view label;
    };
    static constexpr Runs RUNS[] = {{false, "runs-sandboxed", "the app, in the sandbox"},
                                    {true, "runs-service", "a service, outside it"}};
    std::vector<ui::AnyElement> runs;
    // Each segment carries its own value, so a press sets that choice outright instead of flipping
    // the current one, and pressing the chosen segment again asks for the same state.
    for (std::size_t i = 0; i < std::size(RUNS); ++i) {
        const auto& r = RUNS[i];
        runs.push_back(
            on_press(segment(std::string(r.id), std::string(r.label), form->service == r.service, i == 0),
                     NodeRole::Choice, std::string(r.label),
                     [set = actions.set_server_runs, service = r.service](const ui::ClickEvent&,
                                                                          ui::Window&) { set(service); }));
    }
    auto kind_row = ui::div().flex_row().items_center().gap(px(8)).child(segmented(std::move(runs)));
    // The amber note appears as soon as the service choice is made, before the form is saved.
    if (form->service)
        std::move(kind_row).child(ui::div().text_size(12).text_color(AMBER).child(
            ui::text("full access to this machine, as Docker needs")));

    struct Ready {
        ReadyKind kind;
        std::string_view id;
        std::string_view label;
    };
    // The command choice has to stay last: it is the one the loop may skip, and the first segment
    // is told by `i == 0`, which must therefore belong to an entry that is always offered.
    static constexpr Ready READY[] = {{ReadyKind::Path, "ready-http", "a path answers"},
                                      {ReadyKind::Output, "ready-output", "its output says"},
                                      {ReadyKind::Command, "ready-command", "a command succeeds"}};
    std::vector<ui::AnyElement> ready;
    for (std::size_t i = 0; i < std::size(READY); ++i) {
        const auto& r = READY[i];
        // Readiness by a command is offered for services alone: a sandboxed app gets two segments
        // here, a service three.
        if (r.kind == ReadyKind::Command && !form->service) continue;
        ready.push_back(
            on_press(segment(std::string(r.id), std::string(r.label), form->ready == r.kind, i == 0),
                     NodeRole::Choice, std::string(r.label),
                     [set = actions.set_ready_kind, kind = r.kind](const ui::ClickEvent&, ui::Window&) {
                         set(kind);
                     }));
    }
    // The row fills its field, so that the input takes what the segments leave of it; where that can't
    // hold the input's placeholder whole, the input takes a line of its own under them.
    auto ready_row = ui::div()
                         .flex_row()
                         .flex_wrap()
                         .width_full()
                         .items_center()
                         .gap(px(8))
                         .child(segmented(std::move(ready)))
                         .child(ui::div()
                                    .id("server-ready")
                                    .flex_grow(1)
                                    .flex_shrink(1)
                                    .flex_basis(px(input_width(form->ready_text.read().placeholder)))
                                    .min_width(px(0))
                                    .child(ui::view(form->ready_text)));

    // `existing` decides just the word beside Enter here, "save" or "add"; the fields are the same
    // for both.
    return ui::div()
        .flex_col()
        .gap(px(8))
        .child(kv("Name", ui::view(form->name)))
        .child(kv("Kind", std::move(kind_row)))
        .child(kv("Command", ui::view(form->command)))
        .child(kv("Ready when", std::move(ready_row)))
        .child(kv("Other ports", ui::view(form->ports)))
        .child(keys("Enter", form->existing ? "save" : "add",
                    "each other port's name is given a port as PORT_<NAME>"));
}

// Puts the section together: the box of servers, then either the open form or the link that opens
// one, then the login. An open server form belongs to one place, under its own row or under the
// row for a new server.
ui::AnyElement preview(const Shown& shown, const snapshot::ProjectSettings& settings,
                       const Actions& actions) {
    const auto* form = shown.editing ? std::get_if<board::editing::Server>(&*shown.editing) : nullptr;
    auto out = ui::div().flex_col().gap(px(14)).child(
        pane_header("Preview", Icon::Play, "to try a task's work, and for agents to show it"));
    // An open form without an `existing` name is for a server not saved yet, so no row in the
    // settings stands for it.
    bool new_row = form && !form->existing;
    // The box is also needed for a project without servers once a new one is being added, as the
    // form hangs under a row inside it.
    if (!settings.servers.empty() || new_row) {
        auto box = rows_box();
        for (std::size_t i = 0; i < settings.servers.size(); ++i)
            std::move(box).child(server_row(shown, settings.servers[i], i, actions));
        if (new_row) {
            // The new row counts as the first of the box only if no server comes before it.
            auto row = list_row(settings.servers.empty())
                           .child(ui::div().text_size(12).text_color(BRIGHT).child(ui::text("A new server")));
            std::move(box).child(opened(std::move(row), server_form(shown, actions)));
        }
        std::move(out).child(std::move(box));
    }
    // While a server form is open, both the explanation for an empty list and the link to add a
    // server are left out, so the link can't start a second form over the one being filled in.
    if (!form) {
        if (settings.servers.empty())
            std::move(out).child(
                small("No servers: tasks can't be tried in the preview. A server gets a free port "
                      "as PORT, and one more as PORT_<NAME> for each of its other ports."));
        // Passing nullopt in place of a setting is what asks for a new server; the Edit buttons
        // pass the server itself to the same action.
        std::move(out).child(
            on_press(link("add-server", Icon::Plus, "Add a server"), NodeRole::Button, "Add a server",
                     [edit = actions.edit_server](const ui::ClickEvent&, ui::Window& window) {
                         edit(std::nullopt, window);
                     }));
    }
    std::move(out).child(login(shown, settings, actions));
    return out;
}

// ---- The development login ----

namespace {

// The tooltip and the accessible label share one text, such as "Copy the username", since the
// visible word is only "Copy". The handler owns its copy of the value, because it runs after the
// frame was built.
ui::AnyElement copy_link(ui::ElementId id, std::string word, std::string value) {
    auto label = fmt::format("Copy the {}", word);
    return on_press(link(std::move(id), std::nullopt, "Copy").tooltip(widgets::tooltip(label)),
                    NodeRole::Button, label, [value = std::move(value)](const ui::ClickEvent&, ui::Window&) {
                        ui::platform().clipboard->write_text(value);
                    });
}

}  // namespace

ui::AnyElement login(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions) {
    // A project without a login gets an empty element, which lets preview() add this part
    // unconditionally.
    if (!settings.login) return ui::div();
    const auto& [user, password] = *settings.login;
    // Governs the password pill and the Show or Hide link only. The dots are a constant, so they
    // don't tell the password's length, and Copy writes the real password even while they are
    // shown.
    bool revealed = shown.reveal_password;
    auto show =
        on_press(link("show-login-password", std::nullopt, revealed ? "Hide" : "Show"), NodeRole::Button,
                 revealed ? "Hide the password" : "Show the password", call(actions.flip_password));
    return ui::div()
        .flex_col()
        .gap(px(10))
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(px(4))
                   .child(icons::icon(Icon::Key, DIM, 12))
                   .child(widgets::label("SIGNS IN AS")))
        .child(kv("Username", ui::div()
                                  .flex_row()
                                  .items_center()
                                  .gap(px(6))
                                  .child(pill(PillKind::Mono, std::nullopt, user))
                                  .child(copy_link("copy-login-username", "username", user))))
        .child(kv("Password", ui::div()
                                  .flex_row()
                                  .items_center()
                                  .gap(px(6))
                                  .child(pill(PillKind::Mono, std::nullopt,
                                              revealed ? password : std::string(PASSWORD_DOTS)))
                                  .child(copy_link("copy-login-password", "password", password))
                                  .child(std::move(show))))
        .child(small("Made by Tolvane. The setup command and servers get it as TOLVANE_LOGIN_USERNAME and "
                     "TOLVANE_LOGIN_PASSWORD, for the seed data to create; agents sign in with it without "
                     "seeing it."));
}

}  // namespace tolvane_board::settings
