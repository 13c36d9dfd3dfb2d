#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "process/process.hpp"

// The one DevTools connection to a running Chromium, over the pair of pipes it was started with (each
// message JSON text ending with a NUL byte): calls numbered and matched with their replies, events handed
// to the listeners of their session, and a pump thread that alone touches the pipes. No port is opened,
// so only the board, which holds the pipes, can drive the browser.
namespace tolvane::preview::browser {

using Json = nlohmann::ordered_json;

// A failure of the preview browser: one plain sentence the caller passes on unchanged.
struct BrowserError {
    std::string message;
    // Only a call whose time limit ran out sets it; a screenshot tries again then.
    bool timed_out = false;

    std::string text() const { return message; }
};

// Calls wait this long unless their caller says otherwise.
inline constexpr std::uint64_t CALL_LIMIT_SECONDS = 30;

// A one-way channel: values sent from one side, received in order on the other. The stream ends once
// every `Sender` is gone and what was sent has been received.
template <class T>
class Channel {
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<T> values;
        bool ended = false;
    };

  public:
    class Sender {
      public:
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() {
            if (!state_) return;
            std::lock_guard guard(state_->lock);
            state_->ended = true;
            state_->changed.notify_all();
        }
        void send(T value) {
            std::lock_guard guard(state_->lock);
            state_->values.push_back(std::move(value));
            state_->changed.notify_all();
        }

      private:
        std::shared_ptr<State> state_;
    };

    class Receiver {
      public:
        Receiver() : state_(std::make_shared<State>()) { state_->ended = true; }
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

        // The next value, waiting at most until `deadline`; none when the stream has ended or the
        // deadline passed first (`ended` tells which).
        std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
            std::unique_lock guard(state_->lock);
            state_->changed.wait_until(guard, deadline,
                                       [&] { return !state_->values.empty() || state_->ended; });
            if (state_->values.empty()) return std::nullopt;
            T value = std::move(state_->values.front());
            state_->values.pop_front();
            return value;
        }
        std::optional<T> try_receive() { return receive_until(std::chrono::steady_clock::now()); }
        // True once nothing more can come.
        bool ended() const {
            std::lock_guard guard(state_->lock);
            return state_->ended && state_->values.empty();
        }

      private:
        std::shared_ptr<State> state_;
    };

    static std::pair<std::unique_ptr<Sender>, Receiver> make() {
        auto state = std::make_shared<State>();
        return {std::make_unique<Sender>(state), Receiver(state)};
    }
};

// Handles the events of one session: the method and the parameters (null when the event had none).
using EventHandler = std::function<void(const std::string& method, const Json& params)>;

class Wire;

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // Takes the pipe the browser reads its calls from and the one it answers on, and starts the pump. The
    // connection lives as long as someone holds it; once the last holder lets go the pump writes what is
    // queued, closes the pipe to the browser (which then quits) and ends.
    [[nodiscard]] static std::expected<std::shared_ptr<Connection>, BrowserError> open(
        process::Fd to_browser, process::Fd from_browser);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends one call and waits at most `limit_seconds` for its reply: the result, or "{method}: {error}".
    [[nodiscard]] std::expected<Json, BrowserError> call_within(const std::optional<std::string>& session,
                                                                std::string_view method, Json params,
                                                                std::uint64_t limit_seconds);
    // Queues one call and returns at once; its reply, if any, is dropped.
    void send(const std::optional<std::string>& session, std::string_view method, Json params);
    // Registers a handler for the events of `session` (none: the events without a session).
    std::uint64_t listen(std::optional<std::string> session, EventHandler handler);
    // Removes the listener with that id; an id no listener has changes nothing.
    void unlisten(std::uint64_t id);

    // Takes the next id and writes the message: {"id","method","params"[,"sessionId"]}, compact.
    std::pair<std::uint64_t, std::string> message(const std::optional<std::string>& session,
                                                  std::string_view method, Json params);

    // "the browser has closed", with the recorded reason in parentheses when there is one.
    std::string closed_error() const;
    // Whether the pump has ended: the browser is gone.
    bool closed() const { return closed_.load(); }

  private:
    friend class Wire;
    struct Reply;
    struct Listener {
        std::optional<std::string> session;
        std::uint64_t id;
        EventHandler handler;
    };

    explicit Connection(std::shared_ptr<Wire> wire);

    // Called by the pump thread.
    void deliver(const std::string& text);
    void finish(std::string reason);

    std::shared_ptr<Wire> wire_;  // the outgoing queue and the pipes behind it
    std::atomic<std::uint64_t> next_id_{1};
    std::mutex pending_lock_;
    std::map<std::uint64_t, std::shared_ptr<Reply>> pending_;
    std::mutex listeners_lock_;
    std::vector<Listener> listeners_;
    mutable std::mutex reason_lock_;
    std::optional<std::string> closed_reason_;
    std::atomic<bool> closed_{false};
    std::thread pump_;
};

// Image data from Chromium: a JSON string is standard base64 (padding required, no stray bits); any other
// value gives no bytes. Bad base64 gives "Chromium sent an image that can't be read: {}".
[[nodiscard]] std::expected<std::string, BrowserError> decode(const Json& data);

// Writes the value as compact JSON; text that is not UTF-8 is replaced rather than refused.
std::string compact(const Json& value);

}  // namespace tolvane::preview::browser
