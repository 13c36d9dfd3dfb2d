#include "models/plan_round.hpp"

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

using K = Words::Kind;

TEST(WordChanges, MarksDeletedAndInsertedWords) {
    struct Case {
        const char* older;
        const char* newer;
        std::vector<Words> runs;
    };
    const Case cases[] = {
        {"a b c", "a x c", {{K::Same, "a "}, {K::Deleted, "b"}, {K::Inserted, "x "}, {K::Same, "c"}}},
        {"same text", "same text", {{K::Same, "same text"}}},
        {"", "new words", {{K::Inserted, "new words"}}},
        {"old words ", "", {{K::Deleted, "old words"}}},
        {"a  b", "a b", {{K::Same, "a b"}}},
        {"Word", "word", {{K::Deleted, "Word"}, {K::Inserted, "word"}}},
        {"don't stop_now", "do not stop_now", {{K::Deleted, "don't"}, {K::Inserted, "do not "}, {K::Same, "stop_now"}}},
        {"the end.", "the end!", {{K::Same, "the end"}, {K::Deleted, "."}, {K::Inserted, "!"}}},
        {"  lead", "  lead", {{K::Same, "  lead"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.older) + " -> " + c.newer);
        auto runs = word_changes(c.older, c.newer);
        EXPECT_EQ(runs, c.runs);
        std::string rebuilt;
        for (const auto& run : runs)
            if (run.kind != K::Deleted) rebuilt += run.text;
        EXPECT_EQ(rebuilt, c.newer);
    }
}

TEST(Alike, HalfTheShorterTextsWordsMustBeShared) {
    struct Case {
        const char* a;
        const char* b;
        bool alike;
    };
    const Case cases[] = {
        {"Set up the database", "Set up database", true},
        {"Fix it", "Rewrite the parser", false},
        {"Add CSV export", "add csv", true},
        {"...", "...", false},
        {"", "anything", false},
        {"one two three four", "one two", true},
        {"one two three", "one nine eight", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(alike(c.a, c.b), c.alike);
    }
}

}  // namespace
}  // namespace tolvane::models
