// A confined network under bubblewrap, for real: the relay inside, the proxy, the port bridges and the
// tool bridge outside, every socket in the test's own folder.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "models/ids.hpp"
#include "proxy/carry.hpp"
#include "proxy/port_bridges.hpp"
#include "proxy/proxy.hpp"
#include "proxy/tool_bridge.hpp"
#include "sandbox/bubblewrap.hpp"
#include "sandbox/confined.hpp"
#include "sandbox/relay.hpp"
#include "sandbox/seatbelt.hpp"
#include "support/loopback.hpp"
#include "support/poll_echo.hpp"
#include "support/sandbox_folders.hpp"
#include "support/tls_origin.hpp"

namespace tolvane::sandbox {
namespace {

namespace fs = std::filesystem;
using tolvane::testing::Confined;
using tolvane::testing::Origin;
using tolvane::testing::TlsOrigin;

// SetUp skips a test unless bubblewrap is found, the relay program is built and a trial
// confinement works, and a skip there keeps the body from running. The bodies can therefore take
// `sandbox`, with its relay filled in, and the folder `work` as ready.
class ConfinedNetwork : public ::testing::Test {
  protected:
    void SetUp() override {
        auto found = Confined::bubblewrap();
        if (!found) GTEST_SKIP() << "bubblewrap isn't installed here";
        fs::path relay = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-sandbox-relay";
        if (!fs::is_regular_file(relay)) GTEST_SKIP() << "the relay program isn't built";
        sandbox = *found;
        sandbox.relay = relay;
        work = world.root() / "work";
        fs::create_directories(work);
        // The trial uses a network list, empty but given, as the tests do, and it comes after the
        // relay's path is set, because that list is what brings the relay into the wrap.
        if (auto reason = Confined::cannot_confine(sandbox, Mounts::writable_at(work).with_network({})))
            GTEST_SKIP() << *reason;
    }

    // Runs the script confined with the given ways out.
    process::RunOutput run(const Mounts& mounts, const bubblewrap::Reach& reach, const std::string& script,
                           std::vector<std::string> args = {}) {
        // With `sh -c` the word after the script becomes $0, so "sh" takes that place and the
        // caller's first argument is $1.
        std::vector<std::string> arguments = {"-c", script, "sh"};
        arguments.insert(arguments.end(), args.begin(), args.end());
        auto wrapped = bubblewrap::wrap_through(sandbox, mounts, "/bin/sh", arguments, reach);
        auto command = process::Command::make(wrapped.program.string(), wrapped.arguments);
        // The wrap hands these variables over beside its arguments. A command made from program
        // and arguments alone would start without them.
        for (const auto& [name, value] : wrapped.variables) command.set(name, value);
        auto output = process::run_until(command, std::chrono::seconds(60));
        // An error from run_until becomes an output that isn't finished, with the reason in `err`,
        // so callers have one flag to check.
        if (!output) return process::RunOutput{.out = "", .err = output.error().message(), .finished = false};
        return *output;
    }

