// The run's checker on an engine over a temporary store, with a real repository, a real worktree, real
// rebases and real check commands.

#include "agent/checker.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <fstream>
#include <stdexcept>

#include "agent/prompts/checks.hpp"
#include "engine/fixture.hpp"
#include "support/async_run.hpp"

namespace tolvane::agent::checking {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using models::CheckDefinition;
using models::CheckKind;
using testing::at;
using namespace std::chrono_literals;

// A check whose command appends a line to `count` each time it runs, then passes or fails.
CheckDefinition counted(std::string name, const fs::path& count, bool passes) {
    return CheckDefinition::make(
        std::move(name),
        CheckKind(CheckKind::Command{
            "sh", {"-c", "echo run >> '" + count.string() + "'; " + (passes ? "true" : "false")}}));
}

std::size_t lines_in(const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

Conflicts stop_on(std::string commit, std::vector<std::string> files = {"a.txt", "b.txt"}) {
    return Conflicts{.progress = std::pair<std::uint64_t, std::uint64_t>(1, 2),
                     .commit = std::move(commit),
                     .subject = "Add x",
                     .files = std::move(files),
                     .diff = "diff --git a/a.txt b/a.txt\n"};
}

class CheckerTest : public testing::EngineTest {
  protected:
    CheckerTest() {
        project = add_repo();
        task = new_task(project.id, "Add a cart");
        auto made = engine->create_worktree(project, task);
        if (!made) throw std::runtime_error(made.error().text());
        worktree = made->path;
        task = stored(task, [&](models::Task& t) {
            t.stage = models::TaskStage::Building;
            t.worktree = *made;
        });
    }

    std::shared_ptr<Checker> checker(ReviewerMaker reviewer = {}, RunLimits limits = {}) {
        auto shared = std::shared_ptr<const engine::Engine>(engine.get(), [](const engine::Engine*) {});
        return Checker::make(shared, std::move(reviewer), limits, nullptr,
                             models::Job{project.id, task.id, models::JobKind::Build}, "main", worktree,
                             since);
    }

    void with_checks(std::vector<CheckDefinition> checks) {
        task = stored(task, [&](models::Task& t) { t.checks = std::move(checks); });
    }

    std::string in_worktree(std::vector<std::string> args) { return repo.git(std::move(args), worktree); }
    std::string head() { return in_worktree({"rev-parse", "HEAD"}); }

    template <class T>
    T run(asio::awaitable<T> body) {
        auto shared = std::make_shared<asio::awaitable<T>>(std::move(body));
        return testing::run_async(
            io, [shared]() -> asio::awaitable<T> { co_return co_await std::move(*shared); }, 120s);
    }

    asio::io_context io;
    models::Project project;
    models::Task task;
    fs::path worktree;
    FeedbackSince since = std::make_shared<runner::Guarded<std::optional<models::Timestamp>>>();
};

TEST_F(CheckerTest, TheAgentsWorkIsCommittedForWhatTheRunIsDoing) {
    struct Case {
        const char* name;
        std::uint32_t fix_rounds;
        bool feedback;
        std::string purpose;
    };
    const Case cases[] = {
        {"a plan step", 0, false, "Finish the last plan step"},
        {"feedback", 0, true, "Apply feedback"},
        {"failing checks, with feedback too", 1, true, "Fix failing checks"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = checker();
        made->checking().lock()->fix_rounds = c.fix_rounds;
        if (c.feedback)
            *since->lock() = at();
        else
            since->lock()->reset();
        std::ofstream(worktree / ("file" + std::to_string(++n) + ".txt")) << "work\n";
        ASSERT_TRUE(made->commit());
        EXPECT_EQ(in_worktree({"log", "-1", "--format=%B"}),
                  c.purpose + "\n\nTolvane task " + task.id.short_form() + ": Add a cart\n\n");
        EXPECT_EQ(in_worktree({"status", "--short"}), "");
    }
}

// A file over the project's limit isn't committed: the agent is told which and why, and the run goes on
// (a requested check answers with the sentence instead of stopping the run).
TEST_F(CheckerTest, AFileOverTheLimitIsRefusedToTheAgentAndTheRunGoesOn) {
    ASSERT_TRUE(engine->update_project(project.id, at(), [](models::Project& p) -> engine::Result<bool> {
        p.max_file_size = 1024;
        return true;
    }));
    with_checks({CheckDefinition::make("tests", CheckKind(CheckKind::Command{"true", {}}))});
    std::ofstream(worktree / "big.log") << std::string(4096, 'x');
    auto before = head();
    auto made = checker();
    auto committed = made->commit();
    ASSERT_FALSE(committed);
    EXPECT_TRUE(committed.error().for_the_agent);
    EXPECT_TRUE(committed.error().text().starts_with("big.log is 4 KiB, larger than the 1 KiB"))
        << committed.error().text();
    EXPECT_EQ(head(), before);

    auto reply = run(runner::run_check_request(*made, "tests", [] {}));
    EXPECT_TRUE(reply.starts_with("big.log is 4 KiB")) << reply;
    EXPECT_FALSE(made->checking().lock()->stop_reason) << "the run goes on";
    fs::remove(worktree / "big.log");
    std::ofstream(worktree / "small.txt") << "work\n";
    ASSERT_TRUE(made->commit());
    EXPECT_NE(head(), before);
}

TEST_F(CheckerTest, NothingToCommitMakesNoCommitAndStillForgetsStaleResults) {
    auto check = CheckDefinition::make("tests", CheckKind(CheckKind::Command{"true", {}}));
    with_checks({check});
    task = stored(task, [&](models::Task& t) {
        t.check_results.insert_or_assign(check.id, models::CheckResult(models::CheckResult::Passed{}));
        t.judged.insert_or_assign(check.id, "judged on an older commit");
    });
    auto before = head();
    ASSERT_TRUE(checker()->commit());
    EXPECT_EQ(head(), before);
    EXPECT_TRUE(load(task).check_results.empty());
}

TEST_F(CheckerTest, ARebaseStoppedOnConflictsIsDescribedAndCarriedOnOnceResolved) {
    std::ofstream(worktree / "README.md") << "hello from the task\n";
    in_worktree({"commit", "--quiet", "-am", "Greet from the task"});
    auto replayed = head();
    repo.write("README.md", "hello from main\n");
    repo.commit("Greet from main");

    auto made = checker();
    auto stopped = made->rebase(false);
    ASSERT_TRUE(stopped) << stopped.error().text();
    ASSERT_TRUE(stopped->has_value());
    const Conflicts& conflicts = **stopped;
    EXPECT_EQ(conflicts.commit + "\n", replayed);
    EXPECT_EQ(conflicts.subject, "Greet from the task");
    EXPECT_EQ(conflicts.files, std::vector<std::string>{"README.md"});
    EXPECT_NE(conflicts.diff.find("+hello from the task"), std::string::npos) << conflicts.diff;
    EXPECT_EQ(conflicts.progress, (std::pair<std::uint64_t, std::uint64_t>(1, 1)));

    std::ofstream(worktree / "README.md") << "hello from both\n";
    auto carried = made->rebase(true);
    ASSERT_TRUE(carried) << carried.error().text();
    EXPECT_FALSE(carried->has_value());
    EXPECT_EQ(in_worktree({"show", "HEAD:README.md"}), "hello from both\n");
    auto clean = made->rebase(false);
    ASSERT_TRUE(clean) << clean.error().text();
    EXPECT_FALSE(clean->has_value());
}

TEST(ResolveConflicts, TheSameCommitsConflictsGetTheAttemptsAndThenGiveUp) {
    struct Case {
        std::uint32_t limit;
        std::vector<std::string> commits;   // the stops in order
        std::vector<std::string> outcomes;  // "prompt N" or the give-up text
    };
    const std::string three =
        "conflicts with main in \"Add x\" are still unresolved after 3 attempts: a.txt, b.txt";
    const Case cases[] = {
        {3, {"c1", "c1", "c1", "c1"}, {"prompt 1", "prompt 2", "prompt 3", three}},
        {3, {"c1", "c1", "c2", "c2"}, {"prompt 1", "prompt 2", "prompt 1", "prompt 2"}},
        {1,
         {"c1", "c1"},
         {"prompt 1", "conflicts with main in \"Add x\" are still unresolved after 1 attempt: a.txt, b.txt"}},
        {0, {"c1"}, {"conflicts with main in \"Add x\" are still unresolved after 0 attempts: a.txt, b.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << ", " << c.commits.size() << " stops");
        Checking state;
        RunLimits limits;
        limits.conflict_attempts = c.limit;
        std::optional<Conflicts> last;
        for (std::size_t i = 0; i < c.commits.size(); ++i) {
            auto stop = stop_on(c.commits[i]);
            auto turn = resolve_conflicts(state, stop, "main", limits, {});
            if (c.outcomes[i].starts_with("prompt ")) {
                std::uint32_t attempt = std::stoul(c.outcomes[i].substr(7));
                ASSERT_TRUE(turn) << turn.error().text();
                EXPECT_EQ(*turn, prompt::conflicts_prompt("main", stop, last ? &*last : nullptr, attempt,
                                                          c.limit, {}));
                EXPECT_EQ(state.conflict_rounds, attempt);
                EXPECT_EQ(state.last_conflicts, stop);
                last = stop;
            } else {
                ASSERT_FALSE(turn);
                EXPECT_EQ(turn.error().text(), c.outcomes[i]);
                EXPECT_EQ(state.last_conflicts, std::nullopt);
            }
        }
    }
}

TEST_F(CheckerTest, ChecksRunOffTheRuntimesThreadAndOnlyTheUnsatisfiedAreKept) {
    auto count = temp.path() / "count";
    auto passing = counted("lint", count, true);
    auto failing = counted("tests", count, false);
    with_checks({passing, failing});
    auto made = checker();
    auto ran = run(made->run_checks({passing.id, failing.id}));
    ASSERT_TRUE(ran) << ran.error().text();
    ASSERT_EQ(ran->size(), 2u);
    EXPECT_EQ(lines_in(count), 2u);
    auto left = unsatisfied(*ran);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].first.name, "tests");
}

TEST_F(CheckerTest, ACheckThreadThatFailsStillAnswers) {
    auto check = CheckDefinition::make("tests", CheckKind(CheckKind::Command{"true", {}}));
    with_checks({check});
    struct Case {
        const char* name;
        ReviewerMaker reviewer;
        std::string error;
    };
    const Case cases[] = {
        {"it throws",
         [&]() -> std::expected<std::unique_ptr<checks::Reviewer>, checks::ReviewError> {
             throw std::runtime_error("lost");
         },
         "the checks stopped unexpectedly"},
        {"no reviewer",
         [&]() -> std::expected<std::unique_ptr<checks::Reviewer>, checks::ReviewError> {
             return std::unexpected(checks::ReviewError{"the store can't be opened"});
         },
         "the store can't be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ran = run(checker(c.reviewer)->run_checks({check.id}));
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().text(), c.error);
    }
    // And a check the engine can't run is its text.
    task = stored(task, [](models::Task& t) { t.worktree.reset(); });
    auto ran = run(checker()->run_checks({check.id}));
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().text().starts_with("can't run the checks: ")) << ran.error().text();
}

TEST_F(CheckerTest, ARequestedCheckIsCommittedRunAndNotRunAgainOnceItPassed) {
    auto count = temp.path() / "count";
    with_checks({counted("Unit tests", count, true)});
    auto made = checker();
    int restarts = 0;
    runner::ProgressMark restart = [&] { ++restarts; };
    std::ofstream(worktree / "cart.txt") << "cart\n";

    auto reply = run(runner::run_check_request(*made, "  unit TESTS ", restart));
    auto standing = made->standing();
    ASSERT_TRUE(standing) << standing.error().text();
    EXPECT_EQ(reply, prompt::check_passed_reply("Unit tests", *standing));
    EXPECT_EQ(lines_in(count), 1u);
    EXPECT_EQ(in_worktree({"log", "-1", "--format=%s"}), "Finish the last plan step\n");
    EXPECT_EQ(restarts, 2);

    EXPECT_EQ(run(runner::run_check_request(*made, "Unit tests", restart)), reply);
    EXPECT_EQ(lines_in(count), 1u) << "the check passed on this very commit";
    auto passed = made->passed_as_it_stands();
    ASSERT_TRUE(passed) << passed.error().text();
    EXPECT_TRUE(*passed);
}

TEST_F(CheckerTest, AFailingCheckGetsItsAttemptsThenStopsTheRun) {
    auto count = temp.path() / "count";
    with_checks({counted("tests", count, false)});
    RunLimits limits;
    limits.conflict_attempts = 1;
    auto made = checker({}, limits);
    runner::ProgressMark restart = [] {};
    auto first = run(runner::run_check_request(*made, "tests", restart));
    EXPECT_NE(first.find("attempt 1 of 1"), std::string::npos) << first;
    EXPECT_EQ(made->checking().lock()->fix_rounds, 1u);
    std::ofstream(worktree / "fix.txt") << "a try\n";
    auto second = run(runner::run_check_request(*made, "tests", restart));
    EXPECT_EQ(second,
              "This run can't go on: tests still fails after 1 attempt to fix it. End your turn now.");
    EXPECT_EQ(made->checking().lock()->stop_reason, "tests still fails after 1 attempt to fix it");
    EXPECT_EQ(in_worktree({"log", "-1", "--format=%s"}), "Fix failing checks\n");
    EXPECT_EQ(lines_in(count), 2u);
}

TEST_F(CheckerTest, WithoutAnAgentTheChecksSettleRunningOnlyWhatDoesntStand) {
    auto count = temp.path() / "count";
    auto lint = counted("lint", count, true);
    auto tests = counted("tests", count, false);
    with_checks({lint, tests});
    auto made = checker();

    auto first = run(made->finish_without_agent());
    ASSERT_TRUE(first) << first.error().text();
    auto* failures = std::get_if<Failures>(&*first);
    ASSERT_NE(failures, nullptr);
    ASSERT_EQ(failures->results.size(), 1u);
    EXPECT_EQ(failures->results[0].first.name, "tests");
    EXPECT_EQ(lines_in(count), 2u);

    // Nothing changed: the failure stands and nothing runs again.
    auto second = run(made->finish_without_agent());
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(lines_in(count), 2u);

    // Once the check can pass (a change of the checks, so nothing stands), both run and pass; after
    // that nothing runs while the work stays as it is.
    task = stored(task, [&](models::Task& t) { t.checks[1] = counted("tests", count, true); });
    auto third = run(made->finish_without_agent());
    ASSERT_TRUE(third) << third.error().text();
    EXPECT_TRUE(std::holds_alternative<AllSatisfied>(*third));
    EXPECT_EQ(lines_in(count), 4u);
    auto fourth = run(made->finish_without_agent());
    ASSERT_TRUE(fourth) << fourth.error().text();
    EXPECT_TRUE(std::holds_alternative<AllSatisfied>(*fourth));
    EXPECT_EQ(lines_in(count), 4u);
}

}  // namespace
}  // namespace tolvane::agent::checking
