// Fills whose edges lie inside pixels, written into the frame's pixels, against Qt's own fill of the same
// rectangle: every byte alike, over frames of both formats, at both scales, with and without antialiasing,
// through no clip, a clip on whole pixels and one whose edges lie inside them.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gui_app.hpp"
#include "ui/paint_fills.hpp"

namespace tolvane_board::ui {
namespace {

constexpr int WIDTH = 48, HEIGHT = 40;

QColor qcolor(Color c) {
    return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

// A frame whose pixels all differ, so that a blend of the wrong coverage over any of them shows: opaque for a
// frame without alpha, of every alpha (premultiplied) for one with. In `blocks`, pixels alike in blocks of
// 5 by 7, as a frame's grounds are alike, but for the odd one.
QImage frame(QImage::Format format, bool blocks = false) {
    QImage image(WIDTH, HEIGHT, format);
    std::mt19937 random(7);
    for (int y = 0; y < HEIGHT; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < WIDTH; ++x) {
            if (blocks && y % 7 != 0 && (x + y) % 11 != 0) {
                line[x] = reinterpret_cast<const QRgb*>(image.constScanLine(y - 1))[x];
                continue;
            }
            if (blocks && x % 5 != 0) {
                line[x] = line[x - 1];
                continue;
            }
            const int a = format == QImage::Format_RGB32 ? 255 : static_cast<int>(random() % 256);
            auto channel = [&] { return static_cast<int>(random() % (a + 1)); };
            const int r = channel(), g = channel(), b = channel();
            line[x] = qRgba(r, g, b, a);
        }
    }
    return image;
}

struct Setting {
    QImage::Format format;
    double scale;
    QPointF move;  // before the scale, in the painter's coordinates
    bool antialiased;
    std::optional<QRectF> clip;  // the painter's coordinates
};

void set_up(QPainter& p, const Setting& s) {
    p.setRenderHint(QPainter::Antialiasing, s.antialiased);
    QTransform t;
    t.scale(s.scale, s.scale);
    t.translate(s.move.x(), s.move.y());
    p.setTransform(t);
    if (s.clip) p.setClipRect(*s.clip);
}

std::string describe(const Setting& s, const QRectF& r, Color c) {
    std::string out = s.format == QImage::Format_RGB32 ? "rgb32" : "argb32pm";
    out += " scale " + std::to_string(s.scale) + (s.antialiased ? " antialiased" : " aliased");
    if (s.clip)
        out += " clip " + std::to_string(s.clip->x()) + "," + std::to_string(s.clip->y()) + " " +
               std::to_string(s.clip->width()) + "x" + std::to_string(s.clip->height());
    out += " rect " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height()) + " colour " + c.to_hex();
    return out;
}

TEST(FillWithinPixels, LeavesTheBytesQtsFillLeaves) {
    testing::gui_app();
    const std::vector<Color> colours = {Color::rgb(0x3b4048), Color::rgba(0x74ade880),
                                        Color::rgba(0xd0727717), Color::rgba(0xffffffe0),
                                        Color::rgb(0xffffff)};
    const std::vector<std::optional<QRectF>> clips = {
        std::nullopt, QRectF(3, 2, 30, 25), QRectF(2.3, 1.6, 27.45, 21.7), QRectF(-5, -5, 100, 100)};
    std::vector<Setting> settings;
    for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32})
        for (double scale : {1.0, 2.0})
            for (QPointF move : {QPointF(0, 0), QPointF(1.5, -0.25)})
                for (bool antialiased : {true, false})
                    for (const std::optional<QRectF>& clip : clips) {
                        const std::optional<QRectF> scaled =
                            clip ? std::optional(QRectF(clip->topLeft() / scale, clip->size() / scale))
                                 : clip;
                        settings.push_back({format, scale, move / scale, antialiased, scaled});
                    }
    // Edges anywhere inside pixels and on them; rectangles within one pixel's row, across many, reaching past
    // the frame's edges and the clip's.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> place(-4, 44), size(0.05, 30);
    const double steps[] = {0, 0.25, 0.5, 0.49999, 0.50001, 0.75, 0.3, 0.9999};
    std::vector<QRectF> rects;
    for (double fx : steps)
        for (double fw : steps) rects.emplace_back(6 + fx, 5.6 + fw / 2, 9 + fw, 1.3 + fx);
    for (int i = 0; i < 160; ++i)
        rects.emplace_back(place(random), place(random) * 0.8, size(random), size(random) / 2);
    rects.emplace_back(10.2, 7.7, 0.4, 3.1);     // both edges in one column
    rects.emplace_back(10.7, 7.25, 20.6, 0.3);   // within one row
    rects.emplace_back(-3.3, -2.6, 60.1, 50.4);  // past every edge

    int written = 0, asked = 0;
    for (const Setting& s : settings)
        for (bool blocks : {false, true}) {
            const QImage ground = frame(s.format, blocks);
            for (const QRectF& logical : rects) {
                const QRectF r(logical.topLeft() / s.scale, logical.size() / s.scale);
                for (Color c : colours) {
                    QImage expected = ground.copy();
                    {
                        QPainter p(&expected);
                        set_up(p, s);
                        p.fillRect(r, qcolor(c));
                    }
                    QImage actual = ground.copy();
                    bool wrote = false;
                    {
                        QPainter p(&actual);
                        set_up(p, s);
                        const std::optional<QRectF> bounds =
                            p.hasClipping() ? std::optional(p.clipBoundingRect()) : std::nullopt;
                        const detail::FillReach reach = detail::fill_reach(p, bounds, true);
                        wrote = detail::write_fill_within_pixels(p, reach, r, c);
                        if (!wrote) p.fillRect(r, qcolor(c));
                    }
                    ++asked;
                    written += wrote;
                    ASSERT_EQ(std::memcmp(actual.constBits(), expected.constBits(), expected.sizeInBytes()),
                              0)
                        << describe(s, r, c) << (blocks ? " over blocks" : "")
                        << (wrote ? " (written)" : " (Qt)");
                }
            }
        }
    // Qt is left only those it is to fill: both edges in one column, and a fill reaching past a clip whose
    // edges lie inside pixels (many of these, a quarter of the settings).
    EXPECT_GT(written, asked * 2 / 3);
}

