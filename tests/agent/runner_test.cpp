#include "agent/runner.hpp"

#include <gtest/gtest.h>

#include "engine/fixture.hpp"
#include "engine/merge.hpp"
#include "support/task_ops_fixtures.hpp"

namespace tolvane::agent::runner {
namespace {

using models::JobKind;
using models::JobOutcome;

TEST(ClaudeState, TheVariableAsItIsElseTheHomesFolderElseNone) {
    EXPECT_EQ(claude_state_from("/nowhere/at/all", "/home/me"), std::filesystem::path("/nowhere/at/all"));
    EXPECT_EQ(claude_state_from("", "/home/me"), std::filesystem::path(""));
    EXPECT_EQ(claude_state_from(nullptr, "/home/me"), std::filesystem::path("/home/me/.claude"));
    EXPECT_EQ(claude_state_from(nullptr, nullptr), std::nullopt);
}

class RunnerTest : public tolvane::testing::EngineTest {
  protected:
    RunnerTest() : project(add_repo()), task(new_task(project.id)) {}

    std::shared_ptr<AcpRunner> runner(RunParts parts = {}) {
        auto shared = std::shared_ptr<engine::Engine>(engine.get(), [](engine::Engine*) {});
        return std::make_shared<AcpRunner>(shared, AgentConfig{}, RunLimits{}, std::move(parts));
    }
    models::Job job(JobKind kind) const { return models::Job{project.id, task.id, kind}; }

    models::Project project;
    models::Task task;
};

TEST_F(RunnerTest, AMergeThatCantBeDoneFailsWithTheEnginesText) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto expected = engine->merge_confirmed(
        project.id, task.id, [] { return tolvane::testing::at(); }, nullptr, nullptr);
    ASSERT_FALSE(expected);
    EXPECT_EQ(runner()->run(job(JobKind::Merge), stop),
              (JobOutcome{JobOutcome::Failed{expected.error().text()}}));
}

TEST_F(RunnerTest, ABuildWithoutAWorktreeFailsBeforeAnythingStarts) {
    task = stored(task, [](models::Task& t) { t.stage = models::TaskStage::Building; });
    bool asked = false;
    RunParts parts;
    parts.checker = [&](const CheckerInputs&) -> std::shared_ptr<RunChecker> {
        asked = true;
        return nullptr;
    };
    auto stop = std::make_shared<std::atomic<bool>>(false);
    for (auto kind : {JobKind::Build, JobKind::Resolve})
        EXPECT_EQ(runner(parts)->run(job(kind), stop),
                  (JobOutcome{JobOutcome::Failed{"the task has no worktree"}}));
    EXPECT_FALSE(asked);
    EXPECT_FALSE(
        std::filesystem::exists(temp.path() / "data" / "projects" / project.id.stored() / "transcripts"));
}

TEST_F(RunnerTest, WithoutPreviewsEverySessionGetsTheEmptyPreviewServer) {
    auto r = runner();
    for (auto kind : {JobKind::Triage, JobKind::Plan, JobKind::Build, JobKind::Resolve})
        EXPECT_EQ(r->preview_choice(job(kind), project), PreviewChoice::None);
    EXPECT_EQ(no_preview()->name(), "preview");
}

}  // namespace
}  // namespace tolvane::agent::runner

#include "agent/scripted_checker.hpp"

namespace tolvane::agent::runner {
namespace {

TEST_F(RunnerTest, AFinishedCleanBuildWhoseChecksPassedNeedsNoAgent) {
    auto worktree = engine->create_worktree(project, task);
    ASSERT_TRUE(worktree) << worktree.error().text();
    task = stored(task, [&](models::Task& t) {
        t.stage = models::TaskStage::Building;
        t.worktree = *worktree;
        auto plan = tolvane::testing::plan_with_steps(2);
        for (auto& entry : plan.entries)
            if (auto* step = entry.step()) step->status = models::ItemStatus::Done;
        t.plan = plan;
    });
    auto checker = std::make_shared<scripted::ScriptedChecker>(std::vector{scripted::command_check("tests")});
    checker->passes_as_it_stands = true;
    RunParts parts;
    parts.checker = [&](const CheckerInputs& inputs) -> std::shared_ptr<RunChecker> {
        EXPECT_EQ(inputs.workdir, worktree->path);
        return checker;
    };
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The configuration names no adapter at all: starting one would fail the run.
    EXPECT_EQ(runner(parts)->run(job(JobKind::Build), stop), JobOutcome{JobOutcome::Succeeded{}});
    EXPECT_EQ(checker->rebases, std::vector<bool>{false});
    EXPECT_FALSE(
        std::filesystem::exists(temp.path() / "data" / "projects" / project.id.stored() / "transcripts"));
}

}  // namespace
}  // namespace tolvane::agent::runner

