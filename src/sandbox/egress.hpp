#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "sandbox/mounts.hpp"

// The sandbox's way to the egress proxy for programs whose network is restricted.
namespace tolvane::sandbox {

// A running proxy for one owner and host list: its loopback port and its socket.
struct ProxyEnds {
    std::uint16_t port = 0;
    std::filesystem::path socket;
};

// The proxy for the mounts' owner and hosts, started on first use; none when it can't be started.
std::optional<ProxyEnds> proxy_for(const Mounts& mounts);

// For each allowed entry naming a loopback port, the port and the socket outside that leads to it;
// ports whose socket can't be opened are left out.
std::vector<std::pair<std::uint16_t, std::filesystem::path>> bridged_ports(const Mounts& mounts);

}  // namespace tolvane::sandbox
