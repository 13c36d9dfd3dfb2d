#pragma once

// What building and merging agents are told about the task's checks and about a rebase that stopped
// at conflicts: the checks section of the role prompt, the failing-checks section, the `run_check`
// tool's replies, the turn after a failed check run, the reminder after a turn that ended too early,
// and the conflict turn.
//
//     checks_section(task.checks_with(project.default_checks))    // "\n## The checks\n\n..."
//     check_passed_reply("lint", standing)                         // "lint passed. Still to pass ..."
//     conflicts_prompt("main", now, &last, 2, 3, project.secrets)  // "Conflict markers are still ..."
//
// Checks are always listed with the reviews last: they take longest and judge the finished work.
// Outputs and diffs have the project's secrets hidden before they are cut to size.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/check.hpp"
#include "models/check_result.hpp"
#include "models/environment.hpp"

namespace tolvane::agent::prompt {

// One stop of the rebase onto the main branch. Two stops are the same when their commits are.
struct Conflicts {
    // The number of the commit being applied and how many are being rebased, when both could be read.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> progress{};
    std::string commit{};  // full hash of the commit being applied
    std::string subject{};
    std::vector<std::string> files{};  // conflicted paths, in the order git gave them
    std::string diff{};                // that commit's own changes to those paths, a/ and b/ prefixes

    friend bool operator==(const Conflicts&, const Conflicts&) = default;
};

// How much of a failing check's output and of a conflicting commit's diff an agent is shown.
inline constexpr std::size_t FAILING_OUTPUT_LINES = 80;
inline constexpr std::size_t CONFLICT_DIFF_LINES = 200;

// The same checks, every check that is not a review first, then the reviews, each group in its order.
std::vector<models::CheckDefinition> reviews_last(std::span<const models::CheckDefinition> checks);

// "\n## The checks\n\n..." listing the checks reviews last; empty for no checks.
std::string checks_section(std::span<const models::CheckDefinition> checks);

// "## Checks that didn't pass\n" and each failed check with its status and the last lines of its output.
std::string failing_checks(std::span<const models::ResultPair> failed, const models::Secrets& secrets);

// The names of the checks not yet satisfied on the work as it stands, reviews last.
std::vector<std::string> checks_to_pass(std::span<const models::StandingPair> standing);

// The `run_check` answer once check `name` passed, given the standing read after the run.
std::string check_passed_reply(std::string_view name, std::span<const models::StandingPair> standing);

// The `run_check` answer for a name no check has; `name` is quoted exactly as the agent wrote it.
std::string no_such_check_reply(std::string_view name, std::span<const std::string> names);

// The turn after a check run the agent asked for failed.
std::string checks_failed_prompt(std::span<const models::ResultPair> failed, std::uint32_t attempt,
                                 std::uint32_t limit, const models::Secrets& secrets);

// The turn after the agent ended its turn before its checks passed.
std::string run_checks_reminder(bool rebase_stopped, std::span<const std::string> names);

// The turn that asks for a rebase stop to be resolved; `previous` is the stop of the last attempt.
std::string conflicts_prompt(std::string_view main_branch, const Conflicts& conflicts,
                             const Conflicts* previous, std::uint32_t attempt, std::uint32_t limit,
                             const models::Secrets& secrets);

// "## Conflicts with {main}\n\n..." naming the commit, its conflicted files and its changes to them.
std::string conflicts_section(std::string_view main_branch, const Conflicts& conflicts,
                              const models::Secrets& secrets);

}  // namespace tolvane::agent::prompt
