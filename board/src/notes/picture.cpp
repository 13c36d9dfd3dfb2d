#include "notes/picture.hpp"

#include <fmt/format.h>
#include <fmt/std.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "read_whole.hpp"
#include "ui/codec.hpp"

namespace tolvane_board::notes {

namespace {

constexpr std::uint8_t RING[4] = {0x30, 0x30, 0xe0, 0xff};  // #E03030 as blue, green, red, alpha
constexpr std::uint8_t HALO[4] = {0xff, 0xff, 0xff, 0xff};

// [lo, hi) of the rows (or columns) the ring can reach, within 0..limit.
std::pair<std::uint32_t, std::uint32_t> reach(double centre, double e, std::uint32_t limit) {
    auto clamp = [limit](double v) -> std::uint32_t {
        if (!(v > 0)) return 0;
        if (v >= static_cast<double>(limit)) return limit;
        return static_cast<std::uint32_t>(v);
    };
    return {clamp(std::floor(centre - e)), clamp(std::max(std::ceil(centre + e), 0.0))};
}

void draw_ring(Bgra& crop, double cx, double cy) {
    if (!std::isfinite(cx) || !std::isfinite(cy)) return;
    const double r = std::max(static_cast<double>(std::max(crop.width, crop.height)) / 40.0, 12.0);
    const double t = std::max(r / 5.0, 3.0) * 0.5;
    const double e = r + t + 1.0;
    auto [top, bottom] = reach(cy, e, crop.height);
    auto [left, right] = reach(cx, e, crop.width);
    for (std::uint32_t j = top; j < bottom; ++j) {
        for (std::uint32_t i = left; i < right; ++i) {
            double d = std::abs(std::hypot(static_cast<double>(j) - cy, static_cast<double>(i) - cx) - r);
            const std::uint8_t* colour = d <= t ? RING : d <= t + 1.0 ? HALO : nullptr;
            if (!colour) continue;
            auto at = (static_cast<std::size_t>(j) * crop.width + i) * 4;
            std::memcpy(crop.pixels.data() + at, colour, 4);
        }
    }
}

}  // namespace

std::uint32_t pixel_bound(float v) {
    if (!(v > 0)) return 0;  // negative, zero and NaN
    double rounded = std::round(static_cast<double>(v));
    if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

std::expected<Cut, std::string> screenshot(const Bgra& image, const Selection& selection) {
    std::uint32_t x0 = 0, y0 = 0, x1 = image.width, y1 = image.height;
    if (selection.region) {
        const auto& r = *selection.region;
        x0 = std::min(pixel_bound(r.x), image.width);
        y0 = std::min(pixel_bound(r.y), image.height);
        x1 = std::min(pixel_bound(r.x + r.width), image.width);
        y1 = std::min(pixel_bound(r.y + r.height), image.height);
    }
    if (x0 >= x1 || y0 >= y1) return std::unexpected(std::string(OUTSIDE));
    // Pixels the image says it has but does not hold are never read.
    if (image.pixels.size() / 4 / image.width < image.height) return std::unexpected(std::string(OUTSIDE));
    Bgra crop{x1 - x0, y1 - y0, {}};
    crop.pixels.resize(static_cast<std::size_t>(crop.width) * crop.height * 4);
    for (std::uint32_t row = 0; row < crop.height; ++row) {
        auto from = (static_cast<std::size_t>(y0 + row) * image.width + x0) * 4;
        std::memcpy(crop.pixels.data() + static_cast<std::size_t>(row) * crop.width * 4,
                    image.pixels.data() + from, static_cast<std::size_t>(crop.width) * 4);
    }
    if (selection.spot) {
        draw_ring(crop, static_cast<double>(selection.spot->x) - x0,
                  static_cast<double>(selection.spot->y) - y0);
    }
    auto png = ui::codec::encode_png(ui::codec::Bgra{crop.width, crop.height, crop.pixels});
    if (!png) return std::unexpected(fmt::format("can't encode the screenshot: {}", png.error().text()));
    return Cut{std::move(*png), std::move(crop)};
}

std::expected<std::string, std::string> read_bytes(const std::filesystem::path& path) {
    // A regular file only, opened without blocking: a pipe in a drawing's place can't hold the board.
    auto bytes = tolvane::read_whole(path);
    if (!bytes) return std::unexpected(bytes.error().message());
    return std::move(*bytes);
}

std::expected<Cut, std::string> cut_png(const std::filesystem::path& path, const Selection& selection) {
    auto bytes = read_bytes(path);
    if (!bytes) return std::unexpected(fmt::format("{} can't be read: {}", path.string(), bytes.error()));
    auto drawn = feedback_draft::as_drawn(*bytes);
    if (!drawn) return std::unexpected(fmt::format("{}: {}", path.string(), drawn.error()));
    return screenshot(*drawn, selection);
}

}  // namespace tolvane_board::notes
