// Moving bytes through a CONNECT tunnel of the egress proxy, beside sending the same bytes straight to
// the same loopback server; the ratio of the two times is reported as "tunnel_over_direct".
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <boost/asio/read.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "proxy/listening.hpp"
#include "proxy/proxy.hpp"
#include "proxy/stream.hpp"

namespace {

using tolvane::proxy::Connection;

constexpr std::size_t PAYLOAD = 32 << 20;

// Reads everything it is sent, then answers one byte so the sender knows all of it arrived.
class Sink final : public tolvane::proxy::Answer {
  public:
    void answer(Connection connection) const override {
        std::array<char, 64 << 10> buffer;
        for (;;) {
            boost::system::error_code error;
            std::size_t n = connection.read_some(boost::asio::buffer(buffer), error);
            if (error || n == 0) break;
        }
        tolvane::proxy::write_all(connection, "k");
    }
};

struct Setup {
    std::unique_ptr<tolvane::proxy::AcceptLoop> sink;
    std::uint16_t sink_port = 0;
    std::optional<tolvane::proxy::Proxy> proxy;
    std::string payload = std::string(PAYLOAD, 'x');

    Setup() {
        auto listener = tolvane::proxy::listen_loopback(0);
        if (!listener) throw std::runtime_error(listener.error().text());
        sink_port = tolvane::proxy::bound_port(*listener).value();
        sink = std::make_unique<tolvane::proxy::AcceptLoop>(std::move(*listener), std::make_shared<Sink>());
        auto started = tolvane::proxy::Proxy::start_on({"127.0.0.1"}, sink_port, std::nullopt);
        if (!started) throw std::runtime_error(started.error().text());
        proxy.emplace(std::move(*started));
    }

    static void finish(Connection& connection, const std::string& payload) {
        if (!tolvane::proxy::write_all(connection, payload)) throw std::runtime_error("write failed");
        connection.shutdown(boost::asio::socket_base::shutdown_send);
        char ack = 0;
        boost::asio::read(connection, boost::asio::buffer(&ack, 1));
    }

    void direct() {
        auto connection = tolvane::proxy::connect_loopback(sink_port).value();
        finish(connection, payload);
    }

    void tunnelled() {
        auto connection = tolvane::proxy::connect_loopback(proxy->port()).value();
        auto head = fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", sink_port);
        tolvane::proxy::write_all(connection, head);
        std::string reply(tolvane::proxy::ESTABLISHED.size(), '\0');
        boost::asio::read(connection, boost::asio::buffer(reply));
        if (reply != tolvane::proxy::ESTABLISHED) throw std::runtime_error("the tunnel did not open");
        finish(connection, payload);
    }
};

Setup& setup() {
    static Setup shared;
    return shared;
}

void BM_DirectLoopback(benchmark::State& state) {
    for (auto _ : state) setup().direct();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PAYLOAD));
}
BENCHMARK(BM_DirectLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThroughTunnel(benchmark::State& state) {
    for (auto _ : state) setup().tunnelled();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PAYLOAD));
}
BENCHMARK(BM_ThroughTunnel)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both ways in turn, timed by hand: the tunnel's time over the direct time for the same bytes.
void BM_TunnelOverDirect(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration direct{}, tunnel{};
    for (auto _ : state) {
        auto start = Clock::now();
        setup().direct();
        auto middle = Clock::now();
        setup().tunnelled();
        tunnel += Clock::now() - middle;
        direct += middle - start;
    }
    state.counters["tunnel_over_direct"] =
        std::chrono::duration<double>(tunnel).count() / std::chrono::duration<double>(direct).count();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PAYLOAD * 2));
}
BENCHMARK(BM_TunnelOverDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
