#pragma once

// The engine: the one service through which the board, the agents' tools and the worker change stored
// state. It keeps nothing of its own between calls; every operation reads the store afresh and makes
// each change as one read-modify-write under the store's writer.
//
//     auto store = FileStore::open(data_dir);
//     auto engine = std::make_shared<Engine>(std::move(*store), EngineConfig::in_data_dir(data_dir));
//     auto project = engine->add_project("/home/me/shop", {}, {}, now);
//     auto task = engine->create_task(project->id, {.title = "Add a cart"}, now);
//     auto moved = engine->move_task(project->id, task->id, TaskStage::Planning, now);
//
// Operations never read the clock: each takes the current UTC time from its caller. Every one may be
// called from any thread; the store's lock keeps their changes apart.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checks/slots.hpp"
#include "engine/engine_error.hpp"
#include "engine/lease_sight.hpp"
#include "git/git_error.hpp"
#include "models/fwd.hpp"
#include "models/ids.hpp"
#include "models/priority.hpp"
#include "models/time.hpp"
#include "persistence/store.hpp"
#include "sandbox/sandbox.hpp"

// What the operations name but only callers look into; each caller includes the header it needs.
namespace tolvane::checks {
class Reviewer;
struct CommandOutcome;
using Now = std::function<models::Timestamp()>;
}  // namespace tolvane::checks
namespace tolvane::git {
struct Git;
}  // namespace tolvane::git
namespace tolvane::preview {
struct Workspace;
}  // namespace tolvane::preview
namespace tolvane::preview::servers {
class ServerHost;
struct ServerStatus;
}  // namespace tolvane::preview::servers
namespace tolvane::engine::jobs {
struct WorkView;
struct NewNote;
}  // namespace tolvane::engine::jobs
namespace tolvane::engine::merge {
struct MergeOutcome;
struct Rebased;
}  // namespace tolvane::engine::merge
namespace tolvane::engine::recovery {
struct Recovery;
}  // namespace tolvane::engine::recovery
namespace tolvane::engine {
struct OptionChanges;
}  // namespace tolvane::engine

namespace tolvane::engine {

using persistence::store::Store;
using persistence::store::StoreWriter;
// The development servers of every workspace; the engine is given one, or makes the real one.
using preview::servers::ServerHost;

// One command check at a time per project, shared by every thread of the engine.
using checks::CheckSlot;
using checks::CheckSlots;

struct EngineConfig {
    // Where tasks' worktrees are made: <worktrees>/<project uuid>/<task uuid>.
    std::filesystem::path worktrees;
    // Set on every git command the engine runs, on top of the inherited environment.
    std::vector<std::pair<std::string, std::string>> git_env = {};
    // Confines the checks and servers the engine starts; none runs them unconfined.
    std::optional<sandbox::Sandbox> sandbox = {};
    // Where confined checks and setup commands with a restricted network get their way out; none leaves
    // them only loopback.
    std::optional<sandbox::Egress> egress = {};
    // The development servers' host, shared with whoever else gives it; none: the engine makes the real
    // one, confined by `sandbox`.
    std::shared_ptr<ServerHost> servers = {};
    // The store's data directory, when the engine knows it: a project's checkout holding it is never
    // deleted with the project.
    std::optional<std::filesystem::path> data_dir = {};
    // The clock leases are judged and renewed by; none: the machine's steady clock.
    SteadyClock steady = {};

    // The folder "worktrees" in the data directory, no extra git variables, no sandbox.
    static EngineConfig in_data_dir(const std::filesystem::path& data_dir);
};

// What the caller gives to create a task.
struct NewTask {
    std::string title;
    std::string description = {};
    std::vector<models::TaskId> dependencies = {};
    models::Priority priority = models::Priority::Medium;
};

// A file given to a task: its name and its bytes.
struct NewFile {
    std::string name;
    std::string bytes;
};

// What finishing an item gives (engine/items.hpp).
struct ItemOutcome;

// What an agent presents with a screenshot: what it shows, the plan's demonstration (from 1) it is,
// the source files behind it, most relevant first, and the steps in the app that reach it.
struct Presentation {
    std::string caption;
    std::optional<std::uint64_t> demonstration = {};
    std::vector<std::string> files = {};
    std::vector<std::string> steps = {};
};

// ---- Worktree set-up.

// How long services may take to become ready before a setup or a check run.
inline constexpr std::chrono::seconds SERVICES_READY{600};
// The time limit of one setup run, and the age at which another caller's claim on it is no longer
// waited for.
inline constexpr std::chrono::seconds SETUP_LIMIT{1800};
inline constexpr std::chrono::seconds SETUP_CLAIM_AGE{1800};
// The pause between two looks at another caller's claim.
inline constexpr std::chrono::milliseconds SETUP_CLAIM_POLL{500};
// Lines of output a failed setup's error quotes.
inline constexpr std::size_t SETUP_QUOTED_LINES = 20;

// The commit messages the engine writes when it puts a task's unfinished work away.
inline constexpr std::string_view CANCELLED_WORK = "Work in progress on cancelled task";
inline constexpr std::string_view REMOVED_PROJECT_WORK =
    "Work in progress on a task of a project removed from Tolvane";

// What one job may add to its task's stored record, and the room below the store's bound that only the
// user's own changes may take.
inline constexpr std::uint64_t JOB_RECORD_GROWTH = 4u << 20;
inline constexpr std::uint64_t USER_RECORD_ROOM = 8u << 20;
// The size of the task's record as the store keeps it.
std::uint64_t record_size(const models::Task& task);

// Removes a task's worktree through `repository` and, once it is gone, the sandbox's private temporary
// folder and cache layers of the programs that ran in it, which no later run can find again.
[[nodiscard]] std::expected<void, git::GitError> remove_task_worktree(const git::Git& repository,
                                                                      const std::filesystem::path& worktree);

// Whether the task's proposed plan wants a design critique now: the project critiques designs, the plan
// has designs and isn't approved, the task is in Planning and the round's critiques aren't used up.
bool critique_wanted(const models::Project& project, const models::Task& task);

class Engine {
  public:
    Engine(std::unique_ptr<Store> store, EngineConfig config);
    template <std::derived_from<Store> S>
    Engine(S store, EngineConfig config) : Engine(std::make_unique<S>(std::move(store)), std::move(config)) {}

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const Store& store() const { return *store_; }
    const EngineConfig& config() const { return config_; }
    // Shared with the board and the tools, which may keep it beyond the engine.
    const std::shared_ptr<ServerHost>& servers() const { return servers_; }
    CheckSlots& check_slots() const { return check_slots_; }

