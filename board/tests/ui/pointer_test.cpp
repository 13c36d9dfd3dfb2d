#include "ui/pointer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window_fixture.hpp"

namespace tolvane_board::ui {
namespace {

using namespace std::chrono_literals;
using testing::WindowTest;

Div button(ElementId id, Bounds at) {
    return div()
        .id(std::move(id))
        .absolute()
        .left(px(at.left()))
        .top(px(at.top()))
        .width(px(at.size.width))
        .height(px(at.size.height));
}

TEST(HitTest, TopmostFirstAndBlockingLayersHideWhatIsUnder) {
    std::vector<Hitbox> boxes{
        {{0}, {{0, 0}, {100, 100}}, false},
        {{1}, {{10, 10}, {50, 50}}, false},
        {{2}, {{0, 0}, {100, 100}}, true},   // a backdrop
        {{3}, {{20, 20}, {10, 10}}, false},  // a dialog's button above it
    };
    struct Case {
        Point at;
        std::vector<std::uint32_t> want;
    } cases[] = {
        {{25, 25}, {3, 2}},
        {{15, 15}, {2}},
        {{150, 150}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.at);
        std::vector<std::uint32_t> got;
        for (HitboxId id : hit_test(boxes, c.at)) got.push_back(id.index);
        EXPECT_EQ(got, c.want);
    }
}

TEST(ClickCounter, CountsQuickPressesInPlaceWithoutEnd) {
    ClickCounter counter;
    TimePoint t{};
    struct Press {
        MouseButton button;
        Point at;
        Duration after;
        int want;
    } presses[] = {
        {MouseButton::Left, {10, 10}, 0ms, 1},    {MouseButton::Left, {11, 12}, 200ms, 2},
        {MouseButton::Left, {10, 10}, 200ms, 3},  {MouseButton::Left, {10, 10}, 100ms, 4},
        {MouseButton::Left, {13, 8}, 400ms, 5},   {MouseButton::Left, {18, 8}, 100ms, 1},
        {MouseButton::Left, {10, 10}, 600ms, 1},  {MouseButton::Left, {30, 10}, 100ms, 1},
        {MouseButton::Right, {30, 10}, 100ms, 1}, {MouseButton::Right, {30, 10}, 100ms, 2},
    };
    int n = 0;
    for (const Press& p : presses) {
        SCOPED_TRACE(n++);
        t += p.after;
        EXPECT_EQ(counter.press(p.button, p.at, t), p.want);
    }
}

TEST_F(WindowTest, BlockingBackdropKeepsClicksFromTheButtonUnderIt) {
    int button_clicks = 0, backdrop_clicks = 0;
    bool with_backdrop = true;
    show([&](Window&) {
        return div()
            .size_full()
            .child(button("save", {{10, 10}, {80, 30}}).on_click([&](const ClickEvent&, Window&) {
                ++button_clicks;
            }))
            .when(with_backdrop, [&](Div&& d) {
                d.child(div()
                            .id("backdrop")
                            .absolute()
                            .inset(px(0))
                            .block_mouse()
                            .on_click([&](const ClickEvent&, Window&) { ++backdrop_clicks; }));
            });
    });
    click({50, 25});
    EXPECT_EQ(button_clicks, 0);
    EXPECT_EQ(backdrop_clicks, 1);

    with_backdrop = false;
    window.refresh();
    app.settle();
    click({50, 25});
    EXPECT_EQ(button_clicks, 1);
}

TEST_F(WindowTest, RepeatedClicksKeepCounting) {
    std::vector<int> downs, clicks;
    show([&](Window&) {
        return div().size_full().child(
            button("item", {{0, 0}, {100, 100}})
                .on_mouse_down(MouseButton::Left,
                               [&](const MouseDownEvent& e, Window&) { downs.push_back(e.click_count); })
                .on_click([&](const ClickEvent& e, Window&) { clicks.push_back(e.down.click_count); }));
    });
    for (int i = 0; i < 5; ++i) {
        click({50, 50});
        clock.advance(100ms);
    }
    clock.advance(1s);
    click({50, 50});
    EXPECT_EQ(downs, (std::vector<int>{1, 2, 3, 4, 5, 1}));
    EXPECT_EQ(clicks, downs);
}

TEST_F(WindowTest, ReleaseOutsideThePressedBoxReachesItsUpOutsideHandler) {
    std::vector<std::string> log;
    show([&](Window&) {
        return div()
            .size_full()
            .child(button("a", {{0, 0}, {50, 50}})
                       .on_click([&](const ClickEvent&, Window&) { log.push_back("a click"); })
                       .on_mouse_up_out(MouseButton::Left,
                                        [&](const MouseUpEvent&, Window&) { log.push_back("a up out"); }))
            .child(button("b", {{100, 0}, {50, 50}})
                       .on_click([&](const ClickEvent&, Window&) { log.push_back("b click"); })
                       .on_mouse_up(MouseButton::Left,
                                    [&](const MouseUpEvent&, Window&) { log.push_back("b up"); }));
    });
    window.mouse_down({25, 25}, MouseButton::Left);
    window.mouse_move({125, 25});
    window.mouse_up({125, 25}, MouseButton::Left);
    EXPECT_EQ(log, (std::vector<std::string>{"a up out", "b up"}));

    log.clear();
    click({25, 25});
    EXPECT_EQ(log, (std::vector<std::string>{"a click"})) << "the earlier press left nothing behind";
}

TEST_F(WindowTest, CaptureGoesDownBubbleComesUpAndStoppingEndsIt) {
    std::vector<std::string> log;
    bool stop_inner = false;
    show([&](Window&) {
        auto record = [&](std::string what, bool stop) {
            return [&log, what, stop, &stop_inner](const MouseDownEvent&, Window& w) {
                log.push_back(what);
                if (stop && stop_inner) w.stop_propagation();
            };
        };
        return div()
            .id("outer")
            .size_full()
            .capture_mouse_down(MouseButton::Left, record("outer capture", false))
            .on_mouse_down(MouseButton::Left, record("outer bubble", false))
            .child(div()
                       .id("inner")
                       .size(px(50))
                       .capture_mouse_down(MouseButton::Left, record("inner capture", false))
                       .on_mouse_down(MouseButton::Left, record("inner bubble", true)));
    });
    window.mouse_down({10, 10}, MouseButton::Left);
    window.mouse_up({10, 10}, MouseButton::Left);
    EXPECT_EQ(log,
              (std::vector<std::string>{"outer capture", "inner capture", "inner bubble", "outer bubble"}));

    log.clear();
    stop_inner = true;
    window.mouse_down({10, 10}, MouseButton::Left);
    EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "inner capture", "inner bubble"}));
    window.mouse_up({10, 10}, MouseButton::Left);

    log.clear();
    window.mouse_down({200, 200}, MouseButton::Left);
    EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "outer bubble"}))
        << "only boxes under the pointer";
}

