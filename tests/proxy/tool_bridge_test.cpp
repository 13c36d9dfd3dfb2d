#include "proxy/tool_bridge.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "support/loopback.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvane::proxy::Connection;
using tolvane::proxy::ToolBridge;
using tolvane::testing::dial;
using tolvane::testing::end_sending;
using tolvane::testing::Origin;
using tolvane::testing::read_exactly;
using tolvane::testing::read_to_end;
using tolvane::testing::send;
using tolvane::testing::TempDir;

// A tool server that answers every line with its own name, so a test sees where a connection went.
Origin named_server(std::string name) {
    return Origin([name](Connection& connection) {
        std::string got = read_to_end(connection);
        send(connection, name + ":" + got);
        end_sending(connection);
    });
}

ToolBridge start_bridge(const TempDir& temp, std::chrono::milliseconds wait = tolvane::proxy::TOOL_WAIT) {
    auto bridge = ToolBridge::start(temp.path(), wait);
    if (!bridge) throw std::runtime_error(bridge.error().text());
    return std::move(*bridge);
}

std::string ask(Connection connection, std::string_view question) {
    // The far end may already have closed; what comes back is what counts.
    (void)tolvane::proxy::write_all(connection, question);
    end_sending(connection);
    return read_to_end(connection);
}

enum class Way { Port, Socket };

void PrintTo(Way way, std::ostream* out) {
    *out << (way == Way::Port ? "the TCP port" : "the Unix-domain socket");
}

class ToolBridgeBoth : public ::testing::TestWithParam<Way> {
  protected:
    Connection open(const ToolBridge& bridge) {
        return GetParam() == Way::Port ? dial(bridge.port()) : dial(bridge.socket());
    }
};

TEST_P(ToolBridgeBoth, AConnectionBeforeReachWaitsAndIsForwardedOnceThePortIsKnown) {
    TempDir temp;
    auto servers = named_server("tools");
    auto bridge = start_bridge(temp);
    Connection early = open(bridge);
    send(early, "hello");
    end_sending(early);
    bridge.reach(servers.port());
    EXPECT_EQ(read_to_end(early), "tools:hello");
    // Later connections go at once.
    EXPECT_EQ(ask(open(bridge), "again"), "tools:again");
}

TEST_P(ToolBridgeBoth, ASecondReachMovesWaitingAndLaterConnectionsButNotOpenPipes) {
    TempDir temp;
    auto first = named_server("first");
    auto second = named_server("second");
    auto bridge = start_bridge(temp);
    bridge.reach(first.port());

    // An open pipe to the first server: the server reads until this side ends, so it stays open.
    Connection open_pipe = open(bridge);
    send(open_pipe, "kept");
    ASSERT_TRUE(tolvane::testing::eventually([&] { return first.accepted() == 1; }));

    bridge.reach(second.port());
    EXPECT_EQ(ask(open(bridge), "moved"), "second:moved");
    end_sending(open_pipe);
    EXPECT_EQ(read_to_end(open_pipe), "first:kept");
}

TEST_P(ToolBridgeBoth, ClosesWithoutAByteWhenNoPortComesInTime) {
    TempDir temp;
    auto bridge = start_bridge(temp, 100ms);
    Connection connection = open(bridge);
    EXPECT_EQ(read_to_end(connection), "");
}

TEST_P(ToolBridgeBoth, ClosesWhenNothingListensAtThePort) {
    TempDir temp;
    auto bridge = start_bridge(temp);
    bridge.reach(tolvane::testing::free_port());
    EXPECT_EQ(ask(open(bridge), "anyone?"), "");
    EXPECT_EQ(ask(open(bridge), "still?"), "");
}

INSTANTIATE_TEST_SUITE_P(PortAndSocket, ToolBridgeBoth, ::testing::Values(Way::Port, Way::Socket),
                         [](const auto& info) { return info.param == Way::Port ? "Port" : "Socket"; });

TEST(ToolBridge, ListensInAToolsFolderThatGoesWithIt) {
    TempDir temp;
    fs::path dir;
    {
        auto bridge = start_bridge(temp);
        dir = bridge.socket().parent_path();
        EXPECT_TRUE(dir.filename().string().starts_with("tolvane-tools-"));
        EXPECT_EQ(bridge.socket().filename(), "tools.sock");
        EXPECT_TRUE(fs::exists(bridge.socket()));
    }
    EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
