#include "proxy/stream.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <climits>
#include <future>

#include "lasting.hpp"
#include "proxy/carry.hpp"

namespace tolvane::proxy {

namespace asio = boost::asio;
using boost::asio::ip::tcp;

namespace {

std::error_code system_error(int number) {
    return {number, std::system_category()};
}

std::error_code from_boost(const boost::system::error_code& error) {
    return {error.value(), std::system_category()};
}

}  // namespace

std::string IoError::text() const {
    return fmt::format("can't {}: {}", doing, code.message());
}

asio::io_context& blocking_context() {
    static Lasting<asio::io_context> context;
    return context.get();
}

std::expected<Connection, std::error_code> duplicate(Connection& connection) {
    int fd = ::fcntl(connection.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(system_error(errno));
    int domain = 0;
    socklen_t length = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) {
        int number = errno;
        ::close(fd);
        return std::unexpected(system_error(number));
    }
    Connection copy(blocking_context());
    boost::system::error_code error;
    copy.assign(asio::generic::stream_protocol(domain, 0), fd, error);
    if (error) {
        ::close(fd);
        return std::unexpected(from_boost(error));
    }
    return copy;
}

std::expected<void, IoError> pipe(Connection& a, Connection& b) {
    auto a_copy = duplicate(a);
    if (!a_copy) return std::unexpected(IoError{"duplicate a connection's handle", a_copy.error()});
    auto b_copy = duplicate(b);
    if (!b_copy) return std::unexpected(IoError{"duplicate a connection's handle", b_copy.error()});

    std::promise<void> ended;
    auto over = ended.get_future();
    carry(std::move(*a_copy), std::move(*b_copy), [&ended] { ended.set_value(); });
    over.wait();
    return {};
}

std::expected<Connection, std::error_code> connect_tcp(const tcp::endpoint& endpoint,
                                                       std::optional<std::chrono::milliseconds> limit) {
    tcp::socket socket(blocking_context());
    boost::system::error_code error;
    socket.open(endpoint.protocol(), error);
    if (error) return std::unexpected(from_boost(error));
    if (!limit) {
        socket.connect(endpoint, error);
        if (error) return std::unexpected(from_boost(error));
        return Connection(std::move(socket));
    }

    // A connect with a limit: start it without blocking, then wait for the socket to become writable.
    socket.non_blocking(true, error);
    if (error) return std::unexpected(from_boost(error));
    int fd = socket.native_handle();
    if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(system_error(errno));
        auto deadline = std::chrono::steady_clock::now() + *limit;
        for (;;) {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected(system_error(ETIMEDOUT));
            pollfd watched{fd, POLLOUT, 0};
            int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return std::unexpected(system_error(errno));
            if (ready > 0) break;
        }
        int failure = 0;
        socklen_t length = sizeof failure;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
            return std::unexpected(system_error(errno));
        if (failure != 0) return std::unexpected(system_error(failure));
    }
    socket.non_blocking(false, error);
    if (error) return std::unexpected(from_boost(error));
    return Connection(std::move(socket));
}

std::expected<Connection, std::error_code> connect_loopback(std::uint16_t port) {
    return connect_tcp(tcp::endpoint(asio::ip::address_v4::loopback(), port));
}

std::expected<Connection, std::error_code> connect_unix(const std::filesystem::path& path) {
    if (path.native().size() >= sizeof(sockaddr_un::sun_path))
        return std::unexpected(system_error(ENAMETOOLONG));
    asio::local::stream_protocol::socket socket(blocking_context());
    boost::system::error_code error;
    socket.connect(asio::local::stream_protocol::endpoint(path.native()), error);
    if (error) return std::unexpected(from_boost(error));
    return Connection(std::move(socket));
}

// The relay's fixed tool port inside every sandbox (sandbox/relay.hpp): a port of the board's with the
// same number couldn't be led into a sandbox, so a listener asking for any port never gets it.
constexpr std::uint16_t SANDBOX_TOOL_PORT = 47627;

std::expected<Listener, IoError> listen_loopback(std::uint16_t port) {
    auto listen = [](std::uint16_t number) -> std::expected<Listener, IoError> {
        std::string doing = fmt::format("listen on 127.0.0.1:{}", number);
        tcp::acceptor acceptor(blocking_context());
        boost::system::error_code error;
        acceptor.open(tcp::v4(), error);
        if (!error) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), number), error);
        if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (error) return std::unexpected(IoError{std::move(doing), from_boost(error)});
        return Listener(std::move(acceptor));
    };
    auto listener = listen(port);
    if (port != 0 || !listener) return listener;
    auto bound = bound_port(*listener);
    if (!bound) return std::unexpected(bound.error());
    if (*bound != SANDBOX_TOOL_PORT) return listener;
    // Held while the system is asked again, so that it can't give the same port back.
    return listen(0);
}

std::expected<Listener, IoError> listen_unix(const std::filesystem::path& path) {
    std::string doing = fmt::format("listen on {}", path.string());
    if (path.native().size() >= sizeof(sockaddr_un::sun_path))
        return std::unexpected(IoError{std::move(doing), system_error(ENAMETOOLONG)});
    asio::local::stream_protocol::acceptor acceptor(blocking_context());
    boost::system::error_code error;
    acceptor.open(asio::local::stream_protocol(), error);
    if (!error) acceptor.bind(asio::local::stream_protocol::endpoint(path.native()), error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return std::unexpected(IoError{std::move(doing), from_boost(error)});
    return Listener(std::move(acceptor));
}

std::expected<std::uint16_t, IoError> bound_port(Listener& listener) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(listener.native_handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(IoError{"read the port a listener was given", system_error(errno)});
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return std::unexpected(IoError{"read the port a listener was given", system_error(EAFNOSUPPORT)});
}

bool write_all(Connection& connection, std::string_view bytes) {
    while (!bytes.empty()) {
        boost::system::error_code error;
        std::size_t sent = connection.write_some(asio::buffer(bytes.data(), bytes.size()), error);
        if (error == asio::error::interrupted) continue;
        if (error) return false;
        bytes.remove_prefix(sent);
    }
    return true;
}

std::optional<std::uint16_t> read_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace tolvane::proxy
