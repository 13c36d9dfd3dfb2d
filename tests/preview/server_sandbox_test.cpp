#include <gtest/gtest.h>

#include "preview/servers/host.hpp"
#include "sandbox/confined.hpp"
#include "sandbox/seatbelt.hpp"
#include "servers_support.hpp"

namespace {

using tolvane::models::Readiness;
using tolvane::preview::servers::ServerHost;
using tolvane::testing::Confined;
using namespace tolvane::testing::servers;

// Servers under bubblewrap, in a world of the test's own (home and temporary folder).
class Sandboxed : public ::testing::Test {
  protected:
    void SetUp() override {
        auto found = Confined::bubblewrap();
        if (!found) GTEST_SKIP() << "bubblewrap isn't installed here";
        worktree = confined.root() / "worktree";
        fs::create_directories(worktree);
        if (auto reason = Confined::cannot_confine(*found, tolvane::sandbox::Mounts::writable_at(worktree)))
            GTEST_SKIP() << *reason;
        host = ServerHost::make(*found, quick_limits());
        world.task.worktree->path = worktree;
    }

    std::vector<ServerStatus> start_ready() {
        auto started = host->start(world.project, world.task);
        EXPECT_TRUE(started) << started.error().text();
        auto ready = host->wait_ready(world.task.id, 10s);
        EXPECT_TRUE(ready) << ready.error().text();
        return ready ? *ready : std::vector<ServerStatus>{};
    }

    Confined confined;
    World world;
    fs::path worktree;
    std::shared_ptr<ServerHost> host;
};

TEST_F(Sandboxed, AServerGetsAPidFileInItsPrivateTemporaryFolderAndAServiceNone) {
    const std::string say = "echo \"pidfile=[${PIDFILE-none}]\"; echo up; exec sleep 30";
    world.project.servers = {sh_server("web", say), sh_server("db", say, Readiness::Output{"up"}, true)};
    auto ready = start_ready();
    ASSERT_EQ(ready.size(), 2u);
    auto expected = tolvane::sandbox::seatbelt::private_tmp(worktree) / "web.pid";
    EXPECT_NE(ready[0].output.find("pidfile=[" + expected.string() + "]"), std::string::npos)
        << ready[0].output;
    EXPECT_NE(ready[1].output.find("pidfile=[none]"), std::string::npos) << ready[1].output;

    // A project variable of that name takes its place.
    host->stop(world.task.id);
    world.project.env["PIDFILE"] = "/tmp/mine.pid";
    ready = start_ready();
    EXPECT_NE(ready[0].output.find("pidfile=[/tmp/mine.pid]"), std::string::npos) << ready[0].output;
}

TEST_F(Sandboxed, TheWrapperEndsWithTheServersStatus) {
    world.project.servers = {sh_server("web", "echo up; exit 7")};
    ASSERT_TRUE(host->start(world.project, world.task));
    ASSERT_TRUE(eventually([&] { return host->statuses(world.task.id)[0].state.is_exited(); }, 10'000ms));
    EXPECT_EQ(host->statuses(world.task.id)[0].state.how, "exited with status 7");
}

TEST_F(Sandboxed, StoppingSendsTheTerminateSignalToTheServerBelowTheWrapper) {
    world.project.servers = {sh_server("web",
                                       "trap 'echo term > stopped; exit 0' TERM; echo up; "
                                       "while :; do sleep 0.05; done")};
    auto ready = start_ready();
    ASSERT_EQ(ready.size(), 1u);
    host->stop(world.task.id);
    // It ended on its own terms within the grace: the trap ran.
    EXPECT_TRUE(eventually([&] { return read_text(worktree / "stopped") == "term\n"; }));
}

}  // namespace
