#pragma once

// What stopping a server needs besides the host: the processes below a sandboxed server's wrapper, and
// the compose project that a project's services may run under.
//
//     for (pid_t pid : descendants(wrapper)) ::kill(pid, SIGTERM);
//     if (runs_compose(project.servers)) (void)compose_down(copy.dir, copy.variables);

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "models/environment.hpp"
#include "models/server.hpp"

namespace tolvane::preview::servers {

inline constexpr std::chrono::seconds SERVER_GRACE{3};
inline constexpr std::chrono::seconds SERVICE_GRACE{30};
inline constexpr std::chrono::milliseconds STOP_POLL{100};

// The processes below `pid`, from /proc: its children first, then theirs, and so on, each generation in
// the order the process table lists them. Empty when /proc can't be listed.
std::vector<pid_t> descendants(pid_t pid);

// Whether a service runs docker compose: among the words of its command and of its arguments (each split
// at white space), a word whose file name is "docker" followed by the word "compose". Servers that
// aren't services don't count.
bool runs_compose(std::span<const models::ServerDefinition> servers);

// Runs "docker compose down --volumes --remove-orphans" in `dir`, found on PATH, with `variables` set
// on top of this process's, every stream on the null device, and waits for it: its raw wait status, or
// why it couldn't start. Compose reads the compose files and .env of `dir`: only a folder whose files
// the board ran its services from, never one the agent writes.
[[nodiscard]] std::expected<int, std::error_code> compose_down(const std::filesystem::path& dir,
                                                               const models::EnvList& variables = {});

}  // namespace tolvane::preview::servers
