#include "markdown/render.hpp"

#include <gtest/gtest.h>

#include "ui/fonts.hpp"
#include "ui/test_driver.hpp"
#include "ui/window.hpp"

namespace {

using namespace tolvane_board::markdown;
namespace ui = tolvane_board::ui;
using tolvane::models::TaskId;
using tolvane::models::TaskStage;

const Face SANS{ui::Font{std::string(ui::SANS_FAMILY), 400, false}, ui::Color::rgb(0x112233), 600};

std::vector<Span> spans_of(std::string_view text) {
    return inline_spans(text);
}

std::size_t total(const std::vector<ui::TextRun>& runs) {
    std::size_t n = 0;
    for (const auto& r : runs) n += r.len;
    return n;
}

TEST(MarkdownRuns, FontsWeightsAndColoursBySpan) {
    auto spans = spans_of("plain **strong** *it* ***both*** `code` [link `inner`](x) ~~gone~~");
    auto runs = ::runs(spans, SANS);
    ASSERT_EQ(runs.size(), spans.size());
    EXPECT_EQ(total(runs), plain(spans).size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        SCOPED_TRACE(spans[i].text);
        const auto& s = spans[i];
        const auto& r = runs[i];
        EXPECT_EQ(r.font.weight, s.strong ? 600 : 400);
        EXPECT_EQ(r.font.italic, s.emphasis);
        EXPECT_EQ(r.strikethrough.present(), s.strikethrough);
        if (s.code) {
            EXPECT_EQ(r.font.family, ui::FontFamily(ui::MONO_FAMILY));
            EXPECT_EQ(r.color, ui::Color::rgb(0xdce0e5));
            EXPECT_EQ(r.background, ui::Color::rgb(0x2f343e));
        } else {
            EXPECT_FALSE(r.background);
        }
        if (s.link) EXPECT_TRUE(r.underline.present());
        if (!s.code && !s.link) EXPECT_EQ(r.color, SANS.colour);
        if (s.link && !s.code) EXPECT_EQ(r.color, ui::Color::rgb(0x74ade8));
    }
    // Inline code inside a link: the code's colours, and underlined.
    auto inner = std::find_if(spans.begin(), spans.end(), [](const Span& s) { return s.code && s.link; });
    ASSERT_NE(inner, spans.end());
    EXPECT_TRUE(runs[static_cast<std::size_t>(inner - spans.begin())].underline.present());
}

TEST(MarkdownRuns, MentionsShowTheStageIconAndAnUnderlinedTitle) {
    auto id = *TaskId::parse("1a2b3c4d-0000-4000-8000-000000000000");
    set_mentions({Mention{"Fix the login", id, TaskStage::Planning}});
    auto spans = spans_of("see 1a2b3c4d.");
    auto runs = ::runs(spans, SANS);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1].font.family, ui::FontFamily(ui::ICON_FAMILY));
    EXPECT_EQ(runs[1].color, ui::Color::rgb(0xb477cf));
    EXPECT_FALSE(runs[1].underline.present());
    EXPECT_EQ(runs[2].color, ui::Color::rgb(0x74ade8));
    EXPECT_TRUE(runs[2].underline.present());

    // The icon and the title make one range of the joined text.
    auto ranges = mention_ranges(spans);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].start, 4u);
    EXPECT_EQ(ranges[0].end, plain(spans).size() - 1);
    EXPECT_EQ(ranges[0].task, id);

    EXPECT_EQ(mention_tooltip(id), "Task 1a2b3c4d · Planning");
    set_mentions({});
    EXPECT_EQ(mention_tooltip(id), "Task 1a2b3c4d");
}

TEST(MarkdownRuns, EmptySpansGiveNoRun) {
    std::vector<Span> spans{Span{.text = ""}, Span{.text = "a"}, Span{.text = "", .strong = true}};
    auto runs = ::runs(spans, SANS);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].len, 1u);
}

TEST(MarkdownMentions, TheIdIsSipHashOfTheTextAndAnEndByte) {
    // SipHash-1-3 with both keys zero, as computed independently.
    EXPECT_EQ(mentions_hash("abc"), 17224545590736200989ULL);
    EXPECT_EQ(mentions_hash(""), 3476900567878811119ULL);
    EXPECT_EQ(mentions_hash("see \xEE\x80\xA3 Fix the login."), 12158652964102031120ULL);
}

}  // namespace

namespace {

// Where each painted text of a rendered markdown text lies, in a window of the test driver.
std::vector<ui::Window::PaintedText> drawn(std::string_view text) {
    static ui::TestDriver driver(ui::Size{600, 600});
    std::string kept(text);
    driver.show([kept](ui::Window&) {
        return ui::AnyElement(ui::div().size_full().child(render(kept, ui::Color::rgb(0xdce0e5))));
    });
    driver.render();
    return driver.window().painted_texts();
}

const ui::Window::PaintedText* find(const std::vector<ui::Window::PaintedText>& texts, std::string_view t) {
    for (const auto& p : texts)
        if (p.text == t) return &p;
    return nullptr;
}

TEST(MarkdownDrawn, EveryBlockShowsWithListsNumberedFromTheirStartAndNestedFurtherIn) {
    auto texts = drawn("# Cart\n\nThe first paragraph.\n\n0. zero\n1. one\n   - inner\n\nLast words.");
    for (auto t : {"Cart", "The first paragraph.", "0.", "1.", "zero", "one", "inner", "Last words."})
        EXPECT_TRUE(find(texts, t)) << t;
    const auto* one = find(texts, "one");
    const auto* inner = find(texts, "inner");
    ASSERT_TRUE(one && inner);
    EXPECT_NEAR(inner->bounds.left() - one->bounds.left(), 18, 0.5) << "a nested list sits 18 px further in";
    const auto* first = find(texts, "The first paragraph.");
    const auto* last = find(texts, "Last words.");
    ASSERT_TRUE(first && last);
    EXPECT_LT(first->bounds.top(), one->bounds.top());
    EXPECT_LT(inner->bounds.top(), last->bounds.top());
}

}  // namespace
