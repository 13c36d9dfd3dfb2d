#include "proxy/tool_bridge.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "proxy/carry.hpp"

namespace tolvane::proxy {

namespace asio = boost::asio;

namespace {

// One bridge connection waiting for the tool servers' port, for at most the bridge's limit.
class Waiting : public std::enable_shared_from_this<Waiting> {
  public:
    Waiting(std::shared_ptr<PortSlot> slot, Connection& connection, Held held,
            std::chrono::milliseconds limit)
        : strand_(strand_for(connection)),
          connection_(adopt(connection, strand_)),
          timer_(strand_),
          held_(std::move(held)),
          slot_(std::move(slot)),
          limit_(limit) {}

    void start() {
        asio::dispatch(strand_, [self = shared_from_this()] {
            std::optional<std::uint16_t> port;
            {
                std::lock_guard lock(self->slot_->mutex);
                port = self->slot_->port;
                if (!port) {
                    self->id_ = self->slot_->next_waiting++;
                    std::weak_ptr<Waiting> weak = self;
                    self->slot_->waiting.emplace(*self->id_, [weak] {
                        if (auto waiting = weak.lock())
                            asio::post(waiting->strand_, [waiting] { waiting->settle(); });
                    });
                }
            }
            if (port) return self->go(*port);
            self->timer_.expires_after(self->limit_);
            self->timer_.async_wait([self](const boost::system::error_code& error) {
                if (!error) self->settle();
            });
        });
    }

  private:
    // Woken by `reach` or by the end of the wait: the slot holds the port now, or never will.
    void settle() {
        if (settled_) return;
        settled_ = true;
        timer_.cancel();
        std::optional<std::uint16_t> port;
        {
            std::lock_guard lock(slot_->mutex);
            if (id_) slot_->waiting.erase(*id_);
            port = slot_->port;
        }
        if (port) return go(*port);
        boost::system::error_code ignored;
        connection_.close(ignored);
    }

    void go(std::uint16_t port) {
        settled_ = true;
        forward(std::move(connection_), loopback_endpoint(port), [held = std::move(held_)] {});
    }

    Strand strand_;
    Connection connection_;
    asio::steady_timer timer_;
    Held held_;
    std::shared_ptr<PortSlot> slot_;
    std::chrono::milliseconds limit_;
    std::optional<std::uint64_t> id_;
    bool settled_ = false;
};

}  // namespace

void ToTools::answer(Connection connection, Held held) const {
    std::make_shared<Waiting>(tools, connection, std::move(held), wait_limit)->start();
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
    std::map<std::uint64_t, std::function<void()>> woken;
    {
        std::lock_guard lock(tools_->mutex);
        tools_->port = port;
        woken.swap(tools_->waiting);
    }
    for (auto& [id, wake] : woken) wake();
}

}  // namespace tolvane::proxy
