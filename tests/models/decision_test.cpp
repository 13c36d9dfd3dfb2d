/*
 * Pins the rules for decisions: what a question, its options and a pick must look like, how a
 * user's choice is recorded, and what the stored form contains. Decision::make and decisions_from
 * validate and trim what is proposed, while reading stored text checks the shape alone. Option
 * numbers are counted from 1 throughout, both in picks and in messages. A refused change leaves
 * the decision as it was, and a refused list of proposals yields no decisions.
 */
#include "models/decision.hpp"

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

// Options with labels and empty consequences. The labels aren't trimmed or checked here, so blank
// ones reach the code under test.
std::vector<DecisionOption> options(std::initializer_list<const char*> labels) {
    std::vector<DecisionOption> out;
    for (const char* label : labels) out.push_back(DecisionOption::make(label, ""));
    return out;
}

// Some rows break several rules at once, so the expected message shows which rule is checked
// first.
TEST(Decision, MakeRefusesInTheOrderTheRulesAreChecked) {
    struct Case {
        const char* question;
        std::vector<DecisionOption> options;
        std::optional<std::uint64_t> pick;
        std::string error;
    };
    // A blank question is reported before the missing options, and a single option before its
    // blank label. With labels "a", " " and "", the first blank one is named, option 2. Picks run
    // from 1 to the number of options, so for two options both 0 and 3 are refused.
    const Case cases[] = {
        {"  ", {}, std::nullopt, "the question can't be blank"},
        {"Which?", {}, std::nullopt, "a decision in a plan needs two or more options"},
        {"Which?", options({" "}), std::nullopt,
         "give two or more options, or none for a question the user answers in their own words"},
        {"Which?", options({"a", " "}), std::nullopt, "option 2 needs a label"},
        {"Which?", options({"a", " ", ""}), std::nullopt, "option 2 needs a label"},
        {"Which?", options({"a", "b"}), 0, "there is no option 0; the decision has 2"},
        {"Which?", options({"a", "b"}), 3, "there is no option 3; the decision has 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto made = Decision::make(c.question, c.options, c.pick);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().text(), c.error);
    }
    // The pick equals the number of options, the highest one allowed, and the question comes back
    // without its surrounding spaces.
    auto good = Decision::make(" Which? ", options({"a", "b"}), 2);
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->question, "Which?");
    EXPECT_EQ(good->pick, 2u);
}

// Labels and consequences are trimmed, and a consequence of spaces becomes empty and so disappears
// from the JSON.
TEST(Decision, CheckedOptionsTrimsAndAllowsNoOptionsWithoutPick) {
    auto cleaned = checked_options(
        {DecisionOption::make("  Keep  ", "   "), DecisionOption::make("Drop", " x ")}, std::nullopt);
    ASSERT_TRUE(cleaned.has_value());
    EXPECT_EQ((*cleaned)[0].label, "Keep");
    EXPECT_EQ((*cleaned)[0].consequence, "");
    EXPECT_EQ((*cleaned)[1].consequence, "x");
    EXPECT_EQ(write_compact(to_json((*cleaned)[0])), R"({"label":"Keep"})");

    // No options at all is accepted here, as a question to be answered freely, while
    // Decision::make refuses it for a plan.
    EXPECT_TRUE(checked_options({}, std::nullopt).has_value());
    // With no options there is nothing to pick, so even option 1 is out of range.
    auto refused = checked_options({}, 1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "there is no option 1; the decision has 0");
}

