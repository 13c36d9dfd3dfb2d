// A window's frames painted one after another into the buffer it keeps: each frame's pixels are those of
// a frame painted on a freshly cleared image, whatever the last frame left, at every scale.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <string>

#include "pixels.hpp"
#include "ui/fonts.hpp"
#include "window_fixture.hpp"

namespace tolvane_board::ui {
namespace {

using testing::WindowTest;
using tolvane_board::testing::differing_pixels;

constexpr Color PAGE = Color::rgb(0xf4f4f5);
constexpr Color CARD = Color::rgb(0x6366f1);
constexpr Color STALE = Color::rgb(0xff0000);

class FrameBufferTest : public WindowTest, public ::testing::WithParamInterface<float> {
  protected:
    static void SetUpTestSuite() {
        tolvane_board::testing::gui_app();
        ASSERT_TRUE(load_fonts().has_value());
    }
    float scale() const { return GetParam(); }
    const QImage& paint_into(FrameBuffer& buffer) {
        app.settle();
        return buffer.paint(window.size(), scale(), [&](Painter& p) { window.paint(p); });
    }
    // The frame painted on an image cleared beforehand, as every frame once was.
    QImage on_a_cleared_image() {
        app.settle();
        QImage image(static_cast<int>(window.size().width * scale()),
                     static_cast<int>(window.size().height * scale()), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter qpainter(&image);
            Painter painter(qpainter, scale());
            window.paint(painter);
        }
        return image;
    }
};

INSTANTIATE_TEST_SUITE_P(Scales, FrameBufferTest, ::testing::Values(1.0f, 2.0f),
                         [](const auto& info) { return info.param == 1.0f ? "x1" : "x2"; });

AnyElement card() {
    return div()
        .absolute()
        .left(px(40))
        .top(px(30))
        .size(px(120))
        .rounded(6)
        .bg(CARD)
        .text_color(Color::rgb(0xffffff))
        .child(text("Ship it"));
}

// Frames painted over a frame that left opaque red everywhere: the pages that hide all of the window and
// those that leave some of it to the clear.
TEST_P(FrameBufferTest, EachFrameIsPaintedAsOnAClearedImageWhateverTheLastLeft) {
    struct Case {
        std::string name;
        std::function<Div()> page;
    };
    const std::vector<Case> cases = {
        {"an opaque page over the window", [] { return div().size_full().bg(PAGE); }},
        {"a page of a translucent colour", [] { return div().size_full().bg(PAGE.with_alpha(0.5f)); }},
        {"a page with rounded corners", [] { return div().size_full().rounded(12).bg(PAGE); }},
        {"a page narrower than the window",
         [] { return div().size_full().child(div().absolute().size(px(300)).bg(PAGE)); }},
        {"a page that begins half a pixel in",
         [] { return div().size_full().child(div().absolute().left(px(0.5f)).size_full().bg(PAGE)); }},
        {"an opaque page inside a faded root", [] { return div().size_full().opacity(0.5f).bg(PAGE); }},
        {"no page at all", [] { return div().size_full(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameBuffer buffer;
        show([](Window&) -> AnyElement { return div().size_full().bg(STALE); });
        paint_into(buffer);
        const RenderedFrame stale = buffer.frame();
        show([&](Window&) -> AnyElement { return c.page().child(card()); });
        const QImage& painted = paint_into(buffer);
        EXPECT_EQ(painted.devicePixelRatio(), scale());
        EXPECT_EQ(differing_pixels(painted, on_a_cleared_image()), 0);
        // A frame taken from the buffer keeps its pixels after the next paint.
        EXPECT_EQ(stale.pixel(stale.width() - 1, stale.height() - 1), STALE);
        EXPECT_EQ(stale.width(), painted.width());
    }
}

// The same frame painted again and again, then at a new window size, stays the frame it is.
TEST_P(FrameBufferTest, AFramePaintedAgainOrAtANewSizeIsTheSame) {
    show([](Window&) -> AnyElement { return div().size_full().bg(PAGE).child(card()); });
    FrameBuffer buffer;
    paint_into(buffer);
    paint_into(buffer);
    EXPECT_EQ(differing_pixels(paint_into(buffer), on_a_cleared_image()), 0);
    window.resize({250, 180});
    const QImage& smaller = paint_into(buffer);
    EXPECT_EQ(smaller.width(), static_cast<int>(250 * scale()));
    EXPECT_EQ(differing_pixels(smaller, on_a_cleared_image()), 0);
}

// A frame that paints nothing still clears the buffer.
TEST_P(FrameBufferTest, AFrameThatPaintsNothingLeavesTheBufferClear) {
    FrameBuffer buffer;
    buffer.paint(Size{60, 40}, scale(), [](Painter& p) { p.fill({{0, 0}, {60, 40}}, STALE); });
    const QImage& empty = buffer.paint(Size{60, 40}, scale(), [](Painter&) {});
    for (auto [x, y] : {std::pair{0, 0}, {empty.width() - 1, empty.height() - 1}})
        EXPECT_EQ(empty.pixel(x, y), 0u);
    const QImage& grey = buffer.paint(
        Size{60, 40}, scale(), [](Painter&) {}, PAGE);
    EXPECT_EQ(grey.pixel(0, 0), QColor::fromRgbF(PAGE.r, PAGE.g, PAGE.b, PAGE.a).rgba());
}

}  // namespace
}  // namespace tolvane_board::ui
