#include "checks/standing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/git_repo.hpp"

namespace {

using namespace tolvane;
using checks::JudgeError;
using models::CheckDefinition;
using models::CheckKind;
using models::CheckResult;
using models::Finding;
using models::Project;
using models::Task;
using models::Timestamp;

const Timestamp NOW = Timestamp(std::chrono::seconds(1'714'557'000));

CheckDefinition command(std::string name) {
    return CheckDefinition::make(std::move(name), CheckKind::Command{"make", {"test"}, std::nullopt});
}
CheckDefinition review(std::string name) {
    return CheckDefinition::make(std::move(name), CheckKind::Review{});
}

// A project and a task whose worktree is a real repository with one commit.
class Standing : public ::testing::Test {
  protected:
    void SetUp() override {
        repo.write("app.txt", "one\ntwo\n");
        base = repo.commit("start");
        project = Project::make(models::ProjectId::make(), "shop", "", repo.root(), NOW,
                                models::DevLogin::generate());
        project.default_checks = {command("test"), review("security")};
        task = Task::make(models::TaskId::make(), project.id, "Add export", "", models::Priority::Medium, {},
                          NOW);
        task.worktree =
            models::WorktreeInfo{repo.root(), "tolvane/" + task.id.short_form(), base, std::nullopt};
    }

    std::string fingerprint() const {
        auto judged = checks::judged_on(project, task, repo.env());
        if (!judged) throw std::runtime_error(judged.error().text());
        return *judged;
    }

    // Every effective check passed, judged on `on`.
    void passed_on(const std::string& on) {
        for (const auto& check : task.checks_with(project.default_checks)) {
            task.check_results[check.id] = CheckResult::Passed{.completed_at = NOW};
            task.judged[check.id] = on;
        }
    }

    tolvane::testing::GitRepo repo;
    std::string base;
    Project project;
    Task task;
};

TEST_F(Standing, TheFingerprintFollowsWhatTheChecksRead) {
    struct Case {
        const char* name;
        std::function<void(Project&, Task&)> change;
        bool changes;
    };
    const Case cases[] = {
        {"nothing", [](Project&, Task&) {}, false},
        {"a check", [](Project& p, Task&) { p.default_checks.push_back(command("lint")); }, true},
        {"a task's own check", [](Project&, Task& t) { t.checks.push_back(command("e2e")); }, true},
        {"a server",
         [](Project& p, Task&) { p.servers.push_back({.name = "web", .command = "npm", .ready = {}}); },
         true},
        {"the setup",
         [](Project& p, Task&) {
             p.setup = models::SetupCommand{"npm", {"ci"}};
         },
         true},
        {"a variable", [](Project& p, Task&) { p.env["MODE"] = "test"; }, true},
        {"a secret's value", [](Project& p, Task&) { p.secrets.values["TOKEN"] = "other"; }, false},
        {"a new secret", [](Project& p, Task&) { p.secrets.values["KEY"] = "v"; }, true},
        {"the login", [](Project& p, Task&) { p.login.reset(); }, true},
        {"an allowed host", [](Project& p, Task&) { p.allowed_hosts.push_back("example.com"); }, true},
        {"the project's description", [](Project& p, Task&) { p.description = "The web shop"; }, false},
        {"the task's title", [](Project&, Task& t) { t.title = "Export all"; }, false},
        {"the plan", [](Project&, Task& t) { t.plan = models::Plan{}; }, true},
        {"feedback", [](Project&, Task& t) { t.feedback.push_back(models::Feedback{}); }, true},
        {"a question", [](Project&, Task& t) { t.questions.push_back(models::AgentQuestion{}); }, true},
        {"a dismissed finding",
         [](Project&, Task& t) {
             t.dismissed_findings.push_back({"security", NOW, 1});
         },
         true},
    };
    project.secrets.values["TOKEN"] = "first";
    const std::string before = checks::fingerprint_inputs(project, task, base);
    EXPECT_EQ(before.size(), 16u);
    EXPECT_EQ(before.find_first_not_of("0123456789abcdef"), std::string::npos) << before;
    EXPECT_EQ(fingerprint(), before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project p = project;
        Task t = task;
        c.change(p, t);
        EXPECT_EQ(checks::fingerprint_inputs(t.settings(p), t, base) != before, c.changes);
    }
}

TEST_F(Standing, ACommitMakesEveryResultStale) {
    const std::string before = fingerprint();
    passed_on(before);
    for (const auto& [check, result] : checks::standing_of(project, task, before))
        EXPECT_TRUE(result) << check.name;

    repo.write("app.txt", "one\ntwo\nthree\n");
    repo.commit("more");
    const std::string after = fingerprint();
    ASSERT_NE(after, before);
    auto pairs = checks::check_standing(project, task, repo.env());
    ASSERT_TRUE(pairs);
    ASSERT_EQ(pairs->size(), 2u);
    for (const auto& [check, result] : *pairs) EXPECT_FALSE(result) << check.name;

    checks::forget_stale(task, after);
    EXPECT_TRUE(task.check_results.empty());
    EXPECT_TRUE(task.judged.empty());
}

TEST_F(Standing, OnlyResultsThatCountStand) {
    const std::string now = fingerprint();
    auto optional = command("docs");
    optional.optional = true;
    task.checks = {optional, command("bench"), review("quality")};
    const auto& test = project.default_checks[0];
    const auto& security = project.default_checks[1];
    Finding found{.summary = "Token printed", .severity = models::Severity::High, .blocking = true};
    task.check_results = {
        {test.id, CheckResult::Failed{.completed_at = NOW, .attempt = 1}},
        {security.id, CheckResult::Failed{.completed_at = NOW, .findings = {found}, .attempt = 1}},
        {task.checks[0].id, CheckResult::Skipped{"no servers"}},
        {task.checks[1].id, CheckResult::Skipped{"no servers"}},
        {task.checks[2].id, CheckResult::Failed{.completed_at = NOW, .attempt = 1}},
    };
    // Recorded the older way: one fingerprint for all.
    task.checked = now;

    auto pairs = checks::standing_of(project, task, now);
    std::vector<std::string> names;
    std::vector<bool> stands;
    for (const auto& [check, result] : pairs) {
        names.push_back(check.name);
        stands.push_back(result.has_value());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"test", "security", "docs", "bench", "quality"}));
    // A failed review without findings could not be done; a skipped check counts only when optional.
    EXPECT_EQ(stands, (std::vector<bool>{true, true, true, false, false}));

    task.checked = "0000000000000000";
    for (const auto& [check, result] : checks::standing_of(project, task, now))
        EXPECT_FALSE(result) << check.name;
}

TEST_F(Standing, UnchangedFailuresAreTheStandingFailures) {
    const std::string now = fingerprint();
    passed_on(now);
    auto none = checks::unchanged_failures(project, task, repo.env());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    const auto& test = project.default_checks[0];
    task.check_results[test.id] =
        CheckResult::Failed{.completed_at = NOW, .output = "1 failed", .attempt = 2};
    auto failing = checks::unchanged_failures(project, task, repo.env());
    ASSERT_TRUE(failing);
    ASSERT_TRUE(*failing);
    ASSERT_EQ((*failing)->size(), 1u);
    EXPECT_EQ((**failing)[0].first.name, "test");

    task.retried_failure = models::AgentFailure{models::TaskStage::Building, "the agent stopped", NOW};
    auto retried = checks::unchanged_failures(project, task, repo.env());
    ASSERT_TRUE(retried);
    EXPECT_FALSE(*retried);
}

TEST_F(Standing, JudgingNeedsAWorktreeAndGit) {
    Task without = task;
    without.worktree.reset();
    auto missing = checks::judged_on(project, without, repo.env());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, JudgeError::Kind::NoWorktree);
    EXPECT_EQ(missing.error().text(),
              "task " + task.id.short_form() + " has no worktree; it gets one when it starts building");
    EXPECT_FALSE(checks::check_standing(project, without, repo.env()));

