// A project's checks, servers and setup command, and a task's own checks, as their forms edit them.

#include "engine/lists.hpp"

#include <algorithm>

#include "engine.hpp"
#include "engine/frames.hpp"
#include "try.hpp"

namespace tolvane::engine {

using models::CheckDefinition;
using models::Project;
using models::ServerDefinition;
using models::Task;

Result<Project> Engine::add_project_check(const models::ProjectId& project, CheckDefinition check,
                                          models::Timestamp now) const {
    return update_project(project, now, [&](Project& p) -> Result<Project> {
        TRY(add_entry(p.default_checks, std::move(check)));
        return p;
    });
}

Result<Project> Engine::replace_project_check(const models::ProjectId& project, std::string_view old_name,
                                              CheckDefinition check, models::Timestamp now) const {
    // The results stored under the old check's id stay: they are the project's history, not the form's.
    return update_project(project, now, [&](Project& p) -> Result<Project> {
        TRY(replace_entry(p.default_checks, old_name, std::move(check)));
        return p;
    });
}

Result<Project> Engine::move_project_check(const models::ProjectId& project, std::string_view name,
                                           std::size_t position, models::Timestamp now) const {
    return update_project(project, now, [&](Project& p) -> Result<Project> {
        TRY(move_check(p.default_checks, name, position));
        return p;
    });
}

Result<CheckDefinition> Engine::remove_project_check(const models::ProjectId& project, std::string_view name,
                                                     models::Timestamp now) const {
    return update_project(project, now, [&](Project& p) -> Result<CheckDefinition> {
        return remove_entry(p.default_checks, name);
    });
}

Result<Task> Engine::add_task_check(const models::ProjectId& project, const models::TaskId& task,
                                    CheckDefinition check, models::Timestamp now) const {
    return update_task(project, task, now, [&](Task& t) -> Result<Task> {
        TRY(add_entry(t.checks, std::move(check)));
        return t;
    });
}

Result<Task> Engine::replace_task_check(const models::ProjectId& project, const models::TaskId& task,
                                        std::string_view old_name, CheckDefinition check,
                                        models::Timestamp now) const {
    return update_task(project, task, now, [&](Task& t) -> Result<Task> {
        auto replaced = TRY(replace_entry(t.checks, old_name, std::move(check)));
        // The edited check has not run yet, even when it kept its id.
        t.check_results.erase(replaced.id);
        return t;
    });
}

Result<Task> Engine::move_task_check(const models::ProjectId& project, const models::TaskId& task,
                                     std::string_view name, std::size_t position,
                                     models::Timestamp now) const {
    return update_task(project, task, now, [&](Task& t) -> Result<Task> {
        TRY(move_check(t.checks, name, position));
        return t;
    });
}

Result<CheckDefinition> Engine::remove_task_check(const models::ProjectId& project,
                                                  const models::TaskId& task, std::string_view name,
                                                  models::Timestamp now) const {
    return update_task(project, task, now, [&](Task& t) -> Result<CheckDefinition> {
        auto removed = remove_entry(t.checks, name);
        if (removed) t.check_results.erase(removed->id);
        return removed;
    });
}

Result<Project> Engine::add_server(const models::ProjectId& project, ServerDefinition server,
                                   models::Timestamp now) const {
    return update_project(project, now, [&](Project& p) -> Result<Project> {
        TRY(add_entry(p.servers, std::move(server)));
        return p;
    });
}

Result<Project> Engine::replace_server(const models::ProjectId& project, std::string_view old_name,
                                       ServerDefinition server, models::Timestamp now) const {
    return update_project(project, now, [&](Project& p) -> Result<Project> {
        TRY(replace_entry(p.servers, old_name, std::move(server)));
        return p;
    });
}

Result<ServerDefinition> Engine::remove_server(const models::ProjectId& project, std::string_view name,
                                               models::Timestamp now) const {
    return update_project(
        project, now, [&](Project& p) -> Result<ServerDefinition> { return remove_entry(p.servers, name); });
}

Result<Project> Engine::set_setup(const models::ProjectId& project, std::optional<models::SetupCommand> setup,
                                  models::Timestamp now) const {
    return update_project(project, now, [&](Project& p) -> Result<Project> {
        p.setup = std::move(setup);
        return p;
    });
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

}  // namespace tolvane::engine
