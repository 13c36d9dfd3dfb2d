/*
 * Parses SVG text into a Qt renderer held behind a shared pointer, then paints it into images
 * where the drawing supplies only alpha and the tint supplies the colour.
 */
#include "ui/svg.hpp"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace tolvane_board::ui {

struct SvgDocument::Impl {
    std::unique_ptr<QSvgRenderer> renderer;  // rendering is not const in Qt's eyes
    Size size;                               // its view box's, asked for by every paint of it
};

std::expected<SvgDocument, SvgError> SvgDocument::parse(std::string_view svg) {
    auto impl = std::make_shared<Impl>();
    impl->renderer =
        std::make_unique<QSvgRenderer>(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
    if (!impl->renderer->isValid()) return std::unexpected(SvgError{});
    const QRectF box = impl->renderer->viewBoxF();
    impl->size = {static_cast<float>(box.width()), static_cast<float>(box.height())};
    SvgDocument document;
    document.impl_ = std::move(impl);
    return document;
}

Size SvgDocument::size() const {
    return impl_->size;
}

// Copies share one Impl and so give the same address; documents alive at the same time give
// different ones.
std::uintptr_t SvgDocument::id() const {
    return reinterpret_cast<std::uintptr_t>(impl_.get());
}

QImage SvgDocument::raster(int width, int height, Color tint) const {
    // A side of 0 or less becomes 1, because a QImage without pixels is null and cannot be painted
    // on.
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    impl_->renderer->render(&painter, QRectF(0, 0, image.width(), image.height()));
    // Keep the drawing's coverage and opacity, take the tint's colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn multiplies the tint by the alpha already there: a part at opacity 0.3 under a tint
    // of alpha 0.5 ends at 0.15.
    painter.fillRect(image.rect(), QColor::fromRgbF(tint.r, tint.g, tint.b, tint.a));
    painter.end();
    return image;
}

}  // namespace tolvane_board::ui
