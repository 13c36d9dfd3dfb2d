#include "ui/row_pictures.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tolvane_board::ui::detail {
namespace {

// A picture telling which one it is: `id` in its first pixel, `width` pixels wide.
RowPicture picture(std::uint32_t id, int width) {
    QImage image(width, 1, QImage::Format_RGB32);
    image.fill(0);
    image.setPixel(0, 0, id);
    return RowPicture::of(std::move(image), QPoint(1, 2));
}

std::uint32_t id_of(const RowPicture& p) {
    return p.image.pixel(0, 0) & 0x00ffffffu;
}

// What the cache should hold, most recently used first, by the keys' numbers, and the bytes it counts.
struct Model {
    struct Kept {
        std::size_t key;
        std::uint32_t id;
        std::size_t bytes;
    };
    using Order = std::list<Kept>;
    Order order;
    std::vector<std::optional<Order::iterator>> where;
    std::size_t budget;
    std::size_t bytes = 0;

    Model(std::size_t keys, std::size_t budget) : where(keys), budget(budget) {}
    const Kept* find(std::size_t key) {
        if (!where[key]) return nullptr;
        order.splice(order.begin(), order, *where[key]);
        return &order.front();
    }
    void fit() {
        while (bytes > budget && order.size() > 1) {
            bytes -= RowPictures::ENTRY_BYTES + order.back().bytes;
            where[order.back().key].reset();
            order.pop_back();
        }
    }
    void put(std::size_t key, std::uint32_t id, std::size_t image_bytes) {
        bytes += RowPictures::ENTRY_BYTES + image_bytes;
        order.push_front({key, id, image_bytes});
        where[key] = order.begin();
        fit();
    }
    void replace(std::size_t key, std::uint32_t id, std::size_t image_bytes) {
        Kept& kept = **where[key];
        bytes += image_bytes - kept.bytes;
        kept.id = id;
        kept.bytes = image_bytes;
        fit();
    }
};

// The keys a view's rows could give: rows of a few paragraphs, at a few places within a pixel, over a few
// colours, and tiles of wide rows; keys alike in all but one part must still be told apart.
struct KeySpace {
    std::uint64_t paragraphs, rows;
    std::uint32_t phases, grounds, tiles;
    std::size_t size() const { return paragraphs * rows * phases * grounds * tiles; }
    PictureKey key(std::size_t i) const {
        PictureKey k;
        k.paragraph = 1 + i % paragraphs;
        i /= paragraphs;
        k.row = i % rows;
        i /= rows;
        k.scale = 0x3f800000u;
        k.phase_x = static_cast<std::uint32_t>(i % phases) * 0x3e000000u;
        i /= phases;
        if (const auto g = static_cast<std::uint32_t>(i % grounds); g > 0) {
            k.under = 0xff000000u | g;
            k.format = 4;
        }
        i /= grounds;
        const auto t = static_cast<std::int32_t>(i % tiles);
        k.tile = t == 0 ? WHOLE_ROW : t - 1;
        return k;
    }
};

struct Case {
    std::string name;
    KeySpace keys;
    std::size_t budget;
    int steps;
    int finds_in_ten;  // of each ten steps, how many look a row up rather than keep one
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class RowPicturesCases : public testing::TestWithParam<Case> {};

// Keeps, finds and replaces pictures of rows in a seeded order, and after every step finds what an
// ordered list under the same budget holds: the picture found is the one last kept under its key, rows let
// go are the least recently used, and a row let go and kept again is found again; every other look-up is
// made at the place the row was last met, and tells the same.
TEST_P(RowPicturesCases, FindsThePictureLastKeptUnderItsKeyAndLetsTheLeastRecentlyUsedGo) {
    const Case& c = GetParam();
    RowPictures cache(c.budget);
    Model model(c.keys.size(), c.budget);
    std::vector<bool> kept_before(c.keys.size());
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> which(0, c.keys.size() - 1);
    std::uniform_int_distribution<int> step(0, 9), width(1, 64);
    std::uint32_t next_id = 1;
    std::size_t came_back = 0;
    // The place each row was last found or kept at. An entry stays at its place while it is kept, so a row
    // looked up there is found exactly where the model holds it, though rows let go leave their places to
    // be used again, by other keys or by none.
    std::vector<std::optional<std::uint32_t>> places(c.keys.size());
    for (int s = 0; s < c.steps; ++s) {
        const std::size_t k = which(random);
        const PictureKey key = c.keys.key(k);
        const bool finding = step(random) < c.finds_in_ten;
        const bool at_place = places[k] && s % 2 == 1;
        RowPicture* found = at_place ? cache.find_at(*places[k], key) : cache.find(key);
        const Model::Kept* expected = model.find(k);
        ASSERT_EQ(found != nullptr, expected != nullptr) << "step " << s << (at_place ? " at its place" : "");
        if (found) {
            ASSERT_EQ(id_of(*found), expected->id) << "step " << s;
            places[k] = cache.latest_place();
        }
        if (finding) continue;
        const std::uint32_t id = next_id++;
        RowPicture made = picture(id, width(random));
        const auto image_bytes = static_cast<std::size_t>(made.image.sizeInBytes());
        if (found) {
            // Replaced where it is kept, as a row pictured on its second sight.
            ASSERT_EQ(id_of(cache.replace(*found, std::move(made))), id);
            model.replace(k, id, image_bytes);
        } else {
            came_back += kept_before[k];
            kept_before[k] = true;
            ASSERT_EQ(id_of(cache.put(key, std::move(made))), id);
            places[k] = cache.latest_place();
            model.put(k, id, image_bytes);
        }
        ASSERT_EQ(cache.bytes(), model.bytes) << "step " << s;
        ASSERT_EQ(cache.size(), model.order.size()) << "step " << s;
    }
    // Every row kept once more, the least recently used first so none is let go by the looking, then every
    // key of the space.
    for (auto it = model.order.rbegin(); it != model.order.rend(); ++it) {
        RowPicture* found = cache.find(c.keys.key(it->key));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(id_of(*found), it->id);
    }
    std::size_t held = 0;
    for (std::size_t i = 0; i < c.keys.size(); ++i) held += cache.find(c.keys.key(i)) != nullptr;
    EXPECT_EQ(held, model.order.size());
    if (c.budget < (std::size_t{1} << 30)) {
        EXPECT_GT(came_back, 0u);
    }
}

constexpr std::size_t PICTURE = RowPictures::ENTRY_BYTES + 64 * 4;

INSTANTIATE_TEST_SUITE_P(
    RowPictures, RowPicturesCases,
    testing::Values(
        // Thousands of rows, none let go: the table grows many times with entries in long runs.
        Case{"ManyRowsKept", {40, 500, 1, 1, 1}, std::size_t{1} << 30, 40'000, 2},
        // Keys alike in all but their place in a pixel, their ground or their tile.
        Case{"KeysAlikeButForOnePart", {2, 30, 4, 3, 3}, std::size_t{1} << 30, 20'000, 5},
        // A budget of a few dozen rows over many: rows are let go all the time and come back.
        Case{"RowsLetGoAndComingBack", {20, 200, 2, 2, 1}, 40 * PICTURE, 30'000, 3},
        // A budget of a few hundred over a log's worth, mostly looked up: the table stays full while entries
        // in the middle of its runs go.
        Case{"ATableFullWhileRowsGo", {50, 400, 1, 2, 2}, 600 * PICTURE, 60'000, 7},
        // A budget of less than one picture: only the one just kept stays.
        Case{"ABudgetOfLessThanOnePicture", {4, 8, 1, 1, 1}, 16, 2'000, 3}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The storage of rows let go is used again, so the pictures of a row found stay where they are however many
// rows are kept and let go after it until it goes itself.
TEST(RowPictures, APictureFoundStaysWhereItIsWhileOtherRowsComeAndGo) {
    RowPictures cache(100 * PICTURE);
    const KeySpace keys{10, 1000, 1, 1, 1};
    RowPicture* held = &cache.put(keys.key(0), picture(7, 64));
    for (std::size_t i = 1; i < keys.size(); ++i) {
        cache.put(keys.key(i), picture(static_cast<std::uint32_t>(100 + i % 1000), 64));
        ASSERT_EQ(cache.find(keys.key(0)), held);
    }
    EXPECT_EQ(id_of(*held), 7u);
    EXPECT_LE(cache.size(), 100u);
}

}  // namespace
}  // namespace tolvane_board::ui::detail
