/*
 * Builds the engine around one store and one configuration, and answers the plain questions the
 * larger operations rest on: where a task's files lie and what its records hold. The readers pass
 * straight through to the store and hand back its own error type, whereas load_project wraps
 * failures in EngineError and may write. Folder answers come from the file store when the store is
 * one, and otherwise are worked out from the configuration. Only load_project and keep_screenshot
 * take the store's writer here.
 */
#include "engine.hpp"

#include <algorithm>

#include "git/git.hpp"
#include "models/lease.hpp"
#include "models/login.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "persistence/file_store.hpp"
#include "persistence/store.hpp"
#include "preview/servers/host.hpp"
#include "telemetry.hpp"
#include "try.hpp"

namespace tolvane::engine {

// With "/d" the worktrees go to "/d/worktrees", so data_dir() finds "/d" again even from the
// worktrees folder's parent.
EngineConfig EngineConfig::in_data_dir(const std::filesystem::path& data_dir) {
    return EngineConfig{.worktrees = data_dir / "worktrees", .data_dir = data_dir};
}

// The initialisers read the member config_, not the parameter, which has been moved from by then.
// This relies on config_ being declared before servers_ and lease_sight_ in the class, since
// members are initialised in declaration order.
Engine::Engine(std::unique_ptr<Store> store, EngineConfig config)
    : store_(std::move(store)),
      config_(std::move(config)),
      servers_(config_.servers),
      lease_sight_(config_.steady) {
    // The copies a task's services run from are kept with the board's data, where no sandbox reaches.
    if (!servers_)
        servers_ = ServerHost::make(
            config_.sandbox, {}, config_.data_dir ? *config_.data_dir / "services" : std::filesystem::path());
}

git::Git Engine::git_in(std::filesystem::path folder) const {
    return git::Git::make(std::move(folder), config_.git_env);
}

std::filesystem::path Engine::project_worktrees(const models::ProjectId& project) const {
    return config_.worktrees / project.stored();
}

std::filesystem::path Engine::worktree_path(const models::ProjectId& project,
                                            const models::TaskId& task) const {
    return project_worktrees(project) / task.stored();
}

// The first read takes no writer of its own, so a project that already has either login costs no
// lock. A caller holding the writer passes it as `held`, and no second one is asked for.
Result<models::Project> Engine::load_project(const models::ProjectId& id, StoreWriter* held) const {
    auto project = store_->load_project(id);
    if (!project) return std::unexpected(EngineError::store(std::move(project.error())));
    if (project->login || project->spare_login) return std::move(*project);

    // Keep one spare login for good, so that views of the project made now and later agree on it.
    std::unique_ptr<StoreWriter> taken;
    StoreWriter* writer = held;
    if (!writer) {
        auto opened = TRY_AS(store_->writer(), EngineError::store);
        taken = std::move(opened);
        writer = taken.get();
        // Another caller may have saved a spare login between the first read and getting the
        // writer. Reading again keeps that login and any other change from being overwritten by
        // the older copy. With `held` the first read was already under the writer.
        project = store_->load_project(id);
        if (!project) return std::unexpected(EngineError::store(std::move(project.error())));
    }
    if (project->keep_spare_login(models::DevLogin::generate())) {
        TRY_AS(writer->save_project(*project), EngineError::store);
    }
    return std::move(*project);
}

namespace {

// Null for any other kind of store, which sends the callers to their fallbacks.
const persistence::file_store::FileStore* files_of(const Store& store) {
    return dynamic_cast<const persistence::file_store::FileStore*>(&store);
}

}  // namespace

std::expected<models::Project, persistence::store::StoreError> Engine::stored_project(
    const models::ProjectId& project) const {
    return store_->load_project(project);
}

std::expected<models::Task, persistence::store::StoreError> Engine::load_task(
    const models::ProjectId& project, const models::TaskId& task) const {
    return store_->load_task(project, task);
}

std::expected<std::vector<models::Task>, persistence::store::StoreError> Engine::list_tasks(
    const models::ProjectId& project) const {
    return store_->list_tasks(project);
}

std::expected<std::optional<models::Lease>, persistence::store::StoreError> Engine::load_lease(
    const models::ProjectId& project, const models::TaskId& task) const {
    return store_->load_lease(project, task);
}

std::expected<std::string, persistence::store::StoreError> Engine::load_attachment(
    const models::ProjectId& project, const models::TaskId& task, std::string_view name) const {
    return store_->load_attachment(project, task, name);
}

std::expected<std::string, persistence::store::StoreError> Engine::load_screenshot(
    const models::ProjectId& project, const models::TaskId& task, std::string_view name) const {
    return store_->load_screenshot(project, task, name);
}

std::expected<std::string, persistence::store::StoreError> Engine::keep_screenshot(
    const models::ProjectId& project, const models::TaskId& task, std::string_view png) const {
    // The writer lives until the function returns, so the save happens while it is held.
    auto writer = TRY(store_->writer());
    return writer->save_screenshot(project, task, png);
}

// The file store's own root wins over the configured folder, so paths match where the records
// really are. The last resort is the worktrees' parent: "/d/worktrees" gives "/d".
std::filesystem::path Engine::data_dir() const {
    if (const auto* files = files_of(*store_)) return files->root();
    if (config_.data_dir) return *config_.data_dir;
    return config_.worktrees.parent_path();
}

std::filesystem::path Engine::designs_dir(const models::ProjectId& project,
                                          const models::TaskId& task) const {
    return store_->designs_dir(project, task);
}

std::filesystem::path Engine::attachments_dir(const models::ProjectId& project,
                                              const models::TaskId& task) const {
    if (const auto* files = files_of(*store_)) return files->attachments_dir(project, task);
    // Reached only without a file store, so data_dir() here gives the configured folder or the
    // worktrees' parent.
    return data_dir() / "projects" / project.stored() / "attachments" / task.stored();
}

std::optional<std::filesystem::path> Engine::screenshot_path(const models::ProjectId& project,
                                                             const models::TaskId& task,
                                                             std::string_view name) const {
    if (const auto* files = files_of(*store_)) return files->screenshot_path(project, task, name);
    return std::nullopt;
}

}  // namespace tolvane::engine
