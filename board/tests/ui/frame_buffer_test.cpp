// A window's frames painted one after another into the buffer it keeps: each frame's pixels are those of
// a frame painted on a freshly cleared image, whatever the last frame left, at every scale.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPen>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pixels.hpp"
#include "support/temp_dir.hpp"
#include "ui/fonts.hpp"
#include "ui/image.hpp"
#include "ui/paint_grounds.hpp"
#include "ui/scroll.hpp"
#include "ui/svg.hpp"
#include "ui/text.hpp"
#include "ui/text_paths.hpp"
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
    // How many pixels of `paint`'s frame painted into `buffer`, over what it holds, differ from those of the
    // same frame painted into an image of its own.
    int differing_from_fresh(FrameBuffer& buffer, Size size, const std::function<void(Painter&)>& paint,
                             Color clear = TRANSPARENT) {
        const QImage& painted = buffer.paint(size, scale(), paint, clear);
        return differing_pixels(painted, render_to_image(size, scale(), paint, clear).qimage());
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

// A paint over the last frame's tiles, named for the trace.
struct PaintCase {
    std::string name;
    std::function<void(Painter&)> paint;
};

// Adds to `cases` the paints whose reach the painter knows only roughly: drawn with Qt itself, in a group,
// turned.
void add_paints_of_rough_reach(std::vector<PaintCase>& cases) {
    cases.push_back({"a line drawn with Qt", [](Painter& p) {
                         p.qpainter().setPen(QPen(Qt::black, 3));
                         p.qpainter().drawLine(QPointF(5, 5), QPointF(290, 190));
                     }});
    cases.push_back({"a faded group", [](Painter& p) {
                         p.push_opacity(0.5f);
                         p.fill({{20, 20}, {200, 100}}, CARD);
                         p.pop_opacity();
                     }});
    cases.push_back({"a turned fill", [](Painter& p) {
                         p.push_rotation({150, 100}, 0.3f);
                         p.fill({{100, 50}, {100, 100}}, CARD);
                         p.pop_rotation();
                     }});
}

// Two pixels of a 300 by 200 frame, far from and near the square `frame` paints at (10, 10) to (30, 30),
// as the frame after shows them once both were set red behind the buffer's back.
std::pair<QRgb, QRgb> changed_behind_the_back(const std::function<const QImage&()>& frame, float scale) {
    const QPoint far(static_cast<int>(250 * scale), static_cast<int>(150 * scale));
    const QPoint near(static_cast<int>(31 * scale), static_cast<int>(12 * scale));
    frame();
    auto& pixels = const_cast<QImage&>(frame());
    pixels.setPixel(far, qRgb(255, 0, 0));
    pixels.setPixel(near, qRgb(255, 0, 0));
    const QImage& next = frame();
    return {next.pixel(far), next.pixel(near)};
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

// A frame of glyphs none of which has a picture yet makes only a few dozen of their pictures, the frames
// after a few dozen more, until all are made; every frame shows what Qt draws without them.
TEST_P(FrameBufferTest, AFrameOfNewGlyphsMakesAFewDozenOfTheirPicturesAndTheFramesAfterMore) {
    const bool rows_were = detail::row_pictures();
    detail::set_row_pictures(false);  // every frame draws its rows as glyphs
    detail::forget_glyph_pictures();
    std::string line;
    for (char c = 'a'; c <= 'z'; ++c) line += c;
    for (char c = 'A'; c <= 'Z'; ++c) line += c;
    for (char c = '0'; c <= '9'; ++c) line += c;
    show([&](Window&) -> AnyElement {
        return div()
            .size_full()
            .bg(PAGE)
            .flex_col()
            .child(text(line))
            .child(div().text_color(CARD).child(text(line)));
    });
    FrameBuffer buffer;
    std::vector<std::size_t> kept;
    for (int f = 0; f < 4; ++f) {
        SCOPED_TRACE(f);
        const QImage& painted = paint_into(buffer);
        kept.push_back(detail::glyph_pictures_kept());
        detail::set_glyph_pictures(false);
        EXPECT_EQ(differing_pixels(painted, on_a_cleared_image()), 0);
        detail::set_glyph_pictures(true);
    }
    detail::set_row_pictures(rows_were);
    EXPECT_GT(kept[0], 0u);
    for (std::size_t f = 0; f < kept.size(); ++f)
        EXPECT_LE(kept[f] - (f == 0 ? 0 : kept[f - 1]), 48u) << "pictures made in frame " << f;
    // Two colours of 62 glyphs each.
    EXPECT_EQ(kept.back(), 2 * line.size());
}

// Ninety words, in turn among four faces and 45 colours (each colour in two faces), frame after frame, a
// little further across in each: each run's face and colour are told apart from every other's as its
// glyphs' pictures are found, and the pictures made at places new to glyphs pictured elsewhere, past a
// frame's share of new glyphs, show what Qt draws in every frame.
TEST_P(FrameBufferTest, GlyphsOfManyFacesAndColoursShowAsQtDrawsThemInEveryFrame) {
    const bool rows_were = detail::row_pictures();
    detail::set_row_pictures(false);  // every frame draws its rows as glyphs
    detail::forget_glyph_pictures();
    struct Face {
        std::string_view family;
        int weight;
        bool italic;
    };
    const Face faces[] = {{SANS_FAMILY, WEIGHT_REGULAR, false},
                          {MONO_FAMILY, WEIGHT_REGULAR, false},
                          {SANS_FAMILY, WEIGHT_SEMIBOLD, false},
                          {SANS_FAMILY, WEIGHT_REGULAR, true}};
    // Each frame a little further across, so the glyphs land at other places within a pixel.
    float shift = 0;
    show([&](Window&) -> AnyElement {
        auto words =
            div().size_full().bg(PAGE).flex_row().flex_wrap().gap_x(px(3)).padding_left(px(2 + shift));
        for (int k = 0; k < 90; ++k) {
            const Face& face = faces[k % 4];
            words = std::move(words).child(
                div()
                    .font_family(face.family)
                    .font_weight(face.weight)
                    .italic(face.italic)
                    .text_color(Color::rgb(static_cast<std::uint32_t>(0x203040 + 0x0b0703 * (k % 45))))
                    .child(text(k % 2 == 0 ? "ox" : "xo")));
        }
        return words;
    });
    FrameBuffer buffer;
    const std::size_t copied = detail::glyphs_copied();
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        shift = static_cast<float>(f) * 0.3f;
        window.refresh();
        const QImage& painted = paint_into(buffer);
        detail::set_glyph_pictures(false);
        EXPECT_EQ(differing_pixels(painted, on_a_cleared_image()), 0);
        detail::set_glyph_pictures(true);
    }
    detail::set_row_pictures(rows_were);
    EXPECT_GT(detail::glyphs_copied(), copied);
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

// Frames whose page is the colour the last frame laid over the whole window are filled only where the
// last frame painted over its page: one after another, each with its own things in their own places (text,
// a shadow, a turned card, a faded group, a translucent border, a card off the pixel grid, rings alone and
// round a box of the page's colour, a pane hiding some tiles whole and others in part, translucent boxes,
// words, tall letters and clips over tiles the last frame painted on), between them a frame of another page
// or none, one of the page alone and a new size, each must give the pixels of a frame painted on a cleared
// image: no tile left unfilled, none filled over what was painted on it.
TEST_P(FrameBufferTest, FramesOverTheLastFramesPageGiveThePixelsOfFreshFrames) {
    auto scene = [](float x, float y, std::string words, int extras) {
        return [=](Window&) -> AnyElement {
            auto page = div().size_full().bg(PAGE).child(
                div().absolute().left(px(x)).top(px(y)).size(px(90)).bg(CARD).child(text(words)));
            if (extras & 1)
                page = std::move(page).child(div()
                                                 .absolute()
                                                 .left(px(200 - x))
                                                 .top(px(20))
                                                 .size(px(40))
                                                 .rounded(4)
                                                 .bg(STALE)
                                                 .shadow({{Color::rgba(0x00000080), {2, 3}, 6, 0}}));
            if (extras & 2)
                page = std::move(page).child(
                    div().absolute().left(px(120)).top(px(y + 40)).size(px(30)).bg(CARD).rotate(0.1f));
            if (extras & 4)
                page = std::move(page).child(div()
                                                 .absolute()
                                                 .left(px(10))
                                                 .top(px(150))
                                                 .size(px(60))
                                                 .opacity(0.5f)
                                                 .bg(STALE)
                                                 .border(3)
                                                 .border_color(CARD.with_alpha(0.4f))
                                                 .child(text("faded")));
            if (extras & 16)
                page = std::move(page)
                           .child(div()
                                      .absolute()
                                      .left(px(x + 20))
                                      .top(px(130))
                                      .size(px(70))
                                      .border(2)
                                      .border_color(CARD)
                                      .child(text("ringed")))
                           .child(div()
                                      .absolute()
                                      .left(px(160))
                                      .top(px(y))
                                      .size(px(50))
                                      .bg(PAGE)
                                      .border_left(3)
                                      .border_bottom(1.5f)
                                      .border_color(CARD)
                                      .child(text("same")));
            if (extras & 8)
                page = std::move(page).child(
                    div().absolute().left(px(x + 0.5f)).top(px(100.25f)).size(px(33.5f)).bg(CARD));
            // Large rounded boxes below the card, one of the page's colour with a ring (left as it is between
            // its corners' rows where the page lies under it) and one of another colour, with text in them.
            if (extras & 128)
                page = std::move(page).child(div()
                                                 .absolute()
                                                 .left(px(x / 2))
                                                 .top(px(152))
                                                 .width(px(300))
                                                 .height(px(140))
                                                 .rounded(4)
                                                 .bg(PAGE)
                                                 .border(1)
                                                 .border_color(CARD)
                                                 .child(text(words))
                                                 .child(div()
                                                            .absolute()
                                                            .left(px(20))
                                                            .top(px(30))
                                                            .width(px(240))
                                                            .height(px(100))
                                                            .rounded(6)
                                                            .bg(y > 50 ? CARD : PAGE)
                                                            .child(text("inside"))));
            if (extras & 256) {
                // Panels down the page as a conversation shows them: rounded, bordered or both, of opaque
                // middles, over tiles the last frame painted on whole and in part, with words in them, words
                // between them (underlined, struck through, on a background of their own, slanted) and a
                // panel over words painted just before it.
                auto column = div().absolute().left(px(x / 2 + 3)).top(px(y / 3)).width(px(330)).flex_col();
                for (int i = 0; i < 4; ++i) {
                    auto panel = div().width(px(300 - 20 * i)).height(px(44 + 7 * i)).bg(i % 2 ? CARD : PAGE);
                    if (i != 1) panel = std::move(panel).rounded(static_cast<float>(3 + 4 * i));
                    if (i != 2) panel = std::move(panel).border(1 + i % 2).border_color(STALE);
                    auto between = div().text_size(static_cast<float>(11 + 3 * i));
                    if (i == 0) between = std::move(between).underline();
                    if (i == 1) between = std::move(between).strikethrough(2);
                    if (i == 2) between = std::move(between).italic();
                    column =
                        std::move(column)
                            .child(std::move(panel).child(text(words + " in panel " + std::to_string(i))))
                            .child(std::move(between).child(text("between " + words)));
                }
                column =
                    std::move(column).child(div().text_bg(CARD.with_alpha(0.5f)).child(text("on a tint")));
                page = std::move(page)
                           .child(std::move(column))
                           .child(div().absolute().left(px(x + 14)).top(px(y / 3 + 50)).child(text("under")))
                           .child(div()
                                      .absolute()
                                      .left(px(x + 4))
                                      .top(px(y / 3 + 46))
                                      .width(px(150))
                                      .height(px(30))
                                      .rounded(5)
                                      .bg(CARD));
            }
            if (extras & 64)
                // Letters far taller than their row.
                page = std::move(page).child(
                    div().absolute().left(px(150)).top(px(235)).text_size(60).line_height(px(4)).child(
                        text("Hq")));
            if (extras & 32)
                page = std::move(page)
                           // Words straight on the page, where the last frame painted.
                           .child(div().absolute().left(px(x / 3)).top(px(250)).child(text("on the page")))

                           // A pane covering some tiles whole and others in part, a translucent box reaching
                           // out of it and words over it.
                           .child(div()
                                      .absolute()
                                      .left(px(13))
                                      .top(px(y / 2 + 7))
                                      .width(px(251))
                                      .height(px(151))
                                      .bg(CARD)
                                      .child(text("over the pane"))
                                      .child(div().absolute().left(px(230)).top(px(130)).size(px(45)).bg(
                                          STALE.with_alpha(0.5f))))
                           // A translucent box straight on the page.
                           .child(div().absolute().left(px(330)).top(px(y / 4)).size(px(30)).bg(
                               CARD.with_alpha(0.3f)))
                           // Square and rounded clips cutting what they hold.
                           .child(div()
                                      .absolute()
                                      .left(px(290))
                                      .top(px(180))
                                      .size(px(50))
                                      .overflow_hidden()
                                      .child(div()
                                                 .absolute()
                                                 .left(px(-10))
                                                 .top(px(20))
                                                 .width(px(100))
                                                 .height(px(12))
                                                 .bg(STALE))
                                      .child(text("clipped words that run past")))
                           .child(div()
                                      .absolute()
                                      .left(px(345))
                                      .top(px(230))
                                      .size(px(50))
                                      .rounded(12)
                                      .overflow_hidden()
                                      .child(div().size_full().bg(STALE)));
            return page;
        };
    };
    struct Frame {
        std::function<AnyElement(Window&)> root;
        std::optional<Size> size;
    };
    const std::vector<Frame> frames{
        {scene(10, 10, "first", 31), std::nullopt},
        {scene(70, 40, "moved", 16), std::nullopt},
        {scene(70, 40, "moved", 16), std::nullopt},
        {scene(20, 30, "in large rounded boxes", 128), std::nullopt},
        {scene(40, 60, "in them again", 128), std::nullopt},
        {scene(40, 20, "and again", 128), std::nullopt},
        {scene(5, 120, "turned and shadowed", 3), std::nullopt},
        {[](Window&) -> AnyElement { return div().size_full().bg(STALE); }, std::nullopt},
        {scene(30, 60, "after another page", 28), std::nullopt},
        {[](Window&) -> AnyElement { return div().size_full().child(card()); }, std::nullopt},
        {scene(150, 5, "after none", 5), std::nullopt},
        {scene(150, 5, "at a new size", 9), Size{230, 170}},
        {scene(0, 0, "and again", 0), std::nullopt},
        {scene(40, 70, "a pane over the page", 32 | 8 | 4), Size{400, 300}},
        {scene(44, 30, "the pane moved", 32 | 1), std::nullopt},
        // Nothing painted on the tiles the last frame painted on: they hold the page's colour again.
        {[](Window&) -> AnyElement { return div().size_full().bg(PAGE); }, std::nullopt},
        {scene(20, 90, "everything at once", 255), std::nullopt},
        {scene(20, 90, "everything at once", 255), std::nullopt},
        {scene(90, 10, "and moved", 255), std::nullopt},
        {scene(30, 80, "nothing turned", 32 | 64), std::nullopt},
        {scene(60, 20, "nothing turned", 32 | 64), std::nullopt},
        {scene(30, 40, "panels", 256), std::nullopt},
        {scene(34, 71, "panels moved", 256), std::nullopt},
        {scene(34, 71, "panels moved", 256 | 32), std::nullopt},
        {scene(90, 12, "panels again", 256 | 1), std::nullopt},
    };
    FrameBuffer buffer;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "frame " << i);
        if (frames[i].size) window.resize(*frames[i].size);
        show(frames[i].root);
        const QImage& painted = paint_into(buffer);
        EXPECT_EQ(differing_pixels(painted, on_a_cleared_image()), 0);
    }
}

