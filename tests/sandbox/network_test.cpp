// A confined network under bubblewrap, for real: the relay inside, the proxy, the port bridges and the
// tool bridge outside, every socket in the test's own folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "models/ids.hpp"
#include "proxy/port_bridges.hpp"
#include "proxy/proxy.hpp"
#include "proxy/tool_bridge.hpp"
#include "sandbox/bubblewrap.hpp"
#include "sandbox/confined.hpp"
#include "sandbox/relay.hpp"
#include "sandbox/seatbelt.hpp"
#include "support/loopback.hpp"
#include "support/tls_origin.hpp"

namespace tolvane::sandbox {
namespace {

namespace fs = std::filesystem;
using tolvane::testing::Confined;
using tolvane::testing::Origin;
using tolvane::testing::TlsOrigin;

class ConfinedNetwork : public ::testing::Test {
  protected:
    void SetUp() override {
        auto found = Confined::bubblewrap();
        if (!found) GTEST_SKIP() << "bubblewrap isn't installed here";
        fs::path relay = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-sandbox-relay";
        if (!fs::is_regular_file(relay)) GTEST_SKIP() << "the relay program isn't built";
        sandbox = *found;
        sandbox.relay = relay;
        work = world.root() / "work";
        fs::create_directories(work);
        if (auto reason = Confined::cannot_confine(sandbox, Mounts::writable_at(work).with_network({})))
            GTEST_SKIP() << *reason;
    }

    // Runs the script confined with the given ways out.
    process::RunOutput run(const Mounts& mounts, const bubblewrap::Reach& reach, const std::string& script,
                           std::vector<std::string> args = {}) {
        std::vector<std::string> arguments = {"-c", script, "sh"};
        arguments.insert(arguments.end(), args.begin(), args.end());
        auto wrapped = bubblewrap::wrap_through(sandbox, mounts, "/bin/sh", arguments, reach);
        auto output = process::run_until(process::Command::make(wrapped.program.string(), wrapped.arguments),
                                         std::chrono::seconds(60));
        if (!output) return process::RunOutput{.out = "", .err = output.error().message(), .finished = false};
        return *output;
    }

