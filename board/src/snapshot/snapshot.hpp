#pragma once
// The board's read-only view-model of every project and task, built whole from the store on each reload:
//
//     auto snapshot = snapshot::load(store, chosen_project, chosen_task, filter, now, fresh);
//     if (!snapshot) show(snapshot.error().text());   // the previous snapshot stays
//
// The project tabs, the chosen project's tree, queue, settings and starting strip, the chosen task's
// detail, the status bar's agent counts and what the notices compare. Nothing is cached between loads.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "markdown/mention.hpp"
#include "models/agent_kind.hpp"
#include "models/ids.hpp"
#include "models/lease.hpp"
#include "models/project.hpp"
#include "models/refusals.hpp"
#include "models/server.hpp"
#include "models/task.hpp"
#include "models/time.hpp"
#include "persistence/store.hpp"
#include "snapshot/card.hpp"
#include "snapshot/detail.hpp"
#include "snapshot/filter.hpp"
#include "snapshot/queue.hpp"
#include "snapshot/tree.hpp"
#include "snapshot/views.hpp"

namespace tolvane_board::snapshot {

using tolvane::models::ProjectId;

struct ProjectTab {
    std::string name;
    ProjectId id;
    std::uint64_t open = 0;     // tasks neither Done nor Cancelled
    std::uint64_t waiting = 0;  // rows of the project's own queue
    bool operator==(const ProjectTab&) const = default;
};

struct AgentCounts {
    std::uint64_t running = 0;
    std::uint64_t pending = 0;
    std::uint64_t questions = 0;
    std::uint64_t failed = 0;
    bool operator==(const AgentCounts&) const = default;
};

// An agent that failed in its task's current stage.
struct Stopped {
    TaskId task;
    ProjectId project;
    std::string title;
    std::string reason;
    Timestamp at{};
    bool merging = false;
    bool operator==(const Stopped&) const = default;
};

// A task whose last stage change was Merging to Done.
struct MergeEnded {
    TaskId task;
    ProjectId project;
    std::string title;
    std::string branch;
    std::optional<std::string> commit = {};
    Timestamp at{};
    bool operator==(const MergeEnded&) const = default;
};

struct MainSetupView {
    enum class State { Running, Done, Failed };
    State state = State::Running;
    std::string when;
    std::vector<std::string> output = {};  // the last 400 lines; empty while running
    bool operator==(const MainSetupView&) const = default;
};

struct ServerSetting {
    enum class ReadyKind { Path, Output, Command };
    std::string name;
    std::string summary;
    std::string command;
    ReadyKind ready_kind = ReadyKind::Path;
    std::string ready;
    std::string ports;
    bool service = false;

    static ServerSetting of(const tolvane::models::ServerDefinition& server);
    bool operator==(const ServerSetting&) const = default;
};

struct GitHead {
    std::string branch;
    std::string short_id;
    std::string subject;
    bool operator==(const GitHead&) const = default;
};

struct ProjectSettings {
    std::string name;
    std::string description;
    std::string root_path;
    std::string main_branch;
    std::optional<GitHead> head = {};
    std::vector<CheckView> checks = {};
    std::vector<CheckView> main_checks = {};
    std::vector<ServerSetting> servers = {};
    std::optional<std::string> setup = {};
    std::optional<MainSetupView> main_setup = {};
    bool main_setup_out_of_date = false;
    bool configured = false;
    std::optional<std::pair<std::string, std::string>> login = {};  // user name, password
    std::vector<std::string> allowed_commands = {};
    std::vector<std::string> allowed_hosts = {};
    std::vector<tolvane::models::Refusal> refusals = {};
    std::vector<std::string> variables = {};  // "NAME=value", by name
    std::vector<std::string> secrets = {};    // names only, never values
    // Variables and secrets kept in the project's files that no run is given: the name and why.
    std::vector<std::pair<std::string, std::string>> not_given = {};
    std::optional<std::string> model = {};
    std::map<tolvane::models::AgentKind, std::string> job_models = {};
    std::optional<tolvane::models::Effort> effort = {};
    std::map<tolvane::models::AgentKind, tolvane::models::Effort> job_efforts = {};
    std::optional<std::uint64_t> check_timeout_minutes = {};
    std::uint64_t max_file_size = tolvane::models::DEFAULT_MAX_FILE_SIZE;  // bytes
    tolvane::models::MergeStyle merge = tolvane::models::MergeStyle::Squash;
    tolvane::models::Parallelism parallelism = {};
    bool critique_designs = true;
    std::vector<std::string> working = {};  // the titles of the tasks an agent works on now

    // `now` is the load's time, for the setup run's time text; git is asked for the head.
    static ProjectSettings of(const Project& project, std::span<const Task> tasks, Timestamp now);
    bool operator==(const ProjectSettings&) const = default;
};

// A new project's starting strip: four steps following the tasks that set the project up.
enum class StepState { Done, Active, Stopped, Waiting };

struct StartingStep {
    std::string label;  // "Interview", "Plan", "Build", "First tasks"
    StepState state = StepState::Waiting;
    std::string note = {};              // Active and Stopped only
    std::optional<TaskId> target = {};  // the task it opens; none: no target
    bool operator==(const StartingStep&) const = default;
};

enum class MainChecks { NoResults, Passing, Failing };

struct StartingView {
    std::string name;
    std::array<StartingStep, 4> steps;
    bool built = false;
    bool runs_marked = false;
    bool has_servers = false;
    MainChecks main_checks = MainChecks::NoResults;
    bool operator==(const StartingView&) const = default;
};

struct BoardSnapshot {
    std::vector<ProjectTab> projects = {};
    std::optional<ProjectId> project = {};
    TaskTree tree = {};
    queue::Queue queue = {};
    std::vector<Stopped> stopped = {};
    std::vector<markdown::Mention> mentions = {};
    std::vector<MergeEnded> merge_ended = {};
    std::optional<TaskDetail> detail = {};
    std::optional<StartingView> starting = {};
    std::optional<ProjectSettings> settings = {};
    AgentCounts agents = {};
};

// The starting strip of a project, or none (hidden, no starting task, or the starting task cancelled).
std::optional<StartingView> starting_view(const Project& project, std::span<const Task> tasks);

// Whether a lease's agent still works, as the engine judges it (by the renewals it saw, not the dates).
using LeaseFresh = std::function<bool(const tolvane::models::Lease&)>;

// Builds the whole snapshot; the first store error ends it, and nothing partial is returned. Only the
// leases `fresh` answers for count as running. Given `leftovers`, what the load read and no longer needs
// (every task of every project) is handed there instead of dropped, for a caller that would rather drop
// it after the snapshot is shown.
[[nodiscard]] std::expected<BoardSnapshot, tolvane::persistence::store::StoreError> load(
    const tolvane::persistence::store::Store& store, const std::optional<ProjectId>& chosen_project,
    const std::optional<TaskId>& chosen_task, const Filter& filter, Timestamp now, const LeaseFresh& fresh,
    std::shared_ptr<void>* leftovers = nullptr);

}  // namespace tolvane_board::snapshot
