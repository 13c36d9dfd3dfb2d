#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "browse/browse.hpp"
#include "git/git_error.hpp"
#include "git/safe.hpp"

// The one place the system talks to git: every repository operation runs the `git` program as a child in
// the wrapper's folder, with empty standard input and both outputs captured.
namespace tolvane::git {

// Written with every branch move of a merge.
inline constexpr std::string_view MERGE_REASON = "tolvane: merge";
// The first bytes of a CACHEDIR.TAG file that marks a tool's cache folder.
inline constexpr std::string_view CACHEDIR_SIGNATURE = "Signature: 8a477f597d28d172789f06886806bc55";
// How many levels of subfolders below an untracked folder are searched for tagged caches.
inline constexpr unsigned CACHE_SEARCH_DEPTH = 4;
// The largest untracked file the changes diff shows line by line, the largest the file browser reads; a
// larger one is shown as a binary file is, and not read.
inline constexpr std::uint64_t LARGEST_SHOWN_FILE = browse::LARGEST_READ;
// The largest file searched for conflict markers, far above any text file a merge conflicts in; a larger
// one counts as free of them, as a binary file does, and is not read.
inline constexpr std::uint64_t LARGEST_SEARCHED_FILE = std::uint64_t{64} << 20;
// How long one git command may run before it is stopped. Worktrees are written by agents, and git opens
// what it finds there: a named pipe called .gitignore would hold it, and the store's lock its caller
// holds, for ever. Far longer than any command takes on a large repository.
inline constexpr std::chrono::minutes COMMAND_TIME_LIMIT{10};

template <class T>
using Result = std::expected<T, GitError>;

// Where a rebase command left the branch.
struct RebaseOutcome {
    // Empty: the rebase finished and none is in progress. Otherwise it stopped on conflicts in these
    // paths, in git's order.
    std::vector<std::string> conflicts;

    bool finished() const { return conflicts.empty(); }
    bool operator==(const RebaseOutcome&) const = default;
};

struct Head {
    std::string branch;  // "HEAD" when detached
    std::string short_id;
    std::string subject;
};

struct CommitMessage {
    std::string id;  // the full id
    std::string message;
};

struct RebaseStep {
    std::uint64_t step;
    std::uint64_t steps;
    bool operator==(const RebaseStep&) const = default;
};

struct RebasingCommit {
    std::string id;
    std::string subject;
};

// A plain value: a folder and the variables every git process gets. Holds no process, lock or cache.
struct Git {
    std::filesystem::path dir;
    // Set on every git process on top of the inherited environment, in order; a later pair wins.
    std::vector<std::pair<std::string, std::string>> env;
    // Only landing in the user's own checkout runs the repository's hooks; see safe.hpp.
    Hooks hooks = Hooks::None;
    // A command still running after this long is killed with its process group and fails; none waits as
    // long as it takes (a clone, which lasts as long as the network makes it). Tests shorten it.
    std::optional<std::chrono::milliseconds> time_limit = COMMAND_TIME_LIMIT;

    static Git make(std::filesystem::path dir, std::vector<std::pair<std::string, std::string>> env = {});
    Git in_dir(std::filesystem::path other) const;
    // The same git, running the repository's own hooks.
    Git with_user_hooks() const;

    // Runs `git -C dir args...` to its end; its standard output, trimmed, when it exits with status 0. One
    // that outlives `time_limit` is a failed command whose message says so.
    [[nodiscard]] Result<std::string> run(const std::vector<std::string>& args) const;

