#include "proxy/port_bridges.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/protocol/mcp.hpp"
#include "process/process.hpp"
#include "proxy/unreachable.hpp"
#include "sandbox/scoped_env.hpp"
#include "support/async_run.hpp"
#include "support/child_process.hpp"
#include "support/flood.hpp"
#include "support/loopback.hpp"
#include "support/node_tools.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::proxy::Connection;
using tolvane::proxy::PortBridges;
using tolvane::testing::dial;
using tolvane::testing::end_sending;
using tolvane::testing::Origin;
using tolvane::testing::read_to_end;
using tolvane::testing::send;
using tolvane::testing::TempDir;

std::string ask(Connection connection, std::string_view question) {
    // The far end may already have closed; what comes back is what counts.
    (void)tolvane::proxy::write_all(connection, question);
    end_sending(connection);
    return read_to_end(connection);
}

TEST(PortBridges, LeadsTheSocketOfAPortToThatLoopbackPort) {
    TempDir temp;
    Origin server(Origin::echo);
    PortBridges bridges(temp.path());
    auto socket = bridges.open(server.port());
    ASSERT_TRUE(socket) << socket.error().text();
    EXPECT_EQ(*socket, temp / fmt::format("tolvane-port-{}.sock", server.port()));
    EXPECT_EQ(ask(dial(*socket), "ping"), "ping");
    // Asking again gives the open bridge.
    EXPECT_EQ(bridges.open(server.port()).value(), *socket);
}

TEST(PortBridges, OpensOneBridgePerLocalPortAmongTheAllowedHosts) {
    TempDir temp;
    Origin server(Origin::echo);
    PortBridges bridges(temp.path());
    auto port = std::to_string(server.port());
    auto sockets =
        bridges.open_for({"api.example.com", "localhost:" + port, "LOCALHOST:+" + port, "localhost:0"});
    ASSERT_TRUE(sockets) << sockets.error().text();
    EXPECT_EQ(*sockets, std::vector<fs::path>{tolvane::proxy::port_socket(temp.path(), server.port())});
    EXPECT_EQ(ask(dial(sockets->front()), "pong"), "pong");
}

// A port refused to every bridge (the preview's DevTools) is reached through none, an open one included,
// until the refusal is lifted.
TEST(PortBridges, LeadNowhereNearARefusedPort) {
    TempDir temp;
    Origin server(Origin::echo);
    PortBridges bridges(temp.path());
    auto socket = bridges.open(server.port());
    ASSERT_TRUE(socket) << socket.error().text();
    tolvane::proxy::refuse_bridging(server.port());
    EXPECT_EQ(ask(dial(*socket), "ping"), "");
    auto refused = bridges.open(server.port());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              fmt::format("can't bridge to 127.0.0.1:{}, which no sandbox may reach: Permission denied",
                          server.port()));
    tolvane::proxy::allow_bridging(server.port());
    EXPECT_EQ(ask(dial(*socket), "ping"), "ping");
}

TEST(PortBridges, ClosesAConnectionWhenNothingListensAtThePort) {
    TempDir temp;
    PortBridges bridges(temp.path());
    auto port = tolvane::testing::free_port();
    auto socket = bridges.open(port);
    ASSERT_TRUE(socket);
    auto before = tolvane::proxy::port_unreachable(port).count;
    EXPECT_EQ(ask(dial(*socket), "hello?"), "");
    EXPECT_EQ(ask(dial(*socket), "anyone?"), "");
    // Each attempt is counted, with why, for the runs that bridge the port to tell.
    EXPECT_EQ(tolvane::proxy::port_unreachable(port),
              (tolvane::proxy::PortFailures{before + 2, "Connection refused"}));
}

TEST(PortBridges, ReplacesItsOwnOldSocketButNothingElse) {
    TempDir temp;
    Origin server(Origin::echo);
    auto path = tolvane::proxy::port_socket(temp.path(), server.port());
    {
        // A socket left behind by an earlier run.
        auto old = tolvane::proxy::listen_unix(path);
        ASSERT_TRUE(old);
    }
    ASSERT_TRUE(fs::exists(path));
    PortBridges bridges(temp.path());
    ASSERT_TRUE(bridges.open(server.port()));
    EXPECT_EQ(ask(dial(path), "fresh"), "fresh");

    Origin other(Origin::echo);
    auto taken = tolvane::proxy::port_socket(temp.path(), other.port());
    std::ofstream(taken) << "not a socket";
    auto refused = bridges.open(other.port());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find(taken.string()), std::string::npos) << refused.error().text();
    EXPECT_TRUE(fs::is_regular_file(taken));
}

TEST(PortBridges, DestroyingThemRemovesTheirSockets) {
    TempDir temp;
    Origin server(Origin::echo);
    fs::path socket;
    {
        PortBridges bridges(temp.path());
        socket = bridges.open(server.port()).value();
    }
    EXPECT_FALSE(fs::exists(socket));
}

// What comes back through a bridge's socket, or nothing when it can't be reached.
std::string through(const fs::path& socket, std::string_view question) {
    try {
        return ask(dial(socket), question);
    } catch (const std::exception&) {
        return "";
    }
}

