// Connection slots are kept for each sandbox: a task that holds more connections than its slots, from
// inside the real sandbox, leaves another sandbox's connections answered, and the process's ceiling
// stands above them all.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "proxy/listening.hpp"
#include "proxy/port_bridges.hpp"
#include "proxy/proxy.hpp"
#include "proxy/tool_bridge.hpp"
#include "sandbox/bubblewrap.hpp"
#include "sandbox/confined.hpp"
#include "sandbox/egress.hpp"
#include "sandbox/environment.hpp"
#include "support/agent_road.hpp"
#include "support/eventually.hpp"
#include "support/poll_echo.hpp"

namespace tolvane::proxy {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opens COUNT connections to 127.0.0.1 at PORT and holds them until the file DONE appears (a minute at
// most), having written how many it opened into READY.
constexpr std::string_view HOLD = R"(
import os, socket, sys, time
port, count, ready, done = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
held = []
for i in range(count):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=20)
    except OSError as e:
        sys.exit("connection %d: %s" % (i, e))
    held.append(s)
with open(ready + ".new", "w") as f:
    f.write(str(len(held)))
os.rename(ready + ".new", ready)
end = time.time() + 60
while not os.path.exists(done) and time.time() < end:
    time.sleep(0.05)
)";

// Sends "ping" to 127.0.0.1 at PORT and prints what comes back.
constexpr std::string_view ASK = R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20)
s.sendall(b"ping")
s.shutdown(socket.SHUT_WR)
got = b""
try:
    while True:
        piece = s.recv(4096)
        if not piece:
            break
        got += piece
except OSError:
    pass
print("answer:" + got.decode())
)";

// Opens COUNT connections to the bridged port's socket in BATCHES child processes, each in user and
// mount namespaces of its own where it can make them, and tells how many the far end answered (an
// echoed byte) rather than closed at once, and whether the namespaces were made.
constexpr std::string_view FLOOD_FROM_NAMESPACES = R"(
import os, socket, subprocess, sys, time
if sys.argv[1] == "child":
    path, count, ready, done = sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
    held, served = [], 0
    for i in range(count):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(20)
        s.connect(path)
        try:
            s.sendall(b"x")
            if s.recv(1) == b"x":
                served += 1
        except OSError:
            pass
        held.append(s)
    with open(ready + ".new", "w") as f:
        f.write(str(served))
    os.rename(ready + ".new", ready)
    end = time.time() + 60
    while not os.path.exists(done) and time.time() < end:
        time.sleep(0.05)
    sys.exit(0)
path, count, batches, folder = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
done = os.path.join(folder, "done")
made = subprocess.run(["unshare", "-Um", "true"], capture_output=True).returncode == 0
children, readies = [], []
for b in range(batches):
    ready = os.path.join(folder, "ready-%d" % b)
    readies.append(ready)
    command = [sys.executable, sys.argv[0], "child", path, str(count // batches), ready, done]
    children.append(subprocess.Popen((["unshare", "-Um"] if made else []) + command))
    end = time.time() + 60
    while not os.path.exists(ready) and time.time() < end:
        time.sleep(0.05)
served = sum(int(open(r).read()) for r in readies if os.path.exists(r))
open(done, "w").close()
for child in children:
    child.wait()
print("served:%d namespaces:%s" % (served, "made" if made else "refused"))
)";

class SandboxSlotsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto found = testing::Confined::bubblewrap();
        std::optional<std::string> reason;
        if (!found) reason = "bubblewrap isn't installed here";
        if (!reason && !fs::exists("/usr/bin/python3")) reason = "python3 isn't installed here";
        std::optional<fs::path> relay;
        if (!reason) {
            relay = sandbox::find_relay(fs::path(TOLVANE_BINARY_DIR) / "tests" / "tolvane_tests");
            if (!relay) reason = "the relay program isn't built";
        }
        if (!reason) {
            sandbox = *found;
            sandbox.relay = *relay;
            fs::create_directories(world.root() / "probe");
            reason = testing::Confined::cannot_confine(sandbox,
                                                       sandbox::Mounts::writable_at(world.root() / "probe"));
        }
        if (reason) {
            if (testing::under_ci()) FAIL() << "can't run under CI: " << *reason;
            GTEST_SKIP() << *reason;
        }
    }

    // A sandbox of its own for each call, as the board starts one: its folder writable, its network the
    // relay's, which leads `port` out through the bridges of `egress` (and the tool bridge's port
    // through `bridge`).
    process::RunOutput in_sandbox(const std::string& name, std::uint16_t port, const sandbox::Egress& egress,
                                  std::optional<sandbox::BridgeEnd> bridge, std::string_view script,
                                  std::vector<std::string> args) {
        fs::path folder = world.root() / name;
        fs::create_directories(folder);
        testing::write_file(folder / "script.py", std::string(script));
        auto mounts = sandbox::Mounts::writable_at(folder);
        mounts.with_network({"localhost:" + std::to_string(port)});
        mounts.bridge = bridge;
        args.insert(args.begin(), (folder / "script.py").string());
        auto wrapped = sandbox.wrap(mounts, "/usr/bin/python3", args, egress);
        auto command = sandbox::confined_command(wrapped);
        command.new_session = true;
        auto ran = process::run_until(command, 90s);
        if (!ran) return process::RunOutput{.out = "", .err = ran.error().message(), .finished = false};
        return *ran;
    }

    // One sandbox holds `flooding` connections to `port` while another asks through it once; what the
    // second was answered.
    std::string answered_beside_a_flood(std::uint16_t port, const sandbox::Egress& egress,
                                        std::optional<sandbox::BridgeEnd> bridge, std::size_t flooding) {
        fs::path ready = world.root() / "flooding" / "ready";
        fs::path done = world.root() / "flooding" / "done";
        fs::create_directories(ready.parent_path());
        std::atomic<bool> ended{false};
        std::thread flood([&] {
            auto ran =
                in_sandbox("flooding", port, egress, bridge, HOLD,
                           {std::to_string(port), std::to_string(flooding), ready.string(), done.string()});
            EXPECT_TRUE(ran.finished && process::succeeded(ran.status)) << ran.out << ran.err;
            ended = true;
        });
        testing::eventually([&] { return fs::exists(ready) || ended.load(); }, 60s);
        bool held = fs::exists(ready);
        std::string answer;
        if (held) {
            EXPECT_EQ(testing::read_file(ready), std::to_string(flooding));
            // The flooding sandbox's connections have all been accepted and counted by now.
            std::this_thread::sleep_for(1s);
            auto asked = in_sandbox("asking", port, egress, bridge, ASK, {std::to_string(port)});
            EXPECT_TRUE(asked.finished) << asked.err;
            answer = asked.out;
        }
        testing::write_file(done);
        flood.join();
        EXPECT_TRUE(held) << "the flooding sandbox never held its connections";
        return answer;
    }

    testing::Confined world;
    sandbox::Sandbox sandbox;
};

