/*
 * Checks how the proxy decides on a CONNECT, how it carries a tunnel and how Proxies shares
 * running proxies, with real sockets on loopback. A Fixture starts one proxy whose tunnels may go
 * to a single port, and Origin plays the server behind it, so a test passes bytes from client to
 * proxy to origin and back. Refused hosts and unreachable targets are kept outside the proxy
 * object: take_refused looks them up by project, take_unreachable by the full owner label, and
 * both remove what they return. Random project ids keep those entries apart between tests.
 */
#include "proxy/proxy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "proxy/unreachable.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvane::models::ProjectId;
using tolvane::models::TaskId;
using tolvane::proxy::Connection;
using tolvane::proxy::Proxy;
using tolvane::proxy::RefusedHost;
using tolvane::testing::dial;
using tolvane::testing::end_sending;
using tolvane::testing::Origin;
using tolvane::testing::read_exactly;
using tolvane::testing::read_to_end;
using tolvane::testing::send;
using tolvane::testing::TempDir;

// Every reply the proxy writes itself has this shape, so tests can compare whole answers.
// Content-Length counts the body's bytes, and the proxy closes after it.
std::string reply(std::string_view status, std::string_view body) {
    return fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        status, body.size(), body);
}

std::string forbidden(std::string_view target) {
    return reply("403 Forbidden",
                 fmt::format("Tolvane's sandbox doesn't let runs reach {}; a project can allow "
                             "a host in its settings",
                             target));
}

// A proxy in a temporary folder whose tunnels go to one port of the test's choosing.
struct Fixture {
    TempDir temp;
    std::string project = ProjectId::make().to_string();
    // Has the form of a run's label, project then slash then eight hex digits. Refusals are taken
    // with the project part alone, unreachable targets with the whole label.
    std::string owner = project + "/0badcafe";
    // Declared last because its initializer reads temp and owner, and owner in turn reads project.
    // Moving it up would hand uninitialised members to start.
    Proxy proxy;

    // The default list has an address that needs no resolver, for tunnels that really open, and a
    // name for requests that are turned down before anything is looked up.
    explicit Fixture(std::uint16_t port, std::vector<std::string> hosts = {"127.0.0.1", "allowed.test"},
                     std::chrono::milliseconds connect_limit = tolvane::proxy::CONNECT_LIMIT)
        : proxy(start(temp, hosts, port, owner, connect_limit)) {}

    // Static because it runs while the Fixture is still being built, so it may use only what it is
    // given. It throws the error's own text, which then shows up as the reason the test failed.
    static Proxy start(const TempDir& temp, std::vector<std::string> hosts, std::uint16_t port,
                       std::string owner, std::chrono::milliseconds limit) {
        auto started = Proxy::start_on(std::move(hosts), port, std::move(owner), temp.path(), limit);
        if (!started) throw std::runtime_error(started.error().text());
        // Moves the proxy out of the local result, which is dropped on return.
        return std::move(*started);
    }

    // Sends `request` and gives everything the proxy answered before it closed.
    std::string exchange(std::string_view request) {
        Connection client = dial(proxy.port());
        send(client, request);
        return read_to_end(client);
    }
};

TEST(HostAllowed, IgnoresCaseAndTrailingDotsAndMatchesStarDotBelowTheDomain) {
    // Each entry stands for one rule: mixed case, a star for what lies below a domain, an entry
    // with its own trailing dot, and an IPv6 literal without brackets.
    const std::vector<std::string> hosts = {"Api.Example.com", "*.cdn.test", "dotted.test.", "::1"};
    struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        {"api.example.com", true},
        {"API.EXAMPLE.COM..", true},
        {"example.com", false},
        {"x.api.example.com", false},
        {"a.cdn.test", true},
        {"a.b.cdn.test", true},
        {"cdn.test", false},
        {"xcdn.test", false},
        {".cdn.test", false},
        {"dotted.test", false},
        {"dotted.test.", false},
        {"::1", true},
        {"", false},
    };
    // Trailing dots are dropped from the name asked for, not from the entries: API.EXAMPLE.COM..
    // matches, while dotted.test. turns into dotted.test and no longer equals the entry
    // dotted.test. with its dot. The star needs at least one label before the dot, so a.b.cdn.test
    // matches but cdn.test, xcdn.test and .cdn.test don't.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(tolvane::proxy::host_allowed(c.host, hosts), c.allowed);
    }
    // An empty list allows nothing; it doesn't mean that there is no restriction.
    EXPECT_FALSE(tolvane::proxy::host_allowed("anything", {}));
}

