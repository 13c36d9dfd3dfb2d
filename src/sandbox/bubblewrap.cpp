#include "sandbox/bubblewrap.hpp"

#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/removed_at_exit.hpp"
#include "process/process.hpp"
#include "proxy/port_bridges.hpp"
#include "sandbox/egress.hpp"
#include "sandbox/environment.hpp"
#include "sandbox/hiding.hpp"
#include "sandbox/relay.hpp"
#include "sandbox/seatbelt.hpp"
#include "sandbox/syscall_filter.hpp"
#include "write_whole.hpp"

namespace tolvane::sandbox::bubblewrap {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

void push(std::vector<std::string>& list, std::string_view option, const fs::path& source,
          const fs::path& dest) {
    list.emplace_back(option);
    list.push_back(source.native());
    list.push_back(dest.native());
}

// /dev/null reached through the folder that holds `path` ("/run/app/s.sock" gives
// "/run/app/../../dev/null"): there only while that folder is. `path` is resolved, so no link turns the
// climb elsewhere.
fs::path null_through_folder(const fs::path& path) {
    fs::path folder = path.parent_path();
    std::string climb;
    for (const auto& part : folder.relative_path()) {
        (void)part;
        climb += "../";
    }
    return folder / (climb + "dev/null");
}

// The hidden paths that exist, resolved, without repeats or paths inside another hidden one (whose empty
// folder already covers them), in their order.
std::vector<fs::path> hidden_paths(const Mounts& mounts, const std::vector<fs::path>& denied) {
    std::vector<fs::path> candidates;
    if (mounts.hidden_home) candidates.push_back(seatbelt::real(mounts.hidden_home->home));
    for (const auto& path : denied) candidates.push_back(seatbelt::real(path));
    std::erase_if(candidates, [](const fs::path& path) { return !present(path); });

    std::vector<fs::path> kept;
    for (size_t i = 0; i < candidates.size(); ++i) {
        bool covered = false;
        for (size_t j = 0; j < candidates.size() && !covered; ++j) {
            if (i == j) continue;
            bool inside = within(candidates[i], candidates[j]);
            bool same = inside && within(candidates[j], candidates[i]);
            covered = same ? j < i : inside;
        }
        if (!covered) kept.push_back(candidates[i]);
    }
    return kept;
}

// Whether the file system of `folder` can hold an overlay's upper layer: an overlay can't.
bool holds_layers(const fs::path& folder) {
    constexpr decltype(statfs::f_type) OVERLAY_MAGIC = 0x794c7630;
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return false;
    return info.f_type != OVERLAY_MAGIC;
}

// Writes `text` as the file `file`, only the user may read it; false when it can't. Only a wrap's own
// folder holds such files, for no longer than its sandbox takes to start: nothing to sync.
bool write_private(const fs::path& file, const std::string& text) {
    return write_whole(file, text, {.durable = false, .mode = 0600}).has_value();
}

// A wrap's files are needed only while bubblewrap sets the sandbox up: a mount stays when its source
// goes. Those of wraps older than this are gone with their sandboxes' starts, or never started.
constexpr auto WRAP_FILES_KEPT = std::chrono::minutes(10);

// A folder of this wrap's own among the cache layers, for the files it shows in the sandbox: no other
// wrap writes or renames anything there, so sandboxes started at once never see each other's. Earlier
// wraps' folders go first.
std::optional<fs::path> own_wrap_folder() {
    fs::path wraps = wraps_folder();
    std::error_code error;
    fs::create_directories(wraps, error);
    fs::permissions(layers_root(), fs::perms::owner_all, error);
    auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(wraps, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        auto when = fs::last_write_time(it->path(), ignored);
        if (!ignored && now - when > WRAP_FILES_KEPT) {
            fs::remove_all(it->path(), ignored);
            keep_at_exit(it->path());
        }
    }
    std::string name = (wraps / "wrap-XXXXXX").native();
    if (::mkdtemp(name.data()) == nullptr) return std::nullopt;
    // It goes with the process too, though the process's last sandboxes may still run: one set up
    // keeps its mounts, and one still setting up as the process ends fails to start.
    remove_at_exit(name);
    return fs::path(name);
}

}  // namespace

