#include "markdown/markdown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace tolvane_board::markdown;
using tolvane::models::TaskId;
using tolvane::models::TaskStage;

std::vector<std::string> texts(const std::vector<Span>& spans) {
    std::vector<std::string> out;
    for (const auto& s : spans) out.push_back(s.text);
    return out;
}

std::vector<Span> paragraph(std::string_view text) {
    auto blocks = parse(text);
    EXPECT_EQ(blocks.size(), 1u);
    if (blocks.empty()) return {};
    return std::get<Paragraph>(blocks[0].value).spans;
}

TEST(Markdown, EmptyText) {
    EXPECT_TRUE(parse("").empty());
    EXPECT_TRUE(inline_spans("").empty());
    EXPECT_FALSE(one_paragraph("").has_value());
}

TEST(Markdown, BreaksAndLooks) {
    EXPECT_THAT(texts(paragraph("one\ntwo")), ::testing::ElementsAre("one two"));
    EXPECT_THAT(texts(paragraph("one  \ntwo")), ::testing::ElementsAre("one\ntwo"));
    auto spans = paragraph("a **b** *c* ~~d~~ `e`");
    ASSERT_EQ(spans.size(), 8u);
    EXPECT_TRUE(spans[1].strong);
    EXPECT_TRUE(spans[3].emphasis);
    EXPECT_TRUE(spans[5].strikethrough);
    EXPECT_TRUE(spans[7].code);
    EXPECT_EQ(spans[2].text, " ");
}

TEST(Markdown, WhatStaysLiteral) {
    EXPECT_THAT(texts(paragraph("| a | b |\n|---|---|")), ::testing::ElementsAre("| a | b | |---|---|"));
    EXPECT_THAT(texts(paragraph("<b>x</b>")), ::testing::ElementsAre("<b>x</b>"));
    EXPECT_THAT(texts(paragraph("![alt](pic.png)")), ::testing::ElementsAre("alt"));
    auto link = paragraph("[text](http://example.com)");
    ASSERT_EQ(link.size(), 1u);
    EXPECT_TRUE(link[0].link);
    EXPECT_EQ(link[0].text, "text");
}

TEST(Markdown, BlocksOfCodeAndLists) {
    auto fenced = parse("```rust,ignore more\nfn x() {}\n```");
    ASSERT_EQ(fenced.size(), 1u);
    EXPECT_EQ(std::get<Code>(fenced[0].value), (Code{"rust", "fn x() {}"}));
    auto indented = parse("    code here");
    EXPECT_EQ(std::get<Code>(indented[0].value), (Code{"", "code here"}));
    auto bullets = parse("- one\n- two");
    const auto& list = std::get<List>(bullets[0].value);
    EXPECT_FALSE(list.start.has_value());
    EXPECT_EQ(list.items.size(), 2u);
    auto ordered = parse("3. three\n4. four");
    EXPECT_EQ(std::get<List>(ordered[0].value).start, 3u);
}

TEST(Markdown, Mentions) {
    auto id = *TaskId::parse("1a2b3c4d-0000-4000-8000-000000000000");
    set_mentions({Mention{"Fix the login", id, TaskStage::Building}});
    auto spans = paragraph("see 1a2b3c4d.");
    ASSERT_EQ(spans.size(), 4u);
    EXPECT_EQ(spans[0].text, "see ");
    EXPECT_EQ(spans[1].text, "\xEE\x80\xA3 ");
    EXPECT_EQ(spans[1].icon, TaskStage::Building);
    EXPECT_EQ(spans[2].text, "Fix the login");
    EXPECT_EQ(spans[2].mention, id);
    EXPECT_FALSE(spans[2].icon.has_value());
    EXPECT_EQ(as_written(plain(spans)), "see 1a2b3c4d.");

    for (const char* text : {"x1a2b3c4d", "1a2b3c4dx", "1A2B3C4D", "`1a2b3c4d`", "```\n1a2b3c4d\n```"}) {
        SCOPED_TRACE(text);
        for (const auto& s : inline_spans(text)) EXPECT_FALSE(s.mention.has_value());
    }
    auto full = inline_spans("task-1a2b3c4d-0000-4000-8000-000000000000");
    EXPECT_TRUE(std::any_of(full.begin(), full.end(), [](const Span& s) { return s.mention.has_value(); }));
    set_mentions({});
    EXPECT_EQ(as_written("\xEE\x80\xA3 Fix the login"), "\xEE\x80\xA3 Fix the login");
}

