#pragma once

#include <array>
#include <string_view>

#include "process/process.hpp"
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

}  // namespace tolvane::sandbox
