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
#include "preview/servers/service_files.hpp"
#include "preview/servers/state.hpp"
#include "preview/servers/stopping.hpp"
#include "preview/spawn_kept.hpp"
#include "preview/workspace.hpp"
#include "proxy/stream.hpp"
#include "sandbox/sandbox.hpp"

namespace tolvane::preview::servers {

// Why servers didn't start, or weren't ready in time.
struct StartError {
    enum class Kind {
        NoWorktree,
        NoSuchServer,
        NoFreePorts,
        CannotRun,
        EndedBeforeReady,
        NotReady,
        FilesNotAllowed,
        CannotCopy
    };
    Kind kind;
    std::string name{};  // the server (NoSuchServer, EndedBeforeReady) or the command (CannotRun)
    // the system's error (NoFreePorts, CannotRun), how it ended (EndedBeforeReady) or why the worktree
    // couldn't be copied (CannotCopy)
    std::string detail{};
    std::string output{};       // EndedBeforeReady: the server's output, as quoted
    std::uint64_t seconds = 0;  // NotReady: the whole seconds waited
    std::vector<std::string>
        waiting{};  // NotReady: the servers not ready, in order; FilesNotAllowed: the files

    // "the task has no worktree to run servers in", "the project has no server called {}", "can't find
    // free ports: {}", "can't run `{}`: {}", "server {} {} before it was ready:\n{}", "not ready after
    // {}s: {}", "the services wait for the user: starting them runs the files that differ from the main
    // branch as they are, outside the sandbox: {}", "can't copy the worktree for the services: {}"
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

// The sh script a sandboxed server runs under: it ignores the terminate signal, starts the command in
// a process group of its own, waits for the command, then for its whole group to be gone, and exits
// with the command's status. The wrapper is what the sandbox waits on: were it to end first, everything
// still inside would be killed at once, before the server's own handler had finished. With no terminal,
// dash's job control (`set -m`) makes no group, so `setsid` does; the trap is set before the command
// starts, so a stop that comes at once can't end the wrapper; and the group is named as `-pid`, the one
// form dash's `kill` reads.
inline constexpr std::string_view WRAPPER_SCRIPT =
    R"(trap : TERM; if command -v setsid >/dev/null 2>&1; then setsid "$@" & else set -m; "$@" & set +m; fi; pid=$!; wait "$pid"; status=$?; while kill -0 "-$pid" 2>/dev/null; do sleep 0.05; done; exit "$status")";

// One started server or service. Dropping it lets its launcher thread end but never signals its
// process; only `stop` does.
struct Running {
    KeepAlive keep_alive;
    // A sandboxed server's listeners outside, which lead its ports in; they close with the last copy.
    std::shared_ptr<void> bridges;
    std::string name;
    NamedPorts ports;
    std::string url;
    std::shared_ptr<Shared> shared;  // with the secrets as they were at the start
    pid_t pid = -1;                  // also its process group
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

// Distinct loopback TCP ports, each held by a listener of its own until it is handed over: while it is
// held no other start, listener or outgoing connection of any process can take its port.
struct HeldPorts {
    std::vector<std::uint16_t> ports;
    std::vector<proxy::Listener> listeners;  // in the order of `ports`
};
// `count` such ports, none of them one let go to a server within PORTS_LET_GO_KEPT.
[[nodiscard]] std::expected<HeldPorts, std::error_code> free_ports(std::size_t count);
// Lets `held`'s listeners go, for a server that binds its ports itself. Until it has, the system could
// give a port to anyone again, so for PORTS_LET_GO_KEPT no other start of this process is given one.
void let_go(HeldPorts& held);
inline constexpr std::chrono::minutes PORTS_LET_GO_KEPT{2};

// The host of every workspace's servers, as its callers (the engine, the board, the tools) use it. The
// real one, `ProcessHost`, runs them as child processes; tests that must start nothing give the engine
// another.
class ServerHost {
  public:
    using Select = std::function<bool(const models::ServerDefinition&)>;
    using Statuses = std::expected<std::vector<ServerStatus>, StartError>;

