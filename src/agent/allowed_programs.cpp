#include "agent/allowed_programs.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "agent/commands.hpp"
#include "models/text.hpp"

namespace tolvane::agent {
namespace {}  // namespace

std::vector<std::string> runner::allowed_programs(const std::vector<std::string>& check_commands,
                                                  const std::vector<std::string>& allowed_commands) {
    std::vector<std::string> programs;
    for (const std::string& command : check_commands) {
        std::string file_name = std::filesystem::path(command).filename().string();
        if (!file_name.empty() && models::is_utf8(file_name)) programs.push_back(std::move(file_name));
    }
    programs.insert(programs.end(), allowed_commands.begin(), allowed_commands.end());
    std::ranges::sort(programs);
    auto repeats = std::ranges::unique(programs);
    programs.erase(repeats.begin(), repeats.end());
    return programs;
}

std::vector<std::string> runner::allowed_programs(const models::Project& project, const models::Task& task) {
    std::vector<models::CheckDefinition> checks = task.checks_with(project.default_checks);
    if (task.plan && task.plan->approved_at) {
        for (const models::ProposedSetting& proposed : task.plan->setting_changes) {
            if (!proposed.marked) continue;
            const auto* change = std::get_if<models::SettingChange::Check>(&proposed.change.value);
            if (change != nullptr && change->check) checks.push_back(*change->check);
        }
    }
    std::vector<std::string> commands;
    for (const models::CheckDefinition& check : checks) {
        if (const auto* command = check.kind.get_if<models::CheckKind::Command>())
            commands.push_back(command->command);
    }
    return allowed_programs(commands, project.allowed_commands);
}

std::function<bool(std::string_view)> setting_input::may_run(std::vector<std::string> allowed_programs) {
    auto list = std::make_shared<const std::vector<std::string>>(std::move(allowed_programs));
    return [list](std::string_view name) {
        if (std::ranges::find(*list, name) != list->end()) return true;
        auto what = commands::classify(name, {});
        return what.kind == commands::CommandClass::Kind::Reads ||
               what.kind == commands::CommandClass::Kind::Changes;
    };
}

std::function<bool(std::string_view)> setting_input::may_run(const models::Project& project,
                                                             const models::Task& task) {
    return may_run(runner::allowed_programs(project, task));
}

}  // namespace tolvane::agent
