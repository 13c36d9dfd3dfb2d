// The bounded image codec: screenshots, screencast frames and drawings. A picture that decodes is encoded
// and decoded again to the same pixels.
#include "ui/codec.hpp"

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
    auto pixels = codec::decode(bytes);
    if (!pixels) return 0;
    auto png = codec::encode_png(*pixels);
    if (!png) return 0;
    auto again = codec::decode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
    if (!again || again->pixels != pixels->pixels) __builtin_trap();  // what was encoded is not decoded back
    return 0;
}
