// One `tools/call` round trip through a tool server's listener, beside a bare HTTP round trip on a loopback
// server of the same kind (Beast, kept-alive connection, same runtime); the ratio of the two times is
// reported as "tool_call_over_bare".
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "agent/protocol/mcp.hpp"

namespace {

namespace http = boost::beast::http;
using boost::asio::awaitable;
using boost::asio::ip::tcp;
using tolvane::agent::protocol::Json;
using tolvane::agent::protocol::JsonValue;
using tolvane::agent::protocol::McpListener;
using tolvane::agent::protocol::RpcError;
using tolvane::agent::protocol::Tool;
using tolvane::agent::protocol::ToolResult;
using tolvane::agent::protocol::ToolServer;
using Clock = std::chrono::steady_clock;

// A loopback HTTP server that answers every request with a small JSON body.
awaitable<void> bare_connection(tcp::socket socket) {
    boost::beast::tcp_stream stream(std::move(socket));
    // The buffer outlives the loop because one read can take in bytes past the end of a request;
    // those bytes begin the next one.
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> request;
        boost::system::error_code error;
        // A failed read, the client closing its end included, lands in `error` instead of
        // throwing, so the coroutine ends quietly and its stream closes with it.
        co_await http::async_read(stream, buffer, request,
                                  boost::asio::redirect_error(boost::asio::use_awaitable, error));
        if (error) co_return;
        http::response<http::string_body> response{http::status::ok, request.version()};
        response.set(http::field::content_type, "application/json");
        response.body() = R"({"jsonrpc":"2.0","id":1,"result":{}})";
        response.keep_alive(request.keep_alive());
        // Sets Content-Length from the body, so it has to follow the body's assignment. On a
        // kept-alive connection the client finds the end of the answer by that length.
        response.prepare_payload();
        co_await http::async_write(stream, response,
                                   boost::asio::redirect_error(boost::asio::use_awaitable, error));
        if (error) co_return;
    }
}

// The acceptor is held by reference and must outlive this coroutine. Closing it makes the pending
// accept fail, which ends the loop.
awaitable<void> bare_accept(tcp::acceptor& acceptor) {
    for (;;) {
        boost::system::error_code error;
        tcp::socket socket(acceptor.get_executor());
        co_await acceptor.async_accept(socket,
                                       boost::asio::redirect_error(boost::asio::use_awaitable, error));
        if (error) co_return;
        // Detached, so the loop goes straight back to accepting while the connection answers its
        // client on the same executor.
        boost::asio::co_spawn(acceptor.get_executor(), bare_connection(std::move(socket)),
                              boost::asio::detached);
    }
}

// Both servers on one runtime thread; a blocking client on the benchmark's thread.
class Servers {
  public:
    // Port 0 lets the system pick a free port, which bare_port() reads back. The acceptor already
    // listens once constructed, so a client can connect before bare_accept first runs. The work
    // guard keeps run() from returning while no handler is pending.
    Servers()
        : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0)),
          work_(io_.get_executor()) {
        auto listener = McpListener::start(io_.get_executor());
        if (!listener) throw std::runtime_error("no listener");
        listener_ = *listener;
        auto server = std::make_shared<ToolServer>("tolvane", "Tools for the benchmark.");
        // The handler ignores its arguments and answers with a fixed text, so the time measured is
        // that of the protocol and transport rather than of a tool's work.
        server->add(Tool{"say", "Say it back.", Json{{"type", "object"}},
                         [](JsonValue) -> awaitable<std::expected<ToolResult, RpcError>> {
                             co_return ToolResult{"said", {}};
                         }});
        url_ = listener_->serve(server).url;
        path_ = url_.substr(url_.find('/', std::string("http://").size()));
        boost::asio::co_spawn(io_, bare_accept(acceptor_), boost::asio::detached);
        // Started last, so the setup above runs before another thread touches `io_`.
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Servers() {
        boost::asio::post(io_, [this] {
            listener_->stop();
            acceptor_.close();
        });
        work_.reset();
        // Makes run() return even with connections still waiting in a read. The join has to follow
        // before the members go, since the thread uses them and destroying a joinable std::thread
        // terminates the program.
        io_.stop();
        thread_.join();
    }

    std::uint16_t tools_port() const { return listener_->port(); }
    std::uint16_t bare_port() const { return acceptor_.local_endpoint().port(); }
    const std::string& path() const { return path_; }

  private:
    // Declared first, hence destroyed last: the acceptor and the work guard are built on it.
    boost::asio::io_context io_;
    tcp::acceptor acceptor_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::shared_ptr<McpListener> listener_;
    std::string url_, path_;
    std::thread thread_;
};

