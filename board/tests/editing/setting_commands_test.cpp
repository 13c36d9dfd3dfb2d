// The one-press setting commands over a real engine and a project on a real git checkout: each works
// under its busy label and tells the engine's sentence when the engine refuses; a command without what
// it acts on does nothing at all; removing a project stops its servers and forgets the selection first,
// even when the board is too busy to remove it; removing a server's definition leaves it running.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "editing/editing_fixture.hpp"
#include "preview/servers_support.hpp"

namespace board_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using tolvane::models::CheckDefinition;
using tolvane::models::CheckKind;
using tolvane::preview::Workspace;
using tolvane::testing::servers::sh_server;
using Cx = tolvane_board::ui::Context<Board>;

CheckDefinition command(std::string name) {
    return CheckDefinition::make(std::move(name), CheckKind(CheckKind::Command{"sh", {"-c", "true"}}));
}

class SettingCommands : public EditingFixture {
  protected:
    tolvane::testing::GitRepo repo;
    Project project;
    Task task;

    void SetUp() override {
        EditingFixture::SetUp();
        repo.write("README.md", "shop\n");
        repo.commit("Add the shop");
        auto added = engine->add_project(repo.root(), "shop", std::nullopt, now_utc());
        ASSERT_TRUE(added) << added.error().text();
        project = *added;
        auto made = engine->create_task(project.id, {.title = "Add a cart"}, now_utc());
        ASSERT_TRUE(made) << made.error().text();
        task = *made;
        ASSERT_TRUE(engine->add_project_check(project.id, command("lint"), now_utc()));
        ASSERT_TRUE(engine->add_task_check(project.id, task.id, command("unit"), now_utc()));
    }
    void TearDown() override {
        engine->servers()->stop_all();
        EditingFixture::TearDown();
    }

    // The board loaded with the task shown in the inspector.
    Board& shown() {
        auto& b = ready();
        with_board([&](Board& b, Cx& cx) { b.select_task(task.id, cx); });
        EXPECT_TRUE(until([&] { return b.snapshot->detail && b.snapshot->detail->id == task.id; }));
        return b;
    }
    Project stored() { return engine->store().load_project(project.id).value_or(project); }
    Task stored_task() { return engine->store().load_task(project.id, task.id).value_or(task); }
};

// What the engine refuses is told in its own words once the work ends, and the board is free again.
TEST_F(SettingCommands, EachCommandWorksUnderItsLabelAndTellsWhatTheEngineRefused) {
    struct Case {
        std::string_view label;
        std::function<void(Board&, Cx&)> command;
        std::string told;
    } cases[] = {
        {"Moving the check…", [](Board& b, Cx& cx) { b.move_check("unit", false, 4, cx); },
         "there's no position 5; there are 1 checks"},
        {"Moving the check…", [](Board& b, Cx& cx) { b.move_check("gone", true, 0, cx); }, "no check named"},
        {"Removing the check…", [](Board& b, Cx& cx) { b.remove_task_check("gone", cx); }, "no check named"},
        {"Removing the check…", [](Board& b, Cx& cx) { b.remove_project_check("gone", cx); },
         "no check named"},
        {"Removing the server…", [](Board& b, Cx& cx) { b.remove_server("gone", cx); }, "no server named"},
    };
    auto& b = shown();
    for (const auto& c : cases) {
        auto notices = b.notices.notices.size();
        with_board([&](Board& b, Cx& cx) { c.command(b, cx); });
        EXPECT_EQ(b.busy, std::optional<std::string>(c.label)) << c.told;
        ASSERT_TRUE(until([&] { return !b.busy && b.notices.notices.size() > notices; })) << c.told;
        EXPECT_THAT(b.notices.notices.back().text, HasSubstr(c.told));
        EXPECT_EQ(b.notices.notices.back().tone, tolvane_board::notices::Tone::Problem) << c.told;
    }
    EXPECT_EQ(stored().default_checks.size(), 1u);
    EXPECT_EQ(stored_task().checks.size(), 1u);
}

