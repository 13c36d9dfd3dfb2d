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

#include "agent/scripted_checker.hpp"

namespace tolvane::agent::runner {
namespace {

namespace asio = boost::asio;
using namespace scripted;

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
    Conflicts conflicts{.commit = "c1", .subject = "Add a cart", .files = {"a.txt", "b.txt"}};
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
    Conflicts conflicts{.commit = "c1", .subject = "Add a cart", .files = {"a.txt"}};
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
