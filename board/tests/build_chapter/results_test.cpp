// What a round showed for each promised result: the evidence and its state as of the shown round, page
// paths, the tab and screenshot chosen, the picture's height, as tables of cases; then the results lens
// and the preview lens over a real engine with presented screenshots stored as real PNG files.

#include "build_chapter/results.hpp"

#include <fmt/ranges.h>

#include <QImage>
#include <algorithm>
#include <fstream>
#include <thread>

#include "board/build_chapter_parts.hpp"
#include "build_chapter/chapter_fixture.hpp"
#include "build_chapter/markup.hpp"
#include "build_chapter/preview_lens.hpp"
#include "build_chapter/shown.hpp"
#include "engine/designs.hpp"
#include "support/readied_glyphs.hpp"
#include "ui/fonts.hpp"
#include "ui/gui_app.hpp"
#include "ui/paint.hpp"
#include "ui/ready_ahead.hpp"
#include "ui/render.hpp"
#include "ui/text_paths.hpp"
#include "widgets/semantics.hpp"

namespace board_test {
namespace {

namespace results = tolvane_board::task_panel::results;
namespace shown = tolvane_board::task_panel::shown;
namespace preview_lens = tolvane_board::task_panel::preview_lens;
using results::Evidence;
using results::Status;
using tolvane_board::board::Lens;

using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(Evidence, EarlierRoundsAreTheOthersMostRecentFirst) {
    struct Case {
        Pairs shots, texts;
        std::optional<std::uint64_t> latest;
        std::vector<std::uint64_t> earlier;
    } cases[] = {
        {{}, {}, std::nullopt, {}},
        {{{0, 1}, {1, 3}}, {{0, 3}}, 3, {1}},
        {{{0, 4}, {1, 2}, {2, 2}}, {{0, 1}}, 4, {2, 1}},
        {{{0, 2}, {1, 2}}, {}, 2, {}},
        {{}, {{0, 1}, {1, 5}}, 5, {1}},
    };
    for (const auto& c : cases) {
        Evidence e{c.shots, c.texts};
        EXPECT_EQ(e.latest(), c.latest);
        EXPECT_EQ(e.earlier(), c.earlier);
    }
}

TEST(Evidence, ItemsOfLaterRoundsAreLeftOut) {
    snapshot::TaskDetail d;
    d.presented.resize(3);
    d.presented[0].demonstration = 2;
    d.presented[1].demonstration = 1;
    d.presented[2].demonstration = 2;
    d.build_rounds.shots = {1, 1, 3};
    EXPECT_EQ(Evidence::of(d, 2, 2).screenshots, (Pairs{{0, 1}}));
    EXPECT_EQ(Evidence::of(d, 2, 3).screenshots, (Pairs{{0, 1}, {2, 3}}));
    EXPECT_TRUE(Evidence::of(d, 4, 3).screenshots.empty());
}

TEST(ResultStatus, AsOfTheShownRound) {
    struct Case {
        Pairs shots, texts;
        std::uint64_t round;
        Status status;
        std::string text;
    } cases[] = {
        {{{0, 1}, {1, 2}}, {}, 2, {Status::ShownAgain{}}, "Shown again"},
        {{{0, 1}}, {}, 2, {Status::NotShownSince{1}}, "Not shown since round 1"},
        {{{0, 2}}, {}, 2, {Status::NewThisRound{}}, "New this round"},
        {{}, {{0, 2}}, 2, {Status::NewThisRound{}}, "New this round"},
        {{}, {}, 2, {Status::NotShownYet{}}, "Not shown yet"},
        {{{0, 1}}, {}, 1, {Status::NewThisRound{}}, "New this round"},
    };
    for (const auto& c : cases) {
        auto s = Status::of(Evidence{c.shots, c.texts}, c.round);
        EXPECT_EQ(s, c.status);
        EXPECT_EQ(Status::mark(s).text, c.text);
    }
    EXPECT_EQ(Status::mark({Status::NotShownSince{1}}).colour, tolvane_board::panel_blocks::colour::AMBER);
}

TEST(ShownPages, PathsAndPreviewAddresses) {
    struct Case {
        const char *url, *path;
    } cases[] = {
        {"http://localhost:3000/settings?tab=2", "/settings?tab=2"},
        {"http://localhost:3000", "/"},
        {"/settings", "/settings"},
        {"https://a.test/x/y#z", "/x/y#z"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shown::page_path(c.url), c.path) << c.url;
    EXPECT_EQ(shown::preview_address_of("http://127.0.0.1:5173//", "/settings"),
              "http://127.0.0.1:5173/settings");
    EXPECT_EQ(shown::preview_address_of("http://127.0.0.1:5173", "/"), "http://127.0.0.1:5173/");
}

TEST(ResultTabs, AHeldChoiceCountsOnlyWhileItFits) {
    snapshot::TaskDetail d;
    std::vector<Evidence> three = {Evidence{{{0, 1}}, {}}, Evidence{}, Evidence{{{1, 2}}, {}}};
    struct Case {
        std::optional<std::uint64_t> held;
        bool any_also;
        std::uint64_t round, tab;
    } cases[] = {
        {std::nullopt, false, 2, 3},  // the first result shown in the round
        {2, false, 2, 2},
        {4, false, 2, 3},  // past the results: falls back
        {0, false, 2, 3},  // "+" without screenshots: falls back
        {0, true, 2, 0},
        {std::nullopt, false, 3, 1},  // nothing shown in round 3
    };
    for (const auto& c : cases) EXPECT_EQ(results::chosen_tab(d, c.held, three, c.any_also, c.round), c.tab);
    EXPECT_EQ(results::chosen_tab(d, std::nullopt, {}, true, 1), 0u);
}

class ResultsLens : public ChapterFixture {
  protected:
    // A task in Building in round 2 with three promised results: result 1 shown in rounds 1 and 2, result
    // 2 only in round 1, result 3 only in round 2, and a screenshot of no result in each round.
    Task with_results(std::vector<std::string>& names) {
        auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Building);
        auto at = now_utc() - std::chrono::hours(2);
        auto minutes = [&](int m) { return at + std::chrono::minutes(m); };
        t.plan = plan_of(1, 1, {"The cart shows its items", "The total updates", "Empty carts say so"});
        t.plan->approved_at = at;
        t.handovers.push_back({TaskStage::Building, minutes(10), std::string("Built")});
        models::Feedback batch{TaskStage::Building, minutes(20)};
        batch.items.push_back(models::WorkItem::about("Bigger", std::nullopt));
        t.feedback.push_back(batch);
        struct Shot {
            std::optional<std::uint64_t> demonstration;
            int minute;
            std::uint32_t w, h;
        } shots[] = {{1, 5, 1200, 800}, {2, 6, 600, 600},  {std::nullopt, 7, 100, 100}, {1, 30, 1200, 600},
                     {3, 31, 800, 400}, {1, 32, 400, 400}, {std::nullopt, 33, 100, 100}};
        for (const auto& s : shots) {
            auto name = store_png(t, s.w, s.h);
            names.push_back(name);
            models::PresentedScreenshot p{
                {name, "http://localhost:3000/cart?x=1"}, "The cart", s.demonstration, {}, {}, {}};
            p.steps = {"Open the shop", "Add an item"};
            p.at = minutes(s.minute);
            t.presented.push_back(p);
        }
        return t;
    }

    // 120 promised results, none shown yet, open on the Results lens in a window that shows a few dozen
    // of their tabs.
    Task with_many_results() {
        driver = std::make_unique<tolvane_board::ui::TestDriver>(tolvane_board::ui::Size{1000, 800});
        std::vector<std::string> promised;
        for (int d = 1; d <= 120; ++d) promised.push_back(fmt::format("Result {} shows the cart", d));
        auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Building);
        t.plan = plan_of(2, 0, promised);
        t.plan->approved_at = now_utc() - std::chrono::hours(1);
        save(t);
        show(t);
        EXPECT_TRUE(driver->press("lens-results"));
        return t;
    }

