#include "preview/browser/connection.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <variant>

#include "models/json.hpp"

namespace tolvane::preview::browser {

namespace asio = boost::asio;

namespace {

// Whole-page screenshots of tall pages at a high scale are large; anything beyond this is no image.
constexpr std::uint64_t MESSAGE_LIMIT = 512ull * 1024 * 1024;
// A time limit beyond this is as good as none, and keeps the deadline from overflowing.
constexpr std::uint64_t LONGEST_LIMIT_SECONDS = 10ull * 365 * 24 * 3600;
// Each message on the pipes ends with this byte, which JSON text never holds.
constexpr char END_OF_MESSAGE = '\0';

// A browser that has gone closes its end of the calls' pipe: writing to it must fail the write with
// EPIPE rather than kill the whole program with SIGPIPE. A disposition the program set itself is left
// alone.
void keep_broken_pipes_from_killing() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) != 0) return;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
}

}  // namespace

// The two pipes and the outgoing queue. Any thread queues; only the pump thread, running `io`, touches
// the pipes. The pump reads and writes together, so a queued message goes out as soon as the pipe takes
// it.
class Wire {
  public:
    Wire(process::Fd to_browser, process::Fd from_browser)
        : to_browser_(io, to_browser.release()), from_browser_(io, from_browser.release()) {}

    asio::io_context io;

    // False once the pump has ended or the connection's holders are gone.
    bool enqueue(std::string text) {
        {
            std::lock_guard guard(lock_);
            if (ended_ || released_) return false;
            text += END_OF_MESSAGE;
            queue_.push_back(std::move(text));
        }
        asio::post(io, [this] { flush(); });
        return true;
    }

    // The connection's last holder let go: what is queued still goes out, then the pipe to the browser
    // closes, which tells it to quit.
    void release() {
        {
            std::lock_guard guard(lock_);
            released_ = true;
        }
        asio::post(io, [this] { flush(); });
    }

    // The pump thread's body.
    void run(std::weak_ptr<Connection> owner) {
        owner_ = std::move(owner);
        read();
        flush();
        io.run();
        boost::system::error_code ignored;
        to_browser_.close(ignored);
        from_browser_.close(ignored);
    }

  private:
    void read() {
        asio::async_read_until(
            from_browser_, asio::dynamic_buffer(incoming_, MESSAGE_LIMIT), END_OF_MESSAGE,
            [this](boost::system::error_code error, std::size_t length) { on_read(error, length); });
    }

    void on_read(boost::system::error_code error, std::size_t length) {
        if (finished_) return;
        if (error) {
            if (error == asio::error::eof)
                end("Chromium closed the connection");
            else
                end(fmt::format("can't read from Chromium: {}", error.message()));
            return;
        }
        std::string text = incoming_.substr(0, length - 1);
        incoming_.erase(0, length);
        auto connection = owner_.lock();
        if (!connection) {
            end("it was closed");
            return;
        }
        connection->deliver(text);
        if (!finished_) read();
    }

    void flush() {
        if (finished_ || writing_) return;
        std::unique_lock guard(lock_);
        if (!queue_.empty()) {
            current_ = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            writing_ = true;
            asio::async_write(to_browser_, asio::buffer(current_),
                              [this](boost::system::error_code error, std::size_t) {
                                  writing_ = false;
                                  if (finished_) return;
                                  if (error) {
                                      end(fmt::format("can't send to Chromium: {}", error.message()));
                                      return;
                                  }
                                  flush();
                              });
            return;
        }
        if (!released_) return;
        guard.unlock();
        end("it was closed");
    }

    void end(std::string reason) {
        if (finished_) return;
        finished_ = true;
        {
            std::lock_guard guard(lock_);
            ended_ = true;
        }
        if (auto connection = owner_.lock()) connection->finish(std::move(reason));
        boost::system::error_code ignored;
        to_browser_.close(ignored);
        from_browser_.close(ignored);
        io.stop();
    }

    std::mutex lock_;  // guards the queue and the two flags below
    std::deque<std::string> queue_;
    bool released_ = false;
    bool ended_ = false;

