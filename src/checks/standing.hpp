#pragma once

// Whether a task's check results still count. A result is worth something only while what it was
// judged on is unchanged: the worktree's commit and everything of the project (as the task sees it) and
// of the task that the checks and their reviewers read. That is fingerprinted (`judged_on`) and kept
// beside each result; a result judged on another fingerprint is stale.
//
//     auto fingerprint = judged_on(project, task, git_env);          // or the error
//     auto pairs = standing_of(project, task, *fingerprint);          // (check, result if it stands)
//     forget_stale(task, *fingerprint);                               // drops the stale ones
//
// The engine loads and saves around these; nothing here touches the store.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/git.hpp"
#include "models/check.hpp"
#include "models/check_result.hpp"
#include "models/finding.hpp"
#include "models/ids.hpp"
#include "models/item.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "models/worktree.hpp"

namespace tolvane::checks {

// The variables every git process of the engine gets.
using GitEnv = std::vector<std::pair<std::string, std::string>>;

// Why a task's check inputs could not be fingerprinted.
struct JudgeError {
    enum class Kind {
        NoWorktree,  // the task has no worktree yet
        Git,         // git could not name the worktree's commit
    };
    Kind kind = Kind::NoWorktree;
    models::TaskId task{};
    std::optional<git::GitError> git{};  // Git

    // "task 3f2a9c10 has no worktree; it gets one when it starts building", or the git error's text.
    std::string text() const;
};

// The fingerprint of the check inputs given the worktree's commit: the commit, then (as compact JSON)
// the view's checks, servers, setup, variables, secret names (never values), login and allowed hosts,
// and the task's plan, feedback, questions and dismissed findings. `view` is the project as the task
// sees it.
std::string fingerprint_inputs(const models::Project& view, const models::Task& task,
                               std::string_view commit);

// The fingerprint of the task's check inputs now, reading the worktree's HEAD with git.
[[nodiscard]] std::expected<std::string, JudgeError> judged_on(const models::Project& project,
                                                               const models::Task& task,
                                                               const GitEnv& git_env);

// Each of the task's effective checks (`Task::checks_with`) with its result when that still stands on
// `fingerprint` (see models::standing).
std::vector<models::StandingPair> standing_of(const models::Project& project, const models::Task& task,
                                              std::string_view fingerprint);

// `judged_on` and `standing_of` together.
[[nodiscard]] std::expected<std::vector<models::StandingPair>, JudgeError> check_standing(
    const models::Project& project, const models::Task& task, const GitEnv& git_env);

// The standing failures; none when there are none, or once the task's last agent failure was retried
// (then nothing is judged at all).
[[nodiscard]] std::expected<std::optional<std::vector<models::ResultPair>>, JudgeError> unchanged_failures(
    const models::Project& project, const models::Task& task, const GitEnv& git_env);

// Removes every finished result judged on another fingerprint than `fingerprint`, with its entry.
// Pending and running results, and results with no fingerprint recorded, stay.
void forget_stale(models::Task& task, std::string_view fingerprint);

// Counts the lines added and removed in the worktree since its base commit into `changed`. When git
// fails the worktree is left as it was.
void count_changes(models::WorktreeInfo& worktree, const GitEnv& git_env);
void count_changes(models::Rare<models::WorktreeInfo>& worktree, const GitEnv& git_env);

// The finding a reference names: among the project's checks, the checks the task's setting changes
// add, then the task's own, the first of the reference's name whose result (Passed or Failed) was
// completed exactly at the reference's time and has a finding of that number (from 1).
std::optional<models::Finding> found(const models::Project& project, const models::Task& task,
                                     const models::FindingRef& reference);

}  // namespace tolvane::checks