    // The frame once every picture in it is decoded: two renders a while apart paint the same.
    QImage still_frame() {
        QImage frame;
        EXPECT_TRUE(until([&] {
            frame = driver->render().qimage().copy();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            driver->settle();
            return frame == driver->render().qimage();
        }));
        return frame;
    }

    // Leaves the window idle for a while, as a user reading it does, the pointer off the lens (no tooltip
    // comes up): the frames it asks for then (those that measure the blocks of tabs out of view) are drawn.
    void idle() {
        driver->move_mouse({1, 799});
        for (int i = 0; i < 20; ++i) driver->advance(std::chrono::milliseconds(100));
    }

    // Scrolls the inspector's document to `y` and lets the frames that follow settle.
    void scroll_to(float y) {
        for (int i = 0; i < 3; ++i) {
            state().inspector_panel.scroll.set_offset({0, y});
            driver->settle();
        }
    }

    // Sets the rows the tabs are kept in (none: every tab is built) and returns the old ones.
    std::shared_ptr<tolvane_board::ui::ColumnRows> keep_tabs_in(
        std::shared_ptr<tolvane_board::ui::ColumnRows> rows) {
        auto old = state().inspector_panel.result_tabs;
        with([&](Board& b, auto& cx) {
            b.inspector_panel.result_tabs = rows;
            cx.notify();
        });
        driver->settle();
        return old;
    }