    Confined world;
    Sandbox sandbox;
    fs::path work;
};

TEST_F(ConfinedNetwork, CurlReachesAnAllowedHostThroughTheProxyAndNoOther) {
    if (!tolvane::testing::have_program("curl")) GTEST_SKIP() << "curl isn't installed";
    TlsOrigin origin("hello from outside");
    std::string project = models::ProjectId::make().to_string();
    std::string owner = project + "/abcdef12";
    auto proxy = proxy::Proxy::start_on({"127.0.0.1"}, origin.port(), owner, world.root());
    ASSERT_TRUE(proxy) << proxy.error().text();

    auto mounts = Mounts::writable_at(work)
                      .with_network({"127.0.0.1"})
                      .owned_by(owner)
                      .with_readable(TlsOrigin::certificate());
    std::string certificate = TlsOrigin::certificate().string();
    auto output =
        run(mounts, {.proxy_socket = proxy->socket(), .ports = {}},
            // Loopback names are left out of the proxy by NO_PROXY; these must go through it.
            "curl -sS --fail --noproxy '' --cacert \"$1\" \"https://127.0.0.1:$2/\"; echo \" ($?)\"; "
            "curl -sS --noproxy '' --cacert \"$1\" \"https://localhost:$2/\" 2>&1 | grep -o 403",
            {certificate, std::to_string(origin.port())});
    ASSERT_TRUE(output.finished);
    EXPECT_EQ(output.out, "hello from outside (0)\n403\n") << output.err;
    EXPECT_EQ(origin.accepted(), 1);
    EXPECT_EQ(proxy::take_refused(project),
              (std::vector<proxy::RefusedHost>{{"localhost", "localhost:" + std::to_string(origin.port())}}));
}

TEST_F(ConfinedNetwork, BridgedPortsAndTheToolBridgeLeadToTheHostsLoopback) {
    Origin service(Origin::echo);
    Origin tools(Origin::echo);
    proxy::PortBridges bridges(world.root() / "ports");
    fs::create_directories(bridges.folder());
    auto service_socket = bridges.open(service.port());
    ASSERT_TRUE(service_socket) << service_socket.error().text();
    auto bridge = proxy::ToolBridge::start(world.root());
    ASSERT_TRUE(bridge) << bridge.error().text();
    bridge->reach(tools.port());
    auto proxy = proxy::Proxy::start_on({}, proxy::HTTPS_PORT, std::nullopt, world.root());
    ASSERT_TRUE(proxy) << proxy.error().text();

    auto mounts = Mounts::writable_at(work).with_network({"localhost:" + std::to_string(service.port())});
    mounts.bridge = BridgeEnd{.socket = bridge->socket(), .port = bridge->port()};
    // Each port inside: send four bytes, read the echo back.
    const std::string script =
        "for port in \"$@\"; do "
        "  bash -c 'exec 3<>\"/dev/tcp/127.0.0.1/$0\" && printf ping >&3 && head -c 4 <&3' \"$port\" "
        "    || printf fail; echo; "
        "done";
    auto output = run(
        mounts, {.proxy_socket = proxy->socket(), .ports = {{service.port(), *service_socket}}}, script,
        {std::to_string(service.port()), std::to_string(bridge->port()), std::to_string(RELAY_TOOL_PORT)});
    ASSERT_TRUE(output.finished);
    EXPECT_EQ(output.out, "ping\nping\nping\n") << output.err;
    EXPECT_EQ(service.accepted(), 1);
    EXPECT_EQ(tools.accepted(), 2);
}

TEST_F(ConfinedNetwork, InsideTheProxyVariablesNameTheRelaysOwnListener) {
    auto proxy = proxy::Proxy::start_on({}, proxy::HTTPS_PORT, std::nullopt, world.root());
    ASSERT_TRUE(proxy) << proxy.error().text();
    auto mounts = Mounts::writable_at(work).with_network({});
    mounts.env = {{"HTTPS_PROXY", "http://elsewhere:1"}, {"NO_PROXY", "nothing"}};
    auto output = run(mounts, {.proxy_socket = proxy->socket(), .ports = {}},
                      "echo \"$HTTPS_PROXY\"; echo \"$ALL_PROXY\"; echo \"$no_proxy\"");
    ASSERT_TRUE(output.finished);
    auto url = output.out.substr(0, output.out.find('\n'));
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << output.out << output.err;
    EXPECT_NE(url, "http://127.0.0.1:" + std::to_string(proxy->port()));
    EXPECT_EQ(output.out, url + "\n" + url + "\nlocalhost,127.0.0.1,::1\n");
}

TEST(SeatbeltNetwork, TheWrapPointsTheProgramAtTheOwnersProxy) {
    tolvane::testing::TempDir temp;
    tolvane::testing::ScopedEnv env;
    env.set("TMPDIR", fs::canonical(temp.path()).string());
    Sandbox sandbox{
        .backend = Backend::Seatbelt, .program = "/usr/bin/sandbox-exec", .hidden = {}, .relay = {}};
    auto mounts = Mounts::writable_at(temp.path()).with_network({"example.test"}).owned_by("project-x/1");

    // The only test that starts the process-wide proxy, in this test's own temporary folder.
    auto command = sandbox.wrap(mounts, "/bin/true", {});
    auto port = proxy::proxy_port_for(std::string("project-x/1"), *mounts.network);
    ASSERT_TRUE(port) << port.error().text();
    std::string url = "http://127.0.0.1:" + std::to_string(*port);
    auto& list = command.arguments;
    for (const char* name : {"HTTPS_PROXY=", "https_proxy=", "HTTP_PROXY=", "http_proxy=", "ALL_PROXY="})
        EXPECT_NE(std::find(list.begin(), list.end(), name + url), list.end()) << name;
    std::string ending = "\n(allow network-outbound\n  (remote ip \"localhost:*\"))\n";
    if (fs::exists(seatbelt::nix_daemon_socket))
        ending =
            "\n(allow network-outbound\n  (remote ip \"localhost:*\"))\n(allow network-outbound\n  (literal "
            "\"" +
            seatbelt::quoted(fs::canonical(seatbelt::nix_daemon_socket).string()) + "\"))\n";
    EXPECT_TRUE(list.at(1).ends_with(ending)) << list.at(1);
}

}  // namespace
}  // namespace tolvane::sandbox
