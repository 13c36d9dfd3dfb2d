#include "markdown/cache.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "markdown/render.hpp"
#include "support/eventually.hpp"
#include "ui/fonts.hpp"
#include "ui/list.hpp"
#include "ui/render.hpp"
#include "ui/test_driver.hpp"
#include "ui/text.hpp"
#include "ui/window.hpp"

namespace {

using namespace tolvane_board::markdown;
namespace ui = tolvane_board::ui;
using tolvane::models::TaskId;
using tolvane::models::TaskStage;

// A text too long to parse inside a frame: a heading, then plain lines up to `bytes`.
std::string long_text(std::string_view heading, std::size_t bytes, std::string_view line = "some words\n") {
    std::string text = "# " + std::string(heading) + "\n\n";
    while (text.size() < bytes) text += line;
    return text;
}

// The clock a frame's share for measuring is told by moves only where a test says something takes time,
// so a share is spent, or lasts, alike on a fast machine and on one loaded with other work.
struct Shown {
    ui::FakeClock measuring;
    ui::TestDriver driver{ui::Size{600, 400}};

    Shown() {
        ParseCache::shared().clear();
        driver.window().set_measuring_clock(&measuring);
    }
    ~Shown() {
        driver.settle();
        set_mentions({});
    }

    // Shows the text drawn as markdown; draws and paints one frame without waiting for background work.
    void show_now(std::string text) {
        driver.window().keep_painted_texts(true);
        driver.window().set_root([text](ui::Window&) { return render(text, ui::Color::rgb(0xdce0e5)); });
        paint_now();
    }
    void paint_now() {
        auto& window = driver.window();
        window.draw_if_needed();
        ui::render_to_image(window.size(), 1, [&](ui::Painter& p) { window.paint(p); });
    }
    // The frame once every parse on its way has come.
    void settle() {
        driver.settle();
        driver.render();
    }
    bool painted(std::string_view exactly) const {
        auto texts = driver_window().painted_texts();
        return std::any_of(texts.begin(), texts.end(), [&](const auto& t) { return t.text == exactly; });
    }
    bool painted_within(std::string_view part) const {
        auto texts = driver_window().painted_texts();
        return std::any_of(texts.begin(), texts.end(),
                           [&](const auto& t) { return t.text.find(part) != std::string::npos; });
    }
    ui::Window& driver_window() const { return const_cast<ui::TestDriver&>(driver).window(); }
};

// A long message shows as written in the frame that first meets it (nothing is parsed on the UI thread),
// formatted once its parse has come from the pool.
TEST(MarkdownCache, ALongTextShowsAsWrittenUntilItsParseComes) {
    Shown shown;
    auto text = long_text("Findings", 3 * PARSED_IN_FRAME);
    shown.show_now(text);
    EXPECT_TRUE(shown.painted_within("# Findings")) << "the first frame shows the text as written";
    shown.settle();
    EXPECT_TRUE(shown.painted("Findings")) << "the heading is formatted once parsed";
    EXPECT_FALSE(shown.painted_within("# Findings"));
    EXPECT_EQ(ParseCache::shared().parsing(), 0u);
}

// Every frame and every view drawing the same text share one parse: it is kept, not made again.
TEST(MarkdownCache, ATextIsParsedOnceForEveryFrameAndView) {
    Shown shown;
    auto text = long_text("Plan", 3 * PARSED_IN_FRAME);
    shown.driver.window().keep_painted_texts(true);
    shown.driver.window().set_root([text](ui::Window&) {
        return ui::AnyElement(ui::div()
                                  .flex_col()
                                  .child(render(text, ui::Color::rgb(0xdce0e5)))
                                  .child(render_in(text, ui::Font{}, ui::Color::rgb(0xdce0e5))));
    });
    shown.settle();
    auto first = ParseCache::shared().find(text);
    ASSERT_TRUE(first.parsed);
    EXPECT_TRUE(first.current);
    for (int frame = 0; frame < 5; ++frame) {
        shown.driver.window().refresh();
        shown.settle();
    }
    auto later = ParseCache::shared().find(text);
    EXPECT_EQ(later.parsed, first.parsed) << "parsed again";
    EXPECT_EQ(ParseCache::shared().size(), 1u);

    // A short text is parsed where it is first drawn, once, and kept the same way.
    shown.show_now("**short**");
    EXPECT_TRUE(shown.painted("short"));
    auto kept = ParseCache::shared().find("**short**");
    ASSERT_TRUE(kept.parsed);
    shown.driver.window().refresh();
    shown.paint_now();
    EXPECT_EQ(ParseCache::shared().find("**short**").parsed, kept.parsed);
}

// The parses of long messages a view opened on come together: kept rows change to what they show as parsed
// one a frame once the frame's share for measuring is spent (a long paragraph shaped afresh spends it
// alone), the others keeping what they show and asking for the next frame, until every one shows parsed;
// while the share lasts, more change in a frame. Each is shaped in the frame before the one that shows it,
// so no frame both shapes and first paints it.
TEST(MarkdownCache, ParsesThatComeTogetherChangeTheirKeptRowsOneAFrame) {
    constexpr std::size_t TEXTS = 3;
    struct Case {
        const char* what;
        std::chrono::milliseconds shaping;  // what shaping a parsed paragraph afresh takes of the clock
        // From the first frame after the parses came: the rows shown as parsed, and the paragraphs shaped.
        std::vector<std::size_t> parsed, asked;
    };
    const Case cases[] = {
        {"each shaping spends the share", std::chrono::milliseconds(20), {0, 1, 2, 3}, {1, 2, 3, 3}},
        {"shaping spends none of it", std::chrono::milliseconds(0), {0, 3, 3}, {3, 3, 3}},
    };
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < TEXTS; ++i) {
        std::string text = "**Part " + std::to_string(i) + "**";
        while (text.size() < 3 * PARSED_IN_FRAME) text += " some words";
        texts.push_back(std::move(text));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ParseCache::shared().clear();
        ui::FakeClock measuring;
        // Tall enough for every row to show.
        ui::TestDriver driver{ui::Size{1600, 2400}};
        ui::ListState state(TEXTS, ui::ListAlignment::Top);
        auto& window = driver.window();
        window.set_measuring_clock(&measuring);
        window.keep_painted_texts(true);
        window.set_root([texts, state](ui::Window&) {
            return ui::AnyElement(ui::div().flex_col().size_full().child(
                ui::list(state,
                         [texts](std::size_t i, ui::Window&) {
                             return ui::AnyElement(ui::div().flex_col().width_full().child(
                                 render(texts[i], ui::Color::rgb(0xdce0e5))));
                         })
                    .keep_rows([](std::size_t i) {
                        return ui::RowKey{{i, 0, 0, 0}};
                    })
                    .flex_1()
                    .min_height(ui::px(0))));
        });
        auto paint = [&] {
            window.draw_if_needed();
            ui::render_to_image(window.size(), 1, [&](ui::Painter& p) { window.paint(p); });
        };
        // Rows shown as parsed, and rows with a line shown as written.
        auto shown = [&] {
            std::set<std::string> parsed, written;
            for (const auto& t : window.painted_texts()) {
                if (t.text.starts_with("Part ")) parsed.insert(t.text.substr(0, 6));
                if (t.text.starts_with("**Part ")) written.insert(t.text.substr(0, 8));
            }
            return std::pair{parsed.size(), written.size()};
        };
        // The first frame shows as written what its share for measuring allows, one line at least.
        paint();
        EXPECT_EQ(shown().first, 0u);
        EXPECT_GE(shown().second, 1u) << "first shown as written";
        ASSERT_TRUE(tolvane::testing::eventually([] { return ParseCache::shared().parsing() == 0; }));
        // The parsed paragraphs the text system is asked for, "Part i" without its marks; the first ask
        // for each is its shaping.
        std::set<std::string> asked;
        ui::text_system().watch([&](std::string_view text) {
            if (text.starts_with("Part ") && asked.insert(std::string(text.substr(0, 6))).second)
                measuring.advance(c.shaping);
        });
        for (std::size_t frame = 0; frame < c.parsed.size(); ++frame) {
            SCOPED_TRACE(frame);
            window.refresh();
            paint();
            EXPECT_EQ(shown().first, c.parsed[frame]);
            EXPECT_LE(shown().second, TEXTS - c.parsed[frame]);
            EXPECT_EQ(asked.size(), c.asked[frame]) << "shaped a frame before it shows";
            if (c.parsed[frame] < TEXTS) {
                EXPECT_TRUE(window.needs_frame() || driver.app().foreground().next_deadline())
                    << "it asks for the next frame";
            }
        }
        ui::text_system().watch({});
        driver.settle();
    }
}