    // A git handle for `folder` with the engine's git variables.
    git::Git git_in(std::filesystem::path folder) const;
    // Where a task's worktree goes, and the folder of all of a project's worktrees.
    std::filesystem::path worktree_path(const models::ProjectId& project, const models::TaskId& task) const;
    std::filesystem::path project_worktrees(const models::ProjectId& project) const;

    // ---- The two read-modify-write frames.
    //
    // Each takes the store's writer, loads the record, sets its `updated_at` to `now`, runs `change`
    // on it and saves it when the change succeeds; a change that fails saves nothing. `change` takes
    // the record (and, when it asks for it, the writer held for it) and gives Result<T>.
    template <class F>
    auto update_task(const models::ProjectId& project, const models::TaskId& task, models::Timestamp now,
                     F&& change) const;
    template <class F>
    auto update_project(const models::ProjectId& project, models::Timestamp now, F&& change) const;

    // The project with a spare development login given to it (and saved) when it has neither a login
    // nor a spare one, so that every view of it shares one password. `held` is the writer the caller
    // holds, if it holds one.
    [[nodiscard]] Result<models::Project> load_project(const models::ProjectId& project,
                                                       StoreWriter* held = nullptr) const;

    // ---- What the agents' runs read and keep: the stored records as they are, and the data
    // directory's folders of a task. Each read is the store's own, its error the store's.

    // The project as stored, without a spare login given to it.
    [[nodiscard]] std::expected<models::Project, persistence::store::StoreError> stored_project(
        const models::ProjectId& project) const;
    [[nodiscard]] std::expected<models::Task, persistence::store::StoreError> load_task(
        const models::ProjectId& project, const models::TaskId& task) const;
    [[nodiscard]] std::expected<std::vector<models::Task>, persistence::store::StoreError> list_tasks(
        const models::ProjectId& project) const;
    [[nodiscard]] std::expected<std::optional<models::Lease>, persistence::store::StoreError> load_lease(
        const models::ProjectId& project, const models::TaskId& task) const;
    [[nodiscard]] std::expected<std::string, persistence::store::StoreError> load_attachment(
        const models::ProjectId& project, const models::TaskId& task, std::string_view name) const;
    [[nodiscard]] std::expected<std::string, persistence::store::StoreError> load_screenshot(
        const models::ProjectId& project, const models::TaskId& task, std::string_view name) const;
    // Keeps the PNG bytes `png` as one of the task's screenshots under the writer, giving its name.
    [[nodiscard]] std::expected<std::string, persistence::store::StoreError> keep_screenshot(
        const models::ProjectId& project, const models::TaskId& task, std::string_view png) const;
    // The store's data directory (where transcripts and agents' homes live beside the records).
    std::filesystem::path data_dir() const;
    std::filesystem::path designs_dir(const models::ProjectId& project, const models::TaskId& task) const;
    std::filesystem::path attachments_dir(const models::ProjectId& project, const models::TaskId& task) const;
    // A stored screenshot's file; none for a name the store never gives.
    std::optional<std::filesystem::path> screenshot_path(const models::ProjectId& project,
                                                         const models::TaskId& task,
                                                         std::string_view name) const;

    // ---- Projects.

    // Adds an existing git repository; `name` defaults to the folder's name and `main_branch` to the
    // repository's default branch.
    [[nodiscard]] Result<models::Project> add_project(const std::filesystem::path& path,
                                                      std::optional<std::string> name,
                                                      std::optional<std::string> main_branch,
                                                      models::Timestamp now) const;
    // Makes the folder `name` in `parent` with a new repository holding one empty commit, and adds it.
    [[nodiscard]] Result<models::Project> create_project(const std::filesystem::path& parent,
                                                         const std::string& name,
                                                         models::Timestamp now) const;
    // Clones `address` into a folder in `parent` named after the repository, and adds it.
    [[nodiscard]] Result<models::Project> clone_project(std::string_view address,
                                                        const std::filesystem::path& parent,
                                                        std::optional<std::string> name,
                                                        std::optional<std::string> branch,
                                                        models::Timestamp now) const;
    // Puts the project's tasks' work away, deletes its worktrees and records and, when asked, its
    // checkout. Refused while an agent works on one of its tasks.
    [[nodiscard]] Result<void> remove_project(const models::ProjectId& project, bool delete_checkout,
                                              models::Timestamp now) const;

