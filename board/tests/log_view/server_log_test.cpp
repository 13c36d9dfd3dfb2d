// A server's log: taking in output as the status's counter moves, selecting with one, two and three
// clicks, the selected text across lines; and the box drawn offscreen, worked with the real pointer.

#include "log_view/server_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "models/ids.hpp"
#include "ui/render.hpp"
#include "ui/test_driver.hpp"
#include "ui/text_paths.hpp"
#include "widgets/theme.hpp"

namespace {

namespace ui = tolvane_board::ui;
using tolvane::preview::Workspace;
using tolvane::preview::servers::ServerStatus;
using tolvane_board::server_log::LogEvent;
using tolvane_board::server_log::LogKey;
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

std::vector<std::string> texts(const tolvane_board::server_log::Lines& lines) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines->size(); ++i) out.emplace_back((*lines)[i]);
    return out;
}

ServerLog log_of(std::vector<std::string> lines) {
    auto log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    std::string output;
    for (const auto& line : lines) output += line + "\n";
    log.update(with_output(output, output.size()));
    return log;
}

TEST(ServerLog, OutputIsSplitAtLineFeedsKeepingWhatTheServerWrote) {
    struct Case {
        const char* output;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},                      // a carriage return before a line feed goes with it
        {"a\rb\n", {"a\rb"}},                            // one inside a line stays
        {"\x1b[32mok\x1b[0m\n", {"\x1b[32mok\x1b[0m"}},  // escape sequences stay as written
        {"a\r\r\n", {"a\r"}},                            // only the one just before the line feed goes
        {"a\nb\r", {"a", "b"}},                          // and one that ends the output
        {"\n", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_lines(c.output), c.lines) << testing::PrintToString(c.output);
}

TEST(ServerLog, ANewLogTakesInNothingUntilTheCounterMoves) {
    auto log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    log.update(with_output("stale\n", 0));
    EXPECT_TRUE(log.lines->empty()) << "a count of 0 is what a new log has seen";
    EXPECT_EQ(log.seen, 0u);
    log.update(with_output("", 40));
    EXPECT_TRUE(log.lines->empty());
    EXPECT_EQ(log.seen, 40u);
    EXPECT_EQ(log.list.item_count(), 0u);
}

TEST(ServerLog, GrowingOutputIsAppendedAndKeepsTheSelectionOtherOutputResetsIt) {
    auto log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    log.update(with_output("one\ntwo\n", 8));
    ASSERT_EQ(texts(log.lines), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(log.list.item_count(), 2u);
    log.select(0, 0, 3);
    auto kept = log.lines;

    log.update(with_output("one\ntwo\nthree\n", 14));
    EXPECT_EQ(texts(log.lines), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(log.list.item_count(), 3u) << "the new row spliced in";
    EXPECT_EQ(texts(kept), (std::vector<std::string>{"one", "two"})) << "a frame's old lines are left alone";
    ASSERT_TRUE(log.selection);
    EXPECT_EQ(log.selected_text(), "one");

    // The same counter: nothing is read again, even if the text differs.
    log.update(with_output("something else\n", 14));
    EXPECT_EQ(log.lines->size(), 3u);

    // The kept tail lost its start: a fresh list, the selection gone.
    log.update(with_output("two\nthree\nfour\n", 19));
    EXPECT_EQ(texts(log.lines), (std::vector<std::string>{"two", "three", "four"}));
    EXPECT_FALSE(log.selection);
    EXPECT_EQ(log.list.item_count(), 3u);

    // A counter that went back (a restarted server) resets even when the text only grew.
    log.select(1, 0, 3);
    log.update(with_output("two\nthree\nfour\nfive\n", 3));
    EXPECT_FALSE(log.selection);
    EXPECT_EQ(log.lines->size(), 4u);
    EXPECT_EQ(log.seen, 3u);
}

// Lines already taken in are the same shared strings afterwards, whether the output grew or the host let
// its oldest lines go; a trimmed front still drops the selection and sends the list back to its end.
TEST(ServerLog, LinesTakenInAreSharedAcrossGrowthAndATrimmedFront) {
    auto log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    log.update(with_output("a\nb\nc\nd\n", 8));
    auto before = log.lines;
    log.update(with_output("a\nb\nc\nd\ne\n", 10));
    ASSERT_EQ(texts(log.lines), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*log.lines)[i].data(), (*before)[i].data()) << i;

    before = log.lines;
    log.select(3, 0, 3);
    log.list.scroll_to({0, 0});
    log.update(with_output("c\nd\ne\nf\n", 12));
    ASSERT_EQ(texts(log.lines), (std::vector<std::string>{"c", "d", "e", "f"}));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*log.lines)[i].data(), (*before)[i + 2].data()) << i;
    EXPECT_FALSE(log.selection);
    EXPECT_EQ(log.list.item_count(), 4u);
    EXPECT_TRUE(log.list.follows_end()) << "back at its end";

    // Lines that only look like a trimmed front are taken as they now read.
    struct Case {
        const char* first;
        const char* then;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"x\nx\nx\n", "x\nx\ny\n", {"x", "x", "y"}},      // one line repeated, the last one changed
        {"a\nb\nc\n", "b\nc\nd\n", {"b", "c", "d"}},      // the front trimmed, one more line
        {"a\nb\nc\n", "b\nX\n", {"b", "X"}},              // the front trimmed and a line changed
        {"a\nb\nc\n", "c\n", {"c"}},                      // all but the last let go
        {"a\nb\nc\n", "d\n", {"d"}},                      // nothing in common
        {"a\r\nb\r\nc\n", "b\nc\nd\n", {"b", "c", "d"}},  // line ends written either way
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << testing::PrintToString(c.first) << " then " << testing::PrintToString(c.then));
        auto trimmed = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
        trimmed.update(with_output(c.first, 1));
        trimmed.update(with_output(c.then, 2));
        EXPECT_EQ(texts(trimmed.lines), c.lines);
        EXPECT_EQ(trimmed.list.item_count(), c.lines.size());
    }
}