// The pool parses against the UI thread's mentions; new mentions keep the old parse drawn until the new
// one comes.
TEST(MarkdownCache, MentionsReachTheParseOffTheUIThread) {
    Shown shown;
    auto id = *TaskId::parse("1a2b3c4d-0000-4000-8000-000000000000");
    set_mentions({Mention{"Fix the login", id, TaskStage::Building}});
    auto text = "see 1a2b3c4d\n\n" + long_text("Notes", 3 * PARSED_IN_FRAME);
    shown.show_now(text);
    shown.settle();
    EXPECT_TRUE(shown.painted_within("Fix the login"));

    set_mentions({Mention{"Fix the sign-in", id, TaskStage::Done}});
    EXPECT_FALSE(ParseCache::shared().find(text).current);
    shown.driver.window().refresh();
    shown.paint_now();
    EXPECT_TRUE(shown.painted_within("Fix the login")) << "the earlier parse stays drawn meanwhile";
    shown.settle();
    EXPECT_TRUE(shown.painted_within("Fix the sign-in"));
    EXPECT_TRUE(ParseCache::shared().find(text).current);

    // The same list again keeps the table, so nothing is parsed again.
    auto kept = ParseCache::shared().find(text).parsed;
    set_mentions({Mention{"Fix the sign-in", id, TaskStage::Done}});
    EXPECT_TRUE(ParseCache::shared().find(text).current);
    EXPECT_EQ(ParseCache::shared().find(text).parsed, kept);
}

