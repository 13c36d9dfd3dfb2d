#include "agent/bridge.hpp"

#include <string_view>

namespace tolvane::agent::sandbox_tools {

namespace {

constexpr std::string_view LOOPBACK_HTTP = "http://127.0.0.1:";

// One optional "+", then one or more ASCII digits, at most 65535 (leading zeros allowed).
std::optional<std::uint16_t> port_of(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

bool is_session_opening(const Json& message) {
    if (!message.is_object() || !message.contains("method") || !message.contains("id")) return false;
    const Json& id = message["id"];
    if (!id.is_number_integer() && !id.is_string()) return false;
    const Json& method = message["method"];
    if (!method.is_string()) return false;
    const auto& name = method.get_ref<const std::string&>();
    return name == "session/new" || name == "session/load" || name == "session/resume";
}

}  // namespace

std::optional<std::uint16_t> point_at_bridge(Json& params, std::uint16_t bridge_port) {
    if (!params.is_object()) return std::nullopt;
    auto servers = params.find("mcpServers");
    if (servers == params.end() || !servers->is_array()) return std::nullopt;
    std::optional<std::uint16_t> replaced;
    for (Json& server : *servers) {
        if (!server.is_object()) continue;
        auto url = server.find("url");
        if (url == server.end() || !url->is_string()) continue;
        std::string_view text = url->get_ref<const std::string&>();
        if (!text.starts_with(LOOPBACK_HTTP)) continue;
        std::string_view rest = text.substr(LOOPBACK_HTTP.size());
        std::size_t slash = rest.find('/');
        std::string_view port_text = rest.substr(0, slash);
        std::string_view tail = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        auto port = port_of(port_text);
        if (!port) continue;
        *url = std::string(LOOPBACK_HTTP) + std::to_string(bridge_port) + std::string(tail);
        replaced = *port;
    }
    return replaced;
}

bool ToolsThroughBridge::handle(const Json& message, protocol::Side from, protocol::ProxyLink& link) {
    if (from != protocol::Side::Client || !is_session_opening(message)) return false;
    Json request = message;
    if (request.contains("params")) {
        if (auto port = point_at_bridge(request["params"], bridge_->port())) bridge_->reach(*port);
    }
    // Sent on under the requester's own id, so the agent's answer, result or error, comes back to it
    // unchanged through the chain.
    link.to_agent(std::move(request));
    return true;
}

}  // namespace tolvane::agent::sandbox_tools
