// A task's service that would run the agent's files outside the sandbox waits for the user: the task
// stands in the queue of what waits on them with the files and their sizes, Start doesn't run them
// however often it is pressed, the sandboxed server starts all the same, and the queue's one button
// allows exactly the files shown.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "preview/servers_support.hpp"
#include "task_checks/task_fixture.hpp"

namespace board_test {
namespace {

using tolvane::testing::servers::sh_server;
using tolvane_board::board::ServerAction;

class ServicesAsk : public TaskFixture {
  protected:
    void SetUp() override {
        TaskFixture::SetUp();
        // The service runs a script of the task's worktree, which the main branch doesn't hold; it notes
        // each run outside the worktree, where nothing confined can write.
        marker = folders.path() / "service-ran";
        auto service = sh_server("db", "sh ./db.sh", tolvane::models::Readiness::Output{"up"}, true);
        auto web = sh_server("web", "echo up; exec sleep 60");
        for (const auto& server : {service, web}) {
            auto added = engine->add_server(project.id, server, now_utc());
            ASSERT_TRUE(added) << added.error().text();
        }
        write_db("first");
    }
    void write_db(const std::string& who) {
        std::ofstream(worktree() / "db.sh", std::ios::trunc)
            << fmt::format("echo {} >> '{}'; echo up; exec sleep 60\n", who, marker.string());
    }
    std::string ran() {
        std::ifstream in(marker);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool up(const std::string& name) {
        for (const auto& s : state().selected_statuses)
            if (s.name == name) return s.state.is_ready();
        return false;
    }
    const tolvane_board::queue::Waiting* services_row() {
        for (const auto& waiting : state().snapshot->queue.waiting)
            if (waiting.kind == tolvane_board::queue::WaitKind::Services) return &waiting;
        return nullptr;
    }
    void start_all() {
        with_board([](Board& b, Cx& cx) { b.server_action(ServerAction::Start, cx); });
        settled();
    }

    std::filesystem::path marker;
};

TEST_F(ServicesAsk, TheTaskWaitsOnTheUserWhoAllowsExactlyTheFilesShown) {
    shown();
    start_all();
    EXPECT_EQ(ran(), "");
    ASSERT_FALSE(told().empty());
    EXPECT_NE(told().back().find("the services wait for the user: starting them runs the files that differ "
                                 "from the main branch as they are, outside the sandbox: db.sh. Allow them "
                                 "with Allow and start in Waiting on you"),
              std::string::npos)
        << told().back();
    // What the sandbox confines needed no ask.
    ASSERT_TRUE(until([&] { return up("web"); }));

    ASSERT_TRUE(reload_until([&](const Board&) { return services_row() != nullptr; }));
    // A copy: the reloads below replace the snapshot the row lives in.
    const auto waiting = std::get<tolvane_board::queue::ServicesWait>(services_row()->detail);
    ASSERT_EQ(waiting.files.size(), 1u);
    EXPECT_EQ(waiting.files[0].path, "db.sh");
    EXPECT_EQ(waiting.files[0].size, std::filesystem::file_size(worktree() / "db.sh"));
    ASSERT_TRUE(waiting.files[0].head);
    EXPECT_NE(waiting.files[0].head->find("echo first"), std::string::npos);
    const std::string button = "allow-services-" + task.id.short_form();
    ASSERT_TRUE(shows(button));

    // Pressing Start again is no yes.
    start_all();
    EXPECT_EQ(ran(), "");

    // Changed after it was shown: allowing what was shown doesn't run it, and the new files are asked for.
    write_db("changed");
    press(button);
    settled();
    EXPECT_EQ(ran(), "");
    EXPECT_NE(told().back().find("db.sh. They changed since they were shown: allow them as they are now in "
                                 "Waiting on you"),
              std::string::npos)
        << told().back();
    ASSERT_TRUE(reload_until([&](const Board&) {
        const auto* again = services_row();
        return again &&
               std::get<tolvane_board::queue::ServicesWait>(again->detail).fingerprint != waiting.fingerprint;
    }));
    driver->settle();
    press(button);
    settled();
    ASSERT_TRUE(until([&] { return up("db"); }));
    EXPECT_EQ(ran(), "changed\n");
    ASSERT_TRUE(reload_until([&](const Board&) { return services_row() == nullptr; }));
    EXPECT_FALSE(stored_task().services_waiting);

    // The list of the tasks' servers says which entry is a service, and that it runs outside the sandbox.
    with_board([](Board& b, Cx& cx) { b.open_main(cx); });
    ASSERT_TRUE(until([&] {
        driver->settle();
        return shows("task-servers-toggle");
    }));
    press("task-servers-toggle");
    auto says = [&](const std::string& text) {
        auto shown = driver->text("main-view");
        return shown && shown->find(text) != std::string::npos;
    };
    ASSERT_TRUE(until([&] {
        driver->settle();
        return says("a service on port ");
    })) << driver->text("main-view").value_or("");
    EXPECT_TRUE(says(", outside the sandbox"));
}

TEST_F(ServicesAsk, ARunOfTheChecksRecordsTheAskAndRunsTheChecksThatNeedNoService) {
    namespace models = tolvane::models;
    auto added = engine->add_project_check(
        project.id,
        models::CheckDefinition::make("lint", models::CheckKind::Command{"sh", {"-c", "true"}, std::nullopt}),
        now_utc());
    ASSERT_TRUE(added) << added.error().text();
    auto checked = engine->run_some_checks(
        project.id, task.id, std::nullopt, [] { return now_utc(); }, nullptr, nullptr);
    ASSERT_TRUE(checked) << checked.error().text();
    EXPECT_EQ(ran(), "");
    auto stored = stored_task();
    ASSERT_TRUE(stored.services_waiting);
    EXPECT_EQ(stored.services_waiting->files.at(0).path, "db.sh");
    ASSERT_EQ(checked->second.size(), 1u);
    EXPECT_TRUE(checked->second[0].second.is<models::CheckResult::Passed>())
        << models::to_json(checked->second[0].second).dump();

    // The board opens with no task open, the queue in the wide rail saying what waits; the user's first
    // press of its button starts them: the refusal was shown already.
    ready();
    ASSERT_TRUE(reload_until([&](const Board&) { return services_row() != nullptr; }));
    const std::string id = task.id.short_form();
    ASSERT_TRUE(shows("services-files-" + id));
    EXPECT_EQ(driver->text("services-files-" + id),
              fmt::format("Services wait to run outside the sandbox: db.sh ({} bytes)",
                          std::filesystem::file_size(worktree() / "db.sh")));
    press("allow-services-" + id);
    settled();
    ASSERT_TRUE(until([&] { return up("db"); }));
    EXPECT_EQ(ran(), "first\n");
}

// The ask outlives the board: after a restart, Start all still starts what needs no ask, the queue
// still asks for the files as they were shown, and allowing them runs the service.
TEST_F(ServicesAsk, AfterARestartStartAllStartsTheSandboxedServerAndTheAskStands) {
    shown();
    start_all();
    ASSERT_TRUE(reload_until([&](const Board&) { return services_row() != nullptr; }));

    // The program stops and starts again over the same data directory.
    auto config = engine->config();
    board.reset();
    engine->servers()->stop_all();
    engine.reset();
    program.reset();
    driver = std::make_unique<tolvane_board::ui::TestDriver>();
    compose(std::move(config));
    shown();
    EXPECT_FALSE(up("web"));
    ASSERT_TRUE(services_row()) << "the ask is the task's, kept with it";
    start_all();
    ASSERT_TRUE(until([&] { return up("web"); })) << "the sandboxed server needs no ask";
    EXPECT_EQ(ran(), "");

    const std::string button = "allow-services-" + task.id.short_form();
    ASSERT_TRUE(shows(button));
    press(button);
    settled();
    ASSERT_TRUE(until([&] { return up("db"); }));
    EXPECT_EQ(ran(), "first\n");
    EXPECT_TRUE(up("web"));
}

}  // namespace
}  // namespace board_test
