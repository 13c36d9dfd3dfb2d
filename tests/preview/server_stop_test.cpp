#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "preview/servers/host.hpp"
#include "servers_support.hpp"

namespace {

using tolvane::models::Readiness;
using tolvane::preview::Workspace;
using tolvane::preview::servers::descendants;
using tolvane::preview::servers::ServerHost;
using namespace tolvane::testing::servers;

std::vector<pid_t> pids_in(const std::string& output, const std::string& label) {
    std::vector<pid_t> pids;
    std::regex pattern(label + " (\\d+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), pattern); it != std::sregex_iterator();
         ++it)
        pids.push_back(std::stoi((*it)[1]));
    return pids;
}

// Kills what a test left running on purpose.
struct Reaper {
    std::vector<pid_t> pids;
    ~Reaper() {
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
    }
};

class Stopping : public ::testing::Test {
  protected:
    std::vector<ServerStatus> start_ready(const Workspace& workspace, std::vector<ServerDefinition> servers) {
        world.project.servers = std::move(servers);
        const auto* task = workspace.task_id();
        auto started = task ? host->start_in(workspace, world.project, world.temp / "worktree",
                                             [](const ServerDefinition&) { return true; })
                            : host->start_in(workspace, world.project, world.temp / "main",
                                             [](const ServerDefinition&) { return true; });
        EXPECT_TRUE(started) << started.error().text();
        auto ready = host->wait_ready(workspace, 5s);
        EXPECT_TRUE(ready) << ready.error().text();
        return ready ? *ready : std::vector<ServerStatus>{};
    }

    ServerDefinition lasting(const std::string& name) {
        return sh_server(name, "echo \"pid $$\"; echo up; exec sleep 30");
    }