    // The real host: servers as child processes, confined by `sandbox` unless they are services, which
    // run from copies of their worktrees kept under `copies` (none: the user's temporary folder).
    static std::shared_ptr<ServerHost> make(std::optional<sandbox::Sandbox> sandbox, Limits limits = {},
                                            std::filesystem::path copies = {});

    ServerHost() = default;
    virtual ~ServerHost() = default;
    ServerHost(const ServerHost&) = delete;
    ServerHost& operator=(const ServerHost&) = delete;

    // An empty host of the same kind, confinement and limits, for one run that stops what it started
    // by dropping it.
    virtual std::shared_ptr<ServerHost> another() const = 0;
    virtual const std::optional<sandbox::Sandbox>& sandbox() const = 0;

    // ---- Reading.

    // Every server of the workspace, in the order of the definitions at its last start.
    virtual std::vector<ServerStatus> statuses(const Workspace& workspace) const = 0;
    // The task's services that are ready.
    std::vector<ServerStatus> ready_services(const models::TaskId& task) const;
    // Whether `stop_all` has begun; true from then on.
    virtual bool stopped_all() const = 0;

    // ---- Starting. Each returns the statuses of every server now in the workspace, in definition order.

    // The server `name` in the project's main checkout, after the project's services.
    [[nodiscard]] virtual Statuses start_main(const models::Project& project, std::string_view name) = 0;
    // The task's servers in its worktree (only the one named `only`, when given), after its services. The
    // project is taken as the task sees it.
    [[nodiscard]] virtual Statuses start_some(const models::Project& project, const models::Task& task,
                                              std::optional<std::string_view> only) = 0;
    [[nodiscard]] Statuses start(const models::Project& project, const models::Task& task) {
        return start_some(project, task, std::nullopt);
    }
    [[nodiscard]] Statuses start_one(const models::Project& project, const models::Task& task,
                                     std::string_view name) {
        return start_some(project, task, name);
    }
    // Only the services, then a wait of up to `timeout` for all of them; their statuses.
    [[nodiscard]] virtual Statuses start_services(const Workspace& workspace, const models::Project& project,
                                                  const std::filesystem::path& dir, Duration timeout) = 0;
    // The common start: servers already running stay; `select` says which others start. Servers whose
    // definitions are gone are stopped; exited ones are forgotten. On a failure everything running keeps
    // running and later definitions aren't started.
    [[nodiscard]] virtual Statuses start_in(const Workspace& workspace, const models::Project& project,
                                            const std::filesystem::path& dir, const Select& select) = 0;

    // ---- Waiting, on the calling thread.

    // For every server the workspace has now.
    [[nodiscard]] Statuses wait_ready(const Workspace& workspace, Duration timeout) const;
    // For the named ones the workspace has (others aren't waited for): their statuses once all are ready;
    // an error as soon as one has ended, or at the deadline.
    [[nodiscard]] virtual Statuses wait_ready_for(const Workspace& workspace,
                                                  std::span<const std::string> names,
                                                  Duration timeout) const = 0;

    // ---- Stopping.

    // Every server of the workspace, one after another, and the workspace's entry.
    virtual void stop(const Workspace& workspace) = 0;
    // As `stop`; with `compose`, the compose project the workspace's services ran under is then taken
    // down with its volumes (`compose_down`) in the copy they ran from, with the variables they ran with,
    // before the copy goes. Without such a copy no service ran here and nothing is taken down: never in
    // the worktree, whose compose files and .env the agent writes. A host that keeps no copies only stops.
    virtual void discard(const Workspace& workspace, bool compose) {
        (void)compose;
        stop(workspace);
    }
    // The first server of that name in the workspace; the others keep their places.
    virtual void stop_server(const Workspace& workspace, std::string_view name) = 0;
    // Every server of every worktree whose task `keep` rejects; main checkouts are never touched.
    virtual void retain(const std::function<bool(const models::TaskId&)>& keep) = 0;
    // Everything, all at once; returns when the slowest stop has.
    virtual void stop_all() = 0;

    // ---- The files a task's services run: outside the sandbox a service runs what it finds, so a
    // task's services run from a copy of its worktree (see `copy_for_services`), and only when the copy
    // holds the main checkout's files or the user allowed the copy as it is. Hosts made by `another`
    // share what was allowed and refused.

