/*
 * Draws the pane for the project's own checkout: a bar, the checkout's row, then the Servers,
 * Checks and Setup lanes. Each render builds the elements afresh from Shown and ProjectSettings,
 * and the code here keeps no state between renders. Small functions first turn the settings and
 * statuses into summaries and name lists, which the lanes then show. Presses go out through the
 * handlers in Actions, apart from opening a web browser, which goes straight to the platform.
 * Handlers run after the render is over, so they hold copies of the names, addresses and output
 * they need.
 */
#include "main_view/main_view.hpp"

#include <fmt/format.h>

#include "ui/fonts.hpp"
#include "ui/platform.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::main_view {

using semantics::NodeRole;
using semantics::on_press;
using ui::px;

namespace {

constexpr ui::Color TEXT = ui::Color::rgb(0xdce0e5);
constexpr ui::Color SECONDARY = ui::Color::rgb(0xa9afbc);
constexpr ui::Color HINT = ui::Color::rgb(0x878a98);
constexpr ui::Color LANE_TITLE = ui::Color::rgb(0xdcdad3);
constexpr ui::Color RULE = ui::Color::rgb(0x363c46);
constexpr ui::Color PANE = ui::Color::rgb(0x282c33);
constexpr ui::Color BLUE = ui::Color::rgb(0x74ade8);

// Where a server answers; a service, which no page opens and no sandbox confines, says it is one.
std::string address_of(const ServerStatus& status) {
    // A service is described by its port and its url is not read: port 5432 gives "a service on
    // port 5432, outside the sandbox".
    if (status.service) return fmt::format("a service on port {}, outside the sandbox", status.port);
    return status.url;
}

ui::Div mono(std::string text, ui::Color colour) {
    return ui::div()
        .font_family(std::string(ui::MONO_FAMILY))
        .text_size(11.5f)
        .text_color(colour)
        .child(ui::text(std::move(text)));
}

ui::Div dot(ui::Color colour) {
    // The radius is half of the 8 pixel side, which makes the square a circle, so the two change
    // together. It may not shrink, or a long name or address in the same row could squeeze it.
    return ui::div().flex_shrink_0().size(px(8)).rounded(4).bg(colour);
}

ui::Div spacer() {
    // Starts from zero width and grows into what the other children leave. Whatever is added to
    // the row after it ends up at the right edge, so its place among the child calls matters.
    return ui::div().flex_grow(1).flex_shrink(1).flex_basis(px(0));
}

ui::Div ghost(ui::Div control) {
    // Takes the control over and gives the same one back restyled, so callers can go on chaining a
    // tooltip, an icon or a label before they wrap it in on_press.
    return std::move(control).text_color(SECONDARY).hover([](ui::StyleRefinement& s) {
        s.background = std::optional<ui::Color>(RULE);
        s.text.color = TEXT;
    });
}

// A press that calls an action without arguments.
semantics::PressHandler call(ui::Handler<void()> action) {
    // The handler owns the action it calls, so it doesn't depend on the Actions reference that the
    // render functions were given.
    return [action = std::move(action)](const ui::ClickEvent&, ui::Window&) { action(); };
}

semantics::PressHandler open_section(const Actions& actions, settings::Section section) {
    // Takes just the one action out of actions, by copy, with the section fixed at the time the
    // link is drawn.
    return [open = actions.open_section, section](const ui::ClickEvent&, ui::Window&) { open(section); };
}

const std::string* login_user(const snapshot::ProjectSettings& settings) {
    // Points into the given settings and is valid only as long as they are; null means that no
    // login is set. server_row reads it at once for its state text and no handler keeps it.
    return settings.login ? &settings.login->first : nullptr;
}

std::vector<std::string> last_lines(const std::vector<std::string>& lines, std::size_t n) {
    // The sizes are unsigned, so the comparison has to come first: 5 lines minus 8 would wrap
    // round to a huge start. With n = 8, 10 lines start at index 2 and give the last eight, while
    // 5 lines start at 0 and come back whole.
    auto from = lines.size() > n ? lines.size() - n : 0;
    return {lines.begin() + static_cast<long>(from), lines.end()};
}

void open_in_browser(const std::string& url) {
    (void)ui::platform().desktop->open_url(url);
}

ui::Div summary_element(const Summary& summary) {
    // A summary with a tone tells how a run stands and becomes a pill of that tone. One without,
    // such as "none set" or "not run here yet", stays small text.
    if (summary.tone)
        return settings_parts::pill(settings_parts::pill_kind(*summary.tone), std::nullopt, summary.text);
    return settings_parts::small(summary.text);
}

}  // namespace

const server_log::ServerLog* shown_log(const Shown& shown, const Workspace& workspace,
                                       const std::string& name) {
    // Logs are kept by workspace and name together, so a server called "web" in the checkout and
    // one called "web" in a task's worktree have separate logs.
    auto found = shown.logs.find(server_log::LogKey{workspace, name});
    // A log without lines counts as no log, so callers need one null test to leave out both the
    // output button and an empty box. The pointer returned below refers into shown.logs and must
    // not be kept beyond it.
    if (found == shown.logs.end() || found->second.lines->empty()) return nullptr;
    return &found->second;
}