// Through a painter that paints otherwise than plainly on the frame, the fill is Qt's.
TEST(FillWithinPixels, LeavesToQtWhatItCantTell) {
    testing::gui_app();
    QImage image = frame(QImage::Format_ARGB32_Premultiplied);
    const QRectF r(3.3, 4.6, 12.2, 7.9);
    const Color c = Color::rgb(0x3b4048);
    auto writes = [&](const std::function<void(QPainter&)>& set, bool one_rect = true) {
        QPainter p(&image);
        set(p);
        const std::optional<QRectF> bounds =
            p.hasClipping() ? std::optional(p.clipBoundingRect()) : std::nullopt;
        return detail::write_fill_within_pixels(p, detail::fill_reach(p, bounds, one_rect), r, c);
    };
    EXPECT_TRUE(writes([](QPainter&) {}));
    EXPECT_FALSE(writes([](QPainter& p) { p.setOpacity(0.5); }));
    EXPECT_FALSE(writes([](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Multiply); }));
    EXPECT_FALSE(writes([](QPainter& p) { p.rotate(10); }));
    EXPECT_FALSE(writes([](QPainter& p) { p.scale(-1, 1); }));
    EXPECT_FALSE(writes([](QPainter& p) { p.setClipRect(QRectF(0, 0, 10, 10)); }, false));
    QImage other(8, 8, QImage::Format_RGB16);
    QPainter p(&other);
    EXPECT_FALSE(detail::write_fill_within_pixels(p, detail::fill_reach(p, std::nullopt, true), r, c));
    detail::set_fills_within_pixels(false);
    EXPECT_FALSE(writes([](QPainter&) {}));
    detail::set_fills_within_pixels(true);
}

}  // namespace
}  // namespace tolvane_board::ui