    static std::string tab_id(std::uint64_t d) { return fmt::format("result-{}", d); }
    // Each of the 120 tabs' boxes in the column's coordinates, none where it isn't built.
    std::vector<std::optional<tolvane_board::ui::Bounds>> tab_boxes() {
        std::vector<std::optional<tolvane_board::ui::Bounds>> out;
        auto column = driver->window().bounds_of("result-tabs");
        EXPECT_TRUE(column);
        for (std::uint64_t d = 1; d <= 120; ++d) {
            auto b = driver->window().bounds_of(tab_id(d));
            if (b && column) b->origin = b->origin - column->origin;
            out.push_back(b);
        }
        return out;
    }
};

TEST_F(ResultsLens, TabsAndScreenshotsFollowTheShownRound) {
    std::vector<std::string> names;
    auto t = with_results(names);
    save(t);
    const auto& d = show(t);
    ASSERT_EQ(d.build_rounds.current, 2u);
    ASSERT_EQ(d.build_rounds.shots, (std::vector<std::uint64_t>{1, 1, 1, 2, 2, 2, 2}));
    ASSERT_TRUE(driver->press("lens-results"));
    EXPECT_EQ(label_of("result-1"), "The cart shows its items: Shown again");
    EXPECT_EQ(label_of("result-2"), "The total updates: Not shown since round 1");
    EXPECT_EQ(label_of("result-3"), "Empty carts say so: New this round");
    EXPECT_EQ(label_of("result-0"), "Also shown, not a promised result: 2");
    // Result 1 is chosen: its first round-2 screenshot is large, the round-1 one in the strip.
    EXPECT_TRUE(shows("result-shot-3"));
    EXPECT_TRUE(shows("result-strip-0"));
    EXPECT_TRUE(shows("result-strip-5"));
    EXPECT_EQ(label_of("result-strip-0"), "Screenshot 1");
    auto large = driver->window().bounds_of("result-shot-3");
    ASSERT_TRUE(large);
    auto lens = driver->window().bounds_of("results-lens");
    ASSERT_TRUE(lens);
    // The view gets the lens's width less 62 px (tabs, gap); the 1200 × 600 picture is drawn at half
    // that height, in a 3 px frame.
    auto w = lens->size.width - 62;
    EXPECT_NEAR(large->size.width, w + 6, 1);
    EXPECT_NEAR(large->size.height, w * 0.5f + 6, 1);

    ASSERT_TRUE(driver->press("result-strip-0"));
    EXPECT_TRUE(shows("result-shot-0"));
    ASSERT_TRUE(driver->press("result-3"));
    EXPECT_EQ(state().shown_results[t.id], 3u);
    EXPECT_TRUE(shows("result-shot-4"));
    EXPECT_FALSE(shows("result-strip-4")) << "one screenshot, no strip";
    ASSERT_TRUE(driver->press("result-1"));
    EXPECT_TRUE(shows("result-shot-0")) << "the choice is kept per result";

    // The page and its steps; no server runs, so no button.
    EXPECT_TRUE(shows("shot-page-0"));
    EXPECT_FALSE(shows("shot-0-open"));

    // Back to round 1: result 1 is new, result 3 not shown yet, "+" counts one.
    ASSERT_TRUE(driver->press("round-1"));
    EXPECT_EQ(label_of("result-1"), "The cart shows its items: New this round");
    EXPECT_EQ(label_of("result-3"), "Empty carts say so: Not shown yet");
    EXPECT_EQ(label_of("result-0"), "Also shown, not a promised result: 1");

    // A looks-right verdict shows in the tab's words.
    ASSERT_TRUE(driver->press("round-2"));
    state().verdicts[t.id][tolvane_board::walk::Thing::result(2)] = tolvane_board::walk::Verdict::LooksRight;
    with([](Board&, auto& cx) { cx.notify(); });
    driver->settle();
    EXPECT_EQ(label_of("result-2"), "The total updates: Not shown since round 1 · looks right");
    ASSERT_TRUE(driver->press("result-2"));
    EXPECT_TRUE(shows("stale-line"));

    // Pressing the large screenshot opens the viewer on it.
    ASSERT_TRUE(driver->press("result-shot-1"));
    ASSERT_TRUE(state().shown_screenshot);
}

TEST_F(ResultsLens, ManyResultsBuildTheTabsInViewAndAFarTabIsBuiltWhereItBelongs) {
    auto t = with_many_results();
    auto& scroll = state().inspector_panel.scroll;
    auto place_of = [&](std::string_view id) {
        auto tab = driver->window().bounds_of(id);
        auto column = driver->window().bounds_of("result-tabs");
        EXPECT_TRUE(tab && column) << id;
        return tab && column ? tab->top() - column->top() : -1.0f;
    };

    // Every tab built: how tall the column is, where the last tab stands, how far the lens scrolls.
    auto tabs = keep_tabs_in(nullptr);
    ASSERT_TRUE(shows("result-120"));
    const float height = driver->window().bounds_of("result-tabs")->size.height;
    const float last = place_of("result-120");
    const float end = scroll.max_offset().y;

    // Only the tabs in view, on the same page.
    keep_tabs_in(tabs);
    scroll_to(0);
    EXPECT_TRUE(shows("result-1"));
    EXPECT_FALSE(shows("result-60"));
    EXPECT_FALSE(shows("result-120"));
    EXPECT_NEAR(driver->window().bounds_of("result-tabs")->size.height, height, 0.5f);
    EXPECT_NEAR(scroll.max_offset().y, end, 0.5f);

    // At the end, the last tab where it stood, and pressing it chooses its result.
    scroll_to(1e9f);
    EXPECT_FALSE(shows("result-1"));
    ASSERT_TRUE(shows("result-120"));
    EXPECT_NEAR(place_of("result-120"), last, 0.5f);
    EXPECT_EQ(label_of("result-120"), "Result 120 shows the cart: Not shown yet");
    ASSERT_TRUE(driver->press("result-120"));
    EXPECT_EQ(state().shown_results[t.id], 120u);
    ASSERT_TRUE(shows("result-120")) << "the chosen tab stays where it was";
    EXPECT_NEAR(place_of("result-120"), last, 0.5f);
}

TEST_F(ResultsLens, ScrolledStepByStepTheTabsInViewStandWhereEveryTabBuiltPutsThem) {
    auto t = with_many_results();
    auto& scroll = state().inspector_panel.scroll;
    auto tab = tab_id;
    auto boxes = [&] { return tab_boxes(); };

    // Every tab built, as the column stands without its kept rows.
    auto tabs = keep_tabs_in(nullptr);
    const auto every = boxes();
    for (std::uint64_t d = 1; d <= 120; ++d) ASSERT_TRUE(every[d - 1]) << tab(d);
    const float column_top = driver->window().bounds_of("result-tabs")->top() + scroll.offset().y;
    keep_tabs_in(tabs);

    // Down a step at a time and back up, pressing a tab on the way: each built tab where it stood, and
    // every tab inside the view built.
    std::vector<float> steps;
    for (float y = 0; y < scroll.max_offset().y + 240; y += 240) steps.push_back(y);
    const std::vector<float> down = steps;
    steps.insert(steps.end(), down.rbegin(), down.rend());
    bool pressed = false;
    for (float y : steps) {
        scroll_to(y);
        SCOPED_TRACE(fmt::format("at {}", scroll.offset().y));
        const auto now = boxes();
        const auto view = scroll.viewport();
        for (std::uint64_t d = 1; d <= 120; ++d) {
            const auto& at = now[d - 1];
            const auto& want = *every[d - 1];
            const float top = column_top - scroll.offset().y + want.top();
            if (top >= view.top() && top + want.size.height <= view.bottom()) {
                EXPECT_TRUE(at) << tab(d) << " is in view";
            }
            if (!at) continue;
            EXPECT_NEAR(at->left(), want.left(), 0.5f) << tab(d);
            EXPECT_NEAR(at->top(), want.top(), 0.5f) << tab(d);
            EXPECT_NEAR(at->size.width, want.size.width, 0.5f) << tab(d);
            EXPECT_NEAR(at->size.height, want.size.height, 0.5f) << tab(d);
        }
        if (!pressed && now[56]) {
            ASSERT_TRUE(driver->press(tab(57)));
            EXPECT_EQ(state().shown_results[t.id], 57u);
            EXPECT_EQ(label_of(tab(57)), "Result 57 shows the cart: Not shown yet");
            pressed = true;
        }
    }
    EXPECT_TRUE(pressed);
}

// The tabs stand in blocks laid out each on its own inside a place of the block's height: the window
// paints what the same column with every tab built paints, at the top, partway down with blocks cut by
// the view's edges, and far down.
TEST_F(ResultsLens, TabsInBlocksPaintAsEveryTabBuilt) {
    with_many_results();
    for (float y : {0.0f, 1000.0f, 2650.0f}) {
        SCOPED_TRACE(fmt::format("at {}", y));
        scroll_to(y);
        ASSERT_NEAR(state().inspector_panel.scroll.offset().y, y, 0.01f) << "the lens scrolls that far";
        const QImage blocks = driver->render().qimage().copy();
        auto rows = keep_tabs_in(nullptr);
        scroll_to(y);
        EXPECT_TRUE(blocks == driver->render().qimage()) << "the blocks painted another frame";
        keep_tabs_in(rows);
    }
}

// A block of tabs painted over a plain ground is painted in later frames by copying the pixels it left:
// after each thing its picture was made under changes (a tab chosen, a verdict said, the pointer over a
// tab and gone again, the lens scrolled so the block is cut by the view's edge or stands elsewhere within
// a device pixel, another scale), the frame that follows and the one after it, which copies the pictures
// the first left, paint what the same column with every tab built paints; so does each frame painted over
// the one before in a kept buffer.
TEST_F(ResultsLens, TabsCopiedFromTheirBlocksPicturesPaintAsEveryTabBuilt) {
    auto t = with_many_results();
    // Tall enough for whole blocks to show below the lens's top.
    driver->window().resize({1000, 1600});
    auto copied = [&] {
        return results::block_pictures_copied(state().inspector_panel.kept_result_tabs.get());
    };
    auto centre_of = [&](std::string_view id) {
        const auto box = driver->window().bounds_of(id);
        EXPECT_TRUE(box) << id;
        return box ? tolvane_board::ui::Point{box->left() + box->size.width / 2,
                                              box->top() + box->size.height / 2}
                   : tolvane_board::ui::Point{};
    };
    struct Case {
        const char* what;
        float y, scale;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"at the top", 0, 1, [] {}},
        {"a tab chosen", 0, 1,
         [&] {
             ASSERT_TRUE(driver->press("result-5"));
             driver->window().mouse_left();
         }},
        {"a verdict said", 0, 1,
         [&] {
             with([&](Board& b, auto& cx) {
                 b.verdicts[t.id][tolvane_board::walk::Thing::result(2)] =
                     tolvane_board::walk::Verdict::LooksRight;
                 cx.notify();
             });
         }},
        {"the pointer over a tab", 0, 1, [&] { driver->move_mouse(centre_of("result-3")); }},
        {"the pointer gone", 0, 1, [&] { driver->window().mouse_left(); }},
        {"the top block cut by the view's edge", 100, 1, [] {}},
        {"far down", 1000, 1, [] {}},
        {"half a pixel further", 1000.5f, 1, [] {}},
        {"the blocks on whole pixels", 1000.625f, 1, [] {}},
        {"at a scale of 2", 1000.625f, 2, [] {}},
    };
    tolvane_board::ui::FrameBuffer buffer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scroll_to(c.y);
        c.change();
        driver->settle();
        ASSERT_NEAR(state().inspector_panel.scroll.offset().y, c.y, 0.01f) << "the lens scrolls that far";
        const QImage first = driver->render(c.scale).qimage().copy();
        const auto before = copied();
        const QImage again = driver->render(c.scale).qimage().copy();
        EXPECT_GT(copied(), before) << "the blocks were painted from their pictures";
        const QImage kept =
            buffer.paint(driver->window().size(), c.scale, [&](auto& p) { driver->window().paint(p); })
                .copy();
        auto rows = keep_tabs_in(nullptr);
        scroll_to(c.y);
        const QImage every = driver->render(c.scale).qimage().copy();
        EXPECT_TRUE(first == every) << "the frame after the change painted another frame";
        EXPECT_TRUE(again == every) << "the pictures painted another frame";
        EXPECT_TRUE(kept == every) << "the frame over the kept buffer painted another frame";
        keep_tabs_in(rows);
    }
}

// The lens's idle work, each face's glyphs in each ink at every place within a pixel.
void ready_lens_glyphs(const std::vector<results::LensGlyphs>& all, float scale) {
    namespace ui = tolvane_board::ui;
    for (const results::LensGlyphs& glyphs : all)
        for (std::string_view piece : glyphs.pieces) {
            auto step =
                ui::ready_glyphs_over(glyphs.face.font, glyphs.face.size, glyphs.face.line_height,
                                      std::string(piece), glyphs.inks, scale, glyphs.across, glyphs.down);
            bool done = false;
            for (int i = 0; i < 1000 && !done; ++i) done = step();
            EXPECT_TRUE(done) << piece;
        }
}

// Texts placed on a canvas, each at a place that is no fraction of a pixel the idle work drew at.
struct PlacedText {
    const char* text;
    float x, y;
};

