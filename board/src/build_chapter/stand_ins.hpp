#pragma once
// Pieces the build round views place that other views draw in full: until those land, a plain form here
// keeps the build chapter whole.

#include <string>
#include <string_view>

#include "snapshot/detail.hpp"
#include "ui/element.hpp"

namespace tolvane_board::inspector::stand_ins {

// The task's marked setting changes, one line each, as the progress panel opens them.
ui::AnyElement build_groups(const snapshot::TaskDetail& detail);
// An answered question in one line: "{label}: {answer}", with the blue since mark when the answer asks
// for more, else the green check.
ui::AnyElement settled(std::string_view label, std::string_view answer, bool revision);
// An agent's text in the lead face (19 px on 29 px lines), under the block id given.
ui::AnyElement lead_text(std::string id, std::string_view text);

}  // namespace tolvane_board::inspector::stand_ins
