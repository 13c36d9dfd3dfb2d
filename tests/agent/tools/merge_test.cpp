// The merging agent's tool server through the real MCP client, on an engine over a temporary store.

#include "agent/tools/merge.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "agent/tools/tool_client.hpp"

namespace tolvane::agent::tools {
namespace {

using models::TaskStage;
using testing::at;
using testing::Json;
using namespace std::chrono_literals;

// Each test opens a tool server over one temporary store, sends it a list of steps through the
// client, then checks the replies and, where a call changes the task, the task loaded back from
// the store. The fixture prepares a task stopped in Merging and a Resolve job that points at it.
class MergeTools : public testing::ToolServerTest {
  protected:
    // The order matters: the task needs the project's id, and the job needs the ids of both.
    MergeTools() {
        project = add_repo();
        auto built = building_task(project.id, "Add a cart", {models::PlanEntry::detailed_step("One", "")});
        // The merge stopped, and an agent sees to it.
        task = stored(built, [](models::Task& t) {
            t.stage = TaskStage::Merging;
            t.fixing_merge = true;
        });
        job = models::Job{.project_id = project.id, .task_id = task.id, .kind = models::JobKind::Resolve};
    }

    // The reply repeats the name exactly as the check received it, so a test can see whether the
    // server altered it on the way.
    RunCheck passed_check() {
        return noting_check([](const std::string& name) { return "passed for " + name; });
    }

    // Every call builds a new server on the same engine and job, so what one session leaves for
    // the next is in the engine and its store, not in the server.
    std::shared_ptr<protocol::ToolServer> server() {
        return merge_server(shared_engine(), job, passed_check());
    }

    models::Project project;
    models::Task task;
    models::Job job;
};

TEST_F(MergeTools, OffersItsThreeToolsAndNothingOfTheBuilds) {
    Json out = drive(server(), Json::array({Json{{"list", true}}}));
    EXPECT_EQ(out["server"]["name"], "tolvane");
    EXPECT_EQ(out["instructions"],
              "Tools for reporting back to Tolvane, the task board running this session.");
    const Json& tools = out["steps"][0]["tools"];
    // An assertion that ends the test, since the lines below index up to tools[2].
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0]["name"], "run_check");
    EXPECT_EQ(tools[1]["name"], "reset_services");
    EXPECT_EQ(tools[2]["name"], "ask_user");
    EXPECT_EQ(tools[0]["description"], MERGE_RUN_CHECK_DESCRIPTION);
    EXPECT_NE(MERGE_RUN_CHECK_DESCRIPTION, BUILD_RUN_CHECK_DESCRIPTION);
    EXPECT_NE(tools[0]["description"].get<std::string>().find("Once you've seen to what stopped the merge"),
              std::string::npos);
    EXPECT_EQ(tools[1]["description"], RESET_SERVICES_DESCRIPTION);
    EXPECT_EQ(tools[2]["description"], ASK_USER_DESCRIPTION);
    EXPECT_EQ(tools[0]["inputSchema"]["title"], "RunCheckInput");
    EXPECT_EQ(tools[1]["inputSchema"]["title"], "ResetServices");
    EXPECT_EQ(tools[2]["inputSchema"]["title"], "AskUser");
}

TEST_F(MergeTools, RunCheckAnswersAsTheBuildServersDoes) {
    Json steps = Json::array({
        call("run_check", {{"check", " Lint "}}),
        Json{{"call", "run_check"}},
    });
    Json merged = drive(server(), steps);
    // Only the kind differs, so both servers answer for the same project and task.
    models::Job build = job;
    build.kind = models::JobKind::Build;
    Json built = drive(implement_server(shared_engine(), build, nullptr, {}, nullptr, passed_check()), steps);
    // Comparing the whole step lists covers the error of the call without arguments as well as the
    // successful reply.
    EXPECT_EQ(merged["steps"], built["steps"]);
    EXPECT_EQ(reply(merged["steps"][0]), "passed for  Lint ");
    EXPECT_EQ(merged["steps"][1]["error"]["data"], "invalid type: null, expected struct RunCheckInput");
    // Four calls were made but two names are noted, one per server: the call without arguments
    // fails before it reaches the check.
    EXPECT_EQ(asked, (std::vector<std::string>{" Lint ", " Lint "}));
}

