#pragma once
// Triage's suggestions for a task, as the "Proposed changes" card shows them: the four-column row frame
// that field rows and related-task rows share (label, content, why, actions), the field row of a
// suggestion that changes this task (its title, priority, description, what it waits on, or a wish for
// designs), the "Why?" toggle and the agent's reason under it, the buttons that apply, discard, undo or
// restore a suggestion, and the priority label. Rebuilt every frame from the task's detail; the only state
// is the board's (the why and show-all sets, the change focus).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "snapshot/detail.hpp"
#include "task_panel/blocks.hpp"

namespace tolvane_board::inspector::suggestions {

// The verb of a suggestion's primary button and its past tense once accepted: "Add"/"Added", …
struct Verbs {
    std::string_view verb;
    std::string_view past;
};
Verbs verbs(const snapshot::SuggestionChange& change);

// The priority's icon at 12 px in its colour, then its name in the surrounding colour.
ui::AnyElement priority_label(tolvane::models::Priority priority);

// Label 112 px, content taking the rest, why 60 px, actions 148 px; a focused row is tinted blue with a
// 2 px blue left border, its label moved in by that much so its text stays put.
ui::Div row_frame(std::string label, bool focused, ui::AnyElement content, std::optional<ui::AnyElement> why,
                  std::optional<ui::AnyElement> actions, float vertical_padding);

// "Why?" (id "why" with the number): flips the pair in the board's shown reasons.
ui::AnyElement why_toggle(Board& board, const tolvane::models::TaskId& task, std::uint64_t number,
                          BoardContext& cx);
// The agent's reason, a quote-like box under the row, its words markable with their notes under it.
ui::AnyElement reason_block(Board& board, const snapshot::TaskDetail& detail,
                            const snapshot::SuggestionView& suggestion, BoardContext& cx);
// Open: the verb and "Discard"; accepted: the past tense and "Undo"; dismissed: "Discarded" and
// "Restore". Presses stay attached while busy; the board refuses then.
ui::AnyElement actions(Board& board, const tolvane::models::TaskId& task,
                       const snapshot::SuggestionView& suggestion, BoardContext& cx);

// The field row of an update or a wish for designs; nothing for any other kind.
std::optional<ui::Div> field_row(Board& board, const snapshot::TaskDetail& detail,
                                 const snapshot::SuggestionView& suggestion, bool focused, BoardContext& cx);

// The card row of the suggestion numbered `number`, with the divider above every row but the card's
// first; nothing when the task has no such field-row suggestion.
std::optional<ui::AnyElement> card_row(Board& board, const snapshot::TaskDetail& detail, std::uint64_t number,
                                       BoardContext& cx);

}  // namespace tolvane_board::inspector::suggestions
