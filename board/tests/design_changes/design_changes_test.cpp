/*
 * Checks how two drawings of a design are compared, how that answer is kept in a text file beside
 * the newer drawing, and how drawings on disk become what the board shows. The comparison tests
 * work on white images in memory: one byte of a chosen pixel is changed, and the cells reported as
 * different are checked. The tests that need files write the same images as PNGs into a temporary
 * directory of their own. The count of decoded pictures is shared state, so it is compared with a
 * reading taken just before.
 */
#include "design_changes/design_changes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <fstream>

#include "engine/designs.hpp"
#include "snapshot/design_views.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace tolvane_board::design_changes;
using ::testing::ElementsAre;

// Four bytes a pixel, all 255: opaque white. The width is widened to size_t first, so the product
// isn't worked out in 32 bits.
Image blank(std::uint32_t w, std::uint32_t h) {
    return Image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255)};
}

// Clears only the pixel's first byte, so one differing channel has to be enough to mark a cell.
// The point must lie inside the image; nothing here checks it.
void poke(Image& image, std::uint32_t x, std::uint32_t y) {
    image.pixels[(std::size_t{y} * image.width + x) * 4] = 0;
}

// A failed ASSERT leaves this helper only: the calling test goes on without its file.
void write_png(const std::filesystem::path& path, const Image& image) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_NE(stbi_write_png(path.c_str(), static_cast<int>(image.width), static_cast<int>(image.height), 4,
                             image.pixels.data(), static_cast<int>(image.width * 4)),
              0);
}

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(DesignChanges, Cells) {
    auto a = blank(100, 40);
    EXPECT_EQ(changes(a, a), Changes{Same{}});
    auto one = a;
    poke(one, 20, 5);
    EXPECT_EQ(changes(a, one), (Changes{Regions{{Rect{16, 0, 16, 16}}}}));
    auto edge = a;
    // Column 98 / 16 = 6 and row 38 / 16 = 2 put the cell at 96, 32. The image ends at 100 x 40,
    // which cuts the cell to 4 x 8.
    poke(edge, 98, 38);
    EXPECT_EQ(changes(a, edge), (Changes{Regions{{Rect{96, 32, 4, 8}}}}));
    // Cells that meet only at a corner stay two regions; the two sharing a side further down
    // become one.
    auto corners = a;
    poke(corners, 0, 0);
    poke(corners, 16, 16);
    EXPECT_EQ(std::get<Regions>(changes(a, corners)).rects.size(), 2u);
    auto touching = a;
    poke(touching, 0, 0);
    poke(touching, 16, 0);
    EXPECT_EQ(changes(a, touching), (Changes{Regions{{Rect{0, 0, 32, 16}}}}));
}

TEST(DesignChanges, CountRuleAndScaling) {
    // 10 cells: 5 changed still gives regions, 6 gives a redraw.
    auto a = blank(160, 16);
    // Every other cell is changed, so no two of the five touch. A sixth step of 32 would land on x
    // = 160, past the edge, so the sixth change goes to 144, in the last cell.
    auto five = a, six = a;
    for (std::uint32_t c = 0; c < 5; ++c) poke(five, c * 32, 0);
    for (std::uint32_t c = 0; c < 6; ++c) poke(six, c < 5 ? c * 32 : 144, 0);
    EXPECT_TRUE(std::holds_alternative<Regions>(changes(a, five)));
    EXPECT_TRUE(std::holds_alternative<Redrawn>(changes(a, six)));
    // Half as wide, same picture: scaled up before comparing.
    EXPECT_EQ(changes(blank(640, 20), blank(1280, 40)), Changes{Same{}});
    // Twice as tall: everything below the earlier height changed.
    EXPECT_TRUE(std::holds_alternative<Redrawn>(changes(blank(32, 16), blank(32, 48))));
}

TEST(DesignChanges, CacheText) {
    // The exact text matters, key order and lack of spaces included. Reading allows white space
    // after the value, but no missing key and nothing else following.
    EXPECT_EQ(to_text(Regions{{Rect{32, 0, 48, 16}}}),
              std::string(R"({"Regions":[{"x":32,"y":0,"width":48,"height":16}]})"));
    EXPECT_EQ(from_text("\"Same\" \n"), Changes{Same{}});
    EXPECT_FALSE(from_text(R"({"Regions":[{"x":0,"y":0,"width":16}]})").has_value());
    EXPECT_FALSE(from_text(R"({"Regions":"x"})").has_value());
    EXPECT_FALSE(from_text("\"Same\" x").has_value());
    EXPECT_EQ(cache_path("/d/screen.png"), std::filesystem::path("/d/screen.changes.json"));
    EXPECT_EQ(cache_path("/d/screen"), std::filesystem::path("/d/screen.changes.json"));
}

