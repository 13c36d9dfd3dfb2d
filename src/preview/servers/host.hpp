#pragma once

// The host of every running development server and service, by workspace. Starting brings a workspace's
// services up first and waits for them, then the servers asked for, each on free loopback ports, with
// its environment, confined by the sandbox unless it is a service; servers already running stay as they
// are. Stopping takes records out of the host and signals them outside its lock: the terminate signal,
// a grace period, then the kill signal. Dropping the host stops everything it holds.
//
//     auto host = ServerHost::make(engine_sandbox);
//     auto started = host->start(project, task);               // statuses, or the error's text()
//     auto ready = host->wait_ready(task.id, std::chrono::seconds(120));
//     host->stop(task.id);

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/environment.hpp"
#include "models/ids.hpp"
#include "models/project.hpp"
#include "models/server.hpp"
#include "models/task.hpp"
#include "preview/servers/environment.hpp"
#include "preview/servers/readiness.hpp"
#include "preview/servers/state.hpp"
#include "preview/servers/stopping.hpp"
#include "preview/spawn_kept.hpp"
#include "preview/workspace.hpp"
#include "sandbox/sandbox.hpp"

namespace tolvane::preview::servers {

// Why servers didn't start, or weren't ready in time.
struct StartError {
    enum class Kind { NoWorktree, NoSuchServer, NoFreePorts, CannotRun, EndedBeforeReady, NotReady };
    Kind kind;
    std::string name{};    // the server (NoSuchServer, EndedBeforeReady) or the command (CannotRun)
    std::string detail{};  // the system's error (NoFreePorts, CannotRun) or how it ended (EndedBeforeReady)
    std::string output{};  // EndedBeforeReady: the server's output, as quoted
    std::uint64_t seconds = 0;           // NotReady: the whole seconds waited
    std::vector<std::string> waiting{};  // NotReady: the servers not ready, in order

    // "the task has no worktree to run servers in", "the project has no server called {}", "can't find
    // free ports: {}", "can't run `{}`: {}", "server {} {} before it was ready:\n{}", "not ready after
    // {}s: {}"
    std::string text() const;

    friend bool operator==(const StartError&, const StartError&) = default;
};

// How long stops and probes wait. The defaults are the system's; tests shorten them.
struct Limits {
    Duration server_grace = SERVER_GRACE;  // from the terminate signal to the kill
    Duration service_grace = SERVICE_GRACE;
    Duration http_read = HTTP_READ_LIMIT;    // each read of a probe's reply
    Duration command_run = COMMAND_LIMIT;    // one run of a readiness command
    Duration output_settle = OUTPUT_SETTLE;  // for the output followers once the process ended
};

// The sh script a sandboxed server runs under: it starts the command in a process group of its own,
// ignores the terminate signal, waits for the command, then for its whole group to be gone, and exits
// with the command's status.
inline constexpr std::string_view WRAPPER_SCRIPT =
    R"(set -m; "$@" & pid=$!; set +m; trap : TERM; wait "$pid"; status=$?; while kill -0 -- "-$pid" 2>/dev/null; do sleep 0.05; done; exit "$status")";

// One started server or service. Dropping it lets its launcher thread end but never signals its
// process; only `stop` does.
struct Running {
    KeepAlive keep_alive;
    std::string name;
    NamedPorts ports;
    std::string url;
    std::shared_ptr<Shared> shared;
    models::Secrets secrets;  // as they were at the start; only for redacting the output
    pid_t pid = -1;           // also its process group
    std::uint16_t port = 0;
    bool sandboxed = false;
    bool service = false;
    Duration grace = SERVER_GRACE;