// The process-wide bridges keep their sockets in a folder of their own that only this user may enter,
// one for each process: a second process of this user bridging the same port (another board, a test run
// beside) opens its own socket and leaves the first's leading to the port, while it runs and after it
// has ended. The second process is this test run again from the start, told the first's socket and port.
TEST(PortBridges, TwoProcessesBridgingOnePortEachKeepTheirOwnSocket) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr const char* FIRST = "TOLVANE_TEST_FIRST_BRIDGE";
    constexpr const char* PORT = "TOLVANE_TEST_BRIDGED_PORT";
    std::optional<Origin> server;
    tolvane::testing::ScopedEnv env;
    fs::path first;
    std::uint16_t port = 0;
    if (const char* told = std::getenv(FIRST); told != nullptr) {
        first = told;
        port = static_cast<std::uint16_t>(std::atoi(std::getenv(PORT)));
    } else {
        server.emplace(Origin::echo);
        port = server->port();
        auto socket = tolvane::proxy::port_bridges().open(port);
        ASSERT_TRUE(socket) << socket.error().text();
        first = *socket;
        struct stat folder {};
        ASSERT_EQ(::lstat(first.parent_path().c_str(), &folder), 0);
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        EXPECT_EQ(folder.st_uid, ::geteuid());
        EXPECT_EQ(through(first, "ping"), "ping");
        env.set(FIRST, first.string()).set(PORT, std::to_string(port));
    }
    std::string said;
    EXPECT_EXIT(
        {
            auto second = tolvane::proxy::port_bridges().open(port);
            if (!second) std::_Exit(3);
            std::fprintf(stderr, "second=%s\nthrough_second=%s\nthrough_first=%s\n", second->c_str(),
                         through(*second, "second").c_str(), through(first, "first").c_str());
            std::fflush(stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Truly([&](const std::string& err) {
            said = err;
            return true;
        }));
    const fs::path second = tolvane::testing::told(said, "second");
    ASSERT_FALSE(second.empty()) << said;
    EXPECT_NE(second.parent_path(), first.parent_path());
    EXPECT_EQ(tolvane::testing::told(said, "through_second"), "second");
    EXPECT_EQ(tolvane::testing::told(said, "through_first"), "first");
    EXPECT_FALSE(fs::exists(second.parent_path())) << "the second's folder outlived it";
    EXPECT_EQ(through(first, "after"), "after");
    EXPECT_EQ(tolvane::proxy::port_bridges().open(port).value(), first);
}

// A flood through one bridge, with the board's descriptors lowered: past the bridges' limit the
// connections are closed at once, so the board's tool server still answers a real client meanwhile,
// and the bridge leads on once the flood is gone.
TEST(PortBridges, AFloodLeavesTheBoardAnsweringARealToolCall) {
    ASSERT_FALSE(tolvane::testing::node_tools_missing().has_value())
        << *tolvane::testing::node_tools_missing();
    TempDir temp;
    Origin server(Origin::echo);
    PortBridges bridges(temp.path());
    auto socket = bridges.open(server.port());
    ASSERT_TRUE(socket) << socket.error().text();

    boost::asio::io_context io;
    auto listener = tolvane::agent::protocol::McpListener::start(io.get_executor());
    ASSERT_TRUE(listener.has_value());
    auto tools = std::make_shared<tolvane::agent::protocol::ToolServer>("tolvane", "Tools for the test.");
    tools->add(tolvane::agent::protocol::Tool{
        "hello", "Say hello.", tolvane::agent::protocol::Json{{"type", "object"}},
        [](tolvane::agent::protocol::JsonValue)
            -> boost::asio::awaitable<
                std::expected<tolvane::agent::protocol::ToolResult, tolvane::agent::protocol::RpcError>> {
            co_return tolvane::agent::protocol::ToolResult{"hello from the board", {}};
        }});
    auto entry = (*listener)->serve(tools);

    const int carried = static_cast<int>(tolvane::proxy::PORT_BRIDGE_CONNECTION_LIMIT);
    const int flooding = carried + 144;
    // Each connection carried takes three descriptors here (the bridge's two and the origin's), and each
    // one past the limit one more for the moment before it is closed; the rest is the tool call's room.
    // Without the limit the flood would take them all.
    const int spare = 3 * carried + (flooding - carried) + 64;
    ASSERT_GT(3 * flooding, spare);
    {
        tolvane::testing::DescriptorLimit limit(spare);
        tolvane::testing::Flood flood(*socket, flooding, 144);
        ASSERT_TRUE(tolvane::testing::run_until(
            io, [&] { return flood.counted(); }, std::chrono::seconds(60)));
        EXPECT_EQ(flood.connected, flooding);
        EXPECT_EQ(flood.closed, 144);

        nlohmann::json steps = nlohmann::json::array(
            {nlohmann::json{{"call", "hello"}, {"arguments", nlohmann::json::object()}}});
        auto command = tolvane::process::Command::make(
            tolvane::testing::node_executable().string(),
            {(tolvane::testing::node_script_dir() / "mcp_client.mjs").string(), entry.url, steps.dump()});
        for (auto& [name, value] : tolvane::testing::node_env()) command.set(name, value);
        std::optional<std::expected<tolvane::process::RunOutput, std::error_code>> ran;
        std::atomic<bool> done{false};
        std::thread client([&] {
            ran.emplace(tolvane::process::run_until(command, std::chrono::seconds(60)));
            done = true;
        });
        tolvane::testing::run_until(
            io, [&] { return done.load(); }, std::chrono::seconds(90));
        client.join();
        ASSERT_TRUE(ran && ran->has_value());
        ASSERT_TRUE((*ran)->finished) << (*ran)->err;
        auto out = nlohmann::json::parse((*ran)->out);
        ASSERT_FALSE(out.contains("failure")) << out.dump(2) << (*ran)->err;
        EXPECT_EQ(out["steps"][0]["result"]["content"][0]["text"], "hello from the board");
    }
    std::string answered;
    for (int attempt = 0; attempt < 50 && answered.empty(); ++attempt) {
        answered = ask(dial(*socket), "after");
        if (answered.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(answered, "after");
}

}  // namespace
