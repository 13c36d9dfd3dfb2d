// A log's lines in blocks: cut as the output is split, shared by the lists made from them, compared with new
// output, and kept to a bounded number of blocks however the output came in.

#include "log_view/lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using tolvane_board::server_log::line_feeds;
using tolvane_board::server_log::LineList;
using tolvane_board::server_log::set_wide_cuts;
using tolvane_board::server_log::split_lines;

std::vector<std::string> texts(const LineList& lines) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) out.emplace_back(lines[i]);
    return out;
}

TEST(LineList, CutsOutputAsItIsSplitAndSharesItsBytesWithTheListsMadeFromIt) {
    for (const char* output : {"", "a\nb\n", "a\n\nb", "a\r\nb\r\n", "a\rb\n", "a\r\r\n", "a\nb\r", "\n"}) {
        SCOPED_TRACE(testing::PrintToString(output));
        EXPECT_EQ(texts(LineList::cut(output)), split_lines(output));
    }
    EXPECT_EQ(texts(LineList::of({"x\ny", "", "z\r"})), (std::vector<std::string>{"x\ny", "", "z\r"}))
        << "lines given by hand stay as they are";

    const LineList first = LineList::cut("a\nb\nc\n");
    const LineList next = first.then(1, LineList::cut("d\ne\n"));
    EXPECT_EQ(texts(next), (std::vector<std::string>{"b", "c", "d", "e"}));
    EXPECT_EQ(next[0].data(), first[1].data()) << "the kept lines are not copied";
    EXPECT_EQ(texts(first), (std::vector<std::string>{"a", "b", "c"})) << "the first list is left alone";
    EXPECT_EQ(texts(first.then(3, LineList::cut("d\n"))), std::vector<std::string>{"d"});
    EXPECT_EQ(texts(first.then(0, LineList())), texts(first));

    EXPECT_EQ(next.find("d", 0), 2u);
    EXPECT_EQ(next.find("b", 1), next.size()) << "only from the line asked on";
    EXPECT_EQ(next.find("x", 0), next.size());
    EXPECT_EQ(LineList::cut("ab\na\n\nb\n").find("", 0), 2u) << "an empty line is one like any other";
    EXPECT_EQ(LineList::cut("ab\na\n").find("a", 0), 1u) << "only the whole line";
}

