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
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "agent/transcript.hpp"
#include "agents/agents.hpp"
#include "board/feedback.hpp"
#include "board/key_actions.hpp"
#include "board/layout/overlays.hpp"
#include "board/layout/rail.hpp"
#include "board/project.hpp"
#include "browse_view/browse_view.hpp"
#include "checks/run.hpp"
#include "conversation/conversation.hpp"
#include "diff/diff.hpp"
#include "diff_view/diff_view.hpp"
#include "editing/editing.hpp"
#include "engine.hpp"
#include "input/text_input.hpp"
#include "log_view/server_log.hpp"
#include "marked_words/state.hpp"
#include "models/ids.hpp"
#include "models/time.hpp"
#include "notes/composer.hpp"
#include "notes/note_target.hpp"
#include "palette/commands.hpp"
#include "preview/pages/previews.hpp"
#include "preview/servers/host.hpp"
#include "preview_view/preview_view.hpp"
#include "screenshot_view/selecting.hpp"
#include "snapshot/filter.hpp"
#include "snapshot/snapshot.hpp"
#include "task_panel/panel_state.hpp"
#include "tree/view.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"
#include "ui/focus.hpp"
#include "ui/list.hpp"
#include "ui/ready_ahead.hpp"
#include "ui/window.hpp"
#include "walk/lens.hpp"
#include "widgets/notices.hpp"

namespace tolvane_board::fingerprint {
class Watcher;
}

namespace tolvane_board::board {

using tolvane::models::ProjectId;
using tolvane::models::TaskId;
using tolvane::models::Timestamp;

inline constexpr std::chrono::milliseconds TICK{500};
inline constexpr float DEFAULT_RAIL_WIDTH = 450.0f;
inline constexpr std::chrono::milliseconds SLOW_LOAD{200};
// How long the board goes without a load applied or a frame built before the memory its loads freed is
// given back to the system: giving it back holds each heap's lock in turn for a while, and a frame being
// built meanwhile waits for it at its allocations.
inline constexpr std::chrono::milliseconds GIVE_BACK_AFTER{300};

// The services start-up made, shared with the agents host.
struct Services {
    std::shared_ptr<tolvane::engine::Engine> engine;
    std::filesystem::path data_dir;
    std::shared_ptr<tolvane::preview::pages::Previews>
        previews;  // none when no preview registry is wanted (tests)
    // Makes the checks' reviewer from the agent configuration; none, or an error, runs checks without one.
    std::function<std::expected<std::unique_ptr<tolvane::checks::Reviewer>, tolvane::checks::ReviewError>()>
        make_reviewer = {};
    // Opens a path in the user's editor; an error text when it can't be started.
    std::function<std::optional<std::string>(const std::filesystem::path&)> open_in_editor = {};
    // Makes the runner of a fresh agents host (after "Check again"); none runs no jobs.
    agents::RunnerFactory make_runner = {};
    // Asks the application to quit (which runs the quit hook); the real one by default.
    std::function<void()> quit_application = {};
    // Why the user's Claude login couldn't be renewed or saved, once for each stretch of failures; none
    // when there is nothing new to tell.
    std::function<std::optional<std::string>()> login_problem = {};
};

// The lens the user walks in the inspector.
using walk::Lens;
using walk::name;

// A (task, action) pair: the armed confirmation, the action under way.
using TaskAct = std::pair<TaskId, snapshot::Action>;

struct SettingsPane {
    bool reveal_password = false;
    std::size_t section = 0;
    std::optional<std::string> sub = {};
};

// The full-size views over the main area, as far as the board keeps them open.
struct ScreenshotViewer {
    TaskId task;
    std::size_t index = 0;
};
struct DesignViewer {
    TaskId task;
    std::uint64_t number = 1;
    bool built = false;  // what was built beside the design
};

using server_log::LogKey;

// What a task-worktree server command does.
enum class ServerAction { Start, Stop, Restart };

// The palette's numbering of where a new project comes from: 0 a new repository, 1 a folder, 2 a clone.
editing::SourceKind source_kind(std::uint8_t source);
// Whether the form belongs to the settings pane: a server, a setting, or a check of the project.
bool belongs_to_settings(const editing::Editing& form);

// Whether the clock shown at `last_render` has moved to another minute by `now`.
bool clock_due(const std::optional<Timestamp>& last_render, Timestamp now);

class Board {
  public:
    // Builds the board: board.json, recovery after an unclean stop (in the background, the loading view
    // showing meanwhile), the search box, the quit hook and the polling loop, whose first tick runs once
    // recovery has ended.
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
    // `failed`, when given, takes a failure's text in place of `pending_problem`.
    using Failed = std::function<void(Board&, std::string, ui::Context<Board>&)>;
    void run_in_background(std::string label, Work work, ui::Context<Board>& cx, Failed failed = {});
    // One change about one task, with neither guard nor label; several may run at once. `then` runs on
    // the UI thread with whether the work succeeded, before the reload.
    using Then = std::function<void(Board&, bool, ui::Context<Board>&)>;
    void respond(const ProjectId& project, const TaskId& task, std::string action, TaskWork work,
                 ui::Context<Board>& cx, Then then = {});
    // `respond` for the task the inspector shows; dropped unrun without a loaded detail.
    void respond_here(std::string action, TaskWork work, ui::Context<Board>& cx);

