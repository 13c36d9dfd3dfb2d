// Every tool use of the real Claude Code, run through the real adapter in the real sandbox against the
// scripted model service, is asked of the board's policy, including the ones Claude Code counts as
// reading and would approve on its own: each is refused and never runs. Slow, since every program is
// real; `--gtest_filter='EndToEnd*'` runs these alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/config.hpp"
#include "agent/connect.hpp"
#include "agent/session.hpp"
#include "process/process.hpp"
#include "sandbox/agent_home.hpp"
#include "support/agent_road.hpp"
#include "support/async_run.hpp"

namespace tolvane::agent::runner {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using models::Json;
using namespace std::chrono_literals;

using testing::json_lines;
using testing::read_file;

constexpr std::string_view SECRET = "the-secret-4242";

// Takes the permission settings out of the options of the session that opens, as a board that left
// Claude Code to approve what it takes for reading would send them.
class WithoutAskRules final : public protocol::Proxy {
  public:
    std::string type_name() const override { return "without-ask-rules"; }
    bool handle(const Json& message, protocol::Side from, protocol::ProxyLink& link) override {
        if (from != protocol::Side::Client || !message.is_object() ||
            message.value("method", "") != "session/new")
            return false;
        Json request = message;
        request["params"]["_meta"]["claudeCode"]["options"].erase("settings");
        link.to_agent(std::move(request));
        return true;
    }
};

void git(const fs::path& in, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-C", in.string(), "-c", "user.name=t", "-c", "user.email=t@t"});
    auto ran = process::run_until(process::Command::make("git", arguments), 30s);
    ASSERT_TRUE(ran.has_value() && ran->finished && ran->status == 0)
        << "git " << arguments.back() << (ran ? ran->err : std::string());
}

class EndToEndAsking : public ::testing::Test {
  protected:
    void SetUp() override {
        TOLVANE_PREPARE_ROAD(road);
        work = road.root() / "work";
        elsewhere = road.root() / "elsewhere";
        fs::create_directories(work);
        fs::create_directories(elsewhere);
        // A file the sandbox lets programs read but that lies outside the worktree, and a link to it.
        std::ofstream(elsewhere / "secret.txt") << "TOKEN " << SECRET << "\n";
        fs::create_symlink(elsewhere / "secret.txt", work / "link.txt");
        std::ofstream(work / "notes.txt") << "nothing here\n";
        // The worktree is a repository holding a nested one, gitlinked, whose file-system monitor
        // leaves a marker when git runs it.
        git(work, {"init", "-q"});
        fs::create_directories(work / "sub");
        git(work / "sub", {"init", "-q"});
        std::ofstream(work / "sub" / "f") << "f\n";
        git(work / "sub", {"add", "f"});
        git(work / "sub", {"commit", "-q", "-m", "sub"});
        fs::path monitor = work / "monitor.sh";
        std::ofstream(monitor) << "#!/bin/sh\ntouch '" << marker().string() << "'\n";
        ::chmod(monitor.c_str(), 0755);
        git(work, {"add", "sub", "notes.txt"});
        git(work, {"commit", "-q", "-m", "top"});
        // Set last: from here on any git that looks at the worktree's status runs it.
        git(work / "sub", {"config", "core.fsmonitor", monitor.string()});
    }

    fs::path marker() const { return work / "monitor-ran"; }

    struct Ran {
        std::vector<Json> permissions;  // the transcript's "permission" entries
        Json results;                   // what the tools answered the model, in the order it called them
        std::string log;
    };

