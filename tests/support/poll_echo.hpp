#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "proxy/stream.hpp"

// Servers and clients that serve many connections from one thread, for tests that count the threads of
// the process while those connections are open: whatever grows then is the code under test.
namespace tolvane::testing {

// The threads of this process now.
inline std::size_t process_threads() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
    return 0;
}

inline void set_non_blocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Echoes every connection it accepts, all of them on one thread: sends back what it reads and ends its
// side once the peer has ended and everything was sent back.
class PollEcho {
  public:
    explicit PollEcho(proxy::Listener listener)
        : listener_(std::move(listener)), stop_(::eventfd(0, EFD_CLOEXEC)) {
        set_non_blocking(listener_.native_handle());
        thread_ = std::thread([this] { run(); });
    }
    // On 127.0.0.1 at a free port.
    PollEcho() : PollEcho(must(proxy::listen_loopback(0))) {}
    // On a Unix-domain socket at `path`.
    explicit PollEcho(const std::filesystem::path& path) : PollEcho(must(proxy::listen_unix(path))) {}

    ~PollEcho() {
        std::uint64_t one = 1;
        (void)::write(stop_, &one, sizeof one);
        thread_.join();
        for (auto& [fd, peer] : peers_) ::close(fd);
        ::close(stop_);
    }

    std::uint16_t port() {
        auto port = proxy::bound_port(listener_);
        if (!port) throw std::runtime_error(port.error().text());
        return *port;
    }

  private:
    struct Peer {
        std::string pending;
        bool ended = false;
    };

    static proxy::Listener must(std::expected<proxy::Listener, proxy::IoError> listener) {
        if (!listener) throw std::runtime_error(listener.error().text());
        return std::move(*listener);
    }

    void run() {
        for (;;) {
            std::vector<pollfd> watched = {{stop_, POLLIN, 0}, {listener_.native_handle(), POLLIN, 0}};
            for (auto& [fd, peer] : peers_) {
                short events = 0;
                if (!peer.ended && peer.pending.size() < (1u << 20)) events |= POLLIN;
                if (!peer.pending.empty()) events |= POLLOUT;
                watched.push_back({fd, events, 0});
            }
            if (::poll(watched.data(), watched.size(), 10'000) < 0 && errno != EINTR) return;
            if (watched[0].revents) return;
            if (watched[1].revents & POLLIN) {
                for (int fd; (fd = ::accept4(listener_.native_handle(), nullptr, nullptr,
                                             SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
                    peers_.emplace(fd, Peer{});
            }
            for (std::size_t i = 2; i < watched.size(); ++i) serve(watched[i]);
        }
    }

    void serve(const pollfd& ready) {
        auto found = peers_.find(ready.fd);
        if (found == peers_.end() || ready.revents == 0) return;
        Peer& peer = found->second;
        char buffer[65536];
        if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(ready.fd, buffer, sizeof buffer, 0);
            if (n > 0) peer.pending.append(buffer, static_cast<std::size_t>(n));
            if (n == 0) peer.ended = true;
            if (n < 0 && errno != EAGAIN && errno != EINTR) return drop(found);
        }
        if (!peer.pending.empty()) {
            ssize_t n = ::send(ready.fd, peer.pending.data(), peer.pending.size(), MSG_NOSIGNAL);
            if (n > 0) peer.pending.erase(0, static_cast<std::size_t>(n));
            if (n < 0 && errno != EAGAIN && errno != EINTR) return drop(found);
        }
        if (peer.ended && peer.pending.empty()) drop(found);
    }

    void drop(std::map<int, Peer>::iterator found) {
        ::shutdown(found->first, SHUT_WR);
        ::close(found->first);
        peers_.erase(found);
    }

    proxy::Listener listener_;
    int stop_;
    std::map<int, Peer> peers_;
    std::thread thread_;
};

// Sends `payload` on every connection at once, ends sending on each once it is all out, and reads each
// to its end, all on the calling thread. Gives what came back on each, in order, and calls `sample`
// after every round of the loop.
template <class Sample>
std::vector<std::string> exchange_all(std::vector<proxy::Connection>& connections, const std::string& payload,
                                      Sample sample, std::chrono::seconds limit = std::chrono::seconds(60)) {
    struct Side {
        std::size_t sent = 0;
        bool ended = false;
        std::string got;
        bool done = false;
    };
    std::vector<Side> sides(connections.size());
    for (auto& connection : connections) set_non_blocking(connection.native_handle());
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<pollfd> watched;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            if (sides[i].done) continue;
            short events = POLLIN;
            if (!sides[i].ended) events |= POLLOUT;
            watched.push_back({connections[i].native_handle(), events, 0});
            which.push_back(i);
        }
        if (watched.empty() || std::chrono::steady_clock::now() > deadline) break;
        if (::poll(watched.data(), watched.size(), 1000) < 0 && errno != EINTR) break;
        for (std::size_t k = 0; k < watched.size(); ++k) {
            Side& side = sides[which[k]];
            int fd = watched[k].fd;
            if (watched[k].revents & POLLOUT && !side.ended) {
                ssize_t n = ::send(fd, payload.data() + side.sent, payload.size() - side.sent, MSG_NOSIGNAL);
                if (n > 0) side.sent += static_cast<std::size_t>(n);
                if (side.sent == payload.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    ::shutdown(fd, SHUT_WR);
                    side.ended = true;
                }
            }
            if (watched[k].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[65536];
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n > 0) side.got.append(buffer, static_cast<std::size_t>(n));
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) side.done = true;
            }
        }
        sample();
    }
    std::vector<std::string> got;
    for (auto& side : sides) got.push_back(std::move(side.got));
    return got;
}

}  // namespace tolvane::testing
