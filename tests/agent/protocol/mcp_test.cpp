/*
 * Runs an MCP tool listener on a loopback port and checks its HTTP statuses, headers and JSON-RPC
 * answers, using requests written out by hand and a real client run under Node. The fixture's
 * io_context moves only while a test drives it, so blocking clients go on threads of their own
 * while the test's thread serves the listener. SetUp serves a three-tool server under the key
 * "session-a" and keeps the path from its URL. Most tests then open a session with `initialize`
 * and send its id back in the Mcp-Session-Id header. The last two tests hold many connections or
 * bodies open to check the listener's limits and that it recovers.
 */
#include "agent/protocol/mcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

#include "support/async_run.hpp"
#include "support/flood.hpp"
#include "support/loopback.hpp"
#include "support/node_tools.hpp"

namespace tolvane::agent::protocol {

// The arguments all three test tools take. A call may leave out `times`, but one without `text` is
// answered with an error, since the tool's handler can't be given a Say.
struct Say {
    std::string text;
    std::optional<std::uint32_t> times;
};

// Describes Say once for both the schema a client lists and the reading of a call's arguments. The
// name becomes the input schema's title, and `required` is what puts `text` on its required list.
template <>
struct RecordInfo<Say> {
    static constexpr std::string_view name = "Say";
    static constexpr std::string_view description = "What to say.";
    static void fields(auto& f, Say& r) {
        f.required("text", r.text, "The words.");
        f.optional("times", r.times, "How often.");
    }
};

namespace {

using boost::asio::awaitable;

// A tool server of three tools: one that says its words (a line break and a quote in them come back
// as they are), one that answers with a picture too, and one that waits until the test lets it go.
std::shared_ptr<ToolServer> test_server(boost::asio::io_context& io) {
    // The order of registration is the order in which the tools are listed: say, draw, wait.
    auto server = std::make_shared<ToolServer>("tolvane", "Tools for the test.");
    server->tool<Say>("say", "Say something.", [](Say args) -> awaitable<ToolResult> {
        std::string out;
        // Without `times` the words are said once. With "ab" and 2 the answer is "abab", and with
        // 0 it is an empty text.
        for (std::uint32_t i = 0; i < args.times.value_or(1); ++i) out += args.text;
        co_return ToolResult{out, {}};
    });
    server->tool<Say>("draw", "Draw something.", [](Say args) -> awaitable<ToolResult> {
        // The picture follows the text in the answer's content, with its data string and type
        // passed on unchanged.
        co_return ToolResult{"drawn: " + args.text, {ToolImage{"image/png", "iVBORw0KGgo="}}};
    });
    // The timer needs the io_context that the test drives, so it is captured by reference and must
    // outlive the server. The fixture sees to that by declaring `io` ahead of the listener.
    server->tool<Say>("wait", "Wait a long time.", [&io](Say) -> awaitable<ToolResult> {
        // Longer than the 30 seconds the cancellation test allows, so an answer within that time
        // can't come from the timer running out.
        boost::asio::steady_timer timer(io, std::chrono::seconds(60));
        boost::system::error_code ignored;
        // redirect_error puts the timer's error into `ignored` instead of throwing it out of the
        // coroutine.
        co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
        co_return ToolResult{"waited", {}};
    });
    return server;
}

// A reply cut into its parts. `headers` starts with the status line and stops before the blank
// line, and a status of 0 means that too little came back to hold one.
struct HttpReply {
    int status = 0;
    std::string headers;
    std::string body;

