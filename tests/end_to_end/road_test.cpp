// A task's road through the real worker and the real agent runner: the real adapter and the real
// Claude Code, confined by the real sandbox with its relay, proxy and tool bridge, talk to the scripted
// model service on loopback, on a real git repository and a real data directory. Slow, since every
// program is real; `--gtest_filter='EndToEnd*'` runs these alone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "agent/config.hpp"
#include "agent/runner.hpp"
#include "agent/transcript.hpp"
#include "composition.hpp"
#include "engine.hpp"
#include "engine/designs.hpp"
#include "engine/frames.hpp"
#include "persistence/file_store.hpp"
#include "support/agent_road.hpp"
#include "support/git_repo.hpp"
#include "support/scripted_rules.hpp"
#include "worker.hpp"

namespace tolvane::agent::runner {
namespace {

namespace fs = std::filesystem;
using models::Json;
using models::TaskStage;
using namespace std::chrono_literals;

models::Timestamp now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

using testing::read_file;
namespace scripted = testing::scripted;

class EndToEndRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        TOLVANE_PREPARE_ROAD(road);
        sandbox = road.sandbox;

        data_dir = road.root() / "data";
        fs::create_directories(data_dir);
        auto store = persistence::file_store::FileStore::open(data_dir);
        ASSERT_TRUE(store) << store.error().text();
        // Made as the program makes it: the engine confined by the sandbox with its relay and egress,
        // the preview pages, and every run part.
        auto config = engine::EngineConfig::in_data_dir(data_dir);
        config.git_env = repo.env();
        parts = compose(std::move(*store), CompositionInput{.config = std::move(config), .sandbox = sandbox});
        engine = parts.engine;

        repo.write("README.md", "A shop.\n");
        repo.commit("First");
    }

    // The project over the repository, with a check (its program and arguments) and the model
    // service's port allowed; `more`
    // changes what else a test needs.
    models::Project add_project(std::uint16_t port, std::vector<std::string> check,
                                const std::function<void(models::Project&)>& more = {}) {
        auto project = engine->add_project(repo.root(), "shop", std::nullopt, now());
        if (!project) throw std::runtime_error(project.error().text());
        auto changed = engine->update_project(
            project->id, now(), [&](models::Project& p) -> engine::Result<models::Project> {
                p.allowed_hosts.push_back("localhost:" + std::to_string(port));
                p.default_checks.push_back(models::CheckDefinition::make(
                    "greeting",
                    models::CheckKind(models::CheckKind::Command{
                        check.front(), std::vector<std::string>(check.begin() + 1, check.end())})));
                if (more) more(p);
                return p;
            });
        if (!changed) throw std::runtime_error(changed.error().text());
        return *changed;
    }

    // A new task of this title on the project, as the engine made it.
    models::Task new_task(const models::Project& project, std::string title) {
        auto created = engine->create_task(project.id, {.title = std::move(title)}, now());
        if (!created) throw std::runtime_error(created.error().text());
        return *created;
    }

    std::shared_ptr<AcpRunner> runner(const testing::ScriptedModel& model) {
        auto made = parts.runner(road.config(model, sandbox.hiding(data_dir)));
        made->set_claude_state(road.claude_state());
        return made;
    }

    models::Task load(const models::Task& task) const {
        auto loaded = engine->store().load_task(task.project_id, task.id);
        if (!loaded) throw std::runtime_error(loaded.error().text());
        return *loaded;
    }

    // Lets the worker claim and run jobs until `done` holds with no job running, or the deadline passes.
    bool work_until(worker::Worker& worker, const std::function<bool()>& done,
                    std::chrono::seconds limit = 300s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto polled = worker.poll(now());
            if (!polled) {
                ADD_FAILURE() << polled.error().text();
                return false;
            }
            if (worker.runs().empty() && done()) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    // Lets the worker run until triage has sized the task or its run failed.
    bool work_until_triaged(worker::Worker& worker, const models::Task& task) {
        return work_until(worker, [&] {
            auto now = load(task);
            return now.triaged_at.has_value() || now.agent_failure.has_value();
        });
    }

    // The transcripts of the task's runs, by file name.
    std::vector<std::string> transcripts(const models::Task& task) const {
        std::vector<std::string> names;
        auto folder = data_dir / "projects" / task.project_id.stored() / "transcripts";
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (it->is_regular_file()) names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The transcript lines of the task's runs whose file name ends with `suffix`, oldest run first.
    std::vector<Json> transcript_lines(const models::Task& task, std::string_view suffix) const {
        std::vector<fs::path> files;
        auto folder = data_dir / "projects" / task.project_id.stored() / "transcripts";
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (it->is_regular_file() && it->path().filename().string().ends_with(suffix))
                files.push_back(it->path());
        std::sort(files.begin(), files.end());
        std::vector<Json> lines;
        for (const auto& file : files)
            for (auto& line : testing::json_lines(file)) lines.push_back(std::move(line));
        return lines;
    }

    // Whether the task's build job has ended and handed its work over, or failed.
    bool built(const models::Task& task) const {
        auto now = load(task);
        return now.agent_failure ||
               std::any_of(now.handovers.begin(), now.handovers.end(),
                           [](const models::Handover& h) { return h.stage == TaskStage::Building; });
    }

    std::string transcript_text(const models::Task& task) const {
        std::string all;
        auto folder = data_dir / "projects" / task.project_id.stored() / "transcripts";
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (it->is_regular_file()) all += it->path().filename().string() + ":\n" + read_file(it->path());
        return all;
    }

    testing::AgentRoad road;
    testing::GitRepo repo;
    sandbox::Sandbox sandbox;
    fs::path data_dir;
    Composition parts;
    std::shared_ptr<engine::Engine> engine;
};

// The processes whose command line names `folder`, such as a sandbox mounting it, by id; the scripted
// model service, which the test itself runs, aside.
std::vector<std::string> processes_naming(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc", error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        auto name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        auto line = read_file(it->path() / "cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(folder.string()) != std::string::npos &&
            line.find("model_server.mjs") == std::string::npos)
            found.push_back(name + ": " + line);
    }
    return found;
}

