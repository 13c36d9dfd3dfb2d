#include "ui/interactive_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gui_app.hpp"
#include "ui/test_driver.hpp"

namespace tolvane_board::ui {
namespace {

// "T-12" is bytes 4 to 8, "T-34" bytes 13 to 17; the text wraps at 90 px into several rows.
const std::string MENTIONS = "See T-12 and T-34 for the plan that was made before";
const std::vector<ByteRange> RANGES = {{4, 8}, {13, 17}};

using Event = std::pair<char, std::size_t>;  // 'd', 'm' or 'u' with the offset

struct Seen {
    std::vector<std::size_t> clicks;
    std::vector<Event> events;
};

class InteractiveTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::gui_app();
        driver.show([this](Window&) {
            return div().size_full().child(div().width(px(90)).child(
                interactive_text("mentions", text(MENTIONS))
                    .on_click(RANGES, [this](std::size_t range, Window&) { seen.clicks.push_back(range); })
                    .tooltip(RANGES,
                             [](std::size_t range, Window&) -> AnyElement {
                                 return div().id("tip-" + std::to_string(range)).child(text("Task"));
                             })
                    .on_mouse_down(MouseButton::Left, [this](const MouseDownEvent&, std::size_t at,
                                                             Window&) { seen.events.emplace_back('d', at); })
                    .on_mouse_move([this](const MouseMoveEvent& e, std::size_t at, Window&) {
                        if (e.pressed_button) seen.events.emplace_back('m', at);
                    })
                    .on_mouse_up(MouseButton::Left, [this](const MouseUpEvent&, std::size_t at, Window&) {
                        seen.events.emplace_back('u', at);
                    })));
        });
    }

    const InteractiveText& element() {
        auto* e = dynamic_cast<InteractiveText*>(driver.window().find("mentions"));
        EXPECT_NE(e, nullptr);
        return *e;
    }
    // A point in the window on the middle of the character that starts at `offset`.
    Point on(std::size_t offset) {
        const InteractiveText& e = element();
        const TextLayout& layout = *e.text_layout();
        Point start = *layout.position_for_index(offset), end = *layout.position_for_index(offset + 1);
        if (end.y != start.y) end.x = start.x + 4;
        return e.bounds().origin + Point{(start.x + end.x) / 2, start.y + layout.options().line_height / 2};
    }
    void press(Point at) { driver.window().mouse_down(at, MouseButton::Left); }
    void release(Point at) {
        driver.window().mouse_up(at, MouseButton::Left);
        driver.settle();
    }

    TestDriver driver{{400, 200}};
    Seen seen;
};

TEST_F(InteractiveTextTest, ARangeFiresOnlyWhenPressAndReleaseFallInIt) {
    struct Case {
        const char* what;
        std::size_t press, release;
        std::vector<std::size_t> clicks;
    };
    const std::vector<Case> cases = {
        {"inside the first range", 4, 7, {0}},
        {"inside the second range", 16, 13, {1}},
        {"press in one range, release in the other", 5, 14, {}},
        {"press outside, release inside", 1, 5, {}},
        {"press inside, release outside", 6, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen = {};
        press(on(c.press));
        release(on(c.release));
        EXPECT_EQ(seen.clicks, c.clicks);
    }
}

TEST_F(InteractiveTextTest, AReleaseBesideTheRowIsInNoRange) {
    // No character lies beside a row's end, even on the row that holds the range.
    const InteractiveText& e = element();
    const Point start = on(4);
    press(start);
    release({e.bounds().right() + 30, start.y});
    EXPECT_TRUE(seen.clicks.empty());
}

TEST_F(InteractiveTextTest, PressDragAndReleaseReportTheNearestOffsets) {
    const Point from = on(1), to = on(14);
    press(from);
    driver.window().mouse_move(to);
    release(to);
    // Nearest boundaries: the middle of a character goes to one side of it or the other.
    ASSERT_EQ(seen.events.size(), 3u);
    EXPECT_EQ(seen.events[0].first, 'd');
    EXPECT_TRUE(seen.events[0].second == 1 || seen.events[0].second == 2) << seen.events[0].second;
    EXPECT_EQ(seen.events[1].first, 'm');
    EXPECT_TRUE(seen.events[1].second == 14 || seen.events[1].second == 15) << seen.events[1].second;
    EXPECT_EQ(seen.events[2], Event('u', seen.events[1].second));
    // The first row's left end is the start; the last row's right end, the end.
    seen = {};
    const Bounds b = element().bounds();
    press({b.left() + 0.5f, b.top() + 1});
    release({b.right() - 0.5f, b.bottom() - 1});
    EXPECT_EQ(seen.events, (std::vector<Event>{Event('d', 0), Event('u', MENTIONS.size())}));
}

TEST_F(InteractiveTextTest, TooltipsShowOnTheirRangeAndCloseOffIt) {
    driver.move_mouse(on(14));
    EXPECT_FALSE(driver.window().find("tip-1"));
    driver.advance(Window::TOOLTIP_DELAY);
    EXPECT_TRUE(driver.window().find("tip-1"));
    EXPECT_FALSE(driver.window().find("tip-0"));

    // Off every range: it closes, and none opens there.
    driver.move_mouse(on(10));
    EXPECT_FALSE(driver.window().find("tip-1"));
    driver.advance(Window::TOOLTIP_DELAY);
    EXPECT_FALSE(driver.window().find("tip-0"));
    EXPECT_FALSE(driver.window().find("tip-1"));

    // Onto the other range: its own tooltip, after its own delay.
    driver.move_mouse(on(5));
    driver.advance(Window::TOOLTIP_DELAY / 2);
    EXPECT_FALSE(driver.window().find("tip-0"));
    driver.advance(Window::TOOLTIP_DELAY);
    EXPECT_TRUE(driver.window().find("tip-0"));

    // A press closes it.
    press(on(5));
    release(on(5));
    EXPECT_FALSE(driver.window().find("tip-0"));
}

}  // namespace
}  // namespace tolvane_board::ui