// Over a page whose tiles the last frame painted on, paint whose reach the painter knows only roughly (drawn
// with Qt itself, in a group, through a rounded clip, turned) or that hides tiles whole and in part leaves
// the pixels of a fresh frame.
TEST_P(FrameBufferTest, PaintOverTilesTheLastFramePaintedOnGivesThePixelsOfAFreshFrame) {
    const Size size{300, 200};
    const Bounds whole{{0, 0}, size};
    std::vector<PaintCase> cases{
        {"a faded group of known reach in a clip",
         [](Painter& p) {
             p.push_clip({{40, 10}, {150, 150}});
             p.push_opacity(0.6f, Bounds{{50, 50}, {100, 100}});
             p.fill({{50, 50}, {100, 100}}, CARD);
             p.pop_opacity();
             p.pop_clip();
         }},
        {"an opaque fill through a rounded clip",
         [](Painter& p) {
             p.push_clip({{30, 30}, {200, 120}}, {20, 20, 20, 20});
             p.fill({{0, 0}, {300, 200}}, CARD);
             p.pop_clip();
         }},
        {"an opaque fill off the pixel grid",
         [](Painter& p) {
             p.fill({{10.3f, 20.6f}, {100, 50}}, CARD);
         }},
        {"an opaque fill hiding tiles whole and in part, a translucent one over it",
         [](Painter& p) {
             p.fill({{0, 0}, {200, 96}}, CARD);
             p.fill({{150, 40}, {100, 100}}, STALE.with_alpha(0.4f));
         }},
        {"the page's own colour again, then a translucent fill",
         [&](Painter& p) {
             p.fill({{0, 0}, {150, 100}}, PAGE);
             p.fill({{100, 60}, {100, 100}}, CARD.with_alpha(0.5f));
         }},
        {"a square box of the page's own colour over tiles whole and in part, a card in it",
         [](Painter& p) {
             p.paint_box({{0, 0}, {200, 100}}, BoxPaint{.background = PAGE});
             p.paint_box({{20, 20}, {100, 40}}, BoxPaint{.background = CARD});
         }},
        {"a card with a border over tiles whole and in part",
         [](Painter& p) {
             p.paint_box({{64, 0}, {128, 128}},
                         BoxPaint{.background = CARD, .border_widths = {2, 2, 2, 2}, .border_color = STALE});
         }},
        {"a rounded card over tiles whole and in part",
         [](Painter& p) {
             p.paint_box({{0, 16}, {256, 96}},
                         BoxPaint{.background = CARD, .corner_radii = Corners<float>::all(12)});
         }},
        {"a card in a clip",
         [](Painter& p) {
             p.push_clip({{10, 10}, {200, 100}});
             p.fill({{0, 0}, {300, 200}}, CARD);
             p.pop_clip();
         }},
        // As a log's box in the window's colour: its middle over the page holds that colour already.
        {"a rounded box of the page's own colour with a border over tiles whole and in part",
         [](Painter& p) {
             p.paint_box({{0, 8}, {280, 160}}, BoxPaint{.background = PAGE,
                                                        .border_widths = {1, 1, 1, 1},
                                                        .border_color = CARD,
                                                        .corner_radii = Corners<float>::all(4)});
         }},
    };
    add_paints_of_rough_reach(cases);
    // The page filled as a fill, as a box, and as a box with a border.
    const std::vector<std::pair<std::string, std::function<void(Painter&)>>> pages{
        {"filled", [&](Painter& p) { p.fill(whole, PAGE); }},
        {"a box", [&](Painter& p) { p.paint_box(whole, BoxPaint{.background = PAGE}); }},
        {"a bordered box",
         [&](Painter& p) {
             p.paint_box(whole,
                         BoxPaint{.background = PAGE, .border_widths = {2, 2, 2, 2}, .border_color = CARD});
         }},
    };
    for (const auto& [page_name, page] : pages) {
        for (const PaintCase& c : cases) {
            SCOPED_TRACE("page " + page_name + ", " + c.name);
            FrameBuffer buffer;
            // A frame that paints over most tiles of a plain page.
            buffer.paint(size, scale(), [&](Painter& p) {
                p.fill(whole, PAGE);
                for (float x = 0; x < 300; x += 37) p.fill({{x, x / 3}, {30, 130}}, STALE);
            });
            const auto frame = [&](Painter& p) {
                page(p);
                c.paint(p);
            };
            EXPECT_EQ(differing_from_fresh(buffer, size, frame), 0);
            // And a frame of the page alone after it, over what it left.
            EXPECT_EQ(differing_from_fresh(buffer, size, page), 0);
        }
    }
}

