#include "agent/tools/review.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "process/process.hpp"
#include "support/async_run.hpp"
#include "support/node_tools.hpp"

namespace tolvane::agent::tools {
namespace {

using protocol::Json;
using namespace tolvane::models;

// Serves the review tool on loopback and drives it with the real MCP client.
class ReviewServer : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = protocol::McpListener::start(io.get_executor());
        ASSERT_TRUE(started.has_value());
        listener = *started;
        entry = listener->serve(review_server(slot), "review");
    }

    Json client(const Json& steps) {
        auto command = process::Command::make(
            testing::node_executable().string(),
            {(testing::node_script_dir() / "mcp_client.mjs").string(), entry.url, steps.dump()});
        for (auto& [name, value] : testing::node_env()) command.set(name, value);
        std::optional<std::expected<process::RunOutput, std::error_code>> ran;
        std::atomic<bool> done{false};
        std::thread thread([&] {
            ran.emplace(process::run_until(command, std::chrono::seconds(60)));
            done = true;
        });
        bool ended = testing::run_until(
            io, [&] { return done.load(); }, std::chrono::seconds(90));
        thread.join();
        EXPECT_TRUE(ended);
        if (!ran || !*ran || !(*ran)->finished) return Json();
        Json out = Json::parse((*ran)->out);
        EXPECT_FALSE(out.contains("failure")) << out.dump(2);
        return out;
    }

    static Json call(Json arguments) {
        return Json{{"call", "submit_review"}, {"arguments", std::move(arguments)}};
    }

    boost::asio::io_context io;
    std::shared_ptr<ReviewSlot> slot = std::make_shared<ReviewSlot>();
    std::shared_ptr<protocol::McpListener> listener;
    protocol::McpServerEntry entry;
};

TEST_F(ReviewServer, RecordsTheLastSubmissionCleanedUp) {
    ASSERT_FALSE(testing::node_tools_missing().has_value()) << *testing::node_tools_missing();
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
    Json out = client(Json::array({
        Json{{"list", true}},
        call({{"summary", " Mostly sound. "}, {"findings", findings}, {"score", 1}}),
        call({{"summary", "x"}, {"findings", nullptr}}),
        call({{"summary", "x"},
              {"findings", Json::array({{{"summary", "a"}, {"severity", "critical"}, {"blocking", true}}})}}),
        call({{"summary", "x"},
              {"findings", Json::array({{{"summary", "a"},
                                         {"severity", "low"},
                                         {"blocking", true},
                                         {"path", "a"},
                                         {"line", 4294967296}}})}}),
        call({{"summary", "x"},
              {"findings",
               Json::array(
                   {{{"summary", "a"}, {"severity", "low"}, {"blocking", true}, {"detail", nullptr}}})}}),
        call({{"findings", Json::array()}}),
    }));
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["server"]["name"], "tolvane");
    EXPECT_EQ(out["instructions"],
              "Tools for reporting back to Tolvane, the task board running this review.");
    const Json& steps = out["steps"];
    const Json& tools = steps[0]["tools"];
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0]["name"], "submit_review");
    Json schema = tools[0]["inputSchema"];
    EXPECT_EQ(schema["title"], "SubmitReview");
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
    for (int i = 2; i <= 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i]["error"]["code"], protocol::INTERNAL_ERROR) << steps[i].dump();
    }
    EXPECT_EQ(steps[6]["error"]["data"], "missing field `summary`");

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
    ASSERT_FALSE(testing::node_tools_missing().has_value()) << *testing::node_tools_missing();
    Json three = Json::array();
    for (int i = 0; i < 3; ++i)
        three.push_back({{"summary", "f" + std::to_string(i)}, {"severity", "low"}, {"blocking", true}});
    Json out = client(
        Json::array({call({{"summary", "First"}, {"findings", three}}), call({{"summary", "  \n  "}})}));
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["steps"][0]["result"]["content"][0]["text"],
              out["steps"][1]["result"]["content"][0]["text"]);
    auto review = slot->take();
    ASSERT_TRUE(review.has_value());
    EXPECT_EQ(*review, (checks::Review{"", {}}));
}

}  // namespace
}  // namespace tolvane::agent::tools
