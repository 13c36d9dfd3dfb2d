#pragma once

// Repairs after an unclean stop: check results left running that nothing runs, worktrees of Building
// and Merging tasks that vanished from the disk, and worktrees no task owns any more.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/check.hpp"
#include "models/check_result.hpp"
#include "models/ids.hpp"
#include "models/project.hpp"
#include "models/time.hpp"

namespace tolvane::engine::recovery {

// What one recovery did.
struct Recovery {
    // A task and the name of its check (the check id as text for a check no longer defined).
    std::vector<std::pair<models::TaskId, std::string>> interrupted_checks;
    std::vector<models::TaskId> worktrees_made_again;
    std::vector<std::filesystem::path> orphans_removed;
    std::vector<std::string> problems;

    // One sentence for the board's notice; none when nothing was repaired and nothing failed.
    std::optional<std::string> summary() const;
};

// The reason a check left running is marked with.
inline constexpr std::string_view INTERRUPTED_REASON =
    "it was running when Tolvane stopped; run the checks again";

// The result a check left running gets.
models::CheckResult interrupted();

// Whether a result started at `started` has been running longer than its check could: a command
// check's own time-out (else the project's) plus 300 seconds, 900 seconds for a command check with
// neither, 3600 seconds for the other kinds and for a check no longer defined.
bool ran_out(const models::Project& project, const models::CheckKind* kind, models::Timestamp started,
             models::Timestamp now);

}  // namespace tolvane::engine::recovery