bool has_suffix(const std::vector<std::string>& names, std::string_view suffix) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.ends_with(suffix); });
}

// The permission answers a transcript records, in order.
std::vector<Json> permissions(const std::vector<Json>& lines) {
    std::vector<Json> found;
    for (const auto& line : lines)
        if (line.contains("permission")) found.push_back(line["permission"]);
    return found;
}

// The plan's steps as (title, status, whether a commit records it).
std::vector<std::tuple<std::string, models::ItemStatus, bool>> steps_of(const models::Task& task) {
    std::vector<std::tuple<std::string, models::ItemStatus, bool>> out;
    if (!task.plan) return out;
    for (const auto& entry : task.plan->entries)
        if (const auto* step = entry.step())
            out.emplace_back(step->title, step->status, step->commit.has_value());
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// Backlog to Done: triage sizes the task, the plan is proposed through our tools and approved, the build
// writes with Claude Code's own tool, finishes each step with a commit, runs the check and sums up, and
// the merge lands the work on the main branch.
TEST_F(EndToEndRoad, ATaskGoesFromBacklogToDoneThroughOurTools) {
    auto script = scripted::script({
        scripted::sizing("Add a greeting file", "small", "Triaged.", {{"text", "A small task."}}),
        scripted::planning(
            "Add a greeting file",
            scripted::plan("Write the greeting, then check it.", {"Write hello.txt", "Check the greeting"}),
            "The plan is proposed."),
    });
    testing::ScriptedModel model(road.root(), script);
    auto project = add_project(model.port(), {"grep", "-q", "hello", "hello.txt"},
                               [](models::Project& p) { p.merge = models::MergeStyle::KeepCommits; });
    auto task = new_task(project, "Add a greeting file");

    worker::Worker worker(engine, runner(model), models::WorkerId::make());
    ASSERT_TRUE(work_until(worker, [&] { return load(task).triaged_at.has_value(); }))
        << transcript_text(task);
    task = load(task);
    EXPECT_EQ(task.size(), models::Size::Small);
    EXPECT_EQ(task.stage, TaskStage::Backlog);
    EXPECT_FALSE(task.agent_failure) << transcript_text(task);

    auto moved = engine->move_task(project.id, task.id, TaskStage::Planning, now());
    ASSERT_TRUE(moved) << moved.error().text();
    ASSERT_TRUE(work_until(worker, [&] { return load(task).plan.has_value(); })) << transcript_text(task);
    task = load(task);
    EXPECT_FALSE(task.agent_failure) << transcript_text(task);
    ASSERT_TRUE(task.plan);
    std::vector<std::string> steps;
    for (const auto& entry : task.plan->entries)
        if (const auto* step = entry.step()) steps.push_back(step->title);
    EXPECT_EQ(steps, (std::vector<std::string>{"Write hello.txt", "Check the greeting"}));

    auto approved = engine->approve_and_build(project.id, task.id, now());
    ASSERT_TRUE(approved) << approved.error().text();
    EXPECT_EQ(approved->stage, TaskStage::Building);

    // Each run has its transcript; the model saw our tools by their full names.
    auto names = transcripts(task);
    EXPECT_TRUE(has_suffix(names, "-triage.jsonl")) << ::testing::PrintToString(names);
    EXPECT_TRUE(has_suffix(names, "-plan.jsonl")) << ::testing::PrintToString(names);
    // Every run's sandboxed adapter, and all it started, is gone with its run.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!processes_naming(road.root()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(processes_naming(road.root()), std::vector<std::string>{});

    // Every reply that calls a tool was asked for. The text after the run's last tool is asked for only
    // when Claude Code gets its next request in before the worker stops the finished job.
    auto used = model.rules_used();
    for (int rule : {0, 2})
        EXPECT_NE(std::find(used.begin(), used.end(), rule), used.end()) << "rule " << rule << "\n"
                                                                         << model.answers();

    // The build, scripted now that the worktree's place is known.
    task = load(task);
    ASSERT_TRUE(task.worktree);
    const models::WorktreeInfo worktree = *task.worktree;
    const fs::path greeting = worktree.path / "hello.txt";
    const fs::path check_script = worktree.path / "check_greeting.sh";
    for (Json rule : {
             Json{{"offered", "mcp__tolvane__summarize_build"},
                  {"says", "Add a greeting file"},
                  {"reply",
                   {{{"text", "Writing the greeting."}},
                    {{"tool", "Write"},
                     {"input", {{"file_path", greeting.string()}, {"content", "hello\n"}}}}}}},
             Json{{"after", "Write"},
                  {"reply", {{{"tool", "mcp__tolvane__complete_item"}, {"input", {{"item", "1"}}}}}}},
             Json{{"after", "mcp__tolvane__complete_item"},
                  {"result_has", "Step 1 is done; committed as"},
                  {"reply",
                   {{{"tool", "Write"},
                     {"input",
                      {{"file_path", check_script.string()}, {"content", "grep -q hello hello.txt\n"}}}}}}},
             Json{{"after", "Write"},
                  {"reply", {{{"tool", "mcp__tolvane__complete_item"}, {"input", {{"item", "2"}}}}}}},
             Json{{"after", "mcp__tolvane__complete_item"},
                  {"result_has", "Step 2 is done; committed as"},
                  {"reply", {{{"tool", "mcp__tolvane__run_check"}, {"input", {{"check", "greeting"}}}}}}},
             Json{{"after", "mcp__tolvane__run_check"},
                  {"result_has", "greeting passed"},
                  {"reply",
                   {{{"tool", "mcp__tolvane__summarize_build"},
                     {"input", {{"summary", "Wrote the greeting and a script that checks it."}}}}}}},
             Json{{"after", "mcp__tolvane__summarize_build"}, {"reply", {{{"text", "Built."}}}}},
         })
        script["rules"].push_back(rule);
    model.rescript(script);

    ASSERT_TRUE(work_until(worker, [&] { return built(task); })) << transcript_text(task);
    task = load(task);
    ASSERT_FALSE(task.agent_failure) << task.agent_failure->error << "\n"
                                     << model.answers() << "\n"
                                     << transcript_text(task);
    EXPECT_EQ(task.stage, TaskStage::Building);
    EXPECT_EQ(steps_of(task), (std::vector<std::tuple<std::string, models::ItemStatus, bool>>{
                                  {"Write hello.txt", models::ItemStatus::Done, true},
                                  {"Check the greeting", models::ItemStatus::Done, true}}));
    EXPECT_EQ(task.build_summary, "Wrote the greeting and a script that checks it.");
    EXPECT_EQ(read_file(greeting), "hello\n");
    // A commit per step, on the task's branch.
    EXPECT_EQ(lines_of(repo.git({"log", "--format=%s", "main.." + worktree.branch})),
              (std::vector<std::string>{"Check the greeting", "Write hello.txt"}));
    // Claude Code's own Write asked the policy each time, and was let through; so was every other tool
    // it asked about.
    auto build_lines = transcript_lines(task, "-build.jsonl");
    std::vector<Json> writes;
    for (const auto& permission : permissions(build_lines)) {
        EXPECT_EQ(permission["allowed"], true) << permission.dump();
        if (permission["tool"].get<std::string>().find("Write") != std::string::npos)
            writes.push_back(permission);
    }
    ASSERT_EQ(writes.size(), 2u) << transcript_text(task);
    EXPECT_EQ(writes[0]["input"]["file_path"], greeting.string());
    EXPECT_EQ(writes[1]["input"]["file_path"], check_script.string());
    ASSERT_FALSE(build_lines.empty());
    EXPECT_TRUE(std::any_of(build_lines.begin(), build_lines.end(), [](const Json& line) {
        return line.contains("prompt");
    })) << transcript_text(task);
    EXPECT_EQ(build_lines.back().value("outcome", ""), "Succeeded") << build_lines.back().dump();

    // The user confirms the merge; the merge job rebases, checks and lands the work.
    auto merging = engine->confirm_merge(project.id, task.id, now());
    ASSERT_TRUE(merging) << merging.error().text();
    EXPECT_EQ(merging->stage, TaskStage::Merging);
    ASSERT_TRUE(work_until(worker, [&] {
        auto now = load(task);
        return now.stage == TaskStage::Done || now.agent_failure;
    })) << ::testing::PrintToString(load(task).stage);
    task = load(task);
    ASSERT_FALSE(task.agent_failure) << task.agent_failure->error;
    EXPECT_EQ(task.stage, TaskStage::Done);
    EXPECT_EQ(lines_of(repo.git({"log", "--format=%s", "main"})),
              (std::vector<std::string>{"Check the greeting", "Write hello.txt", "First"}));
    EXPECT_EQ(repo.git({"show", "main:hello.txt"}), "hello\n");
    EXPECT_FALSE(fs::exists(worktree.path)) << worktree.path;
    EXPECT_EQ(repo.git({"branch", "--list", worktree.branch}), "");

    // Every agent run wrote its transcript and kept its session with what it used of the context.
    names = transcripts(task);
    EXPECT_TRUE(has_suffix(names, "-build.jsonl")) << ::testing::PrintToString(names);
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& name) { return name.ends_with(".jsonl"); }),
              3)
        << ::testing::PrintToString(names);
    for (auto kind : {models::JobKind::Triage, models::JobKind::Plan, models::JobKind::Build})
        EXPECT_TRUE(std::any_of(task.sessions.begin(), task.sessions.end(),
                                [&](const models::AgentSession& kept) { return kept.kind == kind; }))
            << models::job_kind_text(kind);
    used = model.rules_used();
    for (int rule = 4; rule < 10; ++rule)
        EXPECT_NE(std::find(used.begin(), used.end(), rule), used.end()) << "rule " << rule << "\n"
                                                                         << model.answers();
    deadline = std::chrono::steady_clock::now() + 30s;
    while (!processes_naming(road.root()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(processes_naming(road.root()), std::vector<std::string>{});
}

// A build whose agent asks for a command the policy refuses and runs a script that reaches for a host
// the proxy refuses: both are refused and noted on the project, and the run goes on to finish its work.
TEST_F(EndToEndRoad, RefusedCommandsAndHostsAreNotedAndTheRunGoesOn) {
    Json script = {{"rules", Json::array()}, {"otherwise", {{{"text", "Nothing more."}}}}};
    testing::ScriptedModel model(road.root(), script);
    auto project = add_project(model.port(), {"grep", "-q", "hello", "hello.txt"},
                               [](models::Project& p) { p.allowed_commands.push_back("sh fetch.sh"); });
    auto task = new_task(project, "Fetch the greeting");
    ASSERT_TRUE(engine->move_task(project.id, task.id, TaskStage::Planning, now()));
    auto planned =
        engine->update_task(project.id, task.id, now(), [](models::Task& t) -> engine::Result<void> {
            t.plan = models::Plan::with_entries("Fetch it.",
                                                {models::PlanEntry::detailed_step("Fetch hello.txt", "")});
            return {};
        });
    ASSERT_TRUE(planned) << planned.error().text();
    auto approved = engine->approve_and_build(project.id, task.id, now());
    ASSERT_TRUE(approved) << approved.error().text();
    ASSERT_TRUE(approved->worktree);
    const fs::path fetch = approved->worktree->path / "fetch.sh";

    // The agent hears of a refused permission only as an error result (the policy's reason goes to the
    // transcript), and of the proxy's refusal through the failing download's own message.
    script["rules"] = {
        {{"offered", "mcp__tolvane__summarize_build"},
         {"says", "Fetch the greeting"},
         {"reply", {{{"tool", "Bash"}, {"input", {{"command", "make deploy"}, {"description", "Deploy"}}}}}}},
        {{"after", "Bash"},
         {"result_error", true},
         {"reply",
          {{{"tool", "Write"},
            {"input",
             {{"file_path", fetch.string()},
              {"content", "curl -sS https://refused.invalid/greeting; echo hello > hello.txt\n"}}}}}}},
        {{"after", "Write"},
         {"reply", {{{"tool", "Bash"}, {"input", {{"command", "sh fetch.sh"}, {"description", "Fetch"}}}}}}},
        {{"after", "Bash"},
         {"result_error", false},
         {"result_has", "403"},
         {"reply", {{{"tool", "mcp__tolvane__complete_item"}, {"input", {{"item", "1"}}}}}}},
        {{"after", "mcp__tolvane__complete_item"},
         {"result_has", "Step 1 is done; committed as"},
         {"reply", {{{"tool", "mcp__tolvane__run_check"}, {"input", {{"check", "greeting"}}}}}}},
        {{"after", "mcp__tolvane__run_check"},
         {"result_has", "greeting passed"},
         {"reply",
          {{{"tool", "mcp__tolvane__summarize_build"}, {"input", {{"summary", "Fetched what could be."}}}}}}},
        {{"after", "mcp__tolvane__summarize_build"}, {"reply", {{{"text", "Built."}}}}},
    };
    model.rescript(script);

    worker::Worker worker(engine, runner(model), models::WorkerId::make());
    ASSERT_TRUE(work_until(worker, [&] { return built(task); })) << model.answers() << transcript_text(task);
    task = load(task);
    ASSERT_FALSE(task.agent_failure) << task.agent_failure->error << "\n"
                                     << model.answers() << "\n"
                                     << transcript_text(task);
    EXPECT_EQ(task.build_summary, "Fetched what could be.");
    EXPECT_EQ(steps_of(task), (std::vector<std::tuple<std::string, models::ItemStatus, bool>>{
                                  {"Fetch hello.txt", models::ItemStatus::Done, true}}));
    auto build_lines = transcript_lines(task, "-build.jsonl");
    ASSERT_FALSE(build_lines.empty());
    EXPECT_EQ(build_lines.back().value("outcome", ""), "Succeeded") << build_lines.back().dump();
    // The script ran past the refused download and its work was committed on the task's branch.
    EXPECT_EQ(read_file(approved->worktree->path / "hello.txt"), "hello\n");
    EXPECT_EQ(repo.git({"show", approved->worktree->branch + ":hello.txt"}), "hello\n");

    // The policy refused `make` with its reason and let the allowed script run; every other tool the
    // agent asked about was let through.
    std::vector<Json> commands;
    for (const auto& permission : permissions(build_lines)) {
        if (permission["tool"] == "Bash")
            commands.push_back(permission);
        else
            EXPECT_EQ(permission["allowed"], true) << permission.dump();
    }
    ASSERT_EQ(commands.size(), 2u) << transcript_text(task);
    EXPECT_EQ(commands[0]["input"]["command"], "make deploy");
    EXPECT_EQ(commands[0]["allowed"], false);
    EXPECT_TRUE(
        commands[0]["reason"].get<std::string>().starts_with("make isn't on this project's allow-list"))
        << commands[0].dump();
    EXPECT_EQ(commands[1]["input"]["command"], "sh fetch.sh");
    EXPECT_EQ(commands[1]["allowed"], true) << commands[1].dump();
    EXPECT_EQ(commands[1]["reason"], nullptr);

    // Both refusals are noted on the project, each with what was asked for: the command, and the
    // address the download asked the proxy for.
    auto stored = engine->load_project(project.id);
    ASSERT_TRUE(stored) << stored.error().text();
    using Noted = std::tuple<std::string, std::string, std::uint32_t>;
    std::vector<Noted> programs, hosts;
    for (const auto& refusal : stored->refusals)
        (refusal.kind == models::RefusalKind::Program ? programs : hosts)
            .emplace_back(refusal.name, refusal.example, refusal.count);
    EXPECT_EQ(programs, (std::vector<Noted>{{"make", "make deploy", 1}}));
    EXPECT_TRUE(std::ranges::find(hosts, Noted{"refused.invalid", "refused.invalid:443", 1}) != hosts.end())
        << ::testing::PrintToString(hosts);

    // Every reply that calls a tool was asked for; the closing text after the last one only when
    // Claude Code's next request comes before the worker stops the finished job.
    auto used = model.rules_used();
    for (int rule = 0; rule < 6; ++rule)
        EXPECT_NE(std::find(used.begin(), used.end(), rule), used.end()) << "rule " << rule << "\n"
                                                                         << model.answers();
}

// The model's stream ends halfway through its first text: the answer is broken, not the agent's, so
// triage fails saying the answer couldn't be read, never that the agent gave no size; the text that came
// is still in the transcript, and the task is not triaged.
TEST_F(EndToEndRoad, ATriageWhoseStreamWasCutShortFailsSayingTheAnswerCouldntBeRead) {
    Json script = {
        {"rules",
         {
             {{"offered", "mcp__tolvane__estimate_size"},
              {"says", "Add a greeting file"},
              {"times", 5},
              {"reply", {{{"text", "This looks like a sm"}, {"cut", true}}}}},
         }},
        {"otherwise", {{{"text", "Nothing more."}}}},
    };
    testing::ScriptedModel model(road.root(), script);
    auto project = add_project(model.port(), {"true"});
    auto task = new_task(project, "Add a greeting file");

    worker::Worker worker(engine, runner(model), models::WorkerId::make());
    ASSERT_TRUE(work_until(worker, [&] { return load(task).agent_failure.has_value(); }))
        << transcript_text(task);
    task = load(task);
    EXPECT_EQ(task.agent_failure->error, "the model service's answer couldn't be read")
        << transcript_text(task);
    EXPECT_NE(transcript_text(task).find("This looks like a sm"), std::string::npos);
    EXPECT_EQ(task.agent_failure->stage, TaskStage::Backlog);
    EXPECT_FALSE(task.triaged_at);
    EXPECT_FALSE(task.size());
}

// What the user reads when the model service fails for good or the data directory is full: what
// happened, in words, never the service's JSON nor the agent's fault. One run of
// the real adapter and Claude Code for each; the full disk is the transcript's, whose every write fails
// with no space left (the file is the system's full device).
TEST_F(EndToEndRoad, AServiceOrDiskFailureIsToldInWordsNotAsTheAgentsFault) {
    struct Case {
        std::string title;
        Json answer;  // the rule's part that answers the triage
        std::string sentence;
        bool disk_full = false;
    } cases[] = {
        {"Add a banner",
         {{"status", 500}, {"error", {{"type", "api_error"}, {"message", "Internal server error"}}}},
         "the model service failed (500): Internal server error"},
        {"Add a footer",
         {{"status", 529}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}},
         "the model service was overloaded (529): Overloaded"},
        // Refusals Claude Code rewrites into words of its own.
        {"Add a table",
         {{"status", 400},
          {"error",
           {{"type", "invalid_request_error"},
            {"message", "prompt is too long: 250000 tokens > 200000 maximum"}}}},
         "the model service refused the request: the prompt is too long"},
        {"Add a form",
         {{"status", 400},
          {"error",
           {{"type", "invalid_request_error"},
            {"message", "Your credit balance is too low to access the API. Buy credits to go on."}}}},
         "the model service refused the request: the credit balance is too low"},
        {"Add a header",
         {{"status", 429},
          {"error", {{"type", "rate_limit_error"}, {"message", "Too many requests this minute"}}}},
         "the model service had too many requests (429): Too many requests this minute"},
        // Answers that can't be read: an event that isn't JSON, and a body that is no event stream.
        {"Add a sidebar",
         {{"reply", {{{"malformed", true}}}}},
         "the model service's answer couldn't be read"},
        {"Add a logo", {{"reply", {{{"garbage", true}}}}}, "the model service's answer couldn't be read"},
        {"Add a menu",
         {{"reply", {{{"text", "It is a small change."}}}}},
         "the data directory is full",
         true},
    };
    testing::ScriptedModel model(road.root(), Json{{"rules", Json::array()}});
    auto project = add_project(model.port(), {"true"});
    worker::Worker worker(engine, runner(model), models::WorkerId::make());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Other tasks' titles show in a triage's prompt: the script answers this one's triage alone.
        Json rule = {{"offered", "mcp__tolvane__estimate_size"}, {"says", c.title}, {"times", 400}};
        rule.update(c.answer);
        model.rescript(Json{{"rules", {rule}}, {"otherwise", {{{"text", "Nothing more."}}}}});
        auto task = new_task(project, c.title);
        if (c.disk_full) {
            // Every transcript its run may open within the next few minutes.
            auto folder = transcript::transcript_dir(data_dir, project.id, task.id);
            fs::create_directories(folder);
            for (int second = 0; second < 240; ++second)
                fs::create_symlink("/dev/full", folder / transcript::file_name(
                                                             now() + std::chrono::seconds(second), "triage"));
        }
        ASSERT_TRUE(work_until(worker, [&] { return load(task).agent_failure.has_value(); }))
            << model.answers();
        task = load(task);
        EXPECT_EQ(task.agent_failure->error, c.sentence);
        EXPECT_EQ(task.agent_failure->error.find('{'), std::string::npos);
        EXPECT_FALSE(task.triaged_at);
    }
}

