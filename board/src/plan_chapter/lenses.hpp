#pragma once
// The plan's lenses while it is under review: the bar above the plan page that names where the walk is
// and switches between the plan as it stands ("Clean") and as a revision of the last round ("Changes"),
// and the decisions lens: a rail of one mark per decision beside the card the walk is on, with the shape
// card above and the steps the decision shapes below.

#include <cstdint>
#include <utility>
#include <vector>

#include "plan_chapter/shown.hpp"
#include "snapshot/detail.hpp"
#include "walk/walk.hpp"

namespace tolvane_board::plan_chapter {

enum class RailState { Queued, Open, Decided };

ui::AnyElement clean_switch(const Shown& shown, const snapshot::TaskDetail& detail, const Actions& actions);
ui::AnyElement decisions_lens(const Shown& shown, const snapshot::TaskDetail& detail,
                              std::vector<std::pair<std::uint64_t, ui::AnyElement>> cards,
                              const Actions& actions);
ui::AnyElement rail_mark(const tolvane::models::TaskId& task, std::uint64_t number, walk::Thing thing,
                         RailState state, bool current, bool between_designs, const Actions& actions);
// Whether any option of the decision names a design.
bool between_designs(const tolvane::models::Decision& decision);

}  // namespace tolvane_board::plan_chapter
