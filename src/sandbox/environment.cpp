#include "sandbox/environment.hpp"

#include <algorithm>
#include <string>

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

}  // namespace tolvane::sandbox
