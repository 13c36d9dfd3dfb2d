// The agents host over a real store, its runner made by the program's own composition: a pass that
// fails on a damaged task file shows as Failed with the store's error, and the next pass that succeeds
// shows the plan again.

#include "agents/agents.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "main/compose.hpp"
#include "persistence/file_store.hpp"
#include "support/eventually.hpp"
#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvane::persistence::file_store::FileStore;
using tolvane_board::agents::Agents;
using tolvane_board::agents::AgentsStatus;

tolvane::models::Timestamp now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

TEST(AgentsHost, APassThatFailsShowsFailedUntilOneSucceeds) {
    tolvane::testing::TempDir dir;
    auto data = dir / "data";
    tolvane::testing::GitRepo repo;
    repo.write("README.md", "A shop.\n");
    repo.commit("First");
    auto store = FileStore::open(data);
    ASSERT_TRUE(store) << store.error().text();
    auto config = tolvane::engine::EngineConfig::in_data_dir(data);
    config.git_env = repo.env();
    auto program = tolvane_board::main::compose(std::move(*store), data, {.config = std::move(config)});
    auto engine = program.services.engine;
    auto project = engine->add_project(repo.root(), "shop", std::nullopt, now());
    ASSERT_TRUE(project) << project.error().text();
    auto task = engine->create_task(project->id, {.title = "Add a greeting"}, now());
    ASSERT_TRUE(task) << task.error().text();

    auto files = FileStore::open(data);
    ASSERT_TRUE(files);
    // A damaged task file stops only its own task; a damaged project file fails the whole pass.
    auto project_file = files->project_dir(project->id) / "project.json";
    std::string good;
    {
        std::ifstream in(project_file);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(project_file) << "{ not json";

    tolvane::agent::runner::AgentConfig agent{"/nowhere/claude-agent-acp", "/nowhere/claude", {}, {}};
    auto agents = Agents::start_with(engine, data, agent, program.services.make_runner,
                                     [](const auto&) { return std::string("Claude Max"); });
    auto status = [&] { return agents.status(); };
    ASSERT_TRUE(tolvane::testing::eventually(
        [&] { return std::holds_alternative<tolvane_board::agents::Failed>(status()); }, 20s))
        << tolvane_board::agents::status_text(status());
    auto failed = std::get<tolvane_board::agents::Failed>(status()).error;
    EXPECT_NE(failed.find("project.json"), std::string::npos) << failed;

    std::ofstream(project_file) << good;
    EXPECT_TRUE(tolvane::testing::eventually(
        [&] { return status() == AgentsStatus{tolvane_board::agents::Running{"Claude Max"}}; }, 20s))
        << tolvane_board::agents::status_text(status());

    agents.stop->store(true);
    EXPECT_TRUE(tolvane::testing::eventually([&] { return agents.ended(); }, 20s));
}

}  // namespace