// A tool text past its bound and an argument of the wrong type are refused before any handler runs, and
// what Claude Code hands the model says which field was at fault and why; the task stays readable and
// the run goes on to triage it.
TEST_F(EndToEndRoad, ToolArgumentsPastTheirBoundOrOfTheWrongTypeAreRefusedNamingTheField) {
    Json script = {
        {"rules",
         {
             {{"offered", "mcp__tolvane__estimate_size"},
              {"says", "Add a greeting file"},
              {"reply",
               {{{"tool", "mcp__tolvane__suggest_task"},
                 {"input", {{"title", "Split out the banner"}, {"reason", "It is a task of its own."}}},
                 {"pad", {{"field", "description"}, {"bytes", 2 << 20}}}}}}},
             {{"after", "mcp__tolvane__suggest_task"},
              {"reply", {{{"tool", "mcp__tolvane__estimate_size"}, {"input", {{"size", 5}}}}}}},
             {{"after", "mcp__tolvane__estimate_size"},
              {"result_error", true},
              {"reply", {{{"tool", "mcp__tolvane__estimate_size"}, {"input", {{"size", "small"}}}}}}},
             {{"after", "mcp__tolvane__estimate_size"}, {"reply", {{{"text", "Triaged."}}}}},
         }},
        {"otherwise", {{{"text", "Nothing more."}}}},
    };
    testing::ScriptedModel model(road.root(), script);
    auto project = add_project(model.port(), {"true"});
    auto task = new_task(project, "Add a greeting file");

    worker::Worker worker(engine, runner(model), models::WorkerId::make());
    ASSERT_TRUE(work_until_triaged(worker, task)) << transcript_text(task);
    task = load(task);
    EXPECT_FALSE(task.agent_failure) << task.agent_failure->error;
    EXPECT_EQ(task.size(), models::Size::Small);
    EXPECT_TRUE(task.suggestions.empty());

    // What the model was told of each refused call.
    std::vector<std::string> refusals;
    for (const auto& request : model.requests())
        for (const auto& result : request["results"])
            if (result.value("error", false)) refusals.push_back(result.value("text", std::string()));
    ASSERT_EQ(refusals.size(), 2u) << model.answers();
    EXPECT_NE(
        refusals[0].find("field `description`: invalid value: a text of 2097152 bytes, expected at most "
                         "1048576 bytes (1 MiB)"),
        std::string::npos)
        << refusals[0];
    EXPECT_NE(refusals[1].find("field `size`: invalid type: integer `5`, expected a string"),
              std::string::npos)
        << refusals[1];
}

