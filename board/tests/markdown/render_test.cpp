#include "markdown/render.hpp"

#include <gtest/gtest.h>

#include "highlight/highlight.hpp"
#include "markdown/cache.hpp"
#include "ui/fonts.hpp"
#include "ui/pixels.hpp"
#include "ui/render.hpp"
#include "ui/test_driver.hpp"
#include "ui/text_paths.hpp"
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
        if (s.link) {
            EXPECT_TRUE(r.underline.present());
        }
        if (!s.code && !s.link) {
            EXPECT_EQ(r.color, SANS.colour);
        }
        if (s.link && !s.code) {
            EXPECT_EQ(r.color, ui::Color::rgb(0x74ade8));
        }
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
ui::TestDriver& markdown_driver() {
    static ui::TestDriver driver(ui::Size{600, 600});
    return driver;
}

// Shows `text` drawn as markdown over the window's black, and gives the frame as painted.
ui::RenderedFrame painted(std::string_view text, float scale = 1, bool italic = false) {
    auto& driver = markdown_driver();
    std::string kept(text);
    driver.show([kept, italic](ui::Window&) {
        return ui::AnyElement(ui::div()
                                  .size_full()
                                  .bg(ui::Color::rgb(0x000000))
                                  .child(render(kept, ui::Color::rgb(0xdce0e5), italic)));
    });
    return driver.render(scale);
}

std::vector<ui::Window::PaintedText> drawn(std::string_view text) {
    painted(text);
    return markdown_driver().window().painted_texts();
}

float distance(ui::Color a, ui::Color b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}) * 255;
}

// The colours a box of logical pixels shows, by how many device pixels show each (to the nearest few
// levels, so one glyph's solid stems count together).
struct Seen {
    std::vector<std::pair<ui::Color, int>> colours;
    // Whether `colour` shows in at least `pixels` device pixels, within a few levels.
    bool shows(ui::Color colour, int pixels = 3) const {
        int n = 0;
        for (const auto& [c, count] : colours)
            if (distance(c, colour) <= 6) n += count;
        return n >= pixels;
    }
};

Seen seen_in(const ui::RenderedFrame& frame, float left, float top, float right, float bottom) {
    Seen seen;
    const float s = frame.scale();
    for (int y = static_cast<int>(top * s); y < static_cast<int>(bottom * s); ++y)
        for (int x = static_cast<int>(left * s); x < static_cast<int>(right * s); ++x) {
            auto c = frame.pixel(x, y);
            auto same = std::find_if(seen.colours.begin(), seen.colours.end(),
                                     [&](const auto& e) { return distance(e.first, c) < 1; });
            if (same == seen.colours.end())
                seen.colours.push_back({c, 1});
            else
                ++same->second;
        }
    return seen;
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

// A code block is painted in its grammar's colours on the code background: each coloured range of a line
// shows its own colour where its letters are, and the plain text colour stays out of them.
TEST(MarkdownDrawn, ACodeBlockIsPaintedInItsGrammarsColoursOnTheCodeBackground) {
    const std::string code = "int count = 42; // the answer";
    auto frame = painted("Before.\n\n```cpp\n" + code + "\n```\n", 2);
    auto texts = markdown_driver().window().painted_texts();
    auto coloured = tolvane_board::highlight::highlight_block("cpp", code);
    ASSERT_TRUE(coloured) << "no grammar for cpp";
    ASSERT_EQ(coloured->size(), 1u);
    ASSERT_GE((*coloured)[0].size(), 3u) << "a keyword, a number and a comment at least";
    // The line is painted in one or more pieces; together they span the code from its first letter.
    float left = 1e9, right = 0, top = 1e9, bottom = 0;
    std::string joined;
    for (const auto& t : texts)
        if (code.find(t.text) != std::string::npos && !t.text.empty() && t.text != " ") {
            joined += t.text;
            left = std::min(left, t.bounds.left());
            right = std::max(right, t.bounds.right());
            top = std::min(top, t.bounds.top());
            bottom = std::max(bottom, t.bounds.bottom());
        }
    ASSERT_GT(right, left) << "the code's line was not painted";
    // Mono: every character is as wide as the next.
    const float advance = (right - left) / static_cast<float>(code.size());
    for (const auto& range : (*coloured)[0]) {
        std::string_view piece = std::string_view(code).substr(range.start, range.end - range.start);
        if (piece.find_first_not_of(' ') == std::string_view::npos) continue;
        SCOPED_TRACE(std::string(piece));
        auto seen = seen_in(frame, left + advance * range.start, top, left + advance * range.end, bottom);
        EXPECT_TRUE(seen.shows(range.colour)) << "the range's colour is not where its letters are";
    }
    // The box behind the line is the code background, and the paragraph above stays plain.
    auto behind = seen_in(frame, left - 4, top, left - 1, bottom);
    EXPECT_TRUE(behind.shows(ui::Color::rgb(0x2f343e), 10));
    auto before = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t.text == "Before."; });
    ASSERT_NE(before, texts.end());
    EXPECT_TRUE(seen_in(frame, before->bounds.left(), before->bounds.top(), before->bounds.right(),
                        before->bounds.bottom())
                    .shows(ui::Color::rgb(0xdce0e5)));
}