fs::path wraps_folder() {
    return layers_root() / "wraps";
}

Concealed concealed_for(const Mounts& mounts) {
    Concealed concealed{.sockets = machine_sockets(), .git_config = std::nullopt};
    if (::geteuid() == 0) concealed.machine = HiddenMachine::of_root();
    auto folder = own_wrap_folder();
    // Without a folder of its own the wrap shows /dev/null in place of every file it conceals.
    if (folder && write_private(*folder / "empty", "")) concealed.empty = *folder / "empty";
    fs::path empty = concealed.empty.value_or("/dev/null");
    if (folder && mounts.hidden_home) {
        fs::path kept = *folder / "gitconfig";
        if (write_private(kept, users_kept_git_configuration())) concealed.git_config = std::move(kept);
    }
    // The repositories the board set up where the program works and reads; what the program may write
    // it may have planted, and only its working folder's own repository is looked at there.
    std::vector<fs::path> writable;
    for (const auto* paths : {&mounts.writable, &mounts.caches})
        for (const auto& path : *paths) writable.push_back(seatbelt::real(path));
    std::vector<fs::path> folders = {mounts.dir};
    for (const auto& path : mounts.readable) {
        fs::path real = seatbelt::real(path);
        if (std::none_of(writable.begin(), writable.end(),
                         [&](const fs::path& base) { return within(real, base); }))
            folders.push_back(real);
    }
    auto found = repository_configurations(folders, writable);
    std::size_t made = 0;
    for (auto& config : found.files) {
        fs::path copy;
        if (folder) {
            copy = *folder / ("repository-config-" + std::to_string(made++));
            // A configuration that can't be copied reads as empty rather than as it is.
            if (!write_private(copy, concealed_repository_text(config.text, *folder))) copy = empty;
        } else {
            copy = empty;
        }
        concealed.repository_configs.emplace_back(std::move(copy), std::move(config.file));
    }
    // Where the walk ended at its bound, the submodules' folders show empty, configurations and all.
    std::error_code error;
    if (!found.incomplete.empty() && folder && fs::create_directory(*folder / "none", error)) {
        for (const auto& common : found.incomplete)
            concealed.emptied.emplace_back(*folder / "none", common / "modules");
    }
    return concealed;
}

std::vector<fs::path> board_temporaries() {
    std::vector<fs::path> folders = {seatbelt::user_temporary()};
    std::error_code error;
    fs::path standard = fs::temp_directory_path(error);
    if (!error) folders.push_back(seatbelt::real(standard));
    // Hiding the root would hide everything; the temporary folder is never that on a sane machine.
    std::erase_if(folders, [](const fs::path& path) { return path == path.root_path(); });
    if (folders.size() == 2 && folders[0] == folders[1]) folders.pop_back();
    return folders;
}

std::vector<std::string> user_options(bool nested_user_namespaces) {
    // Bubblewrap makes the user namespace for an ordinary user anyway, but refuses to disable nested
    // ones unless asked for it by name.
    std::vector<std::string> list = {"--unshare-user"};
    if (!nested_user_namespaces) list.emplace_back("--disable-userns");
    if (::geteuid() == 0)
        for (std::string_view option : {"--uid", "65534", "--gid", "65534"}) list.emplace_back(option);
    return list;
}

std::vector<fs::path> machine_denied() {
    std::vector<fs::path> denied = socket_folders();
    if (::geteuid() == 0)
        for (auto& path : root_only_paths()) denied.push_back(std::move(path));
    return denied;
}

std::string port_socket(std::uint16_t port) {
    return proxy::port_socket(RelayPlaces{}.port_sockets, port).string();
}

