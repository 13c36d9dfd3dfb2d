#include <gtest/gtest.h>

#include <regex>

#include "preview/servers/host.hpp"
#include "servers_support.hpp"

namespace {

using tolvane::models::Readiness;
using tolvane::preview::Workspace;
using tolvane::preview::servers::ServerHost;
using tolvane::preview::servers::StartError;
using namespace tolvane::testing::servers;

// A server that says its pid, then "up", then waits without end.
std::string lasting(const std::string& before = "") {
    return before + "echo \"pid $$\"; echo up; exec sleep 30";
}

pid_t pid_in(const std::string& output) {
    std::smatch found;
    if (!std::regex_search(output, found, std::regex("pid (\\d+)"))) return -1;
    return std::stoi(found[1]);
}

class Starting : public ::testing::Test {
  protected:
    Workspace here() const { return world.task.id; }
    Workspace main() const { return Workspace::main(world.project.id); }

    // Starts the task's servers and waits until all of them are ready.
    std::vector<ServerStatus> start_ready() {
        auto started = host->start(world.project, world.task);
        EXPECT_TRUE(started) << started.error().text();
        auto ready = host->wait_ready(here(), 5s);
        EXPECT_TRUE(ready) << ready.error().text();
        return ready ? *ready : std::vector<ServerStatus>{};
    }

    World world;
    std::shared_ptr<ServerHost> host = ServerHost::make(std::nullopt, quick_limits());
};

TEST_F(Starting, AStartAgainLeavesRunningServersAsTheyAre) {
    world.project.servers = {sh_server("web", lasting()), sh_server("api", lasting())};
    auto first = start_ready();
    ASSERT_EQ(names_of(first), (std::vector<std::string>{"web", "api"}));
    EXPECT_NE(first[0].port, first[1].port);

    auto again = host->start(world.project, world.task);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, first);  // same ports and output, so the same processes
    EXPECT_EQ(pid_in((*again)[0].output), pid_in(first[0].output));
    EXPECT_TRUE(alive(pid_in(first[0].output)));
}

TEST_F(Starting, AnExitedServerStartsAfreshWhenSelectedAndIsForgottenOtherwise) {
    // Both exit on their first run and last on later ones.
    auto flaky = [&](const std::string& name) {
        auto marker = (world.temp / ("ran-" + name)).string();
        return sh_server(name, "if [ -e '" + marker + "' ]; then " + lasting() + "; fi; touch '" + marker +
                                   "'; echo up; exit 3");
    };
    world.project.servers = {flaky("web"), flaky("api")};
    ASSERT_TRUE(host->start(world.project, world.task));
    ASSERT_TRUE(eventually([&] {
        auto now = host->statuses(here());
        return now.size() == 2 && now[0].state.is_exited() && now[1].state.is_exited();
    }));
    EXPECT_EQ(host->statuses(here())[0].state.how, "exited with status 3");

    auto again = host->start_one(world.project, world.task, "web");
    ASSERT_TRUE(again) << again.error().text();
    ASSERT_EQ(names_of(*again), (std::vector<std::string>{"web"}));
    EXPECT_TRUE((*again)[0].state.is_starting() || (*again)[0].state.is_ready());
    auto ready = host->wait_ready(here(), 5s);
    ASSERT_TRUE(ready) << ready.error().text();
    EXPECT_TRUE(alive(pid_in((*ready)[0].output)));
}

TEST_F(Starting, StartingOneServerListsItWithTheOthersInDefinitionOrder) {
    world.project.servers = {sh_server("web", lasting()), sh_server("api", lasting()),
                             sh_server("docs", lasting())};
    ASSERT_TRUE(host->start_one(world.project, world.task, "docs"));
    auto both = host->start_one(world.project, world.task, "web");
    ASSERT_TRUE(both);
    EXPECT_EQ(names_of(*both), (std::vector<std::string>{"web", "docs"}));
    // A name no definition has starts nothing and is no error.
    auto none = host->start_one(world.project, world.task, "nope");
    ASSERT_TRUE(none);
    EXPECT_EQ(names_of(*none), (std::vector<std::string>{"web", "docs"}));
}