// Output read a block at a time, sixteen or thirty-two bytes at once, is cut as it is split line by line
// wherever its line ends fall: on either side of a block's edge, a carriage return on one side and its line
// feed on the other, colour sequences and runs of empty lines between, a last line left open; and its line
// feeds are counted as they are found, also past the 4,080 bytes whose matches are summed before they are
// read out.
TEST(LineList, LongOutputIsCutAndCountedAsItIsSplit) {
    const std::string esc = "\x1b[32m";
    struct Case {
        const char* what;
        std::string output;
    };
    std::vector<Case> cases{
        {"a line of 15, 16 and 17 bytes",
         std::string(15, 'a') + "\n" + std::string(16, 'b') + "\n" + std::string(17, 'c') + "\n"},
        {"a carriage return ending one block, its line feed the next", std::string(15, 'a') + "\r\n" + "b\n"},
        {"a line feed as a block's last byte and first",
         std::string(15, 'a') + "\n\n" + std::string(14, 'b')},
        {"empty lines only", std::string(40, '\n')},
        {"colour sequences and a lone carriage return", esc + "GET /app.js" + "\x1b[0m 200\r\n" + esc +
                                                            "progress 10%\rprogress 90%\n" +
                                                            std::string(20, 'x')},
        {"no line feed at all", std::string(50, 'z')},
        {"the last line left open with a carriage return",
         std::string(31, 'a') + "\n" + std::string(3, 'b') + "\r"},
    };
    std::string many;
    for (int i = 0; i < 700; ++i)
        many += (i % 5 ? "" : esc) + "request " + std::to_string(i) + (i % 3 ? "\r\n" : "\n") +
                (i % 7 ? "" : "\n");
    cases.push_back({"lines of every length past the bytes summed at once", many});
    cases.push_back({"line feeds only, past the bytes summed at once", std::string(5'000, '\n')});
    // Cut reading thirty-two bytes at once where the processor can, and sixteen.
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide" : "narrow");
        set_wide_cuts(wide);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Every start, so that each line end falls at every place of a block of 64 bytes.
            for (std::size_t from = 0; from < std::min<std::size_t>(c.output.size(), 65); ++from) {
                const std::string_view output = std::string_view(c.output).substr(from);
                SCOPED_TRACE(from);
                ASSERT_EQ(texts(LineList::cut(output)), split_lines(output));
                EXPECT_EQ(line_feeds(output),
                          static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n')));
            }
        }
    }
    set_wide_cuts(true);
}

// Where line k of the output starts: after its k-th line feed.
std::size_t start_of(std::string_view output, std::size_t k) {
    std::size_t at = 0;
    for (; k > 0; --k) at = output.find('\n', at) + 1;
    return at;
}

// Output longer than what is cut at once is cut in two blocks, the older lines only when first read:
// whichever line is read first, and whatever is asked first (a line, a search, a comparison with the next
// output), the list reads and compares as the output split.
TEST(LineList, LongOutputReadsAsItIsSplitWhicheverLineIsReadFirst) {
    constexpr std::size_t AT_ONCE = LineList::CUT_AT_ONCE;
    auto requests = [](std::size_t bytes, const char* end) {
        std::string out;
        for (int i = 0; out.size() < bytes; ++i)
            out += "GET /assets/app.js 200 request " + std::to_string(i) + (i % 4 ? "" : "\r") + end;
        return out;
    };
    struct Case {
        const char* what;
        std::string output;
        std::size_t blocks;
    };
    const std::vector<Case> cases{
        {"request lines, some ended with a carriage return", requests(3 * AT_ONCE, "\n"), 2},
        {"the last line left open", requests(2 * AT_ONCE, "\n") + "open", 2},
        {"carriage returns before every line feed", requests(2 * AT_ONCE, "\r\n"), 2},
        {"line feeds only", std::string(2 * AT_ONCE, '\n'), 2},
        {"a line feed exactly where the lines cut at once begin",
         std::string(AT_ONCE, 'a') + "\n" + std::string(AT_ONCE - 1, 'b') + "\n", 2},
        {"older lines of one line only", "\r\n" + std::string(AT_ONCE + 10, 'c') + "\n", 2},
        {"one line longer than what is cut at once", std::string(AT_ONCE + 50, 'x') + "\ny\n", 1},
    };
    for (const bool wide : {true, false}) {
        set_wide_cuts(wide);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (wide ? ", wide" : ", narrow"));
            const std::vector<std::string> split = split_lines(c.output);
            const LineList as_given = LineList::of(split);
            const std::size_t n = split.size();
            const std::string grown = c.output + (c.output.ends_with('\n') ? "" : "\n") + "more\n";
            const std::string middle = split[n / 3];
            struct First {
                const char* what;
                std::function<void(const LineList&)> ask;
            } firsts[] = {
                {"the first line", [](const LineList& l) { (void)l[0]; }},
                {"the last line", [n](const LineList& l) { (void)l[n - 1]; }},
                {"a line among the older ones", [n](const LineList& l) { (void)l[n / 3]; }},
                {"every line, from the last up",
                 [&](const LineList& l) {
                     for (std::size_t i = n; i-- > 0;) ASSERT_EQ(l[i], split[i]) << i;
                 }},
                {"a search",
                 [&](const LineList& l) { EXPECT_EQ(l.find(middle, 1), as_given.find(middle, 1)); }},
                {"the grown output",
                 [&](const LineList& l) {
                     EXPECT_EQ(l.rest_after(0, grown), as_given.rest_after(0, grown));
                 }},
                {"other output",
                 [&](const LineList& l) { EXPECT_EQ(l.rest_after(0, "GET\n"), std::nullopt); }},
                {"a front let go",
                 [&](const LineList& l) { EXPECT_EQ(texts(l.then(n / 2, LineList())).size(), n - n / 2); }},
            };
            for (const First& first : firsts) {
                SCOPED_TRACE(first.what);
                const LineList lines = LineList::cut(c.output);
                EXPECT_EQ(lines.blocks(), c.blocks);
                ASSERT_EQ(lines.size(), n);
                first.ask(lines);
                EXPECT_EQ(texts(lines), split);
                EXPECT_EQ(lines.rest_after(0, grown), as_given.rest_after(0, grown));
                const std::string_view from_half = std::string_view(grown).substr(start_of(grown, n / 2));
                EXPECT_EQ(lines.rest_after(n / 2, from_half), as_given.rest_after(n / 2, from_half));
            }
        }
    }
    set_wide_cuts(true);
}