    // Makes an input the open form owns; submitting it commits the form.
    enum class InputStyle { Plain, Monospace, Multiline, Concealed };  // Concealed: a secret, in mono
    editing::Input editor_input_styled(std::string text, std::string placeholder, InputStyle style,
                                       ui::Window& window, ui::Context<Board>& cx);
    void start_editing(editing::Editing form, const editing::Input& focus, ui::Window& window,
                       ui::Context<Board>& cx);
    void keep_editing(editing::Editing form, std::string message, ui::Context<Board>& cx);
    // Remembers a settings field's refused text and why, which the field shows while it holds it.
    void note_refused(const editing::Editing& form, const std::string& message);
    std::optional<std::string> title_of(const TaskId& task) const;
    void open_composer(ui::Window& window, ui::Context<Board>& cx);
    void edit_title(const TaskId& task, bool in_tree, ui::Window& window, ui::Context<Board>& cx);
    void edit_description(ui::Window& window, ui::Context<Board>& cx);
    void edit_plan_summary(ui::Window& window, ui::Context<Board>& cx);
    void edit_entry(std::optional<std::size_t> at, editing::EntryKind kind, ui::Window& window,
                    ui::Context<Board>& cx);
    void edit_setting(editing::Setting field, std::string current, ui::Window& window,
                      ui::Context<Board>& cx);
    void start_check_form(std::optional<tolvane::models::CheckDefinition> existing, bool for_project,
                          ui::Window& window, ui::Context<Board>& cx);
    void start_server_form(std::optional<snapshot::ServerSetting> existing, ui::Window& window,
                           ui::Context<Board>& cx);
    void commit_editing(ui::Context<Board>& cx);
    // The open check form's kind and the open server form's readiness, each with the placeholder it shows;
    // nothing when that form isn't open.
    void set_check_kind(editing::CheckFormKind kind, ui::Context<Board>& cx);
    void set_ready_kind(editing::ReadyKind ready, ui::Context<Board>& cx);

    // The new-project dialog and adding a project.
    void open_new_project(editing::SourceKind source, ui::Window& window, ui::Context<Board>& cx);
    void set_project_source(editing::SourceKind source, ui::Context<Board>& cx);
    void close_new_project(ui::Context<Board>& cx);
    void add_project(form_data::NewProject request, std::string brief,
                     std::optional<std::filesystem::path> plan, ui::Context<Board>& cx);
    void start_shown_project(ui::Context<Board>& cx);
    void mark_starting(bool runs, bool hidden, ui::Context<Board>& cx);

    // One-press setting commands.
    void set_options(tolvane::engine::OptionChanges changes, ui::Context<Board>& cx, Failed failed = {});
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

    // The forms of replies to agents: an answer to a task's question, feedback on the selected task, other
    // words for a plan decision (numbered from 1), a secret's value for a setting change.
    void answer(const ProjectId& project, const TaskId& task, ui::Window& window, ui::Context<Board>& cx);
    void give_feedback(ui::Window& window, ui::Context<Board>& cx);
    void decide_otherwise(std::uint64_t decision, ui::Window& window, ui::Context<Board>& cx);
    void give_secret(std::string name, std::uint64_t number, bool requested, ui::Window& window,
                     ui::Context<Board>& cx);
    // Edits the proposed setting change at `index` (counted from 0) of the inspected task, when its kind
    // has texts to edit.
    void edit_setting_change(std::size_t index, tolvane::models::SettingChange change, ui::Window& window,
                             ui::Context<Board>& cx);
    // What the reply forms end in.
    void answer_in_words(const ProjectId& project, const TaskId& task, std::string answer,
                         ui::Context<Board>& cx);
    // Holds the value for the task, then marks the change (`number` counts from 1). The value is never
    // logged nor told.
    void give_secret_value(const ProjectId& project, const TaskId& task, std::string name, std::string value,
                           std::uint64_t number, bool requested, ui::Context<Board>& cx);
    void queue_decision(std::uint64_t decision, tolvane::models::Choice choice, ui::Context<Board>& cx);
    void send_batch(std::string text, ui::Context<Board>& cx);

    // The inspected plan as its editable texts: an empty summary and no entries without a plan; none
    // without a loaded detail.
    struct PlanTexts {
        std::string summary;
        std::vector<form_data::EntryText> entries;
    };
    std::optional<PlanTexts> inspected_plan() const;
    // Saves the inspected task's plan from its texts under "Saving the plan…" and forgets the removed
    // entry; whether it started (none starts while the board is busy, and then nothing is forgotten).
    bool save_plan(std::string summary, std::vector<form_data::EntryText> entries, ui::Context<Board>& cx);
    // Quick edits of the inspected plan, each saved as a whole plan.
    void move_entry(std::size_t index, bool up, ui::Context<Board>& cx);
    void remove_entry(std::size_t index, ui::Context<Board>& cx);
    void undo_remove(ui::Context<Board>& cx);
    // Drops the selected task's draft notes.
    void discard_draft(ui::Context<Board>& cx);
    // The last entry removed from a plan, to put back.
    struct RemovedEntry {
        TaskId task;
        std::size_t index = 0;
        snapshot::EntryView entry;
    };
    std::optional<RemovedEntry> removed_entry;

    // Accepts or dismisses one of a task's suggestions (numbered from 1) in the background.
    void resolve_suggestion(const TaskId& task, std::uint64_t number, bool accept, ui::Context<Board>& cx);

    // The prune step of the loop: servers and pages of tasks no longer implementing are let go; `then`
    // runs once they are.
    void prune(ui::Context<Board>& cx, std::function<void(Board&, ui::Context<Board>&)> then = {});

