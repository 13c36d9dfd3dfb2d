#pragma once

// A frame painted into an image instead of a window: for tests that compare pixels, and for PNGs to look
// at. The image has `scale` device pixels per logical pixel, as a window on a screen of that scale would.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ui/color.hpp"
#include "ui/geometry.hpp"

class QImage;

namespace tolvane_board::ui {

class Painter;

class RenderedFrame {
  public:
    explicit RenderedFrame(QImage image, float scale);

    int width() const;   // device pixels
    int height() const;  // device pixels
    float scale() const { return scale_; }
    // One device pixel, not premultiplied; transparent outside the image.
    Color pixel(int x, int y) const;
    // The device pixel under the middle of a logical pixel.
    Color at(float x, float y) const;

    [[nodiscard]] std::expected<void, std::string> save_png(const std::filesystem::path& path) const;
    const QImage& qimage() const { return *image_; }

  private:
    std::shared_ptr<const QImage> image_;
    float scale_;
};

// Paints a frame of `size` logical pixels over `clear`.
RenderedFrame render_to_image(Size size, float scale, const std::function<void(Painter&)>& paint,
                              Color clear = TRANSPARENT);

}  // namespace tolvane_board::ui