namespace tolvane::agent::runner {
namespace {

TEST_F(RunnerTest, AnAdapterThatCantStartFailsTheRunAndLeavesNothingRunning) {
    task = stored(task, [](models::Task& t) { t.stage = models::TaskStage::Planning; });
    auto shared = std::shared_ptr<engine::Engine>(engine.get(), [](engine::Engine*) {});
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The sandbox program stands first on the adapter's command line: none at all (nothing starts, and
    // the tool servers' listener is dropped before its runtime first runs), one that isn't there, and
    // one that ends at once without reading what it is sent.
    for (const char* program : {"", "/no/such/folder/bwrap", "/bin/false"}) {
        SCOPED_TRACE(program);
        AgentConfig config{"/no/such/folder/claude-agent-acp", "/no/such/folder/claude",
                           sandbox::Sandbox{sandbox::Backend::Bubblewrap, program, {}, {}},
                           sandbox::Egress::process()};
        // Twice: the first run's runtime, listener and bridge must be gone before the second starts.
        for (int round = 0; round < 2; ++round) {
            AcpRunner r(shared, config, RunLimits{});
            auto outcome = r.run(job(JobKind::Plan), stop);
            EXPECT_TRUE(std::holds_alternative<JobOutcome::Failed>(outcome.value)) << outcome.debug();
        }
    }
}

}  // namespace
}  // namespace tolvane::agent::runner

#include <boost/asio/io_context.hpp>

#include "agent/session.hpp"
#include "support/async_run.hpp"

namespace tolvane::agent::runner {
namespace {

// The runtime goes away right after the session's end, with the tool servers' listener of the
// adapter that never started still on it.
TEST(SessionStart, AnAdapterThatDoesntExistEndsTheSessionAndItsRuntimeCleanly) {
    for (int round = 0; round < 3; ++round) {
        std::optional<SessionEnd> end;
        {
            boost::asio::io_context io;
            SessionInputs in;
            in.connection.agent = process::Command::make("/no/such/folder/claude-agent-acp", {});
            in.run = make_shared_run_state(RunState{});
            in.cut = make_cut_slot();
            in.turns = []() -> boost::asio::awaitable<std::optional<Prompt>> { co_return std::nullopt; };
            end = tolvane::testing::run_async(io, [&]() -> boost::asio::awaitable<SessionEnd> {
                co_return co_await session(std::move(in));
            });
        }
        ASSERT_TRUE(end);
        EXPECT_FALSE(*end);
    }
}

}  // namespace
}  // namespace tolvane::agent::runner

#include "agent/parts.hpp"
#include "checks/standing.hpp"

namespace tolvane::agent::runner {
namespace {

TEST_F(RunnerTest, FailuresFoundOnTheUnchangedWorkGoToTheAgentWithoutCheckingAgain) {
    auto worktree = engine->create_worktree(project, task);
    ASSERT_TRUE(worktree) << worktree.error().text();
    auto check = scripted::command_check("tests");
    task = stored(task, [&](models::Task& t) {
        t.stage = models::TaskStage::Building;
        t.worktree = *worktree;
        auto plan = tolvane::testing::plan_with_steps(1);
        for (auto& entry : plan.entries)
            if (auto* step = entry.step()) step->status = models::ItemStatus::Done;
        t.plan = plan;
        t.checks.push_back(check);
    });
    // The check failed on exactly this work.
    auto stored_project = engine->load_project(project.id);
    ASSERT_TRUE(stored_project);
    auto mark = checks::judged_on(*stored_project, task, engine->config().git_env);
    ASSERT_TRUE(mark) << mark.error().text();
    task = stored(task, [&](models::Task& t) {
        t.check_results[check.id] = models::CheckResult::Failed{.output = "expected 3, got 4"};
        t.judge(check.id, *mark);
    });

    // The real checker, over the real worktree: it looks the failures up rather than running the check
    // again, which would pass ("true") and replace the stored result.
    auto shared = std::shared_ptr<engine::Engine>(engine.get(), [](engine::Engine*) {});
    auto real = standard_parts(shared, nullptr).checker;
    std::shared_ptr<RunChecker> checker;
    RunParts parts;
    parts.checker = [&](const CheckerInputs& inputs) { return checker = real(inputs); };
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // No adapter can start here; what matters is what the agent would have been told.
    auto outcome = runner(parts)->run(job(JobKind::Build), stop);
    EXPECT_TRUE(std::holds_alternative<JobOutcome::Failed>(outcome.value)) << outcome.debug();
    ASSERT_TRUE(checker);
    EXPECT_EQ(load(task).check_results.at(check.id),
              (models::CheckResult{models::CheckResult::Failed{.output = "expected 3, got 4"}}));
    EXPECT_EQ(checker->checking().lock()->fix_rounds, 1u);

    auto folder = temp.path() / "data" / "projects" / project.id.stored() / "transcripts";
    ASSERT_TRUE(std::filesystem::exists(folder));
    std::string all;
    for (const auto& file : std::filesystem::recursive_directory_iterator(folder))
        if (file.is_regular_file()) all += tolvane::testing::file_text(file.path());
    EXPECT_NE(all.find("expected 3, got 4"), std::string::npos) << all;
}

}  // namespace
}  // namespace tolvane::agent::runner