// The parser is given a bounded text; the rest shows as written under a line that says how much.
TEST(MarkdownCache, TheRestPastTheBoundShowsAsWrittenWithHowMuch) {
    Shown shown;
    // Link definitions show nothing, so the line and the rest stand at the top of the window.
    std::string text = "# Huge\n\n";
    for (int i = 0; text.size() < PARSED_BYTES + 100; ++i) text += "[r" + std::to_string(i) + "]: /x\n";
    for (int i = 0; i < 100; ++i) text += "a **strong** word\n";
    auto rest = text.size() - parsed_length(text);
    shown.show_now(text);
    shown.settle();
    EXPECT_TRUE(shown.painted("Huge"));
    EXPECT_TRUE(shown.painted("The last " + std::to_string((rest + 512) / 1024) +
                              " KB are shown as written, without formatting."));
    EXPECT_TRUE(shown.painted_within("a **strong** word")) << "the rest is not formatted";
}

// A text past the parser's bound: link definitions (which show nothing) up to it, then `rest`.
std::string past_the_bound(std::string_view rest) {
    std::string text;
    for (int i = 0; text.size() < PARSED_BYTES + 100; ++i) text += "[r" + std::to_string(i) + "]: /x\n";
    return text + std::string(rest);
}

// Frames come while the rest is measured a share at a time; the frame after the last one asks for none.
void measure_all(Shown& shown) {
    for (int i = 0; i < 400; ++i) {
        auto drawn = shown.driver.window().frames_drawn();
        shown.driver.advance(std::chrono::milliseconds(17));
        if (shown.driver.window().frames_drawn() == drawn) return;
    }
    FAIL() << "the rest was still being measured";
}

