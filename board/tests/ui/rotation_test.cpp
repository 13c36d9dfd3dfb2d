// Turned boxes are painted turned and take the pointer where they are drawn; animations ask for frames
// while they run and for none after.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "gui_app.hpp"
#include "ui/animation.hpp"
#include "ui/element.hpp"
#include "ui/test_driver.hpp"

namespace tolvane_board::ui {
namespace {

using std::chrono::milliseconds;

constexpr Color BACKGROUND = Color::rgb(0x282c33);
constexpr Color BAR = Color::rgb(0x74ade8);
constexpr Color END = Color::rgb(0xdec184);

class RotationTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::gui_app(); }

    // A bar 100 × 10 centred on (150, 100), its first 20 px a pressable end, turned by `turns`.
    void show_bar(float turns) {
        driver.show([this, turns](Window&) {
            return div()
                .size_full()
                .bg(BACKGROUND)
                .child(div()
                           .id("bar")
                           .absolute()
                           .left(px(100))
                           .top(px(95))
                           .width(px(100))
                           .height(px(10))
                           .bg(BAR)
                           .rotate(turns)
                           .on_click([this](const ClickEvent&, Window&) { ++bar_clicks; })
                           .child(div().id("end").width(px(20)).height_full().bg(END).on_click(
                               [this](const ClickEvent&, Window&) { ++end_clicks; })));
        });
    }

    TestDriver driver{{300, 200}};
    int bar_clicks = 0, end_clicks = 0;
};

TEST_F(RotationTest, AQuarterTurnedBoxIsHitAndPaintedWhereItIsDrawn) {
    show_bar(0.25f);
    // Turned clockwise about its centre: the bar stands upright, its left end on top.
    const RenderedFrame frame = driver.render();
    EXPECT_EQ(frame.at(150, 120), BAR);
    EXPECT_EQ(frame.at(150, 55), END);
    EXPECT_EQ(frame.at(110, 100), BACKGROUND);  // where the unturned bar would be
    EXPECT_EQ(frame.at(190, 100), BACKGROUND);

    driver.click({110, 100});
    driver.click({190, 101});
    EXPECT_EQ(bar_clicks, 0);
    driver.click({151, 130});
    EXPECT_EQ(bar_clicks, 1);
    EXPECT_EQ(end_clicks, 0);
    driver.click({149, 56});
    EXPECT_EQ(end_clicks, 1);
    // Its layout is unturned.
    EXPECT_EQ(driver.window().bounds_of("bar"), (Bounds{{100, 95}, {100, 10}}));
}

TEST_F(RotationTest, AnEighthTurnTakesThePointerAlongItsDiagonal) {
    show_bar(0.125f);
    // 40 px along the turned bar from its centre, at 45 degrees down to the right; and 40 px along the
    // unturned one, which the turn left empty.
    driver.click({150 + 28.3f, 100 + 28.3f});
    EXPECT_EQ(bar_clicks, 1);
    driver.click({190, 100});
    EXPECT_EQ(bar_clicks, 1);
    driver.click({150 - 33.9f, 100 - 33.9f});
    EXPECT_EQ(end_clicks, 1);
    EXPECT_EQ(driver.render().at(150 + 28.3f, 100 + 28.3f), BAR);
}

TEST_F(RotationTest, AnAnimationDrawsFramesWhileItRunsAndNoneAfter) {
    std::vector<float> seen;
    driver.show([&](Window&) {
        return div().size_full().child(with_animation("grow", Animation{milliseconds(1000)}, [&](float t) {
            seen.push_back(t);
            return div().width(px(100 * t)).height(px(10));
        }));
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.back(), 0);
    // Nothing moves until the clock does: a frame is asked for a frame interval on.
    const std::size_t first = driver.window().frames_drawn();
    driver.settle();
    EXPECT_EQ(driver.window().frames_drawn(), first);

    for (int i = 0; i < 12; ++i) driver.advance(milliseconds(100));
    EXPECT_EQ(driver.window().frames_drawn(), first + 10);  // up to the end, then none
    EXPECT_EQ(seen.back(), 1);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);

    const std::size_t done = driver.window().frames_drawn();
    driver.advance(milliseconds(5000));
    EXPECT_EQ(driver.window().frames_drawn(), done);
    EXPECT_FALSE(driver.window().needs_frame());
}

TEST_F(RotationTest, ASpinnerTurnsOnceASecondUntilItIsGone) {
    bool shown = true;
    std::optional<float> turn;
    driver.show([&](Window&) {
        Div root = div().size_full();
        if (shown) {
            root.child(with_animation("spinner", Animation{milliseconds(1000)}.repeat(), [&](float t) {
                turn = t;
                return div().size(px(12)).rotate(t);
            }));
        }
        return root;
    });
    driver.advance(milliseconds(250));
    EXPECT_NEAR(*turn, 0.25f, 1e-4);
    driver.advance(milliseconds(1000));
    EXPECT_NEAR(*turn, 0.25f, 1e-4);  // a whole turn later
    driver.advance(milliseconds(500));
    EXPECT_NEAR(*turn, 0.75f, 1e-4);

    shown = false;
    driver.window().refresh();
    driver.settle();
    const std::size_t gone = driver.window().frames_drawn();
    driver.advance(milliseconds(2000));
    EXPECT_EQ(driver.window().frames_drawn(), gone);
}

}  // namespace
}  // namespace tolvane_board::ui
