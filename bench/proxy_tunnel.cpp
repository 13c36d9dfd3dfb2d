// Moving bytes through a CONNECT tunnel of the egress proxy, through the relay's forwarder, and along
// a sandbox's whole way out (the relay's proxy listener, the proxy's Unix-domain socket, the upstream),
// beside sending the same bytes straight to the same loopback server in the same run, the two in turn
// and each first every other run; a sandbox's way out is also timed the other way, the server sending
// and the program reading. Each comparison prints "ratio": the share of the direct throughput that the
// tunnel reaches (1 is as fast as direct). The handshake comparison opens a connection, sends one byte
// and waits for the one-byte answer, through the tunnel (the CONNECT and its reply before that) against
// straight to the server ("tunnel_over_direct", the goal is under 2). The concurrent comparison also
// prints how many more threads the process had with its tunnels open than with as many direct
// connections ("extra_threads"; the benchmark's own client and sink threads are not counted), beside the
// event loop's fixed count. The stream comparisons also print the processor time the whole process spent
// on the tunnelled bytes over what it spent on the direct ones ("cpu_over_direct"): on a busy machine the
// tunnel's share of the time follows what it costs in processor time. The pump comparison carries the same
// hundred streams through the plainest relay of two loopback connections, two blocking threads for each
// connection splicing a way each, with no event loop, proxy or checks: what a second hop through the
// system's own TCP costs without any of this program's work, for the concurrent tunnels to be read against.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/read.hpp>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "proxy/carry.hpp"
#include "proxy/listening.hpp"
#include "proxy/proxy.hpp"
#include "proxy/stream.hpp"
#include "sandbox/relay.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tolvane::proxy::Connection;

constexpr std::size_t PAYLOAD = 32 << 20;
constexpr std::size_t STREAMS = 100;
constexpr std::size_t STREAM_PAYLOAD = 2 << 20;

// The one byte that asks the sink for a download.
constexpr char DOWNLOAD = 'd';

const std::string& download_payload() {
    static const std::string bytes(PAYLOAD, 'z');
    return bytes;
}

// The benchmark's own client and sink threads carry this name, so that they are not counted.
constexpr std::string_view OWN_THREAD = "bench-peer";

// The process's threads, but for the benchmark's own peers (which may take a while to exit).
std::size_t process_threads() {
    std::size_t count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != OWN_THREAD) ++count;
    }
    return count;
}

void own_thread() {
    ::pthread_setname_np(::pthread_self(), std::string(OWN_THREAD).c_str());
}

// Moves what `from` sends to `to` through a pipe, blocking, until `from` ends; then half-closes `to`.
void pump_one_way(int from, int to) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the pump");
    for (;;) {
        ssize_t got = ::splice(from, nullptr, ends[1], nullptr, 1 << 20, SPLICE_F_MOVE);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        while (got > 0) {
            ssize_t put =
                ::splice(ends[0], nullptr, to, nullptr, static_cast<std::size_t>(got), SPLICE_F_MOVE);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            got -= put;
        }
        if (got > 0) break;
    }
    ::close(ends[0]);
    ::close(ends[1]);
    ::shutdown(to, SHUT_WR);
}

// Two loopback hops with nothing else: each connection it accepts is led to the sink by two threads of
// its own, one a way, each splicing through a pipe of the system's default size.
class Pump final : public tolvane::proxy::Answer {
  public:
    explicit Pump(std::uint16_t sink_port) : sink_port_(sink_port) {}

    void answer(Connection connection, tolvane::proxy::Held held) const override {
        std::thread([connection = std::move(connection), held = std::move(held),
                     port = sink_port_]() mutable {
            own_thread();
            auto upstream = tolvane::proxy::connect_loopback(port);
            if (!upstream) return;
            boost::system::error_code ignored;
            connection.native_non_blocking(false, ignored);
            std::thread back([&] {
                own_thread();
                pump_one_way(upstream->native_handle(), connection.native_handle());
            });
            pump_one_way(connection.native_handle(), upstream->native_handle());
            back.join();
        }).detach();
    }

