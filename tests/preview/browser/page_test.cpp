#include "preview/browser/page.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "preview/browser/helpers.hpp"

namespace tolvane::preview::browser {
namespace {

using ::testing::HasSubstr;
using testing::holds_within;
using testing::PageServer;
using testing::png_size;
using ::testing::StartsWith;

std::map<std::string, std::string> pages() {
    return {
        {"/", "<!doctype html><title>Home</title><h1>Welcome</h1>"},
        {"/other", "<!doctype html><title>Other</title><p>Elsewhere</p>"},
        {"/tall", "<!doctype html><body style='margin:0'><div style='height:10000px'>tall</div>"},
        {"/later",
         "<!doctype html><title>Later</title><p id=p>Saving</p>"
         "<script>setTimeout(() => { p.textContent = 'Saved \"it\" \\\\ done'; }, 200)</script>"},
    };
}

class RealPage : public testing::WithChromium {
  protected:
    std::shared_ptr<Page> open(std::string_view path, std::uint32_t width = 1280, std::uint32_t height = 800,
                               const std::optional<std::string>& context = std::nullopt) {
        auto page = browser_->open(server_.url(path), width, height, context);
        if (!page) throw std::runtime_error(page.error().text());
        return *page;
    }
    // How many tabs Chromium has open.
    std::size_t tabs() {
        auto targets =
            browser_->connection()->call_within(std::nullopt, "Target.getTargets", Json::object(), 10);
        if (!targets) return 0;
        std::size_t count = 0;
        for (const Json& target : (*targets)["targetInfos"])
            if (target["type"] == "page") ++count;
        return count;
    }

    PageServer server_{pages()};
};

TEST_F(RealPage, OpensAnAddressAndRunsScripts) {
    auto page = open("/");
    EXPECT_EQ(page->url().value_or("?"), server_.url("/"));
    EXPECT_FALSE(page->session().empty());
    EXPECT_FALSE(page->target().empty());
    EXPECT_FALSE(page->is_closed());

    struct Case {
        const char* script;
        const char* value;  // JSON; empty when the script fails
        const char* error;  // the failure's beginning
    };
    const Case cases[] = {
        {"1 + 2", "3", ""},
        {"document.title", R"("Home")", ""},
        {"undefined", "null", ""},
        {"new Promise(done => setTimeout(() => done({ready: true}), 50))", R"({"ready":true})", ""},
        {"throw new Error('boom')", "", "the script failed: Error: boom"},
        {"Promise.reject(new TypeError('late'))", "", "the script failed: TypeError: late"},
        {"throw 'plain words'", "", "the script failed: "},
        {"this is not a script", "", "the script failed: SyntaxError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        auto got = page->evaluate(c.script);
        if (*c.value != '\0') {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(got->dump(), c.value);
        } else {
            ASSERT_FALSE(got);
            EXPECT_THAT(got.error().text(), StartsWith(c.error));
        }
    }

    ASSERT_TRUE(page->navigate(server_.url("/other")));
    EXPECT_EQ(page->evaluate("document.title").value_or(nullptr), "Other");
    ASSERT_TRUE(page->evaluate("window.mark = 1"));
    ASSERT_TRUE(page->reload());
    EXPECT_EQ(page->evaluate("typeof window.mark").value_or(nullptr), "undefined");
}

TEST_F(RealPage, AnAddressThatCantBeReachedFailsWithChromiumsReason) {
    auto page = open("/");
    std::string nowhere = [] {
        // A port that was free a moment ago: nothing listens there now.
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
    }();
    auto shown = page->navigate(nowhere);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text(), "can't open " + nowhere + ": net::ERR_CONNECTION_REFUSED");

    std::size_t before = tabs();
    auto opened = browser_->open(nowhere, 800, 600);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), shown.error().text());
    // The tab that was opened for it is closed again.
    EXPECT_TRUE(holds_within([&] { return tabs() == before; }));
}

TEST_F(RealPage, WaitsForTextTheScriptQuotesSafely) {
    auto page = open("/later");
    EXPECT_TRUE(page->wait_for_text("Saved \"it\" \\ done", std::chrono::seconds(5)));
    auto missing = page->wait_for_text("Nope \"x\"", std::chrono::milliseconds(300));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), R"("Nope \"x\"" didn't appear within 0.3s)");
}

