/*
 * Tests the relay's reading of its command line, whole runs through relay_if_asked inside the
 * test's process, the built program started on its own, and the search for that program. The runs
 * in this process go through `relay`, which takes a full argument list, relay word included, and
 * gives back the status with the relay's messages. A command's own output isn't captured there, so
 * commands leave their results in files of a TempDir that the test reads afterwards. Where
 * connections are carried, a proxy or small servers on Unix sockets stand outside, and their
 * answers in those files show where each port led.
 */
#include "sandbox/relay.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "process/process.hpp"
#include "proxy/port_bridges.hpp"
#include "proxy/proxy.hpp"
#include "sandbox/sandbox.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_origin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvane::proxy::Connection;
using tolvane::sandbox::RelayPlaces;
using tolvane::testing::Origin;
using tolvane::testing::TempDir;

const std::string WORD(tolvane::sandbox::RELAY_WORD);
// The message of relay_if_asked, which leaves the relay word out. The program on its own names the
// word when it is missing, as RelayProgram's last case shows.
const std::string USAGE_LINE =
    "tolvane's sandbox relay: usage: <socket> [--tools <socket>] [--port <port>]\u2026 -- <command> "
    "[args\u2026]\n";

// A file that can't be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `status` has no value when the arguments didn't ask for the relay. Otherwise it is the command's
// status, or 125 for a failure of the relay itself.
struct Relayed {
    std::optional<int> status;
    std::string errors;
};

// The relay runs in this process and the command as its child. With `places` left out, the relay's
// default tool port and socket folder apply.
Relayed relay(std::vector<std::string> arguments, const RelayPlaces& places = {}) {
    std::ostringstream errors;
    auto status = tolvane::sandbox::relay_if_asked(arguments, places, errors);
    return {status, errors.str()};
}

// The lines of `sh -c` run through the relay with `script`, the relay's status first.
std::vector<std::string> sh(const std::string& script) {
    // Nothing listens at this proxy path, which makes no difference to a script that opens no
    // connection: the relay starts the command without trying the socket first.
    return {"tolvane", WORD, "/nonexistent/proxy.sock", "--", "sh", "-c", script};
}

// The word counts only as an exact match in second place. Another case, a trailing space or a
// place further along all leave the status without a value and print nothing, and so does a list
// without even a program name.
TEST(Relay, LeavesTheProgramAloneWithoutTheWordFirst) {
    std::vector<std::vector<std::string>> cases = {
        {"tolvane"},
        {"tolvane", "__tolvane-sandbox-relaY", "sock", "--", "true"},
        {"tolvane", "__tolvane-sandbox-relay ", "sock", "--", "true"},
        {"tolvane", "--no-agents", WORD, "sock", "--", "true"},
        {},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(arguments, " ")));
        auto got = relay(arguments);
        EXPECT_EQ(got.status, std::nullopt);
        EXPECT_EQ(got.errors, "");
    }
}

// The lines that carry a command would create `marker`, so its absence at the end shows that
// nothing is started before the whole line has been accepted.
TEST(Relay, AMalformedCommandLineGivesTheUsageAnd125) {
    TempDir temp;
    auto marker = temp / "ran";
    std::vector<std::string> command = {"sh", "-c", "touch " + marker.string()};
    // Puts the program's name and the word before `middle`, and the command after it. With
    // `command_after` false the line ends inside the relay's own words.
    auto with = [&](std::vector<std::string> middle, bool command_after = true) {
        std::vector<std::string> arguments = {"tolvane", WORD};
        arguments.insert(arguments.end(), middle.begin(), middle.end());
        if (command_after) arguments.insert(arguments.end(), command.begin(), command.end());
        return arguments;
    };
    // Options have to be written out: --tool isn't taken as short for --tools. In the last case
    // --port takes the `--` as its value, which is no number, instead of leaving it to separate
    // the command.
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
    } cases[] = {
        {"the word alone", with({}, false)},
        {"a socket alone", with({"proxy.sock"}, false)},
        {"a socket and -- alone", with({"proxy.sock", "--"}, false)},
        {"no -- before the command", with({"proxy.sock"})},
        {"a port that isn't a number", with({"proxy.sock", "--port", "http", "--"})},
        {"a port above 65535", with({"proxy.sock", "--port", "70000", "--"})},
        {"a negative port", with({"proxy.sock", "--port", "-1", "--"})},
        {"an unknown option", with({"proxy.sock", "--tool", "tools.sock", "--"})},
        {"an option as the last word", with({"proxy.sock", "--tools"}, false)},
        {"-- taken as a port", with({"proxy.sock", "--port", "--"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = relay(c.arguments);
        EXPECT_EQ(got.status, 125);
        EXPECT_EQ(got.errors, USAGE_LINE);
    }
    EXPECT_FALSE(fs::exists(marker));
}

// A later --tools replaces the earlier one, while each --port adds to the list, and "+3000" reads
// as 3000. After the first `--` everything belongs to the command, even words that look like the
// relay's options and a second `--`.
TEST(Relay, ReadsOptionsUpToTheCommand) {
    auto read = tolvane::sandbox::read_relay_command(
        std::vector<std::string>{"proxy.sock", "--tools", "first.sock", "--port", "+3000", "--tools",
                                 "second.sock", "--port", "8080", "--", "agent", "--port", "1", "--"});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->proxy_socket, "proxy.sock");
    EXPECT_EQ(read->tools, fs::path("second.sock"));
    EXPECT_EQ(read->ports, (std::vector<std::uint16_t>{3000, 8080}));
    EXPECT_EQ(read->command, (std::vector<std::string>{"agent", "--port", "1", "--"}));
}

// A command ended by a signal gives 128 plus the signal's number, as in a shell: KILL is 9 and
// gives 137, TERM is 15 and gives 143.
TEST(Relay, EndsWithTheCommandsStatus) {
    struct Case {
        const char* script;
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -KILL $$", 137},
        {"kill -TERM $$", 143},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        auto got = relay(sh(c.script));
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.errors, "");
    }
}