  private:
    std::uint16_t sink_port_;
};

// Reads everything it is sent, then answers one byte so the sender knows all of it arrived; asked with
// DOWNLOAD alone, it answers with PAYLOAD bytes instead. The same sink serves the direct and the
// tunnelled runs, a thread for each connection.
class Sink final : public tolvane::proxy::Answer {
  public:
    // Connections being served, each by a thread that already carries its name.
    std::shared_ptr<std::atomic<std::size_t>> accepted = std::make_shared<std::atomic<std::size_t>>(0);

    void answer(Connection connection, tolvane::proxy::Held held) const override {
        std::thread([connection = std::move(connection), held = std::move(held),
                     accepted = accepted]() mutable {
            own_thread();
            ++*accepted;
            std::vector<char> buffer(64 << 10);
            std::size_t total = 0;
            char first = 0;
            for (;;) {
                boost::system::error_code error;
                std::size_t n = connection.read_some(boost::asio::buffer(buffer), error);
                if (error || n == 0) break;
                if (total == 0) first = buffer[0];
                total += n;
            }
            if (total == 1 && first == DOWNLOAD) {
                tolvane::proxy::write_all(connection, download_payload());
                connection.shutdown(boost::asio::socket_base::shutdown_send);
                return;
            }
            tolvane::proxy::write_all(connection, "k");
        }).detach();
    }
};

// Asks the sink for PAYLOAD bytes and reads them to their end.
void download(Connection& connection) {
    tolvane::proxy::write_all(connection, std::string_view(&DOWNLOAD, 1));
    connection.shutdown(boost::asio::socket_base::shutdown_send);
    std::vector<char> buffer(64 << 10);
    std::size_t total = 0;
    for (;;) {
        boost::system::error_code error;
        std::size_t n = connection.read_some(boost::asio::buffer(buffer), error);
        if (error || n == 0) break;
        total += n;
    }
    if (total != PAYLOAD) throw std::runtime_error("the download was cut short");
}

void finish(Connection& connection, const std::string& payload) {
    if (!tolvane::proxy::write_all(connection, payload)) throw std::runtime_error("write failed");
    connection.shutdown(boost::asio::socket_base::shutdown_send);
    char ack = 0;
    boost::asio::read(connection, boost::asio::buffer(&ack, 1));
}