// What the last frame left of its page is left as it is: a pixel changed behind the buffer's back there
// shows in the next frame of that page, one in a tile the last frame painted on does not.
TEST_P(FrameBufferTest, APageOverTheLastFramesPageIsFilledOnlyWhereThatFramePaintedOnIt) {
    FrameBuffer buffer;
    const Size size{300, 200};
    auto frame = [&]() -> const QImage& {
        return buffer.paint(size, scale(), [&](Painter& p) {
            p.fill({{0, 0}, size}, PAGE);
            p.fill({{10, 10}, {20, 20}}, CARD);
        });
    };
    const auto [far, near] = changed_behind_the_back(frame, scale());
    EXPECT_EQ(far, qRgb(255, 0, 0));
    EXPECT_EQ(near, QColor::fromRgbF(PAGE.r, PAGE.g, PAGE.b).rgb());
}

// A large box of one colour in the same place frame after frame, with lines moving over it as a log's, on a
// page filled, on one with a border and on none: each frame has the pixels of a fresh frame, whether the box
// is square or rounded, painted over before it this frame, moved, of another colour or cut by a clip.
TEST_P(FrameBufferTest, ABoxOverTheLastFramesBoxOfItsColourGivesThePixelsOfFreshFrames) {
    const Size size{300, 200};
    const Bounds whole{{0, 0}, size};
    const Bounds box{{8, 40}, {280, 140}};
    const auto lines = [](Painter& p, float from) {
        for (float y = from; y < 180; y += 23) p.fill({{12, y}, {40 + y, 9}}, STALE.with_alpha(0.8f));
    };
    const BoxPaint rounded{.background = CARD,
                           .border_widths = {1, 1, 1, 1},
                           .border_color = STALE,
                           .corner_radii = Corners<float>::all(4)};
    std::vector<PaintCase> frames{
        {"a square box",
         [&](Painter& p) {
             p.fill(box, CARD);
             lines(p, 44);
         }},
        {"the square box, its lines moved",
         [&](Painter& p) {
             p.fill(box, CARD);
             lines(p, 51);
         }},
        {"the square box as a box",
         [&](Painter& p) {
             p.paint_box(box, BoxPaint{.background = CARD});
             lines(p, 60);
         }},
        {"a rounded box with a border",
         [&](Painter& p) {
             p.paint_box(box, rounded);
             lines(p, 45);
         }},
        {"the rounded box, its lines moved",
         [&](Painter& p) {
             p.paint_box(box, rounded);
             lines(p, 70);
         }},
        {"the rounded box, its lines gone", [&](Painter& p) { p.paint_box(box, rounded); }},
        {"the rounded box, painted over before it",
         [&](Painter& p) {
             p.fill({{100, 30}, {90, 70}}, STALE.with_alpha(0.5f));
             p.fill({{200, 150}, {40, 40}}, PAGE);
             p.paint_box(box, rounded);
             lines(p, 47);
         }},
        {"the rounded box, an opaque fill first in it",
         [&](Painter& p) {
             p.fill({{40, 64}, {128, 64}}, STALE);
             p.paint_box(box, rounded);
             lines(p, 47);
         }},
        {"the square box, an opaque fill first in it",
         [&](Painter& p) {
             p.fill({{40, 64}, {128, 64}}, STALE);
             p.fill(box, CARD);
             lines(p, 47);
         }},
        {"the rounded box again",
         [&](Painter& p) {
             p.paint_box(box, rounded);
             lines(p, 58);
         }},
        {"the box a pixel down",
         [&](Painter& p) {
             p.fill(box.translated({0, 1}), CARD);
             lines(p, 49);
         }},
        {"the box in another colour",
         [&](Painter& p) {
             p.fill(box, STALE);
             lines(p, 49);
         }},
        {"the box",
         [&](Painter& p) {
             p.fill(box, CARD);
             lines(p, 44);
         }},
        {"the box cut by a clip",
         [&](Painter& p) {
             p.push_clip({{0, 0}, {150, 120}});
             p.fill(box, CARD);
             p.pop_clip();
             lines(p, 52);
         }},
        {"the box",
         [&](Painter& p) {
             p.fill(box, CARD);
             lines(p, 44);
         }},
        {"the box, then another over it",
         [&](Painter& p) {
             p.fill(box, CARD);
             p.fill({{30, 60}, {200, 100}}, PAGE);
             lines(p, 80);
         }},
        {"the box, a fill wider than the page first across it",
         [&](Painter& p) {
             p.fill({{-10, 64}, {320, 64}}, STALE);
             p.fill(box, CARD);
             lines(p, 44);
         }},
        {"the box after that",
         [&](Painter& p) {
             p.fill(box, CARD);
             lines(p, 46);
         }},
    };
    const std::vector<std::pair<std::string, std::function<void(Painter&)>>> pages{
        {"filled", [&](Painter& p) { p.fill(whole, PAGE); }},
        {"a bordered box",
         [&](Painter& p) {
             p.paint_box(whole,
                         BoxPaint{.background = PAGE, .border_widths = {2, 2, 2, 2}, .border_color = CARD});
         }},
        {"none", [](Painter&) {}},
    };
    for (const auto& [page_name, page] : pages) {
        FrameBuffer buffer;
        for (const PaintCase& f : frames) {
            SCOPED_TRACE("page " + page_name + ", " + f.name);
            const auto frame = [&](Painter& p) {
                page(p);
                f.paint(p);
            };
            EXPECT_EQ(differing_from_fresh(buffer, size, frame), 0);
        }
    }
}

