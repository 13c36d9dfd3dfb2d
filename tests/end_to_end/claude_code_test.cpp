// The real adapter and the real Claude Code, confined by the real sandbox with its relay, proxy and
// tool bridge, run one session against the scripted model service on loopback: Claude Code writes a
// file with its own Write tool (the permission asked of the policy) and reports back through our tool
// server. Slow, since every program is real; `--gtest_filter='EndToEnd*'` runs these alone.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/config.hpp"
#include "agent/connect.hpp"
#include "agent/session.hpp"
#include "sandbox/agent_home.hpp"
#include "sandbox/mounts.hpp"
#include "sandbox/seatbelt.hpp"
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

// Runs whole agent sessions and checks what they leave behind. Each test scripts the model's
// replies, derives the connection from the config and the mounts, fills a SessionInputs and drives
// session() on a local io_context with a 240 s limit. The first test then compares the written
// file, the reports caught by the tool handler, the rules used and the transcript; the second runs
// a planner and a builder in turn and looks for leftover temporary files. The model has to exist
// before the config and mounts, which are made from it.
class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        TOLVANE_PREPARE_ROAD(road);
        // Needs the prepared road, since the working folder hangs off its root.
        work = road.root() / "work";
        fs::create_directories(work);
    }

    testing::AgentRoad road;
    fs::path work;
};