// The processor time of the whole process so far: the peers', the proxy's and the relay's threads.
double process_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Setup {
    std::shared_ptr<Sink> sink_answer = std::make_shared<Sink>();
    std::unique_ptr<tolvane::proxy::AcceptLoop> sink;
    std::uint16_t sink_port = 0;
    tolvane::bench::TempFolder folder;
    std::unique_ptr<tolvane::proxy::AcceptLoop> unix_sink;
    std::unique_ptr<tolvane::proxy::AcceptLoop> relay;
    std::uint16_t relay_port = 0;
    // What a sandbox's relay opens for its command: a loopback listener led to the proxy's socket.
    std::unique_ptr<tolvane::proxy::AcceptLoop> sandbox_relay;
    std::uint16_t sandbox_port = 0;
    std::optional<tolvane::proxy::Proxy> proxy;
    std::unique_ptr<tolvane::proxy::AcceptLoop> pump;
    std::uint16_t pump_port = 0;
    std::string payload = std::string(PAYLOAD, 'x');

    Setup() {
        auto listener = tolvane::proxy::listen_loopback(0);
        if (!listener) throw std::runtime_error(listener.error().text());
        sink_port = tolvane::proxy::bound_port(*listener).value();
        sink = std::make_unique<tolvane::proxy::AcceptLoop>(std::move(*listener), sink_answer);
        auto started = tolvane::proxy::Proxy::start_on({"127.0.0.1"}, sink_port, std::nullopt);
        if (!started) throw std::runtime_error(started.error().text());
        proxy.emplace(std::move(*started));

        // The relay's shape: a loopback listener inside, the sink's Unix-domain socket outside.
        auto unix_listener = tolvane::proxy::listen_unix(folder.path() / "sink.sock");
        if (!unix_listener) throw std::runtime_error(unix_listener.error().text());
        unix_sink = std::make_unique<tolvane::proxy::AcceptLoop>(std::move(*unix_listener), sink_answer);
        auto inside = tolvane::proxy::listen_loopback(0);
        if (!inside) throw std::runtime_error(inside.error().text());
        relay_port = tolvane::proxy::bound_port(*inside).value();
        relay = tolvane::sandbox::forward_from(std::move(*inside), folder.path() / "sink.sock");
        auto sandbox_inside = tolvane::proxy::listen_loopback(0);
        if (!sandbox_inside) throw std::runtime_error(sandbox_inside.error().text());
        sandbox_port = tolvane::proxy::bound_port(*sandbox_inside).value();
        sandbox_relay = tolvane::sandbox::forward_to_proxy(std::move(*sandbox_inside), proxy->socket());
        auto pump_listener = tolvane::proxy::listen_loopback(0);
        if (!pump_listener) throw std::runtime_error(pump_listener.error().text());
        pump_port = tolvane::proxy::bound_port(*pump_listener).value();
        pump = std::make_unique<tolvane::proxy::AcceptLoop>(std::move(*pump_listener),
                                                            std::make_shared<Pump>(sink_port));
    }

    Connection open_direct() const { return tolvane::proxy::connect_loopback(sink_port).value(); }

    enum class Way { Direct, Tunnel, Sandbox, Pump };

    Connection open(Way way) const {
        if (way == Way::Direct) return open_direct();
        if (way == Way::Pump) return tolvane::proxy::connect_loopback(pump_port).value();
        auto connection =
            tolvane::proxy::connect_loopback(way == Way::Tunnel ? proxy->port() : sandbox_port).value();
        auto head = fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", sink_port);
        tolvane::proxy::write_all(connection, head);
        std::string reply(tolvane::proxy::ESTABLISHED.size(), '\0');
        boost::asio::read(connection, boost::asio::buffer(reply));
        if (reply != tolvane::proxy::ESTABLISHED) throw std::runtime_error("the tunnel did not open");
        return connection;
    }

    Connection open_tunnel() const { return open(Way::Tunnel); }

    Connection open_relayed() const { return tolvane::proxy::connect_loopback(relay_port).value(); }

    void direct() {
        auto connection = open_direct();
        finish(connection, payload);
    }
    void tunnelled() {
        auto connection = open_tunnel();
        finish(connection, payload);
    }
    void direct_byte() {
        auto connection = open_direct();
        finish(connection, "x");
    }
    void tunnelled_byte() {
        auto connection = open_tunnel();
        finish(connection, "x");
    }
    void relayed() {
        auto connection = open_relayed();
        finish(connection, payload);
    }
    void sandboxed() {
        auto connection = open(Way::Sandbox);
        finish(connection, payload);
    }
    void direct_download() {
        auto connection = open_direct();
        download(connection);
    }
    void sandboxed_download() {
        auto connection = open(Way::Sandbox);
        download(connection);
    }

    // STREAMS connections opened at once, then all sending together; the time of the sending, and the
    // process's threads while every connection was open.
    struct Concurrent {
        Clock::duration took;
        std::size_t threads;
        double cpu;  // the process's processor time while sending
    };
    Concurrent concurrent(Way way) {
        const std::string part(STREAM_PAYLOAD, 'y');
        std::size_t before = sink_answer->accepted->load();
        std::latch opened(STREAMS + 1);
        std::latch go(1);
        std::vector<std::thread> clients;
        for (std::size_t i = 0; i < STREAMS; ++i)
            clients.emplace_back([&] {
                own_thread();
                auto connection = open(way);
                opened.count_down();
                go.wait();
                finish(connection, part);
            });
        opened.arrive_and_wait();
        // Every sink connection is being served before the threads are counted.
        while (sink_answer->accepted->load() < before + STREAMS) std::this_thread::yield();
        std::size_t threads = process_threads();
        auto start = Clock::now();
        double cpu_start = process_seconds();
        go.count_down();
        for (auto& client : clients) client.join();
        return {Clock::now() - start, threads, process_seconds() - cpu_start};
    }
};

