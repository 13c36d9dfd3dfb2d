#pragma once
// Three pieces of the inspector: the chapter tabs (Task, Plan, Build, Merge), the "Files" section of the
// task's attachments with attaching, opening and removing, and the "Steps" caption over a build's step
// rows, which folds them away once all are done.

#include <optional>
#include <string>
#include <vector>

#include "panel_blocks/blocks.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/shown.hpp"

namespace tolvane_board::task_panel {

// How one chapter's tab reads.
struct TabLook {
    std::string icon;
    ui::Color icon_colour;
    ui::Color text_colour;
    bool pressable = false;  // available and not the shown chapter
    bool shown = false;
};
TabLook tab_look(const snapshot::TaskDetail& detail, snapshot::Chapter chapter,
                 snapshot::Chapter stage_chapter, snapshot::Chapter shown_chapter);

ui::AnyElement stage_tabs(const snapshot::TaskDetail& detail, snapshot::Chapter stage_chapter,
                          snapshot::Chapter shown_chapter, const Actions& actions);

std::optional<ui::AnyElement> files(const snapshot::TaskDetail& detail, bool busy, const Actions& actions);

// Whether the plan has steps and all of them are done; the steps then fold until opened.
bool all_steps_done(const snapshot::TaskDetail& detail);
std::optional<ui::AnyElement> build_steps(const Shown& shown, const snapshot::TaskDetail& detail,
                                          std::vector<ui::AnyElement> step_rows, const Actions& actions);

}  // namespace tolvane_board::task_panel
