#include "engine.hpp"

#include <algorithm>

#include "telemetry.hpp"

namespace tolvane::engine {

EngineConfig EngineConfig::in_data_dir(const std::filesystem::path& data_dir) {
    return EngineConfig{.worktrees = data_dir / "worktrees", .data_dir = data_dir};
}

Engine::Engine(std::unique_ptr<Store> store, EngineConfig config, std::shared_ptr<ServerHost> servers)
    : store_(std::move(store)), config_(std::move(config)), servers_(std::move(servers)) {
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

// ---- List entries.

EngineError Entry<models::CheckDefinition>::missing(std::string_view name) {
    return EngineError::no_such_check(std::string(name));
}

Result<void> Entry<models::CheckDefinition>::validate(const models::CheckDefinition& check,
                                                      std::span<const models::CheckDefinition> others) {
    if (auto refused = models::validate(check, others))
        return std::unexpected(EngineError::check_list(*refused));
    return {};
}

EngineError Entry<models::ServerDefinition>::missing(std::string_view name) {
    return EngineError::server(models::missing_server(name));
}

Result<void> Entry<models::ServerDefinition>::validate(const models::ServerDefinition& server,
                                                       std::span<const models::ServerDefinition> others) {
    if (auto refused = models::validate_server(server, others))
        return std::unexpected(EngineError::server(std::move(*refused)));
    return {};
}

Result<void> move_check(std::vector<models::CheckDefinition>& checks, std::string_view name, std::size_t to) {
    // The position is judged before the name, so a move past the end says so whatever the name.
    if (to >= checks.size()) return std::unexpected(EngineError::no_such_position(to + 1, checks.size()));
    auto found = std::find_if(checks.begin(), checks.end(), [&](const auto& c) { return c.name == name; });
    if (found == checks.end()) return std::unexpected(EngineError::no_such_check(std::string(name)));
    models::CheckDefinition moved = std::move(*found);
    checks.erase(found);
    checks.insert(checks.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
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
