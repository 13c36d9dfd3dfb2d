#pragma once
// The task's unsent feedback: the batch card ("Your comments") that counts, lists, sends and discards the
// draft notes and verdicts gathered for the selected task, the feedback box written beside it, and the
// "Your feedback" section of the batches already given in a stage. Rebuilt every frame from the
// snapshot and the board; every effect is a board operation.
//
//     if (auto card = draft_feedback(detail, busy, shown, actions)) page.child(std::move(*card));

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "editing/editing.hpp"
#include "feedback_draft/feedback_draft.hpp"
#include "panel_blocks/blocks.hpp"
#include "snapshot/detail.hpp"
#include "walk/walk.hpp"

namespace tolvane_board::task_panel::feedback {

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

// What the batch card reads of the board for the shown task: its draft notes, what was said to look
// right or skipped on the walk and which of those a note touches, whether the card is folded, the feedback
// box is open and a send with skipped things is armed; and, drawn by the board while the frame is built,
// a presented screenshot's frame (for the note at a position) and the merge button.
struct BatchShown {
    std::span<const feedback_draft::DraftNote> drafts;
    std::vector<walk::Thing> looks_right;
    std::vector<walk::Thing> skipped;
    std::vector<walk::Thing> covered;
    bool folded = false;
    bool box_open = false;
    bool armed = false;
    std::function<std::optional<ui::AnyElement>(const tolvane::models::Screenshot& shot,
                                                std::size_t position)>
        presented_frame;
    std::function<std::optional<ui::AnyElement>()> merge_button;
};

// What its presses do: fold or unfold it, send (arming first when things were skipped), discard the
// draft, take a note out, take back what was said of a thing.
struct BatchActions {
    ui::Handler<void()> fold;
    ui::Handler<void(bool skipping)> send;
    ui::Handler<void()> discard;
    ui::Handler<void(std::size_t index)> remove_note;
    ui::Handler<void(const tolvane::models::TaskId& task, const walk::Thing& thing)> take_back;
};

// The batch card of the task; none without draft notes and verdicts.
std::optional<ui::AnyElement> draft_feedback(const snapshot::TaskDetail& detail, bool busy,
                                             const BatchShown& shown, const BatchActions& actions);

// The feedback box: the board's input with its send and cancel hints.
ui::AnyElement feedback_editor(const board::editing::Input& input);

// "Your feedback": the batches given in `stage`, each with its work items and its when and state line;
// none when no batch was given in that stage.
// `picture` gives the stored path of a work item's picture.
std::optional<ui::AnyElement> feedback_rounds(
    const snapshot::TaskDetail& detail, tolvane::models::TaskStage stage,
    const std::function<std::optional<std::filesystem::path>(std::string_view name)>& picture);

}  // namespace tolvane_board::task_panel::feedback