// What the last frame left of its largest box is left as it is: a pixel changed behind the buffer's back
// there shows in the next frame of that box, one in a tile the last frame painted on over it does not.
TEST_P(FrameBufferTest, ABoxOverTheLastFramesBoxIsFilledOnlyWhereThatFramePaintedOverIt) {
    FrameBuffer buffer;
    const Size size{300, 200};
    auto frame = [&]() -> const QImage& {
        return buffer.paint(size, scale(), [&](Painter& p) {
            p.fill({{0, 0}, size}, PAGE);
            p.fill({{4, 4}, {292, 192}}, CARD);
            p.fill({{10, 10}, {20, 20}}, STALE);
        });
    };
    const auto [far, near] = changed_behind_the_back(frame, scale());
    EXPECT_EQ(far, qRgb(255, 0, 0));
    EXPECT_EQ(near, QColor::fromRgbF(CARD.r, CARD.g, CARD.b).rgb());
}

// The same of a rounded box over a page of another colour, as a log box stands in a panel: the page is left
// to the box, whose rows between its rounded ends are filled again only on the tiles the last frame painted
// on over it, even in the row of tiles its top cuts across.
TEST_P(FrameBufferTest, ARoundedBoxOverAPageIsFilledOnlyWhereTheLastFramePaintedOverIt) {
    show([](Window&) -> AnyElement {
        return div().size_full().bg(PAGE).child(
            div()
                .absolute()
                .left(px(2))
                .top(px(1))
                .size(px(196))
                .rounded(1)
                .bg(CARD)
                .border(1)
                .border_color(STALE)
                .child(div().absolute().left(px(8)).top(px(8)).size(px(20)).bg(STALE)));
    });
    FrameBuffer buffer;
    paint_into(buffer);
    auto& pixels = const_cast<QImage&>(paint_into(buffer));
    const auto at = [&](float x, float y) {
        return QPoint(static_cast<int>(x * scale()), static_cast<int>(y * scale()));
    };
    // Far from what was painted over the box: in a row of tiles wholly inside it, and in the first, which
    // its rounded top cuts across (below its end, whose rows are a few pixels at every scale); and one in a
    // tile painted over it.
    const QPoint deep = at(150, 150), under_top = at(150, 3), near = at(31, 12);
    for (const QPoint& point : {deep, under_top, near}) pixels.setPixel(point, qRgb(255, 0, 0));
    const QImage& next = paint_into(buffer);
    EXPECT_EQ(next.pixel(deep), qRgb(255, 0, 0));
    EXPECT_EQ(next.pixel(under_top), qRgb(255, 0, 0));
    EXPECT_EQ(next.pixel(near), QColor::fromRgbF(CARD.r, CARD.g, CARD.b).rgb());
}

