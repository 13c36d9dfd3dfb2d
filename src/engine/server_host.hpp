#pragma once

// The development servers and services of every workspace, as the engine holds them: one host per
// engine, shared with whoever else reaches the servers (the board, the tools). Starting servers is not
// part of this build yet, so a host never holds a running one; stopping a task's servers is then a
// step with nothing to do, which the engine's operations take all the same, and a start succeeds only
// when there is nothing to start.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "models/environment.hpp"
#include "models/ids.hpp"
#include "models/project.hpp"
#include "models/server.hpp"
#include "models/task.hpp"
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
    // Stops everything for shutdown; from then on `stopped_all` answers yes.
    void stop_all();
    bool stopped_all() const { return stopped_.load(); }

    // ---- What check runs ask of the host.

    // The task's view with the variables and "localhost:{port}" hosts of its services that are ready.
    models::Project with_ready_services(models::Project view, const models::TaskId& task) const;
    // Starts the task's servers (the view's), waits up to `timeout` for them and gives their variables,
    // or why they did not start.
    [[nodiscard]] std::expected<models::EnvList, std::string> start_for_task(const models::Project& view,
                                                                             const models::Task& task,
                                                                             std::chrono::seconds timeout);
    // The same for the project's servers in its main checkout.
    [[nodiscard]] std::expected<models::EnvList, std::string> start_for_main(const models::Project& project,
                                                                             std::chrono::seconds timeout);
    // How many times servers were asked to start through this host.
    int starts() const { return starts_.load(); }

  private:
    std::optional<sandbox::Sandbox> sandbox_;
    std::atomic<bool> stopped_{false};
    std::atomic<int> starts_{0};
};

// Whether one of the services runs docker compose: among the words of its command and arguments, a word
// whose file name is "docker" followed directly by the word "compose".
bool runs_compose(std::span<const models::ServerDefinition> servers);

// Takes the compose services of `folder` down with their volumes and orphans: "docker compose down
// --volumes --remove-orphans" with every stream discarded. The exit status, or why it could not start.
[[nodiscard]] std::expected<int, std::error_code> compose_down(const std::filesystem::path& folder);

}  // namespace tolvane::engine
