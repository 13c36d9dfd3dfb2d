// The main view over a project's own checkout, driven through the test driver: Start all and Stop all
// with real servers on loopback, the logs that follow them, selecting and copying, the lanes' buttons and
// summaries, the setup and checks run on a real git checkout, and the tasks "Fix with a task" makes.

#include "main_view/main_view.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "board/key_actions.hpp"
#include "board_fixture.hpp"
#include "preview/servers_support.hpp"
#include "settings/parts.hpp"
#include "support/git_repo.hpp"
#include "ui/platform.hpp"

namespace board_test {
namespace {

namespace fs = std::filesystem;
namespace ui = tolvane_board::ui;
namespace main_view = tolvane_board::main_view;
namespace parts = tolvane_board::settings_parts;
using tolvane::models::CheckDefinition;
using tolvane::models::CheckKind;
using tolvane::models::ServerDefinition;
using tolvane::preview::Workspace;
using tolvane::preview::servers::ServerState;
using tolvane::preview::servers::ServerStatus;
using tolvane::testing::servers::sh_server;
using tolvane_board::server_log::LogKey;
using tolvane_board::snapshot::CheckView;
using tolvane_board::snapshot::MainSetupView;
using tolvane_board::snapshot::ProjectSettings;

// Builds a status by hand, so a test can write it into the lists the views read without starting a
// process. A counter of 0 stands for "left out" and becomes the size of the output: "serving\n"
// alone gives 8 bytes. A caller that means zero bytes therefore gets that only with an empty
// output.
ServerStatus status_of(std::string name, ServerState state, std::string output = "",
                       std::uint64_t counter = 0) {
    ServerStatus s;
    s.name = std::move(name);
    s.state = std::move(state);
    s.url = "http://127.0.0.1:4000/";
    s.output = std::move(output);
    s.output_bytes = counter ? counter : s.output.size();
    return s;
}

// Each test gets a fresh git checkout with one commit, added to the engine as a project. Tests
// then take one of two ways: they define real servers or commands and wait for the board to show
// the outcome, or they write statuses and settings straight into the board and redraw. The second
// way reaches states that would be slow or awkward to bring about with real processes.
class MainView : public BoardFixture {
  protected:
    tolvane::testing::GitRepo repo;
    Project project;

    // The base fixture goes first, because the engine used below comes from it. The commit is made
    // before the checkout is added, so the project has a head from the start. A failed assertion
    // here keeps the test body from running, which lets the tests use `project` without checking
    // it.
    void SetUp() override {
        BoardFixture::SetUp();
        // Tests press cmd-c and escape through the driver, so the key bindings have to be in place
        // before any board opens.
        tolvane_board::board::bind_keys();
        repo.write("README.md", "shop\n");
        repo.commit("Add the shop");
        auto added = engine->add_project(repo.root(), "shop", std::nullopt, now_utc());
        ASSERT_TRUE(added) << added.error().text();
        project = *added;
    }
    void TearDown() override {
        // The servers the tests start are real processes, some of them sleeping for up to a
        // minute. They are stopped while the engine is still there, before the base fixture takes
        // down what it set up; a test that ends early on a failed assertion relies on this too.
        engine->servers()->stop_all();
        BoardFixture::TearDown();
    }

    // Defines a server in the stored project; it does not start it. The tests call this before
    // opened(), so the first snapshot already lists the server. A failed assertion only leaves
    // this helper, not the test that called it.
    void add(ServerDefinition server) {
        auto done = engine->add_server(project.id, std::move(server), now_utc());
        ASSERT_TRUE(done) << done.error().text();
    }

    // The board loaded with the main view open.
    Board& opened() {
        // Waits for the settings as well as the snapshot, since the tests dereference
        // b.snapshot->settings without asking. The checks are EXPECT and not ASSERT because a
        // fatal assertion needs a function that returns void. The reference stays that of the live
        // board, so later ticks show through it.
        auto& b = open();
        EXPECT_TRUE(tick_until([&] { return b.snapshot && b.snapshot->settings; }));
        EXPECT_TRUE(driver->press("open-main"));
        EXPECT_TRUE(b.main_open);
        return b;
    }

