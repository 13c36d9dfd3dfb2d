#include "engine/merge.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "checks/run.hpp"
#include "engine/merge_fixture.hpp"
#include "support/child_process.hpp"
#include "telemetry.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::checks::Review;
using tolvane::engine::merge::MergeOutcome;
using tolvane::models::CheckDefinition;
using tolvane::models::CheckKind;
using tolvane::models::CheckResult;
using tolvane::models::MergeProblem;
using tolvane::models::ReviewType;
using tolvane::models::Task;
using tolvane::models::TaskStage;
using tolvane::testing::at;
using tolvane::testing::command_check;
using tolvane::testing::file_text;

std::size_t lines_in(const fs::path& file) {
    std::string text = file_text(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A reviewer that passes every review after doing `during`, which runs while the check runs.
class CallingReviewer final : public tolvane::checks::Reviewer {
  public:
    explicit CallingReviewer(std::function<void()> during) : during_(std::move(during)) {}
    std::expected<Review, tolvane::checks::ReviewError> review(const Task&, const CheckDefinition&,
                                                               ReviewType) override {
        if (during_) during_();
        return Review{.summary = "looks right", .findings = {}};
    }
    std::expected<Review, tolvane::checks::ReviewError> critique_designs(const Task&) override {
        return Review{};
    }

  private:
    std::function<void()> during_;
};

class MergeFlow : public tolvane::testing::MergeTest {
  protected:
    // A check that notes each of its runs as a line of a file beside the repository.
    fs::path counted_check() {
        fs::path runs = repo.beside("runs");
        add_check(command_check("count", fmt::format("echo run >> '{}'", runs.string())));
        return runs;
    }
};

TEST_F(MergeFlow, ABranchAlreadyOnMainMergesInTheFirstRoundWithoutChecks) {
    fs::path runs = counted_check();
    Task task = building();
    commit_in(task, "cart.txt", "cart\n");
    task = merging(checks_passed(task));
    const std::string base = main_head();

    auto outcome = merge_job(task);
    ASSERT_TRUE(outcome) << outcome.error().text();
    const auto* merged = outcome->get_if<MergeOutcome::Merged>();
    ASSERT_TRUE(merged) << outcome->debug();
    EXPECT_FALSE(fs::exists(runs)) << "no check should have run";
    EXPECT_EQ(main_head(), merged->commit);
    EXPECT_EQ(repo.trimmed({"rev-parse", merged->commit + "^"}), base);
    EXPECT_EQ(merged->checkout, repo.root());
    EXPECT_EQ(repo.read("cart.txt"), "cart\n");
    Task done = load(task);
    EXPECT_EQ(done.stage, TaskStage::Done);
    EXPECT_EQ(done.merge_commit, merged->commit);
}

TEST_F(MergeFlow, AMovedMainIsCheckedOnceAndMergedInTheSecondRound) {
    fs::path runs = counted_check();
    Task task = building();
    commit_in(task, "cart.txt", "cart\n");
    task = merging(checks_passed(task));
    const std::string moved = commit_on_main("other.txt", "other\n");

    auto outcome = merge_job(task);
    ASSERT_TRUE(outcome) << outcome.error().text();
    const auto* merged = outcome->get_if<MergeOutcome::Merged>();
    ASSERT_TRUE(merged) << outcome->debug();
    EXPECT_EQ(lines_in(runs), 1u);
    EXPECT_EQ(repo.trimmed({"rev-parse", merged->commit + "^"}), moved);
    EXPECT_EQ(repo.read("cart.txt"), "cart\n");
    EXPECT_EQ(repo.read("other.txt"), "other\n");
    EXPECT_EQ(load(task).stage, TaskStage::Done);
}

// The user took the commit a task was made on off main (`git reset --hard HEAD~1`) while it was built:
// the merge carries only the task's own commits, whether main then moved on or not, and says so on the
// task before it lands; the dropped commit's content stays off main, squashed or not.
TEST_F(MergeFlow, ACommitTheUserDroppedFromMainStaysDropped) {
    struct Case {
        const char* what;
        bool moved_on;
        tolvane::models::MergeStyle style;
    } cases[] = {
        {"main only reset, squashed", false, tolvane::models::MergeStyle::Squash},
        {"main reset and moved on, squashed", true, tolvane::models::MergeStyle::Squash},
        {"main reset and moved on, with the task's commits", true, tolvane::models::MergeStyle::KeepCommits},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_merge_style(c.style);
        const std::string kept = main_head();
        const std::string dropped = commit_on_main("dropped.txt", "dropped\n", "Later dropped");
        Task task = building(fmt::format("Task {}", ++n));
        ASSERT_EQ(task.worktree->base_commit, dropped);
        commit_in(task, fmt::format("cart{}.txt", n), "cart\n");
        task = merging(checks_passed(task));
        repo.git({"reset", "--quiet", "--hard", "HEAD~1"});
        ASSERT_EQ(main_head(), kept);
        std::string main_now = kept;
        if (c.moved_on) main_now = commit_on_main(fmt::format("other{}.txt", n), "other\n");

        // The first round only rebases, and the task says what it left behind.
        auto round = engine->merge_task(project.id, task.id, at());
        ASSERT_TRUE(round) << round.error().text();
        EXPECT_EQ(*round, MergeOutcome{MergeOutcome::Rebased{}});
        Task rebased = load(task);
        ASSERT_TRUE(rebased.merge_rebase);
        const auto* onto = std::get_if<tolvane::models::MergeRebase::Onto>(&rebased.merge_rebase->value);
        ASSERT_TRUE(onto);
        EXPECT_EQ(onto->commit, main_now);
        EXPECT_EQ(onto->dropped_base, dropped);
        EXPECT_EQ(rebased.worktree->base_commit, main_now);
        EXPECT_EQ(repo.trimmed({"rev-list", "--count", main_now + ".." + branch_head(task)}), "1")
            << "only the task's own commit is on the branch";

        auto outcome = merge_job(rebased);
        ASSERT_TRUE(outcome) << outcome.error().text();
        ASSERT_TRUE(outcome->get_if<MergeOutcome::Merged>()) << outcome->debug();
        EXPECT_EQ(repo.read(fmt::format("cart{}.txt", n)), "cart\n");
        EXPECT_FALSE(fs::exists(repo.root() / "dropped.txt")) << "the dropped commit came back";
        EXPECT_EQ(repo.trimmed({"log", "--format=%s", main_now + "..main"}).find("Later dropped"),
                  std::string::npos);
        EXPECT_EQ(load(task).stage, TaskStage::Done);
    }
}

TEST_F(MergeFlow, AMainThatMovesDuringEveryCheckRunStopsAfterThreeRounds) {
    // Each check run lands someone else's commit on main, so every round has to rebase again.
    add_check(command_check(
        "moves main",
        fmt::format("git -C '{}' -c user.name=Other -c user.email=other@example.com -c commit.gpgsign=false "
                    "commit --quiet --allow-empty -m moved",
                    repo.root().string())));
    Task task = building();
    const std::string own = commit_in(task, "cart.txt", "cart\n");
    task = merging(checks_passed(task));
    commit_on_main("other.txt", "other\n");
    const std::string before = main_head();

    auto outcome = merge_job(task);
    ASSERT_TRUE(outcome) << outcome.error().text();
    const std::string sentence =
        "the main branch moved on each of the 3 times the task was rebased and checked; merge it again once "
        "it's quieter";
    EXPECT_EQ(*outcome, MergeOutcome{MergeOutcome::Stopped{sentence}});
    EXPECT_EQ(repo.trimmed({"rev-list", "--count", before + "..main"}), "3");
    Task stopped = load(task);
    EXPECT_EQ(stopped.stage, TaskStage::Merging);
    EXPECT_EQ(stopped.merge_problem, MergeProblem{MergeProblem::MainKeptMoving{3}});
    EXPECT_TRUE(stopped.fixing_merge);
    EXPECT_TRUE(fs::exists(worktree(task)));
    EXPECT_EQ(repo.trimmed({"log", "-1", "--format=%s", branch_head(task)}), "Work");
}

TEST_F(MergeFlow, AConflictIsRecordedAndLeavesNoRebaseBehind) {
    commit_on_main("a.txt", "one\n");
    Task task = building();
    commit_in(task, "a.txt", "two\n");
    task = merging(task);
    const std::string moved = commit_on_main("a.txt", "three\n");
    const std::string head = branch_head(task);

    auto outcome = merge_job(task);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(
        *outcome,
        MergeOutcome{MergeOutcome::Stopped{"main had moved on, and the branch conflicts with it in a.txt"}});
    EXPECT_FALSE(rebasing(task));
    EXPECT_EQ(branch_head(task), head);
    EXPECT_EQ(main_head(), moved);
    EXPECT_EQ(file_text(worktree(task) / "a.txt"), "two\n");
    Task stopped = load(task);
    EXPECT_EQ(stopped.merge_problem, MergeProblem{MergeProblem::Conflicts{{"a.txt"}}});
    EXPECT_TRUE(stopped.fixing_merge);
    ASSERT_TRUE(stopped.conflict);
    EXPECT_EQ(stopped.conflict->onto, moved);
    EXPECT_EQ(stopped.conflict->files, std::vector<std::string>{"a.txt"});
}

// What the checks run after a rebase make of the merge.
struct ChecksCase {
    const char* name;
    std::vector<CheckDefinition> checks;
    std::optional<std::string> problem;  // none: it merges
};

std::vector<ChecksCase> checks_cases() {
    CheckDefinition review = CheckDefinition::make("review", CheckKind::Review{});
    CheckDefinition optional_review = review;
    optional_review.optional = true;
    // Passes on the branch alone and fails once main's new file is in it.
    CheckDefinition lint = command_check("lint", "test ! -f other.txt");
    return {
        {"an optional check skipped counts as passed",
         {optional_review, command_check("unit", "true")},
         std::nullopt},
        {"a required check skipped means they couldn't run",
         {review},
         fmt::format("the checks couldn't run: review was skipped ({})", tolvane::checks::NO_REVIEWER)},
        {"one real failure names every failing check",
         {lint, review},
         "main had moved on, and lint, review failed on the branch rebased onto it"},
    };
}

class ChecksAfterRebase : public MergeFlow, public ::testing::WithParamInterface<ChecksCase> {};

TEST_P(ChecksAfterRebase, DecideWhetherTheMergeGoesOn) {
    for (const auto& check : GetParam().checks) add_check(check);
    Task task = building();
    commit_in(task, "cart.txt", "cart\n");
    task = merging(checks_passed(task));
    commit_on_main("other.txt", "other\n");

    auto outcome = merge_job(task);
    ASSERT_TRUE(outcome) << outcome.error().text();
    if (!GetParam().problem) {
        EXPECT_TRUE(outcome->is<MergeOutcome::Merged>()) << outcome->debug();
        return;
    }
    EXPECT_EQ(*outcome, MergeOutcome{MergeOutcome::Stopped{*GetParam().problem}});
    Task stopped = load(task);
    ASSERT_TRUE(stopped.merge_problem);
    EXPECT_EQ(stopped.merge_problem->describe("main", task.id), *GetParam().problem);
    EXPECT_TRUE(stopped.fixing_merge);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChecksAfterRebase, ::testing::ValuesIn(checks_cases()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

TEST(FailingChecks, OnlyPassedAndOptionalSkipsLetTheMergeOn) {
    auto check = [](const char* name, bool optional) {
        CheckDefinition c = command_check(name, "true");
        c.optional = optional;
        return c;
    };
    std::vector<tolvane::models::ResultPair> results = {
        {check("passed", false), CheckResult::Passed{}},
        {check("optional skipped", true), CheckResult::Skipped{"no servers"}},
        {check("required skipped", false), CheckResult::Skipped{"no servers"}},
        {check("pending", false), CheckResult::Pending{}},
        {check("running", true), CheckResult::Running{at()}},
    };
    std::vector<std::string> names;
    auto failing = tolvane::engine::merge::failing_checks(results);
    for (const auto& [c, result] : failing) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"required skipped", "pending", "running"}));
    EXPECT_EQ(tolvane::engine::merge::checks_problem(failing),
              MergeProblem{
                  MergeProblem::Other{"the checks couldn't run: required skipped was skipped (no servers); "
                                      "pending didn't finish; running didn't finish"}});
    EXPECT_EQ(tolvane::engine::merge::checks_problem({}), std::nullopt);
}

TEST_F(MergeFlow, TheSameProblemAfterTheAgentsTurnFailsTheJob) {
    Task task = building();
    commit_in(task, "cart.txt", "cart\n");
    task = merging(task);
    repo.write("left-over.txt", "untracked\n", worktree(task));

    auto first = merge_job(task);
    ASSERT_TRUE(first) << first.error().text();
    const std::string sentence =
        fmt::format("task {}'s worktree has uncommitted changes", task.id.short_form());
    EXPECT_EQ(*first, MergeOutcome{MergeOutcome::Stopped{sentence}});
    Task stopped = load(task);
    EXPECT_EQ(stopped.merge_problem, MergeProblem{MergeProblem::Uncommitted{}});

    // The merge agent's run ends without having seen to it.
    Task after_agent = stored(task, [](Task& t) { t.fixing_merge = false; });
    auto second = merge_job(task);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "the merge stopped again after the agent had seen to it: " + sentence);
    EXPECT_EQ(load(task), after_agent);
}

