/*
 * Checks that style values resolve, layer and compare as the board's boxes expect. A refinement is
 * a partial style: refined lays it over a base and returns the result, while merge folds one
 * refinement into another in place. Font families and shadow lists are tested as handles, where
 * equal content must give equal handles however it was supplied. Each test builds its own values
 * and needs no window or loaded fonts.
 */
#include "ui/style.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tolvane_board::ui {
namespace {

TEST(Length, ResolvesAgainstItsReference) {
    // A want of {} is an empty optional: a fraction with no reference, and AUTO even with one,
    // resolve to nothing. A rem needs no reference and counts 16 pixels, so 1.5 gives 24, while a
    // quarter of 400 gives 100.
    struct Case {
        Length length;
        std::optional<float> reference;
        std::optional<float> want;
    } cases[] = {
        {px(12), std::nullopt, 12}, {rem(1.5f), std::nullopt, 24},      {fraction(0.25f), 400, 100},
        {full(), 284, 284},         {fraction(0.5f), std::nullopt, {}}, {AUTO, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length);
        EXPECT_EQ(c.length.resolve(c.reference), c.want);
    }
}

TEST(StyleRefinement, ReplacesOnlyWhatItNames) {
    Style base;
    base.background = Color::rgb(0x202020);
    base.padding = Edges<Length>::all(px(8));
    base.corner_radii = Corners<float>::all(4);
    base.width = px(100);
    base.text.color = WHITE;

    StyleRefinement hover;
    hover.background = Color::rgb(0x303030);
    // Naming one edge or corner must leave its siblings to the base, so left becomes 12 while the
    // other three edges stay 8.
    hover.padding.left = px(12);
    hover.corner_radii.bottom_right = 0;
    TextDecoration line;
    line.thickness = 1;
    hover.text.underline = line;

    Style s = base.refined(hover);
    EXPECT_EQ(s.background, Color::rgb(0x303030));
    // Edges lists left last, and Corners on the next line lists bottom_right third.
    EXPECT_EQ(s.padding, (Edges<Length>{px(8), px(8), px(8), px(12)}));
    EXPECT_EQ(s.corner_radii, (Corners<float>{4, 4, 0, 4}));
    EXPECT_EQ(s.width, px(100));
    EXPECT_EQ(s.text.color, WHITE) << "the box's own text colour stays";
    EXPECT_EQ(s.text.underline, line);
    EXPECT_TRUE(StyleRefinement{}.empty());
    EXPECT_FALSE(hover.empty());
    EXPECT_EQ(base.refined(StyleRefinement{}), base);
}

TEST(StyleRefinement, LaterMergeWins) {
    StyleRefinement first, second;
    first.opacity = 0.5f;
    first.margin.top = px(1);
    second.opacity = 0.8f;
    second.margin.bottom = px(2);
    // Opacity is set on both sides, so the second value replaces the first; the margins name
    // different edges, so both survive.
    first.merge(second);
    EXPECT_EQ(first.opacity, 0.8f);
    EXPECT_EQ(first.margin.top, px(1));
    EXPECT_EQ(first.margin.bottom, px(2));
}

TEST(TextStyle, ChildInheritsAndAFractionalLineHeightFollowsItsSize) {
    TextStyle root;
    TextStyleRefinement parent;
    parent.line_height = fraction(1.5f);
    parent.font_weight = WEIGHT_MEDIUM;
    TextStyleRefinement child;
    child.font_size = 20;

    TextStyle p = root.refined(parent);
    TextStyle c = p.refined(child);
    // The default font size is 14, so 1.5 gives 21 here and 1.5 * 20 gives 30 for the child.
    EXPECT_EQ(p.line_height_px(), 21);
    EXPECT_EQ(c.line_height_px(), 30) << "the multiple is kept, not the parent's pixels";
    EXPECT_EQ(c.font_weight, WEIGHT_MEDIUM);
    EXPECT_EQ(c.font_family, "IBM Plex Sans");

    TextStyleRefinement fixed;
    fixed.line_height = px(18);
    // A pixel line height ignores the font size, so 18 holds although the text is 20.
    EXPECT_EQ(c.refined(fixed).line_height_px(), 18);
}

TEST(FontFamily, ANameIsOneHandleWhereverAndHoweverItIsGiven) {
    // The board's own families and one it does not ship, given as each kind of string.
    for (std::string name : {std::string(SANS_FAMILY), std::string(MONO_FAMILY), std::string(ICON_FAMILY),
                             std::string("Family Seen Once In This Test")}) {
        SCOPED_TRACE(name);
        const FontFamily a(name), b{std::string_view(name)}, c(name.c_str());
        EXPECT_EQ(a, b);
        EXPECT_EQ(a, c);
        EXPECT_EQ(a.hash(), c.hash());
        EXPECT_EQ(a.name(), name);
        // The loop variable is a copy of the list's string, so changing it tests the handle
        // without touching the other cases.
        name.assign("overwritten");
        EXPECT_NE(a.name(), name) << "the handle keeps its own copy of the name";
    }
    EXPECT_EQ(FontFamily(), FontFamily(SANS_FAMILY)) << "the default is the sans family";
    EXPECT_NE(FontFamily(SANS_FAMILY), FontFamily(MONO_FAMILY));
    EXPECT_NE(FontFamily("IBM Plex"), FontFamily(SANS_FAMILY)) << "a prefix is another family";
    EXPECT_NE(FontFamily("ibm plex sans"), FontFamily(SANS_FAMILY)) << "names are compared exactly";

    // Threads entering the same new names at once all get the same handles.
    constexpr int THREADS = 8, NAMES = 64;
    // Sized before any thread starts, so the outer vector never reallocates and each thread
    // appends only to its own row without a lock.
    std::vector<std::vector<FontFamily>> seen(THREADS);
    {
        // The jthreads join when this scope closes, so the comparisons below read finished rows.
        std::vector<std::jthread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&seen, t] {
                for (int i = 0; i < NAMES; ++i) seen[t].emplace_back("Raced Family " + std::to_string(i));
            });
        }
    }
    for (int t = 1; t < THREADS; ++t) EXPECT_EQ(seen[t], seen[0]);
    // Equal handles alone would not show that they carry the right names.
    for (int i = 0; i < NAMES; ++i) EXPECT_EQ(seen[0][i].name(), "Raced Family " + std::to_string(i));
}

