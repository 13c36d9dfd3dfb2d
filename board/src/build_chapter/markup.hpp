#pragma once
// A plain text of the task outside the plan's entries (the build summary, a design's note, a triage
// suggestion's reason) drawn as marked words: the user marks phrases in it and comments on them, and the
// notes on it stand in the margin column beside it or, narrow, under it. The caller is given one `Markup`
// for its page (the board makes it) and draws each of its texts through it:
//
//     std::vector<panel_blocks::slots::MarginNote> notes;
//     column.child(markup.words(notes::Spot{notes::Spot::Kind::BuildSummary}, text, std::nullopt,
//                               plan_chapter::lead_set(), notes));

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marked_words/words.hpp"
#include "notes/composer.hpp"
#include "notes/note_target.hpp"
#include "panel_blocks/slots.hpp"
#include "plan_chapter/annotated.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"

namespace tolvane_board::task_panel::shown {

// What the board draws around a text while the frame is built: the cards of the notes on the spots, the
// block around the text with its hover rule and comment control, and the block measured for the margin.
struct Around {
    std::function<plan_chapter::Cards(const plan_chapter::Marks& marks, std::span<const notes::Spot> spots)>
        cards;
    std::function<ui::AnyElement(std::string group, ui::AnyElement content,
                                 std::optional<ui::AnyElement> inline_notes, bool commentable,
                                 const notes::Spot& spot, bool wide, bool busy)>
        block;
    std::function<ui::AnyElement(ui::AnyElement content, const notes::Spot& anchor, bool wide)> measured;
};

struct Markup {
    const snapshot::TaskDetail& detail;
    // The sent comments and draft notes whose words still stand in the task's texts, with their spots.
    plan_chapter::Marks marks;
    bool markable = false;  // phrases can be marked and commented on
    bool wide = false;      // notes go to the margin column rather than under the text
    bool busy = false;      // the board runs background work
    // The phrase being marked (the one the board holds) and what marking does.
    const std::optional<notes::Phrase>& phrase;
    marked_words::Actions actions;
    Around around;

    // The text at `spot` with its notes, wrapped as the block "block-{spot key}". In the wide layout the
    // notes are appended to `notes` for the margin column; otherwise they stand under the text.
    ui::AnyElement words(const notes::Spot& spot, std::string_view text,
                         const std::optional<std::vector<ui::TextRun>>& runs,
                         const marked_words::TextSet& set,
                         std::vector<panel_blocks::slots::MarginNote>& notes) const;
};

// Whether "What was built" shows: a build summary in the task's first round, before any handover.
bool summary_shown(const snapshot::TaskDetail& detail);
// "What was built": the build summary as marked words, its notes under it; none unless it shows.
std::optional<ui::AnyElement> build_summary(const snapshot::TaskDetail& detail, const Markup& markup);

// The set the reasons of triage suggestions are drawn in: the document serif, italic, 15.5 px on 24 px.
marked_words::TextSet caption_set();

}  // namespace tolvane_board::task_panel::shown