    // The pointer reaches into b.main_statuses and goes stale when that list is replaced, so
    // callers that poll look the name up again in each round. Null means the board lists no such
    // server, which is how a server that was not started looks.
    const ServerStatus* main_status(const Board& b, const std::string& name) {
        for (const auto& s : b.main_statuses)
            if (s.name == name) return &s;
        return nullptr;
    }
    // Looks for the part anywhere in any notice still on the board, so a test can name the telling
    // words and leave the rest of the sentence free.
    bool told(const Board& b, const std::string& part) {
        for (const auto& n : b.notices.notices)
            if (n.text.find(part) != std::string::npos) return true;
        return false;
    }
    // Reads the store rather than the board. A listing that fails looks the same as a task that
    // isn't there, which suits polling: the caller just tries again. With two tasks of one title,
    // the first listed is returned.
    std::optional<Task> task_titled(const std::string& title) {
        auto tasks = engine->store().list_tasks(project.id);
        if (!tasks) return std::nullopt;
        for (const auto& t : *tasks)
            if (t.title == title) return t;
        return std::nullopt;
    }
    // The task that fixing with a task made, once the work has ended (its note is told): the task is
    // stored before its output is attached to it.
    std::optional<Task> made(const std::string& title) {
        // The closing quote is part of what is searched for, so a title that merely begins with
        // this one doesn't match. The state is asked for again in each round, because the notice
        // arrives while the loop ticks.
        if (!until([&] { return told(state(), "Made \"" + title + "\""); })) return std::nullopt;
        return task_titled(title);
    }
    std::string attachment(const Task& t, const std::string& name) {
        // Reads the attached file itself from where the store keeps it, so a test compares the
        // exact text, line ends included.
        return tolvane::testing::servers::read_text(store->attachment_path(project.id, t.id, name).value());
    }
    // Writing to the board's fields from a test tells no view about it. This marks the board as
    // changed and lets the driver settle, so that the nodes looked up next belong to the new
    // state.
    void redraw() {
        board->update([](Board&, ui::Context<Board>& cx) { cx.notify(); });
        driver->settle();
    }
};

// ---- Start all, Stop all and the logs that follow ----

TEST_F(MainView, StartAllRunsTheCheckoutsServersAndStopAllStopsThem) {
    // The "web" server needs a Python interpreter. Without one the test is skipped rather than
    // failed, since nothing about the board would have been shown wrong.
    auto python = tolvane::testing::servers::python();
    if (!python) GTEST_SKIP() << "python3 isn't installed";
    add(tolvane::testing::servers::http_server("web", *python));
    // A bounded ticker: its whole log stays in view, so its first line can still be clicked.
    add(sh_server(
        "ticker",
        "echo up; i=0; while [ $i -lt 16 ]; do i=$((i+1)); echo tick $i; sleep 0.05; done; exec sleep 60"));
    auto& b = opened();
    // With nothing running only Start all is offered. The pair of checks is turned round once both
    // servers are ready and again after Stop all, so the test sees the buttons change in both
    // directions.
    EXPECT_TRUE(driver->node("main-start-all"));
    EXPECT_FALSE(driver->node("main-stop-all"));

    ASSERT_TRUE(driver->press("main-start-all"));
    // Both servers must be listed and ready. A name is missing from the list until its server has
    // been started, so the null checks are what let this poll from the moment of the press.
    ASSERT_TRUE(until([&] {
        auto* web = main_status(b, "web");
        auto* ticker = main_status(b, "ticker");
        return web && web->state.is_ready() && ticker && ticker->state.is_ready();
    }));
    EXPECT_FALSE(driver->node("main-start-all"));
    EXPECT_TRUE(driver->node("main-stop-all"));
    EXPECT_TRUE(driver->node("main-preview-web")) << "a ready app server offers its preview";
    EXPECT_TRUE(driver->node("main-restart-ticker"));
    // This project defines servers but no checks, so the lane has no result to sum up and says so
    // instead.
    EXPECT_EQ(main_view::checks_summary(*b.snapshot->settings).text,
              "no command checks; reviews stay with tasks");

    // The ticker's log follows its output while it runs: every line comes in, in order (under load the
    // whole output may be there by the first look, so no growth between two looks is asked for).
    Workspace here = Workspace::main(project.id);
    // Seventeen lines are "up" and the sixteen ticks, so the last one is at index 16. The log is
    // asked for first because it may not exist yet in the early rounds.
    ASSERT_TRUE(until(
        [&] { return b.server_log(here, "ticker") && b.server_log(here, "ticker")->lines->size() >= 17; }));
    EXPECT_EQ(b.server_log(here, "ticker")->line(0), "up");
    EXPECT_EQ(b.server_log(here, "ticker")->line(16), "tick 16");

    // Opened, its output shows; a triple click on the first line selects exactly it, and copy takes it.
    ASSERT_TRUE(driver->press("main-output-ticker"));
    ASSERT_TRUE(b.server_output_open(here, "ticker"));
    // The driver clicks at a point in the window, so the line's bounds are looked up first. The
    // point is 30 in from the left edge, to land on the text, and half way down the line's height,
    // to stay clear of its neighbours. The last argument is the click count.
    auto line = driver->window().bounds_of("main-output-box-ticker-line-0");
    ASSERT_TRUE(line) << "the log view shows its first line";
    driver->click({line->origin.x + 30, line->origin.y + line->size.height / 2}, 3);
    driver->settle();
    ASSERT_TRUE(b.server_log(here, "ticker")->selection);
    EXPECT_EQ(b.server_log(here, "ticker")->selected_text(), "up");
    ASSERT_TRUE(driver->key("cmd-c"));
    // The copied text is "up" without a line end: a triple click takes the line's words, not the
    // break after it.
    EXPECT_EQ(ui::platform().clipboard->read_text(), "up");
    // Escape takes the selection away first, and only then closes the view.
    ASSERT_TRUE(driver->key("escape"));
    // One press of escape does one thing. The selection is gone but the view must still be open;
    // the second press, at the end of the test, is the one that closes it.
    EXPECT_FALSE(b.server_log(here, "ticker")->selection);
    EXPECT_TRUE(b.main_open);

    ASSERT_TRUE(driver->press("main-stop-all"));
    // The board's list and the engine are checked apart. The board shows what it last read, so an
    // empty list on its own would not prove that the processes were let go.
    ASSERT_TRUE(until([&] { return b.main_statuses.empty(); }));
    EXPECT_TRUE(engine->servers()->statuses(here).empty());
    EXPECT_TRUE(driver->node("main-start-all"));
    EXPECT_FALSE(driver->node("main-stop-all"));
    ASSERT_TRUE(driver->key("escape"));
    EXPECT_FALSE(b.main_open);
}

// Three servers in a fixed order, the middle one impossible to start. What is running afterwards
// shows that they are started in the order they were added and that the first failure ends the run
// without undoing what came before.
TEST_F(MainView, StartAllStopsAtTheFirstServerThatFailsAndTellsWhy) {
    add(sh_server("one", "echo up; exec sleep 30"));
    // The command names a program that doesn't exist, so the failure comes from starting it and
    // not from waiting for "up". The path turns up in the notice, and the test recognises the
    // error by it.
    add(ServerDefinition{.name = "two",
                         .command = "/no/such/program",
                         .args = {},
                         .ready = tolvane::models::Readiness::Output{"up"},
                         .ports = {}});
    add(sh_server("three", "echo up; exec sleep 30"));
    auto& b = opened();
    ASSERT_TRUE(driver->press("main-start-all"));
    ASSERT_TRUE(until([&] { return told(b, "/no/such/program"); })) << "the second one's error is told";
    EXPECT_TRUE(main_status(b, "one")) << "the first keeps running";
    // The failed server leaves no status behind, so the board lists it no differently from the
    // third, which was never tried.
    EXPECT_FALSE(main_status(b, "two"));
    EXPECT_FALSE(main_status(b, "three")) << "the third is not started";
    // The engine is counted too: one server for the checkout, so neither of the others runs unseen
    // by the board.
    EXPECT_EQ(engine->servers()->statuses(Workspace::main(project.id)).size(), 1u);
}

TEST_F(MainView, AStoppedServerOffersItsWaysOutAndFixingItSendsItsLastLines) {
    add(sh_server("web", "exec sleep 30"));
    auto& b = opened();
    // Ten lines are two more than the eight that are sent on, so the test can tell the last lines
    // from the whole output.
    std::string output;
    for (int i = 1; i <= 10; ++i) output += fmt::format("line {}\n", i);
    // The exit is written in by hand, with its reason in words. The same words have to come back
    // in the title of the task further down. The logs are synchronised afterwards because the
    // output view reads the log, not the status.
    b.main_statuses = {status_of("web", ServerState::exited("exited with status 1"), output)};
    b.sync_server_logs();
    redraw();
    for (auto id : {"main-fix-web", "main-edit-web", "main-start-web", "main-output-web"}) {
        EXPECT_TRUE(driver->node(id)) << id;
    }
    // Stop, restart and preview belong to a server that is up, and this one has exited. Its exit
    // is also not one that leads to an offer to run the setup.
    for (auto id : {"main-stop-web", "main-restart-web", "main-preview-web", "main-run-setup-web"}) {
        EXPECT_FALSE(driver->node(id)) << id;
    }
    EXPECT_EQ(driver->node("main-start-web")->label, "Start again web");
    EXPECT_FALSE(driver->window().bounds_of("main-output-box-web"))
        << "the last lines show, not the whole log";
    ASSERT_TRUE(driver->press("main-output-web"));
    EXPECT_TRUE(driver->window().bounds_of("main-output-box-web")) << "All output shows the log view";

    ASSERT_TRUE(driver->press("main-fix-web"));
    // The title is put together from the server's name, the reason given in its state and the
    // branch the checkout is on.
    auto title = std::string("Fix: web stopped (exited with status 1) on main");
    auto fix = made(title);
    ASSERT_TRUE(fix);
    std::string last_eight;
    for (int i = 3; i <= 10; ++i) last_eight += fmt::format("line {}\n", i);
    EXPECT_EQ(attachment(*fix, "output.txt"), last_eight);
}

TEST_F(MainView, StoppingAServerThatIsNotRunningSucceedsAndRefreshesTheList) {
    add(sh_server("web", "echo up; exec sleep 30"));
    auto& b = opened();
    // The board is told that "web" is ready while the engine has never started it, as when a
    // server ends between two readings of the list.
    b.main_statuses = {status_of("web", ServerState::ready())};
    // The stop finds nothing to stop. It has to count as done: the list is read again, which
    // removes the planted status, and no notice is raised.
    board->update([](Board& b, ui::Context<Board>& cx) { b.stop_main_server("web", cx); });
    ASSERT_TRUE(until([&] { return b.main_statuses.empty(); }));
    EXPECT_TRUE(b.notices.notices.empty());
}

// ---- The checkout row's buttons ----

TEST_F(MainView, StartAllAndStopAllFollowWhichServersAreUp) {
    add(sh_server("web", "exec sleep 30"));
    add(sh_server("api", "exec sleep 30"));
    auto& b = opened();
    struct Case {
        const char* what;
        std::vector<ServerStatus> statuses;
        // The names are expected in the project's own order, web before api, whatever the order of
        // the statuses; in "all up" these are listed the other way round.
        std::vector<std::string> not_up;
        bool start_all;
        bool stop_all;
    } cases[] = {
        {"none up", {}, {"web", "api"}, true, false},
        {"all up",
         {status_of("api", ServerState::ready()), status_of("web", ServerState::starting())},
         {},
         false,
         true},
        {"some up", {status_of("api", ServerState::ready())}, {"web"}, true, true},
        {"a stopped one is not up",
         {status_of("web", ServerState::exited("exited with status 1"))},
         {"web", "api"},
         true,
         false},
        {"a name the project no longer has counts for neither",
         {status_of("old", ServerState::ready())},
         {"web", "api"},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        b.main_statuses = c.statuses;
        redraw();
        // The plain function and the drawn buttons are checked against the same list, so a button
        // that stopped following not_up() would show here.
        EXPECT_EQ(main_view::not_up(*b.snapshot->settings, b.main_statuses), c.not_up);
        EXPECT_EQ(driver->node("main-start-all").has_value(), c.start_all);
        EXPECT_EQ(driver->node("main-stop-all").has_value(), c.stop_all);
    }
}

TEST_F(MainView, AProjectWithoutServersShowsNeitherButtonAndStillListsTaskServers) {
    auto& b = opened();
    EXPECT_FALSE(driver->node("main-start-all"));
    EXPECT_FALSE(driver->node("main-stop-all"));
    EXPECT_FALSE(driver->node("task-servers-toggle")) << "no task runs a server";

    // The task's server exists only in the board's list. A project with no servers of its own
    // still has to show what its tasks run.
    auto t = save_task(project, "Add a cart");
    b.task_servers = {{t.id, t.title, "tolvane/abc", {status_of("web", ServerState::ready(), "serving\n")}}};
    b.sync_server_logs();
    redraw();
    ASSERT_TRUE(driver->node("task-servers-toggle"));
    // The groups start folded, so the button that shows or hides them is there while their
    // contents are not. The node names carry the task's short id, which keeps two tasks with a
    // server of the same name apart.
    EXPECT_FALSE(driver->node(fmt::format("task-servers-stop-{}", t.id.short_form())));
    ASSERT_TRUE(driver->press("task-servers-toggle"));
    EXPECT_TRUE(b.task_servers_open);
    EXPECT_TRUE(driver->node(fmt::format("task-servers-stop-{}", t.id.short_form())));
    EXPECT_TRUE(driver->node(fmt::format("task-{}-web-preview", t.id.short_form())));
    EXPECT_TRUE(driver->node(fmt::format("task-{}-output-web", t.id.short_form())));
}

// ---- The task groups ----

TEST_F(MainView, TheLoopListsTheTasksRunningServersAndStopRemovesTheirGroup) {
    auto t = save_task(project, "Add a cart");
    // The worktree is a plain directory next to the checkout, made below before the server is
    // started. No git state of it is needed, so the base commit is left empty.
    t.worktree =
        tolvane::models::WorktreeInfo{.path = repo.beside("wt"), .branch = "tolvane/cart", .base_commit = ""};
    // Building, or the loop lets go of its servers as those of a task no longer being built.
    t.stage = TaskStage::Building;
    fs::create_directories(repo.beside("wt"));
    save(t);
    auto& b = opened();
    ASSERT_TRUE(b.task_servers.empty());
    // The project is loaded afresh and the server is added to this copy alone, which is not saved.
    // The group the board shows must therefore come from what the engine runs, not from the
    // servers in the project's settings.
    auto project_now = engine->store().load_project(project.id);
    ASSERT_TRUE(project_now);
    auto p = *project_now;
    p.servers.push_back(sh_server("web", "echo up; exec sleep 30"));
    auto started = engine->servers()->start_one(p, t, "web");
    ASSERT_TRUE(started) << started.error().text();

    // No one tells the board about the start, which went straight to the engine; the group appears
    // once the loop has read the running servers.
    ASSERT_TRUE(until([&] { return !b.task_servers.empty(); }));
    EXPECT_EQ(b.task_servers[0].task, t.id);
    EXPECT_EQ(b.task_servers[0].branch, "tolvane/cart");
    EXPECT_EQ(b.task_servers[0].servers[0].name, "web");
    EXPECT_TRUE(b.server_log(Workspace(t.id), "web")) << "the group's server has its log";

    // The task is made the selected one by hand and given its group's statuses, so that stopping
    // has a second list to clear besides the groups.
    b.selected_task = t.id;
    b.selected_statuses = b.task_servers[0].servers;
    // The stop is called on the board, but the result is checked in three places: the group, the
    // selected task's statuses and the engine itself.
    board->update([&](Board& b, ui::Context<Board>& cx) { b.stop_task_servers(t.id, cx); });
    ASSERT_TRUE(until([&] { return b.task_servers.empty(); }));
    EXPECT_TRUE(b.selected_statuses.empty()) << "the selected task's statuses go at once";
    EXPECT_TRUE(engine->servers()->statuses(Workspace(t.id)).empty());
}

// The loop keeps a task's servers only while the task is in Building or Merging.
TEST_F(MainView, ATasksServersStopOnceItLeavesBuildingAndABuildingTasksRunOn) {
    auto project_now = engine->store().load_project(project.id);
    ASSERT_TRUE(project_now);
    auto p = *project_now;
    // One definition serves both tasks. Each task is its own workspace, so this gives two
    // processes that can be stopped separately.
    p.servers.push_back(sh_server("web", "echo up; exec sleep 30"));
    std::vector<Task> tasks;
    for (std::string name : {"cart", "shelf"}) {
        auto t = save_task(project, "Add a " + name);
        t.worktree = tolvane::models::WorktreeInfo{
            .path = repo.beside(name), .branch = "tolvane/" + name, .base_commit = ""};
        t.stage = TaskStage::Building;
        fs::create_directories(repo.beside(name));
        save(t);
        auto started = engine->servers()->start_one(p, t, "web");
        ASSERT_TRUE(started) << started.error().text();
        tasks.push_back(t);
    }
    auto& b = open();
    // Asks the engine and not the board, because the test is about the processes and the main view
    // isn't even open.
    auto running = [&](const Task& t) { return !engine->servers()->statuses(Workspace(t.id)).empty(); };
    ASSERT_TRUE(until([&] { return b.snapshot.has_value(); }));
    // Both still run after the first snapshot has been loaded, so a later stop comes from the
    // change of stage and not from opening the board.
    EXPECT_TRUE(running(tasks[0]));
    EXPECT_TRUE(running(tasks[1]));

    tasks[1].stage = TaskStage::Done;
    save(tasks[1]);
    ASSERT_TRUE(until([&] { return !running(tasks[1]); }));
    // One more tick after the first task's servers have gone, so the loop has had another chance
    // to stop the wrong ones before the other task is checked.
    tick();
    EXPECT_TRUE(running(tasks[0])) << "a task still being built keeps its servers";
}

// A tick lets go of the servers of a task that left Building before it reads the statuses the views
// show, and reads them for the selection of the snapshot it just loaded: the tick that shows the task
// as done shows no server of it, in the inspector or in the main view's task groups.
TEST_F(MainView, TheTickThatShowsATaskLeavingBuildingShowsNoneOfItsServers) {
    auto project_now = engine->store().load_project(project.id);
    ASSERT_TRUE(project_now);
    auto p = *project_now;
    // As the server is added only to this copy of the project, the views can know of it only
    // through the engine's statuses.
    p.servers.push_back(sh_server("web", "echo up; exec sleep 30"));
    auto t = save_task(project, "Add a cart");
    t.worktree = tolvane::models::WorktreeInfo{
        .path = repo.beside("cart"), .branch = "tolvane/cart", .base_commit = ""};
    t.stage = TaskStage::Building;
    fs::create_directories(repo.beside("cart"));
    save(t);
    auto started = engine->servers()->start_one(p, t, "web");
    ASSERT_TRUE(started) << started.error().text();
    auto& b = opened();
    board->update([&](Board& b, ui::Context<Board>& cx) { b.select_task(t.id, cx); });
    // Both lists must be filled first. Otherwise the empty lists expected at the end would prove
    // nothing.
    ASSERT_TRUE(until([&] { return !b.selected_statuses.empty() && !b.task_servers.empty(); }));

    t.stage = TaskStage::Done;
    save(t);
    // The detail is that of the selected task as the snapshot holds it, so this turns true in the
    // tick that shows the new stage, not when the store is written.
    auto done = [&] {
        return b.snapshot && b.snapshot->detail && b.snapshot->detail->stage == TaskStage::Done;
    };
    // Ticks are made one by one instead of through until(), so the views can be examined after
    // each of them. Twenty is only a bound: if the stage never shows, the assertion after the loop
    // fails instead of the test hanging.
    for (int i = 0; i < 20 && !done(); ++i) {
        tick();
        // In every tick, what the views show was read after the stop the store called for.
        if (engine->servers()->statuses(Workspace(t.id)).empty()) {
            // Compared only once the engine lists no server for the task; before that, a status in
            // the inspector is still true.
            EXPECT_TRUE(b.selected_statuses.empty()) << "a stopped server's status outlived its tick";
        }
    }
    ASSERT_TRUE(done());
    EXPECT_TRUE(engine->servers()->statuses(Workspace(t.id)).empty());
    EXPECT_TRUE(b.selected_statuses.empty());
    EXPECT_TRUE(b.task_servers.empty());
    EXPECT_FALSE(b.server_log(Workspace(t.id), "web")) << "the stopped server's log went with it";
}

// ---- Server logs ----

TEST_F(MainView, EachKeyHasOneLogAndTheFirstListThatNamesItFeedsIt) {
    auto& b = opened();
    // The task's "web" is named twice, by the inspector and by the group, and the checkout has a
    // "web" too. Three statuses thus make two keys. The texts differ so that a log's first line
    // tells which list fed it.
    auto t = save_task(project, "Add a cart");
    b.selected_task = t.id;
    b.selected_statuses = {status_of("web", ServerState::ready(), "from the inspector\n")};
    b.main_statuses = {status_of("web", ServerState::ready(), "from the checkout\n")};
    b.task_servers = {
        {t.id, t.title, std::nullopt, {status_of("web", ServerState::ready(), "from the group\n")}}};
    b.sync_server_logs();
    ASSERT_EQ(b.server_logs.size(), 2u);
    // The selected task's statuses win over the group's for the shared key. The checkout's server
    // has the same name but another workspace, so its log is separate.
    EXPECT_EQ(b.server_log(Workspace(t.id), "web")->line(0), "from the inspector");
    EXPECT_EQ(b.server_log(Workspace::main(project.id), "web")->line(0), "from the checkout");

    // Open states and selections are the key's own.
    board->update(
        [&](Board& b, ui::Context<Board>& cx) { b.toggle_server_output(Workspace(t.id), "web", cx); });
    EXPECT_TRUE(b.server_output_open(Workspace(t.id), "web"));
    EXPECT_FALSE(b.server_output_open(Workspace::main(project.id), "web"));

    // Closing the main view drops the checkout's logs at the next synchronisation, not the group's.
    b.main_open = false;
    // The planted lists are left as they are. Without a selected task the inspector's statuses no
    // longer count, so the group's, now the first to name the key, feeds the log and its first
    // line changes.
    b.selected_task.reset();
    b.sync_server_logs();
    EXPECT_FALSE(b.server_log(Workspace::main(project.id), "web"));
    ASSERT_TRUE(b.server_log(Workspace(t.id), "web"));
    EXPECT_EQ(b.server_log(Workspace(t.id), "web")->line(0), "from the group");
}

TEST_F(MainView, PressesReleasesAndCopiesReachTheLogsAsTheyShould) {
    auto& b = opened();
    auto t = save_task(project, "Add a cart");
    b.main_statuses = {status_of("web", ServerState::ready(), "alpha beta\ngamma\n")};
    b.task_servers = {{t.id, t.title, std::nullopt, {status_of("web", ServerState::ready(), "one\ntwo\n")}}};
    b.sync_server_logs();
    // A key is the workspace and the server's name. Both servers are called "web" on purpose, so
    // only the workspace tells the two logs apart.
    LogKey main{Workspace::main(project.id), "web"};
    LogKey task{Workspace(t.id), "web"};
    // Hands a log event to the board just as the log view would, without having to work out points
    // on the screen for each press and drag.
    auto event = [&](const LogKey& key, tolvane_board::server_log::LogEvent e) {
        board->update([&](Board& b, ui::Context<Board>& cx) { b.log_event(key, e, driver->window(), cx); });
        driver->settle();
    };
    using namespace tolvane_board::server_log;

    // A single click without a drag leaves nothing selected after the release.
    event(main, Press{1, 0, 2});
    // The press does set a selection, as the place a drag would start from. The release drops it
    // because the pointer never moved.
    EXPECT_TRUE(b.server_logs.at(main).selection);
    event(main, Release{});
    EXPECT_FALSE(b.server_logs.at(main).selection);

    // A drag selects from the press to the pointer; a press in another log takes the selection away.
    event(main, Press{1, 0, 6});
    event(main, Drag{1, 3});
    event(main, Release{});
    EXPECT_EQ(b.server_logs.at(main).selected_text(), "beta\ngam");
    event(task, Press{2, 0, 1});
    EXPECT_FALSE(b.server_logs.at(main).selection);
    // The click count here is 2, and a double click takes the word under the pointer: column 1
    // lies inside "one".
    EXPECT_EQ(b.server_logs.at(task).selected_text(), "one");
    event(task, Release{});

    // A known text goes onto the clipboard first. A copy that wrongly wrote something, even
    // nothing, would then be seen.
    ui::platform().clipboard->write_text("before");
    event(task, CopyLine{2});
    EXPECT_EQ(ui::platform().clipboard->read_text(), "before") << "no third line: nothing copied";
    // Line numbers in events start at 0, so 1 is the second line.
    event(task, CopyLine{1});
    EXPECT_EQ(ui::platform().clipboard->read_text(), "two");
    event(main, CopyAll{});
    // The output ended in a line break, but the lines are joined with breaks only between them, so
    // the copy has none at its end.
    EXPECT_EQ(ui::platform().clipboard->read_text(), "alpha beta\ngamma");
    // A key whose log is gone changes nothing.
    event(LogKey{Workspace::main(project.id), "gone"}, CopyAll{});
    EXPECT_EQ(ui::platform().clipboard->read_text(), "alpha beta\ngamma");
}

// ---- Checks and setup ----

CheckView check_view(std::string name, bool finished, bool passed, bool running = false,
                     std::vector<std::string> output = {}) {
    // Makes a check as the snapshot would hold it. Its command is there only because a check needs
    // one; the tests that use this set the outcome through the flags and don't run it.
    CheckView c;
    c.name = std::move(name);
    c.finished = finished;
    c.passed = passed;
    c.running = running;
    c.output = std::move(output);
    // Reads the name from the view, because the parameter was moved into it above and no longer
    // holds the text.
    c.check = CheckDefinition::make(c.name, CheckKind(CheckKind::Command{"true", {}}));
    return c;
}

// The cases also fix which state wins. A running check hides a failed one: one failed and one
// running reads "running". A check not run yet hides a passed one, and passes are counted only
// when all have passed. The failing count leaves out the passed ones, so one of each gives "1
// failing".
TEST(MainViewSummaries, TheChecksLaneSaysWhatRanOnTheCheckout) {
    struct Case {
        std::vector<CheckView> checks;
        main_view::Summary summary;
    } cases[] = {
        {{}, {"no command checks; reviews stay with tasks", std::nullopt}},
        {{check_view("a", true, true), check_view("b", true, true)}, {"2 passed", parts::Tone::Good}},
        {{check_view("a", true, true), check_view("b", false, false)}, {"not run here yet", std::nullopt}},
        {{check_view("a", true, false), check_view("b", true, true)}, {"1 failing", parts::Tone::Bad}},
        {{check_view("a", true, false), check_view("b", true, false)}, {"2 failing", parts::Tone::Bad}},
        {{check_view("a", true, false), check_view("b", false, false, true)},
         {"running", parts::Tone::Neutral}},
    };
    for (const auto& c : cases) {
        ProjectSettings settings;
        // Nothing else in the settings is filled in, since the summary needs no board and no
        // checkout.
        settings.main_checks = c.checks;
        EXPECT_EQ(main_view::checks_summary(settings), c.summary) << c.summary.text;
    }
}

TEST(MainViewSummaries, TheSetupLaneSaysHowTheLastRunWent) {
    using State = MainSetupView::State;
    // The wording depends on three things: whether a setup command is set, how its last run ended,
    // and whether the settings changed since. The out-of-date flag turns the same finished run
    // from good to a warning. For a failed run the output decides as well: the time limit is named
    // only when its mark is the last line, so the mark followed by "later" is an ordinary failure.
    struct Case {
        std::optional<std::string> setup;
        std::optional<MainSetupView> run;
        bool out_of_date;
        main_view::Summary summary;
    } cases[] = {
        {std::nullopt, std::nullopt, false, {"none set", std::nullopt}},
        {"make", std::nullopt, false, {"not run here yet", std::nullopt}},
        {"make",
         MainSetupView{State::Running, "5 min ago"},
         false,
         {"running since 5 min ago", parts::Tone::Neutral}},
        {"make",
         MainSetupView{State::Done, "5 min ago"},
         true,
         {"out of date: ran 5 min ago, before its settings changed", parts::Tone::Warning}},
        {"make", MainSetupView{State::Done, "5 min ago"}, false, {"ran 5 min ago", parts::Tone::Good}},
        {"make",
         MainSetupView{State::Failed, "5 min ago", {"building", "[timed out after 1800s]"}},
         false,
         {"stopped at its time limit", parts::Tone::Warning}},
        {"make",
         MainSetupView{State::Failed, "5 min ago", {"[timed out after 1800s]", "later"}},
         false,
         {"failed 5 min ago", parts::Tone::Bad}},
    };
    for (const auto& c : cases) {
        ProjectSettings settings;
        settings.setup = c.setup;
        settings.main_setup = c.run;
        settings.main_setup_out_of_date = c.out_of_date;
        EXPECT_EQ(main_view::setup_summary(settings), c.summary) << c.summary.text;
    }
}

TEST_F(MainView, FailingChecksHaveRowsWhoseOffersCarryTheirIndexInTheWholeList) {
    auto& b = opened();
    // The reference goes into the present snapshot, which a later load replaces. The checks are
    // therefore written and drawn straight away.
    auto& settings = *b.snapshot->settings;
    std::vector<std::string> twelve;
    for (int i = 1; i <= 12; ++i) twelve.push_back(fmt::format("line {}", i));
    // The places in this list are what the node names carry: lint is 0, test is 1, types is 2.
    // Lint passed and gets no row, yet the others keep 1 and 2. Numbering the rows instead would
    // make the buttons act on the wrong check.
    settings.main_checks = {check_view("lint", true, true), check_view("test", true, false, false, twelve),
                            check_view("types", true, false)};
    redraw();
    EXPECT_FALSE(driver->node("main-check-fix-0")) << "a passed check has no row";
    EXPECT_TRUE(driver->node("main-check-fix-1"));
    EXPECT_TRUE(driver->node("main-check-again-2"));
    EXPECT_TRUE(driver->node("main-check-edit-2"));
    EXPECT_TRUE(driver->node("run-main-checks"));

    // "Fix with a task" sends every kept line, though the box shows the last eight.
    ASSERT_TRUE(driver->press("main-check-fix-1"));
    ASSERT_TRUE(until([&] { return task_titled("Fix: test fails on main").has_value(); }));
    auto made = *task_titled("Fix: test fails on main");
    std::string expected;
    // Each kept line is sent with a line break after it, the last one too.
    for (const auto& l : twelve) expected += l + "\n";
    EXPECT_EQ(attachment(made, "output.txt"), expected);
    EXPECT_TRUE(b.main_open) << "the main view stays open";
    EXPECT_FALSE(b.selected_task.has_value()) << "the new task is not selected";
}

TEST_F(MainView, AFailingCheckRunOnTheCheckoutShowsItsRow) {
    // A real command that writes one line and exits with 1, so both the failure and the output
    // come from an actual run on the checkout.
    auto check = CheckDefinition::make(
        "lint", CheckKind(CheckKind::Command{"sh", {"-c", "echo lint is unhappy; exit 1"}}));
    auto added = engine->add_project_check(project.id, check, now_utc());
    ASSERT_TRUE(added) << added.error().text();
    auto& b = opened();
    ASSERT_EQ(b.snapshot->settings->main_checks.size(), 1u);
    EXPECT_EQ(main_view::checks_summary(*b.snapshot->settings).text, "not run here yet");
    ASSERT_TRUE(driver->press("run-main-checks"));
    // The settings are reached through b in every round, because each tick may bring a new
    // snapshot. Both flags are needed: a check that is run again can have an earlier result while
    // it is running.
    ASSERT_TRUE(until([&] {
        const auto& checks = b.snapshot->settings->main_checks;
        return !checks.empty() && checks[0].finished && !checks[0].running;
    }));
    EXPECT_EQ(main_view::checks_summary(*b.snapshot->settings).text, "1 failing");
    EXPECT_THAT(b.snapshot->settings->main_checks[0].output, ::testing::Contains("lint is unhappy"));
    EXPECT_TRUE(driver->node("main-check-fix-0"));
}

TEST_F(MainView, AFailedSetupOnTheCheckoutTurnsIntoAFixTaskWithItsOutput) {
    // The setup writes two lines and exits with 3. Anything but success makes it a failed run, and
    // what it wrote is what the task has to carry.
    auto set = engine->set_setup(
        project.id, tolvane::models::SetupCommand{"sh", {"-c", "echo fetching; echo no network; exit 3"}},
        now_utc());
    ASSERT_TRUE(set) << set.error().text();
    auto& b = opened();
    EXPECT_TRUE(driver->node("run-main-setup"));
    EXPECT_FALSE(driver->node("main-setup-fix"));
    ASSERT_TRUE(driver->press("run-main-setup"));
    // Waits for the failure to show and also for the board's work to be over, so the next press
    // meets a board that is no longer busy with the setup.
    ASSERT_TRUE(until([&] {
        const auto& run = b.snapshot->settings->main_setup;
        return run && run->state == MainSetupView::State::Failed && !b.busy;
    }));
    EXPECT_TRUE(driver->node("main-setup-again"));
    EXPECT_TRUE(driver->node("main-setup-edit"));
    ASSERT_TRUE(driver->press("main-setup-fix"));
    auto fix = made("Fix: setup fails on main");
    ASSERT_TRUE(fix);
    auto task = *fix;
    // A broken setup makes a task of high priority that starts in the backlog: it waits there for
    // someone to take it up and is not begun by itself.
    EXPECT_EQ(task.priority, tolvane::models::Priority::High);
    EXPECT_EQ(task.stage, TaskStage::Backlog);
    auto text = attachment(task, "output.txt");
    EXPECT_THAT(text, ::testing::HasSubstr("no network\n"));
    // The commit's short id differs from run to run, so it is read from the snapshot and put into
    // the expected text; the branch and the subject are known from SetUp.
    auto head = b.snapshot->settings->head;
    ASSERT_TRUE(head);
    EXPECT_EQ(
        task.description,
        fmt::format("setup fails on main at {} (\"Add the shop\"), the project's own checkout. The end of "
                    "its output is attached. It's fixed when setup works there again.",
                    head->short_id));
    // made() has matched only the start of this note. Here its whole wording is checked, including
    // the priority and the attachment.
    ASSERT_TRUE(until([&] {
        return told(b,
                    "Made \"Fix: setup fails on main\", high priority, for triage, with the output attached");
    }));
}

TEST_F(MainView, FixWithATaskNamesThePlaceItKnows) {
    auto& b = opened();
    struct Case {
        // Without a head there is neither a branch nor a commit to name, so the title falls back
        // to "the project's checkout" and the description leaves out the part with "at".
        std::optional<tolvane_board::snapshot::GitHead> head;
        std::vector<std::string> lines;
        std::string title;
        std::string description_start;
        // With no lines at all the attachment is a single line break, not an empty or missing
        // file.
        std::string attached;
    } cases[] = {
        {std::nullopt,
         {},
         "Fix: setup fails on the project's checkout",
         "setup fails on the project's checkout, the project's own checkout.",
         "\n"},
        {tolvane_board::snapshot::GitHead{"main", "1a2b3c4", "Tidy"},
         {"a", "b"},
         "Fix: setup fails on main",
         "setup fails on main at 1a2b3c4 (\"Tidy\"), the project's own checkout.",
         "a\nb\n"},
        // The engine trims the title; the note names it as stored.
        {tolvane_board::snapshot::GitHead{"topic  ", "1a2b3c4", "Tidy"},
         {"x"},
         "Fix: setup fails on topic",
         "setup fails on topic   at 1a2b3c4",
         "x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The head is overwritten in the snapshot, so one checkout can stand for all three places.
        // In the last case the branch ends in two spaces: the title loses them, being at its end,
        // while the description keeps them and shows three spaces before "at".
        b.snapshot->settings->head = c.head;
        board->update(
            [&](Board& b, ui::Context<Board>& cx) { b.fix_with_task("setup", "fails", c.lines, cx); });
        // The three titles differ, so the note and the task of an earlier case can't be taken for
        // those of this one.
        auto fix = made(c.title);
        ASSERT_TRUE(fix);
        EXPECT_TRUE(fix->description.starts_with(c.description_start)) << fix->description;
        EXPECT_EQ(attachment(*fix, "output.txt"), c.attached);
        ASSERT_TRUE(until([&] { return told(b, fmt::format("Made \"{}\"", c.title)); }));
    }
}

// Making the task is no work that holds the board: pressed while other work runs, it still makes the
// task, and the other work's label stays as it was, neither replaced nor cleared when the task is made.
TEST_F(MainView, FixWithATaskGoesAheadWhileOtherWorkRuns) {
    auto& b = opened();
    // No merge is going on; the label alone is what marks the board as busy.
    b.busy = std::string("Merging…");
    board->update([&](Board& b, ui::Context<Board>& cx) {
        b.fix_with_task("lint", "fails", {"x"}, cx);
        // Looked at inside the same update, straight after the call, to catch a label that is
        // replaced for a moment. The check after made() catches one cleared at the end.
        EXPECT_EQ(b.busy, "Merging…");
    });
    ASSERT_TRUE(made("Fix: lint fails on main"));
    EXPECT_EQ(b.busy, "Merging…");
}

TEST_F(MainView, OpeningTheMainViewClosesTheDiffAndTheConversation) {
    auto t = save_task(project, "Add a cart");
    // Uses open() and not opened(), since the main view must still be closed when the other two
    // views are put in place.
    auto& b = open();
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    // Empty views are enough here: what counts is whether they are there, not what they show.
    b.diff = tolvane_board::diff_view::DiffView{};
    b.conversation = tolvane_board::conversation::ConversationView{t.id, {}};
    board->update([](Board& b, ui::Context<Board>& cx) { b.open_main(cx); });
    EXPECT_TRUE(b.main_open);
    EXPECT_FALSE(b.diff);
    EXPECT_FALSE(b.conversation);
    driver->settle();
    EXPECT_TRUE(driver->node("close-main"));
    ASSERT_TRUE(driver->press("close-main"));
    EXPECT_FALSE(b.main_open);
}

}  // namespace
}  // namespace board_test