    ServerStatus status() const;
    bool exited() const;
    // Nothing when it has exited already. Otherwise the terminate signal (to its process group, or to
    // each process below the sandbox's wrapper), up to `grace` for it to end, then the kill signal to its
    // process group. Returns without waiting after the kill.
    void stop() const;
};

// `count` distinct loopback TCP ports that were free a moment ago, all found before any is let go.
[[nodiscard]] std::expected<std::vector<std::uint16_t>, std::error_code> free_ports(std::size_t count);

class ServerHost {
  public:
    using Select = std::function<bool(const models::ServerDefinition&)>;
    using Statuses = std::expected<std::vector<ServerStatus>, StartError>;

    explicit ServerHost(std::optional<sandbox::Sandbox> sandbox, Limits limits = {});
    static std::shared_ptr<ServerHost> make(std::optional<sandbox::Sandbox> sandbox, Limits limits = {});
    ~ServerHost();
    ServerHost(const ServerHost&) = delete;
    ServerHost& operator=(const ServerHost&) = delete;

    const std::optional<sandbox::Sandbox>& sandbox() const { return sandbox_; }

    // ---- Reading.

    // Every server of the workspace, in the order of the definitions at its last start.
    std::vector<ServerStatus> statuses(const Workspace& workspace) const;
    // The task's services that are ready.
    std::vector<ServerStatus> ready_services(const models::TaskId& task) const;
    // Whether `stop_all` has begun; true from then on.
    bool stopped_all() const;

    // ---- Starting. Each returns the statuses of every server now in the workspace, in definition order.

    // The server `name` in the project's main checkout, after the project's services.
    [[nodiscard]] Statuses start_main(const models::Project& project, std::string_view name);
    // The task's servers in its worktree (only the one named `only`, when given), after its services. The
    // project is taken as the task sees it.
    [[nodiscard]] Statuses start_some(const models::Project& project, const models::Task& task,
                                      std::optional<std::string_view> only);
    [[nodiscard]] Statuses start(const models::Project& project, const models::Task& task);
    [[nodiscard]] Statuses start_one(const models::Project& project, const models::Task& task,
                                     std::string_view name);
    // Only the services, then a wait of up to `timeout` for all of them; their statuses.
    [[nodiscard]] Statuses start_services(const Workspace& workspace, const models::Project& project,
                                          const std::filesystem::path& dir, Duration timeout);
    // The common start: servers already running stay; `select` says which others start. Servers whose
    // definitions are gone are stopped; exited ones are forgotten. On a failure everything running keeps
    // running and later definitions aren't started.
    [[nodiscard]] Statuses start_in(const Workspace& workspace, const models::Project& project,
                                    const std::filesystem::path& dir, const Select& select);

    // ---- Waiting, on the calling thread, polling every 100 ms.

    // For every server the workspace has now.
    [[nodiscard]] Statuses wait_ready(const Workspace& workspace, Duration timeout) const;
    // For the named ones the workspace has (others aren't waited for): their statuses once all are ready;
    // an error as soon as one has ended, or at the deadline.
    [[nodiscard]] Statuses wait_ready_for(const Workspace& workspace, std::span<const std::string> names,
                                          Duration timeout) const;

    // ---- Stopping.

    // Every server of the workspace, one after another, and the workspace's entry.
    void stop(const Workspace& workspace);
    // The first server of that name in the workspace; the others keep their places.
    void stop_server(const Workspace& workspace, std::string_view name);
    // Every server of every worktree whose task `keep` rejects; main checkouts are never touched.
    void retain(const std::function<bool(const models::TaskId&)>& keep);
    // Everything, all at once on threads of its own; returns when the slowest stop has.
    void stop_all();

  private:
    std::expected<Running, StartError> start_server(const Workspace& workspace,
                                                    const models::Project& project,
                                                    const std::filesystem::path& dir,
                                                    const models::ServerDefinition& definition);

    std::optional<sandbox::Sandbox> sandbox_;
    Limits limits_;
    mutable std::mutex lock_;
    std::unordered_map<Workspace, std::vector<Running>> servers_;
    std::atomic<bool> stopped_{false};
};

}  // namespace tolvane::preview::servers
