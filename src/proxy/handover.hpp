#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "proxy/stream.hpp"

// A sandbox's relay hands each connection it accepted for the egress proxy to the proxy itself, over
// the proxy's Unix-domain socket: the proxy then reads the request from, and carries the tunnel
// straight to, the sandboxed program's own socket, and bytes cross one loopback hop fewer. What arrives
// that way comes from inside a sandbox: exactly one descriptor is taken, and only a connected TCP
// socket is kept.
//
//     if (!hand_over(to_proxy, accepted)) carry(std::move(accepted), std::move(to_proxy));
namespace tolvane::proxy {

// The one byte sent with a handed connection; no request head starts with it.
inline constexpr char HANDOVER_BYTE = '\0';

// Sends `handed`'s descriptor with the handover byte over `via` (a Unix-domain stream), without
// blocking. False when nothing was sent: `via` is then as it was, and may carry `handed` instead.
bool hand_over(Connection& via, Connection& handed);

// What the first read of a connection to a Unix-domain socket gave.
struct FirstRead {
    enum class Kind {
        Bytes,    // `got` bytes of a request, in the buffer; no descriptor came
        Handed,   // the handover byte and a connected TCP socket, `handed`
        Again,    // nothing yet
        Refused,  // a descriptor that is not one connected TCP socket, or the handover byte without one:
                  // whatever came is closed unread
        Ended,    // the stream ended or failed
    };
    Kind kind = Kind::Ended;
    std::size_t got = 0;
    std::optional<Connection> handed;  // on the blocking context; the caller adopts it
};
[[nodiscard]] FirstRead read_first(Connection& from, std::span<char> buffer);

// Whether `fd` is a connected TCP socket of IPv4 or IPv6 (not listening).
bool connected_tcp(int fd);

}  // namespace tolvane::proxy
