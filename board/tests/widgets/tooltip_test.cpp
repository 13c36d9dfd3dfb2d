/*
 * Draws tooltips through the UI test driver and checks them by measured bounds and by the colours
 * of rendered pixels. One test draws the tooltip's box in place, to compare its width with and
 * without keys. The other hangs it on a button and moves the pointer and the clock to see it open
 * and close. Each check sees only what was last shown, so the order of showing, advancing and
 * rendering matters.
 */
#include "widgets/tooltip.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "widget_pixels.hpp"
#include "widgets/widgets.hpp"

namespace {

using namespace widgets_test;
using tolvane_board::semantics::NodeRole;
using tolvane_board::semantics::on_press;
using tolvane_board::widgets::tooltip;
namespace theme = tolvane_board::theme;

// The tooltip's box drawn in place, for its measures. The frame shows it until the next call.
std::optional<ui::Bounds> drawn(ui::TestDriver& driver, tolvane_board::widgets::TooltipBuilder build) {
    // Shared with the view, which the driver still holds after this function returns; a local
    // captured by reference would dangle on a later draw.
    auto box = std::make_shared<std::optional<ui::Bounds>>();
    show(driver, [box, build, &driver] {
        return ui::div()
            .on_bounds([box](ui::Bounds b, ui::Window&) { *box = b; })
            .child(build(driver.window()));
    });
    return *box;
}

TEST(Tooltip, AKeyCapOnlyWithKeys) {
    ui::TestDriver driver;
    auto plain = drawn(driver, tooltip("Send"));
    // Drawn second, so this is the tooltip in the frame rendered below.
    auto keyed = drawn(driver, tooltip("Send", "Shift Enter"));
    ASSERT_TRUE(plain && keyed);
    // Its fill and border.
    auto frame = driver.render();
    EXPECT_TRUE(any_pixel(frame, *keyed, theme::PANEL_BORDER, 2));
    // Four pixels in lies within the left padding, clear of the text.
    EXPECT_TRUE(looks(frame.at(keyed->left() + 4, keyed->top() + keyed->size.height / 2), theme::BAR));
    // Text alone: 8 px of padding each side; with keys an 8 px gap and the cap follow.
    auto cap = drawn(
        driver, [](ui::Window&) -> ui::AnyElement { return tolvane_board::widgets::kbd("Shift Enter"); });
    ASSERT_TRUE(cap.has_value());
    EXPECT_NEAR(keyed->size.width - plain->size.width, cap->size.width + 8, 0.5);
}

TEST(Tooltip, OpensWhenThePointerRestsAndClosesWhenItLeaves) {
    ui::TestDriver driver;
    show(driver, [] {
        return on_press(tolvane_board::widgets::ghost_button("new-task", "+ New task", true),
                        NodeRole::Button, "New task", [](const ui::ClickEvent&, ui::Window&) {})
            .tooltip(tooltip("Add a task to Backlog", "Ctrl N"));
    });
    auto node = driver.node("new-task");
    ASSERT_TRUE(node.has_value());
    // Counts over the whole frame, so the test needn't know where the tooltip is placed.
    auto borders = [&] {
        auto frame = driver.render();
        int count = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                if (near(frame.pixel(x, y), theme::PANEL_BORDER, 2)) ++count;
        return count;
    };
    EXPECT_LT(borders(), 10);
    driver.move_mouse(node->bounds.center());
    // Just past the delay, so the pointer has rested long enough.
    driver.advance(ui::Window::TOOLTIP_DELAY + std::chrono::milliseconds(50));
    EXPECT_GT(borders(), 100) << "the tooltip's border shows";
    driver.move_mouse({600, 600});
    driver.advance(std::chrono::milliseconds(50));
    EXPECT_LT(borders(), 10);
}

}  // namespace
