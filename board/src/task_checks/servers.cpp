/*
 * Builds the rows, pills and buttons of a task's servers, and the thin panel beside the live
 * preview, from the state passed in on each call. Servers are listed from the task's detail and
 * joined by name to their statuses, so one without a status still gets its row, as stopped. That
 * lookup decides the pill, the detail line, the buttons and whether a log shows. Presses call the
 * handlers in `Actions`, except the Browser button, which goes straight to the desktop.
 */
#include "task_checks/servers.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "panel_blocks/blocks.hpp"
#include "task_checks/rows.hpp"
#include "ui/fonts.hpp"
#include "ui/platform.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel::servers {

using namespace panel_blocks;
using semantics::NodeRole;
using snapshot::TaskDetail;
using tolvane::preview::Workspace;
using ui::px;

namespace {

// The empty list is static because a reference is returned and `status_of` hands out pointers into
// the list: a local one would be gone before the caller reads it. Null `statuses` thus reads the
// same as no server running.
const std::vector<ServerStatus>& statuses_of(const Shown& shown) {
    static const std::vector<ServerStatus> none;
    return shown.statuses ? *shown.statuses : none;
}

// A log counts only while its server has a status, so a log kept for a server without one stays
// hidden. An exited server still has a status, so its last lines show. An unset `log` callback, a
// null log and a log without lines all give null, which leaves callers a single test.
const server_log::ServerLog* shown_log(const Shown& shown, const std::string& name) {
    if (!status_of(statuses_of(shown), name) || !shown.log) return nullptr;
    const auto* log = shown.log(name);
    if (!log || log->lines->empty()) return nullptr;
    return log;
}

ui::AnyElement log_box(const Shown& shown, const server_log::ServerLog& log, std::string id) {
    // Short output is a box as tall as its lines; longer output scrolls inside 320 px.
    return server_log::render(std::move(id), 320, log, shown.log_handler);
}

// Changes only ASCII A to Z, whatever the locale, and leaves other bytes alone, so UTF-8 text
// stays whole. It makes ids from button labels: "Restart" on `web` gives `restart-server-web`.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

ui::AnyElement server_row(const Shown& shown, const Actions& actions, const std::string& name,
                          const std::string& description, bool busy) {
    const auto* status = status_of(statuses_of(shown), name);
    auto head = ui::div()
                    .flex_row()
                    .items_center()
                    .gap(px(8))
                    .min_height(px(22))
                    .child(ui::div().text_size(12).child(ui::text(name)))
                    .child(state_pill(status))
                    .child(ui::div().flex_1())
                    .children(one_server_buttons(name, status, busy, actions));
    // A service shows its port and has no page to open, and a server still starting or already
    // exited gets no open buttons either.
    if (status && status->state.is_ready() && !status->service)
        std::move(head).child(open_buttons(fmt::format("task-{}", name), status->url, !busy, actions));
    // The detail line may shrink below its text's width (`min_width` 0) and is cut off on one
    // line, so a long address or description doesn't widen the row.
    auto row = ui::div()
                   .id("task-server-" + name)
                   .flex_col()
                   .gap(px(2))
                   .child(std::move(head))
                   .child(ui::div()
                              .min_width(px(0))
                              .overflow_hidden()
                              .whitespace_nowrap()
                              .truncate()
                              .font_family(std::string(ui::MONO_FAMILY))
                              .text_size(11)
                              .text_color(colour::DIM)
                              .child(ui::text(detail_line(status, description))));
    if (const auto* log = shown_log(shown, name))
        std::move(row).child(log_box(shown, *log, "task-log-" + name));
    return row;
}

}  // namespace

// Gives the first match if a name occurs twice. The pointer leads into `statuses`, so it holds
// only until that vector changes or goes away.
const ServerStatus* status_of(const std::vector<ServerStatus>& statuses, const std::string& name) {
    for (const auto& s : statuses)
        if (s.name == name) return &s;
    return nullptr;
}

// Null is tested first because the other tests read through the pointer. What is neither starting
// nor ready has exited, and the pill then says the state's own message instead of a fixed word.
PillLook pill_look(const ServerStatus* status) {
    if (!status) return {"stopped", colour::DIM, "icons/circle.svg"};
    if (status->state.is_starting()) return {"starting", colour::AMBER, "icons/progress.svg"};
    if (status->state.is_ready()) return {"ready", colour::GREEN, "icons/check.svg"};
    return {status->state.how, colour::RED, "icons/close.svg"};
}

