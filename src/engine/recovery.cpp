// Recovery after an unclean stop, in one pass under the store's lock (git included), so that no claim,
// heartbeat or change of this or another process interleaves with it. Leases need nothing: a lease
// whose worker died goes stale and the next claim sorts it out.

#include "engine/recovery.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>

#include "engine.hpp"
#include "git/git.hpp"
#include "models/task.hpp"
#include "telemetry.hpp"
#include "try.hpp"

namespace tolvane::engine {

using models::Task;
using models::TaskStage;
using recovery::Recovery;

namespace recovery {

namespace {

// Makes paths comparable however they were spelled: absolute, links followed, dots removed. The
// path needn't exist in full, as the missing tail is kept as written; on an error the path is only
// tidied as text.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    return error ? path.lexically_normal() : canonical;
}

// The folder "gitdir: …" in a `.git` file names, or none when `.git` is not such a regular file.
std::optional<std::filesystem::path> git_file_target(const std::filesystem::path& folder) {
    std::error_code error;
    const auto file = folder / ".git";
    // The status is taken without following links, so a `.git` that is a symbolic link gives none,
    // just like a missing one or a folder.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) return std::nullopt;
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line) || !line.starts_with("gitdir: ")) return std::nullopt;
    // The 8 characters cut off are "gitdir: " with its space. A relative target is meant from the
    // folder holding the file, not from the process's working directory.
    std::filesystem::path target = line.substr(8);
    if (target.is_relative()) target = folder / target;
    return resolved(target);
}

// The repository's own git folder: its `.git` folder, or where its `.git` file points.
std::optional<std::filesystem::path> git_folder_of(const std::filesystem::path& checkout) {
    std::error_code error;
    // An ordinary clone has a `.git` folder; a project that is itself a linked worktree has a
    // `.git` file, which the fallback follows.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(checkout / ".git", error)))
        return resolved(checkout / ".git");
    return git_file_target(checkout);
}

// Whether `folder` is a linked worktree whose `.git` file points into `repository_git`.
bool linked_into(const std::filesystem::path& folder, const std::filesystem::path& repository_git) {
    auto target = git_file_target(folder);
    if (!target) return false;
    // Compared component by component, not as text: /r/.git/worktrees/t1 lies within /r/.git, but
    // /r/.github/x does not. The folder is inside when every component of the repository's path
    // was matched.
    auto [end, ignored] =
        std::mismatch(repository_git.begin(), repository_git.end(), target->begin(), target->end());
    return end == repository_git.end();
}

using std::chrono::nanoseconds;
using std::chrono::seconds;

nanoseconds saturating_add(nanoseconds a, nanoseconds b) {
    // Tested by subtraction, since adding first could already overflow. A huge time-out thus
    // becomes the longest possible limit instead of a negative one that would have run out at
    // once.
    if (a > nanoseconds::max() - b) return nanoseconds::max();
    return a + b;
}

// The check's own time-out wins over the project's: with 600 seconds on the check and 1200 on the
// project, the limit is 900.
nanoseconds limit_of(const models::Project& project, const models::CheckKind* kind) {
    const auto* command = kind ? std::get_if<models::CommandCheck>(&kind->value) : nullptr;
    if (!command) return seconds(3600);
    if (command->timeout) return saturating_add(command->timeout->to_chrono(), seconds(300));
    if (project.check_timeout) return saturating_add(project.check_timeout->to_chrono(), seconds(300));
    return seconds(900);
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

}  // namespace

// Stored as Skipped, the result no longer reads as running, so a later recovery passes over it.
models::CheckResult interrupted() {
    return models::CheckResult::Skipped{std::string(INTERRUPTED_REASON)};
}

bool ran_out(const models::Project& project, const models::CheckKind* kind, models::Timestamp started,
             models::Timestamp now) {
    // A start that lies in the future, as after the clock was set back, never counts as run out.
    if (now < started) return false;
    // Reaching the limit is enough: with a limit of 900 seconds, a check is still left alone at
    // 899 and given up at 900.
    return now - started >= limit_of(project, kind);
}