// A reply far longer than an entry may keep: the transcript keeps at most the first mebibyte of each of
// its entries, says how much it left out, and the run goes on to its end. While the reply's chunks
// stream in, lines that are entries of their own come between them as it happens: Claude Code asks to
// use the tool that ends the reply before the adapter has passed the whole text on, and the sandbox's
// refused side traffic is told when it is refused. Each such line ends one message and starts another
// with a bound of its own, so what must be cut is what can't fit in as many messages as the reply was
// split into, and the file and its reading must agree on every one of them.
TEST_F(EndToEndRoad, AHugeReplyIsCutInTheTranscriptSayingHowMuch) {
    constexpr std::uint64_t REPLY = 6 << 20;
    constexpr std::uint64_t BOUND = agent::transcript::MAX_ENTRY_BYTES;
    auto script = scripted::script(
        {scripted::sizing("Add a greeting file", "small", "Triaged.", {{"text_bytes", REPLY}})});
    testing::ScriptedModel model(road.root(), script);
    auto project = add_project(model.port(), {"true"});
    auto task = new_task(project, "Add a greeting file");

    worker::Worker worker(engine, runner(model), models::WorkerId::make());
    ASSERT_TRUE(work_until_triaged(worker, task)) << transcript_text(task);
    task = load(task);
    EXPECT_FALSE(task.agent_failure) << task.agent_failure->error;
    EXPECT_EQ(task.size(), models::Size::Small);

    // What the file keeps of the reply, which ends at its tool call, and what it says it left out.
    auto lines = transcript_lines(task, "-triage.jsonl");
    std::uint64_t kept = 0, cut = 0;
    for (const auto& line : lines) {
        if (line.contains("update") && line["update"].value("sessionUpdate", "") == "tool_call") break;
        if (line.contains("cut")) cut += line["cut"]["bytes"].get<std::uint64_t>();
        if (line.contains("update") && line["update"].value("sessionUpdate", "") == "agent_message_chunk")
            kept += line["update"]["content"].value("text", std::string()).size();
    }
    // The same as its reading shows it: the messages the reply was split into, each cut only once full.
    auto runs = transcript::runs(data_dir, task.project_id, task.id);
    ASSERT_EQ(runs.size(), 1u);
    auto entries = runs.front().read();
    std::uint64_t read_kept = 0, read_cut = 0, messages = 0;
    std::string kinds;         // the reply's entries, for a failure's message
    std::uint64_t before = 0;  // the text of the message the cuts since follow; 0 after another entry
    for (const auto& [entry] : entries) {
        if (std::holds_alternative<transcript::ToolCall>(entry)) break;
        if (const auto* message = std::get_if<transcript::Message>(&entry)) {
            ++messages;
            read_kept += message->text.size();
            before = message->text.size();
            kinds += fmt::format("message {}; ", message->text.size());
        } else if (const auto* left = std::get_if<transcript::Cut>(&entry)) {
            read_cut += left->bytes;
            kinds += fmt::format("cut {}; ", left->bytes);
            EXPECT_EQ(before, BOUND) << kinds;
        } else {
            before = 0;
            kinds += std::holds_alternative<transcript::Permission>(entry)  ? "permission; "
                     : std::holds_alternative<transcript::Unreached>(entry) ? "failed connection; "
                                                                            : "other; ";
        }
    }
    // Reading keeps no less than the file (no message in it is past the bound) and cuts nothing of its
    // own.
    EXPECT_EQ(read_kept, kept) << kinds;
    EXPECT_EQ(read_cut, cut) << kinds;
    EXPECT_GE(kept + cut, REPLY) << kinds;
    ASSERT_GE(messages, 1u) << kinds;
    EXPECT_GE(cut, REPLY - std::min(REPLY, messages * BOUND)) << kinds;
    EXPECT_TRUE(lines.back().contains("outcome")) << lines.back().dump();
}

}  // namespace
}  // namespace tolvane::agent::runner

