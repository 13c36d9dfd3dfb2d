#pragma once
// Opening a folder in the user's editor, and which tasks keep their servers and preview pages alive.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/ids.hpp"
#include "persistence/store.hpp"

namespace tolvane_board::board {

// Starts the editor on `path` and returns at once; a thread of its own reaps it. The command is
// TOLVANE_EDITOR split at white space (no shell: no quoting, no expansion), else "open"; the path goes last
// as one argument, whole.
[[nodiscard]] std::expected<void, std::string> open_in_editor(const std::filesystem::path& path);

// The words of the editor command: TOLVANE_EDITOR when set, valid UTF-8 and not blank, else "open".
std::vector<std::string> editor_command(const char* variable);

// A whole file's bytes, or the system's text for why it can't be read.
[[nodiscard]] std::expected<std::string, std::string> read_whole(const std::filesystem::path& path);

// The ids of every task in Building or Merging, project by project; none when the store can't be listed.
std::optional<std::vector<tolvane::models::TaskId>> implementing_tasks(
    const tolvane::persistence::store::Store& store);

}  // namespace tolvane_board::board
