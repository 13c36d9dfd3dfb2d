/*
 * Checks what an agent session is started with, and that a sandboxed agent can use tools served
 * from outside. The first tests compare the session options, the settings file and the adapter's
 * variables with exact expected values. The rest use bubblewrap: one inspects the command that
 * connect() builds, and two run real node programs in the sandbox. There a request goes from the
 * client inside, through the bridge's port, to a listener on this process's io_context, so that
 * context has to keep running while the client waits.
 */
#include "agent/connect.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "agent/bridge.hpp"
#include "sandbox/agent_home.hpp"
#include "sandbox/confined.hpp"
#include "support/async_run.hpp"
#include "support/node_tools.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::agent::runner {
namespace {

namespace fs = std::filesystem;
using models::Json;
using protocol::Conductor;

// A lookup over fixed values, where a name that isn't in the map is unset. The unnamed namespace
// keeps it apart from the function of the same name in config_test.cpp if both are linked into one
// program.
Environment environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(SessionOptions, TheFixedKeysThenWhatIsGiven) {
    Json fixed = Json::parse(R"({
      "settingSources": [],
      "strictMcpConfig": true,
      "extraArgs": {"disable-slash-commands": null},
      "tools": ["Bash", "Read", "Edit", "Write", "Glob", "Grep", "TaskStop"],
      "env": {"ENABLE_TOOL_SEARCH": "false", "MCP_TOOL_TIMEOUT": "1800000", "CLAUDE_CODE_AUTO_COMPACT_WINDOW": "200000"},
      "settings": "/data/agent-settings.json"
    })");
    const fs::path settings = "/data/agent-settings.json";
    Json bare = session_options(std::nullopt, std::nullopt, std::nullopt, settings);
    // Comparing the dumped text makes the order of the keys count as well as their values.
    EXPECT_EQ(bare.dump(), (Json{{"claudeCode", {{"options", fixed}}}}).dump());

    // The optional keys follow the fixed ones in the order model, effort, resume, and ExtraHigh is
    // spelled "xhigh".
    Json all = fixed;
    all["model"] = "opus";
    all["effort"] = "xhigh";
    all["resume"] = "9a1e";
    Json given = session_options("opus", models::Effort::ExtraHigh, "9a1e", settings);
    EXPECT_EQ(given.dump(), (Json{{"claudeCode", {{"options", all}}}}).dump());

    Json only_effort = session_options(std::nullopt, models::Effort::Low, std::nullopt, settings);
    // Six fixed keys and the effort make seven, so a model or resume that isn't given is left out
    // and not written as null.
    EXPECT_EQ(only_effort["claudeCode"]["options"].size(), 7u);
    EXPECT_EQ(only_effort["claudeCode"]["options"]["effort"], "low");
}

TEST(SessionSettings, AskAboutEveryToolAndGiveNoCommitInstructions) {
    // The list begins with the seven tools that the session options offer and goes on with names
    // that they don't.
    Json expected = Json::parse(R"({
      "permissions": {"ask": ["Bash", "Read", "Edit", "Write", "Glob", "Grep", "TaskStop",
        "MultiEdit", "NotebookEdit", "LS", "TaskOutput", "BashOutput", "KillShell", "WebFetch", "WebSearch",
        "Task", "Agent", "TodoWrite", "Skill", "ListMcpResourcesTool", "ReadMcpResourceTool"]},
      "includeGitInstructions": false
    })");
    EXPECT_EQ(session_settings(), expected);
}