// A line of plain text is made a paragraph without the parser: every printable character, in the places
// where the parser may read it otherwise (a line's start and end, beside a letter and a space, doubled),
// and lines naming a task, must come out as the parser makes them.
TEST(Markdown, PlainLinesAreParsedAsTheParserParsesThem) {
    auto id = *TaskId::parse("1a2b3c4d-0000-4000-8000-000000000000");
    set_mentions({Mention{"Fix the login", id, TaskStage::Building}});
    std::vector<std::string> lines{"Carry on with step 57.",
                                   "see 1a2b3c4d.",
                                   "1a2b3c4d first",
                                   "Ends with a mention 1a2b3c4d",
                                   "Two  spaces inside",
                                   "Trailing space ",
                                   "Two lines\nhere",
                                   "Tab\there",
                                   "Caf\xC3\xA9 latte",
                                   "Fish &amp; chips",
                                   "Number &#35; one",
                                   "An \\* escaped star",
                                   "x"};
    for (char c = ' '; c <= '~'; ++c) {
        const std::string one(1, c), two(2, c);
        for (const std::string& line :
             {one, one + "a", "a" + one, "a" + one + "b", "Word " + one + " word", "Word " + two + "x" + two,
              "a" + one + "b" + one + "c", "A line" + one, "Say " + one + "this" + one + " now"})
            lines.push_back(line);
    }
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        set_plain_lines(false);
        const Blocks parsed = parse(line);
        set_plain_lines(true);
        EXPECT_EQ(parse(line), parsed);
    }
    set_mentions({});
}

TEST(Markdown, AsWrittenReplacesLongerShownFormsFirst) {
    // "Fix" is the start of "Fix the login": in either order of the table, the longer form is one mention.
    auto short_id = *TaskId::parse("aaaaaaaa-0000-4000-8000-000000000000");
    auto long_id = *TaskId::parse("bbbbbbbb-0000-4000-8000-000000000000");
    for (bool reversed : {false, true}) {
        std::vector<Mention> table{{"Fix", short_id, TaskStage::Building},
                                   {"Fix the login", long_id, TaskStage::Building}};
        if (reversed) std::reverse(table.begin(), table.end());
        set_mentions(table);
        EXPECT_EQ(as_written("\xEE\x80\xA3 Fix the login and \xEE\x80\xA3 Fix"), "bbbbbbbb and aaaaaaaa");
    }
    set_mentions({});
}

TEST(Markdown, FlatteningHelpers) {
    EXPECT_FALSE(one_paragraph("one\n\ntwo").has_value());
    EXPECT_FALSE(one_paragraph("# Heading").has_value());
    EXPECT_THAT(texts(*one_paragraph("word")), ::testing::ElementsAre("word"));
    EXPECT_THAT(texts(inline_spans("# Title\n\nBody text")), ::testing::ElementsAre("Title Body text"));
}

// How deep quotes and lists nest in the blocks, counted without a call per level.
std::size_t nesting(const Blocks& top) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Blocks*, std::size_t>> work{{&top, 0}};
    while (!work.empty()) {
        auto [blocks, depth] = work.back();
        work.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& b : *blocks) {
            if (const auto* q = std::get_if<Quote>(&b.value)) work.push_back({&q->blocks, depth + 1});
            if (const auto* l = std::get_if<List>(&b.value))
                for (const auto& item : l->items) work.push_back({&item, depth + 1});
        }
    }
    return deepest;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A quote nested 10,000 deep on one line, a list 3,000 deep, and both mixed: the levels past the bound
