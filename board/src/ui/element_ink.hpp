#pragma once

// Ink helpers shared by the element kinds: how far an element's drawing reaches past its box.

#include <algorithm>
#include <span>

#include "ui/element.hpp"

namespace tolvane_board::ui::detail {

// Unlike `Bounds::united`, an empty rectangle still counts: an empty box's shadow or child ink is kept.
inline Bounds ink_union(const Bounds& a, const Bounds& b) {
    const float left = std::min(a.left(), b.left()), top = std::min(a.top(), b.top());
    const float right = std::max(a.right(), b.right()), bottom = std::max(a.bottom(), b.bottom());
    return {{left, top}, {right - left, bottom - top}};
}

// `ink` grown by the shadows of the box at `box`. A blurred shadow fades out over one and a half blur
// radii past its shape (its mask's margin), and lands on whole device pixels.
inline Bounds with_shadows(Bounds ink, const Bounds& box, std::span<const BoxShadow> shadows) {
    for (const BoxShadow& shadow : shadows)
        ink = ink_union(
            ink,
            box.translated(shadow.offset).dilated(1.5f * shadow.blur + std::max(0.0f, shadow.spread) + 1));
    return ink;
}

}  // namespace tolvane_board::ui::detail
