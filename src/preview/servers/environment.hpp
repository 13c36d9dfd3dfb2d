#pragma once

// The environment variables through which servers, setup commands, checks and agents learn where a
// project's servers listen.
//
//     env_prefix("web-app")                  // "TOLVANE_SERVER_WEB_APP"
//     server_env(statuses)                   // TOLVANE_SERVER_API_URL, _PORT, _PORT_grpc, ...
//     project = with_services(std::move(project), services);   // variables and "localhost:{}" hosts

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "models/environment.hpp"
#include "models/project.hpp"
#include "preview/servers/state.hpp"

namespace tolvane::preview::servers {

// "TOLVANE_SERVER_" and the name with a-z upper-cased, A-Z and 0-9 kept and every other character
// (whatever its length in bytes) as one "_".
std::string env_prefix(std::string_view name);

// Per status in order: P_URL, P_PORT, then P_PORT_<name> per named port (the name as defined).
models::EnvList server_env(std::span<const ServerStatus> statuses);

// The project with `server_env(statuses)` put into its variables (a later pair replacing an earlier
// one of the same name) and "localhost:{}" appended to its allowed hosts for each status's main port
// and then its named ports, whether or not a host is there already.
models::Project with_services(models::Project project, std::span<const ServerStatus> statuses);

// What a started server gets, in order: the project's variables by name, its secrets by name when
// `with_secrets` (the main checkout only), PORT, the login's two variables when there is a login, then
// PORT_<name> per named port. Sandboxed servers get PIDFILE before all of these.
models::EnvList server_variables(const models::Project& project, bool with_secrets, std::uint16_t port,
                                 const NamedPorts& ports);

}  // namespace tolvane::preview::servers
