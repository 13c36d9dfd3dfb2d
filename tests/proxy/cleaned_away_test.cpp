// A process runs sandboxed programs for a long time, one after another, while the temporary folder
// under its proxies and bridges may be cleaned away or change: each new sandbox must still find a
// proxy and bridges it can reach.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "proxy/port_bridges.hpp"
#include "proxy/proxy.hpp"
#include "sandbox/scoped_env.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::proxy::Connection;
using tolvane::testing::dial;
using tolvane::testing::end_sending;
using tolvane::testing::Origin;
using tolvane::testing::read_to_end;
using tolvane::testing::TempDir;

std::string ask(Connection connection, std::string_view question) {
    (void)tolvane::proxy::write_all(connection, question);
    end_sending(connection);
    return read_to_end(connection);
}

// What the proxy says to a CONNECT for a host it refuses, through its socket.
std::string refusal_through(const fs::path& socket) {
    return ask(dial(socket), "CONNECT refused.invalid:443 HTTP/1.1\r\n\r\n");
}

TEST(CleanedAway, AProxyWhoseFolderWasRemovedIsStartedAfresh) {
    TempDir temp;
    tolvane::proxy::Proxies proxies(temp.path());
    auto first = proxies.address_for("project-a", {"a.test"});
    ASSERT_TRUE(first) << first.error().text();
    fs::remove_all(first->socket.parent_path());

    auto again = proxies.address_for("project-a", {"a.test"});
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_NE(again->socket, first->socket);
    EXPECT_TRUE(fs::exists(again->socket));
    EXPECT_NE(refusal_through(again->socket).find("403 Forbidden"), std::string::npos);
    // A proxy whose folder stands is kept.
    EXPECT_EQ(proxies.address_for("project-a", {"a.test"}).value().socket, again->socket);
}

TEST(CleanedAway, TheProxiesFollowTheTemporaryFolderAsItIsWhenEachStarts) {
    TempDir temp;
    fs::create_directories(temp / "one");
    fs::create_directories(temp / "two");
    tolvane::testing::ScopedEnv env;
    env.set("TMPDIR", (temp / "one").string());
    tolvane::proxy::Proxies proxies;
    auto first = proxies.address_for("project-a", {"a.test"});
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->socket.parent_path().parent_path(), temp / "one");

    // The first folder goes with whoever made it; the next sandboxes' proxies start in the new one.
    env.set("TMPDIR", (temp / "two").string());
    fs::remove_all(temp / "one");
    for (const char* owner : {"project-a", "project-b"}) {
        auto address = proxies.address_for(owner, {"a.test"});
        ASSERT_TRUE(address) << owner << ": " << address.error().text();
        EXPECT_EQ(address->socket.parent_path().parent_path(), temp / "two") << owner;
        EXPECT_NE(refusal_through(address->socket).find("403 Forbidden"), std::string::npos) << owner;
    }
}

TEST(CleanedAway, ABridgeWhoseSocketWasRemovedOpensAgain) {
    TempDir temp;
    Origin server(Origin::echo);
    tolvane::proxy::PortBridges bridges(temp.path());
    auto socket = bridges.open(server.port());
    ASSERT_TRUE(socket) << socket.error().text();
    fs::remove(*socket);

    auto again = bridges.open(server.port());
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, *socket);
    EXPECT_EQ(ask(dial(*again), "ping"), "ping");
}

// Bridges with a folder of their own make it in the temporary folder, anew when it was cleaned away, and
// take it with them when they go.
TEST(CleanedAway, BridgesWhoseOwnFolderWasRemovedOpenInANewOne) {
    TempDir temp;
    tolvane::testing::ScopedEnv env;
    env.set("TMPDIR", temp.path().string());
    Origin server(Origin::echo);
    fs::path again;
    {
        tolvane::proxy::PortBridges bridges;
        auto socket = bridges.open(server.port());
        ASSERT_TRUE(socket) << socket.error().text();
        EXPECT_EQ(socket->parent_path().parent_path(), temp.path());
        EXPECT_EQ(socket->parent_path().filename().string().rfind("tolvane-ports-", 0), 0u) << *socket;
        fs::remove_all(socket->parent_path());

        auto reopened = bridges.open(server.port());
        ASSERT_TRUE(reopened) << reopened.error().text();
        again = *reopened;
        EXPECT_NE(again.parent_path(), socket->parent_path());
        EXPECT_EQ(ask(dial(again), "ping"), "ping");
    }
    EXPECT_FALSE(fs::exists(again.parent_path())) << "the bridges' folder outlived them";
}

}  // namespace
