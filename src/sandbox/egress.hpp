#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "sandbox/mounts.hpp"

// The sandbox's way out for programs whose network is restricted: the egress proxy for the mounts'
// owner and hosts, and the bridges to the loopback ports those hosts name. Wrapping such a program
// starts them on first use, so the caller hands the wrap the egress it means them to come from:
//
//     auto wrapped = sandbox.wrap(mounts.with_network(hosts), program, arguments, Egress::process());
namespace tolvane::proxy {
class PortBridges;
class Proxies;
}  // namespace tolvane::proxy

namespace tolvane::sandbox {

// A running proxy for one owner and host list: its loopback port and its socket.
struct ProxyEnds {
    std::uint16_t port = 0;
    std::filesystem::path socket;
};

// Proxies and port bridges borrowed from registries that outlive it.
class Egress {
  public:
    Egress(proxy::Proxies& proxies, proxy::PortBridges& bridges) : proxies_(&proxies), bridges_(&bridges) {}

    // Over the process-wide registries, which live for the whole run.
    static Egress process();

    // The proxy for the mounts' owner and hosts, started on first use; none when it can't be started.
    std::optional<ProxyEnds> proxy_for(const Mounts& mounts) const;

    // For each allowed entry naming a loopback port, the port and the socket outside that leads to it;
    // ports whose socket can't be opened are left out.
    std::vector<std::pair<std::uint16_t, std::filesystem::path>> bridged_ports(const Mounts& mounts) const;

    bool operator==(const Egress&) const = default;

  private:
    proxy::Proxies* proxies_;
    proxy::PortBridges* bridges_;
};

}  // namespace tolvane::sandbox