ui::AnyElement state_pill(const ServerStatus* status) {
    auto look = pill_look(status);
    return ui::div()
        .flex_row()
        .flex_grow(0)
        .flex_shrink_0()
        .items_center()
        .gap(px(4))
        .height(px(18))
        .padding_x(px(6))
        .rounded(9)
        .text_size(11)
        .bg(look.colour.with_alpha(colour::TINT))
        .text_color(look.colour)
        .child(icons::icon(look.icon, look.colour, 12))
        .child(ui::text(std::move(look.text)));
}

// An exited server has a status too, so it keeps its address or port here and doesn't fall back to
// the bare description. A service on port 9000 described as "Queue" reads "port 9000 · Queue".
std::string detail_line(const ServerStatus* status, const std::string& description) {
    if (!status) return description;
    if (status->service) return fmt::format("port {} · {}", status->port, description);
    return fmt::format("{} · {}", status->url, description);
}

// The two flags come from different lists. `start` walks the task's servers, since one that isn't
// running may have no status to find; `stop` walks the statuses. With `web` ready, `api` exited
// and `db` without a status, both are true; with all three starting, only `stop` is.
Heading heading(const TaskDetail& detail, const std::vector<ServerStatus>& statuses) {
    Heading out;
    for (const auto& [name, description] : detail.servers) {
        const auto* s = status_of(statuses, name);
        if (!s || s->state.is_exited()) out.start = true;
    }
    // Starting counts as running here, so a server that never becomes ready can still be stopped.
    for (const auto& s : statuses)
        if (!s.state.is_exited()) out.stop = true;
    return out;
}

std::vector<ui::AnyElement> one_server_buttons(const std::string& name, const ServerStatus* status, bool busy,
                                               const Actions& actions) {
    // Pairs a label with the member of `Actions` it calls, so one loop builds all the buttons and
    // a further one needs only another entry in the lists below.
    struct Button {
        std::string_view label;
        ui::Handler<void(const std::string&)> Actions::*action;
    };
    std::vector<Button> buttons;
    // An exited server gets the same lone Start as one without a status.
    if (status && !status->state.is_exited())
        buttons = {{"Restart", &Actions::restart}, {"Stop", &Actions::stop}};
    else
        buttons = {{"Start", &Actions::start}};
    std::vector<ui::AnyElement> out;
    for (const auto& b : buttons) {
        // The whole phrase, such as "Stop web", is both tooltip and accessible label, since the
        // word on the button alone is the same in other rows.
        auto said = fmt::format("{} {}", b.label, name);
        // Dimmed while busy, and pressed all the same: the board refuses it and says why.
        auto button = widgets::ghost_button(fmt::format("{}-server-{}", lower(b.label), name),
                                            std::string(b.label), !busy)
                          .tooltip(widgets::tooltip(said));
        // The closure keeps its own copies of the handler and the name: it runs on a later press,
        // when the references passed in here may be gone.
        out.push_back(rows::press(std::move(button), NodeRole::Button, said,
                                  [act = actions.*(b.action), name](ui::Window&) { act(name); }));
    }
    return out;
}

// `enabled` only sets how Preview looks: both buttons keep their press actions, and Browser
// doesn't use it. `prefix` keeps the ids of different rows apart: `task-web` gives
// `task-web-preview` and `task-web-browser`.
ui::AnyElement open_buttons(const std::string& prefix, const std::string& address, bool enabled,
                            const Actions& actions) {
    auto preview = widgets::ghost_button(prefix + "-preview", "Preview", enabled)
                       .tooltip(widgets::tooltip(fmt::format("Open {} in a preview here", address)));
    auto browser = widgets::control(prefix + "-browser", "Browser")
                       .gap(px(4))
                       .text_color(colour::MUTED)
                       .hover([](ui::StyleRefinement& s) {
                           s.background = std::optional<ui::Color>(colour::BORDER);
                           s.text.color = colour::BODY;
                       })
                       .child(icons::icon("icons/external.svg", colour::MUTED, 12))
                       .tooltip(widgets::tooltip(fmt::format("Open {} in your web browser", address)));
    return ui::div()
        .flex_row()
        .flex_grow(0)
        .flex_shrink_0()
        .items_center()
        .gap(px(2))
        .child(rows::press(std::move(preview), NodeRole::Link, "Preview",
                           [open = actions.open_preview, address](ui::Window& w) { open(address, w); }))
        .child(rows::press(std::move(browser), NodeRole::Link, "Browser",
                           [address](ui::Window&) { (void)ui::platform().desktop->open_url(address); }));
}

