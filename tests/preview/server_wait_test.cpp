#include <gtest/gtest.h>

#include "preview/servers/host.hpp"
#include "servers_support.hpp"

namespace {

using tolvane::models::Readiness;
using tolvane::preview::Workspace;
using tolvane::preview::servers::ServerHost;
using tolvane::preview::servers::StartError;
using namespace tolvane::testing::servers;

class Waiting : public ::testing::Test {
  protected:
    void start(std::vector<ServerDefinition> servers) {
        world.project.servers = std::move(servers);
        auto started = host->start(world.project, world.task);
        ASSERT_TRUE(started) << started.error().text();
    }

    World world;
    std::shared_ptr<ServerHost> host = ServerHost::make(std::nullopt, quick_limits());
};

TEST_F(Waiting, NothingToWaitForSucceedsAtOnce) {
    auto empty = host->wait_ready(world.task.id, 0s);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    start({sh_server("web", "exec sleep 30", Readiness::Output{"never"})});
    std::vector<std::string> unknown = {"api"};
    auto none = host->wait_ready_for(world.task.id, unknown, 0s);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(Waiting, AReadyTextOnStandardErrorCounts) {
    start({sh_server("web", "echo 'listening, up and running' >&2; exec sleep 30",
                     Readiness::Output{"up and"})});
    auto ready = host->wait_ready(world.task.id, 5s);
    ASSERT_TRUE(ready) << ready.error().text();
    EXPECT_TRUE((*ready)[0].state.is_ready());
}

TEST_F(Waiting, FailsAsSoonAsOneHasEndedQuotingItsOutput) {
    start({sh_server("slow", "exec sleep 30", Readiness::Output{"never"}),
           sh_server("bad", "echo starting; echo boom; exit 1", Readiness::Output{"never"})});
    auto waited = host->wait_ready(world.task.id, 30s);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().text(), "server bad exited with status 1 before it was ready:\nstarting\nboom");
}

TEST_F(Waiting, QuotesOnlyTheTailOfALongOutput) {
    // 70,000 bytes of "é" lines, then the last words.
    start({sh_server("bad",
                     "line=$(printf '\xc3\xa9%.0s' $(seq 49)); i=0; "
                     "while [ $i -lt 700 ]; do echo \"$line\"; i=$((i+1)); done; "
                     "echo 'the end'; exit 2",
                     Readiness::Output{"never"})});
    auto waited = host->wait_ready(world.task.id, 30s);
    ASSERT_FALSE(waited);
    std::string text = waited.error().text();
    const std::string head =
        "server bad exited with status 2 before it was ready:\n[\u2026 earlier output truncated \u2026]\n";
    ASSERT_TRUE(text.starts_with(head)) << text.substr(0, 200);
    EXPECT_TRUE(text.ends_with("\nthe end"));
    EXPECT_LE(text.size() - head.size(), 65'536u);
    EXPECT_TRUE(tolvane::process::is_utf8(text));
}

TEST_F(Waiting, GivesUpAtTheDeadlineNamingThoseNotReady) {
    start({sh_server("web", "echo up; exec sleep 30"),
           sh_server("slow", "exec sleep 30", Readiness::Output{"never"}),
           sh_server("slower", "exec sleep 30", Readiness::Output{"never"})});
    auto waited = host->wait_ready(world.task.id, 1s);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(),
              (StartError{.kind = StartError::Kind::NotReady, .seconds = 1, .waiting = {"slow", "slower"}}));
    EXPECT_EQ(waited.error().text(), "not ready after 1s: slow, slower");
}

TEST_F(Waiting, AServicesEndBeforeItWasReadyFailsTheStartAndNoServerFollows) {
    start({});
    world.project.servers = {
        sh_server("web", "echo up; exec sleep 30"),
        sh_server("db", "echo 'no data folder'; exit 1", Readiness::Output{"never"}, true)};
    auto started = host->start(world.project, world.task);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), "server db exited with status 1 before it was ready:\nno data folder");
    EXPECT_EQ(names_of(host->statuses(world.task.id)), (std::vector<std::string>{"db"}));
}

}  // namespace
