#include "ui/paint.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gui_app.hpp"
#include "pixels.hpp"
#include "support/temp_dir.hpp"
#include "ui/fonts.hpp"
#include "ui/image.hpp"
#include "ui/paint_grounds.hpp"
#include "ui/render.hpp"
#include "ui/svg.hpp"
#include "ui/text_paths.hpp"

namespace tolvane_board::ui {
namespace {

constexpr Color WINDOW = Color::rgb(0x282c33);
constexpr Color BAR = Color::rgb(0x2f343e);
constexpr Color DIVIDER = Color::rgb(0x363c46);
constexpr Color BRIGHT = Color::rgb(0xdce0e5);
constexpr Color ACCENT = Color::rgb(0x74ade8);
constexpr Color PROBLEM = Color::rgb(0xd07277);

// Colours compared in 8-bit channels, the way the image stores them.
::testing::AssertionResult near(Color actual, Color expected, int tolerance = 1) {
    auto byte = [](float v) { return static_cast<int>(std::lround(v * 255)); };
    int d =
        std::max({std::abs(byte(actual.r) - byte(expected.r)), std::abs(byte(actual.g) - byte(expected.g)),
                  std::abs(byte(actual.b) - byte(expected.b)), std::abs(byte(actual.a) - byte(expected.a))});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.to_hex() << " is not " << expected.to_hex();
}

class Paint : public ::testing::TestWithParam<float> {
  protected:
    static void SetUpTestSuite() {
        testing::gui_app();
        ASSERT_TRUE(load_fonts().has_value());
    }
    float scale() const { return GetParam(); }
    RenderedFrame render(Size size, const std::function<void(Painter&)>& paint, Color clear = TRANSPARENT) {
        return render_to_image(size, scale(), paint, clear);
    }
};

INSTANTIATE_TEST_SUITE_P(Scales, Paint, ::testing::Values(1.0f, 2.0f),
                         [](const auto& info) { return info.param == 1.0f ? "x1" : "x2"; });

TEST_P(Paint, FrameHasTheWindowColourAndItsDeviceSize) {
    RenderedFrame frame = render({120, 80}, [](Painter& p) { p.fill({{0, 0}, {120, 80}}, WINDOW); });
    EXPECT_EQ(frame.width(), static_cast<int>(120 * scale()));
    EXPECT_EQ(frame.height(), static_cast<int>(80 * scale()));
    for (auto [x, y] : {std::pair{0, 0}, {frame.width() - 1, frame.height() - 1}, {frame.width() / 2, 3}}) {
        EXPECT_TRUE(near(frame.pixel(x, y), WINDOW));
    }
}

TEST_P(Paint, OnePixelBorderUnderABar) {
    // A 36 px bar with a 1 px bottom border: the bar's last row is the border, the row above is the bar.
    BoxPaint bar{.background = BAR, .border_widths = {0, 0, 1, 0}, .border_color = DIVIDER};
    RenderedFrame frame = render({200, 60}, [&](Painter& p) {
        p.fill({{0, 0}, {200, 60}}, WINDOW);
        p.paint_box({{0, 0}, {200, 36}}, bar);
    });
    int s = static_cast<int>(scale());
    for (int x : {0, 100 * s, 200 * s - 1}) {
        SCOPED_TRACE(x);
        EXPECT_TRUE(near(frame.pixel(x, 35 * s - 1), BAR));
        for (int dy = 0; dy < s; ++dy) EXPECT_TRUE(near(frame.pixel(x, 35 * s + dy), DIVIDER));
        EXPECT_TRUE(near(frame.pixel(x, 36 * s), WINDOW));
    }
}

TEST_P(Paint, RoundedCornersAndAlphaBackgrounds) {
    BoxPaint card{.background = ACCENT.with_alpha(0.5f), .corner_radii = Corners<float>::all(10)};
    RenderedFrame frame = render({100, 100}, [&](Painter& p) {
        p.fill({{0, 0}, {100, 100}}, WINDOW);
        p.paint_box({{10, 10}, {80, 80}}, card);
    });
    EXPECT_TRUE(near(frame.at(50, 50), WINDOW.blend(ACCENT.with_alpha(0.5f))));
    EXPECT_TRUE(near(frame.at(10, 10), WINDOW)) << "the corner is cut away";
    EXPECT_TRUE(near(frame.at(89, 89), WINDOW));
    EXPECT_TRUE(near(frame.at(14, 50), WINDOW.blend(ACCENT.with_alpha(0.5f))));
}

TEST_P(Paint, BordersPerSide) {
    BoxPaint box{.border_widths = {2, 0, 4, 1}, .border_color = PROBLEM};
    RenderedFrame frame = render({60, 60}, [&](Painter& p) { p.paint_box({{10, 10}, {40, 40}}, box); });
    EXPECT_TRUE(near(frame.at(30, 11), PROBLEM));  // top, 2 px
    EXPECT_TRUE(near(frame.at(30, 12), TRANSPARENT));
    EXPECT_TRUE(near(frame.at(30, 46), PROBLEM));  // bottom, 4 px
    EXPECT_TRUE(near(frame.at(30, 45), TRANSPARENT));
    EXPECT_TRUE(near(frame.at(10, 30), PROBLEM));  // left, 1 px
    EXPECT_TRUE(near(frame.at(11, 30), TRANSPARENT));
    EXPECT_TRUE(near(frame.at(49, 30), TRANSPARENT)) << "no right border";
}

// A square solid border is the ring between the box's edge and its inner edge, filled once: on whole
// device pixels and off them, in an opaque and a translucent colour, with borders that meet or overrun.
TEST_P(Paint, SquareBordersCoverTheirRingExactly) {
    struct Case {
        Bounds bounds;
        Edges<float> widths;
        Color color;
    };
    const std::vector<Case> cases = {
        {{{10, 10}, {40, 30}}, {1, 0, 0, 0}, PROBLEM},
        {{{10, 10}, {40, 30}}, {1, 1, 1, 1}, ACCENT.with_alpha(0.5f)},
        {{{10, 10}, {40, 30}}, {2, 1, 3, 0}, ACCENT.with_alpha(0.3f)},
        {{{12, 12}, {10, 8}}, {6, 6, 6, 6}, PROBLEM.with_alpha(0.6f)},
        {{{12, 12}, {10, 8}}, {5, 0, 5, 0}, PROBLEM.with_alpha(0.6f)},
        {{{12, 12}, {10, 30}}, {0, 7, 0, 4}, ACCENT.with_alpha(0.4f)},
        {{{10.5f, 10.25f}, {40, 30}}, {1, 1, 1, 1}, ACCENT.with_alpha(0.5f)},
        {{{10, 10}, {40, 30}}, {0.5f, 0, 1.5f, 0}, PROBLEM.with_alpha(0.7f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.bounds.origin.x << "," << c.bounds.origin.y << " widths " << c.widths.top << " "
                     << c.widths.right << " " << c.widths.bottom << " " << c.widths.left);
        RenderedFrame frame = render({60, 60}, [&](Painter& p) {
            p.fill({{0, 0}, {60, 60}}, BAR);
            p.paint_box(c.bounds, {.border_widths = c.widths, .border_color = c.color});
        });
        RenderedFrame ring = render({60, 60}, [&](Painter& p) {
            p.fill({{0, 0}, {60, 60}}, BAR);
            QPainterPath path;
            path.addRect(QRectF(c.bounds.left(), c.bounds.top(), c.bounds.size.width, c.bounds.size.height));
            Bounds inner = inset_by(c.bounds, c.widths);
            if (!inner.empty())
                path.addRect(QRectF(inner.left(), inner.top(), inner.size.width, inner.size.height));
            path.setFillRule(Qt::OddEvenFill);
            p.qpainter().fillPath(path, QColor::fromRgbF(c.color.r, c.color.g, c.color.b, c.color.a));
        });
        EXPECT_EQ(testing::differing_pixels(frame, ring), 0);
    }
}

// A border on some sides of a box off whole device pixels leaves its other sides unpainted: no hairline
// where the box's edge and its inner edge would fall inside the same pixel.
TEST_P(Paint, ABorderOnOneSideDrawsNoOtherSideOffWholePixels) {
    for (Bounds bounds : {Bounds{{10.5f, 10.25f}, {40, 30.5f}}, Bounds{{10.75f, 9.5f}, {33.5f, 20.75f}}}) {
        SCOPED_TRACE(::testing::Message() << bounds.origin.x << "," << bounds.origin.y);
        RenderedFrame frame = render({60, 60}, [&](Painter& p) {
            p.fill({{0, 0}, {60, 60}}, BAR);
            p.paint_box(bounds, {.border_widths = {0, 0, 0, 2}, .border_color = ACCENT});
        });
        const int top = static_cast<int>(std::floor(bounds.top() * scale()));
        const int bottom = static_cast<int>(std::floor(bounds.bottom() * scale()));
        const int right = static_cast<int>(std::floor(bounds.right() * scale()));
        const int middle_x = static_cast<int>((bounds.left() + bounds.size.width / 2) * scale());
        const int middle_y = static_cast<int>((bounds.top() + bounds.size.height / 2) * scale());
        EXPECT_TRUE(near(frame.pixel(middle_x, top), BAR)) << "no top edge";
        EXPECT_TRUE(near(frame.pixel(middle_x, bottom), BAR)) << "no bottom edge";
        EXPECT_TRUE(near(frame.pixel(right, middle_y), BAR)) << "no right edge";
        EXPECT_TRUE(near(frame.pixel(static_cast<int>(std::ceil(bounds.left() * scale())), middle_y), ACCENT))
            << "the left border";
    }
}

TEST_P(Paint, DashedBorderHasGaps) {
    BoxPaint box{
        .border_widths = Edges<float>::all(2), .border_color = BRIGHT, .border_style = BorderStyle::Dashed};
    RenderedFrame frame = render({100, 40}, [&](Painter& p) { p.paint_box({{0, 0}, {100, 40}}, box); });
    int painted = 0, gaps = 0;
    for (int x = 10; x < 90; ++x) {
        (frame.at(static_cast<float>(x), 1).a > 0.9f ? painted : gaps)++;
    }
    EXPECT_GT(painted, 20);
    EXPECT_GT(gaps, 20);
    EXPECT_TRUE(near(frame.at(50, 20), TRANSPARENT));
}

TEST_P(Paint, ShadowDarkensOnlyOutsideItsBox) {
    // A translucent panel over white: inside it only the panel's own colour shows, never the shadow.
    BoxPaint panel{.background = WHITE.with_alpha(0.0f)};
    const Shadows shadows = shadow_lg();
    ASSERT_FALSE(shadows.empty());
    Bounds box{{40, 40}, {80, 60}};
    RenderedFrame frame = render({200, 180}, [&](Painter& p) {
        p.fill({{0, 0}, {200, 180}}, WHITE);
        p.paint_shadows(box, {}, shadows);
        p.paint_box(box, panel);
    });
    EXPECT_TRUE(near(frame.at(80, 70), WHITE)) << "inside the box";
    EXPECT_TRUE(near(frame.at(41, 41), WHITE));
    EXPECT_TRUE(near(frame.at(118, 98), WHITE));
    float below = frame.at(80, 102).r;
    EXPECT_LT(below, 0.97f) << "just below the box the shadow darkens";
    EXPECT_TRUE(near(frame.at(5, 175), WHITE)) << "far away there is none";
}

TEST_P(Paint, ShadowsAreBlurredOnceAndKept) {
    PaintCache cache;
    Bounds box{{20, 20}, {50, 30}};
    for (int frame = 0; frame < 3; ++frame) {
        render_to_image({100, 100}, scale(), [&](Painter& p) {
            Painter own(p.qpainter(), scale(), cache);
            own.paint_shadows(box, Corners<float>::all(6), shadow_md());
        });
    }
    EXPECT_EQ(cache.shadows_made(), shadow_md().size());
    render_to_image({100, 100}, scale(), [&](Painter& p) {
        Painter own(p.qpainter(), scale(), cache);
        own.paint_shadows({{0, 0}, {50, 30}}, Corners<float>::all(6), shadow_md());
    });
    EXPECT_EQ(cache.shadows_made(), shadow_md().size()) << "the same shape elsewhere uses the same mask";
}

TEST_P(Paint, OpacityAppliesToTheGroupAsAWhole) {
    RenderedFrame frame = render({60, 30}, [&](Painter& p) {
        p.fill({{0, 0}, {60, 30}}, WHITE);
        p.push_opacity(0.5f);
        p.fill({{0, 0}, {40, 30}}, BLACK);
        p.fill({{20, 0}, {40, 30}}, BLACK);  // overlaps the first
        p.pop_opacity();
    });
    Color half = WHITE.blend(BLACK.with_alpha(0.5f));
    EXPECT_TRUE(near(frame.at(10, 15), half));
    EXPECT_TRUE(near(frame.at(30, 15), half)) << "the overlap is no darker";
    EXPECT_TRUE(near(frame.at(50, 15), half));
}

// A group's layer bounded to where the group paints gives the same pixels as one over the whole frame:
// wherever the group's reach lies against the frame and the clips around it, and however groups nest.
TEST_P(Paint, AFadedGroupBoundedToItsReachPaintsAsOneOverTheWholeFrame) {
    const Bounds box{{30, 24}, {40, 28}};
    // The group: a rounded box with its shadow, and an antialiased edge on a fractional pixel.
    auto group = [&](Painter& p, Bounds at) {
        p.paint_shadows(at, Corners<float>::all(6), shadow_lg());
        p.paint_box(at, {.background = ACCENT, .corner_radii = Corners<float>::all(6)});
        p.fill({{at.left() + 3.5f, at.top() + 3.25f}, {10.5f, 7.75f}}, PROBLEM);
    };
    // How far shadow_lg reaches past its box, as the box's ink counts it.
    auto reach_of = [](Bounds at) {
        Bounds reach = at;
        for (const BoxShadow& s : shadow_lg())
            reach =
                reach.united(at.translated(s.offset).dilated(1.5f * s.blur + std::max(0.0f, s.spread) + 1));
        return reach;
    };
    struct Case {
        const char* what;
        Point shift;                 // where the group lies
        std::optional<Bounds> clip;  // around the group
        bool nested;                 // a second faded group inside the first
    };
    const Case cases[] = {
        {"inside the frame", {0, 0}, std::nullopt, false},
        {"over the frame's top-left corner", {-40, -30}, std::nullopt, false},
        {"over the frame's bottom-right corner", {70, 70}, std::nullopt, false},
        {"cut by a clip", {0, 0}, Bounds{{40, 10}, {70, 30}}, false},
        {"nested", {10, 5}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bounds at = box.translated(c.shift), inner = at.translated({12, 14});
        const Bounds outer_reach = c.nested ? reach_of(at).united(reach_of(inner)) : reach_of(at);
        auto paint = [&](bool bounded) {
            return render({120, 100}, [&](Painter& p) {
                p.fill({{0, 0}, {120, 100}}, WHITE);
                if (c.clip) p.push_clip(*c.clip);
                p.push_opacity(0.6f, bounded ? std::optional(outer_reach) : std::nullopt);
                group(p, at);
                if (c.nested) {
                    p.push_opacity(0.5f, bounded ? std::optional(reach_of(inner)) : std::nullopt);
                    group(p, inner);
                    p.pop_opacity();
                }
                p.pop_opacity();
                if (c.clip) p.pop_clip();
            });
        };
        const RenderedFrame whole = paint(false), bounded = paint(true);
        int differing = 0, shown = 0;
        for (int y = 0; y < whole.height(); ++y) {
            for (int x = 0; x < whole.width(); ++x) {
                differing += whole.pixel(x, y) != bounded.pixel(x, y);
                shown += whole.pixel(x, y) != WHITE;
            }
        }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(shown, 100) << "the group shows";
    }
}

TEST_P(Paint, ClipsNestAndRoundTheirCorners) {
    RenderedFrame frame = render({100, 100}, [&](Painter& p) {
        p.push_clip({{10, 10}, {60, 60}});
        p.push_clip({{30, 30}, {60, 60}}, Corners<float>::all(8));
        EXPECT_EQ(p.clip_bounds(), (Bounds{{30, 30}, {40, 40}}));
        p.fill({{0, 0}, {100, 100}}, ACCENT);
        p.pop_clip();
        p.pop_clip();
        p.fill({{90, 90}, {10, 10}}, PROBLEM);
    });
    EXPECT_TRUE(near(frame.at(50, 50), ACCENT));
    EXPECT_TRUE(near(frame.at(20, 20), TRANSPARENT));
    EXPECT_TRUE(near(frame.at(30, 30), TRANSPARENT)) << "the inner clip's rounded corner";
    EXPECT_TRUE(near(frame.at(69, 50), ACCENT));
    EXPECT_TRUE(near(frame.at(75, 50), TRANSPARENT));
    EXPECT_TRUE(near(frame.at(95, 95), PROBLEM)) << "popped clips no longer apply";
}

TEST_P(Paint, ImagesFitByContainAndCover) {
    // A 4 × 2 image: left half red, right half blue.
    std::vector<std::uint8_t> bgra;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            bool left = x < 2;
            bgra.insert(bgra.end(), {std::uint8_t(left ? 0 : 255), 0, std::uint8_t(left ? 255 : 0), 255});
        }
    }
    auto image = Image::from_bgra(bgra, 4, 2);
    ASSERT_TRUE(image.has_value());
    RenderedFrame frame = render({100, 40}, [&](Painter& p) {
        p.paint_image({{0, 0}, {40, 40}}, *image, ObjectFit::Contain);
        p.paint_image({{60, 0}, {40, 40}}, *image, ObjectFit::Cover);
    });
    // Contain: 40 × 20 in the middle of the box, empty above and below.
    EXPECT_TRUE(near(frame.at(5, 5), TRANSPARENT));
    EXPECT_TRUE(near(frame.at(5, 20), Color::rgb(0xff0000), 8));
    EXPECT_TRUE(near(frame.at(35, 20), Color::rgb(0x0000ff), 8));
    EXPECT_TRUE(near(frame.at(5, 35), TRANSPARENT));
    // Cover: 80 × 40 centred and cut to the box, so the box shows the middle: red then blue.
    EXPECT_TRUE(near(frame.at(62, 2), Color::rgb(0xff0000), 8));
    EXPECT_TRUE(near(frame.at(98, 38), Color::rgb(0x0000ff), 8));
    EXPECT_TRUE(near(frame.at(55, 20), TRANSPARENT)) << "cut to the box";
}

// A picture drawn at a size not its own is resampled once and kept: drawn again it shows the same, and
// another picture of the same size in its place shows as itself, not as the kept one.
TEST_P(Paint, APictureResampledForItsPlaceIsKeptPerPicture) {
    auto solid = [](std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        std::vector<std::uint8_t> bgra;
        for (int i = 0; i < 6 * 3; ++i) bgra.insert(bgra.end(), {b, g, r, 255});
        return *Image::from_bgra(bgra, 6, 3);
    };
    const Image red = solid(0, 0, 255), blue = solid(255, 0, 0);
    for (const Image* image : {&red, &red, &blue, &red}) {
        SCOPED_TRACE(image == &red ? "red" : "blue");
        RenderedFrame frame = render({60, 40}, [&](Painter& p) {
            p.paint_image({{10.5f, 5}, {40, 20}}, *image, ObjectFit::Fill);
        });
        const Color shown = image == &red ? Color::rgb(0xff0000) : Color::rgb(0x0000ff);
        EXPECT_TRUE(near(frame.at(12, 7), shown, 8));
        EXPECT_TRUE(near(frame.at(48, 23), shown, 8));
        EXPECT_TRUE(near(frame.at(30, 2), TRANSPARENT));
        EXPECT_TRUE(near(frame.at(30, 27), TRANSPARENT));
    }
}

// A picture written into the frame's pixels, whole or within its own rounded corners with the pixels along
// its edges left to Qt (through the shape of its corners' rows alone), shows as Qt draws it through the
// same corners: over a ground and over nothing, a picture opaque or partly see-through, its box on whole
// pixels or not, its corners' rows far apart, one row apart or meeting, under a clip that cuts it or none
// beside the window's own. The pictures drawn alike inside a rounded clip that cuts nothing near them are
// Qt's throughout.
TEST_P(Paint, APictureWrittenIntoTheFrameShowsAsQtDrawsIt) {
    auto noise = [](bool opaque) {
        std::vector<std::uint8_t> bgra;
        std::uint32_t seed = 0x2545f491;
        for (int i = 0; i < 50 * 31; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const auto alpha = static_cast<std::uint8_t>(opaque ? 255 : seed >> 24);
            bgra.insert(bgra.end(),
                        {static_cast<std::uint8_t>(seed >> 8), static_cast<std::uint8_t>(seed >> 13),
                         static_cast<std::uint8_t>(seed >> 18), alpha});
        }
        return *Image::from_bgra(bgra, 50, 31);
    };
    struct Case {
        const char* name;
        Bounds box;
        float radius;
        ObjectFit fit;
        std::optional<Bounds> clip;
    };
    const Case cases[] = {
        {"whole pixels, rounded", {{12, 9}, {64, 40}}, 2, ObjectFit::Contain, std::nullopt},
        {"a fractional height", {{12, 9}, {64, 39.25f}}, 2, ObjectFit::Contain, std::nullopt},
        {"fractional all round", {{10.5f, 7.25f}, {61.5f, 40.4f}}, 3, ObjectFit::Contain, std::nullopt},
        {"large corners", {{8, 6}, {50, 31}}, 12, ObjectFit::Contain, std::nullopt},
        {"large corners inside pixels", {{10.25f, 6.6f}, {52.5f, 33.3f}}, 9, ObjectFit::Fill, std::nullopt},
        {"a band one row high between the corners", {{12, 9.5f}, {64, 10}}, 4, ObjectFit::Fill, std::nullopt},
        {"corners that meet", {{12, 9.5f}, {64, 8}}, 4, ObjectFit::Fill, std::nullopt},
        {"letterboxed", {{8, 4}, {60, 50}}, 4, ObjectFit::Contain, std::nullopt},
        {"stretched", {{8.5f, 4}, {70, 33.5f}}, 2, ObjectFit::Fill, std::nullopt},
        {"square corners", {{9.25f, 5.5f}, {66, 41}}, 0, ObjectFit::Contain, std::nullopt},
        {"cut by a clip on whole pixels",
         {{12, 9}, {64, 39.25f}},
         2,
         ObjectFit::Contain,
         Bounds{{0, 20}, {90, 60}}},
        {"cut by a clip inside pixels",
         {{12, 9}, {64, 39.25f}},
         2,
         ObjectFit::Contain,
         Bounds{{20.5f, 0}, {40.25f, 30.5f}}},
        {"square, cut by a clip", {{12, 9}, {64, 40}}, 0, ObjectFit::Fill, Bounds{{0, 0}, {50, 30}}},
        {"square at its own size, cut by a clip",
         {{8, 6}, {50, 31}},
         0,
         ObjectFit::Fill,
         Bounds{{20, 10}, {25, 30}}},
    };
    const Size size{90, 60};
    // Opaque pixels, the same held as opaque ones (copied rather than blended), see-through ones.
    for (const char* kind : {"opaque", "held as opaque", "see-through"}) {
        const bool opaque = kind != std::string_view("see-through");
        const Image picture =
            kind == std::string_view("held as opaque") ? Image::opaque(noise(true).qimage()) : noise(opaque);
        for (const std::optional<Color> ground :
             {std::optional(Color::rgb(0x1d2026)), std::optional<Color>()}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + ", " + kind +
                             (ground ? ", over a ground" : ", over nothing"));
                const Corners<float> corners{c.radius, c.radius, c.radius, c.radius};
                auto paint = [&](Painter& p, bool by_qt) {
                    if (ground) p.fill({{0, 0}, size}, *ground);
                    // As in the window, a clip of its own around everything; Qt's through a rounded one.
                    p.push_clip({{-40, -40}, {size.width + 80, size.height + 80}},
                                by_qt ? Corners<float>{8, 8, 8, 8} : Corners<float>{});
                    if (c.clip) p.push_clip(*c.clip);
                    p.paint_image(c.box, picture, c.fit, corners);
                    if (c.clip) p.pop_clip();
                    p.pop_clip();
                };
                const RenderedFrame written = render(size, [&](Painter& p) { paint(p, false); });
                const RenderedFrame drawn = render(size, [&](Painter& p) { paint(p, true); });
                EXPECT_EQ(tolvane_board::testing::differing_pixels(written, drawn), 0);
            }
        }
    }
}