TEST_F(Starting, ARenamedOrRemovedDefinitionStopsItsServer) {
    world.project.servers = {sh_server("web", lasting()), sh_server("api", lasting())};
    auto first = start_ready();
    pid_t web = pid_in(first[0].output), api = pid_in(first[1].output);

    world.project.servers[0].name = "site";
    auto renamed = host->start(world.project, world.task);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(names_of(*renamed), (std::vector<std::string>{"site", "api"}));
    EXPECT_TRUE(eventually([&] { return !alive(web); }));
    EXPECT_TRUE(alive(api));

    world.project.servers.clear();
    auto emptied = host->start(world.project, world.task);
    ASSERT_TRUE(emptied);
    EXPECT_TRUE(emptied->empty());
    EXPECT_TRUE(host->statuses(here()).empty());
    EXPECT_TRUE(eventually([&] { return !alive(api); }));
}

TEST_F(Starting, EachServerGetsItsPortsLoginAndVariablesButSecretsOnlyInTheMainCheckout) {
    world.project.env = {{"MODE", "dev"}};
    world.project.secrets.values = {{"TOKEN", "tok-123456"}};
    world.project.login = tolvane::models::DevLogin{.username = "dev@example.com", .password = "pw-1"};
    auto web = sh_server("web", lasting("echo \"PORT=$PORT grpc=$PORT_grpc admin=$PORT_Admin mode=$MODE "
                                        "user=$TOLVANE_LOGIN_USERNAME pass=$TOLVANE_LOGIN_PASSWORD "
                                        "token=[${TOKEN-none}] pidfile=[${PIDFILE-none}] dir=$(pwd)\"; "));
    web.ports = {"grpc", "Admin"};
    world.project.servers = {web};

    auto in_task = start_ready();
    ASSERT_EQ(in_task.size(), 1u);
    const auto& status = in_task[0];
    ASSERT_EQ(status.ports.size(), 2u);
    EXPECT_EQ(status.ports[0].first, "grpc");
    EXPECT_EQ(status.ports[1].first, "Admin");
    EXPECT_NE(status.port, status.ports[0].second);
    EXPECT_NE(status.port, status.ports[1].second);
    EXPECT_NE(status.ports[0].second, status.ports[1].second);
    EXPECT_EQ(status.url, "http://127.0.0.1:" + std::to_string(status.port) + "/");
    std::string expected = "PORT=" + std::to_string(status.port) +
                           " grpc=" + std::to_string(status.ports[0].second) +
                           " admin=" + std::to_string(status.ports[1].second) +
                           " mode=dev user=dev@example.com pass=pw-1 token=[none] pidfile=[none] dir=" +
                           fs::canonical(world.temp / "worktree").string();
    EXPECT_NE(status.output.find(expected), std::string::npos) << status.output;

    // In the main checkout the secret is there, and its value reads as its name in the status.
    auto in_main = host->start_main(world.project, "web");
    ASSERT_TRUE(in_main) << in_main.error().text();
    auto ready = host->wait_ready(main(), 5s);
    ASSERT_TRUE(ready);
    EXPECT_NE((*ready)[0].output.find("token=[[secret TOKEN]]"), std::string::npos) << (*ready)[0].output;
    EXPECT_NE((*ready)[0].output.find("dir=" + fs::canonical(world.temp / "main").string()),
              std::string::npos);
    // The main checkout's servers are apart from the task's.
    EXPECT_EQ(host->statuses(here()).size(), 1u);
}

TEST_F(Starting, AStatusRedactsWithTheSecretsTakenAtTheStart) {
    world.project.secrets.values = {{"TOKEN", "tok-123456"}};
    world.project.servers = {sh_server("web", lasting("echo 'tok-123456 later-secret'; "))};
    ASSERT_TRUE(host->start_main(world.project, "web"));
    ASSERT_TRUE(host->wait_ready(main(), 5s));
    world.project.secrets.values["LATER"] = "later-secret";  // the host keeps its own copy
    auto status = host->statuses(main())[0];
    EXPECT_NE(status.output.find("[secret TOKEN] later-secret"), std::string::npos) << status.output;
}

