// Cropping a picture to what was marked on it and circling a clicked spot, at exact pixels, and reading
// it from a real PNG file.

#include "notes/picture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "support/temp_dir.hpp"
#include "ui/codec.hpp"

namespace {

namespace notes = tolvane_board::notes;
namespace codec = tolvane_board::ui::codec;
using notes::Bgra;
using notes::PicturePoint;
using notes::Region;

// NaN fails every ordered comparison, so a limit check written with < or > can let it through; the
// cases below pin what happens to it.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// A picture whose every pixel tells where it is: blue = x, green = y.
Bgra coordinates(std::uint32_t w, std::uint32_t h) {
    // Widening w before multiplying keeps the byte count from wrapping in 32 bits. Rows follow
    // each other without padding, four bytes a pixel.
    Bgra image{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &image.pixels[(std::size_t(y) * w + x) * 4];
            // The casts keep coordinates modulo 256, so columns repeat in wider pictures. The
            // constant 0x40 for red is in neither RED nor WHITE, so an untouched pixel can't pass
            // for a drawn one.
            p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = 0x40, p[3] = 0xff;
        }
    return image;
}

// Members stand in the byte order of a pixel, since at() fills them by position; the defaulted
// comparison lets a single EXPECT_EQ check all four channels.
struct Px {
    std::uint8_t b, g, r, a;
    bool operator==(const Px&) const = default;
};
// Coordinates count from the given image's own corner, so for a crop they are relative to the
// crop. Nothing is range-checked: x equal to the width would read the next row's first pixel.
Px at(const Bgra& image, std::uint32_t x, std::uint32_t y) {
    const auto* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}
constexpr Px RED{0x30, 0x30, 0xe0, 0xff};
constexpr Px WHITE{0xff, 0xff, 0xff, 0xff};

// 10.5 tells rounding away from zero (11) from rounding to even (10). The huge values matter
// because C++ leaves converting an out-of-range float to an integer undefined, so the limit has to
// apply before the cast.
TEST(NotePicture, PixelBoundsSaturateAndRoundHalvesAway) {
    struct Case {
        float v;
        std::uint32_t want;
    } cases[] = {{-3.0f, 0},
                 {0.0f, 0},
                 {NaN, 0},
                 {10.4f, 10},
                 {10.5f, 11},
                 {std::numeric_limits<float>::infinity(), std::numeric_limits<std::uint32_t>::max()},
                 {1e20f, std::numeric_limits<std::uint32_t>::max()}};
    for (const auto& c : cases) EXPECT_EQ(notes::pixel_bound(c.v), c.want) << c.v;
}

TEST(NotePicture, TheCropIsTheRegionClippedAtTheEdges) {
    auto image = coordinates(100, 50);
    struct Case {
        std::string what;
        std::optional<Region> region;
        std::uint32_t x0, y0, w, h;  // w == 0: "the region is outside the screenshot"
    } cases[] = {
        {"no region: the whole picture", std::nullopt, 0, 0, 100, 50},
        {"inside", Region{10, 5, 20, 10}, 10, 5, 20, 10},
        {"past the right and bottom edges", Region{90, 40, 50, 50}, 90, 40, 10, 10},
        {"a negative start starts at 0", Region{-5, -5, 15, 10}, 0, 0, 10, 5},
        {"10.5 rounds to 11", Region{10.5f, 0, 9.5f, 4}, 11, 0, 9, 4},
        {"a non-number width counts as 0", Region{10, 0, NaN, 4}, 0, 0, 0, 0},
        {"a non-number start counts as 0, and so does its end", Region{NaN, 0, 4, 4}, 0, 0, 0, 0},
        {"wholly left of the picture", Region{-30, 0, 30, 10}, 0, 0, 0, 0},
        {"rounded bounds meeting", Region{10.2f, 0, 0.2f, 10}, 0, 0, 0, 0},
        {"wholly below", Region{0, 50, 10, 10}, 0, 0, 0, 0},
        {"an infinite width is cut at the edge", Region{95, 0, std::numeric_limits<float>::infinity(), 3}, 95,
         0, 5, 3},
    };
    for (const auto& c : cases) {
        auto cut = notes::screenshot(image, {c.region, std::nullopt});
        // These cases must stop here: there is no crop to look into, and c.w - 1 below would wrap
        // around.
        if (c.w == 0) {
            ASSERT_FALSE(cut) << c.what;
            EXPECT_EQ(cut.error(), "the region is outside the screenshot") << c.what;
            continue;
        }
        ASSERT_TRUE(cut) << c.what << ": " << cut.error();
        EXPECT_EQ(cut->crop.width, c.w) << c.what;
        EXPECT_EQ(cut->crop.height, c.h) << c.what;
        // Opposite corners and the size together fix the crop's place: "inside" must run from (10,
        // 5) to (29, 14). The parentheses around Px{...} keep the macro from splitting its
        // arguments at the commas.
        EXPECT_EQ(at(cut->crop, 0, 0), (Px{std::uint8_t(c.x0), std::uint8_t(c.y0), 0x40, 0xff})) << c.what;
        EXPECT_EQ(at(cut->crop, c.w - 1, c.h - 1),
                  (Px{std::uint8_t(c.x0 + c.w - 1), std::uint8_t(c.y0 + c.h - 1), 0x40, 0xff}))
            << c.what;
        // The PNG holds the same pixels.
        auto decoded = codec::decode_png(
            std::span(reinterpret_cast<const std::uint8_t*>(cut->png.data()), cut->png.size()));
        ASSERT_TRUE(decoded) << c.what;
        EXPECT_EQ(decoded->pixels, cut->crop.pixels) << c.what;
    }
    EXPECT_FALSE(notes::screenshot(Bgra{}, {})) << "a picture without pixels";
}

// Red reaches 1.5 from the radius and white one pixel further, so along a row the red lies 10.5 to
// 13.5 from the spot, and 9 and 16 are already clear of the edge.
TEST(NotePicture, TheRingIsRedWithAWhiteEdgeAtItsRadius) {
    // A 100 × 50 crop: radius 12, half width 1.5; the spot at (50, 25).
    auto cut = notes::screenshot(coordinates(100, 50), {std::nullopt, PicturePoint{50, 25}});
    ASSERT_TRUE(cut);
    struct Case {
        std::uint32_t x, y;
        std::optional<Px> want;  // none: untouched
    } cases[] = {
        {62, 25, RED},           // distance 12
        {60, 25, WHITE},         // 10: 2 inside, within a pixel of the ring
        {63, 25, RED},           // 13, within the half width
        {64, 25, WHITE},         // 14
        {66, 25, std::nullopt},  // 16
        {50, 25, std::nullopt},  // the centre
        {50, 37, RED},           // straight down
        {59, 25, std::nullopt},  // 9: further in than the edge
    };
    for (const auto& c : cases) {
        // The crop is the whole picture, so crop and source coordinates agree here.
        Px untouched{std::uint8_t(c.x), std::uint8_t(c.y), 0x40, 0xff};
        EXPECT_EQ(at(cut->crop, c.x, c.y), c.want.value_or(untouched)) << c.x << "," << c.y;
    }
}

TEST(NotePicture, TheRingScalesWithTheCropAndFollowsItsOrigin) {
    // 1000 px wide: radius 25, half width 2.5. A region from (100, 0): the spot at 600 is 500 in the crop.
    auto cut = notes::screenshot(coordinates(1100, 60), {Region{100, 0, 1000, 60}, PicturePoint{600, 30}});
    ASSERT_TRUE(cut);
    EXPECT_EQ(at(cut->crop, 525, 30), RED);
    EXPECT_EQ(at(cut->crop, 527, 30), RED);
    EXPECT_EQ(at(cut->crop, 528, 30), WHITE);
    EXPECT_EQ(at(cut->crop, 522, 30), WHITE);
    // Crop column 521 is source column 621, stored as 109; it is 21 from the spot, 4 off the
    // radius and so past the white edge.
    EXPECT_EQ(at(cut->crop, 521, 30), (Px{std::uint8_t(621 % 256), 30, 0x40, 0xff})) << "untouched";

    // A spot outside the crop whose ring can't reach into it changes nothing.
    auto image = coordinates(100, 50);
    auto plain = notes::screenshot(image, {Region{0, 0, 40, 40}, std::nullopt});
    // The spot is about 51 pixels from the crop's nearest corner. Being outside is no error: the
    // crop still comes back.
    auto far = notes::screenshot(image, {Region{0, 0, 40, 40}, PicturePoint{90, 45}});
    ASSERT_TRUE(plain && far);
    EXPECT_EQ(far->crop.pixels, plain->crop.pixels);
    // One just outside reaches in.
    auto near = notes::screenshot(image, {Region{0, 0, 40, 40}, PicturePoint{45, 20}});
    // Column 39, the crop's last, is 6 pixels from this spot, so the ring has to be clipped at the
    // edge, not dropped because its centre is outside.
    ASSERT_TRUE(near);
    EXPECT_NE(near->crop.pixels, plain->crop.pixels);
    // A spot that is no number draws nothing.
    auto nan = notes::screenshot(image, {Region{0, 0, 40, 40}, PicturePoint{NaN, 20}});
    ASSERT_TRUE(nan);
    EXPECT_EQ(nan->crop.pixels, plain->crop.pixels);
}

TEST(NotePicture, CutPngReadsTheFileAndNamesItWhenItCant) {
    tolvane::testing::TempDir dir;
    auto png = codec::encode_png({4, 2, coordinates(4, 2).pixels});
    ASSERT_TRUE(png);
    // The temporary stream closes at the end of the statement, so the bytes are on disk before
    // cut_png opens the file.
    std::ofstream(dir.path() / "shot.png", std::ios::binary) << *png;
    std::ofstream(dir.path() / "notes.txt") << "not a picture";

    auto cut = notes::cut_png(dir.path() / "shot.png", {Region{1, 0, 2, 2}, std::nullopt});
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->crop.width, 2u);
    // The region starts at column 1, so the crop's (0, 1) is the source's (1, 1).
    EXPECT_EQ(at(cut->crop, 0, 1), (Px{1, 1, 0x40, 0xff}));

    auto missing = notes::cut_png(dir.path() / "gone.png", {});
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(),
                ::testing::StartsWith((dir.path() / "gone.png").string() + " can't be read: "));
    auto text = notes::cut_png(dir.path() / "notes.txt", {});
    ASSERT_FALSE(text);
    // This file can be read but not decoded, and the wording differs from that for a missing file,
    // so the two failures can be told apart.
    EXPECT_THAT(text.error(),
                ::testing::StartsWith((dir.path() / "notes.txt").string() + ": can't read the PNG: "));
    // A folder does exist, so checking for existence alone isn't enough; it has to be reported as
    // unreadable, not as a bad PNG.
    auto folder = notes::cut_png(dir.path(), {});
    ASSERT_FALSE(folder);
    EXPECT_THAT(folder.error(), ::testing::HasSubstr("can't be read: "));
}

}  // namespace