TEST(Image, FitsAndErrors) {
    EXPECT_EQ(fit_image({200, 100}, {{0, 0}, {50, 50}}, ObjectFit::Contain), (Bounds{{0, 12.5f}, {50, 25}}));
    EXPECT_EQ(fit_image({200, 100}, {{0, 0}, {50, 50}}, ObjectFit::Cover), (Bounds{{-25, 0}, {100, 50}}));
    EXPECT_EQ(fit_image({200, 100}, {{0, 0}, {50, 50}}, ObjectFit::Fill), (Bounds{{0, 0}, {50, 50}}));

    std::vector<std::uint8_t> three(3);
    EXPECT_EQ(Image::from_bgra(three, 1, 1).error().text(),
              "the pixels do not fill the image's width and height");
    std::vector<std::uint8_t> junk{1, 2, 3, 4, 5};
    EXPECT_EQ(Image::decode(junk).error().text(), "the data is not an image in a known format");
    EXPECT_EQ(Image::load("/nonexistent/picture.png").error().text(),
              "can't read the image /nonexistent/picture.png");
}

TEST(Image, LoadsWhatItSaved) {
    testing::gui_app();
    tolvane::testing::TempDir dir;
    RenderedFrame frame = render_to_image({3, 2}, 1, [](Painter& p) { p.fill({{0, 0}, {3, 2}}, ACCENT); });
    ASSERT_TRUE(frame.save_png(dir / "frame.png").has_value());
    auto image = Image::load(dir / "frame.png");
    ASSERT_TRUE(image.has_value()) << image.error().text();
    EXPECT_EQ(image->width(), 3);
    EXPECT_EQ(image->height(), 2);
    std::ofstream(dir / "not.png") << "text";
    EXPECT_EQ(Image::load(dir / "not.png").error().text(),
              "the file " + (dir / "not.png").string() + " is not an image in a known format");
}