    // ---- Reading and changing the repository ----
    [[nodiscard]] Result<std::string> resolve_commit(std::string_view rev) const;
    [[nodiscard]] Result<std::string> merge_base(std::string_view a, std::string_view b) const;
    // Shares this process's standard streams with git and captures nothing; only a failure to start is
    // an error.
    [[nodiscard]] Result<bool> branch_exists(std::string_view name) const;
    [[nodiscard]] Result<void> delete_branch(std::string_view name) const;
    // Moves the branch to `to` only while it still points at `from`.
    [[nodiscard]] Result<void> move_branch(std::string_view branch, std::string_view to,
                                           std::string_view from) const;
    [[nodiscard]] Result<void> merge_fast_forward(std::string_view rev) const;
    [[nodiscard]] Result<std::string> default_branch() const;
    [[nodiscard]] Result<Head> head() const;
    bool signs_commits() const;
    [[nodiscard]] Result<void> add_all() const;
    [[nodiscard]] Result<bool> is_clean() const;
    // Whether git knows who commits here, as a commit needs it; the error says what to set when not.
    [[nodiscard]] Result<void> can_commit() const;
    [[nodiscard]] Result<void> remove_untracked() const;
    // The files `add_all` would stage (added or changed) of more than `limit` bytes in the worktree, with
    // their sizes, in path order; nothing is staged.
    [[nodiscard]] Result<std::vector<std::pair<std::string, std::uint64_t>>> to_add_larger_than(
        std::uint64_t limit) const;
    // The files changed since `base` (committed or not, deletions left out) of at least `limit` bytes in
    // the worktree, largest first.
    [[nodiscard]] Result<std::vector<std::pair<std::string, std::uint64_t>>> changed_larger_than(
        std::string_view base, std::uint64_t limit) const;
    // Stages everything and commits it unsigned; none when there was nothing to commit.
    [[nodiscard]] Result<std::optional<std::string>> commit_all(std::string_view message) const;
    // Tracked and untracked, not ignored, existing regular files, sorted.
    [[nodiscard]] Result<std::vector<std::string>> files() const;
    // The arguments that limit a command to the worktree less its tagged caches; empty when there are none.
    [[nodiscard]] Result<std::vector<std::string>> kept() const;
    // The worktree's changes against `base` as a unified diff, untracked files as new files.
    [[nodiscard]] Result<std::string> changes_since(std::string_view base) const;
    [[nodiscard]] Result<std::string> commit_changes(std::string_view commit) const;
    [[nodiscard]] Result<std::string> commit_changes_in(std::string_view commit,
                                                        const std::vector<std::string>& paths) const;
    // Oldest first.
    [[nodiscard]] Result<std::vector<CommitMessage>> commits_since(std::string_view base) const;
    // The folder of the worktree that has `branch` checked out.
    [[nodiscard]] Result<std::optional<std::filesystem::path>> checkout_of(std::string_view branch) const;
    // A new commit with the tree of `tree_of` and the single parent `parent`; no branch moves.
    [[nodiscard]] Result<std::string> commit_tree(std::string_view tree_of, std::string_view parent,
                                                  std::string_view message, bool sign) const;
    [[nodiscard]] Result<void> add_worktree_new_branch(const std::filesystem::path& path,
                                                       std::string_view branch, std::string_view start) const;
    [[nodiscard]] Result<void> add_worktree_existing_branch(const std::filesystem::path& path,
                                                            std::string_view branch) const;
    [[nodiscard]] Result<void> remove_worktree(const std::filesystem::path& path) const;
    [[nodiscard]] Result<void> prune_worktrees() const;

    // ---- Rebases and signing ----
    // Rebases the checked-out branch onto `onto`, unsigned.
    [[nodiscard]] Result<RebaseOutcome> rebase(std::string_view onto) const;
    // Replays only the commits after `upstream` onto `onto`, unsigned: the branch's own commits, whatever
    // became of the commit it was made on.
    [[nodiscard]] Result<RebaseOutcome> rebase_onto(std::string_view onto, std::string_view upstream) const;
    // Stages the resolution and carries the stopped rebase on, skipping a step the resolution emptied.
    [[nodiscard]] Result<RebaseOutcome> continue_rebase() const;
    [[nodiscard]] Result<void> abort_rebase() const;
    [[nodiscard]] Result<bool> is_rebasing() const;
    // Reads where the rebase command whose result is given left things; a rebase that stopped without a
    // conflict is aborted and reported as an error.
    [[nodiscard]] Result<RebaseOutcome> rebase_result(const Result<std::string>& result) const;
    std::optional<RebaseStep> rebase_progress() const;
    [[nodiscard]] Result<RebasingCommit> rebasing_commit() const;
    // Makes every commit after `base` again, signed; the new head's id.
    [[nodiscard]] Result<std::string> sign_since(std::string_view base) const;

  private:
    [[nodiscard]] Result<std::string> run_with(
        const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& extra) const;
    [[nodiscard]] Result<std::string> git_path(std::string_view name) const;
    // The options and variables of a signing run: the user's signing program and key folder.
    [[nodiscard]] Result<SigningSetup> signing() const;
    // A variable as git gets it: from `env` when set there, else from this process.
    std::optional<std::string> variable(std::string_view name) const;
};

// The arguments as they may be shown: the value after "-m" or "--message" as "<message>", credentials in
// URLs hidden.
std::string logged_command(const std::vector<std::string>& args);
// Each space-separated word that is a URL with a user part gets "***" for it.
std::string without_credentials(std::string_view text);
// Git's message without its "error: " and "fatal: " line prefixes.
std::string plain(std::string_view text);
// The one-line reason in git's standard error for a commit it could not sign.
std::string signing_reason(std::string_view stderr);
// The subcommand of an argument list: the first argument that is neither an option nor a "-c" setting.
std::string subcommand_of(const std::vector<std::string>& args);

// Adds to `found` the relative paths ("{}/" form) of tagged cache folders at or below `folder`.
void tagged_caches(const std::filesystem::path& folder, const std::string& relative, unsigned depth,
                   std::vector<std::string>& found);
// The folder name a clone of `url` gets; possibly empty.
std::optional<std::string> repository_name(std::string_view url);
// Whether something exists at `path` (links followed) and its metadata can be read.
bool metadata_readable(const std::filesystem::path& path);
// Those of `paths` (relative to `folder`) whose file still holds a conflict marker line.
std::vector<std::string> conflict_markers(const std::filesystem::path& folder,
                                          const std::vector<std::string>& paths);

}  // namespace tolvane::git
