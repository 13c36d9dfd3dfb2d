#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "preview/servers/host.hpp"
#include "proxy/listening.hpp"
#include "proxy/port_bridges.hpp"
#include "proxy/stream.hpp"
#include "sandbox/egress.hpp"
#include "sandbox/environment.hpp"
#include "sandbox/mounts.hpp"
#include "sandbox/relay.hpp"
#include "sandbox/seatbelt.hpp"
#include "telemetry.hpp"

namespace tolvane::preview::servers {

namespace {

using Clock = std::chrono::steady_clock;

// How long a start waits for the services before the servers that need them.
constexpr std::chrono::seconds SERVICES_TIMEOUT{600};

bool is_service(const models::ServerDefinition& definition) {
    return definition.service;
}

// A sandboxed server's ports led out: the board's listeners on them, each forwarding to the socket the
// relay inside makes for that port in `folder`.
struct LedOut {
    std::vector<std::uint16_t> ports;
    std::filesystem::path folder;
    std::shared_ptr<std::vector<std::unique_ptr<proxy::AcceptLoop>>> forwarders;
};

// The ports' own listeners become the forwarders, so no port is ever let go between choosing and serving.
std::expected<LedOut, std::string> lead_out(const std::filesystem::path& dir, HeldPorts held) {
    LedOut led;
    led.ports = held.ports;
    const std::uint16_t port = led.ports.at(0);
    // Among the caches' layers, which no confined program sees; a folder per server.
    led.folder = sandbox::layers_folder(dir) / ("served-" + std::to_string(port));
    std::error_code error;
    std::filesystem::remove_all(led.folder, error);
    std::filesystem::create_directories(led.folder, error);
    if (error) return std::unexpected(error.message());
    std::filesystem::permissions(led.folder, std::filesystem::perms::owner_all, error);
    led.forwarders = std::make_shared<std::vector<std::unique_ptr<proxy::AcceptLoop>>>();
    for (std::size_t i = 0; i < led.ports.size(); ++i) {
        const std::uint16_t number = led.ports[i];
        auto forwarder =
            sandbox::forward_to_served(std::move(held.listeners.at(i)), led.folder,
                                       proxy::port_socket(led.folder, number).filename().string());
        if (!forwarder) return std::unexpected("can't open " + led.folder.string());
        led.forwarders->push_back(std::move(forwarder));
    }
    return led;
}

// Why the shell inside the sandbox won't find `program` to run, as the server's PATH (its variables', else
// the inherited one) and folder give it, or none. The sandbox shows the system's folders and the worktree at
// their own paths, so the look-up here is the one inside. Without it a server whose program is missing would
// start a wrapper that ends at once, and the user would see a server stop instead of being told it can't run.
std::optional<std::error_code> not_runnable(const std::string& program, const std::filesystem::path& dir,
                                            const models::EnvList& variables) {
    auto runnable = [&](std::filesystem::path file) -> std::optional<int> {
        if (file.is_relative()) file = dir / file;
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ENOENT;
        if (::access(file.c_str(), X_OK) != 0) return EACCES;
        return std::nullopt;
    };
    if (program.empty()) return std::error_code(ENOENT, std::system_category());
    if (program.find('/') != std::string::npos) {
        if (auto failure = runnable(program)) return std::error_code(*failure, std::system_category());
        return std::nullopt;
    }
    // The shell's own search path when the command sets none.
    std::string path = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    if (const char* inherited = std::getenv("PATH")) path = inherited;
    for (const auto& [name, value] : variables)
        if (name == "PATH") path = value;
    int failure = ENOENT;
    std::string_view rest = path;
    while (true) {
        auto colon = rest.find(':');
        std::string folder(rest.substr(0, colon));
        auto found = runnable(std::filesystem::path(folder.empty() ? "." : folder) / program);
        if (!found) return std::nullopt;
        if (*found == EACCES) failure = EACCES;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::error_code(failure, std::system_category());
}

}  // namespace

namespace {

// The ports let go to servers that bind them themselves, oldest first, with when.
struct LetGo {
    std::mutex lock;
    std::deque<std::pair<std::uint16_t, std::chrono::steady_clock::time_point>> ports;

