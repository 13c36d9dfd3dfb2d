#pragma once
// The board: the root view of the one window and the one owner of the UI's state. It never hears from
// the engine, the agents or other processes; it polls. Every 500 ms after the end of its last tick it
// computes the change fingerprint in the background and, when it moved, loads a new snapshot; it follows
// the agents host's status and the clock minute while an agent runs.
//
//     auto board = Board::make(app, window, services, std::move(agents));
//     window.set_root(board);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/agents.hpp"
#include "board/notices.hpp"
#include "engine.hpp"
#include "input/text_input.hpp"
#include "models/ids.hpp"
#include "models/time.hpp"
#include "preview/pages/previews.hpp"
#include "snapshot/filter.hpp"
#include "snapshot/snapshot.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"
#include "ui/focus.hpp"
#include "ui/window.hpp"

namespace tolvane_board::board {

using tolvane::models::ProjectId;
using tolvane::models::TaskId;
using tolvane::models::Timestamp;

inline constexpr std::chrono::milliseconds TICK{500};
inline constexpr float DEFAULT_RAIL_WIDTH = 450.0f;
inline constexpr std::chrono::milliseconds SLOW_LOAD{200};

// The services start-up made, shared with the agents host.
struct Services {
    std::shared_ptr<tolvane::engine::Engine> engine;
    std::filesystem::path data_dir;
    std::shared_ptr<tolvane::preview::pages::Previews>
        previews;  // none when no preview registry is wanted (tests)
    // Makes the runner of a fresh agents host (after "Check again"); none runs no jobs.
    agents::RunnerFactory make_runner = {};
    // Asks the application to quit (which runs the quit hook); the real one by default.
    std::function<void()> quit_application = {};
};

// Whether the clock shown at `last_render` has moved to another minute by `now`.
bool clock_due(const std::optional<Timestamp>& last_render, Timestamp now);

class Board {
  public:
    // Builds the board: board.json, recovery after an unclean stop, the search box, the quit hook and the
    // polling loop, whose first tick runs at once.
    static ui::Entity<Board> make(ui::App& app, ui::Window& window, Services services, agents::Agents agents);

    Board(Services services, agents::Agents agents, ui::Window& window);

    ui::AnyElement render(ui::Window& window, ui::Context<Board>& cx);

    // Loads a new snapshot in the background; `then` runs once it has been applied or its failure noted.
    void reload(ui::Context<Board>& cx, std::function<void(Board&, ui::Context<Board>&)> then = {});
    // Re-renders once `delay` (and a little more) has passed.
    void redraw_after(std::chrono::milliseconds delay, ui::Context<Board>& cx);
    // Adds a notice about an optional task and logs it.
    void tell(notices::Tone tone, std::string text, std::optional<std::pair<ProjectId, TaskId>> about,
              ui::Context<Board>& cx);
    // Gives the jobs back and stops the servers; runs when the application quits.
    void quit();
    // "Check again" on the agent set-up page: a fresh host replaces one that isn't set up.
    void recheck_agents(ui::Context<Board>& cx);
    // Why agents can't run now, if they can't.
    std::optional<std::string> agents_unavailable() const;
    void select_project(const ProjectId& project, ui::Context<Board>& cx);
    void select_task(const std::optional<TaskId>& task, ui::Context<Board>& cx);

    // ---- State: start-up ----
    Services services;
    agents::Agents agents;
    std::optional<agents::AgentsStatus> agents_status;
    std::optional<snapshot::BoardSnapshot> snapshot;
    std::optional<std::uint64_t> fingerprint;
    snapshot::Filter filter;
    snapshot::Filter default_filter;
    std::optional<ui::Entity<input::TextInput>> search_input;
    std::optional<ProjectId> selected_project;
    std::optional<TaskId> selected_task;
    std::optional<std::string> pending_problem;
    std::optional<std::string> startup_notice;
    std::optional<std::string> busy;
    notices::Notices notices;
    bool main_shown = false;
    bool settings_open = false;
    std::optional<agents::SetupProblem> last_setup_problem;
    bool setup_dismissed = false;
    std::optional<Timestamp> last_render;
    float rail_width = DEFAULT_RAIL_WIDTH;
    ui::FocusHandle focus_handle;

    // How many loop ticks have run, and how many snapshots were applied (for tests and logs).
    std::uint64_t ticks = 0;
    std::uint64_t loads_applied = 0;
    std::uint64_t loads_started() const { return loads_started_; }

  private:
    void tick(ui::Context<Board>& cx);
    void finish_tick(ui::Context<Board>& cx);
    void apply(snapshot::BoardSnapshot loaded, ui::Context<Board>& cx);

    ui::Subscription search_observer_;
    ui::Timer next_tick_;
    std::vector<ui::Timer> redraws_;
    // Loads are numbered as they start; one is applied only when it started after the last one applied,
    // so an older load finishing late never replaces a newer snapshot.
    std::uint64_t loads_started_ = 0;
    std::uint64_t newest_applied_ = 0;
};

// The board's key bindings; none of its own yet beyond the text input's.
void bind_keys();

}  // namespace tolvane_board::board