// A shell would give 127 here. The relay gives 125, the same as for a malformed line, so the
// message is what tells the two apart.
TEST(Relay, AProgramThatIsNotFoundGives125) {
    auto got = relay({"tolvane", WORD, "proxy.sock", "--", "no-such-program-for-the-relay", "x"});
    EXPECT_EQ(got.status, 125);
    EXPECT_EQ(
        got.errors,
        "tolvane's sandbox relay: can't run no-such-program-for-the-relay: No such file or directory\n");
}

TEST(Relay, PointsTheProxyVariablesAtItsOwnListenerThatLeadsToTheProxySocket) {
    TempDir temp;
    // The host asked for is on the list, so the refusal that curl gets is about the plain GET and
    // not about the host.
    auto proxy = tolvane::proxy::Proxy::start_on({"allowed.test"}, 443, std::nullopt, temp.path()).value();
    auto env_file = temp / "env";
    auto body_file = temp / "body";
    // curl takes http_proxy from the environment; a plain GET gets the proxy's own refusal.
    auto got = relay({"tolvane", WORD, proxy.socket().string(), "--", "sh", "-c",
                      fmt::format("env > {} && curl -sS -o {} http://allowed.test/", env_file.string(),
                                  body_file.string())});
    std::map<std::string, std::string> env;
    std::istringstream lines(read_file(env_file));
    for (std::string line; std::getline(lines, line);) {
        // A value with a newline in it goes on in further lines of the output; those without an
        // equals sign are passed over.
        auto equals = line.find('=');
        if (equals != std::string::npos) env[line.substr(0, equals)] = line.substr(equals + 1);
    }
    const std::string& url = env["HTTPS_PROXY"];
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    auto port = tolvane::proxy::read_port(std::string_view(url).substr(17));
    ASSERT_TRUE(port);
    // Relay and proxy share the machine's loopback in this test, so the relay's listener can't
    // have the proxy's port.
    EXPECT_NE(*port, proxy.port());
    for (auto name : {"https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY"})
        EXPECT_EQ(env[name], url) << name;
    // Of the ALL_PROXY pair just the upper-case spelling is set. This asks with contains, because
    // reading through [] would add an empty entry for the missing name.
    EXPECT_FALSE(env.contains("all_proxy"));
    EXPECT_EQ(env["NO_PROXY"], "localhost,127.0.0.1,::1");
    EXPECT_EQ(env["no_proxy"], "localhost,127.0.0.1,::1");

    // The skip waits until here because env writes its file before curl is started: the variables
    // are checked even on a machine without curl.
    if (!tolvane::testing::have_program("curl")) GTEST_SKIP() << "curl isn't installed";
    // curl isn't given --fail, so an HTTP error answer still ends with status 0 and leaves its
    // body in the file.
    EXPECT_EQ(got.status, 0) << got.errors;
    EXPECT_EQ(read_file(body_file), "Tolvane's sandbox only lets HTTPS out, through CONNECT");
}

