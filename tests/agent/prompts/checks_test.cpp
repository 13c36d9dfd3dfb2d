/*
 * Pins the exact text and order that the prompt functions for checks and rebase conflicts give
 * back, comparing whole strings so that a changed word or blank line fails a test. The tests build
 * check definitions, pair them with a result or with nullopt, and hand the pairs to the function
 * under test. Three rules recur: reviews come after command checks whatever order they were given
 * in, an empty list of checks gives an empty string or one fixed sentence, and secret values in
 * output or diffs give way to their names.
 */
#include "agent/prompts/checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prompt_fixtures.hpp"

namespace tolvane::agent::prompt {
namespace {

using namespace tolvane::models;
using testing::prompts::at;
using testing::prompts::command_check;
using testing::prompts::review_check;

CheckResult passed() {
    return CheckPassed{at("2026-01-01T00:00:00Z"), Duration::from_secs(1), "ok"};
}
// The two seconds matter: FailingChecks expects them back as "failed in 2.0s". No attempt number
// is set here, and the texts then read "(attempt 1)".
CheckResult failed(std::string output) {
    return CheckFailed{at("2026-01-01T00:00:00Z"), Duration::from_secs(2), std::move(output)};
}

// The review is given second and must come out third, while lint and tests keep the order they
// were given in.
TEST(ChecksSection, ListsTheReviewsLast) {
    std::vector<CheckDefinition> checks = {command_check("lint", "npm", {"run", "lint"}),
                                           review_check("security"), command_check("tests", "npm", {"test"})};
    checks[2].optional = true;
    EXPECT_EQ(
        checks_section(checks),
        "\n## The checks\n\nRun each with `run_check`, by its name, in this order: the reviews last, only "
        "once "
        "every other check has passed.\n\n- lint: npm run lint\n- tests: npm test (optional)\n- security: "
        "security review by Claude\n");
    // Without checks there is no heading either, so the section can be appended to a prompt
    // without leaving an empty title behind.
    EXPECT_EQ(checks_section({}), "");
}

// A check drops out of the list when it passed, or when it is optional and was skipped. Whatever
// else happened to it, including never having run, keeps it in.
TEST(ChecksToPass, KeepsWhatIsNotSatisfiedReviewsLast) {
    auto lint = command_check("lint", "make", {"lint"});
    auto security = review_check("security");
    auto tests = command_check("tests", "make", {"test"});
    auto docs = command_check("docs", "make", {"docs"});
    docs.optional = true;
    auto e2e = command_check("e2e", "make", {"e2e"});
    struct Case {
        const char* name;
        // Each check with its latest result, where nullopt stands for one that never ran.
        std::vector<StandingPair> standing;
        std::vector<std::string> expected;
    };
    // In the first case security stands before tests, yet the expected order is tests, security:
    // the filter also moves reviews to the end. The second gives docs and e2e the same skip, so
    // only the optional flag can explain why e2e alone is left.
    const Case cases[] = {
        {"lint passed, the others never ran",
         {{lint, passed()}, {security, std::nullopt}, {tests, std::nullopt}},
         {"tests", "security"}},
        {"an optional skip is enough, a required one is not",
         {{docs, CheckSkipped{"no servers"}}, {e2e, CheckSkipped{"no servers"}}},
         {"e2e"}},
        {"pending, running and failed stay",
         {{lint, CheckPending{}}, {tests, CheckRunning{}}, {e2e, failed("x")}},
         {"lint", "tests", "e2e"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checks_to_pass(c.standing), c.expected);
    }
}

TEST(RunCheckReplies, PassedNoSuchAndNoChecks) {
    auto lint = command_check("lint", "make", {"lint"});
    auto docs = command_check("docs", "make", {"docs"});
    docs.optional = true;
    auto security = review_check("security");
    const std::string no_checks =
        "The task has no checks, so nothing holds the work up. End your turn once you've summed up the "
        "build.";

    // docs is optional but failed, so it is still named: being optional excuses a skip, not a
    // failure. It also comes before security in the reply, although the pairs hold them the other
    // way round.
    std::vector<StandingPair> some_left = {{lint, passed()}, {security, std::nullopt}, {docs, failed("")}};
    EXPECT_EQ(
        check_passed_reply("lint", some_left),
        "lint passed. Still to pass on the work as it stands: docs, security. Run each with `run_check`, the "
        "reviews last, once the other checks have passed.");
    // The skipped optional docs counts as done here, so the reply moves on to ending the turn.
    std::vector<StandingPair> all_done = {{lint, passed()}, {docs, CheckSkipped{"no servers"}}};
    EXPECT_EQ(check_passed_reply("lint", all_done),
              "lint passed, and so has every other check on the work as it stands. End your turn once you've "
              "summed "
              "up the build, changing nothing more: a change, even completing an item, has to pass the "
              "checks again.");
    // With nothing standing, the name passed in is left out and the reply is the same sentence
    // that no_such_check_reply gives for an empty list.
    EXPECT_EQ(check_passed_reply("lint", {}), no_checks);

    std::vector<std::string> names = {"lint", "security"};
    // The name is quoted just as it was given, spaces and capital included, so the reader can see
    // how it differs from the listed "lint".
    EXPECT_EQ(no_such_check_reply(" Lint ", names),
              "The task has no check called \" Lint \"; its checks are: lint, security.");
    EXPECT_EQ(no_such_check_reply("lint", {}), no_checks);
}

// Output is trimmed at the end, cut to its last 80 lines and fenced. Output that is only
// whitespace gets no fence at all.
TEST(FailingChecks, StatusAndTheLastLinesOfOutput) {
    auto lint = command_check("lint", "make", {"lint"});
    auto tests = command_check("tests", "make", {"test"});
    std::string hundred;
    for (int i = 1; i <= 100; ++i) hundred += "line " + std::to_string(i) + "\n";
    std::string last80;
    for (int i = 21; i <= 100; ++i) last80 += "line " + std::to_string(i) + (i < 100 ? "\n" : "");

    std::vector<ResultPair> pairs = {{lint, failed(" \n\t")}, {tests, failed(hundred + "  \n")}};
    Secrets none;
    EXPECT_EQ(failing_checks(pairs, none),
              "## Checks that didn't pass\n"
              "\n### lint (make lint)\n\nfailed in 2.0s (attempt 1)\n"
              "\n### tests (make test)\n\nfailed in 2.0s (attempt 1)\n\n```\n" +
                  last80 + "\n```\n");

    // The output holds the secret's value inside a longer line, and only the value is replaced, by
    // "[secret TOKEN]". The "attempt 2 of 3" in the opening comes from the arguments, while the
    // "attempt 1" under the heading belongs to the check's own result, so the two may differ.
    std::vector<ResultPair> one = {{lint, failed("curl -H 'Token: hunter2-secret'\nexit 1")}};
    Secrets secrets{{{"TOKEN", "hunter2-secret"}}};
    EXPECT_EQ(
        checks_failed_prompt(one, 2, 3, secrets),
        "Tolvane committed your work and ran lint, and it didn't pass. Fix the problems (attempt 2 of 3), "
        "then "
        "run it again with `run_check`, and end your turn once every check has passed. Every item is done, "
        "so "
        "there's nothing to check off with `complete_item`.\n\n## Checks that didn't pass\n"
        "\n### lint (make lint)\n\nfailed in 2.0s (attempt 1)\n\n```\ncurl -H 'Token: [secret TOKEN]'\nexit "
        "1\n```\n");
}

// The flag says whether the rebase is still stopped. When it is, the text leaves the check names
// out and puts resolving the conflicts first, since running a check is what carries the rebase on.
TEST(RunChecksReminder, RebaseStoppedOrChecksLeft) {
    std::vector<std::string> names = {"tests", "security"};
    EXPECT_EQ(run_checks_reminder(false, names),
              "These checks haven't passed on the work as it stands: tests, security. Run each with "
              "`run_check`, the "
              "reviews last, and fix anything it reports, then end your turn once they've all passed. Ending "
              "it again "
              "before they have ends the run as failed.");
    EXPECT_EQ(
        run_checks_reminder(true, names),
        "The rebase onto the main branch is still stopped at its conflicts. Resolve them and run a check "
        "with "
        "`run_check`, which carries on with the rebase, then the others, then end your turn once they've all "
        "passed. Ending it again before they have ends the run as failed.");
}

// The closing that conflicts_section gives in every case below, with or without a diff. Its
// leading newline makes the blank line after the file list or the closing fence. The name "trunk"
// is written into it, so the tests have to pass that as the main branch.
const std::string CONFLICT_END =
    "\nEdit each file so it keeps both what trunk changed and what this commit changes, and remove every "
    "conflict "
    "marker (`<<<<<<<`, `=======`, `>>>>>>>`). Then run a check with `run_check`: Tolvane commits your "
    "resolution, "
    "carries on with the rebase and runs it; then run the others, the reviews last. Every item is done, so "
    "there's "
    "nothing to check off with `complete_item`.\n\nIf the two can't both be kept, because trunk changed how "
    "something "
    "behaves in a way this task's change contradicts, don't guess: call `ask_user`, explaining in plain "
    "terms, without "
    "code, what trunk changed, what this task changed and how they clash, with an option for each way to "
    "resolve it "
    "and your pick. Then end your turn; you resolve it as the user chooses.\n";

// Builds a diff of n added lines, "+1" to "+n", each ended by a newline. The last newline must not
// count as a further line, or the 200-line case would already be cut.
std::string lines(int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += "+" + std::to_string(i) + "\n";
    return out;
}

// Covers both sides of the limit of 200 diff lines: 200 stay whole, and 201 show the first 200 and
// then "… (1 more lines)". Check output keeps its end instead, but a diff keeps its start.
TEST(ConflictsSection, NamesTheCommitAndCutsItsDiff) {
    struct Case {
        const char* name;
        Conflicts conflicts;
        std::string middle;  // between the file list and the closing paragraphs
    };
    std::string two_hundred = lines(200);
    // The expected text supplies the newline after the last line itself, whether the fence or the
    // count of left-out lines follows.
    two_hundred.pop_back();
    const Case cases[] = {
        {"no diff",
         Conflicts{std::pair<std::uint64_t, std::uint64_t>{2, 5}, "abc", "Add index", {"a.rs", "b.rs"}, ""},
         ""},
        {"200 lines stay whole",
         Conflicts{
             std::pair<std::uint64_t, std::uint64_t>{2, 5}, "abc", "Add index", {"a.rs", "b.rs"}, lines(200)},
         "\nWhat this commit changes in them:\n\n```diff\n" + two_hundred + "\n```\n"},
        {"201 lines",
         Conflicts{
             std::pair<std::uint64_t, std::uint64_t>{2, 5}, "abc", "Add index", {"a.rs", "b.rs"}, lines(201)},
         "\nWhat this commit changes in them:\n\n```diff\n" + two_hundred + "\n… (1 more lines)\n```\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            conflicts_section("trunk", c.conflicts, Secrets{}),
            "## Conflicts with trunk\n\ntrunk has changed since this task's branch started, and Tolvane is "
            "rebasing the branch onto it, one commit at a time. Applying commit 2 of 5, \"Add index\", "
            "stopped "
            "with conflicts in:\n\n- a.rs\n- b.rs\n" +
                c.middle + CONFLICT_END);
    }

    // Without a position the sentence names only the commit, with no "2 of 5". The diff also
    // checks that "\r\n" becomes "\n" and that a secret in a changed line is masked.
    Conflicts bare{std::nullopt, "abc", "Add index", {"a.rs"}, "-old\r\n+key = s3cr3t-value-1\n"};
    EXPECT_EQ(
        conflicts_section("trunk", bare, Secrets{{{"KEY", "s3cr3t-value-1"}}}),
        "## Conflicts with trunk\n\ntrunk has changed since this task's branch started, and Tolvane is "
        "rebasing "
        "the branch onto it, one commit at a time. Applying the commit \"Add index\" stopped with conflicts "
        "in:\n\n- a.rs\n\nWhat this commit changes in them:\n\n```diff\n-old\n+key = [secret KEY]\n```\n" +
            CONFLICT_END);
}

// The opening depends on the previous conflict passed in: none gives the plain request, another
// commit means the last resolution was committed, and the same commit means markers are still in
// the files. The section after it is the same as conflicts_section gives.
TEST(ConflictsPrompt, OpeningByWhatTheLastAttemptLeft) {
    // The two conflicts share a file but differ in commit id and title, so the shared file alone
    // must not make them look like the same stop.
    Conflicts first{std::nullopt, "aaa", "Add index", {"a.rs"}, ""};
    Conflicts next{std::nullopt, "bbb", "Add paging", {"a.rs"}, ""};
    std::string section = conflicts_section("trunk", first, Secrets{});
    EXPECT_EQ(conflicts_prompt("trunk", first, nullptr, 1, 3, Secrets{}),
              "Resolve these conflicts (attempt 1 of 3).\n\n" + section);
    EXPECT_EQ(
        conflicts_prompt("trunk", next, &first, 1, 3, Secrets{}),
        "Tolvane committed your resolution of \"Add index\" and carried on with the rebase. The next commit "
        "conflicts too; resolve it the same way (attempt 1 of 3).\n\n" +
            conflicts_section("trunk", next, Secrets{}));
    EXPECT_EQ(conflicts_prompt("trunk", first, &first, 2, 3, Secrets{}),
              "Conflict markers are still in these files, so the rebase can't carry on yet. Remove them "
              "(attempt 2 of "
              "3).\n\n" +
                  section);
}

}  // namespace
}  // namespace tolvane::agent::prompt
