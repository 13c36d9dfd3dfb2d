// The inspector's Servers part and the panel beside the live preview over real servers in the task's git
// worktree: an HTTP server, a plain one and a service started, one that fails, all stopped again; the
// heading's buttons, each row's buttons, pills and lines, the ways to open a ready server, the output they
// printed, and the panel's output pane shown and hidden.

#include "task_checks/servers.hpp"

#include <gtest/gtest.h>

#include "board/task_checks_parts.hpp"
#include "log_view/server_log.hpp"
#include "panel_blocks/blocks.hpp"
#include "preview/servers_support.hpp"
#include "task_checks/task_fixture.hpp"

namespace board_test {
namespace {

namespace ui = tolvane_board::ui;
namespace servers = tolvane_board::task_panel::servers;
namespace colour = tolvane_board::panel_blocks::colour;
using tolvane::models::ServerDefinition;
using tolvane::preview::Workspace;
using tolvane::preview::servers::ServerState;
using tolvane::preview::servers::ServerStatus;
using tolvane::testing::servers::sh_server;
using tolvane_board::board::Lens;

// The fixture registers four servers with the project before each test, and the tests then act on
// them by pressing the board's buttons. Results are read in two ways: by calling the functions in
// servers:: on the board's state, and by looking at what the driver has drawn. The servers are
// real processes, so a test polls the state with until, then calls redraw or show_panel before it
// reads the window. The pill test at the end works on statuses built by hand and uses no fixture.
class TaskServers : public TaskFixture {
  protected:
    std::string python;

