// The decision card's looks and the settled line's label as tables of cases; the card itself is pressed
// through the inspector in the plan chapter's tests.

#include "marked_words/decision.hpp"

#include <gtest/gtest.h>

namespace board_test {
namespace {

namespace mw = tolvane_board::marked_words;
using mw::RowLook;

TEST(DecisionCard, RowLooks) {
    struct Case {
        std::string name;
        std::optional<std::uint64_t> pick, chosen;
        bool writing;
        std::vector<RowLook> looks;  // options 1..3
    };
    std::vector<Case> cases = {
        {"no pick", {}, {}, false, {RowLook::Plain, RowLook::Plain, RowLook::Plain}},
        {"the pick is suggested while undecided",
         2,
         {},
         false,
         {RowLook::Plain, RowLook::Suggested, RowLook::Plain}},
        {"pick and chosen on one option", 2, 2, false, {RowLook::Plain, RowLook::Chosen, RowLook::Plain}},
        {"chosen elsewhere: the pick is plain",
         2,
         3,
         false,
         {RowLook::Plain, RowLook::Plain, RowLook::Chosen}},
        {"writing: nothing suggested", 2, {}, true, {RowLook::Plain, RowLook::Plain, RowLook::Plain}},
        {"a choice out of range marks nothing",
         1,
         9,
         false,
         {RowLook::Plain, RowLook::Plain, RowLook::Plain}},
    };
    for (const auto& c : cases) {
        mw::DecisionCard card;
        card.pick = c.pick;
        card.chosen = c.chosen;
        // Only whether an input is present matters for the looks; the card's entity is never touched.
        if (c.writing) card.own_words.emplace();
        for (std::uint64_t n = 1; n <= 3; ++n)
            EXPECT_EQ(mw::look_of(card, n), c.looks[n - 1]) << c.name << " " << n;
    }
}

TEST(DecisionCard, SettledLabelsLoseTheirQuestionMarks) {
    struct Case {
        std::string label, trimmed;
    };
    for (const auto& c : std::vector<Case>{{"Which store?", "Which store"},
                                           {"Really??", "Really"},
                                           {"No mark", "No mark"},
                                           {"?", ""},
                                           {"Why? Because", "Why? Because"}})
        EXPECT_EQ(mw::without_question_marks(c.label), c.trimmed) << c.label;
}

}  // namespace
}  // namespace board_test
