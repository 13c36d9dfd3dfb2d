#include "sandbox/egress.hpp"

#include "proxy/port_bridges.hpp"
#include "proxy/proxy.hpp"
#include "telemetry.hpp"

namespace tolvane::sandbox {

namespace {
constexpr std::string_view TARGET = "tolvane::sandbox";
}  // namespace

Egress Egress::process() {
    return Egress(proxy::proxies(), proxy::port_bridges());
}

std::optional<ProxyEnds> Egress::proxy_for(const Mounts& mounts) const {
    if (!mounts.network) return std::nullopt;
    auto address = proxies_->address_for(mounts.owner, *mounts.network);
    if (!address) {
        // The program still runs, with no way out at all; say why it can reach nothing.
        telemetry::warn(TARGET, "the sandbox's proxy can't start", {{"error", address.error().text()}});
        return std::nullopt;
    }
    return ProxyEnds{.port = address->port, .socket = address->socket};
}

std::vector<std::pair<std::uint16_t, std::filesystem::path>> Egress::bridged_ports(
    const Mounts& mounts) const {
    std::vector<std::pair<std::uint16_t, std::filesystem::path>> ports;
    if (!mounts.network) return ports;
    for (std::uint16_t port : proxy::local_ports(*mounts.network)) {
        auto socket = bridges_->open(port);
        if (socket)
            ports.emplace_back(port, std::move(*socket));
        else
            telemetry::warn(TARGET, "the sandbox's bridge to a local port can't open",
                            {{"port", port}, {"error", socket.error().text()}});
    }
    return ports;
}

}  // namespace tolvane::sandbox