    // The pump thread's own.
    asio::posix::stream_descriptor to_browser_;
    asio::posix::stream_descriptor from_browser_;
    std::weak_ptr<Connection> owner_;
    std::string incoming_;
    std::string current_;
    bool writing_ = false;
    bool finished_ = false;
};

struct Connection::Reply {
    std::mutex lock;
    std::condition_variable arrived;
    // The result, or Chromium's error message.
    std::optional<std::variant<Json, std::string>> value;
    bool dropped = false;  // the pump ended before a reply came
};

std::expected<std::shared_ptr<Connection>, BrowserError> Connection::open(process::Fd to_browser,
                                                                          process::Fd from_browser) {
    if (!to_browser || !from_browser)
        return std::unexpected(BrowserError{"can't connect to Chromium's DevTools: no pipe to it"});
    keep_broken_pipes_from_killing();
    // Nothing the board starts later may inherit them: the pipe's end is how the browser learns to quit.
    for (int fd : {to_browser.get(), from_browser.get()}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto wire = std::make_shared<Wire>(std::move(to_browser), std::move(from_browser));
    std::shared_ptr<Connection> connection(new Connection(wire));
    connection->pump_ = std::thread(
        [wire, owner = std::weak_ptr<Connection>(connection)]() mutable { wire->run(std::move(owner)); });
    return connection;
}

Connection::Connection(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}

Connection::~Connection() {
    wire_->release();
    if (!pump_.joinable()) return;
    // The pump lets go of its last reference on its own thread at times; it then finishes alone.
    if (pump_.get_id() == std::this_thread::get_id())
        pump_.detach();
    else
        pump_.join();
}

std::pair<std::uint64_t, std::string> Connection::message(const std::optional<std::string>& session,
                                                          std::string_view method, Json params) {
    std::uint64_t id = next_id_.fetch_add(1);
    Json message = Json::object();
    message["id"] = id;
    message["method"] = method;
    message["params"] = params.is_null() ? Json::object() : std::move(params);
    if (session) message["sessionId"] = *session;
    return {id, compact(message)};
}

std::expected<Json, BrowserError> Connection::call_within(const std::optional<std::string>& session,
                                                          std::string_view method, Json params,
                                                          std::uint64_t limit_seconds) {
    if (closed()) return std::unexpected(BrowserError{closed_error()});
    auto [id, text] = message(session, method, std::move(params));
    auto reply = std::make_shared<Reply>();
    {
        std::lock_guard guard(pending_lock_);
        pending_[id] = reply;
    }
    auto forget = [&] {
        std::lock_guard guard(pending_lock_);
        pending_.erase(id);
    };
    if (!wire_->enqueue(std::move(text))) {
        forget();
        return std::unexpected(BrowserError{closed_error()});
    }
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::seconds(std::min(limit_seconds, LONGEST_LIMIT_SECONDS));
    std::unique_lock guard(reply->lock);
    reply->arrived.wait_until(guard, deadline, [&] { return reply->value.has_value() || reply->dropped; });
    if (reply->value) {
        if (auto* error = std::get_if<std::string>(&*reply->value))
            return std::unexpected(BrowserError{fmt::format("{}: {}", method, *error)});
        return std::move(std::get<Json>(*reply->value));
    }
    if (reply->dropped) return std::unexpected(BrowserError{closed_error()});
    guard.unlock();
    forget();
    return std::unexpected(
        BrowserError{fmt::format("Chromium didn't answer {} within {}s", method, limit_seconds), true});
}

void Connection::send(const std::optional<std::string>& session, std::string_view method, Json params) {
    auto [id, text] = message(session, method, std::move(params));
    (void)wire_->enqueue(std::move(text));  // a closed wire fails every later call, which reports it
}

std::uint64_t Connection::listen(std::optional<std::string> session, EventHandler handler) {
    std::uint64_t id = next_id_.fetch_add(1);
    std::lock_guard guard(listeners_lock_);
    listeners_.push_back(Listener{std::move(session), id, std::move(handler)});
    return id;
}

void Connection::unlisten(std::uint64_t id) {
    std::vector<Listener> removed;  // their handlers are destroyed after the lock is let go
    std::lock_guard guard(listeners_lock_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        if (it->id == id) {
            removed.push_back(std::move(*it));
            it = listeners_.erase(it);
        } else {
            ++it;
        }
    }
}

std::string Connection::closed_error() const {
    std::lock_guard guard(reason_lock_);
    if (!closed_reason_) return "the browser has closed";
    return fmt::format("the browser has closed ({})", *closed_reason_);
}

void Connection::deliver(const std::string& text) {
    Json parsed = models::parse_bounded<Json>(text);
    if (parsed.is_discarded() || !parsed.is_object()) return;
    if (auto id = parsed.find("id"); id != parsed.end() && id->is_number_unsigned()) {
        std::lock_guard guard(pending_lock_);
        auto entry = pending_.find(id->get<std::uint64_t>());
        if (entry == pending_.end()) return;
        auto reply = std::move(entry->second);
        pending_.erase(entry);
        std::lock_guard reply_guard(reply->lock);
        if (auto error = parsed.find("error"); error != parsed.end()) {
            std::string message = "unknown error";
            if (error->is_object())
                if (auto text = error->find("message"); text != error->end() && text->is_string())
                    message = text->get<std::string>();
            reply->value = std::move(message);
        } else if (auto result = parsed.find("result"); result != parsed.end()) {
            reply->value = std::move(*result);
        } else {
            reply->value = Json(nullptr);
        }
        reply->arrived.notify_all();
        return;
    }
    auto method = parsed.find("method");
    if (method == parsed.end() || !method->is_string()) return;
    std::optional<std::string> session;
    if (auto id = parsed.find("sessionId"); id != parsed.end() && id->is_string())
        session = id->get<std::string>();
    auto params = parsed.find("params");
    const Json none;
    const Json& given = params == parsed.end() ? none : *params;
    const std::string& name = method->get_ref<const std::string&>();
    std::lock_guard guard(listeners_lock_);
    for (auto& listener : listeners_) {
        if (listener.session != session) continue;
        try {
            listener.handler(name, given);
        } catch (...) {
            // A faulty handler must not take the connection down with it.
        }
    }
}

void Connection::finish(std::string reason) {
    {
        std::lock_guard guard(reason_lock_);
        closed_reason_ = std::move(reason);
    }
    closed_.store(true);
    std::lock_guard guard(pending_lock_);
    for (auto& [id, reply] : pending_) {
        std::lock_guard reply_guard(reply->lock);
        reply->dropped = true;
        reply->arrived.notify_all();
    }
    pending_.clear();
}

std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard base64 with its closing "=" required and the bits after the last byte all zero.
std::expected<std::string, std::string> base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected("invalid input length");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        bool last = at + 4 == text.size();
        std::array<int, 4> values{};
        int padding = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            char c = text[at + i];
            if (c == '=' && last && i >= 2) {
                ++padding;
                values[i] = 0;
                continue;
            }
            if (padding > 0 || (values[i] = sextet(c)) < 0)
                return std::unexpected(fmt::format("invalid symbol {} at offset {}",
                                                   static_cast<int>(static_cast<unsigned char>(c)), at + i));
        }
        std::uint32_t bits = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        if (padding == 2 && (values[1] & 0x0f) != 0)
            return std::unexpected(fmt::format("invalid last symbol at offset {}", at + 1));
        if (padding == 1 && (values[2] & 0x03) != 0)
            return std::unexpected(fmt::format("invalid last symbol at offset {}", at + 2));
        out += static_cast<char>((bits >> 16) & 0xff);
        if (padding < 2) out += static_cast<char>((bits >> 8) & 0xff);
        if (padding < 1) out += static_cast<char>(bits & 0xff);
    }
    return out;
}

}  // namespace

std::expected<std::string, BrowserError> decode(const Json& data) {
    if (!data.is_string()) return std::string();
    auto bytes = base64(data.get_ref<const std::string&>());
    if (!bytes)
        return std::unexpected(
            BrowserError{fmt::format("Chromium sent an image that can't be read: {}", bytes.error())});
    return std::move(*bytes);
}

}  // namespace tolvane::preview::browser
