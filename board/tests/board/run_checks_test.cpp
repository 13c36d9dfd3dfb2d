// "Run checks" from the board's own operation, over the program's composition: a review check gets the
// agent reviewer the runs use (the real adapter and Claude Code in the sandbox, against the scripted
// model service), and its findings are saved; never Skipped for want of an agent.

#include <gtest/gtest.h>

#include <fstream>

#include "board/perform.hpp"
#include "engine/frames.hpp"
#include "main/compose.hpp"
#include "persistence/file_store.hpp"
#include "support/agent_road.hpp"
#include "support/git_repo.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::models::Json;

tolvane::models::Timestamp now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

class RunChecksFromTheBoard : public ::testing::Test {
  protected:
    void SetUp() override { TOLVANE_PREPARE_ROAD(road); }
    tolvane::testing::AgentRoad road;
};

TEST_F(RunChecksFromTheBoard, AReviewCheckGetsTheAgentReviewer) {
    Json finding = {{"summary", "Skips the first item"},
                    {"severity", "high"},
                    {"blocking", true},
                    {"path", "cart.rs"},
                    {"line", 1}};
    Json script = {
        {"rules",
         {
             {{"offered", "mcp__tolvane__submit_review"},
              {"reply",
               {{{"tool", "mcp__tolvane__submit_review"},
                 {"input", {{"summary", "The total is wrong."}, {"findings", Json::array({finding})}}}}}}},
             {{"after", "mcp__tolvane__submit_review"}, {"reply", {{{"text", "Submitted."}}}}},
         }},
        {"otherwise", {{{"text", "Unscripted."}}}},
    };
    tolvane::testing::ScriptedModel model(road.root(), script);
    // The reviewer connects as the data directory's agent configuration says: these programs.
    road.world.env()
        .set("TOLVANE_ACP_ADAPTER", tolvane::testing::node_program("claude-agent-acp").string())
        .set("TOLVANE_CLAUDE", road.claude(model).string());

    tolvane::testing::GitRepo repo;
    repo.write("cart.rs", "fn total() {}\n");
    repo.commit("First");
    auto data = road.root() / "data";
    auto store = tolvane::persistence::file_store::FileStore::open(data);
    ASSERT_TRUE(store) << store.error().text();
    auto config = tolvane::engine::EngineConfig::in_data_dir(data);
    config.git_env = repo.env();
    auto program = tolvane_board::main::compose(std::move(*store), data,
                                                {.config = std::move(config), .sandbox = road.sandbox});
    auto engine = program.services.engine;
    ASSERT_TRUE(program.services.make_reviewer);

    auto project = engine->add_project(repo.root(), "shop", std::nullopt, now());
    ASSERT_TRUE(project) << project.error().text();
    auto review = tolvane::models::CheckDefinition::make(
        "review", tolvane::models::CheckKind(tolvane::models::CheckKind::Review{}));
    auto changed = engine->update_project(
        project->id, now(),
        [&](tolvane::models::Project& p) -> tolvane::engine::Result<tolvane::models::Project> {
            p.allowed_hosts.push_back("localhost:" + std::to_string(model.port()));
            p.default_checks.push_back(review);
            return p;
        });
    ASSERT_TRUE(changed) << changed.error().text();
    auto task = engine->create_task(project->id, {.title = "Sum the cart"}, now());
    ASSERT_TRUE(task) << task.error().text();
    auto worktree = engine->create_worktree(*changed, *task);
    ASSERT_TRUE(worktree) << worktree.error().text();
    auto building = engine->update_task(project->id, task->id, now(),
                                        [&](tolvane::models::Task& t) -> tolvane::engine::Result<void> {
                                            t.stage = tolvane::models::TaskStage::Building;
                                            t.worktree = *worktree;
                                            return {};
                                        });
    ASSERT_TRUE(building) << building.error().text();
    std::ofstream(worktree->path / "cart.rs")
        << "fn total(items: &[u32]) -> u32 { items[1..].iter().sum() }\n";

    tolvane_board::board::ActionParts parts{engine, engine->servers(), program.services.make_reviewer};
    auto ran = tolvane_board::board::run_action(
        parts, project->id, task->id,
        tolvane_board::snapshot::Action::of(tolvane_board::snapshot::Action::Kind::RunChecks));
    ASSERT_TRUE(ran) << ran.error();

    auto loaded = engine->store().load_task(project->id, task->id);
    ASSERT_TRUE(loaded) << loaded.error().text();
    auto result = loaded->check_results.find(review.id);
    ASSERT_NE(result, loaded->check_results.end());
    const auto* skipped = result->second.get_if<tolvane::models::CheckResult::Skipped>();
    EXPECT_EQ(skipped, nullptr) << skipped->reason;
    ASSERT_EQ(result->second.findings().size(), 1u);
    EXPECT_EQ(result->second.findings()[0].summary, "Skips the first item");
    EXPECT_NE(std::find(model.rules_used().begin(), model.rules_used().end(), 0), model.rules_used().end());
}

}  // namespace
