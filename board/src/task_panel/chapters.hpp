#pragma once
// The bodies of the inspector's chapters: which sections each chapter stacks under its head items, in
// which order and under which conditions, and four small pieces of their own: when the agent line shows,
// the work line, the covered-task card and the "Proposed changes" part.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/time.hpp"
#include "panel_blocks/slots.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/panel.hpp"
#include "task_panel/shown.hpp"

namespace tolvane_board::task_panel {

// The work line of the shown chapter, when it has one.
struct WorkLine {
    std::string label;
    ui::Color colour;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> count;  // done, total
    bool at_work = false;                                          // running, with its time told
    std::string activity = {};                                     // the tooltip
    std::optional<std::string> elapsed = {};
};
std::optional<WorkLine> work_line_of(const snapshot::TaskDetail& detail, const ViewState& state,
                                     tolvane::models::Timestamp now);
// "2 of 3 comments", "1 of 1 comment".
std::string work_count(std::uint64_t done, std::uint64_t total);

// Whether the agent line is considered in the shown chapter (it still needs `status::agent_line` to say
// something). `unreached` is whether the running agent's connections find nobody answering: its line
// then tells the retrying, beside a work line or the build's progress too.
bool agent_line_shown(const snapshot::TaskDetail& detail, const ViewState& state, bool has_work_line,
                      bool agents_unavailable, bool unreached);

// "{} to apply · {} applied · {} discarded" over the suggestions that aren't Covered; none without any.
std::optional<std::string> proposed_count_line(const snapshot::TaskDetail& detail);
// The first open Covered suggestion: its number and the covering task's title.
std::optional<std::pair<std::uint64_t, std::string>> covered_by(const snapshot::TaskDetail& detail);

// The lens a plan under review shows, and the lens of the Build chapter.
// A lens on setting changes the plan doesn't have falls back to the decisions.
walk::Lens plan_lens(const Shown& shown, const snapshot::TaskDetail& detail);
walk::Lens build_lens(const Shown& shown);
// Whether a plan under review shows its decision cards in `lens`: only the decisions lens does.
bool review_shows_cards(walk::Lens lens);

// What the body is built from, besides the view detail and state.
struct BodyParts {
    panel_blocks::slots::PlanParts plan;
    std::vector<std::pair<std::uint64_t, ui::AnyElement>> decision_cards;  // the shape card first, as 0
    std::vector<panel_blocks::slots::MarginNote> added_notes;              // notes the designs and cards add
};

std::vector<ui::AnyElement> chapter_body(const Shown& shown, const snapshot::TaskDetail& view,
                                         const ViewState& state, BodyParts& parts, const Actions& actions,
                                         const panel_blocks::slots::Slots& slots);

}  // namespace tolvane_board::task_panel
