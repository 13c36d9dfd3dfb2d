#pragma once

// The development servers and services of every workspace, as the engine holds them: one host per
// engine, shared with whoever else reaches the servers (the board, the tools). Starting servers is not
// part of this build yet, so a host never holds a running one; stopping a task's servers is then a
// step with nothing to do, which the engine's operations take all the same.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "models/ids.hpp"
#include "models/server.hpp"
#include "sandbox/sandbox.hpp"

namespace tolvane::engine {

class ServerHost {
  public:
    explicit ServerHost(std::optional<sandbox::Sandbox> sandbox) : sandbox_(std::move(sandbox)) {}
    ServerHost(const ServerHost&) = delete;
    ServerHost& operator=(const ServerHost&) = delete;

    // The confinement the host's servers run under; none runs them unconfined.
    const std::optional<sandbox::Sandbox>& sandbox() const { return sandbox_; }

    // Stops and forgets every server and service of the task's worktree.
    void stop(const models::TaskId& task);

  private:
    std::optional<sandbox::Sandbox> sandbox_;
};

// Whether one of the services runs docker compose: among the words of its command and arguments, a word
// whose file name is "docker" followed directly by the word "compose".
bool runs_compose(std::span<const models::ServerDefinition> servers);

// Takes the compose services of `folder` down with their volumes and orphans: "docker compose down
// --volumes --remove-orphans" with every stream discarded. The exit status, or why it could not start.
[[nodiscard]] std::expected<int, std::error_code> compose_down(const std::filesystem::path& folder);

}  // namespace tolvane::engine
