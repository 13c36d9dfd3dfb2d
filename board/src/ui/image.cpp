#include "ui/image.hpp"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <algorithm>

namespace tolvane_board::ui {

Bounds fit_image(Size image, const Bounds& box, ObjectFit fit) {
    if (fit == ObjectFit::Fill || image.empty() || box.empty()) return box;
    float sx = box.size.width / image.width, sy = box.size.height / image.height;
    float k = fit == ObjectFit::Contain ? std::min(sx, sy) : std::max(sx, sy);
    Size drawn{image.width * k, image.height * k};
    Point origin{box.origin.x + (box.size.width - drawn.width) / 2,
                 box.origin.y + (box.size.height - drawn.height) / 2};
    return {origin, drawn};
}

std::string ImageError::text() const {
    switch (kind) {
        case Kind::Unreadable:
            return "can't read the image " + source;
        case Kind::NotAnImage:
            return source == "memory" ? "the data is not an image in a known format"
                                      : "the file " + source + " is not an image in a known format";
        case Kind::BadPixels:
            return "the pixels do not fill the image's width and height";
    }
    return "can't read the image " + source;
}

Image::Image(QImage image)
    : image_(std::make_shared<const QImage>(
          std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied))) {}

int Image::width() const {
    return image_->width();
}
int Image::height() const {
    return image_->height();
}

std::expected<Image, ImageError> Image::from_bgra(std::span<const std::uint8_t> bgra, int width, int height) {
    if (width <= 0 || height <= 0 ||
        bgra.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return std::unexpected(ImageError{ImageError::Kind::BadPixels, "memory"});
    }
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row =
            bgra.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
            out[x] = qRgba(px[2], px[1], px[0], px[3]);
        }
    }
    return Image(std::move(image));
}

std::expected<Image, ImageError> Image::decode(std::span<const std::uint8_t> bytes) {
    QImage image;
    if (bytes.empty() ||
        !image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()))) {
        return std::unexpected(ImageError{ImageError::Kind::NotAnImage, "memory"});
    }
    return Image(std::move(image));
}

std::expected<Image, ImageError> Image::load(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(ImageError{ImageError::Kind::Unreadable, path.string()});
    QByteArray data = file.readAll();
    QImage image;
    if (data.isEmpty() || !image.loadFromData(data)) {
        return std::unexpected(ImageError{ImageError::Kind::NotAnImage, path.string()});
    }
    return Image(std::move(image));
}

}  // namespace tolvane_board::ui
