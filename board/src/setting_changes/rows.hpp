#pragma once
// One proposed setting change as a row: the lens's row, where the user applies it or leaves it out,
// edits its value or gives a secret's value (`draft_row`); the apply / leave-out box it and the group
// cards share (`answer_buttons`); and the quieter read-only row with a status text at its end that the
// build panel and the merge list draw (`standing_row`, `said`). Rows keep no state: presses go to the
// board, whose next snapshot brings the answer back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editing/editing.hpp"
#include "models/setting_change.hpp"
#include "panel_blocks/blocks.hpp"
#include "setting_changes/secret.hpp"
#include "snapshot/setting_views.hpp"

namespace tolvane_board::task_panel::setting_changes {

// The kind's icon: folder, package, play, shield, lock, key, lock, globe, terminal.
std::string_view kind_icon(snapshot::SettingKind kind);

// What the lens's presses do: answer one change or several (apply or leave out), open the form that
// edits change `index` (counted from 0), give a secret's value.
struct Actions {
    ui::Handler<void(std::uint64_t number, bool apply)> mark;
    ui::Handler<void(std::vector<std::uint64_t> numbers, bool apply)> answer;
    ui::Handler<void(std::size_t index, tolvane::models::SettingChange change, ui::Window&)> edit;
    GiveSecret give_secret;
};

// A press of a button of an answer box.
using Press = std::function<void(ui::Window&)>;

// One button of an answer box.
struct AnswerButton {
    ui::ElementId id;
    std::string label;
    bool selected = false;
    ui::Color colour;
    bool enabled = false;
    std::optional<std::string> key = {};  // the key cap after the label
};
// The box of an apply and a leave-out button; each press is attached only while its button is enabled.
ui::Div answer_buttons(AnswerButton apply, AnswerButton leave_out, Press on_apply, Press on_leave_out);

// Whether a change is not a secret still waiting for its value, or is marked already.
bool appliable(const snapshot::SettingView& view);
// Neither marked nor undecided.
bool left_out(const snapshot::SettingView& view);

// The lens's row of one change. `editing` is the board's open form, if any.
ui::Div draft_row(const snapshot::SettingView& view, bool focused, const board::editing::Editing* editing,
                  bool busy, const Actions& actions);

// A read-only row of a change's label and value with `trailing` at its end (at most 260 px).
ui::Div standing_row(std::string_view icon, ui::Color icon_colour, const snapshot::SettingLine& line,
                     ui::AnyElement trailing);
// A one-line status text.
ui::Div said(std::string text, ui::Color colour);

}  // namespace tolvane_board::task_panel::setting_changes
