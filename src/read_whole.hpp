#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

// Reading a whole file with plain system calls. A stream's character iterator throws when a read fails
// (a folder in the file's place, a process's entry under /proc whose process ends between the open and
// the read), so every "take the whole file" in the core comes through here and gets an error instead.
//
//     auto text = read_whole(worktree / "notes.md");
//     if (!text) return skip(text.error());   // e.g. std::errc::is_a_directory
namespace tolvane {

// The bytes of the regular file at `path`. A folder gives `is_a_directory`; a pipe, socket or device in
// its place gives `invalid_argument` without waiting on it; otherwise the failing call's own error.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole(const std::filesystem::path& path);

}  // namespace tolvane
