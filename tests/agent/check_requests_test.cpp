#include "agent/check_requests.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>

namespace tolvane::agent::runner {
namespace {

namespace asio = boost::asio;
using models::CheckDefinition;
using models::CheckResult;

CheckDefinition command_check(std::string name, bool optional = false) {
    auto check =
        CheckDefinition::make(std::move(name), models::CheckKind(models::CheckKind::Command{"true", {}}));
    check.optional = optional;
    return check;
}

CheckResult passed() {
    return CheckResult::Passed{};
}
CheckResult failed() {
    return CheckResult::Failed{.output = "boom"};
}
CheckResult skipped(std::string reason) {
    return CheckResult::Skipped{std::move(reason)};
}

// The run's checker for these requests: a scripted worktree whose checks give the results they are
// told to, in order. (The real checker commits and rebases with git; here what the request does with
// what they give is under test.)
class ScriptedChecker : public RunChecker {
  public:
    explicit ScriptedChecker(std::vector<CheckDefinition> checks, std::uint32_t attempts = 3) {
        limits_.conflict_attempts = attempts;
        for (auto& check : checks) standing_.emplace_back(std::move(check), std::nullopt);
    }

    Guarded<Checking>& checking() override { return checking_; }
    AsyncMutex& request_lock() override { return lock_; }
    const RunLimits& limits() const override { return limits_; }
    const std::string& main_branch() const override { return main_; }

    std::expected<std::vector<models::StandingPair>, std::string> standing() override {
        if (standing_error) return std::unexpected(*standing_error);
        return standing_;
    }
    std::expected<void, std::string> commit() override {
        ++commits;
        // Committing new changes makes new work, on which nothing stands yet.
        if (dirty)
            for (auto& pair : standing_) pair.second.reset();
        dirty = false;
        return {};
    }
    std::expected<std::optional<Conflicts>, std::string> rebase(bool continuing) override {
        rebases.push_back(continuing);
        if (conflicts.empty()) return std::optional<Conflicts>();
        auto next = conflicts.front();
        conflicts.pop_front();
        return next;
    }
    std::expected<bool, std::string> passed_as_it_stands() override { return false; }
    asio::awaitable<std::expected<std::vector<models::ResultPair>, std::string>> run_checks(
        std::vector<models::CheckId> ids) override {
        ++running;
        overlapped = overlapped || running > 1;
        // Let another request have its turn on the runtime while this one "runs".
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        --running;
        std::vector<models::ResultPair> ran;
        for (auto& pair : standing_)
            if (std::find(ids.begin(), ids.end(), pair.first.id) != ids.end()) {
                ran.emplace_back(pair.first, results.empty() ? passed() : results.front());
                if (!results.empty()) results.pop_front();
                pair.second = ran.back().second;
                runs.push_back(pair.first.name);
            }
        co_return ran;
    }
    std::expected<std::string, std::string> resolve_conflicts(Checking& state,
                                                              const Conflicts& conflicts) override {
        if (state.last_conflicts == conflicts)
            ++state.conflict_rounds;
        else
            state.conflict_rounds = 1;
        if (state.conflict_rounds > limits_.conflict_attempts) return std::unexpected("still conflicted");
        state.last_conflicts = conflicts;
        return fmt::format("resolve {} (attempt {})", fmt::join(conflicts.files, ", "),
                           state.conflict_rounds);
    }
    std::string no_such_check_reply(std::string_view name, const std::vector<std::string>& names) override {
        return fmt::format("no {}; checks: {}", name, fmt::join(names, ", "));
    }
    std::string check_passed_reply(std::string_view name, const std::vector<models::StandingPair>&) override {
        return fmt::format("{} passed", name);
    }
    std::string checks_failed_prompt(const std::vector<models::ResultPair>& failures, std::uint32_t attempt,
                                     std::uint32_t limit) override {
        return fmt::format("{} failed, attempt {} of {}", failures.front().first.name, attempt, limit);
    }

    void stands(std::string_view name, CheckResult result) {
        for (auto& pair : standing_)
            if (pair.first.name == name) pair.second = result;
    }

