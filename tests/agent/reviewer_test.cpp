// The reviewer's sessions against the scripted agent, which calls `submit_review` through the real MCP
// client, on an engine over a temporary store with a real repository and worktree.

#include "agent/reviewer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "agent/runner.hpp"
#include "agent/transcript.hpp"
#include "engine/fixture.hpp"
#include "engine/frames.hpp"
#include "support/node_tools.hpp"
#include "support/task_ops_fixtures.hpp"

namespace tolvane::agent::review {
namespace {

namespace fs = std::filesystem;
using models::Json;
using namespace std::chrono_literals;

std::vector<Json> json_lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<Json> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(Json::parse(line));
    return lines;
}

Json submit(Json arguments) {
    return Json{{"mcp_call",
                 {{"server", "tolvane"}, {"tool", "submit_review"}, {"arguments", std::move(arguments)}}}};
}

Json blocking_finding() {
    return Json{{"summary", "  Off by one  "},
                {"severity", "high"},
                {"blocking", true},
                {"path", " cart.rs "},
                {"line", 3}};
}

const checks::Review SUBMITTED{
    "Looks fine.", {models::Finding{"Off by one", "", models::Severity::High, true, "cart.rs", 3}}};

class ReviewerTest : public testing::EngineTest {
  protected:
    void SetUp() override {
        if (auto missing = testing::node_tools_missing()) GTEST_SKIP() << *missing;
        project = add_repo();
        task = new_task(project.id);
        auto worktree = engine->create_worktree(project, task);
        ASSERT_TRUE(worktree) << worktree.error().text();
        task = stored(task, [&](models::Task& t) {
            t.stage = models::TaskStage::Building;
            t.worktree = *worktree;
        });
        std::ofstream(worktree->path / "cart.rs") << "fn total() {}\n";
    }

    // The scripted agent with `scenario`; the mounts each session asked for are kept.
    SharedConnector scripted(const Json& scenario) {
        std::ofstream(temp.path() / "scenario.json") << scenario.dump();
        return std::make_shared<const Connector>([this](const sandbox::Mounts& given) {
            mounts.push_back(given);
            auto agent = process::Command::make(
                testing::node_executable().string(),
                {(fs::path(TOLVANE_SOURCE_DIR) / "tests/agent/scripted_agent/agent.mjs").string(),
                 (temp.path() / "scenario.json").string(), agent_log().string()});
            for (auto& [name, value] : testing::node_env()) agent.set(name, value);
            protocol::Conductor conductor;
            conductor.agent = std::move(agent);
            return conductor;
        });
    }

    AcpReviewer reviewer(const Json& scenario, RunLimits limits = {}) {
        auto shared = std::shared_ptr<const engine::Engine>(engine.get(), [](const engine::Engine*) {});
        auto made = AcpReviewer::make(shared, scripted(scenario), limits);
        if (!made) throw std::runtime_error(made.error().text());
        made->set_tick(5ms);
        return std::move(*made);
    }

    static Json one_turn(Json steps, Json stop = "end_turn") {
        return Json{{"turns", Json::array({Json{{"steps", std::move(steps)}, {"stop", std::move(stop)}}})}};
    }

    std::expected<checks::Review, checks::ReviewError> review_with(const Json& scenario,
                                                                   RunLimits limits = {}) {
        return reviewer(scenario, limits).review(load(task), check, models::ReviewType::Comprehensive);
    }

    fs::path agent_log() const { return temp.path() / "agent.jsonl"; }
    std::vector<Json> agent_entries() const { return json_lines(agent_log()); }

