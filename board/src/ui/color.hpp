#pragma once

// Colours as straight (not premultiplied) sRGB components in 0..1, with alpha.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane_board::ui {

struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    // 0xRRGGBB, opaque.
    static constexpr Color rgb(std::uint32_t hex) {
        return {((hex >> 16) & 0xff) / 255.0f, ((hex >> 8) & 0xff) / 255.0f, (hex & 0xff) / 255.0f, 1.0f};
    }
    // 0xRRGGBBAA.
    static constexpr Color rgba(std::uint32_t hex) {
        Color c = rgb(hex >> 8);
        c.a = (hex & 0xff) / 255.0f;
        return c;
    }
    // "#rgb", "#rrggbb" or "#rrggbbaa" (the '#' optional); nothing for anything else.
    static std::optional<Color> parse_hex(std::string_view text);

    constexpr bool transparent() const { return a <= 0; }
    constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
    // Multiplies the alpha, as a subtree's opacity does.
    constexpr Color faded(float opacity) const { return {r, g, b, a * opacity}; }
    // `top` painted over this colour (source-over).
    Color blend(Color top) const;
    // "#rrggbbaa", for messages and tests.
    std::string to_hex() const;

    friend constexpr bool operator==(Color, Color) = default;
};

inline constexpr Color TRANSPARENT{0, 0, 0, 0};
inline constexpr Color BLACK{0, 0, 0, 1};
inline constexpr Color WHITE{1, 1, 1, 1};

std::ostream& operator<<(std::ostream& out, Color c);

}  // namespace tolvane_board::ui