bool output_open(const Shown& shown, const Workspace& workspace, const std::string& name) {
    // Uses the same key as shown_log, so opening one server's output leaves a server of the same
    // name in another workspace closed. An open entry says nothing about whether there is a log to
    // show; callers test that too.
    return shown.open_outputs.contains(server_log::LogKey{workspace, name});
}

Summary checks_summary(const snapshot::ProjectSettings& settings) {
    const auto& list = settings.main_checks;
    bool running = std::any_of(list.begin(), list.end(), [](const auto& c) { return c.running; });
    // An unfinished check is not a failure: it has to have finished without passing to be counted.
    auto failing =
        std::count_if(list.begin(), list.end(), [](const auto& c) { return c.finished && !c.passed; });
    // This is also true for an empty list, which is why the empty case is answered before all_ran
    // is looked at; otherwise the text would read "0 passed".
    bool all_ran = std::all_of(list.begin(), list.end(), [](const auto& c) { return c.finished; });
    if (list.empty()) return {"no command checks; reviews stay with tasks", std::nullopt};
    // The order of these tests is the order of importance. A running check hides earlier failures,
    // and a failure hides passes: of three finished checks with one not passed, the summary is "1
    // failing", and only with all three passed is it "3 passed".
    if (running) return {"running", settings_parts::Tone::Neutral};
    if (failing == 1) return {"1 failing", settings_parts::Tone::Bad};
    if (failing > 1) return {fmt::format("{} failing", failing), settings_parts::Tone::Bad};
    if (all_ran) return {fmt::format("{} passed", list.size()), settings_parts::Tone::Good};
    return {"not run here yet", std::nullopt};
}

bool setup_timed_out(const snapshot::ProjectSettings& settings) {
    const auto& run = settings.main_setup;
    // A time limit has no state of its own; it is a Failed run whose last output line contains
    // this marker. The text must match what the run writes, and a line added after the marker
    // would turn the result into a plain failure. The empty test protects back(), which needs at
    // least one line.
    return run && run->state == snapshot::MainSetupView::State::Failed && !run->output.empty() &&
           run->output.back().find("[timed out after") != std::string::npos;
}

Summary setup_summary(const snapshot::ProjectSettings& settings) {
    using State = snapshot::MainSetupView::State;
    const auto& run = settings.main_setup;
    // A missing command is answered before the run is looked at, so a run left over from a command
    // since removed isn't reported. After the next test, run holds a value and can be read freely.
    if (!settings.setup) return {"none set", std::nullopt};
    if (!run) return {"not run here yet", std::nullopt};
    switch (run->state) {
        case State::Running:
            return {fmt::format("running since {}", run->when), settings_parts::Tone::Neutral};
        case State::Failed:
            // The time limit is a special case of Failed, so it is asked first; after the general
            // answer it would never be seen.
            if (setup_timed_out(settings))
                return {"stopped at its time limit", settings_parts::Tone::Warning};
            return {fmt::format("failed {}", run->when), settings_parts::Tone::Bad};
        case State::Done:
            break;
    }
    // Only a finished, successful run gets this far, as Running and Failed have returned. A failed
    // run is therefore reported as failed even when the settings have changed since.
    if (settings.main_setup_out_of_date)
        return {fmt::format("out of date: ran {}, before its settings changed", run->when),
                settings_parts::Tone::Warning};
    return {fmt::format("ran {}", run->when), settings_parts::Tone::Good};
}

std::vector<std::string> not_up(const snapshot::ProjectSettings& settings,
                                const std::vector<ServerStatus>& statuses) {
    std::vector<std::string> out;
    // Walks the settings rather than the statuses, so a server that was never started, and has no
    // status at all, is listed too. The names come out in the settings' order.
    for (const auto& server : settings.servers) {
        bool up = std::any_of(statuses.begin(), statuses.end(), [&](const ServerStatus& s) {
            // Starting counts as up, and only an exited server or one without a status is down.
            // With "web" ready, "api" exited and "db" never started, the result is "api" and "db".
            return s.name == server.name && !s.state.is_exited();
        });
        if (!up) out.push_back(server.name);
    }
    return out;
}

bool any_up(const snapshot::ProjectSettings& settings, const std::vector<ServerStatus>& statuses) {
    // At least one server is up when fewer are down than are set. With no servers set this is 0 <
    // 0, so the answer is false.
    return not_up(settings, statuses).size() < settings.servers.size();
}

// ---- The pane ----

