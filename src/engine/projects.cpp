// Bringing repositories in as projects, and taking projects out again.

#include "engine/projects.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "engine.hpp"
#include "engine/frames.hpp"
#include "git/git.hpp"
#include "models/job.hpp"
#include "models/project.hpp"
#include "models/text.hpp"
#include "persistence/file_store.hpp"
#include "persistence/store.hpp"
#include "try.hpp"

namespace tolvane::engine {

namespace {

// The name a project takes from its folder: the last component, or the whole path when it has none.
std::string name_from_folder(const std::filesystem::path& folder) {
    std::filesystem::path last = folder.filename();
    return path_text(last.empty() ? folder : last);
}

// A name that stays one folder inside its parent.
bool is_one_folder(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

Result<models::Project> Engine::add_project(const std::filesystem::path& path,
                                            std::optional<std::string> name,
                                            std::optional<std::string> main_branch,
                                            models::Timestamp now) const {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(EngineError::project_folder(path, error));

    git::Git git = git_in(folder);
    TRY_AS(git.run({"rev-parse", "--git-dir"}), EngineError::git);
    // Every step and merge of its tasks is a commit: a project whose git can't commit is refused
    // here, where the user can still tell git who they are, rather than at its first build.
    TRY_AS(git.can_commit(), EngineError::git);

    std::string branch;
    if (main_branch) {
        auto exists = TRY_AS(git.branch_exists(*main_branch), EngineError::git);
        if (!exists) return std::unexpected(EngineError::no_such_branch(*main_branch, folder));
        branch = *main_branch;
    } else {
        auto found = TRY_AS(git.default_branch(), EngineError::git);
        branch = std::move(found);
    }

    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto projects = TRY_AS(store_->list_projects(), EngineError::store);
    for (const auto& other : projects) {
        if (other.root_path == folder)
            return std::unexpected(EngineError::already_a_project(other.name, folder));
    }

    models::Project project =
        models::Project::make(models::ProjectId::make(), name ? std::move(*name) : name_from_folder(folder),
                              "", folder, now, models::DevLogin::generate())
            .with_main_branch(std::move(branch));
    TRY_AS(writer->save_project(project), EngineError::store);
    return project;
}

Result<models::Project> Engine::create_project(const std::filesystem::path& parent, const std::string& name,
                                               models::Timestamp now) const {
    std::filesystem::path folder = parent / name;
    // The name comes from a form; it names one new folder in `parent` and nothing elsewhere.
    if (!is_one_folder(name))
        return std::unexpected(
            EngineError::project_folder(folder, std::make_error_code(std::errc::invalid_argument)));
    if (::mkdir(folder.c_str(), 0777) != 0)
        return std::unexpected(
            EngineError::project_folder(folder, std::error_code(errno, std::system_category())));

    auto added = [&]() -> Result<models::Project> {
        git::Git git = git_in(folder);
        TRY_AS(git.can_commit(), EngineError::git);
        TRY_AS(git.run({"init", "--quiet", "--initial-branch=main"}), EngineError::git);
        TRY_AS(git.run({"commit", "--quiet", "--allow-empty", "--message", "Initial commit"}),
               EngineError::git);
        return add_project(folder, name, std::nullopt, now);
    }();
    if (!added) {
        // Only a folder that became a project stays.
        (void)persistence::file_store::remove_tree(folder);
    }
    return added;
}

Result<models::Project> Engine::clone_project(std::string_view address, const std::filesystem::path& parent,
                                              std::optional<std::string> name,
                                              std::optional<std::string> branch,
                                              models::Timestamp now) const {
    std::optional<std::string> repository = git::repository_name(address);
    // "." or ".." would put the clone beside or above the parent folder rather than in it.
    if (!repository || !is_one_folder(*repository))
        return std::unexpected(EngineError::no_repository_name(std::string(address)));
    std::filesystem::path folder = parent / *repository;

    std::vector<std::string> args{"clone", "--quiet"};
    if (branch) {
        args.push_back("--branch");
        args.push_back(*branch);
    }
    args.push_back("--");
    args.push_back(std::string(models::trim(address)));
    args.push_back(folder.string());
    git::Git git = git_in(parent);
    TRY_AS(git.can_commit(), EngineError::git);
    git.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
    // A clone takes as long as the network and the repository's size make it, and holds no lock.
    git.time_limit = std::nullopt;
    TRY_AS(git.run(args), EngineError::git);

    return add_project(folder, std::move(name), std::move(branch), now);
}

Result<void> Engine::remove_project(const models::ProjectId& id, bool delete_checkout,
                                    models::Timestamp) const {
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    // Read as stored: a refused removal changes nothing, and a project going away needs no login.
    auto project = TRY_AS(store_->load_project(id), EngineError::store);
    auto tasks = TRY_AS(store_->list_tasks(id), EngineError::store);
    auto leases = TRY_AS(store_->list_leases(id), EngineError::store);

    // Any fresh lease means a worker may be in the task's worktree right now, whether or not its task
    // still needs that job (a build with nothing left to do keeps running until its agent ends). Fresh as
    // claims judge it, by the renewals this process saw, whatever the lease's dates say.
    for (const auto& lease : leases) {
        if (lease.stopping || !seen_fresh(lease)) continue;
        auto task =
            std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.id == lease.task_id; });
        if (task == tasks.end()) continue;
        auto working = EngineError::agent_working(task->id);
        working.value = task->title;
        return std::unexpected(std::move(working));
    }
    if (delete_checkout) {
        // Compared as the file system resolves them: a home folder reached through a link, or a data
        // directory inside the checkout, must still be seen.
        auto resolved = [](const std::filesystem::path& path) {
            std::error_code error;
            auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
            return error ? path : canonical;
        };
        std::vector<std::filesystem::path> kept;
        if (const char* h = std::getenv("HOME"); h && *h) kept.push_back(resolved(h));
        if (config_.data_dir) kept.push_back(resolved(*config_.data_dir));
        kept.push_back(resolved(config_.worktrees));
        const std::filesystem::path checkout = resolved(project.root_path);
        bool removable = is_removable(checkout, std::nullopt);
        for (const auto& folder : kept) removable = removable && is_removable(checkout, folder);
        if (!removable) return std::unexpected(EngineError::not_removable(project.root_path));
    }

