#include "proxy/stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/local/connect_pair.hpp>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "support/loopback.hpp"

namespace {

namespace asio = boost::asio;
using tolvane::proxy::Connection;
using tolvane::testing::end_sending;
using tolvane::testing::exchange;
using tolvane::testing::limited;
using tolvane::testing::random_bytes;
using tolvane::testing::read_exactly;
using tolvane::testing::read_to_end;
using tolvane::testing::send;

// Two connected streams: what is written to `near` comes out of `far` and the other way round.
struct Pair {
    Connection near{tolvane::proxy::blocking_context()};
    Connection far{tolvane::proxy::blocking_context()};
};

Pair unix_pair() {
    asio::local::stream_protocol::socket a(tolvane::proxy::blocking_context());
    asio::local::stream_protocol::socket b(tolvane::proxy::blocking_context());
    asio::local::connect_pair(a, b);
    Pair pair{Connection(std::move(a)), Connection(std::move(b))};
    limited(pair.near);
    limited(pair.far);
    return pair;
}

// client <-> (left.far ~pipe~ right.near) <-> server
struct Piped {
    Pair left = unix_pair();
    Pair right = unix_pair();
    std::future<bool> piping = std::async(
        std::launch::async, [this] { return tolvane::proxy::pipe(left.far, right.near).has_value(); });
    Connection& client() { return left.near; }
    Connection& server() { return right.far; }
};

TEST(Pipe, PassesAHalfCloseOnWhileTheOtherDirectionGoesOn) {
    Piped piped;
    send(piped.client(), "question");
    end_sending(piped.client());
    EXPECT_EQ(read_to_end(piped.server()), "question");

    // The client has finished sending; the server's answer still reaches it.
    send(piped.server(), "answer");
    end_sending(piped.server());
    EXPECT_EQ(read_to_end(piped.client()), "answer");
    EXPECT_TRUE(piped.piping.get());
}

TEST(Pipe, CarriesBulkDataBothWaysAtOnce) {
    Piped piped;
    const std::string up = random_bytes(4 << 20, 1);
    const std::string down = random_bytes(3 << 20, 2);
    auto got = exchange(piped.client(), piped.server(), up, down);
    EXPECT_TRUE(got.at_b == up);
    EXPECT_TRUE(got.at_a == down);
    EXPECT_TRUE(piped.piping.get());
}

TEST(Pipe, EndsWhenBothSidesHangUp) {
    Piped piped;
    send(piped.client(), "x");
    EXPECT_EQ(read_exactly(piped.server(), 1), "x");
    piped.client().close();
    piped.server().close();
    EXPECT_TRUE(piped.piping.get());
}

TEST(ReadPort, TakesAnOptionalPlusAndDigitsUpTo65535) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"443", 443},    {"+80", 80},
        {"000443", 443}, {"65535", 65535},
        {"0", 0},        {"65536", {}},
        {"70000", {}},   {"", {}},
        {"+", {}},       {"-1", {}},
        {"44 3", {}},    {"443a", {}},
        {"++1", {}},     {"99999999999999999999", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tolvane::proxy::read_port(c.text), c.port);
    }
}

}  // namespace