    bool dirty = false;
    std::optional<std::string> standing_error;
    std::deque<std::optional<Conflicts>> conflicts;
    std::deque<CheckResult> results;
    int commits = 0;
    std::vector<bool> rebases;
    std::vector<std::string> runs;
    int running = 0;
    bool overlapped = false;

  private:
    RunLimits limits_;
    std::string main_ = "main";
    std::vector<models::StandingPair> standing_;
    Guarded<Checking> checking_;
    AsyncMutex lock_;
};

// Runs the requests on one runtime until all have answered.
std::vector<std::string> ask(ScriptedChecker& checker, std::vector<std::string> names, int* marks = nullptr) {
    asio::io_context io;
    std::vector<std::string> replies(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                replies[i] = co_await run_check_request(checker, names[i], [marks] {
                    if (marks) ++*marks;
                });
            },
            asio::detached);
    io.run();
    return replies;
}

std::string ask(ScriptedChecker& checker, std::string name, int* marks = nullptr) {
    return ask(checker, std::vector<std::string>{std::move(name)}, marks).front();
}

TEST(CheckRequests, FindsTheCheckTrimmedThenIgnoringAsciiCase) {
    std::vector<models::StandingPair> standing;
    for (auto name : {"Unit Tests", "unit tests", "Lint", "Étape"})
        standing.emplace_back(command_check(name), std::nullopt);
    struct Case {
        const char* asked;
        const char* found;
    };
    const Case cases[] = {
        {"unit tests", "unit tests"},
        {"Unit Tests", "Unit Tests"},
        {"UNIT TESTS", "Unit Tests"},
        {"  lint\t", "Lint"},
        {"\u3000Lint\u00a0", "Lint"},
        {"étape", nullptr},
        {"lin", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const auto* check = find_check(standing, c.asked);
        if (!c.found) {
            EXPECT_EQ(check, nullptr);
        } else {
            ASSERT_NE(check, nullptr);
            EXPECT_EQ(check->name, c.found);
        }
    }
}

TEST(CheckRequests, AnUnknownNameTouchesNothingAndNamesEveryCheck) {
    ScriptedChecker checker({command_check("tests"), command_check("lint")});
    checker.checking().lock()->reminded = true;
    int marks = 0;
    EXPECT_EQ(ask(checker, " tset ", &marks), "no  tset ; checks: tests, lint");
    EXPECT_EQ(checker.commits, 0);
    EXPECT_TRUE(checker.rebases.empty());
    EXPECT_EQ(marks, 0);
    EXPECT_TRUE(checker.checking().lock()->reminded);
}

TEST(CheckRequests, ACheckThatStillPassesIsNotRunAgain) {
    ScriptedChecker checker({command_check("tests"), command_check("e2e", true)});
    // The first request carries on a stopped rebase, so nothing is committed; the second commits
    // nothing new.
    checker.checking().lock()->rebase_stopped = true;
    checker.stands("tests", passed());
    checker.stands("e2e", skipped("no servers"));
    int marks = 0;
    EXPECT_EQ(ask(checker, "tests", &marks), "tests passed");
    EXPECT_EQ(ask(checker, "e2e", &marks), "e2e passed");
    EXPECT_TRUE(checker.runs.empty());
    EXPECT_EQ(checker.commits, 1);
    EXPECT_EQ(checker.rebases, (std::vector<bool>{true, false}));
    EXPECT_EQ(marks, 4);
    // New changes: the check runs again.
    checker.dirty = true;
    EXPECT_EQ(ask(checker, "tests", &marks), "tests passed");
    EXPECT_EQ(checker.runs, std::vector<std::string>{"tests"});
}

TEST(CheckRequests, AFailingCheckGoesBackToTheAgentUpToTheLimit) {
    for (std::uint32_t limit : {3u, 1u}) {
        SCOPED_TRACE(limit);
        ScriptedChecker checker({command_check("tests")}, limit);
        for (std::uint32_t i = 0; i < limit; ++i) {
            checker.results.push_back(failed());
            EXPECT_EQ(ask(checker, "tests"), fmt::format("tests failed, attempt {} of {}", i + 1, limit));
        }
        EXPECT_EQ(checker.checking().lock()->fix_rounds, limit);
        checker.results.push_back(failed());
        EXPECT_EQ(
            ask(checker, "tests"),
            fmt::format("This run can't go on: tests still fails after {} {} to fix it. End your turn now.",
                        limit, limit == 1 ? "attempt" : "attempts"));
        EXPECT_EQ(checker.checking().lock()->stop_reason,
                  fmt::format("tests still fails after {} {} to fix it", limit,
                              limit == 1 ? "attempt" : "attempts"));
    }
}

TEST(CheckRequests, AResultWithNothingToFixEndsTheRunAtOnce) {
    ScriptedChecker checker({command_check("tests")});
    checker.results.push_back(skipped("no servers"));
    EXPECT_EQ(
        ask(checker, "tests"),
        "This run can't go on: the checks couldn't run: tests was skipped (no servers). End your turn now.");
    EXPECT_TRUE(checker.checking().lock()->check_attempts.empty());
    EXPECT_EQ(checker.checking().lock()->fix_rounds, 0u);
}

TEST(CheckRequests, ConflictsTurnTheNextRequestIntoTheRebasesContinuation) {
    ScriptedChecker checker({command_check("tests")});
    checker.checking().lock()->reminded = true;
    Conflicts conflicts{"Add a cart", "", "1/2", {"a.txt", "b.txt"}};
    checker.conflicts.push_back(conflicts);
    EXPECT_EQ(ask(checker, "tests"), "resolve a.txt, b.txt (attempt 1)");
    {
        auto state = checker.checking().lock();
        EXPECT_TRUE(state->rebase_stopped);
        EXPECT_FALSE(state->reminded);
        EXPECT_EQ(state->last_conflicts, conflicts);
    }
    EXPECT_EQ(checker.commits, 1);

    EXPECT_EQ(ask(checker, "tests"), "tests passed");
    EXPECT_EQ(checker.commits, 1);
    EXPECT_EQ(checker.rebases, (std::vector<bool>{false, true}));
    auto state = checker.checking().lock();
    EXPECT_FALSE(state->rebase_stopped);
    EXPECT_EQ(state->last_conflicts, std::nullopt);
}

TEST(CheckRequests, TheSameConflictsPastTheLimitEndTheRun) {
    ScriptedChecker checker({command_check("tests")}, 1);
    Conflicts conflicts{"Add a cart", "", "1/2", {"a.txt"}};
    checker.conflicts = {conflicts, conflicts};
    EXPECT_EQ(ask(checker, "tests"), "resolve a.txt (attempt 1)");
    EXPECT_EQ(ask(checker, "tests"), "This run can't go on: still conflicted. End your turn now.");
    EXPECT_TRUE(checker.checking().lock()->rebase_stopped);
}

TEST(CheckRequests, RequestsMadeTogetherRunOneAfterTheOther) {
    ScriptedChecker checker({command_check("tests"), command_check("lint")});
    checker.results = {failed(), passed()};
    auto replies = ask(checker, std::vector<std::string>{"tests", "lint"});
    EXPECT_FALSE(checker.overlapped);
    EXPECT_EQ(replies, (std::vector<std::string>{"tests failed, attempt 1 of 3", "lint passed"}));
    // The second request's commit came after the first one's round.
    EXPECT_EQ(checker.runs, (std::vector<std::string>{"tests", "lint"}));
    EXPECT_EQ(checker.commits, 2);
}

TEST(CheckRequests, AStandingThatCantBeReadEndsTheRun) {
    ScriptedChecker checker({command_check("tests")});
    checker.standing_error = "task 3f2a9c10 not found";
    int marks = 0;
    EXPECT_EQ(ask(checker, "tests", &marks),
              "This run can't go on: task 3f2a9c10 not found. End your turn now.");
    EXPECT_EQ(marks, 0);
}

}  // namespace
}  // namespace tolvane::agent::runner
