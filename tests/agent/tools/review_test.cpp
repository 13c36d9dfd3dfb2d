/*
 * Drives the review server with a scripted list of steps and checks both ends of the exchange: the
 * JSON that the client prints, and the review left behind in a slot. The fixture keeps the slot it
 * gives to the server, so a test reads the outcome with `take()` once `client()` has returned.
 * Answers come back at the same index as their step, and the checks on `steps[i]` rely on that
 * order.
 */
#include "agent/tools/review.hpp"

#include <gtest/gtest.h>

#include "agent/tools/tool_client.hpp"

namespace tolvane::agent::tools {
namespace {

using protocol::Json;
using namespace tolvane::models;

// The review tool through the real MCP client.
class ReviewServer : public testing::ToolServerTest {
  protected:
    // Returns only after the client process has ended. `drive` throws if it doesn't finish or
    // reports a failure, so a test that goes on has a full set of answers.
    Json client(const Json& steps) { return drive(review_server(slot), steps); }
    static Json submit(Json arguments) { return call("submit_review", std::move(arguments)); }

    // Taking the review empties the slot, so a test can read it once.
    std::shared_ptr<ReviewSlot> slot = std::make_shared<ReviewSlot>();
};

TEST_F(ReviewServer, RecordsTheLastSubmissionCleanedUp) {
    Json findings = Json::array({
        {{"summary", "  Injection in search  "},
         {"detail", " Quote it. "},
         {"severity", "high"},
         {"blocking", true},
         {"path", "  src/db.rs "},
         {"line", 12},
         {"score", 9}},
        {{"summary", " \n "}, {"severity", "low"}, {"blocking", false}},
        {{"summary", "No test"}, {"severity", "medium"}, {"blocking", false}, {"path", "   "}, {"line", 5}},
        Json::array({"Slow query", "", "low", false, "src/q.rs"}),
    });
    // One good submission, then six to refuse: null findings, an unknown severity, a line of
    // 4294967296 (one more than 32 unsigned bits hold), a negative line, a null detail and a
    // missing summary. As the refused ones come last, the review read at the end also shows that
    // they leave the accepted one in place.
    Json out = client(Json::array({
        Json{{"list", true}},
        submit({{"summary", " Mostly sound. "}, {"findings", findings}, {"score", 1}}),
        submit({{"summary", "x"}, {"findings", nullptr}}),
        submit(
            {{"summary", "x"},
             {"findings", Json::array({{{"summary", "a"}, {"severity", "critical"}, {"blocking", true}}})}}),
        submit({{"summary", "x"},
                {"findings", Json::array({{{"summary", "a"},
                                           {"severity", "low"},
                                           {"blocking", true},
                                           {"path", "a"},
                                           {"line", 4294967296}}})}}),
        submit({{"summary", "x"},
                {"findings", Json::array({{{"summary", "a"},
                                           {"severity", "low"},
                                           {"blocking", true},
                                           {"path", "a"},
                                           {"line", -1}}})}}),
        submit({{"summary", "x"},
                {"findings",
                 Json::array(
                     {{{"summary", "a"}, {"severity", "low"}, {"blocking", true}, {"detail", nullptr}}})}}),
        submit({{"findings", Json::array()}}),
    }));
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["server"]["name"], "tolvane");
    EXPECT_EQ(out["instructions"],
              "Tools for reporting back to Tolvane, the task board running this review.");
    const Json& steps = out["steps"];
    const Json& tools = steps[0]["tools"];
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0]["name"], "submit_review");
    EXPECT_EQ(tools[0]["description"], SUBMIT_REVIEW);
    Json schema = tools[0]["inputSchema"];
    EXPECT_EQ(schema["title"], "SubmitReview");
    // `findings` may be left out, as the next test does, but null is refused.
    EXPECT_EQ(schema["required"], Json::array({"summary"}));
    EXPECT_EQ(schema["$defs"]["ReportedFinding"]["required"],
              Json::array({"summary", "severity", "blocking"}));
    Json finding = schema["$defs"]["ReportedFinding"]["properties"];
    EXPECT_EQ(finding["detail"]["default"], "");
    EXPECT_EQ(finding["path"]["default"], nullptr);
    EXPECT_EQ(finding["line"]["default"], nullptr);
    EXPECT_EQ(finding["severity"]["description"],
              "How much it matters: high (wrong, unsafe or likely to break), medium (worth fixing,\nthough "
              "it works) or "
              "low (minor)");
    Json severity = schema["$defs"]["Severity"];
    EXPECT_EQ(severity["description"], "How much a finding matters");
    ASSERT_EQ(severity["oneOf"].size(), 3u);
    EXPECT_EQ(severity["oneOf"][0]["const"], "high");
    EXPECT_EQ(severity["oneOf"][2]["description"], "Minor");

    EXPECT_EQ(steps[1]["result"]["content"][0]["text"],
              "\"Your review has been recorded. End your turn now.\"");
    EXPECT_EQ(steps[1]["result"]["isError"], false);
    // The refused submissions are protocol errors, not results with `isError` set. The trace says
    // which one failed.
    for (int i = 2; i <= 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i]["error"]["code"], protocol::INTERNAL_ERROR) << steps[i].dump();
    }
    EXPECT_EQ(steps[7]["error"]["data"], "missing field `summary`");

    auto review = slot->take();
    ASSERT_TRUE(review.has_value());
    EXPECT_EQ(review->summary, "Mostly sound.");
    std::vector<Finding> expected = {
        Finding{"Injection in search", "Quote it.", Severity::High, true, "src/db.rs", 12},
        Finding{"No test", "", Severity::Medium, false},
        Finding{"Slow query", "", Severity::Low, false, "src/q.rs"},
    };
    EXPECT_EQ(review->findings, expected);
    EXPECT_FALSE(slot->take().has_value());
}

TEST_F(ReviewServer, ALaterSubmissionReplacesTheEarlier) {
    Json three = Json::array();
    for (int i = 0; i < 3; ++i)
        three.push_back({{"summary", "f" + std::to_string(i)}, {"severity", "low"}, {"blocking", true}});
    Json out = client(
        Json::array({submit({{"summary", "First"}, {"findings", three}}), submit({{"summary", "  \n  "}})}));
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["steps"][0]["result"]["content"][0]["text"],
              out["steps"][1]["result"]["content"][0]["text"]);
    auto review = slot->take();
    ASSERT_TRUE(review.has_value());
    // The three findings are gone, so the second review replaces the first whole and isn't merged
    // into it. A blank summary is accepted for a review and trimmed to an empty one, while a
    // finding with a blank summary is dropped.
    EXPECT_EQ(*review, (checks::Review{"", {}}));
}

}  // namespace
}  // namespace tolvane::agent::tools
