#pragma once

// Running one check of a project or task in a working folder, and turning what happened into a
// `CheckResult`. Nothing here knows the store, tasks' stages or which checks to run: the caller picks
// the check, settles its time-out and environment, and saves the result.
//
//     CheckEnvironment environment{.variables = vars, .sandbox = &sandbox, .secrets = &project.secrets};
//     CheckResult result = run_check(check, worktree, previous, now, review, environment);
//
// A file rule expands its pattern below the worktree; a command runs (confined when a sandbox is
// given) in its own process group and is killed with it at its time-out, keeping the last 64 KiB of
// what it wrote; a review asks the review function and judges its findings by the check's rules.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/check.hpp"
#include "models/check_result.hpp"
#include "models/duration.hpp"
#include "models/environment.hpp"
#include "models/finding.hpp"
#include "models/time.hpp"
#include "process/process.hpp"
#include "sandbox/sandbox.hpp"

namespace tolvane::models {
struct Task;
}

namespace tolvane::checks {

// The process runner these checks start their commands through; other modules use it from here too.
using process::describe_exit;
using process::run_until;
using process::RunOutput;

// A command check without a time-out of its own, in a project without one either.
inline constexpr models::Duration DEFAULT_TIMEOUT = models::Duration::from_secs(600);
// What is kept of a command's output: its last bytes, from a character boundary on.
inline constexpr std::size_t KEPT_OUTPUT = 65'536;
// How many matching paths a file rule's message names.
inline constexpr std::size_t LISTED_PATHS = 20;
// Why a review check is skipped when no reviewer was given.
inline constexpr std::string_view NO_REVIEWER = "no agent is available to review the changes";

// What one review produced.
struct Review {
    std::string summary;                    // becomes the check's output
    std::vector<models::Finding> findings;  // in the reviewer's order

    // The findings the check keeps: those about a left-alone path dropped (findings without a path
    // stay), and each one's `blocking` set by the rule.
    Review as_set(const std::vector<std::string>& leave_alone, models::Blocks blocks) const;

    friend bool operator==(const Review&, const Review&) = default;
};

// Why there is no review: the reviewer couldn't be made or its session gave none. `text()` is the
// sentence the check's output shows, such as "the review took too long".
struct ReviewError {
    std::string sentence;

    // Another module's error (the store's, git's, the agent configuration's), by its sentence.
    static ReviewError of(const auto& error) { return ReviewError{error.text()}; }

    std::string text() const { return sentence; }

    friend bool operator==(const ReviewError&, const ReviewError&) = default;
};

// For diagnostics: Review { summary: "...", findings: ["[high] a.rs:3: ...", ...] }
std::string debug_text(const Review& review);

// An agent that reviews a task's changes. The engine may run checks without one.
class Reviewer {
  public:
    virtual ~Reviewer() = default;
    // Reviews the changes in the task's worktree for the review check `check`.
    [[nodiscard]] virtual std::expected<Review, ReviewError> review(const models::Task& task,
                                                                    const models::CheckDefinition& check,
                                                                    models::ReviewType review_type) = 0;
    // Critiques the task's designs (the agent runs ask for it, not the checks).
    [[nodiscard]] virtual std::expected<Review, ReviewError> critique_designs(const models::Task& task) = 0;
    // A flag set from another thread that ends the reviewer's sessions early (the job that asked for a
    // critique is stopping); none by default.
    virtual void stop_on(const std::atomic<bool>* stop) { (void)stop; }
};

// What a review check calls: the check and its focus, giving the review or why not. An empty function
// means no reviewer is available.
using ReviewFunction =
    std::function<std::expected<Review, ReviewError>(const models::CheckDefinition&, models::ReviewType)>;

// The current UTC time, asked afresh each time.
using Now = std::function<models::Timestamp()>;

// What a command (a check's, or a setup command) runs with. Everything is borrowed from the caller for
// the length of the run.
struct CheckEnvironment {
    // Set on the process, in order, on top of the inherited environment.
    std::span<const models::EnvPair> variables{};
    // Present: the command runs confined to the worktree. Absent: it runs as it is.
    const sandbox::Sandbox* sandbox = nullptr;
    // With a sandbox and allowed hosts: where the command's way out comes from; none leaves it only
    // loopback.
    std::optional<sandbox::Egress> egress{};
    // Present (with a sandbox): only loopback and, through the proxy, these and the built-in hosts.
    // Absent: the sandbox leaves the network as it is.
    const std::vector<std::string>* allowed_hosts = nullptr;
    // The label the proxy files refused hosts under; used only with allowed hosts.
    std::optional<std::string_view> owner{};
    // Present: every secret value is hidden in the output.
    const models::Secrets* secrets = nullptr;
};

// Whether a command succeeded, and what it wrote (with its note on how it ended when it failed).
struct CommandOutcome {
    bool passed = false;
    std::string output;

    friend bool operator==(const CommandOutcome&, const CommandOutcome&) = default;
};

// Runs `check` in `worktree` and gives its result; never fails. `previous` is the check's last result,
// if any (a failure counts its attempt from it); `now` gives `completed_at`; `review` serves review
// checks. A command check's time-out is the caller's to settle: one without gets DEFAULT_TIMEOUT.
models::CheckResult run_check(const models::CheckDefinition& check, const std::filesystem::path& worktree,
                              const models::CheckResult* previous, const Now& now,
                              const ReviewFunction& review, const CheckEnvironment& environment);

// Runs `program` with `args` in `worktree`, killed with its process group after `timeout`. The output
// is standard output then standard error, as UTF-8 with secrets hidden, with "\n[timed out after 2s]" or
// "\n[exited with status 3]" appended on failure, and cut to its last KEPT_OUTPUT bytes.
CommandOutcome run_command(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& worktree, models::Duration timeout,
                           const CheckEnvironment& environment);

// A file rule on its own: whether some file (`required`) or no file matches `pattern` below `worktree`,
// and the message saying so.
CommandOutcome check_files(std::string_view pattern, bool required, const std::filesystem::path& worktree);

// The paths below `worktree` that `pattern` matches, relative to it, sorted, without anything under the
// top-level ".git". `*`, `?` and sets match within one path component (names beginning with a dot too),
// a `**` component any number of folders. Unreadable folders are passed over. The pattern must be
// confined and must compile.
std::vector<std::string> matching_paths(std::string_view pattern, const std::filesystem::path& worktree);

// A pattern that is not empty and whose every component is a plain name or "." (no root, no "..").
bool is_confined_pattern(std::string_view pattern);

// The output of a failed check with findings: the text, a blank line, "Findings:" and one entry per
// finding ("- [high] a.rs:3: Off by one (blocks merging)", with its detail indented on the next line).
std::string with_findings(std::string_view output, std::span<const models::Finding> findings);

// The text as kept in a result: whole when it fits in KEPT_OUTPUT bytes, else its tail from the next
// character boundary, after "[… earlier output truncated …]\n".
std::string kept_tail(std::string text);

// "600" for ten minutes, "0.5" for half a second: the shortest decimal form of the seconds.
std::string seconds_text(models::Duration span);

}  // namespace tolvane::checks
