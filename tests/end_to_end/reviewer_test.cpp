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
#include "support/agent_road.hpp"

namespace tolvane::agent::review {
namespace {

namespace fs = std::filesystem;
using models::Json;

using testing::json_lines;

// Gives a task in Building a worktree with an uncommitted cart.rs, has AcpReviewer review it, and
// compares the review that comes back with the one the script submitted. The expected Review
// repeats the script's submit_review input, so the two change together. The transcript is read
// back as well, both to explain a failure and to check its first and last lines.
class EndToEndReview : public testing::EngineTest {
  protected:
    void SetUp() override {
        TOLVANE_PREPARE_ROAD(road);

        project = add_repo();
        task = new_task(project.id);
        auto worktree = engine->create_worktree(project, task);
        ASSERT_TRUE(worktree) << worktree.error().text();
        // The worktree is put on the stored task because the review below starts from load(task),
        // not from this local copy.
        task = stored(task, [&](models::Task& t) {
            t.stage = models::TaskStage::Building;
            t.worktree = *worktree;
        });
        // The planted mistake the scripted finding describes: for the items 3, 4 and 5 this sums 9
        // instead of 12. The temporary stream closes at the end of the statement, so the text is
        // on disk before the review starts.
        std::ofstream(worktree->path / "cart.rs")
            << "fn total(items: &[u32]) -> u32 { items[1..].iter().sum() }\n";
    }

    testing::AgentRoad road;
    models::Project project;
    models::Task task;
};

TEST_F(EndToEndReview, ClaudeCodeSubmitsItsReviewThroughTheReviewTool) {
    // Has no description, which is why the expected Finding carries an empty string in second
    // place.
    Json finding = {{"summary", "Skips the first item"},
                    {"severity", "high"},
                    {"blocking", true},
                    {"path", "cart.rs"},
                    {"line", 1}};
    // "Review the changes" has to occur in the reviewer's prompt and "recorded" in the tool's
    // answer; rewording either one there stops its rule from matching.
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
    testing::ScriptedModel model(road.root(), script);
    runner::AgentConfig config = road.config(model);
    // The reviewer chooses the mounts and this adds what reaching the model takes. The lambda
    // holds `config` and `model` by reference, so both must outlive the reviewer.
    auto connect = std::make_shared<const Connector>(
        [&](const sandbox::Mounts& given) { return config.connect(road.reach(model, given)); });
    // The fixture keeps ownership of the engine; the empty deleter stops this pointer from
    // destroying it a second time.
    auto shared = std::shared_ptr<const engine::Engine>(engine.get(), [](const engine::Engine*) {});
    auto reviewer = AcpReviewer::make(shared, connect, RunLimits{});
    ASSERT_TRUE(reviewer) << reviewer.error().text();
    auto check = models::CheckDefinition::make("review", models::CheckKind(models::CheckKind::Review{}));

    auto review = reviewer->review(load(task), check, models::ReviewType::Comprehensive);

    auto dir = transcript::transcript_dir(temp.path() / "data", project.id, task.id);
    std::vector<Json> lines;
    // Iterating a missing folder would throw and hide the review's own error, which the assertion
    // below prints. Each file replaces `lines`, which suits the single run made here.
    if (fs::exists(dir))
        for (const auto& entry : fs::directory_iterator(dir)) lines = json_lines(entry.path());
    std::string written;
    for (const auto& line : lines) written += line.dump() + "\n";
    ASSERT_TRUE(review) << review.error().text() << "\n" << written;
    EXPECT_EQ(*review, (checks::Review{"The total is wrong.",
                                       {models::Finding{"Skips the first item", "", models::Severity::High,
                                                        true, "cart.rs", 1}}}));
    EXPECT_EQ(model.rules_used(), (std::vector<int>{0, 1}));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines.front().contains("prompt"));
    // The transcript's last line must carry the same outcome text as the review returned to the
    // caller.
    EXPECT_EQ(lines.back()["review"], outcome_text(review));
}

}  // namespace
}  // namespace tolvane::agent::review