ui::AnyElement render(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions) {
    auto close =
        on_press(ghost(widgets::control("close-main", "×")), NodeRole::Button, "Close", call(actions.close));
    auto bar = ui::div()
                   .flex_row()
                   .items_center()
                   .height(px(36))
                   .padding_x(ui::rem(0.75f))
                   .gap(ui::rem(0.75f))
                   .flex_grow(0)
                   .flex_shrink_0()
                   .border_bottom(1)
                   .border_color(RULE)
                   .child(widgets::label("RUN"))
                   .child(ui::div().text_size(12).text_color(TEXT).child(ui::text(settings.name)))
                   .child(spacer())
                   .child(ui::div()
                              .flex_row()
                              .items_center()
                              .gap(ui::rem(0.25f))
                              .text_size(11)
                              .text_color(HINT)
                              .child(widgets::kbd("Esc"))
                              .child(ui::text("close")))
                   .child(std::move(close));
    auto content = ui::div()
                       .flex_col()
                       .width_full()
                       .max_width(px(860))
                       .padding_top(px(16))
                       .padding_right(px(22))
                       .padding_bottom(px(20))
                       .padding_left(px(22))
                       .gap(px(14))
                       .child(checkout(shown, settings, actions))
                       .child(servers(shown, settings, actions))
                       .child(checks(settings, actions))
                       .child(setup(settings, actions));
    // Starting from zero height with no minimum, this part takes what the bar leaves and scrolls
    // inside it. Without the zero minimum, tall content could stretch the pane instead of
    // scrolling.
    auto scroll = ui::div()
                      .id("main-checkout")
                      .flex_col()
                      .flex_grow(1)
                      .flex_shrink(1)
                      .flex_basis(px(0))
                      .min_height(px(0))
                      .overflow_y_scroll()
                      .child(std::move(content));
    return ui::div()
        .id("main-view")
        .flex_col()
        .width_full()
        .height_full()
        .bg(PANE)
        .child(std::move(bar))
        .child(std::move(scroll));
}

ui::Div checkout(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions) {
    auto row = ui::div()
                   .id("main-checkout-row")
                   .flex_row()
                   .items_center()
                   .flex_wrap()
                   .gap(px(10))
                   .child(icons::icon(Icon::Folder, HINT, 12))
                   .child(mono(settings.root_path, TEXT));
    if (settings.head) {
        // The result of child() is dropped and row is used again afterwards, here and in the
        // functions below. This relies on the builder adding to the element in place, so
        // std::move(row) doesn't leave row empty.
        std::move(row).child(
            ui::div()
                .flex_row()
                .items_center()
                .gap(px(10))
                .min_width(px(0))
                .child(settings_parts::pill(settings_parts::PillKind::Plain, Icon::Branch,
                                            settings.head->branch))
                .child(mono(fmt::format("{} · {}", settings.head->short_id, settings.head->subject), HINT)
                           .min_width(px(0))
                           .truncate()));
    }
    std::move(row).child(spacer());
    // This one list decides both buttons. With three servers of which one is up it holds two
    // names, so both are shown; with all up only "Stop all" is, and with none up only "Start all".
    auto names = not_up(settings, shown.main_statuses);
    if (!names.empty()) {
        // The press starts the servers that were down when this was drawn. The names are copied
        // into the handler, not moved, because the test for "Stop all" still needs their count.
        std::move(row).child(on_press(widgets::secondary_button("main-start-all", "Start all", true)
                                          .tooltip(widgets::tooltip("Run every server that isn't running")),
                                      NodeRole::Button, "Start all",
                                      [start_all = actions.start_all, names](
                                          const ui::ClickEvent&, ui::Window&) { start_all(names); }));
    }
    // The same comparison as in any_up, made on the list already at hand. A project without
    // servers gives 0 < 0 and shows neither button.
    if (names.size() < settings.servers.size()) {
        std::move(row).child(on_press(widgets::secondary_button("main-stop-all", "Stop all", true)
                                          .tooltip(widgets::tooltip("Stop every server here")),
                                      NodeRole::Button, "Stop all", call(actions.stop_all)));
    }
    return row;
}

// ---- Building blocks ----

ui::Div lane(Icon icon, ui::Color tint, std::string title, ui::AnyElement after_title, ui::AnyElement right) {
    // Builds the header only; callers add their rows to the box that is returned. after_title sits
    // beside the title and right is pushed to the far edge by the spacer between them.
    auto header = ui::div()
                      .flex_row()
                      .items_center()
                      .padding_y(px(8))
                      .padding_x(px(12))
                      .gap(px(10))
                      .bg(ui::Color::rgba(0x00000014))
                      .child(icons::icon(icon, tint, 12))
                      .child(ui::div()
                                 .font_family(std::string(ui::TEXT_SERIF_FAMILY))
                                 .text_size(16)
                                 .text_color(LANE_TITLE)
                                 .child(ui::text(std::move(title))))
                      .child(std::move(after_title))
                      .child(spacer())
                      .child(std::move(right));
    // A lane neither grows nor shrinks, so in a low window the column scrolls instead of squashing
    // its lanes. Hiding the overflow keeps the header's background inside the rounded corners.
    return ui::div()
        .flex_col()
        .flex_grow(0)
        .flex_shrink_0()
        .border(1)
        .border_color(RULE)
        .rounded(8)
        .overflow_hidden()
        .child(std::move(header));
}

ui::Div lane_row() {
    // Each row draws its line at the top, which separates it from the header or the row before it
    // and leaves no extra line at the lane's bottom border.
    return ui::div()
        .flex_row()
        .items_center()
        .padding_y(px(7))
        .padding_x(px(12))
        .gap(px(10))
        .min_height(px(36))
        .border_top(1)
        .border_color(RULE);
}

ui::Div failure(std::string message, std::vector<ui::AnyElement> offers) {
    // The offers wrap onto further lines, since their number differs: a stopped server has two or
    // three, depending on whether a setup command is set.
    auto content =
        ui::div()
            .flex_col()
            .gap(px(6))
            .child(
                ui::div().text_size(12).text_color(settings_parts::RED).child(ui::text(std::move(message))))
            .child(ui::div().flex_row().flex_wrap().items_center().gap(px(6)).children(std::move(offers)));
    return settings_parts::notice(settings_parts::Tone::Bad, Icon::Close, std::move(content));
}