// `texts` drawn in the face of `glyphs` over each of its grounds in its ink, after only its glyphs were made
// ready as the idle work makes them: the frame makes no glyph's picture and shows what Qt draws with no
// pictures at all.
void expect_drawn_from_glyphs_made_ready(const results::LensGlyphs& glyphs, std::span<const PlacedText> texts,
                                         float scale) {
    namespace ui = tolvane_board::ui;
    const ui::Size canvas{220, 150};
    const float wrap = canvas.width - 16;
    // Every readied row drawn as its glyphs, not from a picture an earlier test left of the same row.
    ui::detail::forget_glyph_pictures();
    ui::detail::set_row_pictures(false);
    ready_lens_glyphs({glyphs}, scale);
    ui::detail::set_row_pictures(true);
    for (const ui::InkOnGround& ink : glyphs.inks) {
        auto paint = [&] {
            return ui::render_to_image(canvas, scale, [&](ui::Painter& p) {
                p.fill({{0, 0}, canvas}, ink.ground);
                for (const auto& t : texts) {
                    ui::TextRun run;
                    run.len = std::string_view(t.text).size();
                    run.font = glyphs.face.font;
                    run.color = ink.ink;
                    const auto layout = ui::text_system().layout(t.text, std::span(&run, 1),
                                                                 {.font_size = glyphs.face.size,
                                                                  .line_height = glyphs.face.line_height,
                                                                  .wrap_width = wrap});
                    p.paint_text(*layout, {t.x, t.y}, wrap);
                }
            });
        };
        board_test::expect_drawn_from_readied_glyphs(paint);
    }
}

// A caption mostly begins with a capital and tells a count: its capitals and digits, in words of the
// commonest letters, fall on glyphs the lens's idle work made ready. Drawn over the lens's ground after it,
// at scales 1 and 2 and at places that are no fraction of a pixel it drew at, the frame makes no glyph's
// picture and shows what Qt draws with no pictures at all.
TEST(ResultGlyphs, CaptionsOfCommonWordsCapitalsAndCountsDrawFromGlyphsMadeReady) {
    namespace ui = tolvane_board::ui;
    tolvane_board::testing::gui_app();
    ASSERT_TRUE(ui::load_fonts());
    const PlacedText captions[] = {{"The 10", 3.1f, 2.3f},   {"Step 250", 11.45f, 27.9f},
                                   {"A 3", 6.7f, 51.55f},    {"Cart 7", 0.6f, 76.05f},
                                   {"W 1920", 5.2f, 100.8f}, {"In 468", 9.3f, 125.4f}};
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        const auto all = results::lens_glyphs(scale);
        const auto caption = std::find_if(all.begin(), all.end(), [](const results::LensGlyphs& g) {
            return g.face.font.italic && g.face.size == 14;
        });
        ASSERT_NE(caption, all.end()) << "the captions' face is made ready";
        expect_drawn_from_glyphs_made_ready(*caption, captions, scale);
    }
}

// The bar of verdicts above the lens names the next result to judge, its number and what it shows in the
// task's own words, after "Next": at 1 these fall on glyphs the idle work made ready over the bar's ground.
TEST(ResultGlyphs, TheNextResultNamedInTheBarOfVerdictsDrawsFromGlyphsMadeReady) {
    namespace ui = tolvane_board::ui;
    namespace colour = tolvane_board::panel_blocks::colour;
    tolvane_board::testing::gui_app();
    ASSERT_TRUE(ui::load_fonts());
    const PlacedText names[] = {{"2 · The total updates", 3.1f, 2.3f},
                                {"14 · Full carts say so", 11.45f, 27.9f},
                                {"7 · Paying by card shows a receipt", 0.6f, 51.55f}};
    const PlacedText next[] = {{"Next", 3.1f, 2.3f}, {"Next", 6.7f, 27.9f}};
    const auto all = results::lens_glyphs(1);
    auto over_bar = [&](ui::Color ink) {
        return std::find_if(all.begin(), all.end(), [&](const results::LensGlyphs& g) {
            return g.face.size == 12 && g.face.font.weight == ui::WEIGHT_REGULAR && g.inks.size() == 1 &&
                   g.inks[0].ink == ink && g.inks[0].ground == colour::RAISED;
        });
    };
    ASSERT_NE(over_bar(colour::BODY), all.end()) << "the bar's words are made ready";
    expect_drawn_from_glyphs_made_ready(*over_bar(colour::BODY), names, 1);
    ASSERT_NE(over_bar(colour::MUTED), all.end()) << "its \"Next\" is made ready";
    expect_drawn_from_glyphs_made_ready(*over_bar(colour::MUTED), next, 1);
    ui::detail::forget_glyph_pictures();
}

// What the lens's idle work leaves fits the room kept for glyphs' pictures, at scale 2 too, where each
// picture holds four times the pixels: readied one face and ink at a time or all together, as many pictures
// are kept, none let go to make room, with room over for the views' own.
TEST(ResultGlyphs, WhatTheLensReadiesFitsThePicturesRoomAtEveryScale) {
    namespace ui = tolvane_board::ui;
    tolvane_board::testing::gui_app();
    ASSERT_TRUE(ui::load_fonts());
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        const auto all = results::lens_glyphs(scale);
        ui::detail::set_row_pictures(false);
        std::size_t apart = 0;
        for (const results::LensGlyphs& glyphs : all) {
            ui::detail::forget_glyph_pictures();
            ready_lens_glyphs({glyphs}, scale);
            apart += ui::detail::glyph_pictures_kept();
        }
        ui::detail::forget_glyph_pictures();
        ready_lens_glyphs(all, scale);
        ui::detail::set_row_pictures(true);
        EXPECT_EQ(ui::detail::glyph_pictures_kept(), apart) << "pictures were let go to make room";
        EXPECT_LT(ui::detail::glyph_pictures_kept(), ui::detail::GLYPH_PICTURES / 4);
        ui::detail::forget_glyph_pictures();
    }
}

// The tabs' numbers the idle work shapes are the texts a tab shows, in its face, size and colour, chosen
// or not: a tab drawn after it finds its number shaped, and its frame adds to the text cache only what
// that width's lookup keeps, where without it the frame shapes the number as well.
TEST(ResultTexts, TheTabsNumbersShapedAheadAreTheOnesATabShows) {
    namespace ui = tolvane_board::ui;
    tolvane_board::testing::gui_app();
    ASSERT_TRUE(ui::load_fonts());
    // What drawing tab 17 adds to the text cache, with the lens's short texts shaped ahead or not.
    auto added = [](bool selected, bool ahead) {
        ui::text_system().clear_cache();
        if (ahead)
            for (auto& texts : results::lens_texts()) {
                auto step = ui::ready_shaped(texts.face.font, texts.face.size, texts.face.line_height,
                                             texts.colour, std::move(texts.texts), 1);
                bool done = false;
                for (int i = 0; i < 100 && !done; ++i) done = step();
                EXPECT_TRUE(done);
            }
        ui::TestDriver driver({120, 80});
        const std::size_t before = ui::text_system().cached();
        driver.show([&](ui::Window&) -> ui::AnyElement {
            tolvane_board::semantics::begin_frame();
            return results::result_row(17, "17", "icons/circle.svg", ui::Color::rgb(0x878a98),
                                       "Not shown yet", selected, [](ui::Window&) {});
        });
        driver.render();
        return ui::text_system().cached() - before;
    };
    for (bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "chosen" : "not chosen");
        const std::size_t shaped_then = added(selected, false), found = added(selected, true);
        EXPECT_LT(found, shaped_then) << "the frame shaped the tab's number again";
    }
    ui::text_system().clear_cache();
}