    // ---- Tasks.

    [[nodiscard]] Result<models::Task> create_task(const models::ProjectId& project, NewTask task,
                                                   models::Timestamp now) const;
    [[nodiscard]] Result<models::Task> edit_task(const models::ProjectId& project, const models::TaskId& task,
                                                 const models::TaskEdit& edit, models::Timestamp now) const;
    // Moves a task between stages with what the move brings about in git and among the servers.
    [[nodiscard]] Result<models::Task> move_task(const models::ProjectId& project, const models::TaskId& task,
                                                 models::TaskStage to, models::Timestamp now) const;
    // Approves the plan and moves to Building, or does neither.
    [[nodiscard]] Result<models::Task> approve_and_build(const models::ProjectId& project,
                                                         const models::TaskId& task,
                                                         models::Timestamp now) const;
    // The worktree's changes against its base, or one plan step's commit, as unified diff text.
    [[nodiscard]] Result<std::string> task_changes(const models::ProjectId& project,
                                                   const models::TaskId& task,
                                                   std::optional<std::uint64_t> step) const;

    // ---- Attachments.

    // Gives the task as saved and the name the file was stored under.
    [[nodiscard]] Result<std::pair<models::Task, std::string>> attach(const models::ProjectId& project,
                                                                      const models::TaskId& task,
                                                                      std::string_view name,
                                                                      std::string_view bytes,
                                                                      models::Timestamp now) const;
    [[nodiscard]] Result<models::Task> detach(const models::ProjectId& project, const models::TaskId& task,
                                              std::string_view name, models::Timestamp now) const;

    // ---- Check and server lists.

    [[nodiscard]] Result<models::Project> add_project_check(const models::ProjectId& project,
                                                            models::CheckDefinition check,
                                                            models::Timestamp now) const;
    [[nodiscard]] Result<models::Project> replace_project_check(const models::ProjectId& project,
                                                                std::string_view old_name,
                                                                models::CheckDefinition check,
                                                                models::Timestamp now) const;
    [[nodiscard]] Result<models::Project> move_project_check(const models::ProjectId& project,
                                                             std::string_view name, std::size_t position,
                                                             models::Timestamp now) const;
    [[nodiscard]] Result<models::CheckDefinition> remove_project_check(const models::ProjectId& project,
                                                                       std::string_view name,
                                                                       models::Timestamp now) const;
    [[nodiscard]] Result<models::Task> add_task_check(const models::ProjectId& project,
                                                      const models::TaskId& task,
                                                      models::CheckDefinition check,
                                                      models::Timestamp now) const;
    [[nodiscard]] Result<models::Task> replace_task_check(const models::ProjectId& project,
                                                          const models::TaskId& task,
                                                          std::string_view old_name,
                                                          models::CheckDefinition check,
                                                          models::Timestamp now) const;
    [[nodiscard]] Result<models::Task> move_task_check(const models::ProjectId& project,
                                                       const models::TaskId& task, std::string_view name,
                                                       std::size_t position, models::Timestamp now) const;
    [[nodiscard]] Result<models::CheckDefinition> remove_task_check(const models::ProjectId& project,
                                                                    const models::TaskId& task,
                                                                    std::string_view name,
                                                                    models::Timestamp now) const;
    [[nodiscard]] Result<models::Project> add_server(const models::ProjectId& project,
                                                     models::ServerDefinition server,
                                                     models::Timestamp now) const;
    [[nodiscard]] Result<models::Project> replace_server(const models::ProjectId& project,
                                                         std::string_view old_name,
                                                         models::ServerDefinition server,
                                                         models::Timestamp now) const;
    [[nodiscard]] Result<models::ServerDefinition> remove_server(const models::ProjectId& project,
                                                                 std::string_view name,
                                                                 models::Timestamp now) const;
    [[nodiscard]] Result<models::Project> set_setup(const models::ProjectId& project,
                                                    std::optional<models::SetupCommand> setup,
                                                    models::Timestamp now) const;

    // ---- Refusals.

    // Records one refused host or program on the project.
    [[nodiscard]] Result<void> note_refusal(const models::ProjectId& project, models::RefusalKind kind,
                                            std::string_view name, std::string_view example,
                                            models::Timestamp now) const;
    // Records every host the proxy refused to the project's runs and its tasks' since the last call.
    // Reports nothing: a failure loses those refusals.
    void note_refused_hosts(const models::ProjectId& project, models::Timestamp now) const;

    // ---- Plans. Each change is one read-modify-write of the task; a refusal saves nothing.