namespace tolvane::agent::runner {
namespace {

// A build that finds its plan doesn't work sends the task back to planning. The build's conversation,
// which the move dropped, stays dropped: the build after the new plan starts a conversation of its own
// instead of continuing the thrown-away one.
TEST_F(EndToEndRoad, AReplanMidBuildIsFollowedByAFreshBuildSession) {
    const Json plan_input = {{"summary", "Write the farewell."},
                             {"entries", {{{"kind", "step"}, {"text", "Write bye.txt"}}}}};
    Json script = {
        {"rules",
         {
             {{"offered", "mcp__tolvane__propose_plan"},
              {"times", 2},
              {"reply", {{{"tool", "mcp__tolvane__propose_plan"}, {"input", plan_input}}}}},
             {{"after", "mcp__tolvane__propose_plan"}, {"times", 2}, {"reply", {{{"text", "Proposed."}}}}},
             {{"offered", "mcp__tolvane__request_replan"},
              {"reply",
               {{{"tool", "mcp__tolvane__request_replan"},
                 {"input", {{"reason", "The farewell needs a second file."}}}}}}},
             {{"after", "mcp__tolvane__request_replan"}, {"reply", {{{"text", "Sent back."}}}}},
             {{"offered", "mcp__tolvane__summarize_build"},
              {"reply",
               {{{"tool", "mcp__tolvane__summarize_build"}, {"input", {{"summary", "Nothing to write."}}}}}}},
             {{"after", "mcp__tolvane__summarize_build"}, {"reply", {{{"text", "Built."}}}}},
         }},
        {"otherwise", {{{"text", "Nothing more."}}}},
    };
    testing::ScriptedModel model(road.root(), script);
    auto project = add_project(model.port(), {"true"});
    auto task = new_task(project, "Add a farewell");
    ASSERT_TRUE(engine->skip_triage(project.id, task.id, now()));
    ASSERT_TRUE(engine->move_task(project.id, task.id, TaskStage::Planning, now()));

    auto uses = [&](int rule) {
        auto used = model.rules_used();
        return std::count(used.begin(), used.end(), rule);
    };
    worker::Worker worker(engine, runner(model), models::WorkerId::make());
    ASSERT_TRUE(work_until(worker, [&] { return load(task).plan.has_value(); })) << transcript_text(task);
    auto approved = engine->approve_and_build(project.id, task.id, now());
    ASSERT_TRUE(approved) << approved.error().text();

    // The build asks for a new plan; the task goes back to planning, where the plan is made again.
    ASSERT_TRUE(work_until(worker, [&] { return uses(2) == 1 && load(task).stage == TaskStage::Planning; }))
        << model.answers() << transcript_text(task);
    task = load(task);
    EXPECT_FALSE(
        std::any_of(task.sessions.begin(), task.sessions.end(),
                    [](const models::AgentSession& kept) { return kept.kind == models::JobKind::Build; }))
        << "the build's dropped conversation came back";
    ASSERT_TRUE(work_until(worker, [&] { return uses(0) == 2; })) << model.answers() << transcript_text(task);
    approved = engine->approve_and_build(project.id, task.id, now());
    ASSERT_TRUE(approved) << approved.error().text();

    // The next build's first request to the model is a conversation's first message.
    ASSERT_TRUE(work_until(worker, [&] { return uses(4) == 1; })) << model.answers() << transcript_text(task);
    auto requests = model.requests();
    auto second_build = std::find_if(requests.begin(), requests.end(), [](const nlohmann::json& r) {
        return r.value("rule", nlohmann::json()) == 4;
    });
    ASSERT_NE(second_build, requests.end());
    EXPECT_EQ(second_build->value("messages", 0), 1) << second_build->dump();
    auto first_build = std::find_if(requests.begin(), requests.end(), [](const nlohmann::json& r) {
        return r.value("rule", nlohmann::json()) == 2;
    });
    ASSERT_NE(first_build, requests.end());
    EXPECT_EQ(first_build->value("messages", 0), 1) << first_build->dump();
}

// A design's drawing as the plan keeps it: a small PNG of one colour.
const std::string DRAWING(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x08\x00\x00\x00\x08\x08\x02"
    "\x00\x00\x00\x4b\x6d\x29\xdc\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\x70\x68\x38\x80\x15\x31\x0c\x2d"
    "\x09\x00\x62\xf3\x60\x01\x74\xa0\x94\xc3\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    74);

// The task in Planning with a proposed plan of one step and one design of two states, each state drawn
// where the engine keeps the design's renderings.
models::Task with_designed_plan(engine::Engine& engine, models::Task task) {
    auto plan =
        models::Plan::with_entries("Show the cart.", {models::PlanEntry::detailed_step("Make the page", "")});
    plan.proposed_at = now();
    plan.designs = {models::Design{.title = "Cart page",
                                   .note = "What the cart shows",
                                   .folder = "cart",
                                   .states = {{"Empty", "empty.html"}, {"Full", "full.html"}}}};
    task.plan = plan;
    auto designs = engine.designs_dir(task.project_id, task.id);
    for (std::uint64_t state : {1, 2}) {
        auto path = tolvane::designs::rendering_path(designs, plan.designs[0], state, 1280);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << DRAWING;
    }
    return task;
}

void save(engine::Engine& engine, const models::Task& task) {
    auto writer = engine.store().writer();
    if (!writer) throw std::runtime_error(writer.error().text());
    if (auto saved = (*writer)->save_task(task); !saved) throw std::runtime_error(saved.error().text());
}

// A build of a plan with designs shows the agent their drawings: Claude Code's first request to the
// model carries one image per drawn state.
TEST_F(EndToEndRoad, ABuildOfAPlanWithDesignsSeesTheirDrawingsInItsFirstPrompt) {
    Json script = {
        {"rules",
         {
             {{"offered", "mcp__tolvane__summarize_build"},
              {"reply",
               {{{"tool", "mcp__tolvane__skip_item"},
                 {"input", {{"item", "1"}, {"reason", "The page is drawn already."}}}}}}},
             {{"after", "mcp__tolvane__skip_item"},
              {"reply", {{{"tool", "mcp__tolvane__run_check"}, {"input", {{"check", "greeting"}}}}}}},
             {{"after", "mcp__tolvane__run_check"},
              {"reply",
               {{{"tool", "mcp__tolvane__summarize_build"},
                 {"input", {{"summary", "Made the cart page."}}}}}}},
             {{"after", "mcp__tolvane__summarize_build"}, {"reply", {{{"text", "Built."}}}}},
         }},
        {"otherwise", {{{"text", "Nothing more."}}}},
    };
    testing::ScriptedModel model(road.root(), script);
    auto project = add_project(model.port(), {"true"});
    auto task = new_task(project, "Show the cart");
    ASSERT_TRUE(engine->skip_triage(project.id, task.id, now()));
    ASSERT_TRUE(engine->move_task(project.id, task.id, TaskStage::Planning, now()));
    save(*engine, with_designed_plan(*engine, load(task)));
    auto approved = engine->approve_and_build(project.id, task.id, now());
    ASSERT_TRUE(approved) << approved.error().text();

    worker::Worker worker(engine, runner(model), models::WorkerId::make());
    auto used = [&](int rule) {
        auto rules = model.rules_used();
        return std::count(rules.begin(), rules.end(), rule) > 0;
    };
    ASSERT_TRUE(work_until(worker, [&] { return used(3) || load(task).agent_failure; }))
        << model.answers() << transcript_text(task);
    EXPECT_FALSE(load(task).agent_failure) << load(task).agent_failure->error;
    auto requests = model.requests();
    auto first = std::find_if(requests.begin(), requests.end(),
                              [](const nlohmann::json& r) { return r.value("rule", nlohmann::json()) == 0; });
    ASSERT_NE(first, requests.end()) << model.answers();
    EXPECT_EQ(first->value("messages", 0), 1) << first->dump();
    EXPECT_EQ(first->value("images", 0), 2) << "one drawing per state: " << first->dump();
}

// A plan with designs whose critique is due gets it first, from the reviewer through the real runner:
// the critique's session runs, and its review is kept with the plan's round; a review that blocks
// nothing leaves the plan as it is, for the user.
TEST_F(EndToEndRoad, ADueDesignCritiqueRunsThroughTheRunnerAndItsReviewIsKept) {
    Json finding = {{"summary", "The total is small"}, {"severity", "low"}, {"blocking", false}};
    Json script = {
        {"rules",
         {
             {{"offered", "mcp__tolvane__submit_review"},
              {"reply",
               {{{"tool", "mcp__tolvane__submit_review"},
                 {"input",
                  {{"summary", "The cart page reads well."}, {"findings", Json::array({finding})}}}}}}},
             {{"after", "mcp__tolvane__submit_review"}, {"reply", {{{"text", "Submitted."}}}}},
         }},
        {"otherwise", {{{"text", "Nothing more."}}}},
    };
    testing::ScriptedModel model(road.root(), script);
    auto project = add_project(model.port(), {"true"});
    auto task = new_task(project, "Show the cart");
    ASSERT_TRUE(engine->skip_triage(project.id, task.id, now()));
    ASSERT_TRUE(engine->move_task(project.id, task.id, TaskStage::Planning, now()));
    auto due = with_designed_plan(*engine, load(task));
    due.critique_due = true;
    save(*engine, due);

    worker::Worker worker(engine, runner(model), models::WorkerId::make());
    auto reviewed = [&] {
        auto now = load(task);
        return now.agent_failure.has_value() ||
               std::any_of(now.plan_reviews.begin(), now.plan_reviews.end(), [](const models::PlanReview& r) {
                   return r.reviewer == models::DESIGN_CRITIQUE_REVIEWER;
               });
    };
    ASSERT_TRUE(work_until(worker, reviewed)) << model.answers() << transcript_text(task);
    task = load(task);
    ASSERT_FALSE(task.agent_failure) << task.agent_failure->error << "\n" << transcript_text(task);
    ASSERT_EQ(task.plan_reviews.size(), 1u);
    const auto& review = task.plan_reviews[0];
    EXPECT_EQ(review.reviewer, models::DESIGN_CRITIQUE_REVIEWER);
    EXPECT_EQ(review.summary, "The cart page reads well.");
    EXPECT_EQ(review.findings, (std::vector<models::Finding>{
                                   models::Finding{"The total is small", "", models::Severity::Low, false}}));
    EXPECT_FALSE(review.sent_back);
    EXPECT_FALSE(task.critique_due);
    EXPECT_EQ(task.plan->summary, "Show the cart.") << "a review that blocks nothing sends nothing back";
    EXPECT_EQ(model.rules_used(), (std::vector<int>{0, 1})) << "no planner session after it";
}

}  // namespace
}  // namespace tolvane::agent::runner