TEST_F(WindowTest, HoverStyleReplacesOnlyWhatItNames) {
    const Color base = Color::rgb(0x202020), hovered = Color::rgb(0x404040), border = Color::rgb(0x363c46);
    show([&](Window&) {
        return div().size_full().child(div()
                                           .id("card")
                                           .size(px(100))
                                           .bg(base)
                                           .border(2)
                                           .border_color(border)
                                           .rounded(4)
                                           .cursor(Cursor::PointingHand)
                                           .hover([&](StyleRefinement& r) { r.background = hovered; }));
    });
    RenderedFrame before = frame();
    EXPECT_EQ(find_div("card").painted_style().background, base);
    EXPECT_EQ(window.cursor(), Cursor::Arrow);

    window.mouse_move({50, 50});
    RenderedFrame over = frame();
    const Style& s = find_div("card").painted_style();
    EXPECT_EQ(s.background, hovered);
    EXPECT_EQ(s.border_widths, Edges<float>::all(2));
    EXPECT_EQ(s.border_color, border);
    EXPECT_EQ(s.corner_radii, Corners<float>::all(4));
    EXPECT_EQ(over.at(50, 50), hovered);
    EXPECT_EQ(over.at(1, 50), border);
    EXPECT_EQ(window.cursor(), Cursor::PointingHand);

    window.mouse_move({300, 250});
    frame();
    EXPECT_EQ(find_div("card").painted_style().background, base);
}

