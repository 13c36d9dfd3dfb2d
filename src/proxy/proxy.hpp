#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/ids.hpp"
#include "proxy/listening.hpp"
#include "proxy/stream.hpp"

// The egress proxy: sandboxed programs reach the network only through CONNECT tunnels to port 443 of
// the hosts their project allows. Everything else gets a short plain-text refusal; refused hosts are
// logged and queued under the proxy's owner label until the engine takes them for the project.
//
//     auto port = proxy_port_for(owner_on_task(project, task), {"api.example.com", "*.example.org"});
//     // point HTTPS_PROXY and friends at http://127.0.0.1:<port>
//     ...
//     for (auto& refused : take_refused(project.to_string())) record(refused.host, refused.target);
namespace tolvane::proxy {

// The one destination port tunnels are opened to.
inline constexpr std::uint16_t HTTPS_PORT = 443;
// How long the proxy waits for an allowed host to answer before replying 502, and for a client's
// request head before closing the connection.
inline constexpr std::chrono::milliseconds CONNECT_LIMIT{15'000};
// Refusals waiting to be taken, and (project, host) pairs remembered as logged; the oldest go first.
inline constexpr std::size_t REFUSED_LIMIT = 1000;
inline constexpr std::size_t LOGGED_LIMIT = 4096;
// A request head longer than this is dropped without a reply.
inline constexpr std::size_t HEAD_LIMIT = 8192;

inline constexpr std::string_view LOG_TARGET = "tolvane::proxy";
inline constexpr std::string_view ESTABLISHED = "HTTP/1.1 200 Connection established\r\n\r\n";

// The answerer of proxy connections: admits CONNECT to `port` of the allowed hosts.
class Tunnel final : public Answer {
  public:
    std::vector<std::string> hosts;    // sorted in byte order, each once
    std::optional<std::string> owner;  // the owner label refusals are filed under
    std::uint16_t port = HTTPS_PORT;
    std::chrono::milliseconds connect_limit = CONNECT_LIMIT;  // also the time a client has for its head

    void answer(Connection connection, Held held) const override;
};

// Whether connecting to `address` reaches this machine itself or the private networks around it
// (loopback, unspecified, link-local, private and unique-local ranges, any address of this machine's
// interfaces, or such an address mapped into IPv6): a name resolving there would tunnel to the host's
// own services or its neighbours'.
bool local_address(const boost::asio::ip::address& address);

// A started egress proxy and the listener pair ("proxy") it answers on.
class Proxy {
  public:
    // Starts a proxy whose tunnel admits `port` of `hosts` (sorted and made unique here). The socket's
    // folder goes in `parent`; `connect_limit` bounds the wait for an upstream host.
    [[nodiscard]] static std::expected<Proxy, IoError> start_on(
        std::vector<std::string> hosts, std::uint16_t port, std::optional<std::string> owner,
        const std::filesystem::path& parent = std::filesystem::temp_directory_path(),
        std::chrono::milliseconds connect_limit = CONNECT_LIMIT);

    std::uint16_t port() const { return listening_.port(); }
    const std::filesystem::path& socket() const { return listening_.socket(); }
    // Whether the socket file is still the one this proxy listens on.
    bool socket_in_place() const;

  private:
    Proxy(Listening listening, SocketFile socket_file)
        : listening_(std::move(listening)), socket_file_(socket_file) {}
    Listening listening_;
    SocketFile socket_file_;
};

// Where a running proxy listens: the loopback port for the proxy variables, and the Unix-domain socket
// for a relay inside a sandbox that passes only sockets.
struct ProxyAddress {
    std::uint16_t port = 0;
    std::filesystem::path socket;
};

// Proxies by owner and sorted host list, each started on first use and kept as long as the registry.
class Proxies {
  public:
    // Proxies' folders go in `parent`; without one, in the system's temporary folder as it is when each
    // proxy starts.
    explicit Proxies(std::optional<std::filesystem::path> parent = std::nullopt);

    // The proxy for this owner and host list (in any order, duplicates allowed), starting it on first
    // use. The lock is held across the start, so concurrent first callers get one proxy; a failed start
    // registers nothing, and the next call tries again. A proxy whose socket is gone from its folder
    // (a cleaned temporary folder) is replaced by a new one; the old one goes on serving its port.
    [[nodiscard]] std::expected<ProxyAddress, IoError> address_for(const std::optional<std::string>& owner,
                                                                   std::vector<std::string> hosts);

  private:
    using Key = std::pair<std::optional<std::string>, std::vector<std::string>>;
    std::optional<std::filesystem::path> parent_;
    std::mutex mutex_;
    std::map<Key, Proxy> proxies_;
    std::vector<Proxy> replaced_;
};

// The process-wide registry, in the system's temporary folder; never destroyed. Its proxies' folders
// are removed when the process ends normally.
Proxies& proxies();

// The loopback port of the process-wide proxy for this owner and host list, admitting port 443.
[[nodiscard]] std::expected<std::uint16_t, IoError> proxy_port_for(const std::optional<std::string>& owner,
                                                                   const std::vector<std::string>& hosts);

// Writes one plain-text reply ("403 Forbidden" and the like) and closes the connection; false when
// writing failed.
bool refuse(Connection& connection, std::string_view status, std::string_view body);

// Whether `host` matches one of the allowed entries: ASCII case and the host's trailing dots do not
// count; an entry "*.example.com" admits every host one or more labels below example.com but not
// example.com itself. A host with a control byte is never allowed.
bool host_allowed(std::string_view host, const std::vector<std::string>& hosts);

// The port of an allowed-host entry "localhost:<port>" (any case, port 1 to 65535); none otherwise.
std::optional<std::uint16_t> local_port(std::string_view entry);

// Logs a refused target under `tolvane::proxy`: "host refused" at info level the first time a host is
// refused for a project in this process, "host refused again" at trace level after that.
void log_refusal(const std::optional<std::string>& owner, std::string_view host,
                 std::optional<std::uint16_t> port);

// A queued refusal as the engine records it on a project.
struct RefusedHost {
    std::string host;    // lower-cased
    std::string target;  // as the client wrote it: host, colon, port

    bool operator==(const RefusedHost&) const = default;
};

// Takes every queued refusal whose owner label's project part is exactly `project`, in arrival order;
// the others stay queued in theirs.
[[nodiscard]] std::vector<RefusedHost> take_refused(std::string_view project);

// The owner label of a task's runs: the project id's text, "/" and the task's short id.
std::string owner_on_task(const models::ProjectId& project, const models::TaskId& task);

}  // namespace tolvane::proxy
