// A frame paints only what can show: a faded box's layer holds no more than the box paints, a box at
// opacity 0 paints nothing, and what lies outside the clips is neither prepainted nor painted unless it
// must be.

#include <gtest/gtest.h>

#include <string>

#include "pixels.hpp"
#include "ui/fonts.hpp"
#include "ui/scroll.hpp"
#include "window_fixture.hpp"

namespace tolvane_board::ui {
namespace {

using testing::WindowTest;
using tolvane_board::testing::differing_pixels;

constexpr Color PAGE = Color::rgb(0xf4f4f5);
constexpr Color CARD = Color::rgb(0x6366f1);
constexpr Color INK = Color::rgb(0x18181b);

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
                if (f.at(x, y) != PAGE) return true;
            }
        }
        return false;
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
                            .bg(CARD)
                            .opacity(0.55f)
                            .shadow({{Color::rgba(0x000000e6), {3, 5}, 10, 1}})
                            .hover([](StyleRefinement& r) {
                                r.shadows = std::vector<BoxShadow>{{Color::rgba(0x000000e6), {-6, 8}, 16, 2}};
                            })
                            .text_color(INK)
                            .text_size(15)
                            .child(div().whitespace_nowrap().child(text("Overflowing the card on the right")))
                            .child(div().absolute().top(px(44)).left(px(-20)).size(px(14)).bg(INK));
            if (!bounded) faded.child(reach_unknown());
            return div().size_full().bg(PAGE).padding(px(60)).child(std::move(faded));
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
            EXPECT_NE(bounded.at(47, 111), PAGE) << "the child outside the box shows";
        }
    }
}

// At opacity 0 nothing of a box or what it holds is painted, but it keeps its room and the pointer as
// before: a button inside still hears its clicks and hover, and shows once a hover style makes it opaque.
TEST_F(VisiblePaint, ABoxAtOpacityZeroPaintsNothingButStillTakesThePointer) {
    int clicks = 0, painted = 0;
    std::vector<bool> hovers;
    show([&](Window&) {
        return div().size_full().bg(PAGE).child(
            div()
                .id("hidden")
                .size(px(100))
                .opacity(0)
                .hover([](StyleRefinement& r) { r.opacity = 1.0f; })
                .child(div()
                           .id("button")
                           .size(px(40))
                           .bg(CARD)
                           .on_click([&](const ClickEvent&, Window&) { ++clicks; })
                           .on_hover([&](bool over, Window&) { hovers.push_back(over); }))
                .child(canvas<int>([](Bounds, Window&) { return 0; },
                                   [&](Bounds b, int&, Window&, Painter& p) {
                                       ++painted;
                                       p.fill(b, INK);
                                   })
                           .size(px(20))));
    });
    RenderedFrame f = frame();
    EXPECT_EQ(f.at(20, 20), PAGE);
    EXPECT_EQ(f.at(50, 10), PAGE);
    EXPECT_EQ(painted, 0) << "what it holds is not painted";
    EXPECT_FALSE(find_div("button").painted_style().background.has_value());
    ASSERT_EQ(bounds("button"), (Bounds{{0, 0}, {40, 40}})) << "it is laid out as before";

    click(center("button"));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(hovers, std::vector<bool>{true});
    f = frame();
    EXPECT_EQ(f.at(20, 20), CARD) << "hovered, the box is opaque and paints";
    EXPECT_EQ(f.at(50, 10), INK);
    EXPECT_EQ(painted, 1);

    window.mouse_left();
    f = frame();
    EXPECT_EQ(f.at(20, 20), PAGE);
    EXPECT_EQ(painted, 1);
    EXPECT_EQ(hovers, (std::vector<bool>{true, false}));
}

// ---- What lies outside the clip ----

// A scrolled column of rows 30 px high in the 400 x 300 window: each row has an id and holds a text, a
// swatch and, for every tenth, a button; which rows' texts the last frame prepainted is collected.
struct Column {
    ScrollHandle scroll;
    std::size_t rows = 60;
    std::vector<const Text*> texts;  // of the frame built last, by row
    int clicks = 0;

