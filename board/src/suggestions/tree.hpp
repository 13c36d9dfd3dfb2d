#pragma once
// The last rows of the "Proposed changes" card: a small tree of the tasks around this one (what it waits
// on, this task, what waits on it, the new tasks triage proposes), each row that a suggestion concerns
// carrying that suggestion's why toggle and buttons. The rows come from `suggestions::related_rows`, the
// same rows the change keys walk; here they are drawn with their stage markers, badges and connectors.

#include <optional>

#include "panel_blocks/blocks.hpp"
#include "review/order.hpp"
#include "snapshot/detail.hpp"
#include "suggestions/view.hpp"

namespace tolvane_board::task_panel::suggestions {

using RelatedRow = ::tolvane_board::suggestions::RelatedRow;

// One row's line: the stage marker, the title (id "related-" and the title), the kind's badge and the
// priority. `suggestion` is the one the row carries, if any.
ui::AnyElement node_line(const RelatedRow& row, const snapshot::SuggestionView* suggestion);
// The row's connectors, absolutely placed in its content box; `first` and `last` are the block's ends.
std::vector<ui::AnyElement> tree_lines(const RelatedRow& row, bool first, bool last);

// The block, labelled "Related tasks" on its first row; nothing unless a row carries a suggestion. Below
// field rows it has the card's divider above it.
std::optional<ui::AnyElement> tree_block(const snapshot::TaskDetail& detail, const Shown& shown,
                                         const Actions& actions);

}  // namespace tolvane_board::task_panel::suggestions
