#pragma once
// A plain text of the task outside the plan's entries (the build summary, a design's note, a triage
// suggestion's reason) drawn as marked words: the user marks phrases in it and comments on them, and the
// notes on it stand in the margin column beside it or, narrow, under it. The caller builds one `Markup` for
// its page and draws each of its texts through it:
//
//     shown::Markup markup{board, detail, plan_chapter::page_marks(board, detail, std::nullopt), markable,
//                          false, busy};
//     std::vector<inspector::slots::MarginNote> notes;
//     column.child(markup.words(notes::Spot{notes::Spot::Kind::BuildSummary}, text, std::nullopt,
//                               plan_chapter::lead_set(), notes, cx));

#include <optional>
#include <string_view>
#include <vector>

#include "board/board.hpp"
#include "marked_words/words.hpp"
#include "notes/note_target.hpp"
#include "plan_chapter/annotated.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/slots.hpp"
#include "ui/element.hpp"

namespace tolvane_board::inspector::shown {

struct Markup {
    board::Board& board;
    const snapshot::TaskDetail& detail;
    // The sent comments and draft notes whose words still stand in the task's texts, with their spots.
    plan_chapter::Marks marks;
    bool markable = false;  // phrases can be marked and commented on
    bool wide = false;      // notes go to the margin column rather than under the text
    bool busy = false;      // the board runs background work

    // The text at `spot` with its notes, wrapped as the block "block-{spot key}". In the wide layout the
    // notes are appended to `notes` for the margin column; otherwise they stand under the text.
    ui::AnyElement words(const notes::Spot& spot, std::string_view text,
                         const std::optional<std::vector<ui::TextRun>>& runs,
                         const marked_words::TextSet& set, std::vector<slots::MarginNote>& notes,
                         ui::Context<board::Board>& cx) const;
};

// "What was built": the build summary of a task in its first round, as marked words; none once a round
// was handed over.
std::optional<ui::AnyElement> build_summary(board::Board& board, const snapshot::TaskDetail& detail,
                                            bool busy, ui::Context<board::Board>& cx);

// The set the reasons of triage suggestions are drawn in: the document serif, italic, 15.5 px on 24 px.
marked_words::TextSet caption_set();

}  // namespace tolvane_board::inspector::shown