namespace tolvane::agent::runner {
namespace {

TEST_F(RunnerTest, ABuildWithSeveralFeedbackBatchesToApplyGoesOnToItsSession) {
    auto worktree = engine->create_worktree(project, task);
    ASSERT_TRUE(worktree) << worktree.error().text();
    task = stored(task, [&](models::Task& t) {
        t.stage = models::TaskStage::Building;
        t.worktree = *worktree;
        t.plan = tolvane::testing::plan_with_steps(1);
        for (int second : {1, 3, 2}) {
            models::Feedback batch;
            batch.stage = models::TaskStage::Building;
            batch.given_at = tolvane::testing::at(std::chrono::seconds(second));
            batch.items.push_back(models::WorkItem::about("Say hello", std::nullopt));
            t.feedback.push_back(batch);
        }
    });
    auto checker = std::make_shared<scripted::ScriptedChecker>(std::vector{scripted::command_check("tests")});
    std::optional<models::Timestamp> shown;
    RunParts parts;
    parts.checker = [&](const CheckerInputs& inputs) -> std::shared_ptr<RunChecker> {
        shown = *inputs.feedback_shown->lock();
        return checker;
    };
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // No adapter can start here; the run gets as far as starting one.
    auto outcome = runner(parts)->run(job(JobKind::Build), stop);
    EXPECT_TRUE(std::holds_alternative<JobOutcome::Failed>(outcome.value)) << outcome.debug();
    EXPECT_EQ(shown, tolvane::testing::at(std::chrono::seconds(3)));
}

}  // namespace
}  // namespace tolvane::agent::runner

#include <sys/stat.h>

#include <fstream>

#include "preview/browser/browser.hpp"
#include "preview/pages/previews.hpp"