    [[nodiscard]] Result<models::Task> approve_plan(const models::ProjectId& project,
                                                    const models::TaskId& task, models::Timestamp now) const;
    // The user's edit: only its summary and entries are taken when the task has a plan already.
    [[nodiscard]] Result<models::Task> edit_plan(const models::ProjectId& project, const models::TaskId& task,
                                                 models::Plan plan, models::Timestamp now) const;
    // A proposed plan, keeping the user's answers to decisions that ask the same again.
    [[nodiscard]] Result<models::Task> set_plan(const models::ProjectId& project, const models::TaskId& task,
                                                models::Plan plan, models::Timestamp now) const;
    // One reviewer's pass over the plan, in the current planning round, whatever the task's state.
    [[nodiscard]] Result<models::Task> record_plan_review(const models::ProjectId& project,
                                                          const models::TaskId& task, std::string reviewer,
                                                          std::string_view summary,
                                                          std::vector<models::Finding> findings,
                                                          bool sent_back, models::Timestamp now) const;
    // Whether the plan's designs should get another design critique in this planning round.
    [[nodiscard]] Result<bool> wants_design_critique(const models::ProjectId& project,
                                                     const models::TaskId& task) const;
    // A critique left due that is no longer wanted (critiques switched off, the round's critiques done)
    // is cleared, so that no run is owed for it.
    [[nodiscard]] Result<void> clear_design_critique(const models::ProjectId& project,
                                                     const models::TaskId& task, models::Timestamp now) const;

    // ---- Items and findings.

    // Finishes a step or feedback item; done work in a Building task's worktree is committed for it.
    [[nodiscard]] Result<ItemOutcome> finish_item(const models::ProjectId& project,
                                                  const models::TaskId& task, const models::ItemId& item,
                                                  const models::ItemOutcome& outcome,
                                                  models::Timestamp now) const;
    // Marks a review finding as not worth fixing; it must be one of the task's stored results.
    [[nodiscard]] Result<models::Task> dismiss_finding(const models::ProjectId& project,
                                                       const models::TaskId& task,
                                                       const models::FindingRef& finding,
                                                       models::Timestamp now) const;
    [[nodiscard]] Result<models::Task> restore_finding(const models::ProjectId& project,
                                                       const models::TaskId& task,
                                                       const models::FindingRef& finding,
                                                       models::Timestamp now) const;

    // ---- Check runs.
    //
    // Each check's result is saved as it happens, Running first; command checks of one project take
    // turns through `check_slots`. `servers` is where checks needing the servers start them; none: a
    // host of the run's own, whose servers stop when the run ends.

    // The task's checks (only those whose ids are in `only`, when given) in its worktree. The task as
    // saved at the end, with each run check and its result in the order run.
    [[nodiscard]] Result<std::pair<models::Task, std::vector<models::ResultPair>>> run_some_checks(
        const models::ProjectId& project, const models::TaskId& task,
        const std::optional<std::vector<models::CheckId>>& only, const checks::Now& now,
        checks::Reviewer* reviewer, ServerHost* servers) const;
    // The project's checks other than reviews in its main checkout.
    [[nodiscard]] Result<std::pair<models::Project, std::vector<models::ResultPair>>> run_main_checks(
        const models::ProjectId& project, const checks::Now& now, ServerHost* servers) const;
    // Stores one result of one check of a task.
    [[nodiscard]] Result<void> save_check_result(const models::ProjectId& project, const models::TaskId& task,
                                                 const models::CheckId& check, models::CheckResult result,
                                                 models::Timestamp at) const;
    // Drops the task's finished results judged on other inputs than its current ones.
    [[nodiscard]] Result<void> forget_stale_checks(const models::ProjectId& project,
                                                   const models::TaskId& task, models::Timestamp at) const;
    // Whether runs should give up: the engine's servers stopped for shutdown, or the process is stopping.
    bool stopping() const;

    // ---- Putting a task's build away.

    // Stops the servers and services of the task's worktree and takes its compose services down.
    // Never fails.
    void discard_services(const models::Project& project, const models::Task& task) const;
    // Throws the task's build away: worktree and branch, step results, applied settings, check results
    // and presented evidence. Saves nothing: the caller, holding `writer`, saves the task.
    [[nodiscard]] Result<void> clear_implementation(models::Task& task, StoreWriter& writer) const;
    // Makes the task's worktree on its own branch, "tolvane/<short id>"; saves nothing.
    [[nodiscard]] std::expected<models::WorktreeInfo, git::GitError> create_worktree(
        const models::Project& project, const models::Task& task) const;

    // ---- Jobs: which job each task needs, and in what order workers take them.

    // Every task of every project with each project's default checks, read without the lock.
    [[nodiscard]] Result<jobs::WorkView> all_work() const;
    // The job the task needs now, at the task's own priority.
    [[nodiscard]] Result<std::optional<models::Job>> pending_job(const models::Task& task) const;
    // What the board shows of the task's agent now.
    [[nodiscard]] Result<std::optional<models::AgentState>> agent_state(const models::Task& task) const;

    // ---- Claims and leases. Claims, renewals, releases and stops hold the store's lock.

