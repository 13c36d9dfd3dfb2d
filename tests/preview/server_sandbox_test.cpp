#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include "preview/servers/host.hpp"
#include "sandbox/confined.hpp"
#include "sandbox/seatbelt.hpp"
#include "servers_support.hpp"
#include "support/host_marker.hpp"

namespace {

using tolvane::models::Readiness;
using tolvane::preview::servers::ServerHost;
using tolvane::testing::Confined;
using namespace tolvane::testing::servers;

// Servers under bubblewrap, in a world of the test's own (home and temporary folder).
class Sandboxed : public ::testing::Test {
  protected:
    void SetUp() override {
        auto found = Confined::bubblewrap();
        if (!found) GTEST_SKIP() << "bubblewrap isn't installed here";
        // The task's git worktree, inside the test's world.
        worktree = world.task.worktree->path;
        if (auto reason = Confined::cannot_confine(*found, tolvane::sandbox::Mounts::writable_at(worktree)))
            GTEST_SKIP() << *reason;
        host = ServerHost::make(*found, quick_limits());
    }

    std::vector<ServerStatus> start_ready() {
        auto started = host->start(world.project, world.task);
        EXPECT_TRUE(started) << started.error().text();
        auto ready = host->wait_ready(world.task.id, 10s);
        EXPECT_TRUE(ready) << ready.error().text();
        return ready ? *ready : std::vector<ServerStatus>{};
    }

