#pragma once

// A frame painted into an image instead of a window: for tests that compare pixels, and for PNGs to look
// at. The image has `scale` device pixels per logical pixel, as a window on a screen of that scale would.

#include <cstdint>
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
namespace detail {
struct Leftover;
}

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

// Paints a frame of `size` logical pixels over `clear`, into an image of its own.
RenderedFrame render_to_image(Size size, float scale, const std::function<void(Painter&)>& paint,
                              Color clear = TRANSPARENT);

// The image one frame after another is painted into, as a window's back buffer: kept while its size stays
// the same, so a frame costs no new image and none of the fresh memory behind it. A frame is painted over
// `clear`, which it hides where it paints an opaque fill over the whole image first.
class FrameBuffer {
  public:
    FrameBuffer();
    ~FrameBuffer();
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    // A frame of `width` by `height` device pixels, at `scale` device pixels per logical pixel. The image
    // returned holds it until the next paint; it has the scale as its device pixel ratio.
    const QImage& paint(int width, int height, float scale, const std::function<void(Painter&)>& paint,
                        Color clear = TRANSPARENT);
    // A frame of `size` logical pixels, sized in device pixels as `render_to_image` sizes it.
    const QImage& paint(Size size, float scale, const std::function<void(Painter&)>& paint,
                        Color clear = TRANSPARENT);

    // Paints again, over the frame the image holds, only the device pixels of `area` (logical pixels,
    // widened to whole pixels at the frame's scale): they are cleared to `clear` and painted with
    // everything outside them clipped away, for a frame whose paint changed only there. False, painting
    // nothing, where no frame was painted yet, or where the scale puts no grid of whole logical pixels
    // on whole device pixels (a scale that is no multiple of a quarter).
    bool repaint(const Bounds& area, const std::function<void(Painter&)>& paint, Color clear = TRANSPARENT);

    // Which paint the image holds: a number of its own for each, never given twice; 0 before the first.
    std::uint64_t painted() const { return painted_; }
    int width() const;
    int height() const;
    float scale() const { return scale_; }
    // The image the last paint left.
    const QImage& image() const { return *image_; }

    // The last frame painted, as one that outlives the next paint.
    RenderedFrame frame() const;

  private:
    std::unique_ptr<QImage> image_;
    float scale_ = 1;
    std::uint64_t painted_ = 0;
    // What the last frame left on the image: the next frame's fill of the whole image in its colour, or
    // its clear to that colour, need only be made where it painted since.
    std::unique_ptr<detail::Leftover> leftover_;
};

}  // namespace tolvane_board::ui