ui::Div way_out(ui::ElementId id, Icon icon, std::string label) {
    // The control is made with an empty label and the text is added as a child after the icon,
    // which puts the icon in front of it.
    return ghost(widgets::control(std::move(id), ""))
        .gap(px(5))
        .child(icons::icon(icon, SECONDARY, 12))
        .child(ui::text(std::move(label)));
}

// ---- The Servers lane ----

ui::Div servers(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions) {
    std::size_t ready = std::count_if(shown.main_statuses.begin(), shown.main_statuses.end(),
                                      [](const ServerStatus& s) { return s.state.is_ready(); });
    auto summary = settings.servers.empty()
                       ? settings_parts::small("none set")
                       : settings_parts::small(fmt::format("{} of {} ready", ready, settings.servers.size()));
    auto link =
        on_press(settings_parts::link("main-servers-settings", Icon::Settings, "Settings"), NodeRole::Link,
                 "The servers' settings", open_section(actions, settings::Section::Preview));
    auto out = lane(Icon::Play, BLUE, "Servers", std::move(summary), std::move(link));
    for (const auto& setting : settings.servers) {
        // Rows follow the settings' order, and the first status with the same name is taken. If
        // there is none, status stays empty, which server_row shows as "not running", unlike an
        // exited server, whose reason is still known.
        std::optional<ServerStatus> status;
        for (const auto& s : shown.main_statuses) {
            if (s.name == setting.name) {
                status = s;
                break;
            }
        }
        std::move(out).child(server_row(shown, settings, setting, status, actions));
    }
    if (settings.servers.empty()) {
        std::move(out).child(lane_row().child(
            settings_parts::small("To use the app as your checkout has it, add a server in the settings.")));
    }
    // Tasks' servers come after the checkout's own, and also when the project has none set. The
    // call gives nothing when no task has an entry, so no empty block is added.
    if (auto block = task_servers(shown, actions)) std::move(out).child(std::move(*block));
    return out;
}