// A link is painted in the link colour with its underline under its letters; the words around it are not.
TEST(MarkdownDrawn, ALinkIsPaintedInTheLinkColourAndUnderlined) {
    auto frame = painted("Read [the guide](https://example.invalid/guide) first.", 2);
    auto texts = markdown_driver().window().painted_texts();
    auto line = std::find_if(texts.begin(), texts.end(),
                             [](const auto& t) { return t.text.find("the guide") != std::string::npos; });
    ASSERT_NE(line, texts.end());
    const auto& b = line->bounds;
    const auto blue = ui::Color::rgb(0x74ade8);
    const float s = frame.scale();
    const int top = static_cast<int>(b.top() * s), bottom = static_cast<int>(b.bottom() * s) + 2;
    const int left = static_cast<int>(b.left() * s), right = static_cast<int>(b.right() * s);
    // Where the link colour shows, column by column.
    int first = right, last = left - 1;
    for (int x = left; x < right; ++x)
        for (int y = top; y < bottom; ++y)
            if (distance(frame.pixel(x, y), blue) <= 40) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    ASSERT_LE(first, last) << "the link colour shows nowhere";
    // Only the link's words: "Read " before it and " first." after it stay in the text colour.
    EXPECT_GT(first, left + static_cast<int>(10 * s));
    EXPECT_LT(last, right - static_cast<int>(10 * s));
    EXPECT_TRUE(seen_in(frame, b.left(), b.top(), first / s, b.bottom()).shows(ui::Color::rgb(0xdce0e5)));
    EXPECT_TRUE(
        seen_in(frame, (last + 1) / s, b.top(), b.right(), b.bottom()).shows(ui::Color::rgb(0xdce0e5)));
    // The underline: one row of link colour across the whole link.
    bool underlined = false;
    for (int y = top; y < bottom && !underlined; ++y) {
        int run = 0;
        for (int x = first; x <= last; ++x) run += distance(frame.pixel(x, y), blue) <= 40 ? 1 : 0;
        underlined = run >= (last - first + 1) * 9 / 10;
    }
    EXPECT_TRUE(underlined) << "no underline across the link";
}

// An empty line of a code block keeps its height, so the lines around it stay apart.
TEST(MarkdownDrawn, AnEmptyCodeLineKeepsTwelvePixels) {
    painted("```cpp\nfirst\n\nsecond\n```\n");
    auto texts = markdown_driver().window().painted_texts();
    auto first = find(texts, "first");
    auto second = find(texts, "second");
    ASSERT_TRUE(first && second);
    EXPECT_NEAR(second->bounds.top() - first->bounds.bottom(), 12, 0.5);
}

