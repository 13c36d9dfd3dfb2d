#pragma once
// What the board keeps for the task inspector between frames: the tasks whose finished build steps the
// user opened out, the tasks whose plan under review shows its changes rather than the clean plan, and
// the scroll state of the inspector's document, so its place survives every re-render.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "models/ids.hpp"
#include "ui/list.hpp"
#include "ui/scroll.hpp"

namespace tolvane_board::task_panel {

namespace results {
struct KeptTabs;
}
namespace round {
struct KeptHead;
}
namespace progress {
struct KeptPanel;
}
namespace status {
struct KeptFindings;
}

struct PanelState {
    std::set<tolvane::models::TaskId> steps_open;
    std::set<tolvane::models::TaskId> plan_changes;
    // The draft comments panel is folded; "Your comments" in the action bar opens it.
    bool draft_folded = false;
    // The task whose send was pressed once while things were skipped: the next press sends anyway.
    std::optional<tolvane::models::TaskId> armed_send;
    // The tasks whose marked setting changes are open under the build progress panel's line.
    std::set<tolvane::models::TaskId> settings_open;
    // The screenshot chosen in a result's strip: (task, result number) to its place among the presented.
    std::map<std::pair<tolvane::models::TaskId, std::uint64_t>, std::uint64_t> chosen_shots;
    ui::ScrollHandle scroll;
    // The plan's entry rows as measured, so that a long plan builds only the rows in view.
    std::shared_ptr<ui::ColumnRows> plan_rows = std::make_shared<ui::ColumnRows>(40.0f);
    // The Results lens's tabs as measured, so that a plan promising many results builds only the tabs
    // in view.
    std::shared_ptr<ui::ColumnRows> result_tabs = std::make_shared<ui::ColumnRows>(160.0f);
    // The tabs it built in view, kept for the next frame.
    std::shared_ptr<results::KeptTabs> kept_result_tabs;
    // The round's lens switch and verdict bar, kept for the next frame.
    std::shared_ptr<round::KeptHead> kept_head;
    // The build's progress panel, kept for the next frame.
    std::shared_ptr<progress::KeptPanel> kept_progress;
    // The review findings' rows, kept for the next frame.
    std::shared_ptr<status::KeptFindings> kept_findings;
    // The shown state tab of each design, by (task, design number): a state index from 0, or the
    // largest value for the "Now" tab. (The design looked at in each choice is the walk's picked design.)
    std::map<std::pair<tolvane::models::TaskId, std::uint64_t>, std::uint64_t> design_tabs;
};

}  // namespace tolvane_board::task_panel
