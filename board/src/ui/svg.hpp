#pragma once

// SVG drawings (the icons): parsed once, drawn tinted. Tinting paints every part of the drawing in one
// colour and keeps each part's own opacity, so a part drawn at opacity 0.3 shows the tint at 0.3.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "ui/color.hpp"
#include "ui/geometry.hpp"

class QImage;

namespace tolvane_board::ui {

struct SvgError {
    std::string text() const { return "the drawing is not an SVG document Qt can read"; }
};

class SvgDocument {
  public:
    [[nodiscard]] static std::expected<SvgDocument, SvgError> parse(std::string_view svg);

    // The drawing's own size (its view box).
    Size size() const;
    // Distinct for each parsed document, shared by copies: a cache key.
    std::uintptr_t id() const;

    // The drawing at `width` × `height` device pixels, in `tint`, over transparency.
    QImage raster(int width, int height, Color tint) const;

    struct Impl;

  private:
    std::shared_ptr<const Impl> impl_;
};

}  // namespace tolvane_board::ui
