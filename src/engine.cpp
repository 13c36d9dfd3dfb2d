#include "engine.hpp"

#include <algorithm>

#include "models/login.hpp"
#include "models/project.hpp"
#include "persistence/store.hpp"
#include "preview/servers/host.hpp"
#include "telemetry.hpp"

namespace tolvane::engine {

EngineConfig EngineConfig::in_data_dir(const std::filesystem::path& data_dir) {
    return EngineConfig{.worktrees = data_dir / "worktrees", .data_dir = data_dir};
}

Engine::Engine(std::unique_ptr<Store> store, EngineConfig config)
    : store_(std::move(store)), config_(std::move(config)), servers_(config_.servers) {
    if (!servers_) servers_ = ServerHost::make(config_.sandbox);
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

Result<models::Project> Engine::load_project(const models::ProjectId& id, StoreWriter* held) const {
    auto project = store_->load_project(id);
    if (!project) return std::unexpected(EngineError::store(std::move(project.error())));
    if (project->login || project->spare_login) return std::move(*project);

    // Keep one spare login for good, so that views of the project made now and later agree on it.
    std::unique_ptr<StoreWriter> taken;
    StoreWriter* writer = held;
    if (!writer) {
        auto opened = store_->writer();
        if (!opened) return std::unexpected(EngineError::store(std::move(opened.error())));
        taken = std::move(*opened);
        writer = taken.get();
        project = store_->load_project(id);
        if (!project) return std::unexpected(EngineError::store(std::move(project.error())));
    }
    if (project->keep_spare_login(models::DevLogin::generate())) {
        if (auto saved = writer->save_project(*project); !saved)
            return std::unexpected(EngineError::store(std::move(saved.error())));
    }
    return std::move(*project);
}

}  // namespace tolvane::engine
