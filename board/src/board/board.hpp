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
#include <set>
#include <string>
#include <vector>

#include "agents/agents.hpp"
#include "board/notices.hpp"
#include "editing/editing.hpp"
#include "editing/new_project.hpp"
#include "engine.hpp"
#include "input/text_input.hpp"
#include "models/ids.hpp"
#include "models/time.hpp"
#include "preview/pages/previews.hpp"
#include "preview/servers/host.hpp"
#include "snapshot/filter.hpp"
#include "snapshot/snapshot.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"
#include "ui/focus.hpp"
#include "ui/list.hpp"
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

    // ---- Editing, the task rail and the work they start ----
    // What runs in the background: a function of the shared engine giving success or a failure's text.
    using Work = std::function<std::expected<void, std::string>(const tolvane::engine::Engine&)>;
    using TaskWork = std::function<std::expected<void, std::string>(
        const tolvane::engine::Engine&, const ProjectId&, const TaskId&, Timestamp)>;
    // Guarded work: dropped (and only logged) while `busy` holds a label; else `busy` shows `label` until
    // the work ends, a failure becomes `pending_problem`, and the snapshot is reloaded.
    void run_in_background(std::string label, Work work, ui::Context<Board>& cx);
    // One change about one task, with neither guard nor label; several may run at once.
    void respond(const ProjectId& project, const TaskId& task, std::string action, TaskWork work,
                 ui::Context<Board>& cx);
    // `respond` for the task the inspector shows; dropped unrun without a loaded detail.
    void respond_here(std::string action, TaskWork work, ui::Context<Board>& cx);

    // Makes an input the open form owns; submitting it commits the form.
    enum class InputStyle { Plain, Monospace, Multiline };
    editing::Input editor_input_styled(std::string text, std::string placeholder, InputStyle style,
                                       ui::Window& window, ui::Context<Board>& cx);
    void start_editing(editing::Editing form, const editing::Input& focus, ui::Window& window,
                       ui::Context<Board>& cx);
    void keep_editing(editing::Editing form, std::string message, ui::Context<Board>& cx);
    std::optional<std::string> title_of(const TaskId& task) const;
    void open_composer(ui::Window& window, ui::Context<Board>& cx);
    void edit_title(const TaskId& task, bool in_tree, ui::Window& window, ui::Context<Board>& cx);
    void edit_description(ui::Window& window, ui::Context<Board>& cx);
    void edit_plan_summary(ui::Window& window, ui::Context<Board>& cx);
    void edit_entry(std::optional<std::size_t> at, std::uint8_t kind, ui::Window& window,
                    ui::Context<Board>& cx);
    void edit_setting(editing::Setting field, std::string current, ui::Window& window,
                      ui::Context<Board>& cx);
    void start_check_form(std::optional<tolvane::models::CheckDefinition> existing, bool for_project,
                          ui::Window& window, ui::Context<Board>& cx);
    void start_server_form(std::optional<snapshot::ServerSetting> existing, ui::Window& window,
                           ui::Context<Board>& cx);
    void commit_editing(ui::Context<Board>& cx);

    // The new-project dialog and adding a project.
    void open_new_project(editing::SourceKind source, ui::Window& window, ui::Context<Board>& cx);
    void set_project_source(editing::SourceKind source, ui::Context<Board>& cx);
    void close_new_project(ui::Context<Board>& cx);
    void add_project(editing::NewProjectRequest request, std::string brief,
                     std::optional<std::filesystem::path> plan, ui::Context<Board>& cx);
    void start_shown_project(ui::Context<Board>& cx);
    void mark_starting(bool runs, bool hidden, ui::Context<Board>& cx);

    // One-press setting commands.
    void set_options(tolvane::engine::OptionChanges changes, ui::Context<Board>& cx);
    void set_priority(tolvane::models::Priority priority, ui::Context<Board>& cx);
    void move_check(std::string name, bool project_check, std::uint64_t position, ui::Context<Board>& cx);
    void remove_task_check(std::string name, ui::Context<Board>& cx);
    void remove_project_check(std::string name, ui::Context<Board>& cx);
    void remove_server(std::string name, ui::Context<Board>& cx);
    void remove_project(ui::Context<Board>& cx);

    // Attachments and the plan file.
    void pick_files(ui::Context<Board>& cx);
    void pick_plan(ui::Context<Board>& cx);
    void attach_files(std::vector<std::filesystem::path> paths, ui::Context<Board>& cx);
    void remove_file(std::string name, ui::Context<Board>& cx);

    // The prune step of the loop: servers and pages of tasks no longer implementing are let go.
    void prune(ui::Context<Board>& cx);

    std::optional<editing::Editing> editing;
    std::optional<std::pair<TaskId, snapshot::Action>> confirming;
    std::optional<std::pair<TaskId, snapshot::Action>> performing;
    std::optional<std::string> pending_note;
    std::optional<editing::Input> focus_next;
    std::set<TaskId> folded;
    bool ready_shown = false;
    ui::UniformListHandle tree_scroll;
    bool menu_open = false;
    bool priority_menu_open = false;
    std::optional<bool> removal;  // the pending removal of the shown project: delete its checkout too
    std::vector<tolvane::preview::servers::ServerStatus> selected_statuses;
    // ---- end of editing ----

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
