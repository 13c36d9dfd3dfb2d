/*
 * Keeps the records of running servers by workspace, reports their states, waits for them and
 * stops them. A stop first moves records out of the map under the host's lock, then signals and
 * waits with the lock released, so a slow server holds up no other caller. Waiting polls snapshots
 * of the statuses until the named servers are ready, one has ended or time runs out. Copies of
 * worktrees that services run from are removed after their servers have stopped. Which changed
 * files services may run is kept apart, under a lock of its own that related hosts share.
 */
#include "preview/servers/host.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "read_whole.hpp"
#include "sandbox/mounts.hpp"
#include "telemetry.hpp"

namespace tolvane::preview::servers {

namespace {

using Clock = std::chrono::steady_clock;

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

std::string StartError::text() const {
    switch (kind) {
        case Kind::NoWorktree:
            return "the task has no worktree to run servers in";
        case Kind::NoSuchServer:
            return "the project has no server called " + name;
        case Kind::NoFreePorts:
            return "can't find free ports: " + detail;
        case Kind::CannotRun:
            return "can't run `" + name + "`: " + detail;
        case Kind::EndedBeforeReady:
            return "server " + name + " " + detail + " before it was ready:\n" + output;
        case Kind::NotReady:
            return "not ready after " + std::to_string(seconds) + "s: " + joined(waiting);
        case Kind::FilesNotAllowed:
            return "the services wait for the user: starting them runs the files that differ from the main "
                   "branch as they are, outside the sandbox: " +
                   named_files(waiting);
        case Kind::CannotCopy:
            return "can't copy the worktree for the services: " + detail;
    }
    // Each kind returns above, so only a value outside the enum gets here. Leaving out a default
    // case lets the compiler warn about a kind added without its text.
    return {};
}

void ServerHost::allow_service_files(const Workspace& workspace, std::string fingerprint) {
    std::lock_guard guard(service_files_->lock);
    service_files_->allowed[workspace] = std::move(fingerprint);
}

std::optional<ChangedFiles> ServerHost::refused_service_files(const Workspace& workspace) const {
    std::lock_guard guard(service_files_->lock);
    auto found = service_files_->refused.find(workspace);
    if (found == service_files_->refused.end()) return std::nullopt;
    // Returned as a copy, because another start may replace or erase the entry once the lock is
    // released.
    return found->second;
}

bool ServerHost::service_files_allowed(const Workspace& workspace, const ChangedFiles& changed) {
    std::lock_guard guard(service_files_->lock);
    auto& files = *service_files_;
    auto allowed = files.allowed.find(workspace);
    // An allowance covers one exact state of the files: allowed at fingerprint "a1", a start with
    // "b2" is refused until "b2" is allowed in turn. With no changed files no allowance is needed.
    if (changed.files.empty() || (allowed != files.allowed.end() && allowed->second == changed.fingerprint)) {
        files.refused.erase(workspace);
        return true;
    }
    files.refused[workspace] = changed;
    return false;
}

std::optional<std::string> ready_description(const ServerStatus& status) {
    if (!status.state.is_ready()) return std::nullopt;
    if (status.service) return status.name + ", a service, is ready on port " + std::to_string(status.port);
    return status.name + " is ready at " + status.url;
}

std::vector<std::string> ready_descriptions(std::span<const ServerStatus> statuses) {
    std::vector<std::string> lines;
    for (const auto& status : statuses)
        if (auto line = ready_description(status)) lines.push_back(std::move(*line));
    return lines;
}

// ---- One server.

ServerStatus Running::status() const {
    // The state and output change while the server runs, so both are read under one lock and the
    // snapshot agrees with itself. `ProcessHost::statuses` calls this with the host's lock held,
    // so code holding a server's lock must not then take the host's.
    std::lock_guard guard(shared->lock);
    return ServerStatus{.name = name,
                        .ports = ports,
                        .url = url,
                        .output = shared->shown_output(),
                        .state = shared->state,
                        .output_bytes = shared->output_bytes,
                        .port = port,
                        .service = service};
}

namespace {

// Whether the process is one of bubblewrap's own (the one outside or the one that leads the namespace).
bool is_sandbox_process(pid_t pid) {
    // The kernel ends this name with a newline, so the comparison includes it. A process whose
    // name can't be read counts as not bubblewrap's and still gets the signal.
    auto name = read_whole("/proc/" + std::to_string(pid) + "/comm");
    return name && *name == "bwrap\n";
}

}  // namespace

bool Running::exited() const {
    std::lock_guard guard(shared->lock);
    return shared->state.is_exited();
}

void Running::stop() const {
    if (exited()) return;
    telemetry::info(LOG_TARGET, "server stopping", {{"server", name}, {"service", service}});
    if (sandboxed) {
        // The wrapper ignores the terminate signal and ends once everything below it has. Bubblewrap's
        // own processes are left alone: one that ends takes everything inside with it at once (it makes
        // them die with it), before the server's own handler has run.
        for (pid_t below : descendants(pid))
            if (!is_sandbox_process(below)) ::kill(below, SIGTERM);
    } else {
        ::kill(-pid, SIGTERM);
    }
    // Whether the server has ended is learnt from its shared state, which this loop only reads, so
    // something else has to record the exit meanwhile. The sleep is cut to the time left: with 30
    // ms of grace remaining it lasts 30 ms, not a full poll.
    auto deadline = Clock::now() + grace;
    while (!exited()) {
        auto now = Clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(std::min<Duration>(STOP_POLL, deadline - now));
    }
    // Asked once more, since the server may have ended during the last sleep and then needs no
    // kill.
    if (!exited()) ::kill(-pid, SIGKILL);
}

// ---- The host.

std::shared_ptr<ServerHost> ServerHost::make(std::optional<sandbox::Sandbox> sandbox, Limits limits,
                                             std::filesystem::path copies) {
    return std::make_shared<ProcessHost>(std::move(sandbox), limits, std::move(copies));
}

std::vector<ServerStatus> ServerHost::ready_services(const models::TaskId& task) const {
    std::vector<ServerStatus> ready;
    for (auto& status : statuses(Workspace::task(task)))
        if (status.service && status.state.is_ready()) ready.push_back(std::move(status));
    return ready;
}

ServerHost::Statuses ServerHost::wait_ready(const Workspace& workspace, Duration timeout) const {
    std::vector<std::string> names;
    // The names are taken once, here, so servers started during the wait aren't waited for.
    for (const auto& status : statuses(workspace)) names.push_back(status.name);
    return wait_ready_for(workspace, names, timeout);
}

namespace {

// A folder of copies per host: hosts of one process, and of processes sharing the folder, never meet.
// Folders of processes that are gone are removed.
std::filesystem::path own_copies(const std::filesystem::path& given) {
    namespace fs = std::filesystem;
    // Numbers the hosts within this process; the process id in the folder's name keeps different
    // processes apart.
    static std::atomic<std::uint64_t> hosts{0};
    fs::path root = given.empty() ? sandbox::layers_root() / "services" : given;
    std::error_code error;
    // A root that doesn't exist yet sets the error instead of throwing, and the loop is skipped.
    for (auto it = fs::directory_iterator(root, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        std::string name = it->path().filename().string();
        // Reads the leading digits only: "4711-2" gives 4711. A name that doesn't start with a
        // number gives 0, and its folder is left alone.
        pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
        std::error_code ignored;
        // Signal 0 delivers nothing and only tests for the process. The errno check matters
        // because the call also fails with EPERM for a live process of another user, whose copies
        // must stay.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(it->path(), ignored);
    }
    // For process 4711 the first host gets "4711-0" and the next "4711-1". Only the path is made
    // here, not the folder.
    return root / (std::to_string(::getpid()) + "-" + std::to_string(hosts.fetch_add(1)));
}

}  // namespace

// `copies_` is computed from `copies_given_`, so that member has to stay declared before it in the
// class.
ProcessHost::ProcessHost(std::optional<sandbox::Sandbox> sandbox, Limits limits, std::filesystem::path copies)
    : sandbox_(std::move(sandbox)),
      limits_(limits),
      copies_given_(std::move(copies)),
      copies_(own_copies(copies_given_)) {}

ProcessHost::~ProcessHost() {
    // Servers stop before the folder goes, since services run from the copies in it. This removes
    // the copies of all workspaces at once, without going through `drop_copy`.
    stop_all();
    std::error_code ignored;
    std::filesystem::remove_all(copies_, ignored);
}

std::shared_ptr<ServerHost> ProcessHost::another() const {
    // Passes on the folder as it was given, not this host's own. The new host's copies then lie
    // beside this one's, where this host's destructor doesn't remove them.
    auto host = std::make_shared<ProcessHost>(sandbox_, limits_, copies_given_);
    // The same object, not a copy of it: what the user allows through one host counts in the
    // other.
    host->service_files_ = service_files_;
    return host;
}

std::vector<ServerStatus> ProcessHost::statuses(const Workspace& workspace) const {
    std::lock_guard guard(lock_);
    std::vector<ServerStatus> found;
    auto entry = servers_.find(workspace);
    if (entry == servers_.end()) return found;
    for (const auto& running : entry->second) found.push_back(running.status());
    return found;
}

bool ProcessHost::stopped_all() const {
    return stopped_.load(std::memory_order_seq_cst);
}

ServerHost::Statuses ProcessHost::wait_ready_for(const Workspace& workspace,
                                                 std::span<const std::string> names, Duration timeout) const {
    auto deadline = Clock::now() + timeout;
    while (true) {
        std::vector<ServerStatus> kept;
        // Fetched afresh each round. A server stopped and taken out meanwhile drops out of the
        // wait, and if none of the names is left the result is an empty list, not an error.
        for (auto& status : statuses(workspace))
            if (std::find(names.begin(), names.end(), status.name) != names.end())
                kept.push_back(std::move(status));
        // Ended servers are looked for first, so one that failed is reported at once even while
        // others are still starting.
        for (const auto& status : kept)
            if (status.state.is_exited())
                return std::unexpected(StartError{.kind = StartError::Kind::EndedBeforeReady,
                                                  .name = status.name,
                                                  .detail = status.state.how,
                                                  .output = output_tail(status.output)});
        std::vector<std::string> waiting;
        for (const auto& status : kept)
            if (!status.state.is_ready()) waiting.push_back(status.name);
        if (waiting.empty()) return kept;
        auto now = Clock::now();
        // Tested after the statuses, so even a timeout of zero gets one look at them.
        if (now >= deadline) {
            // Whole seconds, rounded down: a timeout of 1500 ms is reported as 1s. A negative
            // timeout is reported as 0.
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
            telemetry::warn(LOG_TARGET, "servers not ready in time",
                            {{"waiting", joined(waiting)}, {"timeout", telemetry::duration_text(timeout)}});
            return std::unexpected(
                StartError{.kind = StartError::Kind::NotReady,
                           .seconds = static_cast<std::uint64_t>(std::max<long long>(seconds, 0)),
                           .waiting = std::move(waiting)});
        }
        std::this_thread::sleep_for(std::min<Duration>(STOP_POLL, deadline - now));
    }
}

void ProcessHost::stop(const Workspace& workspace) {
    if (stop_running(workspace)) drop_copy(workspace);
}

void ProcessHost::discard(const Workspace& workspace, bool compose) {
    // The servers go first, so that nothing of theirs is still running from the copy while the
    // compose project is taken down.
    const bool had = stop_running(workspace);
    if (compose) {
        std::optional<ServiceCopy> copy;
        {
            std::lock_guard guard(lock_);
            // Copied, not moved out: `drop_copy` still needs the record to find the folder.
            if (auto found = service_copies_.find(workspace); found != service_copies_.end())
                copy = found->second;
        }
        // The same folder, files and variables as the services had, so the same compose project.
        if (copy) (void)compose_down(copy->dir, copy->variables);
    }
    if (had) drop_copy(workspace);
}

bool ProcessHost::stop_running(const Workspace& workspace) {
    std::vector<Running> taken;
    {
        std::lock_guard guard(lock_);
        auto entry = servers_.find(workspace);
        if (entry == servers_.end()) return false;
        taken = std::move(entry->second);
        // From here on other callers see no servers in this workspace, though the processes may
        // still be ending.
        servers_.erase(entry);
    }
    for (auto& running : taken) {
        running.stop();
        // Releases this record before the next server is stopped, so listeners it was the last to
        // hold close now and not when the whole list goes.
        Running dropped = std::move(running);
    }
    return true;
}

void ProcessHost::stop_services(const Workspace& workspace) {
    std::vector<Running> taken;
    {
        std::lock_guard guard(lock_);
        auto entry = servers_.find(workspace);
        if (entry == servers_.end()) return;
        auto& list = entry->second;
        // `erase` returns the next element, so the iterator moves on by hand only when nothing was
        // taken. The other servers keep their order, and the entry stays even if its list ends up
        // empty, so a later `stop` still finds it and drops the copies.
        for (auto it = list.begin(); it != list.end();) {
            if (it->service) {
                taken.push_back(std::move(*it));
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& running : taken) running.stop();
}

void ProcessHost::drop_copy(const Workspace& workspace) {
    // The paths are collected under the lock and the folders deleted after it, because deleting a
    // large tree can be slow.
    std::vector<std::filesystem::path> dirs;
    {
        std::lock_guard guard(lock_);
        if (auto found = service_copies_.find(workspace); found != service_copies_.end()) {
            dirs.push_back(std::move(found->second.dir));
            service_copies_.erase(found);
        }
        if (auto found = asked_copies_.find(workspace); found != asked_copies_.end()) {
            dirs.push_back(std::move(found->second));
            asked_copies_.erase(found);
        }
    }
    for (const auto& dir : dirs) remove_copy(dir);
}

void ProcessHost::remove_copy(const std::filesystem::path& dir) {
    std::error_code ignored;
    // Removes the parent, so for "x/copy" all of "x" goes. A copy must therefore have a folder to
    // itself.
    std::filesystem::remove_all(dir.parent_path(), ignored);
}

void ProcessHost::stop_server(const Workspace& workspace, std::string_view name) {
    std::optional<Running> taken;
    {
        std::lock_guard guard(lock_);
        auto entry = servers_.find(workspace);
        if (entry == servers_.end()) return;
        auto& list = entry->second;
        auto found = std::find_if(list.begin(), list.end(), [&](const Running& r) { return r.name == name; });
        if (found == list.end()) return;
        taken.emplace(std::move(*found));
        list.erase(found);
    }
    taken->stop();
}

void ProcessHost::retain(const std::function<bool(const models::TaskId&)>& keep) {
    std::vector<models::TaskId> rejected;
    {
        std::lock_guard guard(lock_);
        // `keep` runs with the lock held, so it must not call back into this host. The stops come
        // after the loop because `stop` takes the same lock and erases from the map being walked.
        for (const auto& [workspace, list] : servers_)
            if (const auto* task = workspace.task_id(); task && !keep(*task)) rejected.push_back(*task);
    }
    for (const auto& task : rejected) stop(Workspace::task(task));
}

void ProcessHost::stop_all() {
    // Set before any record is taken, so whoever sees the servers vanish through a full stop can
    // already learn of it from `stopped_all`.
    stopped_.store(true, std::memory_order_release);
    std::vector<Running> taken;
    {
        std::lock_guard guard(lock_);
        for (auto& [workspace, list] : servers_)
            for (auto& running : list) taken.push_back(std::move(running));
        servers_.clear();
    }
    std::vector<std::thread> stops;
    for (auto& running : taken) {
        try {
            // The thread refers to an element of `taken`, so that vector must not change until the
            // joins below are done. Side by side, stops with 5 s and 10 s of grace take about 10 s
            // at most, not 15.
            stops.emplace_back([&running] { running.stop(); });
        } catch (const std::system_error&) {
            running.stop();  // no thread to spare: this one waits its turn
        }
    }
    for (auto& stop : stops) stop.join();
}

}  // namespace tolvane::preview::servers