// The rest is laid out once: a later frame shapes only the lines in view, and the lines below the view
// are not painted.
TEST(MarkdownCache, AFrameOfALongRestShapesOnlyTheLinesInView) {
    Shown shown;
    std::string rest;
    for (int i = 0; i < 5000; ++i) rest += "rest line " + std::to_string(i) + "\n";
    shown.show_now(past_the_bound(rest));
    shown.settle();
    measure_all(shown);
    std::size_t shaped = 0;
    ui::text_system().watch([&](std::string_view text) { shaped += text.size(); });
    shown.driver.window().refresh();
    shown.paint_now();
    ui::text_system().watch({});
    EXPECT_TRUE(shown.painted("rest line 0"));
    EXPECT_TRUE(shown.painted("rest line 10"));
    EXPECT_FALSE(shown.painted("rest line 4999")) << "a line far below the view is painted";
    EXPECT_LT(shaped, 4096u) << "the frame shaped more than the lines in view";
}

// However long the text, the frame that first meets it measures a bounded share of it (the rest is
// measured in the frames after), and it already shows the text's start.
TEST(MarkdownCache, TheFirstFrameOfAHugeTextShapesABoundedShare) {
    Shown shown;
    std::string text = "# Findings\n\n";
    while (text.size() < 1024 * 1024) text += "some words on a line of their own\n";
    std::size_t shaped = 0;
    ui::text_system().watch([&](std::string_view t) { shaped += t.size(); });
    shown.show_now(text);
    ui::text_system().watch({});
    EXPECT_TRUE(shown.painted("# Findings"));
    EXPECT_LT(shaped, 256u * 1024) << "the first frame shaped most of the text";
}

// A box whose prepaint takes longer than a frame's share of time for measuring on `measuring`, every frame.
ui::AnyElement spending_the_share(ui::FakeClock& measuring) {
    return ui::AnyElement(ui::canvas<bool>(
                              [&measuring](ui::Bounds, ui::Window&) {
                                  measuring.advance(std::chrono::milliseconds(3));
                                  return true;
                              },
                              [](ui::Bounds, bool&, ui::Window&, ui::Painter&) {})
                              .height(ui::px(1)));
}

// The texts of a frame share its time for measuring beyond the view: a text as written that comes to
// measure once that time is spent measures no more than the bytes it measures anyway, however few lines
// they are.
TEST(MarkdownCache, ATextAfterTheFramesShareIsSpentMeasuresOnlyWhatItMeasuresAnyway) {
    Shown shown;
    // The first text starts the share and stands tall enough to keep the later one out of view.
    auto first = long_text("First", 8 * 1024, "a line\n");
    constexpr std::size_t LINE = 1000;
    std::string later;
    for (int i = 0; i < 24; ++i) {
        std::string line = "later " + std::to_string(i) + " ";
        later += line + std::string(LINE - line.size(), 'b') + "\n";
    }
    shown.driver.window().set_root([first, later, &shown](ui::Window&) {
        return ui::AnyElement(ui::div()
                                  .flex_col()
                                  .child(render(first, ui::Color::rgb(0xdce0e5)))
                                  .child(spending_the_share(shown.measuring))
                                  .child(render(later, ui::Color::rgb(0xdce0e5))));
    });
    std::set<std::string, std::less<>> measured;
    ui::text_system().watch([&](std::string_view text) {
        if (text.starts_with("later ")) measured.emplace(text);
    });
    shown.paint_now();
    ui::text_system().watch({});
    EXPECT_GE(measured.size(), 1u);
    EXPECT_LE(measured.size() * LINE, PLAIN_MEASURED_ANYWAY + LINE)
        << "the later text measured past the frame's share";
}

