#pragma once

// A task's record of its own git worktree: where it is, its branch, the commit of the main branch
// its changes are counted from, and how large they were when last counted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "models/json.hpp"

namespace tolvane::models {

struct WorktreeInfo {
    std::filesystem::path path{};
    std::string branch{};       // "tolvane/" and the task's short id
    std::string base_commit{};  // changes are counted from here
    // Lines added and removed since `base_commit`, as last counted; none until counted.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> changed{};

    friend bool operator==(const WorktreeInfo&, const WorktreeInfo&) = default;
};

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, WorktreeInfo& out);
Json to_json(const WorktreeInfo& worktree);

}  // namespace tolvane::models
