/*
 * Connects a client to an agent program over JSON-RPC, with proxies in between that may take over
 * messages. A message sent by the client passes the proxies from first to last and then reaches
 * the agent's transport; one from the agent passes them in reverse and ends at the connection.
 * `AcpClient` ties that connection to a listener for tool servers: it serves them before asking
 * for a session, files them under the session's id once that is known, and withdraws them when the
 * session ends. Handlers are registered before the connection starts, and the client closes both
 * parts when it is destroyed.
 */
#include "agent/protocol/acp.hpp"

#include <atomic>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>

namespace tolvane::agent::protocol {

// ---- the chain ----

namespace {

// Shared by the chain and, weakly, by the callbacks given to the agent's transport. Once `closed`
// is set, messages in both directions are dropped.
struct ChainState : std::enable_shared_from_this<ChainState> {
    std::vector<std::shared_ptr<Proxy>> proxies;
    std::unique_ptr<Transport> agent;
    std::function<void(Json)> deliver;
    std::function<void(std::string)> ended;
    bool closed = false;

    // A message from the client side that has passed the proxies before `from`.
    void toward_agent(Json message, std::size_t from);
    // A message from the agent side that has passed the proxies after `before` (all of them when
    // `before` is the count).
    void toward_client(Json message, std::size_t before);
};

class Chain final : public Transport {
  public:
    explicit Chain(std::shared_ptr<ChainState> state) : state_(std::move(state)) {}
    ~Chain() override { close(); }

    void start(std::function<void(Json)> deliver, std::function<void(std::string)> ended) override {
        state_->deliver = std::move(deliver);
        state_->ended = std::move(ended);
        // The state owns the agent's transport, which is handed these callbacks; a strong pointer
        // in them could form a cycle that keeps both alive. After the chain is gone, a late
        // callback finds nothing to lock and does nothing.
        std::weak_ptr<ChainState> weak = state_;
        state_->agent->start(
            [weak](Json message) {
                // Starting from the count lets the last proxy, nearest the agent, see the message
                // first.
                if (auto self = weak.lock()) self->toward_client(std::move(message), self->proxies.size());
            },
            [weak](std::string why) {
                auto self = weak.lock();
                // The flag lets the end be reported once. It is set before `ended` runs, so a send
                // from inside that callback is already dropped.
                if (!self || self->closed) return;
                self->closed = true;
                if (auto ended = std::move(self->ended)) ended(std::move(why));
            });
    }

    void send(Json message) override { state_->toward_agent(std::move(message), 0); }

    void close() override {
        // Closing doesn't set the flag itself; that happens when the agent's transport reports its
        // end, so until then messages still pass.
        if (state_->closed) return;
        state_->agent->close();
    }

