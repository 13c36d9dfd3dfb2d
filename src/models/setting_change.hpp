#pragma once
// Changes to a project's settings as agents propose them and users accept them: the change itself, a
// plan's proposal of it, and a change applied to a task; how a change acts on a project, how it reads
// in one line, and what it opens up to agents.
//
//     SettingChange allow{SettingChange::Host{"api.example.com", true}};
//     allow.describe();                        // "Allow the host api.example.com"
//     allow.caution(project, may_run);         // "widens the sandbox: sandboxed runs may then reach ..."
//     if (auto refused = allow.apply(project); !refused) show(refused.error().text());
//     allow.apply_to_view(view);               // a task's copy of the project; never refuses

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/check.hpp"
#include "models/json.hpp"
#include "models/project.hpp"
#include "models/server.hpp"
#include "models/setting_error.hpp"
#include "models/setup.hpp"
#include "models/time.hpp"

namespace tolvane::models {

// The nine kinds of change, in the order they are listed everywhere.
enum class SettingKind { About, Setup, Server, Check, Login, Variable, Secret, Host, Program };

// The setting a change touches, to know two changes of one setting: the kind, with the change's name,
// host or program where the kind has one.
struct SettingItem {
    SettingKind kind = SettingKind::About;
    std::optional<std::string> name = {};
    auto operator<=>(const SettingItem&) const = default;
};

// How an accepted change would widen what sandboxed programs may do.
struct Widening {
    enum class Kind {
        Host,            // allows a host the project does not yet allow
        Program,         // allows a program agents may not yet run
        CheckProgram,    // a command check runs a program agents may not yet run
        HostNetwork,     // a server, or a check needing the servers, runs with the host's network
        OutsideSandbox,  // a service runs outside the sandbox
        CodeVariable,    // a variable some program may read to choose the code it loads or runs
    };
    Kind kind;
    std::string subject{};  // the host or program, for the first three; the variable's name
    // "sandboxed runs may then reach api.example.com", "agents may then run cargo", ...
    std::string text() const;
    bool operator==(const Widening&) const = default;
};

// Whether a variable may decide what code a program loads or runs: every one but the few known to
// choose only data (`inert_variable`). Which names a program reads to choose its code has no end (npm
// reads any npm_config_*, make MAKEFLAGS, a shell HOME's start-up files, git GIT_*), so a change naming
// any other carries a caution: services run outside the sandbox with the project's variables. `value`
// is none for a removal.
bool decides_code(std::string_view name, std::optional<std::string_view> value);

// Whether agents may already run a program (the task's allowed programs and the command classes).
using MayRun = std::function<bool(std::string_view)>;

// The caution texts shown beside a change.
inline constexpr std::string_view WIDENS_PREFIX = "widens the sandbox: ";
inline constexpr std::string_view WEAKENS_CAUTION =
    "weakens a check: once applied, the task is judged by the changed check, not the project's";

struct SettingChange {
    struct About {
        std::string text;
        bool operator==(const About&) const = default;
    };
    struct Setup {
        std::optional<SetupCommand> setup;
        bool operator==(const Setup&) const = default;
    };
    struct Server {
        std::string name;
        std::optional<ServerDefinition> server;
        bool operator==(const Server&) const = default;
    };
    struct Check {
        std::string name;
        std::optional<CheckDefinition> check;
        bool operator==(const Check&) const = default;
    };
    struct Login {
        std::optional<std::string> username;
        bool operator==(const Login&) const = default;
    };
    struct Variable {
        std::string name;
        std::optional<std::string> value;
        bool operator==(const Variable&) const = default;
    };
    // Never carries the secret's value: the user gives that apart.
    struct Secret {
        std::string name;
        bool remove = false;
        bool operator==(const Secret&) const = default;
    };
    struct Host {
        std::string host;
        bool allowed = false;
        bool operator==(const Host&) const = default;
    };
    struct Program {
        std::string program;
        bool allowed = false;
        bool operator==(const Program&) const = default;
    };

    std::variant<About, Setup, Server, Check, Login, Variable, Secret, Host, Program> value;

    // "about", "setup", ...: the kind's tag.
    std::string_view tag() const;
    SettingKind kind() const { return static_cast<SettingKind>(value.index()); }