// The lines in view of a text as written are measured within the frame's share as well: once another
// text has started it and it is spent, a frame measures of them only the bytes it measures anyway (the
// lines from the top of the view down), and the others show in the frames after.
TEST(MarkdownCache, LinesInViewPastTheFramesShareShowInTheFramesAfter) {
    ParseCache::shared().clear();
    ui::FakeClock measuring;
    ui::TestDriver driver{ui::Size{1600, 900}};
    auto& window = driver.window();
    window.set_measuring_clock(&measuring);
    // Long enough to wait for its parse, short enough to stand in view whole.
    constexpr std::size_t LINE = 100, LINES = 48;
    std::string later;
    for (std::size_t i = 0; i < LINES; ++i) {
        std::string line = "later " + std::to_string(i) + " ";
        later += line + std::string(LINE - line.size(), 'b') + "\n";
    }
    ASSERT_GT(later.size(), PARSED_IN_FRAME);
    // The first text starts the share beside it, and the box spends it.
    auto first = past_the_bound("first rest\n");
    window.keep_painted_texts(true);
    window.set_root([first, later, &measuring](ui::Window&) {
        auto column = [](std::string_view text) {
            return ui::div()
                .flex_col()
                .width(ui::px(700))
                .flex_shrink_0()
                .child(render(text, ui::Color::rgb(0xdce0e5)));
        };
        return ui::AnyElement(ui::div()
                                  .flex_row()
                                  .size_full()
                                  .child(column(first))
                                  .child(spending_the_share(measuring))
                                  .child(column(later)));
    });
    auto painted = [&](std::string_view part) {
        auto texts = window.painted_texts();
        return std::any_of(texts.begin(), texts.end(),
                           [&](const auto& t) { return t.text.find(part) != std::string::npos; });
    };
    std::set<std::string, std::less<>> measured;
    ui::text_system().watch([&](std::string_view text) {
        if (text.starts_with("later ")) measured.emplace(text);
    });
    window.draw_if_needed();
    ui::render_to_image(window.size(), 1, [&](ui::Painter& p) { window.paint(p); });
    ui::text_system().watch({});
    EXPECT_GE(measured.size(), 1u);
    EXPECT_LE(measured.size() * (LINE + 1), PLAIN_MEASURED_ANYWAY + LINE + 1)
        << "the lines in view were measured past the frame's share";
    EXPECT_TRUE(painted("later 0 ")) << "the view's first line is not shown";
    EXPECT_FALSE(painted("later 47 ")) << "a line past the share is shown";
    driver.settle();
    driver.render();
    EXPECT_TRUE(painted("later 47 ")) << "the view's last line never came";
}

// A long text beside a column that spends the frame's share of time in every frame is still measured
// whole, at the bytes it measures anyway a frame: the frames stop asking for more in time. Lines as
// written and parsed blocks both, of short items each (over which a rule of so many items a frame takes
// hundreds of frames or more).
TEST(MarkdownCache, ATextBesideAColumnSpendingEveryFramesShareIsMeasuredInBoundedFrames) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t measured;  // the bytes of it measured beyond the view
        std::string first_line;
        // Blocks measure at least a quarter of the bytes lines as written do.
        std::size_t anyway;
    };
    std::string rest, paragraphs;
    for (int i = 0; rest.size() < 32 * 1024; ++i) rest += "rest line " + std::to_string(i) + "\n";
    for (int i = 0; paragraphs.size() < 20 * 1024; ++i) paragraphs += "para " + std::to_string(i) + "\n\n";
    const Case cases[] = {
        {"lines as written", past_the_bound(rest), rest.size(), "rest line 0", PLAIN_MEASURED_ANYWAY},
        {"parsed blocks", "# Blocks\n\n" + paragraphs, paragraphs.size(), "para 0",
         PLAIN_MEASURED_ANYWAY / 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Shown shown;
        // The first text's columns start the share in every frame.
        auto first = past_the_bound("first rest\n");
        shown.driver.window().keep_painted_texts(true);
        shown.driver.window().set_root([first, later = c.text, &shown](ui::Window&) {
            return ui::AnyElement(ui::div()
                                      .flex_col()
                                      .child(render(first, ui::Color::rgb(0xdce0e5)))
                                      .child(spending_the_share(shown.measuring))
                                      .child(render(later, ui::Color::rgb(0xdce0e5))));
        });
        shown.settle();
        ASSERT_TRUE(shown.painted(c.first_line));
        // The last frame to measure asks for one more, which finds nothing left; and a few to spare.
        const auto bound = c.measured / c.anyway + 4;
        std::size_t frames = 0;
        for (; frames <= bound; ++frames) {
            auto drawn = shown.driver.window().frames_drawn();
            shown.driver.advance(std::chrono::milliseconds(17));
            if (shown.driver.window().frames_drawn() == drawn) break;
        }
        EXPECT_LE(frames, bound) << "the text was still being measured";
    }
}

