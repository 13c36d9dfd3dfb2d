#pragma once
// Pixel checks of the shared widgets: a view drawn on the window's background through the test driver.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "ui/color.hpp"
#include "ui/element.hpp"
#include "ui/render.hpp"
#include "ui/test_driver.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"

namespace widgets_test {

namespace ui = tolvane_board::ui;

// Whether two colours differ by at most `slack` in every 8-bit channel.
inline bool near(ui::Color a, ui::Color b, float slack = 3) {
    auto close = [&](float x, float y) { return std::abs(x - y) * 255 <= slack; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b) && close(a.a, b.a);
}

inline ::testing::AssertionResult looks(ui::Color seen, ui::Color wanted, float slack = 3) {
    if (near(seen, wanted, slack)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "saw " << seen.to_hex() << ", wanted " << wanted.to_hex();
}

// `content` inside a padded root on the window's background.
inline void show(ui::TestDriver& driver, std::function<ui::AnyElement()> content) {
    driver.show([content](ui::Window&) -> ui::AnyElement {
        tolvane_board::semantics::begin_frame();
        return ui::div()
            .id("root")
            .size_full()
            .flex_col()
            .items_start()
            .padding(ui::px(20))
            .gap(ui::px(10))
            .bg(tolvane_board::theme::WINDOW_BG)
            .text_color(tolvane_board::theme::BRIGHT)
            .child(content());
    });
}

// Whether some pixel inside the box is close to `colour` (text drawn in it, say).
inline bool any_pixel(const ui::RenderedFrame& frame, ui::Bounds box, ui::Color colour, float slack = 6) {
    for (float y = box.origin.y; y < box.origin.y + box.size.height; y += 0.5f)
        for (float x = box.origin.x; x < box.origin.x + box.size.width; x += 0.5f)
            if (near(frame.at(x, y), colour, slack)) return true;
    return false;
}

}  // namespace widgets_test