// The priority-low icon: three bars, the last two at opacity 0.3.
constexpr std::string_view BARS =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)"
    R"(<rect x="3" y="9" width="2.5" height="4" rx="0.75" fill="black"/>)"
    R"(<rect x="7" y="6" width="2.5" height="7" rx="0.75" fill="black" fill-opacity="0.3"/>)"
    R"(<rect x="11" y="3" width="2.5" height="10" rx="0.75" fill="black" fill-opacity="0.3"/></svg>)";

TEST_P(Paint, TintedIconKeepsItsPartialOpacity) {
    auto svg = SvgDocument::parse(BARS);
    ASSERT_TRUE(svg.has_value());
    // 16 px icon at 4× its view box, so each bar is several pixels wide.
    RenderedFrame frame = render({64, 64}, [&](Painter& p) {
        p.paint_svg({{0, 0}, {64, 64}}, *svg, ACCENT);
    });
    Color full = frame.at(4 * 4.2f, 4 * 11);   // inside the first bar
    Color faint = frame.at(4 * 8.2f, 4 * 11);  // inside the second
    Color none = frame.at(4 * 1, 4 * 1);
    EXPECT_TRUE(near(full, ACCENT));
    EXPECT_TRUE(near(faint, ACCENT.with_alpha(0.3f), 2));
    EXPECT_TRUE(near(none, TRANSPARENT));
}

TEST_P(Paint, TintedIconOverTheWindow) {
    auto svg = SvgDocument::parse(BARS);
    ASSERT_TRUE(svg.has_value());
    RenderedFrame frame = render({32, 32}, [&](Painter& p) {
        p.fill({{0, 0}, {32, 32}}, WINDOW);
        p.paint_svg({{0, 0}, {32, 32}}, *svg, BRIGHT);
    });
    EXPECT_TRUE(near(frame.at(2 * 8.2f, 2 * 11), WINDOW.blend(BRIGHT.with_alpha(0.3f)), 2));
}

TEST(Svg, RejectsWhatIsNotSvg) {
    testing::gui_app();
    EXPECT_EQ(SvgDocument::parse("<html></html>").error().text(),
              "the drawing is not an SVG document Qt can read");
}

TEST_P(Paint, UnderlineLiesExactlyUnderItsRun) {
    constexpr Color text_color = Color::rgb(0xdce0e5);
    constexpr Color line_color = Color::rgb(0xff0000);
    // "ab " plain, "cde" red and underlined 1 px in its own colour, " fg" plain.
    std::vector<TextRun> runs{
        {.len = 3, .color = text_color},
        {.len = 3, .color = line_color, .underline = {.thickness = 1, .color = std::nullopt}},
        {.len = 3, .color = text_color},
    };
    ShapedLine line = text_system().shape_line("ab cde fg", 16, runs);
    float line_height = 24;
    Point origin{5, 3};
    RenderedFrame frame = render({120, 40}, [&](Painter& p) { p.paint_line(line, origin, line_height); });

    float s = scale();
    float baseline = origin.y + (line_height - (line.ascent() + line.descent())) / 2 + line.ascent();
    int x0 = static_cast<int>(std::lround((origin.x + line.x_for_index(3)) * s));
    int x1 = static_cast<int>(std::lround((origin.x + line.x_for_index(6)) * s));
    ASSERT_LT(x0, x1);
    std::vector<int> underline_rows;
    for (int y = static_cast<int>(std::ceil(baseline * s)); y < frame.height(); ++y) {
        bool whole = true;
        for (int x = x0; x < x1 && whole; ++x) whole = near(frame.pixel(x, y), line_color, 0);
        if (whole) underline_rows.push_back(y);
    }
    ASSERT_EQ(underline_rows.size(), static_cast<std::size_t>(s)) << "one logical pixel thick";
    int row = underline_rows.front();
    EXPECT_FALSE(near(frame.pixel(x0 - 1, row), line_color, 40)) << "nothing left of the run";
    EXPECT_FALSE(near(frame.pixel(x1, row), line_color, 40)) << "nothing right of the run";
    EXPECT_LE(row - baseline * s, 4 * s) << "just under the baseline";
}

TEST_P(Paint, StrikethroughAndBackgroundFollowTheRun) {
    constexpr Color highlight = Color::rgb(0x454a56);
    std::vector<TextRun> runs{
        {.len = 2, .color = BRIGHT},
        {.len = 4,
         .color = BRIGHT,
         .background = highlight,
         .strikethrough = {.thickness = 2, .color = PROBLEM}},
    };
    ShapedLine line = text_system().shape_line("ab cde", 16, runs);
    RenderedFrame frame = render({100, 30}, [&](Painter& p) { p.paint_line(line, {0, 0}, 30); });
    float x_in = (line.x_for_index(2) + line.x_for_index(3)) / 2;  // the space, which has no glyph
    EXPECT_TRUE(near(frame.at(x_in, 2), highlight)) << "the background fills the row";
    EXPECT_TRUE(near(frame.at(line.x_for_index(1), 2), TRANSPARENT));
    bool struck = false;
    for (float y = 5; y < 25; y += 0.5f) struck = struck || near(frame.at(x_in, y), PROBLEM);
    EXPECT_TRUE(struck);
}

TEST_P(Paint, TextLayoutsPaintAlignedRows) {
    TextRun bright{.len = 2, .color = BRIGHT};
    auto layout = text_system().layout("mm", std::span(&bright, 1),
                                       {.font_size = 20, .line_height = 24, .align = TextAlign::Right});
    RenderedFrame frame = render({200, 24}, [&](Painter& p) { p.paint_text(*layout, {0, 0}, 200); });
    float ink_left = 200;
    for (float x = 0; x < 200; x += 0.5f) {
        for (float y = 0; y < 24; y += 1) {
            if (frame.at(x, y).a > 0.5f) ink_left = std::min(ink_left, x);
        }
    }
    EXPECT_GT(ink_left, 200 - layout->size().width - 2);
    EXPECT_LT(ink_left, 200 - layout->size().width + 4);
}

// The board's own kinds of text: titles in rows, chips, mono ids, status texts with symbols from a
// fallback font, runs changing colour or face inside a word, wrapped and aligned layouts, all at places
// off whole pixels. Drawn from the runs kept with their rows, which join a row's words into one run, they
// must give every pixel that drawing each word's runs on their own gives.
TEST_P(Paint, RowsDrawnAsJoinedRunsMatchEveryWordDrawnOnItsOwn) {
    constexpr Color MUTED = Color::rgb(0xa9afbc);
    constexpr Color DIM = Color::rgb(0x878a98);
    const Font sans{}, medium{.weight = 500}, semibold{.weight = 600}, italic{.italic = true};
    const Font mono{.family = std::string(MONO_FAMILY)};
    struct Case {
        std::string name;
        std::string text;
        std::vector<TextRun> runs;
        TextLayoutOptions options;
        Point origin;
        float width;
    };
    auto one = [](std::size_t len, Font font, Color color) {
        return TextRun{.len = len, .font = font, .color = color};
    };
    const std::string title = "Task number 417 with a title of a usual length";
    const std::string status = "◌ Moving… · Usage limit reached · resets at 3:05 pm";
    const std::vector<Case> cases{
        {"title",
         title,
         {one(title.size(), sans, BRIGHT)},
         {.font_size = 13, .line_height = 18},
         {36.5f, 8.25f},
         600},
        {"chip", "Backlog", {one(7, medium, MUTED)}, {.font_size = 12, .line_height = 16}, {830.3f, 3}, 80},
        {"mono id",
         "T-0417 shop",
         {one(6, mono, DIM), one(5, sans, DIM)},
         {.font_size = 11, .line_height = 14},
         {2.7f, 1.5f},
         120},
        {"status with fallback glyphs",
         status,
         {one(status.size(), sans, BRIGHT.with_alpha(0.6f))},
         {.font_size = 12, .line_height = 24},
         {10.125f, 0},
         500},
        {"colour and face change inside words",
         "1 running 1 question 2 failed",
         {one(2, semibold, ACCENT), one(7, sans, MUTED), one(4, semibold, PROBLEM), one(9, italic, MUTED),
          one(7, sans, BRIGHT)},
         {.font_size = 12, .line_height = 16},
         {4.4f, 2.6f},
         300},
        {"wrapped and centred",
         title + " " + title,
         {one(title.size(), sans, BRIGHT), one(title.size() + 1, italic, MUTED)},
         {.font_size = 13, .line_height = 17.5f, .wrap_width = 170, .align = TextAlign::Center},
         {20.6f, 4.3f},
         170},
        {"clamped and right aligned",
         title + " " + title,
         {one(title.size() * 2 + 1, sans, ACCENT)},
         {.font_size = 14, .line_height = 20, .wrap_width = 150, .line_clamp = 2, .align = TextAlign::Right},
         {0.5f, 7.75f},
         150},
    };
    // Both ways draw glyphs here: a row's picture blends within a step of a channel of its glyphs.
    const bool pictures = detail::row_pictures();
    detail::set_row_pictures(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = text_system().layout(c.text, c.runs, c.options);
        Size size{c.origin.x + c.width + 20, c.origin.y + layout->size().height + 8};
        auto joined = [&](Painter& p) {
            p.fill({{0, 0}, size}, WINDOW);
            p.paint_text(*layout, c.origin, c.width);
        };
        auto word_by_word = [&](Painter& p) {
            p.fill({{0, 0}, size}, WINDOW);
            float top = c.origin.y;
            std::size_t rows_left = layout->row_count();
            for (const WrappedLine& paragraph : layout->paragraphs()) {
                std::size_t rows = std::min(paragraph.row_count(), rows_left);
                detail::paint_paragraph(p.qpainter(), paragraph, {c.origin.x, top}, c.options.line_height,
                                        scale(), rows, c.options.align, c.width,
                                        detail::RunBatching::PerLine);
                top += static_cast<float>(rows) * c.options.line_height;
                rows_left -= rows;
            }
        };
        QImage expected = render(size, word_by_word).qimage();
        for (int round = 0; round < 2; ++round) {  // the runs made at the first paint, then kept
            QImage actual = render(size, joined).qimage();
            int differ = 0;
            for (int y = 0; y < expected.height(); ++y) {
                for (int x = 0; x < expected.width(); ++x)
                    differ += actual.pixel(x, y) != expected.pixel(x, y);
            }
            EXPECT_EQ(differ, 0) << "pixels differ at paint " << round + 1;
        }
    }
    detail::set_row_pictures(pictures);
}

