#pragma once
// What the user sees of the design critiques of the plan's current round: the outcome (what still blocks,
// or how often the designs were revised before the user saw them), the latest critique's summary and its
// findings. No controls; rebuilt from the snapshot on every frame.

#include <optional>
#include <span>
#include <string>

#include "models/plan_review.hpp"
#include "snapshot/detail.hpp"
#include "ui/color.hpp"
#include "ui/element.hpp"

namespace tolvane_board::plan_designs {

struct Outcome {
    std::string text;
    ui::Color colour;
    bool operator==(const Outcome&) const = default;
};

// The outcome line over the round's reviews; none when no review is a design critique.
std::optional<Outcome> critique_outcome(std::span<const tolvane::models::PlanReview> reviews);

// "high", "medium · blocks", …
std::string severity_label(const tolvane::models::Finding& finding);

// The "Design critique" block of the task; none without a design critique in the current round.
std::optional<ui::AnyElement> design_critique(const snapshot::TaskDetail& detail);

}  // namespace tolvane_board::plan_designs
