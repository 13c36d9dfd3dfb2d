/*
 * Tests the JSON form of an agent's question, of a setting requested with it, and of an agent's
 * failure. Values are written to text and read back for equality, and texts lacking required keys
 * must be refused.
 */
#include "models/question.hpp"

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

// An unanswered question still writes answer and answered_at as null, while empty options and an
// unset pick add no keys. Reading accepts a text without the two answer keys and takes it as open.
TEST(AgentQuestion, AnOpenPlainQuestionIsWrittenWithFiveKeys) {
    AgentQuestion question{
        TaskStage::Building, "Which port?", {}, std::nullopt, *parse_timestamp("2024-05-01T10:00:00Z")};
    EXPECT_EQ(
        write_compact(to_json(question)),
        R"({"stage":"Building","question":"Which port?","asked_at":"2024-05-01T10:00:00Z","answer":null,"answered_at":null})");
    EXPECT_EQ(*read_text<AgentQuestion>(write_pretty(to_json(question))), question);
    auto without =
        read_text<AgentQuestion>(R"({"stage":"Building","question":"q","asked_at":"2024-05-01T10:00:00Z"})");
    ASSERT_TRUE(without.has_value());
    EXPECT_TRUE(without->is_open());
}

TEST(AgentQuestion, FullQuestionRoundTripsAndRequiredKeysAreChecked) {
    AgentQuestion question{TaskStage::Building,
                           "Apply these?",
                           {DecisionOption::make("Apply", ""), DecisionOption::make("Leave", "")},
                           2,
                           *parse_timestamp("2024-05-01T10:00:00Z")};
    question.answer = "Apply";
    question.chosen = 1;
    question.answered_at = *parse_timestamp("2024-05-01T10:05:00Z");
    // One entry carries a caution and the other none, so the round trip covers both states of the
    // optional.
    question.settings = {
        {SettingChange{SettingChange::Secret{"TOKEN", false}}, false, std::nullopt},
        {SettingChange{SettingChange::Host{"api.example.com", true}}, true, "widens the sandbox: x"}};
    auto written = to_json(question);
    EXPECT_EQ(written["pick"], 2);
    EXPECT_EQ(*read_text<AgentQuestion>(write_pretty(written)), question);

    // The same answered question now carries drops and no settings, and goes through the compact
    // writer instead of the pretty one.
    question.settings.clear();
    question.drops = {{2, "not needed"}};
    EXPECT_EQ(*read_text<AgentQuestion>(write_compact(to_json(question))), question);

    for (const char* key : {"stage", "question", "asked_at"}) {
        SCOPED_TRACE(key);
        // Starts from a complete value on each pass, so exactly one key is absent and the error
        // must name that one.
        auto value = to_json(question);
        value.erase(key);
        auto read = read_text<AgentQuestion>(write_compact(value));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().text(), std::string("missing field `") + key + "`");
    }
    // An absent settings key is accepted, as the shorter text in the test above shows, but an
    // explicit null is refused.
    EXPECT_FALSE(
        read_text<AgentQuestion>(
            R"({"stage":"Building","question":"q","asked_at":"2024-05-01T10:00:00Z","settings":null})")
            .has_value());
}

TEST(RequestedSetting, CautionCountsForEquality) {
    RequestedSetting a{SettingChange{SettingChange::Host{"h", true}}, true, std::nullopt};
    RequestedSetting b = a;
    b.caution = "widens the sandbox: h";
    EXPECT_NE(a, b);
}

TEST(AgentFailure, AllThreeKeysAreRequired) {
    AgentFailure failure{TaskStage::Planning, "the agent stopped", *parse_timestamp("2024-05-01T10:00:00Z")};
    EXPECT_EQ(*read_text<AgentFailure>(write_pretty(to_json(failure))), failure);
    // The text has a stage and an error but no time, which is enough for a refusal.
    EXPECT_FALSE(read_text<AgentFailure>(R"({"stage":"Planning","error":"e"})").has_value());
}

}  // namespace
}  // namespace tolvane::models
