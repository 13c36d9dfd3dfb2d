#include "sandbox/egress.hpp"

#include "proxy/port_bridges.hpp"
#include "proxy/proxy.hpp"
#include "telemetry.hpp"

namespace tolvane::sandbox {

namespace {
constexpr std::string_view TARGET = "tolvane::sandbox";
}  // namespace

std::optional<ProxyEnds> proxy_for(const Mounts& mounts) {
    if (!mounts.network) return std::nullopt;
    auto address = proxy::proxy_for(mounts.owner, *mounts.network);
    if (!address) {
        // The program still runs, with no way out at all; say why it can reach nothing.
        telemetry::warn(TARGET, "the sandbox's proxy can't start", {{"error", address.error().text()}});
        return std::nullopt;
    }
    return ProxyEnds{.port = address->port, .socket = address->socket};
}

std::vector<std::pair<std::uint16_t, std::filesystem::path>> bridged_ports(const Mounts& mounts) {
    std::vector<std::pair<std::uint16_t, std::filesystem::path>> ports;
    if (!mounts.network) return ports;
    for (std::uint16_t port : proxy::local_ports(*mounts.network)) {
        auto socket = proxy::port_bridges().open(port);
        if (socket)
            ports.emplace_back(port, std::move(*socket));
        else
            telemetry::warn(TARGET, "the sandbox's bridge to a local port can't open",
                            {{"port", port}, {"error", socket.error().text()}});
    }
    return ports;
}

}  // namespace tolvane::sandbox
