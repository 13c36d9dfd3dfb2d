/*
 * Checks rectangle and colour arithmetic at its edge cases against exact expected values; the
 * tests share no state, and table rows are traced so a failure names its input.
 */
#include "ui/geometry.hpp"

#include <gtest/gtest.h>

#include "ui/color.hpp"

namespace tolvane_board::ui {
namespace {

// The left and top edges belong to a rectangle, the right and bottom do not: x = 10 is in `right`
// alone, y = 10 in neither.
TEST(Bounds, ContainsIsHalfOpenSoNeighboursNeverShareAPoint) {
    Bounds left{{0, 0}, {10, 10}}, right{{10, 0}, {10, 10}};
    struct Case {
        Point p;
        bool in_left, in_right;
    } cases[] = {
        {{0, 0}, true, false},   {{9.9f, 5}, true, false}, {{10, 5}, false, true},
        {{20, 5}, false, false}, {{5, 10}, false, false},  {{-0.1f, 5}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.p);
        EXPECT_EQ(left.contains(c.p), c.in_left);
        EXPECT_EQ(right.contains(c.p), c.in_right);
    }
}

TEST(Bounds, IntersectAndUnite) {
    Bounds a{{0, 0}, {10, 10}}, b{{5, 5}, {10, 10}}, far{{50, 50}, {1, 1}};
    EXPECT_EQ(a.intersect(b), (Bounds{{5, 5}, {5, 5}}));
    EXPECT_TRUE(a.intersect(far).empty());
    EXPECT_FALSE(a.intersects(far));
    EXPECT_FALSE(a.intersects(Bounds{{10, 0}, {5, 5}})) << "touching edges do not overlap";
    EXPECT_EQ(a.united(b), (Bounds{{0, 0}, {15, 15}}));
    EXPECT_EQ(Bounds{}.united(b), b) << "an empty rectangle adds nothing";
}

TEST(Bounds, InsetNeverGoesNegative) {
    // Edges run top, right, bottom, left: width 20 - 2 - 4 = 14, height 10 - 1 - 3 = 6.
    EXPECT_EQ(inset_by({{0, 0}, {20, 10}}, {1, 2, 3, 4}), (Bounds{{4, 1}, {14, 6}}));
    // 4 - 3 - 3 would be -2, so the size stops at 0 while the origin still moves the full inset.
    EXPECT_EQ(inset_by({{0, 0}, {4, 4}}, Edges<float>::all(3)), (Bounds{{3, 3}, {0, 0}}));
}

// Three digits are doubled one by one, so f80 reads as ff8800; a wrong length or a non-hex digit
// gives no colour.
TEST(Color, ParsesHexForms) {
    struct Case {
        const char* text;
        std::optional<Color> want;
    } cases[] = {
        {"#ff8800", Color::rgb(0xff8800)},
        {"ff8800", Color::rgb(0xff8800)},
        {"#f80", Color::rgb(0xff8800)},
        {"#11223380", Color::rgba(0x11223380)},
        {"#12345", std::nullopt},
        {"#gg0000", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Color::parse_hex(c.text), c.want);
    }
}

TEST(Color, BlendsSourceOver) {
    // Half of 255 is 127.5, rounded up to 128, which is hex 80.
    EXPECT_EQ(WHITE.blend(BLACK.with_alpha(0.5f)).to_hex(), "#808080ff");
    EXPECT_EQ(WHITE.blend(TRANSPARENT), WHITE);
    EXPECT_EQ(TRANSPARENT.blend(TRANSPARENT), TRANSPARENT);
    EXPECT_EQ(TRANSPARENT.blend(Color::rgb(0x336699).with_alpha(0.25f)).to_hex(), "#33669940")
        << "over nothing the colour keeps its own alpha";
    EXPECT_EQ(Color::rgba(0xffffff80).faded(0.5f).to_hex(), "#ffffff40");
}

}  // namespace
}  // namespace tolvane_board::ui