    // This owns the folder that `work` and the sockets lie in. The proxies and bridges are locals
    // of the test bodies, so they are gone before the fixture and this folder are.
    Confined world;
    Sandbox sandbox;
    fs::path work;
};

TEST_F(ConfinedNetwork, CurlReachesAnAllowedHostThroughTheProxyAndNoOther) {
    if (!tolvane::testing::have_program("curl")) GTEST_SKIP() << "curl isn't installed";
    TlsOrigin origin("hello from outside");
    std::string project = models::ProjectId::make().to_string();
    // The owner is the project's id with a suffix after a slash, while take_refused is asked at
    // the end with the project alone: refusals are looked up by project, not by the whole owner.
    std::string owner = project + "/abcdef12";
    // The server's own port stands where the other tests pass HTTPS_PORT, so tunnels to the test
    // server are let through.
    auto proxy = proxy::Proxy::start_on({"127.0.0.1"}, origin.port(), owner, world.root());
    ASSERT_TRUE(proxy) << proxy.error().text();

    // The certificate is opened for reading as well, since curl runs confined and has to read it
    // for --cacert.
    auto mounts = Mounts::writable_at(work)
                      .with_network({"127.0.0.1"})
                      .owned_by(owner)
                      .with_readable(TlsOrigin::certificate());
    std::string certificate = TlsOrigin::certificate().string();
    // The first curl prints the body and echo adds its exit status in parentheses. The second
    // one's error goes through grep -o, which leaves just the 403 of the whole message, whatever
    // else curl's wording holds.
    auto output =
        run(mounts, {.proxy_socket = proxy->socket(), .ports = {}},
            // Loopback names are left out of the proxy by NO_PROXY; these must go through it.
            "curl -sS --fail --noproxy '' --cacert \"$1\" \"https://127.0.0.1:$2/\"; echo \" ($?)\"; "
            "curl -sS --noproxy '' --cacert \"$1\" \"https://localhost:$2/\" 2>&1 | grep -o 403",
            {certificate, std::to_string(origin.port())});
    ASSERT_TRUE(output.finished);
    EXPECT_EQ(output.out, "hello from outside (0)\n403\n") << output.err;
    // A count of one shows that the refused request was stopped at the proxy and opened no
    // connection to the server.
    EXPECT_EQ(origin.accepted(), 1);
    EXPECT_EQ(proxy::take_refused(project),
              (std::vector<proxy::RefusedHost>{{"localhost", "localhost:" + std::to_string(origin.port())}}));
}

// Three ports inside lead to two servers outside. The bridged port ends at `service`, while the
// bridge's own port and RELAY_TOOL_PORT both end at `tools`, hence the counts of 1 and 2 at the
// end.
TEST_F(ConfinedNetwork, BridgedPortsAndTheToolBridgeLeadToTheHostsLoopback) {
    Origin service(Origin::echo);
    Origin tools(Origin::echo);
    proxy::PortBridges bridges(world.root() / "ports");
    fs::create_directories(bridges.folder());
    auto service_socket = bridges.open(service.port());
    ASSERT_TRUE(service_socket) << service_socket.error().text();
    auto bridge = proxy::ToolBridge::start(world.root());
    ASSERT_TRUE(bridge) << bridge.error().text();
    // The bridge starts without a destination. This names the loopback port its connections are
    // carried to, so it has to come before the run.
    bridge->reach(tools.port());
    // No host is allowed. The proxy is here for the socket that Reach takes; the script connects
    // straight to the three ports and sends nothing through it.
    auto proxy = proxy::Proxy::start_on({}, proxy::HTTPS_PORT, std::nullopt, world.root());
    ASSERT_TRUE(proxy) << proxy.error().text();

    auto mounts = Mounts::writable_at(work).with_network({"localhost:" + std::to_string(service.port())});
    mounts.bridge = BridgeEnd{.socket = bridge->socket(), .port = bridge->port()};
    // Each port inside: send four bytes, read the echo back.
    const std::string script =
        "for port in \"$@\"; do "
        "  bash -c 'exec 3<>\"/dev/tcp/127.0.0.1/$0\" && printf ping >&3 && head -c 4 <&3' \"$port\" "
        "    || printf fail; echo; "
        "done";
    // The inner bash gets the port as $0, as its script is followed by that one word. `head -c 4`
    // stops after the four echoed bytes, so nothing waits for the server to close. A port that
    // can't be reached prints "fail" on its own line, and the line's place tells which port it
    // was.
    auto output = run(
        mounts, {.proxy_socket = proxy->socket(), .ports = {{service.port(), *service_socket}}}, script,
        {std::to_string(service.port()), std::to_string(bridge->port()), std::to_string(RELAY_TOOL_PORT)});
    ASSERT_TRUE(output.finished);
    EXPECT_EQ(output.out, "ping\nping\nping\n") << output.err;
    EXPECT_EQ(service.accepted(), 1);
    EXPECT_EQ(tools.accepted(), 2);
}

TEST_F(ConfinedNetwork, InsideTheProxyVariablesNameTheRelaysOwnListener) {
    auto proxy = proxy::Proxy::start_on({}, proxy::HTTPS_PORT, std::nullopt, world.root());
    ASSERT_TRUE(proxy) << proxy.error().text();
    auto mounts = Mounts::writable_at(work).with_network({});
    // Both variables are given values that the relay has to replace: neither may be left to lead a
    // program past the relay's listener.
    mounts.env = {{"HTTPS_PROXY", "http://elsewhere:1"}, {"NO_PROXY", "nothing"}};
    auto output = run(mounts, {.proxy_socket = proxy->socket(), .ports = {}},
                      "echo \"$HTTPS_PROXY\"; echo \"$ALL_PROXY\"; echo \"$no_proxy\"");
    ASSERT_TRUE(output.finished);
    // The listener's port isn't known beforehand, so the first printed line is taken as the
    // address and the rest of the expected output is built from it.
    auto url = output.out.substr(0, output.out.find('\n'));
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << output.out << output.err;
    // The address has to be that of the listener inside, not the port the proxy has on the host,
    // which a confined program has no direct way to.
    EXPECT_NE(url, "http://127.0.0.1:" + std::to_string(proxy->port()));
    EXPECT_EQ(output.out, url + "\n" + url + "\nlocalhost,127.0.0.1,::1\n");
}

// What the board does job after job: each run wrapped through the process-wide proxy, one after the
// other, the first run's temporary folder gone before the second starts.
TEST(ConfinedRuns, ASecondRunInTheSameProcessStillReachesTheProxy) {
    auto found = Confined::bubblewrap();
    if (!found) GTEST_SKIP() << "bubblewrap isn't installed here";
    if (!tolvane::testing::have_program("bash")) GTEST_SKIP() << "bash isn't installed";
    fs::path relay = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-sandbox-relay";
    if (!fs::is_regular_file(relay)) GTEST_SKIP() << "the relay program isn't built";
    Sandbox sandbox = *found;
    sandbox.relay = relay;
    // Inside: a plain GET to the proxy named by HTTPS_PROXY gets the proxy's own refusal.
    const std::string script =
        "port=${HTTPS_PROXY##*:}; exec 3<>\"/dev/tcp/127.0.0.1/$port\" || exit 9; "
        "printf 'GET / HTTP/1.1\\r\\n\\r\\n' >&3; tail -c 54 <&3";
    // One owner serves both rounds, so the second wrap asks the process-wide egress for the same
    // owner and host list as the first did, after the folder of the first round has gone.
    std::string owner = models::ProjectId::make().to_string();
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Confined world;  // a TMPDIR of its own, removed after the run
        fs::path work = world.root() / "work";
        fs::create_directories(work);
        if (auto reason = Confined::cannot_confine(sandbox, Mounts::writable_at(work).with_network({})))
            GTEST_SKIP() << *reason;
        auto mounts = Mounts::writable_at(work).with_network({"example.test"}).owned_by(owner);
        // The fixture's `run` hands over a ready socket; this goes through Sandbox::wrap, which
        // gets its proxy from the egress itself.
        auto wrapped = sandbox.wrap(mounts, "/bin/bash", {"-c", script}, Egress::process());
        auto output = process::run_until(process::Command::make(wrapped.program.string(), wrapped.arguments),
                                         std::chrono::seconds(60));
        ASSERT_TRUE(output && output->finished);
        // The sentence is 54 bytes long, the count given to tail, which thereby cuts off the
        // status line and headers before it. As tail prints only at the end of its input, the
        // proxy must also close the connection after answering.
        EXPECT_EQ(output->out, "Tolvane's sandbox only lets HTTPS out, through CONNECT") << output->err;
    }
}

// The script prints one line for each of its three parts: a byte echoed per connection, the
// relay's thread count while all those connections are open, and the number and sum of the bytes
// of a large stream.
TEST_F(ConfinedNetwork, TheRelayCarriesManyConnectionsAndALargeHalfClosedStreamOnFewThreads) {
    for (const char* program : {"bash", "perl"})
        if (!tolvane::testing::have_program(program)) GTEST_SKIP() << program << " isn't installed";
    tolvane::testing::PollEcho outside(world.root() / "echo.sock");
    auto proxy = proxy::Proxy::start_on({}, proxy::HTTPS_PORT, std::nullopt, world.root());
    ASSERT_TRUE(proxy) << proxy.error().text();
    // The relay listens on this port inside. Outside, the number serves only to pair it with the
    // echo's socket in Reach.
    const std::uint16_t port = 4000;
    // Five connections per network thread are more than the limit of net_threads() + 3 checked
    // below, even when net_threads() is 1 (5 against 4). A relay with a thread for each connection
    // would therefore fail.
    const std::size_t connections = 5 * proxy::net_threads();
    // Inside: many connections open at once, each answering through the relay; the relay's threads
    // while they are open; then 8 MiB sent and half-closed while the echo is read back to its end.
    const std::string script = R"(
for i in $(seq "$2"); do exec {fd}<>"/dev/tcp/127.0.0.1/$1" || exit 7; fds+=("$fd"); done
for fd in "${fds[@]}"; do printf p >&"$fd"; done
for fd in "${fds[@]}"; do head -c 1 <&"$fd"; done; echo
grep '^Threads:' "/proc/$PPID/status"
perl -MIO::Socket::INET -e '
  my $s = IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => $ARGV[0]) or exit 8;
  my $block = join("", map { chr(($_ * 7) % 251) } 0 .. 65535);
  my $writer = fork();
  if ($writer == 0) { print $s $block for 1 .. 128; shutdown($s, 1); exit 0; }
  my ($n, $sum) = (0, 0);
  while (my $r = sysread($s, my $buffer, 65536)) { $n += $r; $sum = ($sum + unpack("%32C*", $buffer)) % 4294967296; }
  waitpid($writer, 0);
  print "$n $sum\n";' "$1"
)";
    // The thread count is read from $PPID because the relay is the shell's parent. Perl sends from
    // a forked child while the parent reads: one process that sent everything first could block
    // once the buffers on the way were full of unread echo. shutdown($s, 1) ends only the sending
    // side, so the rest of the echo has to arrive after it.
    auto mounts = Mounts::writable_at(work).with_network({});
    auto wrapped = bubblewrap::wrap_through(
        sandbox, mounts, "/bin/bash",
        {"-c", script, "bash", std::to_string(port), std::to_string(connections)},
        bubblewrap::Reach{.proxy_socket = proxy->socket(), .ports = {{port, world.root() / "echo.sock"}}});
    auto output = process::run_until(process::Command::make(wrapped.program.string(), wrapped.arguments),
                                     std::chrono::seconds(120));
    ASSERT_TRUE(output && output->finished);

    std::uint64_t block_sum = 0;
    // The same formula as in the Perl block, so the expected sum doesn't rest on what was
    // received. 128 blocks of 65536 bytes make 8388608 bytes, and at no more than 250 a byte their
    // sum stays below the modulus 4294967296.
    for (std::uint64_t i = 0; i < 65536; ++i) block_sum += (i * 7) % 251;
    auto lines = output->out;
    std::istringstream read(lines);
    std::string echoes, threads_label, sent;
    std::size_t threads = 0;
    std::getline(read, echoes);
    read >> threads_label >> threads;
    // Reading the number stops before its newline. Without dropping that, the next getline would
    // give an empty line.
    read.ignore();
    std::getline(read, sent);
    EXPECT_EQ(echoes, std::string(connections, 'p')) << output->err;
    EXPECT_EQ(threads_label, "Threads:") << lines;
    EXPECT_LE(threads, 1 + proxy::net_threads() + 2) << lines;
    EXPECT_EQ(sent, fmt::format("{} {}", 128 * 65536, (128 * block_sum) % 4294967296))
        << lines << output->err;
}

