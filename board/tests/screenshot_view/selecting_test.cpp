// Marking a region or a spot on a picture fitted into its area: the pointer mapped into the picture's own
// pixels, drags kept as regions only from 8 × 8 pixels, clicks as spots only on the picture.

#include "screenshot_view/selecting.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace sv = tolvane_board::screenshot_view;
namespace ui = tolvane_board::ui;
using sv::PicturePoint;
using sv::Region;
using sv::Selecting;
using Mouse = Selecting::Mouse;

// A 200 × 100 picture in a 400 × 300 area at (100, 50): scale 2, a 50 px band above and below.
ui::Point on(float x, float y) {
    return {100 + x * 2, 50 + 50 + y * 2};
}

Selecting laid_out() {
    auto s = Selecting::make(200, 100);
    *s.bounds = ui::Bounds{{100, 50}, {400, 300}};
    return s;
}

TEST(RegionSelection, TheFitMapsThePictureCentredAndWhole) {
    auto fit = sv::Fit::contain({400, 300}, 200, 100);
    EXPECT_EQ(fit.scale, 2);
    EXPECT_EQ(fit.dx, 0);
    EXPECT_EQ(fit.dy, 50);
    auto tall = sv::Fit::contain({400, 300}, 100, 300);
    EXPECT_EQ(tall.scale, 1);
    EXPECT_EQ(tall.dx, 150);
    EXPECT_EQ(tall.dy, 0);
}

TEST(RegionSelection, DragsAndClicksKeepRegionsAndSpots) {
    struct Event {
        Mouse kind;
        ui::Point at;
    };
    struct Case {
        std::string what;
        std::vector<Event> events;
        std::optional<Region> region;
        std::optional<PicturePoint> spot;
    } cases[] = {
        {"a drag of 8 × 8 keeps exactly that",
         {{Mouse::Press, on(10, 10)}, {Mouse::Move, on(14, 14)}, {Mouse::Release, on(18, 18)}},
         Region{10, 10, 8, 8},
         std::nullopt},
        {"dragged up and left, the corner is the smaller point",
         {{Mouse::Press, on(50, 60)}, {Mouse::Release, on(20, 30)}},
         Region{20, 30, 30, 30},
         std::nullopt},
        {"a drag of 20 × 7 is a click where it ends",
         {{Mouse::Press, on(10, 10)}, {Mouse::Release, on(30, 17)}},
         std::nullopt,
         PicturePoint{30, 17}},
        {"past the picture's edge, clipped to it",
         {{Mouse::Press, on(180, 80)}, {Mouse::Release, {900, 900}}},
         Region{180, 80, 20, 20},
         std::nullopt},
        {"a click in the band beside the picture marks nothing",
         {{Mouse::Press, {300, 60}}, {Mouse::Release, {300, 60}}},
         std::nullopt,
         std::nullopt},
        {"a short press and release far away marks nothing",
         {{Mouse::Press, on(10, 10)}, {Mouse::Release, on(10, -20)}},
         std::nullopt,
         std::nullopt},
        {"a release without a press marks nothing",
         {{Mouse::Release, on(10, 10)}},
         std::nullopt,
         std::nullopt},
        {"a drag then a click keeps both",
         {{Mouse::Press, on(10, 10)},
          {Mouse::Release, on(40, 40)},
          {Mouse::Press, on(100, 50)},
          {Mouse::Release, on(101, 50)}},
         Region{10, 10, 30, 30},
         PicturePoint{101, 50}},
        {"a new drag ending as a click keeps the old region",
         {{Mouse::Press, on(10, 10)},
          {Mouse::Release, on(40, 40)},
          {Mouse::Press, on(60, 60)},
          {Mouse::Move, on(90, 90)},
          {Mouse::Release, on(63, 61)}},
         Region{10, 10, 30, 30},
         PicturePoint{63, 61}},
    };
    for (const auto& c : cases) {
        auto s = laid_out();
        for (const auto& e : c.events) s.mouse(e.kind, e.at);
        EXPECT_EQ(s.region, c.region) << c.what;
        EXPECT_EQ(s.spot, c.spot) << c.what;
        EXPECT_FALSE(s.dragging) << c.what;
    }
}

TEST(RegionSelection, NothingIsTakenBeforeThePictureIsLaidOutOrWithoutPixels) {
    auto s = Selecting::make(200, 100);
    s.mouse(Mouse::Press, on(10, 10));
    EXPECT_FALSE(s.dragging) << "no bounds yet";
    s.mouse(Mouse::Release, on(40, 40));
    EXPECT_FALSE(s.region || s.spot);

    auto empty = Selecting::make(0, 100);
    *empty.bounds = ui::Bounds{{0, 0}, {400, 300}};
    empty.mouse(Mouse::Press, {10, 10});
    EXPECT_FALSE(empty.dragging);
    empty.mouse(Mouse::Release, {50, 50});
    EXPECT_FALSE(empty.region || empty.spot);
}

TEST(RegionSelection, ADragUnderWayShowsItsOwnRectangleOnlyOnceLargeEnough) {
    // The marks: the kept region shows without a drag; a drag shows only its own, from 8 × 8.
    EXPECT_EQ(sv::dragged({10, 10}, {17, 30}), std::nullopt);
    EXPECT_EQ(sv::dragged({10, 10}, {18, 18}), (Region{10, 10, 8, 8}));
    Region kept{0, 0, 50, 50};
    EXPECT_TRUE(sv::picked_marks(200, 100, kept, std::nullopt, std::nullopt, {400, 300}).has_value());
    EXPECT_FALSE(sv::picked_marks(200, 100, kept, std::nullopt,
                                  std::pair{PicturePoint{1, 1}, PicturePoint{3, 3}}, {400, 300})
                     .has_value())
        << "a small drag hides the kept region";
    EXPECT_TRUE(sv::picked_marks(200, 100, kept, PicturePoint{5, 5},
                                 std::pair{PicturePoint{1, 1}, PicturePoint{3, 3}}, {400, 300})
                    .has_value())
        << "the spot shows during a drag";
    EXPECT_FALSE(sv::picked_marks(0, 100, kept, PicturePoint{5, 5}, std::nullopt, {400, 300}).has_value());
    EXPECT_FALSE(
        sv::picked_marks(200, 100, std::nullopt, std::nullopt, std::nullopt, {400, 300}).has_value());
}

}  // namespace