bool lost_hidden_socket(const std::vector<std::string>& arguments, std::string_view failure) {
    // "bwrap: Can't create file {path}: {the system's reason}", with "at " before the path in some
    // versions.
    constexpr std::string_view MARK = "bwrap: Can't create file ";
    auto at = failure.find(MARK);
    if (at == std::string_view::npos) return false;
    std::string_view rest = failure.substr(at + MARK.size());
    if (rest.starts_with("at /")) rest.remove_prefix(3);
    rest = rest.substr(0, rest.find('\n'));
    // The reason holds no colon.
    auto colon = rest.rfind(": ");
    if (colon == std::string_view::npos) return false;
    std::string_view path = rest.substr(0, colon);
    const auto& words = arguments;
    bool covered = false;
    for (std::size_t i = 0; i + 2 < words.size() && !covered; ++i)
        covered = words[i] == "--ro-bind-try" && words[i + 2] == path && words[i + 1].ends_with("dev/null");
    if (!covered) return false;
    std::error_code error;
    return !fs::exists(fs::symlink_status(fs::path(path), error));
}

std::expected<Sandbox, SandboxError> find() {
    return find_at(PROGRAM_PATH);
}

std::expected<Sandbox, SandboxError> find_at(const fs::path& program) {
    std::error_code error;
    if (!fs::is_regular_file(program, error))
        return std::unexpected(SandboxError::missing(Backend::Bubblewrap, program));
    return Sandbox{.backend = Backend::Bubblewrap, .program = program, .hidden = {}, .relay = {}};
}

