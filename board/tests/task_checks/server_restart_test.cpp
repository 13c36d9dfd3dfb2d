// Restarting the selected task's servers over real servers in its git worktree: one by name, or all of
// them, each stopped and started again under its busy label, so every restarted server ran twice and is
// up again; a server not asked for keeps its first run.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "preview/servers_support.hpp"
#include "task_checks/task_fixture.hpp"

namespace board_test {
namespace {

using tolvane::testing::servers::sh_server;
using tolvane_board::board::ServerAction;

class ServerRestart : public TaskFixture {
  protected:
    void SetUp() override {
        TaskFixture::SetUp();
        for (std::string name : {"api", "worker"}) {
            // Each start leaves a line in a file of its own, in the worktree: the one place a confined
            // server may write.
            auto runs = worktree() / (name + ".runs");
            auto added = engine->add_server(
                project.id,
                sh_server(name, fmt::format("echo run >> '{}'; echo up; exec sleep 60", runs.string())),
                now_utc());
            ASSERT_TRUE(added) << added.error().text();
        }
    }
    int runs(const std::string& name) {
        std::ifstream in(worktree() / (name + ".runs"));
        int lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }
    bool up(const std::string& name) {
        for (const auto& s : state().selected_statuses)
            if (s.name == name) return s.state.is_ready();
        return false;
    }
};

TEST_F(ServerRestart, OneOrAllServersRunAgainUnderTheirLabels) {
    struct Case {
        std::string_view label;
        std::function<void(Board&, Cx&)> restart;
        int api_runs;
        int worker_runs;
    } cases[] = {
        {"Restarting the server…",
         [](Board& b, Cx& cx) { b.one_server_action("api", ServerAction::Restart, cx); }, 2, 1},
        {"Restarting servers…", [](Board& b, Cx& cx) { b.server_action(ServerAction::Restart, cx); }, 3, 2},
    };
    auto& b = shown();
    with_board([](Board& b, Cx& cx) { b.server_action(ServerAction::Start, cx); });
    ASSERT_TRUE(until([&] { return !b.busy && up("api") && up("worker"); }));
    ASSERT_EQ(runs("api"), 1);
    ASSERT_EQ(runs("worker"), 1);
    for (const auto& c : cases) {
        with_board([&](Board& b, Cx& cx) { c.restart(b, cx); });
        EXPECT_EQ(b.busy, std::optional<std::string>(c.label));
        ASSERT_TRUE(until([&] { return !b.busy; })) << c.label;
        ASSERT_TRUE(until([&] { return up("api") && up("worker"); })) << c.label;
        EXPECT_EQ(runs("api"), c.api_runs) << c.label;
        EXPECT_EQ(runs("worker"), c.worker_runs) << c.label;
        EXPECT_TRUE(told().empty()) << told().front();
    }
}

}  // namespace
}  // namespace board_test
