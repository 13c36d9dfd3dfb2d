#pragma once

// What a task's services run. A service runs outside the sandbox, so it never runs in the task's
// worktree, which the agent keeps writing: it runs in a copy of the worktree that the board makes where
// no sandbox reaches. Each file's content is read once, into the copy and into the copy's fingerprint,
// so what runs is what was fingerprinted, whatever git ignores (every file at every depth, nested
// repositories and submodules included) and whatever the agent writes meanwhile. A link that leads out
// of the copy is refused. The copy's files that differ from the main checkout's are named; the user
// allows one fingerprint of the whole copy, and any further change asks again.
//
//     auto copy = copy_for_services(worktree, main_root, copies / "next");
//     copy->files;         // {"Makefile", "node_modules/.bin/db"}: differ from the main checkout
//     copy->fingerprint;   // of every name, kind, mode and content in the copy

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::preview::servers {

// A worktree with more entries or bytes than these isn't copied: its services don't start.
inline constexpr std::size_t COPY_ENTRIES_LIMIT = 250'000;
inline constexpr std::uint64_t COPY_BYTES_LIMIT = std::uint64_t{8} << 30;
// How many of the changed files a caution names.
inline constexpr std::size_t NAMED_FILES = 10;

struct ChangedFiles {
    // Relative to the worktree, sorted, each once: in the copy and not as the main checkout holds it,
    // or tracked on the main checkout and missing from the copy.
    std::vector<std::string> files;
    // Each file's size in the copy; none when it isn't a file there (removed, a link).
    std::vector<std::optional<std::uint64_t>> sizes;
    std::string fingerprint;     // of the whole copy
    std::filesystem::path copy;  // where the copy is

    bool operator==(const ChangedFiles&) const = default;
};

// Copies the worktree at `dir` to `copy` (made anew; the worktree's own `.git` is left out) and compares
// the copy with the main checkout at `main`. The reason when it can't be copied: a link leading out of
// it, too many files, a system error.
std::expected<ChangedFiles, std::string> copy_for_services(const std::filesystem::path& dir,
                                                           const std::filesystem::path& main,
                                                           const std::filesystem::path& copy);

// "Makefile, compose.yaml" or "a, b, … and 12 more"
std::string named_files(const std::vector<std::string>& files);

}  // namespace tolvane::preview::servers
