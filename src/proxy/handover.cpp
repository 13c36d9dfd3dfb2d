/*
 * Passes a connected TCP socket across a Unix-domain connection: `hand_over` sends one marker byte
 * with the descriptor attached, and `read_first` sorts what arrives first into a handed socket,
 * plain bytes, a refusal, an end or a retry. Neither call waits for the peer. A received
 * descriptor becomes a connection only if `connected_tcp` accepts it; otherwise it is closed
 * before returning.
 */
#include "proxy/handover.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tolvane::proxy {

namespace {

// Gives -1 when the query fails, which matches none of the values `connected_tcp` accepts, so a
// failed query counts as a refusal.
int socket_option(int fd, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, name, &value, &size) != 0 || size != sizeof value) return -1;
    return value;
}

FirstRead just(FirstRead::Kind kind, std::size_t got = 0) {
    FirstRead read;
    read.kind = kind;
    read.got = got;
    return read;
}

}  // namespace

bool connected_tcp(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    int domain = socket_option(fd, SO_DOMAIN);
    if (domain != AF_INET && domain != AF_INET6) return false;
    if (socket_option(fd, SO_TYPE) != SOCK_STREAM || socket_option(fd, SO_PROTOCOL) != IPPROTO_TCP)
        return false;
    // A listening socket has no peer to carry bytes to.
    if (socket_option(fd, SO_ACCEPTCONN) != 0) return false;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

bool hand_over(Connection& via, Connection& handed) {
    // On a stream socket, ancillary data needs at least one byte of real data to travel with.
    char byte = HANDOVER_BYTE;
    iovec part{&byte, 1};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    // The kernel duplicates the descriptor for the receiver; `handed` stays open here, still owned
    // by the caller.
    int fd = handed.native_handle();
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    for (;;) {
        ssize_t sent = ::sendmsg(via.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        // A full send buffer returns false as well, since the call doesn't wait.
        return sent == 1;
    }
}

FirstRead read_first(Connection& from, std::span<char> buffer) {
    iovec part{buffer.data(), buffer.size()};
    // Room for one descriptor: more than one arrives truncated and is refused.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    ssize_t got;
    do {
        // Close-on-exec is set as the descriptor arrives, leaving no gap in which another thread's
        // fork and exec could inherit it.
        got = ::recvmsg(from.native_handle(), &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return just((errno == EAGAIN || errno == EWOULDBLOCK) ? FirstRead::Kind::Again
                                                              : FirstRead::Kind::Ended);

    std::vector<int> received;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // With 8-byte alignment, padding lets two descriptors fit: (24 - 16) / 4 = 2. The size
        // check below then refuses them.
        std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            received.push_back(fd);
        }
    }
    // Testing `got == 1` first keeps `buffer[0]` from being read when nothing arrived.
    bool one_socket = received.size() == 1 && (message.msg_flags & MSG_CTRUNC) == 0 && got == 1 &&
                      buffer[0] == HANDOVER_BYTE && connected_tcp(received[0]);
    if (one_socket) {
        int domain = socket_option(received[0], SO_DOMAIN);
        Connection handed(blocking_context());
        boost::system::error_code error;
        handed.assign(boost::asio::generic::stream_protocol(domain, IPPROTO_TCP), received[0], error);
        // `handed` owns the descriptor now, so this return must come before the closing loop;
        // after a failed assign it is still ours to close.
        if (!error) return {.kind = FirstRead::Kind::Handed, .got = 0, .handed = std::move(handed)};
    }
    for (int fd : received) ::close(fd);
    if (!received.empty() || (message.msg_flags & MSG_CTRUNC) != 0) return just(FirstRead::Kind::Refused);
    if (got == 0) return just(FirstRead::Kind::Ended);
    // The marker without a descriptor is refused, so ordinary traffic can't begin with that byte.
    if (buffer[0] == HANDOVER_BYTE) return just(FirstRead::Kind::Refused);
    return just(FirstRead::Kind::Bytes, static_cast<std::size_t>(got));
}

}  // namespace tolvane::proxy
