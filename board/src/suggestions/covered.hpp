#pragma once
// The question a "covered" suggestion asks: another task already does what this one asks for, so close
// this one? Shown for the first open covered suggestion of the task, in the decision card; "Close it"
// accepts it (the task is cancelled, as done by the other), "Keep it" dismisses it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "snapshot/detail.hpp"
#include "suggestions/view.hpp"

namespace tolvane_board::task_panel::suggestions {

// The number of the first open covered suggestion and the covering task's title.
std::optional<std::pair<std::uint64_t, std::string>> first_covered(const snapshot::TaskDetail& detail);

// The card (key "covered", options "covered-option-1" and "covered-option-2"), disabled while busy;
// nothing without an open covered suggestion.
std::optional<ui::AnyElement> covered_decision(const snapshot::TaskDetail& detail, bool busy,
                                               const Actions& actions);

}  // namespace tolvane_board::task_panel::suggestions