TEST(LocalPort, ReadsLocalhostEntriesWithANonZeroPort) {
    struct Case {
        const char* entry;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"localhost:3000", 3000},  {"LOCALHOST:+80", 80},  {"LocalHost:65535", 65535}, {"localhost:0", {}},
        {"localhost:70000", {}},   {"127.0.0.1:3000", {}}, {"localhost", {}},          {"localhost:", {}},
        {"my.localhost:3000", {}}, {"localhost:30x", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(tolvane::proxy::local_port(c.entry), c.port);
    }
}

TEST(OwnerOnTask, IsTheProjectTextASlashAndTheTaskShortId) {
    auto project = ProjectId::parse("0f1e2d3c-4b5a-4968-8776-5a4b3c2d1e0f").value();
    auto task = TaskId::parse("3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35").value();
    // The project's text carries its project- prefix before the full id, and the task gives only
    // the first eight hex digits of its own. take_refused depends on the slash to find where the
    // project ends.
    EXPECT_EQ(tolvane::proxy::owner_on_task(project, task),
              "project-0f1e2d3c-4b5a-4968-8776-5a4b3c2d1e0f/3f2a9c10");
}

TEST(Tunnel, RefusesWhatIsNotAConnectToAnAllowedHostOnItsPort) {
    Fixture fixture(443);
    struct Case {
        const char* request;
        std::string reply;
        bool queued;
    } cases[] = {
        {"GET http://allowed.test/ HTTP/1.1\r\nHost: allowed.test\r\n\r\n",
         reply("405 Method Not Allowed", "Tolvane's sandbox only lets HTTPS out, through CONNECT"), false},
        {"CONNECT\r\n\r\n", reply("400 Bad Request", "that isn't a request"), false},
        {"\r\n\r\n", reply("400 Bad Request", "that isn't a request"), false},
        {"\n\n", reply("400 Bad Request", "that isn't a request"), false},
        {"CONNECT allowed.test:80 HTTP/1.1\r\n\r\n", forbidden("allowed.test:80"), false},
        {"CONNECT allowed.test HTTP/1.1\r\n\r\n", forbidden("allowed.test"), false},
        {"CONNECT allowed.test:https HTTP/1.1\r\n\r\n", forbidden("allowed.test:https"), false},
        {"CONNECT allowed.test:70000 HTTP/1.1\r\n\r\n", forbidden("allowed.test:70000"), false},
        {"CONNECT Elsewhere.Test:443 HTTP/1.1\r\nHost: x\r\n\r\n", forbidden("Elsewhere.Test:443"), true},
        {"connect [::2]:443 HTTP/1.1\n\n", forbidden("[::2]:443"), true},
    };
    // The checks run in order: a request line that can be read, then the method, then the port and
    // the host. A target without a port, with a named port such as https or with one out of range
    // gets the same 403 as a host that isn't on the list. Method names match in any case, and bare
    // LF line ends are accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(fixture.exchange(c.request), c.reply);
    }
    // Only hosts that aren't allowed, asked for on the admitted port, are queued for the project.
    EXPECT_EQ(tolvane::proxy::take_refused(fixture.project),
              (std::vector<RefusedHost>{{"elsewhere.test", "Elsewhere.Test:443"}, {"::2", "[::2]:443"}}));
}

