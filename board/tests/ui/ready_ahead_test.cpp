#include "ui/ready_ahead.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/fonts.hpp"
#include "ui/paint.hpp"
#include "window_fixture.hpp"

namespace tolvane_board::ui {
namespace {

using namespace std::chrono_literals;

constexpr const char* CHECK = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
  <path d="M2 8 L6 12 L14 3" stroke="black" stroke-width="2" fill="none"/></svg>)";

class ReadyAheadTest : public testing::WindowTest {
  protected:
    static void SetUpTestSuite() {
        tolvane_board::testing::gui_app();
        ASSERT_TRUE(load_fonts().has_value());
    }
    ReadyAheadTest() { window.set_measuring_clock(&measuring); }

    // Steps that note their turn and take `each` of the measuring clock.
    std::vector<ReadyAhead::Step> steps(int count, Duration each) {
        std::vector<ReadyAhead::Step> out;
        for (int i = 0; i < count; ++i)
            out.push_back([this, i, each] {
                ran.push_back(i);
                measuring.advance(each);
            });
        return out;
    }
    // One idle turn after another, until the work is done or `turns` have passed; the steps each turn ran.
    std::vector<std::size_t> idle_turns(const ReadyAhead& ahead, int turns) {
        std::vector<std::size_t> per_turn;
        for (int i = 0; i < turns && !ahead.done(); ++i) {
            const std::size_t before = ran.size();
            clock.advance(ReadyAhead::GAP);
            app.settle();
            per_turn.push_back(ran.size() - before);
        }
        return per_turn;
    }
    void show_something() {
        show([](Window&) { return div().size(px(40)).child(text("Ready")); });
    }

    FakeClock measuring;
    std::vector<int> ran;
};

TEST_F(ReadyAheadTest, EachSliceKeepsWithinItsShareAndTheWorkStopsOnceDone) {
    struct Case {
        const char* what;
        int steps;
        Duration each;
        std::vector<std::size_t> per_turn;
    };
    const Case cases[] = {
        {"steps that take no time: a slice's count bounds it", 20, 0ms, {8, 8, 4}},
        {"steps of 2 ms: two make a slice", 5, 2ms, {2, 2, 1}},
        {"a step longer than the slice runs alone", 3, 5ms, {1, 1, 1}},
        {"one step", 1, 1ms, {1}},
    };
    show_something();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ran.clear();
        ReadyAhead ahead(window, steps(c.steps, c.each));
        EXPECT_EQ(idle_turns(ahead, 50), c.per_turn);
        ASSERT_TRUE(ahead.done());
        // Every step ran once, in order.
        std::vector<int> order;
        for (int i = 0; i < c.steps; ++i) order.push_back(i);
        EXPECT_EQ(ran, order);
        EXPECT_EQ(ahead.slices(), c.per_turn.size());
        // Nothing is left to wake for.
        EXPECT_FALSE(app.foreground().next_deadline().has_value());
        clock.advance(10 * ReadyAhead::GAP);
        app.settle();
        EXPECT_EQ(ran.size(), static_cast<std::size_t>(c.steps));
    }
}

TEST_F(ReadyAheadTest, WaitsForTheFirstFrameForWhatItWaitsOnAndForEveryFrameAskedFor) {
    bool begun = false;
    ReadyAhead ahead(window, steps(3, 0ms), [&] { return begun; });
    // No frame drawn yet: the first window comes first.
    EXPECT_TRUE(idle_turns(ahead, 5) == std::vector<std::size_t>(5, 0));
    show_something();
    EXPECT_TRUE(idle_turns(ahead, 5) == std::vector<std::size_t>(5, 0));
    begun = true;
    // A frame asked for and not drawn yet: its turn first.
    window.set_frame_requester([] {});
    window.refresh();
    clock.advance(ReadyAhead::GAP);
    app.foreground().run_ready();
    EXPECT_TRUE(ran.empty());
    window.draw_if_needed();
    EXPECT_EQ(idle_turns(ahead, 5), std::vector<std::size_t>{3});
    EXPECT_TRUE(ahead.done());
}

TEST_F(ReadyAheadTest, AWorkGoneBeforeItsTurnRunsNothing) {
    show_something();
    { ReadyAhead ahead(window, steps(3, 0ms)); }
    clock.advance(10 * ReadyAhead::GAP);
    app.settle();
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(app.foreground().next_deadline().has_value());
}

TEST_F(ReadyAheadTest, AnIconMadeReadyIsDrawnByTheFrameFromItsRasterAtEveryScale) {
    auto drawing = SvgDocument::parse(CHECK);
    ASSERT_TRUE(drawing.has_value());
    const Color tint = Color::rgb(0xa1c181);
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        paint_cache().clear();
        ReadyAhead::Step step = ready_icon(*drawing, 12, tint, scale);
        step();
        const std::size_t made = paint_cache().svgs_drawn();
        // Where a frame puts it: on the half pixel too, its raster is the same size.
        for (float x : {0.0f, 10.5f}) {
            auto frame = render_to_image({40, 40}, scale, [&](Painter& p) {
                p.paint_svg({{x, 3}, {12, 12}}, *drawing, tint);
            });
            (void)frame;
        }
        EXPECT_EQ(paint_cache().svgs_drawn(), made);
        // Another tint is a raster of its own.
        (void)render_to_image({40, 40}, scale, [&](Painter& p) {
            p.paint_svg({{0, 0}, {12, 12}}, *drawing, WHITE);
        });
        EXPECT_GT(paint_cache().svgs_drawn(), made);
    }
}

TEST_F(ReadyAheadTest, AFaceMadeReadyLeavesItsSampleShapedAndWhatTheWindowShowsAsItWas) {
    show_something();
    const auto before = frame();
    const std::size_t cached = text_system().cached();
    std::vector<std::string> heard;
    text_system().watch([&](std::string_view t) { heard.emplace_back(t); });
    ready_text({.family = MONO_FAMILY}, 11, 14, 1)();
    text_system().watch({});
    ASSERT_FALSE(heard.empty());
    for (const auto& t : heard) EXPECT_EQ(t, READY_SAMPLE);
    EXPECT_GT(text_system().cached(), cached);
    // It painted nowhere the window paints.
    window.refresh();
    const auto after = frame();
    EXPECT_TRUE(after.qimage() == before.qimage());
}

}  // namespace
}  // namespace tolvane_board::ui
