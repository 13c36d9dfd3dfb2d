/*
 * Runs the client against a scripted agent in the same process, with an in-memory transport pair
 * in place of a child program. Both ends share one io_context, so nothing is delivered until a
 * test drives it through run_async or run_until, and no locking is needed. Messages the agent
 * receives are recorded and answered from a table, and the tests then compare the recorded JSON
 * with what the protocol expects. The last test puts a proxy between the two ends and checks which
 * messages it alters.
 */
#include "agent/protocol/acp.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "agent/bridge.hpp"
#include "support/async_run.hpp"

namespace tolvane::agent::protocol {
namespace {

using boost::asio::awaitable;

// The agent's side of an in-process connection: records what the client sent and answers by script.
struct ScriptedAgent {
    // Must be set before serve() is called, which registers handlers on it.
    std::shared_ptr<Connection> connection;
    std::vector<Request> requests;
    std::vector<Notification> notifications;
    // Looked up when a request arrives, not when serve() runs, so a test can fill it in after
    // start().
    std::map<std::string, Reply> answers;  // by method; an echo of the params otherwise

    // The handlers keep a pointer to this object, so it has to stay in place while the connection
    // can still deliver. May be called again to serve further methods.
    void serve(const std::vector<std::string>& methods) {
        for (const auto& method : methods)
            connection->on_request(method, [this, method](Request request, Responder answer) {
                // Recorded before the answer goes out, so a test whose call has completed can
                // already read the request here.
                requests.push_back(request);
                auto scripted = answers.find(method);
                answer(scripted != answers.end() ? scripted->second : Reply(request.params));
            });
        connection->on_notification("session/cancel", [this](Notification n) { notifications.push_back(n); });
    }
};

class Acp : public ::testing::Test {
  protected:
    // Proxies are chained onto the client's end of the pair, so the agent sees requests as the
    // proxies leave them. With no proxies the two ends talk directly.
    void start(std::vector<std::shared_ptr<Proxy>> proxies = {}) {
        auto [ours, theirs] = transport_pair(io.get_executor());
        agent.connection = Connection::make(io.get_executor(), std::move(theirs), "agent");
        // Handlers go in before the connection starts, so no early request meets an unregistered
        // method.
        agent.serve({"initialize", "session/new", "session/load", "session/set_mode", "session/prompt",
                     "other/request"});
        agent.connection->start();
        auto chained = chain_transport(io.get_executor(), std::move(proxies), std::move(ours));
        ClientHandlers handlers;
        // Chooses by kind and not by position: from allow_always "a" followed by allow_once "o" it
        // returns "o".
        handlers.permission = [this](const PermissionRequest& request) {
            permissions.push_back(request);
            for (const auto& option : request.options)
                if (option.kind == "allow_once") return PermissionOutcome{option.option_id};
            // An outcome without an option id is what the agent receives as "cancelled".
            return PermissionOutcome{};
        };
        handlers.update = [this](const SessionUpdate& update) { updates.push_back(update); };
        auto made = AcpClient::over(io.get_executor(), std::move(chained), "tolvane", std::move(handlers));
        ASSERT_TRUE(made.has_value());
        client = *made;
    }