// Made before the first timed run, so that no run's time holds starting the listeners and the proxy.
Setup& setup() {
    static Setup shared;
    return shared;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A baseline and what is measured against it, run once each per turn; which goes first alternates
// from turn to turn, so that neither always meets the state the other left behind. Each one's time
// and the process's processor time while it ran add up apart.
struct Turns {
    Clock::duration base{};
    Clock::duration measured{};
    double base_cpu = 0;
    double measured_cpu = 0;
    benchmark::IterationCount taken = 0;

    template <typename Base, typename Measured>
    void take(Base&& run_base, Measured&& run_measured) {
        auto timed = [](auto& what, Clock::duration& took, double& cpu) {
            auto start = Clock::now();
            double cpu_start = process_seconds();
            what();
            took += Clock::now() - start;
            cpu += process_seconds() - cpu_start;
        };
        if (taken++ % 2 == 0) {
            timed(run_base, base, base_cpu);
            timed(run_measured, measured, measured_cpu);
        } else {
            timed(run_measured, measured, measured_cpu);
            timed(run_base, base, base_cpu);
        }
    }
};

void BM_DirectLoopback(benchmark::State& state) {
    auto& shared = setup();
    for (auto _ : state) shared.direct();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PAYLOAD));
}
BENCHMARK(BM_DirectLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThroughTunnel(benchmark::State& state) {
    auto& shared = setup();
    for (auto _ : state) shared.tunnelled();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PAYLOAD));
}
BENCHMARK(BM_ThroughTunnel)->Unit(benchmark::kMillisecond)->UseRealTime();