    // The first claimable job in queue order, now leased to `worker`; stale leases are cleared, taken
    // over or given up on along the way. `running` are the jobs `worker` still runs: their tasks are
    // never claimed again, even once their leases lapsed, and each holds its place in its project's
    // limit as a fresh lease does.
    [[nodiscard]] Result<std::optional<models::Job>> claim_job(
        const models::WorkerId& worker, models::Timestamp now,
        std::span<const models::Job> running = {}) const;
    [[nodiscard]] Result<std::vector<models::Lease>> all_leases() const;
    // Whether this process has seen the lease change within the lease window of its own steady clock
    // (the dates of a lease only show it). A lease seen for the first time is fresh.
    bool seen_fresh(const models::Lease& lease) const;
    // How long on that clock until the first lease seen fresh would lapse unrenewed; none without one.
    [[nodiscard]] Result<std::optional<std::chrono::nanoseconds>> next_lapse() const;
    // The steady clock this engine judges leases by.
    std::chrono::steady_clock::time_point steady_now() const { return lease_sight_.now(); }
    // The job's lease while the job is still this worker's, still wanted and not asked to stop.
    [[nodiscard]] Result<std::optional<models::Lease>> current_lease(const models::Job& job,
                                                                     const models::WorkerId& worker) const;
    // Renews the job's lease; false when the job is no longer this worker's.
    [[nodiscard]] Result<bool> heartbeat(const models::Job& job, const models::WorkerId& worker,
                                         models::Timestamp now) const;
    // Deletes every lease of `worker`; gives how many.
    [[nodiscard]] Result<std::size_t> release_leases(const models::WorkerId& worker) const;
    // Asks the jobs of the project past the first `limit` in queue order to stop.
    [[nodiscard]] Result<void> stop_over_limit(const models::ProjectId& project, std::uint64_t limit,
                                               models::Timestamp now) const;
    // Lets the task's waiting job past its project's limit at the next claim.
    [[nodiscard]] Result<models::Task> start_now(const models::ProjectId& project, const models::TaskId& task,
                                                 models::Timestamp now) const;

    // ---- The end of a job's run.

    // Records the outcome of a run on its task when `worker` still holds the job's lease.
    [[nodiscard]] Result<models::Task> finish_job(const models::Job& job, const models::WorkerId& worker,
                                                  const models::JobOutcome& outcome,
                                                  models::Timestamp now) const;

    // ---- Questions agents put to the user.

    [[nodiscard]] Result<models::Task> ask_question(const models::Job& job, std::string_view question,
                                                    std::vector<models::DecisionOption> options,
                                                    std::optional<std::uint64_t> pick,
                                                    models::Timestamp now) const;
    [[nodiscard]] Result<models::Task> answer_question(const models::ProjectId& project,
                                                       const models::TaskId& task, std::string_view answer,
                                                       models::Timestamp now) const;
    // `option` counts from 1.
    [[nodiscard]] Result<models::Task> choose_answer(const models::ProjectId& project,
                                                     const models::TaskId& task, std::uint64_t option,
                                                     models::Timestamp now) const;

    // ---- Retrying a failed agent, skipping triage, starting a stage over.

    [[nodiscard]] Result<models::Task> retry_agent(const models::ProjectId& project,
                                                   const models::TaskId& task, models::Timestamp now) const;
    [[nodiscard]] Result<models::Task> skip_triage(const models::ProjectId& project,
                                                   const models::TaskId& task, models::Timestamp now) const;
    [[nodiscard]] Result<models::Task> restart(const models::ProjectId& project, const models::TaskId& task,
                                               models::Timestamp now) const;

    // ---- After an unclean stop.

    // Marks checks left running past their time as interrupted, makes missing worktrees of Building
    // and Merging tasks again, and commits and removes worktrees no task owns; all under the lock.
    [[nodiscard]] Result<recovery::Recovery> recover(models::Timestamp now) const;

    // ---- Starting a project, and its options.

    // The project's first task, "Set up {name}" (or "Start {name}" for an empty tree), in Planning
    // with the user's words as its description and their file attached. Refused while an earlier
    // starting task is not cancelled.
    [[nodiscard]] Result<models::Task> start_project(const models::ProjectId& project, std::string_view text,
                                                     std::optional<NewFile> file,
                                                     models::Timestamp now) const;
    // After the starting task merged: a task in Backlog whose triage suggests the first real tasks,
    // carrying the merged task's files.
    [[nodiscard]] Result<models::Task> suggest_first_tasks(const models::ProjectId& project,
                                                           const models::Task& merged,
                                                           models::Timestamp now) const;
    // Cancels the task when it is the one suggesting the first tasks; any other is left as it is.
    [[nodiscard]] Result<models::Task> close_first_tasks(const models::ProjectId& project,
                                                         const models::TaskId& task,
                                                         models::Timestamp now) const;
    // Sets the starting strip's marks that are true; a mark is never turned off.
    [[nodiscard]] Result<models::Project> mark_starting(const models::ProjectId& project,
                                                        models::Timestamp now, bool runs, bool hidden) const;
    // Checks every typed value first, then makes all the changes in one write. A lowered parallel
    // limit asks the jobs beyond it to stop.
    [[nodiscard]] Result<models::Project> set_options(const models::ProjectId& project, OptionChanges changes,
                                                      models::Timestamp now) const;

    // ---- Setting changes. The agent's side: each refusal stores nothing.

    // Applies the planned changes the user marked (numbers from 1) to the task's overlay.
    [[nodiscard]] Result<models::Task> apply_planned_settings(const models::Job& job,
                                                              const std::vector<std::uint64_t>& numbers,
                                                              models::Timestamp now) const;
    // Asks the user whether planned changes may be left out: (reason, number) pairs.
    [[nodiscard]] Result<models::Task> ask_to_drop_settings(
        const models::Job& job, const std::vector<std::pair<std::string, std::uint64_t>>& drops,
        models::Timestamp now) const;
    // Asks the user for further changes, which they mark one by one before answering.
    [[nodiscard]] Result<models::Task> ask_for_settings(const models::Job& job, std::string_view reason,
                                                        std::vector<models::RequestedSetting> settings,
                                                        models::Timestamp now) const;

