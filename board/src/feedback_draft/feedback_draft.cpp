#include "feedback_draft/feedback_draft.hpp"

#include <fmt/format.h>
#include <stb/stb_image.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace tolvane_board::feedback_draft {

namespace {

constexpr std::array<unsigned char, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// What decoding may allocate for the pixels.
constexpr std::uint64_t MAX_PIXEL_BYTES = 512ull << 20;

std::unexpected<std::string> unreadable(std::string_view why) {
    return std::unexpected(fmt::format("can't read the PNG: {}", why));
}

}  // namespace

std::expected<Bgra, std::string> as_drawn(std::string_view png) {
    // The decoder reads other formats too; a note's picture is a PNG and nothing else.
    if (png.size() < PNG_SIGNATURE.size() || std::memcmp(png.data(), PNG_SIGNATURE.data(), 8) != 0)
        return unreadable("not a PNG file");
    if (png.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return unreadable("the file is too large");
    int width = 0, height = 0, channels = 0;
    // A kept file comes from disk: its picture's header alone must not make the board allocate without
    // bound.
    if (stbi_info_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                              static_cast<int>(png.size()), &width, &height, &channels) &&
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 > MAX_PIXEL_BYTES)
        return unreadable(fmt::format("the image is too large ({} × {} pixels)", width, height));
    std::unique_ptr<unsigned char, void (*)(void*)> data(
        stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                              static_cast<int>(png.size()), &width, &height, &channels, 4),
        stbi_image_free);
    if (!data) {
        const char* reason = stbi_failure_reason();
        return unreadable(reason ? reason : "the image can't be decoded");
    }
    Bgra out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    auto bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    out.pixels.assign(data.get(), data.get() + bytes);
    for (std::size_t i = 0; i + 3 < bytes; i += 4) std::swap(out.pixels[i], out.pixels[i + 2]);
    return out;
}

std::optional<ui::Image> thumbnail_of(const Bgra& image) {
    if (image.width == 0 || image.height == 0) return std::nullopt;
    auto made =
        ui::Image::from_bgra(image.pixels, static_cast<int>(image.width), static_cast<int>(image.height));
    if (!made) return std::nullopt;
    return std::move(*made);
}

const std::string* picture_of(const tolvane::engine::jobs::NewNote& note) {
    using NewNote = tolvane::engine::jobs::NewNote;
    if (const auto* p = note.get_if<NewNote::Preview>()) return &p->png;
    if (const auto* d = note.get_if<NewNote::Design>()) return &d->png;
    return nullptr;
}

}  // namespace tolvane_board::feedback_draft
