/*
 * Runs real programs, mostly `/bin/sh` scripts, inside temporary directories and compares the
 * outcome text byte for byte, then does the same for whole checks built on top of that. Command
 * checks go through `run_check` to the same endings and messages that `run_command` gives, with
 * the attempt number, time stamp and findings added. Reviews need no agent here: a lambda stands
 * in for the reviewer, so the tests decide what it reports and look at how `run_check` judges it.
 * The clock is passed in too, which lets results be compared with a fixed time stamp.
 */
#include "checks/run.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "read_whole.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;
using checks::CheckEnvironment;
using checks::Review;
using models::CheckDefinition;
using models::CheckKind;
using models::CheckResult;
using models::Duration;
using models::Finding;
using models::Severity;
using models::Timestamp;

const Timestamp FIXED = Timestamp(std::chrono::seconds(1'714'557'000));

checks::Now fixed_clock() {
    return [] { return FIXED; };
}

// Read plainly: a process that ends while its /proc file is read fails the read, which a stream
// iterator would throw.
std::string read_file(const fs::path& file) {
    // A missing or unreadable file comes back as an empty string, so callers can't tell it from an
    // empty file and have to cope with empty text.
    return tolvane::read_whole(file).value_or(std::string());
}

// Without a `timeout` the definition carries no limit of its own. The script is one argument after
// `-c`, so the shell does all the parsing of quotes and redirections.
CheckDefinition shell_check(std::string script, std::optional<Duration> timeout = std::nullopt) {
    return CheckDefinition::make("shell", CheckKind::Command{"/bin/sh", {"-c", std::move(script)}, timeout});
}

// ---- commands ----

TEST(RunCommand, EndsAsTheProcessEnded) {
    tolvane::testing::TempDir dir;
    struct Case {
        std::string script;
        bool passed;
        std::string output;
    };
    // Both streams land in one text in the order they were written. An abnormal ending is added
    // after a newline of its own, even when the output already ends with one: "two\n" is followed
    // by "\n[exited with status 3]", which leaves a blank line. The byte \377 can't occur in UTF-8
    // and comes back as the three-byte replacement character.
    const Case cases[] = {
        {"printf out; printf err >&2", true, "outerr"},
        {"printf 'one\\n'; printf 'two\\n' >&2; exit 3", false, "one\ntwo\n\n[exited with status 3]"},
        {"printf 'x'; kill -9 $$", false, "x\n[killed by signal 9]"},
        {"printf '\\377ok'", true, "\xEF\xBF\xBDok"},
        {"exit 0", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto outcome =
            checks::run_command("/bin/sh", {"-c", c.script}, dir.path(), Duration::from_secs(30), {});
        EXPECT_EQ(outcome.passed, c.passed);
        EXPECT_EQ(outcome.output, c.output);
    }
}

TEST(RunCommand, RunsInTheWorktreeWithTheVariablesInOrder) {
    tolvane::testing::TempDir dir;
    // `FIRST` is given twice on purpose: the later pair wins, so the script prints "again" and not
    // "1".
    std::vector<models::EnvPair> variables = {{"FIRST", "1"}, {"SECOND", "2"}, {"FIRST", "again"}};
    CheckEnvironment environment{.variables = variables};
    auto outcome = checks::run_command("/bin/sh", {"-c", "printf '%s %s %s' \"$PWD\" \"$FIRST\" \"$SECOND\""},
                                       dir.path(), Duration::from_secs(30), environment);
    EXPECT_TRUE(outcome.passed);
    EXPECT_EQ(outcome.output, dir.path().string() + " again 2");
}

TEST(RunCommand, HidesSecretValues) {
    tolvane::testing::TempDir dir;
    models::Secrets secrets{{{"API_KEY", "s3cr3t-value"}}};
    // The environment holds a pointer, so `secrets` has to outlive the call. In the output the
    // value is replaced by its name in brackets, while the text around it stays.
    CheckEnvironment environment{.secrets = &secrets};
    auto outcome = checks::run_command("/bin/sh", {"-c", "echo token=s3cr3t-value; exit 1"}, dir.path(),
                                       Duration::from_secs(30), environment);
    EXPECT_FALSE(outcome.passed);
    EXPECT_EQ(outcome.output, "token=[secret API_KEY]\n\n[exited with status 1]");
}

TEST(RunCommand, AMissingProgramCannotRun) {
    tolvane::testing::TempDir dir;
    // A program that can't be started is reported as a failed outcome with the system's reason as
    // its output. No exit status line follows, since nothing ran.
    auto outcome = checks::run_command("no-such-program-for-checks", {"--version"}, dir.path(),
                                       Duration::from_secs(30), {});
    EXPECT_FALSE(outcome.passed);
    EXPECT_EQ(outcome.output, "cannot run `no-such-program-for-checks`: No such file or directory");
}

// Signal 0 delivers nothing and just tests whether the pid exists. Any error other than `ESRCH`,
// such as a lack of permission, counts as still there. If the process vanishes between the two
// steps, the stat text is empty and the answer is false, but the next call then gets `ESRCH`.
bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    // Killed but not yet reaped by whoever inherited it: a zombie is gone for our purposes.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The program name sits in parentheses and may itself contain spaces or `)`, so the search
    // starts from the end. The state letter follows the last parenthesis and one space: in "42
    // (sleep) Z 1" it is two characters after the `)`.
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(RunCommand, ATimeOutKillsTheWholeGroup) {
    tolvane::testing::TempDir dir;
    auto outcome =
        checks::run_command("/bin/sh", {"-c", "echo started; sleep 30 & echo $! > child.pid; wait"},
                            dir.path(), Duration::from_millis(300), {});
    EXPECT_FALSE(outcome.passed);
    EXPECT_EQ(outcome.output, "started\n\n[timed out after 0.3s]");

    // `stoi` stops at the newline that `echo` wrote, but throws on empty text, so the script must
    // have reached its `echo $!` within the 300 ms.
    pid_t child = std::stoi(read_file(dir / "child.pid"));
    // The kill takes effect some time after the call returns, hence the polling. Ten seconds is
    // well short of the child's own 30, so a child found gone was killed and didn't simply finish.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!process_gone(child) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(process_gone(child)) << "the background child " << child << " outlived the time-out";
}

TEST(RunCommand, KeepsOnlyTheTailOfLongOutput) {
    tolvane::testing::TempDir dir;
    // The note comes on top of the kept bytes and isn't counted among them: a cut output is this
    // line plus up to 65536 bytes.
    const std::string note = "[… earlier output truncated …]\n";
    struct Case {
        std::string script;
        bool passed;
        std::string expected;
    };
    const Case cases[] = {
        // Exactly the kept size is not cut.
        {"head -c 65536 /dev/zero | tr '\\0' a", true, std::string(65536, 'a')},
        {"head -c 70000 /dev/zero | tr '\\0' a", true, note + std::string(65536, 'a')},
        // 70,002 bytes of three-byte characters: the cut falls inside one, so it moves to the next.
        {"yes '€' | tr -d '\\n' | head -c 70002", true,
         [&] {
             // The last 65536 of 70002 bytes start at offset 4466, which is the third byte of a
             // character (4466 = 3 × 1488 + 2). Moving on to offset 4467 leaves 65535 bytes, or
             // 21845 whole characters.
             std::string tail;
             for (int i = 0; i < 21845; ++i) tail += "€";
             return note + tail;
         }()},
        // The note on how it ended is part of the tail.
        {"head -c 70000 /dev/zero | tr '\\0' a; exit 1", false,
         note + std::string(65536 - std::string_view("\n[exited with status 1]").size(), 'a') +
             "\n[exited with status 1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto outcome =
            checks::run_command("/bin/sh", {"-c", c.script}, dir.path(), Duration::from_secs(30), {});
        EXPECT_EQ(outcome.passed, c.passed);
        // The size is compared by itself and the text through `==` inside `EXPECT_TRUE`, so a
        // mismatch prints two numbers and the first 80 bytes instead of two strings of 64 KiB.
        EXPECT_EQ(outcome.output.size(), c.expected.size());
        EXPECT_TRUE(outcome.output == c.expected) << outcome.output.substr(0, 80);
    }
}

// Output far beyond the tail is never held whole while the check runs, and a secret cut by where the
// tail starts is still redacted in what is kept.
TEST(RunCommand, AFloodOfOutputKeepsItsTailAndItsRedaction) {
    tolvane::testing::TempDir dir;
    // The script ends with 100 bytes of secret and 65500 of `b`, so the last 65536 bytes hold the
    // final 36 bytes of the secret. Those 36 no longer match the whole value, so redacting after a
    // plain cut at that point would let them through.
    models::Secrets secrets{{{"TOKEN", std::string(100, 's')}}};
    CheckEnvironment environment{.secrets = &secrets};
    // 40 MiB, then a secret that straddles the start of the last 64 KiB, then the rest of the tail.
    const std::string script =
        "head -c 41943040 /dev/zero | tr '\\0' a; printf '%0100d' 0 | tr 0 s; "
        "head -c 65500 /dev/zero | tr '\\0' b";
    auto outcome =
        checks::run_command("/bin/sh", {"-c", script}, dir.path(), Duration::from_secs(120), environment);
    EXPECT_TRUE(outcome.passed);
    EXPECT_TRUE(outcome.output.starts_with("[… earlier output truncated …]\n"));
    // Three `s` in a row occur neither in the truncation note nor in the filler, so finding them
    // would mean that a piece of the secret survived.
    EXPECT_EQ(outcome.output.find("sss"), std::string::npos);
    EXPECT_TRUE(outcome.output.ends_with(std::string(65500, 'b')));
}

// Trailing zeros and a bare decimal point are dropped: 2000 ms gives "2" and 1250 ms gives "1.25".
// The time-out notes above show lengths in the same form, as in "0.3s" for 300 ms.
TEST(SecondsText, ShortestDecimal) {
    EXPECT_EQ(checks::seconds_text(Duration::from_secs(600)), "600");
    EXPECT_EQ(checks::seconds_text(Duration::from_millis(500)), "0.5");
    EXPECT_EQ(checks::seconds_text(Duration::from_millis(2000)), "2");
    EXPECT_EQ(checks::seconds_text(Duration::from_millis(1250)), "1.25");
}

// ---- one check ----

TEST(RunCheck, ACommandCheckIsTimedAndStamped) {
    tolvane::testing::TempDir dir;
    int asked = 0;
    // This clock counts its calls and never moves. It is asked once, for `completed_at`, so the
    // duration above zero that is expected below can't come from it and must be measured some
    // other way.
    checks::Now now = [&] {
        ++asked;
        return FIXED;
    };
    auto result = checks::run_check(shell_check("echo fine"), dir.path(), nullptr, now, {}, {});
    // `ASSERT_TRUE` leaves the test on failure, which keeps the next line from dereferencing the
    // pointer for an alternative the result doesn't hold.
    ASSERT_TRUE(result.is<CheckResult::Passed>());
    const auto& passed = *result.get_if<CheckResult::Passed>();
    EXPECT_EQ(passed.output, "fine\n");
    EXPECT_EQ(passed.completed_at, FIXED);
    EXPECT_TRUE(passed.findings.empty());
    EXPECT_GT(passed.duration, Duration{});
    EXPECT_EQ(asked, 1);
}

// The number goes up only when the previous result was itself a failure: a previous attempt of 2
// gives 3. After no result, a pass, a skip or an unfinished run the count starts again at 1.
TEST(RunCheck, AFailureCountsItsAttemptFromThePreviousFailure) {
    tolvane::testing::TempDir dir;
    struct Case {
        const char* name;
        std::optional<CheckResult> previous;
        std::uint32_t attempt;
    };
    const Case cases[] = {
        {"none", std::nullopt, 1},
        {"failed twice", CheckResult::Failed{.attempt = 2}, 3},
        {"passed", CheckResult::Passed{}, 1},
        {"skipped", CheckResult::Skipped{"no servers"}, 1},
        {"running", CheckResult::Running{}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = checks::run_check(shell_check("exit 2"), dir.path(),
                                        c.previous ? &*c.previous : nullptr, fixed_clock(), {}, {});
        ASSERT_TRUE(result.is<CheckResult::Failed>());
        const auto& failed = *result.get_if<CheckResult::Failed>();
        EXPECT_EQ(failed.attempt, c.attempt);
        EXPECT_EQ(failed.output, "\n[exited with status 2]");
        EXPECT_EQ(failed.completed_at, FIXED);
    }
}

// A program that can't be started takes the ordinary failure path: the message is the one from
// `run_command`, and the attempt still counts up, here from 1 to 2.
TEST(RunCheck, AMissingProgramFailsLikeAnyCommand) {
    tolvane::testing::TempDir dir;
    auto check =
        CheckDefinition::make("lint", CheckKind::Command{"no-such-linter-for-checks", {}, std::nullopt});
    CheckResult previous = CheckResult::Failed{.attempt = 1};
    auto result = checks::run_check(check, dir.path(), &previous, fixed_clock(), {}, {});
    ASSERT_TRUE(result.is<CheckResult::Failed>());
    EXPECT_EQ(result.get_if<CheckResult::Failed>()->output,
              "cannot run `no-such-linter-for-checks`: No such file or directory");
    EXPECT_EQ(result.get_if<CheckResult::Failed>()->attempt, 2u);
}

// The limit comes from the check's own definition and not from an argument of `run_check`. With no
// output before it, the note still starts with its newline.
TEST(RunCheck, ACommandOverItsOwnTimeOutFails) {
    tolvane::testing::TempDir dir;
    auto result = checks::run_check(shell_check("sleep 30", Duration::from_millis(200)), dir.path(), nullptr,
                                    fixed_clock(), {}, {});
    ASSERT_TRUE(result.is<CheckResult::Failed>());
    EXPECT_EQ(result.get_if<CheckResult::Failed>()->output, "\n[timed out after 0.2s]");
}

TEST(RunCheck, AFileRuleHasNoFindings) {
    tolvane::testing::TempDir dir;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the check looks for it.
    std::ofstream(dir / "README.md") << "hello";
    auto check = CheckDefinition::make("readme", CheckKind::File{"README.md", true});
    auto result = checks::run_check(check, dir.path(), nullptr, fixed_clock(), {}, {});
    ASSERT_TRUE(result.is<CheckResult::Passed>());
    EXPECT_EQ(result.get_if<CheckResult::Passed>()->output, "1 files match \"README.md\":\n  README.md");
}

// ---- reviews ----

CheckDefinition review_check(models::Blocks blocks, std::vector<std::string> leave_alone = {}) {
    // The review type and focus text are fixed, so tests vary just the blocking rule and the
    // patterns of paths to leave alone.
    return CheckDefinition::make("security", CheckKind::Review{models::ReviewType::Security, "tokens in logs",
                                                               std::move(leave_alone), blocks});
}

// `blocking` is what the reviewer itself claims. `run_check` may overrule it by the check's rule,
// so the value given here need not be the one in the result.
Finding finding(std::string summary, Severity severity, bool blocking, std::optional<std::string> path = {},
                std::optional<std::uint32_t> line = {}, std::string detail = {}) {
    return Finding{.summary = std::move(summary),
                   .detail = std::move(detail),
                   .severity = severity,
                   .blocking = blocking,
                   .path = std::move(path),
                   .line = line};
}

TEST(RunCheck, AReviewWithoutAReviewerIsSkipped) {
    tolvane::testing::TempDir dir;
    CheckResult previous = CheckResult::Failed{.attempt = 4};
    // An earlier failure makes no difference: a review that nobody can do is skipped, not failed,
    // and so carries no attempt number.
    for (const CheckResult* before : std::vector<const CheckResult*>{nullptr, &previous}) {
        auto result =
            checks::run_check(review_check(models::Blocks::Any), dir.path(), before, fixed_clock(), {}, {});
        EXPECT_EQ(result, CheckResult(CheckResult::Skipped{"no agent is available to review the changes"}));
    }
}

TEST(RunCheck, AReviewThatCouldNotBeDoneFails) {
    tolvane::testing::TempDir dir;
    // An error from the reviewer is not a skip. It fails the check like any other failure, with
    // attempt 1 after no earlier result, and the reason is put into the output.
    checks::ReviewFunction review = [](const CheckDefinition&, models::ReviewType) {
        return std::expected<Review, checks::ReviewError>(std::unexpect, "the review took too long");
    };
    auto result =
        checks::run_check(review_check(models::Blocks::Any), dir.path(), nullptr, fixed_clock(), review, {});
    ASSERT_TRUE(result.is<CheckResult::Failed>());
    const auto& failed = *result.get_if<CheckResult::Failed>();
    EXPECT_EQ(failed.output, "the review couldn't be done: the review took too long");
    EXPECT_TRUE(failed.findings.empty());
    EXPECT_EQ(failed.attempt, 1u);
}

TEST(RunCheck, TheReviewerIsAskedWithTheCheckAndItsFocus) {
    tolvane::testing::TempDir dir;
    auto check = review_check(models::Blocks::Never);
    // Both start empty, so the comparisons below also fail if the reviewer is never called.
    std::optional<CheckDefinition> asked_check;
    std::optional<models::ReviewType> asked_type;
    checks::ReviewFunction review = [&](const CheckDefinition& c, models::ReviewType type) {
        asked_check = c;
        asked_type = type;
        return std::expected<Review, checks::ReviewError>(Review{"looks fine", {}});
    };
    auto result = checks::run_check(check, dir.path(), nullptr, fixed_clock(), review, {});
    EXPECT_EQ(asked_check, check);
    EXPECT_EQ(asked_type, models::ReviewType::Security);
    ASSERT_TRUE(result.is<CheckResult::Passed>());
    EXPECT_EQ(result.get_if<CheckResult::Passed>()->output, "looks fine");
}

// The rule sets the `blocking` flag of each finding anew, and one blocking finding fails the
// check. `Reviewers` keeps the reviewer's own flags, while `High` goes by severity alone: it marks
// the first finding, which the reviewer let pass, and clears the second, which the reviewer had
// marked. Under `Never` the check passes and the output is the bare summary, yet the three
// findings stay in the result.
TEST(RunCheck, AReviewIsJudgedByItsBlockingRule) {
    tolvane::testing::TempDir dir;
    const std::vector<Finding> reported = {
        finding("Token printed", Severity::High, false, "src/log.rs", 12, "  it goes to stdout \n"),
        finding("Query unchecked", Severity::Medium, true, "src/db.rs"),
        finding("Name could be clearer", Severity::Low, false),
    };
    struct Case {
        models::Blocks blocks;
        bool passed;
        std::vector<bool> blocking;
        std::string output;
    };
    const Case cases[] = {
        {models::Blocks::Never, true, {false, false, false}, "two things"},
        {models::Blocks::Reviewers,
         false,
         {false, true, false},
         "two things\n\nFindings:\n"
         "- [high] src/log.rs:12: Token printed\n  it goes to stdout\n"
         "- [medium] src/db.rs: Query unchecked (blocks merging)\n"
         "- [low] Name could be clearer"},
        {models::Blocks::High,
         false,
         {true, false, false},
         "two things\n\nFindings:\n"
         "- [high] src/log.rs:12: Token printed (blocks merging)\n  it goes to stdout\n"
         "- [medium] src/db.rs: Query unchecked\n"
         "- [low] Name could be clearer"},
        {models::Blocks::HighAndMedium,
         false,
         {true, true, false},
         "two things\n\nFindings:\n"
         "- [high] src/log.rs:12: Token printed (blocks merging)\n  it goes to stdout\n"
         "- [medium] src/db.rs: Query unchecked (blocks merging)\n"
         "- [low] Name could be clearer"},
        {models::Blocks::Any,
         false,
         {true, true, true},
         "two things\n\nFindings:\n"
         "- [high] src/log.rs:12: Token printed (blocks merging)\n  it goes to stdout\n"
         "- [medium] src/db.rs: Query unchecked (blocks merging)\n"
         "- [low] Name could be clearer (blocks merging)"},
    };
    checks::ReviewFunction review = [&](const CheckDefinition&, models::ReviewType) {
        return std::expected<Review, checks::ReviewError>(Review{"two things", reported});
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(models::blocks_text(c.blocks)));
        auto result =
            checks::run_check(review_check(c.blocks), dir.path(), nullptr, fixed_clock(), review, {});
        // This has to be an assertion that ends the test, because `c.passed` later picks which
        // alternative's output is dereferenced.
        ASSERT_EQ(result.is<CheckResult::Passed>(), c.passed);
        auto findings = result.findings();
        ASSERT_EQ(findings.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(findings[i].blocking, c.blocking[i]) << i;
        const std::string& output = c.passed ? result.get_if<CheckResult::Passed>()->output
                                             : result.get_if<CheckResult::Failed>()->output;
        EXPECT_EQ(output, c.output);
    }
}

TEST(RunCheck, FindingsOnLeftAlonePathsAreDropped) {
    tolvane::testing::TempDir dir;
    checks::ReviewFunction review = [&](const CheckDefinition&, models::ReviewType) {
        return std::expected<Review, checks::ReviewError>(
            Review{"summary",
                   {finding("Minified", Severity::High, true, "vendor/lib/x.min.js"),
                    finding("No path", Severity::High, true),
                    finding("Real", Severity::Low, false, "src/app.js", 3)}});
    };
    // Patterns are trimmed before use, so the padded one still matches `vendor/lib/x.min.js`. The
    // malformed one neither stops the check nor drops a finding.
    auto result = checks::run_check(review_check(models::Blocks::High, {"  vendor/**  ", "[unclosed"}),
                                    dir.path(), nullptr, fixed_clock(), review, {});
    ASSERT_TRUE(result.is<CheckResult::Failed>());
    auto findings = result.findings();
    // The dropped finding was high and blocking, so it is gone before judging. A finding without a
    // path can't match a pattern and stays, and it alone fails the check here.
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].summary, "No path");
    EXPECT_EQ(findings[1].summary, "Real");
    EXPECT_EQ(result.get_if<CheckResult::Failed>()->output,
              "summary\n\nFindings:\n- [high] No path (blocks merging)\n- [low] src/app.js:3: Real");
}

// Quotes in the summary are escaped, and each finding shrinks to one line of severity, place and
// summary. Its blocking flag isn't shown, although it is set here.
TEST(ReviewText, NamesBothFields) {
    Review review{"two \"things\"", {finding("Off by one", Severity::High, true, "a.rs", 3)}};
    EXPECT_EQ(checks::debug_text(review),
              "Review { summary: \"two \\\"things\\\"\", findings: [\"[high] a.rs:3: Off by one\"] }");
}

}  // namespace