    // ---- Setting changes. The user's side.

    // Marks or unmarks a planned change while the plan is drafted in Planning.
    [[nodiscard]] Result<models::Task> mark_setting_change(const models::ProjectId& project,
                                                           const models::TaskId& task, std::uint64_t number,
                                                           bool marked, models::Timestamp now) const;
    // Corrects a planned change; it must still change the same setting.
    [[nodiscard]] Result<models::Task> edit_setting_change(const models::ProjectId& project,
                                                           const models::TaskId& task, std::uint64_t number,
                                                           models::Timestamp now,
                                                           models::SettingChange change) const;
    // Marks or unmarks a change the open question asks for.
    [[nodiscard]] Result<models::Task> mark_requested_setting(const models::ProjectId& project,
                                                              const models::TaskId& task,
                                                              std::uint64_t number, bool marked,
                                                              models::Timestamp now) const;
    // Holds a secret's value for the task in the owner-only held-secrets file, never in the task.
    [[nodiscard]] Result<void> hold_secret(const models::ProjectId& project, const models::TaskId& task,
                                           std::string_view name, std::string_view value) const;

    // ---- Merging a task into the main branch, and rebasing its branch onto it.
    //
    // A merge attempt, `rebase_task`, `continue_rebase` and `catch_up_with_main` hold the store's
    // writer from loading the task until after saving it, git's commands included, so that no other
    // thread or process changes the task or the main branch's records meanwhile. The checks run
    // between merge rounds take the lock only around each save.

    // Building to Merging, refused while something blocks the merge.
    [[nodiscard]] Result<models::Task> confirm_merge(const models::ProjectId& project,
                                                     const models::TaskId& task, models::Timestamp now) const;
    // The merge job: at most three attempts, the task's checks run again after each one that moved the
    // branch. Gives Merged, Held, or Stopped once the problem is recorded for a merge agent; `clock` is
    // read at the start of every round and when a problem is recorded.
    [[nodiscard]] Result<merge::MergeOutcome> merge_confirmed(const models::ProjectId& project,
                                                              const models::TaskId& task,
                                                              const checks::Now& clock,
                                                              checks::Reviewer* reviewer,
                                                              ServerHost* servers) const;
    // One merge attempt in the log span "merge", its end logged.
    [[nodiscard]] Result<merge::MergeOutcome> merge_task(const models::ProjectId& project,
                                                         const models::TaskId& task,
                                                         models::Timestamp now) const;
    // One merge attempt: hold or rebase the task, and land it once its branch is up to date.
    [[nodiscard]] Result<merge::MergeOutcome> merge_now(const models::ProjectId& project,
                                                        const models::TaskId& task,
                                                        models::Timestamp now) const;

    // Rebases the task onto its project's main branch and saves it; a stopped rebase stays in the
    // worktree for the agent to resolve.
    [[nodiscard]] Result<merge::Rebased> rebase_task(const models::ProjectId& project,
                                                     const models::TaskId& task, models::Timestamp now) const;
    // Carries on the stopped rebase recorded on the task, once no conflicted file holds markers.
    [[nodiscard]] Result<merge::Rebased> continue_rebase(const models::ProjectId& project,
                                                         const models::TaskId& task,
                                                         models::Timestamp now) const;
    // Gives up a rebase in progress in the task's worktree and what it left untracked; takes no lock and
    // leaves the stored task as it is.
    [[nodiscard]] Result<void> abort_rebase(const models::ProjectId& project,
                                            const models::TaskId& task) const;
    // Before an agent's run: rebases a clean worktree when that would not conflict.
    [[nodiscard]] Result<void> catch_up_with_main(const models::ProjectId& project,
                                                  const models::TaskId& task, models::Timestamp now) const;

    // On a task the caller loaded and saves: rebases its worktree's branch onto `main_branch`.
    [[nodiscard]] Result<merge::Rebased> rebase(std::string_view main_branch, models::Task& task,
                                                models::Timestamp now) const;
    // After a finished rebase onto `onto`: relinks items to the rewritten commits, moves the base and
    // empties the check results.
    [[nodiscard]] Result<void> finish_rebase(models::Task& task, std::string_view onto,
                                             models::Timestamp now) const;
    // A git handle for the task's worktree, with the engine's git variables.
    [[nodiscard]] Result<git::Git> worktree_git(const models::Task& task) const;
    [[nodiscard]] static Result<std::filesystem::path> task_worktree(const models::Task& task);

    // ---- Plans cut into tasks, what a build shows, designs, triage's suggestions.

    // Cuts an unapproved plan at its headings into a chain of tasks, one per part, each waiting on
    // the one before; what waited on the task waits on the last part. The task as saved, then the
    // new tasks in part order.
    [[nodiscard]] Result<std::vector<models::Task>> split_plan(const models::ProjectId& project,
                                                               const models::TaskId& task,
                                                               models::Timestamp now) const;
    // Records that the user keeps the plan in one task, so the split is no longer offered.
    [[nodiscard]] Result<models::Task> keep_plan_whole(const models::ProjectId& project,
                                                       const models::TaskId& task,
                                                       models::Timestamp now) const;