std::vector<std::string> options(const Mounts& mounts, const std::vector<fs::path>& temporaries,
                                 const std::vector<fs::path>& denied, const std::optional<RelayMounts>& relay,
                                 const Concealed& concealed) {
    // Same-user shared memory and message queues of the host stay out of reach. Everything inside dies
    // with the program that started it, even killed: no agent or server goes on in a worktree after
    // the board has gone. The kernel ties that to the starting thread, so confined programs are started
    // from the program's lasting one (`dies_with_program`).
    std::vector<std::string> list = {"--unshare-pid", "--unshare-ipc"};
    if (mounts.network) list.push_back("--unshare-net");
    list.emplace_back("--die-with-parent");
    // Started by root, the program would otherwise keep every capability: unmount the hidden folders,
    // remount binds writable, enter other namespaces. Without them root inside is no stronger than a user.
    list.emplace_back("--cap-drop");
    list.emplace_back("ALL");
    // Started by root, the program is root to the file system: of the machine it gets the system folders
    // only, and everything it sees beyond them is mounted on top by name. Elsewhere the whole tree,
    // read-only, as the user sees it.
    if (concealed.machine) {
        for (std::string_view name : SYSTEM_FOLDERS) {
            if (name == "dev" || name == "proc") continue;
            fs::path path = fs::path("/") / name;
            std::error_code error;
            auto status = fs::symlink_status(path, error);
            if (error) continue;
            if (fs::is_symlink(status)) {
                fs::path target = fs::read_symlink(path, error);
                if (error) continue;
                push(list, "--symlink", target, path);
            } else if (fs::is_directory(status)) {
                push(list, "--ro-bind", path, path);
            }
        }
    } else {
        push(list, "--ro-bind", "/", "/");
    }
    for (std::string_view option : {"--dev", "/dev", "--proc", "/proc"}) list.emplace_back(option);
    // The kernel's tunables are the host's whoever writes them; uid 0 may write them even without
    // capabilities.
    for (std::string_view tunable : {"/proc/sys", "/proc/sysrq-trigger", "/proc/fs"}) {
        list.emplace_back("--ro-bind-try");
        list.emplace_back(tunable);
        list.emplace_back(tunable);
    }

    // Every later mount's destination, to tell which hidden folders stay on top and can be made
    // read-only once everything inside them is mounted.
    std::vector<fs::path> later;
    // A hidden file reads as an empty one. /dev/null would do only where devices may be opened, which
    // they can't on bubblewrap's binds: a program reading it would be refused, and git fails on a
    // configuration it can't read.
    const fs::path empty = concealed.empty.value_or("/dev/null");

    auto bind = [&](std::string_view option, const fs::path& source, const fs::path& dest) {
        push(list, option, source, dest);
        later.push_back(dest);
    };
    // What programs need of the machine beyond the system folders comes first, so that the wrap's own
    // hidden paths still win over it. A hidden path beyond the system folders that nothing bound back
    // meets isn't there to hide.
    std::vector<fs::path> machine_kept;
    if (concealed.machine)
        for (const auto& path : concealed.machine->readable) {
            bind("--ro-bind-try", path, path);
            machine_kept.push_back(path);
        }
    auto hidden = hidden_paths(mounts, denied);
    if (concealed.machine)
        std::erase_if(hidden, [&](const fs::path& path) {
            bool met = std::any_of(machine_kept.begin(), machine_kept.end(), [&](const fs::path& kept) {
                return within(path, kept) || within(kept, path);
            });
            return outside_system_folders(path) && !met;
        });
    for (const auto& path : hidden) {
        if (is_folder(path)) {
            list.push_back("--tmpfs");
            list.push_back(path.native());
        } else {
            push(list, "--ro-bind", empty, path);
        }
    }
    // Whether `path` is out of sight once every mount is made: hidden, or beyond the system folders of a
    // machine shown only in part, and not bound back over.
    auto hidden_away = [&](const fs::path& path) {
        bool gone =
            (concealed.machine && outside_system_folders(path)) ||
            std::any_of(hidden.begin(), hidden.end(), [&](const fs::path& h) { return within(path, h); });
        return gone && std::none_of(later.begin(), later.end(),
                                    [&](const fs::path& dest) { return within(path, dest); });
    };

    if (mounts.hidden_home)
        for (const auto& path : mounts.hidden_home->readable) {
            auto real = seatbelt::real(path);
            bind("--ro-bind-try", real, real);
        }
    for (const auto& path : mounts.readable) {
        auto real = seatbelt::real(path);
        bind("--ro-bind-try", real, real);
    }
    for (const auto* paths : {&mounts.writable, &temporaries})
        for (const auto& path : *paths) {
            auto real = seatbelt::real(path);
            bind("--bind-try", real, real);
        }
    // Each cache through a layer of the program's own: the user's files show through, and what the
    // program writes, new files and changed ones alike, stays in its layer.
    const fs::path layers = mounts.layers ? *mounts.layers : layers_folder(mounts.dir);
    for (const auto& path : mounts.caches) {
        auto real = seatbelt::real(path);
        if (!is_folder(real)) continue;
        list.emplace_back("--overlay-src");
        list.push_back(real.native());
        if (!mounts.passing_layers && holds_layers(layers)) {
            auto [upper, work] = cache_layer(layers, real);
            list.emplace_back("--overlay");
            list.push_back(upper.native());
            list.push_back(work.native());
        } else {
            // Where the layers can't be kept (a temporary folder that is itself an overlay, as in many
            // containers, or every kept one in use), the program's writes last as long as it runs.
            list.emplace_back("--tmp-overlay");
        }
        list.push_back(real.native());
        later.push_back(real);
    }
    // Its own `.git` only: one the program put there as a link would open whatever it names.
    for (const auto& path : mounts.writable)
        if (is_folder(path)) {
            auto git = seatbelt::real(path) / ".git";
            std::error_code error;
            if (!fs::is_symlink(git, error)) bind("--ro-bind-try", git, git);
        }

    // What the user's own shells and tools run later stays as it is, even inside a writable cache.
    auto writable_real = [&] {
        std::vector<fs::path> real;
        for (const auto* paths : {&mounts.writable, &temporaries, &mounts.caches})
            for (const auto& path : *paths) real.push_back(seatbelt::real(path));
        return real;
    }();
    auto inside_any = [](const fs::path& path, const std::vector<fs::path>& bases) {
        return std::any_of(bases.begin(), bases.end(),
                           [&](const fs::path& base) { return within(path, base); });
    };
    for (const auto& path : cache_programs())
        if (inside_any(path, writable_real)) bind("--ro-bind", path, path);

    // Credential stores read as empty files wherever they would otherwise be visible.
    for (const auto& path : credential_files())
        if (!hidden_away(path)) bind("--ro-bind", empty, path);
    // The user's git configuration shows only what git needs to commit and show files; tokens in its
    // headers, credential helpers and programs it names stay outside.
    if (mounts.hidden_home && concealed.git_config) {
        fs::path home = seatbelt::real(mounts.hidden_home->home);
        // A configuration that is a link shows at its target too.
        for (const fs::path& user : seatbelt::user_git_configurations(*mounts.hidden_home))
            if (present(user)) bind("--ro-bind", empty, seatbelt::real(user));
        bind("--ro-bind", *concealed.git_config, home / ".gitconfig");
    }
    // The repositories' own configurations show without their credentials: a token in a remote's URL,
    // an extra header, a credential helper.
    for (const auto& [copy, real] : concealed.repository_configs) bind("--ro-bind", copy, real);
    for (const auto& [none, folder] : concealed.emptied) bind("--ro-bind-try", none, folder);
    // The machine's sockets outside what the program may write: the session bus, a display, agents and
    // daemons, other programs' listeners. Connecting needs no more than seeing the socket, and a
    // read-only view doesn't stop it.
    std::vector<fs::path> own_folders;
    for (const auto& path : mounts.writable) own_folders.push_back(seatbelt::real(path));
    // A socket may go with its folder between the listing and the sandbox's start (a finished program's
    // temporary folder): bubblewrap would have to make the folder again on the read-only root, and fail
    // the start. Its empty file comes through that folder, so bubblewrap skips a socket whose folder has
    // gone, which nothing can reach any more.
    for (const auto& path : concealed.sockets) {
        if (inside_any(path, own_folders) || hidden_away(path)) continue;
        bind("--ro-bind-try", null_through_folder(path), path);
    }

    if (relay) {
        bind("--ro-bind-try", relay->program, relay->program);
        bind("--ro-bind-try", relay->reach.proxy_socket, fs::path(INSIDE_PROXY_SOCKET));
        if (mounts.bridge) bind("--ro-bind-try", mounts.bridge->socket, fs::path(INSIDE_TOOLS_SOCKET));
        for (const auto& [port, socket] : relay->reach.ports)
            bind("--ro-bind-try", socket, port_socket(port));
        // The relay makes the served ports' sockets here, where the board's listeners lead.
        if (!mounts.served.empty() && mounts.served_folder)
            bind("--bind", *mounts.served_folder, fs::path(INSIDE_SERVED_FOLDER));
    }

    for (const auto& path : hidden) {
        if (!is_folder(path)) continue;
        bool covered =
            std::any_of(later.begin(), later.end(), [&](const fs::path& dest) { return within(path, dest); });
        if (covered) continue;
        list.push_back("--remount-ro");
        list.push_back(path.native());
    }
    // The root made for the program holds only the folders made for its mounts, and nothing the program
    // writes.
    if (concealed.machine) {
        list.push_back("--remount-ro");
        list.push_back("/");
    }
    return list;
}