TEST_F(SandboxSlotsTest, OneSandboxsFloodOfAPortBridgeLeavesAnothersAnswered) {
    testing::PollEcho server;
    fs::create_directories(world.root() / "bridges");
    PortBridges bridges(world.root() / "bridges");
    sandbox::Egress egress(proxies(), bridges);
    EXPECT_EQ(answered_beside_a_flood(server.port(), egress, std::nullopt, PORT_BRIDGE_CONNECTION_LIMIT + 44),
              "answer:ping\n");
}

TEST_F(SandboxSlotsTest, OneSandboxsFloodOfAToolBridgeLeavesAnothersAnswered) {
    testing::PollEcho server;
    auto bridge = ToolBridge::start(world.root());
    ASSERT_TRUE(bridge) << bridge.error().text();
    bridge->reach(server.port());
    fs::create_directories(world.root() / "bridges");
    PortBridges bridges(world.root() / "bridges");
    sandbox::Egress egress(proxies(), bridges);
    sandbox::BridgeEnd end{bridge->socket(), bridge->port()};
    EXPECT_EQ(answered_beside_a_flood(bridge->port(), egress, end, CONNECTION_LIMIT + 44), "answer:ping\n");
}

// Namespaces of its own would make each of a sandbox's processes a sandbox of its own to the slots,
// each with a full set: one sandbox once held tens of thousands of connections that way.
TEST_F(SandboxSlotsTest, ASandboxCantTakeMoreSlotsThroughNamespacesItMakes) {
    testing::PollEcho server;
    fs::create_directories(world.root() / "bridges");
    PortBridges bridges(world.root() / "bridges");
    sandbox::Egress egress(proxies(), bridges);
    constexpr std::size_t batches = 3;
    const std::size_t flooding = PORT_BRIDGE_CONNECTION_LIMIT + 44;
    fs::path folder = world.root() / "flooding";
    auto ran = in_sandbox("flooding", server.port(), egress, std::nullopt, FLOOD_FROM_NAMESPACES,
                          {"parent", sandbox::bubblewrap::port_socket(server.port()),
                           std::to_string(flooding), std::to_string(batches), folder.string()});
    ASSERT_TRUE(ran.finished && process::succeeded(ran.status)) << ran.out << ran.err;
    EXPECT_EQ(ran.out, "served:" + std::to_string(PORT_BRIDGE_CONNECTION_LIMIT) + " namespaces:refused\n")
        << ran.err;
}

TEST(ConnectionSlots, EverySandboxsSlotsAreTheProcesssToo) {
    auto ceiling = std::make_shared<ConnectionSlots>(5);
    ConnectionSlots first(3, ceiling);
    ConnectionSlots second(3, ceiling);
    // Each sandbox up to its own limit...
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(first.take());
    EXPECT_FALSE(first.take());
    // ... and all of them together up to the process's.
    EXPECT_TRUE(second.take());
    EXPECT_TRUE(second.take());
    EXPECT_FALSE(second.take());
    EXPECT_EQ(second.used(), 2u);
    EXPECT_EQ(ceiling->used(), 5u);
    first.give_back();
    EXPECT_TRUE(second.take());
    EXPECT_EQ(ceiling->used(), 5u);
}

}  // namespace
}  // namespace tolvane::proxy
