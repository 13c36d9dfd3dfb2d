#pragma once

#include <array>
#include <string_view>

#include "process/process.hpp"
#include "sandbox/mounts.hpp"
#include "sandbox/sandbox.hpp"

// The environment a confined program starts with. It inherits only the variables named here from the
// process that starts it, and the variables its caller sets on top: whatever else the user's shell
// exports (a sandbox marker that changes how Claude Code behaves, tokens, an agent socket) stays
// outside.
namespace tolvane::sandbox {

// What every program needs to find programs, its home, its user, its locale and its terminal.
inline constexpr std::array<std::string_view, 11> KEPT_VARIABLES = {
    "PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG", "LANGUAGE", "TERM", "COLORTERM", "TZ", "NO_COLOR",
};
// Every variable with this prefix is a locale setting and is kept too.
inline constexpr std::string_view KEPT_PREFIX = "LC_";

// Whether a confined program inherits the variable `name`: the names above, the locale settings, and
// the certificate and tool-cache variables whose paths the mounts open.
bool inherited(std::string_view name);

// The command that starts `wrapped`: its program, arguments and variables with only the inherited
// variables of the current process. What the caller sets on it afterwards comes on top, and is the
// environment of the sandbox program outside too: a project's variables go into the mounts instead, so
// that only the confined program gets them.
process::Command confined_command(const WrappedCommand& wrapped);

// Whether a variable of the mounts may reach the program inside: a name of letters, digits and "_"
// (anything else would be read by env as an option or stand on the command line), none the start
// uses itself ("_tolvane_*", "TOLVANE_INSIDE_*"), and none of git's settings (GIT_CONFIG_PARAMETERS,
// GIT_CONFIG_COUNT, GIT_CONFIG_KEY_<n>, GIT_CONFIG_VALUE_<n>), where the fixed settings every confined
// git gets must have the last word. The engine refuses such names before they are kept; this holds for
// whatever reaches the mounts.
bool passed_inside(std::string_view name);

// Hands the mounts' variables to the inside start (bubblewrap::INSIDE_START_SCRIPT): their count and
// names go on `command`'s arguments, their values into its variables as "TOLVANE_INSIDE_<n>", never on
// the command line that anyone on the machine can read. A name passed_inside refuses is left out.
void carry_inside(const Mounts& mounts, WrappedCommand& command);

}  // namespace tolvane::sandbox
