#pragma once
// Small PNG pictures made in memory, for the notes that carry one.

#include <stb/stb_image_write.h>

#include <cstdint>
#include <string>
#include <vector>

namespace board_test {

// A width × height PNG of RGBA pixels, all `rgba` (0xRRGGBBAA) but the top-left one, which is opaque black.
inline std::string png_of(int width, int height, std::uint32_t rgba) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height) * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = static_cast<std::uint8_t>(rgba >> 24);
        pixels[i + 1] = static_cast<std::uint8_t>(rgba >> 16);
        pixels[i + 2] = static_cast<std::uint8_t>(rgba >> 8);
        pixels[i + 3] = static_cast<std::uint8_t>(rgba);
    }
    pixels[0] = pixels[1] = pixels[2] = 0;
    pixels[3] = 255;
    std::string out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                       static_cast<std::size_t>(size));
        },
        &out, width, height, 4, pixels.data(), width * 4);
    return out;
}

}  // namespace board_test