// The task commands act on the task the inspector shows, the project commands on the chosen project;
// without them nothing starts, nothing is told and nothing changes.
TEST_F(SettingCommands, WithoutWhatTheyActOnTheCommandsDoNothing) {
    std::function<void(Board&, Cx&)> task_commands[] = {
        [](Board& b, Cx& cx) { b.set_priority(tolvane::models::Priority::Critical, cx); },
        [](Board& b, Cx& cx) { b.move_check("unit", false, 0, cx); },
        [](Board& b, Cx& cx) { b.remove_task_check("unit", cx); },
    };
    std::function<void(Board&, Cx&)> project_commands[] = {
        [](Board& b, Cx& cx) { b.move_check("lint", true, 0, cx); },
        [](Board& b, Cx& cx) { b.remove_project_check("lint", cx); },
        [](Board& b, Cx& cx) { b.remove_server("web", cx); },
        [](Board& b, Cx& cx) { b.remove_project(cx); },
    };
    auto& b = ready();
    ASSERT_FALSE(b.snapshot->detail) << "no task is shown";
    for (const auto& command : task_commands) {
        with_board([&](Board& b, Cx& cx) { command(b, cx); });
        EXPECT_FALSE(b.busy) << *b.busy;
    }
    // No project chosen, and no removal asked for.
    with_board([](Board& b, Cx&) { b.selected_project.reset(); });
    for (const auto& command : project_commands) {
        with_board([&](Board& b, Cx& cx) { command(b, cx); });
        EXPECT_FALSE(b.busy) << *b.busy;
    }
    driver->settle();
    EXPECT_TRUE(told().empty());
    EXPECT_EQ(stored_task().priority, task.priority);
    EXPECT_EQ(stored_task().checks.size(), 1u);
    EXPECT_EQ(stored().default_checks.size(), 1u);
    EXPECT_TRUE(engine->store().load_project(project.id).has_value());
}

// A busy board drops a removal and changes nothing: the servers run on and the pane stays. Removed, the
// project's servers of its checkout and of its tasks' worktrees are stopped and the board forgets it.
TEST_F(SettingCommands, RemovingAProjectStopsItsServersOnceItIsRemovedAndABusyBoardChangesNothing) {
    auto p = stored();
    p.servers.push_back(sh_server("web", "echo up; exec sleep 30"));
    auto t = stored_task();
    auto worktree = engine->create_worktree(p, t);
    ASSERT_TRUE(worktree) << worktree.error().text();
    t.worktree = *worktree;
    t.stage = TaskStage::Building;
    save(t);
    ASSERT_TRUE(engine->servers()->start_one(p, t, "web"));
    ASSERT_TRUE(engine->servers()->start_main(p, "web"));
    auto running = [&] {
        return !engine->servers()->statuses(Workspace(t.id)).empty() ||
               !engine->servers()->statuses(Workspace::main(project.id)).empty();
    };
    ASSERT_TRUE(running());

    auto& b = shown();
    with_board([](Board& b, Cx& cx) {
        b.removal = false;
        b.settings_open = true;
        b.busy = "Saving the settings…";
        b.remove_project(cx);
    });
    EXPECT_TRUE(running()) << "nothing stopped for a removal that didn't happen";
    EXPECT_TRUE(b.removal);
    EXPECT_TRUE(b.settings_open);
    EXPECT_EQ(b.selected_project, project.id);
    EXPECT_EQ(b.busy, std::optional<std::string>("Saving the settings…"));
    driver->settle();
    EXPECT_TRUE(engine->store().load_project(project.id).has_value()) << "refused while busy";

    with_board([&](Board& b, Cx& cx) {
        b.busy.reset();
        b.selected_project = project.id;
        b.reload(cx);
    });
    ASSERT_TRUE(until([&] { return b.snapshot->project == std::optional(project.id); }));
    with_board([](Board& b, Cx& cx) {
        b.removal = false;
        b.remove_project(cx);
    });
    EXPECT_EQ(b.busy, std::optional<std::string>("Removing the project…"));
    ASSERT_TRUE(until([&] { return !b.busy; }));
    driver->settle();
    EXPECT_FALSE(engine->store().load_project(project.id).has_value()) << ::testing::PrintToString(told());
    EXPECT_FALSE(running()) << "both workspaces' servers stopped";
    EXPECT_FALSE(b.removal);
    EXPECT_FALSE(b.settings_open);
    EXPECT_FALSE(b.selected_project);
    EXPECT_FALSE(b.selected_task);
    EXPECT_TRUE(fs::exists(repo.root() / "README.md")) << "the checkout stays unless asked";
}

