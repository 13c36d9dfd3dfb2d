#pragma once
// The inspector's header bar (the task's short id, a cancelled task's status word, the action bar, the
// menu button and the close button) and the menu that drops from "···": moves back, cancel, open in
// editor, start over, and the task's agent conversations.

#include <optional>
#include <string>
#include <vector>

#include "panel_blocks/blocks.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/shown.hpp"

namespace tolvane_board::task_panel {

// "Cancelled", "Applied" (a cancelled first-tasks task), or none for a task that isn't cancelled.
std::optional<std::string> status_word(const snapshot::TaskDetail& detail);

ui::AnyElement header(const snapshot::TaskDetail& detail, ui::AnyElement action_bar, bool menu_open,
                      const Actions& actions);

// One entry of the menu as it reads now.
struct MenuEntry {
    std::string id;  // "menu-Cancel", "menu-Move(Backlog)", "menu-run-0"
    std::string icon;
    ui::Color colour;
    std::string label;
    bool enabled = true;
    std::optional<std::string> tooltip = {};
};
// The action entries, then the conversations (at most five); empty means "Nothing else to do here".
std::vector<MenuEntry> menu_entries(const Shown& shown, const snapshot::TaskDetail& detail);

ui::AnyElement menu(const Shown& shown, const snapshot::TaskDetail& detail, const Actions& actions);

}  // namespace tolvane_board::task_panel