    git::Git repository = git_in(project.root_path);
    for (const auto& task : tasks) {
        if (!task.worktree) continue;
        const std::filesystem::path& path = task.worktree->path;
        discard_services(project, task);
        if (delete_checkout) continue;
        // The work stays on the task's branch in the repository that stays.
        if (git::metadata_readable(path)) {
            git::Git worktree = git_in(path);
            TRY_AS(worktree.abort_rebase(), EngineError::git);
            std::string message = fmt::format("{}\n\nTolvane task {}: {}", REMOVED_PROJECT_WORK,
                                              task.id.short_form(), task.title);
            TRY_AS(worktree.commit_all(message), EngineError::git);
        }
        TRY_AS(remove_task_worktree(repository, path), EngineError::git);
    }

    auto remove_folder = [](const std::filesystem::path& folder) -> Result<void> {
        auto removed = persistence::file_store::remove_tree(folder);
        if (!removed) {
            const auto& error = removed.error();
            return std::unexpected(EngineError::project_folder(folder, error.io));
        }
        return {};
    };
    if (auto removed = remove_folder(project_worktrees(id)); !removed) return removed;
    if (delete_checkout) {
        if (auto removed = remove_folder(project.root_path); !removed) return removed;
    }
    TRY_AS(writer->delete_project(id), EngineError::store);
    return {};
}

namespace {

// Without a trailing separator, so that "/a/b/" counts as "/a/b".
std::filesystem::path plain_folder(const std::filesystem::path& folder) {
    std::filesystem::path path = folder.lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

}  // namespace

bool is_removable(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home) {
    std::filesystem::path path = plain_folder(folder);
    if (!path.has_relative_path() || !path.has_parent_path()) return false;
    if (std::distance(path.begin(), path.end()) < 3) return false;
    if (home && !home->empty()) {
        std::filesystem::path h = plain_folder(*home);
        // Every component of the folder begins the home path: it is the home folder or holds it.
        auto [f, ignored] = std::mismatch(path.begin(), path.end(), h.begin(), h.end());
        if (f == path.end()) return false;
    }
    return true;
}

}  // namespace tolvane::engine