// Small rounded fills and rings (markers, chips, badges, search boxes) are blended from masks of their
// coverage made once. Over a striped frame, at places on and off whole device pixels, in opaque and
// translucent colours, alone and cut by a clip on or off whole pixels or by one with rounded corners (the
// shapes inside it clear of its corners and across them), blended into the frame's pixels or drawn by Qt,
// they must give every pixel their paths give.
TEST_P(Paint, RoundedFillsFromMasksMatchTheirPathsExactly) {
    struct Shape {
        Size size;
        Corners<float> radii;
        std::optional<Color> background;
        Edges<float> border{};
        Color border_color = TRANSPARENT;
    };
    const Color translucent = PROBLEM.with_alpha(0.45f);
    const std::vector<Shape> shapes{
        {{5, 5}, Corners<float>::all(2.5f), ACCENT},
        {{174, 24}, Corners<float>::all(4), BAR, Edges<float>::all(1), DIVIDER},
        {{46, 14.5f}, Corners<float>::all(3), std::nullopt, Edges<float>::all(1), BRIGHT},
        {{17.25f, 18}, Corners<float>::all(4), translucent},
        {{64.75f, 20}, Corners<float>::all(4), DIVIDER.with_alpha(0.8f)},
        {{30, 12}, Corners<float>::all(9), ACCENT.with_alpha(0.6f), {2, 1, 2, 1}, translucent},
        {{40, 26}, {8, 0, 4, 2}, BRIGHT, {3, 0, 1, 2}, ACCENT},
        {{1, 1}, Corners<float>::all(0.5f), PROBLEM},
        {{12.3f, 7.1f}, Corners<float>::all(2.2f), ACCENT},  // off the grid: drawn as a path
    };
    const std::vector<Point> places{{10, 3}, {17.5f, 151.5f}, {33.25f, 20.125f}, {101.75f, 64}, {2, 100.5f}};
    const Size frame_size{300, 190};
    struct Clip {
        Bounds bounds;
        Corners<float> radii{};
    };
    auto paint = [&](Painter& p, bool masks, bool written, std::optional<Clip> clip) {
        p.set_fill_masks(masks);
        p.set_fills_written(written);
        p.fill({{0, 0}, frame_size}, WINDOW);
        for (float x = 0; x < frame_size.width; x += 6) p.fill({{x, 0}, {3, frame_size.height}}, BRIGHT);
        for (float y = 0; y < frame_size.height; y += 10) p.fill({{0, y}, {frame_size.width, 4}}, PROBLEM);
        if (clip) p.push_clip(clip->bounds, clip->radii);
        for (const Shape& shape : shapes) {
            for (Point at : places) {
                p.paint_box({at, shape.size}, {.background = shape.background,
                                               .border_widths = shape.border,
                                               .border_color = shape.border_color,
                                               .corner_radii = shape.radii});
            }
        }
        if (clip) p.pop_clip();
    };
    for (std::optional<Clip> clip :
         {std::optional<Clip>{}, std::optional<Clip>{{{{14.5f, 9}, {120, 70}}}},
          std::optional<Clip>{{{{16, 10}, {120, 70}}}},
          // Its corners reach over the shapes at (17.5, 151.5) and (101.75, 64), and only those.
          std::optional<Clip>{{{{0, 1.5f}, {290.5f, 170}}, Corners<float>::all(20)}},
          // Corners of other sizes, off whole pixels, cutting across several shapes.
          std::optional<Clip>{{{{12.25f, 4}, {110, 90}}, {6, 16.5f, 9, 3}}}}) {
        RenderedFrame paths = render(frame_size, [&](Painter& p) { paint(p, false, false, clip); });
        for (bool written : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << (clip ? "clipped at " : "whole frame") << (clip ? clip->bounds.left() : 0)
                         << (clip && clip->radii.top_left > 0 ? " with rounded corners" : "")
                         << (written ? ", written" : ", by Qt"));
            PaintCache cache;
            RenderedFrame masked = render_to_image(frame_size, scale(), [&](Painter& p) {
                Painter own(p.qpainter(), scale(), cache);
                paint(own, true, written, clip);
            });
            EXPECT_GT(cache.fills_made(), 0u);
            EXPECT_EQ(testing::differing_pixels(masked, paths), 0);
        }
    }
}

// What the plain fills' tests paint their boxes inside: nothing, a clip on or off whole pixels, a clip with
// rounded corners, a group with opacity, or a turn about a point.
enum class Around { Nothing, Clip, ClipOffGrid, RoundedClip, Group, Turn };

struct Arounds {
    Bounds clip;
    Bounds off_grid;
    float opacity;
    Point turned_about{};
};

void push_around(Painter& p, Around around, const Arounds& a) {
    switch (around) {
        case Around::Clip:
            p.push_clip(a.clip);
            break;
        case Around::ClipOffGrid:
            p.push_clip(a.off_grid);
            break;
        case Around::RoundedClip:
            p.push_clip(a.clip, Corners<float>::all(12));
            break;
        case Around::Group:
            p.push_opacity(a.opacity);
            break;
        case Around::Turn:
            p.push_rotation(a.turned_about, 0.3f);
            break;
        case Around::Nothing:
            break;
    }
}

void pop_around(Painter& p, Around around) {
    switch (around) {
        case Around::Clip:
        case Around::ClipOffGrid:
        case Around::RoundedClip:
            p.pop_clip();
            break;
        case Around::Group:
            p.pop_opacity();
            break;
        case Around::Turn:
            p.pop_rotation();
            break;
        case Around::Nothing:
            break;
    }
}

// At 1x, 1.5x and 2x, inside each of `arounds`, what `paint(p, plain, written, around)` paints with plain
// fills, written into the frame's pixels and filled by Qt, must give every pixel its antialiased fills give.
void expect_plain_fills_as_antialiased(Size frame_size, std::initializer_list<Around> arounds,
                                       const std::function<void(Painter&, bool, bool, Around)>& paint) {
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        for (Around around : arounds) {
            SCOPED_TRACE(::testing::Message() << "x" << scale << ", around " << static_cast<int>(around));
            auto frame = [&](bool plain, bool written) {
                return render_to_image(frame_size, scale,
                                       [&](Painter& p) { paint(p, plain, written, around); });
            };
            const auto antialiased = frame(false, false);
            // Written into the frame's pixels, and filled by Qt.
            for (bool written : {true, false}) {
                SCOPED_TRACE(written ? "written" : "filled by Qt");
                EXPECT_EQ(testing::differing_pixels(frame(true, written), antialiased), 0);
            }
        }
    }
}

// Square fills on whole device pixels are made without antialiasing, and one of an opaque colour over
// pixels that hold it already (a panel the colour of the window under it) is left out. Over a striped frame,
// opaque and translucent, on and off whole pixels, bordered, over the window's colour left plain and over
// it painted on since, through square and rounded clips, in a group and in a turn, they must give every
// pixel the antialiased fills give, written into the frame's pixels or filled by Qt.
TEST(PlainFills, GiveThePixelsOfAntialiasedFills) {
    testing::gui_app();
    struct Box {
        Bounds bounds;
        std::optional<Color> background;
        Edges<float> border{};
        Color border_color = TRANSPARENT;
    };
    const std::vector<Box> boxes{
        {{{0, 0}, {150, 12}}, BAR},                                     // a bar over the window
        {{{20, 30}, {100, 60}}, WINDOW},                                // a panel of the window's colour
        {{{24, 34}, {30, 20}}, WINDOW, Edges<float>::all(1), DIVIDER},  // bordered, of the same colour
        {{{60, 40}, {40, 30}}, WINDOW},                                 // over the stripes painted since
        {{{10.5f, 95}, {50, 20}}, WINDOW},                              // a fractional edge over the window
        {{{70, 100}, {30.25f, 17.5f}}, ACCENT},                         // fractional size
        {{{5, 120}, {140, 10}}, PROBLEM.with_alpha(0.45f)},             // translucent
        {{{110, 20}, {30, 70}}, BRIGHT.with_alpha(0.2f), {0, 0, 2, 0}, ACCENT},
        {{{0, 0}, {150, 140}}, std::nullopt, Edges<float>::all(3), DIVIDER.with_alpha(0.5f)},
    };
    const Size frame_size{150, 140};
    auto paint = [&](Painter& p, bool plain, bool written, Around around) {
        p.set_plain_fills(plain);
        p.set_fills_written(written);
        p.fill({{0, 0}, frame_size}, WINDOW);
        for (float x = 61; x < 100; x += 6) p.fill({{x, 38}, {2, 34}}, BRIGHT);
        push_around(p, around, {{{8, 5}, {120, 110}}, {{8.5f, 5.25f}, {120, 110}}, 0.7f, {75, 70}});
        for (const Box& box : boxes)
            p.paint_box(box.bounds, {.background = box.background,
                                     .border_widths = box.border,
                                     .border_color = box.border_color});
        p.fill({{40, 80}, {30, 30}}, WINDOW);
        p.fill({{90.5f, 50}, {20, 20}}, BAR.with_alpha(0.6f));
        pop_around(p, around);
    };
    expect_plain_fills_as_antialiased(frame_size,
                                      {Around::Nothing, Around::Clip, Around::ClipOffGrid,
                                       Around::RoundedClip, Around::Group, Around::Turn},
                                      paint);
}