// Frames without a page of their own, each painted over the clear after one that painted over most tiles
// of the clear: on a transparent clear, an opaque one and a translucent one, the pixels of a fresh frame,
// and a pixel of a tile the last frame painted on is cleared as it was.
TEST_P(FrameBufferTest, FramesOnTheClearOverTheLastFramesClearGiveThePixelsOfFreshFrames) {
    const Size size{300, 200};
    std::vector<PaintCase> cases{
        {"a card",
         [](Painter& p) {
             p.fill({{40, 30}, {120, 90}}, CARD);
         }},
        {"nothing at all", [](Painter&) {}},
        {"a translucent fill off the pixel grid",
         [](Painter& p) {
             p.fill({{10.3f, 20.6f}, {100, 50}}, CARD.with_alpha(0.4f));
         }},
        {"a fill of the clear's own colour through a rounded clip",
         [](Painter& p) {
             p.push_clip({{30, 30}, {200, 120}}, {20, 20, 20, 20});
             p.fill({{0, 0}, {300, 200}}, PAGE);
             p.pop_clip();
         }},
        {"an opaque page over all of it",
         [](Painter& p) {
             p.fill({{0, 0}, {300, 200}}, PAGE);
         }},
        {"a wide opaque card off the pixel grid",
         [](Painter& p) {
             p.fill({{-4.5f, 20.3f}, {400, 140}}, CARD);
         }},
        {"a rounded box with a translucent border, text over it",
         [](Painter& p) {
             p.paint_box({{0, 10}, {300, 170}}, BoxPaint{.background = CARD,
                                                         .border_widths = {1, 1, 1, 1},
                                                         .border_color = STALE.with_alpha(0.5f),
                                                         .corner_radii = {4, 12, 30, 4}});
             p.fill({{20, 40}, {100, 20}}, PAGE.with_alpha(0.5f));
         }},
        {"a small rounded card over a whole tile",
         [](Painter& p) {
             p.paint_box({{60, 28}, {72, 40}},
                         BoxPaint{.background = CARD, .corner_radii = Corners<float>::all(4)});
         }},
        {"a rounded box on whole tiles",
         [](Painter& p) {
             p.paint_box({{0, 0}, {256, 128}},
                         BoxPaint{.background = CARD, .corner_radii = Corners<float>::all(32)});
         }},
        {"a rounded box as tall as its corners",
         [](Painter& p) {
             p.paint_box({{10, 30}, {280, 64}},
                         BoxPaint{.background = CARD, .corner_radii = Corners<float>::all(32)});
         }},
        {"a box whose border hides its translucent background",
         [](Painter& p) {
             p.paint_box({{10, 10}, {280, 180}}, BoxPaint{.background = CARD.with_alpha(0.5f),
                                                          .border_widths = {40, 40, 40, 40},
                                                          .border_color = PAGE});
         }},
    };
    add_paints_of_rough_reach(cases);
    const std::vector<std::pair<std::string, Color>> clears{
        {"transparent", TRANSPARENT}, {"opaque", PAGE}, {"translucent", CARD.with_alpha(0.5f)}};
    for (const auto& [clear_name, clear] : clears) {
        for (const PaintCase& c : cases) {
            SCOPED_TRACE(clear_name + " clear, " + c.name);
            FrameBuffer buffer;
            const auto stripes = [](Painter& p) {
                for (float x = 0; x < 300; x += 37) p.fill({{x, x / 3}, {30, 130}}, STALE.with_alpha(0.7f));
            };
            buffer.paint(size, scale(), stripes, clear);
            buffer.paint(size, scale(), stripes, clear);
            EXPECT_EQ(differing_from_fresh(buffer, size, c.paint, clear), 0);
            // And the frame after it, over what it left.
            EXPECT_EQ(differing_from_fresh(buffer, size, stripes, clear), 0);
        }
    }
}

constexpr Color TINT = Color::rgb(0xdcfce7), OTHER = Color::rgb(0xfee2e2);

// Over a clear of the last frame's colour, the clear of the tiles that frame painted on is made only as
// far as what is painted next needs it: an opaque square fill writes the pixels it hides itself. Each frame
// here paints an opaque fill over some of those tiles and then something that needs the rest cleared, or
// nothing more; each must give the pixels of the same frame painted on a freshly cleared image, and so must
// the frame after it.
TEST_P(FrameBufferTest, FillsOverTheTilesStillToBeClearedGiveThePixelsOfFreshFrames) {
    const Size size{300, 200};
    TextSystem system;
    const std::vector<WrappedLine> words =
        system.shape_text("Ship the board, then the lens over the rows.", 13, {}, 280.0f);
    ASSERT_EQ(words.size(), 1u);
    auto text_at = [&](Painter& p, Point at) { p.paint_paragraph(words[0], at, 18); };
    std::vector<PaintCase> cases{
        {"a fill over a whole tile, then text over the tile beside it",
         [&](Painter& p) {
             p.fill({{0, 0}, {64, 32}}, CARD);
             text_at(p, {66, 2});
         }},
        {"rows of tints across the tiles, then text over them",
         [&](Painter& p) {
             for (int i = 0; i < 12; ++i)
                 p.fill({{0, 5.0f + 13.0f * static_cast<float>(i)}, {300, 13}}, i % 2 ? TINT : OTHER);
             text_at(p, {10, 40});
             text_at(p, {10, 150});
         }},
        {"a fill cutting across tiles as the frame's last paint",
         [](Painter& p) {
             p.fill({{13, 9}, {150, 41}}, CARD);
         }},
        {"a fill off the pixel grid as the frame's last paint",
         [](Painter& p) {
             p.fill({{13, 9}, {150, 41}}, CARD);
             p.fill({{40.3f, 70.6f}, {150.2f, 33.1f}}, TINT);
         }},
        {"a fill from above the frame across its top, then text under it",
         [&](Painter& p) {
             p.fill({{-20, -30}, {340, 45}}, CARD);
             text_at(p, {4, 20});
         }},
        {"a fill, then opaque fills in a faded group",
         [](Painter& p) {
             p.fill({{0, 0}, {64, 32}}, CARD);
             p.push_opacity(0.5f);
             p.fill({{20, 20}, {200, 100}}, TINT);
             p.pop_opacity();
         }},
        {"a fill, then an opaque fill under a clip",
         [](Painter& p) {
             p.fill({{0, 0}, {100, 60}}, CARD);
             p.push_clip({{50, 30}, {120, 90}});
             p.fill({{0, 0}, {300, 200}}, TINT);
             p.pop_clip();
         }},
        {"a fill, then an opaque fill turned",
         [](Painter& p) {
             p.fill({{0, 0}, {100, 60}}, CARD);
             p.push_rotation({150, 100}, 0.3f);
             p.fill({{100, 50}, {100, 100}}, TINT);
             p.pop_rotation();
         }},
        {"a fill, then a rounded box whose ends cut across tiles",
         [](Painter& p) {
             p.fill({{0, 0}, {40, 40}}, CARD);
             p.paint_box({{20, 10}, {260, 150}},
                         BoxPaint{.background = TINT, .corner_radii = Corners<float>::all(20)});
         }},
        {"a fill, then one of the clear's colour where the clear lies",
         [](Painter& p) {
             p.fill({{20, 20}, {100, 50}}, CARD);
             p.fill({{150, 100}, {100, 60}}, PAGE);
         }},
        {"a square box with a translucent border, then a translucent fill beside it",
         [](Painter& p) {
             p.paint_box({{10, 10}, {200, 100}}, BoxPaint{.background = CARD,
                                                          .border_widths = {3, 3, 3, 3},
                                                          .border_color = STALE.with_alpha(0.5f)});
             p.fill({{205, 50}, {60, 90}}, CARD.with_alpha(0.4f));
         }},
        {"a square box with a dashed border",
         [](Painter& p) {
             p.fill({{0, 0}, {64, 32}}, CARD);
             p.paint_box({{30, 20}, {200, 100}}, BoxPaint{.background = TINT,
                                                          .border_widths = {2, 2, 2, 2},
                                                          .border_color = CARD,
                                                          .border_style = BorderStyle::Dashed});
         }},
        {"a fill, then the frame's pixels beside it painted again elsewhere",
         [](Painter& p) {
             p.fill({{0, 0}, {64, 32}}, CARD);
             if (std::optional<Image> pixels = p.frame_pixels({{0, 0}, {100, 50}}))
                 p.paint_image({{150, 100}, {100, 50}}, *pixels, ObjectFit::Fill);
         }},
    };
    add_paints_of_rough_reach(cases);
    for (const PaintCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameBuffer buffer;
        // Stale paint over every tile, unlike the clear: whatever of it is left shows.
        const auto stale = [](Painter& p) {
            for (float y = 0; y < 200; y += 24) p.fill({{0, y}, {300, 14}}, STALE);
            for (float x = 0; x < 300; x += 37) p.fill({{x, x / 3}, {30, 130}}, CARD.with_alpha(0.7f));
        };
        buffer.paint(size, scale(), stale, PAGE);
        buffer.paint(size, scale(), stale, PAGE);
        EXPECT_EQ(differing_from_fresh(buffer, size, c.paint, PAGE), 0);
        EXPECT_EQ(differing_from_fresh(buffer, size, stale, PAGE), 0);
    }
}