    World world;
    std::shared_ptr<ServerHost> host = ServerHost::make(std::nullopt, quick_limits());
};

TEST_F(Stopping, TerminatesTheWholeGroupButNotAChildThatLeftIt) {
    auto running =
        start_ready(world.task.id, {sh_server("web",
                                              "sleep 30 >/dev/null 2>&1 & echo \"kept $!\"; "
                                              "setsid sleep 30 >/dev/null 2>&1 & echo \"left $!\"; "
                                              "echo up; wait")});
    auto kept = pids_in(running[0].output, "kept");
    auto left = pids_in(running[0].output, "left");
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(left.size(), 1u);
    Reaper reaper{{left[0]}};
    // "up" can come before the second child has left the group: judge once it has its own session.
    ASSERT_TRUE(eventually([&] { return session_of(left[0]) == left[0]; }));

    host->stop(world.task.id);
    EXPECT_TRUE(host->statuses(world.task.id).empty());
    EXPECT_TRUE(eventually([&] { return !alive(kept[0]); }));
    EXPECT_TRUE(alive(left[0]));
}

TEST_F(Stopping, KillsAServerThatIgnoresTheTerminateSignalAfterItsGrace) {
    auto running = start_ready(world.task.id, {sh_server("web",
                                                         "trap '' TERM; echo \"pid $$\"; echo up; "
                                                         "while :; do sleep 0.05; done")});
    pid_t pid = pids_in(running[0].output, "pid")[0];
    auto started = std::chrono::steady_clock::now();
    host->stop_server(world.task.id, "web");
    // It had its grace (300 ms here) before the kill, and the kill reached it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_TRUE(host->statuses(world.task.id).empty());
    EXPECT_TRUE(eventually([&] { return !alive(pid); }));
}

TEST_F(Stopping, AServerThatEndedIsntSignalledEvenWithItsChildrenStillThere) {
    world.project.servers = {sh_server("web", "sleep 30 >/dev/null 2>&1 & echo \"child $!\"; exit 0")};
    ASSERT_TRUE(host->start(world.project, world.task));
    ASSERT_TRUE(eventually([&] { return host->statuses(world.task.id)[0].state.is_exited(); }));
    auto child = pids_in(host->statuses(world.task.id)[0].output, "child");
    ASSERT_EQ(child.size(), 1u);
    Reaper reaper{{child[0]}};
    host->stop(world.task.id);
    EXPECT_TRUE(alive(child[0]));
}

TEST_F(Stopping, StopsOneServerByNameAndKeepsTheOthersInOrder) {
    auto running = start_ready(world.task.id, {lasting("web"), lasting("api"), lasting("docs")});
    pid_t api = pids_in(running[1].output, "pid")[0];

    host->stop_server(world.task.id, "nope");
    EXPECT_EQ(host->statuses(world.task.id).size(), 3u);
    host->stop_server(Workspace::main(world.project.id), "api");
    EXPECT_EQ(host->statuses(world.task.id).size(), 3u);

    host->stop_server(world.task.id, "api");
    EXPECT_EQ(names_of(host->statuses(world.task.id)), (std::vector<std::string>{"web", "docs"}));
    EXPECT_TRUE(eventually([&] { return !alive(api); }));
    EXPECT_TRUE(alive(pids_in(running[0].output, "pid")[0]));
}

TEST_F(Stopping, RetainTouchesOnlyTheWorktreesOfRejectedTasks) {
    auto other = tolvane::models::TaskId::make();
    auto in_task = start_ready(world.task.id, {lasting("web")});
    auto in_other = start_ready(other, {lasting("web")});
    auto in_main = start_ready(Workspace::main(world.project.id), {lasting("web")});

    host->retain([](const tolvane::models::TaskId&) { return true; });
    EXPECT_EQ(host->statuses(world.task.id).size(), 1u);
    EXPECT_EQ(host->statuses(other).size(), 1u);

    host->retain([&](const tolvane::models::TaskId& id) { return id == other; });
    EXPECT_TRUE(host->statuses(world.task.id).empty());
    EXPECT_EQ(host->statuses(other).size(), 1u);

    host->retain([](const tolvane::models::TaskId&) { return false; });
    EXPECT_TRUE(host->statuses(other).empty());
    ASSERT_EQ(host->statuses(Workspace::main(world.project.id)).size(), 1u);
    EXPECT_TRUE(alive(pids_in(in_main[0].output, "pid")[0]));
    EXPECT_TRUE(eventually([&] { return !alive(pids_in(in_task[0].output, "pid")[0]); }));
}

TEST_F(Stopping, StopAllStopsEveryServerAtOnceAndMarksTheHost) {
    auto fresh = ServerHost::make(std::nullopt, quick_limits());
    EXPECT_FALSE(fresh->stopped_all());
    fresh->stop_all();
    EXPECT_TRUE(fresh->stopped_all());

    // Three that hold out against the terminate signal: stopped one after another this would take three
    // grace periods.
    auto stubborn = [](std::string name) {
        return sh_server(std::move(name),
                         "trap '' TERM; echo \"pid $$\"; echo up; while :; do sleep 0.05; done");
    };
    auto limits = quick_limits();
    limits.server_grace = 500ms;
    host = ServerHost::make(std::nullopt, limits);
    auto running = start_ready(world.task.id, {stubborn("a"), stubborn("b"), stubborn("c")});
    EXPECT_FALSE(host->stopped_all());
    auto started = std::chrono::steady_clock::now();
    host->stop_all();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(host->stopped_all());
    EXPECT_TRUE(host->statuses(world.task.id).empty());
    EXPECT_LT(took, 1400ms);  // one after another: at least 1.5 s
    for (const auto& status : running)
        EXPECT_TRUE(eventually([&] { return !alive(pids_in(status.output, "pid")[0]); }));
}

TEST_F(Stopping, DroppingTheHostStopsItsServers) {
    auto running = start_ready(world.task.id, {lasting("web")});
    pid_t pid = pids_in(running[0].output, "pid")[0];
    host.reset();
    EXPECT_TRUE(eventually([&] { return !alive(pid); }));
}

TEST(Descendants, ListsChildrenBeforeGrandchildren) {
    auto command =
        tolvane::process::Command::make("sh", {"-c", "sh -c 'sleep 30 & sleep 30 & wait' & sleep 30 & wait"});
    auto child = tolvane::process::Child::start(command, {});
    ASSERT_TRUE(child);
    pid_t root = child->pid();
    // Two children of the root, then the two below the inner shell. The shells fork and exec while we
    // look, so the order is judged once all four stand where they end up.
    auto parent_of = [](pid_t pid) {
        std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) return pid_t{0};
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        return parent;
    };
    std::vector<pid_t> below;
    EXPECT_TRUE(eventually([&] {
        below = descendants(root);
        if (below.size() != 4) return false;
        if (parent_of(below[0]) != root || parent_of(below[1]) != root) return false;
        pid_t inner = parent_of(below[2]);
        if (inner != below[0] && inner != below[1]) return false;
        return parent_of(below[3]) == inner && descendants(below[3]).empty();
    })) << "descendants listed grandchildren before children, or never found all four";
}

}  // namespace