ui::Div server_row(const Shown& shown, const snapshot::ProjectSettings& settings,
                   const snapshot::ServerSetting& setting, const std::optional<ServerStatus>& status,
                   const Actions& actions) {
    const auto& name = setting.name;
    const auto& workspace = shown.workspace;
    const server_log::ServerLog* log = nullptr;
    bool open = false;
    // Without a workspace there is no key to look up, so log stays null and open stays false.
    // Below, a log that isn't null therefore also means that workspace holds a value.
    if (workspace) {
        log = shown_log(shown, *workspace, name);
        open = output_open(shown, *workspace, name);
    }
    // Without a status both running and stopped are false, so they are not each other's opposite.
    // Never started is !running && !stopped, and an exited server is the only case with a reason
    // to show.
    bool running = status && !status->state.is_exited();
    bool stopped = status && status->state.is_exited();
    bool is_ready = status && status->state.is_ready();
    // Puts the kind and the server's name into the element id, so "output" for "web" becomes
    // "main-output-web". The name keeps the rows' controls apart; the task rows start their ids
    // with "task-" and don't clash with these.
    auto id = [&](std::string_view kind) { return fmt::format("main-{}-{}", kind, name); };

    auto row = lane_row();
    if (!status) {
        std::move(row).child(settings_parts::hollow_dot());
    } else {
        // Red is what remains after starting and ready, which includes an exited server. One that
        // was never started got the hollow dot above and is not shown as failed.
        std::move(row).child(dot(status->state.is_starting() ? settings_parts::AMBER
                                 : is_ready                  ? settings_parts::GREEN
                                                             : settings_parts::RED));
    }
    auto names = ui::div().flex_row().items_center().gap(px(8)).flex_shrink_0().child(
        ui::div().text_size(12).text_color(TEXT).child(ui::text(name)));
    if (running) std::move(names).child(mono(address_of(*status), SECONDARY));
    std::move(row).child(std::move(names));
    std::string state_text;
    if (!status) {
        state_text = "· not running";
    } else if (status->state.is_starting()) {
        // Starting is asked before the login, so "signs in as" appears only once the server is
        // past starting and hasn't exited. A running server without a login leaves the text empty.
        state_text = "· starting";
    } else if (stopped) {
        state_text = fmt::format("· stopped: {}", status->state.how);
    } else if (const auto* user = login_user(settings)) {
        state_text = fmt::format("· signs in as {}", *user);
    }
    // Added even when the text is empty: growing from zero width, it does a spacer's work and
    // holds the buttons at the right edge.
    std::move(row).child(settings_parts::small(state_text).flex_grow(1).flex_shrink(1).flex_basis(px(0)));

    if (log) {
        // A stopped server already shows its last lines in the failure block below, so its button
        // offers all of them rather than the output as such.
        std::string text = open ? "Hide output" : stopped ? "All output" : "Output";
        // The copy goes into the handler, which must not refer to Shown. Reading the optional is
        // allowed because log is set only when there is a workspace.
        auto ws = *workspace;
        std::move(row).child(on_press(ghost(widgets::control(id("output"), "")).child(ui::text(text)),
                                      NodeRole::Toggle, fmt::format("{}'s output", name),
                                      [toggle = actions.toggle_output, ws, name](
                                          const ui::ClickEvent&, ui::Window&) { toggle(ws, name); }));
    }
    if (!running) {
        // Covers both a server that never ran and one that exited; the wording differs, while the
        // action and its argument are the same.
        std::string text = stopped ? "Start again" : "Start";
        std::move(row).child(on_press(
            ghost(widgets::control(id("start"), text))
                .tooltip(widgets::tooltip(fmt::format("Run {} on your own checkout", name))),
            NodeRole::Button, fmt::format("{} {}", text, name),
            [start = actions.start_server, name](const ui::ClickEvent&, ui::Window&) { start(name); }));
    }
    if (is_ready && !status->service) {
        // is_ready is true only with a status, so status can be read here. The address is copied
        // because status belongs to the caller and is gone when a button is pressed. A service is
        // left out, as it has no page to open.
        auto url = status->url;
        std::move(row).child(
            on_press(widgets::primary_button(id("preview"), "Open preview", true)
                         .tooltip(widgets::tooltip(fmt::format("Open {} in a preview here", name))),
                     NodeRole::Button, "Open preview",
                     [open = actions.open_preview, url](const ui::ClickEvent&, ui::Window& window) {
                         open(url, window);
                     }));
        std::move(row).child(
            on_press(ghost(widgets::control(id("browser"), ""))
                         .gap(px(5))
                         .child(ui::text("Browser"))
                         .child(icons::icon(Icon::External, SECONDARY, 12))
                         .tooltip(widgets::tooltip(fmt::format("Open {} in your web browser", name))),
                     NodeRole::Button, "Browser",
                     [url](const ui::ClickEvent&, ui::Window&) { open_in_browser(url); }));
    }
    if (running) {
        // Shown while the server is starting as well as when it is ready, so one that hangs during
        // its start can still be stopped or restarted.
        std::move(row).child(on_press(
            ghost(widgets::control(id("restart"), "Restart"))
                .tooltip(widgets::tooltip(fmt::format("Stop {} and start it again", name))),
            NodeRole::Button, fmt::format("Restart {}", name),
            [restart = actions.restart_server, name](const ui::ClickEvent&, ui::Window&) { restart(name); }));
        std::move(row).child(
            on_press(ghost(widgets::control(id("stop"), "Stop"))
                         .tooltip(widgets::tooltip(fmt::format("Stop {}", name))),
                     NodeRole::Button, fmt::format("Stop {}", name),
                     [stop = actions.stop_server, name](const ui::ClickEvent&, ui::Window&) { stop(name); }));
    }

    auto column = ui::div().flex_col().flex_shrink_0().child(std::move(row));
    // Reads log without a test, so it may be called only where log isn't null; both uses below
    // check that first. It is a closure so that the full log is built only when it is shown.
    auto full_log = [&] { return server_log::render(id("output-box"), 400, *log, actions.log); };
    auto below = ui::div()
                     .flex_col()
                     .padding_top(px(0))
                     .padding_right(px(12))
                     .padding_bottom(px(12))
                     .padding_left(px(40))
                     .gap(px(8));
    // A stopped server shows its failure with ways out of it. Whichever output is shown goes
    // along: the full log inside the block if it is open, otherwise the last lines under it.
    if (stopped) {
        std::vector<std::string> tail;
        // The last eight lines at most: a log of 20 lines gives indices 12 to 19, one of 3 gives
        // them all. The size is compared before the subtraction because it is unsigned. Without a
        // log, tail stays empty.
        if (log)
            for (auto i = log->lines->size() > 8 ? log->lines->size() - 8 : 0; i < log->lines->size(); ++i)
                tail.emplace_back(log->line(i));
        std::vector<ui::AnyElement> offers;
        // The task gets the name, the reason and the last lines as they were when drawn, not the
        // whole log. With "exit code 1" as the reason, it receives "stopped (exit code 1)". tail
        // is copied, since it is shown again below.
        offers.push_back(on_press(
            settings_parts::toned_button(id("fix"), Icon::Task, "Fix with a task",
                                         settings_parts::Tone::Warning)
                .tooltip(widgets::tooltip("Make a high-priority task to fix it, with the output attached")),
            NodeRole::Button, fmt::format("Fix {} with a task", name),
            [fix = actions.fix_with_task, name, how = fmt::format("stopped ({})", status->state.how), tail](
                const ui::ClickEvent&, ui::Window&) { fix(name, how, tail); }));
        // Running the setup is offered only if there is a command to run.
        if (settings.setup) {
            offers.push_back(on_press(way_out(id("run-setup"), Icon::Package, "Run setup")
                                          .tooltip(widgets::tooltip("Run the setup command here first")),
                                      NodeRole::Button, "Run setup", call(actions.run_setup)));
        }
        offers.push_back(on_press(way_out(id("edit"), Icon::Pen, "Edit the server"), NodeRole::Button,
                                  "Edit the server",
                                  [edit = actions.edit_server, setting](
                                      const ui::ClickEvent&, ui::Window& window) { edit(setting, window); }));
        auto block = failure(fmt::format("{} stopped: {}", name, status->state.how), std::move(offers));
        if (open && log) {
            std::move(block).child(full_log());
        }
        std::move(below).child(std::move(block));
        // The last lines are left out when the full log is open, as they would appear twice, and
        // when there are none, to avoid an empty box.
        if (!(open && log) && !tail.empty()) std::move(below).child(settings_parts::tail_box(tail));
        std::move(column).child(std::move(below));
    } else if (log && (open || (status && status->state.is_starting()))) {
        // While a server starts, its output is shown without being asked for, so its progress can
        // be followed. Once it is ready, only an opened output stays. The column was given no
        // second part in the other cases, and below is simply dropped.
        std::move(column).child(std::move(below).child(full_log()));
    }
    return column;
}

