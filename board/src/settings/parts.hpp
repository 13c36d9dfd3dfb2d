#pragma once
// Small pieces the settings pane and the main view share: pills and dots of a state, muted captions,
// links, toned buttons, notices and the box of a command's last output lines.

#include <optional>
#include <string>
#include <vector>

#include "ui/color.hpp"
#include "ui/element.hpp"
#include "widgets/icon_shapes.hpp"

namespace tolvane_board::settings_parts {

using icon_shapes::Icon;

// The tones: green, amber, red and muted.
inline constexpr ui::Color GREEN = ui::Color::rgb(0xa1c181);
inline constexpr ui::Color AMBER = ui::Color::rgb(0xdec184);
inline constexpr ui::Color RED = ui::Color::rgb(0xd07277);
inline constexpr ui::Color MUTED = ui::Color::rgb(0xa9afbc);

// An 8 px ring: a state with nothing to show yet.
ui::Div hollow_dot();
// A rounded pill with the text (and an icon) in the tone, on the tone's faint fill.
ui::Div pill(std::string text, ui::Color tone, std::optional<Icon> icon = std::nullopt);
// A small muted caption.
ui::Div small(std::string text);
// A small link-styled control with an icon; the caller attaches the press.
ui::Div link(ui::ElementId id, Icon icon, std::string text);
// A small button tinted in the tone, with an icon; the caller attaches the press.
ui::Div toned_button(ui::ElementId id, Icon icon, std::string text, ui::Color tone);
// A bordered box in the tone with its icon beside the content.
ui::Div notice(ui::Color tone, Icon icon, ui::AnyElement content);
// The lines, oldest first, in the mono face.
ui::Div tail_box(const std::vector<std::string>& lines);

}  // namespace tolvane_board::settings_parts
