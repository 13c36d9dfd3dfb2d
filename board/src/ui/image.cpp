/*
 * Fits images into boxes and turns files, encoded bytes or raw BGRA pixels into images that hold
 * one shared, read-only QImage. What the codec returns, picture or error, passes through
 * from_codec; good pixels go on to from_bgra, which checks them and builds the QImage. Loading
 * with a cover size adds a step on each side of the decode: a target size is chosen before it, and
 * what is still too large is scaled down after it. Failures come back as ImageError values, which
 * can be worded with their source or without it.
 */
#include "ui/image.hpp"

#include <QImage>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ui/codec.hpp"

namespace tolvane_board::ui {

// The smaller of the two side ratios keeps the whole image inside the box, the larger leaves no
// gap. A 200 × 100 image in a 100 × 100 box has ratios 0.5 and 1: Contain gives 100 × 50 at y 25,
// Cover gives 200 × 100 at x -50. An empty image or box returns the box itself, before the
// divisions.
Bounds fit_image(Size image, const Bounds& box, ObjectFit fit) {
    if (fit == ObjectFit::Fill || image.empty() || box.empty()) return box;
    float sx = box.size.width / image.width, sy = box.size.height / image.height;
    float k = fit == ObjectFit::Contain ? std::min(sx, sy) : std::max(sx, sy);
    Size drawn{image.width * k, image.height * k};
    Point origin{box.origin.x + (box.size.width - drawn.width) / 2,
                 box.origin.y + (box.size.height - drawn.height) / 2};
    return {origin, drawn};
}

std::string ImageError::in_place() const {
    switch (kind) {
        case Kind::Unreadable:
            return "can't read the image";
        case Kind::NotAnImage:
            return "the file is not an image in a known format";
        case Kind::BadPixels:
            return "the pixels do not fill the image's width and height";
        case Kind::Undecodable:
            return "the image can't be shown: " + reason;
    }
    return "can't read the image";
}

std::string ImageError::text() const {
    switch (kind) {
        case Kind::Unreadable:
            return "can't read the image " + source;
        case Kind::NotAnImage:
            // Bytes from memory have no path to name, so the sentence is worded without one.
            return source == "memory" ? "the data is not an image in a known format"
                                      : "the file " + source + " is not an image in a known format";
        case Kind::BadPixels:
            return "the pixels do not fill the image's width and height";
        case Kind::Undecodable:
            return source == "memory" ? reason : "the image " + source + " can't be shown: " + reason;
    }
    return "can't read the image " + source;
}

// Taken by value and moved on, so that Qt can convert the pixels in place where the formats and
// sharing allow it.
Image::Image(QImage image)
    : image_(std::make_shared<const QImage>(
          std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied))) {}

// Goes to the private constructor, since the public one would convert the pixels to premultiplied
// ARGB.
Image Image::opaque(QImage image) {
    return Image(std::make_shared<const QImage>(std::move(image).convertToFormat(QImage::Format_RGB32)));
}

// Both held formats take 4 bytes a pixel, so 100 × 50 pixels count 20,000. ImageCache adds these
// up for its budget.
std::size_t Image::bytes() const {
    return image_ ? static_cast<std::size_t>(image_->sizeInBytes()) : 0;
}

int Image::width() const {
    return image_->width();
}
int Image::height() const {
    return image_->height();
}

std::vector<std::uint8_t> Image::bgra() const {
    if (!image_ || image_->isNull() || image_->width() <= 0 || image_->height() <= 0) return {};
    // The held pixels may be premultiplied or opaque; converting to straight ARGB first lets one
    // loop serve both. Colour rounded away under a low alpha does not come back.
    QImage straight = image_->convertToFormat(QImage::Format_ARGB32);
    if (straight.isNull()) return {};
    const int width = straight.width(), height = straight.height();
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> out(stride * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // qBlue and the others work on the pixel as a word value, so the bytes come out in the
        // same order whatever the machine's endianness.
        const auto* in = reinterpret_cast<const QRgb*>(straight.constScanLine(y));
        std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            row[x * 4 + 0] = static_cast<std::uint8_t>(qBlue(in[x]));
            row[x * 4 + 1] = static_cast<std::uint8_t>(qGreen(in[x]));
            row[x * 4 + 2] = static_cast<std::uint8_t>(qRed(in[x]));
            row[x * 4 + 3] = static_cast<std::uint8_t>(qAlpha(in[x]));
        }
    }
    return out;
}

std::expected<Image, ImageError> Image::from_bgra(std::span<const std::uint8_t> bgra, int width, int height) {
    // The signs are checked before the casts, which would turn a negative side into a huge one.
    // The product is taken in size_t because 50,000 × 50,000 × 4 is 10,000,000,000, more than a
    // 32-bit int holds.
    if (width <= 0 || height <= 0 ||
        bgra.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return std::unexpected(ImageError{ImageError::Kind::BadPixels, "memory", {}});
    }
    QImage image(width, height, QImage::Format_ARGB32);
    // Qt gives a null image when it can't allocate the size; it has no rows to write to.
    if (image.isNull()) return std::unexpected(ImageError{ImageError::Kind::BadPixels, "memory", {}});
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = bgra.data() + static_cast<std::size_t>(y) * stride;
        if constexpr (std::endian::native == std::endian::little) {
            // ARGB32 is a 32-bit word a pixel: in memory, blue, green, red, alpha.
            std::memcpy(image.scanLine(y), row, stride);
        } else {
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
                // qRgba takes red, green, blue, alpha, hence the indices 2, 1, 0, 3.
                out[x] = qRgba(px[2], px[1], px[0], px[3]);
            }
        }
    }
    return Image(std::move(image));
}