    Task elsewhere = task;
    elsewhere.worktree->path = repo.beside("not-a-repository");
    std::filesystem::create_directories(elsewhere.worktree->path);
    auto broken = checks::judged_on(project, elsewhere, repo.env());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, JudgeError::Kind::Git);
    ASSERT_TRUE(broken.error().git);
    EXPECT_EQ(broken.error().text(), broken.error().git->text());
}

TEST_F(Standing, ForgettingKeepsWhatIsNotStale) {
    auto a = CheckDefinition::make("a", CheckKind::File{"*.md", true});
    auto b = CheckDefinition::make("b", CheckKind::File{"*.md", true});
    auto c = CheckDefinition::make("c", CheckKind::File{"*.md", true});
    auto d = CheckDefinition::make("d", CheckKind::File{"*.md", true});
    auto e = CheckDefinition::make("e", CheckKind::File{"*.md", true});
    task.check_results = {
        {a.id, CheckResult::Passed{}},                    // judged on the current fingerprint
        {b.id, CheckResult::Failed{.attempt = 1}},        // judged on an older one
        {c.id, CheckResult::Running{.started_at = NOW}},  // never stale
        {d.id, CheckResult::Pending{}},
        {e.id, CheckResult::Skipped{"no servers"}},  // no fingerprint at all
    };
    task.judged = {{a.id, "current"}, {b.id, "older"}, {c.id, "older"}, {d.id, "older"}};

    checks::forget_stale(task, "current");
    EXPECT_EQ(task.check_results.size(), 4u);
    EXPECT_FALSE(task.check_results.contains(b.id));
    EXPECT_FALSE(task.judged.contains(b.id));
    EXPECT_TRUE(task.check_results.contains(e.id));
    EXPECT_EQ(task.judged.size(), 3u);
}