// Frames over an opaque clear, each painting every kind of paint a little way from where the last frame
// painted it, over the pixels that frame left: fills, rings, rounded boxes, a drawing, a faded group, and
// rows of text copied from their pictures, drawn as glyphs over a ground of no one colour, blended from a
// picture with alpha, cut by a clip, with backgrounds and lines under their words: each frame must give the
// pixels of the same frame painted on a freshly cleared image.
TEST_P(FrameBufferTest, FramesOfEveryPaintMovedOverTheLastFramesClearGiveThePixelsOfFreshFrames) {
    const Size size{300, 220};
    TextSystem system;
    const Font sans{std::string(SANS_FAMILY), WEIGHT_REGULAR, false};
    const Font bold{std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, false};
    const TextDecoration line{.thickness = 1, .color = std::nullopt, .wavy = false};
    const std::string words = "Ship the board, then the lens; wrap these words over rows. ";
    std::string text;
    std::vector<TextRun> runs;
    for (int i = 0; i < 3; ++i) {
        text += words;
        runs.push_back({.len = 20, .font = sans, .color = Color{0.1f, 0.2f, 0.5f, 1}});
        runs.push_back({.len = 16, .font = bold, .background = Color{1, 0.9f, 0.6f, 1}, .underline = line});
        runs.push_back({.len = words.size() - 36, .font = sans, .color = Color{0.6f, 0.1f, 0.1f, 1}});
    }
    const std::vector<WrappedLine> wrapped = system.shape_text(text, 13, runs, 180.0f);
    const auto laid = system.layout(text, {}, {.font_size = 13, .line_height = 18, .wrap_width = 180.0f});
    const std::vector<WrappedLine> plain = system.shape_text(words, 13, {}, 120.0f);
    ASSERT_EQ(wrapped.size(), 1u);
    ASSERT_GT(wrapped[0].row_count(), 3u);
    auto svg = SvgDocument::parse(
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)"
        R"(<rect x="3" y="3" width="10" height="10" rx="2" fill="black" fill-opacity="0.6"/></svg>)");
    ASSERT_TRUE(svg.has_value());
    // Painted `at` along, a whole or fractional number of pixels from where the frame before painted it,
    // with a row over a card whose colour `shade` sets.
    auto paints = [&](float at, int shade) {
        return [&, at, shade](Painter& p) {
            p.fill({{4 + at, 4}, {90, 26}},
                   Color::rgb(0x203040 + 0x030201 * static_cast<std::uint32_t>(shade)));
            p.paint_paragraph(plain[0], {6 + at, 8}, 18);
            p.fill({{100, 6 + at / 2}, {60, 20}}, CARD.with_alpha(0.4f));
            p.paint_box({{170 - at, 4}, {60, 30}},
                        BoxPaint{.border_widths = {1, 2, 1, 2}, .border_color = CARD});
            p.paint_box({{240, 4 + at}, {50, 40}},
                        BoxPaint{.background = CARD, .corner_radii = Corners<float>::all(6)});
            p.paint_svg({{200 + at, 60}, {24, 24}}, *svg, CARD);
            p.push_opacity(0.5f, Bounds{{230, 90}, {60, 40}});
            p.fill({{230, 90 + at}, {50, 30}}, STALE);
            p.pop_opacity();
            // Rows over the clear and on a card, whose colours are known, and without them; over stripes of
            // no one colour; and cut by a clip.
            p.paint_text_over(*laid, {6 + at, 36}, 180, PAGE);
            p.paint_paragraph(wrapped[0], {110 + at / 2, 40 + at}, 18);
            p.fill({{2, 120 + at}, {190, 40}}, CARD);
            p.paint_text_over(*laid, {8 + at, 122 + at}, 180, CARD);
            p.paint_paragraph(plain[0], {8.5f + at, 104}, 18);
            for (float x = 200; x < 300; x += 9) p.fill({{x, 136}, {4, 60}}, STALE.with_alpha(0.3f));
            p.paint_paragraph(plain[0], {196 + at / 3, 140 + at / 2}, 18);
            p.push_clip({{20, 168}, {110, 23.5f}});
            p.paint_paragraph(wrapped[0], {10 - at, 162 + at / 4}, 18);
            p.pop_clip();
            // A picture with alpha: the row over a translucent fill, blended.
            p.fill({{130, 190}, {160, 26}}, CARD.with_alpha(0.5f));
            p.paint_paragraph(plain[0], {134 + at, 192}, 18);
        };
    };
    FrameBuffer buffer;
    const std::vector<float> steps{0, 0, 0, 7, 7, 40, 2.5f, 2.5f, 30, 31.25f, 12, 0, 0, 64, 1};
    const std::size_t copied = detail::row_pictures_copied();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i) + " at " + std::to_string(steps[i]));
        // Its rows seen twice first, so both frames draw them from the same pictures.
        for (int seen = 0; seen < 2; ++seen) render_to_image(size, scale(), paints(steps[i], 0), PAGE);
        EXPECT_EQ(differing_from_fresh(buffer, size, paints(steps[i], static_cast<int>(i) + 1), PAGE), 0);
    }
    // Rows were copied from their pictures over what the last frame left.
    EXPECT_GT(detail::row_pictures_copied(), copied);
}

// A frame over the last frame's clear clears only the tiles that frame painted on: a pixel changed behind
// the buffer's back elsewhere shows in the next frame, one in such a tile does not; with plain fills off,
// every pixel is cleared.
TEST_P(FrameBufferTest, AClearOverTheLastFramesClearIsMadeOnlyWhereThatFramePaintedOnIt) {
    const Size size{300, 200};
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain fills" : "no plain fills");
        FrameBuffer buffer;
        auto frame = [&]() -> const QImage& {
            return buffer.paint(size, scale(), [&](Painter& p) {
                p.set_plain_fills(plain);
                p.fill({{10, 10}, {20, 20}}, CARD);
            });
        };
        const auto [far, near] = changed_behind_the_back(frame, scale());
        EXPECT_EQ(far, plain ? qRgb(255, 0, 0) : 0u);
        EXPECT_EQ(near, 0u);
    }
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

