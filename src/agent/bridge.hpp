#pragma once

// The proxy that points a sandboxed adapter's tool-server addresses at its tool bridge.
//
// The tool servers listen on a loopback port the sandboxed adapter can't reach; the bridge's port it
// can. In the requests that open a session, each "http://127.0.0.1:{port}/..." address becomes the
// bridge's port, and the bridge is told the port it replaced before the request goes on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/protocol/acp.hpp"
#include "proxy/tool_bridge.hpp"

namespace tolvane::agent::sandbox_tools {

using protocol::Json;

// Rewrites, in place, the loopback HTTP addresses under "mcpServers" of a session request's
// parameters to `bridge_port`; the port of the last address rewritten, none when none was.
std::optional<std::uint16_t> point_at_bridge(Json& params, std::uint16_t bridge_port);

// Where the proxy sends the ports it replaces: the tool bridge, or a test's record of calls.
class BridgeTarget {
  public:
    virtual ~BridgeTarget() = default;
    virtual std::uint16_t port() const = 0;
    virtual void reach(std::uint16_t port) = 0;
};

// The tool bridge of an adapter connection as a target; the proxy is its only owner.
class SharedBridge final : public BridgeTarget {
  public:
    explicit SharedBridge(std::shared_ptr<proxy::ToolBridge> bridge) : bridge_(std::move(bridge)) {}
    std::uint16_t port() const override { return bridge_->port(); }
    void reach(std::uint16_t port) override { bridge_->reach(port); }

  private:
    std::shared_ptr<proxy::ToolBridge> bridge_;
};

inline constexpr std::string_view TOOLS_THROUGH_BRIDGE = "tolvane::agent::sandbox_tools::ToolsThroughBridge";
inline constexpr std::string_view SANDBOX_TOOLS = "tolvane-sandbox-tools";

// Rewrites "session/new", "session/load" and "session/resume" from the client side; every other
// message passes unchanged.
class ToolsThroughBridge final : public protocol::Proxy {
  public:
    explicit ToolsThroughBridge(std::shared_ptr<BridgeTarget> bridge) : bridge_(std::move(bridge)) {}
    explicit ToolsThroughBridge(std::shared_ptr<proxy::ToolBridge> bridge)
        : bridge_(std::make_shared<SharedBridge>(std::move(bridge))) {}

    std::string type_name() const override { return std::string(TOOLS_THROUGH_BRIDGE); }
    bool handle(const Json& message, protocol::Side from, protocol::ProxyLink& link) override;

  private:
    std::shared_ptr<BridgeTarget> bridge_;
};

}  // namespace tolvane::agent::sandbox_tools
