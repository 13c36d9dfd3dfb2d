#include "proxy/carry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/local/connect_pair.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.hpp"
#include "support/poll_echo.hpp"

namespace {

namespace asio = boost::asio;
using tolvane::proxy::Carry;
using tolvane::proxy::Connection;
using tolvane::testing::end_sending;
using tolvane::testing::eventually;
using tolvane::testing::exchange;
using tolvane::testing::limited;
using tolvane::testing::random_bytes;
using tolvane::testing::read_exactly;
using tolvane::testing::read_to_end;
using tolvane::testing::send;

enum class Transport { Tcp, Unix };

// Two connected streams: what is written to `near` comes out of `far` and the other way round.
struct Pair {
    Connection near{tolvane::proxy::blocking_context()};
    Connection far{tolvane::proxy::blocking_context()};
};

Pair connected_pair(Transport transport) {
    Pair pair;
    if (transport == Transport::Unix) {
        asio::local::stream_protocol::socket a(tolvane::proxy::blocking_context());
        asio::local::stream_protocol::socket b(tolvane::proxy::blocking_context());
        asio::local::connect_pair(a, b);
        pair = Pair{Connection(std::move(a)), Connection(std::move(b))};
    } else {
        auto listener = tolvane::proxy::listen_loopback(0).value();
        auto port = tolvane::proxy::bound_port(listener).value();
        pair.near = tolvane::proxy::connect_loopback(port).value();
        listener.accept(pair.far);
    }
    limited(pair.near);
    limited(pair.far);
    return pair;
}

// A peer that vanishes: the system answers whatever comes next with a reset.
void vanish(Connection& connection) {
    linger abrupt{1, 0};
    ::setsockopt(connection.native_handle(), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    connection.close();
}

// Where the carried connections come from: made apart from the loop, or already on one of its strands
// as the proxy leaves an accepted connection and its upstream (a busy pair then moves to another thread
// while it carries).
enum class Start { Apart, OnTheLoop };

// client <-> (left.far ~carried~ right.near) <-> server
struct Carried {
    Pair left;
    Pair right;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);

    Carried(Transport transport, Carry how, Start start = Start::Apart)
        : Carried(transport, how,
                  start == Start::OnTheLoop ? std::optional(tolvane::proxy::new_strand()) : std::nullopt) {}

    // Set up on `on`, when given.
    Carried(Transport transport, Carry how, const std::optional<tolvane::proxy::Strand>& on)
        : left(connected_pair(transport)), right(connected_pair(transport)) {
        Connection a = std::move(left.far);
        Connection b = std::move(right.near);
        if (on) {
            a = tolvane::proxy::adopt(a, *on);
            b = tolvane::proxy::adopt(b, *on);
        }
        tolvane::proxy::carry(
            std::move(a), std::move(b), [ended = ended] { *ended = true; }, how);
    }
    Connection& client() { return left.near; }
    Connection& server() { return right.far; }
};

using Way = std::tuple<Transport, Carry, Start>;

class CarryBoth : public ::testing::TestWithParam<Way> {
  protected:
    Carried carried() {
        return Carried(std::get<0>(GetParam()), std::get<1>(GetParam()), std::get<2>(GetParam()));
    }
};

TEST_P(CarryBoth, PassesAHalfCloseOnWhileTheOtherDirectionGoesOn) {
    auto piped = carried();
    send(piped.client(), "question");
    end_sending(piped.client());
    EXPECT_EQ(read_to_end(piped.server()), "question");

    // The client has finished sending; the server's answer still reaches it, and only then is the
    // carrying over.
    EXPECT_FALSE(*piped.ended);
    send(piped.server(), "answer");
    end_sending(piped.server());
    EXPECT_EQ(read_to_end(piped.client()), "answer");
    EXPECT_TRUE(eventually([&] { return piped.ended->load(); }));
}

TEST_P(CarryBoth, CarriesBulkDataBothWaysAtOnce) {
    auto piped = carried();
    const std::string up = random_bytes(8 << 20, 1);
    const std::string down = random_bytes(6 << 20, 2);
    auto got = exchange(piped.client(), piped.server(), up, down);
    EXPECT_TRUE(got.at_b == up);
    EXPECT_TRUE(got.at_a == down);
    EXPECT_TRUE(eventually([&] { return piped.ended->load(); }));
}

// Whether the connection's peer has ended it (rather than the read timing out).
bool ended_by_peer(Connection& connection) {
    std::array<char, 65536> buffer;
    for (;;) {
        boost::system::error_code error;
        std::size_t n = connection.read_some(asio::buffer(buffer), error);
        if (error == asio::error::eof || error == asio::error::connection_reset || (!error && n == 0))
            return true;
        if (error) return false;
    }
}

TEST_P(CarryBoth, APeerThatVanishesEndsTheOtherSide) {
    struct Case {
        const char* what;
        bool half_closed_first;
        std::size_t read_after = 0;  // what the server sends it after that
    } cases[] = {
        {"while both ways are open", false},
        // Then nothing is written to it any more that could fail; its hang-up must be noticed.
        {"after it had half-closed, beside a silent peer", true},
        // Enough for the pair to be busy and move while one way is over: the hang-up is still heard.
        {"after it had half-closed and then read much", true, 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto piped = carried();
        send(piped.client(), "x");
        EXPECT_EQ(read_exactly(piped.server(), 1), "x");
        if (c.half_closed_first) {
            end_sending(piped.client());
            EXPECT_EQ(read_to_end(piped.server()), "");
        }
        if (c.read_after > 0) {
            const std::string much = random_bytes(c.read_after, 3);
            std::thread sending([&] { send(piped.server(), much); });
            EXPECT_TRUE(read_exactly(piped.client(), much.size()) == much);
            sending.join();
        }
        vanish(piped.client());
        EXPECT_TRUE(ended_by_peer(piped.server()));
        EXPECT_TRUE(eventually([&] { return piped.ended->load(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, CarryBoth,
                         ::testing::Combine(::testing::Values(Transport::Tcp, Transport::Unix),
                                            ::testing::Values(Carry::Splice, Carry::Copy),
                                            ::testing::Values(Start::Apart, Start::OnTheLoop)),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             return std::string(std::get<0>(info.param) == Transport::Tcp ? "Tcp" : "Unix") +
                                    (std::get<1>(info.param) == Carry::Splice ? "Spliced" : "Copied") +
                                    (std::get<2>(info.param) == Start::Apart ? "" : "OnTheLoop");
                         });

// The processor time each of the loop's threads has had so far, in clock ticks, by thread id.
std::map<std::string, long> loop_thread_ticks() {
    std::map<std::string, long> ticks;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "tolvane-net") continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // After the name in parentheses: state, then 10 fields before utime and stime.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 11; ++i) fields >> field;
        long user = 0, system = 0;
        fields >> user >> system;
        ticks[task.path().filename()] = user + system;
    }
    return ticks;
}

TEST(Carry, BusyPairsSetUpOnOneThreadAreCarriedOnSeveral) {
    // As one listener leaves them: every pair's connections on one thread.
    const std::size_t pairs = tolvane::proxy::net_threads();
    ASSERT_GE(pairs, 2u);
    auto& context = tolvane::proxy::net_context();
    std::vector<std::unique_ptr<Carried>> carried;
    for (std::size_t i = 0; i < pairs; ++i)
        carried.push_back(std::make_unique<Carried>(Transport::Tcp, Carry::Splice,
                                                    std::optional(boost::asio::make_strand(context))));
    auto before = loop_thread_ticks();

    const std::string much = random_bytes(64 << 20, 4);
    std::vector<std::future<bool>> moved;
    for (auto& pair : carried)
        moved.push_back(std::async(std::launch::async, [&pair, &much] {
            auto got = exchange(pair->client(), pair->server(), much, "");
            return got.at_b == much;
        }));
    for (auto& each : moved) EXPECT_TRUE(each.get());

    std::size_t working = 0;
    for (const auto& [thread, ticks] : loop_thread_ticks())
        if (ticks > before[thread]) ++working;
    EXPECT_GE(working, 2u);
}

TEST(Carry, StalledPeersHoldNoneOfTheLoopsThreads) {
    // More stalled pairs than the loop has threads: each has filled every buffer toward a server that
    // never reads.
    std::vector<Carried> stalled;
    for (std::size_t i = 0; i < 3 * tolvane::proxy::net_threads(); ++i) {
        stalled.emplace_back(Transport::Tcp, Carry::Splice);
        int fd = stalled.back().client().native_handle();
        tolvane::testing::set_non_blocking(fd);
        const std::string chunk(65536, 's');
        // Until the carried direction can take no more, the kernel keeps accepting; a few rounds of
        // refusals in a row mean everything between here and the server is full.
        for (int refused = 0; refused < 50;) {
            if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0)
                refused = 0;
            else
                ++refused, std::this_thread::yield();
        }
    }
    auto live = Carried(Transport::Tcp, Carry::Splice);
    send(live.client(), "hello");
    EXPECT_EQ(read_exactly(live.server(), 5), "hello");
    send(live.server(), "there");
    EXPECT_EQ(read_exactly(live.client(), 5), "there");
}

// This process's pipes that are larger than the system's default, by inode: both ends show.
std::set<ino_t> enlarged_pipes() {
    std::set<ino_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) continue;
        int size = ::fcntl(fd, F_GETPIPE_SZ);
        if (size > 65536) found.insert(status.st_ino);
    }
    return found;
}

// The bytes a stalled client sends: they tell where in the stream each one was.
char pattern(std::size_t at, std::size_t pair) {
    return static_cast<char>((at * 7 + pair) % 251);
}

TEST(Carry, EnlargesNoMorePipesThanItsBudgetAndKeepsTheBytesTheyHold) {
    // More directions than the budget, each holding a pipe full of bytes toward a server that doesn't
    // read yet.
    std::vector<Carried> stalled;
    std::vector<std::size_t> sent;
    const std::size_t pairs = tolvane::proxy::LARGE_PIPES + 16;
    for (std::size_t pair = 0; pair < pairs; ++pair) {
        stalled.emplace_back(Transport::Tcp, Carry::Splice);
        int fd = stalled.back().client().native_handle();
        tolvane::testing::set_non_blocking(fd);
        std::size_t at = 0;
        std::string chunk(65536, '\0');
        for (int refused = 0; refused < 50;) {
            for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = pattern(at + i, pair);
            ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0)
                at += static_cast<std::size_t>(n), refused = 0;
            else
                ++refused, std::this_thread::yield();
        }
        sent.push_back(at);
    }
    auto enlarged = enlarged_pipes();
    EXPECT_LE(enlarged.size(), tolvane::proxy::LARGE_PIPES);

    for (std::size_t pair = 0; pair < pairs; ++pair) {
        SCOPED_TRACE(pair);
        end_sending(stalled[pair].client());
        std::string got = read_to_end(stalled[pair].server());
        ASSERT_EQ(got.size(), sent[pair]);
        std::size_t wrong = 0;
        for (std::size_t at = 0; at < got.size(); ++at) wrong += got[at] != pattern(at, pair);
        EXPECT_EQ(wrong, 0u);
    }
    // The pipes that were given back are kept for the next bursts, within the same budget.
    stalled.clear();
    EXPECT_LE(enlarged_pipes().size(), tolvane::proxy::LARGE_PIPES);
}

}  // namespace