    std::optional<editing::Editing> editing;
    std::optional<std::pair<TaskId, snapshot::Action>> confirming;
    std::optional<std::pair<TaskId, snapshot::Action>> performing;
    std::optional<std::string> pending_note;
    std::optional<editing::Input> focus_next;
    std::set<TaskId> folded;
    bool ready_shown = false;
    ui::UniformListHandle tree_scroll;
    tree_view::KeptRows kept_tree_rows;           // the tree's shown rows, kept until a new snapshot or fold
    std::optional<std::size_t> hovered_tree_row;  // the row of `snapshot->tree` under the pointer
    bool menu_open = false;
    bool priority_menu_open = false;
    std::optional<bool> removal;  // the pending removal of the shown project: delete its checkout too
    std::vector<tolvane::preview::servers::ServerStatus> selected_statuses;
    // ---- end of editing ----
    // ---- Task actions ----

    // The one road from a task's action button to the engine: the busy guard, the second press of
    // Cancel, Merge and Restart, then the work in the background under its busy label.
    void perform(const ProjectId& project, const TaskId& task, snapshot::Action action, ui::Window& window,
                 ui::Context<Board>& cx);
    using WorkResult = std::expected<std::optional<std::string>, std::string>;
    // One piece of background work at a time; refused (and logged) while the board is busy.
    void run_in_background_about(std::string label, std::optional<std::pair<ProjectId, TaskId>> about,
                                 notices::Tone tone, std::function<WorkResult()> work,
                                 ui::Context<Board>& cx);

    // ---- Keys: the operations the board's actions reach ----