namespace {

// Codec errors without a kind of their own here become Undecodable, with the codec's sentence as
// the reason. `source` goes into the error alone; a picture does not keep it.
std::expected<Image, ImageError> from_codec(std::expected<codec::Bgra, codec::CodecError> decoded,
                                            const std::string& source) {
    if (!decoded) {
        const codec::CodecError& e = decoded.error();
        switch (e.kind) {
            case codec::CodecError::Kind::Unreadable:
                return std::unexpected(ImageError{ImageError::Kind::Unreadable, source, {}});
            case codec::CodecError::Kind::NotAnImage:
                return std::unexpected(ImageError{ImageError::Kind::NotAnImage, source, {}});
            case codec::CodecError::Kind::NotAFile:
                return std::unexpected(
                    ImageError{ImageError::Kind::Undecodable, source, "it is not a regular file"});
            default:
                return std::unexpected(ImageError{ImageError::Kind::Undecodable, source, e.text()});
        }
    }
    // The decoded pixels go as soon as the image has its own copy.
    codec::Bgra pixels = std::move(*decoded);
    return Image::from_bgra(pixels.pixels, static_cast<int>(pixels.width), static_cast<int>(pixels.height));
}

// The size a picture of `picture` pixels is painted at in `box` (device pixels) when its shape is the box's
// to within a pixel's rounding: then, fitted to contain or to cover, it lands on the same whole pixels, and
// pixels of that size are painted as they are rather than resampled as a frame paints them. None where the
// two fits part, or where the picture is no larger.
std::optional<codec::Dimensions> painted_whole(codec::Dimensions picture, Size box) {
    // A 400 × 300 picture in a 100 × 75 box is contained at 100 × 75, and both fits of that size
    // land on it, so it is the answer. In a 100 × 80 box it is contained at 100 × 75 too, but
    // covering then needs about 107 × 80, so there is none.
    const Bounds in{{0, 0}, box};
    const Bounds contained = fit_image(
        {static_cast<float>(picture.width), static_cast<float>(picture.height)}, in, ObjectFit::Contain);
    const long width = std::lround(contained.size.width), height = std::lround(contained.size.height);
    // A very thin picture can round to nothing: 1000 × 1 in a 100 × 100 box gets a height of 0.1,
    // which rounds to 0.
    if (width <= 0 || height <= 0 || width > picture.width || height > picture.height) return std::nullopt;
    if (width == picture.width && height == picture.height) return std::nullopt;
    const Size pixels{static_cast<float>(width), static_cast<float>(height)};
    for (ObjectFit fit : {ObjectFit::Contain, ObjectFit::Cover}) {
        const Bounds drawn = fit_image(pixels, in, fit);
        if (std::lround(drawn.size.width) != width || std::lround(drawn.size.height) != height)
            return std::nullopt;
    }
    return codec::Dimensions{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace

std::expected<Image, ImageError> Image::decode(std::span<const std::uint8_t> bytes) {
    return from_codec(codec::decode(bytes), "memory");
}

std::expected<Image, ImageError> Image::load(const std::filesystem::path& path, std::optional<Size> cover) {
    std::optional<codec::Dimensions> wanted;
    // A cover with a side of zero or less counts as no cover. Sides are rounded up, 99.2 to 100,
    // so that the picture does not fall short of the box.
    if (cover && cover->width > 0 && cover->height > 0)
        wanted = codec::Dimensions{static_cast<std::uint32_t>(std::ceil(cover->width)),
                                   static_cast<std::uint32_t>(std::ceil(cover->height))};
    if (!wanted) return from_codec(codec::read_file(path), path.string());
    // The bytes are read once and used twice, for the picture's dimensions and then for the
    // decode. If the dimensions can't be had, `whole` stays empty and the decode reports what is
    // wrong.
    auto bytes = codec::read_bytes(path);
    if (!bytes) return from_codec(std::unexpected(bytes.error()), path.string());
    // A picture of its box's shape comes at the size it is painted at, here on the caller's thread rather
    // than resampled by the frame that first paints it; any other at the least that covers the box.
    std::optional<codec::Dimensions> whole;
    if (auto size = codec::dimensions(*bytes)) whole = painted_whole(*size, *cover);
    auto image =
        from_codec(whole ? codec::decode_to(*bytes, *whole) : codec::decode(*bytes, wanted), path.string());
    if (!image) return image;
    // What the codec could not reduce itself (a JPEG comes at the nearest of its scales) is scaled down the
    // rest of the way.
    const codec::Dimensions decoded{static_cast<std::uint32_t>(image->width()),
                                    static_cast<std::uint32_t>(image->height())};
    std::optional<codec::Dimensions> to = whole;
    if (to && *to == decoded) return image;
    // Scaling here must not enlarge: a target larger than the decoded picture on either side is
    // given up for the size that covers the box.
    if (!to || to->width > decoded.width || to->height > decoded.height)
        to = codec::covering(decoded, *wanted);
    if (!to) return image;
    // `to` already has both sides worked out, so the ratio is ignored; keeping it could move a
    // side off the chosen pixel count.
    QImage scaled = image->qimage().scaled(static_cast<int>(to->width), static_cast<int>(to->height),
                                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A failed scaling is not an error: the larger decoded picture still paints, at the cost of
    // more memory.
    if (scaled.isNull()) return image;
    return Image(std::move(scaled));
}

}  // namespace tolvane_board::ui
