#pragma once
// The plan as a document the user reads, edits and answers: its summary, the results it promises, its
// steps, headings and paragraphs in order, with the user's marks in the words, their notes in the margin
// (or under the texts when narrow), what changed since the last plan round, and in Planning the controls
// that edit, add, move and remove entries. Rebuilt on every render; every press is a board operation.
//
//     auto parts = plan_chapter::plan(board, detail, wide, busy, cx);

#include "board/board.hpp"
#include "marked_words/words.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/slots.hpp"

namespace tolvane_board::plan_chapter {

using board::Board;
using BoardContext = ui::Context<Board>;

// The pieces the inspector lays out: the round header, the summary, the results, the blocks (the entries
// column, then the add row or a new entry's inputs), and the margin notes of the top texts and of the
// entries.
inspector::slots::PlanParts plan(Board& board, const snapshot::TaskDetail& detail, bool wide, bool busy,
                                 BoardContext& cx);

// Whether step i's details show: opened by the user, marked, revised from one paragraph, being marked, or
// the open comment composer writes about words of them.
bool details_shown(const Board& board, const snapshot::TaskDetail& detail, std::size_t i, bool marked);

// The faces of the plan's texts.
marked_words::TextSet step_title_set();
marked_words::TextSet details_set();
marked_words::TextSet heading_set();
marked_words::TextSet paragraph_set();
marked_words::TextSet demonstration_set();

}  // namespace tolvane_board::plan_chapter
