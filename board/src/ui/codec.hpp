#pragma once

// The bounded image codec: every decode of bytes from outside the board (screencast frames, pictures kept
// on disk, design drawings, screenshots) goes through here, so a hostile or broken file costs an error and
// bounded memory, never a crash or an allocation its header alone asked for.
//
//     auto size = codec::dimensions(bytes);      // from the header, nothing decoded
//     auto pixels = codec::decode(bytes);         // PNG or JPEG, told by its signature
//     auto png = codec::encode_png(*pixels);
//
// Limits: a PNG's pixels may take at most 512 MiB (width × height × 4); a JPEG at most 16384 × 16384
// pixels and at most 100 scans (a progressive JPEG can otherwise make the decoder work without end). A
// decode that would pass a limit stops there with an error.
//
// Pixels come out as BGRA: four bytes a pixel in the order blue, green, red, alpha, straight (not
// premultiplied) alpha, rows from the top with no padding. A JPEG's alpha is 255.
//
// Safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane_board::ui::codec {

inline constexpr std::uint64_t PNG_MAX_PIXEL_BYTES = 512ull << 20;
inline constexpr std::uint32_t JPEG_MAX_SIDE = 16384;
inline constexpr int JPEG_MAX_SCANS = 100;

enum class Format { Png, Jpeg };

// Decoded pixels (see above).
struct Bgra {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4 bytes
    friend bool operator==(const Bgra&, const Bgra&) = default;
};

struct Dimensions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(Dimensions, Dimensions) = default;
};

struct CodecError {
    enum class Kind {
        NotAnImage,    // neither PNG nor JPEG
        Damaged,       // the decoder gave up: truncated or broken data
        TooLarge,      // past the pixel limit
        TooManyScans,  // a JPEG of more than 100 scans
        Unreadable,    // a file that can't be read
        BadPixels,     // to encode: pixels that do not fill width × height
    };
    Kind kind;
    std::string detail;  // the decoder's reason, the size, or the path
    // "the image is too large (16385 × 1 pixels)", "the PNG is damaged: Not enough image data", …
    std::string text() const;
    friend bool operator==(const CodecError&, const CodecError&) = default;
};

// The format its first bytes announce; none for neither.
std::optional<Format> sniff(std::span<const std::uint8_t> bytes);
std::optional<Format> sniff(std::string_view bytes);

// Width and height from the header alone.
[[nodiscard]] std::expected<Dimensions, CodecError> dimensions(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<Dimensions, CodecError> dimensions(std::string_view bytes);

// PNG or JPEG, told by the signature.
[[nodiscard]] std::expected<Bgra, CodecError> decode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<Bgra, CodecError> decode(std::string_view bytes);
// Only that format: anything else is NotAnImage.
[[nodiscard]] std::expected<Bgra, CodecError> decode_png(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<Bgra, CodecError> decode_jpeg(std::span<const std::uint8_t> bytes);
// Reads a file (PNG or JPEG) and decodes it.
[[nodiscard]] std::expected<Bgra, CodecError> read_file(const std::filesystem::path& path);

// An 8-bit RGBA PNG with the default settings; the bytes of the file.
[[nodiscard]] std::expected<std::string, CodecError> encode_png(const Bgra& image);

}  // namespace tolvane_board::ui::codec