    // Finds a header whatever the case of its name and gives its value as it was sent, or an empty
    // string if it isn't there. It expects one space after the colon.
    std::string header(std::string_view name) const {
        std::string lower_headers;
        // Lowering keeps the length, so a position found in this copy is also right in `headers`,
        // from which the value is cut.
        for (char c : headers)
            lower_headers += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Starting the key with a line break ties it to the start of a line, so "Type" can't match
        // within "Content-Type". The first header is found too, as the status line stands before
        // it.
        std::string key = "\r\n";
        for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        key += ": ";
        auto at = lower_headers.find(key);
        if (at == std::string::npos) return {};
        auto start = at + key.size();
        // The last header has no line break after it, so find gives npos. The count is then still
        // far larger than what is left, and substr stops at the end of the string.
        return headers.substr(start, headers.find("\r\n", start) - start);
    }
    // Throws if the body isn't JSON, an empty body included, so it suits only replies that should
    // carry an answer.
    Json json() const { return Json::parse(body); }
};

// One request on a connection of its own, read to the end.
HttpReply http(std::uint16_t port, std::string method, std::string path, std::vector<std::string> headers,
               std::string body) {
    auto connection = testing::dial(port);
    // Asking for the connection to be closed is what lets the read below come to an end after one
    // reply.
    std::string request = method + " " + path + " HTTP/1.1\r\nConnection: close\r\n";
    bool has_host = false;
    for (const auto& h : headers) {
        // A test of the host check brings its own Host line, and a second one must not go out
        // beside it. The comparison is exact, so a caller has to write "Host:" with a capital.
        if (h.starts_with("Host:")) has_host = true;
        request += h + "\r\n";
    }
    if (!has_host) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // The length is sent even when the body is empty, as it is for GET and DELETE.
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    testing::send(connection, request);
    std::string got = testing::read_to_end(connection);
    HttpReply reply;
    // In "HTTP/1.1 200 OK" the first nine characters are the version and a space, so the code is
    // the three from index 9 on. A reply of twelve characters or fewer leaves the status at 0.
    if (got.size() > 12) reply.status = std::stoi(got.substr(9, 3));
    auto split = got.find("\r\n\r\n");
    // Without a blank line `split` is npos, so everything received counts as headers and the body
    // stays empty.
    reply.headers = got.substr(0, split);
    if (split != std::string::npos) reply.body = got.substr(split + 4);
    return reply;
}

// Gives each test a listener of its own with one server on it. The listener makes progress only
// inside `beside` or testing::run_until, so a blocking request made straight from the test's
// thread would wait for an answer nobody is producing.
class ToolServers : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = McpListener::start(io.get_executor());
        // A fatal failure here keeps the test's body from running, which would otherwise use a
        // listener that was never set.
        ASSERT_TRUE(started.has_value());
        listener = *started;
        entry = listener->serve(test_server(io), "session-a");
        path = entry.url.substr(entry.url.find('/', std::string("http://").size()));
    }

    // Runs `client` on a thread of its own while the listener serves on this one.
    template <class Client>
    auto beside(Client client) {
        // The limit is above the 60 seconds a client process is given, so a stuck process meets
        // its own limit first and its output can still be shown.
        auto [result, ended] = testing::run_beside(io, std::move(client), std::chrono::seconds(90));
        // An ASSERT can't stand here, because it returns without a value and this function has to
        // give one back.
        EXPECT_TRUE(ended);
        return std::move(result);
    }

    // Posts to the fixture's `path` with the two headers a JSON client sends. The session header
    // is left to the caller, so requests from before a session exists can be sent as well.
    HttpReply post(std::string body, std::vector<std::string> headers = {}) {
        headers.push_back("Content-Type: application/json");
        headers.push_back("Accept: application/json, text/event-stream");
        return beside([&] { return http(listener->port(), "POST", path, headers, body); });
    }

    // Opens a new session on `path` and returns its id. Each call counts towards the sessions that
    // path may have. A refusal marks the test as failed but doesn't stop it, and the id is then
    // whatever the header lookup gives. The version goes into the JSON as it is, so it must need
    // no escaping.
    std::string initialize(std::string version = "2025-06-18") {
        auto reply = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
                          version + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.header("Mcp-Session-Id");
    }

    // Declared first and so destroyed last, after the listener that runs on its executor.
    boost::asio::io_context io;
    std::shared_ptr<McpListener> listener;
    McpServerEntry entry;
    // Where `post` and `initialize` send to. A test may swap in another server's path for a while.
    std::string path;
};