WrappedCommand wrap_through(const Sandbox& sandbox, const Mounts& mounts, const fs::path& program,
                            const std::vector<std::string>& arguments, const std::optional<Reach>& reach,
                            bool nested_user_namespaces) {
    fs::path private_folder = seatbelt::private_tmp(mounts.dir);
    // Of the temporary folders only the program's own: the board's holds other tasks' private folders,
    // every proxy's and tool bridge's listener, the relay's sockets and a login renewal's files.
    std::vector<fs::path> temporaries = {private_folder};
    std::vector<fs::path> denied = seatbelt::shared_temporary();
    for (auto& path : board_temporaries()) denied.push_back(std::move(path));
    denied.insert(denied.end(), sandbox.hidden.begin(), sandbox.hidden.end());
    for (auto& path : machine_denied()) denied.push_back(std::move(path));
    // Every program's cache layers, the user's git configuration as kept, out of sight.
    denied.push_back(layers_root());
    // Sockets outside the network namespace stay reachable through the file system: a program kept off
    // the network gets none of the service sockets under /run (the session bus, container daemons).
    if (mounts.network) denied.push_back(seatbelt::real("/run"));

    std::optional<RelayMounts> relay;
    if (mounts.network && reach && sandbox.relay && present(*sandbox.relay)) {
        relay = RelayMounts{.program = *sandbox.relay, .reach = *reach};
        // The tool bridge reaches the agent at its own port, as a bridged port, and at the relay's
        // fixed tool port.
        if (mounts.bridge) relay->reach.ports.emplace_back(mounts.bridge->port, mounts.bridge->socket);
        auto& ports = relay->reach.ports;
        std::vector<std::pair<std::uint16_t, fs::path>> unique;
        for (auto& entry : ports)
            if (std::none_of(unique.begin(), unique.end(),
                             [&](const auto& u) { return u.first == entry.first; }))
                unique.push_back(std::move(entry));
        ports = std::move(unique);
    }

    WrappedCommand command{.program = sandbox.program, .arguments = user_options(nested_user_namespaces)};
    // The caches' layers are this sandbox's alone for as long as it runs.
    std::optional<Mounts> layered;
    if (!mounts.caches.empty() && !mounts.passing_layers) {
        layered = mounts;
        if (auto taken = take_layers(mounts.layers ? *mounts.layers : layers_folder(mounts.dir))) {
            layered->layers = std::move(taken->folder);
            command.held = std::move(taken->lock);
        } else {
            layered->passing_layers = true;
        }
    }
    auto& list = command.arguments;
    for (auto& option :
         options(layered ? *layered : mounts, temporaries, denied, relay, concealed_for(mounts)))
        list.push_back(std::move(option));
    list.push_back("--");
    list.push_back("/bin/sh");
    list.push_back("-c");
    list.push_back(std::string(INSIDE_START_SCRIPT));
    list.push_back(mounts.dir.native());
    // The mounts' variables reach only the program inside: on the starting process they would be the
    // environment of the shell and bubblewrap outside too, where a loader variable runs code unconfined.
    carry_inside(mounts, command);
    // The relay sets the proxy variables itself, naming its own listener inside.
    Mounts without_env = mounts;
    without_env.env.clear();
    for (auto& entry :
         seatbelt::environment(without_env, process::lossy_text(private_folder.native()), std::nullopt))
        list.push_back(std::move(entry));
    if (relay) {
        list.push_back(relay->program.native());
        list.emplace_back(RELAY_WORD);
        list.emplace_back(INSIDE_PROXY_SOCKET);
        if (mounts.bridge) {
            list.push_back("--tools");
            list.emplace_back(INSIDE_TOOLS_SOCKET);
        }
        for (const auto& [port, socket] : relay->reach.ports) {
            list.push_back("--port");
            list.push_back(std::to_string(port));
        }
        if (mounts.served_folder)
            for (auto port : mounts.served) {
                list.push_back("--serve");
                list.push_back(std::to_string(port));
            }
        list.push_back("--");
    }
    list.push_back(program.native());
    list.insert(list.end(), arguments.begin(), arguments.end());
    auto filtered = syscall_filter::with_filter(command.program, std::move(command.arguments));
    command.program = std::move(filtered.program);
    command.arguments = std::move(filtered.arguments);
    return command;
}

WrappedCommand wrap(const Sandbox& sandbox, const Mounts& mounts, const fs::path& program,
                    const std::vector<std::string>& arguments, const std::optional<Egress>& egress,
                    bool nested_user_namespaces) {
    std::optional<Reach> reach;
    if (mounts.network && egress)
        if (auto proxy = egress->proxy_for(mounts))
            reach = Reach{.proxy_socket = proxy->socket, .ports = egress->bridged_ports(mounts)};
    return wrap_through(sandbox, mounts, program, arguments, reach, nested_user_namespaces);
}

}  // namespace tolvane::sandbox::bubblewrap
