/*
 * Turns where servers listen into environment variables and allowed hosts. A prefix made from each
 * server's name starts the variables built from its status, and that list is then merged into a
 * project taken by value, so the caller's own stays as it was unless moved in. Separately, a
 * server about to start gets its plain port variables together with the project's.
 */
#include "preview/servers/environment.hpp"

#include <string>

namespace tolvane::preview::servers {

std::string env_prefix(std::string_view name) {
    std::string prefix = "TOLVANE_SERVER_";
    for (std::size_t at = 0; at < name.size();) {
        // Unsigned, since a plain char may be signed, and bytes from 0x80 up would then be
        // negative and fail the 0xc0 test below.
        auto byte = static_cast<unsigned char>(name[at]);
        if (byte >= 'a' && byte <= 'z') {
            prefix += static_cast<char>(byte - 'a' + 'A');
        } else if ((byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) {
            prefix += static_cast<char>(byte);
        } else {
            prefix += '_';
        }
        // A character of several bytes becomes one "_": skip its continuation bytes.
        ++at;
        // In "café" the last letter is 0xC3 0xA9: 0xC3 gives the "_" and 0xA9 is skipped, so the
        // name ends as "CAF_", not "CAF__".
        if (byte >= 0xc0)
            while (at < name.size() && (static_cast<unsigned char>(name[at]) & 0xc0) == 0x80) ++at;
    }
    return prefix;
}

models::EnvList server_env(std::span<const ServerStatus> statuses) {
    models::EnvList env;
    for (const auto& status : statuses) {
        std::string prefix = env_prefix(status.name);
        env.emplace_back(prefix + "_URL", status.url);
        env.emplace_back(prefix + "_PORT", std::to_string(status.port));
        for (const auto& [name, port] : status.ports)
            env.emplace_back(prefix + "_PORT_" + name, std::to_string(port));
    }
    return env;
}

models::Project with_services(models::Project project, std::span<const ServerStatus> statuses) {
    // Names that share a prefix, such as "web-app" and "web_app", share variables too, and the
    // later status wins.
    for (auto& [name, value] : server_env(statuses)) project.env[name] = std::move(value);
    for (const auto& status : statuses) {
        project.allowed_hosts.push_back("localhost:" + std::to_string(status.port));
        for (const auto& [name, port] : status.ports)
            project.allowed_hosts.push_back("localhost:" + std::to_string(port));
    }
    return project;
}

models::EnvList server_variables(const models::Project& project, bool with_secrets, std::uint16_t port,
                                 const NamedPorts& ports) {
    models::EnvList extra;
    extra.emplace_back("PORT", std::to_string(port));
    if (project.login)
        for (auto& pair : project.login->env()) extra.push_back(pair);
    for (const auto& [name, number] : ports) extra.emplace_back("PORT_" + name, std::to_string(number));
    return with_secrets ? project.main_env_with(extra) : project.env_with(extra);
}

}  // namespace tolvane::preview::servers