// Large rounded boxes of an opaque colour on whole device pixels are filled between their corners' rows
// as square fills, and their corners' rows as shapes of their own. Over a striped frame, at odd sizes, with
// radii larger than half a side, per corner, with rings of several widths, cut by clips (one with rounded
// corners that reach over some of them), in a group and off whole pixels, they must give every pixel the
// paths of the whole boxes give, their square parts written into the frame's pixels or filled by Qt.
TEST(PlainFills, LargeRoundedBoxesGiveThePixelsOfTheirPaths) {
    testing::gui_app();
    struct Box {
        Bounds bounds;
        Corners<float> radii;
        std::optional<Color> background;
        Edges<float> border{};
        Color border_color = TRANSPARENT;
    };
    const std::vector<Box> boxes{
        {{{10, 8}, {400, 120}}, Corners<float>::all(4), WINDOW, Edges<float>::all(1), DIVIDER},
        {{{3, 140}, {301, 131}}, Corners<float>::all(7.5f), ACCENT},  // odd sizes
        {{{320, 150}, {90, 400}},
         Corners<float>::all(60),
         BAR,
         Edges<float>::all(2),
         BRIGHT},                                                                            // radius > half
        {{{20, 290}, {280, 150}}, {12, 0, 30, 3}, PROBLEM, {3, 0, 1, 2}, ACCENT},            // per corner
        {{{30, 460}, {360, 110}}, Corners<float>::all(9), std::nullopt, {1, 4, 2, 3}, BAR},  // a ring alone
        {{{24, 300}, {370, 100}},
         Corners<float>::all(6),
         std::nullopt,
         {0, 3, 2, 0},
         ACCENT},  // no top, left
        {{{12.5f, 580}, {300, 130}}, Corners<float>::all(4), ACCENT, Edges<float>::all(1), DIVIDER},  // off
        {{{6, 720}, {380, 100}},
         Corners<float>::all(5),
         BAR.with_alpha(0.6f),
         Edges<float>::all(1),
         DIVIDER.with_alpha(0.7f)},  // translucent
        {{{8, 840}, {400, 110}},
         Corners<float>::all(4),
         WINDOW,
         Edges<float>::all(1),
         DIVIDER},                                                 // over itself
        {{{60, 870}, {330, 80}}, Corners<float>::all(3), WINDOW},  // over itself but for the ring above
    };
    const Size frame_size{420, 960};
    auto paint = [&](Painter& p, bool plain, bool written, Around around) {
        p.set_plain_fills(plain);
        p.set_fills_written(written);
        p.fill({{0, 0}, frame_size}, WINDOW);
        // Stripes under all but the last boxes, which lie over the window's colour.
        for (float x = 1; x < frame_size.width; x += 7) p.fill({{x, 0}, {3, 830}}, BRIGHT);
        push_around(p, around, {{{14, 10}, {380, 900}}, {{11.5f, 9.25f}, {390, 890.5f}}, 0.8f});
        for (const Box& box : boxes)
            p.paint_box(box.bounds, {.background = box.background,
                                     .border_widths = box.border,
                                     .border_color = box.border_color,
                                     .corner_radii = box.radii});
        pop_around(p, around);
    };
    expect_plain_fills_as_antialiased(
        frame_size, {Around::Nothing, Around::Clip, Around::ClipOffGrid, Around::RoundedClip, Around::Group},
        paint);
}

// Tinted drawings blended into the frame's pixels beside Qt: over a striped frame and over their own
// colour, at places on and off whole pixels, translucent parts over translucent fills, through square
// clips on and off whole pixels, a rounded clip, in a group and in a turn, they must give every pixel Qt's
// drawing of them gives.
TEST(PlainFills, DrawingsWrittenIntoTheFrameGiveThePixelsQtDraws) {
    testing::gui_app();
    auto svg = SvgDocument::parse(BARS);
    ASSERT_TRUE(svg.has_value());
    const Size frame_size{160, 120};
    const std::vector<Bounds> drawings{
        {{0, 0}, {16, 16}},        {{20.5f, 4}, {16, 16}}, {{40, 10.25f}, {32, 32}}, {{100, 60}, {48, 48}},
        {{5, 90}, {24.5f, 24.5f}}, {{140, 100}, {40, 40}}, {{60.75f, 70}, {12, 12}}, {{70, 30}, {16, 16}}};
    auto paint = [&](Painter& p, bool written, Around around) {
        p.set_fills_written(written);
        p.fill({{0, 0}, frame_size}, WINDOW);
        for (float x = 1; x < frame_size.width; x += 5) p.fill({{x, 0}, {2, 80}}, BRIGHT);
        p.fill({{60, 20}, {40, 40}}, ACCENT.with_alpha(0.5f));
        push_around(p, around, {{{10, 6}, {130, 100}}, {{10.5f, 6.25f}, {130, 100}}, 0.6f, {80, 60}});
        for (const Bounds& at : drawings) p.paint_svg(at, *svg, at.left() < 50 ? ACCENT : PROBLEM);
        p.paint_svg({{64, 24}, {30, 30}}, *svg, BRIGHT.with_alpha(0.7f));
        pop_around(p, around);
    };
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        for (Around around : {Around::Nothing, Around::Clip, Around::ClipOffGrid, Around::RoundedClip,
                              Around::Group, Around::Turn}) {
            SCOPED_TRACE(::testing::Message() << "x" << scale << ", around " << static_cast<int>(around));
            auto frame = [&](bool written) {
                return render_to_image(frame_size, scale, [&](Painter& p) { paint(p, written, around); });
            };
            EXPECT_EQ(testing::differing_pixels(frame(true), frame(false)), 0);
        }
    }
}

// What of the frame fills are written through is worked out once for each clip and kept until the next
// push or pop. Through clips that change within one frame (side by side, nested and back out, on whole
// pixels and off them, a turn and a group between), each fill written must stop where the clip it is
// painted through stops, as Qt's fill does.
TEST(PlainFills, FillsWrittenThroughClipsChangedWithinAFrameStopAtEachClip) {
    testing::gui_app();
    const Size frame_size{120, 90};
    const std::vector<Bounds> clips{{{10, 10}, {40, 30}},
                                    {{50, 4}, {30, 60}},
                                    {{20.5f, 40.25f}, {50, 30}},
                                    {{0, 0}, {120, 90}},
                                    {{60, 50}, {20, 20}}};
    auto paint = [&](Painter& p, bool written) {
        p.set_fills_written(written);
        p.fill({{0, 0}, frame_size}, WINDOW);
        p.fill({{0, 0}, {120, 4}}, BAR);  // a fill before any clip
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const Color colour = i % 2 ? ACCENT : PROBLEM;
            p.push_clip(clips[i]);
            p.fill({{0, static_cast<float>(i) * 16}, {120, 30}}, colour);
            if (i == 1) {
                p.push_clip({{55, 20}, {10, 10}});
                p.fill({{0, 0}, frame_size}, BRIGHT);
                p.pop_clip();
                p.fill({{0, 30}, {120, 8}}, DIVIDER);  // through the outer clip again
            }
            p.pop_clip();
        }
        p.fill({{0, 80}, {120, 4}}, BRIGHT);  // through no clip
        p.push_clip({{5, 60}, {50, 25}});
        p.push_rotation({30, 72}, 0.4f);
        p.fill({{20, 65}, {20, 10}}, ACCENT);
        p.pop_rotation();
        p.fill({{0, 62}, {120, 6}}, PROBLEM);
        p.push_opacity(0.5f);
        p.fill({{10, 70}, {30, 10}}, BRIGHT);
        p.pop_opacity();
        p.fill({{0, 76}, {120, 4}}, DIVIDER);
        p.pop_clip();
        p.fill({{100, 0}, {20, 90}}, BAR);
    };
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        SCOPED_TRACE(::testing::Message() << "x" << scale);
        auto frame = [&](bool written) {
            return render_to_image(frame_size, scale, [&](Painter& p) { paint(p, written); });
        };
        EXPECT_EQ(testing::differing_pixels(frame(true), frame(false)), 0);
    }
}

// Small rounded fills, with their rings or without, and tinted drawings over pixels that all hold one opaque
// colour are copied from their blends over that colour, kept from one frame to the next. On a kept buffer
// whose grounds change colour and swap places between frames (the page's own colour too), each shape and
// drawing drawn over every ground in turn, across two grounds, over a ground painted on since, over a page
// still to be cleared where the last frame painted, and cut by clips on and off whole pixels, every frame
// must give the pixels of the same frame painted afresh through the shapes' paths and Qt's drawing.
TEST(PlainFills, MasksAndDrawingsCopiedOverTheirGroundsGiveThePixelsOfTheirBlends) {
    testing::gui_app();
    auto svg = SvgDocument::parse(BARS);
    ASSERT_TRUE(svg.has_value());
    const Size frame_size{200, 90};
    struct Ground {
        Bounds bounds;
        Color colour;
    };
    // Frame by frame: the page's colour, then the grounds laid over it.
    struct Frame {
        Color page;
        std::vector<Ground> grounds;
    };
    const std::vector<Frame> frames{
        {WINDOW, {{{{0, 0}, {100, 60}}, BAR}, {{{100, 0}, {100, 60}}, ACCENT}}},
        {WINDOW, {{{{0, 0}, {100, 60}}, ACCENT}, {{{100, 0}, {100, 60}}, BAR}}},
        {BAR, {{{{0, 0}, {100, 60}}, WINDOW}, {{{100, 0}, {100, 60}}, PROBLEM}}},
        {BAR, {{{{0, 0}, {100, 60}}, WINDOW}, {{{100, 0}, {100, 60}}, PROBLEM}}},
    };
    auto paint = [&](Painter& p, const Frame& frame, bool written, std::optional<Bounds> clip) {
        p.set_fill_masks(written);
        p.set_fills_written(written);
        p.fill({{0, 0}, frame_size}, frame.page);
        for (const Ground& ground : frame.grounds) p.fill(ground.bounds, ground.colour);
        // Painted on since: a stripe across part of the places below.
        p.fill({{30, 20}, {2, 12}}, BRIGHT);
        if (clip) p.push_clip(*clip);
        // Over each ground, across both, over the stripe, and over the page below the grounds.
        for (Point at :
             {Point{10, 5}, Point{110, 5}, Point{92, 30}, Point{26, 22}, Point{40, 64}, Point{10, 5}}) {
            p.paint_box({at, {20, 14}},
                        {.background = PROBLEM.with_alpha(0.55f), .corner_radii = Corners<float>::all(4)});
            p.paint_box({{at.x + 24, at.y}, {30, 16}}, {.background = DIVIDER,
                                                        .border_widths = Edges<float>::all(1),
                                                        .border_color = BRIGHT,
                                                        .corner_radii = Corners<float>::all(5)});
            // The same box in a ring of another colour.
            p.paint_box({{at.x + 24, at.y + 18}, {30, 16}}, {.background = DIVIDER,
                                                             .border_widths = {1, 2, 1, 1},
                                                             .border_color = ACCENT.with_alpha(0.6f),
                                                             .corner_radii = Corners<float>::all(5)});
            p.paint_svg({{at.x + 58, at.y}, {16, 16}}, *svg, ACCENT);
            p.paint_svg({{at.x + 58, at.y + 18}, {12, 12}}, *svg, BRIGHT.with_alpha(0.7f));
            // Dashed boxes: rounded, filled off whole pixels, and square with borders on two sides.
            p.paint_box({{at.x + 76, at.y + 1}, {12, 10}}, {.border_widths = Edges<float>::all(1),
                                                            .border_color = BRIGHT,
                                                            .border_style = BorderStyle::Dashed,
                                                            .corner_radii = Corners<float>::all(2)});
            p.paint_box({{at.x + 76.25f, at.y + 18.5f}, {14.5f, 11}},
                        {.background = DIVIDER,
                         .border_widths = Edges<float>::all(1),
                         .border_color = ACCENT,
                         .border_style = BorderStyle::Dashed,
                         .corner_radii = Corners<float>::all(3)});
            p.paint_box({{at.x + 4, at.y + 36}, {18.75f, 9}}, {.background = BAR,
                                                               .border_widths = {1, 0, 2, 0},
                                                               .border_color = BRIGHT.with_alpha(0.8f),
                                                               .border_style = BorderStyle::Dashed});
        }
        if (clip) p.pop_clip();
    };
    for (float scale : {1.0f, 2.0f}) {
        for (std::optional<Bounds> clip :
             {std::optional<Bounds>{}, std::optional<Bounds>{{{15, 8}, {150, 70}}},
              std::optional<Bounds>{{{15.5f, 8.25f}, {150, 70}}}}) {
            FrameBuffer buffer;
            for (std::size_t f = 0; f < frames.size(); ++f) {
                SCOPED_TRACE(::testing::Message()
                             << "x" << scale << ", frame " << f << (clip ? ", clipped at " : ", whole")
                             << (clip ? clip->left() : 0));
                const Frame& frame = frames[f];
                buffer.paint(frame_size, scale, [&](Painter& p) { paint(p, frame, true, clip); });
                const RenderedFrame fresh =
                    render_to_image(frame_size, scale, [&](Painter& p) { paint(p, frame, false, clip); });
                EXPECT_EQ(testing::differing_pixels(buffer.frame(), fresh), 0);
            }
        }
    }
}

