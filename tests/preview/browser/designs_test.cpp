#include "engine/designs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "preview/browser/helpers.hpp"
#include "preview/browser/page.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::preview::browser {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string on_origin(std::string_view path) {
    return std::string(designs::DESIGNS_ORIGIN) + std::string(path);
}

// One paused request for `url`, as Chromium hands it over.
Json paused(std::string_view url) {
    return Json{{"requestId", "interception-7"}, {"request", {{"url", url}, {"method", "GET"}}}};
}

struct Sent {
    std::string method;
    Json params;
};

// Runs the handler on one event and gives what it sent and the problems it added.
std::pair<std::vector<Sent>, std::vector<std::string>> handle(const std::string& method, const Json& params,
                                                              const fs::path& folder) {
    std::vector<Sent> sent;
    Problems problems;
    handle_design_event(method, params, folder, problems, [&](std::string_view call, Json call_params) {
        sent.push_back({std::string(call), call_params});
    });
    return {sent, problems.copy()};
}

Json headers(std::string_view type) {
    return Json::array({Json{{"name", "Content-Type"}, {"value", type}},
                        Json{{"name", "Content-Security-Policy"}, {"value", DESIGN_POLICY}},
                        Json{{"name", "Cache-Control"}, {"value", "no-store"}}});
}