    // Writes the change into the project (a task's merge does this). Every refusal is decided before
    // anything is written.
    [[nodiscard]] std::expected<void, SettingError> apply(Project& project) const;
    // Lays the change over a task's view of the project: check changes through `overlay_check`,
    // secret changes not at all (the view's secrets are the project's), the rest as `apply` with its
    // refusals dropped.
    void apply_to_view(Project& view) const;
    // The project's present value of the touched setting; never a password or a secret's value.
    Json current(const Project& project) const;
    // A check change that alters or removes one of the project's checks.
    bool weakens(const Project& project) const;
    // How the change would widen what sandboxed programs may do, if it would.
    std::optional<Widening> widening(const Project& project, const MayRun& may_run) const;
    // The warning shown with the change: "widens the sandbox: ..." or `WEAKENS_CAUTION`, or none.
    std::optional<std::string> caution(const Project& project, const MayRun& may_run) const;
    // The one line users and agents read: "Server web: npm run dev", "Variable A=1", ...
    std::string describe() const;
    SettingItem item() const;

    bool operator==(const SettingChange&) const = default;
};

struct SettingProposed {
    bool operator==(const SettingProposed&) const = default;
};
struct SettingApplied {
    Timestamp at{};
    bool operator==(const SettingApplied&) const = default;
};
struct SettingSkipped {
    std::string reason;
    bool operator==(const SettingSkipped&) const = default;
};
using SettingState = std::variant<SettingProposed, SettingApplied, SettingSkipped>;

struct FromPlan {
    std::uint64_t number = 0;  // the proposal's number in the plan, from 1
    bool operator==(const FromPlan&) const = default;
};
struct FromApproved {
    bool operator==(const FromApproved&) const = default;
};
using SettingSource = std::variant<FromPlan, FromApproved>;

struct ProposedSetting {
    SettingChange change;
    std::string reason;
    bool marked = false;
    bool undecided = false;
    Json base = nullptr;  // the project's value of the touched setting when proposed; null when none
    SettingState state = SettingProposed{};
    std::optional<std::string> caution = {};

    // A new proposal: its caution and base from the project; marked when it has no caution, undecided
    // when it has one.
    static ProposedSetting make(SettingChange change, std::string reason, const Project& project,
                                const MayRun& may_run);

    bool operator==(const ProposedSetting&) const = default;
};

// Works out every proposal's caution again. A program the list itself would allow (a marked or
// undecided program change) counts as runnable for the other proposals. A proposal that gains a
// caution becomes unmarked and undecided; one that loses it while undecided becomes marked; a choice
// the user made otherwise stands.
void refresh_cautions(std::vector<ProposedSetting>& settings, const Project& project, const MayRun& may_run);

struct AppliedSetting {
    SettingChange change;
    Json base = nullptr;
    SettingSource source = FromApproved{};
    Timestamp at{};

    // Whether the project moved away from `base` since, other than to what the change itself makes.
    bool project_changed(const Project& project) const;

    bool operator==(const AppliedSetting&) const = default;
};

// Equal in everything but the id.
bool same_check(const CheckDefinition& a, const CheckDefinition& b);
// Lays one check change over a list: without a definition every check of the name goes; with one,
// nothing changes when a `same_check` is there, else the first check of the name is replaced (its id
// too), else the definition is appended.
void overlay_check(std::vector<CheckDefinition>& checks, std::string_view name,
                   const std::optional<CheckDefinition>& definition);
// Allowed: appends the value unless some entry equals it. Not allowed: removes every equal entry.
void toggle(std::vector<std::string>& list, std::string_view value, bool allowed);
// The program a command check runs: the last component of its command as a path, ignoring trailing
// separators and "." components; none for an empty command, a root, ".", a trailing "..", and for
// file and review checks.
std::optional<std::string> check_program(const CheckDefinition& check);
// Numbers for a sentence: "", "4", "4 and 7", "1, 2 and 3".
std::string list_numbers(std::span<const std::uint64_t> numbers);

Json to_json(const SettingChange& change);
Json to_json(const SettingState& state);
Json to_json(const SettingSource& source);
Json to_json(const ProposedSetting& proposed);
Json to_json(const AppliedSetting& applied);

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, SettingChange& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, SettingState& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, SettingSource& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, ProposedSetting& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, AppliedSetting& out);

}  // namespace tolvane::models