TEST_F(RealPage, LettingGoOfAPageClosesItsTabAndEndsItsNavigations) {
    auto page = open("/");
    auto kept = open("/other");
    EXPECT_EQ(tabs(), 3u);  // the first blank tab besides these two
    auto navigations = page->navigations();
    page.reset();
    EXPECT_TRUE(holds_within([&] { return tabs() == 2; }));
    EXPECT_TRUE(navigations.ended());
    EXPECT_EQ(kept->url().value_or(""), server_.url("/other"));
}

TEST_F(RealPage, TracksTheMainFramesNavigationsUntilTheNextCall) {
    auto page = open("/");
    auto first = page->navigations();
    ASSERT_TRUE(page->navigate(server_.url("/other")));
    auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(5); };
    EXPECT_EQ(first.receive_until(deadline()), server_.url("/other"));
    ASSERT_TRUE(page->evaluate("history.pushState({}, '', '/moved'); 1"));
    EXPECT_EQ(first.receive_until(deadline()), server_.url("/moved"));
    // A frame inside the page is no navigation of the page.
    ASSERT_TRUE(
        page->evaluate("new Promise(done => { const f = document.createElement('iframe');"
                       " f.onload = () => done(1); f.src = '/'; document.body.append(f); })"));

    auto second = page->navigations();
    EXPECT_EQ(first.receive_until(deadline()), std::nullopt);
    EXPECT_TRUE(first.ended());
    ASSERT_TRUE(page->navigate(server_.url("/")));
    EXPECT_EQ(second.receive_until(deadline()), server_.url("/"));
}

TEST_F(RealPage, EachContextKeepsItsOwnCookies) {
    auto context = browser_->create_context();
    ASSERT_TRUE(context) << context.error().text();
    auto inside = open("/", 800, 600, *context);
    ASSERT_TRUE(inside->evaluate("document.cookie = 'who=inside'; 1"));
    auto outside = open("/", 800, 600);
    auto again = open("/other", 800, 600, *context);
    EXPECT_EQ(outside->evaluate("document.cookie").value_or(nullptr), "");
    EXPECT_EQ(again->evaluate("document.cookie").value_or(nullptr), "who=inside");
}

TEST_F(RealPage, CookiesListedInOneContextCanBeSetInAnother) {
    auto first = browser_->create_context();
    ASSERT_TRUE(first) << first.error().text();
    auto page = open("/", 800, 600, *first);
    ASSERT_TRUE(page->evaluate("document.cookie = 'kept=1; max-age=3600'; document.cookie = 'session=2'; 1"));
    auto listed = browser_->cookies(*first);
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 2u);

    auto second = browser_->create_context();
    ASSERT_TRUE(second) << second.error().text();
    auto empty = browser_->cookies(*second);
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_TRUE(empty->empty());
    ASSERT_TRUE(browser_->set_cookies(*second, *listed));
    auto restored = open("/other", 800, 600, *second);
    EXPECT_EQ(restored->evaluate("document.cookie.split('; ').sort().join('; ')").value_or(nullptr),
              "kept=1; session=2");

    auto unknown = browser_->cookies("no-such-context");
    ASSERT_FALSE(unknown);
    EXPECT_THAT(unknown.error().text(), StartsWith("Storage.getCookies: "));
}

TEST(CookieParam, KeepsWhatSetsACookieAndTheExpiryOfLastingOnesOnly) {
    struct Case {
        const char* name;
        const char* cookie;
        const char* param;
    };
    const Case cases[] = {
        {"a lasting cookie",
         R"({"name":"a","value":"1","domain":"127.0.0.1","path":"/","expires":1800000000.5,"size":2,"httpOnly":false,)"
         R"("secure":false,"session":false,"sameSite":"Lax","priority":"Medium","sameParty":false,)"
         R"("sourceScheme":"NonSecure","sourcePort":8080,"partitionKey":{"topLevelSite":"x","hasCrossSiteAncestor":false}})",
         R"({"name":"a","value":"1","domain":"127.0.0.1","path":"/","secure":false,"httpOnly":false,"sameSite":"Lax",)"
         R"("priority":"Medium","sameParty":false,"sourceScheme":"NonSecure","sourcePort":8080,)"
         R"("partitionKey":{"topLevelSite":"x","hasCrossSiteAncestor":false},"expires":1800000000.5})"},
        {"a session cookie", R"({"name":"s","value":"2","expires":-1,"session":true})",
         R"({"name":"s","value":"2"})"},
        {"an expiry that is no number", R"({"name":"t","expires":"soon"})", R"({"name":"t"})"},
        {"a null expiry and null members", R"({"name":"u","domain":null,"expires":null})", R"({"name":"u"})"},
        {"no session flag", R"({"value":"v","expires":5})", R"({"value":"v","expires":5})"},
        {"no object", "7", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cookie_param(Json::parse(c.cookie)).dump(), c.param);
    }
}

