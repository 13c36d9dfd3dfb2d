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
// call is logged with its folder; "compose down" also logs the project name compose would take from its
// variables and from the .env and compose file of its folder.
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
                       "  'compose down') rm -f .compose-up\n"
                       "    echo \"variable=$COMPOSE_PROJECT_NAME port=$PORT\" >> '" +
                       log().string() +
                       "'\n"
                       "    cat .env compose.yaml 2>/dev/null >> '" +
                       log().string() +
                       "'\n"
                       "    exit 4 ;;\n"
                       "esac\n",
                   true);
        const char* path = std::getenv("PATH");
        env.set("PATH", (world.temp / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
        world.project.servers = {
            ServerDefinition{.name = "db",
                             .command = "docker",
                             .args = {"compose", "up"},
                             .ready = Readiness::Command{"docker", {"compose", "ps"}},
                             .service = true},
        };
    }

    fs::path log() const { return world.temp / "docker.log"; }

    // What the agent can write into its worktree to turn a take-down there on another compose project.
    void plant_another_project() const {
        write_text(world.temp / "worktree/.env", "COMPOSE_PROJECT_NAME=victim\n");
        write_text(world.temp / "worktree/compose.yaml", "name: victim\n");
    }

    World world;
    ScopedEnv env;
};

TEST_F(ComposeProject, RunsFromTheWorktreesCopyAndIsTakenDownThereNeverInTheWorktree) {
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

    // The agent names another project in the files compose reads; the take-down reads none of them.
    plant_another_project();
    ASSERT_TRUE(runs_compose(world.task.settings(world.project).servers));
    host->discard(world.task.id, true);
    EXPECT_FALSE(fs::exists(copy));
    std::string calls = read_text(log());
    EXPECT_NE(calls.find(copy.string() + " compose up\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find(copy.string() + " compose ps\n"), std::string::npos) << calls;
    const std::string down = copy.string() + " compose down --volumes --remove-orphans\n";
    ASSERT_NE(calls.find(down), std::string::npos) << calls;
    EXPECT_EQ(calls.substr(calls.find(down) + down.size()),
              "variable= port=" + std::to_string((*started)[0].port) + "\n");
    EXPECT_EQ(calls.find(worktree.string() + " "), std::string::npos) << calls;
}

TEST_F(ComposeProject, WithoutACopyNothingRanAndNothingIsTakenDown) {
    auto host = ServerHost::make(std::nullopt, quick_limits());
    auto started = host->start(world.project, world.task);
    ASSERT_TRUE(started) << started.error().text();
    // Stopping lets the copy go; a host that never started the services has none.
    host->stop(world.task.id);
    plant_another_project();
    const std::string calls = read_text(log());
    host->discard(world.task.id, true);
    ServerHost::make(std::nullopt, quick_limits())->discard(world.task.id, true);
    EXPECT_EQ(read_text(log()), calls);
    EXPECT_EQ(calls.find("compose down"), std::string::npos) << calls;
}

TEST_F(ComposeProject, TakingDownAFolderThatIsGoneFailsToStart) {
    auto down = compose_down(world.temp / "gone");
    ASSERT_FALSE(down);
    EXPECT_FALSE(fs::exists(log()));
}

}  // namespace
