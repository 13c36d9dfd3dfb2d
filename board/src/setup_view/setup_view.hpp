#pragma once
// The agent set-up page as the window shows it in place of the board while the agents can't start:
// the problem's steps with commands to copy, "Check again", the guide, and "Continue without agents".

#include <cstddef>
#include <functional>
#include <optional>

#include "agents/agents.hpp"
#include "setup_view/agent_setup.hpp"
#include "ui/element.hpp"

namespace tolvane_board::setup_view {

// The problem the page shows for this status, or none when the board shows instead; `checking` is set
// while a fresh check runs over a remembered problem.
struct Shown {
    agents::SetupProblem problem;
    bool checking = false;
};
std::optional<Shown> shown(bool dismissed, const agents::AgentsStatus& status,
                           const std::optional<agents::SetupProblem>& last_problem);

// What the page's buttons do: check Claude Code's set-up again, and go on to the board without agents.
struct Actions {
    ui::Handler<void()> check_again;
    ui::Handler<void()> dismiss;
};

ui::AnyElement step(std::size_t index, const agent_setup::Step& step);
ui::AnyElement render(const Shown& shown, const Actions& actions);

}  // namespace tolvane_board::setup_view