TEST_F(WindowTest, GroupHoverShowsADescendantWhileItsAncestorIsHovered) {
    show([&](Window&) {
        return div().size_full().child(div()
                                           .id("row")
                                           .group("row")
                                           .width(px(200))
                                           .height(px(40))
                                           .padding(px(10))
                                           .child(div().id("spacer").size(px(20)))
                                           .child(div().id("delete").size(px(20)).opacity(0).group_hover(
                                               "row", [](StyleRefinement& r) { r.opacity = 1.0f; })));
    });
    frame();
    EXPECT_EQ(find_div("delete").painted_style().opacity, 0);
    window.mouse_move({15, 15});  // over the row's spacer, not over the button
    frame();
    EXPECT_EQ(find_div("delete").painted_style().opacity, 1);
    window.mouse_left();
    frame();
    EXPECT_EQ(find_div("delete").painted_style().opacity, 0);
}

struct Card {
    int number;
};

TEST_F(WindowTest, DragCarriesItsPayloadReportsMovesAndDropsOnce) {
    std::vector<int> dropped;
    std::vector<Point> moves;
    int source_clicks = 0;
    show([&](Window&) {
        return div()
            .size_full()
            .child(button("card", {{0, 0}, {50, 50}})
                       .on_click([&](const ClickEvent&, Window&) { ++source_clicks; })
                       .on_drag<Card>(Card{7},
                                      [](const Card&, Window&) -> AnyElement {
                                          return div().id("ghost").size(px(30)).bg(BLACK);
                                      }))
            .child(button("column", {{100, 0}, {100, 200}})
                       .on_drag_move<Card>(
                           [&](const DragMoveEvent& e, const Card&, Window&) { moves.push_back(e.position); })
                       .on_drop<Card>([&](const Card& c, Window&) { dropped.push_back(c.number); }));
    });
    window.mouse_down({10, 10}, MouseButton::Left);
    window.mouse_move({11, 10});
    EXPECT_EQ(window.active_drag(), nullptr) << "a pointer that barely moves is still a press";
    window.mouse_move({60, 20});
    window.mouse_move({120, 30});
    app.settle();
    ASSERT_NE(window.active_drag(), nullptr);
    EXPECT_EQ(bounds("ghost").origin, (Point{110, 20})) << "the picture keeps where the card was held";
    window.mouse_up({120, 30}, MouseButton::Left);
    app.settle();

    EXPECT_EQ(dropped, std::vector<int>{7});
    EXPECT_EQ(moves, (std::vector<Point>{{60, 20}, {120, 30}}));
    EXPECT_EQ(source_clicks, 0) << "a drag is no click";
    EXPECT_EQ(window.active_drag(), nullptr);
    EXPECT_FALSE(window.bounds_of("ghost"));

    // Released away from any target, nothing is dropped.
    window.mouse_down({10, 10}, MouseButton::Left);
    window.mouse_move({300, 250});
    window.mouse_up({300, 250}, MouseButton::Left);
    EXPECT_EQ(dropped.size(), 1u);
}

