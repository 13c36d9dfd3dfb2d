#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/listening.hpp"
#include "proxy/stream.hpp"

// The in-sandbox relay: for a sandbox whose only ways out are Unix-domain sockets, it opens loopback
// listeners inside that lead to those sockets (the egress proxy's, the tool bridge's, one per bridged
// port), points the command's proxy variables at its own proxy listener, runs the command and ends with
// its status.
//
//     tolvane-sandbox-relay __tolvane-sandbox-relay <proxy socket> --tools <tools socket>
//                           --port 3000 -- claude-agent-acp
//
// For a server it also leads the ports the server listens on out: for each "--serve" port a socket in
// the served folder that leads to that port inside, which the board's own listener outside forwards to.
namespace tolvane::sandbox {

inline constexpr std::string_view RELAY_WORD = "__tolvane-sandbox-relay";
inline constexpr std::uint16_t RELAY_TOOL_PORT = 47627;
inline constexpr std::string_view RELAY_USAGE =
    "usage: <socket> [--tools <socket>] [--port <port>]\u2026 -- <command> [args\u2026]";
// Where the sockets of served ports are inside a sandbox.
inline constexpr std::string_view INSIDE_SERVED_FOLDER = "/tmp/tolvane-served";
inline constexpr std::string_view RELAY_PREFIX = "tolvane's sandbox relay: ";
// What the relay ends with when it could not run the command.
inline constexpr int RELAY_FAILED = 125;

// A relay command line, read.
struct RelayCommand {
    std::filesystem::path proxy_socket;
    std::optional<std::filesystem::path> tools;  // the last "--tools" given
    std::vector<std::uint16_t> ports;            // in the order given
    std::vector<std::uint16_t> served;           // in the order given
    std::vector<std::string> command;            // the program first; never empty
};

// Where the relay's ends are. The defaults are what a sandbox provides; tests choose their own.
struct RelayPlaces {
    std::uint16_t tool_port = RELAY_TOOL_PORT;
    // The folder, as the sandbox shows it, that holds the outside sockets of bridged ports.
    std::filesystem::path port_sockets = "/tmp";
    // The folder, as the sandbox shows it, where the sockets of served ports go.
    std::filesystem::path served_sockets = std::filesystem::path(INSIDE_SERVED_FOLDER);
};

// Reads the arguments that follow the relay word; the error is the usage text.
[[nodiscard]] std::expected<RelayCommand, std::string> read_relay_command(
    std::span<const std::string> after_word);

// Acts as the relay when the first argument after the program path is the relay word: gives the status
// to exit with (the command's, 128 plus the signal that ended it, or 125 when the relay failed, after a
// line on `errors`). Gives none, having done nothing, otherwise.
[[nodiscard]] std::optional<int> relay_if_asked(std::span<const std::string> arguments,
                                                const RelayPlaces& places, std::ostream& errors);
// The same for the process's own arguments, reporting on standard error. A program whose `main` asks
// this first can be its own relay, which `program_is_relay` tells from then on.
[[nodiscard]] std::optional<int> relay_if_asked(int argc, char** argv);
bool program_is_relay();

// Runs a read command line; the status as above.
[[nodiscard]] int run_relay(const RelayCommand& command, const RelayPlaces& places, std::ostream& errors);

// Forwards every connection accepted on `listener` to a new connection to the socket at `path`, on
// the event loop's threads; a connection whose socket is missing or refuses is closed. Forwarding stops
// when the handle is dropped; connections already forwarded go on.
[[nodiscard]] std::unique_ptr<proxy::AcceptLoop> forward_from(proxy::Listener listener,
                                                              std::filesystem::path path);

// The same for the egress proxy's socket: each connection is handed to the proxy itself where the
// system lets its descriptor pass (proxy/handover.hpp), and forwarded as above where it doesn't.
[[nodiscard]] std::unique_ptr<proxy::AcceptLoop> forward_to_proxy(proxy::Listener listener,
                                                                  std::filesystem::path path);

// The board's side of a served port: forwards every connection accepted on `listener` to the socket
// called `name` in `folder`, a folder the board made and a sandbox writes into. The socket is opened
// without following a link, must be a socket of this user that no other name leads to, and is connected
// through its open descriptor, so nothing the sandbox puts there in its place (a link to the session
// bus, a container daemon's socket) is ever reached. None when the folder can't be opened.
[[nodiscard]] std::unique_ptr<proxy::AcceptLoop> forward_to_served(proxy::Listener listener,
                                                                   const std::filesystem::path& folder,
                                                                   std::string name);

}  // namespace tolvane::sandbox