// The file is written where it is missing or differs, and left alone (the same file, not replaced under
// a Claude Code that watches it) where it holds the settings already.
TEST(SessionSettings, TheFileIsWrittenOnlyWhereItDoesNotHoldThemAlready) {
    // The file must hold exactly this text, without a newline at the end, to count as up to date.
    const std::string text = session_settings().dump();
    struct Case {
        std::string name;
        std::optional<std::string> before;  // none: no file
        bool replaced;
    };
    // In the first case the data directory is missing too, so the function has to create it as
    // well as the file.
    const Case cases[] = {
        {"no file, in a data directory not made yet", std::nullopt, true},
        {"older settings", R"({"permissions": {}})", true},
        {"the settings already", text, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const fs::path data = dir / "data";
        const fs::path file = data / "agent-settings.json";
        struct stat before {};
        if (c.before) {
            fs::create_directories(data);
            // The unnamed stream closes at the end of the statement, so the text is on disk before
            // the file is examined.
            std::ofstream(file) << *c.before;
            ASSERT_EQ(::stat(file.c_str(), &before), 0);
        }
        auto written = write_session_settings(data);
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(*written, file);
        EXPECT_EQ(testing::read_file(file), text);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        if (c.before) {
            // A changed inode number means that another file has taken the name; overwriting in
            // place would keep the number. Older settings must therefore be replaced by a new
            // file, and matching ones left untouched. With no earlier file there is no number to
            // compare.
            EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
        }
    }
}

TEST(SessionSettings, AFileThatCantBeWrittenIsSaid) {
    testing::TempDir dir;
    // A regular file in the directory's place makes the write fail even for root, whom permission
    // bits wouldn't stop.
    std::ofstream(dir / "data") << "a file where the data directory should be";
    auto written = write_session_settings(dir / "data");
    ASSERT_FALSE(written.has_value());
    // Only the beginning is compared, as the rest gives the reason for the failure.
    EXPECT_TRUE(written.error().starts_with("can't write the agents' settings: ")) << written.error();
}

TEST(AdapterEnvironment, ClaudeCodesVariablesInOrder) {
    testing::TempDir dir;
    fs::path certificates = dir / "ca.pem";
    std::ofstream(certificates) << "pem";
    AgentConfig config{"/opt/acp", "/opt/claude/bin/claude", {}};
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // These come first and whatever the environment holds. The result is a list of pairs, so the
    // comparison below depends on their order.
    Pairs always = {{"CLAUDE_CODE_EXECUTABLE", "/opt/claude/bin/claude"},
                    {"DISABLE_AUTOUPDATER", "1"},
                    {"CLAUDE_CODE_CERT_STORE", "bundled"},
                    {"CLAUDE_CODE_DISABLE_NONSTREAMING_FALLBACK", "1"},
                    {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        Pairs extra;
    };
    // A key that is set is passed on as an empty value, not left out, and one that is unset isn't
    // added. Certificates are passed on only if the path is an existing regular file. In the last
    // case the certificates come before the key, although the map holds them the other way round,
    // so the order is the function's own.
    const Case cases[] = {
        {"nothing set", {}, {}},
        {"an API key of any value is blanked",
         {{"ANTHROPIC_API_KEY", "sk-secret"}},
         {{"ANTHROPIC_API_KEY", ""}}},
        {"an empty API key too", {{"ANTHROPIC_API_KEY", ""}}, {{"ANTHROPIC_API_KEY", ""}}},
        {"certificates that exist",
         {{"NODE_EXTRA_CA_CERTS", certificates.string()}},
         {{"NODE_EXTRA_CA_CERTS", certificates.string()}}},
        {"certificates that don't", {{"NODE_EXTRA_CA_CERTS", (dir / "missing.pem").string()}}, {}},
        {"a folder is not a certificate file", {{"NODE_EXTRA_CA_CERTS", dir.path().string()}}, {}},
        {"both, in order",
         {{"ANTHROPIC_API_KEY", "k"}, {"NODE_EXTRA_CA_CERTS", certificates.string()}},
         {{"NODE_EXTRA_CA_CERTS", certificates.string()}, {"ANTHROPIC_API_KEY", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pairs expected = always;
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(adapter_environment(config, environment(c.env)), expected);
    }
}

// Matches a whole argument; a path that is only part of a longer argument isn't found.
bool holds(const std::vector<std::string>& arguments, const std::string& word) {
    return std::find(arguments.begin(), arguments.end(), word) != arguments.end();
}

// Sets up a working folder and a home such as a user of Claude Code has, with the bubblewrap
// sandbox that was found. The tests build their mounts from `work` and put other files beside it
// under the same root.
class Connecting : public ::testing::Test {
  protected:
    void SetUp() override {
        world.env().unset("IS_SANDBOX");
        auto found = testing::Confined::bubblewrap();
        // Skipping in SetUp returns from it at once and keeps the test's body from running, so the
        // tests below can count on a configured sandbox.
        if (!found) GTEST_SKIP() << "bubblewrap isn't installed here";
        sandbox = *found;
        // The relay is taken from the build tree, so it has to be built before these tests run.
        sandbox.relay = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-sandbox-relay";
        work = world.root() / "work";
        fs::create_directories(work);
        fs::create_directories(world.root() / "home" / ".claude");
        // Claude Code's state file, which a user who has run it has.
        std::ofstream(world.root() / "home" / ".claude.json") << "{}";
    }

    testing::Confined world;
    sandbox::Sandbox sandbox;
    fs::path work;
};

TEST_F(Connecting, TheAdapterRunsSandboxedWithItsVariables) {
    fs::path certificates = world.root() / "ca.pem";
    std::ofstream(certificates) << "pem";
    AgentConfig config{"/opt/acp/claude-agent-acp", "/opt/claude", sandbox,
                       tolvane::sandbox::Egress::process()};
    auto env = environment({{"NODE_EXTRA_CA_CERTS", certificates.string()}});

    // No list of hosts is given here, unlike in the second half of the test.
    Conductor open = config.connect(sandbox::Mounts::writable_at(work), env);
    EXPECT_EQ(open.name, "tolvane");
    // A shell hands bubblewrap its system-call filter and becomes it.
    EXPECT_EQ(open.agent.program, "/bin/sh");
    EXPECT_TRUE(holds(open.agent.args, "/usr/bin/bwrap"));
    // Guards the call of back() on the next line.
    ASSERT_FALSE(open.agent.args.empty());
    EXPECT_EQ(open.agent.args.back(), "/opt/acp/claude-agent-acp");
    // Only the allowed variables of the board's own environment, then Claude Code's on top.
    EXPECT_FALSE(open.agent.inherit_environment);
    auto adapter_variables = adapter_environment(config, env);
    // The comparison below walks as many entries back from the end as the adapter has variables,
    // so the list must be at least that long.
    ASSERT_GE(open.agent.variables.size(), adapter_variables.size());
    // Comparing from the back checks that the adapter's variables are the last ones, in order,
    // whatever comes before them. With five of them, the last five entries must match.
    EXPECT_TRUE(
        std::equal(adapter_variables.rbegin(), adapter_variables.rend(), open.agent.variables.rbegin()))
        << ::testing::PrintToString(open.agent.variables);
    // Without a list of hosts there is no bridge, and so no proxy: the carrier and the adapter only.
    EXPECT_TRUE(open.proxies.empty());
    // The certificates are readable inside.
    EXPECT_TRUE(holds(open.agent.args, certificates.string()));

    // An empty list of hosts is still a list: it allows no host, but it brings in the bridge and
    // its proxy. The environment is empty this time, so the certificates must not appear among the
    // arguments.
    Conductor confined = config.connect(sandbox::Mounts::writable_at(work).with_network({}), environment({}));
    // A fatal check, because the next line reads the first element.
    ASSERT_EQ(confined.proxies.size(), 1u);
    EXPECT_EQ(confined.proxies[0]->type_name(), "tolvane::agent::sandbox_tools::ToolsThroughBridge");
    EXPECT_TRUE(holds(confined.agent.args, "--tools"));
    EXPECT_FALSE(holds(confined.agent.args, certificates.string()));
}

// Serves the io_context while `client` runs on a thread of its own.
template <class Client>
auto beside(boost::asio::io_context& io, Client client) {
    // The 120 seconds outlast the 90 that callers give their commands, so a stuck command reaches
    // its own limit first and its output can still be reported.
    auto [result, ended] = testing::run_beside(io, std::move(client), std::chrono::seconds(120));
    // A fatal assertion can be used only in a function that returns void, so this one records the
    // failure and goes on.
    EXPECT_TRUE(ended);
    return std::move(result);
}

// One tool that ignores its arguments and answers with a fixed text. That text exists only in this
// process, so a client in the sandbox that prints it must have reached the server outside.
std::shared_ptr<protocol::ToolServer> greeting_server() {
    auto server = std::make_shared<protocol::ToolServer>("tolvane", "Tools for the test.");
    server->add(protocol::Tool{
        "hello", "Say hello.", Json{{"type", "object"}},
        [](protocol::JsonValue)
            -> boost::asio::awaitable<std::expected<protocol::ToolResult, protocol::RpcError>> {
            co_return protocol::ToolResult{"hello from outside", {}};
        }});
    return server;
}

TEST_F(Connecting, TheRealMcpClientInTheSandboxReachesToolsThroughTheBridge) {
    ASSERT_FALSE(testing::node_tools_missing().has_value()) << *testing::node_tools_missing();
    boost::asio::io_context io;
    auto listener = protocol::McpListener::start(io.get_executor());
    ASSERT_TRUE(listener.has_value());
    // The entry holds the URL at which the listener serves this tool server.
    auto entry = (*listener)->serve(greeting_server());
    auto started = proxy::ToolBridge::start(world.root());
    ASSERT_TRUE(started.has_value());
    auto bridge = std::make_shared<proxy::ToolBridge>(std::move(*started));

    Json params{{"mcpServers", Json::array({entry.to_json()})}};
    // Rewrites the server's URL in `params` to the bridge's port and returns the port that stood
    // there, which must be the listener's. `entry` isn't changed and keeps the direct URL for the
    // second half of the test.
    auto replaced = sandbox_tools::point_at_bridge(params, bridge->port());
    ASSERT_EQ(replaced, std::optional<std::uint16_t>((*listener)->port()));
    // Tells the bridge which port to pass requests on to. This has to be done before the client
    // runs.
    bridge->reach(*replaced);

    auto mounts = sandbox::Mounts::writable_at(work).with_network({});
    // The npm packages and the client script live in the source tree, which may itself lie under the
    // shared temporary folder that the sandbox replaces.
    mounts.with_readable(testing::node_root());
    mounts.with_readable(testing::node_script_dir());
    // Gives the sandbox the bridge's socket and the port that the rewritten URL names, so the two
    // must come from the same bridge.
    mounts.bridge = sandbox::BridgeEnd{bridge->socket(), bridge->port()};
    mounts.with_env({{"TOLVANE_NODE_MODULES", testing::node_modules().string()}});
    // The results come back in the order of the steps: the list of tools at index 0 and the call's
    // answer at index 1.
    Json steps = Json::array({Json{{"list", true}}, Json{{"call", "hello"}, {"arguments", Json::object()}}});
    auto wrapped = sandbox.wrap(mounts, testing::node_executable(),
                                {(testing::node_script_dir() / "mcp_client.mjs").string(),
                                 params["mcpServers"][0]["url"].get<std::string>(), steps.dump()},
                                tolvane::sandbox::Egress::process());
    auto command = process::Command::make(wrapped.program.string(), wrapped.arguments);
    // The wrapped command carries its variables separately, so they have to be copied over or the
    // sandboxed program would start without them.
    for (const auto& [name, value] : wrapped.variables) command.set(name, value);
    // run_until blocks, and the listener answers only while the io_context runs, so the command
    // waits on another thread. On this one the two would wait for each other until the time ran
    // out.
    auto ran = beside(io, [&] { return process::run_until(command, std::chrono::seconds(90)); });
    ASSERT_TRUE(ran.has_value());
    ASSERT_TRUE(ran->finished) << ran->err;
    // Parsing without exceptions gives a discarded value for bad input, so the next check can
    // print what the client really wrote.
    Json out = Json::parse(ran->out, nullptr, false);
    ASSERT_FALSE(out.is_discarded()) << ran->out << ran->err;
    ASSERT_FALSE(out.contains("failure")) << out.dump() << ran->err;
    EXPECT_EQ(out["steps"][0]["tools"][0]["name"], "hello");
    EXPECT_EQ(out["steps"][1]["result"]["content"][0]["text"], "hello from outside");

    // The listener's own port can't be reached from inside: only the bridge's.
    Json direct = Json::array({Json{{"ping", true}}});
    // The mounts are the same as before and only the address differs, so a failure here can't come
    // from the sandbox's set-up.
    auto straight =
        sandbox.wrap(mounts, testing::node_executable(),
                     {(testing::node_script_dir() / "mcp_client.mjs").string(), entry.url, direct.dump()},
                     tolvane::sandbox::Egress::process());
    auto blocked = beside(io, [&] {
        auto command = process::Command::make(straight.program.string(), straight.arguments);
        for (const auto& [name, value] : straight.variables) command.set(name, value);
        return process::run_until(command, std::chrono::seconds(90));
    });
    ASSERT_TRUE(blocked.has_value());
    Json refused = Json::parse(blocked->out, nullptr, false);
    // The refusal has to be JSON from the client itself. A sandbox that didn't start would print
    // none, and mustn't pass for a blocked connection.
    ASSERT_FALSE(refused.is_discarded()) << blocked->out << blocked->err;
    EXPECT_TRUE(refused.contains("failure")) << refused.dump();
}

TEST_F(Connecting, TheRealAdapterInTheSandboxOpensASessionWhoseClaudeCodeReachesOurTools) {
    ASSERT_FALSE(testing::node_tools_missing().has_value()) << *testing::node_tools_missing();
    boost::asio::io_context io;
    AgentConfig config{testing::node_program("claude-agent-acp"), testing::node_program("claude"), sandbox,
                       tolvane::sandbox::Egress::process()};
    auto home =
        sandbox::AgentHome::prepare(work.parent_path() / "agent-home", sandbox::UserClaude::of_user());
    ASSERT_TRUE(home.has_value()) << home.error();
    // The empty list of hosts is what gives the connection its bridge, which the proxy count below
    // confirms.
    auto mounts = sandbox::Mounts::writable_at(work).with_network({}).with_agent_home(home->folder);
    mounts.with_readable(testing::node_root());  // the source tree may lie under the shared temporary folder
    mounts.with_env({{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}, {"DEBUG_CLAUDE_AGENT_SDK", "1"}});
    auto settings = write_session_settings(work.parent_path() / "data");
    ASSERT_TRUE(settings.has_value()) << settings.error();
    // Claude Code runs inside and is given this path in the session options, so the file has to be
    // readable there.
    mounts.with_readable(*settings);
    Conductor conductor = config.connect(mounts, environment({}));
    ASSERT_EQ(conductor.proxies.size(), 1u);

    auto client = protocol::AcpClient::start(io.get_executor(), conductor, {});
    ASSERT_TRUE(client.has_value()) << client.error().text();
    std::vector<std::string> seen;
    (*client)->tools().on_message([&](const std::string& method) { seen.push_back(method); });
    protocol::NewSession request{
        work, {}, session_options(std::nullopt, std::nullopt, std::nullopt, *settings)};
    std::vector<std::shared_ptr<protocol::ToolServer>> servers{greeting_server()};
    // The protocol needs initialize to be answered before a session is opened, and an error there
    // ends the exchange early. The request and the servers are captured by reference and have to
    // live until it is done.
    auto session = testing::run_async(
        io,
        [&]() -> boost::asio::awaitable<std::expected<std::string, protocol::RpcError>> {
            protocol::Reply init = co_await (*client)->initialize();
            if (!init) co_return std::unexpected(init.error());
            co_return co_await (*client)->new_session(request, servers);
        },
        std::chrono::seconds(120));
    if (!session) {
        // When no session opens, the text files under the home folder are printed to help find the
        // cause.
        for (auto& e : fs::recursive_directory_iterator(world.root() / "home"))
            if (e.path().extension() == ".txt") {
                std::ifstream in(e.path());
                std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                // Keeps the last 3000 characters: a file of 10000 is printed from position 7000,
                // and a shorter one in full.
                std::cerr << all.substr(all.size() > 3000 ? all.size() - 3000 : 0);
            }
    }
    ASSERT_TRUE(session.has_value()) << session.error().text();
    // Claude Code, inside, reached the tool server outside through the bridge and listed its tools.
    ASSERT_TRUE(testing::run_until(
        io, [&] { return std::find(seen.begin(), seen.end(), "tools/list") != seen.end(); },
        std::chrono::seconds(60)));
    // An MCP client begins with initialize, so it must have been recorded by the time tools/list
    // has been.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "initialize"), seen.end());
    (*client)->close();
}

}  // namespace
}  // namespace tolvane::agent::runner
