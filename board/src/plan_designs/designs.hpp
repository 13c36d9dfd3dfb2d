#pragma once
// The plan's designs in the inspector: one block per design (its title and note, its states as tabs, the
// drawings of the shown state, how it changed since the previous round, and the ways to open it large or
// live), and, where a plan decision offers designs as its alternatives, one choice block in place of
// those designs: the decision's question, a card per offered design, and the block of the design looked
// at. Rebuilt from the snapshot each frame; the shown tabs and looked-at designs live on the board.
//
//     if (auto part = plan_designs::designs(detail, notes, shown, actions)) page.child(std::move(*part));

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "build_chapter/markup.hpp"
#include "feedback_draft/feedback_draft.hpp"
#include "panel_blocks/blocks.hpp"
#include "panel_blocks/slots.hpp"
#include "snapshot/detail.hpp"

namespace tolvane_board::plan_designs {

using TaskId = tolvane::models::TaskId;

// What the part reads of the board for the shown task: the stored tab of each design (by its number), the
// design looked at in each choice (by the decision's number), the task's draft notes, whether background
// work runs, and the marked texts the designs' notes are drawn through (made only when a note shows; it
// knows the layout, wide or narrow).
struct Shown {
    std::map<std::uint64_t, std::uint64_t> tabs;
    std::map<std::uint64_t, std::uint64_t> viewed;
    std::span<const feedback_draft::DraftNote> drafts;
    bool busy = false;
    std::function<task_panel::shown::Markup()> markup;
};

// What its presses do: show a design large, show tab `value` of a design, look at (pick) a design in a
// choice, open a state's page live.
struct Actions {
    ui::Handler<void(std::uint64_t design)> show_design;
    ui::Handler<void(const TaskId& task, std::uint64_t design, std::uint64_t value)> show_tab;
    ui::Handler<void(const TaskId& task, std::uint64_t decision, std::uint64_t design)> look_at;
    ui::Handler<void(const TaskId& task, std::string url, ui::Window&)> open_live;
};

// The stored tab value that stands for the "Now" tab.
inline constexpr std::uint64_t NOW_TAB = std::numeric_limits<std::uint64_t>::max();

// What the designs part lists, in order: a design's own block (its number from 1) or the choice block of
// a decision (its number from 1).
struct DesignEntry {
    std::uint64_t design = 0;
    bool operator==(const DesignEntry&) const = default;
};
struct ChoiceEntry {
    std::uint64_t decision = 0;
    bool operator==(const ChoiceEntry&) const = default;
};
using Listed = std::variant<DesignEntry, ChoiceEntry>;
std::vector<Listed> listed(const snapshot::PlanView& plan);

// The tab shown of a design for the stored value: "Now" (none), or a state index clamped to the states.
struct ShownTab {
    bool now = false;
    std::optional<std::size_t> state;  // none when the design has no states
    bool operator==(const ShownTab&) const = default;
};
ShownTab shown_tab(const snapshot::DesignView& design, std::optional<std::uint64_t> stored);

// "Round {}" with "· 1 change", "· Changed" or "· Redrawn" after it when the state's changes say so;
// none in round 1.
struct RoundLine {
    std::string round;
    std::optional<std::string> change;
    bool operator==(const RoundLine&) const = default;
};
std::optional<RoundLine> round_line(const snapshot::DesignView& design,
                                    const snapshot::DesignStateView* state);

// The designs a decision's options name, in option order (repeats kept, options without one skipped).
std::vector<std::uint64_t> choices(const tolvane::models::Decision& decision);
// The design the agent's pick names; the design the queued answer to decision `n` names.
std::optional<std::uint64_t> agents_design(const tolvane::models::Decision& decision);
std::optional<std::uint64_t> batch_design(const tolvane::models::Decision& decision, std::uint64_t n,
                                          std::span<const feedback_draft::DraftNote> drafts);
// The design looked at in decision `n`'s choice block: the one the user pressed, a recorded option's
// design beyond the plan's designs, the agent's, else the first of the choices (or design 1).
std::uint64_t viewed_design(const snapshot::PlanView& plan, std::uint64_t n,
                            std::optional<std::uint64_t> stored);

// The "Designs" part; none without a plan or designs. In the wide layout the notes on the designs'
// notes go to `notes` for the margin; narrow, they stand under each note.
std::optional<ui::AnyElement> designs(const snapshot::TaskDetail& detail,
                                      std::vector<panel_blocks::slots::MarginNote>& notes, const Shown& shown,
                                      const Actions& actions);

// One design's block (`number` from 1).
ui::AnyElement design_block(const snapshot::TaskDetail& detail, std::uint64_t number,
                            const snapshot::DesignView& design,
                            std::vector<panel_blocks::slots::MarginNote>& notes, const Shown& shown,
                            const Actions& actions);

// The choice block of decision `n` (from 1).
ui::AnyElement choice_block(const snapshot::TaskDetail& detail, std::uint64_t n,
                            std::vector<panel_blocks::slots::MarginNote>& notes, const Shown& shown,
                            const Actions& actions);

}  // namespace tolvane_board::plan_designs
