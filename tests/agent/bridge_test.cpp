#include "agent/bridge.hpp"

#include <gtest/gtest.h>

namespace tolvane::agent::sandbox_tools {
namespace {

Json with_urls(const std::vector<Json>& urls) {
    Json servers = Json::array();
    for (const auto& url : urls)
        servers.push_back(Json{{"type", "http"}, {"name", "t"}, {"url", url}, {"headers", Json::array()}});
    return Json{{"cwd", "/w"}, {"mcpServers", servers}, {"_meta", {{"a", 1}}}};
}

TEST(PointAtBridge, RewritesLoopbackHttpAddressesOnly) {
    struct Case {
        Json url;
        Json rewritten;  // the url afterwards
        std::optional<std::uint16_t> told;
    };
    const std::string p = "http://127.0.0.1:";
    const Case cases[] = {
        {p + "41234/a1b2", p + "50000/a1b2", 41234},
        {p + "41234", p + "50000", 41234},
        {p + "41234/a/b?x=1", p + "50000/a/b?x=1", 41234},
        {p + "+41234/x", p + "50000/x", 41234},
        {p + "0041234/x", p + "50000/x", 41234},
        {p + "65535/x", p + "50000/x", 65535},
        {p + "0/x", p + "50000/x", 0},
        {p + "-1/x", p + "-1/x", std::nullopt},
        {p + "/x", p + "/x", std::nullopt},
        {p + "", p + "", std::nullopt},
        {p + "+/x", p + "+/x", std::nullopt},
        {p + "70000/x", p + "70000/x", std::nullopt},
        {p + "99999999999999999999/x", p + "99999999999999999999/x", std::nullopt},
        {p + "41a/x", p + "41a/x", std::nullopt},
        {p + "41234?x=1", p + "41234?x=1", std::nullopt},
        {"http://localhost:41234/x", "http://localhost:41234/x", std::nullopt},
        {"https://127.0.0.1:41234/x", "https://127.0.0.1:41234/x", std::nullopt},
        {"HTTP://127.0.0.1:41234/x", "HTTP://127.0.0.1:41234/x", std::nullopt},
        {"http://127.0.0.1/x", "http://127.0.0.1/x", std::nullopt},
        {"http://127.0.0.10:41234/x", "http://127.0.0.10:41234/x", std::nullopt},
        {Json(41234), Json(41234), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.dump());
        Json params = with_urls({c.url});
        Json expected = with_urls({c.rewritten});
        EXPECT_EQ(point_at_bridge(params, 50000), c.told);
        EXPECT_EQ(params, expected);
    }
}

TEST(PointAtBridge, TellsTheLastPortAndLeavesOtherEntriesAlone) {
    Json params = with_urls({"http://127.0.0.1:5000/a", "http://localhost:1/b", "http://127.0.0.1:6000/c"});
    params["mcpServers"].push_back(
        Json{{"name", "by command"}, {"command", "/bin/tool"}, {"args", {"http://127.0.0.1:7000/x"}}});
    params["mcpServers"].push_back("http://127.0.0.1:8000/not-an-object");
    Json expected = params;
    expected["mcpServers"][0]["url"] = "http://127.0.0.1:40000/a";
    expected["mcpServers"][2]["url"] = "http://127.0.0.1:40000/c";
    EXPECT_EQ(point_at_bridge(params, 40000), std::optional<std::uint16_t>(6000));
    EXPECT_EQ(params, expected);
}

TEST(PointAtBridge, ParametersWithoutServersStayAsTheyAre) {
    for (std::string text : {R"({"cwd":"/w"})", R"({"mcpServers":{"url":"http://127.0.0.1:1/x"}})", R"([1])",
                             "null", R"({"mcpServers":[]})"}) {
        SCOPED_TRACE(text);
        Json params = Json::parse(text);
        Json before = params;
        EXPECT_EQ(point_at_bridge(params, 40000), std::nullopt);
        EXPECT_EQ(params, before);
    }
}

}  // namespace
}  // namespace tolvane::agent::sandbox_tools
