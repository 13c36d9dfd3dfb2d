#pragma once

// A window without a platform, driven by hand: a fake clock, a root built by the test, and frames drawn
// by settling the app.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gui_app.hpp"
#include "ui/element.hpp"
#include "ui/paint.hpp"
#include "ui/render.hpp"
#include "ui/window.hpp"

namespace tolvane_board::ui::testing {

class WindowTest : public ::testing::Test {
  protected:
    WindowTest() { tolvane_board::testing::gui_app(); }

    // Sets the root and draws the first frame.
    void show(std::function<AnyElement(Window&)> render) {
        window.set_root(std::move(render));
        app.settle();
    }
    // Draws what is due, and paints it (paint-time styles need a paint).
    RenderedFrame frame() {
        app.settle();
        return render_to_image(window.size(), 1, [&](Painter& p) { window.paint(p); });
    }
    Bounds bounds(const std::string& id) {
        auto b = window.bounds_of(id);
        EXPECT_TRUE(b.has_value()) << "no element " << id << " in the frame";
        return b.value_or(Bounds{});
    }
    Point center(const std::string& id) { return bounds(id).center(); }
    void click(Point at, MouseButton button = MouseButton::Left) {
        window.mouse_down(at, button);
        window.mouse_up(at, button);
        app.settle();
    }
    Div& find_div(const std::string& id) {
        auto* d = dynamic_cast<Div*>(window.find(id));
        if (!d) throw std::runtime_error("no box " + id);
        return *d;
    }

    FakeClock clock;
    App app{clock, 2};
    Window window{app, {400, 300}};
};

}  // namespace tolvane_board::ui::testing
