#pragma once
// One note of a task's unsent feedback batch, and the decoding of a note's picture into the pixels the
// UI toolkit shows.
//
//     auto drawn = as_drawn(note.png);           // BGRA pixels, or "can't read the PNG: …"
//     DraftNote draft{note, thumbnail_of(*drawn)};

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/notes.hpp"
#include "ui/image.hpp"

namespace tolvane_board::feedback_draft {

// width × height pixels of blue, green, red, alpha, rows from the top.
struct Bgra {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// A draft note: the note the engine will be given, with the picture shown in the note lists when the
// note's picture was cut from a selection.
struct DraftNote {
    tolvane::engine::jobs::NewNote note;
    std::optional<ui::Image> thumbnail = {};
};

// Decodes PNG bytes into BGRA pixels; "can't read the PNG: {}" with the decoder's reason.
[[nodiscard]] std::expected<Bgra, std::string> as_drawn(std::string_view png);

// The toolkit's image of decoded pixels (one frame at scale 1); none for an image without pixels.
std::optional<ui::Image> thumbnail_of(const Bgra& image);

// The picture bytes a note carries: those of Preview and Design notes; none for the other kinds.
const std::string* picture_of(const tolvane::engine::jobs::NewNote& note);

}  // namespace tolvane_board::feedback_draft
