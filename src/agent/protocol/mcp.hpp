#pragma once

// Tool servers that agents call over the Model Context Protocol (Streamable HTTP, JSON answers).
//
// A `ToolServer` is a name, instructions and tools in registration order; each tool has a name, a
// description, the input schema of its argument record and a handler. An `McpListener` serves the
// tool servers of one connection on one loopback port, each under an unguessable path of its own.
//
//     auto server = std::make_shared<ToolServer>("tolvane", "Tools for reporting back to Tolvane, ...");
//     server->tool<AskUser>("ask_user", "Ask the user one question.",
//         [](AskUser args) -> boost::asio::awaitable<ToolResult> { co_return ToolResult{"asked"}; });
//     auto listener = McpListener::start(executor);
//     McpServerEntry entry = (*listener)->serve(server);   // {"type":"http","name":"tolvane","url":...}
//
// The listener answers only what a local agent would send: a request to 127.0.0.1 (the `Host` header
// names the loopback address and the port), without a browser's `Origin`, with a JSON body, on a
// path that was handed out. A page in a browser, or another user's program that can't read the path,
// can't call the tools.

// clang-format off
#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange without it
#include <boost/asio/awaitable.hpp>
// clang-format on
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "agent/protocol/jsonrpc.hpp"
#include "agent/protocol/schema.hpp"
#include "models/json.hpp"

namespace tolvane::agent::protocol {

// The protocol versions the listener knows, newest first; `initialize` echoes the client's when it is
// one of them, else answers the newest.
inline constexpr std::string_view MCP_VERSIONS[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
// Sessions a listener keeps open at once on one served path; past it a new one ends the oldest there. A
// client opens one and each reconnect another, so this is far more than a client needs, and an agent
// that does nothing but open sessions keeps no more than this.
inline constexpr std::size_t MCP_SESSIONS_PER_PATH = 16;

// One image of a tool's result; `data` is base64.
struct ToolImage {
    std::string mime_type;
    std::string data;
};

// What a tool answers: one text block, then its images.
struct ToolResult {
    std::string text;
    std::vector<ToolImage> images;
    // When not empty, the content as it stands, texts and images in their order, in place of the two
    // above (a result may then be an image alone).
    std::vector<std::variant<std::string, ToolImage>> blocks = {};
    // The result tells a failure of the tool (the protocol's `isError`), not of the call.
    bool is_error = false;
};

// A tool's handler gets the call's arguments (an empty object when the call gave none, or null on a
// server that asks for it). An error is a protocol-level refusal; a tool's own failures are texts in
// its result.
using ToolHandler = std::function<boost::asio::awaitable<std::expected<ToolResult, RpcError>>(JsonValue)>;

struct Tool {
    std::string name;
    std::string description;
    Json input_schema;
    ToolHandler handler;
};

// Answers the calls of tools a server doesn't list: the called name and its arguments.
using ToolFallback =
    std::function<boost::asio::awaitable<std::expected<ToolResult, RpcError>>(std::string, JsonValue)>;

// Lists a server's tools afresh for each `tools/list`; their handlers are not used.
using ToolLister = std::function<std::vector<Tool>()>;

class ToolServer {
  public:
    ToolServer(std::string name, std::string instructions, std::string version = "1.0.0")
        : name_(std::move(name)), instructions_(std::move(instructions)), version_(std::move(version)) {}

    ToolServer& add(Tool tool);

    // A tool whose arguments are the record `Args`: its schema is `schema_of<Args>()`, and arguments
    // that don't read as `Args` are refused INTERNAL_ERROR "Internal error: {}" with the reader's
    // message (which names the field at fault), the message again as data, without calling the handler.
    template <Record Args>
    ToolServer& tool(std::string name, std::string description,
                     std::function<boost::asio::awaitable<ToolResult>(Args)> handler) {
        return add(Tool{std::move(name), std::move(description), schema_of<Args>(),
                        [handler = std::move(handler)](JsonValue arguments)
                            -> boost::asio::awaitable<std::expected<ToolResult, RpcError>> {
                            auto args = read_record<Args>(arguments);
                            if (!args) co_return std::unexpected(unreadable_arguments(args.error()));
                            co_return co_await handler(std::move(*args));
                        }});
    }

    const std::string& name() const { return name_; }
    const std::string& instructions() const { return instructions_; }
    const std::string& version() const { return version_; }
    const std::vector<Tool>& tools() const { return tools_; }
    const Tool* find(std::string_view name) const;
    // Calls of unlisted tools go to `fallback` rather than being refused as unknown.
    ToolServer& otherwise(ToolFallback fallback);
    const ToolFallback& fallback() const { return fallback_; }
    // `tools/list` answers with what `lister` gives at that moment rather than the added tools.
    ToolServer& list_with(ToolLister lister) {
        lister_ = std::move(lister);
        return *this;
    }
    // The tools `tools/list` answers with now.
    std::vector<Tool> listing() const { return lister_ ? lister_() : tools_; }

    // Whether a call that gives no arguments hands its tool null, which no record reads, rather than
    // an empty object.
    ToolServer& set_null_without_arguments(bool null) {
        null_without_arguments_ = null;
        return *this;
    }
    bool null_without_arguments() const { return null_without_arguments_; }

    static RpcError unreadable_arguments(const ReadError& error);

  private:
    std::string name_;
    std::string instructions_;
    std::string version_;
    std::vector<Tool> tools_;
    bool null_without_arguments_ = false;
    ToolFallback fallback_;
    ToolLister lister_;
};

// How a session names a tool server to the agent: an HTTP server with name, address and headers.
struct McpServerEntry {
    std::string name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;

    // {"type": "http", "name": ..., "url": ..., "headers": [{"name": ..., "value": ...}]}
    Json to_json() const;
    bool operator==(const McpServerEntry&) const = default;
};

// The connections one listener serves at once; one accepted beyond them takes the place of the one
// that has waited longest for a request, or is closed at once when every one is busy.
inline constexpr std::size_t MCP_CONNECTION_LIMIT = 128;

// One loopback HTTP listener serving the tool servers of one connection.
class McpListener : public std::enable_shared_from_this<McpListener> {
  public:
    // Binds 127.0.0.1 on a port the system picks.
    [[nodiscard]] static std::expected<std::shared_ptr<McpListener>, std::error_code> start(
        Executor executor);
    ~McpListener();

    std::uint16_t port() const;
    // Serves `server` under a new unguessable path; `group` names the owner (a session), so that
    // `withdraw(group)` stops serving all its servers at once.
    McpServerEntry serve(std::shared_ptr<ToolServer> server, std::string group = {});
    void withdraw(std::string_view group);
    // Moves the servers of group `from` into group `to`.
    void regroup(std::string_view from, std::string to);
    // Stops accepting and closes every open connection.
    void stop();
    // Called with the method of every JSON-RPC message posted to a served path, before it is answered.
    void on_message(std::function<void(const std::string& method)> seen);

    struct State;

  private:
    explicit McpListener(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace tolvane::agent::protocol