TEST_F(ToolServers, TheRealClientListsAndCallsTools) {
    ASSERT_FALSE(testing::node_tools_missing().has_value()) << *testing::node_tools_missing();
    // The client answers the steps in order, so s[n] below is the outcome of the nth entry here,
    // counted from 0. The three calls from index 3 on are meant to fail: an unknown tool, a
    // missing text and a text of the wrong type.
    Json steps = Json::array({
        Json{{"list", true}},
        Json{{"call", "say"}, {"arguments", {{"text", "a \"quoted\"\nline "}, {"times", 2}}}},
        Json{{"call", "draw"}, {"arguments", {{"text", "a cat"}}}},
        Json{{"call", "nope"}, {"arguments", Json::object()}},
        Json{{"call", "say"}, {"arguments", {{"times", 2}}}},
        Json{{"call", "say"}, {"arguments", {{"text", 5}}}},
        Json{{"ping", true}},
    });
    auto command = process::Command::make(
        testing::node_executable().string(),
        {(testing::node_script_dir() / "mcp_client.mjs").string(), entry.url, steps.dump()});
    for (auto& [name, value] : testing::node_env()) command.set(name, value);
    // The process is waited for on the other thread, because it can only finish if this one keeps
    // answering its requests.
    auto ran = beside([&] { return process::run_until(command, std::chrono::seconds(60)); });
    ASSERT_TRUE(ran.has_value());
    ASSERT_TRUE(ran->finished) << ran->err;
    Json out = Json::parse(ran->out);
    // Checked before the steps are looked at, so that a client that failed shows its whole output
    // rather than a missing key.
    ASSERT_FALSE(out.contains("failure")) << out.dump(2) << ran->err;
    EXPECT_EQ(out["server"]["name"], "tolvane");
    EXPECT_EQ(out["instructions"], "Tools for the test.");
    const Json& s = out["steps"];

    const Json& tools = s[0]["tools"];
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0]["name"], "say");
    EXPECT_EQ(tools[1]["name"], "draw");
    EXPECT_EQ(tools[2]["name"], "wait");
    EXPECT_EQ(tools[0]["description"], "Say something.");
    EXPECT_EQ(tools[0]["inputSchema"]["title"], "Say");
    EXPECT_EQ(tools[0]["inputSchema"]["required"], Json::array({"text"}));

    // The text was asked for twice, so both copies come back joined in one content item, with
    // quotes and line breaks intact.
    Json said = s[1]["result"];
    EXPECT_EQ(said["isError"], false);
    ASSERT_EQ(said["content"].size(), 1u);
    EXPECT_EQ(said["content"][0],
              (Json{{"type", "text"}, {"text", "a \"quoted\"\nline a \"quoted\"\nline "}}));

    Json drawn = s[2]["result"];
    ASSERT_EQ(drawn["content"].size(), 2u);
    EXPECT_EQ(drawn["content"][0]["text"], "drawn: a cat");
    EXPECT_EQ(drawn["content"][1],
              (Json{{"type", "image"}, {"data", "iVBORw0KGgo="}, {"mimeType", "image/png"}}));

    // A tool that doesn't exist is reported as bad parameters, while arguments that can't be read
    // into Say are reported as an internal error with the reader's own message as data.
    EXPECT_EQ(s[3]["error"]["code"], INVALID_PARAMS);
    EXPECT_NE(s[3]["error"]["message"].get<std::string>().find("tool `nope` not found"), std::string::npos);
    EXPECT_EQ(s[4]["error"]["code"], INTERNAL_ERROR);
    EXPECT_EQ(s[4]["error"]["data"], "missing field `text`");
    // The real client puts its own "MCP error -32603: " before the message.
    EXPECT_EQ(s[4]["error"]["message"], "MCP error -32603: Internal error: missing field `text`");
    EXPECT_EQ(s[5]["error"]["code"], INTERNAL_ERROR);
    EXPECT_EQ(s[5]["error"]["data"], "field `text`: invalid type: integer `5`, expected a string");
    // The message is what an agent is shown: the field at fault and what was expected are in it.
    EXPECT_EQ(s[5]["error"]["message"],
              "MCP error -32603: Internal error: field `text`: invalid type: integer `5`, expected a string");
    EXPECT_TRUE(s[6].contains("result")) << s[6].dump();
}