// A tab's number is painted in the lens's serif face at the tab's size, in the title colour while its tab
// is chosen and the dimmer one otherwise, and its tooltip in the tooltip's own face: for a tab chosen in
// a block shown since the lens opened, and for one hovered and then chosen in a block just scrolled into
// view. Each text's width is set against the same text painted on its own in the face it should have.
TEST_F(ResultsLens, ATabsNumberAndTooltipPaintInTheirOwnFaceAndTheTabsColour) {
    with_many_results();
    using tolvane_board::ui::Color;
    // The width of `text` painted alone in a face at a size.
    auto width_in = [](std::string_view family, float size, std::string text) {
        tolvane_board::ui::TestDriver alone({800, 100});
        alone.window().keep_painted_texts(true);
        alone.show([&](tolvane_board::ui::Window&) -> tolvane_board::ui::AnyElement {
            return tolvane_board::ui::div()
                .font_family(std::string(family))
                .text_size(size)
                .child(tolvane_board::ui::text(text));
        });
        alone.render();
        const auto& texts = alone.window().painted_texts();
        EXPECT_EQ(texts.size(), 1u);
        return texts.empty() ? -1.0f : texts.front().bounds.size.width;
    };
    // The texts the last frame painted with these words, and whether a pixel inside the first is
    // exactly this colour.
    auto painted = [&](const std::string& words) {
        std::vector<tolvane_board::ui::Bounds> out;
        for (const auto& t : driver->window().painted_texts())
            if (t.text == words) out.push_back(t.bounds);
        return out;
    };
    auto has_colour = [](const QImage& frame, tolvane_board::ui::Bounds in, Color colour) {
        const QRgb want =
            qRgb(static_cast<int>(std::lround(colour.r * 255)), static_cast<int>(std::lround(colour.g * 255)),
                 static_cast<int>(std::lround(colour.b * 255)));
        for (int y = static_cast<int>(in.top()); y < static_cast<int>(std::ceil(in.bottom())); ++y)
            for (int x = static_cast<int>(in.left()); x < static_cast<int>(std::ceil(in.right())); ++x)
                if (x >= 0 && y >= 0 && x < frame.width() && y < frame.height() &&
                    (frame.pixel(x, y) & 0xffffff) == (want & 0xffffff))
                    return true;
        return false;
    };
    const Color chosen = tolvane_board::panel_blocks::colour::TITLE, dim = Color::rgb(0xa9a79f);
    struct Case {
        const char* what;
        float y;
        std::uint64_t tab, other;  // the tab chosen, and one beside it not chosen
        bool hover;
    };
    const Case cases[] = {
        {"a tab in view since the lens opened", 0, 3, 1, false},
        {"a tab of a block just come into view", 2400, 56, 57, true},
    };
    driver->window().keep_painted_texts(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state().inspector_panel.scroll.set_offset({0, c.y});
        driver->settle();
        ASSERT_NEAR(state().inspector_panel.scroll.offset().y, c.y, 0.01f) << "the lens scrolls that far";
        const auto tab = driver->window().bounds_of(tab_id(c.tab));
        ASSERT_TRUE(tab);
        if (c.hover) {
            driver->move_mouse(tab->center());
            driver->advance(std::chrono::seconds(2));
            driver->render();
            const std::string label = *label_of(tab_id(c.tab));
            const auto tips = painted(label);
            ASSERT_EQ(tips.size(), 1u) << "the tooltip shows the tab's label";
            EXPECT_NEAR(tips[0].size.width, width_in(tolvane_board::ui::SANS_FAMILY, 12, label), 0.5f);
        }
        ASSERT_TRUE(driver->press(tab_id(c.tab)));
        driver->window().mouse_left();
        driver->settle();
        const QImage frame = driver->render().qimage().copy();
        for (const auto& [number, colour] : {std::pair{c.tab, chosen}, std::pair{c.other, dim}}) {
            SCOPED_TRACE(fmt::format("tab {}", number));
            const auto at = driver->window().bounds_of(tab_id(number));
            ASSERT_TRUE(at && at->intersects({{0, 0}, driver->window().size()})) << "the tab is in view";
            std::vector<tolvane_board::ui::Bounds> in_tab;
            for (const auto& b : painted(std::to_string(number)))
                if (at->contains(b.center())) in_tab.push_back(b);
            ASSERT_EQ(in_tab.size(), 1u) << "the tab's number is painted once";
            EXPECT_NEAR(in_tab[0].size.width,
                        width_in(tolvane_board::ui::TEXT_SERIF_FAMILY, 15, std::to_string(number)), 0.5f);
            EXPECT_TRUE(has_colour(frame, in_tab[0], colour)) << "the number's colour";
            EXPECT_FALSE(has_colour(frame, in_tab[0], colour == chosen ? dim : chosen));
        }
    }
}

// A column whose tabs were never measured (the lens opened for the first time) lays out only a few of
// them in its first frame, those at its top, and measures the rest in frames once the window is idle:
// once they settle, every tab stands where every tab built puts it.
TEST_F(ResultsLens, TabsNeverMeasuredAreMeasuredOverTheFramesAfterTheFirst) {
    with_many_results();
    auto& scroll = state().inspector_panel.scroll;
    auto tab = tab_id;
    auto boxes = [&] { return tab_boxes(); };
    auto tabs = keep_tabs_in(nullptr);
    const auto every = boxes();
    const float height = driver->window().bounds_of("result-tabs")->size.height;
    const float end = scroll.max_offset().y;

    // New rows and nothing kept, as when the board has shown no results lens yet.
    with([](Board& b, auto& cx) {
        b.inspector_panel.result_tabs = std::make_shared<tolvane_board::ui::ColumnRows>(160.0f);
        b.inspector_panel.kept_result_tabs = nullptr;
        cx.notify();
    });
    driver->window().refresh();
    driver->window().draw_if_needed();
    const auto first = boxes();
    const auto laid_out = std::ranges::count_if(first, [](const auto& b) { return b.has_value(); });
    EXPECT_GT(laid_out, 0);
    EXPECT_LT(laid_out, 60) << "the first frame lays out a few of the tabs";
    EXPECT_TRUE(first[0] && first[1]);
    driver->settle();
    EXPECT_FALSE(driver->window().needs_frame()) << "the frames of the opening measure none out of view";
    const std::size_t blocks = (120 + results::TABS_PER_BLOCK - 1) / results::TABS_PER_BLOCK;
    const auto measured = results::blocks_measured(state().inspector_panel.kept_result_tabs.get());
    EXPECT_LT(measured, blocks);
    // Nor does a frame drawn for anything else.
    driver->window().refresh();
    driver->window().draw_if_needed();
    EXPECT_EQ(results::blocks_measured(state().inspector_panel.kept_result_tabs.get()), measured);

    idle();
    // Settled without a scroll, the blocks far out of view are measured too: none is left for the
    // frames of the first scroll down to lay out.
    EXPECT_EQ(results::blocks_measured(state().inspector_panel.kept_result_tabs.get()), blocks);
    scroll_to(0);
    EXPECT_NEAR(driver->window().bounds_of("result-tabs")->size.height, height, 0.5f);
    EXPECT_NEAR(scroll.max_offset().y, end, 0.5f);
    for (float y : {0.0f, 1e9f}) {
        scroll_to(y);
        const auto now = boxes();
        for (std::uint64_t d = 1; d <= 120; ++d) {
            if (!now[d - 1]) continue;
            EXPECT_NEAR(now[d - 1]->top(), every[d - 1]->top(), 0.5f) << tab(d);
            EXPECT_NEAR(now[d - 1]->size.height, every[d - 1]->size.height, 0.5f) << tab(d);
        }
        EXPECT_TRUE(now[y == 0 ? 0 : 119]);
    }
    EXPECT_EQ(label_of("result-120"), "Result 120 shows the cart: Not shown yet");
    keep_tabs_in(tabs);
}