// A fill of an opaque colour is left out where every pixel under it holds that colour already, as the frame's
// grounds tell. Frames of such fills, each painted over what the frame before left in the kept buffer, at 1x,
// 1.5x and 2x, over a clear of the page's colour: each must give the pixels of the same frame painted on a
// freshly cleared image, where what lay under the fill was not all of its colour (a ring, a translucent
// fill, a row of text, a rounded clip's corners, a fill off the device's pixels).
TEST(SameColourFills, OverTheKeptBufferGiveThePixelsOfFreshFrames) {
    tolvane_board::testing::gui_app();
    ASSERT_TRUE(load_fonts().has_value());
    const Size size{300, 200};
    TextSystem system;
    const std::vector<WrappedLine> row = system.shape_text("Ship the board over the page", 13, {}, 280.0f);
    ASSERT_EQ(row.size(), 1u);
    const BoxPaint ringed{.background = PAGE, .border_widths = {1, 1, 1, 1}, .border_color = CARD};
    const std::vector<PaintCase> cases{
        {"a box of the page's colour with a ring, a box of its colour inside, a fill over both",
         [&](Painter& p) {
             p.fill({{0, 0}, size}, PAGE);
             p.paint_box({{20, 20}, {200, 120}}, ringed);
             p.paint_box({{40, 40}, {100, 60}}, ringed);
             p.paint_box({{60, 50}, {40, 30}}, BoxPaint{.background = PAGE});
             p.fill({{10, 10}, {250, 150}}, PAGE);
         }},
        {"a fill of the page's colour over a translucent fill of that colour over a card",
         [&](Painter& p) {
             p.fill({{0, 0}, size}, PAGE);
             p.fill({{30, 30}, {120, 80}}, CARD);
             p.fill({{20, 20}, {200, 120}}, PAGE.with_alpha(0.5f));
             p.fill({{20, 20}, {200, 120}}, PAGE);
         }},
        {"a fill of the page's colour over a row of text on it",
         [&](Painter& p) {
             p.fill({{0, 0}, size}, PAGE);
             p.paint_paragraph(row[0], {10, 20}, 18);
             p.paint_box({{0, 10}, {300, 40}}, BoxPaint{.background = PAGE});
         }},
        {"a fill of the page's colour through a rounded clip over a card, then square over it",
         [&](Painter& p) {
             p.fill({{0, 0}, size}, PAGE);
             p.fill({{20, 20}, {160, 100}}, CARD);
             p.push_clip({{20, 20}, {160, 100}}, Corners<float>::all(24));
             p.fill({{20, 20}, {160, 100}}, PAGE);
             p.pop_clip();
             p.fill({{20, 20}, {160, 100}}, PAGE);
         }},
        {"a fill of the page's colour off the device's pixels over a card, then on them",
         [&](Painter& p) {
             p.fill({{0, 0}, size}, PAGE);
             p.fill({{10, 10}, {150, 90}}, CARD);
             p.fill({{10.3f, 10.3f}, {149.4f, 89.4f}}, PAGE);
             p.fill({{10, 10}, {150, 90}}, PAGE);
         }},
        {"the clear's colour left to the clear, a ringed box of it, a card and a fill of it over them",
         [&](Painter& p) {
             p.paint_box({{0, 0}, size}, BoxPaint{.background = PAGE});
             p.paint_box({{1, 1}, {298, 198}}, ringed);
             p.fill({{50, 60}, {70, 50}}, CARD);
             p.paint_box({{0, 0}, size}, BoxPaint{.background = PAGE});
         }},
    };
    // What the frames between leave: stripes over the page where the cases paint.
    const auto stripes = [&](Painter& p) {
        p.fill({{0, 0}, size}, PAGE);
        for (float x = 0; x < 300; x += 37) p.fill({{x, x / 3}, {30, 130}}, STALE.with_alpha(0.7f));
    };
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        for (const PaintCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << "x" << scale << ", " << c.name);
            FrameBuffer buffer;
            buffer.paint(size, scale, stripes, PAGE);
            buffer.paint(size, scale, stripes, PAGE);
            const QImage fresh = render_to_image(size, scale, c.paint, PAGE).qimage();
            EXPECT_EQ(differing_pixels(buffer.paint(size, scale, c.paint, PAGE), fresh), 0);
            // Painted again over itself, and the frame after it.
            EXPECT_EQ(differing_pixels(buffer.paint(size, scale, c.paint, PAGE), fresh), 0);
            EXPECT_EQ(differing_pixels(buffer.paint(size, scale, stripes, PAGE),
                                       render_to_image(size, scale, stripes, PAGE).qimage()),
                      0);
        }
    }
}

// A scrolled box of rows that scroll by whole and fractional device pixels, with what changes a row while it
// stays in view and what lies over the box now and then: each frame over the kept buffer against the same
// frame painted afresh, at scales where a step of logical pixels is and isn't whole in device pixels.
class ScrolledFrames : public WindowTest, public ::testing::WithParamInterface<float> {
  protected:
    static void SetUpTestSuite() {
        tolvane_board::testing::gui_app();
        ASSERT_TRUE(load_fonts().has_value());
    }
    float scale() const { return GetParam(); }

    float width = 260;
    std::string fifth = "Row 5";
    bool popup = false, bar = false;
    Color ground = PAGE;
    ScrollHandle scroll;

    AnyElement scene() {
        Div rows =
            div().id("rows").flex_col().width(px(width)).height(px(200)).bg(ground).overflow_y_scroll();
        rows.track_scroll(scroll);
        for (int i = 0; i < 40; ++i) {
            rows.child(div()
                           .id("row", i)
                           .flex_shrink_0()
                           .height(px(27))
                           .padding_left(px(6))
                           .border_bottom(1)
                           .border_color(Color::rgb(0xd4d4d8))
                           .text_color(Color::rgb(0x18181b))
                           .hover([](StyleRefinement& r) { r.background = Color::rgb(0xdbeafe); })
                           .child(text(i == 5 ? fifth : "Row " + std::to_string(i) + " of the list")));
        }
        Div root = div().size_full().bg(Color::rgb(0xffffff)).padding(px(10)).child(std::move(rows));
        if (popup) {
            root.child(div()
                           .absolute()
                           .left(px(60))
                           .top(px(70))
                           .size(px(110))
                           .rounded(6)
                           .bg(CARD)
                           .text_color(Color::rgb(0xffffff))
                           .child(text("Menu")));
        }
        // A thin bar over the rows' right edge, as a scroll bar drawn over them.
        if (bar) {
            root.child(div().absolute().left(px(width)).top(px(20)).width(px(6)).height(px(60)).rounded(3).bg(
                STALE));
        }
        return root;
    }
};

INSTANTIATE_TEST_SUITE_P(Scales, ScrolledFrames, ::testing::Values(1.0f, 1.5f, 2.0f), [](const auto& info) {
    return info.param == 1.0f ? "x1" : info.param == 1.5f ? "x1_5" : "x2";
});

