/*
 * Goes through the suggestions in order and fills each field from the first undecided update that
 * offers it, so the three fields can come from different suggestions.
 */
#include "task_panel/proposed_edits.hpp"

namespace tolvane_board::task_panel::suggestions {

ProposedEdits proposed_edits(const snapshot::TaskDetail& detail) {
    ProposedEdits out;
    for (const auto& s : detail.suggestions) {
        if (s.decision != snapshot::UNDECIDED) continue;
        const auto* update = std::get_if<snapshot::UpdateChange>(&s.change);
        if (!update) continue;
        // A field already filled is kept: titles "A" then "B" give "A".
        if (!out.title && update->title) out.title = update->title->second;
        if (!out.description && update->description) out.description = update->description->first;
        if (!out.priority && update->priority) out.priority = update->priority->second;
    }
    return out;
}

}  // namespace tolvane_board::task_panel::suggestions