// Where the output goes on after the list's lines from some line on, if it starts with exactly them.
TEST(LineList, OutputThatStartsWithTheLinesGivesWhereItsRestBegins) {
    struct Case {
        LineList lines;
        std::size_t from;
        const char* output;
        std::optional<std::size_t> rest;
    };
    const auto abc = LineList::cut("a\nb\nc\n");
    const auto open = LineList::cut("a\nb\nc");  // its last line not ended yet
    const auto npos = std::string::npos;
    const std::vector<Case> cases{
        {abc, 0, "a\nb\nc\nd\n", 6},
        {abc, 1, "b\nc\n", 4},
        {abc, 0, "a\r\nb\r\nc\r\nd\n", 9},  // the same lines ended the other way
        {abc, 0, "a\nb\nc", npos},          // the last line ends the output
        {abc, 0, "a\nb\nX\n", std::nullopt},
        {abc, 0, "a\nb\n", std::nullopt},  // a line missing
        {abc, 0, "a\nbb\nc\n", std::nullopt},
        {abc, 3, "anything\n", 0},
        {abc, 4, "a\n", std::nullopt},
        {open, 0, "a\nb\nc\nd\n", 6},
        {open, 0, "a\nb\ncd\n", std::nullopt},  // the last line went on
        {LineList::of({"a", "b"}), 0, "a\nb\nc\n", 4},
        {LineList::of({"a\nb"}), 0, "a\nb\n", std::nullopt},  // one line, not two
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << texts(c.lines).size() << " lines from " << c.from << " against "
                                        << testing::PrintToString(c.output));
        EXPECT_EQ(c.lines.rest_after(c.from, c.output), c.rest);
    }
}

// A server that writes a line at a time, each time before its line feed: every update makes a block, and
// the lines are still all there, in order, in a bounded number of blocks, and still compared exactly with
// the next output.
TEST(LineList, BlocksJoinedPastTheirBoundStillReadAndCompareAsTheOutput) {
    std::string output;
    LineList lines;
    bool open = false;  // whether the last line waits for its line feed
    for (int i = 0; i < 3 * static_cast<int>(LineList::MAX_BLOCKS); ++i) {
        if (open) output += "\n";
        output += "line " + std::to_string(i);
        open = i % 3 == 0;
        if (!open) output += i % 2 ? "\r\n" : "\n";
        auto rest = lines.rest_after(0, output);
        ASSERT_TRUE(rest) << i << ": the output only grew";
        lines = lines.then(0, LineList::cut(std::string_view(output).substr(std::min(*rest, output.size()))));
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(i) + 1);
    }
    EXPECT_LE(lines.blocks(), LineList::MAX_BLOCKS);
    EXPECT_EQ(texts(lines), split_lines(output));
    std::string more = output + (open ? "\n" : "");
    const std::size_t rest = more.size();
    more += "more\n";
    EXPECT_EQ(lines.rest_after(0, more), rest);
    EXPECT_EQ(lines.rest_after(0, "line 0\nline 2\n"), std::nullopt);
    EXPECT_EQ(lines.rest_after(1, more.substr(more.find("line 1"))), rest - more.find("line 1"));

    // Dropping lines from the front keeps the rest, joined or not.
    const LineList tail = lines.then(100, LineList());
    EXPECT_EQ(tail[0], "line 100");
    EXPECT_EQ(tail.size(), lines.size() - 100);
}

}  // namespace
