#pragma once

#include <QImage>

#include "ui/render.hpp"

namespace tolvane_board::testing {

// How many pixels two pictures differ in; pictures of different sizes differ everywhere.
inline int differing_pixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height() + 1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    }
    return n;
}

inline int differing_pixels(const ui::RenderedFrame& a, const ui::RenderedFrame& b) {
    return differing_pixels(a.qimage(), b.qimage());
}

}  // namespace tolvane_board::testing
