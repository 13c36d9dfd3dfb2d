// The preview browser's ways out are listeners like every sandbox's: their connections count under the
// process's ceiling, so a browser that floods them can't take every descriptor of the board.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "preview/browser/egress.hpp"
#include "preview/browser/helpers.hpp"
#include "process/process.hpp"
#include "support/eventually.hpp"
#include "support/flood.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_origin.hpp"

namespace tolvane::preview::browser {
namespace {

using namespace std::chrono_literals;

TEST(WaysOut, TheirConnectionsCountUnderTheProcesssCeiling) {
    testing::TempDir dir;
    auto ceiling = std::make_shared<proxy::ConnectionSlots>(5);
    auto exits = Exits::open(dir / "ways", ceiling);
    ASSERT_TRUE(exits) << exits.error().text();

    // Idle clients of the browser's own way and of a context's: past the ceiling each is closed at once.
    testing::Flood own((*exits)->own_socket(), 4, 0);
    ASSERT_TRUE(testing::eventually([&] { return ceiling->used() == 4; }, 10s)) << ceiling->used();
    testing::Flood slot((*exits)->slots().front().second, 4, 3);
    ASSERT_TRUE(testing::eventually([&] { return slot.counted(); }, 20s));
    EXPECT_EQ(slot.connected, 4);
    EXPECT_EQ(slot.closed, 3);
    EXPECT_EQ(ceiling->used(), 5u);

    // Given back as they end (the later flood first: it holds the earlier one's pipe too).
    slot.end();
    own.end();
    EXPECT_TRUE(testing::eventually([&] { return ceiling->used() == 0; }, 10s)) << ceiling->used();
}

// What curl fetches from `url` through the SOCKS proxy at `port`; none when it gets nothing.
std::optional<std::string> through_socks(std::uint16_t port, const std::string& url) {
    auto command = process::Command::make("curl", {"-sS", "--fail", "--max-time", "10", "--socks5-hostname",
                                                   fmt::format("127.0.0.1:{}", port), url});
    command.set("HOME", "/nonexistent");  // no ~/.curlrc
    for (auto name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"})
        command.unset(name);
    auto run = process::run_to_end(command);
    if (!run || run->status != 0) return std::nullopt;
    return run->out;
}

// Where the sandbox gives the browser no network of its own, its ways are loopback ports of this
// machine, as many as it was opened with; each lets out what its own context's way allows, and the
// browser's own and an untaken one nothing.
TEST(WaysOut, OverLoopbackEachPortLetsOutItsOwnWayAlone) {
    if (!tolvane::testing::have_program("curl")) FAIL() << "curl isn't installed";
    testing::TempDir dir;
    testing::PageServer shown(std::map<std::string, std::string>{{"/", "shown"}});
    testing::PageServer other(std::map<std::string, std::string>{{"/", "other"}});
    auto exits = Exits::open(dir / "ways", proxy::process_connection_slots(), 3, Over::Loopback);
    ASSERT_TRUE(exits) << exits.error().text();
    auto& ways = **exits;
    EXPECT_EQ(ways.count(), 3u);
    auto ports = ways.ports();
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports.front(), ways.own_port());
    EXPECT_EQ(std::set<std::uint16_t>(ports.begin(), ports.end()).size(), 4u);

    auto slot = ways.take(
        [&]() -> std::optional<Way> { return Way{.owner = {}, .hosts = {}, .ports = {shown.port()}}; });
    ASSERT_EQ(slot, 0u);
    EXPECT_EQ(ways.free(), 2u);
    EXPECT_EQ(ways.proxy_server(0), fmt::format("socks5://127.0.0.1:{}", ports[1]));

    EXPECT_EQ(through_socks(ports[1], shown.url("/")), "shown");
    EXPECT_EQ(through_socks(ports[1], other.url("/")), std::nullopt);
    EXPECT_EQ(through_socks(ways.own_port(), shown.url("/")), std::nullopt);
    EXPECT_EQ(through_socks(ports[2], shown.url("/")), std::nullopt);
}

}  // namespace
}  // namespace tolvane::preview::browser