ui::AnyElement servers(const TaskDetail& detail, bool busy, const Shown& shown, const Actions& actions) {
    auto offered = heading(detail, statuses_of(shown));
    auto buttons = ui::div().flex_row().gap(px(4));
    if (!detail.servers.empty() && offered.start)
        std::move(buttons).child(rows::press(
            widgets::ghost_button("start-servers", "Start all", !busy)
                .tooltip(widgets::tooltip("Run the servers from this task's worktree")),
            NodeRole::Button, "Start all", [start = actions.start_all](ui::Window&) { start(); }));
    // Not tied to the task's list of servers: a status that isn't exited is enough to offer this
    // button.
    if (offered.stop)
        std::move(buttons).child(rows::press(widgets::ghost_button("stop-servers", "Stop all", !busy)
                                                 .tooltip(widgets::tooltip("Stop the servers")),
                                             NodeRole::Button, "Stop all",
                                             [stop = actions.stop_all](ui::Window&) { stop(); }));
    auto out = part("icons/terminal.svg", "Servers", ui::AnyElement(std::move(buttons))).id("servers");
    for (const auto& [name, description] : detail.servers)
        std::move(out).child(server_row(shown, actions, name, description, busy));
    return out;
}

// ---- Beside the live preview ----

server_log::LogKey preview_output_key() {
    return {Workspace::main(tolvane::models::ProjectId{}), ""};
}

// Keeps the order of the task's servers. It applies the same test as the rows do, which is what
// lets `preview_servers` dereference `shown_log` for each name returned.
std::vector<std::string> with_output(const Shown& shown, const TaskDetail& detail) {
    std::vector<std::string> out;
    for (const auto& [name, description] : detail.servers)
        if (shown_log(shown, name)) out.push_back(name);
    return out;
}

ui::AnyElement preview_servers(const TaskDetail& detail, const Shown& shown, const Actions& actions) {
    auto printed = with_output(shown, detail);
    auto header = ui::div().flex_row().items_center().gap(px(12)).height(px(30)).padding_x(px(12)).child(
        widgets::label("SERVERS"));
    for (const auto& [name, description] : detail.servers)
        std::move(header).child(ui::div()
                                    .id("preview-server-" + name)
                                    .flex_row()
                                    .items_center()
                                    .gap(px(4))
                                    .child(ui::div().text_size(12).child(ui::text(name)))
                                    .child(state_pill(status_of(statuses_of(shown), name))));
    std::move(header).child(ui::div().flex_1());
    auto toggle =
        widgets::ghost_button("preview-logs", shown.output_open ? "Hide output" : "Output", !printed.empty())
            .tooltip(widgets::tooltip("What the servers printed"));
    // With nothing printed the toggle is dimmed and gets no press action at all, unlike the
    // buttons dimmed while busy. When it can be pressed, its accessible label stays "Output"
    // whichever way the visible text reads.
    if (printed.empty()) {
        std::move(header).child(std::move(toggle));
    } else {
        std::move(header).child(rows::press(std::move(toggle), NodeRole::Disclosure, "Output",
                                            [flip = actions.flip_output](ui::Window&) { flip(); }));
    }
    auto panel = ui::div()
                     .id("preview-servers")
                     .flex_col()
                     .flex_grow(0)
                     .flex_shrink_0()
                     .border_top(1)
                     .border_color(colour::BORDER)
                     .child(std::move(header));
    // Both tests are needed: the open flag is kept across tasks, so it can be set while this
    // task's servers have printed nothing.
    if (!printed.empty() && shown.output_open) {
        // The pane stops at 240 px and scrolls as a whole. The logs refuse to shrink, so several
        // of them run past that height and scroll, where they would otherwise be squeezed to fit.
        auto pane = ui::div()
                        .id("preview-logs-pane")
                        .flex_col()
                        .gap(px(8))
                        .max_height(px(240))
                        .overflow_y_scroll()
                        .padding_x(px(12))
                        .padding_bottom(px(8));
        for (const auto& name : printed)
            std::move(pane).child(
                ui::div()
                    .flex_col()
                    .flex_shrink_0()
                    .gap(px(4))
                    .child(ui::div().text_size(11).text_color(colour::MUTED).child(ui::text(name)))
                    .child(log_box(shown, *shown_log(shown, name), "preview-log-" + name)));
        std::move(panel).child(std::move(pane));
    }
    return panel;
}

}  // namespace tolvane_board::task_panel::servers
