#pragma once
// Turning what the user marked on a picture (a presented screenshot, a frozen preview frame, a design's
// drawing) into the PNG a note carries and the thumbnail the note lists show: the picture is cropped to
// the dragged region and a clicked spot is circled in red.
//
//     auto cut = cut_png(path, {.region = Region{10, 10, 200, 80}, .spot = std::nullopt});
//     if (cut) note.png = std::move(cut->png);      // else the board shows cut.error()

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "feedback_draft/feedback_draft.hpp"

namespace tolvane_board::notes {

using feedback_draft::Bgra;

// A rectangle and a point in the picture's own pixels, as the selection keeps them.
struct Region {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Region&) const = default;
};
struct PicturePoint {
    float x = 0, y = 0;
    bool operator==(const PicturePoint&) const = default;
};

// What a crop reads of a selection: neither, either or both may be set.
struct Selection {
    std::optional<Region> region = {};
    std::optional<PicturePoint> spot = {};
};

struct Cut {
    std::string png;  // 8-bit RGBA PNG bytes
    Bgra crop;        // the same pixels, for the thumbnail
};

inline constexpr std::string_view OUTSIDE = "the region is outside the screenshot";

// A float bound as a pixel index: negatives and non-numbers give 0, halves round away from zero, and a
// value past the largest index saturates instead of wrapping.
std::uint32_t pixel_bound(float v);

// Crops `image` to the selection's region (the whole image without one), draws the spot's ring into the
// crop and encodes it. Fails with `OUTSIDE` when nothing is left, or "can't encode the screenshot: {}".
[[nodiscard]] std::expected<Cut, std::string> screenshot(const Bgra& image, const Selection& selection);

// Reads a PNG file and crops it as `screenshot` does: "{} can't be read: {}" (path, the system's reason),
// "{}: {}" (path, the decoder's sentence) or `screenshot`'s own failures.
[[nodiscard]] std::expected<Cut, std::string> cut_png(const std::filesystem::path& path,
                                                      const Selection& selection);

// A whole file's bytes, or the system's reason it can't be read.
[[nodiscard]] std::expected<std::string, std::string> read_bytes(const std::filesystem::path& path);

}  // namespace tolvane_board::notes
