#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "models/project.hpp"
#include "proxy/listening.hpp"
#include "proxy/stream.hpp"

// The outside ends of the relay's port bridges: for each bridged port a Unix-domain socket
// "tolvane-port-<port>.sock" that leads every connection to 127.0.0.1 at that port. The relay inside a
// sandbox that passes only sockets forwards its own loopback port to it; the sandbox shows it each
// socket where it looks, whatever folder the socket is in outside.
//
//     auto sockets = port_bridges().open_for(project);  // an allowed host "localhost:3000" → port 3000
namespace tolvane::proxy {

// "<folder>/tolvane-port-<port>.sock"
std::filesystem::path port_socket(const std::filesystem::path& folder, std::uint16_t port);

// The ports named by "localhost:<port>" entries among allowed hosts, ascending, each once.
std::vector<std::uint16_t> local_ports(const std::vector<std::string>& allowed_hosts);

// The answerer of a port bridge: pipes each connection to 127.0.0.1 at `port`, or closes it when
// nothing answers there.
class ToLocalPort final : public Answer {
  public:
    std::uint16_t port = 0;

    void answer(Connection connection, Held held) const override;
};

// The connections all the port bridges of one registry carry at once for one sandbox; one accepted
// beyond them is closed at once, so that a flood from a sandbox can't take the descriptors the board's
// own listeners need (each bridged connection holds two), nor another sandbox's connections.
inline constexpr std::size_t PORT_BRIDGE_CONNECTION_LIMIT = 256;

// Port bridges by port, each opened on first use and kept as long as the registry; destroying it
// stops them and removes their sockets.
class PortBridges {
  public:
    // Bridges whose sockets go in `folder`, which the caller provides.
    explicit PortBridges(std::filesystem::path folder);
    // Bridges whose sockets go in a private folder of their own ("tolvane-ports-" and six random
    // characters, in the system's temporary folder as it is when the first bridge opens), so that no
    // other user can take a socket's name first and no other process of this user replaces one. The
    // folder is made again should a cleaner of temporary folders remove it, and goes with the registry,
    // or when the process ends normally (base/removed_at_exit.hpp).
    PortBridges();
    ~PortBridges();
    PortBridges(const PortBridges&) = delete;
    PortBridges& operator=(const PortBridges&) = delete;

    // The socket of the bridge to `port`, opening it when it isn't open yet, or when its socket has
    // gone from the folder. A socket file left at that path by this user (an earlier run) is replaced;
    // anything else there is refused. Where the bridges have a folder of their own, the folder it fails
    // to make is the error.
    [[nodiscard]] std::expected<std::filesystem::path, IoError> open(std::uint16_t port);
    // Opens the bridges of every "localhost:<port>" entry; their sockets in port order.
    [[nodiscard]] std::expected<std::vector<std::filesystem::path>, IoError> open_for(
        const std::vector<std::string>& allowed_hosts);
    // The same for a project's allowed hosts.
    [[nodiscard]] std::expected<std::vector<std::filesystem::path>, IoError> open_for(
        const models::Project& project) {
        return open_for(project.allowed_hosts);
    }

    // The folder the sockets go in; none yet for bridges with a folder of their own before the first
    // opens.
    std::filesystem::path folder() const;

  private:
    // Makes the private folder when there is none yet or it has gone, dropping the bridges that were
    // in the one gone, which nothing reaches any more; under `mutex_`.
    std::expected<void, IoError> keep_own_folder();

    std::filesystem::path folder_;
    bool own_folder_ = false;
    std::shared_ptr<SandboxSlots> slots_;
    mutable std::mutex mutex_;
    std::map<std::uint16_t, std::unique_ptr<AcceptLoop>> open_;
};

// The process-wide bridges, in a private folder of their own; never destroyed, their folder goes when
// the process ends normally.
PortBridges& port_bridges();

// Ports no bridge may lead to, whatever a project's allowed hosts say: the preview's browser takes
// commands on its DevTools port from whoever connects, so no sandboxed program may reach it. A bridge
// opened before refuses its connections from then on; `allow_bridging` lifts the refusal.
void refuse_bridging(std::uint16_t port);
void allow_bridging(std::uint16_t port);
bool bridging_refused(std::uint16_t port);

}  // namespace tolvane::proxy
