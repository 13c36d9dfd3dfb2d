/*
 * Pins the JSON form of check results and the rules that draw verdicts from them. Table rows go
 * through read_text and back out through to_json and write_compact, so a row shows both what is
 * accepted and the one normal form it is written in. The rule tests pair definitions built by
 * command and review with shared result constants, and ask whether a result satisfies its check
 * and whether it still stands for the current fingerprint. Results are looked up by check id, and
 * a definition gets a new id when it is made, so a test has to reuse one definition object for
 * both the map key and the question.
 */
#include "models/check_result.hpp"

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

// Dereferences the parse result unchecked, so the text must be a literal known to parse; there is
// no failure path here for a test to report.
Timestamp at(const char* text) {
    return *parse_timestamp(text);
}

// A row with an empty written text expects refusal; otherwise the value read is written again and
// compared as text, which pins member order as well as values.
TEST(CheckResult, ReadsAndWritesEachAlternative) {
    struct Case {
        const char* what;
        const char* text;
        const char* written;  // "" when refused
    };
    // The written texts show the normalising. 12:00 at +02:00 becomes 10:00 in Z, .5 seconds
    // becomes .500, and a missing duration becomes zero secs and nanos. The bare finding "note"
    // grows into an object with low severity and blocking false, while an empty findings list and
    // the unknown member extra are left out. In the refused rows, names are matched with their
    // case, a repeated member is an error, and 4294967296 is one more than an unsigned 32-bit
    // attempt can hold.
    const Case cases[] = {
        {"pending as a string", R"("Pending")", R"("Pending")"},
        {"pending as an object with null", R"({"Pending":null})", R"("Pending")"},
        {"running", R"({"Running":{"started_at":"2024-05-01T12:00:00+02:00"}})",
         R"({"Running":{"started_at":"2024-05-01T10:00:00Z"}})"},
        {"passed without findings or duration",
         R"({"Passed":{"completed_at":"2024-05-01T10:00:00Z","output":"ok","extra":1}})",
         R"({"Passed":{"completed_at":"2024-05-01T10:00:00Z","duration":{"secs":0,"nanos":0},"output":"ok"}})"},
        {"passed with findings",
         R"({"Passed":{"completed_at":"2024-05-01T10:00:00.5Z","duration":{"secs":3,"nanos":0},"output":"","findings":["note"]}})",
         R"({"Passed":{"completed_at":"2024-05-01T10:00:00.500Z","duration":{"secs":3,"nanos":0},"output":"","findings":[{"summary":"note","severity":"low","blocking":false}]}})"},
        {"passed with empty findings",
         R"({"Passed":{"completed_at":"2024-05-01T10:00:00Z","output":"","findings":[]}})",
         R"({"Passed":{"completed_at":"2024-05-01T10:00:00Z","duration":{"secs":0,"nanos":0},"output":""}})"},
        {"failed", R"({"Failed":{"attempt":2,"output":"boom","completed_at":"2024-05-01T10:00:00Z"}})",
         R"({"Failed":{"completed_at":"2024-05-01T10:00:00Z","duration":{"secs":0,"nanos":0},"output":"boom","attempt":2}})"},
        {"skipped", R"({"Skipped":{"reason":"no servers"}})", R"({"Skipped":{"reason":"no servers"}})"},
        {"failed without attempt", R"({"Failed":{"completed_at":"2024-05-01T10:00:00Z","output":""}})", ""},
        {"passed without output", R"({"Passed":{"completed_at":"2024-05-01T10:00:00Z"}})", ""},
        {"a member twice", R"({"Skipped":{"reason":"a","reason":"b"}})", ""},
        {"running as a string", R"("Running")", ""},
        {"pending with a body", R"({"Pending":{}})", ""},
        {"unknown name", R"({"passed":{"completed_at":"2024-05-01T10:00:00Z","output":""}})", ""},
        {"two alternatives", R"({"Pending":null,"Skipped":{"reason":"a"}})", ""},
        {"attempt beyond 32 bits",
         R"({"Failed":{"completed_at":"2024-05-01T10:00:00Z","output":"","attempt":4294967296}})", ""},
        {"a number", "3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = read_text<CheckResult>(c.text);
        // Refused rows stop here, since a failed read has no value for the comparison below to
        // dereference.
        if (!*c.written) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        // This has to be an ASSERT because the next line dereferences got. It leaves the whole
        // test, so later rows don't run after a failure here.
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(write_compact(to_json(*got)), c.written);
    }
    // The message lists the accepted names in a fixed order and quotes the unknown one as given,
    // so adding or reordering alternatives changes this text.
    EXPECT_EQ(read_text<CheckResult>(R"({"Done":{}})").error().text(),
              "unknown variant `Done`, expected one of `Pending`, `Running`, `Passed`, `Failed`, `Skipped`");
    EXPECT_EQ(read_text<CheckResult>(R"({"Failed":{"completed_at":"2024-05-01T10:00:00Z","output":""}})")
                  .error()
                  .text(),
              "missing field `attempt`");
}

// The entry for b is inserted first, yet a is written first, because 00000000 sorts before
// ff000000.
TEST(CheckResult, MapsWriteInIdOrderAndKeepTheLaterOfTwoEntries) {
    auto a = *CheckId::parse("00000000-0000-4000-8000-000000000001");
    auto b = *CheckId::parse("ff000000-0000-4000-8000-000000000000");
    CheckResults results;
    results[b] = CheckResult::Skipped{"b"};
    results[a] = CheckResult::Pending{};
    EXPECT_EQ(
        write_compact(to_json(results)),
        R"({"00000000-0000-4000-8000-000000000001":"Pending","ff000000-0000-4000-8000-000000000000":{"Skipped":{"reason":"b"}}})");
    EXPECT_EQ(write_compact(to_json(CheckResults{})), "{}");
    // A repeated id in the map is accepted and the later entry wins, unlike a repeated member
    // inside one result, which is refused above.
    auto twice = read_text<CheckResults>(
        R"({"00000000-0000-4000-8000-000000000001":"Pending","00000000-0000-4000-8000-000000000001":{"Skipped":{"reason":"later"}}})");
    ASSERT_TRUE(twice.has_value()) << twice.error().text();
    ASSERT_EQ(twice->size(), 1u);
    EXPECT_EQ(twice->at(a), CheckResult(CheckResult::Skipped{"later"}));
}

// The name doubles as the single argument to make, and the last empty braces leave the time-out
// unset. Two calls with the same name give definitions with different ids.
CheckDefinition command(const char* name, bool optional = false) {
    auto c = CheckDefinition::make(name, CheckKind::Command{"make", {name}, {}});
    c.optional = optional;
    return c;
}
CheckDefinition review(const char* name) {
    return CheckDefinition::make(name, CheckKind::Review{});
}

// Shared by the rule tests below. The two plain failures and passes carry no findings, which
// matters because a failed review is judged differently with and without one.
const CheckResult passed = CheckResult::Passed{.completed_at = at("2024-05-01T10:00:00Z"), .output = "ok"};
const CheckResult failed = CheckResult::Failed{.completed_at = at("2024-05-01T10:00:00Z"), .output = "no"};
const CheckResult failed_with_finding =
    CheckResult::Failed{.completed_at = at("2024-05-01T10:00:00Z"), .findings = {Finding{.summary = "x"}}};
const CheckResult skipped = CheckResult::Skipped{"no servers"};
const CheckResult running = CheckResult::Running{at("2024-05-01T10:00:00Z")};

// Satisfying and standing are separate questions: a failure can stand without satisfying, and a
// pass judged on other work satisfies without standing.
TEST(CheckRules, SatisfiedAndStanding) {
    struct Case {
        const char* what;
        CheckDefinition check;
        std::optional<CheckResult> result;
        bool judged_now;  // judged on the current fingerprint
        bool satisfies;
        bool stands;
    };
    // The skipped rows differ only in the optional flag, which flips both answers. A failed
    // command stands on its own, but a failed review needs at least one finding to stand. Running,
    // pending and absent results do neither.
    const Case cases[] = {
        {"passed", command("a"), passed, true, true, true},
        {"passed, judged on other work", command("a"), passed, false, true, false},
        {"skipped, optional", command("a", true), skipped, true, true, true},
        {"skipped, not optional", command("a"), skipped, true, false, false},
        {"failed command without findings", command("a"), failed, true, false, true},
        {"failed review without findings", review("r"), failed, true, false, false},
        {"failed review with a finding", review("r"), failed_with_finding, true, false, true},
        {"running", command("a"), running, true, false, false},
        {"pending", command("a"), CheckResult::Pending{}, true, false, false},
        {"no result", command("a"), std::nullopt, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CheckResults results;
        // With no result the map stays empty, so the functions meet a missing entry rather than a
        // default one.
        if (c.result) results[c.check.id] = *c.result;
        // The fingerprint stored for the check is either "now", which matches the current one
        // passed to standing, or "before", which doesn't.
        JudgedOn judged{{c.check.id, c.judged_now ? "now" : "before"}};
        // The test for a result comes first so that the dereference is skipped in the row without
        // one.
        EXPECT_EQ(c.result && satisfies(c.check, *c.result), c.satisfies);
        EXPECT_EQ(unsatisfied_checks(std::vector{c.check}, results).size(), c.satisfies ? 0u : 1u);
        // The task-wide fingerprint is left out, so the check's own entry alone decides whether
        // the work matches.
        auto stand = standing(c.check, results, judged, std::nullopt, "now");
        EXPECT_EQ(stand.has_value(), c.stands);
        if (stand) {
            EXPECT_EQ(*stand, *c.result);
        }
    }
}

// With no entry for the check in the map, the task-wide fingerprint is compared instead. If that
// is absent too, even a pass doesn't stand.
TEST(CheckRules, StandingFallsBackToTheTaskWideFingerprint) {
    auto check = command("a");
    CheckResults results{{check.id, passed}};
    EXPECT_TRUE(standing(check, results, {}, std::string("now"), "now").has_value());
    EXPECT_FALSE(standing(check, results, {}, std::string("before"), "now").has_value());
    EXPECT_FALSE(standing(check, results, {}, std::nullopt, "now").has_value());
    // A check's own entry wins over the task-wide one.
    EXPECT_FALSE(standing(check, results, {{check.id, "before"}}, std::string("now"), "now").has_value());
}

// Both functions are all or nothing: one pair without a standing result makes them return no
// value, which is different from an empty list.
TEST(CheckRules, AllStandingAndUnchangedFailures) {
    auto a = command("a"), b = command("b");
    std::vector<StandingPair> both = {{a, passed}, {b, failed}};
    std::vector<StandingPair> one_missing = {{a, passed}, {b, std::nullopt}};
    auto all = all_standing(both);
    ASSERT_TRUE(all.has_value());
    // The failure of b counts here, since the question is whether every check has a standing
    // result, not whether it passed.
    EXPECT_EQ(all->size(), 2u);
    EXPECT_FALSE(all_standing(one_missing).has_value());
    // An empty list gives a present but empty answer, so a caller can't read a present value as
    // proof that some check ran.
    auto none = all_standing(std::vector<StandingPair>{});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    // With false, the failures are picked out of the two standing results, leaving b alone. With
    // true, the same pairs give no value at all.
    auto failures = unchanged_failures(both, false);
    ASSERT_TRUE(failures.has_value());
    ASSERT_EQ(failures->size(), 1u);
    EXPECT_EQ(failures->front().first.name, "b");
    EXPECT_FALSE(unchanged_failures(both, true).has_value());
    EXPECT_FALSE(unchanged_failures(one_missing, false).has_value());
}

// A reason is given only when no unsatisfied check actually failed; one failure among them, as
// with e2e in the second row, gives nullopt.
TEST(CheckRules, UnfixableSaysWhyChecksCouldNotRun) {
    auto lint = command("lint"), e2e = command("e2e");
    struct Case {
        std::vector<ResultPair> unsatisfied;
        std::optional<std::string> want;
    };
    // Skipped checks bring their own reason in brackets, while running and pending both read as
    // "didn't finish", joined by semicolons in list order. An empty list still yields the opening
    // words with nothing after them, so the caller has to rule that case out if it doesn't want
    // the bare text.
    const Case cases[] = {
        {{{lint, skipped}, {e2e, running}},
         "the checks couldn't run: lint was skipped (no servers); e2e didn't finish"},
        {{{lint, skipped}, {e2e, failed}}, std::nullopt},
        {{{e2e, CheckResult::Pending{}}}, "the checks couldn't run: e2e didn't finish"},
        {{}, "the checks couldn't run: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want.value_or("nothing"));
        EXPECT_EQ(unfixable(c.unsatisfied), c.want);
    }
}

// A null pointer stands for no earlier result. Passed and skipped start the count at 1 again, and
// a failure with attempt 2 gives 3.
TEST(CheckRules, AttemptsCountFailuresInARow) {
    CheckResult second = CheckResult::Failed{.attempt = 2};
    EXPECT_EQ(next_attempt(nullptr), 1u);
    EXPECT_EQ(next_attempt(&passed), 1u);
    EXPECT_EQ(next_attempt(&skipped), 1u);
    EXPECT_EQ(next_attempt(&second), 3u);
}

TEST(CheckRules, KeepInStepDropsResultsOfRemovedChecks) {
    auto a = command("a"), b = command("b");
    CheckResults results{{a.id, passed}, {b.id, failed}};
    // The map is changed in place: a's id is missing from the list, so its entry goes, and b's
    // stays.
    keep_in_step(results, std::vector{b});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results.contains(b.id));
    // An interrupted run is recorded as skipped, so by the rules above it leaves a check that
    // isn't optional unsatisfied.
    EXPECT_EQ(interrupted(),
              CheckResult(CheckResult::Skipped{"it was running when Tolvane stopped; run the checks again"}));
}

}  // namespace
}  // namespace tolvane::models
