#pragma once

// The board's typefaces: compiled into the program from board/fonts/ and registered with Qt's font
// database once, before the window opens. The views ask for them by family name.

#include <cstddef>
#include <expected>
#include <iosfwd>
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

namespace detail {
struct FamilyName {
    std::string_view name;
};
inline constexpr FamilyName SANS_NAME{SANS_FAMILY};
}  // namespace detail

// A font family by name, kept as a handle: every family named in the program is entered once in a table
// that lives as long as the program (a frame uses two or three families), so styles that carry one stay
// plain values, and comparing or hashing one compares or hashes the handle. Safe to make on any thread.
class FontFamily {
  public:
    // The board's sans family.
    constexpr FontFamily() = default;
    FontFamily(std::string_view name);
    FontFamily(const char* name) : FontFamily(std::string_view(name)) {}
    FontFamily(const std::string& name) : FontFamily(std::string_view(name)) {}

    std::string_view name() const { return entry_->name; }
    std::size_t hash() const { return reinterpret_cast<std::size_t>(entry_) >> 3; }
    friend bool operator==(FontFamily, FontFamily) = default;

  private:
    const detail::FamilyName* entry_ = &detail::SANS_NAME;
};

std::ostream& operator<<(std::ostream& out, FontFamily family);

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
