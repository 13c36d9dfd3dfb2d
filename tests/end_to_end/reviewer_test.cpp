// The agent reviewer with the real adapter and the real Claude Code, confined by the real sandbox,
// against the scripted model service on loopback: Claude Code reviews a task's worktree and hands its
// review back through `submit_review`. Slow, since every program is real.
#include "agent/reviewer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/transcript.hpp"
#include "engine/fixture.hpp"
#include "sandbox/confined.hpp"
#include "support/node_tools.hpp"
#include "support/scripted_model.hpp"

namespace tolvane::agent::review {
namespace {

namespace fs = std::filesystem;
using models::Json;

std::vector<Json> json_lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<Json> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(Json::parse(line));
    return lines;
}

class EndToEndReview : public testing::EngineTest {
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
        if (auto reason = testing::Confined::cannot_confine(
                sandbox, sandbox::Mounts::read_only(world.root()).with_network({})))
            GTEST_SKIP() << *reason;
        // Claude Code, and the adapter's check for a bypass mode, read this; it must not leak in.
        world.env().unset("IS_SANDBOX");
        fs::create_directories(world.root() / "home" / ".claude");
        std::ofstream(world.root() / "home" / ".claude.json") << "{}";

        project = add_repo();
        task = new_task(project.id);
        auto worktree = engine->create_worktree(project, task);
        ASSERT_TRUE(worktree) << worktree.error().text();
        task = stored(task, [&](models::Task& t) {
            t.stage = models::TaskStage::Building;
            t.worktree = *worktree;
        });
        std::ofstream(worktree->path / "cart.rs")
            << "fn total(items: &[u32]) -> u32 { items[1..].iter().sum() }\n";
    }

    testing::Confined world;
    sandbox::Sandbox sandbox;
    models::Project project;
    models::Task task;
};

TEST_F(EndToEndReview, ClaudeCodeSubmitsItsReviewThroughTheReviewTool) {
    Json finding = {{"summary", "Skips the first item"},
                    {"severity", "high"},
                    {"blocking", true},
                    {"path", "cart.rs"},
                    {"line", 1}};
    Json script = {
        {"rules",
         {
             {{"offered", "mcp__tolvane__submit_review"},
              {"says", "Review the changes"},
              {"reply",
               {{{"text", "Reviewing."}},
                {{"tool", "mcp__tolvane__submit_review"},
                 {"input", {{"summary", "The total is wrong."}, {"findings", Json::array({finding})}}}}}}},
             {{"after", "mcp__tolvane__submit_review"},
              {"result_has", "recorded"},
              {"reply", {{{"text", "Submitted."}}}}},
         }},
        {"otherwise", {{{"text", "Unscripted."}}}},
    };
    testing::ScriptedModel model(world.root(), script);
    fs::path claude = model.claude_program(world.root() / "bin");
    runner::AgentConfig config{testing::node_program("claude-agent-acp"), claude, sandbox};
    auto connect = std::make_shared<const Connector>([&](const sandbox::Mounts& given) {
        auto mounts = given;
        if (!mounts.network) mounts.network.emplace();
        mounts.network->push_back("localhost:" + std::to_string(model.port()));
        mounts
            .with_readable(world.root() / "bin")
            // the source tree may lie under the shared temporary folder the sandbox replaces
            .with_readable(testing::node_root())
            .with_program(testing::node_program("claude"));
        return config.connect(mounts);
    });
    auto reviewer = AcpReviewer::make(temp.path() / "data", connect, RunLimits{});
    ASSERT_TRUE(reviewer) << reviewer.error();
    auto check = models::CheckDefinition::make("review", models::CheckKind(models::CheckKind::Review{}));

    auto review = reviewer->review(load(task), check, models::ReviewType::Comprehensive);

    auto dir = transcript::transcript_dir(temp.path() / "data", project.id, task.id);
    std::vector<Json> lines;
    if (fs::exists(dir))
        for (const auto& entry : fs::directory_iterator(dir)) lines = json_lines(entry.path());
    std::string written;
    for (const auto& line : lines) written += line.dump() + "\n";
    ASSERT_TRUE(review) << review.error() << "\n" << written;
    EXPECT_EQ(*review, (checks::Review{"The total is wrong.",
                                       {models::Finding{"Skips the first item", "", models::Severity::High,
                                                        true, "cart.rs", 1}}}));
    EXPECT_EQ(model.rules_used(), (std::vector<int>{0, 1}));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines.front().contains("prompt"));
    EXPECT_EQ(lines.back()["review"], outcome_text(review));
}

}  // namespace
}  // namespace tolvane::agent::review