std::optional<std::string> Recovery::summary() const {
    // Repairs come first and problems last, joined into one line, such as "1 check left running
    // marked as interrupted; 2 orphaned worktrees removed (their work is on their branches)".
    std::vector<std::string> parts;
    if (!interrupted_checks.empty())
        parts.push_back(fmt::format("{} left running marked as interrupted",
                                    counted(interrupted_checks.size(), "check", "checks")));
    if (!worktrees_made_again.empty())
        parts.push_back(fmt::format(
            "{} made again", counted(worktrees_made_again.size(), "missing worktree", "missing worktrees")));
    if (!orphans_removed.empty())
        parts.push_back(
            fmt::format("{} removed (their work is on their branches)",
                        counted(orphans_removed.size(), "orphaned worktree", "orphaned worktrees")));
    for (const auto& problem : problems) parts.push_back(problem);
    if (parts.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(parts, "; "));
}

}  // namespace recovery

namespace {

constexpr std::string_view TARGET = "tolvane::engine";
constexpr std::string_view ORPHAN_MESSAGE =
    "Work left in a worktree no task owned\n\nTolvane recovered it after an unclean stop.";

// Null means the check is no longer defined, which ran_out takes as a kind of its own. The pointer
// leads into the given list and is good only as long as that list lives.
const models::CheckDefinition* find_check(const std::vector<models::CheckDefinition>& checks,
                                          const models::CheckId& id) {
    auto found = std::find_if(checks.begin(), checks.end(), [&](const auto& c) { return c.id == id; });
    return found == checks.end() ? nullptr : &*found;
}

}  // namespace

