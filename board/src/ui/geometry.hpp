#pragma once

// Plain geometry in logical pixels (device-independent; the window's scale factor is applied only when
// painting). Coordinates grow to the right and downwards, as the window's do.

#include <algorithm>
#include <iosfwd>

namespace tolvane_board::ui {

struct Point {
    float x = 0;
    float y = 0;

    friend constexpr Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
    friend constexpr Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
    friend constexpr Point operator*(Point a, float k) { return {a.x * k, a.y * k}; }
    constexpr Point& operator+=(Point o) { return *this = *this + o; }
    constexpr Point& operator-=(Point o) { return *this = *this - o; }
    friend constexpr bool operator==(Point, Point) = default;
};

struct Size {
    float width = 0;
    float height = 0;

    constexpr bool empty() const { return width <= 0 || height <= 0; }
    friend constexpr Size operator*(Size s, float k) { return {s.width * k, s.height * k}; }
    friend constexpr bool operator==(Size, Size) = default;
};

// An axis-aligned rectangle: its top-left corner and its size.
struct Bounds {
    Point origin;
    Size size;

    static constexpr Bounds from_corners(Point top_left, Point bottom_right) {
        return {top_left, {bottom_right.x - top_left.x, bottom_right.y - top_left.y}};
    }

    constexpr float left() const { return origin.x; }
    constexpr float top() const { return origin.y; }
    constexpr float right() const { return origin.x + size.width; }
    constexpr float bottom() const { return origin.y + size.height; }
    constexpr Point top_right() const { return {right(), top()}; }
    constexpr Point bottom_left() const { return {left(), bottom()}; }
    constexpr Point bottom_right() const { return {right(), bottom()}; }
    constexpr Point center() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }
    constexpr bool empty() const { return size.empty(); }

    // Half-open: a point on the right or bottom edge belongs to the neighbour, so adjacent boxes never
    // both claim it.
    constexpr bool contains(Point p) const {
        return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom();
    }
    constexpr bool intersects(const Bounds& o) const {
        return left() < o.right() && o.left() < right() && top() < o.bottom() && o.top() < bottom();
    }
    // The overlap of two rectangles; empty (zero size at the nearer corner) when they do not meet.
    constexpr Bounds intersect(const Bounds& o) const {
        float l = std::max(left(), o.left()), t = std::max(top(), o.top());
        float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        return {{l, t}, {std::max(0.0f, r - l), std::max(0.0f, b - t)}};
    }
    // The smallest rectangle holding both.
    constexpr Bounds united(const Bounds& o) const {
        if (empty()) return o;
        if (o.empty()) return *this;
        return from_corners({std::min(left(), o.left()), std::min(top(), o.top())},
                            {std::max(right(), o.right()), std::max(bottom(), o.bottom())});
    }
    constexpr Bounds translated(Point by) const { return {origin + by, size}; }
    // Grows by `d` on every side (shrinks when negative).
    constexpr Bounds dilated(float d) const {
        return {{origin.x - d, origin.y - d}, {size.width + 2 * d, size.height + 2 * d}};
    }
    friend constexpr bool operator==(const Bounds&, const Bounds&) = default;
};

// A rotation about a point followed by a shift, as a 2 × 3 matrix: x' = a x + c y + tx, y' = b x + d y + ty.
struct Affine {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    // Clockwise on screen (y points down) by `radians` about `centre`.
    static Affine rotation_about(Point centre, float radians);
    constexpr Point map(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // First `first`, then this.
    constexpr Affine after(const Affine& first) const {
        return {a * first.a + c * first.b,        b * first.a + d * first.b,
                a * first.c + c * first.d,        b * first.c + d * first.d,
                a * first.tx + c * first.ty + tx, b * first.tx + d * first.ty + ty};
    }
    Affine inverse() const;
    // The smallest axis-aligned rectangle holding the mapped corners of `b`.
    Bounds map_bounds(const Bounds& b) const;
    friend constexpr bool operator==(const Affine&, const Affine&) = default;
};

// Four values, one per side, in the order CSS writes them.
template <typename T>
struct Edges {
    T top{};
    T right{};
    T bottom{};
    T left{};

    static constexpr Edges all(T v) { return {v, v, v, v}; }
    static constexpr Edges symmetric(T vertical, T horizontal) {
        return {vertical, horizontal, vertical, horizontal};
    }
    friend constexpr bool operator==(const Edges&, const Edges&) = default;
};

// Four values, one per corner, clockwise from the top left.
template <typename T>
struct Corners {
    T top_left{};
    T top_right{};
    T bottom_right{};
    T bottom_left{};

    static constexpr Corners all(T v) { return {v, v, v, v}; }
    friend constexpr bool operator==(const Corners&, const Corners&) = default;
};

// Shrinks a rectangle by per-side amounts (padding, border), never below zero size.
constexpr Bounds inset_by(const Bounds& b, const Edges<float>& e) {
    return {
        {b.origin.x + e.left, b.origin.y + e.top},
        {std::max(0.0f, b.size.width - e.left - e.right), std::max(0.0f, b.size.height - e.top - e.bottom)}};
}

enum class Axis { Horizontal, Vertical };

std::ostream& operator<<(std::ostream& out, Point p);
std::ostream& operator<<(std::ostream& out, Size s);
std::ostream& operator<<(std::ostream& out, const Bounds& b);

}  // namespace tolvane_board::ui