TEST_P(ScrolledFrames, EachFrameOverTheKeptBufferShowsWhatAFreshFrameShows) {
    show([&](Window&) { return scene(); });
    auto by = [&](float step) { return [this, step] { scroll.set_offset({0, scroll.offset().y + step}); }; };
    auto to = [&](float y) { return [this, y] { scroll.set_offset({0, y}); }; };
    auto pointer_at = [&](Point at) { return [this, at] { window.mouse_move(at); }; };
    struct Step {
        std::string name;
        std::function<void()> change;
    };
    // Every change but the first comes with a scroll in the same frame, so that what the last frame left
    // of the rows in view is what the frame would show moved, but for what changed.
    auto with = [&](std::function<void()> change, float step) {
        return [this, change = std::move(change), step] {
            change();
            scroll.set_offset({0, scroll.offset().y + step});
            window.refresh();
        };
    };
    const std::vector<Step> steps = {
        {"still", [] {}},
        {"down a row", by(27)},
        {"down 13 px (a fraction of a device pixel at 1.5)", by(13)},
        {"down 2/3 px (a whole device pixel only at 1.5)", by(2.0f / 3.0f)},
        {"down 1 px", by(1)},
        {"a row hovered, down 4 px", with(pointer_at({40, 60}), 4)},
        {"down a row under the pointer", by(27)},
        {"the pointer away, down 4 px", with(pointer_at({380, 280}), 4)},
        {"the fifth row's text changed in view, down 2 px",
         with([&] { fifth = "Row 5, renamed while it shows"; }, 2)},
        {"a popup over the rows, down 6 px", with([&] { popup = true; }, 6)},
        {"down 6 px under the popup", by(6)},
        {"the popup gone, down 6 px", with([&] { popup = false; }, 6)},
        {"a bar over the rows, down 8 px", with([&] { bar = true; }, 8)},
        {"the bar gone, down 8 px", with([&] { bar = false; }, 8)},
        {"the box's colour changed, down 3 px", with([&] { ground = Color::rgb(0xfefce8); }, 3)},
        {"narrower, down 2 px", with([&] { width = 200; }, 2)},
        {"past the end", to(100000)},
        {"past the end again", by(50)},
        {"up a row", by(-27)},
        {"up 13 px", by(-13)},
        {"up 2/3 px", by(-2.0f / 3.0f)},
        {"up to the top", to(0)},
    };
    FrameBuffer kept;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        app.settle();
        const QImage& painted = kept.paint(window.size(), scale(), [&](Painter& p) { window.paint(p); });
        const RenderedFrame fresh =
            render_to_image(window.size(), scale(), [&](Painter& p) { window.paint(p); });
        EXPECT_EQ(differing_pixels(painted, fresh.qimage()), 0);
    }
    EXPECT_GT(scroll.max_offset().y, 0);
}

// A picture that comes into a box of the size it is drawn at moves nothing: the window paints again only
// its box, over the frame the buffer holds, building and laying out nothing, and the buffer then holds the
// pixels of the whole frame painted afresh; so does the frame after, which paints everything. At a scale
// whose whole pixels no grid of logical pixels lands on, the frame is painted whole.
class PictureComingTest : public FrameBufferTest {};

INSTANTIATE_TEST_SUITE_P(Scales, PictureComingTest, ::testing::Values(1.0f, 1.5f, 2.0f, 1.1f),
                         [](const auto& info) {
                             return "x" + std::to_string(static_cast<int>(std::lround(info.param * 10)));
                         });

TEST_P(PictureComingTest, OnlyItsBoxIsPaintedAgainAndTheFrameIsAsIfPaintedAfresh) {
    enum class Picture { InItsBox, SizedByItsPixels, Failing };
    struct Case {
        std::string name;
        Picture picture;
        bool more_changed;  // the window asks for a frame too
    };
    for (const Case& c : {
             Case{"in a box of its size", Picture::InItsBox, false},
             Case{"in a box of its size, with more changed", Picture::InItsBox, true},
             Case{"in a box its pixels size", Picture::SizedByItsPixels, false},
             Case{"failing to decode", Picture::Failing, false},
         }) {
        SCOPED_TRACE(c.name);
        const bool alone = c.picture == Picture::InItsBox && !c.more_changed;
        tolvane::testing::TempDir dir;
        const auto path = dir.path() / "shot.png";
        if (c.picture == Picture::Failing) {
            std::ofstream(path) << "no picture";
        } else {
            // Red on the left half, blue on the right.
            QImage pixels(160, 100, QImage::Format_ARGB32);
            pixels.fill(QColor(0, 0, 255));
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 80; ++x) pixels.setPixel(x, y, qRgb(255, 0, 0));
            ASSERT_TRUE(pixels.save(QString::fromStdString(path.string())));
        }
        Window w(app, {300, 200});
        w.set_scale(scale());
        w.set_frame_requester([] {});
        bool shown = true;
        std::string caption = "A cart in every shop";
        w.set_root([&](Window&) {
            auto picture = c.picture == Picture::SizedByItsPixels
                               ? img(path)
                               : img(path).fit(ObjectFit::Cover).drawn_at({120, 75.25f}).size_full();
            auto box = div().id("shot").relative().flex_shrink_0().rounded(3).overflow_hidden().child(
                std::move(picture));
            if (c.picture != Picture::SizedByItsPixels)
                box = std::move(box).width(px(120)).height(px(75.25f));
            // A faded badge over the picture's corner, and texts above and below it.
            box = std::move(box).child(div().absolute().left(px(-6)).top(px(-4)).size(px(30)).rounded(4).bg(
                Color::rgba(0x00000066)));
            return div()
                .size_full()
                .bg(PAGE)
                .flex_col()
                .items_start()
                .padding(px(13.5f))
                .gap(px(6))
                .child(text(caption))
                .child(shown ? AnyElement(std::move(box)) : AnyElement(div()))
                .child(text("Each shop shows it"));
        });
        FrameBuffer buffer;
        const int width = static_cast<int>(std::ceil(300 * scale())),
                  height = static_cast<int>(std::ceil(200 * scale()));
        auto paint = [&]() -> const QImage& {
            w.draw_if_needed();
            return w.paint_into(buffer, width, height);
        };
        auto afresh = [&] { return render_to_image(w.size(), scale(), [&](Painter& p) { w.paint(p); }); };
        paint();
        // The decoding ends on the pool; what it hands back runs on the UI thread.
        for (int i = 0; i < 100 && !w.needs_frame(); ++i) app.settle();
        ASSERT_TRUE(w.needs_frame());
        if (c.more_changed) {
            caption = "A cart in every shop, and its sum";
            w.refresh();
        }
        // A pixel of the caption, which a frame painted whole paints again, set behind the buffer's back.
        auto& held = const_cast<QImage&>(buffer.image());
        const QPoint marked(static_cast<int>(16 * scale()), static_cast<int>(18 * scale()));
        const QRgb was = held.pixel(marked);
        held.setPixel(marked, qRgb(255, 0, 255));
        const std::size_t drawn = w.frames_drawn();
        const QImage& painted = paint();
        EXPECT_EQ(w.frames_drawn() == drawn, alone) << "whether a frame was built and laid out";
        // At a scale where no grid of whole logical pixels lands on whole device pixels, it is painted whole.
        EXPECT_EQ(painted.pixel(marked) == qRgb(255, 0, 255), alone && scale() != 1.1f)
            << "whether only the picture's box was painted";
        if (painted.pixel(marked) == qRgb(255, 0, 255)) held.setPixel(marked, was);
        EXPECT_FALSE(w.needs_frame());
        const RenderedFrame fresh = afresh();
        EXPECT_EQ(differing_pixels(painted, fresh.qimage()), 0);
        if (c.picture != Picture::Failing) {
            const Bounds box = w.bounds_of("shot").value_or(Bounds{});
            EXPECT_EQ(fresh.at(box.left() + box.size.width / 4, box.center().y), Color::rgb(0xff0000));
            EXPECT_EQ(fresh.at(box.left() + box.size.width * 3 / 4, box.center().y), Color::rgb(0x0000ff));
        }
        // The frame after, which lets the picture go, clears where it was.
        shown = false;
        w.refresh();
        const QImage& after = paint();
        EXPECT_EQ(differing_pixels(after, afresh().qimage()), 0);
    }
}
}  // namespace
}  // namespace tolvane_board::ui