// Only the wrapped command is looked at and nothing is started through sandbox-exec, so this runs
// on machines without it too.
TEST(SeatbeltNetwork, TheWrapPointsTheProgramAtTheOwnersProxy) {
    tolvane::testing::TempDir temp;
    tolvane::testing::ScopedEnv env;
    // TMPDIR is set before the wrap, so that the folders made on its behalf land in the test's
    // own. `env` is declared after `temp` and so puts the old value back before the folder goes.
    env.set("TMPDIR", fs::canonical(temp.path()).string());
    Sandbox sandbox{
        .backend = Backend::Seatbelt, .program = "/usr/bin/sandbox-exec", .hidden = {}, .relay = {}};
    auto mounts = Mounts::writable_at(temp.path()).with_network({"example.test"}).owned_by("project-x/1");

    // The only test that starts the process-wide proxy, in this test's own temporary folder.
    auto command = sandbox.wrap(mounts, "/bin/true", {}, Egress::process());
    // Asked with the owner and host list that the wrap had, this gives the port which the
    // variables have to name.
    auto port = proxy::proxy_port_for(std::string("project-x/1"), *mounts.network);
    ASSERT_TRUE(port) << port.error().text();
    std::string url = "http://127.0.0.1:" + std::to_string(*port);
    auto& list = command.arguments;
    for (const char* name : {"HTTPS_PROXY=", "https_proxy=", "HTTP_PROXY=", "http_proxy=", "ALL_PROXY="})
        EXPECT_NE(std::find(list.begin(), list.end(), name + url), list.end()) << name;
    std::string ending = "\n(allow network-outbound\n  (remote ip \"localhost:*\"))\n";
    // On a machine with a Nix daemon the profile has one more rule, for its socket, so the
    // expected ending depends on where the test runs.
    if (fs::exists(seatbelt::NIX_DAEMON_SOCKET))
        ending =
            "\n(allow network-outbound\n  (remote ip \"localhost:*\"))\n(allow network-outbound\n  (literal "
            "\"" +
            seatbelt::quoted(fs::canonical(seatbelt::NIX_DAEMON_SOCKET).string()) + "\"))\n";
    EXPECT_TRUE(list.at(1).ends_with(ending)) << list.at(1);
}