// The fill left out is one whose pixels the painter knows hold its colour: what was painted past it, on the
// image behind its back, shows through; a fill over anything it painted since is made. A large rounded box
// leaves out the rows between its corners so.
TEST(PlainFills, OnlyAFillOverItsOwnColourLeftPlainIsLeftOut) {
    testing::gui_app();
    struct Case {
        const char* name;
        Bounds box;
        Corners<float> radii;
    };
    const Case cases[] = {
        {"a square box", {{5, 5}, {30, 20}}, {}},
        {"a large rounded box", {{4, 6}, {290, 150}}, Corners<float>::all(6)},
    };
    for (const Case& c : cases) {
        for (bool painted_since : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << c.name << (painted_since ? ", painted since" : ", left plain"));
            QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            {
                QPainter qp(&image);
                Painter p(qp, 1);
                p.fill({{0, 0}, {300, 200}}, WINDOW);
                if (painted_since) p.fill({{10, 18}, {2, 2}}, ACCENT);
                image.setPixel(10, 16, qRgb(255, 0, 0));  // unknown to the painter
                p.paint_box(c.box, {.background = WINDOW, .corner_radii = c.radii});
            }
            EXPECT_EQ(image.pixel(10, 16),
                      painted_since ? QColor::fromRgbF(WINDOW.r, WINDOW.g, WINDOW.b).rgb() : qRgb(255, 0, 0));
        }
    }
}

// A translucent fill over a colour the caller knows lies beneath paints what the blend paints, pixel for
// pixel: as one opaque colour where the fill covers whole device pixels, blended where it cuts through
// some (a fractional place or size, a clip off the pixel grid, a scale that puts it off the grid).
TEST(PaintOver, AFillOverAKnownColourPaintsWhatItsBlendPaints) {
    testing::gui_app();
    const Color SUCCESS = Color::rgb(0xa1c181);
    const std::vector<Color> unders{WINDOW, DIVIDER, BAR, BLACK, WHITE, Color::rgb(0x123456)};
    const std::vector<Color> tops{SUCCESS.with_alpha(0x1a / 255.0f),
                                  PROBLEM.with_alpha(0x1a / 255.0f),
                                  ACCENT.with_alpha(0.12f),
                                  WHITE.with_alpha(0.5f),
                                  BLACK.with_alpha(0.3f),
                                  PROBLEM.with_alpha(0.999f),
                                  BRIGHT.with_alpha(1 / 255.0f)};
    struct Place {
        const char* name;
        Bounds bounds;
        std::optional<Bounds> clip;
    };
    const std::vector<Place> places{
        {"whole pixels", {{10, 6}, {50, 18}}, std::nullopt},
        {"wider than the clip", {{10, 6}, {5000, 18}}, Bounds{{4, 2}, {60, 40}}},
        {"a fractional top", {{10, 6.5f}, {50, 18}}, std::nullopt},
        {"a fractional size", {{10, 6}, {50.25f, 17.4f}}, std::nullopt},
        {"a clip off the grid", {{10, 6}, {50, 18}}, Bounds{{0, 8.5f}, {80, 10}}},
    };
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        for (const Place& place : places) {
            for (Color under : unders) {
                for (Color top : tops) {
                    SCOPED_TRACE(::testing::Message() << "x" << scale << ", " << place.name << ", "
                                                      << top.to_hex() << " over " << under.to_hex());
                    auto paint = [&](bool over) {
                        return render_to_image({80, 40}, scale, [&](Painter& p) {
                            p.fill({{0, 0}, {80, 40}}, under);
                            if (place.clip) p.push_clip(*place.clip);
                            if (over) {
                                p.fill_over(place.bounds, under, top);
                            } else {
                                p.fill(place.bounds, top);
                            }
                            if (place.clip) p.pop_clip();
                        });
                    };
                    EXPECT_EQ(testing::differing_pixels(paint(true), paint(false)), 0);
                }
            }
        }
    }
}

