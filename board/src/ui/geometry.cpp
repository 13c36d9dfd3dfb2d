/*
 * Builds, inverts and applies the affine maps used for rotated drawing, and prints points, sizes
 * and rectangles.
 */
#include "ui/geometry.hpp"

#include <cmath>
#include <ostream>

namespace tolvane_board::ui {

Affine Affine::rotation_about(Point centre, float radians) {
    const float cs = std::cos(radians), sn = std::sin(radians);
    // Shift the centre to the origin, rotate, shift back.
    return {
        cs, sn, -sn, cs, centre.x - cs * centre.x + sn * centre.y, centre.y - sn * centre.x - cs * centre.y};
}

Affine Affine::inverse() const {
    const float det = a * d - b * c;
    // A matrix that flattens the plane has no inverse; the identity is returned instead.
    if (det == 0) return {};
    const float ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
}

Bounds Affine::map_bounds(const Bounds& r) const {
    const Point corners[] = {map(r.origin), map(r.top_right()), map(r.bottom_left()), map(r.bottom_right())};
    // Starts from a real corner, not from zero, which would stretch the result to the origin.
    float l = corners[0].x, t = corners[0].y, rr = l, bb = t;
    for (const Point& p : corners) {
        l = std::min(l, p.x);
        t = std::min(t, p.y);
        rr = std::max(rr, p.x);
        bb = std::max(bb, p.y);
    }
    return Bounds::from_corners({l, t}, {rr, bb});
}

std::ostream& operator<<(std::ostream& out, Point p) {
    return out << "(" << p.x << ", " << p.y << ")";
}

std::ostream& operator<<(std::ostream& out, Size s) {
    return out << s.width << "x" << s.height;
}

std::ostream& operator<<(std::ostream& out, const Bounds& b) {
    return out << b.size << " at " << b.origin;
}

}  // namespace tolvane_board::ui