    // Declared first and so destroyed last, after the agent and client whose connections use its
    // executor.
    boost::asio::io_context io;
    ScriptedAgent agent;
    std::shared_ptr<AcpClient> client;
    std::vector<PermissionRequest> permissions;
    std::vector<SessionUpdate> updates;
};

TEST_F(Acp, TheClientSendsTheProtocolsMessages) {
    start();
    // Needs a script, because the default echo of the params would hold no sessionId for the
    // client to return.
    agent.answers["session/new"] = Json{{"sessionId", "s-1"}};
    agent.answers["session/prompt"] = Json{{"stopReason", "end_turn"}};
    auto server = std::make_shared<ToolServer>("tolvane", "Tools.");
    auto preview = std::make_shared<ToolServer>("preview", "");
    Json meta{{"claudeCode", {{"options", {{"tools", {"Bash"}}}}}}};
    // Built outside the coroutine: GCC 12 can't compile braced lists inside one.
    NewSession request{"/work/here", {}, meta};
    std::vector<std::shared_ptr<ToolServer>> servers{server, preview};
    std::vector<ContentBlock> blocks{TextBlock{"Hello"}, ImageBlock{"image/png", "AAAA"}};
    std::string mode = "default";
    auto id = testing::run_async(io, [&]() -> awaitable<std::expected<std::string, RpcError>> {
        Reply init = co_await client->initialize();
        // EXPECT and not ASSERT inside the coroutine: a failing ASSERT runs a plain return, which
        // a coroutine may not contain.
        EXPECT_TRUE(init.has_value());
        auto made = co_await client->new_session(request, servers);
        // Hands the error out of the coroutine, so that the ASSERT below it can print the text.
        if (!made) co_return made;
        (void)co_await client->set_mode(*made, mode);
        PromptEnd end = co_await client->prompt(*made, blocks);
        EXPECT_EQ(end, PromptEnd(std::string("end_turn")));
        // A notification has no answer to await, so the coroutine may finish before the agent has
        // it. The run_until below waits for its arrival.
        client->cancel(*made);
        co_return made;
    });
    ASSERT_TRUE(id.has_value()) << id.error().text();
    EXPECT_EQ(*id, "s-1");
    ASSERT_TRUE(testing::run_until(io, [&] { return agent.notifications.size() == 1; }));

    // Initialize, session/new, session/set_mode and session/prompt, in the order they were
    // awaited. The cancel is counted among the notifications.
    ASSERT_EQ(agent.requests.size(), 4u);
    EXPECT_EQ(agent.requests[0].method, "initialize");
    // Compares the whole object, so a capability added to the client's announcement fails here
    // until the test is updated.
    EXPECT_EQ(agent.requests[0].params,
              (Json{{"protocolVersion", 1},
                    {"clientCapabilities",
                     {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}}}));

    const Json& created = agent.requests[1].params;
    EXPECT_EQ(created["cwd"], "/work/here");
    EXPECT_EQ(created["_meta"], meta);
    ASSERT_EQ(created["mcpServers"].size(), 2u);
    // The port is known only at run time, so it is read from the client's tool host.
    std::string prefix = "http://127.0.0.1:" + std::to_string(client->tools().port()) + "/";
    for (std::size_t i = 0; i < 2; ++i) {
        const Json& entry = created["mcpServers"][i];
        EXPECT_EQ(entry["type"], "http");
        EXPECT_EQ(entry["name"], i == 0 ? "tolvane" : "preview");
        EXPECT_TRUE(entry["url"].get<std::string>().starts_with(prefix)) << entry.dump();
        // Exactly 32 characters follow the slash.
        EXPECT_EQ(entry["url"].get<std::string>().size(), prefix.size() + 32);
        // Sent as an empty array and not left out.
        EXPECT_EQ(entry["headers"], Json::array());
    }
    // Both servers are reached through one port, so the path alone tells them apart.
    EXPECT_NE(created["mcpServers"][0]["url"], created["mcpServers"][1]["url"]);

    EXPECT_EQ(agent.requests[2].params, (Json{{"sessionId", "s-1"}, {"modeId", "default"}}));
    // The blocks keep their order, and the image's data is passed on as given.
    EXPECT_EQ(agent.requests[3].params,
              (Json{{"sessionId", "s-1"},
                    {"prompt",
                     {{{"type", "text"}, {"text", "Hello"}},
                      {{"type", "image"}, {"mimeType", "image/png"}, {"data", "AAAA"}}}}}));
    EXPECT_EQ(agent.notifications[0].method, "session/cancel");
    EXPECT_EQ(agent.notifications[0].params, (Json{{"sessionId", "s-1"}}));
}

TEST_F(Acp, AnErrorAnswerReachesTheCaller) {
    start();
    agent.answers["session/new"] = std::unexpected(RpcError{-32000, "Authentication required", std::nullopt});
    agent.answers["session/prompt"] =
        std::unexpected(RpcError{-32603, "Internal error", Json{{"errorKind", "rate_limit"}}});
    // A null meta must leave the "_meta" key out altogether, not send it as null. The contains()
    // check below covers this.
    NewSession request{"/x", {}, nullptr};
    auto created = testing::run_async(io, [&]() -> awaitable<std::expected<std::string, RpcError>> {
        co_return co_await client->new_session(request, {});
    });
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().message, "Authentication required");
    EXPECT_FALSE(agent.requests.back().params.contains("_meta"));
    std::vector<ContentBlock> blocks{TextBlock{"x"}};
    // No session "s" was ever opened. The scripted error still comes back, so the client sends the
    // id on without checking it.
    auto end = testing::run_async(
        io, [&]() -> awaitable<PromptEnd> { co_return co_await client->prompt("s", blocks); });
    ASSERT_FALSE(end.has_value());
    // The structured data has to survive into PromptEnd, since the message alone doesn't say that
    // a rate limit was the cause.
    EXPECT_EQ(end.error().data, (Json{{"errorKind", "rate_limit"}}));
}

TEST_F(Acp, PermissionRequestsAndUpdatesReachTheirHandlers) {
    start();
    struct Case {
        Json options;
        Json outcome;
    };
    // The first case lists allow_always ahead of allow_once, to show that order doesn't decide.
    // The second offers no allow_once, so the handler's empty outcome must go out as "cancelled".
    const Case cases[] = {
        {Json::array({{{"optionId", "a"}, {"name", "Always"}, {"kind", "allow_always"}},
                      {{"optionId", "o"}, {"name", "Once"}, {"kind", "allow_once"}}}),
         Json{{"outcome", {{"outcome", "selected"}, {"optionId", "o"}}}}},
        {Json::array({{{"optionId", "r"}, {"name", "No"}, {"kind", "reject_once"}}}),
         Json{{"outcome", {{"outcome", "cancelled"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.dump());
        Json params{{"sessionId", "s-1"},
                    {"toolCall", {{"toolCallId", "t"}, {"title", "ls"}}},
                    {"options", c.options}};
        // Here the roles are turned round: the agent calls and the client answers, over the same
        // connection.
        Reply answer = testing::run_async(io, [&]() -> awaitable<Reply> {
            co_return co_await agent.connection->call("session/request_permission", params);
        });
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.outcome);
    }
    // One entry for each case, so the handler ran once per request.
    ASSERT_EQ(permissions.size(), 2u);
    EXPECT_EQ(permissions[0].session_id, "s-1");
    EXPECT_EQ(permissions[0].tool_call["title"], "ls");
    ASSERT_EQ(permissions[0].options.size(), 2u);
    EXPECT_EQ(permissions[0].options[1].option_id, "o");
    EXPECT_EQ(permissions[0].options[1].name, "Once");

    Json update{
        {"sessionId", "s-1"},
        {"update",
         {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "hi"}}}}}};
    agent.connection->notify("session/update", update);
    // notify() gives nothing to wait on, so the loop is run until the handler has stored the
    // update.
    ASSERT_TRUE(testing::run_until(io, [&] { return updates.size() == 1; }));
    EXPECT_EQ(updates[0].session_id, "s-1");
    EXPECT_EQ(updates[0].update["sessionUpdate"], "agent_message_chunk");

    // A request the client doesn't serve is refused as unknown.
    Json read{{"path", "/etc/passwd"}};
    // The client announced readTextFile as false in its initialize message. This checks that it
    // also answers such a request with an error and doesn't leave the agent waiting.
    Reply unknown = testing::run_async(io, [&]() -> awaitable<Reply> {
        co_return co_await agent.connection->call("fs/read_text_file", read);
    });
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().code, METHOD_NOT_FOUND);
}

