// A frame paints only what can show: a faded box's layer holds no more than the box paints, a box at
// opacity 0 paints nothing, and what lies outside the clips is neither prepainted nor painted unless it
// must be.

#include <gtest/gtest.h>

#include <string>

#include "ui/fonts.hpp"
#include "window_fixture.hpp"

namespace tolvane_board::ui {
namespace {

using testing::WindowTest;

constexpr Color kPage = Color::rgb(0xf4f4f5);
constexpr Color kCard = Color::rgb(0x6366f1);
constexpr Color kInk = Color::rgb(0x18181b);

class VisiblePaint : public WindowTest {
  protected:
    static void SetUpTestSuite() {
        tolvane_board::testing::gui_app();
        ASSERT_TRUE(load_fonts().has_value());
    }
    RenderedFrame frame_at(float scale) {
        app.settle();
        return render_to_image(window.size(), scale, [&](Painter& p) { window.paint(p); });
    }
    // Whether anything but the page shows in the logical rectangle.
    static bool shows_in(const RenderedFrame& f, Bounds where) {
        for (float y = where.top(); y < where.bottom(); ++y) {
            for (float x = where.left(); x < where.right(); ++x) {
                if (f.at(x, y) != kPage) return true;
            }
        }
        return false;
    }
    static int differing_pixels(const RenderedFrame& a, const RenderedFrame& b) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
        }
        return n;
    }
};

// A box that paints nothing and cannot say where it would: the faded box around it then knows no reach.
AnyElement reach_unknown() {
    return canvas<int>([](Bounds, Window&) { return 0; }, [](Bounds, int&, Window&, Painter&) {});
}

// A faded box paints the same pixels whether its layer covers the whole window or only where the box
// reaches: its shadow (hovered or not), a word overflowing it and a child placed outside it all show.
TEST_F(VisiblePaint, AFadedBoxPaintsTheSameWithItsLayerBoundedToItsReach) {
    auto card = [&](bool bounded) {
        return [&, bounded](Window&) -> AnyElement {
            Div faded = div()
                            .id("card")
                            .relative()
                            .width(px(90))
                            .height(px(40))
                            .padding(px(6))
                            .rounded(8)
                            .bg(kCard)
                            .opacity(0.55f)
                            .shadow({{Color::rgba(0x000000e6), {3, 5}, 10, 1}})
                            .hover([](StyleRefinement& r) {
                                r.shadows = std::vector<BoxShadow>{{Color::rgba(0x000000e6), {-6, 8}, 16, 2}};
                            })
                            .text_color(kInk)
                            .text_size(15)
                            .child(div().whitespace_nowrap().child(text("Overflowing the card on the right")))
                            .child(div().absolute().top(px(44)).left(px(-20)).size(px(14)).bg(kInk));
            if (!bounded) faded.child(reach_unknown());
            return div().size_full().bg(kPage).padding(px(60)).child(std::move(faded));
        };
    };
    for (float scale : {1.0f, 2.0f}) {
        for (bool hover : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << (hover ? ", hovered" : ""));
            if (hover) {
                window.mouse_move({80, 70});
            } else {
                window.mouse_left();
            }
            show(card(false));
            const RenderedFrame whole = frame_at(scale);
            show(card(true));
            const RenderedFrame bounded = frame_at(scale);
            EXPECT_EQ(differing_pixels(whole, bounded), 0);
            EXPECT_TRUE(shows_in(bounded, {{160, 66}, {60, 19}})) << "the overflowing words show";
            EXPECT_NE(bounded.at(47, 111), kPage) << "the child outside the box shows";
        }
    }
}

// At opacity 0 nothing of a box or what it holds is painted, but it keeps its room and the pointer as
// before: a button inside still hears its clicks and hover, and shows once a hover style makes it opaque.
TEST_F(VisiblePaint, ABoxAtOpacityZeroPaintsNothingButStillTakesThePointer) {
    int clicks = 0, painted = 0;
    std::vector<bool> hovers;
    show([&](Window&) {
        return div().size_full().bg(kPage).child(
            div()
                .id("hidden")
                .size(px(100))
                .opacity(0)
                .hover([](StyleRefinement& r) { r.opacity = 1.0f; })
                .child(div()
                           .id("button")
                           .size(px(40))
                           .bg(kCard)
                           .on_click([&](const ClickEvent&, Window&) { ++clicks; })
                           .on_hover([&](bool over, Window&) { hovers.push_back(over); }))
                .child(canvas<int>([](Bounds, Window&) { return 0; },
                                   [&](Bounds b, int&, Window&, Painter& p) {
                                       ++painted;
                                       p.fill(b, kInk);
                                   })
                           .size(px(20))));
    });
    RenderedFrame f = frame();
    EXPECT_EQ(f.at(20, 20), kPage);
    EXPECT_EQ(f.at(50, 10), kPage);
    EXPECT_EQ(painted, 0) << "what it holds is not painted";
    EXPECT_FALSE(find_div("button").painted_style().background.has_value());
    ASSERT_EQ(bounds("button"), (Bounds{{0, 0}, {40, 40}})) << "it is laid out as before";

    click(center("button"));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(hovers, std::vector<bool>{true});
    f = frame();
    EXPECT_EQ(f.at(20, 20), kCard) << "hovered, the box is opaque and paints";
    EXPECT_EQ(f.at(50, 10), kInk);
    EXPECT_EQ(painted, 1);

    window.mouse_left();
    f = frame();
    EXPECT_EQ(f.at(20, 20), kPage);
    EXPECT_EQ(painted, 1);
    EXPECT_EQ(hovers, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tolvane_board::ui