    // The transcripts the task's reviewer sessions wrote, oldest first.
    std::vector<fs::path> transcripts() const {
        std::vector<fs::path> found;
        auto dir = transcript::transcript_dir(temp.path() / "data", project.id, task.id);
        if (fs::exists(dir))
            for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    models::Project project;
    models::Task task;
    models::CheckDefinition check =
        models::CheckDefinition::make("review", models::CheckKind(models::CheckKind::Review{}));
    std::vector<sandbox::Mounts> mounts;
};

TEST_F(ReviewerTest, ASubmittedReviewIsHandedOnAndTheTranscriptHoldsThePromptFirstAndTheReviewLast) {
    auto review = review_with(one_turn(Json::array(
        {submit({{"summary", " Looks fine. "}, {"findings", Json::array({blocking_finding()})}})})));
    ASSERT_TRUE(review) << review.error().text();
    EXPECT_EQ(*review, SUBMITTED);

    // The agent got both servers, the review's first, and its call was answered.
    auto entries = agent_entries();
    auto created = std::find_if(entries.begin(), entries.end(),
                                [](const Json& e) { return e.value("method", "") == "session/new"; });
    ASSERT_NE(created, entries.end());
    std::vector<std::string> servers;
    for (const auto& server : (*created)["params"]["mcpServers"]) servers.push_back(server["name"]);
    EXPECT_EQ(servers, (std::vector<std::string>{"tolvane", "preview"}));
    EXPECT_EQ((*created)["params"]["cwd"], task.worktree->path.string());
    auto answered =
        std::find_if(entries.begin(), entries.end(), [](const Json& e) { return e.contains("mcp_result"); });
    ASSERT_NE(answered, entries.end());
    EXPECT_EQ((*answered)["mcp_result"]["content"][0]["text"],
              "\"Your review has been recorded. End your turn now.\"");

    // The worktree read-only, the project readable; nothing else without attachments or designs.
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].dir, task.worktree->path);
    EXPECT_EQ(mounts[0].owner, project.id.to_string() + "/" + task.id.short_form());
    EXPECT_NE(std::find(mounts[0].readable.begin(), mounts[0].readable.end(), project.root_path),
              mounts[0].readable.end());
    EXPECT_EQ(std::find(mounts[0].readable.begin(), mounts[0].readable.end(),
                        files->designs_dir(project.id, task.id)),
              mounts[0].readable.end());

    auto written = transcripts();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0].filename().string().ends_with("-review.jsonl")) << written[0];
    auto lines = json_lines(written[0]);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front().begin().key(), "at");
    ASSERT_TRUE(lines.front().contains("prompt"));
    EXPECT_NE(lines.front()["prompt"].get<std::string>().find("cart.rs"), std::string::npos)
        << "the prompt holds the worktree's diff";
    EXPECT_EQ(lines.back().size(), 2u);
    EXPECT_EQ(lines.back()["review"], "Ok(" + checks::debug_text(SUBMITTED) + ")");
    std::vector<std::string> order;
    for (const auto& line : lines) {
        if (line.contains("session")) order.push_back("session");
        if (line.contains("timing")) order.push_back(line["timing"]["phase"]);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"adapter started", "session", "session ready"}));
}

TEST_F(ReviewerTest, HowASessionEndsDecidesTheOutcome) {
    Json review_call = submit({{"summary", "Fine."}});
    Json limited_usage = {
        {"update",
         {{"sessionUpdate", "usage_update"},
          {"used", 10},
          {"size", 100},
          {"_meta", {{"_claude/rateLimit", {{"status", "rejected"}, {"resetsAt", 1767225600}}}}}}}};
    struct Case {
        const char* name;
        Json scenario;
        std::string failure;  // a prefix of the failure text
    };
    const Case cases[] = {
        {"no review submitted", one_turn(Json::array()), "the reviewer finished without submitting a review"},
        {"ended early after submitting", one_turn(Json::array({review_call}), "max_tokens"),
         "the review ended early (MaxTokens)"},
        {"refused", one_turn(Json::array(), "refusal"), "the review ended early (Refusal)"},
        // The 201st tool call marks the turn; it ends before any pass could cut it.
        {"over the tool calls after submitting",
         one_turn(Json::array({review_call, Json{{"tool_calls", 201}}})),
         "the reviewer reached the limit of 200 tool calls"},
        {"usage limit", one_turn(Json::array({review_call, limited_usage}), "cancelled"),
         "the Claude plan's usage limit was reached"},
        {"agent gone before initializing",
         Json{{"initialize", {{"error", {{"code", -32603}, {"message", "no"}}}}}},
         "the agent stopped unexpectedly: "},
        {"error answer to the prompt",
         one_turn(Json::array({review_call}), Json{{"error", {{"message", "boom"}}}}),
         "the agent stopped unexpectedly: boom"},
        // Claude Code's own retries of a model service nothing answers at ran out: said as a build's run
        // says it.
        {"the model service out of reach",
         one_turn(Json::array(), Json{{"error",
                                       {{"code", -32603},
                                        {"message", "Internal error"},
                                        {"data", "API Error: Unable to connect to API (UND_ERR_SOCKET)"}}}}),
         "the model service couldn't be reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto review = review_with(c.scenario);
        ASSERT_FALSE(review) << checks::debug_text(*review);
        EXPECT_TRUE(review.error().text().starts_with(c.failure)) << review.error().text();
        // Sessions started within one second share a file; the newest line is this one's.
        auto written = transcripts();
        ASSERT_FALSE(written.empty());
        auto lines = json_lines(written.back());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["review"], outcome_text(review));
    }
}