TEST_F(Starting, ServicesComeFirstAndTheServersLearnWhereTheyListen) {
    auto db = sh_server("db", lasting(), Readiness::Output{"up"}, true);
    db.ports = {"admin"};
    world.project.servers = {sh_server("web", lasting("echo \"db=$TOLVANE_SERVER_DB_PORT "
                                                      "admin=$TOLVANE_SERVER_DB_PORT_admin\"; ")),
                             db};
    auto started = host->start(world.project, world.task);
    ASSERT_TRUE(started) << started.error().text();
    ASSERT_EQ(names_of(*started), (std::vector<std::string>{"web", "db"}));
    const auto& service = (*started)[1];
    EXPECT_TRUE(service.service);
    EXPECT_TRUE(service.state.is_ready());  // waited for before the servers started
    ASSERT_TRUE(host->wait_ready(here(), 5s));
    auto web = host->statuses(here())[0];
    EXPECT_NE(web.output.find("db=" + std::to_string(service.port) +
                              " admin=" + std::to_string(service.ports[0].second)),
              std::string::npos)
        << web.output;

    auto ready = host->ready_services(world.task.id);
    EXPECT_EQ(names_of(ready), (std::vector<std::string>{"db"}));
}

TEST_F(Starting, ReadyServicesLeaveOutServersAndServicesNotUp) {
    world.project.servers = {sh_server("web", lasting()),
                             sh_server("up", lasting(), Readiness::Output{"up"}, true),
                             sh_server("slow", lasting(), Readiness::Output{"never said"}, true)};
    // The services from the board's copy of the worktree, as a task's are started; that one never
    // says it is up is beside the point here.
    (void)host->start_services(here(), world.project, world.temp / "worktree", 1s);
    auto started = host->start_in(here(), world.project, world.temp / "worktree",
                                  [](const ServerDefinition& definition) { return !definition.service; });
    ASSERT_TRUE(started) << started.error().text();
    ASSERT_TRUE(eventually([&] {
        auto now = host->statuses(here());
        return now.size() == 3 && now[0].state.is_ready() && now[1].state.is_ready();
    }));
    EXPECT_EQ(names_of(host->ready_services(world.task.id)), (std::vector<std::string>{"up"}));
}

TEST_F(Starting, RefusesWhatCantStartAndKeepsWhatWasStarted) {
    world.project.servers = {sh_server("web", lasting())};
    EXPECT_EQ(host->start_main(world.project, "api").error().text(), "the project has no server called api");
    EXPECT_TRUE(host->statuses(main()).empty());

    auto no_worktree = world.task;
    no_worktree.worktree.reset();
    EXPECT_EQ(host->start(world.project, no_worktree).error().text(),
              "the task has no worktree to run servers in");

    world.project.servers = {
        sh_server("web", lasting()),
        ServerDefinition{.name = "api", .command = "no-such-server-program", .ready = Readiness::Output{"x"}},
        sh_server("docs", lasting())};
    auto failed = host->start(world.project, world.task);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "can't run `no-such-server-program`: " +
                                         std::error_code(ENOENT, std::system_category()).message());
    // The one started before the failure stays; the ones after it weren't started.
    EXPECT_EQ(names_of(host->statuses(here())), (std::vector<std::string>{"web"}));
    auto ready = host->wait_ready(here(), 5s);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(alive(pid_in((*ready)[0].output)));
}

TEST_F(Starting, StartingOnlyServicesWithoutAnyIsAnEmptyAnswer) {
    world.project.servers = {sh_server("web", lasting())};
    auto services = host->start_services(here(), world.project, world.temp / "worktree", 5s);
    ASSERT_TRUE(services);
    EXPECT_TRUE(services->empty());
    EXPECT_TRUE(host->statuses(here()).empty());
}

TEST_F(Starting, AnHttpServerIsReadyOnceItAnswersWhateverTheStatus) {
    auto py = python();
    if (!py) GTEST_SKIP() << "python3 isn't installed";
    world.project.servers = {http_server("web", *py, 404, "/health")};
    auto ready = start_ready();
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].url, "http://127.0.0.1:" + std::to_string(ready[0].port) + "/health");
    EXPECT_EQ(tolvane::preview::servers::ready_description(ready[0]), "web is ready at " + ready[0].url);
}

TEST_F(Starting, ReadyLinesNameServersByAddressAndServicesByPort) {
    std::vector<ServerStatus> statuses = {
        {.name = "web",
         .url = "http://127.0.0.1:4000/",
         .state = tolvane::preview::servers::ServerState::ready(),
         .port = 4000},
        {.name = "db",
         .state = tolvane::preview::servers::ServerState::ready(),
         .port = 5432,
         .service = true},
        {.name = "docs", .url = "http://127.0.0.1:4001/", .port = 4001},
    };
    EXPECT_EQ(tolvane::preview::servers::ready_descriptions(statuses),
              (std::vector<std::string>{"web is ready at http://127.0.0.1:4000/",
                                        "db, a service, is ready on port 5432"}));
}

}  // namespace
