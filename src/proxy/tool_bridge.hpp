#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "proxy/listening.hpp"
#include "proxy/stream.hpp"

// The tool bridge: a sandboxed agent reaches its session's tool servers through a loopback port (and a
// Unix-domain socket) known before the session exists. Connections wait until the session names the
// tool servers' real port, then are piped to it byte for byte.
//
//     auto bridge = std::make_shared<ToolBridge>(std::move(*ToolBridge::start()));
//     // rewrite the agent's tool-server addresses to bridge->port(); once a request names the real one:
//     bridge->reach(real_port);
namespace tolvane::proxy {

// How long a bridge connection waits for the tool servers' port.
inline constexpr std::chrono::milliseconds TOOL_WAIT{30'000};

// Where bridge connections go: empty until the first `reach`, then the latest port given. Connections
// that arrive before it wait on the event loop; `reach` wakes each of them.
struct PortSlot {
    std::mutex mutex;
    std::optional<std::uint16_t> port;
    std::map<std::uint64_t, std::function<void()>> waiting;
    std::uint64_t next_waiting = 0;
};

// The answerer of bridge connections; every connection shares the one slot.
class ToTools final : public Answer {
  public:
    std::shared_ptr<PortSlot> tools;
    std::chrono::milliseconds wait_limit = TOOL_WAIT;

    void answer(Connection connection, Held held) const override;
};

class ToolBridge {
  public:
    // Starts the listener pair "tools" with an empty slot. The folder goes in `parent`; `wait_limit`
    // bounds how long a connection waits for `reach`.
    [[nodiscard]] static std::expected<ToolBridge, IoError> start(
        const std::filesystem::path& parent = std::filesystem::temp_directory_path(),
        std::chrono::milliseconds wait_limit = TOOL_WAIT);

    // Sends waiting and later connections to `port`; pipes already open stay where they are.
    void reach(std::uint16_t port);

    std::uint16_t port() const { return listening_.port(); }
    const std::filesystem::path& socket() const { return listening_.socket(); }

  private:
    ToolBridge(Listening listening, std::shared_ptr<PortSlot> tools)
        : listening_(std::move(listening)), tools_(std::move(tools)) {}

    Listening listening_;
    std::shared_ptr<PortSlot> tools_;
};

}  // namespace tolvane::proxy
