#include <gtest/gtest.h>

#include "preview/servers/host.hpp"
#include "preview/servers/stopping.hpp"
#include "sandbox/scoped_env.hpp"
#include "servers_support.hpp"

namespace {

using tolvane::models::Readiness;
using tolvane::preview::servers::compose_down;
using tolvane::preview::servers::runs_compose;
using tolvane::preview::servers::ServerHost;
using tolvane::testing::ScopedEnv;
using namespace tolvane::testing::servers;

TEST(Compose, IsRecognisedByADockerWordFollowedByCompose) {
    struct Case {
        const char* what;
        std::string command;
        std::vector<std::string> args;
        bool service;
        bool compose;
    };
    const Case cases[] = {
        {"docker compose", "docker", {"compose", "up"}, true, true},
        {"a path to docker", "/usr/local/bin/docker", {"compose", "up"}, true, true},
        {"both words in one argument", "sh", {"-c", "docker compose up --wait"}, true, true},
        {"after other words", "env", {"X=1", "docker", "compose", "up"}, true, true},
        {"compose as a later word", "docker", {"run", "compose"}, true, false},
        {"split by a tab", "env", {"docker\tcompose", "x"}, true, true},
        {"split by a no-break space",
         "env",
         {"docker\xc2\xa0"
          "compose"},
         true,
         true},
        {"split by U+3000",
         "env",
         {"docker\xe3\x80\x80"
          "compose"},
         true,
         true},
        {"not a service", "docker", {"compose", "up"}, false, false},
        {"a name that only begins with docker", "docker-compose", {"up"}, true, false},
        {"a word that only begins with docker", "env", {"dockerd", "compose"}, true, false},
        {"compose with a capital", "docker", {"Compose", "up"}, true, false},
        {"compose not right after", "docker", {"--debug", "compose", "up"}, true, false},
        {"docker alone at the end", "sh", {"-c", "exec docker"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ServerDefinition> servers = {
            ServerDefinition{.name = "web", .command = "npm", .args = {"run", "dev"}},
            ServerDefinition{.name = "db", .command = c.command, .args = c.args, .service = c.service}};
        EXPECT_EQ(runs_compose(servers), c.compose);
    }
}

// A stand-in for the compose command line in the test's own folder, first on PATH: "compose up" marks the
// project up and runs, "compose ps" succeeds while it is up, "compose down" takes the mark away. Every
// call is logged with its folder.
class ComposeProject : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(world.temp / "bin");
        write_text(world.temp / "bin/docker",
                   "#!/bin/sh\n"
                   "echo \"$(pwd) $*\" >> '" +
                       log().string() +
                       "'\n"
                       "case \"$1 $2\" in\n"
                       "  'compose up') touch .compose-up; echo up; exec sleep 30 ;;\n"
                       "  'compose ps') test -e .compose-up ;;\n"
                       "  'compose down') rm -f .compose-up; exit 4 ;;\n"
                       "esac\n",
                   true);
        const char* path = std::getenv("PATH");
        env.set("PATH", (world.temp / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    }

    fs::path log() const { return world.temp / "docker.log"; }

    World world;
    ScopedEnv env;
};

TEST_F(ComposeProject, RunsAsAServiceFromTheWorktreesCopyAndIsTakenDownInTheWorktree) {
    world.project.servers = {
        ServerDefinition{.name = "db",
                         .command = "docker",
                         .args = {"compose", "up"},
                         .ready = Readiness::Command{"docker", {"compose", "ps"}},
                         .service = true},
    };
    // A host with a sandbox would confine servers, but never a service: none is needed to show it.
    auto host = ServerHost::make(std::nullopt, quick_limits());
    auto started = host->start(world.project, world.task);
    ASSERT_TRUE(started) << started.error().text();
    ASSERT_EQ(started->size(), 1u);
    EXPECT_TRUE((*started)[0].state.is_ready());
    const fs::path worktree = fs::canonical(world.temp / "worktree");
    // Up from the board's copy of the worktree, named as the worktree is: compose's project is the same.
    // The readiness check may have asked before the service's own line was logged.
    std::string calls_so_far = read_text(log());
    const auto up_at = calls_so_far.find(" compose up\n");
    ASSERT_NE(up_at, std::string::npos) << calls_so_far;
    const auto line_at = calls_so_far.rfind('\n', up_at);
    const fs::path copy = calls_so_far.substr(line_at == std::string::npos ? 0 : line_at + 1,
                                              up_at - (line_at == std::string::npos ? 0 : line_at + 1));
    EXPECT_NE(copy, worktree);
    EXPECT_EQ(copy.filename(), worktree.filename());
    EXPECT_TRUE(fs::exists(copy / ".compose-up"));

    // What discarding a task's services does: stop them, then take the compose project down.
    host->stop(world.task.id);
    ASSERT_TRUE(runs_compose(world.task.settings(world.project).servers));
    auto down = compose_down(worktree);
    ASSERT_TRUE(down) << down.error().message();
    EXPECT_TRUE(WIFEXITED(*down) && WEXITSTATUS(*down) == 4);
    EXPECT_FALSE(fs::exists(worktree / ".compose-up"));
    std::string calls = read_text(log());
    EXPECT_NE(calls.find(copy.string() + " compose up\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find(copy.string() + " compose ps\n"), std::string::npos) << calls;
    EXPECT_TRUE(calls.ends_with(worktree.string() + " compose down --volumes --remove-orphans\n")) << calls;
}

TEST_F(ComposeProject, TakingDownAFolderThatIsGoneFailsToStart) {
    auto down = compose_down(world.temp / "gone");
    ASSERT_FALSE(down);
    EXPECT_FALSE(fs::exists(log()));
}

}  // namespace
