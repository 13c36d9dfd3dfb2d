// The blocks of a long parsed text stand in a column that lays out a bounded share a frame: what it
// shows must stand where laying out every block would put it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "markdown/cache.hpp"
#include "markdown/render.hpp"
#include "ui/list.hpp"
#include "ui/render.hpp"
#include "ui/test_driver.hpp"
#include "ui/text.hpp"
#include "ui/window.hpp"

namespace {

using namespace tolvane_board::markdown;
namespace ui = tolvane_board::ui;

constexpr ui::Color COLOUR = ui::Color::rgb(0xdce0e5);

// Paragraphs of a few words to a few lines, so some wrap at the window's width, up to about `bytes`
// (within the parser's bound): a heading first, each paragraph named by its number.
std::string paragraphs(std::size_t bytes) {
    std::string text = "# Findings\n\n";
    for (int i = 0; text.size() < bytes; ++i) {
        text += "paragraph " + std::to_string(i) + " *with* **runs**";
        for (int k = 0; k < (i * 7) % 40; ++k) text += " word";
        text += "\n\n";
    }
    return text;
}

// Markdown dense in emphasis runs, what costs a layout the most.
std::string dense(std::size_t bytes) {
    std::string text = "# Findings\n\n";
    int row = 0;
    while (text.size() < bytes) {
        text += "**a *b _c **d *e _f ~~g ";
        text += "| step " + std::to_string(++row) + " | *done* | **yes** | `code` |\n";
        if (row % 50 == 0) text += "\n";
    }
    return text;
}

struct Shown {
    ui::TestDriver driver;

    explicit Shown(ui::Size size = {600, 400}) : driver(size) { ParseCache::shared().clear(); }
    ~Shown() { driver.settle(); }

