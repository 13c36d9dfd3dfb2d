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

}  // namespace
