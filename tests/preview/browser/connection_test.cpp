#include "preview/browser/connection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "preview/browser/helpers.hpp"

namespace tolvane::preview::browser {
namespace {

using testing::FakeDevTools;
using testing::reply;

std::shared_ptr<Connection> open_to(const FakeDevTools& fake) {
    return fake.connect();
}

// Answers every call with an empty result.
std::vector<std::string> answer_all(const Json& message) {
    return {reply(message)};
}

TEST(Connection, MessagesAreNumberedFromOneAcrossCallsSendsAndListenersAndWrittenCompactInOrder) {
    FakeDevTools fake(answer_all);
    auto connection = open_to(fake);

    ASSERT_TRUE(connection->call_within(std::nullopt, "Browser.getVersion", Json::object(), 5));
    connection->send("S", "Page.stopScreencast", Json::object());
    (void)connection->listen(std::nullopt, [](const std::string&, const Json&) {});
    ASSERT_TRUE(connection->call_within("S", "DOM.focus", Json{{"backendNodeId", 42}}, 5));
    ASSERT_TRUE(connection->call_within(std::nullopt, "Page.reload", nullptr, 5));

    ASSERT_TRUE(fake.received_at_least(4));
    EXPECT_THAT(fake.received(),
                ::testing::ElementsAre(
                    R"({"id":1,"method":"Browser.getVersion","params":{}})",
                    R"({"id":2,"method":"Page.stopScreencast","params":{},"sessionId":"S"})",
                    R"({"id":4,"method":"DOM.focus","params":{"backendNodeId":42},"sessionId":"S"})",
                    R"({"id":5,"method":"Page.reload","params":{}})"));
}

TEST(Connection, RepliesGiveTheResultOrTheMethodWithChromiumsError) {
    struct Case {
        const char* answer;  // with $ID for the call's id
        const char* result;  // the result's JSON, or empty for a failure
        const char* error;
    };
    const Case cases[] = {
        {R"({"id":$ID,"result":{"value":7}})", R"({"value":7})", ""},
        {R"({"id":$ID})", "null", ""},
        {R"({"id":$ID,"error":{"code":-32000}})", "", "DOM.getBoxModel: unknown error"},
        {R"({"id":$ID,"error":{"code":-32000,"message":"Could not compute box model."}})", "",
         "DOM.getBoxModel: Could not compute box model."},
        {R"({"id":$ID,"error":"broken","result":{}})", "", "DOM.getBoxModel: unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        FakeDevTools fake([&](const Json& message) {
            std::string text = c.answer;
            text.replace(text.find("$ID"), 3, message["id"].dump());
            return std::vector<std::string>{text};
        });
        auto connection = open_to(fake);
        auto got = connection->call_within("S", "DOM.getBoxModel", Json::object(), 5);
        if (*c.result != '\0') {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(got->dump(), Json::parse(c.result).dump());
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.error);
            EXPECT_FALSE(got.error().timed_out);
        }
    }
}

TEST(Connection, ACallGivesUpAtItsLimitAndALateReplyChangesNothing) {
    std::optional<Json> slow;
    FakeDevTools fake([&](const Json& message) -> std::vector<std::string> {
        if (message["method"] == "Slow.method") {
            slow = message;
            return {};
        }
        // The late reply to the slow call comes just before this one's.
        return {reply(*slow, {{"late", true}}), reply(message, {{"late", false}})};
    });
    auto connection = open_to(fake);

    auto timed_out = connection->call_within(std::nullopt, "Slow.method", Json::object(), 1);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().text(), "Chromium didn't answer Slow.method within 1s");
    EXPECT_TRUE(timed_out.error().timed_out);

    auto next = connection->call_within(std::nullopt, "Next.method", Json::object(), 5);
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ((*next)["late"], false);
    EXPECT_FALSE(connection->closed());
}

TEST(Connection, EventsReachOnlyTheListenersOfTheirSessionInOrder) {
    FakeDevTools fake([](const Json& message) {
        return std::vector<std::string>{
            R"({"method":"Page.loadEventFired","params":{"n":1},"sessionId":"A"})",
            R"({"method":"Target.targetCreated","params":{"n":2}})",
            R"({"method":"Page.frameNavigated","sessionId":"B"})",
            R"(not json at all)",
            R"({"params":{"n":3},"sessionId":"A"})",
            R"({"id":999,"result":{}})",
            R"({"method":"Page.domContentEventFired","params":{"n":4},"sessionId":"A"})",
            reply(message),
        };
    });
    auto connection = open_to(fake);
    std::mutex lock;
    std::vector<std::string> seen;
    auto record = [&](std::string who) {
        return [&, who](const std::string& method, const Json& params) {
            std::lock_guard guard(lock);
            seen.push_back(who + " " + method + " " + params.dump());
        };
    };
    (void)connection->listen("A", record("a1"));
    auto removed = connection->listen("A", record("gone"));
    (void)connection->listen("A", record("a2"));
    (void)connection->listen(std::nullopt, record("browser"));
    (void)connection->listen("B", record("b"));
    connection->unlisten(removed);
    connection->unlisten(123456);  // no such listener

    ASSERT_TRUE(connection->call_within(std::nullopt, "Test.emit", Json::object(), 5));
    std::lock_guard guard(lock);
    EXPECT_THAT(seen,
                ::testing::ElementsAre("a1 Page.loadEventFired {\"n\":1}", "a2 Page.loadEventFired {\"n\":1}",
                                       "browser Target.targetCreated {\"n\":2}", "b Page.frameNavigated null",
                                       "a1 Page.domContentEventFired {\"n\":4}",
                                       "a2 Page.domContentEventFired {\"n\":4}"));
}

