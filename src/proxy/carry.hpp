#pragma once

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "proxy/stream.hpp"

// The few threads that serve every connection of the egress proxy, the bridges and the relay: one
// event loop run by a fixed pool, so open tunnels cost descriptors, not threads. Between two connected
// sockets bytes move with splice(2) through a kernel pipe, never through this process's memory, and by
// plain reads and writes where an end can't be spliced.
//
//     carry(std::move(client), std::move(upstream), [held = std::move(held)] {});
namespace tolvane::proxy {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

// The event loop, started on first use; its threads run as long as the process. Each thread runs a
// context of its own; this gives one of them, each in turn. Handlers on it must never block.
boost::asio::io_context& net_context();
// How many threads run it: as many as the machine has cores, at least 2 and at most 8.
std::size_t net_threads();

// A strand of the loop, on the next context: the handlers of one connection run one at a time on it.
Strand new_strand();
// The strand `connection` is already on, or a strand on the context it is on (an accepted connection's
// is its listener's), so that what is done with it before its bytes are carried, and its first bytes,
// wake no other thread and move it to no other reactor; a strand on the next context for a connection on
// none of the loop's.
Strand strand_for(Connection& connection);

// The same socket, owned by `strand`; `connection` is left empty. Its own context may be any; one
// already on `strand` is moved as it is.
[[nodiscard]] Connection adopt(Connection& connection, const Strand& strand);

// How a carried direction moves its bytes.
enum class Carry {
    Splice,  // through a pipe, falling back to copying where an end refuses splice
    Copy,    // through a buffer of this process
};

// Bytes in flight per direction when copying: one buffer's.
inline constexpr std::size_t CARRY_CHUNK = std::size_t{1} << 16;
// A spliced direction moves up to its pipe's capacity a call. The system counts every pipe's capacity
// against the user's allowance, so at most LARGE_PIPES pipes, held or kept, are enlarged to LARGE_PIPE
// at once; the rest have the system's default size.
inline constexpr std::size_t LARGE_PIPE = std::size_t{256} << 10;
inline constexpr std::size_t LARGE_PIPES = 64;

// Carries bytes both ways between `a` and `b` on the loop until both directions have ended, then
// closes both and calls `ended` there. The call returns at once. An end of stream from either side is
// passed on as a half-close of the other while the opposite direction goes on; a failed write ends its
// direction. A failed read, or a peer that half-closed and then vanished, means that peer is gone and
// nothing more can reach it: both connections close. A pair set up on the loop is carried where it was
// set up until it turns out busy, then on the loop's next context.
void carry(Connection a, Connection b, std::move_only_function<void()> ended = {}, Carry how = Carry::Splice);

// Connects to `to` on the loop and carries `accepted` to that connection as above; when connecting
// fails, `accepted` is closed and `failed` told why. Either way `ended` is called once both are closed.
void forward(Connection accepted, const boost::asio::generic::stream_protocol::endpoint& to,
             std::move_only_function<void()> ended = {},
             std::move_only_function<void(const boost::system::error_code&)> failed = {});

// Where `forward` finds 127.0.0.1 at `port`, and the Unix-domain socket at `path` (none when the path
// is too long for a socket address).
boost::asio::generic::stream_protocol::endpoint loopback_endpoint(std::uint16_t port);
std::optional<boost::asio::generic::stream_protocol::endpoint> unix_endpoint(
    const std::filesystem::path& path);

}  // namespace tolvane::proxy