TEST_F(ReviewerTest, AnAgentThatNeverStartsLeavesOnlyThePromptAndTheOutcome) {
    auto review = review_with(Json{{"initialize", {{"error", {{"message", "can't start"}}}}}});
    ASSERT_FALSE(review);
    EXPECT_EQ(review.error().text(), "the agent stopped unexpectedly: can't start");
    auto written = transcripts();
    ASSERT_EQ(written.size(), 1u);
    auto lines = json_lines(written[0]);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].contains("prompt"));
    EXPECT_EQ(lines[1]["review"], "Err(\"the agent stopped unexpectedly: can't start\")");
}

TEST_F(ReviewerTest, ATurnRunningPastItsTimeIsCutAndItsReviewNotUsed) {
    // The clock stands until the review is in, then moves past the turn time.
    std::atomic<std::int64_t> now{0};
    auto made = reviewer(
        one_turn(Json::array({submit({{"summary", "Fine."}}), Json{{"await_cancel", true}}}), "end_turn"));
    made.set_clock([&] { return runner::RunState::Instant{} + std::chrono::nanoseconds(now.load()); });
    std::optional<std::expected<checks::Review, checks::ReviewError>> review;
    auto loaded = load(task);
    std::thread session([&] { review = made.review(loaded, check, models::ReviewType::Comprehensive); });
    auto deadline = std::chrono::steady_clock::now() + 60s;
    auto submitted = [&] {
        auto entries = agent_entries();
        return std::any_of(entries.begin(), entries.end(),
                           [](const Json& e) { return e.contains("mcp_result"); });
    };
    while (!submitted() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    now = std::chrono::nanoseconds(1800s + 1ms).count();
    session.join();
    ASSERT_TRUE(review.has_value());
    ASSERT_FALSE(*review);
    EXPECT_EQ(review->error().text(), "the review took too long");
    auto entries = agent_entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const Json& e) { return e.value("method", "") == "session/cancel"; }));
}

// A design critique stops with the run that asked for it: the agent is told to cancel as soon as the
// run's stop flag is set, rather than the run waiting for the critique to end on its own.
TEST_F(ReviewerTest, ADesignCritiqueStopsWithItsRunsStopFlag) {
    task = stored(task, [](models::Task& t) { t.plan = testing::plan_with_steps(1); });
    auto made = reviewer(one_turn(Json::array({Json{{"await_cancel", true}}}), "cancelled"));
    std::atomic<bool> stop{false};
    made.stop_on(&stop);
    std::optional<std::expected<checks::Review, checks::ReviewError>> critique;
    auto loaded = load(task);
    std::thread session([&] { critique = made.critique_designs(loaded); });
    auto deadline = std::chrono::steady_clock::now() + 60s;
    auto prompted = [&] {
        auto entries = agent_entries();
        return std::any_of(entries.begin(), entries.end(),
                           [](const Json& e) { return e.value("method", "") == "session/prompt"; });
    };
    while (!prompted() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    stop = true;
    session.join();
    ASSERT_TRUE(critique.has_value());
    EXPECT_FALSE(*critique);
    auto entries = agent_entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const Json& e) { return e.value("method", "") == "session/cancel"; }));
}

TEST_F(ReviewerTest, WhatCantBeReviewedIsRefusedBeforeAnySession) {
    auto without_worktree = new_task(project.id, "Not started");
    auto made = reviewer(one_turn(Json::array()));
    auto review = made.review(without_worktree, check, models::ReviewType::Comprehensive);
    ASSERT_FALSE(review);
    EXPECT_EQ(review.error().text(), "the task has no worktree to review");
    auto critique = made.critique_designs(without_worktree);
    ASSERT_FALSE(critique);
    EXPECT_EQ(critique.error().text(), "the task has no plan to critique");
    EXPECT_TRUE(mounts.empty());
    EXPECT_FALSE(fs::exists(agent_log()));
}