// Removing a server's definition leaves a server of that name running.
TEST_F(SettingCommands, RemovingAServerKeepsItRunning) {
    auto p = stored();
    p.servers.push_back(sh_server("web", "echo up; exec sleep 30"));
    ASSERT_TRUE(engine->add_server(project.id, p.servers.back(), now_utc()));
    ASSERT_TRUE(engine->servers()->start_main(stored(), "web"));
    auto& b = ready();
    with_board([](Board& b, Cx& cx) { b.remove_server("web", cx); });
    EXPECT_EQ(b.busy, std::optional<std::string>("Removing the server…"));
    ASSERT_TRUE(until([&] { return !b.busy; }));
    EXPECT_TRUE(stored().servers.empty());
    EXPECT_FALSE(engine->servers()->statuses(Workspace::main(project.id)).empty());
    EXPECT_TRUE(told().empty());
}

// "Open in editor" on the settings pane hands the editor the project's checkout; what the editor says
// when it can't open it is told.
TEST_F(SettingCommands, OpeningTheCheckoutHandsItsFolderToTheEditorAndTellsAFailure) {
    auto& b = ready();
    std::vector<fs::path> opened;
    std::optional<std::string> answer;
    b.services.open_in_editor = [&](const fs::path& folder) -> std::optional<std::string> {
        opened.push_back(folder);
        return answer;
    };
    with_board([](Board& b, Cx& cx) { b.open_checkout(cx); });
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(fs::weakly_canonical(opened[0]), fs::weakly_canonical(repo.root()));
    driver->settle();
    EXPECT_TRUE(told().empty());

    answer = "code couldn't be started";
    with_board([](Board& b, Cx& cx) { b.open_checkout(cx); });
    driver->settle();
    EXPECT_EQ(opened.size(), 2u);
    ASSERT_EQ(told().size(), 1u);
    EXPECT_EQ(told()[0], "code couldn't be started");
}

// Starting the shown project, while the agents can take it, closes the settings pane and makes the
// project's first task in Planning; a second start is refused in the engine's words while that task
// stands.
TEST_F(SettingCommands, StartingTheShownProjectMakesItsFirstTaskOnce) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    tolvane::agent::runner::AgentConfig agent{"/nowhere/claude-agent-acp", "/nowhere/claude", {}, {}};
    // A host still checking its login: the agents can take work once it is done.
    auto host = tolvane_board::agents::Agents::start_with(
        engine, dir.path(), agent, {},
        [release](const auto&) -> std::expected<std::string, tolvane::agent::runner::SetupProblem> {
            while (!release->load()) std::this_thread::sleep_for(10ms);
            return std::string("Claude Max");
        });
    auto stop = host.stop;
    auto& b = open(std::move(host));
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    with_board([](Board& b, Cx& cx) {
        b.settings_open = true;
        b.start_shown_project(cx);
    });
    EXPECT_FALSE(b.settings_open);
    EXPECT_EQ(b.busy, std::optional<std::string>("Starting the project…"));
    ASSERT_TRUE(until([&] { return !b.busy; }));
    auto tasks = engine->store().list_tasks(project.id);
    ASSERT_TRUE(tasks);
    auto started = std::ranges::find_if(
        *tasks, [](const Task& t) { return t.starts == tolvane::models::Starting::Project; });
    ASSERT_NE(started, tasks->end());
    EXPECT_EQ(started->stage, TaskStage::Planning);

    with_board([](Board& b, Cx& cx) { b.start_shown_project(cx); });
    ASSERT_TRUE(until([&] { return !b.busy; }));
    driver->settle();
    EXPECT_EQ(told().size(), 1u) << "the second start is refused";
    auto again = engine->store().list_tasks(project.id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), tasks->size());
    release->store(true);
    stop->store(true);
}

}  // namespace
}  // namespace board_test
