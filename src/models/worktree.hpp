#pragma once

// A task's record of its own git worktree: where it is, its branch, the commit of the main branch
// its changes are counted from, and how large they were when last counted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/json.hpp"

namespace tolvane::models {

inline constexpr std::uint64_t LARGE_FILE = 1024 * 1024;
inline constexpr std::size_t LARGE_FILES_LISTED = 20;

struct WorktreeInfo {
    std::filesystem::path path{};
    std::string branch{};       // "tolvane/" and the task's short id
    std::string base_commit{};  // changes are counted from here
    // Lines added and removed since `base_commit`, as last counted; none until counted.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> changed{};
    // The changed files of at least LARGE_FILE bytes, with their sizes, as last counted (the largest
    // LARGE_FILES_LISTED of them), so that a merge says what large files it brings.
    std::vector<std::pair<std::string, std::uint64_t>> large_files{};

    friend bool operator==(const WorktreeInfo&, const WorktreeInfo&) = default;
};

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, WorktreeInfo& out);
Json to_json(const WorktreeInfo& worktree);

}  // namespace tolvane::models
