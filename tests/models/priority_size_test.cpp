/*
 * Checks the two ways a priority and a size are read: a loose form for typed text and a stored
 * JSON form that takes exact names only. The loose forms follow different rules, since a size is
 * trimmed and a priority is not. A refusal keeps the text as given, and its message quotes that
 * text with escapes. The accepted and refused spellings are mostly held in tables whose rows are
 * named through SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "models/priority.hpp"
#include "models/size.hpp"

namespace tolvane::models {
namespace {

// The digits run from the lowest priority to the highest, so "1" is Low and "3" is High, while 0
// and 5 fall outside. A single blank on either side is enough for a refusal.
TEST(Priority, LooseFormIgnoresLetterCaseButNotBlanks) {
    struct Case {
        const char* text;
        std::optional<Priority> priority;
    };
    const Case cases[] = {
        {"HIGH", Priority::High}, {"High", Priority::High}, {"high", Priority::High},
        {"3", Priority::High},    {"1", Priority::Low},     {"cRiTiCaL", Priority::Critical},
        {" high", std::nullopt},  {"high ", std::nullopt},  {"0", std::nullopt},
        {"5", std::nullopt},      {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = priority_from_str(c.text);
        EXPECT_EQ(parsed.has_value(), c.priority.has_value());
        // EXPECT_EQ above doesn't end the test, so this guard keeps both dereferences valid and
        // lets the remaining rows run.
        if (parsed && c.priority) {
            EXPECT_EQ(*parsed, *c.priority);
        }
    }
}

// `given` holds the raw text, but text() escapes it: a newline shows as a backslash and an n, and
// an inner quote gets a backslash before it.
TEST(Priority, TheErrorQuotesTheTextAsTyped) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"Urgent", R"(unknown priority "Urgent" (expected low, medium, high, critical or 1-4))"},
        {"", R"(unknown priority "" (expected low, medium, high, critical or 1-4))"},
        {" high", R"(unknown priority " high" (expected low, medium, high, critical or 1-4))"},
        {"HIGH\n", R"(unknown priority "HIGH\n" (expected low, medium, high, critical or 1-4))"},
        {"say \"3\"", R"(unknown priority "say \"3\"" (expected low, medium, high, critical or 1-4))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = priority_from_str(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().given, c.text);
        EXPECT_EQ(parsed.error().text(), c.error);
    }
}

TEST(Priority, OrdersLowToCriticalAndStoresItsName) {
    std::vector<Priority> all = {Priority::Medium, Priority::Critical, Priority::Low, Priority::High};
    // Sorting with std::greater relies on Low < Medium < High < Critical, so a change to how the
    // values compare shows up here.
    std::sort(all.begin(), all.end(), std::greater<>());
    EXPECT_EQ(all,
              (std::vector<Priority>{Priority::Critical, Priority::High, Priority::Medium, Priority::Low}));
    EXPECT_EQ(write_compact(to_json(Priority::High)), R"("High")");
    EXPECT_EQ(*read_text<Priority>(R"("High")"), Priority::High);
    // The loose form takes "high", the stored form does not.
    EXPECT_FALSE(read_text<Priority>(R"("high")").has_value());
    EXPECT_EQ(*read_text<std::vector<Priority>>(R"(["Low","Critical"])"),
              (std::vector<Priority>{Priority::Low, Priority::Critical}));
    // The outer result says whether the read worked and the inner optional holds the value, so
    // null is a good read of no priority.
    EXPECT_EQ(*read_text<std::optional<Priority>>("null"), std::nullopt);
}

// The text is trimmed, lower-cased, its dashes and underscores turned into blanks, and then
// matched whole. " Too-Big " becomes "too big" and matches. "x-l" becomes "x l", which is not
// "xl", and the two blanks in "too  big" are not drawn together.
TEST(Size, LooseFormTrimsLowerCasesAndReadsDashesAsBlanks) {
    struct Case {
        const char* text;
        std::optional<Size> size;
    };
    // Trimming goes beyond ASCII: the no-break space and the ideographic space around "m" are
    // removed too.
    const Case cases[] = {
        {" Too-Big ", Size::TooBig},
        {"too_big", Size::TooBig},
        {"TooBig", Size::TooBig},
        {"XL", Size::TooBig},
        {"TOO_BIG", Size::TooBig},
        {"S", Size::Small},
        {"\u00a0m\u3000", Size::Medium},
        {"Large", Size::Large},
        {"too  big", std::nullopt},
        {"x-l", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = size_from_str(c.text);
        EXPECT_EQ(parsed.has_value(), c.size.has_value());
        if (parsed && c.size) {
            EXPECT_EQ(*parsed, *c.size);
        }
    }
    struct Refusal {
        const char* text;
        const char* error;
    };
    // The message shows the text from before trimming and lower-casing, so the tab and the
    // capitals of the last row are still there.
    const Refusal refusals[] = {
        {" huge ", R"(no size " huge "; use small, medium, large or too big)"},
        {"x-l", R"(no size "x-l"; use small, medium, large or too big)"},
        {"", R"(no size ""; use small, medium, large or too big)"},
        {"\tXXL", R"(no size "\tXXL"; use small, medium, large or too big)"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.text);
        auto parsed = size_from_str(r.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().given, r.text);
        EXPECT_EQ(parsed.error().text(), r.error);
    }
    EXPECT_EQ(display(Size::TooBig), "too big");
}

TEST(Size, StoredFormIsCaseSensitive) {
    EXPECT_EQ(write_compact(to_json(Size::TooBig)), R"("TooBig")");
    EXPECT_EQ(*read_text<Size>(R"("TooBig")"), Size::TooBig);
    // None of these is the exact name that to_json writes, though the loose form reads them all.
    for (const char* refused : {R"("too big")", R"("Too big")", R"("small")"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(read_text<Size>(refused).has_value());
    }
}

}  // namespace
}  // namespace tolvane::models
