#include "proxy/listening.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

namespace tolvane::proxy {

AcceptLoop::AcceptLoop(Listener listener, std::shared_ptr<const Answer> answerer)
    : listener_(std::move(listener)), answerer_(std::move(answerer)) {
    thread_ = std::thread([this] { run(); });
}

AcceptLoop::~AcceptLoop() {
    {
        // Shutting a listening socket down wakes the accept blocked on it with an error.
        std::lock_guard lock(mutex_);
        if (!closed_) ::shutdown(listener_.native_handle(), SHUT_RDWR);
    }
    thread_.join();
}

void AcceptLoop::run() {
    for (;;) {
        Connection connection(blocking_context());
        boost::system::error_code error;
        listener_.accept(connection, error);
        if (error == boost::asio::error::interrupted) continue;
        if (error) break;
        try {
            std::thread([answerer = answerer_, connection = std::move(connection)]() mutable {
                try {
                    answerer->answer(std::move(connection));
                } catch (const std::exception&) {
                    // The connection closes with the thread; nobody is waiting to hear why.
                }
            }).detach();
        } catch (const std::system_error&) {
            // No thread to serve it: the connection closes and the loop ends, as on a failed accept,
            // rather than taking the whole process down.
            break;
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

    made.tcp_ = std::make_unique<AcceptLoop>(std::move(*tcp_listener), answerer);
    made.unix_ = std::make_unique<AcceptLoop>(std::move(*unix_listener), std::move(answerer));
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
