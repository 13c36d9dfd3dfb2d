#pragma once
// Triage's suggestions for a task, as the "Proposed changes" card shows them: the four-column row frame
// that field rows and related-task rows share (label, content, why, actions), the field row of a
// suggestion that changes this task (its title, priority, description, what it waits on, or a wish for
// designs), the "Why?" toggle and the agent's reason under it, the buttons that apply, discard, undo or
// restore a suggestion, and the priority label. Rebuilt every frame from the task's detail; the only state
// is the board's (the why and show-all sets, the change focus).

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "build_chapter/markup.hpp"
#include "panel_blocks/blocks.hpp"
#include "snapshot/detail.hpp"

namespace tolvane_board::task_panel::suggestions {

using TaskId = tolvane::models::TaskId;

// What the card reads of the board for the shown task: the suggestions whose reason shows and whose
// description is shown whole, the suggestion the change keys are on, whether background work runs, and
// the marked texts a reason is drawn through (made only when a reason shows).
struct Shown {
    std::set<std::uint64_t> why;
    std::set<std::uint64_t> expanded;
    std::optional<std::uint64_t> focus;
    bool busy = false;
    std::function<shown::Markup()> markup;
};

// What its presses do: accept or discard suggestion `number` of `task`, reopen it, flip whether its
// reason shows, flip whether its description change shows whole.
struct Actions {
    ui::Handler<void(const TaskId& task, std::uint64_t number, bool accept)> resolve;
    ui::Handler<void(const TaskId& task, std::uint64_t number)> reopen;
    ui::Handler<void(const TaskId& task, std::uint64_t number)> flip_why;
    ui::Handler<void(const TaskId& task, std::uint64_t number)> flip_description;
};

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
ui::AnyElement why_toggle(const Shown& shown, const TaskId& task, std::uint64_t number,
                          const Actions& actions);
// The agent's reason, a quote-like box under the row, its words markable with their notes under it.
ui::AnyElement reason_block(const shown::Markup& markup, const snapshot::SuggestionView& suggestion);
// Open: the verb and "Discard"; accepted: the past tense and "Undo"; dismissed: "Discarded" and
// "Restore". Presses stay attached while busy; the board refuses then.
ui::AnyElement buttons(bool busy, const TaskId& task, const snapshot::SuggestionView& suggestion,
                       const Actions& actions);

// The field row of an update or a wish for designs; nothing for any other kind.
std::optional<ui::Div> field_row(const snapshot::TaskDetail& detail,
                                 const snapshot::SuggestionView& suggestion, const Shown& shown,
                                 const Actions& actions);

// The card row of the suggestion numbered `number`, with the divider above every row but the card's
// first; nothing when the task has no such field-row suggestion.
std::optional<ui::AnyElement> card_row(const snapshot::TaskDetail& detail, std::uint64_t number,
                                       const Shown& shown, const Actions& actions);

}  // namespace tolvane_board::task_panel::suggestions