TEST_F(WindowTest, PathsDroppedFromOutsideShowTheDragOverStyle) {
    const Color idle = Color::rgb(0x111111), over = Color::rgb(0x2255aa);
    std::vector<std::filesystem::path> got;
    int drops = 0;
    show([&](Window&) {
        return div().size_full().child(
            button("attachments", {{0, 0}, {200, 100}})
                .bg(idle)
                .drag_over<ExternalPaths>([&](StyleRefinement& r) { r.background = over; })
                .on_drop<ExternalPaths>([&](const ExternalPaths& p, Window&) {
                    got = p.paths;
                    ++drops;
                }));
    });
    window.drag_paths({50, 50}, {"/tmp/a.png"});
    frame();
    EXPECT_EQ(find_div("attachments").painted_style().background, over);
    window.drag_paths({300, 250}, {"/tmp/a.png"});
    frame();
    EXPECT_EQ(find_div("attachments").painted_style().background, idle) << "only while over it";

    window.drop_paths({50, 50}, {"/tmp/a.png", "/tmp/b.txt"});
    frame();
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(got, (std::vector<std::filesystem::path>{"/tmp/a.png", "/tmp/b.txt"}));
    EXPECT_EQ(find_div("attachments").painted_style().background, idle);
}

TEST_F(WindowTest, TooltipOpensAfterTheDelayAndClosesWhenThePointerLeaves) {
    show([&](Window&) {
        return div().size_full().child(
            button("help", {{10, 10}, {40, 20}}).tooltip([](Window&) -> AnyElement {
                return div().id("tip").padding(px(4)).child(text("Keyboard shortcuts"));
            }));
    });
    window.mouse_move({20, 20});
    app.settle();
    clock.advance(Window::TOOLTIP_DELAY - 1ms);
    app.settle();
    EXPECT_FALSE(window.bounds_of("tip"));
    clock.advance(1ms);
    app.settle();
    ASSERT_TRUE(window.bounds_of("tip"));
    EXPECT_GE(bounds("tip").top(), 20 + 10.0f) << "below the pointer";

    window.mouse_move({200, 200});
    app.settle();
    EXPECT_FALSE(window.bounds_of("tip"));

    // Leaving before the delay ends cancels it.
    window.mouse_move({20, 20});
    clock.advance(100ms);
    app.settle();
    window.mouse_move({200, 200});
    clock.advance(1s);
    app.settle();
    EXPECT_FALSE(window.bounds_of("tip"));
}

// A tooltip is as wide as its text up to a readable width, past which the text wraps, and stands by the
// pointer resting on what it explains: below it unless only above there is room, inside the window near
// every edge.
TEST_F(WindowTest, TooltipFitsItsTextAndStandsByThePointerInsideTheWindow) {
    const std::string short_text = "Close";
    std::string long_text;
    for (int i = 0; i < 12; ++i) long_text += "Drops the task's worktree and its branch ";
    struct Case {
        const char* where;
        Point pointer;
        const std::string& text;
        bool below;
    } cases[] = {
        {"top left", {20, 20}, short_text, true},
        {"top right", {392, 20}, short_text, true},
        {"bottom left", {20, 292}, short_text, false},
        {"bottom right", {392, 292}, short_text, false},
        {"middle", {200, 150}, short_text, true},
        {"top left, long", {20, 20}, long_text, true},
        {"top right, long", {392, 20}, long_text, true},
        {"bottom left, long", {20, 292}, long_text, false},
        {"bottom right, long", {392, 292}, long_text, false},
        {"left edge, long", {4, 60}, long_text, true},
    };
    const Size room{400, 300};
    float one_line = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        Window w{app, room};
        const Bounds anchor{{c.pointer.x - 4, c.pointer.y - 4}, {8, 8}};
        w.set_root([&](Window&) -> AnyElement {
            return div().size_full().child(button("help", anchor).tooltip([&](Window&) -> AnyElement {
                return div().id("tip").padding(px(4)).bg(Color::rgb(0x2f343e)).child(text(c.text));
            }));
        });
        app.settle();
        w.mouse_move(c.pointer);
        app.settle();
        clock.advance(Window::TOOLTIP_DELAY);
        app.settle();
        const std::optional<Bounds> tip = w.bounds_of("tip");
        ASSERT_TRUE(tip);
        if (&c.text == &short_text) {
            EXPECT_LT(tip->size.width, 80) << "as wide as its word, not the window";
            one_line = tip->size.height;
        } else {
            EXPECT_NEAR(tip->size.width, 320, 0.5) << "capped at a readable width";
            EXPECT_GT(tip->size.height, 3 * one_line) << "its text wraps";
        }
        EXPECT_GE(tip->left(), 0);
        EXPECT_GE(tip->top(), 0);
        EXPECT_LE(tip->right(), room.width);
        EXPECT_LE(tip->bottom(), room.height);
        EXPECT_NEAR(tip->left(), std::min(c.pointer.x, room.width - tip->size.width), 0.5)
            << "from the pointer, moved in only as far as the window needs";
        if (c.below) {
            EXPECT_GE(tip->top(), anchor.bottom()) << "below the pointer";
        } else {
            EXPECT_LE(tip->bottom(), anchor.top()) << "above the pointer";
        }
    }
}