// curl checks the server's certificate at the far end of the tunnel, so this succeeds only if
// relay and proxy pass the TLS bytes on unchanged.
TEST(Relay, CarriesATunnelFromInsideToAnAllowedTlsServer) {
    if (!tolvane::testing::have_program("curl")) GTEST_SKIP() << "curl isn't installed";
    TempDir temp;
    tolvane::testing::TlsOrigin origin("through the relay");
    auto proxy =
        tolvane::proxy::Proxy::start_on({"127.0.0.1"}, origin.port(), std::nullopt, temp.path()).value();
    auto body_file = temp / "body";
    // NO_PROXY names 127.0.0.1, which curl would then reach directly; --noproxy '' keeps it on the proxy.
    auto got = relay({"tolvane", WORD, proxy.socket().string(), "--", "curl", "-sS", "--fail", "--noproxy",
                      "", "--cacert", tolvane::testing::TlsOrigin::certificate().string(), "-o",
                      body_file.string(), fmt::format("https://127.0.0.1:{}/", origin.port())});
    EXPECT_EQ(got.status, 0) << got.errors;
    EXPECT_EQ(read_file(body_file), "through the relay");
}

// A script for bash that sends `text` to a loopback port, ends sending and writes the answer to `file`.
std::string ask_port(std::uint16_t port, std::string_view text, const fs::path& file) {
    // Descriptor 3 serves both directions and stays open, so the server sees no end of input
    // before it answers. It has to reply after a read and then end its own sending, or cat would
    // never finish.
    return fmt::format("exec 3<>/dev/tcp/127.0.0.1/{} && printf %s '{}' >&3 && cat <&3 > {}", port, text,
                       file.string());
}

TEST(Relay, BridgesTheToolPortAndLoopbackPortsToTheirSockets) {
    if (!tolvane::testing::have_program("bash")) GTEST_SKIP() << "bash isn't installed";
    TempDir temp;
    // The reply begins with the server's own name, so "tools:a" and "port:b" show which server
    // each port led to. One read is enough for a request of one byte, and end_sending is what lets
    // the script's cat end.
    auto reply_once = [](std::string name) {
        return [name](Connection& connection) {
            std::array<char, 64> buffer;
            boost::system::error_code error;
            std::size_t n = connection.read_some(boost::asio::buffer(buffer), error);
            tolvane::proxy::write_all(connection, name + ":" + std::string(buffer.data(), n));
            tolvane::testing::end_sending(connection);
        };
    };
    Origin tools(temp / "tools.sock", reply_once("tools"));
    // The relay listens on the host's own loopback here, so free ports are picked instead of
    // relying on the default tool port being unused.
    RelayPlaces places{tolvane::testing::free_port(), temp.path()};
    std::uint16_t bridged = tolvane::testing::free_port();
    // --port gives the relay a number only. It finds the socket through port_socket in the folder
    // from `places`, so the server has to listen at exactly that path.
    Origin outside(tolvane::proxy::port_socket(temp.path(), bridged), reply_once("port"));

    auto script = ask_port(places.tool_port, "a", temp / "tools-answer") + " && " +
                  ask_port(bridged, "b", temp / "port-answer");
    // Nobody listens at old.sock, so an answer from the tool port also shows that the last --tools
    // is the one in force.
    auto got = relay(
        {"tolvane", WORD, (temp / "proxy.sock").string(), "--tools", (temp / "old.sock").string(), "--tools",
         (temp / "tools.sock").string(), "--port", fmt::format("+{}", bridged), "--", "bash", "-c", script},
        places);
    EXPECT_EQ(got.status, 0) << got.errors;
    EXPECT_EQ(read_file(temp / "tools-answer"), "tools:a");
    EXPECT_EQ(read_file(temp / "port-answer"), "port:b");
}

// The relay accepts the connection before it finds that no socket lies behind it, and then closes
// it, so cat ends with nothing read. The file `closed` is written after cat and shows that the
// script didn't hang there.
TEST(Relay, ABridgedConnectionWithoutItsSocketIsClosed) {
    if (!tolvane::testing::have_program("bash")) GTEST_SKIP() << "bash isn't installed";
    TempDir temp;
    std::uint16_t bridged = tolvane::testing::free_port();
    auto got = relay({"tolvane", WORD, (temp / "proxy.sock").string(), "--port", std::to_string(bridged),
                      "--", "bash", "-c",
                      fmt::format("exec 3<>/dev/tcp/127.0.0.1/{} && cat <&3 > {}; echo closed > {}", bridged,
                                  (temp / "answer").string(), (temp / "closed").string())},
                     RelayPlaces{tolvane::testing::free_port(), temp.path()});
    EXPECT_EQ(got.status, 0) << got.errors;
    EXPECT_EQ(read_file(temp / "answer"), "");
    EXPECT_EQ(read_file(temp / "closed"), "closed\n");
}