    AnyElement render() {
        texts.assign(rows, nullptr);
        std::vector<AnyElement> built;
        for (std::size_t i = 0; i < rows; ++i) {
            AnyElement label = text("Row " + std::to_string(i));
            texts[i] = static_cast<const Text*>(label.get());
            Div row = div()
                          .id("row", i)
                          .flex_row()
                          .flex_shrink_0()
                          .height(px(30))
                          .gap(px(6))
                          .items_center()
                          .child(div().size(px(12)).rounded(3).bg(CARD))
                          .child(div().text_color(INK).child(std::move(label)));
            if (i % 10 == 0) {
                row.child(div().id("open").size(px(16)).bg(INK).on_click(
                    [this](const ClickEvent&, Window&) { ++clicks; }));
            }
            built.push_back(std::move(row));
        }
        return div().size_full().bg(PAGE).child(
            div().id("rows").size_full().flex_col().overflow_y_scroll().track_scroll(scroll).children(
                std::move(built)));
    }
    // Whether the text of a row was prepainted in the last frame.
    bool prepainted(std::size_t row) const { return texts[row]->text_layout() != nullptr; }
};

// Rows out of view keep what must exist wherever they are: their ids are found with their bounds, their
// buttons are listed among the pressables (as ever, where they lie, so that a click there finds nothing),
// while their texts and swatches are left out of prepaint once a frame has told where they paint.
TEST_F(VisiblePaint, RowsOutOfViewAreFoundAndListedButTheirContentIsNotPrepainted) {
    Column column;
    show([&](Window&) { return column.render(); });
    column.scroll.set_offset({0, 600});  // rows 20 to 29 show
    app.settle();
    window.refresh();
    app.settle();

    for (std::size_t row : {20u, 25u, 29u}) EXPECT_TRUE(column.prepainted(row)) << row;
    for (std::size_t row : {0u, 18u, 31u, 59u}) EXPECT_FALSE(column.prepainted(row)) << row;

    EXPECT_EQ(bounds("rows/row-50"), (Bounds{{0, 900}, {400, 30}}));
    EXPECT_EQ(bounds("row-3"), (Bounds{{0, -510}, {400, 30}}));
    std::vector<std::string> listed;
    for (const Pressable& p : window.pressables()) listed.push_back(p.global_id);
    EXPECT_EQ(listed, (std::vector<std::string>{"rows/row-0/open", "rows/row-10/open", "rows/row-20/open",
                                                "rows/row-30/open", "rows/row-40/open", "rows/row-50/open"}));
    const Bounds below = bounds("rows/row-40/open");
    EXPECT_GT(below.top(), window.size().height);
    window.mouse_down(below.center(), MouseButton::Left);
    window.mouse_up(below.center(), MouseButton::Left);
    app.settle();
    EXPECT_EQ(column.clicks, 0) << "out of view, nothing is under the pointer";
    click(center("rows/row-20/open"));
    EXPECT_EQ(column.clicks, 1);
}

// Whatever was left out of earlier frames, each frame paints what a window showing it from the start
// paints, wherever the column is scrolled to.
TEST_F(VisiblePaint, AColumnScrolledAnywherePaintsAsAFreshWindowDoes) {
    Column column;
    show([&](Window&) { return column.render(); });
    for (float offset : {0.0f, 600.0f, 615.0f, 1500.0f, 1350.0f, 15.0f}) {
        SCOPED_TRACE(::testing::Message() << "scrolled to " << offset);
        column.scroll.set_offset({0, offset});
        window.refresh();
        const RenderedFrame shown = frame();
        const std::size_t first = static_cast<std::size_t>(offset / 30);
        EXPECT_TRUE(column.prepainted(first));
        EXPECT_TRUE(column.prepainted(first + 9));

        Column again;
        Window fresh{app, window.size()};
        fresh.set_root([&](Window&) { return again.render(); });
        again.scroll.set_offset({0, offset});
        app.settle();
        const RenderedFrame expected = render_to_image(fresh.size(), 1, [&](Painter& p) { fresh.paint(p); });
        EXPECT_EQ(differing_pixels(shown, expected), 0);
    }
}