    void dismiss(ui::Window& window, ui::Context<Board>& cx);
    void create_task(ui::Window& window, ui::Context<Board>& cx);
    void focus_search(ui::Window& window, ui::Context<Board>& cx);
    void open_palette(ui::Window& window, ui::Context<Board>& cx);
    void open_settings_action(ui::Window& window, ui::Context<Board>& cx);
    void open_next_waiting(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void looks_right(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void comment_on(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void skip_it(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void another_round(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void next_thing(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void next_setting(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void previous_setting(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void apply_setting(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void apply_setting_group(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void next_change(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void previous_change(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void discard_change(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void reopen_change(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void toggle_why(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void copy_selection(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    void new_project(ui::Window& window, ui::Context<Board>& cx);
    void import_project(ui::Window& window, ui::Context<Board>& cx);
    void clone_project(ui::Window& window, ui::Context<Board>& cx);

    // ---- The palette ----

    std::vector<palette::Entry> palette_commands() const;
    void move_palette_selection(long delta, ui::Context<Board>& cx);
    void run_palette_selection(ui::Context<Board>& cx);
    void run_command(const palette::PaletteCommand& command, ui::Window& window, ui::Context<Board>& cx);

    // ---- Filters, settings, notices ----

    void clear_filters(ui::Context<Board>& cx);
    void set_default_filter(ui::Context<Board>& cx);
    void open_settings(ui::Context<Board>& cx);
    void close_settings(ui::Context<Board>& cx);
    void show_stage_tab(const TaskId& task, snapshot::Chapter chapter, snapshot::Chapter stage_chapter,
                        ui::Context<Board>& cx);
    void open_notice_task(const ProjectId& project, const TaskId& task, ui::Context<Board>& cx);
    // Whether the notice pill shows now, and its notice.
    const notices::Notice* pill(ui::TimePoint now) const;
    void hover_pill(bool hovered, ui::Context<Board>& cx);
    void press_pill(ui::Context<Board>& cx);
    void clear_pill();

    // ---- The full-size views over the main area, bottom first ----
    std::vector<layout::Overlay> open_overlays() const;
    std::vector<ui::AnyElement> overlays(ui::Context<Board>& cx);

    // ---- The selected task's activity: its changes, its conversations, the open conversation ----
    // The task's changes: its worktree's file diffs, or the text of the error that reading them gave.
    using Changes = std::variant<std::vector<tolvane::diff::FileDiff>, std::string>;
    // Decides whether the selected task's activity is due for a read and starts it in the background;
    // `then` runs once the read has been applied (at once when none was started). Whether one started.
    bool refresh_activity(ui::Context<Board>& cx, std::function<void(Board&, ui::Context<Board>&)> then = {});
    // Applies what a read found for `task`; dropped when another task is selected by now.
    void set_activity(const TaskId& task, std::optional<Changes> read_changes,
                      std::vector<tolvane::agent::transcript::Run> runs,
                      std::optional<std::pair<tolvane::agent::transcript::Run,
                                              std::vector<tolvane::agent::transcript::Entry>>>
                          refreshed,
                      ui::Context<Board>& cx);
    std::optional<std::pair<TaskId, Changes>> changes;
    // The selected task's agent conversations as last listed.
    std::optional<std::pair<TaskId, std::vector<tolvane::agent::transcript::Run>>> activity;
    // Ticks since the last activity read started; a read is due again at the fourth.
    std::uint32_t activity_ticks = 0;
    // The open conversation's reader, kept from one activity read to the next so that each goes on in
    // the run's files from where the last stopped; shared with the read running in the background.
    struct FollowedRun {
        std::mutex mutex;
        tolvane::agent::transcript::Follower follower;
    };
    std::shared_ptr<FollowedRun> followed;
    // What nothing answered in the selected task's newest run, while that is the last thing the run did
    // (its agent keeps trying), and that run's reader.
    std::optional<std::pair<TaskId, tolvane::agent::transcript::Unreached>> unreached;
    std::shared_ptr<FollowedRun> newest;
    // The loop's ticks between two reads of an unchanged selection: 4 × 500 ms.
    static constexpr std::uint32_t ACTIVITY_EVERY = 4;

    // Stores the user's choice of usage credits, tells the agents host and re-renders.
    void use_credits(bool choice, ui::Context<Board>& cx);

    // ---- The rail ----

    // A drag of the rail's edge moved the pointer to `x` past the left edge of the row.
    void drag_rail(float x, ui::Context<Board>& cx);
    void keep_rail_width(ui::Context<Board>& cx);

    // ---- The review walk: per task, where it stands and what the user said ----
    // The walk's questions about one task, asked of its round as the board holds it now: its draft
    // notes, the changed files loaded for it, the files read, its verdicts and the round shown.
    template <class F>
    auto of_round(const snapshot::TaskDetail& detail, F&& question) const {
        auto files = changed_paths(detail.id);
        walk::Round round{detail,
                          drafts_of(detail.id),
                          files,
                          [this, id = detail.id](const std::string& path) { return file_read(id, path); },
                          verdicts_of(detail.id),
                          shown_round_of(detail)};
        return question(round);
    }
    // What still needs a verdict; of the detail the board holds, worked out once for the frame being
    // built, whose pieces each ask (nothing a frame builds changes what it reads).
    std::vector<walk::Thing> needing(const snapshot::TaskDetail& detail) const;
    std::vector<walk::Thing> said_as(const snapshot::TaskDetail& detail, walk::Verdict verdict) const;
    std::vector<walk::Thing> overlapping(const snapshot::TaskDetail& detail) const;
    std::optional<walk::Verdict> verdict(const TaskId& task, const walk::Thing& thing) const;
    // The lens the task's walk is on: its plan lens (Decisions by default) in plan review, else its build
    // lens (Steps by default). Without an argument, the selected task's; none without its detail.
    Lens walked_lens(const snapshot::TaskDetail& detail) const;
    std::optional<Lens> walked_lens() const;
    // Whether the selected task is shown at a round before its latest (plan rounds in plan review).
    bool earlier_round_shown() const;
    // The thing the walk stands on in the walked lens, if any.
    std::optional<walk::Thing> current_thing(const snapshot::TaskDetail& detail) const;
    // The option (from 1) a looks-right verdict takes for decision `decision`: the one showing the design
    // the user picked for it, else the plan's pick.
    std::optional<std::uint64_t> option_taken(const snapshot::TaskDetail& detail,
                                              std::uint64_t decision) const;
    // The design a walk thing refers to, as its number and a copy of its title: a design itself, or for a
    // choice the design of the option taken. None without a plan, for other things, or for a number
    // that is 0 or past the plan's designs.
    std::optional<std::pair<std::uint64_t, std::string>> design_of(const snapshot::TaskDetail& detail,
                                                                   const walk::Thing& thing) const;
    // The selected task's detail when the board itself has the keyboard focus and the latest round shows.
    std::optional<snapshot::TaskDetail> walked(ui::Window& window) const;
    bool board_focused(ui::Window& window) const;
    // The build steps' header: whether the task's finished steps are open, kept with the inspector's state.
    bool steps_open(const TaskId& task) const { return inspector_panel.steps_open.contains(task); }
    void toggle_steps(const TaskId& task, ui::Context<Board>& cx);
    // The lens switch: the lens goes into the task's build-lens or plan-lens memory by its group.
    void set_lens(const TaskId& task, Lens lens, ui::Context<Board>& cx);
    // The round bar: the round the task is looked at in.
    void show_round(const TaskId& task, std::uint64_t round, ui::Context<Board>& cx);
    // The results lens: the result shown (0 for none).
    void show_result(const TaskId& task, std::uint64_t number, ui::Context<Board>& cx);
    // The design picked for a choice: a card of its choice block pressed, or the design opened large from
    // the block or by the walk's comment. The block shows it and the walk's answers take its option.
    void pick_design(const TaskId& task, std::uint64_t decision, std::uint64_t design,
                     ui::Context<Board>& cx);

    // The walk's moves. `go_next` goes to the first needing thing other than the one left, in its lens.
    void go_next(const snapshot::TaskDetail& detail, const std::optional<walk::Thing>& left);
    void next(ui::Context<Board>& cx);
    void walk_to(const TaskId& task, const walk::Thing& thing, ui::Context<Board>& cx);
    // A verdict on the current thing: a finding found right is dismissed, a decision found right takes
    // its option, the same verdict twice takes it back.
    void say(walk::Verdict verdict, ui::Context<Board>& cx);
    void take_back(const TaskId& task, const walk::Thing& thing, ui::Context<Board>& cx);
    void comment(ui::Window& window, ui::Context<Board>& cx);
    // Another round of the current design (or the design a choice takes): one redraw note per design.
    void redraw(ui::Context<Board>& cx);

    // Per task: verdicts (kept on disk, see below), the current thing, the shown result, the build and
    // plan lenses, the shown round and the designs picked for choices.
    std::map<TaskId, walk::Thing> current_things;
    std::map<TaskId, std::uint64_t> shown_results;
    std::map<TaskId, Lens> round_lenses;
    std::map<TaskId, Lens> plan_lenses;
    std::map<TaskId, std::uint64_t> shown_rounds;
    std::map<std::pair<TaskId, std::uint64_t>, std::uint64_t> picked_designs;

    // ---- The change and setting keys ----
    // The detail of a Backlog task shown at its latest round with a suggestion other than a covered one,
    // while the board has the focus: then the change keys act.
    std::optional<snapshot::TaskDetail> change_keys_task(ui::Window& window) const;
    // The focused change: the one kept if it is this task's and listed, else the first open one in
    // `suggestions::change_order`, else the first; none without changes.
    std::optional<std::uint64_t> focused_change(const snapshot::TaskDetail& detail) const;
    // Focuses the first open change after `current`, else the first open one before, else `current`.
    void focus_next_open(const snapshot::TaskDetail& detail, std::uint64_t current);
    void move_change_focus(int delta, ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    // The settings lens's task: Planning with a plan under review, on the Settings lens, with setting
    // changes, at its latest round, while the board has the focus.
    std::optional<snapshot::TaskDetail> settings_lens_task(ui::Window& window) const;
    std::optional<std::uint64_t> focused_setting(const snapshot::TaskDetail& detail) const;
    void move_setting_focus(int delta, ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx);
    // "y" or "n" on the focused setting change; whether it took the key.
    bool answer_focused_setting(bool apply, ui::Window& window, ui::Context<Board>& cx);
    // The engine's marks on the shown task's setting changes (numbered from 1).
    void mark_setting_change(std::uint64_t number, bool apply, ui::Context<Board>& cx);
    void answer_setting_changes(std::vector<std::uint64_t> numbers, bool apply, ui::Context<Board>& cx);
    void mark_requested_setting(std::uint64_t number, bool apply, ui::Context<Board>& cx);
    std::optional<std::pair<TaskId, std::uint64_t>> change_focus;
    std::optional<std::pair<TaskId, std::uint64_t>> setting_focus;
    std::set<std::pair<TaskId, std::uint64_t>> why_shown;  // (task, change) whose reason shows
    // (task, suggestion) whose proposed description change shows in full.
    std::set<std::pair<TaskId, std::uint64_t>> expanded_descriptions;

    // ---- Answers, suggestions, plans and findings ----
    // One of the options (from 1) of the inspected task's open question.
    void choose_answer(std::uint64_t option, ui::Context<Board>& cx);
    // "y" or "n" on the shown Building task's open question about setting changes; whether it answered.
    bool answer_question_key(bool apply, ui::Window& window, ui::Context<Board>& cx);
    // Queues option `option` of plan decision `decision` into the draft batch.
    void decide(std::uint64_t decision, std::uint64_t option, ui::Context<Board>& cx);
    // (task, decision) pairs the user reopened with "Choose again".
    std::set<std::pair<TaskId, std::uint64_t>> reopened_decisions;
    void reopen_suggestion(const TaskId& task, std::uint64_t number, ui::Context<Board>& cx);
    // Every open suggestion of the inspected task at once, then to Planning (`plan`) or, accepting,
    // closing the project's first-tasks task.
    void settle_suggestions(bool accept, bool plan, ui::Context<Board>& cx);
    void shape_plan(bool split, ui::Context<Board>& cx);
    void settle_unshown(std::uint64_t demonstration, bool enough, ui::Context<Board>& cx);
    void dismiss_finding(tolvane::models::FindingRef finding, ui::Context<Board>& cx);
    void restore_finding(tolvane::models::FindingRef finding, ui::Context<Board>& cx);
    // Tasks whose feedback batch is on its way to the engine, with its id and notes as kept until the
    // engine's answer; a second send waits for the first.
    std::map<TaskId, kept_batch::Sending> sending;

    // ---- Draft notes: the composer, the marked phrase and the selection on a picture ----
    // Opens the composer on `target` (a rewrite takes the words to put in place of quoted ones), in place
    // of any open one; the input takes the focus and its submit adds the note.
    void start_note(notes::NoteTarget target, bool rewrite, ui::Window& window, ui::Context<Board>& cx);
    // The starts from the viewers and texts; each does nothing unless the inspected task takes notes now
    // at its latest round.
    void note_on_line(std::size_t row, ui::Window& window, ui::Context<Board>& cx);
    void note_on_spot(const notes::Spot& spot, ui::Window& window, ui::Context<Board>& cx);
    void note_on_design(notes::DesignShown shown, ui::Window& window, ui::Context<Board>& cx);
    void note_on_presented(tolvane::models::Screenshot shot, ui::Window& window, ui::Context<Board>& cx);
    void note_on_preview(ui::Window& window, ui::Context<Board>& cx);
    // Marked words: the end follows the mouse while it is held; taking the phrase ends the marking and
    // gives the target it stands for; striking drafts a note striking the words at once.
    void extend_phrase(const notes::Spot& spot, std::size_t at, ui::Context<Board>& cx);
    std::optional<notes::NoteTarget> take_phrase();
    void strike_phrase(ui::Context<Board>& cx);
    // Checks and stores the composed note; a failure is told and leaves the composer open.
    void add_note(ui::Context<Board>& cx);
    // Closes the composer without a note; the first renders nothing itself.
    void cancel_note();
    void cancel_note(ui::Context<Board>& cx);
    // Removes draft note `index` of the selected task.
    void remove_note(std::size_t index, ui::Context<Board>& cx);
    // A note on a review finding, once per (check, run, number).
    void draft_finding(tolvane::models::FindingNoted noted, ui::Context<Board>& cx);
    bool finding_drafted(const TaskId& task, const tolvane::models::FindingNoted& noted) const;
    // Whether notes may start on the inspected task now: its detail takes notes at its latest round.
    bool notes_open() const;
    // At each render: the composer closes when notes can no longer start or its target has gone (the diff
    // closed under a line note, the viewer of its screenshot or design left, its words no longer there).
    void drop_stale_note();
    std::optional<notes::NoteComposer> composer;
    // A composer just opened is brought into the inspector's view, once its place stands still (the margin
    // places its notes a frame late): where it stood in the last frame, until it is in view.
    struct ComposerReveal {
        std::optional<ui::Bounds> last;
    };
    std::optional<ComposerReveal> composer_reveal;
    // The composer's box as laid out in a frame.
    void composer_placed(ui::Bounds bounds);
    std::optional<notes::Phrase> phrase;
    std::optional<screenshot_view::Selecting> selecting;

    // ---- The feedback batches: draft notes and verdicts per task, kept on disk ----
    // Writes the task's batch (with a send on its way) to its kept file, or removes the file when the
    // batch is empty; a failure becomes the pending problem, is false, and the batch in memory stays as
    // it is. Renders nothing.
    bool keep_batch(const TaskId& task);
    // Start-up: the kept batches read back into `drafts` and `verdicts`, a send that was on its way
    // settled by whether its task holds the batch.
    void restore_batches();
    // Whether the detail's task's draft notes ask for any change to its plan.
    bool batch_changes_plan(const snapshot::TaskDetail& detail) const;
    // Each task's draft notes in the order added; an entry may be empty.
    std::map<TaskId, std::vector<feedback_draft::DraftNote>> drafts;
    std::map<TaskId, Verdicts> verdicts;

    // ---- The full-size viewers' openers: one viewer (or the live preview) at a time ----
    // The selected task's changes in the diff viewer: one file (by its index in the loaded changes) or
    // all of them; the files shown are marked read for the task. Nothing without the changes loaded for
    // the selected task.
    void open_diff(std::optional<std::size_t> file, ui::Context<Board>& cx);
    // Rebuilds the open diff viewer's rows from the selected task's changes, draft notes and line
    // findings, keeping the file it shows and where it is scrolled.
    void refresh_diff_rows();
    void close_diff(ui::Context<Board>& cx);
    // Whether the user has opened that changed file of the task in the diff viewer.
    bool file_read(const TaskId& task, const std::string& path) const;
    // One of the selected task's agent runs in the conversation viewer; its entries come with the loop's
    // next activity read, which is due at once.
    void open_conversation(tolvane::agent::transcript::Run run, ui::Context<Board>& cx);
    // (task, path) of each changed file opened in the diff viewer; it only grows.
    std::set<std::pair<TaskId, std::string>> files_read;
    // Presented screenshot `index` (from 0) of the selected task; a note being written stays only when
    // that same screenshot is shown again.
    void show_screenshot(std::size_t index, ui::Context<Board>& cx);
    // Design `number` (from 1) of the selected task's plan as drawn; a note being written stays only when
    // that same drawn design is shown again.
    void show_design(std::uint64_t number, ui::Context<Board>& cx);
    // The design built to demonstration `number` beside what was presented for it; drops a note being
    // written.
    void show_built(std::uint64_t number, ui::Context<Board>& cx);
    // Where the loaded task's stored screenshot of that name is; none for a name the store never gives.
    std::optional<std::filesystem::path> screenshot_path(std::string_view name) const;
    // Hands the loaded task's attachment of that name to the desktop to open; a name that isn't a plain
    // file name opens nothing. Nothing is told either way.
    void open_file(std::string_view name);

    // ---- The file browser ----
    // Opens the browser on the shown project's checkout and the worktrees of its tasks being built or
    // merged; closes the diff and the conversation.
    void open_browse(ui::Context<Board>& cx);
    // Shows another target, keeping the open folders and the chosen file's path.
    void browse_target(std::size_t index, ui::Context<Board>& cx);
    // Lists the shown target's files in the background.
    void list_browsed_files(ui::Context<Board>& cx);
    // Reads a file of the shown target in the background.
    void browse_file(std::string path, ui::Context<Board>& cx);
    void browse_toggle(std::string folder, ui::Context<Board>& cx);
    void close_browse(ui::Context<Board>& cx);
    // The open browser's body, its presses bound to these commands.
    ui::AnyElement browse_body(ui::Context<Board>& cx);

    // ---- The main view: the project's own checkout, its servers, their logs and commands ----

    // Opens the main view with the checkout's statuses and the task groups read at once.
    void open_main(ui::Context<Board>& cx);
    void open_checkout(ui::Context<Board>& cx);
    void run_main_setup(ui::Context<Board>& cx);
    void rerun_setup(const ProjectId& project, const TaskId& task, ui::Context<Board>& cx);
    void run_main_checks(ui::Context<Board>& cx);
    // A high-priority task to fix what fails on the checkout, with the output's lines attached.
    void fix_with_task(std::string what, std::string verb, std::vector<std::string> lines,
                       ui::Context<Board>& cx);

    // The selected task's servers, under a busy label.
    void server_action(ServerAction action, ui::Context<Board>& cx);
    void one_server_action(std::string name, ServerAction action, ui::Context<Board>& cx);
    // The user's yes to the files the task's services wait on, as shown (the copy `fingerprint` names):
    // allows them and starts the task's servers. A copy changed since is asked for again.
    void allow_services(const ProjectId& project, const TaskId& task, std::string fingerprint,
                        ui::Context<Board>& cx);
    // The main checkout's servers, unguarded; each ends by reading the checkout's statuses.
    void start_main_server(std::string name, ui::Context<Board>& cx);
    void stop_main_server(std::string name, ui::Context<Board>& cx);
    void restart_main_server(std::string name, ui::Context<Board>& cx);
    void start_all_main_servers(std::vector<std::string> names, ui::Context<Board>& cx);
    void stop_all_main_servers(ui::Context<Board>& cx);
    using MainJob = std::function<std::expected<void, tolvane::engine::EngineError>(
        const tolvane::engine::Engine&, tolvane::engine::ServerHost&, const ProjectId&)>;
    void main_servers_job(MainJob job, ui::Context<Board>& cx);
    void stop_task_servers(const TaskId& task, ui::Context<Board>& cx);

    // The live preview of a ready server on the checkout, or in a task's worktree.
    void open_main_preview(std::string address, ui::Window& window, ui::Context<Board>& cx);
    void open_task_preview(const TaskId& task, std::string address, ui::Window& window,
                           ui::Context<Board>& cx);

    // The loop's steps: the statuses of the selected task and the main checkout, and the task groups
    // (`then` runs once they are read and applied, at once when there is nothing to read).
    void refresh_server_statuses(ui::Context<Board>& cx);
    void refresh_task_groups(ui::Context<Board>& cx,
                             std::function<void(Board&, ui::Context<Board>&)> then = {});

    // The server logs.
    void sync_server_logs();
    const server_log::ServerLog* server_log(const tolvane::preview::Workspace& workspace,
                                            const std::string& name) const;
    bool server_output_open(const tolvane::preview::Workspace& workspace, const std::string& name) const;
    void toggle_server_output(const tolvane::preview::Workspace& workspace, const std::string& name,
                              ui::Context<Board>& cx);
    server_log::Handler log_handler(ui::Context<Board>& cx) const;
    void log_event(const LogKey& key, const server_log::LogEvent& event, ui::Window& window,
                   ui::Context<Board>& cx);
    void select_in_log(const LogKey& key, std::size_t line, std::size_t column, int clicks,
                       ui::Window& window, ui::Context<Board>& cx);
    void copy_log_line(const LogKey& key, std::size_t line, ui::Context<Board>& cx);
    void copy_log(const LogKey& key, ui::Context<Board>& cx);
    // The main checkout of the selected project while the main view shows it.
    std::optional<tolvane::preview::Workspace> main_workspace() const;

    std::vector<tolvane::preview::servers::ServerStatus> main_statuses;
    std::vector<project::TaskServers> task_servers;
    bool task_servers_open = false;
    std::unordered_set<LogKey, server_log::LogKeyHash> open_outputs;
    // ---- end of the main view ----
    // ---- The live preview ----
    // Opens the target's page in the background under "Opening the preview…" (dropped while busy) and
    // shows it in the pane; a task's or a design's page needs the task's detail loaded.
    void open_preview_in(tolvane::preview::Workspace target, std::string address, ui::Window& window,
                         ui::Context<Board>& cx);
    // Shows an opened page in a new pane, closing the other full-size viewers.
    void show_preview(tolvane::preview::Workspace workspace,
                      std::shared_ptr<tolvane::preview::browser::Page> page, std::string address,
                      ui::Window& window, ui::Context<Board>& cx);
    // What the pane's threads report; dropped unless it is the open pane's workspace.
    void preview_event(const tolvane::preview::Workspace& workspace, preview_view::PreviewEvent event,
                       ui::Context<Board>& cx);
    void focus_preview(ui::Window& window, ui::Context<Board>& cx);
    // A pointer event in the pane, at a window position.
    void preview_mouse(preview_view::MouseKind kind, ui::MouseButton button, std::uint32_t clicks,
                       const ui::Modifiers& modifiers, ui::Window& window, ui::Point position,
                       ui::Context<Board>& cx);
    // Types the development login's user name (or its password) into the page's focused field.
    void fill_preview_login(bool password, ui::Context<Board>& cx);
    // The page again, in a fresh view, after its browser went away.
    void open_preview_again(ui::Window& window, ui::Context<Board>& cx);
    void close_preview(ui::Window* window, ui::Context<Board>& cx);
    // The open pane's body: the address bar, the login buttons and the page.
    ui::AnyElement preview_body(ui::Context<Board>& cx);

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
    // A settings field's refused text and why, shown in that field while it still holds that text.
    struct RefusedEntry {
        editing::Setting field;
        std::string text;
        std::string message;
    };
    std::optional<RefusedEntry> refused_entry;
    std::optional<std::string> startup_notice;
    std::optional<std::string> busy;
    notices::Notices notices;
    bool main_open = false;
    bool settings_open = false;
    std::optional<agents::SetupProblem> last_setup_problem;
    bool setup_dismissed = false;
    std::optional<Timestamp> last_render;
    // When the last frame was built, by the app's clock, and how many times the memory the loads freed has
    // been given back since the board was made.
    ui::TimePoint last_frame_at{};
    std::size_t memory_given_back = 0;
    float rail_width = DEFAULT_RAIL_WIDTH;
    ui::FocusHandle focus_handle;
    // The root's action listeners, made with the first frame.
    std::shared_ptr<const ui::ActionTable> root_actions;

    // ---- State: the shell ----
    std::optional<palette::Palette> palette;
    std::optional<palette::PaletteCommand> pending_command;
    std::optional<ui::Entity<input::TextInput>> pending_focus;
    // Beside `settings_open`: the pane's other state.
    SettingsPane settings_pane;
    std::map<TaskId, std::pair<snapshot::Chapter, snapshot::Chapter>> stage_tabs;
    // One log per shown server; at most one of them holds a selection.
    std::unordered_map<LogKey, server_log::ServerLog, server_log::LogKeyHash> server_logs;
    std::optional<diff_view::DiffView> diff;
    // Colours the diff's hunks and the code blocks of every view off the UI thread; installed on the UI
    // thread for the board's life, so markdown's code blocks ask it.
    std::shared_ptr<highlight::Colouring> colouring;
    std::unique_ptr<highlight::Colouring::Installed> colouring_installed;
    // The faces and icons the views draw, made ready in the window's idle turns once the first snapshot
    // shows, so the view that first draws them isn't the frame that pays for the process's first use.
    std::shared_ptr<ui::ReadyAhead> ready_ahead;
    std::optional<browse_view::BrowseView> browse;     // the open file browser
    std::optional<preview_view::PreviewView> preview;  // the open live preview
    std::optional<conversation::ConversationView> conversation;
    std::optional<ScreenshotViewer> shown_screenshot;
    std::optional<DesignViewer> shown_design;
    // The design viewer's choices for as long as the board lives: the state shown per (task, design),
    // whether the round before is laid beside the drawing (one flag for every design), and the
    // (task, demonstration) pairs whose design is laid over what was built rather than beside it.
    std::map<std::pair<TaskId, std::uint64_t>, std::size_t> design_states;
    bool design_compare = false;
    std::set<std::pair<TaskId, std::uint64_t>> design_overlays;
    // The task inspector's choices kept across frames: opened steps, the plan's changes shown, its scroll.
    task_panel::PanelState inspector_panel;
    // The margin's measurements of the last frame, which the margin column and the text blocks share.
    std::shared_ptr<marked_words::MarginLayout> margin_layout =
        std::make_shared<marked_words::MarginLayout>();
    // (task, entry index) of the plan steps whose details the user opened.
    std::set<std::pair<TaskId, std::size_t>> opened_details;
    // The choice of usage credits in usage.json, read at start and with each tick's fingerprint, so a
    // frame never reads it from disk.
    bool credits = false;
    // The clock the render's timing reads; the steady clock when none (tests pass their own).
    layout::RenderTiming::Clock render_clock;

    // How many loop ticks have run, and how many snapshots were applied (for tests and logs).
    std::uint64_t ticks = 0;
    std::uint64_t loads_applied = 0;
    std::uint64_t loads_started() const { return loads_started_; }

  private:
    // What `of_round` borrows: the changed files loaded for the task, its draft notes and verdicts, and
    // the round shown (the latest, or an earlier one picked).
    std::vector<std::string> changed_paths(const TaskId& task) const;
    std::span<const feedback_draft::DraftNote> drafts_of(const TaskId& task) const;
    const Verdicts& verdicts_of(const TaskId& task) const;
    std::uint64_t shown_round_of(const snapshot::TaskDetail& detail) const;

    // The loop's tick, one step after another: the fingerprint and the reload it calls for, the agents'
    // status and the clock, then the prune, the server statuses, the task groups and the activity.
    void tick(ui::Context<Board>& cx);
    void after_reload(ui::Context<Board>& cx);
    void after_prune(ui::Context<Board>& cx);
    void apply(snapshot::BoardSnapshot loaded, ui::Context<Board>& cx);
    // Gives the memory the loads freed back to the system once neither a load nor a frame has come for
    // `GIVE_BACK_AFTER`; a later call starts the wait again.
    void give_back_when_quiet(ui::Context<Board>& cx, ui::Duration wait = GIVE_BACK_AFTER);

    // While `render` builds a frame: what still needs a verdict in the detail the board holds, once
    // worked out (`detail` set).
    struct NeedingOfFrame {
        const snapshot::TaskDetail* detail = nullptr;
        std::vector<walk::Thing> things;
    };
    mutable std::optional<NeedingOfFrame> needing_of_frame_;
    // What the held detail alone puts before the user in its build round (`walk::Round::build_things`),
    // as of one load of it (`loads_applied`) and the round shown.
    struct BuildThings {
        std::uint64_t load = 0;
        TaskId task;
        std::uint64_t round = 0;
        std::vector<walk::Thing> things;
    };
    mutable BuildThings build_things_;

    ui::Subscription search_observer_;
    ui::Timer next_tick_;
    ui::Timer give_back_;
    std::vector<ui::Timer> redraws_;
    // Loads are numbered as they start; one is applied only when it started after the last one applied,
    // so an older load finishing late never replaces a newer snapshot.
    std::uint64_t loads_started_ = 0;
    // The change fingerprint kept between ticks, so an idle tick walks no folder.
    std::shared_ptr<fingerprint::Watcher> watcher_;
    std::uint64_t newest_applied_ = 0;
};

namespace respond {
// Runs one response's work at `now`, logging it and how long it took; the failure's text, if it failed.
std::optional<std::string> send_response(const tolvane::engine::Engine& engine, const ProjectId& project,
                                         const TaskId& task, std::string_view label, Timestamp now,
                                         const Board::TaskWork& work);
}  // namespace respond

}  // namespace tolvane_board::board