// The counter tells how much the server wrote since the last update: output of no more bytes than that is
// all new, even where it reads like old lines after a trimmed front, and taken in as it reads; a trimmed
// front with fewer new bytes shares the lines it kept.
TEST(ServerLog, OutputNoLargerThanWhatWasWrittenSinceIsTakenInAsItReads) {
    struct Case {
        const char* what;
        const char* first;
        const char* then;
        std::uint64_t written;  // bytes the server wrote between the two
        std::vector<std::string> lines;
        std::size_t shared;  // of the first lines, how many are the old lines' bytes
    };
    const std::vector<Case> cases{
        {"old lines written again", "a\nb\nc\n", "b\nc\n", 4, {"b", "c"}, 0},
        {"one line repeated", "x\nx\nx\n", "x\nx\n", 4, {"x", "x"}, 0},
        {"more written than kept", "a\nb\nc\n", "c\nd\n", 900, {"c", "d"}, 0},
        {"a trimmed front", "a\nb\nc\n", "c\nd\n", 2, {"c", "d"}, 1},
        {"a trimmed front, line ends either way", "a\r\nb\r\nc\n", "b\nc\nd\n", 2, {"b", "c", "d"}, 2},
        // A secret replaced by shorter text: fewer bytes than written, though old lines stay.
        {"a shortened line", "a\nb\nc\n", "b\nc\n*\n", 40, {"b", "c", "*"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
        const std::string first = c.first;
        log.update(with_output(first, first.size()));
        auto before = log.lines;
        log.select(0, 0, 3);
        log.list.scroll_to({0, 0});
        log.update(with_output(c.then, first.size() + c.written));
        ASSERT_EQ(texts(log.lines), c.lines);
        for (std::size_t i = 0; i < c.shared; ++i)
            EXPECT_EQ((*log.lines)[i].data(), (*before)[before->size() - c.shared + i].data()) << i;
        EXPECT_FALSE(log.selection);
        EXPECT_EQ(log.list.item_count(), c.lines.size());
        EXPECT_TRUE(log.list.follows_end()) << "back at its end";
    }
}

// Output handed over from where the host keeps it becomes the log's lines without a copy: each new line
// is the status's own bytes, and the lines read the same after the host took in more, moved its kept
// text to another buffer and let its oldest lines go.
TEST(ServerLog, NewLinesAreTheHandedOverBytesThemselves) {
    tolvane::preview::servers::KeptText kept;
    auto log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    std::uint64_t counter = 0;
    auto take = [&](const std::string& text) {
        kept.append(text);
        counter += text.size();
        ServerStatus status;
        status.output = kept.text();
        status.output_bytes = counter;
        log.update(status);
        return status.output;
    };
    auto lies_in = [](std::string_view line, std::string_view text) {
        return line.data() >= text.data() && line.data() + line.size() <= text.data() + text.size();
    };
    auto first = take("a\nb\r\n");
    ASSERT_EQ(texts(log.lines), (std::vector<std::string>{"a", "b"}));
    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(lies_in((*log.lines)[i], first.view())) << i;

    auto grown = take("c\n");
    ASSERT_EQ(texts(log.lines), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(lies_in((*log.lines)[2], grown.view()));

    kept.drop_lines(1);
    std::vector<std::string> expected{"b", "c"};
    for (int i = 0; i < 2'000; ++i) {
        std::string line = "line " + std::to_string(i) + std::string(40, 'x');
        expected.push_back(line);
        take(line + "\n");
    }
    EXPECT_EQ(texts(log.lines), expected);
    EXPECT_EQ(log.list.item_count(), expected.size());
    kept.clear();  // the host let all of it go; the log still reads what it took in
    EXPECT_EQ(texts(log.lines), expected);
}

// Output handed over in the host's own bytes is taken in as the same output copied would be: the same
// lines, the selection kept while it only grew and dropped when its front went, the list at its end.
TEST(ServerLog, OutputInTheHostsBytesIsTakenInAsItsCopyWouldBe) {
    tolvane::preview::servers::KeptText kept;
    auto shared = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    auto copied = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    std::uint64_t counter = 0;
    struct Step {
        const char* what;
        std::size_t drop;    // lines the host lets go first
        bool clear;          // or all of them
        std::string append;  // then takes in
        bool select;         // a line selected before the step
    };
    std::string many;
    for (int i = 0; i < 3'000; ++i) many += "request " + std::to_string(i) + "\n";
    const Step steps[] = {
        {"the first lines", 0, false, "a\nb\r\n", false},
        {"more, over a selection", 0, false, "c\n", true},
        {"the front let go", 1, false, "d\n", true},
        {"lines like the ones let go", 1, false, "c\nd\n", true},
        {"enough to move to other buffers", 2, false, many, true},
        {"all let go, then one", 0, true, "z\n", true},
        {"nothing new but counted", 0, false, "", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.select) {
            shared.select(0, 0, 3);
            copied.select(0, 0, 3);
        }
        if (step.clear) kept.clear();
        kept.drop_lines(step.drop);
        kept.append(step.append);
        counter += step.append.size() + 1;
        ServerStatus status;
        status.output = kept.text();
        status.output_bytes = counter;
        shared.update(status);
        copied.update(with_output(std::string(status.output.view()), counter));
        ASSERT_EQ(texts(shared.lines), texts(copied.lines));
        EXPECT_EQ(shared.selection, copied.selection);
        EXPECT_EQ(shared.list.item_count(), copied.list.item_count());
        EXPECT_EQ(shared.list.follows_end(), copied.list.follows_end());
    }
}

// A server's output taken in tick by tick from where the host keeps it reads as the kept text split into
// lines, however the ticks cut it: a line split between two ticks (inside a colour sequence, between its
// carriage return and line feed), the host letting its oldest lines go before the log saw them or after,
// or all of them; in the host's bytes or a copy of them alike.
TEST(ServerLog, OutputTakenInTickByTickReadsAsTheKeptTextSplit) {
    tolvane::preview::servers::KeptText kept;
    auto shared = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    auto copied = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    std::string written;
    for (int i = 0; i < 600; ++i)
        written += std::string(i % 4 ? "" : "\x1b[33m") + "GET /assets/" + std::to_string(i) + ".js 200" +
                   (i % 4 ? "" : "\x1b[0m") + (i % 3 ? "\r\n" : "\n");
    struct Tick {
        std::size_t bytes;  // of the output written, taken in by the host
        std::size_t drop;   // lines the host lets go then
    };
    // Ticks of lengths that end lines anywhere, some letting lines go.
    const Tick ticks[] = {{1, 0},    {30, 0},      {17, 0},   {64, 3},    {5, 0},    {700, 0},
                          {333, 40}, {2, 0},       {1, 0},    {4000, 1},  {90, 200}, {1, 0},
                          {2500, 0}, {16, 100000}, {3000, 7}, {100000, 0}};
    std::size_t at = 0;
    std::uint64_t counter = 0;
    for (const Tick& tick : ticks) {
        const std::string_view piece = std::string_view(written).substr(at, tick.bytes);
        at += piece.size();
        SCOPED_TRACE(testing::Message() << "up to byte " << at);
        kept.append(piece);
        counter += piece.size();
        kept.drop_lines(tick.drop);
        ServerStatus status;
        status.output = kept.text();
        status.output_bytes = counter;
        shared.update(status);
        copied.update(with_output(std::string(status.output.view()), counter));
        const std::vector<std::string> expected = split_lines(status.output.view());
        ASSERT_EQ(texts(shared.lines), expected);
        ASSERT_EQ(texts(copied.lines), expected);
        EXPECT_EQ(shared.list.item_count(), expected.size());
    }
    EXPECT_EQ(at, written.size());
}

// Lines set by hand replace what the log took in: the next output is compared with them as they are, and
// a copy of the log updated on its own leaves the original's lines alone.
TEST(ServerLog, LinesSetByHandAreWhatTheNextOutputIsComparedWith) {
    auto log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    log.update(with_output("a\nb\n", 4));
    log.lines = tolvane_board::server_log::lines_of({"x", "y"});
    log.update(with_output("a\nb\nc\n", 6));
    EXPECT_EQ(texts(log.lines), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(log.list.item_count(), 3u);

    log.lines = tolvane_board::server_log::lines_of({"a", "b", "c", "d"});
    auto hand = log.lines;
    log.update(with_output("b\nc\nd\ne\n", 8));
    ASSERT_EQ(texts(log.lines), (std::vector<std::string>{"b", "c", "d", "e"}));
    EXPECT_EQ((*log.lines)[0].data(), (*hand)[1].data())
        << "the hand-set lines are shared past a trimmed front";

    auto copy = log;
    copy.update(with_output("b\nc\nd\ne\nf\n", 10));
    log.update(with_output("b\nc\nX\n", 12));
    EXPECT_EQ(texts(copy.lines), (std::vector<std::string>{"b", "c", "d", "e", "f"}));
    EXPECT_EQ(texts(log.lines), (std::vector<std::string>{"b", "c", "X"}));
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
        {"one\ntwo\n", "one\ntwo\nthree\n", {"one", "two", "three"}, true},
        {"one\ntwo\n", "one\ntwo\n", {"one", "two"}, true},
        {"", "one\n", {"one"}, true},
        {"one\ntw\n", "one\ntwo\n", {"one", "two"}, false},
        {"one\ntwo\n", "one\nTwo\nthree\n", {"one", "Two", "three"}, false},
        {"one\ntwo\n", "one\n", {"one"}, false},
        {"one\n\n", "one\n", {"one"}, false},
        {"one\r\ntwo\n", "one\ntwo\nthree\n", {"one", "two", "three"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << testing::PrintToString(c.first) << " then " << testing::PrintToString(c.then));
        auto log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
        log.update(with_output(c.first, 1));
        if (!log.lines->empty()) log.select(0, 0, 3);
        log.update(with_output(c.then, 2));
        EXPECT_EQ(texts(log.lines), c.lines);
        if (!std::string_view(c.first).empty()) {
            EXPECT_EQ(log.selection.has_value(), c.appended);
        }
        EXPECT_EQ(log.list.item_count(), c.lines.size());
    }
}

TEST(ServerLog, ClicksPlaceACaretSelectAWordOrTheWholeLine) {
    struct Case {
        std::string line;
        int clicks;
        std::size_t column;
        Place anchor;
        Place head;
    } cases[] = {
        {"foo_bar9 baz", 1, 4, {1, 4}, {1, 4}},     // a caret
        {"foo_bar9 baz", 1, 40, {1, 40}, {1, 40}},  // even past the end
        {"foo_bar9 baz", 2, 4, {1, 0}, {1, 8}},     // letters, digits and "_" make one word
        {"foo_bar9 baz", 2, 0, {1, 0}, {1, 8}},
        {"foo_bar9 baz", 2, 8, {1, 8}, {1, 9}},  // the blank alone
        {"foo_bar9 baz", 2, 10, {1, 9}, {1, 12}},
        {"foo_bar9 baz", 2, 12, {1, 12}, {1, 12}},  // at the end: a caret at the end
        {"foo_bar9 baz", 2, 30, {1, 12}, {1, 12}},
        {"a é b", 2, 2, {1, 2}, {1, 4}},     // a two-byte letter standing alone: both bytes
        {"größe=12", 2, 2, {1, 0}, {1, 7}},  // letters past ASCII are letters
        {"x→y", 2, 1, {1, 1}, {1, 4}},       // an arrow is no letter: that one character
        {"数据库 ok", 2, 3, {1, 0}, {1, 9}},
        {"foo_bar9 baz", 3, 5, {1, 0}, {1, 12}},
        {"foo_bar9 baz", 4, 5, {1, 0}, {1, 12}},  // four clicks: still the line
        {"foo_bar9 baz", 7, 0, {1, 0}, {1, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line << ": " << c.clicks << " clicks at " << c.column);
        auto log = log_of({"first", c.line});
        log.select(1, c.column, c.clicks);
        ASSERT_TRUE(log.selection);
        EXPECT_EQ(log.selection->anchor, c.anchor);
        EXPECT_EQ(log.selection->head, c.head);
        EXPECT_TRUE(log.selection->dragging);
    }
    // A line past the end is an empty line.
    auto log = log_of({"one"});
    log.select(5, 3, 2);
    EXPECT_EQ(log.selection->anchor, (Place{5, 0}));
    log.select(5, 3, 3);
    EXPECT_FALSE(log.selected_text());
}

TEST(ServerLog, TheSelectedTextRunsFromTheFirstEndToTheLastWhicheverWayItWasDragged) {
    auto log = log_of({"alpha beta", "gamma", "delta epsilon", "zeta", "eta"});
    for (bool backwards : {false, true}) {
        Place a{0, 6};
        Place b{2, 5};
        if (backwards) std::swap(a, b);
        log.selection = Selection{a, b, false};
        EXPECT_EQ(log.selected_text(), "beta\ngamma\ndelta") << backwards;
    }
    struct Case {
        Place anchor;
        Place head;
        std::optional<std::string> text;
    } cases[] = {
        {{1, 2}, {1, 2}, std::nullopt},                       // a caret selects nothing
        {{2, 3}, {4, 0}, "ta epsilon\nzeta\n"},               // ends at column 0: the last line's empty piece
        {{1, 0}, {9, 0}, "gamma\ndelta epsilon\nzeta\neta"},  // lines past the end give nothing
        {{1, 50}, {2, 2}, "\nde"},                            // a start past its line's end
        {{3, 1}, {3, 3}, "et"},
    };
    for (const auto& c : cases) {
        log.selection = Selection{c.anchor, c.head, false};
        EXPECT_EQ(log.selected_text(), c.text) << c.anchor.line << ":" << c.anchor.column;
    }
    log.selection = Selection{{2, 3}, {4, 0}, false};
    EXPECT_EQ(log.selected_range(1), std::nullopt);
    EXPECT_EQ(log.selected_range(2), (std::pair<std::size_t, std::size_t>{3, 13}));
    EXPECT_EQ(log.selected_range(3), (std::pair<std::size_t, std::size_t>{0, 4}));
    EXPECT_EQ(log.selected_range(4), (std::pair<std::size_t, std::size_t>{0, 0}));
    log.selection.reset();
    EXPECT_FALSE(log.selected_text());
    EXPECT_EQ(log.text(), "alpha beta\ngamma\ndelta epsilon\nzeta\neta");
}

// ---- The box, drawn and worked with the pointer ----

// A log shown by the box in a scrolling panel, with the events applied as the board applies them.
class LogBox : public testing::Test {
  protected:
    ui::TestDriver driver{ui::Size{600, 700}};
    ServerLog log = log_of({});
    std::vector<LogEvent> events;
    float height = 400;
    ui::ScrollHandle panel;

    void show(std::vector<std::string> lines) {
        log = log_of(std::move(lines));
        auto handler =
            std::make_shared<const std::function<void(const LogKey&, const LogEvent&, ui::Window&)>>(
                [this](const LogKey& key, const LogEvent& event, ui::Window& w) {
                    EXPECT_EQ(key, log.key);
                    events.push_back(event);
                    apply(event);
                    w.refresh();
                });
        driver.show([this, handler](ui::Window&) -> ui::AnyElement {
            return ui::div()
                .id("panel")
                .size_full()
                .flex_col()
                .overflow_y_scroll()
                .track_scroll(panel)
                .child(ui::div()
                           .width(ui::px(500))
                           .child(tolvane_board::server_log::render("logs", height, log, handler)))
                .child(ui::div().id("below").flex_shrink_0().height(ui::px(900)));
        });
    }
    void apply(const LogEvent& event) {
        using namespace tolvane_board::server_log;
        if (const auto* press = std::get_if<Press>(&event)) {
            log.select(press->line, press->column, press->clicks);
        } else if (const auto* drag = std::get_if<Drag>(&event)) {
            if (log.selection && log.selection->dragging)
                log.selection->head = Place{drag->line, drag->column};
        } else if (std::holds_alternative<Release>(event) && log.selection) {
            log.selection->dragging = false;
            if (log.selection->anchor == log.selection->head) log.selection.reset();
        }
    }
    // The window point of a byte offset of line i's text.
    ui::Point at(std::size_t i, std::size_t offset) {
        auto id = "logs-line-" + std::to_string(i) + "-text";
        auto* text = dynamic_cast<ui::Text*>(driver.window().find(id));
        EXPECT_TRUE(text) << id;
        if (!text || !text->text_layout()) return {};
        auto p = text->text_layout()->position_for_index(offset);
        EXPECT_TRUE(p);
        return ui::Point{text->bounds().origin.x + p->x + 1, text->bounds().origin.y + p->y + 4};
    }
    ui::Bounds bounds(std::string_view id) {
        auto b = driver.window().bounds_of(id);
        EXPECT_TRUE(b) << id;
        return b.value_or(ui::Bounds{});
    }
};

std::vector<std::string> numbered(std::size_t n) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < n; ++i) lines.push_back("line " + std::to_string(i));
    return lines;
}

TEST_F(LogBox, ShortOutputGrowsInAPlainAreaLongOutputFillsTheHeightInAList) {
    struct Case {
        float height;
        std::size_t lines;
        bool listed;
    } cases[] = {{400, 23, false}, {400, 24, true}, {320, 18, false}, {320, 19, true}, {400, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines in " << c.height);
        height = c.height;
        show(numbered(c.lines));
        auto box = bounds("logs-box");
        EXPECT_EQ(driver.window().find("logs") != nullptr, !c.listed) << "the plain area has the stem's id";
        if (c.listed) {
            EXPECT_EQ(box.size.height, c.height);
        } else {
            EXPECT_LT(box.size.height, c.height);
            auto last = bounds("logs-line-" + std::to_string(c.lines - 1));
            EXPECT_LE(last.bottom(), box.bottom()) << "every row shows";
        }
        EXPECT_TRUE(driver.window().find("logs-line-0") || c.listed);
    }
    // The list builds only the rows near the view.
    height = 400;
    show(numbered(5000));
    EXPECT_TRUE(driver.window().find("logs-line-4999")) << "a new list shows its end";
    EXPECT_FALSE(driver.window().find("logs-line-0"));
}

// A list's rows take their font from the list, the plain area's rows set it on each row: the same lines are
// laid out alike either way, their text and their copy controls.
TEST_F(LogBox, RowsOfAListAreLaidOutAsThoseOfThePlainArea) {
    auto lines = numbered(23);
    lines[4] = "GET /assets/app.js 200 1.2ms request 4 from 127.0.0.1";
    for (int i = 0; i < 30; ++i) lines[7] += " word" + std::to_string(i);  // wraps
    struct Laid {
        ui::Size row, text, copy;
    };
    auto laid = [&](bool listed) {
        auto shown = lines;
        if (listed) shown.push_back("one more");
        show(shown);
        EXPECT_EQ(driver.window().find("logs") == nullptr, listed);
        driver.move_mouse(bounds("logs-line-4-text").center());  // every row with its own control
        driver.settle();
        std::vector<Laid> out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string row = "logs-line-" + std::to_string(i);
            auto* text = dynamic_cast<ui::Text*>(driver.window().find(row + "-text"));
            EXPECT_TRUE(text && text->text_layout()) << row;
            out.push_back({bounds(row).size,
                           text && text->text_layout() ? text->text_layout()->size() : ui::Size{},
                           bounds("logs-copy-" + std::to_string(i)).size});
        }
        return out;
    };
    const auto plain = laid(false);
    const auto listed = laid(true);
    ASSERT_EQ(plain.size(), listed.size());
    EXPECT_GT(plain[7].row.height, plain[6].row.height * 1.5f) << "the long line wraps";
    for (std::size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plain[i].row, listed[i].row);
        EXPECT_EQ(plain[i].text, listed[i].text);
        EXPECT_EQ(plain[i].copy, listed[i].copy);
    }
}

// A frame builds only the rows whose line or selected part changed since the frame before: a still log
// builds none, a selection the rows it touches, new output the rows it adds.
TEST_F(LogBox, OnlyTheRowsThatChangedAreBuiltAgain) {
    auto lines = numbered(5000);
    show(lines);
    auto redraw = [&] {
        driver.window().refresh();
        driver.settle();
        return log.list.rows_built();
    };
    ASSERT_GT(log.list.rows_built(), 20u) << "the first frame builds every row near the view";
    EXPECT_EQ(redraw(), 0u) << "a still log";

    log.select(4998, 0, 3);
    EXPECT_EQ(redraw(), 1u) << "the selected line";
    log.select(4990, 0, 1);  // a caret selects nothing: 4998 is plain again
    EXPECT_EQ(redraw(), 1u);
    log.clear_selection();
    EXPECT_EQ(redraw(), 0u);

    std::string output;
    for (const auto& line : lines) output += line + "\n";
    output += "line 5000\nline 5001\n";
    log.update(with_output(output, output.size()));
    EXPECT_EQ(redraw(), 2u) << "the two lines added at the end";
    EXPECT_TRUE(driver.window().find("logs-line-5001"));

    // Other output (the server started again) is new lines everywhere.
    log.update(with_output("restarted\n" + output, output.size() + 100));
    EXPECT_GT(redraw(), 20u);
}

// The list builds rows only a little beyond its viewport: wherever it stands, at its end or scrolled up by
// any amount, the rows it builds reach past the box's inside (its padding included) above and below, so
// every row that shows in the box is drawn.
TEST_F(LogBox, TheRowsBuiltCoverAllOfTheBoxWhereverTheListStands) {
    const std::size_t n = 5000;
    show(numbered(n));
    struct Case {
        float up;  // px the wheel moves the list towards its start, from where the last case left it
    } cases[] = {{0}, {3}, {5}, {8}, {11}, {16}, {200}, {1000}, {-1213}, {-40}, {-400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "moved up by " << c.up);
        auto box = bounds("logs-box");
        if (c.up != 0) driver.wheel(box.center(), {0, c.up}, ui::WheelUnit::Pixels);
        driver.settle();
        const float inside_top = box.top() + 1, inside_bottom = box.bottom() - 1;
        auto [first, last] = log.list.rendered_range();
        ASSERT_LT(first, last);
        if (first > 0) {
            EXPECT_LE(bounds("logs-line-" + std::to_string(first)).top(), inside_top);
        }
        if (last < n) {
            EXPECT_GE(bounds("logs-line-" + std::to_string(last - 1)).bottom(), inside_bottom);
        }
        EXPECT_LT(last - first, 40u) << "rows far from the view are not built";
    }
    EXPECT_EQ(log.list.rendered_range().second, n) << "back at the end";
}

TEST_F(LogBox, PressAndDragSelectAcrossRowsAndAnyReleaseOverTheBoxEndsIt) {
    show({"alpha beta", "gamma delta", "epsilon"});
    driver.window().mouse_down(at(0, 6), ui::MouseButton::Left);
    driver.settle();
    ASSERT_TRUE(log.selection);
    EXPECT_EQ(log.selection->anchor, (Place{0, 6}));
    driver.window().mouse_move(at(2, 3));
    driver.settle();
    EXPECT_EQ(log.selection->head, (Place{2, 3}));
    EXPECT_TRUE(log.selection->dragging);
    EXPECT_EQ(log.selected_text(), "beta\ngamma delta\neps");

    // A release of the right button over the box ends the drag too; moves with no button move nothing.
    driver.window().mouse_up(at(2, 3), ui::MouseButton::Right);
    driver.settle();
    ASSERT_TRUE(log.selection);
    EXPECT_FALSE(log.selection->dragging);
    driver.window().mouse_move(at(1, 2));
    driver.settle();
    EXPECT_EQ(log.selection->head, (Place{2, 3}));

    // A press and release without a move leaves nothing.
    driver.click(at(1, 2));
    driver.settle();
    EXPECT_FALSE(log.selection);

    // Beside a short line's text (in the row's right part) the column is the line's end.
    auto row = bounds("logs-line-2");
    driver.window().mouse_down({row.right() - 60, row.center().y}, ui::MouseButton::Left);
    driver.settle();
    ASSERT_TRUE(log.selection);
    EXPECT_EQ(log.selection->anchor, (Place{2, 7}));
    driver.window().mouse_up({row.right() - 60, row.center().y}, ui::MouseButton::Left);
}

TEST_F(LogBox, DoubleAndTripleClicksSelectAWordAndTheLine) {
    show({"[web] listening on port_8080", "ready"});
    driver.click(at(0, 22), 2);
    driver.settle();
    EXPECT_EQ(log.selected_text(), "port_8080");
    driver.click(at(0, 8), 3);
    driver.settle();
    EXPECT_EQ(log.selected_text(), "[web] listening on port_8080");
    // The release that ends a double click leaves the word selected, highlighted in the row's text.
    driver.click(at(1, 1), 2);
    driver.settle();
    ASSERT_TRUE(log.selection);
    EXPECT_FALSE(log.selection->dragging);
    EXPECT_EQ(log.selected_text(), "ready");
}

TEST_F(LogBox, AWrappedLineIsHitInItsLaidOutRows) {
    std::string longest;
    for (int i = 0; i < 40; ++i) longest += "word" + std::to_string(i) + " ";
    show({"short", longest});
    auto row = bounds("logs-line-1");
    auto first = bounds("logs-line-0");
    EXPECT_GT(row.size.height, first.size.height * 1.5f) << "the long line wraps";
    // A point on the second laid-out row of the line gives a byte column well inside the one log line.
    std::size_t offset = longest.find("word30");
    auto p = at(1, offset);
    EXPECT_GT(p.y, row.top() + first.size.height * 0.9f);
    driver.click(p, 2);
    driver.settle();
    EXPECT_EQ(log.selected_text(), "word30");
}

TEST_F(LogBox, TheCopyControlsShowOnHoverAndStartNoSelection) {
    show({"one", "two", "three"});
    auto box = bounds("logs-box");
    auto all = bounds("logs-copy-all");
    EXPECT_NEAR(all.top(), box.top() + 1 + 4, 1.0f) << "at the box's top corner";
    EXPECT_NEAR(all.right(), box.right() - 1 - 12, 1.0f);
    auto copy = bounds("logs-copy-1");
    auto row = bounds("logs-line-1");
    EXPECT_NEAR(copy.top(), row.top(), 0.5f);
    EXPECT_NEAR(copy.right(), row.right() - 4, 0.5f);

    ASSERT_TRUE(driver.press("logs-copy-1"));
    driver.settle();
    ASSERT_TRUE(driver.press("logs-copy-all"));
    driver.settle();
    std::vector<LogEvent> copies;
    for (const auto& e : events)
        if (!std::holds_alternative<tolvane_board::server_log::Release>(e)) copies.push_back(e);
    ASSERT_EQ(copies.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<tolvane_board::server_log::CopyLine>(copies[0]));
    EXPECT_EQ(std::get<tolvane_board::server_log::CopyLine>(copies[0]).line, 1u);
    EXPECT_TRUE(std::holds_alternative<tolvane_board::server_log::CopyAll>(copies[1]));
    EXPECT_EQ(events.size(), 4u) << "each press also released over the box";
    EXPECT_FALSE(log.selection) << "no press reached the rows";
    auto labels = driver.node("logs-copy-all");
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->label, "Copy all");
    EXPECT_EQ(driver.node("logs-copy-0")->label, "Copy the line");

    // Drawn at opacity 0 away from the box, shown over it.
    driver.move_mouse({box.right() + 40, box.top() + 5});
    auto away = driver.render();
    driver.move_mouse({box.left() + 20, row.center().y});
    auto over = driver.render();
    auto differs = [&](ui::Bounds b) {
        for (float y = b.top() + 1; y < b.bottom() - 1; y += 1)
            for (float x = b.left() + 1; x < b.right() - 1; x += 1)
                if (away.at(x, y) != over.at(x, y)) return true;
        return false;
    };
    EXPECT_TRUE(differs(all)) << "Copy all shows while the pointer is over the box";
    EXPECT_TRUE(differs(copy)) << "the row's Copy shows while the pointer is over its row";
    EXPECT_FALSE(differs(bounds("logs-copy-2"))) << "another row's Copy stays hidden";
}

// Output that comes in while the left button is held builds rows under the pointer that were not there at
// the press: the drag goes on into them, each shows the I-beam over its text, and a row that comes in under
// a pointer resting over the list shows its copy control, which copies that row.
TEST_F(LogBox, RowsThatComeInWhileAPressIsHeldTakeTheDragTheIBeamAndTheHover) {
    height = 300;
    std::vector<std::string> lines = numbered(60);
    show(lines);
    std::string output;
    for (const auto& line : lines) output += line + "\n";
    auto take = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            lines.push_back("line " + std::to_string(i) + " came in");
            output += lines.back() + "\n";
        }
        log.update(with_output(output, output.size()));
        driver.window().refresh();
        driver.settle();
    };
    const ui::Point pressed = at(58, 2);
    driver.window().mouse_down(pressed, ui::MouseButton::Left);
    driver.settle();
    ASSERT_TRUE(log.selection);
    // The list holds still under a selection; the wheel brings the rows that came in into view.
    take(60, 70);
    EXPECT_FALSE(driver.window().find("logs-line-69-text"));
    driver.wheel(pressed, {0, -400}, ui::WheelUnit::Pixels);
    ASSERT_TRUE(driver.window().find("logs-line-69-text")) << "the rows that came in are built";
    driver.window().mouse_move(at(66, 4));
    driver.settle();
    EXPECT_EQ(driver.window().cursor(), ui::Cursor::IBeam);
    ASSERT_TRUE(log.selection);
    EXPECT_TRUE(log.selection->dragging);
    EXPECT_EQ(log.selection->anchor, (Place{58, 2}));
    EXPECT_EQ(log.selection->head, (Place{66, 4}));
    std::string expected = lines[58].substr(2);
    for (int i = 59; i < 66; ++i) expected += "\n" + lines[static_cast<std::size_t>(i)];
    expected += "\n" + lines[66].substr(0, 4);
    EXPECT_EQ(log.selected_text(), expected);
    driver.window().mouse_up(at(66, 4), ui::MouseButton::Left);
    driver.settle();
    ASSERT_TRUE(log.selection);
    EXPECT_FALSE(log.selection->dragging);
    EXPECT_EQ(log.selected_text(), expected) << "the release where the drag ended keeps it";

    // The pointer rests over a row's text while three lines come in: with no selection the list follows
    // its end, and the row now under the pointer was built in that frame.
    const ui::Point resting = at(67, 3);
    driver.click(resting);
    driver.settle();
    ASSERT_FALSE(log.selection);
    take(70, 73);
    const std::string row = "logs-line-70";
    ASSERT_TRUE(bounds(row).contains(resting)) << "the list follows its end";
    EXPECT_EQ(driver.window().cursor(), ui::Cursor::IBeam);
    const ui::RenderedFrame over = driver.render();
    driver.move_mouse({590, 690});
    driver.settle();
    const ui::RenderedFrame away = driver.render();
    auto differs = [&](ui::Bounds b) {
        for (float y = b.top() + 1; y < b.bottom() - 1; y += 1)
            for (float x = b.left() + 1; x < b.right() - 1; x += 1)
                if (away.at(x, y) != over.at(x, y)) return true;
        return false;
    };
    EXPECT_TRUE(differs(bounds("logs-copy-70"))) << "the row's Copy shows while the pointer is over it";
    EXPECT_FALSE(differs(bounds("logs-copy-69"))) << "the row above keeps its Copy hidden";
    driver.move_mouse(resting);
    driver.settle();
    events.clear();
    ASSERT_TRUE(driver.press("logs-copy-70"));
    driver.settle();
    const auto copied = std::find_if(events.begin(), events.end(), [](const LogEvent& e) {
        return std::holds_alternative<tolvane_board::server_log::CopyLine>(e);
    });
    ASSERT_NE(copied, events.end());
    EXPECT_EQ(std::get<tolvane_board::server_log::CopyLine>(*copied).line, 70u);
    EXPECT_FALSE(log.selection) << "the press on the control reached no row";
}