TEST(Shadows, EqualListsAreOneHandleAndKeepTheirShadowsInOrder) {
    const BoxShadow near{Color::rgba(0x0000001a), {0, 2}, 4, -2};
    const BoxShadow far{Color::rgba(0x0000001a), {0, 4}, 6, -1};
    const Shadows given{far, near};
    EXPECT_EQ(given, shadow_md()) << "a list built by hand like a preset is the preset";
    EXPECT_EQ(given, Shadows(std::vector<BoxShadow>{far, near}));
    EXPECT_NE(given, (Shadows{near, far})) << "the order of the shadows counts";
    EXPECT_NE(given, Shadows{far});
    ASSERT_EQ(given.size(), 2u);
    EXPECT_EQ(given[0], far);
    EXPECT_EQ(given[1], near);

    BoxShadow other_colour = near;
    // One step of alpha, 1a to 1b, is enough to make another list.
    other_colour.color = Color::rgba(0x0000001b);
    EXPECT_NE(Shadows{other_colour}, Shadows{near});
    BoxShadow other_spread = near;
    // Half a pixel of spread must count too, so the comparison cannot round to whole pixels.
    other_spread.spread = -1.5f;
    EXPECT_NE(Shadows{other_spread}, Shadows{near});

    EXPECT_TRUE(Shadows().empty());
    EXPECT_EQ(Shadows(std::vector<BoxShadow>{}), Shadows()) << "an empty list is none";
    for (const Shadows& preset : {shadow_sm(), shadow_md(), shadow_lg(), shadow_xl()})
        EXPECT_FALSE(preset.empty());
    EXPECT_NE(shadow_lg(), shadow_xl());

    // A style carrying them compares by them, and a refinement replaces them.
    Style a, b;
    a.shadows = shadow_lg();
    // begin and end come from two separate calls, which form one range only because equal handles
    // share one stored list.
    b.shadows = Shadows(std::vector<BoxShadow>(shadow_lg().begin(), shadow_lg().end()));
    EXPECT_EQ(a, b);
    StyleRefinement lift;
    lift.shadows = shadow_xl();
    EXPECT_EQ(a.refined(lift).shadows, shadow_xl());
}

}  // namespace
}  // namespace tolvane_board::ui
