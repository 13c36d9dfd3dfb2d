#pragma once

// The bounded image codec: every decode of bytes from outside the board (screencast frames, pictures kept
// on disk, design drawings, screenshots) goes through here, so a hostile or broken file costs an error and
// bounded memory, never a crash or an allocation its header alone asked for.
//
//     auto size = codec::dimensions(bytes);      // from the header, nothing decoded
//     auto pixels = codec::decode(bytes);         // PNG or JPEG, told by its signature
//     auto png = codec::encode_png(*pixels);
//
// Limits, what the largest screenshot needs (a whole page 4000 px high at scale 2, a wide screen at scale
// 2) and no more: at most 8192 pixels a side and 8192 × 4096 pixels in all (128 MiB decoded), told from
// the header before anything is allocated; a JPEG of at most 100 scans (a progressive JPEG can otherwise
// make the decoder work without end); a file of at most 64 MiB, and only a regular file, opened without
// blocking (a named pipe or a device in a picture's place never holds the reader). A decode that would
// pass a limit stops there with an error.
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

inline constexpr std::uint32_t MAX_SIDE = 8192;
inline constexpr std::uint64_t MAX_PIXELS = 8192ull * 4096;
inline constexpr int JPEG_MAX_SCANS = 100;
inline constexpr std::uint64_t MAX_FILE_BYTES = 64ull << 20;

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
        TooLarge,      // past the pixel limit, or a file past its limit
        TooManyScans,  // a JPEG of more than 100 scans
        Unreadable,    // a file that can't be read
        NotAFile,      // a folder, a pipe or a device where a picture's file should be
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

// The least size a picture of `picture` pixels is reduced to, keeping its shape, so that it still covers
// `cover`: one side as wanted, the other rounded up. None when the picture is no larger than that.
std::optional<Dimensions> covering(Dimensions picture, Dimensions cover);

// PNG or JPEG, told by the signature. With `cover`, the picture is wanted only that large, so a small
// picture of a large one never costs the large one's memory: a PNG comes reduced to `covering` as its rows
// are read (each pixel the mean of what it covers, so a picture of the limit's size is never held whole
// unless it is interlaced); a JPEG is decoded at the smallest of its scales (1/8 to 1) whose pixels still
// cover that size.
[[nodiscard]] std::expected<Bgra, CodecError> decode(std::span<const std::uint8_t> bytes,
                                                     std::optional<Dimensions> cover = std::nullopt);
[[nodiscard]] std::expected<Bgra, CodecError> decode(std::string_view bytes,
                                                     std::optional<Dimensions> cover = std::nullopt);
// A picture larger than `to` on both sides reduced to exactly `to` rather than to what covers a size: for
// a box of the picture's shape, the whole pixels it is painted at. A PNG comes so as its rows are read; a
// JPEG at the smallest of its scales whose pixels cover `to`, the rest left to the caller. A picture no
// larger comes whole.
[[nodiscard]] std::expected<Bgra, CodecError> decode_to(std::span<const std::uint8_t> bytes, Dimensions to);
[[nodiscard]] std::expected<Bgra, CodecError> decode_to(std::string_view bytes, Dimensions to);
// Only that format: anything else is NotAnImage.
[[nodiscard]] std::expected<Bgra, CodecError> decode_png(std::span<const std::uint8_t> bytes,
                                                         std::optional<Dimensions> cover = std::nullopt);
[[nodiscard]] std::expected<Bgra, CodecError> decode_jpeg(std::span<const std::uint8_t> bytes,
                                                          std::optional<Dimensions> cover = std::nullopt);
// Reads a regular file (PNG or JPEG) and decodes it.
[[nodiscard]] std::expected<Bgra, CodecError> read_file(const std::filesystem::path& path,
                                                        std::optional<Dimensions> cover = std::nullopt);
// The file's bytes, under the same rules (a regular file of at most MAX_FILE_BYTES, opened without
// blocking).
[[nodiscard]] std::expected<std::string, CodecError> read_bytes(const std::filesystem::path& path);
// Width and height from a file's header (within its first 64 KiB), under the same rules.
[[nodiscard]] std::expected<Dimensions, CodecError> file_dimensions(const std::filesystem::path& path);

// An 8-bit RGBA PNG with the default settings; the bytes of the file.
[[nodiscard]] std::expected<std::string, CodecError> encode_png(const Bgra& image);

}  // namespace tolvane_board::ui::codec