TEST_F(EndToEnd, ClaudeCodeInTheSandboxWritesAFileAndReportsBackThroughOurTools) {
    fs::path target = work / "hello.txt";
    // Rules are known by position: 0 answers the prompt with a Write, 1 answers Write's result
    // with the report call, and 2 closes once that call's result comes back. "Write the greeting"
    // has to stay part of the first prompt below, or rule 0 no longer matches.
    Json script = {
        {"rules",
         {
             {{"offered", "mcp__tolvane__report"},
              {"says", "Write the greeting"},
              {"reply",
               {{{"text", "Writing the greeting."}},
                {{"tool", "Write"}, {"input", {{"file_path", target.string()}, {"content", "hello\n"}}}}}}},
             {{"after", "Write"},
              {"reply", {{{"tool", "mcp__tolvane__report"}, {"input", {{"summary", "wrote hello.txt"}}}}}}},
             {{"after", "mcp__tolvane__report"},
              {"result_has", "report received"},
              {"reply", {{{"text", "All done."}}}}},
         }},
        {"otherwise", {{{"text", "Unscripted."}}}},
    };
    testing::ScriptedModel model(road.root(), script);

    // What the agent said through the tool server, seen on the session's own thread.
    std::vector<std::string> reports;
    // The server's name becomes part of the tool's full name: "tolvane" and "report" give the
    // mcp__tolvane__report that the script calls.
    auto tools = std::make_shared<protocol::ToolServer>("tolvane", "Tools for reporting back.");
    tools->add(
        protocol::Tool{"report", "Report what was done.",
                       Json{{"type", "object"},
                            {"properties", {{"summary", {{"type", "string"}}}}},
                            {"required", {"summary"}}},
                       [&](protocol::JsonValue arguments)
                           -> asio::awaitable<std::expected<protocol::ToolResult, protocol::RpcError>> {
                           // A call without a summary is recorded as an empty string, so it shows
                           // up in the comparison of `reports` at the end. The handler holds
                           // `reports` by reference, so that vector must outlive the session.
                           reports.push_back(arguments.to_json().value("summary", ""));
                           // Rule 2 looks for this text in the tool's result; the two must change
                           // together.
                           co_return protocol::ToolResult{"report received", {}};
                       }});

    AgentConfig config = road.config(model);
    auto home = sandbox::AgentHome::prepare(road.root() / "agent-home", sandbox::UserClaude::of_user());
    ASSERT_TRUE(home.has_value()) << home.error();
    auto settings = write_session_settings(road.root() / "data");
    ASSERT_TRUE(settings.has_value()) << settings.error();
    auto mounts = road.reach(model, sandbox::Mounts::writable_at(work).with_agent_home(home->folder));
    // The settings file is written under the road's data folder, outside the writable working
    // folder, so it needs a mount of its own.
    mounts.with_readable(*settings);

    fs::path transcript = road.root() / "transcript.jsonl";
    RunState initial;
    initial.data_dir = road.root();
    // O_APPEND puts each write at the file's current end, and O_CLOEXEC keeps the descriptor out
    // of the programs started during the session.
    initial.transcript =
        process::Fd(::open(transcript.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    SharedRunState run = make_shared_run_state(std::move(initial));
    // Kept in a local because `in` is moved into the session, while the slot is read after the
    // session has ended.
    CutSlot cut = make_cut_slot();
    // The session gets only this flag's address, so the flag must live until the run is over. It
    // stays false throughout.
    std::atomic<bool> stop{false};

    SessionInputs in;
    in.connection = config.connect(mounts);
    in.cwd = work;
    in.settings = *settings;
    in.first_prompt = {protocol::TextBlock{"Write the greeting, then report."}};
    in.role_server = tools;
    in.preview_server = std::make_shared<protocol::ToolServer>("preview", "No tools.");
    in.run = run;
    in.cut = cut;
    in.stop = &stop;
    // Far above the 240 s given to run_async, so the test's own limit is the one that would strike
    // first.
    in.limits.max_duration = std::chrono::hours(1);
    // Offers no further prompt, so the first prompt is the whole conversation.
    in.turns = []() -> asio::awaitable<std::optional<Prompt>> { co_return std::nullopt; };
    in.policy.root = work;
    in.policy.role = policy::Role::Build;

    asio::io_context io;
    // The inputs are moved out once the coroutine runs; nothing after this may rely on `in`.
    auto end = testing::run_async(
        io, [&]() -> asio::awaitable<SessionEnd> { co_return co_await session(std::move(in)); }, 240s);

    ASSERT_TRUE(end) << end.error().text() << "\n" << read_file(transcript);
    EXPECT_EQ(*end, "end_turn");
    EXPECT_EQ(*cut->lock(), std::nullopt);
    EXPECT_EQ(read_file(target), "hello\n");
    EXPECT_EQ(reports, std::vector<std::string>{"wrote hello.txt"});
    // An exact match, order and repeats included: a second round of rule 0 would give {0, 0, 1, 2}
    // and fail.
    EXPECT_EQ(model.rules_used(), (std::vector<int>{0, 1, 2}));
    // Claude Code was offered our tools directly, by their full names.
    auto asked = model.requests();
    ASSERT_FALSE(asked.empty());
    auto offered = asked.front()["offered"];
    EXPECT_NE(std::find(offered.begin(), offered.end(), "mcp__tolvane__report"), offered.end())
        << offered.dump();

    // The Write was asked of the policy, allowed, and recorded.
    std::vector<Json> permissions;
    for (const auto& line : json_lines(transcript))
        if (line.contains("permission")) permissions.push_back(line["permission"]);
    ASSERT_FALSE(permissions.empty()) << read_file(transcript);
    // Searches within the name instead of comparing it whole, so a longer tool title that contains
    // "Write" passes too.
    EXPECT_NE(permissions.front()["tool"].get<std::string>().find("Write"), std::string::npos)
        << permissions.front().dump();
    EXPECT_EQ(permissions.front()["allowed"], true);
}

// The files under `folder`, folders aside.
std::vector<std::string> files_under(const fs::path& folder) {
    // Errors end the walk without throwing, so a folder that doesn't exist gives an empty list.
    // Paths are relative to `folder`: folder/a/b.txt is listed as "a/b.txt".
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (!it->is_directory()) found.push_back(it->path().lexically_relative(folder).string());
    return found;
}

// Once a session has ended, nothing of it is left in the private temporary folders the sandbox keeps in
// the temporary folder, named after each working folder: not in the checkout's, which planners share and
// which no worktree's removal takes, nor in a worktree's once the worktree goes.
TEST_F(EndToEnd, ASessionLeavesNothingInTheTemporaryFolderOnceItsWorkingFolderGoes) {
    struct Case {
        std::string name;
        bool building;  // in a worktree of its own, removed after, or in the project's checkout
    };
    const Case cases[] = {{"a planner in the checkout", false}, {"a builder in a worktree", true}};
    // With no rules, each request gets the closing text, so the sessions call no tools.
    Json script = {{"rules", Json::array()}, {"otherwise", {{{"text", "Nothing to do."}}}}};
    testing::ScriptedModel model(road.root(), script);
    AgentConfig config = road.config(model);
    auto settings = write_session_settings(road.root() / "data");
    ASSERT_TRUE(settings.has_value()) << settings.error();
    const fs::path temporaries = sandbox::seatbelt::user_temporary() / "fs";
    // Makes sure the folder inspected below belongs to this test's road, not to the user's real
    // temporary folder, where other programs' files would upset the result.
    ASSERT_TRUE(temporaries.native().starts_with(road.root().native())) << temporaries;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Folder, home and transcript are all named after the case, so the second session starts
        // with none of the first one's files.
        fs::path folder = road.root() / c.name;
        fs::create_directories(folder);
        auto home =
            sandbox::AgentHome::prepare(road.root() / (c.name + " home"), sandbox::UserClaude::of_user());
        ASSERT_TRUE(home.has_value()) << home.error();
        // `building` decides the mount here, the policy role below and whether the kept folders
        // are removed afterwards. A planner only reads its folder; a builder may write in it.
        auto mounts = road.reach(
            model, (c.building ? sandbox::Mounts::writable_at(folder) : sandbox::Mounts::read_only(folder))
                       .with_agent_home(home->folder)
                       .with_readable(*settings));

        fs::path transcript = road.root() / (c.name + ".jsonl");
        RunState initial;
        initial.data_dir = road.root();
        initial.transcript =
            process::Fd(::open(transcript.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
        std::atomic<bool> stop{false};
        SessionInputs in;
        in.connection = config.connect(mounts);
        in.cwd = folder;
        in.settings = *settings;
        in.first_prompt = {protocol::TextBlock{"Look at the task."}};
        in.role_server = std::make_shared<protocol::ToolServer>("tolvane", "No tools.");
        in.preview_server = std::make_shared<protocol::ToolServer>("preview", "No tools.");
        in.run = make_shared_run_state(std::move(initial));
        in.cut = make_cut_slot();
        in.stop = &stop;
        in.limits.max_duration = std::chrono::hours(1);
        in.turns = []() -> asio::awaitable<std::optional<Prompt>> { co_return std::nullopt; };
        in.policy.root = folder;
        in.policy.role = c.building ? policy::Role::Build : policy::Role::Plan;

        // Both cases share one model, whose requests add up. If the planner made 2, the builder
        // must bring the count to at least 3 to prove that it reached the model.
        const std::size_t asked = model.requests().size();
        asio::io_context io;
        auto end = testing::run_async(
            io, [&]() -> asio::awaitable<SessionEnd> { co_return co_await session(std::move(in)); }, 240s);
        ASSERT_TRUE(end) << end.error().text() << "\n" << read_file(transcript);
        EXPECT_EQ(*end, "end_turn");
        ASSERT_GT(model.requests().size(), asked) << "Claude Code never asked the model";

        // Stands for the worktree's removal. The planner gets no such help: its session has to
        // leave nothing by itself.
        if (c.building) {
            EXPECT_TRUE(sandbox::remove_kept_folders(folder));
        }
        // Covers the whole temporary folder, not just this case's part, and a failure prints the
        // names of the files left.
        EXPECT_EQ(files_under(temporaries), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tolvane::agent::runner