TEST_F(RealPage, CapturesTheViewportAndTheWholePageUpToItsLimit) {
    auto page = open("/tall", 640, 480);
    auto shot = page->capture_at(1);
    ASSERT_TRUE(shot) << shot.error().text();
    EXPECT_EQ(png_size(*shot), std::make_pair(640u, 480u));

    auto whole = page->screenshot_whole(300);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(png_size(*whole), std::make_pair(300u, 4000u));
    // The viewport keeps the size it was given.
    EXPECT_EQ(page->evaluate("[innerWidth, innerHeight]").value_or(nullptr).dump(), "[300,4000]");
}

TEST(Capture, AScreenshotReplyWithoutImageDataFailsRatherThanGivingNoBytes) {
    struct Case {
        const char* name;
        Json shot;  // Chromium's answer to the capture
        bool ok;
    };
    const Case cases[] = {
        {"no data", Json::object(), false},
        {"data that is no text", Json{{"data", 5}}, false},
        {"empty data", Json{{"data", ""}}, false},
        {"an image", Json{{"data", "iVBORw0KGgo="}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeDevTools fake([&](const Json& m) -> std::vector<std::string> {
            if (m["method"] == "Page.getLayoutMetrics")
                return {testing::reply(
                    m, Json{{"cssVisualViewport",
                             {{"pageX", 0}, {"pageY", 0}, {"clientWidth", 10}, {"clientHeight", 10}}}})};
            if (m["method"] == "Page.captureScreenshot") return {testing::reply(m, c.shot)};
            return {testing::reply(m)};
        });
        auto connection = fake.connect();
        Page page(connection, "S", "T", 1.0f);
        auto shot = page.capture_at(1);
        if (c.ok) {
            ASSERT_TRUE(shot) << shot.error().text();
            EXPECT_EQ(*shot, "\x89PNG\r\n\x1a\n");
        } else {
            ASSERT_FALSE(shot);
            EXPECT_EQ(shot.error().text(), "Chromium's screenshot held no image");
        }
    }
}

TEST_F(RealPage, StreamsFramesToTheLatestCallbackUntilStopped) {
    auto page = open("/", 400, 300);
    std::atomic<int> old_frames{0}, frames{0};
    std::mutex lock;
    std::string last;
    ASSERT_TRUE(page->start_screencast(400, 300, [&](std::string) { ++old_frames; }));
    ASSERT_TRUE(page->start_screencast(400, 300, [&](std::string bytes) {
        std::lock_guard guard(lock);
        last = std::move(bytes);
        ++frames;
    }));
    int before = old_frames.load();
    // Frames come as the page changes; each is acknowledged, so they keep coming.
    ASSERT_TRUE(
        page->evaluate("let n = 0; window.ticker = setInterval(() => document.body.style.background ="
                       " (n++ % 2) ? 'red' : 'blue', 30); 1"));
    ASSERT_TRUE(holds_within([&] { return frames.load() >= 3; }));
    EXPECT_EQ(old_frames.load(), before);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(last.substr(0, 3), "\xff\xd8\xff");  // a JPEG image
    }
    page->stop_screencast();
    int stopped_at = frames.load();
    page->stop_screencast();  // nothing running: nothing sent
    ASSERT_TRUE(page->evaluate("new Promise(done => setTimeout(() => done(1), 300))"));
    EXPECT_EQ(frames.load(), stopped_at);
}

class RealPageAtScale2 : public RealPage {
    float scale() const override { return 2.0f; }
};

TEST_F(RealPageAtScale2, ScreenshotsHaveDevicePixelsOrOnePerCssPixel) {
    auto page = open("/", 320, 200);
    EXPECT_EQ(page->evaluate("devicePixelRatio").value_or(nullptr), 2);
    auto device = page->capture_at(1);
    ASSERT_TRUE(device) << device.error().text();
    EXPECT_EQ(png_size(*device), std::make_pair(640u, 400u));
    auto css = page->capture_at(0.5f);
    ASSERT_TRUE(css) << css.error().text();
    EXPECT_EQ(png_size(*css), std::make_pair(320u, 200u));
}

}  // namespace
}  // namespace tolvane::preview::browser
