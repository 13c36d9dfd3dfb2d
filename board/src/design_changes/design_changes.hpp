#pragma once
// What changed between two drawings of a design: nothing, some regions of 16 px cells, or the whole screen.
// The answer is kept beside the newer drawing ("screen.changes.json" for "screen.png"), so each pair is
// compared once; within one process it is also remembered by both files' paths and modification times,
// so reloads don't decode the same drawings again when the answer couldn't be kept on disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane_board::design_changes {

struct Rect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Rect&) const = default;
};

struct Same {
    bool operator==(const Same&) const = default;
};
struct Regions {
    std::vector<Rect> rects;
    bool operator==(const Regions&) const = default;
};
struct Redrawn {
    bool operator==(const Redrawn&) const = default;
};
using Changes = std::variant<Same, Regions, Redrawn>;

// An 8-bit RGBA image, rows top to bottom.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4
};

// Compares in 16 x 16 cells; the earlier image is scaled to the newer one's width first.
Changes changes(const Image& earlier, const Image& newer);

// None when either drawing can't be read as an image.
std::optional<Changes> changes_between(const std::filesystem::path& earlier,
                                       const std::filesystem::path& newer);

// The cache file beside a drawing: its extension replaced by "changes.json".
std::filesystem::path cache_path(const std::filesystem::path& newer);
std::string to_text(const Changes& changes);
std::optional<Changes> from_text(std::string_view text);

// How many drawings this process has decoded; lets a benchmark see reloads served from a cache.
std::uint64_t decoded_count();

}  // namespace tolvane_board::design_changes