// A block of tabs scrolled out of view and back, or built while the column was measured, shows again as
// it was built while it is built from the same: a frame of kept blocks paints and lists what the same lens
// with every block built afresh does, after a tab chosen and a verdict said changed what two blocks are
// built from.
TEST_F(ResultsLens, TabsShownAgainFromKeptBlocksPaintAndListAsBuiltAfresh) {
    auto t = with_many_results();
    // The accessibility tree, a line a node.
    auto listed = [&] {
        std::vector<std::string> out;
        for (const auto& node : driver->nodes())
            out.push_back(fmt::format("{} {} \"{}\" {} {} {} {}", node.id, node.role, node.label,
                                      node.bounds.left(), node.bounds.top(), node.bounds.size.width,
                                      node.bounds.size.height));
        return out;
    };
    auto shown_after = [&](auto&& change) {
        scroll_to(1e9f);
        scroll_to(0);
        change();
        idle();
        scroll_to(1e9f);
        scroll_to(0);
        return std::pair{driver->render().qimage().copy(), listed()};
    };
    auto [kept, kept_nodes] = shown_after([&] {
        ASSERT_TRUE(driver->press("result-3"));
        with([&](Board& b, auto& cx) {
            b.verdicts[t.id][tolvane_board::walk::Thing::result(6)] =
                tolvane_board::walk::Verdict::LooksRight;
            cx.notify();
        });
        driver->settle();
    });
    ASSERT_EQ(state().shown_results[t.id], 3u);
    EXPECT_EQ(label_of("result-6"), "Result 6 shows the cart: Not shown yet · looks right");

    // The same lens, nothing of its column kept.
    with([](Board& b, auto& cx) {
        b.inspector_panel.result_tabs = std::make_shared<tolvane_board::ui::ColumnRows>(160.0f);
        b.inspector_panel.kept_result_tabs = nullptr;
        cx.notify();
    });
    driver->settle();
    idle();
    scroll_to(0);
    EXPECT_TRUE(kept == driver->render().qimage()) << "kept blocks painted another frame";
    EXPECT_EQ(kept_nodes, listed());
}

// A frame builds the result view again only when something it is built from changed, and then what the
// window paints is what a view built afresh paints: each input changed in turn (the tab, the shot chosen
// in the strip, the round, the board busy, the result itself as the store tells it again, the width, the
// scale) shows, and a still lens or the pointer over it builds nothing.
TEST_F(ResultsLens, TheResultViewIsBuiltAgainOnlyWhenWhatItIsBuiltFromChanged) {
    std::vector<std::string> names;
    auto t = with_results(names);
    t.presented[0].files = {"web/cart.js", "web/list.js"};
    t.presented[3].files = {"web/cart.js"};
    save(t);
    show(t);
    ASSERT_TRUE(driver->press("lens-results"));
    auto built = [&] { return results::views_built(state().inspector_panel.kept_result_tabs.get()); };
    auto redraw = [&] { return builds_in_a_frame(built); };
    auto expect_same_as_built_afresh = [&](std::string_view what) {
        SCOPED_TRACE(what);
        const QImage kept = still_frame();
        EXPECT_EQ(redraw(), 0u) << "nothing changed since";
        state().inspector_panel.kept_result_tabs = nullptr;
        driver->window().refresh();
        driver->settle();
        EXPECT_EQ(built(), 1u);
        EXPECT_TRUE(kept == still_frame()) << "the kept view drew another frame than one built afresh";
    };
    auto expect_built_again = [&](std::string_view what, auto change) {
        SCOPED_TRACE(what);
        const auto before = built();
        change();
        driver->settle();
        EXPECT_GE(built() - before, 1u) << "built again";
        expect_same_as_built_afresh(what);
    };

    expect_same_as_built_afresh("as opened");
    const auto shot = driver->window().bounds_of("result-shot-3");
    ASSERT_TRUE(shot);
    driver->move_mouse(shot->center());
    EXPECT_EQ(redraw(), 0u) << "the pointer over the screenshot";
    EXPECT_EQ(redraw(), 0u);
    // A tab under the pointer lights up in the block its last prepaint left, as in one built afresh.
    const auto tab = driver->window().bounds_of("result-2");
    ASSERT_TRUE(tab);
    driver->move_mouse(tab->center());
    expect_same_as_built_afresh("the pointer over a tab");
    driver->move_mouse({2, 2});

    expect_built_again("another tab", [&] { ASSERT_TRUE(driver->press("result-3")); });
    EXPECT_TRUE(shows("result-shot-4"));
    expect_built_again("back to the first", [&] { ASSERT_TRUE(driver->press("result-1")); });
    EXPECT_TRUE(shows("result-shot-3"));
    expect_built_again("a shot of the strip", [&] { ASSERT_TRUE(driver->press("result-strip-0")); });
    EXPECT_TRUE(shows("result-shot-0"));
    expect_built_again("an earlier round", [&] { ASSERT_TRUE(driver->press("round-1")); });
    EXPECT_FALSE(shows("result-strip-row")) << "round 1 showed result 1 once";
    expect_built_again("the latest round", [&] { ASSERT_TRUE(driver->press("round-2")); });
    EXPECT_TRUE(shows("result-strip-row"));

    expect_built_again("the board busy", [&] {
        with([](Board& b, auto& cx) {
            b.busy = "Saving";
            cx.notify();
        });
    });
    expect_built_again("the board free", [&] {
        with([](Board& b, auto& cx) {
            b.busy.reset();
            cx.notify();
        });
    });

    expect_built_again("the result presented again with another caption", [&] {
        t.presented[0].caption = "The cart, emptied";
        save(t);
        ASSERT_TRUE(reload_until(
            [](Board& b) { return b.snapshot->detail->presented[0].caption == "The cart, emptied"; }));
    });
    EXPECT_EQ(driver->text("result-view").value_or("").find("The cart, emptied") != std::string::npos, true);

    const float wide = driver->window().bounds_of("result-shot-0")->size.width;
    expect_built_again("a narrower window", [&] { driver->window().resize({560, 2400}); });
    EXPECT_LT(driver->window().bounds_of("result-shot-0")->size.width, wide - 50);

    driver->window().set_scale(2);
    driver->settle();
    expect_same_as_built_afresh("at twice the scale");
}

// Two tasks keep their screenshots under the same name, each in its own folder: the lens opened on the
// second after the first draws the second's own picture, as a lens built afresh does.
TEST_F(ResultsLens, ASecondTasksScreenshotOfTheSameNameIsItsOwn) {
    const std::string name = fmt::format("{}.png", TaskId::make().uuid().hyphenated());
    auto with_shot = [&](std::string_view title, std::uint32_t width, std::uint32_t height) {
        auto t = in_stage(save_task(project, std::string(title)), TaskStage::Building);
        t.plan = plan_of(1, 1, {"The cart shows its items"});
        t.plan->approved_at = now_utc() - std::chrono::hours(1);
        models::PresentedScreenshot p{
            {store_png(t, width, height, name), "http://localhost:3000/cart"}, "The cart", 1, {}, {}, {}};
        p.at = now_utc() - std::chrono::minutes(30);
        t.presented.push_back(p);
        save(t);
        return t;
    };
    const auto wide = with_shot("A wide cart", 1200, 400);
    const auto square = with_shot("A square cart", 600, 600);
    auto shot_aspect = [&] {
        auto shot = driver->window().bounds_of("result-shot-0");
        EXPECT_TRUE(shot);
        return shot ? (shot->size.height - 6) / (shot->size.width - 6) : 0.0f;
    };
    show(wide);
    ASSERT_TRUE(driver->press("lens-results"));
    still_frame();
    EXPECT_NEAR(shot_aspect(), 1.0f / 3, 0.01f);
    show(square);
    ASSERT_TRUE(driver->press("lens-results"));
    const QImage kept = still_frame();
    EXPECT_NEAR(shot_aspect(), 1.0f, 0.01f) << "the square task's own picture";
    state().inspector_panel.kept_result_tabs = nullptr;
    driver->window().refresh();
    driver->settle();
    EXPECT_TRUE(kept == still_frame()) << "the kept lens drew another frame than one built afresh";
}

