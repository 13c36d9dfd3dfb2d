// A project's checks, servers and setup command, and a task's own checks, as their forms edit them.

#include "engine.hpp"

namespace tolvane::engine {

using models::CheckDefinition;
using models::Project;
using models::ServerDefinition;
using models::Task;

Result<Project> Engine::add_project_check(const models::ProjectId& project, CheckDefinition check,
                                          models::Timestamp now) const {
    return update_project(project, now, [&](Project& p) -> Result<Project> {
        if (auto added = add_entry(p.default_checks, std::move(check)); !added)
            return std::unexpected(std::move(added.error()));
        return p;
    });
}

Result<Project> Engine::replace_project_check(const models::ProjectId& project, std::string_view old_name,
                                              CheckDefinition check, models::Timestamp now) const {
    // The results stored under the old check's id stay: they are the project's history, not the form's.
    return update_project(project, now, [&](Project& p) -> Result<Project> {
        if (auto replaced = replace_entry(p.default_checks, old_name, std::move(check)); !replaced)
            return std::unexpected(std::move(replaced.error()));
        return p;
    });
}

Result<Project> Engine::move_project_check(const models::ProjectId& project, std::string_view name,
                                           std::size_t position, models::Timestamp now) const {
    return update_project(project, now, [&](Project& p) -> Result<Project> {
        if (auto moved = move_check(p.default_checks, name, position); !moved)
            return std::unexpected(std::move(moved.error()));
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
        if (auto added = add_entry(t.checks, std::move(check)); !added)
            return std::unexpected(std::move(added.error()));
        return t;
    });
}

Result<Task> Engine::replace_task_check(const models::ProjectId& project, const models::TaskId& task,
                                        std::string_view old_name, CheckDefinition check,
                                        models::Timestamp now) const {
    return update_task(project, task, now, [&](Task& t) -> Result<Task> {
        auto replaced = replace_entry(t.checks, old_name, std::move(check));
        if (!replaced) return std::unexpected(std::move(replaced.error()));
        // The edited check has not run yet, even when it kept its id.
        t.check_results.erase(replaced->id);
        return t;
    });
}

Result<Task> Engine::move_task_check(const models::ProjectId& project, const models::TaskId& task,
                                     std::string_view name, std::size_t position,
                                     models::Timestamp now) const {
    return update_task(project, task, now, [&](Task& t) -> Result<Task> {
        if (auto moved = move_check(t.checks, name, position); !moved)
            return std::unexpected(std::move(moved.error()));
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
        if (auto added = add_entry(p.servers, std::move(server)); !added)
            return std::unexpected(std::move(added.error()));
        return p;
    });
}

Result<Project> Engine::replace_server(const models::ProjectId& project, std::string_view old_name,
                                       ServerDefinition server, models::Timestamp now) const {
    return update_project(project, now, [&](Project& p) -> Result<Project> {
        if (auto replaced = replace_entry(p.servers, old_name, std::move(server)); !replaced)
            return std::unexpected(std::move(replaced.error()));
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

}  // namespace tolvane::engine
