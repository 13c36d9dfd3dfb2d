/*
 * Tests the JSON-RPC connection, mostly against a Python peer run as a child process and talking
 * over its standard streams. The peer's methods make it hold, fail, send bad lines or exit on
 * demand, so a test steers the far side by calling it. Handlers are registered on the connection,
 * start() begins the traffic, and the shared io_context delivers it only while run_async or
 * run_until is running. Closing, on either side's account, must fail the waiting calls, report a
 * reason and end the child. The last test needs no connection and checks how single envelopes are
 * classified.
 */
#include "agent/protocol/jsonrpc.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>

#include "models/json.hpp"
#include "support/async_run.hpp"

namespace tolvane::agent::protocol {
namespace {

using boost::asio::awaitable;

std::string peer_script() {
    return std::string(TOLVANE_TEST_FIXTURES) + "/agent/protocol/peer.py";
}

class JsonRpc : public ::testing::Test {
  protected:
    // Returns the connection unstarted, so a test can register its handlers before the first
    // message can arrive. The caller has to call start().
    std::shared_ptr<Connection> start_peer() {
        auto child = ChildTransport::start(io.get_executor(),
                                           process::Command::make("python3", {peer_script()}), "peer");
        EXPECT_TRUE(child.has_value());
        // Read now, because the next line moves the transport into the connection.
        pid = (*child)->pid();
        auto connection = Connection::make(io.get_executor(), std::move(*child), "tolvane");
        connection->on_closed([this](std::string why) { closed_because = why; });
        return connection;
    }

