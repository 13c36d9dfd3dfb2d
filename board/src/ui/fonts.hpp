#pragma once

// The board's typefaces: compiled into the program from board/fonts/ and registered with Qt's font
// database once, before the window opens. The views ask for them by family name.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tolvane_board::ui {

inline constexpr std::string_view SANS_FAMILY = "IBM Plex Sans";
inline constexpr std::string_view MONO_FAMILY = "IBM Plex Mono";
inline constexpr std::string_view TEXT_SERIF_FAMILY = "Newsreader Text";
inline constexpr std::string_view DISPLAY_SERIF_FAMILY = "Newsreader Display";
inline constexpr std::string_view SMALL_SERIF_FAMILY = "Newsreader Small";
// Made by the build from the icons' drawings: one glyph per icon at U+E000 onwards.
inline constexpr std::string_view ICON_FAMILY = "Tolvane Icons";

// One compiled-in font file and the face it must declare.
struct BoardFont {
    std::string_view file;  // under the resource folder ":/fonts/"
    std::string_view family;
    std::string_view style;
    int weight;  // 400 regular, 500 medium, 600 semibold
    bool italic;
};

// Every font the program holds, in registration order.
std::span<const BoardFont> board_fonts();

struct FontError {
    enum class Kind { Missing, Refused, WrongFamily };
    Kind kind;
    std::string file;
    std::string family;  // for WrongFamily: what the file declared
    std::string text() const;
};

// Registers every board font with the application's font database. Needs a QGuiApplication. Calling it
// again after a success does nothing. A font that is missing, refused or names another family is an
// error, which start-up treats as fatal.
[[nodiscard]] std::expected<void, FontError> load_fonts();

}  // namespace tolvane_board::ui
