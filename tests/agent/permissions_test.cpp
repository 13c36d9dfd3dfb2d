#include "agent/permissions.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "telemetry.hpp"

namespace tolvane::agent::runner {
namespace {

namespace fs = std::filesystem;
using models::Json;
using policy::RequestKind;

TEST(ToolRequest, TakesTheAdaptersOwnNameFirst) {
    struct Case {
        const char* name;
        Json tool_call;
        std::optional<std::string> known;
        std::string want;
    };
    const Case cases[] = {
        {"adapter's name over everything",
         Json{{"_meta", {{"claudeCode", {{"toolName", "Write"}}}}}, {"name", "n"}, {"title", "Write a.txt"}},
         "Known", "Write"},
        {"known name over name and title", Json{{"name", "n"}, {"title", "Write a.txt"}}, "Edit", "Edit"},
        {"name over title", Json{{"name", "n"}, {"title", "Write a.txt"}}, std::nullopt, "n"},
        {"title last", Json{{"toolCallId", "t"}, {"title", "Write a.txt"}}, std::nullopt, "Write a.txt"},
        {"nothing", Json{{"toolCallId", "t"}}, std::nullopt, ""},
        {"a name that isn't text is passed over", Json{{"name", 3}, {"title", "T"}}, std::nullopt, "T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tool_request(c.tool_call, c.known).name, c.want);
    }
}

TEST(ToolRequest, InputAndKind) {
    struct Case {
        Json kind;
        RequestKind want;
    };
    const Case cases[] = {
        {"read", RequestKind::Read},     {"edit", RequestKind::Change},
        {"delete", RequestKind::Change}, {"move", RequestKind::Change},
        {"search", RequestKind::Search}, {"execute", RequestKind::Execute},
        {"fetch", RequestKind::Fetch},   {"switch_mode", RequestKind::SwitchMode},
        {"think", RequestKind::Other},   {"other", RequestKind::Other},
        {nullptr, RequestKind::Other},   {"Execute", RequestKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.dump());
        Json call{{"title", "x"}};
        if (!c.kind.is_null()) call["kind"] = c.kind;
        EXPECT_EQ(tool_request(call).kind, c.want);
    }
    EXPECT_EQ(tool_request(Json{{"rawInput", {{"command", "ls"}}}}).input,
              (nlohmann::json{{"command", "ls"}}));
    EXPECT_TRUE(tool_request(Json{{"title", "x"}}).input.is_null());
}

// A worktree with a transcript, and the handlers of a build agent's session over it.
class Handlers : public ::testing::Test {
  protected:
    testing::TempDir dir;
    fs::path worktree = dir / "w";
    fs::path transcript = dir / "t.jsonl";
    SharedRunState run;
    std::shared_ptr<HandlerState> state = std::make_shared<HandlerState>();

    void SetUp() override {
        fs::create_directories(worktree);
        RunState initial;
        initial.data_dir = dir.path();
        initial.transcript =
            process::Fd(::open(transcript.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
        run = make_shared_run_state(std::move(initial));
        state->policy.root = worktree;
        state->policy.role = policy::Role::Build;
        state->run = run;
    }

    std::vector<Json> lines() const {
        std::ifstream in(transcript);
        std::vector<Json> out;
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
        return out;
    }

    static std::vector<protocol::PermissionOption> options(std::vector<std::string> kinds) {
        std::vector<protocol::PermissionOption> out;
        for (auto& kind : kinds) out.push_back({"id-" + kind, kind, kind});
        return out;
    }

    protocol::PermissionOutcome ask(Json tool_call, std::vector<std::string> kinds) {
        return answer_permission(*state,
                                 protocol::PermissionRequest{"s", std::move(tool_call), options(kinds)});
    }

    void update(Json body) { follow_update(*state, protocol::SessionUpdate{"s", std::move(body)}); }
};

Json run_command(std::string command) {
    return Json{
        {"toolCallId", "t1"}, {"title", command}, {"kind", "execute"}, {"rawInput", {{"command", command}}}};
}

TEST_F(Handlers, PicksTheFirstOptionOfTheWantedKind) {
    Json allowed = Json{{"toolCallId", "t1"},
                        {"title", "Read a.txt"},
                        {"kind", "read"},
                        {"rawInput", {{"file_path", (worktree / "a.txt").string()}}}};
    Json refused = Json{{"toolCallId", "t2"},
                        {"title", "Fetch"},
                        {"kind", "fetch"},
                        {"rawInput", {{"url", "https://example.com"}}}};
    struct Case {
        const char* name;
        Json tool_call;
        std::vector<std::string> offered;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {"allowed", allowed, {"allow_always", "allow_once", "reject_once"}, "id-allow_once"},
        {"allowed without allow_once", allowed, {"allow_always", "reject_once"}, std::nullopt},
        {"refused",
         refused,
         {"allow_always", "allow_once", "reject_always", "reject_once"},
         "id-reject_once"},
        {"refused without reject_once", refused, {"allow_once", "reject_always"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ask(c.tool_call, c.offered).selected, c.chosen);
    }
}

TEST_F(Handlers, EveryRequestWritesAPermissionLine) {
    ask(Json{{"toolCallId", "t1"}, {"kind", "read"}}, {"allow_once"});
    ask(Json{{"toolCallId", "t2"},
             {"title", "Fetch"},
             {"kind", "fetch"},
             {"rawInput", {{"url", "u"}, {"b", 1}}}},
        {"reject_once"});
    auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].begin().key(), "at");
    EXPECT_EQ(got[0]["permission"].dump(), R"({"tool":"","input":null,"allowed":true,"reason":null})");
    EXPECT_EQ(
        got[1]["permission"].dump(),
        R"({"tool":"Fetch","input":{"url":"u","b":1},"allowed":false,"reason":"network access isn't allowed"})");
}

TEST_F(Handlers, NotesAProgramThatOnlyLacksASetting) {
    struct Case {
        const char* name;
        Json tool_call;
        std::vector<std::pair<std::string, std::string>> noted;
    };
    const Case cases[] = {
        {"unlisted program", run_command("terraform plan"), {{"terraform", "terraform plan"}}},
        {"a program that reads", run_command("cat a.txt"), {}},
        {"a file edit outside the worktree",
         Json{{"toolCallId", "t1"},
              {"title", "Write"},
              {"kind", "edit"},
              {"rawInput", {{"file_path", "/etc/x"}}}},
         {}},
        {"network program", run_command("curl https://example.com"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run->lock()->refused_programs.clear();
        ask(c.tool_call, {"allow_once", "reject_once"});
        EXPECT_EQ(run->lock()->refused_programs, c.noted);
    }
}

TEST_F(Handlers, APermissionRequestIsNamedByTheToolCallSeenBefore) {
    // As the adapter sends them: the update names the tool, the request only titles it.
    update(Json{{"sessionUpdate", "tool_call"},
                {"toolCallId", "toolu_1"},
                {"_meta", {{"claudeCode", {{"toolName", "Write"}}}}},
                {"title", "Write hello.txt"},
                {"kind", "edit"}});
    ask(Json{{"toolCallId", "toolu_1"},
             {"title", "Write hello.txt"},
             {"kind", "edit"},
             {"rawInput", {{"file_path", (worktree / "hello.txt").string()}, {"content", "hi"}}}},
        {"allow_always", "allow_once", "reject_once"});
    ask(Json{{"toolCallId", "toolu_2"}, {"title", "Write other.txt"}, {"kind", "edit"}}, {"reject_once"});
    auto got = lines();
    ASSERT_EQ(got.size(), 4u);  // the "first update" timing, the update, two permissions
    EXPECT_EQ(got[2]["permission"]["tool"], "Write");
    EXPECT_EQ(got[2]["permission"]["allowed"], true);
    EXPECT_EQ(got[3]["permission"]["tool"], "Write other.txt");
}

TEST_F(Handlers, TheToolCallAfterTheLimitSetsTheFlag) {
    state->max_tool_calls = 200;
    for (int i = 0; i < 200; ++i)
        update(Json{{"sessionUpdate", "tool_call"}, {"toolCallId", std::to_string(i)}});
    EXPECT_FALSE(run->lock()->over_tool_limit);
    update(Json{{"sessionUpdate", "tool_call_update"}, {"toolCallId", "0"}});
    EXPECT_FALSE(run->lock()->over_tool_limit);
    update(Json{{"sessionUpdate", "tool_call"}, {"toolCallId", "200"}});
    auto locked = run->lock();
    EXPECT_TRUE(locked->over_tool_limit);
    EXPECT_EQ(locked->turn_tool_calls, 201u);
    EXPECT_EQ(locked->tool_calls, 201u);
}

TEST_F(Handlers, TheFirstUpdateIsTheAgentsOwn) {
    update(Json{{"sessionUpdate", "user_message_chunk"}, {"content", {{"type", "text"}, {"text", "hi"}}}});
    update(Json{{"sessionUpdate", "available_commands_update"}, {"availableCommands", Json::array()}});
    EXPECT_FALSE(run->lock()->first_update_seen);
    update(Json{{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"type", "text"}, {"text", "hm"}}}});
    update(Json{{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "ok"}}}});
    auto got = lines();
    std::vector<std::string> kinds;
    for (const auto& line : got) {
        auto second = std::next(line.begin());
        kinds.push_back(second.key() == "update" ? line["update"]["sessionUpdate"].get<std::string>()
                                                 : "timing " + line["timing"]["phase"].get<std::string>());
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"user_message_chunk", "available_commands_update",
                                               "timing first update", "agent_thought_chunk",
                                               "agent_message_chunk"}));
    EXPECT_EQ(got[4]["update"], (Json{{"sessionUpdate", "agent_message_chunk"},
                                      {"content", {{"type", "text"}, {"text", "ok"}}}}));
}

Json usage_update(std::uint64_t used, std::optional<Json> rate_limit = std::nullopt) {
    Json body{{"sessionUpdate", "usage_update"}, {"used", used}, {"size", 200000}};
    if (rate_limit) body["_meta"] = Json{{"_claude/rateLimit", *rate_limit}};
    return body;
}

// A tool that failed, or one of the board's own refusing, reaches the board's log with what it answered;
// a call that went well doesn't.
TEST_F(Handlers, AFailedOrRefusedToolCallGoesToTheLog) {
    auto data = dir / "data";
    int status = tolvane::testing::in_child([&] {
        if (tolvane::telemetry::init("board", data)) return 1;
        auto answered = [](std::string id, std::string status, std::string text) {
            return Json{{"sessionUpdate", "tool_call_update"},
                        {"toolCallId", std::move(id)},
                        {"status", std::move(status)},
                        {"_meta", {{"claudeCode", {{"toolName", "mcp__tolvane__complete_item"}}}}},
                        {"rawOutput", std::move(text)}};
        };
        update(answered("t1", "completed", "\"Not done: git doesn't know who commits in /w\\nthe rest\""));
        update(answered("t2", "failed", "exit 1"));
        update(answered("t3", "completed", "\"Step 1 is done.\""));
        return 0;
    });
    ASSERT_TRUE(tolvane::testing::exited_with(status, 0)) << status;
    std::string log;
    for (const auto& entry : fs::directory_iterator(data / "logs")) {
        std::ifstream in(entry.path());
        log += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(log.find("Not done: git doesn't know who commits in /w"), std::string::npos) << log;
    EXPECT_EQ(log.find("the rest"), std::string::npos) << "its first line: " << log;
    EXPECT_NE(log.find("exit 1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Step 1 is done."), std::string::npos) << log;
}

TEST_F(Handlers, KeepsTheLargestContextUse) {
    update(usage_update(500));
    update(usage_update(300));
    EXPECT_EQ(run->lock()->context_used, 500u);
}

TEST_F(Handlers, KeepsTheLatestUsageLimitInBothPlaces) {
    auto shared = make_limit_slot();
    run->lock()->shared_limit = shared;
    Json rejected{{"status", "rejected"}, {"resetsAt", 1767225600}, {"overageStatus", "allowed"}};

    update(usage_update(1, rejected));
    RateLimit limited{.resets_at = models::parse_timestamp("2026-01-01T00:00:00Z").value(),
                      .limited = true,
                      .using_overage = false,
                      .overage_allowed = true};
    EXPECT_EQ(run->lock()->last_limit, limited);
    EXPECT_EQ(*shared->lock(), limited);

    // A report the handler can't read changes nothing.
    update(usage_update(1, Json{{"resetsAt", 1}}));
    EXPECT_EQ(run->lock()->last_limit, limited);

    // Credits chosen, and the plan allows them: not limited.
    std::ofstream(dir / "usage.json") << R"({"use_credits":true})";
    update(usage_update(1, rejected));
    auto with_credits = limited;
    with_credits.limited = false;
    EXPECT_EQ(run->lock()->last_limit, with_credits);
    EXPECT_EQ(*shared->lock(), with_credits);

    // Credits chosen but not allowed: still limited.
    Json refused_overage = rejected;
    refused_overage["overageStatus"] = "rejected";
    update(usage_update(1, refused_overage));
    EXPECT_TRUE(run->lock()->last_limit->limited);
}

}  // namespace
}  // namespace tolvane::agent::runner