// A row of text drawn from its picture where the painter knows the pixels under it hold one opaque colour
// is copied from the picture blended over that colour; over anything else painted since (each under part
// of the row, so that a copy would show it), or where a copy would not leave what a blend leaves, it is
// blended. Either way it gives the pixels of a blend.
TEST_P(Paint, TextOverAGroundItLeftPlainIsCopiedAndOtherwiseBlended) {
    TextRun bright{.len = 24, .color = BRIGHT};
    auto layout = text_system().layout("Step 12 keeps the cart in", std::span(&bright, 1),
                                       {.font_size = 15, .line_height = 24});
    const Bounds row{{20, 30}, {240, 24}};
    const Bounds part{row.origin, {60, 24}};  // the row's first words
    // A rounded ring of that width with nothing filled inside it.
    auto ring = [](Bounds bounds, float width, float radius = 8) {
        return [bounds, width, radius](Painter& p) {
            p.paint_box(bounds, {.border_widths = Edges<float>::all(width),
                                 .border_color = DIVIDER,
                                 .corner_radii = Corners<float>::all(radius)});
        };
    };
    struct Case {
        const char* name;
        std::function<void(Painter&)> under;  // painted over the window's ground before the text
        bool copied;
        bool clipped = false;  // `under` left a clip to pop after the text
    };
    const std::vector<Case> cases{
        {"on the window's ground", [](Painter&) {}, true},
        {"on a bar filled under all of it", [&](Painter& p) { p.fill(row.dilated(8), BAR); }, true},
        {"on a box with a border round it",
         [&](Painter& p) {
             p.paint_box(row.dilated(8),
                         {.background = BAR, .border_widths = Edges<float>::all(1), .border_color = DIVIDER});
         },
         true},
        {"under a tint over its first words", [&](Painter& p) { p.fill(part, ACCENT.with_alpha(0.12f)); },
         false},
        {"on a bar under part of it",
         [&](Painter& p) {
             p.fill({{0, 0}, {60, 80}}, BAR);
         },
         false},
        // Off whole pixels, a fill is a ground in the pixels it covers wholly, and no ground where it covers
        // part of a pixel.
        {"within a bar off whole pixels", [&](Painter& p) { p.fill(row.dilated(8.25f), BAR); }, true},
        {"across the edge of a bar off whole pixels, over a bar of its colour",
         [&](Painter& p) {
             p.fill(row.dilated(8), BAR);
             p.fill({{0, 0}, {400, row.top() + 11.5f}}, BAR);
         },
         false},
        // Filled from its mask where small in device pixels, at 2x in parts: the rows between its corners a
        // ground either way, and inside its border.
        {"on a rounded box",
         [&](Painter& p) {
             p.paint_box(row.dilated(8), {.background = BAR, .corner_radii = Corners<float>::all(4)});
         },
         true},
        {"on a rounded box inside its border",
         [&](Painter& p) {
             p.paint_box(row.dilated(8), {.background = BAR,
                                          .border_widths = Edges<float>::all(1),
                                          .border_color = DIVIDER,
                                          .corner_radii = Corners<float>::all(4)});
         },
         true},
        {"on a rounded box inside its dashed border",
         [&](Painter& p) {
             p.paint_box(row.dilated(8), {.background = BAR,
                                          .border_widths = Edges<float>::all(1),
                                          .border_color = BRIGHT,
                                          .border_style = BorderStyle::Dashed,
                                          .corner_radii = Corners<float>::all(4)});
         },
         true},
        {"across the corner of a rounded box",
         [&](Painter& p) {
             p.paint_box({{row.left() - 2, row.top() - 1}, {300, 60}},
                         {.background = BAR, .corner_radii = Corners<float>::all(8)});
         },
         false},
        {"between the corners of a large rounded box",
         [&](Painter& p) {
             p.paint_box({{0, 0}, {400, 100}}, {.background = BAR, .corner_radii = Corners<float>::all(4)});
         },
         true},
        // A ring with nothing filled inside it leaves its inside as it was: painted from its mask, in
        // parts, and as its path off whole pixels.
        {"inside a rounded ring", ring(row.dilated(12), 1), true},
        {"inside a large rounded ring", ring({{0, 0}, {400, 100}}, 2), true},
        {"inside a large rounded ring off whole pixels", ring({{0.5f, 0.25f}, {399, 99.5f}}, 1), true},
        {"on the corner of a rounded ring", ring({{row.left() - 1, row.top() - 1}, {100, 60}}, 1), false},
        {"within the sides of a rounded ring, by its inside's corner",
         ring({{row.left() - 4, row.top() - 4}, {300, 60}}, 1, 20), false},
        {"beside a border that reaches it",
         [&](Painter& p) {
             p.paint_box({{0, 0}, {row.left() + 6, 80}},
                         {.border_widths = {0, 1, 0, 0}, .border_color = BRIGHT});
         },
         false},
        {"over other text",
         [&](Painter& p) {
             p.paint_text(*layout, row.origin + Point{3, 4}, 240);
         },
         false},
        {"over what a group painted",
         [&](Painter& p) {
             p.push_opacity(0.5f);
             p.fill(part, BAR);
             p.pop_opacity();
         },
         false},
        {"over a drawing made with Qt",
         [&](Painter& p) {
             p.qpainter().drawLine(QPointF(row.left(), row.top()), QPointF(row.right(), row.bottom()));
         },
         false},
        {"through a rounded clip that covers it wholly",
         [&](Painter& p) {
             p.push_clip({{0, 0}, {400, 100}}, Corners<float>::all(6));
         },
         true, true},
        {"through a rounded clip whose corner cuts it",
         [&](Painter& p) {
             p.push_clip({{16, 26}, {300, 40}}, Corners<float>::all(12));
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t copies = 0;  // of the text's row, in the last frame
        auto frame = [&] {
            return render({400, 100}, [&](Painter& p) {
                p.fill({{0, 0}, {400, 100}}, WINDOW);
                c.under(p);
                const std::size_t before = detail::row_pictures_copied();
                p.paint_text(*layout, row.origin, row.size.width);
                copies = detail::row_pictures_copied() - before;
                if (c.clipped) p.pop_clip();
            });
        };
        // The second time a row is drawn, its picture is made; from then on it is drawn from it.
        detail::set_pictures_over_colours(false);
        for (int i = 0; i < 2; ++i) (void)frame();
        const RenderedFrame blended = frame();
        detail::set_pictures_over_colours(true);
        (void)frame();
        const RenderedFrame shown = frame();
        EXPECT_EQ(copies, c.copied ? 1u : 0u);
        EXPECT_EQ(testing::differing_pixels(shown, blended), 0);
    }
}

// Text inside a rounded clip shows as Qt draws it through the clip: its rows between the corners, and
// those beside a corner between its columns, copied from their pictures or their glyphs' over the ground
// known or told; those a corner may cut drawn as glyphs through it. Rows pictured over transparency and drawn
// through the clip give the same pixels, and with no row pictures, the painter's glyphs give what Qt's own
// give.
TEST_P(Paint, TextInARoundedClipShowsAsQtDrawsItThroughTheClip) {
    TextRun bright{.len = 200, .color = BRIGHT};
    const std::string text = "Step 12 keeps the cart in view while the sums settle and the rows scroll by";
    const TextLayoutOptions options{.font_size = 13, .line_height = 16, .wrap_width = 150};
    struct Case {
        const char* name;
        Bounds clip;
        float radius;
        Point origin;
        bool copied;  // some row lies where the clip covers wholly, nothing drawn as glyphs under it
    };
    const Case cases[] = {
        {"rows between the corners", {{10, 10}, {240, 100}}, 12, {30, 30}, true},
        {"rows beside the top corners, between their columns", {{10, 10}, {240, 100}}, 12, {40, 24}, true},
        {"rows crossing the top corners", {{10, 10}, {240, 100}}, 12, {11, 8}, false},
        {"a row reaching into a corner's rows", {{10, 10}, {240, 100}}, 12, {21, 22}, false},
        {"rows crossing the bottom corners", {{10, 10}, {240, 100}}, 12, {14, 64}, false},
        {"a clip off whole pixels", {{10.5f, 9.25f}, {230.25f, 90.4f}}, 6, {20.75f, 20.5f}, true},
    };
    const Size size{260, 120};
    // Over the window's ground, which the painter knows lies under the rows, or over the panel's own, which
    // the caller tells: what lies outside the clip's corners is then not what the rows are copied over.
    for (const bool told : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (told ? ", over a colour told" : ", over the window's ground"));
            TextSystem system;
            auto layout = system.layout(text, std::span(&bright, 1), options);
            std::size_t copies = 0;  // rows copied in the last frame
            auto frame = [&](bool own) {
                return render(size, [&](Painter& p) {
                    p.fill({{0, 0}, size}, WINDOW);
                    p.push_clip(c.clip, Corners<float>::all(c.radius));
                    if (told) p.fill(c.clip, BAR);
                    const std::size_t before =
                        detail::row_pictures_copied() + detail::row_pictures_in_place();
                    if (own) {
                        p.paint_text_over(*layout, c.origin, 150, told ? std::optional(BAR) : std::nullopt);
                    } else {
                        // Qt's own drawing through the clip: the glyphs, nothing copied.
                        float top = c.origin.y;
                        for (const WrappedLine& paragraph : layout->paragraphs()) {
                            detail::paint_paragraph(p.qpainter(), paragraph, {c.origin.x, top},
                                                    options.line_height, scale(), std::nullopt,
                                                    TextAlign::Left, 150);
                            top += static_cast<float>(paragraph.row_count()) * options.line_height;
                        }
                    }
                    copies = detail::row_pictures_copied() + detail::row_pictures_in_place() - before;
                    p.pop_clip();
                });
            };
            // The second time a row is drawn, its picture is made; from then on it is drawn from it.
            detail::set_pictures_over_colours(false);
            for (int i = 0; i < 2; ++i) (void)frame(true);
            const RenderedFrame blended = frame(true);
            detail::set_pictures_over_colours(true);
            (void)frame(true);
            const RenderedFrame shown = frame(true);
            EXPECT_TRUE(!c.copied || copies > 0) << "rows the clip covers wholly are copied";
            EXPECT_EQ(testing::differing_pixels(shown, blended), 0);
            const bool pictures = detail::row_pictures();
            detail::set_row_pictures(false);
            EXPECT_EQ(testing::differing_pixels(frame(true), frame(false)), 0) << "as glyphs";
            detail::set_row_pictures(pictures);
        }
}

// A row pictured over a ground keeps only its picture blended over that ground: over another ground it is
// pictured over that one, and where no ground lies under it, over transparency and blended; each time it
// shows as a row pictured over transparency and blended there does.
TEST_P(Paint, TextPicturedOverAGroundShowsAsBlendedOverAnotherGroundAndOverNone) {
    TextRun bright{.len = 24, .color = BRIGHT};
    const std::string text = "Step 12 keeps the cart in";
    const TextLayoutOptions options{.font_size = 15, .line_height = 24};
    const Bounds row{{20, 30}, {240, 24}};
    struct Place {
        const char* name;
        std::function<void(Painter&)> under;  // painted over the window's ground before the text
        bool copied;
    };
    const std::vector<Place> places{
        {"on the window's ground", [](Painter&) {}, true},
        {"on a bar", [&](Painter& p) { p.fill(row.dilated(8), BAR); }, true},
        {"on the window's ground again", [](Painter&) {}, true},
        {"under a tint over its first words",
         [&](Painter& p) {
             p.fill({row.origin, {60, 24}}, ACCENT.with_alpha(0.12f));
         },
         false},
        {"on the window's ground once more", [](Painter&) {}, true},
    };
    std::size_t copies = 0;  // of the text's row, in the last frame
    auto frame = [&](const TextLayout& layout, const Place& place) {
        return render({400, 100}, [&](Painter& p) {
            p.fill({{0, 0}, {400, 100}}, WINDOW);
            place.under(p);
            // Copied from its picture over the ground, or pictured where it stands over a ground new to it.
            const std::size_t before = detail::row_pictures_copied() + detail::row_pictures_in_place();
            p.paint_text(layout, row.origin, row.size.width);
            copies = detail::row_pictures_copied() + detail::row_pictures_in_place() - before;
        });
    };
    // Paragraphs of their own, pictured nowhere before: each place's the row pictured there over
    // transparency and blended.
    std::vector<TextSystem> systems(places.size() + 1);
    std::vector<RenderedFrame> blended;
    detail::set_pictures_over_colours(false);
    for (std::size_t i = 0; i < places.size(); ++i) {
        auto layout = systems[i].layout(text, std::span(&bright, 1), options);
        for (int k = 0; k < 2; ++k) (void)frame(*layout, places[i]);
        blended.push_back(frame(*layout, places[i]));
    }
    detail::set_pictures_over_colours(true);
    auto layout = systems.back().layout(text, std::span(&bright, 1), options);
    const std::size_t made = detail::row_pictures_made();
    for (int k = 0; k < 2; ++k) (void)frame(*layout, places[0]);
    EXPECT_EQ(detail::row_pictures_made() - made, 1u) << "one picture: over its ground";
    for (std::size_t i = 0; i < places.size(); ++i) {
        SCOPED_TRACE(places[i].name);
        const RenderedFrame shown = frame(*layout, places[i]);
        EXPECT_EQ(copies, places[i].copied ? 1u : 0u);
        EXPECT_EQ(testing::differing_pixels(shown, blended[i]), 0);
    }
}

// Texts laid out on one row each, bright at 13 px on rows of 18, aligned as asked.
struct OneRowTexts {
    TextSystem system;
    std::shared_ptr<const TextLayout> operator()(std::string_view text, TextAlign align) {
        const TextRun bright{.len = text.size(), .color = BRIGHT};
        return system.layout(text, std::span(&bright, 1),
                             {.font_size = 13, .line_height = 18, .align = align});
    }
};

// Texts of one row copied onto a colour told frame after frame, each keeping the copy it was last painted
// from, show as the same texts painted afresh: copied from what they remember while they stand at the same
// place within a device pixel over the same colour, and painted again where they move within a pixel,
// stand over another colour, are cut or hidden by a clip, or their pictures were let go and their places
// among the kept pictures taken by others. Where what a text is given doesn't hold (another text's, or one
// from before a clip cut it), it is copied from what its layout remembers of the last copy made anywhere.
TEST_P(Paint, TextsCopiedFromTheirRememberedPicturesShowAsTextsPaintedAfresh) {
    OneRowTexts lay_out;
    const std::array texts{lay_out("Step 12 keeps", TextAlign::Left), lay_out("the cart", TextAlign::Center),
                           lay_out("1024", TextAlign::Right), lay_out("in view", TextAlign::Left)};
    const std::array others{lay_out("Rows scroll by", TextAlign::Left),
                            lay_out("the sums", TextAlign::Center), lay_out("2048", TextAlign::Right),
                            lay_out("as they", TextAlign::Left)};
    struct Scene {
        const char* name;
        Point at{20, 20};  // of the first text; the others below it
        Color under = BAR;
        std::optional<Bounds> clip{};
        bool let_go = false;         // the pictures let go before the frame, other texts painted first
        bool swapped = false;        // each text given what the last one before it remembers
        std::size_t remembered = 0;  // texts copied from what they remember
    };
    const Scene scenes[] = {
        {.name = "first painted"},
        {.name = "where they were", .remembered = 4},
        {.name = "let go, their places taken", .let_go = true},
        {.name = "where they were once more", .remembered = 4},
        {.name = "moved by whole pixels", .at = {23, 41}, .remembered = 4},
        {.name = "moved within a pixel", .at = {23.25f, 41.5f}},
        {.name = "there again", .at = {23.25f, 41.5f}, .remembered = 4},
        {.name = "over another colour", .at = {23.25f, 41.5f}, .under = DIVIDER},
        {.name = "back where they were", .remembered = 0},
        {.name = "the first and last cut at their left",
         .clip = Bounds{{40, 0}, {260, 200}},
         .remembered = 2},
        {.name = "above the clip", .clip = Bounds{{0, 150}, {300, 50}}},
        {.name = "the two cut copied from what their layouts remember", .remembered = 4},
        {.name = "each given what another remembers", .swapped = true, .remembered = 4},
        {.name = "each given its own again", .remembered = 4},
    };
    std::array<detail::RememberedCopy, 4> remembered{};
    std::size_t copied = 0;  // from what they remember, in the last frame
    auto frame = [&](const Scene& scene, bool remembering) {
        return render({300, 200}, [&](Painter& p) {
            p.fill({{0, 0}, {300, 200}}, WINDOW);
            p.fill({{10, 10}, {280, 180}}, scene.under);
            if (scene.clip) p.push_clip(*scene.clip);
            if (scene.let_go)
                for (std::size_t i = 0; i < others.size(); ++i)
                    p.paint_text_over(*others[i], {20, 120 + 20 * static_cast<float>(i)}, 150, scene.under);
            const std::size_t before = detail::row_copies_remembered();
            for (std::size_t i = 0; i < texts.size(); ++i)
                p.paint_text_over(
                    *texts[i], {scene.at.x, scene.at.y + 20 * static_cast<float>(i)}, 150, scene.under,
                    remembering ? &remembered[(i + 3 * scene.swapped) % texts.size()] : nullptr);
            copied = detail::row_copies_remembered() - before;
            if (scene.clip) p.pop_clip();
        });
    };
    detail::forget_row_pictures();
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        if (scene.let_go) detail::forget_row_pictures();
        const RenderedFrame shown = frame(scene, true);
        EXPECT_EQ(copied, scene.remembered);
        EXPECT_EQ(testing::differing_pixels(shown, frame(scene, false)), 0);
    }
}

// Texts of one row painted over the grounds the painter knows, frame after frame, each copied from the
// picture its layout remembers while the ground under it is the one it was blended over, show as the same
// texts painted afresh: painted again where the ground under one changes or is no longer plain, where they
// move within a pixel, or where their pictures were let go.
TEST_P(Paint, TextsCopiedOverTheirGroundsFromWhatTheirLayoutsRememberShowAsTextsPaintedAfresh) {
    OneRowTexts lay_out;
    const std::array texts{lay_out("Step 12 keeps", TextAlign::Left), lay_out("the cart", TextAlign::Center),
                           lay_out("1024", TextAlign::Right)};
    struct Scene {
        const char* name;
        Point at{20, 20};            // of the first text; the others below it
        std::optional<Color> bar{};  // filled under the texts
        bool tint = false;           // a tint over the first text's first words
        bool let_go = false;         // the pictures let go before the frame
        std::size_t remembered = 0;  // texts copied from what their layouts remember
    };
    const Scene scenes[] = {
        {.name = "first painted"},
        {.name = "where they were", .remembered = 3},
        {.name = "on a bar", .bar = BAR},
        {.name = "on the bar again", .bar = BAR, .remembered = 3},
        {.name = "under a tint over the first's words", .bar = BAR, .tint = true, .remembered = 2},
        {.name = "the first painted afresh since the tint", .bar = BAR, .remembered = 2},
        {.name = "moved by whole pixels", .at = {23, 41}, .bar = BAR, .remembered = 3},
        {.name = "moved within a pixel", .at = {23.25f, 41.5f}, .bar = BAR},
        {.name = "let go", .bar = BAR, .let_go = true},
        {.name = "kept again", .bar = BAR, .remembered = 3},
    };
    std::size_t copied = 0;  // from what their layouts remember, in the last frame
    auto frame = [&](const Scene& scene) {
        return render({300, 200}, [&](Painter& p) {
            p.fill({{0, 0}, {300, 200}}, WINDOW);
            if (scene.bar) p.fill({{10, 10}, {280, 120}}, *scene.bar);
            if (scene.tint) p.fill({scene.at, {30, 18}}, ACCENT.with_alpha(0.12f));
            const std::size_t before = detail::row_copies_remembered();
            for (std::size_t i = 0; i < texts.size(); ++i)
                p.paint_text(*texts[i], {scene.at.x, scene.at.y + 20 * static_cast<float>(i)}, 150);
            copied = detail::row_copies_remembered() - before;
        });
    };
    detail::forget_row_pictures();
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        if (scene.let_go) detail::forget_row_pictures();
        const RenderedFrame shown = frame(scene);
        EXPECT_EQ(copied, scene.remembered);
        detail::set_copies_remembered(false);
        EXPECT_EQ(testing::differing_pixels(shown, frame(scene)), 0);
        detail::set_copies_remembered(true);
    }
}

