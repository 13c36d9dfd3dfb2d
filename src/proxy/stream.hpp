#pragma once

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// Connected stream sockets as the proxy, the tool bridge and the relay use them: the same code for TCP
// and Unix-domain streams, blocking helpers for callers on threads of their own, and the two-way pipe.
namespace tolvane::proxy {

// A failed socket or file operation: what was being done and the system's error.
struct IoError {
    std::string doing;  // "listen on 127.0.0.1:47627"
    std::error_code code;

    std::string text() const;  // "can't listen on 127.0.0.1:47627: Address already in use"
};

// A connected stream, TCP or Unix-domain; answerers and pipes do not care which.
using Connection = boost::asio::generic::stream_protocol::socket;
using Listener = boost::asio::basic_socket_acceptor<boost::asio::generic::stream_protocol>;

// The context the sockets made here belong to. It is never run: all calls on these sockets block, and
// it outlives every thread that may still hold one. The event loop adopts them (proxy/carry.hpp).
boost::asio::io_context& blocking_context();

// A second handle on the same socket (close-on-exec), so two threads each use one of their own.
[[nodiscard]] std::expected<Connection, std::error_code> duplicate(Connection& connection);

// Carries bytes both ways between two connected streams until both directions have ended, as `carry`
// does on the event loop (proxy/carry.hpp), and waits for that on the calling thread, which must not
// be one of the loop's. The streams stay the caller's; the error is that of duplicating a handle.
[[nodiscard]] std::expected<void, IoError> pipe(Connection& a, Connection& b);

// Connects to `endpoint`, giving up after `limit` when one is given.
[[nodiscard]] std::expected<Connection, std::error_code> connect_tcp(
    const boost::asio::ip::tcp::endpoint& endpoint,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);
// Connects to 127.0.0.1 at `port`.
[[nodiscard]] std::expected<Connection, std::error_code> connect_loopback(std::uint16_t port);
// Connects to the Unix-domain socket at `path`.
[[nodiscard]] std::expected<Connection, std::error_code> connect_unix(const std::filesystem::path& path);

// A listener bound to 127.0.0.1 at `port` (0: any free port), listening.
[[nodiscard]] std::expected<Listener, IoError> listen_loopback(std::uint16_t port);
// A listener bound to a new Unix-domain socket at `path`, listening.
[[nodiscard]] std::expected<Listener, IoError> listen_unix(const std::filesystem::path& path);
// The TCP port a listener is bound to.
[[nodiscard]] std::expected<std::uint16_t, IoError> bound_port(Listener& listener);

// Writes all of `bytes`; false when the stream failed first.
bool write_all(Connection& connection, std::string_view bytes);

// Reads a decimal 16-bit number: an optional leading "+", then one or more digits (leading zeros
// allowed), nothing else.
std::optional<std::uint16_t> read_port(std::string_view text);

}  // namespace tolvane::proxy