namespace tolvane::agent::runner {
namespace {

// The arguments the sandbox program was started with, one a line, recorded by a stand-in that then
// fails, so no adapter starts.
std::vector<std::string> recorded_arguments(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(RunnerTest, APlanningRunWithABrowserDrawsInItsDesignWorkspaceWhichItsSandboxMayWrite) {
    if (!preview::browser::find_chromium()) GTEST_SKIP() << "no Chromium here to draw designs with";
    task = stored(task, [](models::Task& t) { t.stage = models::TaskStage::Planning; });
    auto args = temp.path() / "sandbox-args";
    auto recorder = temp.path() / "record-sandbox";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args.string() << "'\nexit 1\n";
    ::chmod(recorder.c_str(), 0755);

    auto shared = std::shared_ptr<engine::Engine>(engine.get(), [](engine::Engine*) {});
    AgentConfig config{
        "/no/such/folder/claude-agent-acp", "/no/such/folder/claude",
        sandbox::Sandbox{sandbox::Backend::Bubblewrap,
                         recorder,
                         {},
                         std::filesystem::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-sandbox-relay"},
        sandbox::Egress::process()};
    AcpRunner r(shared, config, RunLimits{});
    r.with_previews(engine->servers(), preview::pages::Previews::make());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto outcome = r.run(job(JobKind::Plan), stop);
    EXPECT_TRUE(std::holds_alternative<JobOutcome::Failed>(outcome.value)) << outcome.debug();

    auto workspace = engine->design_workspace(project.id, task.id);
    ASSERT_TRUE(workspace) << workspace.error().text();
    EXPECT_TRUE(std::filesystem::is_directory(*workspace));
    auto real = std::filesystem::canonical(*workspace).string();
    auto given = recorded_arguments(args);
    bool writable = false;
    for (std::size_t i = 0; i + 2 < given.size(); ++i)
        writable = writable || (given[i] == "--bind-try" && given[i + 1] == real && given[i + 2] == real);
    EXPECT_TRUE(writable) << ::testing::PrintToString(given);
    // The main checkout itself stays read-only for a planning run.
    auto checkout = std::filesystem::canonical(project.root_path).string();
    for (std::size_t i = 0; i + 1 < given.size(); ++i)
        EXPECT_FALSE(given[i] == "--bind-try" && given[i + 1] == checkout) << checkout;
}

}  // namespace
}  // namespace tolvane::agent::runner

namespace tolvane::agent::runner {
namespace {

// Without its relay, bubblewrap's sandbox would start the agent with no network at all: the run fails
// with the reason before anything starts.
TEST_F(RunnerTest, ASandboxWithoutItsRelayStartsNoAgent) {
    task = stored(task, [](models::Task& t) { t.stage = models::TaskStage::Planning; });
    auto recorder = temp.path() / "sandbox-recorder";
    auto started = temp.path() / "started";
    std::ofstream(recorder) << "#!/bin/sh\ntouch '" << started.string() << "'\nexit 1\n";
    ::chmod(recorder.c_str(), 0755);
    auto shared = std::shared_ptr<engine::Engine>(engine.get(), [](engine::Engine*) {});
    AgentConfig config{"/no/such/folder/claude-agent-acp", "/no/such/folder/claude",
                       sandbox::Sandbox{sandbox::Backend::Bubblewrap, recorder, {}, {}},
                       sandbox::Egress::process()};
    AcpRunner r(shared, config, RunLimits{});
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto outcome = r.run(job(JobKind::Plan), stop);
    auto* failed = std::get_if<JobOutcome::Failed>(&outcome.value);
    ASSERT_NE(failed, nullptr) << outcome.debug();
    EXPECT_NE(outcome.debug().find("only through Tolvane's relay"), std::string::npos) << outcome.debug();
    EXPECT_FALSE(std::filesystem::exists(started));
}

}  // namespace
}  // namespace tolvane::agent::runner

#include "agent/turns.hpp"
#include "models/plan_review.hpp"
#include "support/task_ops_fixtures.hpp"

namespace tolvane::agent::runner {
namespace {

using namespace std::chrono_literals;

// A run killed or stopped after the plan was proposed left its critique due: the next run of the plan
// job goes straight to the critique, without an agent session (the adapter here can't even start), and
// one stopped during the critique leaves it due again.
TEST_F(RunnerTest, APlanWhoseCritiqueIsDueGoesStraightToTheCritique) {
    task = stored(task, [](models::Task& t) {
        t.stage = models::TaskStage::Planning;
        auto plan = tolvane::testing::plan_with_steps(1);
        plan.designs = {models::Design{"Cart", "", "cart"}};
        t.plan = plan;
        t.critique_due = true;
    });
    auto shared = std::shared_ptr<engine::Engine>(engine.get(), [](engine::Engine*) {});
    const AgentConfig config{"/no/such/folder/claude-agent-acp", "/no/such/folder/claude", {}};
    std::atomic<int> asked = 0;
    // The critique ends with a review, or waits for the run's stop flag that the critique was given.
    auto critique_part = [&](bool waits) {
        RunParts parts;
        parts.critique = [&asked, waits](std::shared_ptr<const AgentConfig>, RunLimits,
                                         const std::atomic<bool>* stop) -> CritiqueFn {
            return [&asked, waits,
                    stop](const models::Task&) -> std::expected<checks::Review, checks::ReviewError> {
                ++asked;
                if (!waits) return checks::Review{"Clear enough", {}};
                const auto deadline = std::chrono::steady_clock::now() + 30s;
                while (!(stop && stop->load()) && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(5ms);
                return std::unexpected(checks::ReviewError{"the review ended early (Cancelled)"});
            };
        };
        return parts;
    };

    {
        AcpRunner r(shared, config, RunLimits{}, critique_part(true));
        auto stop = std::make_shared<std::atomic<bool>>(false);
        std::thread stopper([&] {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (asked.load() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            stop->store(true);
        });
        auto outcome = r.run(job(JobKind::Plan), stop);
        stopper.join();
        EXPECT_TRUE(std::holds_alternative<JobOutcome::Stopped>(outcome.value)) << outcome.debug();
        EXPECT_EQ(asked.load(), 1);
        EXPECT_TRUE(load(task).critique_due) << "still due for the next run";
        EXPECT_TRUE(load(task).plan_reviews.empty());
    }
    {
        AcpRunner r(shared, config, RunLimits{}, critique_part(false));
        auto outcome = r.run(job(JobKind::Plan), std::make_shared<std::atomic<bool>>(false));
        EXPECT_TRUE(std::holds_alternative<JobOutcome::Succeeded>(outcome.value)) << outcome.debug();
        EXPECT_EQ(asked.load(), 2);
        auto done = load(task);
        EXPECT_FALSE(done.critique_due);
        ASSERT_EQ(done.plan_reviews.size(), 1u);
        EXPECT_EQ(done.plan_reviews[0].reviewer, models::DESIGN_CRITIQUE_REVIEWER);
        EXPECT_FALSE(models::Job::for_task(done, {}));
    }
}

}  // namespace
}  // namespace tolvane::agent::runner