// A painter starts knowing no ground: what the painter before it filled is not under what this one paints.
TEST_P(Paint, APainterKnowsNoGroundTheOneBeforeItLeft) {
    TextRun bright{.len = 24, .color = BRIGHT};
    auto layout = text_system().layout("Step 12 keeps the cart in", std::span(&bright, 1),
                                       {.font_size = 15, .line_height = 24});
    const Point at{20, 30};
    std::size_t copies = 0;
    auto frame = [&](bool ground) {
        return render({400, 100}, [&](Painter& p) {
            if (ground) p.fill({{0, 0}, {400, 100}}, WINDOW);
            const std::size_t before = detail::row_pictures_copied();
            p.paint_text(*layout, at, 240);
            copies = detail::row_pictures_copied() - before;
        });
    };
    for (int i = 0; i < 3; ++i) (void)frame(true);
    EXPECT_EQ(copies, 1u) << "over its own ground, copied";
    const RenderedFrame bare = frame(false);
    EXPECT_EQ(copies, 0u) << "over nothing it filled, blended";
    detail::set_pictures_over_colours(false);
    const RenderedFrame blended = frame(false);
    detail::set_pictures_over_colours(true);
    EXPECT_EQ(testing::differing_pixels(bare, blended), 0);
}

// A frame painted through a painter of its own on `cache`, over the window's colour where `ground` says.
RenderedFrame painted_on(PaintCache& cache, float scale, Size size, bool ground,
                         const std::function<void(Painter&)>& paint) {
    return render_to_image(size, scale, [&](Painter& p) {
        Painter own(p.qpainter(), scale, cache);
        if (ground) own.fill({{0, 0}, size}, WINDOW);
        paint(own);
    });
}

// A mask serves every fill of its shape and colour at the same place within a device pixel, in this frame
// and the next; another colour, size or place within the pixel makes another, and clearing the cache
// forgets them.
TEST_P(Paint, FillMasksAreMadeOncePerShapeColourAndPlaceInAPixel) {
    PaintCache cache;
    BoxPaint marker{.background = ACCENT, .corner_radii = Corners<float>::all(2.5f)};
    auto frame = [&](const std::function<void(Painter&)>& paint) {
        painted_on(cache, scale(), {200, 100}, false, paint);
    };
    frame([&](Painter& p) {
        for (int row = 0; row < 12; ++row) p.paint_box({{17.5f, 4.0f + 7 * row}, {5, 5}}, marker);
    });
    EXPECT_EQ(cache.fills_made(), 1u) << "one mask for every row";
    frame([&](Painter& p) { p.paint_box({{117.5f, 40}, {5, 5}}, marker); });
    EXPECT_EQ(cache.fills_made(), 1u) << "kept for the next frame";
    frame([&](Painter& p) {
        p.paint_box({{17.25f, 4}, {5, 5}}, marker);
        BoxPaint other = marker;
        other.background = PROBLEM;
        p.paint_box({{17.5f, 4}, {5, 5}}, other);
        p.paint_box({{17.5f, 4}, {6, 5}}, marker);
    });
    EXPECT_EQ(cache.fills_made(), 4u) << "a place off the last, a colour and a size";
    cache.clear();
    frame([&](Painter& p) { p.paint_box({{17.5f, 4}, {5, 5}}, marker); });
    EXPECT_EQ(cache.fills_made(), 5u) << "made again once cleared";
}

// Copied from their drawings over the page, dashed boxes leave the pixels their strokes leave, wherever
// they fall within a device pixel: of each shape, at eighths of a pixel across and down.
TEST(PlainFills, DashedBoxesCopiedGiveThePixelsOfTheirStrokesWhereverTheyFall) {
    testing::gui_app();
    struct Shape {
        Size size;
        Edges<float> widths;
        float radius;
        std::optional<Color> fill;
    };
    const std::vector<Shape> shapes{
        {{10, 10}, Edges<float>::all(1), 2, std::nullopt},
        {{37.5f, 21.25f}, Edges<float>::all(1), 4, DIVIDER},
        {{24, 12}, Edges<float>::all(2), 0, std::nullopt},
        {{30, 14.5f}, {1, 0, 2, 0}, 0, BAR},
        {{18, 18}, Edges<float>::all(1.5f), 9, ACCENT.with_alpha(0.4f)},
    };
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        for (const Shape& shape : shapes) {
            auto paint = [&](Painter& p, bool copied) {
                p.set_fill_masks(copied);
                p.fill({{0, 0}, {360, 60}}, WINDOW);
                for (int i = 0; i < 8; ++i) {
                    for (int j = 0; j < 2; ++j) {
                        // The second row at the same places within their pixels, copied.
                        const Point at{4 + 44.0f * static_cast<float>(i) + static_cast<float>(i) / 8,
                                       4 + 28.0f * static_cast<float>(j) + static_cast<float>(i) / 8};
                        p.paint_box({at, shape.size}, {.background = shape.fill,
                                                       .border_widths = shape.widths,
                                                       .border_color = BRIGHT.with_alpha(0.9f),
                                                       .border_style = BorderStyle::Dashed,
                                                       .corner_radii = Corners<float>::all(shape.radius)});
                    }
                }
            };
            SCOPED_TRACE(::testing::Message()
                         << "x" << scale << ", " << shape.size.width << " by " << shape.size.height);
            PaintCache cache;
            const RenderedFrame copied =
                painted_on(cache, scale, {360, 60}, false, [&](Painter& p) { paint(p, true); });
            // A drawing for each place within a device pixel: at twice the size, eighths of a pixel fall on
            // four.
            EXPECT_GE(cache.dashed_drawn(), 4u);
            const RenderedFrame stroked =
                render_to_image({360, 60}, scale, [&](Painter& p) { paint(p, false); });
            EXPECT_EQ(testing::differing_pixels(copied, stroked), 0);
        }
    }
}

TEST_P(Paint, DashedBoxesAreDrawnOncePerShapeColourAndGround) {
    PaintCache cache;
    const BoxPaint mark{.border_widths = Edges<float>::all(1),
                        .border_color = BRIGHT,
                        .border_style = BorderStyle::Dashed,
                        .corner_radii = Corners<float>::all(2)};
    auto frame = [&](const std::function<void(Painter&)>& paint) {
        return painted_on(cache, scale(), {200, 100}, true, paint);
    };
    frame([&](Painter& p) { p.paint_box({{120, 40}, {10, 10}}, mark); });
    EXPECT_EQ(cache.dashed_drawn(), 0u) << "seen once, stroked";
    const RenderedFrame marks = frame([&](Painter& p) {
        for (int row = 0; row < 9; ++row) p.paint_box({{20, 4.0f + 10 * row}, {10, 10}}, mark);
    });
    EXPECT_EQ(cache.dashed_drawn(), 1u) << "one drawing for every row";
    frame([&](Painter& p) { p.paint_box({{120, 40}, {10, 10}}, mark); });
    EXPECT_EQ(cache.dashed_drawn(), 1u) << "kept for the next frame";
    frame([&](Painter& p) {
        p.fill({{100, 0}, {100, 100}}, BAR);
        const BoxPaint filled{.background = DIVIDER,
                              .border_widths = Edges<float>::all(1),
                              .border_color = BRIGHT,
                              .border_style = BorderStyle::Dashed,
                              .corner_radii = Corners<float>::all(2)};
        // Each twice: drawn the second time.
        for (float dy : {0.0f, 20.0f}) {
            p.paint_box({{120, 40 + dy}, {10, 10}}, mark);
            p.paint_box({{20.25f, 40 + dy}, {10, 10}}, mark);
            p.paint_box({{60, 40 + dy}, {10, 10}}, filled);
        }
    });
    EXPECT_EQ(cache.dashed_drawn(), 4u) << "another ground, a place off the last and a fill";
    // The copies show the dashes: painted and bare pixels along the top border of the second row's.
    int painted = 0, gaps = 0;
    for (float x = 22; x < 28; x += 1) (near(marks.at(x + 0.5f, 14.5f), WINDOW, 8) ? gaps : painted)++;
    EXPECT_GT(painted, 0);
    EXPECT_GT(gaps, 0);
}

// The colour the grounds tell of an area is what walking everything noted, latest first, tells: the latest
// fill that meets the area, where it holds the area and nothing noted after it meets the area. Seeded frames
// of fills of three colours and paints over them, some reaching past the target's edges, some several bands
// tall and some thousands of pixels wide, asked of areas across, inside and beside them; each frame starts
// again on the memory of the one before.
TEST(Grounds, ColourOfAnAreaIsWhatWalkingEverythingNotedTells) {
    const Color colours[] = {Color::rgb(0x202428), Color::rgb(0xf4f5f7), Color::rgb(0x3b82f6)};
    struct Noted {
        QRect device;
        std::optional<Color> colour;  // none: paint that is no fill
    };
    auto walked = [](const std::vector<Noted>& noted, const QRect& device) -> std::optional<Color> {
        for (auto n = noted.rbegin(); n != noted.rend(); ++n) {
            if (!n->colour || !n->device.intersects(device)) continue;
            if (!n->device.contains(device)) return std::nullopt;
            for (auto later = noted.rbegin(); later != n; ++later)
                if (later->device.intersects(device)) return std::nullopt;
            return n->colour;
        }
        return std::nullopt;
    };
    constexpr int HEIGHT = 240;
    detail::Grounds grounds(HEIGHT);
    std::size_t plain = 0, mixed = 0;
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
        // Every third frame is spread across far wider a target, thousands of pixels.
        const int spread = seed % 3 == 0 ? 12 : 1;
        auto across = [&](int from, int to) { return pick(from, to) * spread; };
        grounds.reset(HEIGHT);
        std::vector<Noted> noted;
        for (int step = 0; step < 40; ++step) {
            const bool fill = pick(0, 2) == 0;
            const QRect box =
                fill ? QRect(across(-20, 160), pick(-40, HEIGHT), across(1, 240), pick(1, 120))
                     : QRect(across(-20, 220), pick(-20, HEIGHT + 10), across(1, 60), pick(1, 24));
            if (fill) {
                const Color colour = colours[pick(0, 2)];
                grounds.filled(box, colour);
                noted.push_back({box, colour});
            } else {
                grounds.painted(box);
                noted.push_back({box, std::nullopt});
            }
            for (int ask = 0; ask < 30; ++ask) {
                QRect device(across(-10, 230), pick(-30, HEIGHT + 20), across(1, 80), pick(1, 90));
                // Often an area inside something noted, where a plain answer is likely.
                if (pick(0, 1) == 0) {
                    const QRect& some =
                        noted[static_cast<std::size_t>(pick(0, static_cast<int>(noted.size()) - 1))].device;
                    const int left = pick(some.left(), some.right()), top = pick(some.top(), some.bottom());
                    device =
                        QRect(QPoint(left, top), QPoint(pick(left, some.right()), pick(top, some.bottom())));
                }
                const std::optional<Color> expected = walked(noted, device);
                ASSERT_EQ(grounds.plain_colour(device), expected)
                    << "step " << step << ", asked of " << device.x() << "," << device.y() << " "
                    << device.width() << "x" << device.height();
                (expected ? plain : mixed) += 1;
            }
        }
    }
    // Both answers are met often.
    EXPECT_GT(plain, 2000u);
    EXPECT_GT(mixed, 2000u);
}

}  // namespace
}  // namespace tolvane_board::ui
