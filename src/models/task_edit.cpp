// A task's edits of its own text and dependencies, its kept agent sessions, what its checks were judged
// on, and the setting changes it carries.

#include <algorithm>

#include "models/project_view.hpp"
#include "models/task.hpp"
#include "models/text.hpp"

namespace tolvane::models {

std::string TaskEditError::text() const {
    switch (kind) {
        case Kind::BlankTitle:
            return "the title can't be blank";
        case Kind::NothingToChange:
            return "nothing to change; give a new title, description or priority";
    }
    return {};
}

// Trims before testing, so "  Fix login " is kept as "Fix login" and a title of nothing but white
// space is refused. The result is a copy that doesn't depend on the caller's buffer.
std::expected<std::string, TaskEditError> validate_title(std::string_view text) {
    auto trimmed = trim(text);
    if (trimmed.empty()) return std::unexpected(TaskEditError{TaskEditError::Kind::BlankTitle});
    return std::string(trimmed);
}

// True only for a setup, server or check change that carries a value. One whose optional is empty,
// and every other kind of change, gives false.
bool needs_code(const SettingChange& change) {
    if (const auto* setup = std::get_if<SettingChange::Setup>(&change.value)) return setup->setup.has_value();
    if (const auto* server = std::get_if<SettingChange::Server>(&change.value))
        return server->server.has_value();
    if (const auto* check = std::get_if<SettingChange::Check>(&change.value)) return check->check.has_value();
    return false;
}

// Every refusal comes before the first assignment, so a refused edit leaves the whole task as it
// was, `updated_at` included.
std::expected<void, TaskEditError> Task::edit(const TaskEdit& change, Timestamp at) {
    if (!change.title && !change.description && !change.priority) {
        return std::unexpected(TaskEditError{TaskEditError::Kind::NothingToChange});
    }
    std::optional<std::string> new_title;
    if (change.title) {
        auto valid = validate_title(*change.title);
        if (!valid) return std::unexpected(valid.error());
        new_title = std::move(*valid);
    }
    if (new_title) title = std::move(*new_title);
    if (change.description) description = *change.description;
    if (change.priority) priority = *change.priority;
    updated_at = at;
    return {};
}

void Task::add_dependency(TaskId dependency, Timestamp at) {
    // Adding a dependency twice changes nothing and doesn't move `updated_at`.
    if (std::ranges::find(dependencies, dependency) != dependencies.end()) return;
    dependencies.push_back(dependency);
    updated_at = at;
}

void Task::keep_session(AgentSession session) {
    // At most one session of a kind is kept; the new one replaces it and goes last. The kind is
    // compared here, before the session is moved from.
    std::erase_if(sessions, [&](const AgentSession& kept) { return kept.kind == session.kind; });
    sessions.push_back(std::move(session));
}

void Task::judge(CheckId check, std::optional<std::string> mark) {
    // The older task-wide mark still stands for every check that has none of its own.
    if (checked) {
        // With `checked` "a", results for checks 1 and 2 and an own mark "b" on 1, this leaves 1
        // at "b" and gives 2 "a". The reset that follows keeps a later call from bringing back
        // marks that were erased since.
        for (const auto& [id, result] : check_results) judged.try_emplace(id, *checked);
        checked.reset();
    }
    if (mark) {
        judged.insert_or_assign(check, std::move(*mark));
    } else {
        judged.erase(check);
    }
}

// Starts from the project's checks, lays the task's check changes over them in overlay order, and
// appends the task's own checks last, so the overlay never touches those.
std::vector<CheckDefinition> Task::checks_with(std::span<const CheckDefinition> project_checks) const {
    std::vector<CheckDefinition> out(project_checks.begin(), project_checks.end());
    for (const auto& applied : overlay) {
        if (const auto* check = std::get_if<SettingChange::Check>(&applied.change.value)) {
            overlay_check(out, check->name, check->check);
        }
    }
    out.insert(out.end(), checks.begin(), checks.end());
    return out;
}

Project Task::settings(const Project& project) const {
    return project.for_task(overlay, checks);
}

void Task::apply_settings_needing_no_code(Timestamp at) {
    if (!plan) return;
    for (std::size_t i = 0; i < plan->setting_changes.size(); ++i) {
        auto& proposed = plan->setting_changes[i];
        if (!proposed.marked || !std::holds_alternative<SettingProposed>(proposed.state) ||
            needs_code(proposed.change)) {
            continue;
        }
        // Leaving the proposed state makes a second call pass over this change, so it enters the
        // overlay once.
        proposed.state = SettingApplied{at};
        // The plan's setting changes are numbered from 1: index 0 is recorded as `FromPlan{1}`.
        overlay.push_back(AppliedSetting{proposed.change, proposed.base, FromPlan{i + 1}, at});
    }
}

}  // namespace tolvane::models
