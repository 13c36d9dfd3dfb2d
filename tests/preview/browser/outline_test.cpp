#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "preview/browser/helpers.hpp"
#include "preview/browser/page.hpp"

namespace tolvane::preview::browser {
namespace {

// An accessibility node as Chromium gives it.
Json node(std::string id, std::string role, std::string name = "", std::vector<std::string> children = {}) {
    Json out = Json::object();
    out["nodeId"] = id;
    out["ignored"] = false;
    out["role"] = {{"type", "role"}, {"value", role}};
    if (!name.empty()) out["name"] = {{"type", "computedString"}, {"value", name}};
    out["childIds"] = children;
    return out;
}

Json with(Json n, std::string_view key, Json value) {
    n[std::string(key)] = std::move(value);
    return n;
}

TEST(Outline, WritesRolesNamesRefsAndValuesLeavingOutWhatSaysNothing) {
    struct Case {
        const char* name;
        Json nodes;
        std::string outline;
    };
    const Case cases[] = {
        {"no nodes", Json::array(), ""},
        {"no list", Json(5), ""},
        {"a sign-in page",
         Json::array(
             {node("1", "RootWebArea", "Sign in", {"2", "3", "4"}), node("2", "heading", "Sign in", {"5"}),
              with(with(node("3", "textbox", "Email"), "backendDOMNodeId", 12), "value",
                   {{"type", "string"}, {"value", "me@example.com"}}),
              with(node("4", "button", "Go"), "backendDOMNodeId", 15), node("5", "StaticText", "Sign in")}),
         "- RootWebArea \"Sign in\"\n  - heading \"Sign in\"\n  - textbox \"Email\" [ref=12] "
         "value=\"me@example.com\"\n"
         "  - button \"Go\" [ref=15]"},
        {"an unnamed container gives its place to its children",
         Json::array({node("1", "RootWebArea", "", {"2"}), node("2", "generic", "", {"3", "4"}),
                      node("3", "link", "Home"), node("4", "generic", "Named box")}),
         "- RootWebArea\n  - link \"Home\"\n  - generic \"Named box\""},
        {"text that repeats its container's name, or names another, under a heading",
         Json::array({node("1", "heading", "Title", {"2", "3"}), node("2", "StaticText", "Title"),
                      node("3", "StaticText", "Subtitle")}),
         "- heading \"Title\"\n  - StaticText \"Subtitle\""},
        {"the inherited name passes through unnamed containers",
         Json::array({node("1", "heading", "Title", {"2"}), node("2", "generic", "", {"3"}),
                      node("3", "StaticText", "Title")}),
         "- heading \"Title\""},
        {"inline boxes that repeat their text",
         Json::array({node("1", "button", "Go", {"2"}), node("2", "StaticText", "Go", {"3", "4"}),
                      node("3", "InlineTextBox", "Go"), node("4", "InlineTextBox", "Other")}),
         "- button \"Go\"\n  - InlineTextBox \"Other\""},
        {"named text at the root is written; unnamed text is not",
         Json::array({node("1", "StaticText", "Alone", {"2"}), node("2", "StaticText", "")}),
         "- StaticText \"Alone\""},
        {"ignored nodes pass their children up",
         Json::array({with(node("1", "none", "Hidden", {"2"}), "ignored", true), node("2", "button", "Ok")}),
         "- button \"Ok\""},
        {"a button without a node id has no ref; a heading never has one",
         Json::array({node("1", "RootWebArea", "", {"2", "3"}), node("2", "button", "Plain"),
                      with(node("3", "heading", "Head"), "backendDOMNodeId", 9)}),
         "- RootWebArea\n  - button \"Plain\"\n  - heading \"Head\""},
        {"names are trimmed and written in quoted form",
         Json::array({node("1", "link", "  say \"hi\"\nthere\t ")}), R"(- link "say \"hi\"\nthere")"},
        {"an empty value shows nothing",
         Json::array({with(with(node("1", "textbox", "Empty"), "backendDOMNodeId", 3), "value",
                           {{"type", "string"}, {"value", ""}})}),
         "- textbox \"Empty\" [ref=3]"},
        {"malformed fields count as empty and unknown children are skipped",
         Json::array({with(with(node("1", "list", "", {"9", "2"}), "childIds", Json::array({"9", 4, "2"})),
                           "role", {{"value", "list"}}),
                      with(node("2", "listitem", "One"), "name", {{"value", 7}}), Json::array({1, 2})}),
         "- list\n  - listitem"},
        {"a later node with the same id replaces the earlier",
         Json::array(
             {node("1", "RootWebArea", "", {"2"}), node("2", "button", "Old"), node("2", "button", "New")}),
         "- RootWebArea\n  - button \"New\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outline_of(c.nodes), c.outline);
    }
}

TEST(Outline, IsCutAtFiveHundredLines) {
    Json nodes = Json::array();
    std::vector<std::string> children;
    for (int i = 0; i < 1233; ++i) children.push_back("n" + std::to_string(i));
    nodes.push_back(node("root", "list", "All", children));
    for (int i = 0; i < 1233; ++i)
        nodes.push_back(node("n" + std::to_string(i), "listitem", "Item " + std::to_string(i)));

    std::string outline = outline_of(nodes);
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        auto end = outline.find('\n', start);
        lines.push_back(outline.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 501u);
    EXPECT_EQ(lines[0], "- list \"All\"");
    EXPECT_EQ(lines[499], "  - listitem \"Item 498\"");
    EXPECT_EQ(lines[500], "… (734 more lines)");
}

TEST(Outline, ADeeplyNestedPageIsWrittenWhole) {
    constexpr int depth = 50000;
    Json nodes = Json::array();
    for (int i = 0; i < depth; ++i)
        nodes.push_back(
            node(std::to_string(i), i == depth - 1 ? "button" : "generic", "", {std::to_string(i + 1)}));
    EXPECT_EQ(outline_of(nodes), "- button");
}

TEST(Outline, AMalformedTreeThatLeadsBackToANodeEndsAndWritesEachNodeOnce) {
    struct Case {
        const char* name;
        Json nodes;
        std::string outline;
    };
    const Case cases[] = {
        {"a child that is its own parent",
         Json::array({node("1", "main", "Main", {"2"}), node("2", "button", "Loop", {"2", "1"})}),
         "- main \"Main\"\n  - button \"Loop\""},
        {"a longer cycle",
         Json::array({node("1", "list", "A", {"2"}), node("2", "listitem", "B", {"3"}),
                      node("3", "listitem", "C", {"1"})}),
         "- list \"A\"\n  - listitem \"B\"\n    - listitem \"C\""},
        {"one node listed under two parents",
         Json::array({node("1", "main", "", {"2", "3"}), node("2", "list", "L", {"4"}),
                      node("3", "list", "M", {"4"}), node("4", "link", "Shared")}),
         "- main\n  - list \"L\"\n    - link \"Shared\"\n  - list \"M\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outline_of(c.nodes), c.outline);
    }
}

class RealOutline : public testing::WithChromium {};

TEST_F(RealOutline, ASignInPageReadsAsItsElementsWithRefs) {
    testing::PageServer server(
        std::map<std::string, std::string>{{"/",
                                            "<!doctype html><title>Sign in</title><h1>Sign in</h1>"
                                            "<div><label for=email>Email</label> <input id=email></div>"
                                            "<p><button>Go</button></p>"}});
    auto page = browser_->open(server.url("/"), 800, 600);
    ASSERT_TRUE(page) << page.error().text();
    ASSERT_TRUE((*page)->evaluate("email.value = 'me'; 1"));
    auto outline = (*page)->outline();
    ASSERT_TRUE(outline) << outline.error().text();
    EXPECT_THAT(*outline, ::testing::MatchesRegex(
                              "- RootWebArea \"Sign in\"\n"
                              "  - heading \"Sign in\"\n"
                              "(  - LabelText\n    - StaticText \"Email\"\n|  - StaticText \"Email\"\n)?"
                              "  - textbox \"Email\" \\[ref=[0-9]+\\] value=\"me\"\n"
                              "(    - StaticText \"me\"\n)?"
                              "  - button \"Go\" \\[ref=[0-9]+\\]"))
        << *outline;
}

}  // namespace
}  // namespace tolvane::preview::browser
