#include "sandbox/mounts.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <system_error>

#include "process/process.hpp"
#include "sandbox/hiding.hpp"
#include "sandbox/seatbelt.hpp"

namespace tolvane::sandbox {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// HOME as a folder to join names to; an empty value would make them relative to wherever the program
// happens to run, so it counts as unset.
std::optional<std::string> home_folder() {
    auto home = variable("HOME");
    if (home && home->empty()) return std::nullopt;
    return home;
}

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// A path's components as paths compare them: empty parts from repeated or trailing slashes and inner "."
// parts don't count.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    bool first = true;
    for (const auto& part : path) {
        std::string text = part.string();
        bool leading = first;
        first = false;
        if (text.empty()) continue;
        if (text == "." && !leading) continue;
        parts.push_back(std::move(text));
    }
    return parts;
}

std::optional<fs::path> running_program_folder() {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) return std::nullopt;
    return program.parent_path();
}

// The PATH folders as named.
std::vector<fs::path> path_folders() {
    std::vector<fs::path> folders;
    if (auto path = variable("PATH")) {
        std::string_view rest = *path;
        while (true) {
            size_t colon = rest.find(':');
            folders.emplace_back(std::string(rest.substr(0, colon)));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return folders;
}

// The files and folders the certificate variables name.
std::vector<fs::path> certificate_places() {
    std::vector<fs::path> places;
    for (auto name : CERTIFICATE_VARIABLES)
        if (auto value = variable(std::string(name).c_str())) places.emplace_back(*value);
    return places;
}

// Whether a folder on the way to the resolved `path` is one that only root (or its group) may enter:
// root's own home above all.
bool behind_root_only_folder(const fs::path& path) {
    fs::path folder = "/";
    for (const auto& part : path.parent_path().relative_path()) {
        folder /= part;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || (S_ISDIR(info.st_mode) && root_only(info))) return true;
    }
    return false;
}

}  // namespace

bool within(const fs::path& path, const fs::path& base) {
    auto inner = components(path);
    auto outer = components(base);
    if (inner.size() < outer.size()) return false;
    for (size_t i = 0; i < outer.size(); ++i)
        if (inner[i] != outer[i]) return false;
    return true;
}

std::optional<HiddenHome> HiddenHome::of_user() {
    auto home_text = variable("HOME");
    if (!home_text) return std::nullopt;
    fs::path home = *home_text;
    std::error_code error;
    if (!fs::is_directory(home, error)) return std::nullopt;
    if (!home.has_relative_path()) return std::nullopt;  // the root has no parent

    std::vector<fs::path> candidates;
    for (auto name : KEPT_HOME_PATHS) candidates.push_back(home / name);
    for (auto& folder : path_folders()) candidates.push_back(std::move(folder));
    if (auto folder = running_program_folder()) candidates.push_back(*folder);
    for (auto& place : certificate_places()) candidates.push_back(std::move(place));

    HiddenHome hidden{.home = home, .readable = {}};
    const size_t home_depth = components(home).size();
    for (auto& candidate : candidates) {
        if (!within(candidate, home) || components(candidate).size() == home_depth) continue;
        if (!present(candidate)) continue;
        hidden.readable.push_back(std::move(candidate));
    }
    return hidden;
}

bool outside_system_folders(const fs::path& path) {
    auto parts = components(path);
    if (parts.size() < 2 || parts[0] != "/") return false;
    return std::find(SYSTEM_FOLDERS.begin(), SYSTEM_FOLDERS.end(), parts[1]) == SYSTEM_FOLDERS.end();
}

