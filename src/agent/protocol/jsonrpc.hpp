#pragma once

// JSON-RPC 2.0 between this system and a peer program, one message per line of JSON.
//
// Everything here runs on one Asio executor (the job thread's own `io_context`): the child's pipes,
// the connection's pending calls and every handler. Nothing here locks; callers on other threads post
// to the executor.
//
//     boost::asio::io_context io;
//     auto child = ChildTransport::start(io.get_executor(), process::Command::make("adapter"), "adapter");
//     auto peer = Connection::make(io.get_executor(), std::move(*child), "tolvane");
//     peer->on_request("session/request_permission", [](Request request, Responder answer) {
//         answer(Json{{"outcome", {{"outcome", "cancelled"}}}});
//     });
//     peer->start();
//     boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
//         Reply reply = co_await peer->call("initialize", Json{{"protocolVersion", 1}});
//     }, boost::asio::detached);
//     io.run();

#include <boost/asio/any_io_executor.hpp>
// clang-format off
#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange without it
#include <boost/asio/awaitable.hpp>
// clang-format on
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "process/process.hpp"

namespace tolvane::agent::protocol {

using Json = nlohmann::ordered_json;
using Executor = boost::asio::any_io_executor;

// Awaits a value that a callback-style operation delivers: `start` is given the function to call with
// it, once, on the executor.
template <class T>
boost::asio::awaitable<T> wait_for(std::function<void(std::function<void(T)>)> start);

// The standard error codes.
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;

// An error answer, or a failure of the connection presented as one.
struct RpcError {
    int code = INTERNAL_ERROR;
    std::string message;
    std::optional<Json> data;

    // "{message}" with " ({data})" when there is data: what a log or a session error shows.
    std::string text() const;
    Json to_json() const;
    // The error member of a response; a malformed one reads as an internal error saying so.
    static RpcError from_json(const Json& error);

    static RpcError method_not_found(std::string_view method);  // "method not found: {}"
    static RpcError internal(std::string message, std::optional<Json> data = std::nullopt);
    // The connection ended before an answer came: "connection closed" with the reason as data.
    static RpcError closed(std::string_view why);

    bool operator==(const RpcError&) const = default;
};

// Request ids: the peer's are answered with exactly the id it sent; ours are numbers.
using Id = std::variant<std::int64_t, std::string>;
Json id_json(const Id& id);
std::string id_text(const Id& id);

struct Request {
    Id id;
    std::string method;
    Json params;  // null when the request had none
};

struct Notification {
    std::string method;
    Json params;
};

struct Response {
    Id id;
    std::expected<Json, RpcError> outcome;
};

using Message = std::variant<Request, Notification, Response>;

// What an envelope holds. A line that is JSON but not a message is an INVALID_REQUEST error (with the
// id when one could be read, so it can be answered).
struct Malformed {
    std::optional<Id> id;
    RpcError error;
};
[[nodiscard]] std::expected<Message, Malformed> read_message(const Json& envelope);
// The envelope with "jsonrpc": "2.0" first.
Json to_json(const Message& message);

// The result of one call: the peer's result, or its error, or the connection's failure.
using Reply = std::expected<Json, RpcError>;

// A way to carry whole messages to a peer and back.
class Transport {
  public:
    virtual ~Transport() = default;
    // Begins delivering: every message from the peer goes to `deliver`, in order, on the executor;
    // `ended` is called once when nothing more can come (end of file, the child's exit, `close`), with
    // the reason.
    virtual void start(std::function<void(Json)> deliver, std::function<void(std::string)> ended) = 0;
    // Queues one message for the peer; messages go out in the order sent. After the end, dropped.
    virtual void send(Json message) = 0;
    // Ends the transport; `ended` follows.
    virtual void close() = 0;
};

// Newline-delimited JSON over a child's standard input and output; its standard error is logged line
// by line under `log_name`. The child ends with the transport: it is sent SIGTERM and then SIGKILL
// (a closed standard input doesn't end every peer). A line that isn't JSON is logged and skipped.
class ChildTransport final : public Transport {
  public:
    [[nodiscard]] static std::expected<std::unique_ptr<ChildTransport>, std::error_code> start(
        Executor executor, const process::Command& command, std::string log_name);
    ~ChildTransport() override;

    void start(std::function<void(Json)> deliver, std::function<void(std::string)> ended) override;
    void send(Json message) override;
    void close() override;

    pid_t pid() const;

    struct State;

  private:
    explicit ChildTransport(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Two transports joined back to back in this process: what one sends the other delivers. For chains
// of components and for tests that play a peer.
std::pair<std::unique_ptr<Transport>, std::unique_ptr<Transport>> transport_pair(Executor executor);

// Answers one incoming request, once. Dropping it unanswered answers INTERNAL_ERROR "request dropped",
// so the peer never waits forever.
class Responder {
  public:
    Responder() = default;
    Responder(std::function<void(Reply)> send) : send_(std::make_shared<Slot>(std::move(send))) {}
    void operator()(Reply reply) const;
    bool answered() const { return !send_ || !send_->send; }

  private:
    struct Slot {
        explicit Slot(std::function<void(Reply)> s) : send(std::move(s)) {}
        ~Slot();
        std::function<void(Reply)> send;
    };
    std::shared_ptr<Slot> send_;
};

// One JSON-RPC peer over a transport: outgoing calls matched with their answers in any order, incoming
// requests and notifications handed to the handlers registered by method. An incoming request with no
// handler is answered METHOD_NOT_FOUND; a notification with none is dropped. When the transport ends,
// every pending call fails at once with `RpcError::closed`, and later calls fail the same way.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    using RequestHandler = std::function<void(Request, Responder)>;
    using NotificationHandler = std::function<void(Notification)>;

    static std::shared_ptr<Connection> make(Executor executor, std::unique_ptr<Transport> transport,
                                            std::string name);
    ~Connection();

    void on_request(std::string method, RequestHandler handler);
    void on_notification(std::string method, NotificationHandler handler);
    // Called once when the transport ends, with its reason.
    void on_closed(std::function<void(std::string)> handler);

    // Begins reading; register handlers first.
    void start();

    // Sends a request; `done` gets the answer (on the executor), or the connection's failure.
    void call(std::string method, Json params, std::function<void(Reply)> done);
    // The same, awaited.
    boost::asio::awaitable<Reply> call(std::string method, Json params);
    void notify(std::string method, Json params);
    void close();

    bool is_closed() const;
    const std::string& name() const;
    Executor executor() const;
    std::size_t pending() const;

    struct State;

  private:
    explicit Connection(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

template <class T>
boost::asio::awaitable<T> wait_for(std::function<void(std::function<void(T)>)> start) {
    // Named before the co_await: GCC 12 mishandles a lambda temporary inside one.
    auto initiation = [start = std::move(start)](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        start([shared](T value) mutable { (*shared)(std::move(value)); });
    };
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(T)>(
        std::move(initiation), boost::asio::use_awaitable);
}

}  // namespace tolvane::agent::protocol