// A list holding to its end shows the rest's last line at the bottom once every line is measured: the
// rest is as tall as its lines wrapped at its width, and the lines in view follow one another without
// gap or overlap. Lines that wrap, empty lines and a line cut into pieces all count.
TEST(MarkdownCache, TheRestIsAsTallAsItsLinesAtItsWidth) {
    Shown shown;
    std::string rest;
    std::string words;
    for (int i = 0; i < 4000; ++i) words += "abc ";
    rest += words + "\n";  // a line longer than a piece
    for (int i = 0; i < 600; ++i) {
        rest += "line " + std::to_string(i);
        for (int k = 0; k < i % 40; ++k) rest += " word";
        rest += i % 7 == 0 ? "\n\n" : "\n";
    }
    rest += "the very last line";
    auto text = past_the_bound(rest);
    ui::ListState state(1, ui::ListAlignment::Bottom);
    shown.driver.window().keep_painted_texts(true);
    shown.driver.window().set_root([text, state](ui::Window&) {
        return ui::AnyElement(ui::div().flex_col().size_full().child(
            ui::list(state,
                     [text](std::size_t, ui::Window&) {
                         return ui::AnyElement(
                             ui::div().flex_col().width_full().child(render(text, ui::Color::rgb(0xdce0e5))));
                     })
                .flex_1()
                .min_height(ui::px(0))));
    });
    shown.settle();
    measure_all(shown);
    shown.driver.window().refresh();
    shown.paint_now();
    auto texts = shown.driver.window().painted_texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().text, "the very last line");
    EXPECT_NEAR(texts.back().bounds.bottom(), 400.0f, 0.5f) << "the rest is not as tall as its lines";
    // The painted lines of the rest, top to bottom: each starts where the one before ends, or an empty
    // line's height below it.
    std::vector<ui::Bounds> lines;
    for (const auto& t : texts)
        if (t.text.starts_with("line ")) lines.push_back(t.bounds);
    ASSERT_GT(lines.size(), 5u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        float step = lines[i].top() - lines[i - 1].bottom();
        EXPECT_TRUE(std::abs(step) < 0.5f || std::abs(step - 15.0f) < 0.5f) << "a step of " << step;
    }
}

