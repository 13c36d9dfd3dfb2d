#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <atomic>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "proxy/stream.hpp"
#include "support/eventually.hpp"

// Small servers and clients on loopback for tests of the proxy, the bridges and the relay. Every read
// a test makes has a time limit, so a fault shows as a failure instead of a hung test.
namespace tolvane::testing {

using proxy::Connection;

inline constexpr std::chrono::seconds IO_LIMIT{10};

// Gives reads and writes on the connection a time limit.
inline Connection& limited(Connection& connection, std::chrono::seconds limit = IO_LIMIT) {
    timeval value{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(connection.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    ::setsockopt(connection.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
    return connection;
}

inline Connection dial(std::uint16_t port) {
    auto connection = proxy::connect_loopback(port);
    if (!connection) throw std::runtime_error("can't connect to port " + std::to_string(port));
    return std::move(limited(*connection));
}

inline Connection dial(const std::filesystem::path& socket) {
    auto connection = proxy::connect_unix(socket);
    if (!connection) throw std::runtime_error("can't connect to " + socket.string());
    return std::move(limited(*connection));
}

inline void send(Connection& connection, std::string_view bytes) {
    if (!proxy::write_all(connection, bytes)) throw std::runtime_error("can't write");
}

inline void end_sending(Connection& connection) {
    boost::system::error_code ignored;
    connection.shutdown(boost::asio::socket_base::shutdown_send, ignored);
}

// Everything until the peer ends its side (or the read fails or times out).
inline std::string read_to_end(Connection& connection) {
    std::string got;
    std::array<char, 8192> buffer;
    for (;;) {
        boost::system::error_code error;
        std::size_t n = connection.read_some(boost::asio::buffer(buffer), error);
        if (error || n == 0) return got;
        got.append(buffer.data(), n);
    }
}

// `size` bytes from a generator seeded with `seed`: the same bytes for the same seed.
inline std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// What each of two ends received when both sent at once and then ended their side, as real peers do
// (had one written all first, the two ways could fill up and stop each other).
struct Exchanged {
    std::string at_a;
    std::string at_b;
};
inline Exchanged exchange(Connection& a, Connection& b, const std::string& from_a,
                          const std::string& from_b) {
    auto writer = [](Connection& connection, const std::string& bytes) {
        return std::async(std::launch::async, [&connection, &bytes] {
            send(connection, bytes);
            end_sending(connection);
        });
    };
    auto a_writes = writer(a, from_a);
    auto b_writes = writer(b, from_b);
    auto a_reads = std::async(std::launch::async, [&a] { return read_to_end(a); });
    Exchanged got;
    got.at_b = read_to_end(b);
    got.at_a = a_reads.get();
    a_writes.get();
    b_writes.get();
    return got;
}

// Exactly `count` bytes, or fewer when the stream ended first.
inline std::string read_exactly(Connection& connection, std::size_t count) {
    std::string got(count, '\0');
    boost::system::error_code error;
    std::size_t n = boost::asio::read(connection, boost::asio::buffer(got), error);
    got.resize(n);
    return got;
}

// A free loopback port: bound once, then let go.
inline std::uint16_t free_port() {
    auto listener = proxy::listen_loopback(0);
    if (!listener) throw std::runtime_error(listener.error().text());
    auto port = proxy::bound_port(*listener);
    if (!port) throw std::runtime_error(port.error().text());
    return *port;
}

// A server in the test process: serves each accepted connection with `serve` on a thread of its own.
// Destroying it stops accepting and waits for every connection it served, so keep `serve` bounded by
// the peer (it ends when the peer ends).
class Origin {
  public:
    using Serve = std::function<void(Connection&)>;

    // On 127.0.0.1 at a free port.
    explicit Origin(Serve serve) : Origin(must(proxy::listen_loopback(0)), std::move(serve)) {
        auto port = proxy::bound_port(listener_);
        if (!port) throw std::runtime_error(port.error().text());
        port_ = *port;
    }
    // On a Unix-domain socket at `path`.
    Origin(const std::filesystem::path& path, Serve serve)
        : Origin(must(proxy::listen_unix(path)), std::move(serve)) {}

    ~Origin() {
        ::shutdown(listener_.native_handle(), SHUT_RDWR);
        accepting_.join();
        std::lock_guard lock(mutex_);
        for (auto& thread : served_) thread.join();
    }

    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_.load(); }

    // Serves by sending back what it reads until the peer ends, then ending too.
    static void echo(Connection& connection) {
        std::array<char, 8192> buffer;
        for (;;) {
            boost::system::error_code error;
            std::size_t n = connection.read_some(boost::asio::buffer(buffer), error);
            if (error || n == 0) break;
            if (!proxy::write_all(connection, {buffer.data(), n})) break;
        }
        end_sending(connection);
    }

  private:
    static proxy::Listener must(std::expected<proxy::Listener, proxy::IoError> listener) {
        if (!listener) throw std::runtime_error(listener.error().text());
        return std::move(*listener);
    }

    Origin(proxy::Listener listener, Serve serve) : listener_(std::move(listener)), serve_(std::move(serve)) {
        accepting_ = std::thread([this] {
            for (;;) {
                Connection connection(proxy::blocking_context());
                boost::system::error_code error;
                listener_.accept(connection, error);
                if (error) return;
                ++accepted_;
                std::lock_guard lock(mutex_);
                served_.emplace_back([this, connection = std::move(connection)]() mutable {
                    limited(connection);
                    serve_(connection);
                });
            }
        });
    }

    proxy::Listener listener_;
    Serve serve_;
    std::uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<std::thread> served_;
    std::thread accepting_;
};

}  // namespace tolvane::testing
