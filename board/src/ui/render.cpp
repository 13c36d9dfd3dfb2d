#include "ui/render.hpp"

#include <QImage>
#include <QPainter>
#include <cmath>

#include "ui/paint.hpp"
#include "ui/paint_grounds.hpp"

namespace tolvane_board::ui {

RenderedFrame::RenderedFrame(QImage image, float scale)
    : image_(std::make_shared<const QImage>(std::move(image))), scale_(scale) {}

int RenderedFrame::width() const {
    return image_->width();
}
int RenderedFrame::height() const {
    return image_->height();
}

Color RenderedFrame::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= image_->width() || y >= image_->height()) return TRANSPARENT;
    QColor c = image_->pixelColor(x, y);  // unpremultiplied
    return {static_cast<float>(c.redF()), static_cast<float>(c.greenF()), static_cast<float>(c.blueF()),
            static_cast<float>(c.alphaF())};
}

Color RenderedFrame::at(float x, float y) const {
    return pixel(static_cast<int>(std::floor((x + 0.5f) * scale_)),
                 static_cast<int>(std::floor((y + 0.5f) * scale_)));
}

std::expected<void, std::string> RenderedFrame::save_png(const std::filesystem::path& path) const {
    if (!image_->save(QString::fromStdString(path.string()), "PNG")) {
        return std::unexpected("can't write the image " + path.string());
    }
    return {};
}

namespace {

int device_pixels(float logical, float scale) {
    return std::max(1, static_cast<int>(std::lround(logical * scale)));
}

}  // namespace

RenderedFrame render_to_image(Size size, float scale, const std::function<void(Painter&)>& paint,
                              Color clear) {
    FrameBuffer buffer;
    buffer.paint(size, scale, paint, clear);
    return buffer.frame();
}

FrameBuffer::FrameBuffer()
    : image_(std::make_unique<QImage>()), leftover_(std::make_unique<detail::Leftover>()) {}
FrameBuffer::~FrameBuffer() = default;

const QImage& FrameBuffer::paint(int width, int height, float scale,
                                 const std::function<void(Painter&)>& paint, Color clear) {
    width = std::max(1, width);
    height = std::max(1, height);
    if (image_->width() != width || image_->height() != height) {
        *image_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        leftover_->colour.reset();
    } else {
        // The painter lays out device pixels itself: a ratio left on the image from the last frame would
        // scale the frame a second time.
        image_->setDevicePixelRatio(1);
    }
    {
        Painter painter(*image_, scale, clear, *leftover_);
        paint(painter);
    }
    image_->setDevicePixelRatio(scale);
    scale_ = scale;
    return *image_;
}

const QImage& FrameBuffer::paint(Size size, float scale, const std::function<void(Painter&)>& paint,
                                 Color clear) {
    return this->paint(device_pixels(size.width, scale), device_pixels(size.height, scale), scale, paint,
                       clear);
}

RenderedFrame FrameBuffer::frame() const {
    return RenderedFrame(*image_, scale_);
}

}  // namespace tolvane_board::ui
