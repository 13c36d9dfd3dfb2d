#pragma once
// The small styled pieces the settings pane, the check form and the main view's lanes are drawn from:
// section headers, labelled rows, read-only fields, pills, links, notices, opened rows, list rows and their
// box, output tails, a hollow dot, small texts; and the clickable controls built on them: toned buttons,
// switches, segmented choices and steppers. Each is a plain function of its arguments that builds a fresh
// element every frame; none keeps state or reads the board. A clickable one carries the id it is given,
// and the caller attaches the press (`semantics::on_press`).
//
//     auto row = kv("Merging", segmented({segment("merge-squash", "Squash into one commit", true, true),
//                                         segment("merge-keep-commits", "Keep each task's commits",
//                                                 false, false)}));

#include <optional>
#include <string>
#include <vector>

#include "ui/color.hpp"
#include "ui/element.hpp"
#include "widgets/icon_shapes.hpp"

namespace tolvane_board::settings_parts {

using icon_shapes::Icon;

// The four tones of pills, notices and toned buttons, each one colour.
enum class Tone { Neutral, Good, Warning, Bad };
ui::Color tone_color(Tone tone);

// The looks of a pill: the four tones, a literal value, a name without a value, a plain value.
enum class PillKind { Neutral, Good, Warning, Bad, Mono, Dashed, Plain };
PillKind pill_kind(Tone tone);

// The palette the parts draw with.
inline constexpr ui::Color TITLE = ui::Color::rgb(0xdcdad3);
inline constexpr ui::Color BRIGHT = ui::Color::rgb(0xdce0e5);
inline constexpr ui::Color MUTED = ui::Color::rgb(0xa9afbc);
inline constexpr ui::Color DIM = ui::Color::rgb(0x878a98);
inline constexpr ui::Color ACCENT = ui::Color::rgb(0x74ade8);
inline constexpr ui::Color CONTROL_BORDER = ui::Color::rgb(0x464b57);
inline constexpr ui::Color CHOSEN = ui::Color::rgb(0x454a56);
inline constexpr ui::Color RULE = ui::Color::rgb(0x363c46);
inline constexpr ui::Color FRAME = ui::Color::rgb(0x282c33);
inline constexpr ui::Color WELL = ui::Color::rgb(0x1d2026);
// The tones' colours, for dots and texts that take one.
inline constexpr ui::Color GREEN = ui::Color::rgb(0xa1c181);
inline constexpr ui::Color AMBER = ui::Color::rgb(0xdec184);
inline constexpr ui::Color RED = ui::Color::rgb(0xd07277);

// ---- Layout parts ----

// A section's head: its title in the serif face, then the icon and a caption; wraps when narrow.
ui::Div pane_header(std::string title, Icon icon, std::string caption);
// A labelled row: a 130 px name column, then the value taking the rest.
ui::Div kv(std::string name, ui::AnyElement value);
ui::Div kv(ui::AnyElement name, ui::AnyElement value);
// A row name with an icon, for `kv`.
ui::Div kv_name(Icon icon, std::string text);
// One line in the mono face, cut with "…" when it does not fit.
ui::Div sub(std::string text);
// A small muted note that wraps.
ui::Div small(std::string text);
// An inline action in link style; no icon leaves no gap.
ui::Div link(ui::ElementId id, std::optional<Icon> icon, std::string label);
// A short value or state in a capsule; not clickable by itself.
ui::Div pill(PillKind kind, std::optional<Icon> icon, std::string text);
// The "−" or "+" of a stepper; not enabled only looks so.
ui::Div step(ui::ElementId id, std::string text, bool enabled);
// A read-only value in a field box.
ui::Div field(std::string text, bool mono, bool dim);
// A message box in a tone with its icon beside the body.
ui::Div notice(Tone tone, Icon icon, ui::AnyElement body);
// A row shown opened, with its detail panel beneath.
ui::Div opened(ui::Div row, ui::AnyElement body);
// An 8 px ring: an area with nothing set up yet.
ui::Div hollow_dot();
// An 8 px round dot filled with the colour.
ui::Div dot(ui::Color colour);
// One row of a bordered list, empty; every row but the first has a rule above it.
ui::Div list_row(bool first);
// The bordered box that holds list rows, empty.
ui::Div rows_box();
// The lines of a command's output, oldest first, each cut at the box's edge.
ui::Div tail_box(const std::vector<std::string>& lines);

// ---- Controls ----

// A small button in the tone's colour.
ui::Div toned_button(ui::ElementId id, std::optional<Icon> icon, std::string label, Tone tone);
// An on/off switch: a track with its knob, then the label. It never flips itself.
ui::Div toggle_switch(ui::ElementId id, bool on, bool interactive, std::string label);
// One option of a segmented choice; every one but the first has a separator on its left.
ui::Div segment(ui::ElementId id, std::string label, bool chosen, bool first);
// The bordered bar that holds the segments, in order.
ui::Div segmented(std::vector<ui::AnyElement> segments);
// "−", the value, "+" in one bordered bar; the steps bring their own ids and enabled looks.
ui::Div stepper(ui::Div minus, std::string value, ui::Div plus);

}  // namespace tolvane_board::settings_parts
