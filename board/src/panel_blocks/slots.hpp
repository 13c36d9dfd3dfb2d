#pragma once
// Where the views of other parts of the board plug into the inspector. The views that read the board's
// state and press its operations themselves are drawn by the board as the frame is built (`Slots`, which
// the board makes); the panel and the chapter bodies call them where they stand, and the few that need
// only the task's detail directly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editing/editing.hpp"
#include "marked_words/margin.hpp"
#include "models/stage.hpp"
#include "panel_blocks/blocks.hpp"
#include "snapshot/chapters.hpp"
#include "snapshot/detail.hpp"
#include "walk/lens.hpp"

namespace tolvane_board::panel_blocks::slots {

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

// The views the board draws into the inspector while the frame is built, each over the detail shown.
struct Slots {
    // The plan's designs; in the wide layout the margin notes they add go into the list.
    std::function<std::optional<ui::AnyElement>(const snapshot::TaskDetail&, bool wide,
                                                std::vector<MarginNote>&)>
        designs;
    // A question as the card to answer, and as the chapter shows it otherwise.
    std::function<ui::AnyElement(const snapshot::TaskDetail&, const snapshot::QuestionView&)> question_card;
    std::function<std::optional<ui::AnyElement>(const snapshot::QuestionView&, snapshot::Chapter,
                                                const snapshot::TaskDetail&)>
        asked;
    std::function<std::optional<ui::AnyElement>(const snapshot::TaskDetail&, tolvane::models::TaskStage)>
        feedback_rounds;
    std::function<std::optional<ui::AnyElement>(const snapshot::TaskDetail&, bool busy)> draft_feedback;
    std::function<ui::AnyElement(const board::editing::Input&)> feedback_editor;
    // The build rounds' views.
    std::function<std::optional<ui::AnyElement>(const snapshot::TaskDetail&)> progress_draft;
    std::function<std::optional<ui::AnyElement>(const snapshot::TaskDetail&, bool busy)> progress_build;
    std::function<std::optional<ui::AnyElement>()> instruments;
    // The bar of rounds; `selectable` tells for each round whether it may be chosen.
    std::function<ui::AnyElement(const snapshot::TaskDetail&, std::uint64_t shown_round,
                                 std::function<bool(std::uint64_t)> selectable)>
        round_bar;
    std::function<ui::AnyElement(const snapshot::TaskDetail&, walk::Lens)> lens_switch;
    std::function<std::optional<ui::AnyElement>(const snapshot::TaskDetail&)> verdict_bar;
    std::function<std::optional<ui::AnyElement>(const snapshot::TaskDetail&, bool busy)> build_summary;
    std::function<ui::AnyElement(const snapshot::TaskDetail&, std::uint64_t shown_round,
                                 const std::optional<std::string>& server_address, bool busy, float width)>
        results_lens;
    std::function<std::optional<ui::AnyElement>(const snapshot::TaskDetail&, std::uint64_t shown_round,
                                                const std::optional<std::string>& server_address, bool busy)>
        preview_from_results;
    std::function<std::optional<ui::AnyElement>(const snapshot::TaskDetail&)> preview_noted;
    // The task's checks (each with its review findings), changes and servers.
    std::function<ui::AnyElement(const snapshot::TaskDetail&, bool busy)> checks;
    std::function<ui::AnyElement(const snapshot::TaskDetail&)> changes;
    std::function<ui::AnyElement(const snapshot::TaskDetail&, bool busy)> servers;
    // Triage's suggestions: one card of a change to the task itself (numbered from 1), the related-task
    // tree, the covered question; and the plan's setting changes.
    std::function<std::optional<ui::AnyElement>(const snapshot::TaskDetail&, std::uint64_t number)>
        suggestion_card;
    std::function<std::optional<ui::AnyElement>(const snapshot::TaskDetail&)> tree_block;
    std::function<std::optional<ui::AnyElement>(const snapshot::TaskDetail&, bool busy)> covered_decision;
    std::function<ui::AnyElement(const snapshot::TaskDetail&, bool busy)> settings_lens;
};

// A question of the shown chapter: a build's open question stands in its progress panel, or above the
// steps while there is none.
std::optional<ui::AnyElement> question_card(const Slots& slots, const snapshot::QuestionView& question,
                                            snapshot::Chapter chapter, const snapshot::TaskDetail& detail);
// The feedback given in the stage of the chapter.
std::optional<ui::AnyElement> feedback_rounds(const Slots& slots, const snapshot::TaskDetail& detail,
                                              snapshot::Chapter chapter);
// Round 1 before its hand-over has the build steps for its progress, and no progress panel.
bool build_progress_shown(const snapshot::TaskDetail& detail);
// The build's progress panel, from round 1's hand-over on.
std::optional<ui::AnyElement> progress_build(const Slots& slots, const snapshot::TaskDetail& detail,
                                             bool busy);
ui::AnyElement suggestion_card(const Slots& slots, const snapshot::TaskDetail& detail, std::uint64_t number);

// The margin column; a note's anchor is the key of the spot it is on ("entry-3", "summary", ...).
ui::AnyElement margin(std::vector<MarginNote> notes,
                      const std::shared_ptr<marked_words::MarginLayout>& layout);

}  // namespace tolvane_board::panel_blocks::slots