    // Forgets what was let go longer ago than the ports are kept; the lock is held.
    void forget_old(std::chrono::steady_clock::time_point now) {
        while (!ports.empty() && now - ports.front().second > PORTS_LET_GO_KEPT) ports.pop_front();
    }
};

LetGo& let_go_ports() {
    static LetGo kept;
    return kept;
}

}  // namespace

std::expected<HeldPorts, std::error_code> free_ports(std::size_t count) {
    // Each listener stays open until all are bound, so the system hands out distinct ports, and past
    // that until its port is handed over: a port let go at once is anyone's again before its server
    // binds it. A port a server outside the sandbox was given and may not have bound yet is passed
    // over, its listener held until the end so the system offers another.
    std::vector<std::uint16_t> recent;
    {
        LetGo& kept = let_go_ports();
        std::lock_guard guard(kept.lock);
        kept.forget_old(std::chrono::steady_clock::now());
        for (const auto& [port, when] : kept.ports) recent.push_back(port);
    }
    std::sort(recent.begin(), recent.end());
    HeldPorts held;
    std::vector<proxy::Listener> passed_over;
    while (held.ports.size() < count) {
        auto listener = proxy::listen_loopback(0);
        if (!listener) return std::unexpected(listener.error().code);
        auto port = proxy::bound_port(*listener);
        if (!port) return std::unexpected(port.error().code);
        if (std::binary_search(recent.begin(), recent.end(), *port) && passed_over.size() < recent.size()) {
            passed_over.push_back(std::move(*listener));
            continue;
        }
        held.ports.push_back(*port);
        held.listeners.push_back(std::move(*listener));
    }
    return held;
}

void let_go(HeldPorts& held) {
    LetGo& kept = let_go_ports();
    std::lock_guard guard(kept.lock);
    auto now = std::chrono::steady_clock::now();
    kept.forget_old(now);
    for (auto port : held.ports) kept.ports.emplace_back(port, now);
    held.listeners.clear();
}

ServerHost::Statuses ProcessHost::start_main(const models::Project& project, std::string_view name) {
    if (!models::find_server(project.servers, name))
        return std::unexpected(StartError{.kind = StartError::Kind::NoSuchServer, .name = std::string(name)});
    Workspace workspace = Workspace::main(project.id);
    auto services = start_services(workspace, project, project.root_path, SERVICES_TIMEOUT);
    if (!services) return std::unexpected(std::move(services.error()));
    models::Project with = with_services(project, *services);
    std::string wanted(name);
    return start_in(workspace, with, project.root_path, [&](const models::ServerDefinition& definition) {
        return definition.name == wanted && !definition.service;
    });
}

ServerHost::Statuses ProcessHost::start_some(const models::Project& project, const models::Task& task,
                                             std::optional<std::string_view> only) {
    if (!task.worktree) return std::unexpected(StartError{.kind = StartError::Kind::NoWorktree});
    models::Project seen = task.settings(project);
    Workspace workspace = Workspace::task(task.id);
    const std::filesystem::path dir = task.worktree->path;
    std::optional<std::string> wanted = only ? std::optional<std::string>(*only) : std::nullopt;
    auto select = [&](const models::ServerDefinition& definition) {
        return !definition.service && (!wanted || definition.name == *wanted);
    };
    auto services = start_services(workspace, seen, dir, SERVICES_TIMEOUT);
    if (!services) {
        // Services that wait for the user's say hold back nothing the sandbox confines: those servers
        // start without them, and the caller is told what waits.
        if (services.error().kind != StartError::Kind::FilesNotAllowed)
            return std::unexpected(std::move(services.error()));
        auto started = start_in(workspace, seen, dir, select);
        if (!started) return started;
        return std::unexpected(std::move(services.error()));
    }
    seen = with_services(std::move(seen), *services);
    return start_in(workspace, seen, dir, select);
}

ServerHost::Statuses ProcessHost::start_services(const Workspace& workspace, const models::Project& project,
                                                 const std::filesystem::path& dir, Duration timeout) {
    if (std::none_of(project.servers.begin(), project.servers.end(), is_service))
        return std::vector<ServerStatus>{};
    // Outside the sandbox a service runs whatever its folder holds: a task's services run from a copy of
    // its worktree that holds only the main checkout's files or those the user allowed as they are.
    std::filesystem::path from = dir;
    if (!std::holds_alternative<Workspace::Main>(workspace.value)) {
        auto copy = service_copy(workspace, project, dir);
        if (!copy) return std::unexpected(std::move(copy.error()));
        from = std::move(*copy);
    }
    auto started = start_in(workspace, project, from, is_service);
    if (!started) return started;
    std::vector<std::string> names;
    for (const auto& definition : project.servers)
        if (definition.service) names.push_back(definition.name);
    return wait_ready_for(workspace, names, timeout);
}

std::expected<std::filesystem::path, StartError> ProcessHost::service_copy(const Workspace& workspace,
                                                                           const models::Project& project,
                                                                           const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    static std::atomic<std::uint64_t> made{0};
    const auto* task = workspace.task_id();
    // Named as the worktree is, in a folder of its own: what a service names after its folder (compose's
    // project, and with it the volumes) stays the worktree's.
    const fs::path folder = copies_ / (task ? task->stored() : std::string("other")) /
                            std::to_string(made.fetch_add(1)) / dir.filename();
    auto copied = copy_for_services(dir, project.root_path, folder);
    if (!copied) {
        remove_copy(folder);
        return std::unexpected(
            StartError{.kind = StartError::Kind::CannotCopy, .detail = std::move(copied.error())});
    }
    {
        std::lock_guard guard(lock_);
        auto current = service_copies_.find(workspace);
        if (current != service_copies_.end() && current->second.fingerprint == copied->fingerprint) {
            remove_copy(folder);
            std::lock_guard files(service_files_->lock);
            service_files_->refused.erase(workspace);
            return current->second.dir;
        }
    }
    // What runs older files stops: a start never answers with a service that runs what was replaced.
    stop_services(workspace);
    if (!service_files_allowed(workspace, *copied)) {
        // The copy stays while the user is asked, for them to read what would run.
        fs::path shown;
        {
            std::lock_guard guard(lock_);
            shown = std::exchange(asked_copies_[workspace], folder);
        }
        if (!shown.empty()) remove_copy(shown);
        return std::unexpected(
            StartError{.kind = StartError::Kind::FilesNotAllowed, .waiting = copied->files});
    }
    fs::path replaced;
    fs::path shown;
    {
        std::lock_guard guard(lock_);
        auto& current = service_copies_[workspace];
        replaced = std::exchange(current.dir, folder);
        current.fingerprint = copied->fingerprint;
        if (auto asked = asked_copies_.find(workspace); asked != asked_copies_.end()) {
            shown = std::move(asked->second);
            asked_copies_.erase(asked);
        }
    }
    for (const auto& old : {replaced, shown})
        if (!old.empty()) remove_copy(old);
    return folder;
}

ServerHost::Statuses ProcessHost::start_in(const Workspace& workspace, const models::Project& project,
                                           const std::filesystem::path& dir, const Select& select) {
    std::lock_guard guard(lock_);
    std::vector<Running> old;
    if (auto entry = servers_.find(workspace); entry != servers_.end()) {
        old = std::move(entry->second);
        servers_.erase(entry);
    }
    std::erase_if(old, [](const Running& running) { return running.exited(); });

    std::vector<Running> fresh;
    std::optional<StartError> failure;
    for (const auto& definition : project.servers) {
        auto kept = std::find_if(old.begin(), old.end(),
                                 [&](const Running& running) { return running.name == definition.name; });
        if (kept != old.end()) {
            fresh.push_back(std::move(*kept));
            old.erase(kept);
            continue;
        }
        if (!select(definition)) continue;
        auto started = start_server(workspace, project, dir, definition);
        if (!started) {
            failure = std::move(started.error());
            break;
        }
        fresh.push_back(std::move(*started));
    }

    if (failure) {
        // Nothing running is stopped: what is left of the old list stays as it was.
        for (auto& running : old) fresh.push_back(std::move(running));
        servers_[workspace] = std::move(fresh);
        return std::unexpected(std::move(*failure));
    }
    // Whatever is left lost its definition (removed, or renamed).
    for (auto& running : old) running.stop();
    old.clear();
    std::vector<ServerStatus> statuses;
    for (const auto& running : fresh) statuses.push_back(running.status());
    servers_[workspace] = std::move(fresh);
    return statuses;
}

std::expected<Running, StartError> ProcessHost::start_server(const Workspace& workspace,
                                                             const models::Project& project,
                                                             const std::filesystem::path& dir,
                                                             const models::ServerDefinition& definition) {
    auto found = free_ports(1 + definition.ports.size());
    if (!found)
        return std::unexpected(
            StartError{.kind = StartError::Kind::NoFreePorts, .detail = found.error().message()});
    const std::uint16_t port = found->ports[0];
    NamedPorts ports;
    for (std::size_t i = 0; i < definition.ports.size(); ++i)
        ports.emplace_back(definition.ports[i], found->ports[i + 1]);

    const bool sandboxed = sandbox_.has_value() && !definition.service;
    const bool in_main = std::holds_alternative<Workspace::Main>(workspace.value);
    // A task's service runs only from the copy its start made, never from the worktree itself.
    if (definition.service && !in_main) {
        auto copy = service_copies_.find(workspace);
        if (copy == service_copies_.end() || copy->second.dir != dir)
            return std::unexpected(StartError{.kind = StartError::Kind::CannotRun,
                                              .name = definition.command,
                                              .detail = "a task's service runs only from the board's copy of "
                                                        "its worktree"});
    }
    models::EnvList env = server_variables(project, in_main, port, ports);

    process::Command command;
    std::shared_ptr<void> bridges;
    if (sandboxed) {
        std::vector<std::string> arguments = {"-c", std::string(WRAPPER_SCRIPT), "sh", definition.command};
        arguments.insert(arguments.end(), definition.args.begin(), definition.args.end());
        // A server runs the worktree's code: it gets a network of its own, reaching out only through
        // the proxy and the bridges to the project's local ports, and its own ports are led out to
        // listeners of the board's on the ports it was given.
        auto led = lead_out(dir, std::move(*found));
        if (!led)
            return std::unexpected(
                StartError{.kind = StartError::Kind::NoFreePorts, .detail = std::move(led.error())});
        auto mounts = sandbox::Mounts::writable_at(dir);
        // The main checkout's servers hold the secrets: only the hosts the user allowed, none built in.
        if (in_main && !project.secrets.empty())
            mounts.with_only_network(project.allowed_hosts);
        else
            mounts.with_network(project.allowed_hosts);
        mounts.serving(led->ports, led->folder);
        // Only a place for the server's command to use; nothing here reads it.
        auto pidfile = sandbox::seatbelt::private_tmp(dir) / (definition.name + ".pid");
        // The variables reach only the server inside, never the sandbox program outside.
        mounts.env.emplace_back("PIDFILE", pidfile.string());
        mounts.env.insert(mounts.env.end(), env.begin(), env.end());
        auto wrapped = sandbox_->wrap(mounts, "sh", arguments, sandbox::Egress::process());
        bridges = std::move(led->forwarders);
        command = sandbox::confined_command(wrapped);
        command.held = std::move(wrapped.held);
        // A session of its own, which is also a group of its own: no controlling terminal inside.
        command.new_session = true;
    } else {
        command = process::Command::make(definition.command, definition.args);
        command.dies_with_program = true;
        for (const auto& [name, value] : env) command.set(name, value);
    }
    command.in(dir);

    auto cannot_run = [&](std::string why) {
        return std::unexpected(StartError{
            .kind = StartError::Kind::CannotRun, .name = definition.command, .detail = std::move(why)});
    };
    if (sandboxed)
        if (auto missing = not_runnable(definition.command, dir, env)) return cannot_run(missing->message());
    // A server outside the sandbox binds its ports itself: they are let go only as it starts.
    if (!sandboxed) let_go(*found);
    auto kept =
        spawn_kept(std::move(command), {process::Stdio::Pipe, process::Stdio::Pipe, process::Stdio::Pipe});
    if (!kept) return cannot_run(std::move(kept.error()));
    process::Child& child = kept->child;
    const pid_t pid = child.pid();

    ServerSpan span{.server = definition.name, .service = definition.service, .dir = dir};
    telemetry::info(LOG_TARGET, "server starting",
                    {{"server", span.server},
                     {"service", span.service},
                     {"dir", span.dir.string()},
                     {"program", definition.command},
                     {"sandboxed", sandboxed},
                     {"port", port}});
    auto shared = std::make_shared<Shared>(std::move(span), Clock::now(), project.secrets);

    // A thread the system refuses leaves the child in this scope (or in the refused thread's arguments),
    // and dropping it there ends its process group: nothing half-watched keeps running.
    try {
        const auto* ready_text = definition.ready.get_if<models::Readiness::Output>();
        std::optional<std::string> text =
            ready_text ? std::optional<std::string>(ready_text->text) : std::nullopt;
        auto done = std::make_shared<OutputChannel>(2);
        std::thread(follow_output, std::move(child.output()), text, shared, OutputSender(done)).detach();
        std::thread(follow_output, std::move(child.error()), text, shared, OutputSender(done)).detach();
        if (const auto* http = definition.ready.get_if<models::Readiness::Http>()) {
            std::thread(probe_http, shared, port, http->path, limits_.http_read).detach();
        } else if (const auto* probe = definition.ready.get_if<models::Readiness::Command>()) {
            std::thread(probe_command, shared, probe->command, probe->args, dir, env, limits_.command_run)
                .detach();
        }
        std::thread(watch_exit, std::move(child), shared, done, limits_.output_settle).detach();
    } catch (const std::system_error& refused) {
        return cannot_run(refused.code().message());
    }

    // What takes the services down again is given what they were.
    if (definition.service && !in_main) service_copies_[workspace].variables = env;

    std::string url = "http://127.0.0.1:" + std::to_string(port);
    const auto* http = definition.ready.get_if<models::Readiness::Http>();
    url += http ? http->path : "/";

    return Running{.keep_alive = std::move(kept->keep_alive),
                   .bridges = std::move(bridges),
                   .name = definition.name,
                   .ports = std::move(ports),
                   .url = std::move(url),
                   .shared = std::move(shared),
                   .pid = pid,
                   .port = port,
                   .sandboxed = sandboxed,
                   .service = definition.service,
                   .grace = definition.service ? limits_.service_grace : limits_.server_grace};
}

}  // namespace tolvane::preview::servers
