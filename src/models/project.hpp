#pragma once

// The project record: one git repository under management with its settings, stored as
// project.json (its secrets apart, in secrets.json).
//
//     Project p = Project::make(ProjectId::make(), "shop", "The web shop", "/home/me/shop", now,
//                               DevLogin::generate())
//                     .with_main_branch("trunk");
//     std::string text = write_pretty(to_json(p));
//     std::expected<Project, ReadError> back = read_text<Project>(text);   // secrets stay empty
//
//     p.model_for(JobKind::Plan);        // the "Plan" model, else the default, else none
//     p.env_with(p.login);               // variables, then the login's two variables
//     p.setup_inputs(true);              // fingerprint of what a main-checkout setup depends on

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/agent_kind.hpp"
#include "models/check.hpp"
#include "models/check_result.hpp"
#include "models/duration.hpp"
#include "models/environment.hpp"
#include "models/fingerprint.hpp"
#include "models/ids.hpp"
#include "models/json.hpp"
#include "models/login.hpp"
#include "models/refusals.hpp"
#include "models/server.hpp"
#include "models/setup.hpp"
#include "models/time.hpp"

namespace tolvane::models {

struct AppliedSetting;  // setting_change.hpp

// The marks of a project's starting strip on the board; once set they stay set.
struct StartingMarks {
    bool runs = false;    // the user says it runs on their own checkout
    bool hidden = false;  // the user hid the strip

    bool any() const { return runs || hidden; }
    friend bool operator==(const StartingMarks&, const StartingMarks&) = default;
};

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, StartingMarks& out);
Json to_json(const StartingMarks& marks);

// 50 MiB: more than any source file, less than a build's output or a data dump.
inline constexpr std::uint64_t DEFAULT_MAX_FILE_SIZE = 50ull * 1024 * 1024;

struct Project {
    ProjectId id{};
    std::string name{};
    std::string description{};
    std::filesystem::path root_path{};  // the main checkout
    std::string main_branch{};
    Timestamp created_at{};
    Timestamp updated_at{};
    std::vector<CheckDefinition> default_checks{};
    std::vector<ServerDefinition> servers{};
    std::optional<SetupCommand> setup{};
    std::optional<DevLogin> login{};
    // Held while the project has no login: the login a login change then brings, generated once
    // and kept so that every task's view of the project, and the project after the merge, agree
    // on the password. Written only when present.
    std::optional<DevLogin> spare_login{};
    std::optional<SetupState> main_setup{};          // the main checkout's last setup run
    std::optional<std::string> main_setup_inputs{};  // the setup inputs that run started with
    StartingMarks starting{};
    bool critique_designs = true;
    // The largest file an agent's work may commit, in bytes: a larger one is refused with its name, so
    // that an agent's stray build output or data dump never lands on the main branch.
    std::uint64_t max_file_size = DEFAULT_MAX_FILE_SIZE;
    CheckResults main_checks{};  // checks run on the main checkout
    std::vector<std::string> allowed_commands{};
    std::optional<std::string> model{};  // for every kind without its own
    std::map<AgentKind, std::string> job_models{};
    std::optional<Effort> effort{};  // for every kind without its own
    std::map<AgentKind, Effort> job_efforts{};
    std::optional<Duration> check_timeout{};  // for command checks that set none
    MergeStyle merge = MergeStyle::Squash;
    Parallelism parallelism{};
    std::vector<std::string> allowed_hosts{};
    std::vector<Refusal> refusals{};  // newest first, at most MAX_REFUSALS
    std::map<std::string, std::string> env{};
    // Variables of the project's file that no run can be given (a name that isn't one, one Tolvane
    // sets, a value over the bound): never applied, shown to the user, and written back as they were.
    std::map<std::string, std::string> refused_env{};
    // Held only in memory: the store fills it from secrets.json and writes it back there.
    Secrets secrets{};

    // A new project on branch "main" with the development login it is given (the caller makes a fresh
    // one, as it reads the clock for `now`), created and updated `now`.
    static Project make(ProjectId id, std::string name, std::string description,
                        std::filesystem::path root_path, Timestamp now, DevLogin login);
    Project with_main_branch(std::string branch) &&;
    Project with_main_branch(std::string branch) const&;

    // The model and effort of a job's agent session: the kind's own entry, else the default, else
    // none. Asking for a merge job, which has no agent, throws std::logic_error.
    std::optional<std::string_view> model_for(JobKind kind) const;
    std::optional<Effort> effort_for(JobKind kind) const;
    // The same by agent kind; the reviewer asks for AgentKind::Review.
    std::optional<std::string_view> model_for(AgentKind kind) const;
    std::optional<Effort> effort_for(AgentKind kind) const;

    // The project as one task sees it: a copy with the task's applied setting changes laid over it
    // in order, then the task's own checks appended. Never fails; see project_view.hpp.
    Project for_task(std::span<const AppliedSetting> overlay, std::span<const CheckDefinition> checks) const;

    // Gives a project that has neither a login nor a spare one `fresh` as its spare; answers whether
    // it did, so the caller saves the project.
    bool keep_spare_login(const DevLogin& fresh);

    // Remembers a refused host or program (see refusals.hpp); saving is the caller's.
    void note_refusal(RefusalKind kind, std::string_view name, std::string_view example, Timestamp at);

    // For a task's worktree: the variables by name, then `extra`. No secrets.
    EnvList env_with(std::span<const EnvPair> extra) const;
    // The same, adding the login's two variables when there is a login.
    EnvList env_with(const std::optional<DevLogin>& login) const;
    // For the main checkout: the variables, then the secrets, both by name, then `extra`.
    EnvList main_env_with(std::span<const EnvPair> extra) const;
    EnvList main_env_with(const std::optional<DevLogin>& login) const;

    // The fingerprint of the variables, the login and (when asked) the secret names, never the
    // secret values: 16 lower-case hexadecimal digits.
    std::string setup_inputs(bool with_secret_names) const;
    // Whether the main checkout's last setup no longer matches the setup command or inputs.
    bool main_setup_out_of_date() const;

    friend bool operator==(const Project&, const Project&) = default;
};

// Reads project.json's object; `secrets` stays empty.
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Project& out);
// Writes project.json's object, without the secrets.
Json to_json(const Project& project);

}  // namespace tolvane::models