TEST_F(ToolServers, RefusesWhatALocalAgentWouldNotSend) {
    std::string session = initialize();
    ASSERT_EQ(session.size(), 32u);
    struct Case {
        std::string name;
        std::string method;
        std::string path;  // empty: the server's
        std::vector<std::string> headers;
        std::string body;
        int status;
    };
    // A request the server accepts in a session. Apart from the GET row and the one with broken
    // JSON, every row sends it, so a refusal there comes from the method, the path or the headers.
    std::string list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
    std::string with_session = "Mcp-Session-Id: " + session;
    const Case cases[] = {
        {"GET", "GET", "", {with_session}, "", 405},
        {"PUT", "PUT", "", {"Content-Type: application/json", with_session}, list, 405},
        {"not JSON content", "POST", "", {"Content-Type: text/plain", with_session}, list, 415},
        {"no content type", "POST", "", {with_session}, list, 415},
        {"a web page's origin",
         "POST",
         "",
         {"Content-Type: application/json", "Origin: http://127.0.0.1:3000", with_session},
         list,
         403},
        {"another host name",
         "POST",
         "",
         {"Host: localhost", "Content-Type: application/json", with_session},
         list,
         403},
        {"a rebinding name",
         "POST",
         "",
         {"Host: 127.0.0.1.attacker.example", "Content-Type: application/json", with_session},
         list,
         403},
        {"another path",
         "POST",
         "/0123456789abcdef0123456789abcdef",
         {"Content-Type: application/json", with_session},
         list,
         404},
        {"the path with more",
         "POST",
         path + "x",
         {"Content-Type: application/json", with_session},
         list,
         404},
        {"no session", "POST", "", {"Content-Type: application/json"}, list, 400},
        {"an unknown session",
         "POST",
         "",
         {"Content-Type: application/json", "Mcp-Session-Id: 00000000000000000000000000000000"},
         list,
         404},
        {"a body that isn't JSON",
         "POST",
         "",
         {"Content-Type: application/json", with_session},
         "{\"jsonrpc\":",
         400},
        {"the session's list",
         "POST",
         "",
         {"Content-Type: application/json; charset=utf-8", with_session},
         list,
         200},
        {"through the bridge's port",
         "POST",
         "",
         {"Host: 127.0.0.1:40000", "Content-Type: application/json", with_session},
         list,
         200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = beside([&] {
            return http(listener->port(), c.method, c.path.empty() ? path : c.path, c.headers, c.body);
        });
        EXPECT_EQ(reply.status, c.status) << reply.body;
    }
}

TEST_F(ToolServers, SessionsStartWithInitializeAndEndWithDelete) {
    // Before initialize, a probe for a method no server knows is refused as unknown, so a client falls back.
    auto probe = post(R"({"jsonrpc":"2.0","id":0,"method":"server/discover","params":{}})");
    // The HTTP exchange itself went well, so the status is 200 and the refusal is in the JSON-RPC
    // error.
    EXPECT_EQ(probe.status, 200);
    EXPECT_EQ(probe.json()["error"]["code"], METHOD_NOT_FOUND);
    // An id of 0 is a real id and has to come back as such, not be taken for a missing one.
    EXPECT_EQ(probe.json()["id"], 0);

    struct Case {
        std::string asked, answered;
    };
    // A version the server knows is answered with itself. One it doesn't know, here 1999-01-01, is
    // answered with the first of MCP_VERSIONS, and the session is opened all the same.
    for (const Case& c : {Case{"2025-03-26", "2025-03-26"}, Case{"2024-11-05", "2024-11-05"},
                          Case{"1999-01-01", std::string(MCP_VERSIONS[0])}}) {
        SCOPED_TRACE(c.asked);
        auto reply = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
                          c.asked + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
        // Fatal, because reading the body as JSON below would throw on a refusal without any.
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        Json result = reply.json()["result"];
        EXPECT_EQ(result["protocolVersion"], c.answered);
        EXPECT_EQ(result["serverInfo"]["name"], "tolvane");
        EXPECT_EQ(result["instructions"], "Tools for the test.");
        EXPECT_EQ(reply.header("Mcp-Session-Id").size(), 32u);
    }

    std::string session = initialize();
    std::string with_session = "Mcp-Session-Id: " + session;
    // A message without an id is a notification and has no answer to carry, so it is only accepted
    // with 202.
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {with_session}).status, 202);
    auto unknown = post(R"({"jsonrpc":"2.0","id":"x","method":"resources/list"})", {with_session});
    EXPECT_EQ(unknown.json()["error"]["code"], METHOD_NOT_FOUND);
    // The id was a string and comes back as one; the probe above did the same with a number.
    EXPECT_EQ(unknown.json()["id"], "x");
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})", {with_session}).json()["result"],
              Json::object());

    // Sent through `http` directly, since `post` can't send another method. Afterwards the id is
    // treated like one that was never given out, with 404.
    auto deleted = beside([&] { return http(listener->port(), "DELETE", path, {with_session}, ""); });
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})", {with_session}).status, 404);
}