TEST_F(Standing, ForgettingGoesByTheOlderSingleFingerprint) {
    auto a = CheckDefinition::make("a", CheckKind::File{"*.md", true});
    auto b = CheckDefinition::make("b", CheckKind::File{"*.md", true});
    task.check_results = {{a.id, CheckResult::Passed{}}, {b.id, CheckResult::Passed{}}};

    task.checked = "new";
    checks::forget_stale(task, "new");
    EXPECT_EQ(task.check_results.size(), 2u);
    EXPECT_EQ(task.checked, "new");

    // a has an entry of its own on the current fingerprint; b goes by the older one.
    task.judged = {{a.id, "newer"}};
    task.checked = "new";
    checks::forget_stale(task, "newer");
    EXPECT_EQ(task.check_results.size(), 1u);
    EXPECT_TRUE(task.check_results.contains(a.id));
    EXPECT_FALSE(task.checked);
    EXPECT_EQ(task.judged, (models::JudgedOn{{a.id, "newer"}}));
}

TEST_F(Standing, CountingChangesSumsTheWorktreesDiff) {
    repo.write("app.txt", "one\n2\n3\n");  // one line removed, two added
    repo.write("new.txt", "a\nb\nc\n");    // untracked: three added
    checks::count_changes(task.worktree, repo.env());
    EXPECT_EQ(task.worktree->changed, (std::pair<std::uint64_t, std::uint64_t>{5, 1}));

    repo.write("app.txt", "one\ntwo\n");
    std::filesystem::remove(repo.root() / "new.txt");
    checks::count_changes(task.worktree, repo.env());
    EXPECT_EQ(task.worktree->changed, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));

    // When git fails the last count stays.
    task.worktree->changed = std::pair<std::uint64_t, std::uint64_t>{7, 7};
    task.worktree->base_commit = "0000000000000000000000000000000000000bad";
    checks::count_changes(task.worktree, repo.env());
    EXPECT_EQ(task.worktree->changed, (std::pair<std::uint64_t, std::uint64_t>{7, 7}));

    models::Rare<models::WorktreeInfo> none;
    checks::count_changes(none, repo.env());
    EXPECT_FALSE(none);
}

TEST_F(Standing, AFindingIsFoundByCheckNameRunTimeAndNumber) {
    Finding first{.summary = "first", .severity = models::Severity::High};
    Finding second{.summary = "second", .severity = models::Severity::Low};
    const auto& security = project.default_checks[1];
    task.check_results[security.id] =
        CheckResult::Failed{.completed_at = NOW, .findings = {first, second}, .attempt = 1};

    // The same name among the task's own checks, with a result of its own: the project's comes first.
    auto own = review("security");
    task.checks.push_back(own);
    Finding shadowed{.summary = "own"};
    task.check_results[own.id] = CheckResult::Passed{.completed_at = NOW, .findings = {shadowed}};
    // A check a setting change adds is looked at before the task's own.
    auto added = review("style");
    task.overlay.push_back(models::AppliedSetting{.change = {models::SettingChange::Check{"style", added}}});
    task.check_results[added.id] = CheckResult::Passed{.completed_at = NOW, .findings = {second}};
    auto later = review("style");
    task.checks.push_back(later);
    task.check_results[later.id] = CheckResult::Passed{.completed_at = NOW, .findings = {shadowed}};

    struct Case {
        const char* name;
        models::FindingRef reference;
        std::optional<Finding> expected;
    };
    const Case cases[] = {
        {"the first", {"security", NOW, 1}, first},
        {"the second", {"security", NOW, 2}, second},
        {"number 0", {"security", NOW, 0}, std::nullopt},
        {"beyond the findings", {"security", NOW, 3}, std::nullopt},
        {"a nanosecond off", {"security", NOW + std::chrono::nanoseconds(1), 1}, std::nullopt},
        {"another check", {"test", NOW, 1}, std::nullopt},
        {"a setting change's check", {"style", NOW, 1}, second},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checks::found(project, task, c.reference), c.expected);
    }
}

}  // namespace
