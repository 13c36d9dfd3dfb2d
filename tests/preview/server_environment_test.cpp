#include <gtest/gtest.h>

#include "preview/servers/environment.hpp"
#include "servers_support.hpp"

namespace {

using tolvane::models::EnvList;
using tolvane::preview::servers::env_prefix;
using tolvane::preview::servers::server_env;
using tolvane::preview::servers::server_variables;
using tolvane::preview::servers::ServerStatus;
using tolvane::preview::servers::with_services;
using namespace tolvane::testing::servers;

TEST(ServerEnvironment, PrefixKeepsUpperCaseLettersAndDigitsAndMakesEachOtherCharacterOneUnderscore) {
    struct Case {
        std::string name;
        std::string prefix;
    };
    const Case cases[] = {
        {"web-app", "TOLVANE_SERVER_WEB_APP"},
        {"my api", "TOLVANE_SERVER_MY_API"},
        {"API2", "TOLVANE_SERVER_API2"},
        {"caf\xc3\xa9", "TOLVANE_SERVER_CAF_"},        // é: two bytes, one underscore
        {"\xf0\x9f\x9a\x80go", "TOLVANE_SERVER__GO"},  // a four-byte emoji
        {"", "TOLVANE_SERVER_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(env_prefix(c.name), c.prefix);
    }
}

ServerStatus status(std::string name, std::uint16_t port, tolvane::preview::servers::NamedPorts ports = {}) {
    return ServerStatus{.name = std::move(name),
                        .ports = std::move(ports),
                        .url = "http://127.0.0.1:" + std::to_string(port) + "/",
                        .port = port};
}

TEST(ServerEnvironment, DescribesEachServerByUrlPortAndNamedPortsKeepingTheirCase) {
    std::vector<ServerStatus> statuses = {status("api", 4000, {{"grpc", 4001}}), status("web", 5000)};
    EXPECT_EQ(server_env(statuses), (EnvList{
                                        {"TOLVANE_SERVER_API_URL", "http://127.0.0.1:4000/"},
                                        {"TOLVANE_SERVER_API_PORT", "4000"},
                                        {"TOLVANE_SERVER_API_PORT_grpc", "4001"},
                                        {"TOLVANE_SERVER_WEB_URL", "http://127.0.0.1:5000/"},
                                        {"TOLVANE_SERVER_WEB_PORT", "5000"},
                                    }));
    EXPECT_TRUE(server_env({}).empty());
}

TEST(ServerEnvironment, HandsServicesOnThroughVariablesAndLoopbackHosts) {
    World world;
    world.project.allowed_hosts = {"example.com", "localhost:4000"};
    world.project.env = {{"MODE", "dev"}};
    // Names that differ only in punctuation share a prefix: the later one's values win in the variables.
    std::vector<ServerStatus> statuses = {status("web-app", 4000, {{"admin", 4001}}),
                                          status("web app", 5000)};
    auto changed = with_services(world.project, statuses);

    EXPECT_EQ(changed.env.at("MODE"), "dev");
    EXPECT_EQ(changed.env.at("TOLVANE_SERVER_WEB_APP_PORT"), "5000");
    EXPECT_EQ(changed.env.at("TOLVANE_SERVER_WEB_APP_URL"), "http://127.0.0.1:5000/");
    EXPECT_EQ(changed.env.at("TOLVANE_SERVER_WEB_APP_PORT_admin"), "4001");
    EXPECT_EQ(changed.allowed_hosts,
              (std::vector<std::string>{"example.com", "localhost:4000", "localhost:4000", "localhost:4001",
                                        "localhost:5000"}));
    // server_env itself lists both, the later last.
    auto listed = server_env(statuses);
    EXPECT_EQ(listed[1], (tolvane::models::EnvPair{"TOLVANE_SERVER_WEB_APP_PORT", "4000"}));
    EXPECT_EQ(listed.back(), (tolvane::models::EnvPair{"TOLVANE_SERVER_WEB_APP_PORT", "5000"}));

    EXPECT_EQ(with_services(world.project, {}), world.project);
}

TEST(ServerEnvironment, AServerGetsVariablesThenSecretsOnlyInTheMainCheckoutThenPortsAndLogin) {
    World world;
    world.project.env = {{"B_VAR", "b"}, {"A_VAR", "a"}};
    world.project.secrets.values = {{"TOKEN", "s3cret"}};
    world.project.login = tolvane::models::DevLogin{.username = "dev@example.com", .password = "pw"};
    tolvane::preview::servers::NamedPorts ports = {{"grpc", 4001}, {"Admin", 4002}};

    EXPECT_EQ(server_variables(world.project, false, 4000, ports),
              (EnvList{{"A_VAR", "a"},
                       {"B_VAR", "b"},
                       {"PORT", "4000"},
                       {"TOLVANE_LOGIN_USERNAME", "dev@example.com"},
                       {"TOLVANE_LOGIN_PASSWORD", "pw"},
                       {"PORT_grpc", "4001"},
                       {"PORT_Admin", "4002"}}));
    auto main = server_variables(world.project, true, 4000, {});
    EXPECT_EQ(main[2], (tolvane::models::EnvPair{"TOKEN", "s3cret"}));

    world.project.login.reset();
    EXPECT_EQ(server_variables(world.project, false, 4000, {}),
              (EnvList{{"A_VAR", "a"}, {"B_VAR", "b"}, {"PORT", "4000"}}));
}

}  // namespace