// A menu opened from a small box is laid out where it is placed but lies above everything painted after
// it; blocking, it keeps the pointer from what it covers.
TEST_F(WindowTest, DeferredLayerTakesThePointerAboveLaterSiblings) {
    std::vector<std::string> log;
    show([&](Window&) {
        return div()
            .size_full()
            .child(div().relative().size(px(10)).child(
                deferred(div()
                             .id("menu")
                             .absolute()
                             .top(px(0))
                             .left(px(0))
                             .width(px(100))
                             .height(px(100))
                             .block_mouse()
                             .on_click([&](const ClickEvent&, Window&) { log.push_back("menu"); }))))
            .child(button("under", {{0, 0}, {200, 200}}).on_click([&](const ClickEvent&, Window&) {
                log.push_back("under");
            }));
    });
    click({50, 50});
    click({150, 150});
    EXPECT_EQ(log, (std::vector<std::string>{"menu", "under"}));
}

TEST_F(WindowTest, ACaptureListenerHearsAReleaseThatABoxInsideStops) {
    std::vector<std::string> log;
    show([&](Window&) {
        return div().size_full().child(
            button("area", {{0, 0}, {100, 100}})
                .capture_mouse_up(MouseButton::Left,
                                  [&](const MouseUpEvent& e, Window&) {
                                      log.push_back("capture " + std::to_string(e.click_count));
                                  })
                .on_mouse_up(MouseButton::Left,
                             [&](const MouseUpEvent&, Window&) { log.push_back("bubble"); })
                .child(div().id("inner").size(px(50)).on_mouse_up(MouseButton::Left,
                                                                  [&](const MouseUpEvent&, Window& w) {
                                                                      log.push_back("inner");
                                                                      w.stop_propagation();
                                                                  })));
    });
    click({20, 20});
    click({70, 70});    // beside the inner box: nothing stops it
    click({150, 150});  // outside the area
    EXPECT_EQ(log, (std::vector<std::string>{"capture 1", "inner", "capture 1", "bubble"}));
}

TEST_F(WindowTest, WheelEventsTellPixelsFromLines) {
    std::vector<ScrollWheelEvent> heard;
    show([&](Window&) {
        return div().size_full().child(
            button("area", {{0, 0}, {100, 100}}).on_scroll_wheel([&](const ScrollWheelEvent& e, Window&) {
                heard.push_back(e);
            }));
    });
    window.scroll_wheel({10, 10}, {0, -30});
    window.scroll_wheel_lines({10, 10}, {0, -3});
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].unit, WheelUnit::Pixels);
    EXPECT_EQ(heard[0].amount, (Point{0, -30}));
    EXPECT_EQ(heard[0].delta, (Point{0, -30}));
    EXPECT_EQ(heard[1].unit, WheelUnit::Lines);
    EXPECT_EQ(heard[1].amount, (Point{0, -3}));
    // Scrolling takes lines as pixels.
    EXPECT_EQ(heard[1].delta, (Point{0, -3 * ScrollWheelEvent::PIXELS_PER_LINE}));
}

}  // namespace
}  // namespace tolvane_board::ui