// The inputs the board can't be made to hold still in a test (the changes it loads and lets go of with its
// ticks, a ready server's address), given to the lens directly: each builds the view again and shows.
TEST_F(ResultsLens, TheKeptResultViewFollowsTheLoadedChangesAndThePreview) {
    std::vector<std::string> names;
    auto t = with_results(names);
    t.presented[3].files = {"web/cart.js", "web/list.js"};
    save(t);
    const snapshot::TaskDetail detail = show(t);
    std::shared_ptr<results::KeptTabs> kept;
    std::optional<std::string> preview;
    std::vector<tolvane::diff::FileDiff> changed(1);
    changed[0].path = "web/list.js";
    bool loaded = false;
    tolvane_board::ui::TestDriver window({900, 1600});
    window.show([&](tolvane_board::ui::Window&) -> tolvane_board::ui::AnyElement {
        tolvane_board::semantics::begin_frame();
        results::Shown shown;
        shown.verdict = [](const tolvane_board::walk::Thing&) { return std::nullopt; };
        shown.screenshot_path = [&](std::string_view file) {
            return store->screenshot_path(t.project_id, t.id, file);
        };
        shown.changed = loaded ? &changed : nullptr;
        shown.beside_built = [](std::uint64_t) { return std::nullopt; };
        shown.kept_tabs = &kept;
        shown.detail_version = 7;
        return results::results_lens(detail, 2, preview, false, shown, {}, 640);
    });
    auto built = [&] {
        window.window().refresh();
        window.settle();
        return results::views_built(kept.get());
    };
    auto same_as_afresh = [&] {
        const QImage frame = window.render().qimage().copy();
        auto was = std::move(kept);
        const bool same = built() == 1 && frame == window.render().qimage();
        kept = std::move(was);
        return same;
    };
    ASSERT_TRUE(window.node("result-shot-3"));
    const auto first = built();
    EXPECT_EQ(built(), first) << "a still view";

    EXPECT_FALSE(window.node("shot-3-file-1"));
    loaded = true;
    EXPECT_EQ(built(), first + 1);
    EXPECT_FALSE(window.node("shot-3-file-0")) << "not among the changes";
    EXPECT_EQ(window.node("shot-3-file-1").value_or(tolvane_board::ui::DriverNode{}).label, "web/list.js");
    EXPECT_TRUE(same_as_afresh());

    EXPECT_FALSE(window.node("shot-3-open"));
    preview = "http://127.0.0.1:4100/";
    EXPECT_EQ(built(), first + 2);
    EXPECT_TRUE(window.node("shot-3-open"));
    EXPECT_TRUE(same_as_afresh());
    preview = "http://127.0.0.1:4200/";
    EXPECT_EQ(built(), first + 3) << "another address";
    EXPECT_EQ(built(), first + 3);
}

TEST(ResultPictures, HeightFromTheHeaderOrHalfTheWidth) {
    tolvane::testing::TempDir dir;
    auto write = [&](const char* name, std::string bytes) {
        auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    tolvane_board::ui::codec::Bgra image{1200, 800, std::vector<std::uint8_t>(1200 * 800 * 4, 0)};
    auto png = write("a.png", *tolvane_board::ui::codec::encode_png(image));
    EXPECT_FLOAT_EQ(results::picture_height(png, 600), 400);
    EXPECT_FLOAT_EQ(results::picture_height(write("b.png", "not a picture"), 600), 300);
    EXPECT_FLOAT_EQ(results::picture_height(dir.path() / "missing.png", 600), 300);
    EXPECT_FLOAT_EQ(results::picture_height(std::nullopt, 600), 300);
}

TEST_F(ResultsLens, NothingToShowWithoutResultsAndOnlyThePlusTabWithoutAPlan) {
    auto t = in_stage(save_task(project, "Tidy up"), TaskStage::Building);
    save(t);
    show(t);
    ASSERT_TRUE(driver->press("lens-results"));
    EXPECT_TRUE(shows("results-lens"));
    EXPECT_FALSE(shows("result-tabs"));
    t.presented.push_back(
        {{store_png(t, 200, 100), "http://localhost:3000/"}, "Tidy", std::nullopt, {}, {}, now_utc()});
    save(t);
    ASSERT_TRUE(reload_until([](Board& b) { return !b.snapshot->detail->presented.empty(); }));
    EXPECT_TRUE(shows("result-tabs"));
    EXPECT_EQ(label_of("result-0"), "Also shown, not a promised result: 1");
    EXPECT_TRUE(shows("result-shot-0"));
}

TEST_F(ResultsLens, AnUnshownDemonstrationIsSettledThroughTheEngine) {
    auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Building);
    t.plan = plan_of(1, 0, {"The cart shows its items", "Checkout sends an email"});
    t.plan->approved_at = now_utc();
    t.unshown.push_back({2, "No mail server runs here", now_utc()});
    save(t);
    show(t);
    ASSERT_TRUE(driver->press("lens-results"));
    ASSERT_TRUE(driver->press("result-2"));
    EXPECT_TRUE(shows("not-shown-yet"));
    EXPECT_TRUE(shows("unshown-2-other"));
    ASSERT_TRUE(label_of("unshown-2-option-1"));
    ASSERT_TRUE(driver->press("unshown-2-option-1"));
    ASSERT_TRUE(reload_until([](Board& b) {
        const auto& u = b.snapshot->detail->unshown;
        return !u.empty() && u[0].enough == true;
    }));
    EXPECT_FALSE(shows("unshown-2-option-1"));
    EXPECT_TRUE(shows("settled"));
}

TEST_F(ResultsLens, WhatWasBuiltShowsOnlyBeforeAnyHandOverInTheFirstRound) {
    snapshot::TaskDetail d;
    d.stage = TaskStage::Building;
    d.build_rounds.current = 1;
    struct Case {
        const char* name;
        std::function<void(snapshot::TaskDetail&)> set;
        bool shown;
    } cases[] = {
        {"no summary", [](auto&) {}, false},
        {"a summary in round 1", [](auto& d) { d.build_summary = "Built the cart"; }, true},
        {"a hand-over exists",
         [](auto& d) {
             d.build_summary = "Built the cart";
             d.build_rounds.handovers.push_back({});
         },
         false},
        {"round 2",
         [](auto& d) {
             d.build_summary = "Built the cart";
             d.build_rounds.current = 2;
         },
         false},
    };
    opened();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto detail = d;
        c.set(detail);
        with([&](Board& b, auto& cx) {
            EXPECT_EQ(tolvane_board::board::build_summary(b, detail, false, cx).has_value(), c.shown);
        });
    }
}