TEST_F(MergeFlow, ATaskThatLeftMergingDuringTheChecksFailsTheJobAndRecordsNothing) {
    add_check(CheckDefinition::make("review", CheckKind::Review{}));
    Task task = building();
    commit_in(task, "cart.txt", "cart\n");
    task = merging(checks_passed(task));
    commit_on_main("other.txt", "other\n");
    CallingReviewer reviewer([&] { stored(task, [](Task& t) { t.stage = TaskStage::Building; }); });

    auto outcome = merge_job(task, &reviewer);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(),
              fmt::format("task {} isn't Merging: confirm its merge first", task.id.short_form()));
    Task left = load(task);
    EXPECT_FALSE(left.merge_problem);
    EXPECT_FALSE(left.fixing_merge);
}

TEST_F(MergeFlow, ABlockedMergeIsHeldAndGoesBackToBuilding) {
    Task task = building();
    commit_in(task, "cart.txt", "cart\n");
    task = merging(task);
    stored(task, [](Task& t) {
        t.questions.push_back({.stage = TaskStage::Merging, .question = "Which way?", .asked_at = at()});
    });
    const std::string main_before = main_head(), branch_before = branch_head(task);

    auto outcome = merge_job(task);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(*outcome, MergeOutcome{MergeOutcome::Held{"the agent asked a question that needs an answer"}});
    Task held = load(task);
    EXPECT_EQ(held.stage, TaskStage::Building);
    EXPECT_FALSE(held.merge_problem);
    EXPECT_EQ(main_head(), main_before);
    EXPECT_EQ(branch_head(task), branch_before);
}

