#pragma once
// What the rail's own sources share, and nothing else includes: the palette, presses and icons, the looks of
// stages, tones, waits and actions, a row's cells and small buttons, and the rows its lists build. The rows
// are drawn in `rows.cpp`, the queue section in `queue_section.cpp`, the header, lists and frame in
// `view.cpp`, and these pieces in `parts.cpp`.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "snapshot/card.hpp"
#include "snapshot/queue.hpp"
#include "tree/view.hpp"
#include "ui/element.hpp"
#include "ui/style.hpp"
#include "widgets/semantics.hpp"

namespace tolvane_board::tree_view::parts {

using tolvane::models::TaskStage;
using ui::px;
using ui::rem;

constexpr ui::Color RED = ui::Color::rgb(0xD07277);
constexpr ui::Color YELLOW = ui::Color::rgb(0xDEC184);
constexpr ui::Color GREEN = ui::Color::rgb(0xA1C181);
constexpr ui::Color BLUE = ui::Color::rgb(0x74ADE8);
constexpr ui::Color PURPLE = ui::Color::rgb(0xB477CF);
constexpr ui::Color AMBER = ui::Color::rgb(0xBF956A);
constexpr ui::Color GREY = ui::Color::rgb(0x878A98);
constexpr ui::Color MUTED = ui::Color::rgb(0xA9AFBC);
constexpr ui::Color TEXT = ui::Color::rgb(0xDCE0E5);
constexpr ui::Color LINE = ui::Color::rgb(0x464B57);
constexpr ui::Color DARK_LINE = ui::Color::rgb(0x363C46);
constexpr ui::Color RAISED = ui::Color::rgb(0x454A56);
constexpr ui::Color PANEL = ui::Color::rgb(0x2F343E);

using semantics::NodeRole;

// The frame's actions, shared by every press the rail's rows register: a row's press holds this and what
// the row is about, rather than a copy of the action it calls.
using SharedActions = std::shared_ptr<const Actions>;

// Calls `action` if the board gave it.
template <typename F, typename... Args>
void call(const F& action, Args&&... args) {
    if (action) action(std::forward<Args>(args)...);
}

// Makes a box pressable: its node in the frame's table (role, label) and what a click does.
template <typename F>
ui::Div pressable(ui::Div element, NodeRole role, std::string label, F press) {
    return semantics::on_press(
        std::move(element), role, std::move(label),
        [press = std::move(press)](const ui::ClickEvent&, ui::Window& window) { press(window); });
}
ui::AnyElement icon(std::string_view name, ui::Color color, float size);
ui::Div with_tip(ui::Div element, std::string text);
ui::AnyElement key_cap(std::string key);
ui::AnyElement caption(std::string text);
// A borderless button with no label of its own: its content comes as children.
ui::Div ghost_button(std::string id, bool live);
// A row's small button: `button` sized to a row, with its icon and short label.
ui::Div row_button(ui::Div button, std::string_view icon_name, ui::Color icon_color, std::string label);
ui::AnyElement progress_bar(ui::Color color, float fraction, float width);
// The size pill with the tooltip that says what the size is by.
ui::AnyElement size_pill(ui::ElementId id, tolvane::models::Size size, bool by_plan);
ui::Color priority_color(Priority p);
std::string_view priority_icon(Priority p);
ui::Color stage_color(TaskStage stage);
std::pair<std::string_view, ui::Color> stage_icon(TaskStage stage);
std::pair<std::string_view, ui::Color> tone_look(snapshot::StatusTone tone);
std::pair<std::string_view, ui::Color> kind_look(queue::WaitKind kind);
// A task action's short label and icon on a row's hover panel.
std::pair<std::string_view, std::string_view> action_look(const snapshot::Action& action, TaskStage stage);
std::string short_id(const TaskId& id);
ui::Div fixed_cell(float width);
// The TASK column's cell: it takes the row's free width and lets its title be cut short.
ui::Div task_cell();
// The panel of buttons on the row under the pointer; `compact`: the row has no columns beside its TASK cell.
ui::Div hover_panel(bool compact);
// A mono-spaced short id beside a title.
ui::Div short_id_text(std::string id);

// The rows of the tree and the ready list (`rows.cpp`).
ui::AnyElement task_row(ui::Div container, const Shown& shown, const snapshot::TreeRow& row,
                        const snapshot::TaskRow& view, bool compact, bool hovered,
                        const SharedActions& actions);
ui::AnyElement suggested_row(ui::Div container, const snapshot::TreeRow& row,
                             const snapshot::SuggestedRow& view, bool compact, bool hovered,
                             const SharedActions& actions);
ui::AnyElement ready_row(ui::Div container, const queue::Ready& entry, std::size_t position, bool compact,
                         const SharedActions& actions);

}  // namespace tolvane_board::tree_view::parts