TEST(Connection, AHandlerMayQueueMessagesWhileItRuns) {
    FakeDevTools fake([](const Json& message) -> std::vector<std::string> {
        if (message["method"] == "Test.emit")
            return {R"({"method":"Page.screencastFrame","params":{"sessionId":5},"sessionId":"S"})",
                    reply(message)};
        return {};
    });
    auto connection = open_to(fake);
    std::weak_ptr<Connection> weak = connection;
    (void)connection->listen("S", [weak](const std::string&, const Json& params) {
        if (auto held = weak.lock())
            held->send("S", "Page.screencastFrameAck", Json{{"sessionId", params["sessionId"]}});
    });
    ASSERT_TRUE(connection->call_within(std::nullopt, "Test.emit", Json::object(), 5));
    ASSERT_TRUE(fake.received_at_least(2));
    EXPECT_EQ(fake.received()[1],
              R"({"id":3,"method":"Page.screencastFrameAck","params":{"sessionId":5},"sessionId":"S"})");
}

TEST(Connection, WhenChromiumGoesAWaitingCallerFailsAtOnceAndSoDoesEveryLaterCall) {
    struct Case {
        std::string_view how;
        const char* reason;
    };
    const Case cases[] = {
        {FakeDevTools::CLOSE, "the browser has closed (Chromium closed the connection)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        FakeDevTools fake([&](const Json& message) -> std::vector<std::string> {
            if (message["method"] == "Test.hangUp") return {std::string(c.how)};
            return {};
        });
        auto connection = open_to(fake);
        EXPECT_EQ(connection->closed_error(), "the browser has closed");
        std::optional<std::expected<Json, BrowserError>> waiting;
        std::thread waiter(
            [&] { waiting = connection->call_within("S", "Page.navigate", Json::object(), 30); });
        ASSERT_TRUE(fake.received_at_least(1));
        connection->send(std::nullopt, "Test.hangUp", Json::object());
        auto started = std::chrono::steady_clock::now();
        waiter.join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        ASSERT_FALSE(*waiting);
        EXPECT_THAT(waiting->error().text(), ::testing::StartsWith(c.reason));
        EXPECT_TRUE(connection->closed());

        auto later = connection->call_within(std::nullopt, "Browser.getVersion", Json::object(), 30);
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error().text(), waiting->error().text());
    }
}

TEST(Connection, LettingGoOfTheLastHolderSendsWhatIsQueuedThenClosesThePipe) {
    FakeDevTools fake([](const Json&) { return std::vector<std::string>{}; });
    auto connection = open_to(fake);
    connection->send(std::nullopt, "Browser.close", Json::object());
    connection.reset();
    EXPECT_TRUE(fake.saw_close());
    ASSERT_EQ(fake.received().size(), 1u);
    EXPECT_EQ(fake.received()[0], R"({"id":1,"method":"Browser.close","params":{}})");
}

TEST(Connection, OpeningFailsPlainlyWithoutPipes) {
    auto none = Connection::open(process::Fd(), process::Fd());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "can't connect to Chromium's DevTools: no pipe to it");
}

TEST(Decode, TakesStandardBase64StrictlyAndAnythingButTextAsNoBytes) {
    struct Case {
        Json data;
        std::optional<std::string> bytes;  // none: refused
    };
    const Case cases[] = {
        {Json(5), ""},
        {Json(nullptr), ""},
        {Json("aGVsbG8="), "hello"},
        {Json("aGVsbG8h"), "hello!"},
        {Json("aGVsbA=="), "hell"},
        {Json(""), ""},
        {Json("+/+/"), "\xfb\xff\xbf"},
        {Json("aGVsbG8"), std::nullopt},  // the closing "=" left out
        {Json("aGVsbA"), std::nullopt},
        {Json("aGVsbG9="), std::nullopt},  // bits after the last byte
        {Json("aGVsbB=="), std::nullopt},
        {Json("aGV-bG8="), std::nullopt},  // the URL-safe alphabet
        {Json("aG=sbG8="), std::nullopt},  // padding inside
        {Json("aGVsbA=a"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.dump());
        auto got = decode(c.data);
        if (c.bytes) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, *c.bytes);
        } else {
            ASSERT_FALSE(got);
            EXPECT_THAT(got.error().text(),
                        ::testing::StartsWith("Chromium sent an image that can't be read: "));
        }
    }
}

TEST(Channel, EndsOnceTheSenderIsGoneAndWhatWasSentIsTaken) {
    auto [sender, receiver] = Channel<std::string>::make();
    sender->send("one");
    EXPECT_FALSE(receiver.ended());
    sender.reset();
    EXPECT_FALSE(receiver.ended());
    EXPECT_EQ(receiver.try_receive(), "one");
    EXPECT_TRUE(receiver.ended());
    EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(5)),
              std::nullopt);
}

}  // namespace
}  // namespace tolvane::preview::browser
