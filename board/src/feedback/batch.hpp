#pragma once
// The task's unsent feedback: the batch card ("Your comments") that counts, lists, sends and discards the
// draft notes and verdicts gathered for the selected task, the feedback box written beside it, and the
// "Your feedback" section of the batches already given in a stage. Rebuilt every frame from the
// snapshot and the board; every effect is a board operation.
//
//     if (auto card = draft_feedback(board, detail, busy, cx)) page.child(std::move(*card));

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/panel_press.hpp"
#include "feedback_draft/feedback_draft.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/blocks.hpp"

namespace tolvane_board::inspector::feedback {

inline constexpr std::string_view NOT_THE_PICK = "Not the agent's pick: the plan is revised to follow it";
inline constexpr std::string_view REDRAW_BODY = "Another round of it, taking in the notes on it";

// The title and body of a note on a plan decision or a redraw request, and whether it carries the notice
// that it is not the agent's pick; none for other notes, and for a decision note naming a decision or
// option the plan doesn't have.
struct BatchRow {
    std::string title;
    std::string body;
    bool not_the_pick = false;
    bool operator==(const BatchRow&) const = default;
};
std::optional<BatchRow> batch_row(const snapshot::TaskDetail& detail, const feedback_draft::DraftNote& draft);

// "nothing noted", "1 note", "{} notes".
std::string count_label(std::size_t count);

// The positions of the draft notes the card lists: those with no row or text of their own to stand by
// (not check or file notes, nor plan or text notes whose words are still found).
std::vector<std::size_t> listed_notes(const snapshot::TaskDetail& detail,
                                      std::span<const feedback_draft::DraftNote> drafts);

// The send button's label: "Send feedback", "Send · {} skipped" or "Send anyway"; none when there is
// nothing to send (the merge button or "Looks right; nothing to send" stands there instead).
std::optional<std::string> send_label(bool box_open, std::size_t count, std::size_t skipped, bool armed);
std::string send_tooltip(bool box_open, std::size_t skipped);

// The batch card of the task; none without draft notes and verdicts.
std::optional<ui::AnyElement> draft_feedback(Board& board, const snapshot::TaskDetail& detail, bool busy,
                                             BoardContext& cx);

// The feedback box: the board's input with its send and cancel hints.
ui::AnyElement feedback_editor(const board::editing::Input& input);

// "Your feedback": the batches given in `stage`, each with its work items and its when and state line;
// none when no batch was given in that stage.
std::optional<ui::AnyElement> feedback_rounds(Board& board, const snapshot::TaskDetail& detail,
                                              tolvane::models::TaskStage stage);

}  // namespace tolvane_board::inspector::feedback
