#include "ui/render.hpp"

#include <QImage>
#include <QPainter>
#include <cmath>

#include "ui/paint.hpp"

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

RenderedFrame render_to_image(Size size, float scale, const std::function<void(Painter&)>& paint,
                              Color clear) {
    int width = std::max(1, static_cast<int>(std::lround(size.width * scale)));
    int height = std::max(1, static_cast<int>(std::lround(size.height * scale)));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgbF(clear.r, clear.g, clear.b, clear.a));
    {
        QPainter qpainter(&image);
        Painter painter(qpainter, scale);
        paint(painter);
    }
    image.setDevicePixelRatio(scale);
    return RenderedFrame(std::move(image), scale);
}

}  // namespace tolvane_board::ui
