#pragma once
// The starting strip: the thin band under the title bar that follows a project started from a
// description through its five steps (interview, plan, build, the skeleton running on the user's own
// checkout, the first tasks), with a control to say that it runs here and one to hide the strip.
//
//     if (auto strip = starting::strip(board, *snapshot->starting, width < 900, cx)) root.child(*strip);

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "preview/servers/state.hpp"
#include "snapshot/snapshot.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"

namespace tolvane_board::board {
class Board;
}

namespace tolvane_board::starting {

using snapshot::StepState;

// What a press on a step opens.
struct StepTarget {
    enum class Kind { NoTarget, OpenTask, OpenMain };
    Kind kind = Kind::NoTarget;
    std::optional<tolvane::models::TaskId> task = {};  // for OpenTask
    bool operator==(const StepTarget&) const = default;
};

struct Step {
    std::string label;
    StepState state = StepState::Waiting;
    std::string note = {};  // Active and Stopped only
    StepTarget target = {};
    bool operator==(const Step&) const = default;
};

// The index of the step "Runs here" among the five.
inline constexpr std::size_t RUNS_HERE = 3;

// The view's four steps with "Runs here" put in before "First tasks", its state decided from the build,
// the user's mark, the main checkout's check results and its servers' statuses.
std::vector<Step> steps(const snapshot::StartingView& view,
                        std::span<const tolvane::preview::servers::ServerStatus> main_statuses);

// "Runs here · start it here" for the current step under way or stopped; the label otherwise.
std::string pill_text(const Step& step, bool current);

// The strip, or none when every step is done. `compact` below 900 px: the current step and a count.
std::optional<ui::AnyElement> strip(board::Board& board, const snapshot::StartingView& view, bool compact,
                                    ui::Context<board::Board>& cx);

}  // namespace tolvane_board::starting