    // Allows the files of `workspace` in the state `fingerprint` names, replacing an earlier allowance.
    void allow_service_files(const Workspace& workspace, std::string fingerprint);
    // The files the last start in `workspace` was refused for, until a start runs them.
    std::optional<ChangedFiles> refused_service_files(const Workspace& workspace) const;

  protected:
    // Whether `changed` may run in `workspace` (no files always may); records the refusal when it may
    // not, and forgets the last one when it may.
    bool service_files_allowed(const Workspace& workspace, const ChangedFiles& changed);

    struct ServiceFiles {
        std::mutex lock;
        std::unordered_map<Workspace, std::string> allowed;
        std::unordered_map<Workspace, ChangedFiles> refused;
    };
    std::shared_ptr<ServiceFiles> service_files_ = std::make_shared<ServiceFiles>();
};

// The real host: each server a child process in a process group of its own, watched by threads that
// capture its output and follow its readiness and exit. Dropping it stops everything it holds.
class ProcessHost final : public ServerHost {
  public:
    explicit ProcessHost(std::optional<sandbox::Sandbox> sandbox, Limits limits = {},
                         std::filesystem::path copies = {});
    ~ProcessHost() override;

    std::shared_ptr<ServerHost> another() const override;
    const std::optional<sandbox::Sandbox>& sandbox() const override { return sandbox_; }

    std::vector<ServerStatus> statuses(const Workspace& workspace) const override;
    bool stopped_all() const override;

    [[nodiscard]] Statuses start_main(const models::Project& project, std::string_view name) override;
    [[nodiscard]] Statuses start_some(const models::Project& project, const models::Task& task,
                                      std::optional<std::string_view> only) override;
    [[nodiscard]] Statuses start_services(const Workspace& workspace, const models::Project& project,
                                          const std::filesystem::path& dir, Duration timeout) override;
    [[nodiscard]] Statuses start_in(const Workspace& workspace, const models::Project& project,
                                    const std::filesystem::path& dir, const Select& select) override;

    // Polls every 100 ms.
    [[nodiscard]] Statuses wait_ready_for(const Workspace& workspace, std::span<const std::string> names,
                                          Duration timeout) const override;

    void stop(const Workspace& workspace) override;
    void discard(const Workspace& workspace, bool compose) override;
    void stop_server(const Workspace& workspace, std::string_view name) override;
    void retain(const std::function<bool(const models::TaskId&)>& keep) override;
    // On threads of its own, one per server.
    void stop_all() override;

  private:
    // The copy of a task's worktree its services run from.
    struct ServiceCopy {
        std::filesystem::path dir;
        std::string fingerprint;
        models::EnvList variables;  // what the last service started from it was given
    };

    // The folder the task workspace's services are to run from: a fresh copy of `dir`, or the one they
    // run from when nothing changed since. Services running older files are stopped.
    std::expected<std::filesystem::path, StartError> service_copy(const Workspace& workspace,
                                                                  const models::Project& project,
                                                                  const std::filesystem::path& dir);
    // Stops the workspace's services, leaving its other servers running.
    void stop_services(const Workspace& workspace);
    // Takes the workspace's servers out and stops them; whether it had any.
    bool stop_running(const Workspace& workspace);
    // Forgets the workspace's copies and removes them.
    void drop_copy(const Workspace& workspace);
    // Removes the copy at `dir` with the folder of its own it is in.
    static void remove_copy(const std::filesystem::path& dir);
    std::expected<Running, StartError> start_server(const Workspace& workspace,
                                                    const models::Project& project,
                                                    const std::filesystem::path& dir,
                                                    const models::ServerDefinition& definition);

    std::optional<sandbox::Sandbox> sandbox_;
    Limits limits_;
    std::filesystem::path copies_given_;
    std::filesystem::path copies_;  // this process's folder under them
    mutable std::mutex lock_;
    std::unordered_map<Workspace, std::vector<Running>> servers_;
    std::unordered_map<Workspace, ServiceCopy> service_copies_;          // under `lock_`
    std::unordered_map<Workspace, std::filesystem::path> asked_copies_;  // refused, kept to be read; `lock_`
    std::atomic<bool> stopped_{false};
};

}  // namespace tolvane::preview::servers