TEST_F(ReviewerTest, ADesignCritiqueReadsTheDesignsFromTheMainCheckoutWithoutTheBrowser) {
    task = stored(task, [](models::Task& t) { t.plan = testing::plan_with_steps(1); });
    auto made = reviewer(one_turn(Json::array({submit({{"summary", "Clear."}})})));
    bool asked_for_tools = false;
    made.with_previews(
        ReviewPreviews{.engine = {},
                       .servers = {},
                       .previews = {},
                       .tools = [&](const ReviewPreviews&, const models::Task&, runner::SharedRunState) {
                           asked_for_tools = true;
                           return runner::no_preview();
                       }});
    auto critique = made.critique_designs(load(task));
    ASSERT_TRUE(critique) << critique.error().text();
    EXPECT_EQ(critique->summary, "Clear.");
    EXPECT_FALSE(asked_for_tools);
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].dir, project.root_path);
    EXPECT_NE(std::find(mounts[0].readable.begin(), mounts[0].readable.end(),
                        files->designs_dir(project.id, task.id)),
              mounts[0].readable.end());
    auto written = transcripts();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0].filename().string().ends_with("-design-critique.jsonl")) << written[0];
}

TEST_F(ReviewerTest, OnlyAProjectWithServersGetsThePreviewTools) {
    for (bool with_servers : {false, true}) {
        SCOPED_TRACE(with_servers);
        if (with_servers) {
            auto changed = engine->update_project(
                project.id, testing::at(), [](models::Project& p) -> engine::Result<void> {
                    p.servers.push_back(models::ServerDefinition{.name = "web", .command = "npm"});
                    return {};
                });
            ASSERT_TRUE(changed) << changed.error().text();
        }
        auto made = reviewer(one_turn(Json::array({submit({{"summary", "Fine."}})})));
        bool asked_for_tools = false;
        made.with_previews(ReviewPreviews{
            .engine = {},
            .servers = {},
            .previews = {},
            .tools = [&](const ReviewPreviews&, const models::Task& reviewed, runner::SharedRunState) {
                asked_for_tools = true;
                EXPECT_EQ(reviewed.id, task.id);
                auto tools = std::make_shared<protocol::ToolServer>("preview", "");
                return tools;
            }});
        auto review = made.review(load(task), check, models::ReviewType::Comprehensive);
        ASSERT_TRUE(review) << review.error().text();
        EXPECT_EQ(asked_for_tools, with_servers);
        // Sessions started within one second share a file: this session's prompt is the last one.
        std::string prompt;
        for (const auto& line : json_lines(transcripts().back()))
            if (line.contains("prompt")) prompt = line["prompt"];
        EXPECT_EQ(prompt.find("## Trying the changes out") != std::string::npos, with_servers);
    }
}

TEST_F(ReviewerTest, BuiltDesignsBringTheDesignsAndScreenshotsFolders) {
    const std::string shot = "0f8fad5b-d9cb-469f-a165-70867728950e.png";
    task = stored(task, [&](models::Task& t) {
        auto plan = testing::plan_with_steps(1);
        plan.designs.push_back(models::Design{.title = "Cart", .note = "", .folder = "cart"});
        t.plan = plan;
        t.presented.push_back(models::PresentedScreenshot{
            .screenshot = {.file = shot, .url = "http://x/"}, .caption = "The cart", .at = testing::at()});
    });
    auto review = review_with(one_turn(Json::array({submit({{"summary", "Fine."}})})));
    ASSERT_TRUE(review) << review.error().text();
    ASSERT_EQ(mounts.size(), 1u);
    const auto& readable = mounts[0].readable;
    auto designs = std::find(readable.begin(), readable.end(), files->designs_dir(project.id, task.id));
    auto shots = std::find(readable.begin(), readable.end(), files->screenshots_dir(project.id, task.id));
    ASSERT_NE(designs, readable.end());
    ASSERT_NE(shots, readable.end());
    EXPECT_LT(designs, shots);
}

}  // namespace
}  // namespace tolvane::agent::review
