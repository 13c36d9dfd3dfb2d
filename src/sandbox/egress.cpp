#include "sandbox/egress.hpp"

namespace tolvane::sandbox {

std::optional<ProxyEnds> proxy_for(const Mounts&) {
    return std::nullopt;
}

std::vector<std::pair<std::uint16_t, std::filesystem::path>> bridged_ports(const Mounts&) {
    return {};
}

}  // namespace tolvane::sandbox