TEST(Decision, ChooseReplacesOrKeepsTheEarlierChoice) {
    // The pick of 1 is the proposal; the choice made below is stored apart from it and may differ.
    auto decision = *Decision::make("Which?", options({"a", "b", "c"}), 1);
    ASSERT_TRUE(decision.choose(ChoiceOption{2}).has_value());
    auto blank = decision.choose(ChoiceOther{"   "});
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().text(), "say what to do instead");
    // The refused blank answer didn't clear or replace the earlier choice of option 2.
    EXPECT_EQ(decision.choice, Choice{ChoiceOption{2}});
    // A valid answer replaces the choice even when the kind changes, and the text is stored
    // trimmed.
    ASSERT_TRUE(decision.choose(ChoiceOther{"  neither  "}).has_value());
    EXPECT_EQ(decision.choice, Choice{ChoiceOther{"neither"}});
    auto past = decision.choose(ChoiceOption{4});
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().text(), "there is no option 4; the decision has 3");
}

// One bad proposal refuses the whole list, so a caller gets either a decision for every proposal
// or an error.
TEST(Decision, ProposedDecisionsAreRefusedWholeByTheFirstBadOne) {
    std::vector<ProposedDecision> proposed = {
        {"First?", {{"a", "", std::nullopt}, {"b", "", std::nullopt}}, 1, {2}},
        {"  ", {{"a", "", std::nullopt}, {"b", "", std::nullopt}}, 1, {}},
        {"Third?", {{"a", "", std::nullopt}, {"b", "", std::nullopt}}, 1, {}},
    };
    auto refused = decisions_from(proposed);
    ASSERT_FALSE(refused.has_value());
    // The prefix gives the position counted from 1, and the rest is the message that
    // Decision::make gives for that question.
    EXPECT_EQ(refused.error(), "decision 2: the question can't be blank");

    // Removing the blank question leaves two valid proposals, which shows that it alone caused the
    // refusal.
    proposed.erase(proposed.begin() + 1);
    auto made = decisions_from(proposed);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ((*made)[0].shapes, std::vector<std::uint64_t>{2});
}

// Empty consequences, an unset pick or choice and empty shapes leave no trace in the text, and
// reading has to restore them as empty.
TEST(Decision, StoredFormLeavesOutWhatIsEmpty) {
    auto decision = *Decision::make("Which?", options({"a", "b"}), std::nullopt);
    EXPECT_EQ(write_compact(to_json(decision)),
              R"({"question":"Which?","options":[{"label":"a"},{"label":"b"}]})");

    decision.pick = 1;
    decision.options[1].design = 2;
    // Deliberately out of ascending order, so the round trip fails if the list is sorted on the
    // way.
    decision.shapes = {3, 1};
    ASSERT_TRUE(decision.choose(ChoiceOther{"mine"}).has_value());
    auto text = write_pretty(to_json(decision));
    auto back = read_text<Decision>(text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, decision);
}

// A choice is an object with exactly one of two lower-case keys, "option" with a number that isn't
// negative or "other" with a string.
TEST(Decision, ChoiceReadsOnlyItsOneKeyForms) {
    struct Case {
        const char* json;
        bool ok;
    };
    const Case cases[] = {
        {R"({"option":2})", true},
        {R"({"other":"x"})", true},
        {R"("option")", false},
        {R"({"Option":2})", false},
        {R"({"option":2,"other":"x"})", false},
        {R"({"option":-1})", false},
        {R"({"other":3})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(read_text<Choice>(c.json).has_value(), c.ok);
    }
    // Reading checks the shape only: a pick past the options is kept as stored.
    auto stored = read_text<Decision>(R"({"question":"q","options":[],"pick":9,"choice":null})");
    ASSERT_TRUE(stored.has_value());
    // Only two things are possible with a pick of 9 and no options: keeping it or refusing to
    // read, and it is kept, so users of a stored decision must check the range before indexing.
    EXPECT_EQ(stored->pick, 9u);
    // A null choice reads the same as an absent one.
    EXPECT_FALSE(stored->choice.has_value());
    auto missing = read_text<Decision>(R"({"question":"q"})");
    ASSERT_FALSE(missing.has_value());
    // The list may be empty, as above, but its key has to be there.
    EXPECT_EQ(missing.error().text(), "missing field `options`");
}

}  // namespace
}  // namespace tolvane::models
