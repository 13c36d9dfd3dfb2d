#include "ui/style.hpp"

#include <gtest/gtest.h>

namespace tolvane_board::ui {
namespace {

TEST(Length, ResolvesAgainstItsReference) {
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
    hover.padding.left = px(12);
    hover.corner_radii.bottom_right = 0;
    TextDecoration line;
    line.thickness = 1;
    hover.text.underline = line;

    Style s = base.refined(hover);
    EXPECT_EQ(s.background, Color::rgb(0x303030));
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
    EXPECT_EQ(p.line_height_px(), 21);
    EXPECT_EQ(c.line_height_px(), 30) << "the multiple is kept, not the parent's pixels";
    EXPECT_EQ(c.font_weight, WEIGHT_MEDIUM);
    EXPECT_EQ(c.font_family, "IBM Plex Sans");

    TextStyleRefinement fixed;
    fixed.line_height = px(18);
    EXPECT_EQ(c.refined(fixed).line_height_px(), 18);
}

}  // namespace
}  // namespace tolvane_board::ui