    Confined confined;
    World world;
    fs::path worktree;
    std::shared_ptr<ServerHost> host;
};

TEST_F(Sandboxed, AServerGetsAPidFileInItsPrivateTemporaryFolderAndAServiceNone) {
    const std::string say = "echo \"pidfile=[${PIDFILE-none}]\"; echo up; exec sleep 30";
    world.project.servers = {sh_server("web", say), sh_server("db", say, Readiness::Output{"up"}, true)};
    auto ready = start_ready();
    ASSERT_EQ(ready.size(), 2u);
    auto expected = tolvane::sandbox::seatbelt::private_tmp(worktree) / "web.pid";
    EXPECT_NE(ready[0].output.find("pidfile=[" + expected.string() + "]"), std::string::npos)
        << ready[0].output;
    EXPECT_NE(ready[1].output.find("pidfile=[none]"), std::string::npos) << ready[1].output;

    // A project variable of that name takes its place.
    host->stop(world.task.id);
    world.project.env["PIDFILE"] = "/tmp/mine.pid";
    ready = start_ready();
    EXPECT_NE(ready[0].output.find("pidfile=[/tmp/mine.pid]"), std::string::npos) << ready[0].output;
}

TEST_F(Sandboxed, TheWrapperEndsWithTheServersStatus) {
    world.project.servers = {sh_server("web", "echo up; exit 7")};
    ASSERT_TRUE(host->start(world.project, world.task));
    ASSERT_TRUE(eventually([&] { return host->statuses(world.task.id)[0].state.is_exited(); }, 10'000ms));
    EXPECT_EQ(host->statuses(world.task.id)[0].state.how, "exited with status 7");
}

// A server whose program the shell inside can't find or run is refused at its start with the reason, as
// an unconfined start is, instead of starting a wrapper that ends at once; one that it finds, by its path
// in the worktree or on the PATH, starts.
TEST_F(Sandboxed, AProgramThatCannotRunIsRefusedAtItsStartWithTheReason) {
    tolvane::testing::write_file(worktree / "bin/serve", "#!/bin/sh\necho up\nexec sleep 30\n");
    fs::permissions(worktree / "bin/serve", fs::perms::owner_all);
    tolvane::testing::write_file(worktree / "bin/plain", "echo up\n");
    struct Case {
        std::string command;
        std::vector<std::string> args;
        std::optional<std::string> refused;
    } cases[] = {
        {"/no/such/program", {}, "No such file or directory"},
        {"no-such-program-anywhere", {}, "No such file or directory"},
        {"bin/plain", {}, "Permission denied"},
        {"bin/serve", {}, std::nullopt},
        {"sh", {"-c", "echo up; exec sleep 30"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        world.project.servers = {ServerDefinition{.name = "web",
                                                  .command = c.command,
                                                  .args = c.args,
                                                  .ready = Readiness::Output{"up"},
                                                  .ports = {}}};
        auto started = host->start(world.project, world.task);
        if (c.refused) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().text(), "can't run `" + c.command + "`: " + *c.refused);
            EXPECT_TRUE(host->statuses(world.task.id).empty());
        } else {
            ASSERT_TRUE(started) << started.error().text();
            auto ready = host->wait_ready(world.task.id, 10s);
            EXPECT_TRUE(ready) << ready.error().text();
            host->stop(world.task.id);
        }
    }
}

TEST_F(Sandboxed, StoppingSendsTheTerminateSignalToTheServerBelowTheWrapper) {
    world.project.servers = {sh_server("web",
                                       "trap 'echo term > stopped; exit 0' TERM; echo up; "
                                       "while :; do sleep 0.05; done")};
    auto ready = start_ready();
    ASSERT_EQ(ready.size(), 1u);
    host->stop(world.task.id);
    // It ended on its own terms within the grace: the trap ran.
    EXPECT_TRUE(eventually([&] { return read_text(worktree / "stopped") == "term\n"; }));
}

// A server runs the worktree's code in a network of its own: the board reaches it on its port through
// the listener that leads in, and it reaches no listener of the host's, not even on loopback, and no
// abstract socket of the host's (a session bus, a display, another program's tool listener).
TEST_F(Sandboxed, AServerHasANetworkOfItsOwnWithOnlyItsPortLedOut) {
    auto python3 = python();
    if (!python3) GTEST_SKIP() << "python3 isn't installed here";
    fs::path relay = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-sandbox-relay";
    if (!fs::is_regular_file(relay)) GTEST_SKIP() << "the relay program isn't built";
    auto found = Confined::bubblewrap();
    found->relay = relay;
    host = ServerHost::make(*found, quick_limits());

    // The host's own listeners: one on loopback and one abstract socket.
    tolvane::process::Fd tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(tcp.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(tcp.get(), 4), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(tcp.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int host_port = ntohs(address.sin_port);
    tolvane::process::Fd abstract(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un named{};
    named.sun_family = AF_UNIX;
    const std::string name = "tolvane-test-" + std::to_string(::getpid());
    std::memcpy(named.sun_path + 1, name.data(), name.size());
    ASSERT_EQ(::bind(abstract.get(), reinterpret_cast<sockaddr*>(&named),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    ASSERT_EQ(::listen(abstract.get(), 4), 0);

    auto server = http_server("web", *python3);
    // Before serving, the server tries the host's listeners and writes what it reached.
    server.args[2] =
        "import socket\n"
        "out = []\n"
        "for family, target in ((socket.AF_INET, ('127.0.0.1', " +
        std::to_string(host_port) + ")), (socket.AF_UNIX, '\\0" + name +
        "')):\n"
        "    s = socket.socket(family)\n"
        "    try:\n"
        "        s.connect(target)\n"
        "        out.append('reached')\n"
        "    except OSError:\n"
        "        out.append('refused')\n"
        "open('reached.txt', 'w').write(' '.join(out))\n" +
        server.args[2];
    world.project.servers = {server};
    auto ready = start_ready();
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(read_text(worktree / "reached.txt"), "refused refused");
    EXPECT_LT(::accept(tcp.get(), nullptr, nullptr), 0);
    EXPECT_LT(::accept(abstract.get(), nullptr, nullptr), 0);
    host->stop(world.task.id);
}

// The sockets a server's relay makes for its ports lie in a folder the server may write. A server that
// puts a link there to a socket of the host's (a container daemon's, the session bus) must not get the
// board to connect to it for the clients of its port: the board connects only to a socket there itself.
TEST_F(Sandboxed, TheBoardNeverFollowsALinkTheServerPutsWhereItsPortsSocketWas) {
    fs::path relay = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-sandbox-relay";
    TOLVANE_NEEDS(fs::is_regular_file(relay), "the relay program isn't built");
    auto found = Confined::bubblewrap();
    found->relay = relay;
    host = ServerHost::make(*found, quick_limits());

    // A host socket that greets whoever connects.
    fs::path banner_socket = confined.root() / "daemon.sock";
    tolvane::process::Fd daemon(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, banner_socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(daemon.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(daemon.get(), 4), 0);
    std::atomic<bool> greeted{false};
    std::jthread greeter([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd ready{.fd = daemon.get(), .events = POLLIN, .revents = 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            tolvane::process::Fd client(::accept(daemon.get(), nullptr, nullptr));
            if (!client) continue;
            greeted = true;
            (void)!::write(client.get(), "DAEMON-BANNER", 13);
        }
    });

    // The relay has made its socket before the server starts; the server swaps it for a link.
    world.project.servers = {
        sh_server("web", "s=/tmp/tolvane-served/tolvane-port-$PORT.sock; rm -f \"$s\"; ln -s '" +
                             banner_socket.string() + "' \"$s\" && echo up; exec sleep 30")};
    auto ready = start_ready();
    ASSERT_EQ(ready.size(), 1u);

    tolvane::process::Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in port{};
    port.sin_family = AF_INET;
    port.sin_port = htons(ready[0].port);
    port.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&port), sizeof port), 0);
    timeval wait{.tv_sec = 3, .tv_usec = 0};
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char read[64] = {};
    ssize_t got = ::recv(client.get(), read, sizeof read - 1, 0);
    EXPECT_LE(got, 0) << "read through the port: " << read;
    EXPECT_FALSE(greeted);
    host->stop(world.task.id);
}

// A project's variables are the server's inside, never the environment of the wrapper outside.
TEST_F(Sandboxed, AProjectsLoaderVariableNeverRunsCodeOutsideTheServersSandbox) {
    fs::path marker = confined.root() / "outside/marker";
    auto library = tolvane::testing::marker_library(confined.root() / "outside", marker);
    TOLVANE_NEEDS(library, "no C compiler to build the marking library");
    world.project.env["LD_PRELOAD"] = library->string();
    world.project.env["GREETING"] = "hello";
    world.project.servers = {sh_server("web", "echo \"greeting=$GREETING\"; echo up; exec sleep 30")};
    auto ready = start_ready();
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_NE(ready[0].output.find("greeting=hello"), std::string::npos) << ready[0].output;
    EXPECT_FALSE(fs::exists(marker)) << "ran outside in: " << read_text(marker);
    host->stop(world.task.id);
}

}  // namespace