// An element's state lives on while it is out of view: a strip scrolled sideways keeps its offset while
// its row is far away, and shows it when the row comes back.
TEST_F(VisiblePaint, AnElementOutOfViewKeepsItsState) {
    ScrollHandle column;
    show([&](Window&) {
        std::vector<AnyElement> rows;
        for (int i = 0; i < 40; ++i) {
            Div row = div().id("row", i).flex_shrink_0().height(px(30));
            if (i == 1) {
                Div strip = div().id("strip").width(px(100)).height(px(30)).overflow_x_scroll();
                for (int c = 0; c < 5; ++c) strip.child(div().id("chip", c).width(px(60)).flex_shrink_0());
                row.child(std::move(strip));
            }
            rows.push_back(std::move(row));
        }
        return div().id("rows").size_full().flex_col().overflow_y_scroll().track_scroll(column).children(
            std::move(rows));
    });
    window.scroll_wheel({10, 40}, {0, -30});
    app.settle();
    ASSERT_EQ(bounds("chip-1").left(), 30);
    column.set_offset({0, 900});
    for (int i = 0; i < 3; ++i) {
        window.refresh();
        app.settle();
    }
    EXPECT_EQ(bounds("chip-1").left(), 30) << "out of view, the strip keeps its offset";
    column.set_offset({0, 0});
    app.settle();
    EXPECT_EQ(bounds("chip-1").left(), 30);
}

// What a box left out last frame paints is told again whenever it may have changed: a shadow added to it,
// a child moved, or a text made longer, each reaching into view from a box out of it.
TEST_F(VisiblePaint, AChangeToABoxOutOfViewThatReachesIntoItIsPainted) {
    struct Shown {
        bool shadow = false;
        float child_top = 0;
        std::string words = "ab";
    };
    // Below the window, a box whose shadow can reach up into it; left of it, a text that can run into it.
    auto render = [](const Shown& s) {
        return [s](Window&) -> AnyElement {
            Div below =
                div().absolute().top(px(320)).left(px(20)).size(px(60)).bg(CARD).child(div().size(px(10)));
            if (s.shadow) below.shadow({{Color::rgba(0x000000ff), {0, -30}, 4, 0}});
            return div()
                .size_full()
                .bg(PAGE)
                .child(std::move(below))
                .child(div().absolute().top(px(400)).left(px(150)).size(px(20)).child(
                    div().absolute().top(px(s.child_top)).left(px(0)).size(px(20)).bg(INK)))
                .child(div()
                           .absolute()
                           .top(px(100))
                           .left(px(-300))
                           .width(px(40))
                           .whitespace_nowrap()
                           .text_size(20)
                           .text_color(INK)
                           .child(text(s.words)));
        };
    };
    struct Case {
        const char* what;
        Shown changed;
        Bounds reaches;  // where it shows in the window once changed
    };
    const Case cases[] = {
        {"a shadow added", {.shadow = true}, {{20, 285}, {60, 10}}},
        {"a child moved", {.child_top = -200}, {{150, 200}, {20, 20}}},
        {"a text made longer", {.words = std::string(60, 'W')}, {{0, 100}, {300, 25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        show(render(Shown{}));
        window.refresh();
        EXPECT_FALSE(shows_in(frame(), c.reaches));
        window.set_root(render(c.changed));
        const RenderedFrame changed = frame();
        EXPECT_TRUE(shows_in(changed, c.reaches));

        Window fresh{app, window.size()};
        fresh.set_root(render(c.changed));
        app.settle();
        EXPECT_EQ(
            differing_pixels(changed, render_to_image(fresh.size(), 1, [&](Painter& p) { fresh.paint(p); })),
            0);
    }
}

}  // namespace
}  // namespace tolvane_board::ui
