#include "proxy/port_bridges.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "base/removed_at_exit.hpp"
#include "lasting.hpp"
#include "proxy/carry.hpp"
#include "proxy/proxy.hpp"
#include "proxy/unreachable.hpp"

namespace tolvane::proxy {

namespace {

// Makes room for a new socket at `path`: a socket this user left there is removed, anything else is
// refused, so nobody else's listener can stand in for the bridge.
std::expected<void, IoError> clear_stale(const std::filesystem::path& path) {
    struct stat found {};
    // lstat looks at the entry itself, so a symbolic link is refused even when it leads to a
    // socket of this user.
    if (::lstat(path.c_str(), &found) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(IoError{"look at " + path.string(), {errno, std::system_category()}});
    }
    if (!S_ISSOCK(found.st_mode) || found.st_uid != ::geteuid())
        return std::unexpected(IoError{"take over " + path.string() + ", which is not a socket of this user",
                                       std::make_error_code(std::errc::file_exists)});
    // Binding fails on a path that exists, so the old file has to go. ENOENT means that someone
    // else removed it since the look above, which serves as well.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(IoError{"remove the old " + path.string(), {errno, std::system_category()}});
    return {};
}

struct Refused {
    std::mutex mutex;
    std::set<std::uint16_t> ports;
};

Refused& refused() {
    static Lasting<Refused> ports;
    return ports.get();
}

}  // namespace

void refuse_bridging(std::uint16_t port) {
    std::lock_guard lock(refused().mutex);
    refused().ports.insert(port);
}

// The ports are a set, not a count: one call lifts the refusal however often `refuse_bridging` was
// called.
void allow_bridging(std::uint16_t port) {
    std::lock_guard lock(refused().mutex);
    refused().ports.erase(port);
}

bool bridging_refused(std::uint16_t port) {
    std::lock_guard lock(refused().mutex);
    return refused().ports.contains(port);
}

std::filesystem::path port_socket(const std::filesystem::path& folder, std::uint16_t port) {
    return folder / fmt::format("tolvane-port-{}.sock", port);
}

std::vector<std::uint16_t> local_ports(const std::vector<std::string>& allowed_hosts) {
    std::vector<std::uint16_t> ports;
    for (const auto& entry : allowed_hosts)
        if (auto port = local_port(entry)) ports.push_back(*port);
    // `unique` drops only neighbours that are equal, so the sort comes first: 8080, 3000, 8080
    // becomes 3000, 8080, 8080 and then 3000, 8080.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

void ToLocalPort::answer(Connection connection, Held held) const {
    if (bridging_refused(port)) return;  // the connection closes as it goes
    // The empty callback is there to own `held`: the slot is given back when `forward` lets go of
    // it. The error callback copies `port`, so it doesn't depend on this answerer still being
    // there.
    forward(
        std::move(connection), loopback_endpoint(port), [held = std::move(held)] {},
        [port = port](const boost::system::error_code& error) {
            note_port_unreachable(port, std::error_code(error.value(), std::system_category()).message());
        });
}

PortBridges::PortBridges(std::filesystem::path folder)
    : folder_(std::move(folder)), slots_(std::make_shared<SandboxSlots>(PORT_BRIDGE_CONNECTION_LIMIT)) {}

PortBridges::PortBridges()
    : own_folder_(true), slots_(std::make_shared<SandboxSlots>(PORT_BRIDGE_CONNECTION_LIMIT)) {}

// Closing a Unix-domain listener leaves its file behind, so each is removed by name. A folder
// given by the caller stays; only one made here is removed whole.
PortBridges::~PortBridges() {
    std::lock_guard lock(mutex_);
    for (auto& [port, loop] : open_) {
        loop.reset();
        std::error_code ignored;
        std::filesystem::remove(port_socket(folder_, port), ignored);
    }
    if (own_folder_ && !folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        keep_at_exit(folder_);
    }
}

// Returns a copy, since `keep_own_folder` may change `folder_` once the lock is released.
std::filesystem::path PortBridges::folder() const {
    std::lock_guard lock(mutex_);
    return folder_;
}

std::expected<void, IoError> PortBridges::keep_own_folder() {
    if (!folder_.empty() && private_folder_stands(folder_)) return {};
    open_.clear();
    // The old path may belong to someone else by now, so it must not be removed at exit.
    if (!folder_.empty()) keep_at_exit(folder_);
    // Left empty if a step below fails, so the next `open` tries again from the start.
    folder_.clear();
    std::error_code no_folder;
    auto parent = std::filesystem::temp_directory_path(no_folder);
    if (no_folder) return std::unexpected(IoError{"find the system's temporary folder", no_folder});
    auto made = make_private_folder("ports", parent);
    if (!made) return std::unexpected(made.error());
    folder_ = std::move(*made);
    return {};
}

std::expected<std::filesystem::path, IoError> PortBridges::open(std::uint16_t port) {
    if (bridging_refused(port))
        return std::unexpected(
            IoError{fmt::format("bridge to 127.0.0.1:{}, which no sandbox may reach", port),
                    std::make_error_code(std::errc::permission_denied)});
    std::lock_guard lock(mutex_);
    if (own_folder_)
        if (auto kept = keep_own_folder(); !kept) return std::unexpected(kept.error());
    // Worked out only now, because `keep_own_folder` may just have changed `folder_` and emptied
    // `open_`.
    auto path = port_socket(folder_, port);
    if (auto found = open_.find(port); found != open_.end()) {
        if (socket_there(path)) return path;
        // Its socket was cleaned away: nothing reaches this bridge any more, so it opens afresh.
        open_.erase(found);
    }
    if (auto cleared = clear_stale(path); !cleared) return std::unexpected(cleared.error());
    auto listener = listen_unix(path);
    if (!listener) return std::unexpected(listener.error());
    auto answerer = std::make_shared<ToLocalPort>();
    answerer->port = port;
    raise_descriptor_limit();
    // Added after every step that returns an error, so a failed `open` leaves no entry for the
    // port. The shared `slots_` makes one sandbox's connections to different ports count together.
    open_.emplace(port, std::make_unique<AcceptLoop>(std::move(*listener), std::move(answerer), slots_));
    return path;
}

std::expected<std::vector<std::filesystem::path>, IoError> PortBridges::open_for(
    const std::vector<std::string>& allowed_hosts) {
    std::vector<std::filesystem::path> sockets;
    for (auto port : local_ports(allowed_hosts)) {
        auto socket = open(port);
        // The first failure ends the call, but bridges opened before it stay in `open_` and are
        // reused by a later call.
        if (!socket) return std::unexpected(socket.error());
        sockets.push_back(std::move(*socket));
    }
    return sockets;
}

PortBridges& port_bridges() {
    static Lasting<PortBridges> bridges;
    return bridges.get();
}

}  // namespace tolvane::proxy