TEST(DesignRequests, AreAnsweredFromTheFolderOrRefusedAndWhatWentWrongIsListed) {
    TempDir temp;
    fs::path folder = temp / "designs";
    write(folder / "work" / "export" / "index.html", "<p>hi</p>");
    write(folder / "work" / "export" / "style.css", "p{color:red}");
    fs::create_directories(folder / "work" / "export" / "images");
    write(temp / "secret.txt", "not the design's");
    fs::create_symlink(temp / "secret.txt", folder / "work" / "export" / "leak.css");

    const Json refused = Json{{"requestId", "interception-7"}, {"errorReason", "BlockedByClient"}};
    auto missing = [] {
        return Json{{"requestId", "interception-7"},
                    {"responseCode", 404},
                    {"responseHeaders", headers("text/plain; charset=utf-8")},
                    {"body", ""}};
    };
    struct Case {
        const char* name;
        std::string url;
        std::string method;  // what is sent back
        Json params;
        std::vector<std::string> problems;
    };
    const std::string font = "https://fonts.example.com/inter.woff2";
    const std::string lookalike = "http://designs.tolvane.localhost.example.com/work/export/style.css";
    const Case cases[] = {
        {"a stylesheet of the folder",
         on_origin("/work/export/style.css"),
         "Fetch.fulfillRequest",
         Json{{"requestId", "interception-7"},
              {"responseCode", 200},
              {"responseHeaders", headers(designs::media_type("style.css"))},
              {"body", "cHtjb2xvcjpyZWR9"}},
         {}},
        {"a page with a query",
         on_origin("/work/export/index.html?state=2#top"),
         "Fetch.fulfillRequest",
         Json{{"requestId", "interception-7"},
              {"responseCode", 200},
              {"responseHeaders", headers(designs::media_type("index.html"))},
              {"body", "PHA+aGk8L3A+"}},
         {}},
        {"a font from another host",
         font,
         "Fetch.failRequest",
         refused,
         {font + " was refused: a design loads only its own files; copy what it needs into its folder"}},
        {"a host that only begins like the origin",
         lookalike,
         "Fetch.failRequest",
         refused,
         {lookalike + " was refused: a design loads only its own files; copy what it needs into its folder"}},
        {"a missing image",
         on_origin("/work/export/logo.png"),
         "Fetch.fulfillRequest",
         missing(),
         {on_origin("/work/export/logo.png") + " isn't one of the design's files"}},
        {"a folder",
         on_origin("/work/export/images"),
         "Fetch.fulfillRequest",
         missing(),
         {on_origin("/work/export/images") + " isn't one of the design's files"}},
        {"a way out of the folder",
         on_origin("/work/../../secret.txt"),
         "Fetch.fulfillRequest",
         missing(),
         {on_origin("/work/../../secret.txt") + " isn't one of the design's files"}},
        {"a link out of the folder",
         on_origin("/work/export/leak.css"),
         "Fetch.fulfillRequest",
         missing(),
         {on_origin("/work/export/leak.css") + " isn't one of the design's files"}},
        {"the favicon", on_origin("/favicon.ico"), "Fetch.fulfillRequest", missing(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [sent, problems] = handle("Fetch.requestPaused", paused(c.url), folder);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, c.method);
        EXPECT_EQ(sent[0].params.dump(), c.params.dump());
        EXPECT_EQ(problems, c.problems);
    }
}

// A page that logs errors without end, left open, keeps the first of them: up to the budget, the text
// that reaches it whole, and nothing after.
TEST(DesignEvents, APageThatNeverStopsLoggingKeepsTheFirstOfItsProblems) {
    Problems problems;
    const std::string error(64 * 1024, 'e');
    auto log = [&](std::size_t n) {
        Json params{{"type", "error"}, {"args", Json::array({Json{{"value", error + std::to_string(n)}}})}};
        handle_design_event("Runtime.consoleAPICalled", params, "/nowhere", problems,
                            [](std::string_view, Json) {});
    };
    for (std::size_t n = 0; n < 1000; ++n) log(n);
    auto kept = problems.copy();
    const std::size_t each = ("The page logged an error: " + error + "0").size();
    ASSERT_EQ(kept.size(), (Problems::KEPT_BYTES + each - 1) / each);
    EXPECT_EQ(kept.front(), "The page logged an error: " + error + "0");
    EXPECT_EQ(kept.back(), "The page logged an error: " + error + std::to_string(kept.size() - 1));
}

TEST(DesignEvents, ScriptFailuresConsoleErrorsAndErrorLogEntriesBecomeProblems) {
    TempDir temp;
    struct Case {
        const char* name;
        std::string method;
        Json params;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"an exception with its description",
         "Runtime.exceptionThrown",
         Json{{"exceptionDetails",
               {{"text", "Uncaught"},
                {"exception", {{"description", "TypeError: x is undefined\n    at a"}}}}}},
         {"The page's script failed: TypeError: x is undefined\n    at a"}},
        {"an exception with its text only",
         "Runtime.exceptionThrown",
         Json{{"exceptionDetails", {{"text", "Uncaught"}, {"exception", {{"value", 3}}}}}},
         {"The page's script failed: Uncaught"}},
        {"an exception with neither",
         "Runtime.exceptionThrown",
         Json{{"exceptionDetails", {{"text", 5}}}},
         {"The page's script failed: an exception"}},
        {"a console error of a text and a number",
         "Runtime.consoleAPICalled",
         Json{{"type", "error"},
              {"args", Json::array({Json{{"type", "string"}, {"value", "failed:"}},
                                    Json{{"type", "number"}, {"value", 42}, {"description", "42"}},
                                    Json{{"type", "object"}}})}},
         {"The page logged an error: failed: 42 "}},
        {"a console warning",
         "Runtime.consoleAPICalled",
         Json{{"type", "warning"}, {"args", Json::array({Json{{"value", "careful"}}})}},
         {}},
        {"an error log entry",
         "Log.entryAdded",
         Json{{"entry", {{"level", "error"}, {"text", "Failed to load resource: 404"}}}},
         {"Failed to load resource: 404"}},
        {"an error log entry about the favicon",
         "Log.entryAdded",
         Json{{"entry", {{"level", "error"}, {"text", "GET http://x/favicon.ico 404"}}}},
         {}},
        {"an error log entry without text", "Log.entryAdded", Json{{"entry", {{"level", "error"}}}}, {""}},
        {"an error log entry for the favicon's address",
         "Log.entryAdded",
         Json{{"entry",
               {{"level", "error"},
                {"text", "Failed to load resource: the server responded with a status of 404 (Not Found)"},
                {"url", on_origin("/favicon.ico")}}}},
         {}},
        {"a load from elsewhere that the policy stopped",
         "Log.entryAdded",
         Json{{"entry",
               {{"level", "error"},
                {"text",
                 "Loading the font 'https://fonts.example.com/a.woff2' violates the following Content "
                 "Security Policy directive: \"font-src 'self' data:\". The action has been blocked."}}}},
         {"https://fonts.example.com/a.woff2 was refused: a design loads only its own files; copy what it "
          "needs into its folder"}},
        {"a policy entry naming no address",
         "Log.entryAdded",
         Json{{"entry",
               {{"level", "error"},
                {"text",
                 "Executing inline event handler violates the following Content Security Policy "
                 "directive 'script-src'"}}}},
         {"Executing inline event handler violates the following Content Security Policy directive "
          "'script-src'"}},
        {"a warning log entry",
         "Log.entryAdded",
         Json{{"entry", {{"level", "warning"}, {"text", "slow"}}}},
         {}},
        {"another event", "Page.loadEventFired", Json{{"timestamp", 1}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [sent, problems] = handle(c.method, c.params, temp.path());
        EXPECT_THAT(sent, IsEmpty());
        EXPECT_EQ(problems, c.problems);
    }
}

}  // namespace
}  // namespace tolvane::preview::browser