HiddenMachine HiddenMachine::of_root() {
    // Each with whether it may lie in root's own places: only the running program's folder, whose relay
    // and adapter every sandbox runs. A PATH folder there without its tool's installation would rather
    // shadow the system's program than run one (a version manager's shims without the versions); root's
    // home, when it is the user's, gives back its tools itself (`HiddenHome`).
    std::vector<std::pair<fs::path, bool>> candidates;
    for (auto& folder : path_folders()) candidates.emplace_back(std::move(folder), false);
    if (auto folder = running_program_folder()) candidates.emplace_back(*folder, true);
    for (auto& place : certificate_places()) candidates.emplace_back(std::move(place), false);
    for (auto path : KEPT_MACHINE_PATHS) candidates.emplace_back(path, false);
    std::error_code error;
    if (fs::is_symlink("/etc/resolv.conf", error)) candidates.emplace_back("/etc/resolv.conf", false);

    HiddenMachine machine;
    for (const auto& [candidate, anywhere] : candidates) {
        if (!candidate.is_absolute()) continue;
        fs::path real = fs::canonical(candidate, error);
        if (error || !outside_system_folders(real) || components(real).size() < 3) continue;
        if (!anywhere && behind_root_only_folder(real)) continue;
        if (std::find(machine.readable.begin(), machine.readable.end(), real) != machine.readable.end())
            continue;
        machine.readable.push_back(std::move(real));
    }
    return machine;
}

std::vector<fs::path> tool_caches() {
    std::vector<fs::path> candidates;
    if (auto home = home_folder())
        for (auto name : HOME_CACHES) candidates.push_back(fs::path(*home) / name);
    for (auto name : CACHE_VARIABLES)
        if (auto value = variable(std::string(name).c_str())) candidates.emplace_back(*value);
    return candidates;
}

std::vector<fs::path> existing_caches(const std::vector<fs::path>& candidates) {
    std::vector<fs::path> caches;
    for (const auto& candidate : candidates) {
        if (candidate.empty()) continue;
        std::error_code error;
        fs::path real = fs::canonical(candidate, error);
        if (!error) caches.push_back(std::move(real));
    }
    return caches;
}

