#include "widgets/sentence.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tolvane_board::widgets::failure_sentence;
using tolvane_board::widgets::failure_text;

TEST(FailureSentence, TheDataAfterAMessageGivesItsWordsOrNothing) {
    struct Case {
        const char* name;
        std::string error;
        std::string shown;
    } cases[] = {
        {"the protocol's indented data", "Internal error: {\n  \"details\": \"boom\"\n}",
         "Internal error: boom"},
        {"a message nested in the data",
         "Internal error: {\n  \"error\": {\n    \"type\": \"overloaded_error\",\n    \"message\": "
         "\"Overloaded\"\n  }\n}",
         "Internal error: Overloaded"},
        {"data with nothing to read", "Internal error: {\n  \"code\": 5\n}", "Internal error"},
        {"a list", "Bad request: [1, 2]", "Bad request"},
        {"data given as a text", "Internal error: {\"reason\": \"the adapter quit\\nat once\"}",
         "Internal error: the adapter quit"},
        {"an earlier colon kept", "tool estimate_size: Internal error: {\"message\": \"no\"}",
         "tool estimate_size: Internal error: no"},
        {"a brace that starts no JSON", "the agent said: {not json", "the agent said: {not json"},
        {"only the first line of plain text", "can't run git\nfatal: not a repository", "can't run git"},
        {"a line ending of two bytes", "the run stopped\r\n", "the run stopped"},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_sentence(c.error), c.shown) << c.name;
}

TEST(FailureText, KeepsEveryLineOfTheMessageAndRewordsOnlyTheData) {
    struct Case {
        const char* name;
        std::string error;
        std::string shown;
    } cases[] = {
        {"every line of plain text", "can't run git\nfatal: not a repository",
         "can't run git\nfatal: not a repository"},
        {"lines before the protocol's data", "the run stopped\nInternal error: {\n  \"details\": \"boom\"\n}",
         "the run stopped\nInternal error: boom"},
        {"data with nothing to read", "Internal error: {\n  \"code\": 5\n}", "Internal error"},
        {"white space around it", "\n  the run stopped\r\n", "the run stopped"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_text(c.error), c.shown) << c.name;
}

}  // namespace