// One stream each way in turn, timed by hand: the tunnel's throughput as a share of the direct one.
void BM_TunnelOverDirect(benchmark::State& state) {
    auto& shared = setup();
    Turns turns;
    for (auto _ : state) turns.take([&] { shared.direct(); }, [&] { shared.tunnelled(); });
    auto direct = turns.base;
    auto tunnel = turns.measured;
    state.counters["ratio"] = seconds(direct) / seconds(tunnel);
    state.counters["cpu_over_direct"] = turns.measured_cpu / turns.base_cpu;
    state.counters["tunnel_over_direct"] = seconds(tunnel) / seconds(direct);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PAYLOAD * 2));
}
BENCHMARK(BM_TunnelOverDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// The relay's forwarder against the same direct stream.
void BM_RelayOverDirect(benchmark::State& state) {
    auto& shared = setup();
    Turns turns;
    for (auto _ : state) turns.take([&] { shared.direct(); }, [&] { shared.relayed(); });
    auto direct = turns.base;
    auto relayed = turns.measured;
    state.counters["ratio"] = seconds(direct) / seconds(relayed);
    state.counters["cpu_over_direct"] = turns.measured_cpu / turns.base_cpu;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PAYLOAD * 2));
}
BENCHMARK(BM_RelayOverDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sandbox's way out, the relay's listener to the proxy's socket to the sink, against the same direct
// stream.
void BM_SandboxTunnelOverDirect(benchmark::State& state) {
    auto& shared = setup();
    Turns turns;
    for (auto _ : state) turns.take([&] { shared.direct(); }, [&] { shared.sandboxed(); });
    auto direct = turns.base;
    auto sandboxed = turns.measured;
    state.counters["ratio"] = seconds(direct) / seconds(sandboxed);
    state.counters["cpu_over_direct"] = turns.measured_cpu / turns.base_cpu;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PAYLOAD * 2));
}
BENCHMARK(BM_SandboxTunnelOverDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same way out the other way: the sink sends and the program reads, against reading the same bytes
// straight from the sink.
void BM_SandboxDownloadOverDirect(benchmark::State& state) {
    auto& shared = setup();
    download_payload();
    Turns turns;
    for (auto _ : state) turns.take([&] { shared.direct_download(); }, [&] { shared.sandboxed_download(); });
    state.counters["ratio"] = seconds(turns.base) / seconds(turns.measured);
    state.counters["cpu_over_direct"] = turns.measured_cpu / turns.base_cpu;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PAYLOAD * 2));
}
BENCHMARK(BM_SandboxDownloadOverDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening a tunnel and trading one byte through it, against opening a direct connection and trading
// the same byte: what the CONNECT's handshake costs.
void BM_HandshakeOverDirect(benchmark::State& state) {
    auto& shared = setup();
    Turns turns;
    for (auto _ : state) turns.take([&] { shared.direct_byte(); }, [&] { shared.tunnelled_byte(); });
    auto direct = turns.base;
    auto tunnel = turns.measured;
    const double runs = static_cast<double>(state.iterations());
    state.counters["direct_us"] = seconds(direct) * 1e6 / runs;
    state.counters["tunnel_us"] = seconds(tunnel) * 1e6 / runs;
    state.counters["tunnel_over_direct"] = seconds(tunnel) / seconds(direct);
}
BENCHMARK(BM_HandshakeOverDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A hundred tunnels sending at once against a hundred direct connections doing the same; the tunnels
// opened on the proxy's port, or (the argument 1) along a sandbox's way out.
void BM_ConcurrentTunnelsOverDirect(benchmark::State& state) {
    Clock::duration direct{}, tunnel{};
    double direct_cpu = 0, tunnel_cpu = 0;
    long extra_threads = 0;
    auto& shared = setup();
    auto way = state.range(0) == 1 ? Setup::Way::Sandbox : Setup::Way::Tunnel;
    benchmark::IterationCount run = 0;
    for (auto _ : state) {
        Setup::Concurrent plain{}, tunnelled{};
        if (run++ % 2 == 0) {
            plain = shared.concurrent(Setup::Way::Direct);
            tunnelled = shared.concurrent(way);
        } else {
            tunnelled = shared.concurrent(way);
            plain = shared.concurrent(Setup::Way::Direct);
        }
        direct += plain.took;
        tunnel += tunnelled.took;
        direct_cpu += plain.cpu;
        tunnel_cpu += tunnelled.cpu;
        extra_threads =
            std::max(extra_threads, static_cast<long>(tunnelled.threads) - static_cast<long>(plain.threads));
    }
    state.counters["ratio"] = seconds(direct) / seconds(tunnel);
    state.counters["cpu_over_direct"] = tunnel_cpu / direct_cpu;
    state.counters["extra_threads"] = static_cast<double>(extra_threads);
    state.counters["net_threads"] = static_cast<double>(tolvane::proxy::net_threads());
    state.counters["streams"] = static_cast<double>(STREAMS);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * STREAMS * STREAM_PAYLOAD * 2));
}
BENCHMARK(BM_ConcurrentTunnelsOverDirect)
    ->ArgName("sandbox")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);

// The same hundred streams through the pump, against as many direct connections: what the second loopback
// hop itself costs. On a machine whose cores are all busy, the concurrent tunnels' ratio is to be read
// against this one rather than against 1.
void BM_ConcurrentPumpOverDirect(benchmark::State& state) {
    Clock::duration direct{}, pumped{};
    double direct_cpu = 0, pumped_cpu = 0;
    auto& shared = setup();
    benchmark::IterationCount run = 0;
    for (auto _ : state) {
        Setup::Concurrent plain{}, through{};
        if (run++ % 2 == 0) {
            plain = shared.concurrent(Setup::Way::Direct);
            through = shared.concurrent(Setup::Way::Pump);
        } else {
            through = shared.concurrent(Setup::Way::Pump);
            plain = shared.concurrent(Setup::Way::Direct);
        }
        direct += plain.took;
        pumped += through.took;
        direct_cpu += plain.cpu;
        pumped_cpu += through.cpu;
    }
    state.counters["ratio"] = seconds(direct) / seconds(pumped);
    state.counters["cpu_over_direct"] = pumped_cpu / direct_cpu;
    state.counters["streams"] = static_cast<double>(STREAMS);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * STREAMS * STREAM_PAYLOAD * 2));
}
BENCHMARK(BM_ConcurrentPumpOverDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace
