#pragma once
// The inspector's building blocks, shared by its frame and by the chapters and views that plug into it:
// the section caption with its hairline (`kicker`), a captioned section (`part`), the look of a
// click-to-edit text (`editable`), the words of a markdown text without its marks (`plain`), the
// palette the panel draws with, and the icon and colour of a priority (`priority_look`).
//
//     auto files = panel_blocks::part("icons/paperclip.svg", "Files", attach_button);
//     std::move(files).child(rows);

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/priority.hpp"
#include "ui/color.hpp"
#include "ui/element.hpp"
#include "ui/window.hpp"
#include "widgets/semantics.hpp"

namespace tolvane_board::panel_blocks {

namespace colour {
inline constexpr ui::Color PANEL = ui::Color::rgb(0x282c33);
inline constexpr ui::Color RAISED = ui::Color::rgb(0x2f343e);
inline constexpr ui::Color BORDER = ui::Color::rgb(0x363c46);
inline constexpr ui::Color STRONG_BORDER = ui::Color::rgb(0x464b57);
inline constexpr ui::Color HIGHLIGHT = ui::Color::rgb(0x454a56);
inline constexpr ui::Color DIM = ui::Color::rgb(0x878a98);
inline constexpr ui::Color MUTED = ui::Color::rgb(0xa9afbc);
inline constexpr ui::Color TITLE = ui::Color::rgb(0xdcdad3);
inline constexpr ui::Color BODY = ui::Color::rgb(0xdce0e5);
inline constexpr ui::Color ACCENT = ui::Color::rgb(0x74ade8);
inline constexpr ui::Color GREEN = ui::Color::rgb(0xa1c181);
inline constexpr ui::Color AMBER = ui::Color::rgb(0xdec184);
inline constexpr ui::Color PURPLE = ui::Color::rgb(0xb477cf);
inline constexpr ui::Color ORANGE = ui::Color::rgb(0xbf956a);
inline constexpr ui::Color RED = ui::Color::rgb(0xd07277);
// Tinted boxes take their colour at this opacity.
inline constexpr float TINT = 0.12f;
}  // namespace colour

// A caption row, 24 px high: the icon, the caption, a hairline over the rest of the width, then the
// trailing element when there is one.
ui::Div kicker(std::string_view icon, std::string caption,
               std::optional<ui::AnyElement> trailing = std::nullopt);
// A column, 6 px between children, whose first child is the kicker; the caller appends the content.
ui::Div part(std::string_view icon, std::string caption,
             std::optional<ui::AnyElement> trailing = std::nullopt);
// The element with its id and the click-to-edit look: 0.25 rem inside and -4 px outside at the sides (so
// its text stays where plain text would be), 3 px corners, and a hover fill only when it may be edited.
ui::Div editable(ui::ElementId id, ui::AnyElement element, bool may_edit);
// The words of a markdown text: its inline spans' texts joined, marks and link syntax gone.
std::string plain(std::string_view markdown);

// A markdown text as the panel shows it, drawn whole (emphasis, code, lists, task mentions).
ui::Div markdown_text(std::string_view markdown, ui::Color base);

// An icon at 12 px and a text, `gap` apart, in one colour.
ui::Div icon_text(std::string_view icon, ui::Color colour, std::string text, float gap = 5);

// The press of a panel element: records its node and runs `act`.
ui::Div pressed(ui::Div element, semantics::NodeRole role, semantics::Label label,
                std::function<void(ui::Window&)> act);

// The icon and colour of a priority.
std::pair<std::string_view, ui::Color> priority_look(tolvane::models::Priority priority);

}  // namespace tolvane_board::panel_blocks
