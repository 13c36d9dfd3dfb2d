// A server's log view state: taking in output as the status's counter moves, selecting with one, two
// and three clicks, and the selected text across lines.

#include "log_view/server_log.hpp"

#include <gtest/gtest.h>

#include "models/ids.hpp"

namespace {

using tolvane::preview::Workspace;
using tolvane::preview::servers::ServerStatus;
using tolvane_board::server_log::Place;
using tolvane_board::server_log::Selection;
using tolvane_board::server_log::ServerLog;
using tolvane_board::server_log::split_lines;

ServerStatus with_output(std::string output, std::uint64_t counter) {
    ServerStatus s;
    s.name = "web";
    s.output = std::move(output);
    s.output_bytes = counter;
    return s;
}

ServerLog log_of(std::vector<std::string> lines) {
    auto log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    *log.lines = std::move(lines);
    return log;
}

TEST(ServerLog, OutputIsSplitAtLineFeedsAndAFinalOneStartsNoLine) {
    EXPECT_EQ(split_lines(""), std::vector<std::string>{});
    EXPECT_EQ(split_lines("a\nb\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split_lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(ServerLog, GrowingOutputIsAppendedAndKeepsTheSelectionOtherOutputResetsIt) {
    auto log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    log.update(with_output("one\ntwo\n", 8));
    ASSERT_EQ(*log.lines, (std::vector<std::string>{"one", "two"}));
    log.select(0, 0, 3);
    auto kept = log.lines;

    log.update(with_output("one\ntwo\nthree\n", 14));
    EXPECT_EQ(*log.lines, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(log.lines, kept) << "appended in place";
    ASSERT_TRUE(log.selection);
    EXPECT_EQ(log.selected_text(), "one");

    // The same counter: nothing is read again, even if the text differs.
    log.update(with_output("something else\n", 14));
    EXPECT_EQ(log.lines->size(), 3u);

    // The kept tail lost its start: a fresh list, the selection gone.
    log.update(with_output("two\nthree\nfour\n", 19));
    EXPECT_EQ(*log.lines, (std::vector<std::string>{"two", "three", "four"}));
    EXPECT_FALSE(log.selection);

    // A counter that went back (a restarted server): a fresh list too.
    log.select(1, 0, 3);
    log.update(with_output("two\nthree\nfour\nfive\n", 3));
    EXPECT_FALSE(log.selection);
    EXPECT_EQ(log.lines->size(), 4u);
}

// Output that grew is appended only when the lines already taken in start it exactly; a last line that
// went on, or one that changed, makes a fresh list.
TEST(ServerLog, GrownOutputIsAppendedOnlyWhenItStartsWithTheLinesTakenIn) {
    struct Case {
        const char* first;
        const char* then;
        std::vector<std::string> lines;
        bool appended;
    };
    const std::vector<Case> cases{
        {"one\ntwo\n", "one\ntwo\nthree", {"one", "two", "three"}, true},
        {"one\ntwo", "one\ntwo\nthree\n", {"one", "two", "three"}, true},
        {"one\ntwo", "one\ntwo", {"one", "two"}, true},
        {"", "one\n", {"one"}, true},
        {"one\ntw", "one\ntwo\n", {"one", "two"}, false},
        {"one\ntwo\n", "one\nTwo\nthree\n", {"one", "Two", "three"}, false},
        {"one\ntwo\n", "one\n", {"one"}, false},
        {"one\ntwo\n", "one\ntwo", {"one", "two"}, true},
        {"one\n\n", "one\n", {"one"}, false},
    };
    for (const auto& c : cases) {
        auto log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
        log.update(with_output(c.first, 1));
        log.select(0, 0, 3);
        auto kept = log.lines;
        log.update(with_output(c.then, 2));
        EXPECT_EQ(*log.lines, c.lines) << c.first << " then " << c.then;
        EXPECT_EQ(log.lines == kept, c.appended) << c.first << " then " << c.then;
        EXPECT_EQ(log.selection.has_value(), c.appended) << c.first << " then " << c.then;
    }
}

TEST(ServerLog, ClicksPlaceSelectAWordOrTheWholeLine) {
    struct Case {
        int clicks;
        std::size_t column;
        std::optional<std::string> text;
    } cases[] = {
        {1, 8, std::nullopt},   // a place covers nothing
        {2, 8, "listening"},    // inside a word
        {2, 7, "listening"},    // at its start
        {2, 25, "port_8080"},   // letters, digits and underscores make one word
        {2, 5, ":"},            // on punctuation: that character
        {2, 99, std::nullopt},  // past the end
        {3, 4, "[web]: listening on port_8080"},
        {5, 0, "[web]: listening on port_8080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clicks << " clicks at " << c.column);
        auto log = log_of({"first", "[web]: listening on port_8080"});
        log.select(1, c.column, c.clicks);
        ASSERT_TRUE(log.selection);
        EXPECT_TRUE(log.selection->dragging);
        EXPECT_EQ(log.selected_text(), c.text);
    }
}

TEST(ServerLog, TheSelectedTextRunsFromTheStartToTheEndWhicheverWayItWasDragged) {
    auto log = log_of({"alpha beta", "gamma", "delta epsilon"});
    for (bool backwards : {false, true}) {
        Place a{0, 6};
        Place b{2, 5};
        if (backwards) std::swap(a, b);
        log.selection = Selection{a, b, false};
        EXPECT_EQ(log.selected_text(), "beta\ngamma\ndelta") << backwards;
    }
    log.selection = Selection{{1, 2}, {1, 2}, false};
    EXPECT_FALSE(log.selected_text()) << "an empty selection";
    log.selection = Selection{{1, 0}, {7, 0}, false};
    EXPECT_EQ(log.selected_text(), "gamma\ndelta epsilon") << "a head past the last line ends at the end";
    log.selection.reset();
    EXPECT_FALSE(log.selected_text());
    EXPECT_EQ(log.text(), "alpha beta\ngamma\ndelta epsilon");
}

}  // namespace