TEST_F(ToolServers, OpeningSessionsOverAndOverEndsTheOldestOnThatPathOnly) {
    // Takes the path as an argument, because this test asks on two of them and `post` knows only
    // the fixture's.
    auto tools_list = [&](const std::string& on, const std::string& session) {
        std::vector<std::string> headers{"Content-Type: application/json",
                                         "Accept: application/json, text/event-stream",
                                         "Mcp-Session-Id: " + session};
        return beside([&] {
            return http(listener->port(), "POST", on, headers,
                        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
        });
    };
    // Isn't used again until the end, so it is the oldest session on its path both by opening and
    // by last use.
    std::string first = initialize();
    // A second server on the same listener, under a key of its own and with a path of its own.
    auto other_entry = listener->serve(test_server(io), "session-b");
    std::string other_path = other_entry.url.substr(other_entry.url.find('/', std::string("http://").size()));
    // `initialize` posts to `path`, so the second server's path is put there for one call and
    // taken out again.
    std::swap(path, other_path);
    std::string other = initialize();
    std::swap(path, other_path);

    std::vector<std::string> later;
    // With the first session this makes one more than the path may have, so exactly one has to go.
    for (std::size_t i = 0; i < MCP_SESSIONS_PER_PATH; ++i) later.push_back(initialize());
    EXPECT_EQ(tools_list(path, first).status, 404);
    for (const auto& session : later) EXPECT_EQ(tools_list(path, session).status, 200);
    // Opened before all the later ones and still alive, which shows that sessions are counted for
    // each path and not over the whole listener.
    EXPECT_EQ(tools_list(other_path, other).status, 200);
}

TEST_F(ToolServers, AWithdrawnServerIsGone) {
    std::string session = initialize();
    // The key is the one SetUp gave to `serve`. Its path goes with it, so even a session opened
    // before gets 404.
    listener->withdraw("session-a");
    EXPECT_EQ(
        post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", {"Mcp-Session-Id: " + session}).status,
        404);
}

TEST_F(ToolServers, ACancelledCallIsAnsweredAtOnce) {
    std::string session = initialize();
    std::string with_session = "Mcp-Session-Id: " + session;
    std::vector<std::string> headers{"Content-Type: application/json", with_session};
    // Each of these is written by one thread alone and read only after both are joined, so they
    // need no lock. The counter is read while the threads run and has to be atomic.
    std::optional<HttpReply> call;
    std::optional<HttpReply> cancel;
    std::atomic<int> done{0};
    // The call blocks until it is answered, so the cancellation has to come from another thread
    // over another connection.
    std::thread calling([&] {
        call = http(
            listener->port(), "POST", path, headers,
            R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"wait","arguments":{"text":"x"}}})");
        ++done;
    });
    // The cancellation can only find the call once it waits; until then it is sent again.
    std::thread cancelling([&] {
        // Only the calling thread adds to `done` while this loop runs, so a value other than 0
        // means that the call has been answered and no further cancellation is needed.
        for (int attempt = 0; attempt < 200 && done.load() == 0; ++attempt) {
            cancel = http(listener->port(), "POST", path, headers,
                          R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})");
            std::this_thread::yield();
        }
        ++done;
    });
    // Serves both threads from here until each has counted itself done.
    bool ended = testing::run_until(
        io, [&] { return done.load() == 2; }, std::chrono::seconds(30));
    // Joined before anything is asserted: a fatal failure returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    calling.join();
    cancelling.join();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->status, 200);
    // The whole error object is compared, so it may hold nothing besides the code and the message.
    EXPECT_EQ(call->json()["error"], (Json{{"code", INTERNAL_ERROR}, {"message", "operation cancelled"}}));
    EXPECT_EQ(cancel->status, 202);
}

