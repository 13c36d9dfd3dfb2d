// A task's road through the real worker and the real agent runner: the real adapter and the real
// Claude Code, confined by the real sandbox with its relay, proxy and tool bridge, talk to the scripted
// model service on loopback, on a real git repository and a real data directory. Slow, since every
// program is real; `--gtest_filter='EndToEnd*'` runs these alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/config.hpp"
#include "agent/parts.hpp"
#include "agent/runner.hpp"
#include "engine.hpp"
#include "persistence/file_store.hpp"
#include "sandbox/confined.hpp"
#include "support/git_repo.hpp"
#include "support/node_tools.hpp"
#include "support/scripted_model.hpp"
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

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EndToEndRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto missing = testing::node_tools_missing()) GTEST_SKIP() << *missing;
        auto found = testing::Confined::bubblewrap();
        if (!found) GTEST_SKIP() << "bubblewrap isn't installed here";
        fs::path relay = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-sandbox-relay";
        if (!fs::is_regular_file(relay)) GTEST_SKIP() << "the relay program isn't built";
        // Claude Code and its adapter run from the source tree's npm packages; a tree under the shared
        // temporary folder, which the sandbox replaces with a private one, can't serve this run.
        for (const char* shared : {"/tmp", "/var/tmp"}) {
            std::error_code error;
            auto source = fs::weakly_canonical(fs::path(TOLVANE_SOURCE_DIR), error);
            auto base = fs::weakly_canonical(shared, error);
            auto [end, ignored] = std::mismatch(base.begin(), base.end(), source.begin(), source.end());
            if (end == base.end())
                GTEST_SKIP() << "the source tree lies under " << shared
                             << ", which the sandbox replaces with a private folder";
        }
        sandbox = *found;
        sandbox.relay = relay;
        fs::create_directories(world.root() / "probe");
        if (auto reason = testing::Confined::cannot_confine(
                sandbox, sandbox::Mounts::writable_at(world.root() / "probe").with_network({})))
            GTEST_SKIP() << *reason;
        // Claude Code, and the adapter's check for a bypass mode, read this; it must not leak in.
        world.env().unset("IS_SANDBOX");
        fs::create_directories(world.root() / "home" / ".claude");
        // Claude Code's state file, which a user who has run it has.
        std::ofstream(world.root() / "home" / ".claude.json") << "{}";

        data_dir = world.root() / "data";
        fs::create_directories(data_dir);
        auto store = persistence::file_store::FileStore::open(data_dir);
        ASSERT_TRUE(store) << store.error().text();
        auto config = engine::EngineConfig::in_data_dir(data_dir);
        config.git_env = repo.env();
        config.sandbox = sandbox.hiding(data_dir);
        engine = std::make_shared<engine::Engine>(std::move(*store), std::move(config));

        repo.write("README.md", "A shop.\n");
        repo.commit("First");
    }

    // The project over the repository, with a check and the model service's port allowed.
    models::Project add_project(std::uint16_t port, std::string check_command) {
        auto project = engine->add_project(repo.root(), "shop", std::nullopt, now());
        if (!project) throw std::runtime_error(project.error().text());
        auto changed = engine->update_project(
            project->id, now(), [&](models::Project& p) -> engine::Result<models::Project> {
                p.allowed_hosts.push_back("localhost:" + std::to_string(port));
                p.default_checks.push_back(models::CheckDefinition::make(
                    "greeting", models::CheckKind(models::CheckKind::Command{std::move(check_command), {}})));
                return p;
            });
        if (!changed) throw std::runtime_error(changed.error().text());
        return *changed;
    }

    std::shared_ptr<AcpRunner> runner(const testing::ScriptedModel& model) {
        fs::path claude = model.claude_program(world.root() / "bin");
        AgentConfig config{testing::node_program("claude-agent-acp"), claude, sandbox.hiding(data_dir)};
        auto made = std::make_shared<AcpRunner>(engine, config, RunLimits{}, standard_parts(engine, nullptr));
        made->set_claude_state(world.root() / "home" / ".claude");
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

    std::string transcript_text(const models::Task& task) const {
        std::string all;
        auto folder = data_dir / "projects" / task.project_id.stored() / "transcripts";
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (it->is_regular_file()) all += it->path().filename().string() + ":\n" + contents(it->path());
        return all;
    }

    testing::Confined world;
    testing::GitRepo repo;
    sandbox::Sandbox sandbox;
    fs::path data_dir;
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
        auto line = contents(it->path() / "cmdline");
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

TEST_F(EndToEndRoad, TriageSizesTheTaskAndThePlanIsProposedThroughOurTools) {
    Json script = {
        {"rules",
         {
             {{"offered", "mcp__tolvane__estimate_size"},
              {"says", "Add a greeting file"},
              {"reply",
               {{{"text", "A small task."}},
                {{"tool", "mcp__tolvane__estimate_size"}, {"input", {{"size", "small"}}}}}}},
             {{"after", "mcp__tolvane__estimate_size"}, {"reply", {{{"text", "Triaged."}}}}},
             {{"offered", "mcp__tolvane__propose_plan"},
              {"says", "Add a greeting file"},
              {"reply",
               {{{"tool", "mcp__tolvane__propose_plan"},
                 {"input",
                  {{"summary", "Write the greeting, then check it."},
                   {"entries",
                    {{{"kind", "step"}, {"text", "Write hello.txt"}},
                     {{"kind", "step"}, {"text", "Check the greeting"}}}}}}}}}},
             {{"after", "mcp__tolvane__propose_plan"}, {"reply", {{{"text", "The plan is proposed."}}}}},
         }},
        {"otherwise", {{{"text", "Nothing more."}}}},
    };
    testing::ScriptedModel model(world.root(), script);
    auto project = add_project(model.port(), "grep -q hello hello.txt");
    auto created = engine->create_task(project.id, {.title = "Add a greeting file"}, now());
    ASSERT_TRUE(created) << created.error().text();
    auto task = *created;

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
    while (!processes_naming(world.root()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(processes_naming(world.root()), std::vector<std::string>{});

    auto used = model.rules_used();
    for (int rule : {0, 1, 2, 3})
        EXPECT_NE(std::find(used.begin(), used.end(), rule), used.end()) << "rule " << rule;
}

}  // namespace
}  // namespace tolvane::agent::runner