// The relay takes its ports before it starts the command, so a port that is in use ends in 125 and
// `touch` never runs.
TEST(Relay, APortInUseStopsItBeforeTheCommandRuns) {
    TempDir temp;
    // Port 0 lets the system choose one, and `held` keeps it bound until the test ends, through
    // both cases.
    auto held = tolvane::proxy::listen_loopback(0).value();
    std::uint16_t port = tolvane::proxy::bound_port(held).value();
    auto marker = temp / "ran";
    struct Case {
        const char* what;
        std::vector<std::string> options;
        RelayPlaces places;
    } cases[] = {
        {"the tool port", {"--tools", "tools.sock"}, RelayPlaces{port, temp.path()}},
        {"a bridged port",
         {"--port", std::to_string(port)},
         RelayPlaces{tolvane::testing::free_port(), temp.path()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments = {"tolvane", WORD, "proxy.sock"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"--", "touch", marker.string()});
        auto got = relay(arguments, c.places);
        EXPECT_EQ(got.status, 125);
        EXPECT_EQ(
            got.errors,
            fmt::format("tolvane's sandbox relay: can't listen on 127.0.0.1:{}: Address already in use\n",
                        port));
        EXPECT_FALSE(fs::exists(marker));
    }
}

// The program on its own: the relay word, then the relay's command line.
TEST(RelayProgram, RunsTheCommandOrExplainsItself) {
    fs::path program = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-sandbox-relay";
    ASSERT_TRUE(fs::exists(program)) << program;
    // The second case begins with the word and is malformed after it; the third lacks the word
    // itself, and only then does the usage name it.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{WORD, "proxy.sock", "--", "sh", "-c", "exit 3"}, 3, ""},
        {{WORD, "proxy.sock"}, 125, USAGE_LINE},
        {{"proxy.sock", "--", "true"},
         125,
         "tolvane's sandbox relay: usage: __tolvane-sandbox-relay <socket> [--tools <socket>] [--port "
         "<port>]\u2026 -- <command> [args\u2026]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        auto run =
            tolvane::process::run_until(tolvane::process::Command::make(program.string(), c.args), 20s);
        ASSERT_TRUE(run && run->finished);
        // `status` is a wait status as waitpid gives it, and WEXITSTATUS means something only for
        // a process that exited by itself.
        EXPECT_TRUE(WIFEXITED(run->status));
        EXPECT_EQ(WEXITSTATUS(run->status), c.status);
        EXPECT_EQ(run->err, c.err);
    }
}

}  // namespace

namespace {

// The relay is found from the program's own path in each layout the build and an install make: beside
// it, under the install prefix's libexec/tolvane (the board in bin/), and in the build tree's src/ (the
// board in board/), the one beside it first; a file that isn't executable is no relay.
TEST(RelayPlaces, TheRelayIsFoundWhereTheBuildAndAnInstallPutIt) {
    const std::string relay(tolvane::sandbox::RELAY_PROGRAM);
    // The paths are relative to a fresh folder for each case. `found` without a value means that
    // no relay may be found.
    struct Case {
        const char* layout;
        std::string program;
        std::vector<std::string> relays;  // executable ones, then a plain file when `plain` is set
        std::optional<std::string> found;
        bool plain = false;
    } cases[] = {
        {"beside it", "app/tolvane-board", {"app/" + relay}, "app/" + relay},
        {"an install by prefix",
         "usr/bin/tolvane-board",
         {"usr/libexec/tolvane/" + relay},
         "usr/libexec/tolvane/" + relay},
        {"the build tree", "build/board/tolvane-board", {"build/src/" + relay}, "build/src/" + relay},
        {"beside it before the build tree's",
         "build/board/tolvane-board",
         {"build/board/" + relay, "build/src/" + relay},
         "build/board/" + relay},
        {"none", "usr/bin/tolvane-board", {}, std::nullopt},
        {"not executable", "usr/bin/tolvane-board", {"usr/bin/" + relay}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        TempDir dir;
        // Only the relays are created. The program's own file never exists, so the search has to
        // work from its path alone.
        for (const auto& file : c.relays) {
            fs::create_directories((dir.path() / file).parent_path());
            std::ofstream(dir.path() / file) << "#!/bin/sh\n";
            fs::permissions(dir.path() / file,
                            c.plain ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::owner_all);
        }
        auto found = tolvane::sandbox::find_relay(dir.path() / c.program);
        EXPECT_EQ(found, c.found ? std::optional(dir.path() / *c.found) : std::nullopt);
    }
    // And in this very build, where the board's program lies in board/.
    const fs::path built(TOLVANE_BINARY_DIR);
    EXPECT_EQ(tolvane::sandbox::find_relay(built / "board" / "tolvane-board"), built / "src" / relay);
}

}  // namespace
