#include "sandbox/egress.hpp"

#include "proxy/port_bridges.hpp"
#include "proxy/proxy.hpp"

namespace tolvane::sandbox {

std::optional<ProxyEnds> proxy_for(const Mounts& mounts) {
    if (!mounts.network) return std::nullopt;
    auto address = proxy::proxy_for(mounts.owner, *mounts.network);
    if (!address) return std::nullopt;
    return ProxyEnds{.port = address->port, .socket = address->socket};
}

std::vector<std::pair<std::uint16_t, std::filesystem::path>> bridged_ports(const Mounts& mounts) {
    std::vector<std::pair<std::uint16_t, std::filesystem::path>> ports;
    if (!mounts.network) return ports;
    for (std::uint16_t port : proxy::local_ports(*mounts.network))
        if (auto socket = proxy::port_bridges().open(port)) ports.emplace_back(port, std::move(*socket));
    return ports;
}

}  // namespace tolvane::sandbox