TEST_F(MergeFlow, ConfirmingNeedsABuildingTaskThatNothingBlocks) {
    Task task = building();
    commit_in(task, "cart.txt", "cart\n");
    stored(task, [](Task& t) { t.plan = tolvane::testing::plan_with_steps(2); });
    auto blocked = engine->confirm_merge(project.id, task.id, at());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(
        blocked.error().text(),
        fmt::format("task {} isn't ready to merge: step 1 of its plan isn't done", task.id.short_form()));
    EXPECT_EQ(load(task).stage, TaskStage::Building);

    stored(task, [](Task& t) {
        t.plan.reset();
        t.merge_problem = MergeProblem{MergeProblem::Uncommitted{}};
        t.fixing_merge = true;
    });
    Task confirmed = merging(task);
    EXPECT_EQ(confirmed.stage, TaskStage::Merging);
    EXPECT_FALSE(confirmed.merge_problem);
    EXPECT_FALSE(confirmed.fixing_merge);
    EXPECT_EQ(load(task), confirmed);

    auto again = engine->confirm_merge(project.id, task.id, at());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, tolvane::engine::EngineError::Kind::Transition);
}

TEST_F(MergeFlow, TheMergeAndItsEndAreLogged) {
    Task task = building();
    commit_in(task, "cart.txt", "cart\n");
    Task other = building("Add a shelf");
    repo.write("left-over.txt", "untracked\n", worktree(other));
    stored(other, [](Task& t) { t.stage = TaskStage::Merging; });
    fs::path data = temp.path() / "log-data";
    fs::create_directories(data);
    int status = tolvane::testing::in_child([&] {
        if (tolvane::telemetry::init("test", data)) return 1;
        if (!engine->confirm_merge(project.id, task.id, at())) return 2;
        if (!merge_job(task)) return 3;
        if (!merge_job(other)) return 4;
        return 0;
    });
    ASSERT_TRUE(tolvane::testing::exited_with(status, 0)) << status;
    std::string log;
    for (const auto& entry : fs::directory_iterator(data / "logs")) log += file_text(entry.path());
    const std::string id = task.id.short_form();
    for (const std::string& part : {
             "merge confirmed task=" + id,
             "merge{project=" + project.id.short_form() + " task=" + id + "}",
             std::string("ended return=\"Merged { commit: \\\""),
             "the merge stopped; the agent sees to it task=" + other.id.short_form(),
             fmt::format("failed error=\"task {}'s worktree has uncommitted changes\"",
                         other.id.short_form()),
         }) {
        EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
    }
}

}  // namespace