// A request's head alone, with a body of `length` bytes announced and never sent; the reply read to the
// end. A listener that waited for the body would give nothing before the read's time limit.
HttpReply head_only(std::uint16_t port, std::string path, std::vector<std::string> headers,
                    std::size_t length) {
    auto connection = testing::dial(port);
    // Unlike `http`, this adds no Host line and doesn't ask for the connection to be closed. The
    // caller has to bring the Host, and the read ends early only if the listener closes the
    // connection itself.
    std::string request = "POST " + path + " HTTP/1.1\r\n";
    for (const auto& h : headers) request += h + "\r\n";
    request += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    testing::send(connection, request);
    std::string got = testing::read_to_end(connection);
    HttpReply reply;
    if (got.size() > 12) reply.status = std::stoi(got.substr(9, 3));
    auto split = got.find("\r\n\r\n");
    reply.headers = got.substr(0, split);
    if (split != std::string::npos) reply.body = got.substr(split + 4);
    return reply;
}

TEST_F(ToolServers, RefusesByTheHeadBeforeReadingAnyBody) {
    std::string session = initialize();
    const std::string host = "Host: 127.0.0.1";
    const std::string json = "Content-Type: application/json";
    struct Case {
        std::string name;
        std::string path;  // empty: the server's
        std::vector<std::string> headers;
        std::size_t length;
        int status;
    };
    // A length of 8'000'000 is below 8 MiB, which is 8'388'608, so the first four rows aren't
    // refused for their size. The last is one byte above it. The origin and host rows bring no
    // session id and still expect 403.
    const Case cases[] = {
        {"a path nobody was given", "/0123456789abcdef0123456789abcdef", {host, json}, 8'000'000, 404},
        {"an unknown session",
         "",
         {host, json, "Mcp-Session-Id: 00000000000000000000000000000000"},
         8'000'000,
         404},
        {"a web page's origin", "", {host, json, "Origin: http://127.0.0.1:3000"}, 8'000'000, 403},
        {"another host name", "", {"Host: localhost", json}, 8'000'000, 403},
        {"a body larger than any message",
         "",
         {host, json, "Mcp-Session-Id: " + session},
         8 * 1024 * 1024 + 1,
         413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = beside(
            [&] { return head_only(listener->port(), c.path.empty() ? path : c.path, c.headers, c.length); });
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // The announced body was never read, so the connection can't be used for another request
        // and has to be closed.
        EXPECT_EQ(reply.header("Connection"), "close");
    }
}

TEST_F(ToolServers, TakesOnlySoManyBodiesAtOnce) {
    std::string session = initialize();
    const std::vector<std::string> headers{"Host: 127.0.0.1", "Content-Type: application/json",
                                           "Mcp-Session-Id: " + session};
    // Four bodies of the largest size announced and still coming fill what may be in flight.
    auto refused = beside([&] {
        // Keeps the four connections open while the fifth is tried. They end when this lambda
        // returns.
        std::vector<proxy::Connection> coming;
        for (int i = 0; i < 4; ++i) {
            coming.push_back(testing::dial(listener->port()));
            std::string head = "POST " + path + " HTTP/1.1\r\n";
            for (const auto& h : headers) head += h + "\r\n";
            // 8388608 bytes is exactly 8 MiB, the largest length that isn't refused with 413. One
            // byte of the body is sent and the rest is never finished.
            testing::send(coming.back(), head + "Content-Length: 8388608\r\n\r\n{");
        }
        // Gives the listener time to read the four heads. Without it the fifth request could be
        // looked at before they are counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Its own 40 bytes are far below the size limit, so a refusal can only be for want of
        // room.
        return head_only(listener->port(), path, headers, 40);
    });
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_EQ(refused.header("Retry-After"), "1");
    // Once those connections are gone, their room is given back.
    bool answered = false;
    // The listener notices the closed connections in its own time, so a refusal right after them
    // is no failure yet. Each try also lets it run.
    for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
        auto listed =
            post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", {"Mcp-Session-Id: " + session});
        answered = listed.status == 200;
    }
    EXPECT_TRUE(answered);
}

