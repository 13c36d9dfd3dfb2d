#pragma once
// The plan as a document the user reads, edits and answers: its summary, the results it promises, its
// steps, headings and paragraphs in order, with the user's marks in the words, their notes in the margin
// (or under the texts when narrow), what changed since the last plan round, and in Planning the controls
// that edit, add, move and remove entries. Rebuilt on every render; every press is one of `Actions`.
//
//     auto parts = plan_chapter::plan(shown, detail, wide, busy, actions);

#include "marked_words/words.hpp"
#include "panel_blocks/slots.hpp"
#include "plan_chapter/shown.hpp"
#include "snapshot/detail.hpp"

namespace tolvane_board::plan_chapter {

// The pieces the inspector lays out: the round header, the summary, the results, the blocks (the entries
// column, then the add row or a new entry's inputs), and the margin notes of the top texts and of the
// entries.
panel_blocks::slots::PlanParts plan(const Shown& shown, const snapshot::TaskDetail& detail, bool wide,
                                    bool busy, const Actions& actions);

// Whether step i's details show: opened by the user, marked, revised from one paragraph, being marked, or
// the open comment composer writes about words of them.
bool details_shown(const Shown& shown, const snapshot::TaskDetail& detail, std::size_t i, bool marked);

// The faces of the plan's texts.
marked_words::TextSet step_title_set();
marked_words::TextSet details_set();
marked_words::TextSet heading_set();
marked_words::TextSet paragraph_set();
marked_words::TextSet demonstration_set();

}  // namespace tolvane_board::plan_chapter
