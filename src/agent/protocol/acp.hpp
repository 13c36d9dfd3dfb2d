#pragma once

// The client side of the Agent Client Protocol, and the chain of components between it and the agent.
//
// A `Conductor` describes a connection before anything runs: the agent program, and the proxy
// components that stand between this system and the agent. `AcpClient::start` starts the agent and the
// chain, with the tool-server carrier in front: tool servers that a session offers are served on one
// loopback listener of the connection, and named in `session/new` by their addresses.
//
//     auto client = AcpClient::start(executor, conductor, handlers);   // the adapter runs now
//     co_await (*client)->initialize();
//     auto id = co_await (*client)->new_session({.cwd = dir, .meta = options}, {role_tools, preview_tools});
//     (*client)->prompt(*id, {TextBlock{"Hello"}}, [](PromptEnd end) { ... });
//     (*client)->cancel(*id);

// clang-format off
#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange without it
#include <boost/asio/awaitable.hpp>
// clang-format on
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agent/protocol/jsonrpc.hpp"
#include "agent/protocol/mcp.hpp"
#include "process/process.hpp"

namespace tolvane::agent::protocol {

inline constexpr int ACP_PROTOCOL_VERSION = 1;

// ---- the chain of components ----

// Which way a message travels through the chain: from the client toward the agent, or back.
enum class Side { Client, Agent };

// How a proxy sends messages on from where it stands in the chain.
class ProxyLink {
  public:
    virtual ~ProxyLink() = default;
    // On toward the agent, through the components after this one.
    virtual void to_agent(Json message) = 0;
    // Back toward the client, through the components before this one.
    virtual void to_client(Json message) = 0;
};

// One component of a chain. It sees each message that passes it, with the side it came from, and
// either lets it pass on unchanged (returns false) or takes it over (returns true), sending whatever
// it wants through the link.
class Proxy {
  public:
    virtual ~Proxy() = default;
    virtual std::string type_name() const = 0;
    virtual bool handle(const Json& message, Side from, ProxyLink& link) = 0;
};

// A transport through a list of proxies to an agent's transport. The first proxy is nearest the client.
std::unique_ptr<Transport> chain_transport(Executor executor, std::vector<std::shared_ptr<Proxy>> proxies,
                                           std::unique_ptr<Transport> agent);

// A connection to an agent before it runs: the chain's name, the agent program (with its arguments and
// extra environment) and the proxies after the tool-server carrier, nearest the client first.
struct Conductor {
    std::string name = "tolvane";
    process::Command agent;
    std::vector<std::shared_ptr<Proxy>> proxies;
};

// ---- protocol values ----

struct TextBlock {
    std::string text;
};
// `data` is the image's bytes in base64.
struct ImageBlock {
    std::string mime_type;
    std::string data;
};
using ContentBlock = std::variant<TextBlock, ImageBlock>;
Json to_json(const ContentBlock& block);

// The `session/new` request, before the tool servers are added.
struct NewSession {
    std::filesystem::path cwd;
    std::vector<McpServerEntry> mcp_servers;  // servers of the caller's own, before the offered ones
    Json meta;                                // `_meta`; null for none
};

struct PermissionOption {
    std::string option_id;
    std::string name;
    std::string kind;  // allow_once, allow_always, reject_once, reject_always
};

struct PermissionRequest {
    std::string session_id;
    Json tool_call;  // as the agent sent it
    std::vector<PermissionOption> options;
};

// The answer to a permission request: an option's id, or none for `cancelled`.
struct PermissionOutcome {
    std::optional<std::string> selected;
};
Json to_json(const PermissionOutcome& outcome);

struct SessionUpdate {
    std::string session_id;
    Json update;  // tagged by `sessionUpdate`
};

// How a prompt turn ended: the stop reason ("end_turn", "cancelled", ...), or the error answer.
using PromptEnd = std::expected<std::string, RpcError>;

struct ClientHandlers {
    // Answers each `session/request_permission`; none answers `cancelled`.
    std::function<PermissionOutcome(const PermissionRequest&)> permission;
    // Gets each `session/update`.
    std::function<void(const SessionUpdate&)> update;
};

// ---- the client ----

class AcpClient : public std::enable_shared_from_this<AcpClient> {
  public:
    // Starts the agent under its chain, with the tool-server carrier (an `McpListener` on loopback) in
    // front. Fails when the listener can't open or the agent can't start.
    [[nodiscard]] static std::expected<std::shared_ptr<AcpClient>, RpcError> start(Executor executor,
                                                                                   Conductor conductor,
                                                                                   ClientHandlers handlers);
    // Over a transport that is already connected (a test's peer); the tool servers still get a listener.
    [[nodiscard]] static std::expected<std::shared_ptr<AcpClient>, RpcError> over(
        Executor executor, std::unique_ptr<Transport> transport, std::string name, ClientHandlers handlers);
    ~AcpClient();

    // `initialize` with protocol version 1 and no file system or terminal capabilities.
    boost::asio::awaitable<Reply> initialize();
    // `session/new` with the tool servers offered, served from now on; the new session's id.
    boost::asio::awaitable<std::expected<std::string, RpcError>> new_session(
        NewSession request, std::vector<std::shared_ptr<ToolServer>> servers);
    boost::asio::awaitable<Reply> set_mode(std::string session_id, std::string mode_id);
    // Sends `session/prompt` and returns at once; `done` gets how the turn ended.
    void prompt(std::string session_id, std::vector<ContentBlock> prompt,
                std::function<void(PromptEnd)> done);
    boost::asio::awaitable<PromptEnd> prompt(std::string session_id, std::vector<ContentBlock> prompt);
    // `session/cancel`, a notification.
    void cancel(std::string session_id);
    // Stops serving the session's tool servers.
    void end_session(const std::string& session_id);

    Connection& connection();
    McpListener& tools();
    // Ends the agent and the tool servers.
    void close();

  private:
    struct State;
    explicit AcpClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace tolvane::agent::protocol