// The rest as written shown at one width and text size, then at another, paints over the frame before as
// a window that only ever showed it at the second: a line that fit on one row at the first and wraps at
// the second (or the other way) takes the rows of the second. The second window shows the same lines
// with one more empty one below, so none of what the first measured is found for it.
TEST(MarkdownCache, TheRestAtANewWidthOrTextSizePaintsAsAWindowThatOnlyShowedItThere) {
    struct Case {
        const char* what;
        float width_before, size_before, width, size;
    };
    const Case cases[] = {
        {"narrower", 600, 13, 260, 13},
        {"wider", 260, 13, 600, 13},
        {"larger text", 600, 13, 600, 24},
    };
    std::string rest;
    for (int i = 0; i < 400; ++i) {
        rest += "line " + std::to_string(i);
        for (int k = 0; k < i % 12; ++k) rest += " word";
        rest += i % 9 == 0 ? "\n\n" : "\n";
    }
    struct Look {
        float width = 0, size = 0;
    };
    // Shows the text in a column of the look's width and text size; frames come until every line of the
    // rest is measured there.
    auto show = [](ui::TestDriver& driver, std::string text, std::shared_ptr<Look> look) {
        driver.window().set_root([text, look](ui::Window&) {
            return ui::AnyElement(ui::div().flex_row().size_full().child(
                ui::div()
                    .flex_col()
                    .flex_shrink_0()
                    .width(ui::px(look->width))
                    .text_size(look->size)
                    .child(render_in(text, ui::Font{std::string(ui::SANS_FAMILY), ui::WEIGHT_REGULAR, false},
                                     ui::Color::rgb(0xdce0e5)))));
        });
        driver.window().refresh();
        for (int i = 0; i < 400; ++i) {
            driver.settle();
            auto drawn = driver.window().frames_drawn();
            driver.advance(std::chrono::milliseconds(17));
            if (driver.window().frames_drawn() == drawn) return;
        }
        FAIL() << "the rest was still being measured";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ParseCache::shared().clear();
        auto look = std::make_shared<Look>(Look{c.width_before, c.size_before});
        ui::TestDriver driver{ui::Size{700, 900}};
        ui::FrameBuffer buffer;
        auto paint_over = [&]() -> const QImage& {
            driver.window().draw_if_needed();
            return buffer.paint(driver.window().size(), 1, [&](ui::Painter& p) { driver.window().paint(p); });
        };
        show(driver, past_the_bound(rest), look);
        paint_over();
        *look = {c.width, c.size};
        show(driver, past_the_bound(rest), look);
        const QImage kept = paint_over();

        ui::TestDriver fresh{ui::Size{700, 900}};
        show(fresh, past_the_bound(rest + "\n"), std::make_shared<Look>(Look{c.width, c.size}));
        fresh.window().draw_if_needed();
        const QImage image = ui::render_to_image(fresh.window().size(), 1, [&](ui::Painter& p) {
                                 fresh.window().paint(p);
                             }).qimage();
        ASSERT_EQ(kept.size(), image.size());
        int differing = 0;
        for (int y = 0; y < kept.height(); ++y)
            for (int x = 0; x < kept.width(); ++x) differing += kept.pixel(x, y) != image.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

// The cache keeps what its budget allows, letting the texts drawn longest ago go first: short texts, and
// long ones, which are found again by the entry they were found at last until that entry goes.
TEST(MarkdownCache, TheLeastRecentlyDrawnTextsGoPastTheBudget) {
    for (std::size_t bytes : {std::size_t{1000}, PARSED_IN_FRAME + 1000}) {
        SCOPED_TRACE(bytes);
        ParseCache cache(5 * bytes);  // two of these texts fit, three do not
        std::string a(bytes, 'a'), b(bytes, 'b'), c(bytes, 'c');
        cache.parse_now(a);
        cache.parse_now(b);
        EXPECT_TRUE(cache.find(b).parsed);
        EXPECT_TRUE(cache.find(a).parsed);  // drawn again: now b is the oldest
        cache.parse_now(c);
        EXPECT_LE(cache.kept_bytes(), 5 * bytes);
        EXPECT_TRUE(cache.find(a).parsed);
        EXPECT_FALSE(cache.find(b).parsed);
        EXPECT_TRUE(cache.find(c).parsed);
        cache.parse_now(b);  // and back, in place of a
        EXPECT_TRUE(cache.find(b).parsed);
        EXPECT_FALSE(cache.find(a).parsed);
    }
}

// A long text waiting for its parse is asked about as a held text, frame after frame, and elsewhere by its
// bytes: whichever way it was kept, each finds the one entry, and asking while its parse is on its way
// starts no second one.
TEST(MarkdownCache, AHeldTextAndItsBytesFindOneEntry) {
    enum class Kept { ParsedNow, RequestedHeld, RequestedBytes };
    for (std::size_t bytes : {std::size_t{100}, 3 * PARSED_IN_FRAME}) {
        for (auto way : {Kept::ParsedNow, Kept::RequestedHeld, Kept::RequestedBytes}) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes, kept " << static_cast<int>(way));
            ui::TestDriver driver{ui::Size{200, 100}};
            ParseCache cache;
            const auto text = long_text("Held", bytes);
            const HeldText held(text);
            switch (way) {
                case Kept::ParsedNow:
                    cache.parse_now(text);
                    break;
                case Kept::RequestedHeld:
                    cache.request(held, driver.window());
                    cache.request(text, driver.window());
                    break;
                case Kept::RequestedBytes:
                    cache.request(text, driver.window());
                    cache.request(held, driver.window());
                    break;
            }
            EXPECT_LE(cache.parsing(), 1u);
            driver.settle();
            EXPECT_EQ(cache.parsing(), 0u);
            EXPECT_EQ(cache.size(), 1u);
            for (int again = 0; again < 2; ++again) {
                auto by_bytes = cache.find(text), by_held = cache.find(held),
                     by_copy = cache.find(HeldText(text));
                ASSERT_TRUE(by_bytes.parsed && by_held.parsed && by_copy.parsed);
                EXPECT_TRUE(by_bytes.current && by_held.current && by_copy.current);
                EXPECT_EQ(by_held.parsed, by_bytes.parsed);
                EXPECT_EQ(by_copy.parsed, by_bytes.parsed);
            }
            // As long, but not the same: not found.
            auto other = text;
            other.back() = 'x';
            EXPECT_FALSE(cache.find(HeldText(other)).parsed);
            EXPECT_FALSE(cache.find(other).parsed);
        }
    }
}

// Texts parsed ahead on the pool are kept against the mentions of the thread that asked: one kept against
// them already stays as it was, one kept against earlier mentions is parsed again, one never drawn is
// parsed, and nothing past the last the pass gives is asked for.
TEST(MarkdownCache, TextsParsedAheadAreKeptAgainstTheMentionsOfTheirAsking) {
    ui::TestDriver driver{ui::Size{200, 100}};
    ParseCache cache;
    auto id = *TaskId::parse("1a2b3c4d-0000-4000-8000-000000000000");
    const std::string stale = "see 1a2b3c4d **now**", kept = "**kept** as it was", fresh = "a *new* one",
                      long_one = long_text("Long", 3 * PARSED_IN_FRAME), after = "**never** asked";
    cache.parse_now(stale);
    set_mentions({Mention{"Fix the login", id, TaskStage::Building}});
    const auto kept_parse = cache.parse_now(kept);
    ASSERT_FALSE(cache.find(stale).current);

    std::vector<std::string> given = {stale, kept, fresh, long_one};
    std::size_t asked = 0;
    cache.parse_ahead(driver.window(), [&, at = std::size_t{0}](std::string& text) mutable {
        ++asked;
        if (at == given.size()) return false;
        text = given[at++];
        return true;
    });
    driver.settle();
    EXPECT_EQ(asked, given.size() + 1) << "the pass ends where it is told";
    for (const auto& text : given) {
        SCOPED_TRACE(text.substr(0, 20));
        auto found = cache.find(text);
        ASSERT_TRUE(found.parsed);
        EXPECT_TRUE(found.current);
    }
    EXPECT_EQ(cache.find(kept).parsed, kept_parse) << "parsed again though kept against these mentions";
    auto spans = one_paragraph_of(*cache.find(stale).parsed);
    ASSERT_TRUE(spans);
    EXPECT_TRUE(std::any_of(spans->begin(), spans->end(), [&](const Span& s) { return s.mention == id; }))
        << "parsed against the mentions before";
    EXPECT_FALSE(cache.find(after).parsed);
    EXPECT_EQ(cache.size(), given.size());
    set_mentions({});
}

}  // namespace
