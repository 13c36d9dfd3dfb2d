#pragma once

// What a project gives the processes run for it: variables, secrets (kept apart from the project
// file and hidden in captured output) and the environment lists built from them.
//
//     Secrets secrets{{{"API_KEY", "s3cr3t-value"}}};
//     secrets.redact("curl -H s3cr3t-value")   // "curl -H [secret API_KEY]"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/json.hpp"

namespace tolvane::models {

// (name, value) pairs in order; a later pair for the same name wins where they are applied.
using EnvPair = std::pair<std::string, std::string>;
using EnvList = std::vector<EnvPair>;

// A project's secret values by name, ordered by name. Never written into the project file.
struct Secrets {
    std::map<std::string, std::string> values{};

    bool empty() const { return values.empty(); }
    // Removing a name that is not there does nothing.
    void remove(std::string_view name) { values.erase(std::string(name)); }

    // Every secret value in `text` (and its percent-encoded form, and each line of at least 8 bytes
    // of a value of several lines) replaced by "[secret NAME]", longest first.
    std::string redact(std::string_view text) const;

    friend bool operator==(const Secrets&, const Secrets&) = default;
};

// The secrets file: exactly one object of string values.
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Secrets& out);
Json to_json(const Secrets& secrets);

// What a project variable or secret may be named and hold. Each reaches every program the project's
// runs start, confined or not, through `env` and a shell loop inside the sandbox, so a name is an
// identifier, `[A-Za-z_][A-Za-z0-9_]*` (anything else would be an option or a word those read their
// own way, or would travel on a command line any local user can read), and none of the names Tolvane
// gives runs itself; a value stays well under what the system takes in one variable.
inline constexpr std::size_t MAX_VARIABLE_VALUE = 32 * 1024;
inline constexpr std::string_view MAX_VARIABLE_VALUE_TEXT = "32 KB";

struct VariableFault {
    enum class Kind {
        NotAName,      // "{} isn't an environment variable; give one as NAME=value, ..."
        SetByTolvane,  // "Tolvane sets {} itself"
        TooLong,       // "the value of {} is {} bytes; a value may hold at most 32 KB"
    };
    Kind kind;
    std::string name;      // as given: for NotAName, the whole entry when it has no name
    std::size_t size = 0;  // TooLong: the value's length in bytes
    std::string text() const;
};

// Whether a name is `[A-Za-z_][A-Za-z0-9_]*`.
bool is_identifier(std::string_view name);
// Whether Tolvane gives runs a variable of this name itself, or the sandbox's start uses it: TOLVANE_*,
// _tolvane_*, PORT and PORT_*, the temporary folders, the proxy's, Claude Code's own, and git's
// configuration (GIT_CONFIG*), where the board's fixed settings must be the last word.
bool set_by_tolvane(std::string_view name);
// Why a variable can't be given to runs, or none.
[[nodiscard]] std::optional<VariableFault> variable_fault(std::string_view name, std::string_view value);
[[nodiscard]] std::optional<VariableFault> name_fault(std::string_view name);

// Whether a variable is known to change no program's choice of what code it runs, whatever program
// reads it: a time zone, a locale or a colour switch, with a value that names no file (a "/" would
// name a locale folder or a zone file of the writer's choosing). Any other name may be read by some
// program, a service outside the sandbox among them, to choose its code: npm's npm_config_*, make's
// MAKEFLAGS, HOME and XDG_CONFIG_HOME for every start-up file, an editor or pager to run. `value` is
// none for a removal.
bool inert_variable(std::string_view name, std::optional<std::string_view> value);

// Each byte but ASCII letters, digits and "-._~" as "%" and two upper-case hexadecimal digits.
std::string percent_encoded(std::string_view text);

}  // namespace tolvane::models