TEST(Tunnel, TheMethodReplyHasContentLength54) {
    Fixture fixture(443);
    auto got = fixture.exchange("GET http://allowed.test/ HTTP/1.1\r\n\r\n");
    // The length is written out here because reply would compute it from the same text and follow
    // any change to it. The line breaks on both sides keep a longer number such as 154 from
    // matching.
    EXPECT_NE(got.find("\r\nContent-Length: 54\r\n"), std::string::npos) << got;
}

TEST(Tunnel, ClosesWithoutAReplyOnABadOrEndlessHead) {
    Fixture fixture(443);
    // Many short header lines that add up to more than the limit.
    std::string many_lines = "CONNECT allowed.test:443 HTTP/1.1\r\n";
    while (many_lines.size() <= tolvane::proxy::HEAD_LIMIT) many_lines += "X-Padding: 0123456789\r\n";
    struct Case {
        const char* what;
        std::string request;
    } cases[] = {
        {"end of stream before the blank line", "CONNECT allowed.test:443 HTTP/1.1\r\nHost: x\r\n"},
        {"end of stream in the first line", "CONNECT allowed.test:443"},
        {"nothing at all", ""},
        {"invalid UTF-8", "CONNECT allowed.test:443 HTTP/1.1\r\nX: \xff\xfe\r\n\r\n"},
        {"a head of many lines beyond the limit", many_lines + "\r\n"},
        {"one endless line", std::string(1 << 20, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connection client = dial(fixture.proxy.port());
        // The proxy may close while the rest is still being written; what matters is what comes back.
        (void)tolvane::proxy::write_all(client, c.request);
        // Ends the client's side, which is how the proxy learns that an unfinished head won't be
        // completed. Without it the first three cases would wait for the proxy's deadline instead
        // of testing the end of stream.
        end_sending(client);
        EXPECT_EQ(read_to_end(client), "");
    }
}

TEST(Tunnel, AHostWithAControlByteIsRefusedRatherThanResolvedAsItsPrefix) {
    // The resolver reads a host name only up to a NUL, so "127.0.0.1\0.allowed.test" would match
    // "*.allowed.test" and then be resolved as 127.0.0.1.
    Origin origin([](Connection& connection) {
        send(connection, "reached");
        end_sending(connection);
    });
    // Admits the origin's own port, so the port can't be what gets these requests refused.
    Fixture fixture(origin.port(), {"*.allowed.test"});
    auto port = std::to_string(origin.port());
    struct Case {
        const char* what;
        // The strings with a NUL are built with an explicit length, since a plain literal would
        // stop at the NUL: 9 bytes of address, the NUL and 13 of suffix make 23.
        std::string host;
    } cases[] = {
        {"a NUL before an allowed suffix", std::string("127.0.0.1\0.allowed.test", 23)},
        {"a NUL at the end", std::string("a.allowed.test\0", 15)},
        {"another control byte", "127.0.0.1\x01.allowed.test"},
        {"a DEL", "127.0.0.1\x7f.allowed.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string target = c.host + ":" + port;
        EXPECT_EQ(fixture.exchange("CONNECT " + target + " HTTP/1.1\r\n\r\n"), forbidden(target));
    }
    // The 403 alone shows only what the client was told; this shows that nothing was connected
    // behind it.
    EXPECT_EQ(origin.accepted(), 0);
    (void)tolvane::proxy::take_refused(fixture.project);
}

TEST(Tunnel, AnAllowedHostThatDoesNotResolveGetsNoReply) {
    // The .invalid domain is reserved and never resolves, so the test doesn't depend on the
    // network's names.
    Fixture fixture(443, {"no-such-host.invalid"});
    // An allowed name that can't be resolved ends in a bare close, unlike a failed connection,
    // which is answered with a 502.
    EXPECT_EQ(fixture.exchange("CONNECT no-such-host.invalid:443 HTTP/1.1\r\n\r\n"), "");
}

TEST(Tunnel, OpensToAnAllowedHostAndSendsEarlyBytesFirst) {
    // Declared before the origin, whose handler writes to it from another thread.
    std::promise<std::string> seen;
    Origin origin([&](Connection& connection) {
        // Reads exactly the 11 bytes of "early bytes". Reading to the end would block, as the
        // client never closes its sending side in this test.
        seen.set_value(read_exactly(connection, 11));
        send(connection, "from origin");
        end_sending(connection);
    });
    Fixture fixture(origin.port());
    struct Case {
        const char* what;
        std::string head;
    } cases[] = {
        {"a plain head",
         fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", origin.port())},
        {"lower case, LF only", fmt::format("connect 127.0.0.1:{} HTTP/1.1\n\n", origin.port())},
        {"mixed case, a plus sign", fmt::format("CoNnEcT 127.0.0.1:+{} HTTP/1.1\r\n\r\n", origin.port())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A promise can be fulfilled only once, so each case needs a new one. It has to be in
        // place before the client dials, because the origin's handler may run as soon as the
        // tunnel opens.
        seen = {};
        Connection client = dial(fixture.proxy.port());
        // The head and the first bytes of the tunnel in one write, before the reply was read.
        send(client, c.head + "early bytes");
        EXPECT_EQ(read_exactly(client, tolvane::proxy::ESTABLISHED.size()), tolvane::proxy::ESTABLISHED);
        auto early = seen.get_future();
        // Waits with a limit, as get() alone would hang for good if the early bytes were lost.
        // Fatal for the same reason.
        ASSERT_EQ(early.wait_for(tolvane::testing::IO_LIMIT), std::future_status::ready);
        EXPECT_EQ(early.get(), "early bytes");
        EXPECT_EQ(read_to_end(client), "from origin");
    }
}

TEST(Tunnel, PassesAHalfCloseThrough) {
    Origin origin([](Connection& connection) {
        // If the proxy didn't pass on the end of the client's stream, this read wouldn't finish
        // and no answer would be sent.
        std::string question = read_to_end(connection);  // ends at the client's half-close
        send(connection, "answer to " + question);
        end_sending(connection);
    });
    Fixture fixture(origin.port());
    Connection client = dial(fixture.proxy.port());
    send(client, fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", origin.port()));
    ASSERT_EQ(read_exactly(client, tolvane::proxy::ESTABLISHED.size()), tolvane::proxy::ESTABLISHED);
    send(client, "the question");
    // Closes only the client's sending direction; the answer still has to come back through the
    // other one.
    end_sending(client);
    EXPECT_EQ(read_to_end(client), "answer to the question");
}

TEST(Tunnel, CarriesABulkTransferBothWays) {
    Origin origin(Origin::echo);
    Fixture fixture(origin.port());
    Connection client = dial(fixture.proxy.port());
    send(client, fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", origin.port()));
    ASSERT_EQ(read_exactly(client, tolvane::proxy::ESTABLISHED.size()), tolvane::proxy::ESTABLISHED);

    // 8 MiB, chosen to be far more than a single read or write is likely to move, so the proxy has
    // to cope with partial transfers.
    std::string payload(8 << 20, '\0');
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 generator(7);
    for (char& c : payload) c = static_cast<char>(generator());
    // Sending needs its own thread, because the origin echoes while it reads. If the client wrote
    // everything before reading, the buffers in both directions could fill up and all sides would
    // wait for each other.
    auto writing = std::async(std::launch::async, [&] {
        send(client, payload);
        end_sending(client);
    });
    std::string back = read_to_end(client);
    // Joins the writer before the payload is compared and passes on any exception it threw.
    writing.get();
    EXPECT_EQ(back.size(), payload.size());
    // Compared as a bool so that a mismatch doesn't print megabytes of random bytes; the size
    // check before it tells a short transfer from a damaged one.
    EXPECT_TRUE(back == payload);
}

TEST(Tunnel, AnAllowedHostThatRefusesGets502) {
    // A port that nothing listens on makes the kernel refuse the connection at once, so the test
    // doesn't wait for a limit.
    std::uint16_t closed = tolvane::testing::free_port();
    Fixture fixture(closed);
    auto target = fmt::format("127.0.0.1:{}", closed);
    EXPECT_EQ(fixture.exchange(fmt::format("CONNECT {} HTTP/1.1\r\n\r\n", target)),
              reply("502 Bad Gateway", fmt::format("can't reach {}: Connection refused", target)));
    // The run that owns the sandbox learns of it, once; another owner's failures aren't its own.
    EXPECT_EQ(tolvane::proxy::take_unreachable(fixture.owner),
              (std::vector<tolvane::proxy::Unreachable>{{target, "Connection refused"}}));
    EXPECT_TRUE(tolvane::proxy::take_unreachable(fixture.owner).empty());
    // Noted directly under a label with the same project but another task part, which shows that
    // the project alone isn't enough to match.
    tolvane::proxy::note_unreachable(fixture.project + "/other", target, "Connection refused");
    EXPECT_TRUE(tolvane::proxy::take_unreachable(fixture.owner).empty());
    // Also empties the entry that this test added by hand.
    EXPECT_EQ(tolvane::proxy::take_unreachable(fixture.project + "/other").size(), 1u);
}

TEST(Tunnel, AnAllowedHostThatStaysSilentGets502AfterTheLimit) {
    // A listener whose queue is full drops further connection attempts: they neither succeed nor fail.
    auto listener = tolvane::proxy::listen_loopback(0);
    ASSERT_TRUE(listener);
    // Listening again on the same socket shrinks its queue to the minimum, so that very few
    // connections fill it.
    listener->listen(0);
    auto port = tolvane::proxy::bound_port(*listener).value();
    std::vector<Connection> queued;
    // Fills the queue by trying: the first attempt that isn't answered within 100ms shows that it
    // is full. How many fit depends on the system, hence the loop rather than a fixed count.
    for (int i = 0; i < 3; ++i) {
        auto pending = tolvane::proxy::connect_tcp(
            boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), 100ms);
        if (!pending) break;
        // The connections must stay open, since each one holds its place in the queue that nobody
        // accepts from.
        queued.push_back(std::move(*pending));
    }
    // The limit of 200ms is what ends the proxy's attempt, and the client sees it as a timed-out
    // connection.
    Fixture fixture(port, {"127.0.0.1"}, 200ms);
    auto target = fmt::format("127.0.0.1:{}", port);
    EXPECT_EQ(fixture.exchange(fmt::format("CONNECT {} HTTP/1.1\r\n\r\n", target)),
              reply("502 Bad Gateway", fmt::format("can't reach {}: Connection timed out", target)));
}

TEST(Proxies, OneProxyPerOwnerAndSetOfHosts) {
    TempDir temp;
    tolvane::proxy::Proxies proxies(temp.path());
    // Throws when no address is given, so each comparison below works on a real port, and checks
    // along the way that the proxy's socket file exists.
    auto port = [&](std::optional<std::string> owner, std::vector<std::string> hosts) {
        auto address = proxies.address_for(owner, std::move(hosts));
        if (!address) throw std::runtime_error(address.error().text());
        EXPECT_TRUE(fs::exists(address->socket));
        return address->port;
    };
    // The hosts are treated as a set: b, a, a and a, b lead to the same proxy. A call without an
    // owner has a proxy of its own and doesn't share one with a project.
    auto ab = port("project-a", {"b", "a", "a"});
    EXPECT_EQ(port("project-a", {"a", "b"}), ab);
    EXPECT_NE(port("project-b", {"a", "b"}), ab);
    EXPECT_NE(port(std::nullopt, {"a", "b"}), ab);
    EXPECT_NE(port("project-a", {"a"}), ab);
    // Entries are compared as written: case makes another list.
    EXPECT_NE(port("project-a", {"A", "b"}), ab);
}

TEST(Proxies, ConcurrentFirstCallsStartOneProxy) {
    TempDir temp;
    tolvane::proxy::Proxies proxies(temp.path());
    constexpr int callers = 12;
    // Holds all twelve threads until the last has arrived, so the calls overlap while no proxy
    // exists yet.
    std::barrier start(callers);
    std::vector<std::future<std::uint16_t>> ports;
    // The async policy is required. A deferred task would run only inside get(), and the first one
    // would then wait at the barrier for eleven others that never start.
    for (int i = 0; i < callers; ++i)
        ports.push_back(std::async(std::launch::async, [&] {
            start.arrive_and_wait();
            return proxies.address_for("project-x", {"z", "y"}).value().port;
        }));
    std::set<std::uint16_t> distinct;
    for (auto& port : ports) distinct.insert(port.get());
    EXPECT_EQ(distinct.size(), 1u);
    // Equal ports show that the callers were given one proxy; a single entry in the folder shows
    // that no second one was started and left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator{}), 1);
}

TEST(Proxies, AFailedStartRegistersNothingAndIsTriedAgain) {
    TempDir temp;
    // The folder doesn't exist yet, so the proxy has nowhere to put its socket and can't start.
    tolvane::proxy::Proxies proxies(temp / "later");
    auto failed = proxies.address_for("project-a", {"a"});
    ASSERT_FALSE(failed);
    fs::create_directory(temp / "later");
    // The same owner and hosts as before: if the failure had been remembered, this call would get
    // it again although the folder is there now.
    auto started = proxies.address_for("project-a", {"a"});
    ASSERT_TRUE(started) << started.error().text();
}

TEST(TakeRefused, TakesOneProjectsRefusalsInOrderAndLeavesTheRest) {
    std::string a = ProjectId::make().to_string();
    std::string b = ProjectId::make().to_string();
    TempDir temp;
    // Starts a proxy for one refusal and destroys it on return, so everything taken below has
    // outlived the proxy that queued it.
    auto refuse_through = [&](std::optional<std::string> owner, std::string_view target) {
        auto proxy = Proxy::start_on({"allowed.test"}, 443, std::move(owner), temp.path()).value();
        Connection client = dial(proxy.port());
        send(client, fmt::format("CONNECT {} HTTP/1.1\r\n\r\n", target));
        // Waiting for the end makes sure that the refusal is in the queue before the next call
        // starts, which gives the order the checks expect.
        read_to_end(client);  // the refusal is queued before the reply is written
    };
    // The owners come in both forms, a project with a task part and a project alone, and the two
    // projects alternate, so taking one has to pick its entries from between the other's.
    refuse_through(a + "/11111111", "One.Test:443");
    refuse_through(b, "two.test:443");
    refuse_through(a, "three.test:443");
    refuse_through(b + "/22222222", "four.test:443");
    refuse_through(std::nullopt, "five.test:443");
    // A label whose project part merely starts with the project's text is another project's.
    refuse_through(a + "x/33333333", "six.test:443");

    // Collects from both forms of owner, oldest first. The one queued without an owner appears in
    // no project's list.
    EXPECT_EQ(tolvane::proxy::take_refused(a),
              (std::vector<RefusedHost>{{"one.test", "One.Test:443"}, {"three.test", "three.test:443"}}));
    // Taking removes the entries, so a second call finds nothing.
    EXPECT_EQ(tolvane::proxy::take_refused(a), std::vector<RefusedHost>{});
    // The other project's entries are still there and in order after the first project's were
    // taken.
    EXPECT_EQ(tolvane::proxy::take_refused(b),
              (std::vector<RefusedHost>{{"two.test", "two.test:443"}, {"four.test", "four.test:443"}}));
    // Still queued after a was taken, because the project is compared as a whole up to the slash
    // and not as a prefix.
    EXPECT_EQ(tolvane::proxy::take_refused(a + "x"),
              (std::vector<RefusedHost>{{"six.test", "six.test:443"}}));
    EXPECT_EQ(tolvane::proxy::take_refused("none"), std::vector<RefusedHost>{});
}

}  // namespace
