#pragma once

// Floods of connections and a lowered descriptor limit, for the listeners' tests.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace tolvane::testing {

// Lowers the soft limit on descriptors to those open now plus `spare`; puts it back when done.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(int spare) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int open = 0;
        for (int fd = 0; fd < 65536 && fd < static_cast<int>(saved_.rlim_cur); ++fd)
            if (::fcntl(fd, F_GETFD) != -1) open = fd + 1;
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(open + spare);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  private:
    rlimit saved_{};
};

// `count` connections to `port` from a child process, which holds them idle until `end`, and tells how
// many the listener closed: once `expect_closed` have and a moment after, or within ten seconds of the
// last one connecting.
class Flood {
  public:
    Flood(std::uint16_t port, int count, int expect_closed = -1)
        : Flood(count, expect_closed, [port] {
              sockaddr_in address{};
              address.sin_family = AF_INET;
              address.sin_port = htons(port);
              address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
              int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
              if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                  ::close(fd);
                  fd = -1;
              }
              return fd;
          }) {}
    // The same to a Unix-domain socket.
    Flood(const std::filesystem::path& socket, int count, int expect_closed = -1)
        : Flood(count, expect_closed, [path = socket.string()] {
              sockaddr_un address{};
              address.sun_family = AF_UNIX;
              if (path.size() >= sizeof address.sun_path) return -1;
              std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
              int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
              if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                  ::close(fd);
                  fd = -1;
              }
              return fd;
          }) {}

  private:
    template <class Dial>
    Flood(int count, int expect_closed, Dial dial) {
        int report[2], hold[2];
        if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0)
            throw std::runtime_error("pipes");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("cannot fork");
        if (pid_ == 0) {
            ::close(report[0]);
            ::close(hold[1]);
            // Only system calls from here on: the parent's threads aren't here.
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            std::vector<pollfd> sockets;
            sockets.reserve(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                int fd = dial();
                if (fd < 0) break;
                sockets.push_back({fd, POLLIN, 0});
            }
            // Counts the connections the far end closes: until `expect_closed` have (and a moment more,
            // to see any beyond them), or for ten seconds.
            auto now_ms = [] {
                timespec at{};
                ::clock_gettime(CLOCK_MONOTONIC, &at);
                return static_cast<long long>(at.tv_sec) * 1000 + at.tv_nsec / 1'000'000;
            };
            int closed = 0;
            long long deadline = now_ms() + 10'000;
            bool extra_wait = false;
            for (long long now = now_ms(); now < deadline; now = now_ms()) {
                if (!extra_wait && expect_closed >= 0 && closed >= expect_closed) {
                    deadline = now + 300;
                    extra_wait = true;
                }
                ::poll(sockets.data(), sockets.size(), static_cast<int>(deadline - now));
                for (pollfd& socket : sockets) {
                    if (socket.fd < 0 || socket.revents == 0) continue;
                    char byte;
                    if (::recv(socket.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                        // A closed socket would wake every poll with its hang-up: poll skips it from now
                        // on (it closes with the process).
                        socket.fd = -1;
                        ++closed;
                    }
                    socket.revents = 0;
                }
            }
            int numbers[2] = {static_cast<int>(sockets.size()), closed};
            (void)!::write(report[1], numbers, sizeof numbers);
            char ignored;
            (void)!::read(hold[0], &ignored, 1);  // until the parent lets go
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(hold[0]);
        report_ = report[0];
        hold_ = hold[1];
    }

  public:
    ~Flood() { end(); }

    // Whether the child has connected and counted; `connected` and `closed` are known from then.
    bool counted() {
        if (counted_) return true;
        pollfd ready{report_, POLLIN, 0};
        if (::poll(&ready, 1, 0) != 1) return false;
        int numbers[2] = {0, 0};
        if (::read(report_, numbers, sizeof numbers) == sizeof numbers) {
            connected = numbers[0];
            closed = numbers[1];
        }
        counted_ = true;
        return true;
    }

    // Closes every connection of the flood.
    void end() {
        if (pid_ <= 0) return;
        ::close(hold_);
        ::close(report_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    int connected = 0;
    int closed = 0;

  private:
    pid_t pid_ = -1;
    int report_ = -1;
    int hold_ = -1;
    bool counted_ = false;
};

}  // namespace tolvane::testing
