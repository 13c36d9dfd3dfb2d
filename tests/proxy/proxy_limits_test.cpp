/*
 * Checks address classification directly and drives real proxies over loopback sockets for the
 * rest. A tunnel test builds a Started, sends CONNECT heads through it and compares what comes
 * back with the exact reply that forbidden builds. Refusals collect outside the proxy object and
 * are drained with take_refused under the project text, so each Started makes a fresh project id
 * and doesn't see another test's entries. Descriptors and threads are shared by the whole process,
 * so the tests that measure them first bring the process to a known state and only then apply the
 * load.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <vector>

#include "proxy/carry.hpp"
#include "proxy/proxy.hpp"
#include "support/flood.hpp"
#include "support/loopback.hpp"
#include "support/poll_echo.hpp"
#include "support/temp_dir.hpp"

// The proxy under pressure: names pointed at this machine, clients that never finish their head, more
// clients than descriptors, and refusals without end.
namespace {

using namespace std::chrono_literals;
using tolvane::models::ProjectId;
using tolvane::proxy::Connection;
using tolvane::proxy::Proxy;
using tolvane::proxy::RefusedHost;
using tolvane::testing::DescriptorLimit;
using tolvane::testing::dial;
using tolvane::testing::limited;
using tolvane::testing::Origin;
using tolvane::testing::read_to_end;
using tolvane::testing::send;
using tolvane::testing::TempDir;

// Builds the whole reply, since the tests compare it byte for byte. The target appears exactly as
// the client wrote it, case and port included, and Content-Length is taken from the finished body,
// so it follows the length of the target.
std::string forbidden(std::string_view target) {
    std::string body = fmt::format(
        "Tolvane's sandbox doesn't let runs reach {}; a project can allow a host in its settings", target);
    return fmt::format(
        "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: "
        "close\r\n\r\n{}",
        body.size(), body);
}

// Whether the peer closed the connection (rather than the read timing out).
bool closed_by_peer(Connection& connection) {
    // The bytes read are thrown away: the loop goes on through any data until the stream ends one
    // way or the other. A reset counts as a close too, because a peer that closes with unread
    // input may cause one instead of an orderly end.
    std::array<char, 256> buffer;
    for (;;) {
        boost::system::error_code error;
        std::size_t n = connection.read_some(boost::asio::buffer(buffer), error);
        if (error == boost::asio::error::eof || error == boost::asio::error::connection_reset) return true;
        if (error) return false;
        if (n == 0) return true;
    }
}

// The project text itself is the proxy's owner here, with no task part, so take_refused(project)
// finds what this proxy refused.
struct Started {
    TempDir temp;
    std::string project = ProjectId::make().to_string();
    // Must stay below temp and project: members are built in declaration order, and the
    // constructor hands both to start_on. Being last, it is also destroyed first, while its folder
    // still exists.
    Proxy proxy;

    // A proxy that can't start makes value() throw, which fails the test before any client dials.
    // The port is the one that tunnels may go to, not the one the proxy listens on; that one comes
    // from proxy.port().
    explicit Started(std::vector<std::string> hosts, std::uint16_t port = 443,
                     std::chrono::milliseconds limit = tolvane::proxy::CONNECT_LIMIT)
        : proxy(Proxy::start_on(std::move(hosts), port, project, temp.path(), limit).value()) {}

    // Returns only when the proxy closes the connection or the read gives up, so successive calls
    // reach the proxy strictly one after another. An empty result means it closed without
    // replying.
    std::string exchange(std::string_view request) {
        Connection client = dial(proxy.port());
        send(client, request);
        return read_to_end(client);
    }
};

TEST(LocalAddress, TellsTheAddressesThatReachThisMachine) {
    struct Case {
        const char* address;
        bool local;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.1.2.3", true},
        {"0.0.0.0", true},
        {"169.254.1.1", true},
        {"::1", true},
        {"::", true},
        {"fe80::1", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:169.254.0.9", true},
        // The private networks, where the host of a container or a virtual machine answers too.
        {"10.0.0.1", true},
        {"10.0.2.2", true},
        {"172.16.0.1", true},
        {"172.17.0.1", true},
        {"172.31.255.254", true},
        {"192.168.1.1", true},
        {"100.64.0.1", true},
        {"fd00::2", true},
        {"fc00::1", true},
        {"fec0::1", true},
        {"::ffff:10.1.2.3", true},
        {"172.15.255.255", false},
        {"172.32.0.1", false},
        {"100.128.0.1", false},
        {"192.169.0.1", false},
        {"93.184.216.34", false},
        {"2001:db8::1", false},
        {"::ffff:93.184.216.34", false},
        {"169.255.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tolvane::proxy::local_address(boost::asio::ip::make_address(c.address)), c.local)
            << c.address;
}

// Whatever its range, an address of one of this machine's interfaces leads to the host's services.
TEST(LocalAddress, EveryAddressOfThisMachinesInterfacesIsLocal) {
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    // Counts the addresses really checked, so that the test can't pass by skipping every entry.
    int seen = 0;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs lists interfaces without an address too, and gives those a null ifa_addr.
        if (entry->ifa_addr == nullptr) continue;
        int family = entry->ifa_addr->sa_family;
        // The list also holds link-level entries, which have no IP address to convert.
        if (family != AF_INET && family != AF_INET6) continue;
        char text[INET6_ADDRSTRLEN] = {};
        // inet_ntop wants the bare in_addr or in6_addr, not the sockaddr around it, and the two
        // families keep it at different offsets.
        const void* raw =
            family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
        ASSERT_NE(::inet_ntop(family, raw, text, sizeof text), nullptr);
        std::string written = text;
        // Drops a zone if the text has one, so that fe80::1%eth0 is checked as plain fe80::1.
        if (auto percent = written.find('%'); percent != std::string::npos) written.resize(percent);
        EXPECT_TRUE(tolvane::proxy::local_address(boost::asio::ip::make_address(written))) << written;
        ++seen;
    }
    ::freeifaddrs(list);
    EXPECT_GT(seen, 0);
}

TEST(Tunnel, AnAllowedNameResolvingToThisMachineIsRefusedAndQueued) {
    std::atomic<int> reached = 0;
    Origin origin([&](Connection&) { ++reached; });
    // Both names are on the list and the origin's port is the admitted one, so a refusal can only
    // come from where the name leads.
    Started started({"localhost", "127.0.0.1"}, origin.port());
    struct Case {
        std::string target;
        bool refused;
    } cases[] = {
        {fmt::format("localhost:{}", origin.port()), true},
        {fmt::format("LocalHost:{}", origin.port()), true},
        // An address literal on the list is allowed on purpose.
        {fmt::format("127.0.0.1:{}", origin.port()), false},
    };
    for (const auto& c : cases) {
        auto got = started.exchange(fmt::format("CONNECT {} HTTP/1.1\r\n\r\n", c.target));
        if (c.refused)
            EXPECT_EQ(got, forbidden(c.target)) << c.target;
        else
            EXPECT_TRUE(got.starts_with(tolvane::proxy::ESTABLISHED)) << c.target << ": " << got;
    }
    // The two refusals differ only in case. The host is stored in lower case both times while the
    // target keeps the client's spelling, and the second doesn't replace the first. The literal,
    // which was let through, leaves no entry.
    EXPECT_EQ(tolvane::proxy::take_refused(started.project),
              (std::vector<RefusedHost>{{"localhost", cases[0].target}, {"localhost", cases[1].target}}));
}

TEST(Tunnel, AClientThatNeverFinishesItsHeadIsClosedAtTheDeadline) {
    // The short limit covers the wait for the head as well as the connect, which keeps the three
    // cases quick.
    Started started({"allowed.test"}, 443, 200ms);
    struct Case {
        const char* what;
        std::string sent;
    } cases[] = {
        {"nothing", ""},
        {"half a request line", "CONNECT allowed.te"},
        {"a head without its blank line", "CONNECT allowed.test:443 HTTP/1.1\r\nHost: allowed.test\r\n"},
    };
    for (const auto& c : cases) {
        Connection client = dial(started.proxy.port());
        // The client keeps its sending side open, so the proxy sees no end of stream and only its
        // own deadline can end the wait.
        if (!c.sent.empty()) send(client, c.sent);
        EXPECT_TRUE(closed_by_peer(client)) << c.what;
    }
}

TEST(Tunnel, KeepsAcceptingAfterRunningOutOfDescriptors) {
    Started started({"allowed.test"});
    const std::string request = "CONNECT refused.test:443 HTTP/1.1\r\n\r\n";
    // Lives outside the block below, because the reply to this client is read after the
    // descriptors are given back.
    std::optional<Connection> waiting;
    {
        DescriptorLimit limit(8);
        // Take every descriptor but one, connect with it: the proxy can't accept the connection.
        std::vector<int> filler;
        // Opens until open fails, which leaves the process without a free descriptor.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) != -1;) filler.push_back(fd);
        // back() and pop_back() on an empty vector would be undefined behaviour.
        ASSERT_FALSE(filler.empty());
        ::close(filler.back());
        // The closed number must leave the list: the next socket is likely to get the same number,
        // and the loop that closes the fillers would then close the waiting client instead.
        filler.pop_back();
        // Succeeds although the proxy can't accept, because the kernel completes the connection in
        // the listener's queue. It uses up the one free descriptor.
        auto connected = tolvane::proxy::connect_loopback(started.proxy.port());
        ASSERT_TRUE(connected) << connected.error().message();
        waiting.emplace(std::move(*connected));
        limited(*waiting);
        send(*waiting, request);
        // While nothing is free the proxy can't accept it; give its loop the chance to fail on that.
        pollfd ready{.fd = waiting->native_handle(), .events = POLLIN, .revents = 0};
        (void)::poll(&ready, 1, 200);
        // Frees descriptors only after the poll gave the proxy time to run into the shortage.
        for (int fd : filler) ::close(fd);
    }
    // Descriptors free again: the waiting client is answered, and so is a new one.
    EXPECT_EQ(read_to_end(*waiting), forbidden("refused.test:443"));
    EXPECT_EQ(started.exchange(request), forbidden("refused.test:443"));
    (void)tolvane::proxy::take_refused(started.project);
}

TEST(Tunnel, ServesAtMostItsLimitOfConnectionsAtOnce) {
    Started started({"allowed.test"});
    // Holding these connections open without sending anything is what keeps the proxy's slots
    // taken.
    std::vector<Connection> idle;
    for (std::size_t i = 0; i < tolvane::proxy::CONNECTION_LIMIT; ++i)
        idle.push_back(dial(started.proxy.port()));
    // One more is closed at once, without a reply.
    Connection extra = dial(started.proxy.port());
    EXPECT_TRUE(closed_by_peer(extra));
    // A connection that ends frees its slot for the next one. The slot is given back when its thread
    // ends, a moment after the close, so the next client tries until it is served.
    idle.pop_back();
    // A refused host gets its reply from the proxy alone, so no outside server is needed to tell a
    // served client from one that was turned away.
    const std::string request = "CONNECT refused.test:443 HTTP/1.1\r\n\r\n";
    auto deadline = std::chrono::steady_clock::now() + tolvane::testing::IO_LIMIT;
    // Stays empty as long as clients are turned away, since those get no reply. The first text
    // ends the loop, and the deadline ends it if the slot never comes back.
    std::string got;
    while (got.empty() && std::chrono::steady_clock::now() < deadline) got = started.exchange(request);
    EXPECT_EQ(got, forbidden("refused.test:443"));
    (void)tolvane::proxy::take_refused(started.project);
}

TEST(Tunnel, ManyTunnelsAtOnceRunOnTheLoopsFewThreads) {
    tolvane::testing::PollEcho origin;
    Started started({"127.0.0.1"}, origin.port());
    const std::string head = fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", origin.port());
    // Uses EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
    // can't stand in a lambda that returns a connection.
    auto open = [&] {
        Connection tunnel = dial(started.proxy.port());
        send(tunnel, head);
        EXPECT_EQ(tolvane::testing::read_exactly(tunnel, tolvane::proxy::ESTABLISHED.size()),
                  tolvane::proxy::ESTABLISHED);
        return tunnel;
    };
    (void)open();  // whatever the proxy starts once is running now
    // Taken after a first tunnel has come and gone, so threads that the proxy starts once and
    // keeps belong to the baseline and not to the growth.
    const std::size_t before = tolvane::testing::process_threads();

    std::vector<Connection> tunnels;
    // Scales with the number of loop threads. With 4 of them this opens 32 tunnels, so a thread
    // for each tunnel would go far beyond the 2 extra allowed below.
    for (std::size_t i = 0; i < 8 * tolvane::proxy::net_threads(); ++i) tunnels.push_back(open());
    std::string payload(1 << 20, '\0');
    // The pattern runs 0, 131, 11, ... and repeats only every 251 bytes. As 251 is prime, a block
    // lost or swapped at a power-of-two buffer size shifts the pattern and shows up in the
    // comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 % 251);
    std::size_t most = tolvane::testing::process_threads();
    // The thread count is sampled while the data moves, because threads started for the transfer
    // could be gone once it ends.
    auto echoed = tolvane::testing::exchange_all(
        tunnels, payload, [&] { most = std::max(most, tolvane::testing::process_threads()); });
    for (std::size_t i = 0; i < echoed.size(); ++i)
        EXPECT_TRUE(echoed[i] == payload) << "tunnel " << i << " gave back " << echoed[i].size() << " bytes";
    // Leaves room for two threads that come and go, but not for a number that grows with the
    // tunnels.
    EXPECT_LE(most, before + 2);
}

TEST(TakeRefused, KeepsOnlyTheNewestRefusalsWhenNobodyTakesThem) {
    Started started({"allowed.test"});
    // Five more than the queue holds, so host-0 to host-4 must be pushed out and host-5 becomes
    // the oldest one left.
    const std::size_t sent = tolvane::proxy::REFUSED_LIMIT + 5;
    for (std::size_t i = 0; i < sent; ++i) {
        auto target = fmt::format("host-{}.test:443", i);
        // Waiting for each reply before sending the next request fixes the order in the queue, on
        // which the checks of front and back rely.
        ASSERT_EQ(started.exchange(fmt::format("CONNECT {} HTTP/1.1\r\n\r\n", target)), forbidden(target));
    }
    auto taken = tolvane::proxy::take_refused(started.project);
    // Fatal, because front() and back() below need a list that isn't empty.
    ASSERT_EQ(taken.size(), tolvane::proxy::REFUSED_LIMIT);
    EXPECT_EQ(taken.front(), (RefusedHost{"host-5.test", "host-5.test:443"}));
    EXPECT_EQ(taken.back(), (RefusedHost{fmt::format("host-{}.test", sent - 1),
                                         fmt::format("host-{}.test:443", sent - 1)}));
}

}  // namespace