// join the deepest kept one and every word is still there.
TEST(Markdown, DeepNestingIsFlattenedPastTheBound) {
    struct Case {
        const char* name;
        std::string text;
        std::string words;
    };
    std::vector<Case> cases{
        {"quotes", repeated(">", 10'000) + " deep words", "deep words"},
        {"lists", repeated("- ", 3'000) + "last item", "last item"},
        {"mixed", repeated("> 1. ", 2'000) + "inner\n\nafter", "inner after"},
        {"lines", "- top\n" + repeated("  ", 1) + "- second\n" + repeated("> ", 40) + "quoted",
         "top second quoted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto blocks = parse(c.text);
        EXPECT_LE(nesting(blocks), MAX_NESTING);
        EXPECT_EQ(plain(inline_spans(c.text)), c.words);
    }
    // Within the bound nothing is flattened: three quotes stay three.
    EXPECT_EQ(nesting(parse("> > > three")), 3u);
}

// Blocks nested far deeper than any parse gives (as code may build them) are destroyed a level at a time.
// Quotes and lists nested `levels` deep in turn, built in code as no parse would, around one paragraph.
Blocks deep_tree(int levels, std::string innermost) {
    Blocks blocks{Block{Paragraph{{Span{std::move(innermost)}}}}};
    for (int i = 0; i < levels; ++i) {
        Blocks outer;
        if (i % 2)
            outer.push_back(Block{Quote{std::move(blocks)}});
        else {
            std::vector<Blocks> items;
            items.push_back(std::move(blocks));
            items.emplace_back();
            outer.push_back(Block{List{std::nullopt, std::move(items)}});
        }
        blocks = std::move(outer);
    }
    return blocks;
}

TEST(Markdown, ADeepTreeOfBlocksIsDestroyedWithoutTakingTheStack) {
    auto blocks = deep_tree(300'000, "innermost");
    blocks.clear();
    EXPECT_TRUE(blocks.empty());
}

// Copying and comparing go level by level too: a tree far deeper than the stack could take by calling
// themselves per level is copied whole, is equal to its copy, and differs from one whose innermost text does.
TEST(Markdown, ADeepTreeOfBlocksIsCopiedAndComparedWithoutTakingTheStack) {
    auto blocks = deep_tree(100'000, "innermost");
    Blocks copy = blocks;
    EXPECT_TRUE(copy == blocks);
    EXPECT_FALSE(deep_tree(100'000, "other") == blocks);
    EXPECT_FALSE(deep_tree(99'999, "innermost") == blocks);

    // Assigned over a tree of its own, the copy is the same again; the tree it had is let go level by level.
    Blocks assigned = deep_tree(1'000, "before");
    assigned = blocks;
    EXPECT_TRUE(assigned == blocks);

    // What the copy holds is its own: changing the original's innermost paragraph leaves it as it was.
    Blocks* level = &blocks;
    while (!std::holds_alternative<Paragraph>(level->front().value)) {
        auto& value = level->front().value;
        level = std::holds_alternative<Quote>(value) ? &std::get<Quote>(value).blocks
                                                     : &std::get<List>(value).items.front();
    }
    std::get<Paragraph>(level->front().value).spans.front().text = "changed";
    EXPECT_FALSE(copy == blocks);
    EXPECT_TRUE(copy == deep_tree(100'000, "innermost"));
}

// A long text is parsed only up to a bound, cut at a line's end; the rest is kept as written.
TEST(Markdown, ALongTextIsParsedOnlyUpToTheBound) {
    std::string text;
    while (text.size() < 3 * PARSED_BYTES) text += "**word** and *more* words\n";
    auto length = parsed_length(text);
    EXPECT_LE(length, PARSED_BYTES);
    EXPECT_EQ(text[length - 1], '\n');
    auto parsed = parse_bounded(text, {});
    EXPECT_EQ(parsed.rest, text.substr(length));
    ASSERT_EQ(parsed.blocks.size(), 1u);
    // Formatted: each line of 26 bytes shows as its 19 letters and spaces, joined by a space.
    EXPECT_EQ(length % 26, 0u);
    EXPECT_EQ(plain(std::get<Paragraph>(parsed.blocks[0].value).spans).size(), length / 26 * 20 - 1);
    // `parse` keeps the rest as one more paragraph, as written.
    auto blocks = parse(text);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(plain(std::get<Paragraph>(blocks[1].value).spans), parsed.rest);

    // One long line is cut where a character starts; a short text is parsed whole.
    std::string line;
    while (line.size() < PARSED_BYTES + 10) line += "\xC3\xA9";  // é
    line = "a" + line;
    auto cut = parsed_length(line);
    EXPECT_LE(cut, PARSED_BYTES);
    EXPECT_NE(static_cast<unsigned char>(line[cut]) & 0xC0, 0x80);
    EXPECT_EQ(parsed_length("short"), 5u);
}

}  // namespace