  private:
    std::shared_ptr<ChainState> state_;
};

// Lives on the stack for one `handle` call and refers to the state, so a proxy can't keep it for a
// later message.
struct StateLink final : ProxyLink {
    StateLink(ChainState& state, std::size_t index) : state(state), index(index) {}
    // Neither direction returns to the proxy that sends. For the proxy at index 1 of three,
    // `to_agent` goes on at index 2, while `to_client` goes on at index 0, because its bound is
    // exclusive.
    void to_agent(Json message) override { state.toward_agent(std::move(message), index + 1); }
    void to_client(Json message) override { state.toward_client(std::move(message), index); }
    ChainState& state;
    std::size_t index;
};

void ChainState::toward_agent(Json message, std::size_t from) {
    if (closed) return;
    for (std::size_t i = from; i < proxies.size(); ++i) {
        StateLink link(*this, i);
        // A proxy that returns true has ended this message's journey, and whatever it sent through
        // the link has already travelled on inside the call. The message is moved only after the
        // loop, so each proxy sees it intact.
        if (proxies[i]->handle(message, Side::Client, link)) return;
    }
    agent->send(std::move(message));
}

void ChainState::toward_client(Json message, std::size_t before) {
    if (closed) return;
    // Tests before decrementing, so the unsigned index never wraps in the body: `before` 2 visits
    // 1 and 0, and `before` 0 goes straight to `deliver`.
    for (std::size_t i = before; i-- > 0;) {
        StateLink link(*this, i);
        if (proxies[i]->handle(message, Side::Agent, link)) return;
    }
    if (deliver) deliver(std::move(message));
}

// The tool-server carrier stands first in every chain; the session hands it its servers directly,
// so every message passes it.
class ToolServerCarrier final : public Proxy {
  public:
    std::string type_name() const override { return "tolvane::agent::protocol::ToolServerCarrier"; }
    bool handle(const Json&, Side, ProxyLink&) override { return false; }
};

}  // namespace

std::unique_ptr<Transport> chain_transport(Executor, std::vector<std::shared_ptr<Proxy>> proxies,
                                           std::unique_ptr<Transport> agent) {
    auto state = std::make_shared<ChainState>();
    state->proxies = std::move(proxies);
    state->agent = std::move(agent);
    return std::make_unique<Chain>(std::move(state));
}

// ---- values ----

Json to_json(const ContentBlock& block) {
    if (const auto* text = std::get_if<TextBlock>(&block))
        return Json{{"type", "text"}, {"text", text->text}};
    // Relies on the variant having just two alternatives; with a third, `std::get` would throw
    // here for it.
    const auto& image = std::get<ImageBlock>(block);
    return Json{{"type", "image"}, {"mimeType", image.mime_type}, {"data", image.data}};
}

Json to_json(const PermissionOutcome& outcome) {
    // The outcome is nested under a key of the same name: choosing "a" gives {"outcome":
    // {"outcome": "selected", "optionId": "a"}}.
    if (outcome.selected)
        return Json{{"outcome", Json{{"outcome", "selected"}, {"optionId", *outcome.selected}}}};
    return Json{{"outcome", Json{{"outcome", "cancelled"}}}};
}

namespace {

// A non-object, a missing key and a value that isn't a string all come back as an empty string,
// which callers that need the value treat as missing.
std::string string_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

PermissionRequest permission_request(const Json& params) {
    PermissionRequest request;
    request.session_id = string_member(params, "sessionId");
    // The object is const, so `[]` can't add a missing key; `contains` has to be asked first.
    // Without a tool call the field keeps its default value.
    if (params.is_object() && params.contains("toolCall")) request.tool_call = params["toolCall"];
    if (params.is_object() && params.contains("options") && params["options"].is_array())
        for (const auto& option : params["options"])
            request.options.push_back(PermissionOption{string_member(option, "optionId"),
                                                       string_member(option, "name"),
                                                       string_member(option, "kind")});
    return request;
}

}  // namespace

// ---- the client ----

struct AcpClient::State {
    Executor executor;
    std::shared_ptr<Connection> connection;
    std::shared_ptr<McpListener> listener;
};

namespace {

std::expected<std::shared_ptr<McpListener>, RpcError> open_listener(Executor executor) {
    auto listener = McpListener::start(executor);
    if (!listener)
        return std::unexpected(
            RpcError::internal("can't open the tool servers' listener", listener.error().message()));
    return std::move(*listener);
}

void register_handlers(Connection& connection, ClientHandlers handlers) {
    auto permission = std::move(handlers.permission);
    connection.on_request("session/request_permission", [permission](Request request, Responder answer) {
        // Starts with nothing selected, so without a handler the agent still gets an answer,
        // `cancelled`, instead of waiting for one.
        PermissionOutcome outcome;
        if (permission) outcome = permission(permission_request(request.params));
        answer(to_json(outcome));
    });
    auto update = std::move(handlers.update);
    connection.on_notification("session/update", [update](Notification notification) {
        if (!update) return;
        SessionUpdate got;
        got.session_id = string_member(notification.params, "sessionId");
        if (notification.params.is_object() && notification.params.contains("update"))
            got.update = notification.params["update"];
        update(got);
    });
}

}  // namespace

std::expected<std::shared_ptr<AcpClient>, RpcError> AcpClient::start(Executor executor, Conductor conductor,
                                                                     ClientHandlers handlers) {
    // Opened before the agent starts, so that a failure here leaves no agent process behind.
    auto listener = open_listener(executor);
    if (!listener) return std::unexpected(listener.error());
    auto child = ChildTransport::start(executor, conductor.agent, conductor.agent.program);
    // The listener is already running at this point and has to be stopped before the error is
    // returned.
    if (!child) {
        (*listener)->stop();
        return std::unexpected(RpcError::internal("can't start the agent",
                                                  conductor.agent.program + ": " + child.error().message()));
    }
    std::vector<std::shared_ptr<Proxy>> proxies;
    // Goes in ahead of the conductor's proxies, which puts it at index 0, nearest the client.
    proxies.push_back(std::make_shared<ToolServerCarrier>());
    for (auto& proxy : conductor.proxies) proxies.push_back(std::move(proxy));
    auto transport = chain_transport(executor, std::move(proxies), std::move(*child));
    auto state = std::make_shared<State>();
    state->executor = executor;
    state->listener = std::move(*listener);
    state->connection = Connection::make(executor, std::move(transport), conductor.name);
    // Has to come before `start`, since a request or update could otherwise arrive with no handler
    // registered for it.
    register_handlers(*state->connection, std::move(handlers));
    state->connection->start();
    // The constructor is private, so `make_shared` can't reach it. The client must be owned by a
    // shared pointer because the awaitable `prompt` calls `shared_from_this`.
    return std::shared_ptr<AcpClient>(new AcpClient(std::move(state)));
}

std::expected<std::shared_ptr<AcpClient>, RpcError> AcpClient::over(Executor executor,
                                                                    std::unique_ptr<Transport> transport,
                                                                    std::string name,
                                                                    ClientHandlers handlers) {
    // The given transport is used as it is: no chain is built around it, so no proxy sees its
    // messages.
    auto listener = open_listener(executor);
    if (!listener) return std::unexpected(listener.error());
    auto state = std::make_shared<State>();
    state->executor = executor;
    state->listener = std::move(*listener);
    state->connection = Connection::make(executor, std::move(transport), std::move(name));
    register_handlers(*state->connection, std::move(handlers));
    state->connection->start();
    return std::shared_ptr<AcpClient>(new AcpClient(std::move(state)));
}

AcpClient::~AcpClient() {
    close();
}

boost::asio::awaitable<Reply> AcpClient::initialize() {
    // The capabilities are declined because handlers are registered only for permission requests
    // and session updates; turning one on needs handlers for its requests too.
    Json params{{"protocolVersion", ACP_PROTOCOL_VERSION},
                {"clientCapabilities",
                 Json{{"fs", Json{{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}}};
    co_return co_await state_->connection->call(std::string("initialize"), std::move(params));
}

boost::asio::awaitable<std::expected<std::string, RpcError>> AcpClient::new_session(
    NewSession request, std::vector<std::shared_ptr<ToolServer>> servers) {
    // The coroutine's own copy keeps the connection and listener alive across the wait, even if
    // the client is destroyed meanwhile.
    auto state = state_;
    // The servers are served under a group of their own until the session's id is known.
    // Clients on several job threads share the count.
    static std::atomic<std::uint64_t> next_group{0};
    std::string group = "session-" + std::to_string(next_group.fetch_add(1));
    Json entries = Json::array();
    for (const auto& entry : request.mcp_servers) entries.push_back(entry.to_json());
    // Serving comes before the request, because the entries sent to the agent are made from what
    // `serve` returns.
    for (auto& server : servers) entries.push_back(state->listener->serve(server, group).to_json());
    Json params{{"cwd", request.cwd.string()}, {"mcpServers", std::move(entries)}};
    if (!request.meta.is_null()) params["_meta"] = std::move(request.meta);
    Reply reply = co_await state->connection->call(std::string("session/new"), std::move(params));
    // From here on each failure withdraws the temporary group, since no session id exists by which
    // `end_session` could do it later.
    if (!reply) {
        state->listener->withdraw(group);
        co_return std::unexpected(reply.error());
    }
    std::string id = string_member(*reply, "sessionId");
    if (id.empty()) {
        state->listener->withdraw(group);
        co_return std::unexpected(RpcError::internal("the agent's new session has no id", *reply));
    }
    // Moves the servers from a name such as "session-0" to the agent's id, the name `end_session`
    // withdraws by.
    state->listener->regroup(group, id);
    co_return id;
}

boost::asio::awaitable<Reply> AcpClient::set_mode(std::string session_id, std::string mode_id) {
    // Built before the co_await: GCC 12 can't compile a braced list inside one.
    Json params{{"sessionId", std::move(session_id)}, {"modeId", std::move(mode_id)}};
    co_return co_await state_->connection->call(std::string("session/set_mode"), std::move(params));
}

void AcpClient::prompt(std::string session_id, std::vector<ContentBlock> prompt,
                       std::function<void(PromptEnd)> done) {
    Json blocks = Json::array();
    for (const auto& block : prompt) blocks.push_back(to_json(block));
    state_->connection->call(
        "session/prompt", Json{{"sessionId", std::move(session_id)}, {"prompt", std::move(blocks)}},
        [done = std::move(done)](Reply reply) {
            if (!reply) {
                done(std::unexpected(reply.error()));
                return;
            }
            std::string reason = string_member(*reply, "stopReason");
            // A reply without a stop reason is passed on as an error, so `done` doesn't get an
            // empty reason as if the turn had ended normally.
            if (reason.empty()) {
                done(std::unexpected(RpcError::internal("the agent's answer has no stop reason", *reply)));
                return;
            }
            done(reason);
        });
}

boost::asio::awaitable<PromptEnd> AcpClient::prompt(std::string session_id,
                                                    std::vector<ContentBlock> blocks) {
    auto self = shared_from_this();
    // Good for one call, as it moves its captures out. The three arguments select the callback
    // overload, so this doesn't recurse, and `self` keeps the client alive until the turn has been
    // sent.
    std::function<void(std::function<void(PromptEnd)>)> start =
        [self, session_id = std::move(session_id), blocks = std::move(blocks)](auto done) mutable {
            self->prompt(std::move(session_id), std::move(blocks), std::move(done));
        };
    co_return co_await wait_for<PromptEnd>(std::move(start));
}

// Nothing is awaited here; the running turn still ends through its own `done`.
void AcpClient::cancel(std::string session_id) {
    state_->connection->notify("session/cancel", Json{{"sessionId", std::move(session_id)}});
}

// Sends nothing to the agent; only the servers filed under this id are withdrawn.
void AcpClient::end_session(const std::string& session_id) {
    state_->listener->withdraw(session_id);
}

Connection& AcpClient::connection() {
    return *state_->connection;
}
McpListener& AcpClient::tools() {
    return *state_->listener;
}

// `state_` is kept afterwards, so an explicit close followed by destruction closes the connection
// and stops the listener a second time. The connection goes first, while the tool servers are
// still up.
void AcpClient::close() {
    if (!state_) return;
    state_->connection->close();
    state_->listener->stop();
}

}  // namespace tolvane::agent::protocol
