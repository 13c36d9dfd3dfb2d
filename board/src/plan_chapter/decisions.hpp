#pragma once
// The choices the planning agent leaves to the user: each plan decision as a card to answer, a settled
// line once the plan records a choice ("Choose again" reopens it), or a queued line once the user's own
// words wait in the batch; and the offer to split an oversized plan at its headings.

#include <cstdint>
#include <optional>
#include <string>

#include "models/size.hpp"
#include "plan_chapter/shown.hpp"
#include "snapshot/detail.hpp"

namespace tolvane_board::plan_chapter {

ui::AnyElement plan_decision(const Shown& shown, const snapshot::TaskDetail& detail, std::uint64_t number,
                             bool answerable, const Actions& actions);
std::optional<ui::AnyElement> shape_decision(const snapshot::TaskDetail& detail, bool answerable,
                                             const Actions& actions);

// The shape card's texts: a group's size word by its steps, its label, the question and the options.
std::string_view size_word(std::uint64_t steps);
std::string group_label(const std::optional<std::string>& title, std::size_t place, std::uint64_t steps);
std::string split_question(std::uint64_t steps);
std::vector<tolvane::models::DecisionOption> shape_options(const snapshot::ShapeView& shape);

}  // namespace tolvane_board::plan_chapter
