#pragma once
// The machinery every page of markable texts shares: the page's marks (comments sent with the last
// feedback on the plan, and the draft notes on words of the task's texts), the notes of one text as
// cards, where the cards go (the margin, or under the text when the inspector is narrow), and the block
// that wraps a text with its hover rule and comment control.
//
//     auto marks = plan_chapter::page_marks(page.drafts, detail, revision);
//     auto said = plan_chapter::marks_at(marks, {spot});
//     auto text = marked_words::words(page.phrase, spot, t, std::nullopt, set, said, std::nullopt, editable,
//                                     actions.words);
//     auto cards = plan_chapter::notes_on(page, detail, marks, {spot}, actions);
//     auto inline_notes = plan_chapter::place(wide, margin_notes, spot, std::move(cards));
//     auto block = plan_chapter::block(group, std::move(text), std::move(inline_notes), editable, spot, wide,
//                                      busy, actions.words);

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "marked_words/margin.hpp"
#include "marked_words/words.hpp"
#include "panel_blocks/slots.hpp"
#include "plan_chapter/shown.hpp"
#include "snapshot/detail.hpp"

namespace tolvane_board::plan_chapter {

using marked_words::Said;
using notes::Spot;

using Mark = std::pair<Spot, Said>;
using Marks = std::vector<Mark>;
using Cards = std::vector<std::pair<std::string, ui::AnyElement>>;

// The sent comments of the revision first (re-aimed at an entry's details when their words are there now;
// those on dropped entries left out), then the task's draft notes whose words are still on the page,
// numbered after all the sent comments.
Marks page_marks(std::span<const feedback_draft::DraftNote> drafts, const snapshot::TaskDetail& detail,
                 const std::optional<snapshot::RoundView>& revision);
// The spot whose text holds the words a note target quotes; none for other targets.
std::optional<Spot> composer_spot(const snapshot::TaskDetail& detail, const notes::NoteTarget& target);
// The notes on the given spots, in the marks' order.
std::vector<Said> marks_at(const Marks& marks, std::span<const Spot> spots);
// The id of a note's card: "comment-{index}" for a draft, "sent-{number}" for a sent one.
std::string card_id(const Said& said);
// The cards of the notes on the given spots, each by its `card_id`.
Cards notes_on(const PageShown& page, const snapshot::TaskDetail& detail, const Marks& marks,
               std::span<const Spot> spots, const PageActions& actions);
// The card the note composer shows among a text's notes while it writes about words of that text: "on
// “…”" (or "rewriting “…”"), the input, "Add", "Cancel" and the key that adds.
ui::AnyElement comment_composer(const notes::NoteComposer& composer, const PageActions& actions);
ui::AnyElement said_note(const snapshot::TaskDetail& detail, const Said& said, const PageActions& actions);
ui::Div note_head(std::optional<std::uint64_t> number, ui::Color colour, std::string about);
// Wide: the cards go to the margin notes under the anchor and nothing comes back; narrow: the column of
// cards to show under the text, none without cards.
std::optional<ui::AnyElement> place(bool wide, std::vector<panel_blocks::slots::MarginNote>& notes,
                                    const std::optional<Spot>& anchor, Cards cards);
ui::AnyElement block(std::string group, ui::AnyElement content, std::optional<ui::AnyElement> inline_notes,
                     bool commentable, const Spot& spot, bool wide, bool busy,
                     const marked_words::Actions& actions);
// Wide: the block records its top for the margin; narrow: the block itself.
ui::AnyElement measured(ui::AnyElement content, const Spot& anchor, bool wide, const PageShown& page);

}  // namespace tolvane_board::plan_chapter
