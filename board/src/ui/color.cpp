/*
 * Turns hex text into float colours and back, and paints one colour over another. Parsing packs
 * the digits into one integer and leaves scaling to rgb and rgba; to_hex writes the eight-digit
 * form that parse_hex reads.
 */
#include "ui/color.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace tolvane_board::ui {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Clamping first keeps out-of-range components within two hex digits, which to_hex's buffer relies
// on.
int to_byte(float v) {
    return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

std::optional<Color> Color::parse_hex(std::string_view text) {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    std::uint32_t value = 0;
    for (char c : text) {
        int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        // Past eight digits the top ones shift out of the unsigned value, harmlessly, as the
        // length switch then rejects the text.
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    switch (text.size()) {
        case 3: {
            // Each digit stands for a doubled pair: "#f80" is "#ff8800".
            std::uint32_t r = value >> 8 & 0xf, g = value >> 4 & 0xf, b = value & 0xf;
            return rgb(r * 0x11 << 16 | g * 0x11 << 8 | b * 0x11);
        }
        case 6:
            return rgb(value);
        case 8:
            return rgba(value);
        default:
            return std::nullopt;
    }
}

Color Color::blend(Color top) const {
    float out_a = top.a + a * (1 - top.a);
    // Both colours are fully transparent here, and mix would divide by zero.
    if (out_a <= 0) return TRANSPARENT;
    // Dividing by out_a makes the result straight again: white at 0.5 over black at 0.5 gives
    // alpha 0.75 and components 0.5 / 0.75, about 0.67.
    auto mix = [&](float t, float u) { return (t * top.a + u * a * (1 - top.a)) / out_a; };
    return {mix(top.r, r), mix(top.g, g), mix(top.b, b), out_a};
}

std::string Color::to_hex() const {
    // Exactly '#', eight digits and the terminating null.
    char buffer[10];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x%02x", to_byte(r), to_byte(g), to_byte(b), to_byte(a));
    return buffer;
}

std::ostream& operator<<(std::ostream& out, Color c) {
    return out << c.to_hex();
}

}  // namespace tolvane_board::ui
