#pragma once
// Pictures for the board's tests as real PNG files would hold them, made by the UI layer's own encoder.

#include <cstdint>
#include <string>

#include "ui/codec.hpp"

namespace board_test {

// A PNG of `width` × `height` pixels of one dark colour whose red is `red`, so that pictures made with
// different values tell apart by any one pixel.
inline std::string solid_png(std::uint8_t red, std::uint32_t width, std::uint32_t height) {
    tolvane_board::ui::codec::Bgra image{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), {0x30, 0x30, red, 0xff});
    return tolvane_board::ui::codec::encode_png(image).value();
}

}  // namespace board_test
