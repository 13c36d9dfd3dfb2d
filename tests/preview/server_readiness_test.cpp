#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "preview/servers/readiness.hpp"
#include "servers_support.hpp"

namespace {

using tolvane::preview::servers::answers_http;
using tolvane::preview::servers::command_succeeds;
using tolvane::preview::servers::free_ports;
using tolvane::preview::servers::let_go;
using namespace tolvane::testing::servers;

// A listener in the test process that answers each connection with `reply` once it has read the request's
// head (or, with `silent`, holds the connection open without a word until it is destroyed).
class Listener {
  public:
    Listener(std::string reply, bool silent = false, bool ipv6 = false)
        : reply_(std::move(reply)), silent_(silent) {
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        if (ipv6) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_storage storage{};
        socklen_t size;
        if (ipv6) {
            auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
            address->sin6_family = AF_INET6;
            address->sin6_addr = in6addr_loopback;
            size = sizeof *address;
        } else {
            auto* address = reinterpret_cast<sockaddr_in*>(&storage);
            address->sin_family = AF_INET;
            address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof *address;
        }
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), size) == 0 && ::listen(fd_, 8) == 0;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &size);
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
        if (bound_) thread_ = std::thread([this] { serve(); });
    }
    ~Listener() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }

    bool bound() const { return bound_; }
    std::uint16_t port() const { return port_; }
    std::string request() {
        std::lock_guard guard(lock_);
        return request_;
    }

  private:
    void serve() {
        std::vector<int> held;
        while (!stopping_) {
            pollfd watched{fd_, POLLIN, 0};
            if (::poll(&watched, 1, 20) <= 0) continue;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (silent_) {
                held.push_back(client);
                continue;
            }
            std::string head;
            char buffer[1024];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                head.append(buffer, got);
            }
            {
                std::lock_guard guard(lock_);
                request_ = head;
            }
            (void)!::write(client, reply_.data(), reply_.size());
            ::close(client);
        }
        for (int client : held) ::close(client);
    }

    std::string reply_;
    bool silent_;
    int fd_ = -1;
    bool bound_ = false;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::string request_;
    std::thread thread_;
};

TEST(HttpReadiness, AnyHttpReplyCountsWhateverItsStatus) {
    struct Case {
        std::string reply;
        bool answered;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nhello", true},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", true},
        {"HTTP/1.1 500 Internal Server Error\r\n\r\n" + std::string(100'000, 'x'), true},
        {"HTTP", false},  // the reply ends before its fifth byte
        {"SSH-2.0-OpenSSH_9.2\r\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 30));
        Listener listener(c.reply);
        ASSERT_TRUE(listener.bound());
        EXPECT_EQ(answers_http(listener.port(), "/health?full=1", std::chrono::seconds(2)), c.answered);
        EXPECT_EQ(listener.request(), "GET /health?full=1 HTTP/1.0\r\nHost: 127.0.0.1:" +
                                          std::to_string(listener.port()) + "\r\n\r\n");
    }
}

TEST(HttpReadiness, NoAnswerFromAClosedPortASilentListenerOrOneOnlyOnIpv6) {
    auto ports = free_ports(1);
    ASSERT_TRUE(ports);
    ports->listeners.clear();
    EXPECT_FALSE(answers_http(ports->ports[0], "/", std::chrono::milliseconds(200)));

    Listener silent("", true);
    ASSERT_TRUE(silent.bound());
    EXPECT_FALSE(answers_http(silent.port(), "/", std::chrono::milliseconds(200)));

    Listener ipv6("HTTP/1.0 200 OK\r\n\r\n", false, true);
    if (!ipv6.bound()) GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_FALSE(answers_http(ipv6.port(), "/", std::chrono::milliseconds(200)));
}

TEST(FreePorts, AreDistinctAndHeldUntilLetGo) {
    auto ports = free_ports(3);
    ASSERT_TRUE(ports) << ports.error().message();
    ASSERT_EQ(ports->ports.size(), 3u);
    ASSERT_EQ(ports->listeners.size(), 3u);
    const auto& p = ports->ports;
    EXPECT_NE(p[0], p[1]);
    EXPECT_NE(p[1], p[2]);
    EXPECT_NE(p[0], p[2]);
    // Another start choosing at the same moment, or anything else binding, can't take a port that was
    // handed out and not yet served on; once let go, it is the server's to bind.
    for (auto port : p) {
        SCOPED_TRACE(port);
        auto taken = tolvane::proxy::listen_loopback(port);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().code.value(), EADDRINUSE);
    }
    ports->listeners.clear();
    for (auto port : p) EXPECT_TRUE(tolvane::proxy::listen_loopback(port)) << port;
    EXPECT_TRUE(free_ports(0)->ports.empty());
}

// A server outside the sandbox binds its ports some time after they are let go; meanwhile the system
// would give them to the next start as readily as any other (a few of these 300 on most runs).
TEST(FreePorts, LetGoToAServerTheyAreGivenToNoOtherStart) {
    auto first = free_ports(300);
    ASSERT_TRUE(first) << first.error().message();
    let_go(*first);
    EXPECT_TRUE(first->listeners.empty());
    auto next = free_ports(300);
    ASSERT_TRUE(next) << next.error().message();
    std::set<std::uint16_t> given(first->ports.begin(), first->ports.end());
    for (auto port : next->ports) EXPECT_FALSE(given.contains(port)) << port << " was given twice";
}

TEST(CommandReadiness, SucceedsOnlyOnStatusZeroInTheWorkspaceWithItsVariables) {
    TempDir dir;
    write_text(dir / "marker", "");
    struct Case {
        const char* what;
        std::string command;
        std::vector<std::string> args;
        bool succeeds;
    };
    const Case cases[] = {
        {"status 0", "sh", {"-c", "exit 0"}, true},
        {"status 1", "sh", {"-c", "exit 1"}, false},
        {"runs in the directory", "sh", {"-c", "test -f marker"}, true},
        {"gets the variables", "sh", {"-c", "test \"$PORT\" = 4100"}, true},
        {"can't be found", "no-such-readiness-program", {}, false},
        {"runs past its limit", "sleep", {"30"}, false},
        {"standard input is empty", "sh", {"-c", "read line"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(command_succeeds(c.command, c.args, dir.path(), {{"PORT", "4100"}},
                                   std::chrono::milliseconds(500)),
                  c.succeeds);
    }
}

TEST(CommandReadiness, AProgramStillRunningAtTheLimitIsKilledWithItsGroup) {
    TempDir dir;
    // The program leaves its pid behind and would run for a long time.
    EXPECT_FALSE(command_succeeds("sh", {"-c", "echo $$ > pid; exec sleep 30"}, dir.path(), {},
                                  std::chrono::milliseconds(300)));
    pid_t pid = std::stoi(read_text(dir / "pid"));
    EXPECT_TRUE(eventually([&] { return !alive(pid); }));
}

}  // namespace
