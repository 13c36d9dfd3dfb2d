// Which role server each kind of run gets from the program's run parts.

#include "agent/parts.hpp"

#include <gtest/gtest.h>

#include "agent/checker.hpp"
#include "agent/reviewer.hpp"
#include "engine/fixture.hpp"
#include "support/task_ops_fixtures.hpp"

namespace tolvane::agent::runner {
namespace {

using models::JobKind;

class RunPartsTest : public tolvane::testing::EngineTest {
  protected:
    RunPartsTest() : project(add_repo()), task(new_task(project.id)) {}

    std::shared_ptr<protocol::ToolServer> role_server(JobKind kind) {
        auto shared = std::shared_ptr<engine::Engine>(engine.get(), [](engine::Engine*) {});
        auto parts = standard_parts(shared, nullptr);
        RoleInputs inputs{models::Job{project.id, task.id, kind},
                          std::make_shared<std::atomic<bool>>(false),
                          [] {},
                          std::make_shared<Guarded<std::optional<models::Timestamp>>>(),
                          {},
                          nullptr};
        return parts.role_server(inputs);
    }

    models::Project project;
    models::Task task;
};

// A tool only that kind's server has.
struct RoleCase {
    JobKind kind;
    std::string_view tool;
};

TEST_F(RunPartsTest, EachKindGetsItsRolesServer) {
    for (const auto& [kind, tool] :
         {RoleCase{JobKind::Triage, "estimate_size"}, RoleCase{JobKind::Plan, "propose_plan"},
          RoleCase{JobKind::Build, "summarize_build"}, RoleCase{JobKind::Resolve, "run_check"}}) {
        auto server = role_server(kind);
        ASSERT_NE(server, nullptr) << models::job_kind_text(kind);
        EXPECT_EQ(server->name(), "tolvane");
        EXPECT_NE(server->find(tool), nullptr) << models::job_kind_text(kind) << " lacks " << tool;
    }
}

TEST_F(RunPartsTest, AResolveJobGetsTheMergeToolsAlone) {
    auto server = role_server(JobKind::Resolve);
    ASSERT_NE(server, nullptr);
    std::vector<std::string> names;
    for (const auto& tool : server->listing()) names.push_back(tool.name);
    EXPECT_EQ(names, (std::vector<std::string>{"run_check", "reset_services", "ask_user"}));
}

TEST_F(RunPartsTest, AMergeHasNoSessionAndSoNoRoleServer) {
    EXPECT_EQ(role_server(JobKind::Merge), nullptr);
}

TEST_F(RunPartsTest, BuildsGetTheRealCheckerAndChecksAReviewer) {
    auto shared = std::shared_ptr<engine::Engine>(engine.get(), [](engine::Engine*) {});
    auto parts = standard_parts(shared, nullptr);
    ASSERT_TRUE(parts.checker);
    ASSERT_TRUE(parts.reviewer);
    models::Job job{project.id, task.id, JobKind::Build};
    auto checker = parts.checker(CheckerInputs{job, repo.root(), "main", RunLimits{}, nullptr});
    auto* real = dynamic_cast<checking::Checker*>(checker.get());
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->job(), job);
    EXPECT_EQ(real->main_branch(), "main");
}

// The reviewer connects as the runner does, whatever the program's own set-up would say (a test
// program's has no adapter beside it, so a reviewer of its own couldn't be made).
TEST_F(RunPartsTest, TheChecksReviewerConnectsAsTheRunnersConfigurationSays) {
    auto shared = std::shared_ptr<engine::Engine>(engine.get(), [](engine::Engine*) {});
    auto parts = standard_parts(shared, nullptr);
    auto config = std::make_shared<const AgentConfig>(
        AgentConfig{"/no/such/folder/claude-agent-acp", "/no/such/folder/claude", {}});
    auto made = parts.reviewer(config, RunLimits{});
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_NE(dynamic_cast<review::AcpReviewer*>(made->get()), nullptr);
}

TEST_F(RunPartsTest, SessionsGetThePreviewToolsOfTheirRoleOnlyWhereThereArePreviewPages) {
    auto shared = std::shared_ptr<engine::Engine>(engine.get(), [](engine::Engine*) {});
    EXPECT_FALSE(standard_parts(shared, nullptr).preview_tools);

    auto parts = standard_parts(shared, preview::pages::Previews::make());
    ASSERT_TRUE(parts.preview_tools);
    auto state = make_shared_run_state(RunState{});
    for (const auto& [kind, last] :
         {RoleCase{JobKind::Build, "present"}, RoleCase{JobKind::Triage, "screenshot"},
          RoleCase{JobKind::Plan, "draw_design"}}) {
        auto server = parts.preview_tools(models::Job{project.id, task.id, kind}, state);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->name(), "preview");
        ASSERT_FALSE(server->listing().empty());
        EXPECT_EQ(server->listing().back().name, last) << models::job_kind_text(kind);
    }
}

// A review check's reviewer may look at the running app: its session gets the preview tools over the
// task's servers and pages, a review's own set (the triage role's, ending with the screenshot).
TEST_F(RunPartsTest, AReviewGetsThePreviewToolsOfAReview) {
    auto shared = std::shared_ptr<engine::Engine>(engine.get(), [](engine::Engine*) {});
    review::ReviewPreviews previews{shared, shared->servers(), preview::pages::Previews::make(), {}};
    auto server = review_preview_tools(previews, task, make_shared_run_state(RunState{}));
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->name(), "preview");
    ASSERT_FALSE(server->listing().empty());
    EXPECT_EQ(server->listing().back().name, "screenshot");
}

// A finished plan's design critique runs: a reviewer connected as the runner is, whose failure to start
// comes back as the critique's error (never as a critique that stopped unexpectedly).
TEST_F(RunPartsTest, ThePlansDesignCritiqueIsMadeAndReportsItsFailure) {
    auto shared = std::shared_ptr<engine::Engine>(engine.get(), [](engine::Engine*) {});
    auto parts = standard_parts(shared, nullptr);
    ASSERT_TRUE(parts.critique);
    auto config = std::make_shared<const AgentConfig>(
        AgentConfig{"/no/such/folder/claude-agent-acp", "/no/such/folder/claude", {}});
    auto critique = parts.critique(config, RunLimits{}, nullptr);
    ASSERT_TRUE(critique);
    task = stored(task, [](models::Task& t) { t.plan = tolvane::testing::plan_with_steps(1); });
    auto review = critique(task);
    ASSERT_FALSE(review.has_value());
    EXPECT_EQ(review.error().text().find("no plan"), std::string::npos) << review.error().text();
}

}  // namespace
}  // namespace tolvane::agent::runner
