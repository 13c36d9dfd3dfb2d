#pragma once
// The small building blocks of every view: the button family on one base (`control`), chips, the caption
// `label`, the key cap `kbd` with `platform_keys`, two bars and the task size pill. They hold no state; a
// view attaches a press with `semantics::on_press` and a tooltip with `widgets::tooltip`.

#include <optional>
#include <string>
#include <string_view>

#include "models/size.hpp"
#include "ui/color.hpp"
#include "ui/element.hpp"
#include "widgets/semantics.hpp"

namespace tolvane_board::widgets {

using semantics::Label;

// The base of every button and chip: a row that neither grows nor shrinks, 22 px high, 8 px padding at
// the sides, corners of 4 px, 12 px text, holding the label. It sets no colours.
ui::Div control(ui::ElementId id, Label label);
ui::Div ghost_button(ui::ElementId id, Label label, bool enabled);
ui::Div primary_button(ui::ElementId id, Label label, bool enabled);
ui::Div secondary_button(ui::ElementId id, Label label, bool enabled);
// A smaller control for toggles and choices.
ui::Div chip(ui::ElementId id, Label label, bool selected);
// The small caption text of the views.
ui::Div label(std::string text);
// A key cap showing a key hint written "Ctrl N", "Shift Enter", "Esc".
ui::Div kbd(std::string_view keys);

// Key hints as the Mac keyboard writes them: "Ctrl " becomes ⌘, then "Shift " ⇧, then "Enter" ↩.
std::string mac_keys(std::string_view keys);
// Key hints as this platform's keyboard writes them: the Mac's symbols on macOS; elsewhere, where the
// command key is Control, the hint as written ("Ctrl N").
std::string platform_keys(std::string_view keys);

// A 4 px track filled to `fraction` (limited to 0..1) in `colour`; `width` fixes the track's width,
// otherwise it takes the rest of its row.
ui::Div progress_bar(ui::Color colour, double fraction, std::optional<float> width = std::nullopt);
// A faint bar for work whose amount is unknown, taking the rest of its row.
ui::Div uncounted_bar(ui::Color colour);

// "S", "M", "L", "XL".
std::string_view size_text(tolvane::models::Size size);
ui::Div size_pill(tolvane::models::Size size);
// What the size is by: "Too big for one task: split it", "A medium task, by its plan's steps" or "A small
// task, as triage reckons".
std::string size_tooltip(tolvane::models::Size size, bool by_plan);

// The text with break opportunities that take no room (U+200B) inside its words of more than 24
// characters: after their punctuation, and every 24 characters where there is none, so that an address
// or a name in code wraps at the width of its box instead of running past it. Shorter words, and all
// white space, stay as they are.
std::string breakable(std::string_view text);
// Whether `breakable` would add a break to the text: whether it has a word of more than 24 characters.
bool has_long_word(std::string_view text);

}  // namespace tolvane_board::widgets