TEST(DesignChanges, BetweenFilesKeepsTheAnswer) {
    tolvane::testing::TempDir dir;
    auto earlier = dir / "1.png", newer = dir / "2.png";
    auto image = blank(32, 32);
    write_png(earlier, image);
    write_png(newer, image);
    EXPECT_EQ(changes_between(earlier, newer), Changes{Same{}});
    EXPECT_EQ(read(dir / "2.changes.json"), "\"Same\"");
    // Read after the first call, so an equal count below means that the second call decoded no
    // picture.
    auto decoded = decoded_count();
    EXPECT_EQ(changes_between(earlier, newer), Changes{Same{}});
    EXPECT_EQ(decoded_count(), decoded);  // served from the kept answer

    // A malformed cache is computed again and replaced.
    { std::ofstream(dir / "2.changes.json") << R"({"Regions":[{"x":0}]})"; }
    EXPECT_EQ(changes_between(earlier, newer), Changes{Same{}});
    EXPECT_EQ(read(dir / "2.changes.json"), "\"Same\"");

    // Neither drawing exists here. The failure must leave no kept answer behind for a later call
    // to find.
    auto missing = dir / "none.png";
    EXPECT_FALSE(changes_between(missing, dir / "3.png").has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "3.changes.json"));
}

TEST(DesignViews, DrawingsEarlierRoundsAndChanges) {
    tolvane::testing::TempDir dir;
    tolvane::models::Design design{"Sign up", "note",       "signup", {{"Empty", "index.html"}},
                                   true,      std::nullopt, 2};
    auto before = design;
    before.round = 1;
    // Round 2 has only its narrow drawing; round 1 has both.
    write_png(tolvane::designs::rendering_path(dir.path(), design, 1, 390), blank(390, 20));
    write_png(tolvane::designs::rendering_path(dir.path(), before, 1, 1280), blank(1280, 20));
    write_png(tolvane::designs::rendering_path(dir.path(), before, 1, 390), blank(390, 20));
    write_png(dir / tolvane::designs::files_path(design) / "now.png", blank(800, 600));
    std::vector<tolvane::models::Design> list{design};
    std::vector<std::uint64_t> built{1};
    auto views = tolvane_board::snapshot::design_views(list, nullptr, dir.path(), built);
    ASSERT_EQ(views.size(), 1u);
    const auto& state = views[0].states[0];
    ASSERT_EQ(state.drawings.size(), 1u);
    EXPECT_EQ(state.drawings[0].width, 390u);
    EXPECT_EQ(state.earlier.size(), 2u);
    // The first drawings are drawn at different widths: no comparison.
    EXPECT_FALSE(state.changes.has_value());
    EXPECT_EQ(state.url, "http://designs.tolvane.localhost/kept/signup/2/files/index.html");
    ASSERT_TRUE(views[0].now.has_value());
    EXPECT_EQ(views[0].now->size, std::make_pair(800u, 600u));
    EXPECT_TRUE(views[0].built);
    EXPECT_TRUE(views[0].changed);

    tolvane::models::Plan older;
    older.designs = {design};
    // With the same round in the older plan the design is unchanged; the round alone, set back to
    // 1, makes it changed. Without an older plan, as above, it counts as changed.
    EXPECT_FALSE(tolvane_board::snapshot::design_views(list, &older, dir.path(), built)[0].changed);
    older.designs[0].round = 1;
    EXPECT_TRUE(tolvane_board::snapshot::design_views(list, &older, dir.path(), built)[0].changed);
}

TEST(Designs, PngSizeAndPaths) {
    tolvane::testing::TempDir dir;
    write_png(dir / "a.png", blank(7, 3));
    EXPECT_EQ(tolvane::designs::png_size(dir / "a.png"), std::make_pair(7u, 3u));
    { std::ofstream(dir / "b.jpg") << "\xff\xd8\xff\xe0 not a png at all, long enough"; }
    // The bytes start as a JPEG's do and run past the place of a PNG's width and height, so it is
    // not shortness that refuses them.
    EXPECT_FALSE(tolvane::designs::png_size(dir / "b.jpg").has_value());
    EXPECT_FALSE(tolvane::designs::png_size(dir / "missing.png").has_value());
    tolvane::models::Design d{"t", "", "f", {{"s", "p.html"}}, false, std::nullopt, 3};
    // States are numbered from 1: with one state, both 0 and 2 are out of range.
    EXPECT_FALSE(tolvane::designs::state_url(d, 0).has_value());
    EXPECT_FALSE(tolvane::designs::state_url(d, 2).has_value());
    EXPECT_EQ(
        tolvane::designs::designs_path("http://designs.tolvane.localhost/kept/a%20b/1/files/x.html?q=1"),
        "kept/a b/1/files/x.html");
    EXPECT_FALSE(tolvane::designs::designs_path("http://example.com/kept/x").has_value());
}

}  // namespace
