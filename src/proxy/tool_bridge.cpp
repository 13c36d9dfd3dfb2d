#include "proxy/tool_bridge.hpp"

namespace tolvane::proxy {

void ToTools::answer(Connection connection) const {
    std::optional<std::uint16_t> port;
    {
        std::unique_lock lock(tools->mutex);
        tools->set.wait_until(lock, std::chrono::steady_clock::now() + wait_limit,
                              [&] { return tools->port.has_value(); });
        port = tools->port;
    }
    if (!port) return;
    auto servers = connect_loopback(*port);
    if (!servers) return;
    (void)pipe(connection, *servers);
}

std::expected<ToolBridge, IoError> ToolBridge::start(const std::filesystem::path& parent,
                                                     std::chrono::milliseconds wait_limit) {
    auto tools = std::make_shared<PortSlot>();
    auto answerer = std::make_shared<ToTools>();
    answerer->tools = tools;
    answerer->wait_limit = wait_limit;
    auto listening = Listening::start("tools", std::move(answerer), parent);
    if (!listening) return std::unexpected(listening.error());
    return ToolBridge(std::move(*listening), std::move(tools));
}

void ToolBridge::reach(std::uint16_t port) {
    {
        std::lock_guard lock(tools_->mutex);
        tools_->port = port;
    }
    tools_->set.notify_all();
}

}  // namespace tolvane::proxy
