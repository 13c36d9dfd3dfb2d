#pragma once
// An agent's question, answered on the spot: a question with options, a request to apply setting changes
// the agent needs (its requested settings, each with a mark the user sets), or a request to drop changes
// the user had set to apply. Nothing of it waits in the draft batch: every control calls a board
// operation that reaches the engine at once, in the background.
//
//     if (auto shown = asked(board, question, chapter, detail, cx)) column.child(std::move(*shown));
//     progress.child(question_card(board, detail, question, cx));    // the Building task's open question

#include <optional>
#include <string>
#include <string_view>

#include "board/panel_press.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/blocks.hpp"

namespace tolvane_board::inspector::feedback {

// The card of the task's open question.
ui::AnyElement question_card(Board& board, const snapshot::TaskDetail& detail,
                             const snapshot::QuestionView& question, BoardContext& cx);

// One question of the shown chapter: answered, its settled line; the open unanswered one, its card
// (not in the Building chapter, where the progress panel shows it); any other, nothing.
std::optional<ui::AnyElement> asked(Board& board, const snapshot::QuestionView& question,
                                    snapshot::Chapter chapter, const snapshot::TaskDetail& detail,
                                    BoardContext& cx);

// The row that answers a question about requested settings or drops; none for a plain question.
std::optional<ui::AnyElement> settings_answers(const snapshot::QuestionView& question, BoardContext& cx);

// The texts of the answer to a request to drop `count` settings.
struct DropTexts {
    std::string drop, keep, note;
};
DropTexts drop_texts(std::uint64_t count);
// "With it: {}" with the names of the files attached to answer this question; none when there are none.
std::optional<std::string> attached_with(const snapshot::TaskDetail& detail,
                                         const snapshot::QuestionView& question);

// The name a requested secret is known by: its row's title without a leading "Secret ".
std::string secret_name(std::string_view title);

}  // namespace tolvane_board::inspector::feedback