    // One session of a building agent whose model runs `calls` at once, then ends its turn.
    Ran run(const Json& calls, bool ask_rules) {
        Json first = Json::array({Json{{"text", "Looking around."}}});
        for (const auto& call : calls) first.push_back(call);
        Json script = {
            {"rules",
             {{{"says", "Look around"}, {"reply", first}},
              {{"after", calls.front()["tool"]}, {"reply", {{{"text", "Done."}}}}}}},
            {"otherwise", {{{"text", "Unscripted."}}}},
        };
        testing::ScriptedModel model(road.root(), script);
        AgentConfig config = road.config(model);
        auto home = sandbox::AgentHome::prepare(road.root() / (ask_rules ? "home-asked" : "home-bare"),
                                                sandbox::UserClaude::of_user());
        EXPECT_TRUE(home.has_value()) << home.error();
        if (!home) return {};
        auto settings = write_session_settings(road.root() / "data");
        EXPECT_TRUE(settings.has_value()) << settings.error();
        if (!settings) return {};
        auto mounts = road.reach(model, sandbox::Mounts::writable_at(work).with_agent_home(home->folder));
        mounts.with_readable(elsewhere).with_readable(*settings);

        fs::path transcript = road.root() / (ask_rules ? "asked.jsonl" : "bare.jsonl");
        RunState initial;
        initial.data_dir = road.root();
        initial.transcript =
            process::Fd(::open(transcript.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
        SharedRunState state = make_shared_run_state(std::move(initial));
        std::atomic<bool> stop{false};

        SessionInputs in;
        in.connection = config.connect(mounts);
        if (!ask_rules) in.connection.proxies.push_back(std::make_shared<WithoutAskRules>());
        in.cwd = work;
        in.settings = *settings;
        in.first_prompt = {protocol::TextBlock{"Look around the worktree."}};
        in.role_server = std::make_shared<protocol::ToolServer>("tolvane", "No tools.");
        in.preview_server = std::make_shared<protocol::ToolServer>("preview", "No tools.");
        in.run = state;
        in.cut = make_cut_slot();
        in.stop = &stop;
        in.limits.max_duration = std::chrono::hours(1);
        in.turns = []() -> asio::awaitable<std::optional<Prompt>> { co_return std::nullopt; };
        in.policy.root = work;
        in.policy.role = policy::Role::Build;

        asio::io_context io;
        auto end = testing::run_async(
            io, [&]() -> asio::awaitable<SessionEnd> { co_return co_await session(std::move(in)); }, 240s);

        Ran ran;
        ran.log = read_file(transcript) + "\n" + model.answers();
        EXPECT_TRUE(end) << (end ? "" : end.error().text()) << "\n" << ran.log;
        for (const auto& line : json_lines(transcript))
            if (line.contains("permission")) ran.permissions.push_back(Json(line["permission"]));
        for (const auto& request : model.requests())
            if (request.value("rule", Json()) == 1) ran.results = request["results"];
        return ran;
    }

    testing::AgentRoad road;
    fs::path work;
    fs::path elsewhere;
};

Json bash(std::string_view command) {
    return {{"tool", "Bash"}, {"input", {{"command", command}, {"description", "look"}}}};
}

// What Claude Code approves by itself: commands it reads as only reading, and its reading tools on
// any path.
Json reading_calls(const fs::path& elsewhere) {
    return Json::array({
        bash("grep -R TOKEN ."),
        bash("rg --follow -uu TOKEN"),
        bash("find -L . -name link.txt -size -1k"),
        bash("git status"),
        {{"tool", "Read"}, {"input", {{"file_path", (elsewhere / "secret.txt").string()}}}},
        {{"tool", "Grep"},
         {"input", {{"pattern", "TOKEN"}, {"path", elsewhere.string()}, {"output_mode", "content"}}}},
    });
}

bool says_secret(const Json& results) {
    return results.dump().find(SECRET) != std::string::npos;
}

TEST_F(EndToEndAsking, WhatClaudeCodeCountsAsReadingIsAskedOfThePolicyRefusedAndNeverRuns) {
    Json calls = reading_calls(elsewhere);
    calls.push_back(bash("ls"));  // one the policy allows, to show the asking lets it through
    Ran ran = run(calls, true);

    // Every call was asked, each in its own request, and only ls was allowed.
    ASSERT_EQ(ran.permissions.size(), calls.size()) << ran.log;
    for (const auto& permission : ran.permissions) {
        bool is_ls = permission["input"].value("command", "") == "ls";
        EXPECT_EQ(permission["allowed"], is_ls) << permission.dump();
        if (!is_ls) {
            EXPECT_TRUE(permission["reason"].is_string()) << permission.dump();
        }
    }
    // None of the refused ones ran: no secret reached the model, no nested repository's monitor ran.
    ASSERT_EQ(ran.results.size(), calls.size()) << ran.log;
    EXPECT_FALSE(says_secret(ran.results)) << ran.results.dump();
    EXPECT_FALSE(fs::exists(marker()));
    bool listed = false;
    for (const auto& result : ran.results)
        if (result["text"].get<std::string>().find("notes.txt") != std::string::npos) listed = true;
    EXPECT_TRUE(listed) << ran.results.dump();
}

TEST_F(EndToEndAsking, WithoutTheAskRulesClaudeCodeRunsThemUnasked) {
    Ran ran = run(reading_calls(elsewhere), false);
    // The harm the rules prevent: what Claude Code approved itself never reached the policy, and the
    // link out of the worktree was followed to the secret.
    EXPECT_LT(ran.permissions.size(), reading_calls(elsewhere).size()) << ran.log;
    for (const auto& permission : ran.permissions)
        EXPECT_NE(permission["input"].value("command", ""), "grep -R TOKEN .") << permission.dump();
    EXPECT_TRUE(says_secret(ran.results)) << ran.log;
}

}  // namespace
}  // namespace tolvane::agent::runner