// Records the ports a proxy hands to the bridge.
struct RecordingBridge final : sandbox_tools::BridgeTarget {
    std::uint16_t own = 50000;
    // Kept in call order with duplicates, so its size counts the calls to reach().
    std::vector<std::uint16_t> reached;
    std::uint16_t port() const override { return own; }
    void reach(std::uint16_t port) override { reached.push_back(port); }
};

TEST_F(Acp, TheBridgeProxyRewritesOnlyTheRequestsThatOpenASession) {
    auto bridge = std::make_shared<RecordingBridge>();
    start({std::make_shared<sandbox_tools::ToolsThroughBridge>(bridge)});
    agent.answers["session/new"] = Json{{"sessionId", "s-9"}, {"modes", nullptr}};
    // Scripted as a failure, to show that an error also comes back through the proxy with its
    // code, message and data intact.
    agent.answers["session/load"] = std::unexpected(RpcError{-32002, "no such session", Json("s-0")});
    Json servers = Json::array({{{"type", "http"},
                                 {"name", "x"},
                                 {"url", "http://127.0.0.1:41234/a1b2"},
                                 {"headers", Json::array()}}});
    Json opened = Json{{"cwd", "/w"}, {"mcpServers", servers}};
    // The bridge knows the port before the agent can read the bridge's address from the request.
    std::optional<std::size_t> reached_on_arrival;
    // Takes the place of the handler that serve() registered for this method, so it must record
    // the request itself for the checks on requests.back(). The optional stays empty if the
    // handler never runs, which differs from a count of zero.
    agent.connection->on_request("session/new", [&](Request request, Responder answer) {
        reached_on_arrival = bridge->reached.size();
        agent.requests.push_back(request);
        answer(agent.answers["session/new"]);
    });
    auto& connection = client->connection();
    // Calls the connection directly and not new_session(), so the test controls the exact params
    // that enter the proxy.
    Reply created = testing::run_async(
        io, [&]() -> awaitable<Reply> { co_return co_await connection.call("session/new", opened); });
    // The requester gets the agent's answer unchanged.
    EXPECT_EQ(created, Reply(Json{{"sessionId", "s-9"}, {"modes", nullptr}}));
    // Only the port differs; host and path stay as they were.
    EXPECT_EQ(agent.requests.back().params["mcpServers"][0]["url"], "http://127.0.0.1:50000/a1b2");
    EXPECT_EQ(agent.requests.back().params["cwd"], "/w");
    EXPECT_EQ(bridge->reached, std::vector<std::uint16_t>{41234});
    EXPECT_EQ(reached_on_arrival, std::optional<std::size_t>(1));

    Reply loaded = testing::run_async(
        io, [&]() -> awaitable<Reply> { co_return co_await connection.call("session/load", opened); });
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), (RpcError{-32002, "no such session", Json("s-0")}));
    // Loading a session counts as opening one: the same port 41234 is handed over a second time.
    EXPECT_EQ(bridge->reached.size(), 2u);

    // Other requests and every notification pass unchanged, however they look.
    for (std::string method : {"session/prompt", "other/request", "Session/New"}) {
        SCOPED_TRACE(method);
        // start() doesn't serve this spelling. Unserved, the request would be refused unrecorded,
        // and requests.back() would still show the previous method's identical params, so the
        // check would prove nothing. The spelling itself shows that names are matched by exact
        // case.
        if (method == "Session/New") agent.serve({method});
        (void)testing::run_async(
            io, [&]() -> awaitable<Reply> { co_return co_await connection.call(method, opened); });
        EXPECT_EQ(agent.requests.back().params, opened);
    }
    // The name matches a rewritten request, but the message has no id. The proxy must go by the
    // kind of message as well as by its method.
    agent.connection->on_notification("session/new",
                                      [&](Notification n) { agent.notifications.push_back(n); });
    connection.notify("session/new", opened);
    ASSERT_TRUE(testing::run_until(io, [&] { return !agent.notifications.empty(); }));
    EXPECT_EQ(agent.notifications.back().params, opened);
    // Still the two calls from session/new and session/load, so nothing in between reached the
    // bridge.
    EXPECT_EQ(bridge->reached.size(), 2u);

    // Nor does the agent's side change: its request reaches the client as it was sent.
    std::optional<Json> seen;
    connection.on_request("client/anything", [&](Request r, Responder answer) {
        seen = r.params;
        answer(Json(true));
    });
    Json theirs{{"mcpServers", servers}};
    (void)testing::run_async(io, [&]() -> awaitable<Reply> {
        co_return co_await agent.connection->call("client/anything", theirs);
    });
    EXPECT_EQ(seen, theirs);
}

}  // namespace
}  // namespace tolvane::agent::protocol