std::optional<ui::Div> task_servers(const Shown& shown, const Actions& actions) {
    // Nothing at all is returned for no groups, so the caller can leave out the heading as well as
    // the rows.
    if (shown.task_servers.empty()) return std::nullopt;
    std::size_t total = 0;
    std::string titles;
    // Adds up servers, not tasks: a task "Login" with two servers and a task "Search" with one
    // give "3 more in task worktrees · Login, Search". The separator goes in before every title
    // but the first.
    for (const auto& g : shown.task_servers) {
        total += g.servers.size();
        if (!titles.empty()) titles += ", ";
        titles += g.title;
    }
    // Whether the list is open comes from Shown. The press only calls the action, and the chevron
    // and the groups follow whatever the next render is given.
    bool open = shown.task_servers_open;
    auto toggle =
        on_press(ui::div()
                     .id("task-servers-toggle")
                     .flex_row()
                     .items_center()
                     .gap(px(8))
                     .border_top(1)
                     .border_color(RULE)
                     .padding_y(px(7))
                     .padding_x(px(12))
                     .hover([](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(RULE); })
                     .child(icons::icon(open ? Icon::ChevronDown : Icon::ChevronRight, HINT, 12))
                     .child(ui::div().min_width(px(0)).truncate().text_size(12).text_color(SECONDARY).child(
                         ui::text(fmt::format("{} more in task worktrees · {}", total, titles)))),
                 NodeRole::Disclosure, "Servers in task worktrees", call(actions.toggle_task_servers));
    auto block = ui::div().flex_col().child(std::move(toggle));
    // The groups are built only when the list is open, so a closed one costs no more than its
    // heading.
    if (open) {
        for (const auto& g : shown.task_servers) std::move(block).child(task_group(shown, g, actions));
    }
    return block;
}

ui::Div task_group(const Shown& shown, const TaskServers& group, const Actions& actions) {
    // The short form serves only to build element ids; the handlers are given the full task id,
    // copied so that they don't refer to the group.
    auto short_id = group.task.short_form();
    auto task = group.task;
    auto header = lane_row().padding_left(px(40));
    std::move(header).child(on_press(
        ui::div()
            .id(fmt::format("task-servers-title-{}", short_id))
            .min_width(px(0))
            .truncate()
            .text_size(12)
            .text_color(TEXT)
            .cursor(ui::Cursor::PointingHand)
            .child(ui::text(group.title))
            .tooltip(widgets::tooltip("Inspect the task")),
        NodeRole::Link, group.title,
        [inspect = actions.inspect_task, task](const ui::ClickEvent&, ui::Window&) { inspect(task); }));
    if (group.branch)
        std::move(header).child(
            settings_parts::pill(settings_parts::PillKind::Plain, Icon::Branch, *group.branch));
    std::move(header).child(spacer());
    std::move(header).child(on_press(
        ghost(widgets::control(fmt::format("task-servers-stop-{}", short_id), "Stop"))
            .tooltip(widgets::tooltip("Stop this task's servers")),
        NodeRole::Button, "Stop this task's servers",
        [stop = actions.stop_task_servers, task](const ui::ClickEvent&, ui::Window&) { stop(task); }));
    auto out = ui::div().flex_col().child(std::move(header));
    // The task's own workspace is the first half of the key for logs and open outputs, where
    // server_row uses the checkout's.
    tolvane::preview::Workspace ws(group.task);
    for (const auto& s : group.servers) {
        bool open = output_open(shown, ws, s.name);
        const auto* log = shown_log(shown, ws, s.name);
        // These entries come with a state, so unlike in server_row there is no "never started"
        // case, and not running means exited.
        bool running = !s.state.is_exited();
        auto row = lane_row().padding_left(px(56));
        std::move(row).child(dot(s.state.is_starting() ? settings_parts::AMBER
                                 : s.state.is_ready()  ? settings_parts::GREEN
                                                       : settings_parts::RED));
        std::move(row).child(
            ui::div().text_size(12).text_color(TEXT).flex_shrink_0().child(ui::text(s.name)));
        std::move(row).child(mono(address_of(s), SECONDARY)
                                 .min_width(px(0))
                                 .truncate()
                                 .flex_grow(1)
                                 .flex_shrink(1)
                                 .flex_basis(px(0)));
        // An exited server's log is drawn below whether it is open or not, so a toggle would
        // change nothing and is offered only while the server runs.
        if (log && running) {
            auto name = s.name;
            std::move(row).child(
                on_press(ghost(widgets::control(fmt::format("task-{}-output-{}", short_id, s.name), ""))
                             .child(ui::text(open ? "Hide output" : "Output")),
                         NodeRole::Toggle, fmt::format("{}'s output", s.name),
                         [toggle = actions.toggle_output, ws, name](const ui::ClickEvent&, ui::Window&) {
                             toggle(ws, name);
                         }));
        }
        // As in server_row, only a ready server with a page gets these two. The preview action
        // takes the task as well as the address, whereas the checkout's takes the address alone.
        if (s.state.is_ready() && !s.service) {
            auto url = s.url;
            std::move(row).child(on_press(
                ghost(widgets::control(fmt::format("task-{}-{}-preview", short_id, s.name), "Preview")),
                NodeRole::Button, "Preview",
                [preview = actions.preview_task, task, url](const ui::ClickEvent&, ui::Window& window) {
                    preview(task, url, window);
                }));
            std::move(row).child(
                on_press(ghost(widgets::control(fmt::format("task-{}-{}-browser", short_id, s.name), ""))
                             .gap(px(5))
                             .child(ui::text("Browser"))
                             .child(icons::icon(Icon::External, SECONDARY, 12)),
                         NodeRole::Button, "Browser",
                         [url](const ui::ClickEvent&, ui::Window&) { open_in_browser(url); }));
        }
        std::move(out).child(std::move(row));
        // Must agree with the test for the toggle above: a running server's output waits to be
        // opened, an exited one's is there at once, since it is the likeliest place to find the
        // reason.
        if (log && (!running || open)) {
            std::move(out).child(
                ui::div().padding_left(px(56)).padding_right(px(12)).padding_bottom(px(8)).child(
                    server_log::render(fmt::format("task-{}-output-box-{}", short_id, s.name), 400, *log,
                                       actions.log)));
        }
    }
    return out;
}

