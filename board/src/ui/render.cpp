/*
 * Paints drawings in logical pixels into a QImage and reads pixels back. A full paint sizes the
 * image, runs the callback through a Painter and records the scale and a new paint number; repaint
 * relies on both to redo one area of that same frame. The leftover record passes from frame to
 * frame, so it must match what the image's pixels hold.
 */
#include "ui/render.hpp"

#include <QImage>
#include <QPainter>
#include <atomic>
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
    // With scale 2, x = 3 reads device column floor(3.5 * 2) = 7. Flooring, unlike a cast alone,
    // sends x = -0.75 to column -1, which is outside, rather than to column 0.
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

// One atomic counter serves the buffers of the whole program, so numbers from two buffers never
// match. It starts at 1, as 0 means nothing painted.
std::uint64_t next_paint() {
    static std::atomic<std::uint64_t> paints{0};
    return ++paints;
}

int device_pixels(float logical, float scale) {
    // 101 logical pixels at scale 1.25 are 126.25, so 126; a size of 0 still gives 1.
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
        // A new image's pixels are uninitialised, so nothing recorded of the old one holds. The
        // first paint comes here too: the empty image is 0 by 0.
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
    painted_ = next_paint();
    return *image_;
}

bool FrameBuffer::repaint(const Bounds& area, const std::function<void(Painter&)>& paint, Color clear) {
    if (painted_ == 0) return false;
    // Whole logical pixels in steps of `step` land on whole device pixels: the clip then cuts no pixel,
    // and every pixel cleared is painted again whole.
    float step = 0;
    for (float k : {1.0f, 2.0f, 4.0f}) {
        // Scale 1.25 gives 1.25, 2.5 and then 5, so the step is 4; scale 1.5 gets 2.
        if (std::abs(scale_ * k - std::round(scale_ * k)) < 1e-4f) {
            step = k;
            break;
        }
    }
    if (step == 0) return false;
    // At scale 1.25 with step 4, an area from 5 to 9 widens to 4 to 12, which is device pixels 5
    // to 14.
    const float left = std::floor(area.left() / step) * step, top = std::floor(area.top() / step) * step;
    const float right = std::ceil(area.right() / step) * step,
                bottom = std::ceil(area.bottom() / step) * step;
    // QRect's second corner is inclusive, hence the - 1.
    const QRect device = QRect(QPoint(static_cast<int>(std::lround(left * scale_)),
                                      static_cast<int>(std::lround(top * scale_))),
                               QPoint(static_cast<int>(std::lround(right * scale_)) - 1,
                                      static_cast<int>(std::lround(bottom * scale_)) - 1)) &
                         image_->rect();
    // The area lies off the image or is empty: no pixel changes, so the paint number stays.
    if (device.isEmpty()) return true;
    image_->setDevicePixelRatio(1);
    {
        QPainter clearing(image_.get());
        // Source replaces the pixels, alpha included; blending a transparent clear over them would
        // leave the old frame showing.
        clearing.setCompositionMode(QPainter::CompositionMode_Source);
        clearing.fillRect(device, QColor::fromRgbF(clear.r, clear.g, clear.b, clear.a));
    }
    {
        Painter painter(*image_, scale_);
        painter.push_clip(Bounds{{left, top}, {right - left, bottom - top}});
        paint(painter);
        painter.pop_clip();
    }
    // The next frame's clear over what this one left takes these pixels for painted on.
    leftover_->painted_over(device, image_->width(), image_->height());
    image_->setDevicePixelRatio(scale_);
    painted_ = next_paint();
    return true;
}

int FrameBuffer::width() const {
    return image_->width();
}
int FrameBuffer::height() const {
    return image_->height();
}

const QImage& FrameBuffer::paint(Size size, float scale, const std::function<void(Painter&)>& paint,
                                 Color clear) {
    return this->paint(device_pixels(size.width, scale), device_pixels(size.height, scale), scale, paint,
                       clear);
}

RenderedFrame FrameBuffer::frame() const {
    // The copy shares its pixels until the next paint writes to the image, when QImage detaches
    // it.
    return RenderedFrame(*image_, scale_);
}

}  // namespace tolvane_board::ui
