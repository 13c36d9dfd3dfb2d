#pragma once
// The field through which the user gives a secret's value: a status ("Value given" or "Its value is
// yours to give") and a link that opens a masked input for it, or that input with its hint while the
// board's editing state is this secret's (same number, same requested flag). The value is never drawn
// here or anywhere else: the input shows a dot per character, and once given only the status changes.

#include <cstdint>
#include <functional>
#include <string>

#include "editing/editing.hpp"
#include "panel_blocks/blocks.hpp"

namespace tolvane_board::task_panel::setting_changes {

// Opens the masked input for the secret `name` of change or request `number`.
using GiveSecret = std::function<void(std::string name, std::uint64_t number, bool requested, ui::Window&)>;

// `requested`: a setting an agent asked for in a question, rather than one a plan proposes. The link's id
// is "secret-{requested}-{number}" ("secret-false-3", "secret-true-3").
ui::AnyElement secret_value(std::string name, std::uint64_t number, bool requested, bool given,
                            const board::editing::Editing* editing, bool busy, const GiveSecret& give);

}  // namespace tolvane_board::task_panel::setting_changes