Result<Recovery> Engine::recover(models::Timestamp now) const {
    // Taken before anything is read and held until the function returns, so what is judged below
    // is still what the store holds when it is saved.
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto projects = TRY_AS(store_->list_projects(), EngineError::store);

    Recovery done;
    for (models::Project& project : projects) {
        bool project_changed = false;
        for (auto& [id, result] : project.main_checks) {
            const auto* running = std::get_if<models::CheckRunning>(&result.value);
            if (!running) continue;
            const auto* check = find_check(project.default_checks, id);
            // A result within its limit stays as running, since its check may still be under way.
            if (!recovery::ran_out(project, check ? &check->kind : nullptr, running->started_at, now))
                continue;
            result = recovery::interrupted();
            project_changed = true;
        }
        // Saved once for all its checks. A store error here ends the whole recovery, whereas a
        // worktree that can't be repaired is only noted among the problems.
        if (project_changed) {
            TRY_AS(writer->save_project(project), EngineError::store);
        }

        // The tasks are read shared with the store, and only one that needs a repair is copied: a long
        // project's tasks need none but a few.
        auto listed = TRY_AS(store_->list_tasks_shared(project.id), EngineError::store);
        const auto& tasks = listed.tasks;
        const git::Git repository = git_in(project.root_path);
        for (const auto& stored : tasks) {
            std::optional<Task> repaired;
            // The first call copies the task and later ones return the same copy, so several
            // repairs end in one save. The loops go on reading the stored task, which the repairs
            // don't alter.
            auto repair = [&]() -> Task& {
                if (!repaired) repaired.emplace(*stored);
                return *repaired;
            };
            // Worked out at the first running result only, and kept outside the loop because the
            // found check points into it.
            std::optional<std::vector<models::CheckDefinition>> checks;
            for (const auto& [id, result] : stored->check_results) {
                const auto* running = std::get_if<models::CheckRunning>(&result.value);
                if (!running) continue;
                if (!checks) checks = stored->checks_with(project.default_checks);
                const auto* check = find_check(*checks, id);
                if (!recovery::ran_out(project, check ? &check->kind : nullptr, running->started_at, now))
                    continue;
                repair().check_results.insert_or_assign(id, recovery::interrupted());
                // Reported by the check's name, or by its id when the definition has gone.
                done.interrupted_checks.emplace_back(stored->id, check ? check->name : id.stored());
            }

            const bool needs_worktree =
                stored->stage == TaskStage::Building || stored->stage == TaskStage::Merging;
            std::error_code ignored;
            // An error while looking, such as a denied permission, is not taken for a missing
            // folder; only a clear "not there" leads to a new worktree.
            if (needs_worktree && stored->worktree &&
                !std::filesystem::exists(stored->worktree->path, ignored) && !ignored) {
                // Git still lists a worktree whose folder has vanished and would refuse to check
                // its branch out again, so the stale entry is pruned first. If pruning fails, its
                // error is the one reported.
                auto made = repository.prune_worktrees();
                if (made)
                    made = repository.add_worktree_existing_branch(stored->worktree->path,
                                                                   stored->worktree->branch);
                if (made) {
                    // The new checkout holds only what the branch has committed, so the old
                    // setup's outcome no longer applies to it.
                    repair().setup.reset();
                    done.worktrees_made_again.push_back(stored->id);
                } else {
                    done.problems.push_back(
                        fmt::format("task {}'s worktree has gone and can't be made again: {}",
                                    stored->id.short_form(), made.error().text()));
                }
            }
            if (repaired) {
                repaired->updated_at = now;
                TRY_AS(writer->save_task(*repaired), EngineError::store);
            }
        }

        std::error_code error;
        std::filesystem::directory_iterator entries(project_worktrees(project.id), error);
        // A project whose worktrees folder can't be opened, for instance because none was made
        // yet, has no orphans to look for.
        if (error) continue;
        // The paths are collected before any is handled, because the loop below removes folders
        // from the directory being listed. Sorting gives a fixed order, which directory listing
        // doesn't promise.
        std::vector<std::filesystem::path> paths;
        for (auto it = entries; !error && it != std::filesystem::directory_iterator(); it.increment(error))
            paths.push_back(it->path());
        std::sort(paths.begin(), paths.end());
        const auto repository_git = recovery::git_folder_of(project.root_path);
        for (const auto& path : paths) {
            // Judged by where the folder really is and by its name (a task's id), so a data directory
            // spelled another way this time (a link, a relative path, a trailing slash) orphans nothing.
            const auto here = recovery::resolved(path);
            const std::string name = path.filename().string();
            // Either the name or the real place is enough, but the task must have a worktree
            // recorded: a folder named after a task without one isn't owned by it.
            const bool owned = std::any_of(tasks.begin(), tasks.end(), [&](const auto& t) {
                return t->worktree &&
                       (t->id.stored() == name || recovery::resolved(t->worktree->path) == here);
            });
            if (owned) continue;
            // A task whose file can't be read may still own its worktree: mending the file gives the
            // task back, and its worktree must still be there.
            if (std::any_of(listed.unreadable.begin(), listed.unreadable.end(),
                            [&](const auto& unreadable) { return unreadable.id.stored() == name; }))
                continue;
            // Only a linked worktree of this project's own repository is ours to commit and remove.
            if (!repository_git || !recovery::linked_into(path, *repository_git)) {
                std::error_code missing;
                // Only something with a `.git` of its own is worth a warning; other files and
                // folders are passed over silently.
                if (std::filesystem::exists(path / ".git", missing))
                    telemetry::warn(
                        TARGET, "left alone a folder among the worktrees that isn't one of this project's",
                        {{"worktree", path.string()}});
                continue;
            }
            git::Result<void> removed;
            // Uncommitted work is put on the worktree's branch before the folder goes. If that
            // commit fails, removal isn't tried, so the files stay on disk and the failure is
            // reported below.
            if (auto committed = git_in(path).commit_all(ORPHAN_MESSAGE); !committed)
                removed = std::unexpected(std::move(committed.error()));
            else
                removed = remove_task_worktree(repository, path);
            if (removed) {
                done.orphans_removed.push_back(path);
                telemetry::info(TARGET, "removed an orphaned worktree", {{"worktree", path.string()}});
            } else {
                // One orphan that can't be removed doesn't stop the pass; the next folders and
                // projects are still handled.
                done.problems.push_back(fmt::format("the orphaned worktree {} can't be removed: {}",
                                                    path_text(path), removed.error().text()));
            }
        }
    }
    return done;
}

}  // namespace tolvane::engine
