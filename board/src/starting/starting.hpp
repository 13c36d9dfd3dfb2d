#pragma once
// The starting strip: the thin band under the title bar that follows a project started from a
// description through its five steps (interview, plan, build, the skeleton running on the user's own
// checkout, the first tasks), with a control to say that it runs here and one to hide the strip.
//
//     if (auto strip = starting::strip(*snapshot->starting, statuses, width < 900, actions))
//     root.child(*strip);

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "preview/servers/state.hpp"
#include "snapshot/snapshot.hpp"
#include "ui/element.hpp"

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

// What the strip's presses do: open a step's task (leaving the main view), open the main view, mark the
// project running here, and hide the strip.
struct Actions {
    ui::Handler<void(const tolvane::models::TaskId&)> open_task;
    ui::Handler<void()> open_main;
    ui::Handler<void()> mark_runs_here;
    ui::Handler<void()> hide;
};

// The strip, or none when every step is done, over the main checkout's server statuses. `compact`
// below 900 px: the current step and a count.
std::optional<ui::AnyElement> strip(const snapshot::StartingView& view,
                                    std::span<const tolvane::preview::servers::ServerStatus> main_statuses,
                                    bool compact, const Actions& actions);

}  // namespace tolvane_board::starting
