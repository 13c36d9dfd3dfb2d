#include "task_checks/servers.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "log_view/server_log.hpp"
#include "task_panel/blocks.hpp"
#include "ui/fonts.hpp"
#include "ui/platform.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::inspector::servers {

using board::ServerAction;
using semantics::NodeRole;
using snapshot::TaskDetail;
using tolvane::preview::Workspace;
using ui::px;

namespace {

const server_log::ServerLog* shown_log(const Board& board, const TaskDetail& detail,
                                       const std::string& name) {
    if (!status_of(board.selected_statuses, name)) return nullptr;
    const auto* log = board.server_log(Workspace::task(detail.id), name);
    if (!log || log->lines->empty()) return nullptr;
    return log;
}

ui::AnyElement log_box(Board& board, const server_log::ServerLog& log, std::string id, BoardContext& cx) {
    // Short output is a box as tall as its lines; longer output scrolls inside 320 px.
    return server_log::render(std::move(id), 320, log, board.log_handler(cx));
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

ui::AnyElement server_row(Board& board, const TaskDetail& detail, const std::string& name,
                          const std::string& description, bool busy, BoardContext& cx) {
    const auto* status = status_of(board.selected_statuses, name);
    auto head = ui::div()
                    .flex_row()
                    .items_center()
                    .gap(px(8))
                    .min_height(px(22))
                    .child(ui::div().text_size(12).child(ui::text(name)))
                    .child(state_pill(status))
                    .child(ui::div().flex_1())
                    .children(one_server_buttons(name, status, busy, cx));
    if (status && status->state.is_ready() && !status->service)
        std::move(head).child(open_buttons(fmt::format("task-{}", name), status->url, !busy, cx));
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
    if (const auto* log = shown_log(board, detail, name))
        std::move(row).child(log_box(board, *log, "task-log-" + name, cx));
    return row;
}

}  // namespace

const ServerStatus* status_of(const std::vector<ServerStatus>& statuses, const std::string& name) {
    for (const auto& s : statuses)
        if (s.name == name) return &s;
    return nullptr;
}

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

std::string detail_line(const ServerStatus* status, const std::string& description) {
    if (!status) return description;
    if (status->service) return fmt::format("port {} · {}", status->port, description);
    return fmt::format("{} · {}", status->url, description);
}

Heading heading(const TaskDetail& detail, const std::vector<ServerStatus>& statuses) {
    Heading out;
    for (const auto& [name, description] : detail.servers) {
        const auto* s = status_of(statuses, name);
        if (!s || s->state.is_exited()) out.start = true;
    }
    for (const auto& s : statuses)
        if (!s.state.is_exited()) out.stop = true;
    return out;
}

std::vector<ui::AnyElement> one_server_buttons(const std::string& name, const ServerStatus* status, bool busy,
                                               BoardContext& cx) {
    struct Button {
        std::string_view label;
        ServerAction action;
    };
    std::vector<Button> buttons;
    if (status && !status->state.is_exited())
        buttons = {{"Restart", ServerAction::Restart}, {"Stop", ServerAction::Stop}};
    else
        buttons = {{"Start", ServerAction::Start}};
    std::vector<ui::AnyElement> out;
    for (const auto& b : buttons) {
        auto said = fmt::format("{} {}", b.label, name);
        // Dimmed while busy, and pressed all the same: the board refuses it and says why.
        auto button = widgets::ghost_button(fmt::format("{}-server-{}", lower(b.label), name),
                                            std::string(b.label), !busy)
                          .tooltip(widgets::tooltip(said));
        out.push_back(pressed(std::move(button), NodeRole::Button, said, cx,
                              [name, action = b.action](Board& board, ui::Window&, BoardContext& cx) {
                                  board.one_server_action(name, action, cx);
                              }));
    }
    return out;
}

ui::AnyElement open_buttons(const std::string& prefix, const std::string& address, bool enabled,
                            BoardContext& cx) {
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
        .child(pressed(std::move(preview), NodeRole::Link, "Preview", cx,
                       [address](Board& b, ui::Window& w, BoardContext& cx) {
                           if (!b.snapshot || !b.snapshot->detail) return;
                           b.open_preview_in(Workspace::task(b.snapshot->detail->id), address, w, cx);
                       }))
        .child(pressed(std::move(browser), NodeRole::Link, "Browser", cx,
                       [address](Board&, ui::Window&, BoardContext&) {
                           (void)ui::platform().desktop->open_url(address);
                       }));
}

ui::AnyElement servers(Board& board, const TaskDetail& detail, bool busy, BoardContext& cx) {
    auto shown = heading(detail, board.selected_statuses);
    auto buttons = ui::div().flex_row().gap(px(4));
    if (!detail.servers.empty() && shown.start)
        std::move(buttons).child(pressed(
            widgets::ghost_button("start-servers", "Start all", !busy)
                .tooltip(widgets::tooltip("Run the servers from this task's worktree")),
            NodeRole::Button, "Start all", cx,
            [](Board& b, ui::Window&, BoardContext& cx) { b.server_action(ServerAction::Start, cx); }));
    if (shown.stop)
        std::move(buttons).child(pressed(
            widgets::ghost_button("stop-servers", "Stop all", !busy)
                .tooltip(widgets::tooltip("Stop the servers")),
            NodeRole::Button, "Stop all", cx,
            [](Board& b, ui::Window&, BoardContext& cx) { b.server_action(ServerAction::Stop, cx); }));
    auto out = part("icons/terminal.svg", "Servers", ui::AnyElement(std::move(buttons))).id("servers");
    for (const auto& [name, description] : detail.servers)
        std::move(out).child(server_row(board, detail, name, description, busy, cx));
    return out;
}

// ---- Beside the live preview ----

namespace {

// The board keeps which outputs are open by log key; the preview's output pane is one more of them, under
// a key no server's log has (a server always has a name).
server_log::LogKey preview_output_key() {
    return {Workspace::main(tolvane::models::ProjectId{}), ""};
}

}  // namespace

bool preview_output(const Board& board) {
    return board.open_outputs.contains(preview_output_key());
}

void flip_preview_output(Board& board) {
    if (!board.open_outputs.erase(preview_output_key())) board.open_outputs.insert(preview_output_key());
}

std::vector<std::string> with_output(const Board& board, const TaskDetail& detail) {
    std::vector<std::string> out;
    for (const auto& [name, description] : detail.servers)
        if (shown_log(board, detail, name)) out.push_back(name);
    return out;
}

ui::AnyElement preview_servers(Board& board, const TaskDetail& detail, BoardContext& cx) {
    auto printed = with_output(board, detail);
    auto header = ui::div().flex_row().items_center().gap(px(12)).height(px(30)).padding_x(px(12)).child(
        widgets::label("SERVERS"));
    for (const auto& [name, description] : detail.servers)
        std::move(header).child(ui::div()
                                    .id("preview-server-" + name)
                                    .flex_row()
                                    .items_center()
                                    .gap(px(4))
                                    .child(ui::div().text_size(12).child(ui::text(name)))
                                    .child(state_pill(status_of(board.selected_statuses, name))));
    std::move(header).child(ui::div().flex_1());
    auto toggle = widgets::ghost_button("preview-logs", preview_output(board) ? "Hide output" : "Output",
                                        !printed.empty())
                      .tooltip(widgets::tooltip("What the servers printed"));
    if (printed.empty()) {
        std::move(header).child(std::move(toggle));
    } else {
        std::move(header).child(semantics::on_press(std::move(toggle), NodeRole::Disclosure, "Output",
                                                    [weak = cx.weak()](const ui::ClickEvent&, ui::Window&) {
                                                        weak.update([](Board& b, BoardContext& cx) {
                                                            flip_preview_output(b);
                                                            cx.notify();
                                                        });
                                                    }));
    }
    auto panel = ui::div()
                     .id("preview-servers")
                     .flex_col()
                     .flex_grow(0)
                     .flex_shrink_0()
                     .border_top(1)
                     .border_color(colour::BORDER)
                     .child(std::move(header));
    if (!printed.empty() && preview_output(board)) {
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
                    .child(log_box(board, *shown_log(board, detail, name), "preview-log-" + name, cx)));
        std::move(panel).child(std::move(pane));
    }
    return panel;
}

}  // namespace tolvane_board::inspector::servers