Servers& servers() {
    // Built on the first call and shared by the benchmarks, which call it before their timed
    // loops, so starting the servers is not measured.
    static Servers instance;
    return instance;
}

// A kept-alive client connection that posts JSON bodies and reads the answers.
class Client {
  public:
    // The calls on the stream are synchronous, so `io_` is never run. A refused connection throws.
    Client(std::uint16_t port, std::string path) : stream_(io_), port_(port), path_(std::move(path)) {
        stream_.connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
    }

    // Writes one request and blocks until its answer is read, throwing if either fails. With an
    // empty `session` the header is left out, as for the bare server and for the `initialize`
    // request.
    http::response<http::string_body> post(const std::string& body, const std::string& session = {}) {
        http::request<http::string_body> request{http::verb::post, path_, 11};
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        request.set(http::field::content_type, "application/json");
        request.set(http::field::accept, "application/json, text/event-stream");
        if (!session.empty()) request.set("Mcp-Session-Id", session);
        request.body() = body;
        request.prepare_payload();
        http::write(stream_, request);
        http::response<http::string_body> response;
        // `buffer_` is a member so that bytes read beyond this answer stay for the next call.
        http::read(stream_, buffer_, response);
        return response;
    }

  private:
    boost::asio::io_context io_;
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::uint16_t port_;
    std::string path_;
};

const std::string CALL =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"say","arguments":{"text":"x"}}})";

std::string open_session(Client& client) {
    auto reply = client.post(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"b","version":"1"}}})");
    // Copied into a string because the field's view points into `reply`, which is gone on return.
    return std::string(reply["Mcp-Session-Id"]);
}

void BM_BareHttpRoundTrip(benchmark::State& state) {
    Client client(servers().bare_port(), "/");
    for (auto _ : state) benchmark::DoNotOptimize(client.post(CALL));
}
// Wall time, because the server works on another thread and the CPU time of this one would leave
// that out.
BENCHMARK(BM_BareHttpRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ToolCallRoundTrip(benchmark::State& state) {
    Client client(servers().tools_port(), servers().path());
    // The session is opened once, outside the loop, so the handshake is not in the timing.
    std::string session = open_session(client);
    for (auto _ : state) {
        auto reply = client.post(CALL, session);
        if (reply.result() != http::status::ok) state.SkipWithError("the call failed");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_ToolCallRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Both in one measurement, alternating, so the ratio compares like with like.
void BM_ToolCallOverBare(benchmark::State& state) {
    Client bare(servers().bare_port(), "/");
    Client tools(servers().tools_port(), servers().path());
    std::string session = open_session(tools);
    Clock::duration bare_time{}, tool_time{};
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(bare.post(CALL));
        // One reading ends the bare trip and starts the tool call, so no time falls between the
        // two.
        auto middle = Clock::now();
        benchmark::DoNotOptimize(tools.post(CALL, session));
        auto end = Clock::now();
        bare_time += middle - start;
        tool_time += end - middle;
    }
    // A ratio of sums, not a mean of ratios: 5 ms of bare trips and 8 ms of tool calls give 1.6.
    // The casts to double matter, since dividing the integer durations would give 1.
    state.counters["tool_call_over_bare"] =
        std::chrono::duration<double>(tool_time).count() / std::chrono::duration<double>(bare_time).count();
}
// The time reported for this benchmark covers both trips of an iteration; the comparison is in the
// counter.
BENCHMARK(BM_ToolCallOverBare)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
