#include "proxy/listening.hpp"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

namespace tolvane::proxy {

bool ConnectionSlots::take() {
    std::lock_guard lock(mutex_);
    if (used_ >= limit_) return false;
    ++used_;
    return true;
}

void ConnectionSlots::give_back() {
    std::lock_guard lock(mutex_);
    --used_;
}

void raise_descriptor_limit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
}

namespace {

// Failures that pass once descriptors, memory or threads are free again.
bool exhausted(const boost::system::error_code& error) {
    int code = error.value();
    return error.category() == boost::system::system_category() &&
           (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM);
}

}  // namespace

AcceptLoop::AcceptLoop(Listener listener, std::shared_ptr<const Answer> answerer,
                       std::shared_ptr<ConnectionSlots> slots)
    : listener_(std::move(listener)), answerer_(std::move(answerer)), slots_(std::move(slots)) {
    thread_ = std::thread([this] { run(); });
}

AcceptLoop::~AcceptLoop() {
    {
        // Shutting a listening socket down wakes the accept blocked on it with an error.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (!closed_) ::shutdown(listener_.native_handle(), SHUT_RDWR);
    }
    thread_.join();
}

void AcceptLoop::run() {
    using namespace std::chrono_literals;
    constexpr auto longest_pause = 1000ms;
    auto pause = 10ms;
    auto back_off = [&] {
        // A pause that a stop cuts short: the listener's shutdown makes it readable.
        pollfd ready{.fd = listener_.native_handle(), .events = POLLIN, .revents = 0};
        ::poll(&ready, 1, static_cast<int>(pause.count()));
        pause = std::min(pause * 2, longest_pause);
    };
    for (;;) {
        Connection connection(blocking_context());
        boost::system::error_code error;
        listener_.accept(connection, error);
        if (error == boost::asio::error::interrupted) continue;
        if (error && exhausted(error)) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) break;
            }
            back_off();
            continue;
        }
        if (error) break;
        pause = 10ms;
        if (slots_ && !slots_->take()) continue;  // closed as it goes out of scope
        try {
            std::thread([answerer = answerer_, slots = slots_, connection = std::move(connection)]() mutable {
                try {
                    answerer->answer(std::move(connection));
                } catch (const std::exception&) {
                    // The connection closes with the thread; nobody is waiting to hear why.
                }
                if (slots) slots->give_back();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to serve it: this connection closes and the loop waits for threads to end.
            if (slots_) slots_->give_back();
            back_off();
        }
    }
    std::lock_guard lock(mutex_);
    boost::system::error_code ignored;
    listener_.close(ignored);
    closed_ = true;
}

std::expected<Listening, IoError> Listening::start(std::string_view name,
                                                   std::shared_ptr<const Answer> answerer,
                                                   const std::filesystem::path& parent) {
    std::string pattern = (parent / ("tolvane-" + std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected(
            IoError{"make a private folder in " + parent.string(), {errno, std::system_category()}});

    raise_descriptor_limit();
    Listening made;
    made.dir_ = pattern;
    made.socket_ = made.dir_ / (std::string(name) + ".sock");
    // From here on a failure leaves through `made`, whose destructor removes the folder.
    auto unix_listener = listen_unix(made.socket_);
    if (!unix_listener) return std::unexpected(unix_listener.error());
    auto tcp_listener = listen_loopback(0);
    if (!tcp_listener) return std::unexpected(tcp_listener.error());
    auto port = bound_port(*tcp_listener);
    if (!port) return std::unexpected(port.error());
    made.port_ = *port;

    auto slots = std::make_shared<ConnectionSlots>(CONNECTION_LIMIT);
    made.tcp_ = std::make_unique<AcceptLoop>(std::move(*tcp_listener), answerer, slots);
    made.unix_ = std::make_unique<AcceptLoop>(std::move(*unix_listener), std::move(answerer), slots);
    return made;
}

Listening::Listening(Listening&& other) noexcept
    : socket_(std::exchange(other.socket_, {})),
      dir_(std::exchange(other.dir_, {})),
      port_(std::exchange(other.port_, 0)),
      tcp_(std::move(other.tcp_)),
      unix_(std::move(other.unix_)) {}

Listening& Listening::operator=(Listening&& other) noexcept {
    if (this != &other) {
        stop();
        socket_ = std::exchange(other.socket_, {});
        dir_ = std::exchange(other.dir_, {});
        port_ = std::exchange(other.port_, 0);
        tcp_ = std::move(other.tcp_);
        unix_ = std::move(other.unix_);
    }
    return *this;
}

Listening::~Listening() {
    stop();
}

void Listening::stop() {
    tcp_.reset();
    unix_.reset();
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
}

}  // namespace tolvane::proxy
