/*
 * Checks how a finding is read, written, shown on one line and cleaned up when a reviewer reports
 * it. A stored finding may be a bare string or an object, and both are written back as objects.
 * Reading keeps texts as they are; trimming and dropping happen only in review_findings, which
 * turns reported findings into stored ones.
 */
#include "models/finding.hpp"

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

TEST(Finding, ReadsBothStoredFormsAndWritesObjects) {
    struct Case {
        const char* what;
        const char* text;
        std::optional<Finding> want;  // none: refused
        // Stays empty for refused inputs, where the loop moves on before comparing it.
        const char* written = "";
    };
    // Severity and blocking are written even at their defaults, low and false, while an empty
    // detail and an absent path or line leave no key. Severity names must match in case, though
    // the object form {"medium":null} is accepted as well. A line has to fit 32 unsigned bits:
    // 4294967296 is 2^32, one more than the largest that fits, and is refused, as is -1.
    const Case cases[] = {
        {"plain text is the summary, untrimmed", R"(" Page count off ")",
         Finding{.summary = " Page count off "},
         R"({"summary":" Page count off ","severity":"low","blocking":false})"},
        {"summary alone", R"({"summary":"x"})", Finding{.summary = "x"},
         R"({"summary":"x","severity":"low","blocking":false})"},
        {"every field",
         R"({"line":42,"path":"web/list.html","blocking":true,"severity":"high","detail":"d","summary":"s"})",
         Finding{.summary = "s",
                 .detail = "d",
                 .severity = Severity::High,
                 .blocking = true,
                 .path = "web/list.html",
                 .line = 42},
         R"({"summary":"s","detail":"d","severity":"high","blocking":true,"path":"web/list.html","line":42})"},
        {"null path and line are absent", R"({"summary":"x","path":null,"line":null,"detail":""})",
         Finding{.summary = "x"}, R"({"summary":"x","severity":"low","blocking":false})"},
        {"unknown keys dropped", R"({"summary":"x","note":[1]})", Finding{.summary = "x"},
         R"({"summary":"x","severity":"low","blocking":false})"},
        {"severity in the generic form", R"({"summary":"x","severity":{"medium":null}})",
         Finding{.summary = "x", .severity = Severity::Medium},
         R"({"summary":"x","severity":"medium","blocking":false})"},
        {"no summary", R"({"detail":"d","severity":"high"})", std::nullopt},
        {"severity in other capitals", R"({"summary":"x","severity":"High"})", std::nullopt},
        {"severity outside the three", R"({"summary":"x","severity":"critical"})", std::nullopt},
        {"a key twice", R"({"summary":"x","summary":"y"})", std::nullopt},
        {"a negative line", R"({"summary":"x","line":-1})", std::nullopt},
        {"a line beyond 32 bits", R"({"summary":"x","line":4294967296})", std::nullopt},
        {"an array", R"(["x"])", std::nullopt},
        {"a number", "7", std::nullopt},
        {"null", "null", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = read_text<Finding>(c.text);
        if (!c.want) {
            EXPECT_FALSE(got.has_value());
            // A refused input has no value to compare, so the checks below must be skipped.
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(*got, *c.want);
        // Comparing the exact text also fixes the order of the keys, which the input of the "every
        // field" case deliberately doesn't follow.
        EXPECT_EQ(write_compact(to_json(*got)), c.written);
        // The pretty form reads back to the same value.
        auto again = read_text<Finding>(write_pretty(to_json(*got)));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *got);
    }
}

TEST(Finding, OneLineTextShowsSeverityPlaceAndSummary) {
    struct Case {
        Finding finding;
        const char* place;  // "" for none
        const char* line_text;
    };
    // A place needs a path. With a path and a line it reads "web/list.html:42", with a path alone
    // just the path, and a line alone gives no place, so the 7 of the last case doesn't appear in
    // the text.
    const Case cases[] = {
        {{.summary = "Page count off by one",
          .severity = Severity::High,
          .path = "web/list.html",
          .line = 42},
         "web/list.html:42",
         "[high] web/list.html:42: Page count off by one"},
        {{.summary = "Setup step missing", .severity = Severity::Medium, .path = "README.md"},
         "README.md",
         "[medium] README.md: Setup step missing"},
        {{.summary = "Name could be clearer", .severity = Severity::Low, .line = 7},
         "",
         "[low] Name could be clearer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line_text);
        // A finding without a place returns no value, which is compared here as the empty string.
        EXPECT_EQ(c.finding.place().value_or(""), c.place);
        EXPECT_EQ(c.finding.line_text(), c.line_text);
    }
}

TEST(Finding, ReviewFindingsAreCleanedUpInOrder) {
    std::vector<ReportedFinding> reported = {
        {.summary = "   "},
        {.summary = " Off by one \n",
         .detail = " why ",
         .severity = Severity::High,
         .blocking = true,
         .path = " src/a.rs ",
         .line = 3},
        {.summary = "No place", .path = "  ", .line = 9},
        {.summary = "Line only", .line = 4},
    };
    auto got = review_findings(reported);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (Finding{.summary = "Off by one",
                               .detail = "why",
                               .severity = Severity::High,
                               .blocking = true,
                               .path = "src/a.rs",
                               .line = 3}));
    EXPECT_EQ(got[1], (Finding{.summary = "No place"}));
    EXPECT_EQ(got[2], (Finding{.summary = "Line only"}));
    EXPECT_TRUE(review_findings({}).empty());
}

TEST(Severity, HasItsTextsAndSchema) {
    // The lower-case text is the one that is stored and read. The capitalised one below is for
    // display only, as reading a finding with "High" fails.
    EXPECT_EQ(severity_text(Severity::Medium), "medium");
    EXPECT_EQ(severity_debug(Severity::Medium), "Medium");
    // The schema lists the levels from high to low, each as a constant with its own description,
    // and its names must match the texts that reading accepts.
    EXPECT_EQ(
        write_compact(severity_schema()),
        R"({"oneOf":[{"type":"string","const":"high","description":"Wrong, unsafe or likely to break"},)"
        R"({"type":"string","const":"medium","description":"Worth fixing, though it works"},)"
        R"({"type":"string","const":"low","description":"Minor"}],"description":"How much a finding matters"})");
}

}  // namespace
}  // namespace tolvane::models