// ---- The Checks and Setup lanes ----

ui::Div checks(const snapshot::ProjectSettings& settings, const Actions& actions) {
    const auto& list = settings.main_checks;
    // A lane without checks has nothing to run, so it gets the settings link where the Run button
    // would be. The text is the same as in checks_summary for an empty list; change both together.
    if (list.empty()) {
        return lane(
            Icon::Shield, settings_parts::GREEN, "Checks",
            settings_parts::small("no command checks; reviews stay with tasks"),
            on_press(settings_parts::link("main-checks-settings", Icon::Settings, "Settings"), NodeRole::Link,
                     "The checks' settings", open_section(actions, settings::Section::Checks)));
    }
    // True if any check in the list is running, and used for the whole lane: it decides the Run
    // button's state and which rows are shown.
    bool running = std::any_of(list.begin(), list.end(), [](const auto& c) { return c.running; });
    auto after = summary_element(checks_summary(settings));
    auto run = on_press(widgets::secondary_button("run-main-checks", "Run", !running)
                            .tooltip(widgets::tooltip("Run the checks here, in order, in the sandbox")),
                        NodeRole::Button, "Run the checks", call(actions.run_checks));
    auto out = lane(Icon::Shield, settings_parts::GREEN, "Checks", std::move(after), std::move(run));
    for (std::size_t i = 0; i < list.size(); ++i) {
        bool is_failing = list[i].finished && !list[i].passed;
        // During a run every check has a row, so its progress can be followed. Afterwards only
        // failures keep theirs: of three checks with one failed, one row remains and the passes
        // are told by the summary. i is the place in the full list, so a row's element ids don't
        // change when others disappear.
        if (running || is_failing) std::move(out).child(check_row(i, list[i], running, actions));
    }
    return out;
}

ui::Div check_row(std::size_t index, const snapshot::CheckView& check, bool running, const Actions& actions) {
    bool is_failing = check.finished && !check.passed;
    auto row = lane_row();
    // Running is asked first, so a check that still carries an earlier result shows as running.
    // Green is what remains: finished and passed.
    if (check.running) {
        std::move(row).child(dot(BLUE));
    } else if (is_failing) {
        std::move(row).child(dot(settings_parts::RED));
    } else if (!check.finished) {
        std::move(row).child(settings_parts::hollow_dot());
    } else {
        std::move(row).child(dot(settings_parts::GREEN));
    }
    std::move(row).child(
        ui::div()
            .flex_row()
            .items_center()
            .gap(px(6))
            .flex_grow(1)
            .flex_shrink(1)
            .flex_basis(px(0))
            .min_width(px(0))
            .child(ui::div().flex_shrink_0().text_size(12).text_color(TEXT).child(ui::text(check.name)))
            .child(mono(check.description, HINT).min_width(px(0)).truncate()));
    std::move(row).child(settings_parts::small(check.status));
    auto out = ui::div().flex_col().flex_grow(0).flex_shrink_0().child(std::move(row));
    // Only a failed check gets the second part with its output and the ways out.
    if (!is_failing) return out;

    auto block = ui::div()
                     .flex_col()
                     .width_full()
                     .padding_top(px(0))
                     .padding_right(px(12))
                     .padding_bottom(px(12))
                     .padding_left(px(40))
                     .gap(px(8));
    // Shows eight lines at most, while the task made below is given the check's entire output.
    if (!check.output.empty()) std::move(block).child(settings_parts::tail_box(last_lines(check.output, 8)));
    std::vector<ui::AnyElement> offers;
    offers.push_back(on_press(
        settings_parts::toned_button(fmt::format("main-check-fix-{}", index), Icon::Task, "Fix with a task",
                                     settings_parts::Tone::Warning)
            .tooltip(widgets::tooltip("Make a high-priority task to fix it, with the output attached")),
        NodeRole::Button, "Fix with a task",
        [fix = actions.fix_with_task, name = check.name, lines = check.output](
            const ui::ClickEvent&, ui::Window&) { fix(name, "fails", lines); }));
    auto again = way_out(fmt::format("main-check-again-{}", index), Icon::Again, "Run again");
    if (running) std::move(again).opacity(0.5f);
    // Calls the same action as the lane's Run button and names no check, so it asks for the checks
    // as a whole, not just this one.
    offers.push_back(on_press(std::move(again), NodeRole::Button, "Run again", call(actions.run_checks)));
    // The handler holds a copy of the check's definition, so the editor is opened with what was
    // set when the row was drawn.
    offers.push_back(on_press(way_out(fmt::format("main-check-edit-{}", index), Icon::Pen, "Edit the check"),
                              NodeRole::Button, "Edit the check",
                              [edit = actions.edit_check, definition = check.check](
                                  const ui::ClickEvent&, ui::Window& window) { edit(definition, window); }));
    std::move(block).child(failure(fmt::format("{} failed on your checkout", check.name), std::move(offers)));
    return std::move(out).child(std::move(block));
}

