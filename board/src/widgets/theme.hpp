#pragma once
// The window's one dark palette, the named colours of the theme, and the fonts' loading at start-up.

#include <expected>

#include "ui/color.hpp"
#include "ui/fonts.hpp"

namespace tolvane_board::theme {

// The palette every view draws with.
inline constexpr ui::Color WINDOW_BG = ui::Color::rgb(0x282c33);
inline constexpr ui::Color BAR = ui::Color::rgb(0x2f343e);           // bars, panels, tooltips, dialogs
inline constexpr ui::Color DIVIDER = ui::Color::rgb(0x363c46);       // dividers, hover and selected fills
inline constexpr ui::Color ACTIVE = ui::Color::rgb(0x454a56);        // active and highlighted rows
inline constexpr ui::Color PANEL_BORDER = ui::Color::rgb(0x464b57);  // panel borders
inline constexpr ui::Color BRIGHT = ui::Color::rgb(0xdce0e5);        // bright text
inline constexpr ui::Color MUTED = ui::Color::rgb(0xa9afbc);         // muted text
inline constexpr ui::Color DIM = ui::Color::rgb(0x878a98);           // dim text and hints
inline constexpr ui::Color ACCENT = ui::Color::rgb(0x74ade8);
inline constexpr ui::Color SUCCESS = ui::Color::rgb(0xa1c181);
inline constexpr ui::Color WARNING = ui::Color::rgb(0xdec184);  // waiting and warning
inline constexpr ui::Color PROBLEM = ui::Color::rgb(0xd07277);

// The theme's named colours.
constexpr ui::Color text_muted() {
    return ui::Color::rgb(0xa9afbc);
}
constexpr ui::Color syntax_comment() {
    return ui::Color::rgb(0x6f7582);
}
constexpr ui::Color syntax_string() {
    return ui::Color::rgb(0xa1c181);
}
constexpr ui::Color syntax_constant() {
    return ui::Color::rgb(0xbf956a);
}
constexpr ui::Color syntax_function() {
    return ui::Color::rgb(0x73ade9);
}
constexpr ui::Color syntax_tag() {
    return ui::Color::rgb(0xd07277);
}
constexpr ui::Color syntax_type() {
    return ui::Color::rgb(0x6eb4bf);
}
constexpr ui::Color syntax_keyword() {
    return ui::Color::rgb(0xb477cf);
}

// Registers the twelve fonts (the icon font among them) with the text system, once, before the window
// opens. An error is fatal to start-up.
[[nodiscard]] inline std::expected<void, ui::FontError> load_fonts() {
    return ui::load_fonts();
}

}  // namespace tolvane_board::theme
