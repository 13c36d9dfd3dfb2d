#pragma once
// The feedback views as the board shows them: what a noted row and an agent's question card read of the
// board, what their presses do to it, and the views drawn from those.
//
//     column.child(board::noted_row(board, detail, "check-2", std::move(row), target, cx));
//     if (auto card = board::asked(board, question, chapter, detail, cx)) column.child(std::move(*card));

#include <optional>
#include <string>

#include "board/board.hpp"
#include "feedback/batch.hpp"
#include "feedback/noted.hpp"
#include "feedback/question_card.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"

namespace tolvane_board::board {

// A noted row's state for `detail`; the open composer is drawn from `board` while the frame is built.
task_panel::feedback::Shown noted_shown(Board& board, const snapshot::TaskDetail& detail,
                                        ui::Context<Board>& cx);
task_panel::feedback::Actions noted_actions(ui::Context<Board>& cx);
ui::AnyElement noted_row(Board& board, const snapshot::TaskDetail& detail, const std::string& key,
                         ui::AnyElement row, notes::NoteTarget target, ui::Context<Board>& cx);

task_panel::feedback::QuestionShown question_shown(const Board& board);
task_panel::feedback::QuestionActions question_actions(ui::Context<Board>& cx);
ui::AnyElement question_card(Board& board, const snapshot::TaskDetail& detail,
                             const snapshot::QuestionView& question, ui::Context<Board>& cx);
std::optional<ui::AnyElement> asked(Board& board, const snapshot::QuestionView& question,
                                    snapshot::Chapter chapter, const snapshot::TaskDetail& detail,
                                    ui::Context<Board>& cx);

// The batch card's state for `detail`; the screenshots' frames and the merge button are drawn from `board`
// while the frame that asked is built.
task_panel::feedback::BatchShown batch_shown(Board& board, const snapshot::TaskDetail& detail, bool busy,
                                             ui::Context<Board>& cx);
task_panel::feedback::BatchActions batch_actions(ui::Context<Board>& cx);
std::optional<ui::AnyElement> draft_feedback(Board& board, const snapshot::TaskDetail& detail, bool busy,
                                             ui::Context<Board>& cx);
// "Your feedback" with the work items' pictures from the selected task's stored screenshots.
std::optional<ui::AnyElement> feedback_rounds(const Board& board, const snapshot::TaskDetail& detail,
                                              tolvane::models::TaskStage stage);

}  // namespace tolvane_board::board