    [[nodiscard]] Result<models::PresentedText> present_text(const models::Job& job, std::string_view text,
                                                             std::string_view caption,
                                                             std::optional<std::uint64_t> demonstration,
                                                             models::Timestamp now) const;
    // Notes why a promised demonstration can't be shown; a later note for it replaces this one.
    [[nodiscard]] Result<models::Task> cannot_show(const models::Job& job, std::uint64_t demonstration,
                                                   std::string_view reason, models::Timestamp now) const;
    // The round's summary and its caveats, replacing earlier ones.
    [[nodiscard]] Result<models::Task> summarize_build(const models::Job& job, std::string_view summary,
                                                       const std::vector<std::string>& caveats,
                                                       models::Timestamp now) const;
    // The user's verdict on a demonstration the agent couldn't show. Not enough sends the agent
    // feedback asking it to show the demonstration after all; the verdict is saved first either way.
    [[nodiscard]] Result<models::Task> settle_unshown(const models::ProjectId& project,
                                                      const models::TaskId& task, std::uint64_t demonstration,
                                                      bool enough, models::Timestamp now) const;

    // The folder the planning agent draws the task's designs in, made when missing.
    [[nodiscard]] Result<std::filesystem::path> design_workspace(const models::ProjectId& project,
                                                                 const models::TaskId& task) const;
    // Keeps a round of each proposed design that changed, setting each design's `round`; the numbers
    // (from 1) of the designs that got a new round. Refused once the task left the job's stage.
    [[nodiscard]] Result<std::vector<std::uint64_t>> keep_designs(const models::Job& job,
                                                                  models::Plan& plan) const;
    [[nodiscard]] Result<std::vector<std::uint64_t>> keep_task_designs(const models::ProjectId& project,
                                                                       const models::TaskId& task,
                                                                       models::Plan& plan) const;

    // A triage agent's suggestions on the task it triages; an update is recorded as one suggestion
    // per field and per dependency it adds or drops.
    [[nodiscard]] Result<models::Task> suggest(const models::Job& job, models::SuggestedChange change,
                                               std::string_view reason, models::Timestamp now) const;
    [[nodiscard]] Result<models::Task> withdraw_suggestion(const models::Job& job, std::uint64_t number,
                                                           models::Timestamp now) const;
    [[nodiscard]] Result<models::Task> estimate_size(const models::Job& job, models::Size size,
                                                     models::Timestamp now) const;
    // Carries the suggestion's change out; the task as saved and the task created, if one was.
    [[nodiscard]] Result<std::pair<models::Task, std::optional<models::TaskId>>> accept_suggestion(
        const models::ProjectId& project, const models::TaskId& task, std::uint64_t number,
        models::Timestamp now) const;
    [[nodiscard]] Result<models::Task> dismiss_suggestion(const models::ProjectId& project,
                                                          const models::TaskId& task, std::uint64_t number,
                                                          models::Timestamp now) const;
    // Opens a settled suggestion again, undoing what accepting it did; only while the task is in Backlog.
    [[nodiscard]] Result<models::Task> reopen_suggestion(const models::ProjectId& project,
                                                         const models::TaskId& task, std::uint64_t number,
                                                         models::Timestamp now) const;
    // Replaces the task's dependencies, each once, refusing foreign tasks and cycles.
    [[nodiscard]] Result<models::Task> set_dependencies(const models::ProjectId& project,
                                                        const models::TaskId& task,
                                                        std::vector<models::TaskId> dependencies,
                                                        models::Timestamp now) const;

  private:
    // ---- The last steps of a merge attempt, run with `writer` held; it is released before the
    // project's first-tasks task is made, which takes the lock itself.
    [[nodiscard]] Result<merge::MergeOutcome> land(std::unique_ptr<StoreWriter> writer,
                                                   models::Project project, models::Task task,
                                                   models::Timestamp now) const;

  public:
    // ---- Worktree set-up, the development login and servers.
    //
    // The clock is read each time a time is needed, since a setup run lies between two records.

