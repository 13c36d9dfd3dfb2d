#pragma once

// Raster images: decoded from a file's bytes or a path (PNG or JPEG, through the bounded codec of
// ui/codec.hpp, never Qt's loaders), or made from BGRA pixels in memory; and how one is fitted into a box.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/geometry.hpp"

class QImage;

namespace tolvane_board::ui {

enum class ObjectFit {
    Contain,  // all of the image, as large as fits, centred
    Cover,    // the whole box, the image cut where it overflows, centred
    Fill,     // stretched to the box
};

// Where an image of `image` pixels lands in `box` under the fit. For Cover the result overflows the box;
// the painter clips it.
Bounds fit_image(Size image, const Bounds& box, ObjectFit fit);

struct ImageError {
    enum class Kind { Unreadable, NotAnImage, BadPixels, Undecodable };
    Kind kind;
    std::string source;  // a path, or "memory"
    std::string reason;  // for Undecodable: the codec's sentence ("the JPEG has more than 100 scans")
    std::string text() const;
    // The sentence shown in the picture's place: the place says which picture, so where it is kept (a
    // path inside the data directory) isn't told.
    std::string in_place() const;
};

// An immutable decoded image; copies share the pixels.
class Image {
  public:
    // `bgra` holds width × height pixels of four bytes in the order blue, green, red, alpha
    // (not premultiplied), rows from the top.
    [[nodiscard]] static std::expected<Image, ImageError> from_bgra(std::span<const std::uint8_t> bgra,
                                                                    int width, int height);
    // PNG or JPEG bytes, within the codec's limits.
    [[nodiscard]] static std::expected<Image, ImageError> decode(std::span<const std::uint8_t> bytes);
    // A file's picture; with `cover` (in device pixels), only as large as it takes to cover that size
    // (a thumbnail of a large screenshot keeps a thumbnail's pixels, not the screenshot's).
    [[nodiscard]] static std::expected<Image, ImageError> load(const std::filesystem::path& path,
                                                               std::optional<Size> cover = std::nullopt);

    int width() const;
    int height() const;
    // The pixels as width × height × 4 bytes of blue, green, red, alpha (straight), rows from the top;
    // empty for an image without pixels.
    std::vector<std::uint8_t> bgra() const;
    Size size() const { return {static_cast<float>(width()), static_cast<float>(height())}; }
    // What its pixels take in memory.
    std::size_t bytes() const;
    // Distinct for each decoded image, shared by copies: a cache key.
    std::uintptr_t id() const { return reinterpret_cast<std::uintptr_t>(image_.get()); }

    const QImage& qimage() const { return *image_; }
    // Held as premultiplied pixels.
    explicit Image(QImage image);
    // Pixels all of full alpha, held as opaque 32-bit ones (`QImage::Format_RGB32`): the painter copies
    // them into a frame rather than blending them.
    static Image opaque(QImage image);

  private:
    explicit Image(std::shared_ptr<const QImage> image) : image_(std::move(image)) {}
    std::shared_ptr<const QImage> image_;
};

}  // namespace tolvane_board::ui
