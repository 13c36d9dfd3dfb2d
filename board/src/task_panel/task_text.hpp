#pragma once
// The task's own texts in the inspector: its title and description, each click-to-edit and shown as a
// redline when triage proposes another, and the rows naming the tasks it waits on and the tasks it
// unblocks.

#include <optional>

#include "panel_blocks/blocks.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/shown.hpp"

namespace tolvane_board::task_panel {

ui::AnyElement title(const Shown& shown, const snapshot::TaskDetail& detail, const Actions& actions);
// Shapes the words of the task's title ahead, on the calling thread (meant for the background pool, as a task
// about to be opened is loaded): the first frame that shows it takes them shaped.
void shape_title_ahead(const snapshot::TaskDetail& detail);
ui::AnyElement description(const Shown& shown, const snapshot::TaskDetail& detail, const Actions& actions);
// The rows of the tasks it waits on and the tasks it unblocks; a press on a title selects that task.
std::optional<ui::AnyElement> relations(const snapshot::TaskDetail& detail, const Actions& actions);

}  // namespace tolvane_board::task_panel
