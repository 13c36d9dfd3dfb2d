#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Adopting the login shell's PATH at start-up, so that programs started later by name (git, the agent's
// programs) are found in the folders the user's own shell would search.
namespace tolvane::shell_path {

// Brackets the PATH in the shell's output, so whatever its start-up files print around it is ignored.
inline constexpr std::string_view MARKER = "__TOLVANE_PATH__";

// How long the login shell may take before its whole process group is killed.
inline constexpr std::chrono::seconds SHELL_TIME_LIMIT{5};

// Merges the login shell's PATH into this process's PATH; leaves it alone when anything fails. Changes the
// environment, so it must run before any other thread exists. Reports nothing: logging is not yet set up.
void adopt_login_path();

// The same with a given shell and time limit: asks it for its PATH and merges that into the process's.
// Gives whether PATH was changed.
bool adopt_path_of(const std::string& shell, std::chrono::milliseconds limit);

// The login shell of the process's real user, from the user database; none when there is no entry, no
// shell, or a shell path that is not absolute.
std::optional<std::string> user_shell();

// Runs `shell -l -i -c <script>` once, its whole process group killed when `limit` passes, and gives
// the PATH it printed between the markers, as raw bytes; none when it cannot be run, runs past the limit,
// does not exit with code 0, or prints no pair of markers. Whatever else it prints is ignored.
std::optional<std::string> login_shell_path(const std::string& shell, std::chrono::milliseconds limit);

// The bytes between the first marker and the next one after it; none without both.
std::optional<std::string> between_markers(std::string_view output);

// `current` with every entry of `login` that it lacks appended, in the login order. Entries are compared
// as paths, so "/usr/bin" and "/usr/bin/" are one entry; the current entries keep their order, repeats
// and empty entries.
std::string merge(std::string_view current, std::string_view login);

}  // namespace tolvane::shell_path
