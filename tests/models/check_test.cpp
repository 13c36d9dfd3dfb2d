/*
 * Pins how check definitions are read, written, compared and validated, and how a review's
 * findings are judged. Texts go through read_text and back through to_json, with refused rows also
 * fixing the error wording where it matters. Validation is a separate step from reading: it takes
 * a finished definition and the list it would join. The last tests cover the words for review
 * types and the blocking rules, where a rule turns a finding's severity or flag into a decision
 * and judge_findings applies that to a whole list after dropping paths that are to be left alone.
 */
#include "models/check.hpp"

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

// Written in lower case with hyphens, the form ids are written back in, so it can also be compared
// with output.
constexpr const char* id_text = "3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35";

// Puts the valid id first and its comma after it, so members must be at least one member and must
// not start or end with a comma.
std::string definition(const std::string& members) {
    return std::string(R"({"id":")") + id_text + R"(",)" + members + "}";
}

TEST(CheckKind, ReadsAndWritesEachAlternative) {
    struct Case {
        const char* what;
        const char* text;
        const char* written;  // "" when refused
        // An empty error in a refused row means that the refusal is checked but not its wording.
        const char* error = "";
    };
    // An absent time-out is written as null, whereas a review's empty look_for, empty leave_alone
    // and default "reviewers" rule are left out. Nanoseconds past one second are carried: 1 s plus
    // 1500000000 ns becomes 2 s and 500000000 ns. Unknown members are dropped, but repeated ones
    // are refused. Alternative names and review types are matched with their case here, and
    // exactly one alternative must be present as an object.
    const Case cases[] = {
        {"command without a time-out", R"({"Command":{"command":"nix","args":["develop"]}})",
         R"({"Command":{"command":"nix","args":["develop"],"timeout":null}})"},
        {"command with a time-out",
         R"({"Command":{"command":"bin/rails","args":["ci"],"timeout":{"secs":600,"nanos":0}}})",
         R"({"Command":{"command":"bin/rails","args":["ci"],"timeout":{"secs":600,"nanos":0}}})"},
        {"time-out nanoseconds carried",
         R"({"Command":{"command":"x","args":[],"timeout":{"secs":1,"nanos":1500000000}}})",
         R"({"Command":{"command":"x","args":[],"timeout":{"secs":2,"nanos":500000000}}})"},
        {"command without args", R"({"Command":{"command":"x"}})", "", "missing field `args`"},
        {"args without command", R"({"Command":{"args":[]}})", "", "missing field `command`"},
        {"time-out without nanos", R"({"Command":{"command":"x","args":[],"timeout":{"secs":1}}})", "",
         "missing field `nanos`"},
        {"file rule", R"({"File":{"pattern":"db/schema.rb","required":true}})",
         R"({"File":{"pattern":"db/schema.rb","required":true}})"},
        {"file rule with an unknown member", R"({"File":{"pattern":"x","required":false,"note":1}})",
         R"({"File":{"pattern":"x","required":false}})"},
        {"file rule without required", R"({"File":{"pattern":"x"}})", "", "missing field `required`"},
        {"pattern twice", R"({"File":{"pattern":"x","pattern":"y","required":true}})", "",
         "duplicate field `pattern`"},
        {"review with defaults", R"({"Review":{"review_type":"Security"}})",
         R"({"Review":{"review_type":"Security"}})"},
        {"review with empty values is written the same",
         R"({"Review":{"review_type":"Security","look_for":"","leave_alone":[],"blocks":"reviewers"}})",
         R"({"Review":{"review_type":"Security"}})"},
        {"review with everything",
         R"({"Review":{"blocks":"high","leave_alone":["vendor/**"],"look_for":"N+1 queries","review_type":"Performance"}})",
         R"({"Review":{"review_type":"Performance","look_for":"N+1 queries","leave_alone":["vendor/**"],"blocks":"high"}})"},
        {"review type in lower case", R"({"Review":{"review_type":"security"}})", "",
         "unknown variant `security`, expected one of `Security`, `Performance`, `Quality`, `Comprehensive`"},
        {"blocking rule with underscores",
         R"({"Review":{"review_type":"Quality","blocks":"high_and_medium"}})", ""},
        {"look_for null", R"({"Review":{"review_type":"Quality","look_for":null}})", ""},
        {"review without a type", R"({"Review":{}})", "", "missing field `review_type`"},
        {"name in other case", R"({"file":{"pattern":"x","required":true}})", "",
         "unknown variant `file`, expected one of `Command`, `File`, `Review`"},
        {"bare name", R"("Command")", ""},
        {"empty object", R"({})", ""},
        {"two alternatives", R"({"File":{"pattern":"x","required":true},"Review":{"review_type":"Quality"}})",
         ""},
        {"alternative not an object", R"({"File":["x",true]})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = read_text<CheckKind>(c.text);
        if (!*c.written) {
            // Checked with ASSERT because error() is read next, and a successful read has no error
            // to give.
            ASSERT_FALSE(got.has_value());
            if (*c.error) {
                EXPECT_EQ(got.error().text(), c.error);
            }
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(write_compact(to_json(*got)), c.written);
    }
}

// Arguments and left-alone patterns are lists, not sets: the same strings in another order make a
// different check, as does adding a time-out.
TEST(CheckKind, ComparesEveryFieldInOrder) {
    CheckKind a = CheckKind::Command{"npm", {"run", "lint"}, std::nullopt};
    CheckKind swapped = CheckKind::Command{"npm", {"lint", "run"}, std::nullopt};
    CheckKind timed = CheckKind::Command{"npm", {"run", "lint"}, Duration::from_secs(30)};
    // The extra brackets keep the commas inside the braces from being taken as separators between
    // macro arguments.
    EXPECT_EQ(a, (CheckKind::Command{"npm", {"run", "lint"}, std::nullopt}));
    EXPECT_NE(a, swapped);
    EXPECT_NE(a, timed);
    EXPECT_NE((CheckKind(CheckKind::Review{.review_type = ReviewType::Security, .leave_alone = {"a", "b"}})),
              (CheckKind(CheckKind::Review{.review_type = ReviewType::Security, .leave_alone = {"b", "a"}})));
}

// Covers which problem is reported and how. For an empty object the message names id, though other
// required keys are missing too.
TEST(CheckDefinition, ReadsByTheRecordRules) {
    struct Case {
        const char* what;
        std::string text;
        const char* error;  // "" when read
    };
    // A valid kind member shared by the rows, so that a refusal comes from the member the row is
    // about.
    const std::string file = R"("kind":{"File":{"pattern":"x","required":true}})";
    // The prefixed id is 42 characters long, six for "check-" and 36 for the UUID, which is the
    // length the message reports. A repeated name is refused even when both values agree. Unlike
    // servers, which may be missing, optional has to be written out.
    const Case cases[] = {
        {"all required keys missing names id", "{}", "missing field `id`"},
        {"without optional", definition(R"("name":"lint",)" + file), "missing field `optional`"},
        {"Name is not name", definition(R"("Name":"lint","optional":false,)" + file), "missing field `name`"},
        {"name twice, equal values", definition(R"("name":"a","name":"a","optional":false,)" + file),
         "duplicate field `name`"},
        {"prefixed id",
         R"({"id":"check-3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35","name":"a","optional":false,)" + file + "}",
         "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 42"},
        {"id not a string", R"({"id":7,"name":"a","optional":false,)" + file + "}",
         "invalid type: integer `7`, expected a formatted UUID string"},
        {"not an object", "[]", "invalid type: sequence, expected struct CheckDefinition"},
        {"servers false and an unknown key",
         definition(R"("name":"a","optional":true,"servers":false,"note":1,)" + file), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = read_text<CheckDefinition>(c.text);
        if (*c.error) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().text(), c.error);
        } else {
            ASSERT_TRUE(got.has_value()) << got.error().text();
        }
    }
}

// A false servers is left out of the text entirely, so definitions without it keep their short
// form, and the flag comes back as false when such a text is read.
TEST(CheckDefinition, WritesServersLastAndOnlyWhenTrue) {
    auto check = CheckDefinition::make("lint", CheckKind::File{"x", true});
    EXPECT_FALSE(check.optional);
    EXPECT_FALSE(check.servers);
    EXPECT_EQ(write_compact(to_json(check)),
              R"({"id":")" + check.id.stored() +
                  R"(","name":"lint","optional":false,"kind":{"File":{"pattern":"x","required":true}}})");
    check.servers = true;
    auto written = write_pretty(to_json(check));
    // Matching the end of the text, closing brace included, proves that servers is the last
    // member; a plain search would accept it anywhere.
    EXPECT_TRUE(written.ends_with("\"servers\": true\n}")) << written;
    auto back = read_text<CheckDefinition>(written);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    // Comparing whole definitions covers the id too, so the round trip has to keep it rather than
    // make a new one.
    EXPECT_EQ(*back, check);

    auto upper = read_text<CheckDefinition>(
        R"({"id":"{3F2A9C10-5B7E-4D21-8C44-0E9B1A6D7F35}","name":"a","optional":false,"kind":{"File":{"pattern":"x","required":true}}})");
    ASSERT_TRUE(upper.has_value());
    // The braced upper-case form, 38 characters long, is accepted on reading and normalised to
    // lower case without braces on writing.
    EXPECT_EQ(to_json(*upper)["id"], id_text);

    // The same name and kind still give different definitions, because make gives each its own id
    // and equality includes it.
    auto twin = CheckDefinition::make("lint", CheckKind::File{"x", true});
    EXPECT_NE(twin.id, check.id);
    EXPECT_NE(twin, CheckDefinition::make("lint", CheckKind::File{"x", true}));
}

// The name is checked before the pattern: a File named "lint" with an absolute pattern reports the
// clash, not the path.
TEST(CheckDefinition, ValidatesNamesAndFilePatterns) {
    std::vector<CheckDefinition> list = {CheckDefinition::make("lint", CheckKind::Command{"npm", {}, {}})};
    struct Case {
        const char* name;
        CheckKind kind;
        const char* error;  // "" when accepted
    };
    // Names are compared exactly, so "Lint" and "lint " don't clash with "lint". The path rule
    // covers File patterns but not commands, which may be absolute. A pattern is refused when it
    // is empty, starts with a slash or has ".." as a whole segment. So "a/../b" fails even though
    // it would resolve inside the worktree, while "..." is an ordinary name and passes.
    const Case cases[] = {
        {"lint", CheckKind::Command{"x", {}, {}}, "a check named \"lint\" already exists"},
        {"Lint", CheckKind::Command{"/usr/bin/env", {}, {}}, ""},
        {"lint ", CheckKind::Review{}, ""},
        {"lint", CheckKind::File{"/usr/bin/env", true}, "a check named \"lint\" already exists"},
        {"f", CheckKind::File{"db/schema.rb", true}, ""},
        {"f", CheckKind::File{"vendor/**", true}, ""},
        {"f", CheckKind::File{"package.json", false}, ""},
        {"f", CheckKind::File{"./x", true}, ""},
        {"f", CheckKind::File{".", true}, ""},
        {"f", CheckKind::File{"a//b", true}, ""},
        {"f", CheckKind::File{"a/./b/", true}, ""},
        {"f", CheckKind::File{"...", true}, ""},
        {"f", CheckKind::File{"", true}, "file pattern \"\" must be relative and stay inside the worktree"},
        {"f", CheckKind::File{"/usr/bin/env", true},
         "file pattern \"/usr/bin/env\" must be relative and stay inside the worktree"},
        {"f", CheckKind::File{"..", true},
         "file pattern \"..\" must be relative and stay inside the worktree"},
        {"f", CheckKind::File{"../x", true},
         "file pattern \"../x\" must be relative and stay inside the worktree"},
        {"f", CheckKind::File{"a/../b", true},
         "file pattern \"a/../b\" must be relative and stay inside the worktree"},
        {"f", CheckKind::File{"a/..", true},
         "file pattern \"a/..\" must be relative and stay inside the worktree"},
        {"f", CheckKind::File{"a/../", true},
         "file pattern \"a/../\" must be relative and stay inside the worktree"},
    };
    for (const auto& c : cases) {
        // The trace needs the kind as well as the name, because most rows share the name "f".
        SCOPED_TRACE(c.name + std::string(" / ") + write_compact(to_json(c.kind)));
        // The new definition has an id of its own, so a clash with the list can come only from the
        // name. An empty result means it was accepted.
        auto refused = validate(CheckDefinition::make(c.name, c.kind), list);
        EXPECT_EQ(refused ? refused->text() : "", c.error);
    }
    EXPECT_EQ(missing_check("e2e").text(), "no check named \"e2e\"");
}

// This reader ignores ASCII case, unlike the JSON form above, which refuses "security". It doesn't
// trim or accept prefixes, and a word followed by non-ASCII bytes is refused.
TEST(ReviewType, ReadsTheWordsInAnyAsciiCase) {
    struct Case {
        const char* text;
        std::optional<ReviewType> want;
    };
    const Case cases[] = {
        {"security", ReviewType::Security},
        {"SECURITY", ReviewType::Security},
        {"PerFormance", ReviewType::Performance},
        {"quality", ReviewType::Quality},
        {"comprehensive", ReviewType::Comprehensive},
        {" security", std::nullopt},
        {"security ", std::nullopt},
        {"sec", std::nullopt},
        {"", std::nullopt},
        {"Security\xC3\xA9", std::nullopt},
    };
    // On refusal the error is the input itself, untouched, which leaves the wording of a message
    // to the caller.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = review_type_from_str(c.text);
        if (c.want) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), c.text);  // the error is the text as given
        }
    }
    EXPECT_EQ(review_type_focus(ReviewType::Quality), "code quality: clarity, structure, naming and tests");
}

// The samples set severity against the flag, high without it and low with it, so a rule that
// looked at the wrong one would give the wrong row.
TEST(Blocks, DecideFromSeverityOrTheReviewersFlag) {
    const Finding high_not_blocking{.summary = "h", .severity = Severity::High, .blocking = false};
    const Finding medium{.summary = "m", .severity = Severity::Medium, .blocking = false};
    const Finding low_blocking{.summary = "l", .severity = Severity::Low, .blocking = true};
    struct Case {
        Blocks rule;
        bool high, medium, low;
    };
    // Reviewers follows the flag and ignores severity, so it blocks on the low finding but not the
    // high one. High and HighAndMedium do the reverse, Never ignores both, and Any blocks even on
    // the unflagged medium finding.
    const Case cases[] = {
        {Blocks::Reviewers, false, false, true}, {Blocks::Never, false, false, false},
        {Blocks::High, true, false, false},      {Blocks::HighAndMedium, true, true, false},
        {Blocks::Any, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(blocks_text(c.rule));
        EXPECT_EQ(blocks_merge(c.rule, high_not_blocking), c.high);
        EXPECT_EQ(blocks_merge(c.rule, medium), c.medium);
        EXPECT_EQ(blocks_merge(c.rule, low_blocking), c.low);
    }
}

// Dropping comes first, then the rule decides the blocking flag of what is left; summary, severity
// and order are kept.
TEST(Blocks, JudgingFindingsDropsLeftAlonePathsAndSetsTheFlag) {
    std::vector<Finding> found = {
        {.summary = "vendored", .severity = Severity::High, .path = "vendor/a.js"},
        {.summary = "no path", .severity = Severity::Low},
        {.summary = "ours", .severity = Severity::High, .path = "src/a.js"},
    };
    // The pattern "**" matches both paths, so the two findings that have one go, although they are
    // high.
    auto kept = judge_findings(found, {"**"}, Blocks::High);
    ASSERT_EQ(kept.size(), 1u);  // a finding without a path is never dropped
    EXPECT_EQ(kept[0].summary, "no path");
    EXPECT_FALSE(kept[0].blocking);

    // The same input is judged again, and "ours" is back, so the first call left found unchanged.
    kept = judge_findings(found, {"vendor/**"}, Blocks::High);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].summary, "no path");
    EXPECT_EQ(kept[1].summary, "ours");
    // The rule sets this: the finding is high and the rule is High. The low finding without a path
    // stays unflagged.
    EXPECT_TRUE(kept[1].blocking);
    EXPECT_EQ(kept[1].severity, Severity::High);
}

}  // namespace
}  // namespace tolvane::models