// A text drawn slanted (as the conversation draws the agent's thoughts) is slanted in every run, not
// only in its emphasis.
TEST(MarkdownDrawn, ASlantedTextIsSlantedThroughout) {
    const char* words = "Checking the cart totals before the tests";
    auto upright = painted(words, 2);
    auto where = find(markdown_driver().window().painted_texts(), words);
    ASSERT_TRUE(where);
    const auto b = where->bounds;
    auto slanted = painted(words, 2, true);
    int differing = 0, inked = 0;
    for (int y = static_cast<int>(b.top() * 2); y < static_cast<int>(b.bottom() * 2); ++y)
        for (int x = static_cast<int>(b.left() * 2); x < static_cast<int>(b.right() * 2); ++x) {
            inked += distance(upright.pixel(x, y), ui::Color::rgb(0)) > 40 ? 1 : 0;
            differing += distance(upright.pixel(x, y), slanted.pixel(x, y)) > 40 ? 1 : 0;
        }
    ASSERT_GT(inked, 100);
    EXPECT_GT(differing, inked / 4) << "the slanted text is painted as the upright one";
}

// Text nested far deeper than the blocks keep is drawn, flattened, without taking the UI thread's stack.
TEST(MarkdownDrawn, DeeplyNestedQuotesAndListsAreDrawn) {
    auto repeated = [](std::string_view piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    for (const auto& [text, words] : std::vector<std::pair<std::string, std::string>>{
             {repeated(">", 10'000) + " deep words", "deep words"},
             {repeated("- ", 3'000) + "last item", "last item"},
             {repeated("> - ", 1'500) + "mixed", "mixed"}}) {
        auto texts = drawn(text);
        EXPECT_TRUE(find(texts, words)) << words;
    }
}

// Paragraphs with inline code and links, each run's ground and line beside glyphs of other rows (a ground
// reaching into the row below it, whose tall marks reach up into it), scrolled frame after frame over the
// buffer the window keeps, then narrowed: every frame has the pixels of the same frame painted afresh, and
// those of the frame whose rows are all blended from their pictures rather than copied over a ground.
TEST(MarkdownDrawn, CodeAndLinksScrolledOverTheKeptBufferPaintAsFreshFrames) {
    std::string text;
    for (int i = 0; i < 6; ++i) {
        text += "Ship the `board " + std::to_string(i) + "` then wrap, jump query; see [the lens](x" +
                std::to_string(i) + ") after `code`.\n";
        text +=
            "\u00c5\u0302\u0302 \u00c9\u0302\u0302 tall marks under the ground above, plain words after "
            "them.\n\n";
        text += "A plain paragraph of words and more words, gjpqy below its rows.\n\n";
        text += "Only [a link](y" + std::to_string(i) + ") in these words, underlined over rows.\n\n";
    }
    struct Look {
        float top = 0, width = 360;
    };
    auto look = std::make_shared<Look>();
    ui::TestDriver driver{ui::Size{420, 260}};
    driver.window().set_root([text, look](ui::Window&) {
        return ui::AnyElement(ui::div()
                                  .size_full()
                                  .bg(ui::Color::rgb(0x16181c))
                                  .child(ui::div()
                                             .absolute()
                                             .left(ui::px(12))
                                             .top(ui::px(look->top))
                                             .width(ui::px(look->width))
                                             .flex_col()
                                             .child(render(text, ui::Color::rgb(0xdce0e5)))));
    });
    ui::FrameBuffer buffer;
    const struct {
        float top, width;
    } frames[] = {{0, 360},   {0, 360},   {-7, 360},      {-7, 360},  {-2.5f, 360}, {-2.5f, 360},
                  {-40, 360}, {-40, 360}, {-41.25f, 360}, {-18, 360}, {-18, 360},   {-18, 300},
                  {-18, 300}, {-60, 300}, {-60, 300},     {-3, 300},  {0, 360}};
    for (std::size_t i = 0; i < std::size(frames); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        *look = {frames[i].top, frames[i].width};
        driver.window().refresh();
        driver.settle();
        // Its rows seen twice first, so both frames draw them from the same pictures.
        for (int seen = 0; seen < 2; ++seen)
            ui::render_to_image(driver.window().size(), 1, [&](ui::Painter& p) { driver.window().paint(p); });
        const QImage& kept =
            buffer.paint(driver.window().size(), 1, [&](ui::Painter& p) { driver.window().paint(p); });
        const QImage fresh = ui::render_to_image(driver.window().size(), 1, [&](ui::Painter& p) {
                                 driver.window().paint(p);
                             }).qimage();
        EXPECT_EQ(tolvane_board::testing::differing_pixels(kept, fresh), 0);
        // Rows copied from their pictures blended over the ground beforehand show as those blended there.
        ui::detail::set_pictures_over_colours(false);
        const QImage blended = ui::render_to_image(driver.window().size(), 1, [&](ui::Painter& p) {
                                   driver.window().paint(p);
                               }).qimage();
        ui::detail::set_pictures_over_colours(true);
        EXPECT_EQ(tolvane_board::testing::differing_pixels(fresh, blended), 0) << "copied over no ground";
    }
}

// The colours of the scenes of rows with grounds below: the page, a column's ground under the pointer, a
// selection's ground, the text's ink.
const ui::Color SCENE_PAGE = ui::Color::rgb(0x16181c), SCENE_LIT = ui::Color::rgb(0x242a33),
                SCENE_CHOSEN = ui::Color::rgb(0x2a4a7a), SCENE_INK = ui::Color::rgb(0xdce0e5);

// `paragraphs` paragraphs with inline code at their rows' starts and ends and a link, each ending in `tail`.
std::string rows_with_code(int paragraphs, std::string_view tail) {
    std::string markdown;
    for (int i = 0; i < paragraphs; ++i) {
        markdown += "`start " + std::to_string(i) + "` of a row, words that wrap along it and end in `code " +
                    std::to_string(i) + "`\nthen [a link](x" + std::to_string(i) + ") gjpqy, " +
                    std::string(tail) + "\n\n";
    }
    return markdown;
}

// `content` in a column 300 px wide at `top`, lit under the pointer and its rows `line_height` apart where
// given (0: as the style has it), seen through a box that clips it, as a list shows its rows.
ui::AnyElement clipped_column(ui::AnyElement content, float top, float line_height) {
    auto box = ui::div()
                   .absolute()
                   .left(ui::px(12))
                   .top(ui::px(top))
                   .width(ui::px(300))
                   .flex_col()
                   .hover([](ui::StyleRefinement& s) { s.background = SCENE_LIT; });
    if (line_height > 0) box = std::move(box).line_height(ui::px(line_height));
    return ui::AnyElement(ui::div()
                              .size_full()
                              .bg(SCENE_PAGE)
                              .child(ui::div()
                                         .absolute()
                                         .left(ui::px(0))
                                         .top(ui::px(20))
                                         .width(ui::px(420))
                                         .height(ui::px(200))
                                         .overflow_hidden()
                                         .child(std::move(box).child(std::move(content)))));
}

// Rows of paragraphs with grounds and lines, kept whole and copied from what they kept frame after frame over
// the buffer the window keeps, against the same frames painted afresh with every row's grounds, glyphs and
// lines painted: code grounds at rows' starts and ends, scrolls by fractions of a pixel, twice the scale, a
// clip whose edges lie inside pixels, the ground under the rows changed by the pointer over a link, and a
// selection's ground laid over rows copied the frame before. Rows the clip cuts across, shown whole in a
// frame before, are copied where it shows them.
TEST(MarkdownDrawn, RowsKeptWholeShowAsRowsPaintedAfresh) {
    const ui::Color ink = SCENE_INK, chosen = SCENE_CHOSEN;
    const std::string markdown = rows_with_code(8, "`more` after it");
    // Plain words with a line under a stretch of them, and a selection's ground over the bytes given.
    std::string words;
    for (int i = 0; i < 12; ++i) {
        words += "selected words over rows " + std::to_string(i) + " ";
        if (i % 4 == 1) words += "gjpqy gjpqy gjpqy ";
        if (i % 4 == 3) words += "\u00c5\u0302\u0302 ";
        words += "some are and some more as were ";
    }
    auto selected = [&](std::optional<std::pair<std::size_t, std::size_t>> range) {
        std::vector<std::size_t> cuts{0, 20, 30, words.size()};
        if (range) cuts.insert(cuts.end(), {range->first, range->second});
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        std::vector<ui::TextRun> runs;
        for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
            ui::TextRun run;
            run.len = cuts[k + 1] - cuts[k];
            run.font = SANS.font;
            run.color = ink;
            if (cuts[k] >= 20 && cuts[k] < 30) run.underline = ui::TextDecoration{1, std::nullopt, false};
            if (range && cuts[k] >= range->first && cuts[k] < range->second) run.background = chosen;
            runs.push_back(run);
        }
        return runs;
    };
    struct Frame {
        float top = 0;
        bool pointer_in = false;
        std::optional<std::pair<std::size_t, std::size_t>> selection;
    };
    struct Case {
        const char* name;
        float scale;
        bool words;  // the selectable words rather than the markdown
        std::vector<Frame> frames;
        float line_height = 0;  // 0: as the style has it
    };
    using Range = std::optional<std::pair<std::size_t, std::size_t>>;
    auto at = [](float top, bool pointer_in = false, Range selection = std::nullopt) {
        return Frame{top, pointer_in, selection};
    };
    const Case cases[] = {
        {"code at rows' starts and ends", 1, false, {at(0), at(-16), at(-32), at(-16), at(0)}},
        {"scrolled by fractions of a pixel",
         1,
         false,
         {at(0), at(-2.25f), at(-2.25f), at(-5.5f), at(-5.75f), at(-2.25f)}},
        {"at twice the scale", 2, false, {at(0), at(-3.5f), at(-3.5f), at(-20.25f), at(0)}},
        // The clip's edges across device pixels: 22.5 and 247.5 px down.
        {"a clip's edges inside pixels", 1.125f, false, {at(0), at(-16), at(-32), at(-16), at(0)}},
        {"the pointer over a link", 1, false, {at(0), at(0, true), at(-10, true), at(-10), at(0)}},
        {"a selection over copied rows",
         1,
         true,
         {at(0), at(0, false, std::pair{10, 90}), at(-6, false, std::pair{10, 200}), at(-6)}},
        // Glyphs reaching into the rows above and below theirs, and rows above the window's top edge.
        {"rows closer than their glyphs reach",
         1,
         true,
         {at(0, false, std::pair{10, 200}), at(-13, false, std::pair{10, 200}),
          at(-26, false, std::pair{10, 200}), at(-13, false, std::pair{10, 200}),
          at(0, false, std::pair{10, 200}), at(-6.5f, false, std::pair{10, 200}),
          at(-13, false, std::pair{10, 200})},
         13},
    };
    struct Look {
        Frame frame;
        bool words = false;
        float line_height = 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto look = std::make_shared<Look>();
        look->words = c.words;
        look->line_height = c.line_height;
        const ui::Size size{420, 260};
        ui::TestDriver driver{size, c.scale};
        driver.window().set_root([&, look](ui::Window&) {
            ui::AnyElement content =
                look->words ? ui::AnyElement(ui::styled_text(words, selected(look->frame.selection)))
                            : render(markdown, ink);
            return clipped_column(std::move(content), look->frame.top, look->line_height);
        });
        auto paint = [&](ui::Painter& p) { driver.window().paint(p); };
        ui::FrameBuffer buffer;
        const std::size_t copied = ui::detail::rows_copied_whole();
        const std::size_t cut = ui::detail::rows_copied_cut();
        std::optional<QImage> pointer_out;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            look->frame = c.frames[i];
            driver.move_mouse(c.frames[i].pointer_in ? ui::Point{60, 50} : ui::Point{400, 250});
            driver.window().refresh();
            driver.settle();
            // Its rows seen twice first, so every frame draws them from the same pictures.
            for (int seen = 0; seen < 2; ++seen) ui::render_to_image(size, c.scale, paint);
            const QImage kept = buffer.paint(size, c.scale, paint);
            ui::detail::set_rows_kept_whole(false);
            const QImage fresh = ui::render_to_image(size, c.scale, paint).qimage();
            ui::detail::set_rows_kept_whole(true);
            EXPECT_EQ(tolvane_board::testing::differing_pixels(kept, fresh), 0);
            // The pointer's ground shows.
            if (i == 0) pointer_out = fresh;
            if (i == 1 && c.frames[1].pointer_in) {
                EXPECT_GT(tolvane_board::testing::differing_pixels(fresh, *pointer_out), 0);
            }
        }
        EXPECT_GT(ui::detail::rows_copied_whole(), copied) << "no row was copied whole";
        EXPECT_GT(ui::detail::rows_copied_cut(), cut) << "no row the clip cuts across was copied";
    }
}

// Rows with grounds met for the first time are kept whole at once while rows stay in view, so the next frame
// copies them, and show there as rows painted afresh; where rows of late were seen once and no more (a
// text streaming past), a row is kept only once it is painted again, and copied the frame after.
TEST(MarkdownDrawn, RowsWithGroundsAreKeptAtFirstSightOnlyWhileRowsStay) {
    const std::string markdown = rows_with_code(80, "`more` after it");
    struct Case {
        const char* name;
        std::vector<float> passing;  // the tops of views of rows never shown again, painted first
        // Whether the frame after the view's first copies rows, and the one after that.
        bool copied_next, copied_after;
    };
    const Case cases[] = {
        {"rows that stay in view", {}, true, true},
        {"rows streaming past", {0, -200, -400, -600, -800, -1000}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto top = std::make_shared<float>(0);
        ui::TestDriver driver{ui::Size{420, 260}};
        driver.window().set_root(
            [&, top](ui::Window&) { return clipped_column(render(markdown, SCENE_INK), *top, 0); });
        ui::FrameBuffer buffer;
        auto paint = [&](ui::Painter& p) { driver.window().paint(p); };
        auto show = [&](float at) {
            *top = at;
            driver.window().refresh();
            driver.settle();
        };
        ui::detail::forget_row_pictures();
        ui::detail::forget_row_sights();
        for (const float at : c.passing) {
            show(at);
            buffer.paint(driver.window().size(), 1, paint);
        }
        // A view of rows never shown before, then the same rows a whole number of pixels further up, twice.
        show(-1200);
        buffer.paint(driver.window().size(), 1, paint);
        for (const bool copies : {c.copied_next, c.copied_after}) {
            show(*top - 16);
            const std::size_t copied = ui::detail::rows_copied_whole();
            const QImage kept = buffer.paint(driver.window().size(), 1, paint);
            EXPECT_EQ(ui::detail::rows_copied_whole() > copied, copies);
            ui::detail::set_rows_kept_whole(false);
            const QImage fresh = ui::render_to_image(driver.window().size(), 1, paint).qimage();
            ui::detail::set_rows_kept_whole(true);
            EXPECT_EQ(tolvane_board::testing::differing_pixels(kept, fresh), 0);
        }
    }
}

// The glyphs of rows with grounds or lines, painted where no picture of the row is kept, are copied from
// their glyphs' pictures where the paragraph's ground lies under them, and blended from their coverage over
// the runs' grounds: each frame against the same frame with every glyph drawn by Qt.
TEST(MarkdownDrawn, GlyphsOfRowsWithGroundsShowAsQtDrawsThem) {
    const ui::Color ink = SCENE_INK, chosen = SCENE_CHOSEN;
    const std::string markdown = rows_with_code(6, "`more`after it");
    std::string words;
    for (int i = 0; i < 10; ++i)
        words += "selected words gjpqy over rows " + std::to_string(i) + " and more ";
    struct Case {
        const char* name;
        float scale;
        float top;
        bool pointer_in = false;
        std::optional<std::pair<std::size_t, std::size_t>> selection =
            std::nullopt;       // the words, selected so
        float line_height = 0;  // 0: as the style has it
    };
    const Case cases[] = {
        {"code at rows' starts and ends", 1, 0},
        {"scrolled by a fraction of a pixel", 1, -2.25f},
        {"scrolled by another fraction", 1, -5.75f},
        {"at twice the scale", 2, -3.5f},
        {"at one and a half the scale", 1.5f, -1.5f},
        {"the pointer over a link", 1, 0, true},
        {"a selection's ground", 1, -6, false, std::pair{10, 200}},
        {"rows closer than their glyphs reach", 1, -6.5f, false, std::pair{13, 250}, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ui::Size size{420, 260};
        ui::TestDriver driver{size, c.scale};
        driver.window().set_root([&](ui::Window&) {
            ui::AnyElement content = render(markdown, ink);
            if (c.selection) {
                std::vector<ui::TextRun> runs;
                const std::size_t cuts[] = {0, 20, 30, c.selection->first, c.selection->second, words.size()};
                for (std::size_t k = 0; k + 1 < std::size(cuts); ++k) {
                    if (cuts[k + 1] <= cuts[k]) continue;
                    ui::TextRun run;
                    run.len = cuts[k + 1] - cuts[k];
                    run.font = SANS.font;
                    run.color = ink;
                    if (cuts[k] == 20) run.underline = ui::TextDecoration{1, std::nullopt, false};
                    if (cuts[k] >= c.selection->first && cuts[k] < c.selection->second)
                        run.background = chosen;
                    runs.push_back(run);
                }
                content = ui::AnyElement(ui::styled_text(words, runs));
            }
            return clipped_column(std::move(content), c.top, c.line_height);
        });
        driver.move_mouse(c.pointer_in ? ui::Point{60, 50} : ui::Point{400, 250});
        driver.window().refresh();
        driver.settle();
        auto paint = [&](ui::Painter& p) { driver.window().paint(p); };
        auto afresh = [&] {
            ui::detail::forget_row_pictures();
            return ui::render_to_image(size, c.scale, paint).qimage();
        };
        // The glyphs' pictures made first, as a window's first frames make them a few at a time.
        for (int warm = 0; warm < 8; ++warm) afresh();
        const std::size_t copied = ui::detail::glyphs_copied(), blended = ui::detail::glyphs_blended();
        const QImage drawn = afresh();
        EXPECT_GT(ui::detail::glyphs_copied(), copied) << "no glyph was copied";
        EXPECT_GT(ui::detail::glyphs_blended(), blended) << "no glyph was blended";
        ui::detail::set_glyph_pictures(false);
        const QImage by_qt = afresh();
        ui::detail::set_glyph_pictures(true);
        EXPECT_EQ(tolvane_board::testing::differing_pixels(drawn, by_qt), 0);
    }
}

}  // namespace

namespace {

// Each paragraph's and heading's answer in blocks, in the order they are written, with whether the check
// finds a long word in its spans; depth first, with a stack of where each open level goes on.
struct Answer {
    LongWords known;
    bool asked;
};
std::vector<Answer> answers_in(const Blocks& top) {
    std::vector<Answer> out;
    std::vector<std::pair<const Blocks*, std::size_t>> levels{{&top, 0}};
    while (!levels.empty()) {
        auto& [blocks, next] = levels.back();
        if (next == blocks->size()) {
            levels.pop_back();
            continue;
        }
        const auto& block = (*blocks)[next++];
        if (const auto* p = std::get_if<Paragraph>(&block.value)) {
            out.push_back({p->long_words, spans_have_long_word(p->spans)});
        } else if (const auto* h = std::get_if<Heading>(&block.value)) {
            out.push_back({h->long_words, spans_have_long_word(h->spans)});
        } else if (const auto* list = std::get_if<List>(&block.value)) {
            for (auto item = list->items.rbegin(); item != list->items.rend(); ++item)
                levels.push_back({&*item, 0});
        } else if (const auto* quote = std::get_if<Quote>(&block.value)) {
            levels.push_back({&quote->blocks, 0});
        }
    }
    return out;
}

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// A kept parse knows of each paragraph and heading whether it holds a long word, and the answer is the
// check's own: words of 24 and 25 characters at either end, in code, after a link or as its text, of
// letters with combining marks and of wide characters, a word split between two looks (asked span by
// span), and paragraphs nested in quotes and lists.
TEST(MarkdownLongWords, AKeptParseKnowsTheCheckAnswerOfEveryParagraph) {
    const std::string x24 = repeated("x", 24), x25 = repeated("x", 25);
    const struct {
        std::string text;
        std::vector<bool> long_words;
    } cases[] = {
        {"Plain short words in a line.", {false}},
        {x25 + " at the start", {true}},
        {"at the end " + x25, {true}},
        {"exactly " + x24 + " stays whole", {false}},
        {"in `a_long_identifier_in_code_x` here", {true}},
        {"in `short_code` here", {false}},
        {"[a link](https://example.com) then " + x25, {true}},
        {"[" + x25 + "](https://example.com)", {true}},
        {"[short](https://example.com/a/very/long/address/not/shown)", {false}},
        {repeated("e\xCC\x81", 13) + " marked", {true}},
        {repeated("e\xCC\x81", 12) + " marked", {false}},
        {repeated("\xE6\xBC\xA2", 25) + " wide", {true}},
        {repeated("\xE6\xBC\xA2", 24) + " wide", {false}},
        {repeated("a", 13) + "**" + repeated("b", 13) + "**", {false}},
        {"# A heading\n\nthen " + x25 + "\n\n> - quoted " + x25 + "\n> - short\n\n1. one\n   - nested " + x25,
         {false, true, true, false, false, true}},
        {"# " + x25 + "\n\nshort", {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto kept = ParseCache::shared().parse_now(c.text);
        const auto answers = answers_in(kept->blocks);
        ASSERT_EQ(answers.size(), c.long_words.size());
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i].known, c.long_words[i] ? LongWords::Some : LongWords::None) << i;
            EXPECT_EQ(answers[i].asked, c.long_words[i]) << i;
        }
        // Blocks parsed outside the cache don't know, and are asked where they are drawn.
        for (const auto& answer : answers_in(parse(c.text))) EXPECT_EQ(answer.known, LongWords::Unknown);
    }
}

// Drawn from the kept parse, a paragraph with a long word takes breaks in it and one without takes none.
TEST(MarkdownLongWords, TheKeptAnswerDecidesWhetherAParagraphTakesBreaks) {
    const std::string soft_break = "\u200B";
    const std::string address = "see https://example.com/a/long/address/to/break";
    auto texts = drawn(address);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].text.find(soft_break), std::string::npos) << texts[0].text;
    std::string unbroken = texts[0].text;
    for (auto at = unbroken.find(soft_break); at != std::string::npos; at = unbroken.find(soft_break))
        unbroken.erase(at, soft_break.size());
    EXPECT_EQ(unbroken, address);
    texts = drawn("short words only");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "short words only");
}

}  // namespace