TEST_F(ResultsLens, WhatWasBuiltCarriesTheNotesOnItsWords) {
    auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Building);
    t.plan = plan_of(1, 0, {"The cart pays"});
    t.plan->approved_at = now_utc();
    t.build_summary = "Built the cart and the checkout";
    save(t);
    opened();
    const models::Place build{models::Place::Kind::BuildSummary};
    // One note whose words stand in the summary, one whose words were taken out of it since.
    state().drafts[t.id].push_back(
        {tolvane::engine::jobs::TextNote{build, "the checkout", "Is it tested?", {}}});
    state().drafts[t.id].push_back({tolvane::engine::jobs::TextNote{build, "the receipt", "And this?", {}}});
    show(t);
    auto text = driver->text("block-build");
    ASSERT_TRUE(text);
    // The marked words carry the note's raised number, and the note stands under the text (narrow on
    // purpose, whatever the inspector's width); the note whose words are gone does not.
    EXPECT_NE(text->find("the checkout¹"), std::string::npos) << *text;
    EXPECT_NE(text->find("Is it tested?"), std::string::npos) << *text;
    EXPECT_EQ(text->find("And this?"), std::string::npos) << *text;
    auto block = driver->window().bounds_of("block-build");
    auto note = driver->window().bounds_of("comment-0");
    ASSERT_TRUE(block && note);
    EXPECT_GT(note->origin.y, block->origin.y);
    EXPECT_LE(note->origin.y + note->size.height, block->origin.y + block->size.height + 0.5f);
    EXPECT_FALSE(shows("comment-1"));
    // Taking the note out from its card leaves the words unmarked.
    ASSERT_TRUE(driver->press("remove-note-0"));
    EXPECT_EQ(state().drafts[t.id].size(), 1u);
    text = driver->text("block-build");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("¹"), std::string::npos) << *text;

    // The round control comments on the whole summary: the comment card stands among its notes, under the
    // text, and what is typed there goes into the batch as a note on the summary.
    ASSERT_TRUE(driver->press("comment-build"));
    ASSERT_TRUE(state().composer);
    ASSERT_TRUE(shows("comment-composer"));
    EXPECT_NE(driver->window().find("comment-composer")->global_id().find("block-build/"), std::string::npos);
    auto card = driver->texts("comment-composer").value_or(std::vector<std::string>{});
    EXPECT_NE(std::ranges::find(card, "on \u201CBuilt the cart and the checkout\u201D"), card.end())
        << fmt::format("{}", fmt::join(card, " | "));
    ASSERT_TRUE(driver->type("Say which tests ran"));
    ASSERT_TRUE(driver->press("add-note"));
    EXPECT_FALSE(state().composer);
    ASSERT_EQ(state().drafts[t.id].size(), 2u);
    EXPECT_EQ(state().drafts[t.id][1].note,
              tolvane::engine::jobs::NewNote(tolvane::engine::jobs::TextNote{
                  build, "Built the cart and the checkout", "Say which tests ran", {}}));
    driver->settle();
    EXPECT_FALSE(shows("comment-composer"));
    EXPECT_TRUE(shows("comment-1")) << "the new note under the summary";
}

TEST_F(ResultsLens, TheDesignBuiltToAResultStandsBesideIt) {
    auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Building);
    t.plan = plan_of(1, 0, {"The cart pays", "The total updates"});
    t.plan->approved_at = now_utc();
    models::Design pay;
    pay.title = "Pay";
    pay.folder = "pay";
    pay.states = {models::DesignState{"form", "index.html"}};
    pay.demonstration = 1;
    t.plan->designs = {pay};
    auto drawing =
        tolvane::designs::rendering_path(store->designs_dir(project.id, t.id), pay, 1, pay.widths().front());
    std::filesystem::create_directories(drawing.parent_path());
    tolvane_board::ui::codec::Bgra image{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 0x40)};
    std::ofstream(drawing, std::ios::binary) << *tolvane_board::ui::codec::encode_png(image);
    save(t);
    show(t);
    ASSERT_TRUE(driver->press("lens-results"));
    ASSERT_TRUE(driver->press("result-1"));
    // Nothing presented for it yet: the design alone, to build to, with nothing to compare or expand.
    EXPECT_TRUE(shows("not-shown-yet"));
    EXPECT_FALSE(shows("design-compared-1"));
    EXPECT_FALSE(shows("design-expand-1"));
    auto alone = driver->texts("results-lens");
    ASSERT_TRUE(alone);
    EXPECT_NE(std::ranges::find(*alone, "Design 1: Pay, to build to"), alone->end())
        << ::testing::PrintToString(*alone);

    // Once a screenshot shows it, the two side by side, the overlay switch per result, and Expand.
    t.presented.push_back(
        {{store_png(t, 400, 200), "http://localhost:3000/pay"}, "Paying", 1, {}, {}, now_utc()});
    save(t);
    ASSERT_TRUE(reload_until([](Board& b) { return !b.snapshot->detail->presented.empty(); }));
    EXPECT_TRUE(shows("design-compared-1"));
    ASSERT_TRUE(driver->press("design-overlay-1"));
    EXPECT_TRUE(state().design_overlays.contains({t.id, 1}));
    ASSERT_TRUE(driver->press("result-2"));
    EXPECT_FALSE(shows("design-compared-2")) << "no design is built to the second result";
    EXPECT_FALSE(shows("design-compared-1"));
    ASSERT_TRUE(driver->press("result-1"));
    ASSERT_TRUE(driver->press("design-expand-1"));
    ASSERT_TRUE(state().shown_design);
    EXPECT_EQ(state().shown_design->number, 1u);
}

TEST_F(ResultsLens, ThePreviewLensListsResultPagesAndPreviewNotes) {
    std::vector<std::string> names;
    auto t = with_results(names);
    // A note made on the live preview, sent and answered; and one on a presented screenshot.
    auto preview_shot = store_png(t, 300, 200);
    models::Feedback batch{TaskStage::Building, now_utc() - std::chrono::minutes(5)};
    auto on_preview = models::WorkItem::about(
        "The header overlaps",
        models::Anchor{models::PreviewAnchor{{preview_shot, "http://localhost:3000/"}}});
    on_preview.reply = "Moved it down";
    batch.items.push_back(on_preview);
    batch.items.push_back(models::WorkItem::about(
        "On a result", models::Anchor{models::PreviewAnchor{{names[0], "http://localhost:3000/cart"}}}));
    t.feedback.push_back(batch);
    // The last showing of result 2 is a text: no row for it.
    t.presented_text.push_back({"total: 3", "The total", 2, now_utc()});
    save(t);
    const auto& d = show(t);
    auto rows = preview_lens::noted_rows(tolvane_board::board::preview_noted_shown(state(), d), d);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "The header overlaps");
    EXPECT_EQ(rows[0].answer, "Moved it down");
    EXPECT_TRUE(rows[0].file.has_value());

    // Draft notes: only those on the live preview are listed, after the sent ones; one without a captured
    // picture has no thumbnail.
    namespace jobs = tolvane::engine::jobs;
    state().drafts[t.id] = {
        {jobs::NewNote{jobs::CodeNote{"web/cart.js", 3, false, "x", "Off by one"}}},
        {jobs::NewNote{jobs::PreviewNote{"", "http://localhost:3000/cart", "Too tight"}}}};
    rows = preview_lens::noted_rows(tolvane_board::board::preview_noted_shown(state(), d), d);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].first, "http://localhost:3000/cart");
    EXPECT_EQ(rows[1].text, "Too tight");
    EXPECT_FALSE(rows[1].file || rows[1].image || rows[1].answer);

    auto round = d.build_rounds.current;
    EXPECT_EQ(preview_lens::latest_shot(d, 1, round), 5u) << "the later of two in the latest round";
    EXPECT_FALSE(preview_lens::latest_shot(d, 2, round)) << "last shown as a text";
    EXPECT_EQ(preview_lens::latest_shot(d, 3, round), 4u);

    ASSERT_TRUE(driver->press("lens-preview"));
    EXPECT_TRUE(shows("from-results"));
    EXPECT_TRUE(shows("from-result-1"));
    EXPECT_FALSE(shows("from-result-2"));
    EXPECT_TRUE(shows("noted-group"));
    EXPECT_TRUE(shows("noted-picture-0"));
    EXPECT_TRUE(shows("noted-1"));
    EXPECT_FALSE(shows("noted-picture-1"));

    // Both groups take the lens's width: a result's page and steps read a line each, not a word a line.
    auto& w = driver->window();
    auto body = w.bounds_of("chapter-body");
    ASSERT_TRUE(body);
    for (auto id : {"from-result-1", "from-result-3", "noted-0", "noted-1"}) {
        auto row = w.bounds_of(id);
        ASSERT_TRUE(row) << id;
        EXPECT_NEAR(row->size.width, body->size.width, 0.5f) << id;
    }
    auto page = w.bounds_of("shot-page-5");
    ASSERT_TRUE(page);
    EXPECT_LT(page->size.height, 4 * 15.0f) << "the page and its two steps, a line each";
}

}  // namespace
}  // namespace board_test
