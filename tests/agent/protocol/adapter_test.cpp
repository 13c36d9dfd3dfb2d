// The client against the real adapter and Claude Code, offline: nobody is logged in, so sessions open
// (and Claude Code reaches the session's tool servers) but a prompt is refused.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "agent/protocol/acp.hpp"
#include "support/async_run.hpp"
#include "support/node_tools.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::agent::protocol {
namespace {

using boost::asio::awaitable;

class RealAdapter : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto missing = testing::node_tools_missing()) FAIL() << *missing;
        std::filesystem::create_directories(home / "home");
        std::filesystem::create_directories(home / "work");
    }

    // The adapter with Claude Code named, in an empty home, kept from the network.
    Conductor conductor() {
        Conductor out;
        out.agent = process::Command::make(testing::node_program("claude-agent-acp").string());
        out.agent.in(home / "work");
        out.agent.set("HOME", (home / "home").string())
            .set("CLAUDE_CONFIG_DIR", (home / "home" / ".claude").string())
            .set("CLAUDE_CODE_EXECUTABLE", testing::node_program("claude").string())
            .set("DISABLE_AUTOUPDATER", "1")
            .set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1")
            .set("ANTHROPIC_BASE_URL", "http://127.0.0.1:9")
            .unset("ANTHROPIC_API_KEY")
            // As root, Claude Code refuses the bypass mode that the adapter offers where this is set.
            .unset("IS_SANDBOX");
        return out;
    }

    boost::asio::io_context io;
    testing::TempDir home;
};

TEST_F(RealAdapter, InitialisesOpensASessionWithOurToolsAndRefusesAPromptWithoutLogin) {
    auto client = AcpClient::start(io.get_executor(), conductor(), {});
    ASSERT_TRUE(client.has_value()) << client.error().text();
    std::vector<std::string> seen;
    (*client)->tools().on_message([&](const std::string& method) { seen.push_back(method); });
    auto server = std::make_shared<ToolServer>("tolvane", "Tools for the test.");
    server->add(Tool{"hello", "Say hello.", Json{{"type", "object"}},
                     [](JsonValue) -> awaitable<std::expected<ToolResult, RpcError>> {
                         co_return ToolResult{"hello", {}};
                     }});
    NewSession request{
        home / "work",
        {},
        Json{{"claudeCode", {{"options", {{"strictMcpConfig", true}, {"settingSources", Json::array()}}}}}}};
    std::vector<std::shared_ptr<ToolServer>> servers{server};
    std::vector<ContentBlock> prompt{TextBlock{"Hello"}};
    std::string mode = "default";
    struct Seen {
        Reply init;
        std::expected<std::string, RpcError> session;
        Reply mode;
        PromptEnd end;
    };
    Seen got = testing::run_async(
        io,
        [&]() -> awaitable<Seen> {
            Seen out;
            out.init = co_await (*client)->initialize();
            out.session = co_await (*client)->new_session(request, servers);
            if (out.session) {
                out.mode = co_await (*client)->set_mode(*out.session, mode);
                out.end = co_await (*client)->prompt(*out.session, prompt);
            }
            co_return out;
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(got.init.has_value()) << got.init.error().text();
    EXPECT_EQ((*got.init)["protocolVersion"], 1);
    EXPECT_EQ((*got.init)["agentCapabilities"]["mcpCapabilities"]["http"], true);
    ASSERT_TRUE(got.session.has_value()) << got.session.error().text();
    EXPECT_FALSE(got.session->empty());
    EXPECT_TRUE(got.mode.has_value()) << got.mode.error().text();
    ASSERT_FALSE(got.end.has_value());
    EXPECT_NE(got.end.error().text().find("Authentication required"), std::string::npos)
        << got.end.error().text();
    // Claude Code reached the session's tool server and listed its tools.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "initialize"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "tools/list"), seen.end());
    (*client)->close();
}

}  // namespace
}  // namespace tolvane::agent::protocol