// The proxy a wrap points at is the one its egress starts, and without an egress a restricted network
// gets no proxy at all.
TEST(SeatbeltNetwork, TheWrapTakesItsProxyFromTheEgressItIsGiven) {
    tolvane::testing::TempDir temp;
    tolvane::testing::SandboxFoldersRemoved sandbox_folders(temp.path());
    Sandbox sandbox{
        .backend = Backend::Seatbelt, .program = "/usr/bin/sandbox-exec", .hidden = {}, .relay = {}};
    auto mounts = Mounts::writable_at(temp.path()).with_network({"example.test"}).owned_by("project-y/1");
    // Every match is collected rather than the first, so a variable given twice would show as
    // well.
    auto proxy_variables = [](const WrappedCommand& command) {
        std::vector<std::string> found;
        for (const auto& argument : command.arguments)
            if (argument.starts_with("HTTPS_PROXY=")) found.push_back(argument);
        return found;
    };

    // This registry and these bridges are the test's own, apart from the process-wide ones.
    proxy::Proxies proxies(temp.path());
    proxy::PortBridges bridges(temp.path());
    auto command = sandbox.wrap(mounts, "/bin/true", {}, Egress(proxies, bridges));
    auto address = proxies.address_for(std::string("project-y/1"), *mounts.network);
    ASSERT_TRUE(address) << address.error().text();
    EXPECT_TRUE(address->socket.string().starts_with(temp.path().string())) << "the egress's own registry";
    EXPECT_THAT(proxy_variables(command),
                ::testing::ElementsAre("HTTPS_PROXY=http://127.0.0.1:" + std::to_string(address->port)));

    EXPECT_THAT(proxy_variables(sandbox.wrap(mounts, "/bin/true", {}, std::nullopt)), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tolvane::sandbox
