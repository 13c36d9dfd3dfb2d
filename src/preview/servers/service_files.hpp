#pragma once

// What a task's services would run that the user never approved. A service runs outside the sandbox in
// the task's worktree, so whatever it reads there (a Makefile, a compose file, a script it names) is the
// agent's to write. Before a service starts or restarts in a worktree, the worktree's files that differ
// from the project's main branch (changed, added or removed; untracked ones; ignored ones at the top,
// such as an .env) are named and fingerprinted; the user allows one fingerprint in the board, and any
// further change asks again.
//
//     auto changed = changed_files(worktree, "main");   // {"Makefile", "compose.yaml"}, "3f2a…"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::preview::servers {

// At most this many files are looked at and fingerprinted; more count as changed all the same.
inline constexpr std::size_t CHANGED_FILES_LIMIT = 10'000;
// How many of them a caution names.
inline constexpr std::size_t NAMED_FILES = 10;

struct ChangedFiles {
    std::vector<std::string> files;  // relative to the worktree, sorted, each once
    std::string fingerprint;         // of the names and what each holds now

    bool operator==(const ChangedFiles&) const = default;
};

// The files of the worktree at `dir` that differ from `main_branch`, or none when all are the same.
// A worktree whose comparison fails counts as changed, with the reason as its one file.
std::optional<ChangedFiles> changed_files(const std::filesystem::path& dir, std::string_view main_branch);

// "Makefile, compose.yaml" or "a, b, … and 12 more"
std::string named_files(const std::vector<std::string>& files);

}  // namespace tolvane::preview::servers
