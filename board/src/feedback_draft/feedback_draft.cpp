#include "feedback_draft/feedback_draft.hpp"

#include <fmt/format.h>

#include <span>

#include "ui/codec.hpp"

namespace tolvane_board::feedback_draft {

std::expected<Bgra, std::string> as_drawn(std::string_view png) {
    // A kept file comes from disk: the codec bounds what its header can make the board allocate, and
    // takes a PNG and nothing else here.
    auto decoded =
        ui::codec::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    if (!decoded) {
        const bool not_png = decoded.error().kind == ui::codec::CodecError::Kind::NotAnImage;
        return std::unexpected(
            fmt::format("can't read the PNG: {}", not_png ? "not a PNG file" : decoded.error().text()));
    }
    return Bgra{decoded->width, decoded->height, std::move(decoded->pixels)};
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
