#pragma once
// What a plan round changed and why a step is the way it is: the header above a revised plan (which
// comments it answers; steps added, removed and revised; comments answered; decisions settled), the pills
// beside a step while the plan is shaped (the decisions that affect it and the user's notes that named
// it), and the entries the new plan dropped, struck where they used to stand with the comments on them.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "marked_words/margin.hpp"
#include "models/decision.hpp"
#include "panel_blocks/slots.hpp"
#include "plan_chapter/shown.hpp"
#include "snapshot/detail.hpp"

namespace tolvane_board::plan_chapter {

ui::AnyElement round_header(const snapshot::RoundView& revision);
// `drafts` are the task's draft notes (a decision answered in them is "in the batch").
std::vector<ui::AnyElement> causes(std::span<const feedback_draft::DraftNote> drafts,
                                   std::span<const tolvane::models::Decision> decisions,
                                   const std::optional<snapshot::RoundView>& revision, std::uint64_t step);
// The entries dropped before position `position` of the new plan, appended with their anchors.
void dropped(const snapshot::TaskDetail& detail, const std::optional<snapshot::RoundView>& revision,
             std::size_t position, bool wide, std::vector<panel_blocks::slots::MarginNote>& notes,
             std::vector<std::pair<std::optional<notes::Spot>, ui::AnyElement>>& children,
             const PageActions& actions);
ui::AnyElement dropped_entry(const snapshot::EntryView& entry,
                             const std::vector<std::pair<std::uint64_t, ui::Color>>& numbers,
                             std::optional<ui::AnyElement> notes, bool hang);

}  // namespace tolvane_board::plan_chapter