TEST_F(ToolServers, AFloodOfIdleConnectionsLeavesItAnsweringARealToolCall) {
    ASSERT_FALSE(testing::node_tools_missing().has_value()) << *testing::node_tools_missing();
    // What the real client's call of `say` gives back.
    auto say = [&](const std::string& text) -> std::string {
        Json steps = Json::array({Json{{"call", "say"}, {"arguments", {{"text", text}}}}});
        auto command = process::Command::make(
            testing::node_executable().string(),
            {(testing::node_script_dir() / "mcp_client.mjs").string(), entry.url, steps.dump()});
        for (auto& [name, value] : testing::node_env()) command.set(name, value);
        auto ran = beside([&] { return process::run_until(command, std::chrono::seconds(60)); });
        if (!ran || !ran->finished) return "the client didn't finish";
        // Parsing without exceptions: output that isn't JSON gives a discarded value, which is
        // handled on the next line.
        Json out = Json::parse(ran->out, nullptr, false);
        if (out.is_discarded() || out.contains("failure")) return ran->out + ran->err;
        return out["steps"][0]["result"]["content"][0]["text"].get<std::string>();
    };
    {
        // More connections than it serves at once: as many of those waiting longest are closed,
        // and while the rest are held an agent's call still gets in.
        testing::Flood flood(listener->port(), static_cast<int>(MCP_CONNECTION_LIMIT) + 72, 72);
        // Runs the listener on this thread until the flood has its counts, which the checks below
        // depend on.
        ASSERT_TRUE(testing::run_until(
            io, [&] { return flood.counted(); }, std::chrono::seconds(60)));
        EXPECT_EQ(flood.connected, static_cast<int>(MCP_CONNECTION_LIMIT) + 72);
        EXPECT_EQ(flood.closed, 72);
        EXPECT_EQ(say("in the flood"), "in the flood");
    }
    // The held connections end with their flood.
    testing::run_until(
        io, [] { return false; }, std::chrono::seconds(1));
    {
        // More than the descriptors left to the process: accepting fails until the flood is gone.
        testing::DescriptorLimit limit(40);
        testing::Flood flood(listener->port(), 300, 0);
        ASSERT_TRUE(testing::run_until(
            io, [&] { return flood.counted(); }, std::chrono::seconds(60)));
        // A TCP connect is complete once the kernel has queued it, before anyone accepts it, so
        // all 300 can connect while accepting fails.
        EXPECT_EQ(flood.connected, 300);
        // Ended by hand while the descriptor limit still holds, so the two seconds that follow let
        // the listener recover under that limit.
        flood.end();
        testing::run_until(
            io, [] { return false; }, std::chrono::seconds(2));
    }
    // Outside the block, because starting the client takes descriptors too and the limit has to be
    // lifted first.
    EXPECT_EQ(say("still here"), "still here");
}

}  // namespace
}  // namespace tolvane::agent::protocol