ui::Div setup(const snapshot::ProjectSettings& settings, const Actions& actions) {
    // Past this return the command is known to be set, which the code below relies on each time it
    // reads *settings.setup.
    if (!settings.setup) {
        return lane(
            Icon::Package, HINT, "Setup", settings_parts::small("none set"),
            on_press(settings_parts::link("main-setup-settings", Icon::Settings, "Settings"), NodeRole::Link,
                     "The setup's settings", open_section(actions, settings::Section::Setup)));
    }
    using State = snapshot::MainSetupView::State;
    const auto& run = settings.main_setup;
    bool is_running = run && run->state == State::Running;
    bool failed = run && run->state == State::Failed;
    // Can be true only along with failed, as setup_timed_out asks for that state itself. It
    // changes the wording shown and the reason given to a task, not which offers are made.
    bool timed_out = setup_timed_out(settings);
    auto after = summary_element(setup_summary(settings));
    auto button =
        on_press(widgets::secondary_button("run-main-setup", "Run", !is_running)
                     .tooltip(widgets::tooltip(fmt::format("Run {} here, in the sandbox", *settings.setup))),
                 NodeRole::Button, "Run setup", call(actions.run_setup));
    auto out = lane(Icon::Package, HINT, "Setup", std::move(after), std::move(button));
    std::move(out).child(ui::div().padding_y(px(7)).padding_x(px(12)).border_top(1).border_color(RULE).child(
        mono(*settings.setup, SECONDARY).truncate()));
    // A successful run shows no output, only its summary and the command. Either flag being true
    // also means that run holds a value, so it can be read below.
    if (is_running || failed) {
        auto block = ui::div()
                         .id("main-setup-output")
                         .flex_col()
                         .width_full()
                         .padding_top(px(10))
                         .padding_right(px(12))
                         .padding_bottom(px(12))
                         .padding_left(px(40))
                         .gap(px(8));
        auto tail = last_lines(run->output, 8);
        if (!tail.empty()) std::move(block).child(settings_parts::tail_box(tail));
        // While the setup runs, its last lines are all there is; the message and the offers wait
        // for a failure.
        if (failed) {
            std::vector<ui::AnyElement> offers;
            offers.push_back(on_press(
                settings_parts::toned_button("main-setup-fix", Icon::Task, "Fix with a task",
                                             settings_parts::Tone::Warning)
                    .tooltip(
                        widgets::tooltip("Make a high-priority task to fix it, with the output attached")),
                NodeRole::Button, "Fix with a task",
                [fix = actions.fix_with_task, timed_out, tail](const ui::ClickEvent&, ui::Window&) {
                    // The reason passed on tells a command that ran into its limit from one that
                    // ended badly, since the two need different repairs. The task gets the same
                    // lines, eight at most, that are shown here.
                    fix("setup", timed_out ? "doesn't finish" : "fails", tail);
                }));
            offers.push_back(on_press(way_out("main-setup-again", Icon::Again, "Run again"), NodeRole::Button,
                                      "Run again", call(actions.run_setup)));
            offers.push_back(on_press(
                way_out("main-setup-edit", Icon::Pen, "Edit the setup"), NodeRole::Button, "Edit the setup",
                [edit = actions.edit_setup, command = *settings.setup](
                    const ui::ClickEvent&, ui::Window& window) { edit(command, window); }));
            // A command that never returns, such as one that starts a server, ends at the time
            // limit rather than with an error, so that case gets a message saying where a server
            // belongs.
            std::move(block).child(failure(timed_out ? "Setup stopped at its time limit: it has to finish, "
                                                       "and a server it starts belongs in the "
                                                       "settings' Preview"
                                                     : "Setup failed on your checkout",
                                           std::move(offers)));
        }
        std::move(out).child(std::move(block));
    }
    return out;
}

}  // namespace tolvane_board::main_view
