#pragma once

// Connections that sandboxed programs asked for and didn't get: a host the project doesn't allow, an
// allowed host that didn't answer the proxy, or a bridged local port with nothing listening. A program
// that retries (an agent's model client does, for minutes) shows nothing of it; these records let the
// run that owns the sandbox say so as it happens.
//
//     note_unreachable(owner, "api.example.com:443", "Connection refused");   // the proxy
//     note_port_unreachable(4123, "Connection refused");                      // a port bridge
//     for (auto& u : take_unreachable(owner)) record(u.target, u.reason);    // the run
//     auto seen = port_unreachable(4123);                                     // count and last reason

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::proxy {

// Failures kept per owner before the oldest go, and the longest reason kept.
inline constexpr std::size_t UNREACHABLE_LIMIT = 100;
inline constexpr std::size_t UNREACHABLE_REASON_BYTES = 200;

struct Unreachable {
    std::string target;  // host, colon, port
    std::string reason;  // the operating system's words
    bool operator==(const Unreachable&) const = default;
};

// Files a failure under `owner`; one without an owner is dropped.
void note_unreachable(const std::optional<std::string>& owner, std::string_view target,
                      std::string_view reason);
// Takes the owner's failures, oldest first.
[[nodiscard]] std::vector<Unreachable> take_unreachable(std::string_view owner);

// A bridged port serves every sandbox alike, so its failures are counted rather than handed to one run:
// each run compares the count with the one it saw before.
struct PortFailures {
    std::uint64_t count = 0;
    std::string reason;  // the latest
    bool operator==(const PortFailures&) const = default;
};
void note_port_unreachable(std::uint16_t port, std::string_view reason);
PortFailures port_unreachable(std::uint16_t port);

}  // namespace tolvane::proxy
