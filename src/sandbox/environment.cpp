#include "sandbox/environment.hpp"

#include <algorithm>
#include <string>

#include "models/environment.hpp"
#include "sandbox/bubblewrap.hpp"
#include "sandbox/mounts.hpp"

extern char** environ;

namespace tolvane::sandbox {

bool inherited(std::string_view name) {
    auto among = [name](const auto& names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    return among(KEPT_VARIABLES) || name.starts_with(KEPT_PREFIX) || among(CERTIFICATE_VARIABLES) ||
           among(CACHE_VARIABLES);
}

process::Command confined_command(const WrappedCommand& wrapped) {
    auto command = process::Command::make(wrapped.program.string(), wrapped.arguments);
    command.inherit_environment = false;
    // Started from a thread that lives as long as the program, never from a passing worker thread.
    command.dies_with_program = true;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        if (inherited(text.substr(0, equals)))
            command.set(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    for (const auto& [name, value] : wrapped.variables) command.set(name, value);
    return command;
}

bool passed_inside(std::string_view name) {
    // The settings git takes from the environment as if given on its command line; the files
    // (GIT_CONFIG_GLOBAL, ...) rank below the fixed settings.
    bool git_settings = name == "GIT_CONFIG_PARAMETERS" || name == "GIT_CONFIG_COUNT" ||
                        name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_");
    return models::is_identifier(name) && !git_settings && !name.starts_with("_tolvane_") &&
           !name.starts_with(bubblewrap::INSIDE_VALUE_PREFIX);
}

void carry_inside(const Mounts& mounts, WrappedCommand& command) {
    std::vector<std::string> names;
    for (const auto& [name, value] : mounts.env) {
        if (!passed_inside(name)) continue;
        command.variables.emplace_back(
            std::string(bubblewrap::INSIDE_VALUE_PREFIX) + std::to_string(names.size()), value);
        names.push_back(name);
    }
    command.arguments.push_back(std::to_string(names.size()));
    command.arguments.insert(command.arguments.end(), names.begin(), names.end());
}

}  // namespace tolvane::sandbox
