#include "ui/geometry.hpp"

#include <ostream>

namespace tolvane_board::ui {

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
