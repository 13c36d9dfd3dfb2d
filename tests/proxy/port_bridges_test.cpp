#include "proxy/port_bridges.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/loopback.hpp"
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
    auto socket = bridges.open(tolvane::testing::free_port());
    ASSERT_TRUE(socket);
    EXPECT_EQ(ask(dial(*socket), "hello?"), "");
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

}  // namespace