    boost::asio::io_context io;
    pid_t pid = -1;
    // Empty while the connection is open, so tests also use it to show that bad input did not end
    // it.
    std::optional<std::string> closed_because;
};

TEST_F(JsonRpc, AnswersArriveOutOfOrderAndFindTheirCalls) {
    auto peer = start_peer();
    peer->start();
    std::vector<std::pair<std::string, Reply>> got;
    // The peer keeps back its answer to "hold" until "release" is called, which leaves several
    // calls pending at once.
    peer->call("hold", Json{{"n", 1}}, [&](Reply r) { got.emplace_back("first", r); });
    // Single braces make this the array ["two", 2], while the double braces of the call above make
    // an object. The two payloads can't be confused if answers were matched to the wrong call.
    peer->call("hold", Json{"two", 2}, [&](Reply r) { got.emplace_back("second", r); });
    peer->call("release", nullptr, [&](Reply r) { got.emplace_back("release", r); });
    ASSERT_TRUE(testing::run_until(io, [&] { return got.size() == 3; }));
    // The peer answers the release first, then the held calls in the order it got them.
    EXPECT_EQ(got[0].first, "release");
    EXPECT_EQ(got[0].second, Reply(Json("released")));
    EXPECT_EQ(got[1].first, "first");
    EXPECT_EQ(got[1].second, Reply(Json{{"n", 1}}));
    EXPECT_EQ(got[2].first, "second");
    EXPECT_EQ(got[2].second, Reply(Json({"two", 2})));
    // Answered calls must leave the table of pending ones, or it would grow for as long as the
    // connection lives.
    EXPECT_EQ(peer->pending(), 0u);
}

TEST_F(JsonRpc, ErrorAnswersKeepCodeMessageAndData) {
    auto peer = start_peer();
    peer->start();
    struct Case {
        Json params;
        RpcError expected;
    };
    // Missing data and null data are kept apart: the first case expects nullopt, the third a Json
    // that holds null.
    const Case cases[] = {
        {Json{{"code", -32000}, {"message", "Authentication required"}},
         {-32000, "Authentication required", std::nullopt}},
        {Json{{"code", 7}, {"message", "limited"}, {"data", {{"errorKind", "rate_limit"}}}},
         {7, "limited", Json{{"errorKind", "rate_limit"}}}},
        {Json{{"code", -32603}, {"message", "x"}, {"data", nullptr}}, {-32603, "x", Json(nullptr)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        Reply reply = testing::run_async(
            io, [&]() -> awaitable<Reply> { co_return co_await peer->call("fail", c.params); });
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(), c.expected);
    }
}

TEST_F(JsonRpc, IncomingRequestsGoToTheirHandlerAndUnknownOnesAreRefused) {
    auto peer = start_peer();
    // Registered before start(), as the peer may send requests from then on.
    peer->on_request("client/add", [](Request request, Responder answer) {
        answer(Json(request.params["a"].get<int>() + request.params["b"].get<int>()));
    });
    peer->on_request("client/refuse", [](Request, Responder answer) {
        answer(std::unexpected(RpcError{-32001, "no", Json("because")}));
    });
    peer->on_request("client/forget", [](Request, Responder) {});  // dropped unanswered
    peer->start();
    struct Case {
        std::string method;
        // The peer wraps this in "result" or "error", so a case can tell the two kinds of answer
        // apart.
        Json answer;  // what the peer saw
    };
    // A handler that drops its Responder still produces an answer, the -32603 "request dropped",
    // so the peer is never left waiting for it.
    const Case cases[] = {
        {"client/add", Json{{"result", 5}}},
        {"client/refuse", Json{{"error", {{"code", -32001}, {"message", "no"}, {"data", "because"}}}}},
        {"client/forget", Json{{"error", {{"code", -32603}, {"message", "request dropped"}}}}},
        {"client/unknown",
         Json{{"error", {{"code", -32601}, {"message", "method not found: client/unknown"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Json params{{"method", c.method}, {"params", {{"a", 2}, {"b", 3}}}};
        // "ask" makes the peer send us the named request and report our answer as its own result.
        // Our call is thus still pending while we serve the peer's: with a=2 and b=3, client/add
        // yields 5 inside the reply.
        Reply reply = testing::run_async(
            io, [&]() -> awaitable<Reply> { co_return co_await peer->call("ask", params); });
        ASSERT_TRUE(reply.has_value()) << reply.error().text();
        EXPECT_EQ(*reply, c.answer);
    }
}

TEST_F(JsonRpc, StringIdsAreAnsweredWithTheSameId) {
    auto peer = start_peer();
    peer->start();
    Json answers = testing::run_async(io, [&]() -> awaitable<Json> {
        (void)co_await peer->call("string-id", nullptr);
        // The peer's request follows its answer; by the next answer ours to it has gone out.
        (void)co_await peer->call("echo", nullptr);
        // The peer returns the list of answers it has received to its own requests.
        co_return *co_await peer->call("answers?", nullptr);
    });
    ASSERT_EQ(answers.size(), 1u) << answers.dump();
    // The id must come back as the string it was, and even on a refusal, or the peer couldn't
    // match it to its request.
    EXPECT_EQ(answers[0]["id"], "s-1");
    EXPECT_EQ(answers[0]["error"]["code"], METHOD_NOT_FOUND);
}

TEST_F(JsonRpc, NotificationsGoBothWays) {
    auto peer = start_peer();
    std::vector<Json> heard;
    // Registered for one method only, so the "nobody/listens" notification can't add to this list.
    peer->on_notification("session/update", [&](Notification n) { heard.push_back(n.params); });
    peer->start();
    // Sent without waiting. Messages go out in order on one stream, so the peer has read both by
    // the time it answers "notes?".
    peer->notify("note", Json{{"x", 1}});
    peer->notify("note", Json{{"x", 2}});
    // An unregistered notification is dropped without a word.
    Json unheard{{"method", "nobody/listens"}, {"params", Json::object()}};
    Json update{{"method", "session/update"}, {"params", {{"u", 1}}}};
    // "tell" makes the peer send us the notification described in its params.
    Json notes = testing::run_async(io, [&]() -> awaitable<Json> {
        (void)co_await peer->call("tell", unheard);
        (void)co_await peer->call("tell", update);
        co_return *co_await peer->call("notes?", nullptr);
    });
    Json expected = Json::array({Json{{"x", 1}}, Json{{"x", 2}}});
    EXPECT_EQ(notes, expected);
    ASSERT_TRUE(testing::run_until(io, [&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0], (Json{{"u", 1}}));
}

TEST_F(JsonRpc, ALineThatIsNotJsonIsSkipped) {
    auto peer = start_peer();
    peer->start();
    Json still{{"still", "here"}};
    Reply reply = testing::run_async(io, [&]() -> awaitable<Reply> {
        (void)co_await peer->call("garbage", nullptr);
        // An answer to a call made after the bad line shows that reading went on at the next line.
        co_return co_await peer->call("echo", still);
    });
    EXPECT_EQ(reply, Reply(Json{{"still", "here"}}));
    EXPECT_FALSE(closed_because.has_value());
}

// A message nested deeper than a stored record may be is skipped as a line that isn't JSON is, before
// anything is built of it: copying or dropping such a value would take a frame of the stack a level.
TEST_F(JsonRpc, AMessageNestedTooDeepIsSkipped) {
    auto peer = start_peer();
    std::vector<std::size_t> heard;
    peer->on_notification("session/update", [&](Notification n) {
        std::size_t depth = 0;
        // Follows the first element down, counting arrays: [[[]]] gives 3. It is a loop and not a
        // recursion, so depth costs no stack. The break is needed because an empty array has no
        // element 0.
        for (const Json* at = &n.params; at->is_array(); at = &(*at)[0]) {
            ++depth;
            if (at->empty()) break;
        }
        heard.push_back(depth);
    });
    peer->start();
    // The envelope is one level of its own.
    for (std::size_t depth : {models::MAX_JSON_DEPTH - 1, models::MAX_JSON_DEPTH, std::size_t{200'000}}) {
        Json params{{"depth", depth}};
        Reply told = testing::run_async(
            io, [&]() -> awaitable<Reply> { co_return co_await peer->call("nested", params); });
        // This is the peer's own answer to "nested" and is true at each depth, so it doesn't show
        // which messages were accepted. The list of depths heard does.
        ASSERT_EQ(told, Reply(Json(true))) << depth;
    }
    Json still{{"still", "here"}};
    Reply reply =
        testing::run_async(io, [&]() -> awaitable<Reply> { co_return co_await peer->call("echo", still); });
    EXPECT_EQ(reply, Reply(Json{{"still", "here"}}));
    EXPECT_EQ(heard, std::vector<std::size_t>{models::MAX_JSON_DEPTH - 1});
    EXPECT_FALSE(closed_because.has_value());
}

// A line up to the bound is a message like any other; one byte past it ends the connection, saying why,
// before the rest of it is read.
TEST_F(JsonRpc, ALineLongerThanTheBoundEndsTheConnection) {
    // 67,108,864 bytes. It has to equal the connection's own bound, which the messages below name
    // as 64 MiB.
    constexpr std::size_t MAX_LINE_BYTES = std::size_t{64} << 20;
    auto peer = start_peer();
    peer->start();
    // The peer answers with a text that makes its answer's line that many bytes long.
    auto answer_of = [&](std::size_t bytes) {
        Json params{{"bytes", bytes}};
        return testing::run_async(
            io, [&]() -> awaitable<Reply> { co_return co_await peer->call("long", params); });
    };
    Reply longest = answer_of(MAX_LINE_BYTES);
    ASSERT_TRUE(longest.has_value()) << longest.error().text();
    ASSERT_TRUE(longest->is_string());
    // The text is a little shorter than the line, as the envelope around it takes some of the
    // bytes, here fewer than 100.
    EXPECT_GT(longest->get_ref<const std::string&>().size(), MAX_LINE_BYTES - 100);
    EXPECT_FALSE(closed_because.has_value());

    Reply past = answer_of(MAX_LINE_BYTES + 1);
    ASSERT_FALSE(past.has_value());
    // The waiting call and the on_closed handler are given the same reason.
    EXPECT_EQ(past.error(), RpcError::closed("the program sent a line longer than 64 MiB"));
    EXPECT_EQ(closed_because, "the program sent a line longer than 64 MiB");
    // The peer, stuck writing the rest, is ended with the connection.
    ASSERT_TRUE(testing::run_until(io, [&] { return ::kill(pid, 0) != 0; }));
}

// A standard error line of any length is taken in bounded pieces: the reason for the end names the
// last piece of the last line.
TEST_F(JsonRpc, ALongStandardErrorLineIsKeptInBoundedPieces) {
    auto peer = start_peer();
    peer->start();
    // 200,015 characters: the 200,000 and the 15 of the ending.
    std::string line = std::string(200'000, 'x') + " the last words";
    peer->call("complain", Json{{"lines", {line}}}, [](Reply) {});
    peer->call("exit", Json{{"status", 3}}, [](Reply) {});
    ASSERT_TRUE(testing::run_until(io, [&] { return closed_because.has_value(); }));
    // Three whole pieces of 64 KiB, then the rest.
    std::string last = line.substr(3 * (std::size_t{64} << 10));
    EXPECT_TRUE(closed_because->ends_with(": " + last)) << closed_because->substr(0, 200);
    // The 100 spare characters are for the text before the piece. A reason that held the whole
    // line would be far over this.
    EXPECT_LT(closed_because->size(), last.size() + 100);
}

TEST_F(JsonRpc, EveryPendingCallFailsAtOnceWhenThePeerExits) {
    auto peer = start_peer();
    peer->start();
    std::vector<Reply> failed;
    // Never released in this test, so both calls are still waiting when the peer exits.
    peer->call("hold", Json(1), [&](Reply r) { failed.push_back(r); });
    peer->call("hold", Json(2), [&](Reply r) { failed.push_back(r); });
    // Writes its lines to the peer's standard error. Its reply is ignored, and so isn't part of
    // the count below.
    peer->call("complain", Json{{"lines", {"starting", "the last words"}}}, [](Reply) {});
    // The peer exits without answering, so this call fails as well and makes the third.
    peer->call("exit", Json{{"status", 3}}, [&](Reply r) { failed.push_back(r); });
    ASSERT_TRUE(testing::run_until(io, [&] { return failed.size() == 3; }));
    for (const Reply& reply : failed) {
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().message, "connection closed");
    }
    ASSERT_TRUE(closed_because.has_value());
    // The reason names how the program ended and the last line it wrote to its standard error.
    EXPECT_NE(closed_because->find("the last words"), std::string::npos) << *closed_because;
    // Must already hold once the pending calls have failed, because a call made from here on is
    // refused on the strength of it.
    EXPECT_TRUE(peer->is_closed());
    // A later call fails the same way, without waiting.
    Reply later =
        testing::run_async(io, [&]() -> awaitable<Reply> { co_return co_await peer->call("echo", Json(1)); });
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().message, "connection closed");
}

TEST_F(JsonRpc, ClosingEndsAPeerThatIgnoresTheEndOfItsInput) {
    // sleep doesn't read its input, so closing the pipe won't make it exit, and 600 seconds is too
    // long for it to end by itself during the test. Only an active kill can satisfy the wait
    // below.
    auto child =
        ChildTransport::start(io.get_executor(), process::Command::make("sleep", {"600"}), "sleeper");
    ASSERT_TRUE(child.has_value());
    // Kept in a local, as this test doesn't use start_peer() and the fixture's pid is left at -1.
    pid_t sleeper = (*child)->pid();
    auto connection = Connection::make(io.get_executor(), std::move(*child), "tolvane");
    connection->start();
    std::optional<Reply> reply;
    connection->call("anything", nullptr, [&](Reply r) { reply = r; });
    connection->close();
    // Waits for two separate effects of close(): the pending call gets its failure, and the child
    // is gone.
    ASSERT_TRUE(testing::run_until(io, [&] { return reply.has_value() && ::kill(sleeper, 0) != 0; }));
    EXPECT_FALSE(reply->has_value());
}

TEST_F(JsonRpc, ConnectionsBackToBackInOneProcess) {
    // Two joined ends in memory, with no child process, so the same connection code runs on both
    // sides.
    auto [a, b] = transport_pair(io.get_executor());
    auto left = Connection::make(io.get_executor(), std::move(a), "left");
    auto right = Connection::make(io.get_executor(), std::move(b), "right");
    right->on_request("double", [](Request r, Responder answer) { answer(Json(r.params.get<int>() * 2)); });
    left->start();
    right->start();
    Reply reply = testing::run_async(
        io, [&]() -> awaitable<Reply> { co_return co_await left->call("double", Json(21)); });
    EXPECT_EQ(reply, Reply(Json(42)));
    std::optional<std::string> right_closed;
    // Added after start() but before the close, which is early enough to hear of it.
    right->on_closed([&](std::string why) { right_closed = why; });
    left->close();
    // Closing one end has to be noticed at the other, or an in-process peer would wait for
    // messages that can't come.
    ASSERT_TRUE(testing::run_until(io, [&] { return right_closed.has_value(); }));
}

// Needs no fixture, since read_message works on a parsed value and does no input or output.
TEST(JsonRpcMessages, EnvelopesReadAsTheirKind) {
    struct Case {
        std::string envelope;
        std::string kind;  // request, notification, response, error, malformed
        // For a malformed envelope, the id that could still be recovered, so that an error answer
        // can name the request.
        std::optional<Id> id;
    };
    // A null id with a method reads as a notification, not a request. A method of the wrong type
    // is malformed but keeps its id 2, while an id with neither method, result nor error yields
    // none, and a fractional id such as 1.5 is rejected. An "error" that isn't an object still
    // counts as an error answer, so the call waiting on id 4 is failed and not left hanging.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"m","params":{}})", "request", Id{std::int64_t{1}}},
        {R"({"jsonrpc":"2.0","id":"a","method":"m"})", "request", Id{std::string("a")}},
        {R"({"jsonrpc":"2.0","method":"m","params":[1]})", "notification", std::nullopt},
        {R"({"jsonrpc":"2.0","id":null,"method":"m"})", "notification", std::nullopt},
        {R"({"jsonrpc":"2.0","id":4,"result":null})", "response", Id{std::int64_t{4}}},
        {R"({"jsonrpc":"2.0","id":4,"error":{"code":1,"message":"x"}})", "error", Id{std::int64_t{4}}},
        {R"({"jsonrpc":"2.0","id":4,"error":"not an object"})", "error", Id{std::int64_t{4}}},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", "malformed", std::nullopt},
        {R"({"jsonrpc":"2.0","id":2,"method":7})", "malformed", Id{std::int64_t{2}}},
        {R"({"jsonrpc":"2.0","id":2})", "malformed", std::nullopt},
        {R"([1,2])", "malformed", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.envelope);
        auto message = read_message(Json::parse(c.envelope));
        if (c.kind == "malformed") {
            ASSERT_FALSE(message.has_value());
            // Compares optionals, so it also checks that no id is reported where none is expected.
            EXPECT_EQ(message.error().id, c.id);
            EXPECT_EQ(message.error().error.code, INVALID_REQUEST);
            continue;
        }
        ASSERT_TRUE(message.has_value());
        if (c.kind == "request") {
            ASSERT_TRUE(std::holds_alternative<Request>(*message));
            EXPECT_EQ(std::get<Request>(*message).id, *c.id);
        } else if (c.kind == "notification") {
            EXPECT_TRUE(std::holds_alternative<Notification>(*message));
        } else {
            ASSERT_TRUE(std::holds_alternative<Response>(*message));
            EXPECT_EQ(std::get<Response>(*message).id, *c.id);
            // Responses and errors share one type. The outcome holds a value for "response", even
            // a null result, and an error for "error".
            EXPECT_EQ(std::get<Response>(*message).outcome.has_value(), c.kind == "response");
        }
    }
}

}  // namespace
}  // namespace tolvane::agent::protocol