// What the test driver lists of the rows in view, wherever the pointer is: each row's copy control (or
// what stands for it) with the row's number, its label, its role and its place at the row's right end;
// nothing of the row or its text, which take presses but no clicks.
TEST_F(LogBox, TheRowsListTheirCopyControlsAndNothingElse) {
    height = 300;
    show(numbered(60));
    struct Case {
        const char* where;
        std::function<void()> go;
    } cases[] = {
        {"away from the box",
         [this] {
             driver.move_mouse({590, 690});
         }},
        {"over a row's text", [this] { driver.move_mouse(bounds("logs-line-55-text").center()); }},
        {"over a row's copy control", [this] { driver.move_mouse(bounds("logs-copy-56").center()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        c.go();
        driver.settle();
        const std::vector<ui::DriverNode> nodes = driver.nodes();
        std::size_t rows = 0;
        for (const ui::DriverNode& node : nodes) {
            EXPECT_EQ(node.id.find("logs-line"), std::string::npos) << node.id;
            if (node.id.rfind("logs-copy-", 0) != 0 || node.id == "logs-copy-all") continue;
            ++rows;
            const std::string row = "logs-line-" + node.id.substr(std::string("logs-copy-").size());
            EXPECT_EQ(node.label, "Copy the line") << node.id;
            EXPECT_EQ(node.role, "Button") << node.id;
            EXPECT_EQ(node.bounds, bounds(node.id));
            EXPECT_NEAR(node.bounds.right(), bounds(row).right() - 4, 0.5f) << node.id;
            EXPECT_EQ(node.bounds.top(), bounds(row).top()) << node.id;
        }
        EXPECT_GE(rows, 10u) << "every row in view lists its control";
        ASSERT_TRUE(driver.node("logs-copy-59"));
        EXPECT_EQ(driver.node("logs-copy-all")->label, "Copy all");
    }
}

// Whether two frames are the same, pixel for pixel.
bool same_pixels(const ui::RenderedFrame& a, const ui::RenderedFrame& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

// A list's rows built while the pointer is away from it stand in for their copy controls: wherever the
// pointer is and however it got there (moved, gone from the window, or still while the panel brought the
// box under it), the frame paints and lists the controls and takes their presses as it does when every
// row builds its own.
TEST_F(LogBox, CopyControlsStoodInForPaintListAndPressAsTheControlsThemselves) {
    auto lines = numbered(60);
    for (int i = 0; i < 30; ++i) lines[57] += " word" + std::to_string(i);  // a row of several laid-out rows
    height = 300;
    struct Case {
        const char* where;
        const char* shows;  // the row's copy control that shows there, if any
        std::function<void()> go;
    } cases[] = {
        {"away from the box", nullptr,
         [this] {
             driver.move_mouse({590, 690});
         }},
        {"gone from the window", nullptr, [this] { driver.window().mouse_left(); }},
        {"over a row's text", "logs-copy-58",
         [this] { driver.move_mouse(bounds("logs-line-58-text").center()); }},
        {"over a wrapped row's copy control", "logs-copy-57",
         [this] { driver.move_mouse(bounds("logs-copy-57").center()); }},
        {"over the box's own copy control", nullptr,
         [this] { driver.move_mouse(bounds("logs-copy-all").center()); }},
        {"still while the panel brings the box under it", nullptr,
         [this] {
             driver.wheel({250, 650}, {0, -250}, ui::WheelUnit::Pixels);
             driver.wheel({250, 120}, {0, 200}, ui::WheelUnit::Pixels);
             ASSERT_TRUE(bounds("logs-line-52").bottom() < 120 && bounds("logs-box").contains({250, 120}))
                 << "the box came under the pointer";
         }},
    };
    std::optional<ui::RenderedFrame> away;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        struct Seen {
            ui::RenderedFrame frame;
            std::vector<ui::DriverNode> nodes;
            std::vector<LogEvent> pressed;
        };
        auto seen = [&](bool stand_ins) {
            tolvane_board::server_log::set_copy_stand_ins(stand_ins);
            panel.set_offset({0, 0});
            driver.move_mouse({590, 690});
            show(lines);
            c.go();
            driver.settle();
            Seen s{driver.render(), driver.nodes(), {}};
            if (c.shows) {
                // Its "Copy" painted where the frame with the pointer away has the row alone.
                const ui::Bounds b = bounds(c.shows);
                bool differs = false;
                for (float y = b.top() + 1; y < b.bottom() - 1; y += 1)
                    for (float x = b.left() + 1; x < b.right() - 1; x += 1)
                        differs = differs || s.frame.at(x, y) != away->at(x, y);
                EXPECT_TRUE(differs) << c.shows << " shows";
            }
            events.clear();
            EXPECT_TRUE(driver.press("logs-copy-58"));
            EXPECT_FALSE(log.selection) << "the press reached no row";
            s.pressed = events;
            return s;
        };
        const Seen stood_in = seen(true);
        const Seen built = seen(false);
        if (!away) away = stood_in.frame;
        tolvane_board::server_log::set_copy_stand_ins(true);
        EXPECT_TRUE(same_pixels(stood_in.frame, built.frame));
        EXPECT_EQ(stood_in.nodes, built.nodes) << "the same ids, labels, roles and places";
        ASSERT_EQ(stood_in.pressed.size(), 2u) << "the copy and the release over the box";
        for (const Seen* s : {&stood_in, &built}) {
            const auto copied = std::find_if(s->pressed.begin(), s->pressed.end(), [](const LogEvent& e) {
                return std::holds_alternative<tolvane_board::server_log::CopyLine>(e);
            });
            ASSERT_NE(copied, s->pressed.end());
            EXPECT_EQ(std::get<tolvane_board::server_log::CopyLine>(*copied).line, 58u);
        }
        EXPECT_EQ(built.pressed.size(), stood_in.pressed.size());
    }
}

// What a press, a drag and the release did, as text: the events the box reported, the selection left, the
// cursor while the button was held.
std::string told(const std::vector<LogEvent>& events, const ServerLog& log, ui::Cursor cursor) {
    using namespace tolvane_board::server_log;
    std::string out;
    for (const LogEvent& e : events) {
        if (const auto* p = std::get_if<Press>(&e))
            out += "press " + std::to_string(p->clicks) + " " + std::to_string(p->line) + ":" +
                   std::to_string(p->column) + "; ";
        else if (const auto* d = std::get_if<Drag>(&e))
            out += "drag " + std::to_string(d->line) + ":" + std::to_string(d->column) + "; ";
        else if (std::holds_alternative<Release>(e))
            out += "release; ";
        else if (const auto* c = std::get_if<CopyLine>(&e))
            out += "copy " + std::to_string(c->line) + "; ";
        else
            out += "copy all; ";
    }
    out += log.selected_text() ? "selected \"" + *log.selected_text() + "\"" : "nothing selected";
    return out + (cursor == ui::Cursor::IBeam ? ", I-beam" : ", another cursor");
}

// Rows built while the pointer is away from the list hear a press, clicks and a drag that reach them before
// the list is drawn again (the pointer just come over it, the rows under it not yet built with their
// controls) as rows built with their controls do: the same events at the same places, the same selection,
// the I-beam while the button is held.
TEST_F(LogBox, RowsStoodInForHearPressesAndDragsAsRowsBuiltWithTheirControls) {
    auto lines = numbered(60);
    for (int i = 0; i < 30; ++i) lines[57] += " word" + std::to_string(i);  // several laid-out rows
    height = 300;
    const std::size_t second_row = lines[57].find("word25");
    struct Case {
        const char* what;
        int clicks;
        Place from, to;
        bool onto_copy = false;  // the drag ends over the row's copy control
    } cases[] = {
        {"a press dragged down a row", 1, {56, 3}, {58, 4}},
        {"a press dragged up", 1, {59, 6}, {55, 2}},
        {"a double click dragged", 2, {58, 2}, {59, 1}},
        {"a triple click dragged", 3, {58, 5}, {56, 3}},
        {"into a wrapped line's second row", 1, {56, 1}, {57, second_row}},
        {"onto a row's copy control", 1, {58, 2}, {59, 0}, true},
        {"a press with no move", 1, {58, 2}, {58, 2}},
        {"a move with no button held", 0, {56, 3}, {58, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = [&](bool stand_ins) {
            tolvane_board::server_log::set_copy_stand_ins(stand_ins);
            panel.set_offset({0, 0});
            driver.move_mouse({590, 690});
            show(lines);
            driver.advance(std::chrono::seconds(2));  // no press of the run before counts with these
            driver.settle();
            events.clear();
            const ui::Point from = at(c.from.line, c.from.column);
            const ui::Point to = c.onto_copy ? bounds("logs-copy-" + std::to_string(c.to.line)).center()
                                             : at(c.to.line, c.to.column);
            // No frame between the events: they reach the rows the pointer found there.
            for (int k = 0; k < c.clicks; ++k) {
                if (k > 0) driver.window().mouse_up(from, ui::MouseButton::Left);
                driver.window().mouse_down(from, ui::MouseButton::Left);
            }
            if (c.clicks == 0) driver.window().mouse_move(from);
            if (!(c.to == c.from)) driver.window().mouse_move(to);
            const ui::Cursor held = driver.window().cursor();
            driver.window().mouse_up(to, ui::MouseButton::Left);
            driver.settle();
            if (stand_ins) {
                EXPECT_GT(log.list.rows_built(), 10u) << "the rows were stood in for";
            }
            return told(events, log, held);
        };
        const std::string stood_in = run(true);
        const std::string built = run(false);
        tolvane_board::server_log::set_copy_stand_ins(true);
        EXPECT_EQ(stood_in, built);
        if (c.clicks == 0) {
            EXPECT_EQ(stood_in, "release; nothing selected, I-beam");
            continue;
        }
        // What the press and the drag select, told from the lines themselves.
        Place anchor = c.from, head = c.to;
        const std::string& first = lines[c.from.line];
        if (c.clicks == 2) {
            anchor.column = tolvane_board::server_log::word_at(first, c.from.column).first;
            if (c.to == c.from) head.column = tolvane_board::server_log::word_at(first, c.from.column).second;
        } else if (c.clicks == 3) {
            anchor.column = 0;
        }
        if (c.onto_copy) head.column = lines[c.to.line].size();
        auto [top, bottom] = std::minmax(anchor, head);
        std::string expected;
        for (std::size_t i = top.line; i <= bottom.line; ++i) {
            if (i > top.line) expected += "\n";
            const std::size_t begin = i == top.line ? top.column : 0;
            const std::size_t end = i == bottom.line ? bottom.column : lines[i].size();
            expected += lines[i].substr(begin, end - begin);
        }
        if (top == bottom) {
            EXPECT_NE(stood_in.find("nothing selected"), std::string::npos) << stood_in;
        } else {
            EXPECT_NE(stood_in.find("selected \"" + expected + "\""), std::string::npos) << stood_in;
        }
        EXPECT_NE(
            stood_in.find("press " + std::to_string(c.clicks) + " " + std::to_string(c.from.line) + ":"),
            std::string::npos)
            << stood_in;
        EXPECT_NE(stood_in.find(", I-beam"), std::string::npos) << stood_in;
    }
}

// A press on a row's copy control while the rows stand in for their controls builds them with the
// controls on the next frame: the release over the control built since copies the line, as a press and
// release over one control does.
TEST_F(LogBox, APressOnAStoodInCopyControlCopiesWhenReleasedOverTheControlBuiltSince) {
    height = 300;
    show(numbered(60));
    driver.move_mouse({590, 690});
    driver.settle();
    const ui::Point on = bounds("logs-copy-58").center();
    // The pointer away long enough for the rows to stand in again, and a press on a stand-in.
    auto press_stood_in = [&] {
        driver.move_mouse({590, 690});
        driver.settle();
        driver.advance(std::chrono::seconds(2));
        events.clear();
        driver.window().mouse_down(on, ui::MouseButton::Left);
        driver.settle();
    };
    events.clear();
    driver.window().mouse_down(on, ui::MouseButton::Left);
    driver.settle();
    EXPECT_GT(log.list.rows_built(), 10u) << "the rows built again with their controls";
    driver.window().mouse_up(on, ui::MouseButton::Left);
    driver.settle();
    EXPECT_EQ(told(events, log, ui::Cursor::IBeam), "release; copy 58; nothing selected, I-beam");

    // Released over another row's control, it copies nothing.
    press_stood_in();
    driver.window().mouse_up(bounds("logs-copy-57").center(), ui::MouseButton::Left);
    driver.settle();
    EXPECT_EQ(told(events, log, ui::Cursor::IBeam), "release; nothing selected, I-beam");

    // A press on a stand-in released away from the box copies nothing, and leaves nothing for the next
    // press: a click on the control built since copies its line once.
    press_stood_in();
    driver.window().mouse_up({590, 690}, ui::MouseButton::Left);
    driver.settle();
    EXPECT_EQ(told(events, log, ui::Cursor::IBeam), "nothing selected, I-beam");
    driver.advance(std::chrono::seconds(2));
    driver.move_mouse(on);
    driver.settle();
    ASSERT_TRUE(driver.press("logs-copy-58"));
    driver.settle();
    EXPECT_EQ(told(events, log, ui::Cursor::IBeam), "release; copy 58; nothing selected, I-beam");
}

// A row stays built while the pointer stays on its side of the list's edge, and is built again with its
// copy control or its stand-in when the pointer crosses it; rows kept through appended output, a trimmed
// front and scrolling show and list as the same rows built afresh.
TEST_F(LogBox, RowsKeptWithStandInsShowAsRowsBuiltAfresh) {
    auto lines = numbered(3000);
    show(lines);
    auto redraw = [&] {
        driver.window().refresh();
        driver.settle();
        return log.list.rows_built();
    };
    const auto box = bounds("logs-box");
    driver.move_mouse({590, 690});
    EXPECT_EQ(redraw(), 0u) << "the pointer away as before";
    driver.move_mouse({box.left() + 40, box.center().y});
    EXPECT_GT(log.list.rows_built(), 20u) << "into the list: the rows with their controls";
    driver.move_mouse({box.left() + 60, box.center().y + 30});
    EXPECT_EQ(redraw(), 0u) << "over the list still";
    driver.move_mouse({590, 690});
    EXPECT_GT(log.list.rows_built(), 20u) << "away again: the rows with stand-ins";

    std::string output;
    for (const auto& line : lines) output += line + "\n";
    std::uint64_t counter = output.size();
    std::size_t next = lines.size();
    // The rows a step builds at most: a trimmed front moves every row to another index, and so builds
    // them all again.
    constexpr std::size_t ALL = 1000;
    struct Step {
        const char* what;
        std::size_t built;
        std::function<void()> apply;
    } steps[] = {
        {"appended", 3,
         [&] {
             for (int k = 0; k < 3; ++k) output += "line " + std::to_string(next++) + "\n";
             counter = output.size();
             log.update(with_output(output, counter));
         }},
        {"trimmed at the front", ALL,
         [&] {
             const std::size_t cut = output.find('\n', 1000) + 1;
             output.erase(0, cut);
             output += "line " + std::to_string(next++) + "\n";
             counter += 10;
             log.update(with_output(output, counter));
         }},
        {"scrolled up", 5, [&] { log.list.scroll_by(-53); }},
        {"scrolled back down", 5, [&] { log.list.scroll_by(40); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.apply();
        EXPECT_LE(redraw(), step.built) << "only the rows new in view";
        const ui::RenderedFrame kept = driver.render();
        const auto kept_nodes = driver.nodes();
        // The same frame with every row built afresh, each with its control.
        tolvane_board::server_log::set_copy_stand_ins(false);
        EXPECT_GT(redraw(), 20u);
        EXPECT_TRUE(same_pixels(kept, driver.render()));
        EXPECT_EQ(kept_nodes, driver.nodes());
        tolvane_board::server_log::set_copy_stand_ins(true);
        EXPECT_GT(redraw(), 20u);
    }
}

// Each copy control, every row's and the box's, tells what it copies when the pointer rests on it.
TEST_F(LogBox, TheCopyControlsTellWhatTheyCopy) {
    show(numbered(40));
    struct Case {
        const char* id;
        const char* tip;
    } cases[] = {{"logs-copy-38", "Copy the line"},
                 {"logs-copy-all", "Copy all the output kept"},
                 {"logs-copy-39", "Copy the line"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto painted = [&] {
            (void)driver.render();
            std::vector<std::string> texts;
            for (const auto& text : driver.window().painted_texts()) texts.push_back(text.text);
            return texts;
        };
        driver.move_mouse(bounds(c.id).center());
        driver.advance(ui::Window::TOOLTIP_DELAY + std::chrono::milliseconds(50));
        auto shown = painted();
        EXPECT_EQ(std::count(shown.begin(), shown.end(), c.tip), 1);
        driver.move_mouse({590, 690});
        driver.advance(std::chrono::milliseconds(50));
        shown = painted();
        EXPECT_EQ(std::count(shown.begin(), shown.end(), c.tip), 0) << "closed once the pointer left";
    }
}

// Shows `log` in a window of the window's colour, 400 px high, as the Preview lens shows it.
void show_in_window(ui::TestDriver& driver, ServerLog& log) {
    driver.show([&log](ui::Window&) -> ui::AnyElement {
        return ui::div()
            .size_full()
            .bg(tolvane_board::theme::WINDOW_BG)
            .child(tolvane_board::server_log::render("log", 400, log, nullptr));
    });
}

// A server writing fast shows new rows on every frame that takes in its output: they are pictured onto
// the box's colour as they show (on that frame, or the next where few rows stayed of late), and show as
// their glyphs drawn there do, on the frame they first show and from their pictures after.
TEST(ServerLogFrames, NewRowsShowAsTheirGlyphsDoOnTheFrameTheyFirstShowAndAfter) {
    ui::TestDriver driver{ui::Size{900, 500}};
    (void)tolvane_board::theme::load_fonts();
    auto log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    show_in_window(driver, log);
    // The largest step of any colour channel between two frames.
    auto most_apart = [](const ui::RenderedFrame& a, const ui::RenderedFrame& b) {
        int most = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const ui::Color p = a.pixel(x, y), q = b.pixel(x, y);
                for (float step : {p.r - q.r, p.g - q.g, p.b - q.b, p.a - q.a})
                    most = std::max(most, static_cast<int>(std::lround(std::abs(step) * 255)));
            }
        return most;
    };
    // Painted as the window paints: into one buffer kept from frame to frame.
    ui::FrameBuffer buffer;
    auto render = [&] {
        driver.settle();
        buffer.paint(driver.window().size(), 1, [&](ui::Painter& p) { driver.window().paint(p); });
        return buffer.frame();
    };
    ui::detail::forget_row_sights();
    std::uint64_t counter = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The host kept only what the server wrote since the last frame: every row in view is new.
        std::string output;
        for (int i = 0; i < 200; ++i)
            output += "GET /assets/app.js 200 " + std::to_string(round) + ".2ms request " +
                      std::to_string(round * 1000 + i) + " from 127.0.0.1\n";
        counter += output.size();
        log.update(with_output(output, counter));
        driver.window().refresh();
        const std::size_t copied = ui::detail::row_pictures_copied();
        const ui::RenderedFrame first = render();
        const ui::RenderedFrame again = render();
        EXPECT_GT(ui::detail::row_pictures_copied() - copied, 20u) << "the rows in view copied onto the box";
        ui::detail::set_row_pictures(false);
        const ui::RenderedFrame glyphs = render();
        ui::detail::set_row_pictures(true);
        EXPECT_LE(most_apart(first, glyphs), 1);
        EXPECT_LE(most_apart(again, glyphs), 1);
    }
}

// A fast server's log pictures a screenful of new rows at every tick, and its pictures' storage grows by
// many spans: each is made ready while the ticks before are shown, so no frame maps one itself.
TEST(ServerLogFrames, RowsPicturedTickByTickFindTheStorageTheyGrowIntoMadeReady) {
    ui::TestDriver driver{ui::Size{1440, 500}};
    (void)tolvane_board::theme::load_fonts();
    auto log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    show_in_window(driver, log);
    ui::FrameBuffer buffer;
    auto render = [&] {
        driver.settle();
        buffer.paint(driver.window().size(), 1, [&](ui::Painter& p) { driver.window().paint(p); });
    };
    ui::detail::forget_row_sights();
    std::uint64_t counter = 0;
    // One tick: the host kept only what the server wrote since the last, so every row in view is new, and
    // shows for a few frames.
    auto tick = [&](int round) {
        std::string output;
        for (int i = 0; i < 200; ++i)
            output += "GET /assets/vendor/chunk-" + std::to_string(round * 1000 + i) +
                      ".js?v=8f3a9c 200 1.2ms request " + std::to_string(round * 1000 + i) +
                      " from 127.0.0.1 user-agent Mozilla/5.0 (X11; Linux x86_64) test/1.0\n";
        counter += output.size();
        log.update(with_output(output, counter));
        driver.window().refresh();
        for (int frame = 0; frame < 3; ++frame) render();
    };
    tick(0);
    const std::size_t mapped = ui::detail::row_picture_spans_mapped_here();
    const std::size_t bytes = ui::detail::row_picture_bytes();
    for (int round = 1; round <= 6; ++round) tick(round);
    ASSERT_GT(ui::detail::row_picture_bytes(), bytes + (std::size_t{5} << 20)) << "pictures of many spans";
    EXPECT_EQ(ui::detail::row_picture_spans_mapped_here(), mapped);
}

// A log of 400 long request lines in a window of the window's colour, as the Preview lens shows one.
struct RequestLog {
    ui::TestDriver driver{ui::Size{900, 500}};
    ServerLog log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    float width = 900;  // of the log's box

    RequestLog() {
        (void)tolvane_board::theme::load_fonts();
        std::string output;
        for (int i = 0; i < 400; ++i)
            output += "GET /assets/chunk-" + std::to_string(i * 7919 % 1000) + ".js 200 " +
                      std::to_string(i % 97) + "ms request " + std::to_string(i) +
                      " from 127.0.0.1 user-agent Mozilla/5.0 (X11; Linux)\n";
        log.update(with_output(output, output.size()));
        driver.show([this](ui::Window&) -> ui::AnyElement {
            return ui::div()
                .size_full()
                .bg(tolvane_board::theme::WINDOW_BG)
                .child(ui::div()
                           .width(ui::px(width))
                           .child(tolvane_board::server_log::render("log", 400, log, nullptr)));
        });
    }

    // The next frame, in an image of its own: what a row leaves is its own, whatever an earlier frame
    // painted.
    ui::RenderedFrame frame() {
        driver.settle();
        return ui::render_to_image(driver.window().size(), 1,
                                   [&](ui::Painter& p) { driver.window().paint(p); });
    }
};

// Where two frames first differ by more than one step of a channel, or nothing where they don't.
std::string first_difference(const ui::RenderedFrame& a, const ui::RenderedFrame& b) {
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const ui::Color p = a.pixel(x, y), q = b.pixel(x, y);
            for (float step : {p.r - q.r, p.g - q.g, p.b - q.b, p.a - q.a})
                if (std::lround(std::abs(step) * 255) > 1)
                    return "at " + std::to_string(x) + ", " + std::to_string(y);
        }
    return {};
}

// Rows pictured as a long log is read upwards fill many megabytes of pictures' storage, asked of the
// system a piece at a time as the pictures grow; read down again, each row is copied from its picture
// where it was kept and shows as its glyphs drawn there do, at every place on the way.
TEST(ServerLogFrames, RowsPicturedOnTheWayUpShowAsTheirGlyphsOnTheWayDown) {
    RequestLog shown;
    auto& driver = shown.driver;
    auto& log = shown.log;
    auto render = [&] { return shown.frame(); };
    ui::detail::forget_row_pictures();
    ui::detail::forget_row_sights();
    const std::size_t bytes_before = ui::detail::row_picture_bytes();
    constexpr int STEPS = 16;
    for (int step = 0; step < STEPS; ++step) {
        (void)render();
        (void)render();  // pictured as the rows show again
        log.list.scroll_by(-380);
        driver.window().refresh();
    }
    ASSERT_GT(ui::detail::row_picture_bytes() - bytes_before, std::size_t{8} << 20)
        << "the rows' pictures spread over several pieces of storage";
    for (int step = 0; step < STEPS; ++step) {
        SCOPED_TRACE(step);
        log.list.scroll_by(380);
        driver.window().refresh();
        const std::size_t copied = ui::detail::row_pictures_copied();
        const ui::RenderedFrame pictured = render();
        EXPECT_GT(ui::detail::row_pictures_copied() - copied, 20u) << "the rows copied from their pictures";
        ui::detail::set_row_pictures(false);
        const ui::RenderedFrame glyphs = render();
        ui::detail::set_row_pictures(true);
        EXPECT_EQ(first_difference(pictured, glyphs), "");
    }
}

// Rows the box's rounded top and bottom cut, at every place across a row's height, are drawn onto the
// ground the box's fill leaves there, their glyphs copied from their pictures, and show as Qt draws their
// glyphs.
TEST(ServerLogFrames, RowsCutByTheBoxsRoundedEndsShowAsQtDrawsTheirGlyphs) {
    RequestLog shown;
    auto& driver = shown.driver;
    auto& log = shown.log;
    auto render = [&] { return shown.frame(); };
    // Each row drawn as its glyphs, onto the frame, every frame.
    ui::detail::set_row_pictures(false);
    // The glyphs' pictures made, a few dozen a frame.
    for (int frame = 0; frame < 16; ++frame) (void)render();
    for (int step = 0; step < 12; ++step) {
        SCOPED_TRACE(step);
        const std::size_t copied = ui::detail::glyphs_copied();
        const ui::RenderedFrame frame = render();
        EXPECT_GT(ui::detail::glyphs_copied() - copied, 1000u) << "the rows' glyphs copied";
        ui::detail::set_glyph_pictures(false);
        const ui::RenderedFrame qt = render();
        ui::detail::set_glyph_pictures(true);
        EXPECT_EQ(first_difference(frame, qt), "");
        log.list.scroll_by(-3);  // a quarter of a row: the rows at the ends cut at another place
        driver.window().refresh();
    }
    ui::detail::set_row_pictures(true);
}

// The row the box's top cuts, half above its clip, under the rounded corners whose rows the box notes as
// grounds one row each: its picture is kept over that ground, asked of row by row, and copied there
// rather than drawn by Qt, and the frame kept from frame to frame shows what its glyphs drawn afresh
// show, at every place across a row's height.
TEST(ServerLogFrames, TheRowCutByTheBoxsTopIsCopiedOverItsGroundAndShowsAsItsGlyphsAfresh) {
    RequestLog shown;
    auto& driver = shown.driver;
    auto& log = shown.log;
    ui::detail::forget_row_pictures();
    ui::detail::forget_row_sights();
    ui::FrameBuffer buffer;
    auto kept = [&] {
        driver.settle();
        buffer.paint(driver.window().size(), 1, [&](ui::Painter& p) { driver.window().paint(p); });
        return buffer.frame();
    };
    for (int frame = 0; frame < 16; ++frame) (void)kept();
    for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE(step);
        // A line scrolled into the cut at the top, at the place within a pixel the one before stood at:
        // its glyphs' pictures are made already.
        const std::size_t handed = ui::detail::glyphs_painted();
        (void)kept();
        const ui::RenderedFrame pictured = kept();
        // The first lines scrolled in bring glyphs whose pictures are not made yet.
        if (step >= 2) {
            EXPECT_EQ(ui::detail::glyphs_painted() - handed, 0u) << "no row's glyphs handed to Qt";
        }
        ui::detail::set_row_pictures(false);
        ui::detail::set_glyph_pictures(false);
        const ui::RenderedFrame glyphs = shown.frame();
        ui::detail::set_glyph_pictures(true);
        ui::detail::set_row_pictures(true);
        EXPECT_EQ(first_difference(pictured, glyphs), "");
        log.list.scroll_by(-55);
        driver.window().refresh();
    }
}

// Forgets every glyph and row picture and what rows were seen, then readies the log's glyphs as the board's
// idle turns do.
void ready_log_glyphs_afresh() {
    (void)tolvane_board::theme::load_fonts();
    ui::detail::forget_glyph_pictures();
    ui::detail::forget_row_pictures();
    ui::detail::forget_row_sights();
    for (auto& step : tolvane_board::server_log::ready_log_glyphs(1))
        for (int piece = 0; piece < 1000 && !step(); ++piece) {
        }
}

// A log whose lines are written in the glyphs the board's idle turns make ready for a log copies every one
// of them from the pictures made then, from the first frame that shows it on: no glyph of its rows is handed
// to Qt in its first frame, none pictured in any frame at any place across and down its rows land at as it
// scrolls, and each frame, painted over the kept buffer, shows what Qt draws afresh.
TEST(ServerLogFrames, ALogInItsReadiedGlyphsCopiesThemFromItsFirstFrameAndShowsAsQtDrawsThem) {
    ui::TestDriver driver{ui::Size{900, 500}};
    ready_log_glyphs_afresh();
    const std::size_t readied = ui::detail::glyph_pictures_kept();
    ASSERT_GT(readied, 0u);
    // Numbers of every width, so that the letters after them fall at every place across.
    std::string output;
    for (int i = 0; i < 300; ++i)
        output += "get /assets/chunk-" + std::to_string(i * 7919 % 1000) + ".js 200 " +
                  std::to_string(i % 97) + "ms [request " + std::to_string(i * i) +
                  "] from 127.0.0.1:80 (user_agent=curl/8.0)\n";
    ServerLog log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    log.update(with_output(output, output.size()));
    // Counted from before each frame is drawn: showing the log draws its first and paints it, as a screen
    // would, and so does each settling after.
    std::size_t handed = ui::detail::glyphs_painted(), copied = ui::detail::glyphs_copied();
    driver.show([&](ui::Window&) -> ui::AnyElement {
        return ui::div()
            .size_full()
            .bg(tolvane_board::theme::WINDOW_BG)
            .child(tolvane_board::server_log::render("log", 400, log, nullptr));
    });
    ui::FrameBuffer buffer;
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE(step);
        driver.settle();
        buffer.paint(driver.window().size(), 1, [&](ui::Painter& p) { driver.window().paint(p); });
        EXPECT_EQ(ui::detail::glyph_pictures_kept(), readied) << "no glyph pictured";
        if (step == 0) {
            // Rows cut by the box's ends later may leave a glyph to Qt where the clip cuts through it.
            EXPECT_EQ(ui::detail::glyphs_painted() - handed, 0u) << "no glyph handed to Qt";
            EXPECT_GT(ui::detail::glyphs_copied() - copied, 1000u) << "the rows' glyphs copied";
        }
        ui::detail::set_row_pictures(false);
        ui::detail::set_glyph_pictures(false);
        const ui::RenderedFrame qt =
            ui::render_to_image(driver.window().size(), 1, [&](ui::Painter& p) { driver.window().paint(p); });
        ui::detail::set_glyph_pictures(true);
        ui::detail::set_row_pictures(true);
        EXPECT_EQ(first_difference(buffer.frame(), qt), "");
        handed = ui::detail::glyphs_painted();
        copied = ui::detail::glyphs_copied();
        // Whole pixels up: the rows, 13.75 px apart, still land at each quarter of a pixel down.
        log.list.scroll_by(-37);
        driver.window().refresh();
    }
}

// The board's idle turns readying a log's glyphs leave no trace among the rows drawn: a log shown after them
// pictures each row in view the first time it paints it, straight onto the frame, and the next frame copies
// every one from its picture, drawing no glyph again, and shows what Qt draws afresh.
TEST(ServerLogFrames, ALogShownAfterItsGlyphsAreReadiedPicturesEachRowTheFirstTimeItShows) {
    ui::TestDriver driver{ui::Size{900, 500}};
    ready_log_glyphs_afresh();
    std::string output;
    for (int i = 0; i < 300; ++i)
        output += "get /assets/app.js 200 1.2ms request " + std::to_string(i) + " from 127.0.0.1\n";
    ServerLog log = ServerLog::make({Workspace::main(tolvane::models::ProjectId::make()), "web"});
    log.update(with_output(output, output.size()));
    // Each settling draws a frame and paints it, as a screen would.
    const std::size_t in_place = ui::detail::row_pictures_in_place();
    driver.show([&](ui::Window&) -> ui::AnyElement {
        return ui::div()
            .size_full()
            .bg(tolvane_board::theme::WINDOW_BG)
            .child(tolvane_board::server_log::render("log", 400, log, nullptr));
    });
    driver.settle();
    EXPECT_GT(ui::detail::row_pictures_in_place() - in_place, 20u)
        << "the rows in view pictured as they were painted";
    const std::size_t handed = ui::detail::glyphs_painted(), copied = ui::detail::glyphs_copied(),
                      blended = ui::detail::glyphs_blended(), rows = ui::detail::row_pictures_copied();
    driver.window().refresh();
    driver.settle();
    EXPECT_EQ(ui::detail::glyphs_painted() - handed, 0u) << "no glyph handed to Qt again";
    EXPECT_EQ(ui::detail::glyphs_copied() - copied, 0u) << "no glyph copied again";
    EXPECT_EQ(ui::detail::glyphs_blended() - blended, 0u) << "no glyph blended again";
    EXPECT_GT(ui::detail::row_pictures_copied() - rows, 20u) << "the rows copied from their pictures";
    auto paint = [&] {
        return ui::render_to_image(driver.window().size(), 1,
                                   [&](ui::Painter& p) { driver.window().paint(p); });
    };
    const ui::RenderedFrame pictured = paint();
    ui::detail::set_row_pictures(false);
    ui::detail::set_glyph_pictures(false);
    const ui::RenderedFrame qt = paint();
    ui::detail::set_glyph_pictures(true);
    ui::detail::set_row_pictures(true);
    EXPECT_EQ(first_difference(pictured, qt), "");
}

// A log scrolled over the window's colour, painted into the window's buffer kept from frame to frame,
// shows what the same frame painted afresh shows: no pixel of the rows the frame before showed there is
// left.
TEST(ServerLogFrames, ALogScrolledInTheKeptBufferShowsWhatAFreshFrameShows) {
    RequestLog shown;
    auto& driver = shown.driver;
    auto& log = shown.log;
    ui::FrameBuffer buffer;
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        driver.settle();
        buffer.paint(driver.window().size(), 1, [&](ui::Painter& p) { driver.window().paint(p); });
        const ui::RenderedFrame fresh =
            ui::render_to_image(driver.window().size(), 1, [&](ui::Painter& p) { driver.window().paint(p); });
        EXPECT_EQ(first_difference(buffer.frame(), fresh), "");
        log.list.scroll_by(-380);
        driver.window().refresh();
    }
}

// Rows kept from frame to frame keep what their texts were measured with: a box narrowed under them wraps
// every row that no longer fits, as a window opened with the box that narrow shows it, and a box widened
// again sets them on one row each; rows under a selection keep its highlight where it now falls. Rows stood
// in for show as rows built with their controls.
TEST(ServerLogFrames, KeptRowsInABoxThatNarrowsAndWidensShowWhatAFreshWindowShows) {
    const std::optional<Selection> selections[] = {std::nullopt, Selection{{396, 10}, {398, 70}, false}};
    for (const std::optional<Selection>& selection : selections) {
        SCOPED_TRACE(selection ? "under a selection" : "with nothing selected");
        RequestLog shown;
        shown.log.selection = selection;
        auto rows_of_last = [&] {
            auto* text = dynamic_cast<ui::Text*>(shown.driver.window().find("log-line-399-text"));
            return text && text->text_layout() ? text->text_layout()->row_count() : 0;
        };
        auto frame = [](RequestLog& log) { return log.frame(); };
        (void)frame(shown);
        ASSERT_EQ(rows_of_last(), 1u) << "the line fits the wide box";
        for (float width : {420.0f, 900.0f}) {
            SCOPED_TRACE(width);
            shown.width = width;
            shown.driver.window().refresh();
            const ui::RenderedFrame kept = frame(shown);
            EXPECT_EQ(rows_of_last(), width < 900 ? 2u : 1u);
            // Afresh, and with every row built with its copy control rather than a stand-in.
            RequestLog fresh;
            fresh.log.selection = selection;
            fresh.width = width;
            tolvane_board::server_log::set_copy_stand_ins(false);
            fresh.driver.window().refresh();
            const ui::RenderedFrame afresh = frame(fresh);
            tolvane_board::server_log::set_copy_stand_ins(true);
            EXPECT_EQ(first_difference(kept, afresh), "");
        }
    }
}

// Output taken in tick by tick, each tick painted into one buffer kept from frame to frame, shows what a
// window opened on the same log at once shows: rows wider than the box wrapped, rows of tabs and wide
// characters, a selection dragged on while rows arrive, the view scrolled up while they arrive, and the box
// narrowed and widened as they do.
TEST(ServerLogFrames, RowsTakenInTickByTickShowWhatAFreshWindowShows) {
    struct Case {
        const char* what;
        std::string (*line)(int tick, int i);
        bool all_new;  // the host hands over only what came since the last tick; else all of it, grown
        // Done to the log shown, and the width of its box, before the tick's output is taken in.
        void (*step)(ServerLog& log, float& width, int tick);
        // From the second tick on, the view stays where it is as rows arrive below it rather than following
        // them.
        bool stays = false;
    };
    const Case cases[] = {
        {"lines wider than the box",
         [](int tick, int i) {
             std::string line = "GET /assets/" + std::to_string(tick * 100 + i) + " 200";
             for (int k = 0; k < 12 + i % 5; ++k) line += " chunk-" + std::to_string(k * 31 + i) + ".js";
             return line;
         },
         true, [](ServerLog&, float&, int) {}},
        {"tabs and wide characters",
         [](int tick, int i) {
             return "GET\t/\u8def\u5f84/" + std::to_string(tick * 100 + i) + "\t200\t\u2713 \U0001F600 " +
                    std::string(static_cast<std::size_t>(i % 7), '\t') + "\u00e9t\u00e9 \uff21\uff22";
         },
         true, [](ServerLog&, float&, int) {}},
        {"a selection dragged on while rows arrive",
         [](int tick, int i) { return "request " + std::to_string(tick * 100 + i) + " from 127.0.0.1 ok"; },
         false,
         [](ServerLog& log, float&, int tick) {
             if (tick == 1) log.select(log.lines->size() - 6, 3, 1);
             if (tick >= 1) log.selection->head = Place{log.lines->size() - 1, 7};
         },
         true},
        {"the view scrolled up while rows arrive",
         [](int tick, int i) { return "request " + std::to_string(tick * 100 + i) + " from 127.0.0.1 ok"; },
         false,
         [](ServerLog& log, float&, int tick) {
             if (tick == 1) log.list.scroll_by(-150);
         },
         true},
        {"the box narrowed and widened as rows arrive",
         [](int tick, int i) {
             return "GET /assets/chunk-" + std::to_string(tick * 100 + i) +
                    ".js 200 request from 127.0.0.1 user-agent Mozilla/5.0 (X11; Linux x86_64)";
         },
         true, [](ServerLog&, float& width, int tick) { width = tick % 2 == 1 ? 420 : 900; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RequestLog shown;
        shown.log = ServerLog::make(shown.log.key);
        ui::FrameBuffer buffer;
        std::string output;
        std::uint64_t counter = 0;
        for (int tick = 0; tick < 4; ++tick) {
            SCOPED_TRACE(tick);
            c.step(shown.log, shown.width, tick);
            std::string came;
            for (int i = 0; i < 40; ++i) came += c.line(tick, i) + "\n";
            counter += came.size();
            output = c.all_new ? came : output + came;
            const bool away = c.stays && tick > 1;
            const auto top = shown.log.list.logical_scroll_top();
            shown.log.update(with_output(output, counter));
            shown.driver.window().refresh();
            shown.driver.settle();
            if (away) {
                EXPECT_FALSE(shown.log.list.follows_end());
                EXPECT_EQ(shown.log.list.logical_scroll_top(), top);
            }
            buffer.paint(shown.driver.window().size(), 1,
                         [&](ui::Painter& p) { shown.driver.window().paint(p); });
            // The same log in a window of its own, every row built with its copy control.
            RequestLog fresh;
            fresh.width = shown.width;
            fresh.log = ServerLog::make(shown.log.key);
            fresh.log.update(with_output(output, output.size()));
            fresh.log.selection = shown.log.selection;
            if (!shown.log.list.follows_end()) fresh.log.list.scroll_to(shown.log.list.logical_scroll_top());
            tolvane_board::server_log::set_copy_stand_ins(false);
            fresh.driver.window().refresh();
            const ui::RenderedFrame afresh = fresh.frame();
            tolvane_board::server_log::set_copy_stand_ins(true);
            EXPECT_EQ(first_difference(buffer.frame(), afresh), "");
        }
    }
}

TEST_F(LogBox, TheWheelScrollsTheLogAndNeverThePanelAroundIt) {
    height = 200;
    show(numbered(60));
    driver.settle();
    auto box = bounds("logs-box");
    EXPECT_TRUE(driver.window().find("logs-line-59")) << "a new list shows its end";
    // At its end, the wheel turned further down still stays inside.
    driver.wheel(box.center(), {0, -120});
    driver.settle();
    EXPECT_EQ(panel.offset().y, 0.0f);
    driver.wheel(box.center(), {0, 400}, ui::WheelUnit::Pixels);
    driver.settle();
    EXPECT_EQ(panel.offset().y, 0.0f);
    EXPECT_FALSE(driver.window().find("logs-line-59")) << "the list moved";
    // Over the panel outside the box the panel scrolls.
    driver.wheel({box.center().x, box.bottom() + 40}, {0, -120});
    driver.settle();
    EXPECT_GT(panel.offset().y, 0.0f);
}

}  // namespace
