// A review check run from the inspector by the real reviewer: the real adapter and Claude Code in the
// sandbox against the scripted model service on loopback. Its findings show under its row, and the open
// one with a path marks its file among the changes. Slow, since every program is real.

#include <gtest/gtest.h>

#include <fstream>

#include "board/task_checks_parts.hpp"
#include "panel_blocks/blocks.hpp"
#include "support/agent_road.hpp"
#include "support/scripted_model.hpp"
#include "task_checks/changes.hpp"
#include "task_checks/checks.hpp"
#include "task_checks/task_fixture.hpp"

namespace board_test {
namespace {

namespace models = tolvane::models;
namespace checks = tolvane_board::task_panel::checks;
namespace changes = tolvane_board::task_panel::changes;
namespace colour = tolvane_board::panel_blocks::colour;
using Json = nlohmann::json;

class TaskReview : public TaskFixture {
  protected:
    tolvane::testing::AgentRoad road;

    void SetUp() override {
        TaskFixture::SetUp();
        TOLVANE_PREPARE_ROAD(road);
    }
};

TEST_F(TaskReview, AReviewsFindingsShowUnderItsRowAndMarkTheirFile) {
    std::ofstream(worktree() / "src/cart.txt") << "one\n";
    repo.git({"add", "-A"}, worktree());
    repo.git({"commit", "-q", "-m", "Drop a line"}, worktree());
    auto check = models::CheckDefinition::make("review", models::CheckKind(models::CheckKind::Review{}));
    ASSERT_TRUE(engine->add_task_check(project.id, task.id, check, now_utc()));

    Json findings = Json::array({
        {{"summary", "The second item is gone"},
         {"severity", "high"},
         {"blocking", false},
         {"path", "src/cart.txt"},
         {"line", 1}},
        {{"summary", "Say why in the commit"}, {"severity", "low"}, {"blocking", false}},
    });
    Json script = {
        {"rules",
         {
             {{"offered", "mcp__tolvane__submit_review"},
              {"reply",
               {{{"text", "Reviewing."}},
                {{"tool", "mcp__tolvane__submit_review"},
                 {"input", {{"summary", "A line went missing."}, {"findings", findings}}}}}}},
             {{"after", "mcp__tolvane__submit_review"}, {"reply", {{{"text", "Submitted."}}}}},
         }},
        {"otherwise", {{{"text", "Unscripted."}}}},
    };
    tolvane::testing::ScriptedModel model(road.root(), script);
    // The board's own reviewer, as the program composes it: it finds the adapter and Claude Code through
    // the variables a user may set, and reaches the model as one of the project's allowed hosts.
    road.world.env().set("TOLVANE_ACP_ADAPTER", tolvane::testing::node_program("claude-agent-acp").string());
    road.world.env().set("TOLVANE_CLAUDE", road.claude(model).string());
    allow_host("localhost:" + std::to_string(model.port()));
    shown();

    press("run-checks");
    ASSERT_TRUE(until([&] { return !state().busy; }, std::chrono::seconds(240)));
    ASSERT_TRUE(reload_until([](const Board& b) { return b.snapshot->detail->checks[0].finished; }));
    const auto& shown = detail().checks[0];
    ASSERT_EQ(shown.findings.size(), 2u) << shown.status;
    EXPECT_EQ(checks::status_look(shown), (checks::StatusLook{"icons/check.svg", colour::GREEN}));
    EXPECT_TRUE(shows("findings-review"));
    EXPECT_TRUE(driver->node("fix-open-review"));
    EXPECT_FALSE(shows("check-output-0")) << "a passed review has no output box";

    ASSERT_TRUE(until([&] {
        return changes::loaded_files(tolvane_board::board::changes_shown(state(), detail())) != nullptr;
    }));
    driver->settle();
    EXPECT_EQ(changes::open_findings(detail(), "src/cart.txt"), 1u)
        << "the finding without a path marks nothing";
    EXPECT_TRUE(shows("file-marks-src/cart.txt"));
}

}  // namespace
}  // namespace board_test