    void SetUp() override {
        TaskFixture::SetUp();
        auto found = tolvane::testing::servers::python();
        if (!found) {
            // Both macros return from SetUp, so a machine without python never reaches the
            // dereference below or registers a server. On CI that counts as a failure; elsewhere
            // the test is skipped.
            if (std::getenv("CI")) FAIL() << "python3 isn't installed";
            GTEST_SKIP() << "python3 isn't installed";
        }
        python = *found;
        add(sh_server("Api", "echo up; exec sleep 60"));
        add(tolvane::testing::servers::http_server("web", python));
        // The last argument makes this one a service, which is why its row later shows a port and
        // no way to open it.
        add(sh_server("db", "echo up; exec sleep 60", {}, true));
        // Prints a line before it exits, so there is output to show for a server that never became
        // ready.
        add(sh_server("broken", "echo dying; exit 3"));
    }
    void add(ServerDefinition server) {
        // A failed assertion here returns from add alone; the calling test goes on, with the
        // failure recorded.
        auto done = engine->add_server(project.id, std::move(server), now_utc());
        ASSERT_TRUE(done) << done.error().text();
    }
    // Looks the status up afresh on every call, because starts and stops change the list between
    // polls. Null means the board holds no status under that name, so callers test the pointer
    // before reading through it.
    const ServerStatus* status(const std::string& name) {
        return servers::status_of(state().selected_statuses, name);
    }
    std::string description(const std::string& name) {
        for (const auto& [n, d] : detail().servers)
            if (n == name) return d;
        return {};
    }
    // A log that exists but has no lines yet counts as nothing printed. Tests wait on this besides
    // readiness, since a ready state alone doesn't prove that a line has reached the board.
    bool printed(const std::string& name) {
        const auto* log = state().server_log(Workspace::task(task.id), name);
        return log && !log->lines->empty();
    }
    // Notifying the board makes it draw again even when a test has set a field such as busy
    // directly, and settling lets that drawing finish before nodes are read.
    void redraw() {
        with_board([](Board&, Cx& cx) { cx.notify(); });
        driver->settle();
    }
    // The window shows the preview's servers panel alone, drawn afresh from the board.
    void show_panel() {
        // This replaces the window's whole content, so the inspector's buttons are gone until
        // driver->show(*board) puts the board back. The growing empty div takes the free height
        // and pushes the panel to the bottom.
        driver->show([this](ui::Window&) -> ui::AnyElement {
            return board->update([](Board& b, Cx& cx) -> ui::AnyElement {
                return ui::div()
                    .flex_col()
                    .size_full()
                    .child(ui::div().flex_1())
                    .child(tolvane_board::board::preview_servers(b, *b.snapshot->detail, cx));
            });
        });
    }
};

TEST_F(TaskServers, StartedStoppedAndFailingServersShowTheirStateButtonsAndOutput) {
    auto& b = shown(Lens::Preview);
    ASSERT_TRUE(shows("servers"));
    // The first flag stands for Start all, the second for the stop button. With no statuses it is
    // {true, false}; with one of four servers up it becomes {true, true}, as there is something to
    // start and something to stop.
    EXPECT_EQ(servers::heading(detail(), b.selected_statuses), (servers::Heading{true, false}));
    ASSERT_TRUE(driver->node("start-servers"));
    EXPECT_EQ(driver->node("start-servers")->label, "Start all");
    EXPECT_FALSE(driver->node("stop-servers"));
    for (auto name : {"Api", "web", "db", "broken"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(driver->node(fmt::format("start-server-{}", name)));
        EXPECT_EQ(driver->node(fmt::format("start-server-{}", name))->label, fmt::format("Start {}", name));
        EXPECT_FALSE(driver->node(fmt::format("stop-server-{}", name)));
        // With a null status there is no address to put in front, so the line is the bare
        // description.
        EXPECT_EQ(servers::detail_line(nullptr, description(name)), description(name));
    }

    // One server up: both heading buttons, and the row's own buttons follow its state.
    press("start-server-Api");
    ASSERT_TRUE(until([&] { return status("Api") && status("Api")->state.is_ready(); }));
    // Readiness can show while the start action still holds busy, and the board refuses presses
    // while busy, so both must be over before going on.
    ASSERT_TRUE(until([&] { return !state().busy && printed("Api"); }));
    redraw();
    EXPECT_EQ(servers::heading(detail(), b.selected_statuses), (servers::Heading{true, true}));
    EXPECT_TRUE(driver->node("start-servers"));
    EXPECT_TRUE(driver->node("stop-servers"));
    ASSERT_TRUE(driver->node("restart-server-Api")) << "ids keep the name as written";
    EXPECT_EQ(driver->node("restart-server-Api")->label, "Restart Api");
    EXPECT_TRUE(driver->node("stop-server-Api"));
    EXPECT_FALSE(driver->node("start-server-Api"));
    EXPECT_FALSE(servers::status_of(b.selected_statuses, "api")) << "names match exactly";
    EXPECT_EQ(servers::detail_line(status("Api"), description("Api")),
              fmt::format("{} · {}", status("Api")->url, description("Api")));
    EXPECT_TRUE(shows("task-log-Api"));
    EXPECT_FALSE(shows("task-log-web"));
    ASSERT_TRUE(driver->node("task-Api-preview"));
    EXPECT_EQ(driver->node("task-Api-preview")->label, "Preview");
    press("task-Api-browser");
    EXPECT_EQ(driver->desktop().opened, (std::vector<std::string>{status("Api")->url}));

    // Busy: dimmed, pressed all the same, and refused by the board.
    b.busy = "Doing something else…";
    redraw();
    EXPECT_EQ(built("stop-server-Api").text.color, std::optional(colour::DIM));
    press("stop-server-Api");
    EXPECT_TRUE(status("Api"));
    b.busy.reset();
    redraw();

    // All of them: the failing one stops with its message, its output still shown.
    press("start-servers");
    ASSERT_TRUE(until([&] { return !state().busy; }, std::chrono::seconds(60)));
    ASSERT_TRUE(until([&] {
        return status("web") && status("web")->state.is_ready() && status("db") &&
               status("db")->state.is_ready();
    }));
    // Start all may finish without a status for the failing server; its own button then starts it,
    // because the lines below dereference that status unchecked.
    if (!status("broken")) {
        press("start-server-broken");
        ASSERT_TRUE(until([&] { return !state().busy && status("broken"); }));
    }
    ASSERT_TRUE(until([&] { return status("broken")->state.is_exited() && printed("broken"); }));
    redraw();
    EXPECT_EQ(servers::pill_look(status("broken")),
              (servers::PillLook{status("broken")->state.how, colour::RED, "icons/close.svg"}));
    // Guards the comparison above, which an empty message on both sides would also satisfy.
    EXPECT_FALSE(status("broken")->state.how.empty());
    EXPECT_TRUE(driver->node("start-server-broken"));
    EXPECT_TRUE(shows("task-log-broken"));
    EXPECT_TRUE(driver->node("task-web-preview"));
    // A service says its port and offers no way to open it.
    EXPECT_EQ(servers::detail_line(status("db"), description("db")),
              fmt::format("port {} · {}", status("db")->port, description("db")));
    EXPECT_FALSE(shows("task-db-preview"));
    EXPECT_FALSE(shows("task-db-browser"));

    press("stop-servers");
    // Stopping removes the statuses altogether, the exited server's included, so "stopped" is the
    // absence of a status and not a state of its own.
    ASSERT_TRUE(until([&] { return state().selected_statuses.empty(); }));
    redraw();
    EXPECT_EQ(servers::heading(detail(), b.selected_statuses), (servers::Heading{true, false}));
    EXPECT_FALSE(driver->node("stop-servers"));
    EXPECT_FALSE(shows("task-log-Api")) << "no status, no output";
}

TEST_F(TaskServers, AnOutputBoxGrowsWithItsLinesUpTo320Pixels) {
    add(sh_server("chatty",
                  "i=0; while [ $i -lt 60 ]; do echo line $i; i=$((i+1)); done; echo up; exec sleep 60"));
    shown(Lens::Preview);
    press("start-server-Api");
    // The first start must be over before the second press, which a busy board would refuse.
    ASSERT_TRUE(until([&] { return !state().busy && printed("Api"); }));
    press("start-server-chatty");
    ASSERT_TRUE(until([&] {
        const auto* log = state().server_log(Workspace::task(task.id), "chatty");
        // The loop counts i from 0 to 59, giving 60 lines, and the final "up" makes 61. Measuring
        // earlier could catch the box before it has grown to its cap.
        return !state().busy && log && log->lines->size() >= 61;
    }));
    redraw();
    auto one = driver->window().bounds_of("task-log-Api-box");
    auto many = driver->window().bounds_of("task-log-chatty-box");
    ASSERT_TRUE(one && many);
    // One line: a box as tall as its bar and that line, not a 320 px well.
    EXPECT_GE(one->size.height, tolvane_board::server_log::LINE_HEIGHT);
    // The upper bound leaves room for the bar above the single line while staying far below the
    // cap.
    EXPECT_LT(one->size.height, 80.0f);
    // Sixty-one lines: capped, the rest scrolls inside.
    EXPECT_FLOAT_EQ(many->size.height, 320.0f);
}

TEST_F(TaskServers, ThePreviewPanelShowsTheStatesAndTheOutputOnDemand) {
    auto& b = shown(Lens::Preview);
    show_panel();
    for (auto name : {"Api", "web", "db", "broken"})
        EXPECT_TRUE(shows(fmt::format("preview-server-{}", name)));
    // Nothing printed yet: the button is dimmed and takes no press.
    EXPECT_TRUE(shows("preview-logs"));
    // The button is drawn, so shows finds it, yet it offers no node while disabled; the pair of
    // checks tells a dimmed button from a missing one.
    EXPECT_FALSE(driver->node("preview-logs"));
    EXPECT_EQ(built("preview-logs").text.color, std::optional(colour::DIM));

    // The whole board returns to the window because start-servers is pressed there, not in the
    // panel.
    driver->show(*board);
    press("start-servers");
    ASSERT_TRUE(until([&] { return !state().busy; }, std::chrono::seconds(60)));
    ASSERT_TRUE(until([&] {
        // The failing server needs a status as well as output, since with_output leaves out
        // servers that have no status.
        return printed("Api") && printed("web") && printed("db") && status("broken") && printed("broken");
    }));
    show_panel();
    // The names come back in the order the servers were added, not the order in which they
    // printed.
    EXPECT_EQ(servers::with_output(tolvane_board::board::servers_shown(b, detail()), detail()),
              (std::vector<std::string>{"Api", "web", "db", "broken"}));
    ASSERT_TRUE(driver->node("preview-logs"));
    EXPECT_EQ(driver->node("preview-logs")->label, "Output");
    EXPECT_EQ(driver->node("preview-logs")->role, "Disclosure");
    EXPECT_FALSE(shows("preview-logs-pane"));

    press("preview-logs");
    // The open flag lives in the board's state, so it outlasts the window content that show_panel
    // replaces next, and the stop further down.
    EXPECT_TRUE(tolvane_board::board::servers_shown(b, detail()).output_open);
    show_panel();
    ASSERT_TRUE(shows("preview-logs-pane"));
    for (auto name : {"Api", "web", "db", "broken"}) EXPECT_TRUE(shows(fmt::format("preview-log-{}", name)));
    EXPECT_EQ(driver->node("preview-logs")->label, "Output") << "the press says Output whatever it reads";
    // Four output boxes share the pane, so the limit is on the pane as a whole.
    EXPECT_LE(driver->window().bounds_of("preview-logs-pane")->size.height, 240.0f);

    // Stopped: no status, no output box, whatever logs the board still holds; the flag stays on.
    driver->show(*board);
    press("stop-servers");
    ASSERT_TRUE(until([&] { return state().selected_statuses.empty(); }));
    show_panel();
    // An open flag alone doesn't draw the pane: at least one server must also have output to show.
    // Here the flag is true and the list empty, so both the pane and the button's node are gone.
    EXPECT_TRUE(tolvane_board::board::servers_shown(b, detail()).output_open);
    EXPECT_TRUE(servers::with_output(tolvane_board::board::servers_shown(b, detail()), detail()).empty());
    EXPECT_FALSE(shows("preview-logs-pane"));
    EXPECT_FALSE(shows("preview-log-Api"));
    EXPECT_FALSE(driver->node("preview-logs"));
}

// Plain TEST keeps this free of python, processes and the board, so it runs even where the
// fixture's tests are skipped.
TEST(TaskServerPills, EachStateHasItsTextAndColour) {
    ServerStatus starting;
    starting.state = ServerState::starting();
    ServerStatus ready;
    ready.state = ServerState::ready();
    ServerStatus exited;
    exited.state = ServerState::exited("exited with status 3");
    // Null is the case of a server that was never started or has been stopped.
    EXPECT_EQ(servers::pill_look(nullptr), (servers::PillLook{"stopped", colour::DIM, "icons/circle.svg"}));
    EXPECT_EQ(servers::pill_look(&starting),
              (servers::PillLook{"starting", colour::AMBER, "icons/progress.svg"}));
    EXPECT_EQ(servers::pill_look(&ready), (servers::PillLook{"ready", colour::GREEN, "icons/check.svg"}));
    // The exit message is used as the pill's text unchanged, while the other states have fixed
    // words.
    EXPECT_EQ(servers::pill_look(&exited),
              (servers::PillLook{"exited with status 3", colour::RED, "icons/close.svg"}));
}

}  // namespace
}  // namespace board_test
