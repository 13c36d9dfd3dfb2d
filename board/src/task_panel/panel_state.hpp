#pragma once
// What the board keeps for the task inspector between frames: the tasks whose finished build steps the
// user opened out, the tasks whose plan under review shows its changes rather than the clean plan, and
// the scroll state of the inspector's document, so its place survives every re-render.

#include <set>

#include "models/ids.hpp"
#include "ui/scroll.hpp"

namespace tolvane_board::inspector {

struct PanelState {
    std::set<tolvane::models::TaskId> steps_open;
    std::set<tolvane::models::TaskId> plan_changes;
    // The draft comments panel is folded; "Your comments" in the action bar opens it.
    bool draft_folded = false;
    ui::ScrollHandle scroll;
};

}  // namespace tolvane_board::inspector
