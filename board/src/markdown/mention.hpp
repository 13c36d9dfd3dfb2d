#pragma once
// One task a text may mention by its short id: shown as its stage's icon and its title.

#include <string>

#include "models/ids.hpp"
#include "models/stage.hpp"

namespace tolvane_board::markdown {

struct Mention {
    std::string title;
    tolvane::models::TaskId id;
    tolvane::models::TaskStage stage = tolvane::models::TaskStage::Backlog;
    bool operator==(const Mention&) const = default;
};

}  // namespace tolvane_board::markdown