TEST_F(MergeTools, QuestionsAreAskedInMergingOneAtATime) {
    // The order of the calls counts. The blank question is refused and leaves nothing waiting, so
    // the second is sent, and the third then meets the second still waiting.
    Json out =
        drive(server(), Json::array({
                            call("ask_user", {{"question", " \n "}}),
                            call("ask_user", {{"question", "Keep their version of the cart?"},
                                              {"options", {{{"label", "Theirs"}}, {{"label", "Ours"}}}},
                                              {"pick", 2}}),
                            call("ask_user", {{"question", "And the totals?"}}),
                        }));
    EXPECT_EQ(reply(out["steps"][0]), "Not sent: the question can't be blank");
    EXPECT_EQ(
        reply(out["steps"][1]),
        "Your question has been sent to the user. End your turn now; you'll be started again with their "
        "answer.");
    EXPECT_EQ(
        reply(out["steps"][2]),
        fmt::format("Not sent: task {} already has a question waiting for an answer", task.id.short_form()));
    models::Task saved = load(task);
    ASSERT_EQ(saved.questions.size(), 1u);
    EXPECT_EQ(saved.questions[0].stage, TaskStage::Merging);
    EXPECT_EQ(saved.questions[0].question, "Keep their version of the cart?");
    EXPECT_EQ(saved.questions[0].options.size(), 2u);
    EXPECT_EQ(saved.questions[0].pick, 2u);

    // The earlier question has had no answer, yet the next reply speaks of the stage, so a task
    // that has moved on is refused for that reason first.
    task = stored(task, [](models::Task& t) { t.stage = TaskStage::Done; });
    out = drive(server(), Json::array({call("ask_user", {{"question", "Still there?"}})}));
    EXPECT_EQ(reply(out["steps"][0]),
              fmt::format("Not sent: task {} has moved on to Done", task.id.short_form()));
    EXPECT_EQ(load(task).questions.size(), 1u);
}

TEST_F(MergeTools, ServicesResetForAMergingTask) {
    Json out =
        drive(server(), Json::array({call("reset_services", {{"reason", "their migration differs"}})}));
    EXPECT_EQ(
        reply(out["steps"][0]),
        "The worktree's services and their data are cleared away. End your turn now: Tolvane starts "
        "you again "
        "at once, with the services started afresh and the setup run again on them. Services that "
        "would run files that differ from the main branch wait for the user to allow those files first");
    models::Task saved = load(task);
    EXPECT_EQ(saved.stage, TaskStage::Merging);
    ASSERT_TRUE(saved.services_reset_at);
    // Equal times tie the reset to the task's last save; a later save that moved updated_at alone
    // would fail here.
    EXPECT_EQ(saved.services_reset_at, saved.updated_at);
}

TEST_F(MergeTools, ADroppedServerLetsGoOfTheEngineAndTheCallback) {
    EngineRef held = shared_engine();
    // The lambda captures this pointer by value, so the int lives as long as some copy of the
    // callback does, and the weak pointer shows when the last one is gone.
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watched = alive;
    RunCheck check = [alive](std::string) -> boost::asio::awaitable<std::string> { co_return "passed"; };
    alive.reset();
    {
        auto merging = merge_server(held, job, check);
        models::Job build = job;
        build.kind = models::JobKind::Build;
        auto building = implement_server(held, build, nullptr, {}, nullptr, check);
        // With the test's own pointer and callback both emptied, only the servers can keep the int
        // alive. Without this, the local callback would still hold it after the block and the last
        // expectation would fail.
        check = {};
        EXPECT_GT(held.use_count(), 1);
        EXPECT_FALSE(watched.expired());
    }
    // Both servers are destroyed at the end of the block. A count of 1 means held is the sole
    // owner again; a reference cycle within a server would keep it higher.
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace tolvane::agent::tools
