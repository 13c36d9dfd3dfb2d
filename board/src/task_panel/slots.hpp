#pragma once
// Where the views of other parts of the board plug into the inspector. Each slot is one small function
// with the inputs its view will need; until that view is built, a slot shows its title and nothing else.
// The plan chapter, the marked words and margin notes with the feedback cards, the build round views,
// the checks, changes and servers views, and the suggestions and setting-change views replace these
// bodies; the panel and the chapter bodies call them where they stand.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/blocks.hpp"

namespace tolvane_board::inspector::slots {

// A slot that shows only its title: the kicker of the section to come.
ui::AnyElement titled(std::string title);

// A note of the margin column beside the document (wide layout), or inline (narrow).
struct MarginNote {
    std::string id;                     // "decision-1"
    std::optional<std::string> anchor;  // the element it stands beside; none: free space
    ui::AnyElement content;
};

// ---- The plan chapter ----
// The plan's pieces for the inspector: its round header, summary block, demonstrations block, entry rows
// and two lists of margin notes.
struct PlanParts {
    std::optional<ui::AnyElement> round_header;
    std::optional<ui::AnyElement> summary;
    std::optional<ui::AnyElement> demonstrations;
    std::vector<ui::AnyElement> entries;
    std::vector<MarginNote> notes_before;
    std::vector<MarginNote> notes_after;
};
PlanParts plan(Board& board, const snapshot::TaskDetail& detail, bool wide, bool busy, BoardContext& cx);
// One plan decision (numbered from 1) as a card; its options choosable only when `choosable`.
ui::AnyElement plan_decision(Board& board, const snapshot::TaskDetail& detail, std::uint64_t number,
                             bool choosable, BoardContext& cx);
// The card on the plan's shape, when the plan asks about it.
std::optional<ui::AnyElement> shape_decision(const snapshot::TaskDetail& detail, bool choosable,
                                             BoardContext& cx);
ui::AnyElement clean_switch(Board& board, const snapshot::TaskDetail& detail, BoardContext& cx);
ui::AnyElement decisions_lens(Board& board, const snapshot::TaskDetail& detail,
                              std::vector<std::pair<std::uint64_t, ui::AnyElement>> cards, BoardContext& cx);
std::optional<ui::AnyElement> design_critique(const snapshot::TaskDetail& detail);
// The designs part; in the wide layout the margin notes it adds go into `notes`.
std::optional<ui::AnyElement> designs(Board& board, const snapshot::TaskDetail& detail, bool wide,
                                      std::vector<MarginNote>& notes, BoardContext& cx);

// ---- Marked words, margin notes and feedback ----
std::optional<ui::AnyElement> question_card(Board& board, const snapshot::QuestionView& question,
                                            snapshot::Chapter chapter, const snapshot::TaskDetail& detail,
                                            BoardContext& cx);
std::optional<ui::AnyElement> feedback_rounds(Board& board, const snapshot::TaskDetail& detail,
                                              snapshot::Chapter chapter, BoardContext& cx);
std::optional<ui::AnyElement> draft_feedback(Board& board, const snapshot::TaskDetail& detail, bool busy,
                                             BoardContext& cx);
ui::AnyElement feedback_editor(const board::editing::Input& input);
// The margin column; a note's anchor is the key of the spot it is on ("entry-3", "summary", ...).
ui::AnyElement margin(Board& board, std::vector<MarginNote> notes, BoardContext& cx);
// A decision card with its options numbered from 1 ("{id}-option-{n}"); `choose` gets the number.
using Choose = std::function<void(Board&, std::uint64_t, ui::Window&, BoardContext&)>;
ui::AnyElement decision_card(std::string id, std::string question,
                             std::vector<std::pair<std::string, std::string>> options, bool enabled,
                             Choose choose, BoardContext& cx);

// ---- Build round views ----
std::optional<ui::AnyElement> progress_draft(Board& board, const snapshot::TaskDetail& detail,
                                             BoardContext& cx);
std::optional<ui::AnyElement> progress_build(Board& board, const snapshot::TaskDetail& detail, bool busy,
                                             BoardContext& cx);
std::optional<ui::AnyElement> instruments(Board& board, BoardContext& cx);
// The bar of rounds; `selectable` tells for each round whether it may be chosen.
ui::AnyElement round_bar(const snapshot::TaskDetail& detail, std::uint64_t shown_round,
                         std::function<bool(std::uint64_t)> selectable, BoardContext& cx);
ui::AnyElement earlier_banner(std::uint64_t shown_round, std::uint64_t current_round);
std::optional<ui::AnyElement> round_context(const snapshot::TaskDetail& detail, std::uint64_t shown_round);
ui::AnyElement lens_switch(Board& board, const snapshot::TaskDetail& detail, board::Lens lens,
                           BoardContext& cx);
std::optional<ui::AnyElement> verdict_bar(Board& board, const snapshot::TaskDetail& detail, BoardContext& cx);
std::optional<ui::AnyElement> build_summary(Board& board, const snapshot::TaskDetail& detail, bool busy,
                                            BoardContext& cx);
ui::AnyElement results_lens(Board& board, const snapshot::TaskDetail& detail, std::uint64_t shown_round,
                            const std::optional<std::string>& server_address, bool busy, float width,
                            BoardContext& cx);
std::optional<ui::AnyElement> preview_from_results(const snapshot::TaskDetail& detail,
                                                   std::uint64_t shown_round,
                                                   const std::optional<std::string>& server_address,
                                                   bool busy, BoardContext& cx);
std::optional<ui::AnyElement> preview_noted(Board& board, const snapshot::TaskDetail& detail);

// ---- Checks, changes and servers ----
// The task's checks; each check with findings gets the review findings block below its row.
ui::AnyElement checks(Board& board, const snapshot::TaskDetail& detail, bool busy, BoardContext& cx);
ui::AnyElement changes(Board& board, const snapshot::TaskDetail& detail, BoardContext& cx);
ui::AnyElement servers(Board& board, const snapshot::TaskDetail& detail, bool busy, BoardContext& cx);

// ---- Suggestions and setting changes ----
// One card of a suggestion that changes this task itself (numbered from 1).
ui::AnyElement suggestion_card(Board& board, const snapshot::TaskDetail& detail, std::uint64_t number,
                               bool may_note, BoardContext& cx);
// The related-task tree of the task's suggestions, when a row of it stands for a suggestion.
std::optional<ui::AnyElement> tree_block(Board& board, const snapshot::TaskDetail& detail, BoardContext& cx);
ui::AnyElement settings_lens(Board& board, const snapshot::TaskDetail& detail, bool busy, BoardContext& cx);
std::optional<ui::AnyElement> merge_list(const snapshot::TaskDetail& detail);

}  // namespace tolvane_board::inspector::slots
