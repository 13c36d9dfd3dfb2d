#pragma once
// What the board keeps for the task inspector between frames: the tasks whose finished build steps the
// user opened out, the tasks whose plan under review shows its changes rather than the clean plan, and
// the scroll state of the inspector's document, so its place survives every re-render.

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "models/ids.hpp"
#include "ui/scroll.hpp"

namespace tolvane_board::inspector {

struct PanelState {
    std::set<tolvane::models::TaskId> steps_open;
    std::set<tolvane::models::TaskId> plan_changes;
    // The draft comments panel is folded; "Your comments" in the action bar opens it.
    bool draft_folded = false;
    // The tasks whose marked setting changes are open under the build progress panel's line.
    std::set<tolvane::models::TaskId> settings_open;
    // The screenshot chosen in a result's strip: (task, result number) to its place among the presented.
    std::map<std::pair<tolvane::models::TaskId, std::uint64_t>, std::uint64_t> chosen_shots;
    ui::ScrollHandle scroll;
};

}  // namespace tolvane_board::inspector
