// The bounded image codec: screenshots, screencast frames and drawings. A picture that decodes is encoded
// and decoded again to the same pixels; wanted at half its size, a PNG comes at the size that covers that.
#include "ui/codec.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace codec = tolvane_board::ui::codec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    (void)codec::sniff(bytes);
    auto size_told = codec::dimensions(bytes);
    // Within the codec's limits, a header may still ask for a picture far larger than a run affords.
    if (size_told && static_cast<std::uint64_t>(size_told->width) * size_told->height > 4096u * 4096u)
        return 0;
    if (size_told) {
        const codec::Dimensions half{std::max(1u, size_told->width / 2), std::max(1u, size_told->height / 2)};
        if (auto small = codec::decode(bytes, half)) {
            if (small->pixels.size() != std::size_t{small->width} * small->height * 4) __builtin_trap();
            const codec::Dimensions got{small->width, small->height};
            if (codec::sniff(bytes) == codec::Format::Png &&
                got != codec::covering(*size_told, half).value_or(*size_told))
                __builtin_trap();  // not the size asked for
        }
    }
    auto pixels = codec::decode(bytes);
    if (!pixels) return 0;
    auto png = codec::encode_png(*pixels);
    if (!png) return 0;
    auto again = codec::decode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
    if (!again || again->pixels != pixels->pixels) __builtin_trap();  // what was encoded is not decoded back
    return 0;
}