std::vector<fs::path> cache_programs() {
    std::vector<fs::path> candidates;
    if (auto home = home_folder()) {
        fs::path folder = *home;
        for (auto name : HOME_PROGRAMS) candidates.push_back(folder / name);
        std::error_code error;
        for (fs::directory_iterator it(folder / ".gem/ruby", error), end; !error && it != end;
             it.increment(error))
            candidates.push_back(it->path() / "bin");
    }
    if (auto cargo = variable("CARGO_HOME"); cargo && !cargo->empty())
        for (auto name : {"bin", "env", "env.fish", "config.toml", "config"})
            candidates.push_back(fs::path(*cargo) / name);
    if (auto go = variable("GOPATH"); go && !go->empty()) {
        // GOPATH may list several folders; each has its own program folder.
        std::string_view rest = *go;
        while (true) {
            size_t colon = rest.find(':');
            if (auto part = rest.substr(0, colon); !part.empty())
                candidates.push_back(fs::path(std::string(part)) / "bin");
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return existing_caches(candidates);
}

std::vector<fs::path> credential_files() {
    std::vector<fs::path> candidates;
    if (auto home = home_folder()) {
        fs::path folder = *home;
        for (std::string_view name : CREDENTIAL_FILES) candidates.push_back(folder / name);
    }
    if (auto cargo = variable("CARGO_HOME"); cargo && !cargo->empty())
        for (auto name : {"credentials.toml", "credentials", "config.toml", "config"})
            candidates.push_back(fs::path(*cargo) / name);
    if (auto config = variable("XDG_CONFIG_HOME"); config && !config->empty())
        candidates.push_back(fs::path(*config) / "git/credentials");
    if (auto hub = variable("HF_HOME"); hub && !hub->empty()) candidates.push_back(fs::path(*hub) / "token");
    if (auto cache = variable("XDG_CACHE_HOME"); cache && !cache->empty())
        candidates.push_back(fs::path(*cache) / "huggingface/token");
    if (auto bundle = variable("BUNDLE_USER_HOME"); bundle && !bundle->empty())
        candidates.push_back(fs::path(*bundle) / "config");
    // Variables that name the file itself.
    for (const char* name : {"BUNDLE_USER_CONFIG", "HF_TOKEN_PATH"})
        if (auto file = variable(name); file && !file->empty()) candidates.emplace_back(*file);
    return existing_caches(candidates);
}

std::optional<fs::path> repository_of(const fs::path& dir) {
    // Only a worktree git itself recorded: a `.git` a program wrote where it may write would otherwise
    // open whatever folder it named to the next program confined there.
    if (auto worktree = linked_worktree(dir)) return std::move(worktree->second);
    return std::nullopt;
}

fs::path layers_root() {
    return seatbelt::user_temporary() / "layers";
}

fs::path layers_folder(const fs::path& dir) {
    // The same name as the working directory's private temporary folder, in a folder of its own that
    // no confined program sees.
    return layers_root() / seatbelt::private_tmp_name(dir);
}

std::optional<TakenLayers> take_layers(const fs::path& preferred) {
    std::error_code ignored;
    fs::create_directories(layers_root(), ignored);
    fs::permissions(layers_root(), fs::perms::owner_all, ignored);
    for (int n = 1; n <= KEPT_LAYER_FOLDERS; ++n) {
        fs::path folder = n == 1 ? preferred : fs::path(preferred.native() + "-" + std::to_string(n));
        fs::create_directory(folder, ignored);
        // Closing the descriptor lets the lock go; the board's children never inherit it.
        auto lock = std::make_shared<const process::Fd>(
            ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!*lock) continue;
        int taken = 0;
        do {
            taken = ::flock(lock->get(), LOCK_EX | LOCK_NB);
        } while (taken != 0 && errno == EINTR);
        if (taken == 0) return TakenLayers{.folder = std::move(folder), .lock = std::move(lock)};
    }
    return std::nullopt;
}

bool remove_layers(const fs::path& dir) {
    const fs::path root = layers_root();
    if (!seatbelt::own_folder(root)) return true;
    const fs::path preferred = root / seatbelt::private_tmp_name(dir);
    bool removed = true;
    for (int n = 1; n <= KEPT_LAYER_FOLDERS; ++n) {
        fs::path folder = n == 1 ? preferred : fs::path(preferred.native() + "-" + std::to_string(n));
        // Locked as `take_layers` locks it: a running sandbox holding it keeps it, and none takes it
        // while it goes. Opened without following a link, so a link there is never locked or removed.
        process::Fd lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!lock) continue;
        int taken = 0;
        do {
            taken = ::flock(lock.get(), LOCK_EX | LOCK_NB);
        } while (taken != 0 && errno == EINTR);
        if (taken != 0) {
            removed = false;
            continue;
        }
        removed = seatbelt::remove_own_folder(folder) && removed;
    }
    return removed;
}

bool remove_kept_folders(const fs::path& dir) {
    const bool temporary_gone = seatbelt::remove_private_tmp(dir);
    return remove_layers(dir) && temporary_gone;
}

std::pair<fs::path, fs::path> cache_layer(const fs::path& layers, const fs::path& cache) {
    char name[17];
    std::snprintf(name, sizeof name, "%016llx",
                  static_cast<unsigned long long>(std::hash<std::string>{}(cache.native())));
    fs::path folder = layers / name;
    std::error_code ignored;
    fs::create_directories(folder / "upper", ignored);
    fs::create_directories(folder / "work", ignored);
    fs::permissions(layers, fs::perms::owner_all, ignored);
    return {folder / "upper", folder / "work"};
}

Mounts Mounts::writable_at(fs::path dir) {
    Mounts mounts;
    mounts.writable.push_back(dir);
    for (auto& cache : existing_caches(tool_caches())) mounts.caches.push_back(std::move(cache));
    if (auto repository = repository_of(dir)) mounts.readable.push_back(std::move(*repository));
    mounts.hidden_home = HiddenHome::of_user();
    mounts.dir = std::move(dir);
    return mounts;
}

Mounts Mounts::read_only(fs::path dir) {
    Mounts mounts;
    mounts.readable.push_back(dir);
    if (auto repository = repository_of(dir)) mounts.readable.push_back(std::move(*repository));
    mounts.hidden_home = HiddenHome::of_user();
    mounts.dir = std::move(dir);
    return mounts;
}

Mounts& Mounts::with_network(const std::vector<std::string>& hosts) & {
    std::vector<std::string> all(BUILT_IN_HOSTS.begin(), BUILT_IN_HOSTS.end());
    all.insert(all.end(), hosts.begin(), hosts.end());
    network = std::move(all);
    return *this;
}

Mounts& Mounts::with_only_network(const std::vector<std::string>& hosts) & {
    network = hosts;
    return *this;
}

Mounts& Mounts::with_program(const fs::path& program) & {
    std::error_code error;
    fs::path real = fs::canonical(program, error);
    if (error) real = program;

    std::optional<fs::path> package;
    for (fs::path folder = real.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        std::error_code ignored;
        if (fs::is_regular_file(folder / "package.json", ignored)) {
            package = folder;
            break;
        }
        if (folder == folder.parent_path()) break;
    }

    if (program.has_parent_path()) readable.push_back(program.parent_path());
    if (real.has_parent_path()) readable.push_back(real.parent_path());
    if (package) readable.push_back(std::move(*package));
    // The package's dependencies lie in the node_modules folders above it, and the program linked into
    // a bin folder of such a tree may be a link to a package in it.
    for (const auto& path : {program, real})
        if (auto tree = package_tree(path);
            tree && std::find(readable.begin(), readable.end(), *tree) == readable.end())
            readable.push_back(std::move(*tree));
    return *this;
}

std::optional<fs::path> package_tree(const fs::path& program) {
    std::optional<fs::path> outermost;
    for (fs::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (folder.filename() == "node_modules") outermost = folder;
        if (folder == folder.parent_path()) break;
    }
    return outermost;
}

Mounts& Mounts::with_readable(fs::path path) & {
    readable.push_back(std::move(path));
    return *this;
}

Mounts& Mounts::with_writable(fs::path path) & {
    writable.push_back(std::move(path));
    return *this;
}

Mounts& Mounts::with_agent_home(const fs::path& folder) & {
    writable.push_back(folder);
    env.emplace_back("CLAUDE_CONFIG_DIR", folder.string());
    // macOS keeps Claude Code's login in the keychain, which has no copy of its own.
    if (auto home = home_folder())
        writable.push_back(fs::path(*home) / "Library/Keychains/login.keychain-db");
    return *this;
}

Mounts& Mounts::serving(std::vector<std::uint16_t> ports, fs::path folder) & {
    served = std::move(ports);
    served_folder = std::move(folder);
    return *this;
}

Mounts Mounts::serving(std::vector<std::uint16_t> ports, fs::path folder) && {
    return std::move(serving(std::move(ports), std::move(folder)));
}

Mounts& Mounts::with_layers(fs::path folder) & {
    layers = std::move(folder);
    return *this;
}

Mounts& Mounts::owned_by(std::string_view label) & {
    owner = std::string(label);
    return *this;
}

Mounts& Mounts::with_env(const std::map<std::string, std::string>& variables) & {
    for (const auto& [name, value] : variables) env.emplace_back(name, value);
    return *this;
}

Mounts Mounts::with_network(const std::vector<std::string>& hosts) && {
    return std::move(with_network(hosts));
}
Mounts Mounts::with_only_network(const std::vector<std::string>& hosts) && {
    return std::move(with_only_network(hosts));
}
Mounts Mounts::with_program(const fs::path& program) && {
    return std::move(with_program(program));
}
Mounts Mounts::with_readable(fs::path path) && {
    return std::move(with_readable(std::move(path)));
}
Mounts Mounts::with_writable(fs::path path) && {
    return std::move(with_writable(std::move(path)));
}
Mounts Mounts::with_agent_home(const fs::path& folder) && {
    return std::move(with_agent_home(folder));
}
Mounts Mounts::with_layers(fs::path folder) && {
    return std::move(with_layers(std::move(folder)));
}
Mounts Mounts::owned_by(std::string_view label) && {
    return std::move(owned_by(label));
}
Mounts Mounts::with_env(const std::map<std::string, std::string>& variables) && {
    return std::move(with_env(variables));
}

}  // namespace tolvane::sandbox