    // Makes the task's worktree ready: the project's login, its services for the task, and the setup
    // command unless the task's stored state shows it passed with the same command and inputs. Waits
    // while another caller runs the same setup. The task as stored at the end.
    [[nodiscard]] Result<models::Task> prepare_worktree(const models::ProjectId& project,
                                                        const models::TaskId& task,
                                                        const checks::Now& clock) const;
    // Runs the setup command in the main checkout, after its services, and records how it went on the
    // project; a failed run is no error.
    [[nodiscard]] Result<models::Project> run_main_setup(const models::ProjectId& project,
                                                         const checks::Now& clock) const;
    // One run of `command` in `dir` with the project as given (carrying its services' variables), for
    // the task's worktree or, without a task, the main checkout. Never fails: a failure is its outcome.
    checks::CommandOutcome run_setup(const models::Project& project, const models::SetupCommand& command,
                                     const std::filesystem::path& dir,
                                     const std::optional<models::TaskId>& task) const;
    // The project's development login, made and saved the first time it is asked for.
    [[nodiscard]] Result<models::DevLogin> dev_login(const models::ProjectId& project) const;
    // Starts the workspace's services on the engine's host; the project with their variables and hosts.
    [[nodiscard]] Result<models::Project> with_started_services(const preview::Workspace& workspace,
                                                                models::Project project,
                                                                const std::filesystem::path& dir) const;
    // The development login as the task sees it.
    [[nodiscard]] Result<std::optional<models::DevLogin>> task_login(const models::ProjectId& project,
                                                                     const models::TaskId& task) const;
    // Prepares the task's worktree, then starts the named server (with the services), or every one.
    [[nodiscard]] Result<std::vector<preview::servers::ServerStatus>> start_server(
        const models::ProjectId& project, const models::TaskId& task, std::string_view name,
        ServerHost& servers, const checks::Now& clock) const;
    [[nodiscard]] Result<std::vector<preview::servers::ServerStatus>> start_servers(
        const models::ProjectId& project, const models::TaskId& task, ServerHost& servers,
        const checks::Now& clock) const;
    // The named server, after the services, in the project's main checkout.
    [[nodiscard]] Result<std::vector<preview::servers::ServerStatus>> start_main_server(
        const models::ProjectId& project, std::string_view name, ServerHost& servers) const;
    // Records on the task whether its services wait for the user's say, as `servers` last found them, for
    // the board to ask; saves only a change.
    [[nodiscard]] Result<void> note_services_waiting(const models::ProjectId& project,
                                                     const models::TaskId& task, const ServerHost& servers,
                                                     models::Timestamp now) const;
    // Allows the task's services the files the user was shown (the copy `fingerprint` names; a copy
    // changed since is asked for again), then starts the task's servers.
    [[nodiscard]] Result<std::vector<preview::servers::ServerStatus>> allow_services(
        const models::ProjectId& project, const models::TaskId& task, std::string fingerprint,
        ServerHost& servers, const checks::Now& clock) const;
    // Throws the task's services away with their data; its setup then runs again on fresh ones.
    [[nodiscard]] Result<void> reset_services(const models::ProjectId& project, const models::TaskId& task,
                                              models::Timestamp now) const;

    // Refuses what a job would make of its task when that takes the task's record more than
    // JOB_RECORD_GROWTH past its size when the job was claimed, or into the room kept for the user's own
    // changes below the store's bound.
    [[nodiscard]] Result<void> within_job_growth(const models::Job& job, const models::Task& changed) const;

    // Refuses the worktree's changes, naming the first file over the project's largest committed file,
    // before an agent's work is staged and committed.
    [[nodiscard]] Result<void> check_commit_sizes(const models::ProjectId& project,
                                                  const std::filesystem::path& worktree) const;

    // ---- Feedback.

    // Records one batch of the user's feedback: an item for the text, when it isn't blank, then one per
    // note, numbered on from the task's earlier feedback items. A batch of approvals alone is applied
    // at once; any other waits for the stage's agent. A batch given with an id the task already holds
    // was given before (a send repeated after a crash): the task is returned as it is.
    [[nodiscard]] Result<models::Task> give_feedback_batch(
        const models::ProjectId& project, const models::TaskId& task, std::string_view text,
        std::vector<jobs::NewNote> notes, models::Timestamp given,
        std::optional<models::BatchId> batch = std::nullopt) const;

    // ---- Agent reports during a job. Each is refused with "task {} has moved on to {}" once the task
    // has left the job's stage, and then stores nothing.

    // Keeps the agent's session of that kind for a later run to continue, or forgets it without one.
    [[nodiscard]] Result<void> keep_session(const models::ProjectId& project, const models::TaskId& task,
                                            models::JobKind kind,
                                            std::optional<models::AgentSession> session) const;
    [[nodiscard]] Result<models::Task> propose_plan(const models::Job& job, models::Plan plan,
                                                    models::Timestamp now) const;
    // Which plan steps answer feedback item F`item` (counted over every batch, from 1).
    [[nodiscard]] Result<void> note_item_steps(const models::Job& job, std::uint64_t item,
                                               std::vector<std::uint64_t> steps, models::Timestamp now) const;
    // Completes or skips an item; plan steps only in their order.
    [[nodiscard]] Result<ItemOutcome> finish_job_item(const models::Job& job, const models::ItemId& item,
                                                      const models::ItemOutcome& outcome,
                                                      models::Timestamp now) const;
    [[nodiscard]] Result<models::PresentedScreenshot> present_screenshot(const models::Job& job,
                                                                         std::string_view png,
                                                                         std::string_view url,
                                                                         Presentation presentation,
                                                                         models::Timestamp now) const;
    // Gives the task back to Planning with the reason, throwing the build away.
    [[nodiscard]] Result<models::Task> request_replan(const models::Job& job, std::string_view reason,
                                                      models::Timestamp now) const;

  private:
    // `finish_item`, for a job when one is given: what the item's text adds to the task is held to the
    // job's growth before anything is committed or saved.
    [[nodiscard]] Result<ItemOutcome> finish_item(const models::ProjectId& project,
                                                  const models::TaskId& task, const models::ItemId& item,
                                                  const models::ItemOutcome& outcome, models::Timestamp now,
                                                  const models::Job* job) const;
    [[nodiscard]] Result<std::vector<preview::servers::ServerStatus>> start_task_servers(
        const models::ProjectId& project, const models::TaskId& task, std::optional<std::string_view> only,
        ServerHost& servers, const checks::Now& clock) const;

    std::unique_ptr<Store> store_;
    EngineConfig config_;
    std::shared_ptr<ServerHost> servers_;
    mutable CheckSlots check_slots_;
    mutable LeaseSight lease_sight_;
};

}  // namespace tolvane::engine