    // A list of one item (the text rendered, or `reference` when given: every block laid out), from
    // its top or holding to its end.
    void show(const std::string& text, ui::ListState state, bool reference = false) {
        driver.window().keep_painted_texts(true);
        driver.window().set_root([text, state, reference](ui::Window&) {
            return ui::AnyElement(ui::div().flex_col().size_full().child(
                ui::list(
                    state,
                    [text, reference](std::size_t, ui::Window&) {
                        auto row = ui::div().flex_col().width_full();
                        if (!reference) return ui::AnyElement(std::move(row).child(render(text, COLOUR)));
                        auto column =
                            ui::div().flex_col().gap(ui::px(6)).min_width(ui::px(0)).text_size(12).text_color(
                                COLOUR);
                        for (const auto& b : parse(text))
                            column = std::move(column).child(
                                block(b, {ui::Font{std::string(ui::SANS_FAMILY), ui::WEIGHT_REGULAR, false},
                                          COLOUR, 600}));
                        return ui::AnyElement(std::move(row).child(std::move(column)));
                    })
                    .flex_1()
                    .min_height(ui::px(0))));
        });
    }
    void paint_now() {
        auto& window = driver.window();
        window.draw_if_needed();
        ui::render_to_image(window.size(), 1, [&](ui::Painter& p) { window.paint(p); });
    }
    // Frames come while the column is measured a share at a time; the frame after the last asks for none.
    void measure_all() {
        for (int i = 0; i < 1000; ++i) {
            auto drawn = driver.window().frames_drawn();
            driver.advance(std::chrono::milliseconds(17));
            if (driver.window().frames_drawn() == drawn) return;
        }
        FAIL() << "the column was still being measured";
    }
    // The painted texts of the frame drawn now.
    std::vector<ui::Window::PaintedText> frame() {
        driver.window().refresh();
        paint_now();
        return driver.window().painted_texts();
    }
};

// The texts named "paragraph N …" that show in the window 400 px tall, with their tops, by N.
std::vector<std::pair<int, float>> tops(const std::vector<ui::Window::PaintedText>& texts) {
    std::vector<std::pair<int, float>> out;
    for (const auto& t : texts)
        if (t.text.starts_with("paragraph ") && t.bounds.bottom() > 0 && t.bounds.top() < 400)
            out.emplace_back(std::stoi(t.text.substr(10)), t.bounds.top());
    return out;
}

// The frame a long text's parse first shows in lays out a bounded share of its blocks, not all of
// them, and already shows its start formatted.
TEST(MarkdownColumn, TheFirstFrameAfterTheParseLaysOutABoundedShare) {
    Shown shown;
    auto text = dense(60 * 1024);
    ASSERT_EQ(parsed_length(text), text.size());
    ui::ListState state(1, ui::ListAlignment::Top);
    shown.show(text, state);
    shown.paint_now();  // as written, and the parse asked for
    std::size_t shaped = 0;
    // Each text once: a frame asks for a paragraph's layout more than once, and every ask after the first
    // finds it shaped.
    std::set<std::string, std::less<>> asked;
    ui::text_system().watch([&](std::string_view t) {
        if (asked.insert(std::string(t)).second) shaped += t.size();
    });
    shown.driver.settle();  // the parse comes, and the frame it asks for is drawn
    ui::text_system().watch({});
    ASSERT_TRUE(ParseCache::shared().find(text).current);
    EXPECT_TRUE(std::any_of(shown.driver.window().painted_texts().begin(),
                            shown.driver.window().painted_texts().end(),
                            [](const auto& t) { return t.text == "Findings"; }));
    EXPECT_GT(shaped, 0u);
    EXPECT_LT(shaped, 24u * 1024) << "the frame laid out most of the text";
}

// A block scrolled to before the blocks above it are measured stands where the blocks above it,
// measured or estimated, end; once every block is measured, the blocks stand exactly where laying out
// all of them puts them.
TEST(MarkdownColumn, ABlockScrolledToIsLaidOutWhereItBelongs) {
    auto text = paragraphs(40 * 1024);
    const float offset = 30000;
    std::vector<std::pair<int, float>> expected;
    {
        Shown reference;
        ui::ListState state(1, ui::ListAlignment::Top);
        reference.show(text, state, true);
        state.scroll_to({0, offset});
        expected = tops(reference.frame());
    }
    ASSERT_GT(expected.size(), 5u);

    Shown shown;
    ui::ListState state(1, ui::ListAlignment::Top);
    shown.show(text, state);
    shown.driver.settle();
    state.scroll_to({0, offset});
    // A frame measures what it shows within its share of time: on a busy machine the first frame there
    // may leave some of the view to the frames after it.
    auto early = tops(shown.frame());
    for (int i = 0; i < 20 && early.size() <= 5; ++i) early = tops(shown.frame());
    ASSERT_GT(early.size(), 5u) << "nothing shows far down before the column is measured";
    // In view at once, in order, each below the one before it.
    for (std::size_t i = 1; i < early.size(); ++i) {
        EXPECT_EQ(early[i].first, early[i - 1].first + 1);
        EXPECT_GT(early[i].second, early[i - 1].second);
    }

    shown.measure_all();
    state.scroll_to({0, offset});
    auto later = tops(shown.frame());
    ASSERT_EQ(later.size(), expected.size());
    for (std::size_t i = 0; i < later.size(); ++i) {
        EXPECT_EQ(later[i].first, expected[i].first);
        EXPECT_NEAR(later[i].second, expected[i].second, 0.5f) << "paragraph " << later[i].first;
    }
}

// Measured, the column is as tall as its blocks and the gaps between them: a list holding to its end
// shows the last block where laying out every block puts it, and so the blocks above it in view.
TEST(MarkdownColumn, TheColumnIsAsTallAsItsBlocks) {
    auto text = paragraphs(40 * 1024);
    std::vector<std::pair<int, float>> expected;
    {
        Shown reference;
        reference.show(text, ui::ListState(1, ui::ListAlignment::Bottom), true);
        expected = tops(reference.frame());
    }
    ASSERT_GT(expected.size(), 5u);

    Shown shown;
    shown.show(text, ui::ListState(1, ui::ListAlignment::Bottom));
    shown.driver.settle();
    shown.measure_all();
    auto texts = shown.frame();
    auto later = tops(texts);
    ASSERT_EQ(later.size(), expected.size());
    for (std::size_t i = 0; i < later.size(); ++i) {
        EXPECT_EQ(later[i].first, expected[i].first);
        EXPECT_NEAR(later[i].second, expected[i].second, 0.5f) << "paragraph " << later[i].first;
    }
    EXPECT_NEAR(texts.back().bounds.bottom(), 400.0f, 0.5f);
}

// A paragraph of many runs and bytes in a long text is laid out as one text, as in a short one: every
// word shows, in order, and no piece of it starts a line of its own.
TEST(MarkdownColumn, ALongParagraphShowsWholeAsOneText) {
    Shown shown({600, 20000});
    std::string text = "# Findings\n\n";
    std::string words;
    for (int i = 0; words.size() < 20 * 1024; ++i)
        words += (i % 3 == 0 ? "*w" : "w") + std::to_string(i) + (i % 3 == 0 ? "* " : " ");
    text += words + "\n";
    ui::ListState state(1, ui::ListAlignment::Top);
    shown.show(text, state);
    shown.driver.settle();
    shown.measure_all();
    std::string painted;
    std::size_t texts = 0;
    for (const auto& t : shown.frame())
        if (t.text != "Findings") {
            painted += t.text + " ";
            ++texts;
        }
    std::string expected;
    for (const auto& span : inline_spans(words)) expected += span.text;
    EXPECT_EQ(texts, 1u);
    auto squeezed = [](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
        return s;
    };
    EXPECT_EQ(squeezed(painted), squeezed(expected));
}

}  // namespace
