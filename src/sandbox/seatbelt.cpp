#include "sandbox/seatbelt.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/removed_at_exit.hpp"
#include "git/safe.hpp"
#include "process/process.hpp"
#include "sandbox/egress.hpp"
#include "sandbox/environment.hpp"
#include "sandbox/hiding.hpp"
#include "write_whole.hpp"

namespace tolvane::sandbox::seatbelt {

namespace fs = std::filesystem;

namespace {

// Rules that leave only loopback and, through it, the egress proxy.
constexpr std::string_view LOCALHOST_NETWORK =
    "\n(allow network-bind network-inbound"
    "\n  (local ip \"localhost:*\"))"
    "\n(allow network-outbound"
    "\n  (remote ip \"localhost:*\"))";

// FNV-1a: stable across processes and runs, which the folder's name must be.
std::uint64_t stable_hash(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

std::optional<fs::path> reported_user_temporary() {
#ifdef _CS_DARWIN_USER_TEMP_DIR
    char buffer[1024];
    size_t length = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
    if (length >= 1 && length <= sizeof buffer) return fs::path(std::string(buffer));
#endif
    return std::nullopt;
}

fs::path standard_temporary() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
    return "/tmp";
}

// Whether `path` is a folder (not a link) of this user's that nobody else may enter, tightening its mode
// when only that is wrong.
bool own_private_folder(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

// Where the private temporary folder of programs started in `dir` is, whether or not it exists.
fs::path private_tmp_place(const fs::path& dir) {
    return user_temporary() / "fs" / private_tmp_name(dir);
}

// Gives the owner back the right to list, enter and change `folder` and every folder in it, so that a
// removal reaches everything inside. One walk with no recursion of its own; links are neither followed
// nor changed, and a folder that stays shut (someone else's) is passed over.
void open_up(const fs::path& folder) {
    constexpr auto ADD = fs::perm_options::add | fs::perm_options::nofollow;
    std::error_code error;
    fs::permissions(folder, fs::perms::owner_all, ADD, error);
    if (error) return;
    // The walk enters a folder only on the step after its entry, by when its permissions are back.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->symlink_status(ignored).type() == fs::file_type::directory)
            fs::permissions(it->path(), fs::perms::owner_all, ADD, ignored);
    }
}

// The user's git configuration as kept, written into the program's private temporary folder for a
// confined git to read in place of the user's own files, which the profile denies; /dev/null, which git
// reads as empty, when it can't be written. Wraps of the same folder at once, in this process or
// another, each write through a temporary of their own.
fs::path kept_git_configuration_in(const fs::path& private_folder) {
    static std::atomic<std::uint64_t> made{0};
    fs::path file = private_folder / KEPT_GIT_CONFIGURATION;
    std::string temporary = "." + std::string(KEPT_GIT_CONFIGURATION) + "." + std::to_string(::getpid()) +
                            "-" + std::to_string(made.fetch_add(1)) + ".tmp";
    auto written = write_whole(file, users_kept_git_configuration(),
                               {.durable = false, .mode = 0600, .temporary = std::move(temporary)});
    if (!written) return "/dev/null";
    return file;
}

}  // namespace

std::expected<Sandbox, SandboxError> find() {
    std::error_code error;
    if (!fs::is_regular_file(PROGRAM_PATH, error))
        return std::unexpected(SandboxError::missing(Backend::Seatbelt, fs::path(PROGRAM_PATH)));
    return Sandbox{
        .backend = Backend::Seatbelt, .program = fs::path(PROGRAM_PATH), .hidden = {}, .relay = {}};
}

fs::path real(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (!error) return canonical;
    if (path.has_parent_path() && path.has_filename() && path.parent_path() != path)
        return real(path.parent_path()) / path.filename();
    return path;
}

std::string quoted(std::string_view text) {
    std::string utf8 = process::lossy_text(text);
    std::string doubled;
    for (char c : utf8) {
        if (c == '\\') doubled.push_back('\\');
        doubled.push_back(c);
    }
    std::string escaped;
    for (char c : doubled) {
        if (c == '"') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

std::string subpath(const fs::path& path) {
    return "(subpath \"" + seatbelt::quoted(real(path).native()) + "\")";
}

std::string filter(const fs::path& path) {
    fs::path resolved = real(path);
    std::error_code error;
    if (!fs::is_regular_file(resolved, error))
        return "(subpath \"" + seatbelt::quoted(resolved.native()) + "\")";
    constexpr std::string_view special = "\\^$.|?*+()[]{}\"";
    std::string pattern;
    for (char c : process::lossy_text(resolved.native())) {
        if (special.find(c) != std::string_view::npos) pattern.push_back('\\');
        pattern.push_back(c);
    }
    return "(regex #\"^" + pattern + "\")";
}

void push_rule(std::string& profile, std::string_view rule, const std::vector<std::string>& filters) {
    if (filters.empty()) return;
    profile.append("\n(").append(rule);
    for (const auto& one : filters) profile.append("\n  ").append(one);
    profile.append(")");
}

std::string profile(const Mounts& mounts, const std::vector<fs::path>& temporaries,
                    const std::vector<fs::path>& denied, const std::optional<fs::path>& nix_socket,
                    const std::optional<std::vector<std::uint16_t>>& ports) {
    std::string text(BASE_PROFILE);
    push_rule(text, "allow file-read*", {"(subpath \"/\")"});

    std::vector<std::string> hide;
    if (mounts.hidden_home) hide.push_back(subpath(mounts.hidden_home->home));
    for (const auto& path : denied) hide.push_back(subpath(path));
    push_rule(text, "deny file-read*", hide);

    std::vector<std::string> readable;
    if (mounts.hidden_home)
        for (const auto& path : mounts.hidden_home->readable) readable.push_back(filter(path));
    for (const auto& path : mounts.readable) readable.push_back(filter(path));
    for (const auto& path : mounts.writable) readable.push_back(filter(path));
    // Without layers to write through, the caches are only read: a write would reach the user's.
    for (const auto& path : mounts.caches) readable.push_back(filter(path));
    for (const auto& path : temporaries) readable.push_back(filter(path));
    push_rule(text, "allow file-read*", readable);

    push_rule(text, "allow file-read-metadata", {"(vnode-type DIRECTORY)"});

    std::vector<std::string> writable;
    for (const auto& path : mounts.writable) writable.push_back(filter(path));
    for (const auto& path : temporaries) writable.push_back(filter(path));
    push_rule(text, "allow file-write*", writable);

    std::vector<std::string> git;
    for (const auto& path : mounts.writable)
        if (is_folder(path)) git.push_back(subpath(path / ".git"));
    push_rule(text, "deny file-write*", git);

    // The credential stores can't be read or written wherever a rule above opened them (the caches and
    // tool folders are opened whole), nor can the user's git configuration: a confined git reads the
    // kept settings GIT_CONFIG_GLOBAL names instead.
    std::vector<std::string> credentials;
    for (const auto& path : credential_files()) credentials.push_back(filter(path));
    if (mounts.hidden_home)
        for (const auto& path : user_git_configurations(*mounts.hidden_home))
            credentials.push_back(filter(path));
    push_rule(text, "deny file-read* file-write*", credentials);

    // The keychain daemon still reads items out for the program; changing one needs the files.
    if (auto folder = keychains(mounts)) push_rule(text, "deny file-write*", {subpath(*folder)});

    // Connecting to a Unix-domain socket needs no more than its path: the user's agents, the machine's
    // daemons and the board's other listeners are out of reach but for the sockets named here.
    std::vector<std::string> sockets;
    if (nix_socket) sockets.push_back("(literal \"" + seatbelt::quoted(nix_socket->native()) + "\")");
    if (!mounts.network) {
        text.append("\n(allow network*)");
        text.append("\n(deny network-outbound\n  (regex #\"^/\"))");
        sockets.push_back("(literal \"" + seatbelt::quoted(real(RESOLVER_SOCKET).native()) + "\")");
    } else if (!ports) {
        text.append(LOCALHOST_NETWORK);
    } else {
        text.append("\n(allow network-bind network-inbound\n  (local ip \"localhost:*\"))");
        std::vector<std::string> reached;
        for (auto port : *ports) reached.push_back("(remote ip \"localhost:" + std::to_string(port) + "\")");
        push_rule(text, "allow network-outbound", reached);
    }
    push_rule(text, "allow network-outbound", sockets);
    text.append("\n");
    return text;
}

std::optional<fs::path> keychains(const Mounts& mounts) {
    if (mounts.hidden_home) return mounts.hidden_home->home / KEYCHAINS;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return std::nullopt;
    return fs::path(home) / KEYCHAINS;
}

std::vector<fs::path> user_git_configurations(const HiddenHome& home) {
    return {home.home / ".gitconfig", home.home / ".config/git/config"};
}

std::vector<std::string> environment(const Mounts& mounts, std::string_view tmp,
                                     std::optional<std::uint16_t> port,
                                     const std::optional<fs::path>& git_configuration) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : mounts.env)
        if (passed_inside(name)) entries.push_back(name + "=" + value);
    for (std::string_view name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR", "CLAUDE_CODE_TMPDIR"})
        entries.push_back(std::string(name) + "=" + std::string(tmp));
    // Every git inside gets the board's own fixed settings, above any repository's configuration: a
    // nested repository in the worktree names no file-system monitor that a plain status would run.
    for (const auto& [name, value] : git::fixed_settings_variables()) entries.push_back(name + "=" + value);
    if (git_configuration)
        entries.push_back("GIT_CONFIG_GLOBAL=" + process::lossy_text(git_configuration->native()));
    if (port) {
        std::string url = "http://127.0.0.1:" + std::to_string(*port);
        for (std::string_view name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY"})
            entries.push_back(std::string(name) + "=" + url);
        for (std::string_view name : {"NO_PROXY", "no_proxy"})
            entries.push_back(std::string(name) + "=localhost,127.0.0.1,::1");
    }
    return entries;
}

fs::path own_folder_in(const fs::path& shared) {
    fs::path folder = shared / ("tolvane-" + std::to_string(::geteuid()));
    ::mkdir(folder.c_str(), 0700);
    if (own_private_folder(folder)) return folder;
    // Someone else holds the name: a fresh folder of our own is safe, if not the same in every process.
    std::string unique = (shared / ("tolvane-" + std::to_string(::geteuid()) + "-XXXXXX")).native();
    if (::mkdtemp(unique.data()) != nullptr) {
        remove_at_exit(unique);  // no other run finds it again
        return unique;
    }
    // No folder of our own to be had: a path under which nothing can be made, so that writes there
    // fail instead of landing in a folder someone else holds under our name.
    return "/dev/null/tolvane";
}

std::vector<fs::path> shared_temporary() {
    return {real("/tmp"), real("/var/tmp")};
}

fs::path user_temporary() {
    fs::path folder = real(reported_user_temporary().value_or(standard_temporary()));
    for (const auto& shared : shared_temporary())
        if (folder == shared) return real(own_folder_in(shared));
    return folder;
}

std::string private_tmp_name(const fs::path& dir) {
    std::uint64_t low = stable_hash(dir.native()) & 0xFFFF'FFFF'FFFFULL;
    char name[13];
    std::snprintf(name, sizeof name, "%012llx", static_cast<unsigned long long>(low));
    return name;
}

fs::path private_tmp(const fs::path& dir) {
    fs::path folder = private_tmp_place(dir);
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return real(folder);
}

bool remove_private_tmp(const fs::path& dir) {
    fs::path folder = private_tmp_place(dir);
    // Only a folder of this user's, in this user's own "fs" folder: a link in either place is left as it
    // is, so nothing it points at is touched.
    if (!own_folder(folder.parent_path())) return true;
    return remove_own_folder(folder);
}

bool own_folder(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

bool remove_own_folder(const fs::path& folder) {
    if (!own_folder(folder)) return true;
    open_up(folder);
    // Inside, remove_all removes links without following them.
    std::error_code error;
    fs::remove_all(folder, error);
    return !error;
}

WrappedCommand wrap_through(const Sandbox& sandbox, const Mounts& mounts, const fs::path& program,
                            const std::vector<std::string>& arguments, std::optional<std::uint16_t> port,
                            const std::optional<std::vector<std::uint16_t>>& ports) {
    if (ports) port.reset();
    fs::path private_folder = private_tmp(mounts.dir);
    std::vector<fs::path> temporaries = {private_folder, user_temporary()};
    std::vector<fs::path> denied = shared_temporary();
    denied.insert(denied.end(), sandbox.hidden.begin(), sandbox.hidden.end());
    // Where the machine's services keep their sockets, out of sight as under bubblewrap.
    for (auto& folder : socket_folders()) denied.push_back(std::move(folder));
    std::optional<fs::path> nix_socket;
    std::error_code error;
    if (fs::exists(NIX_DAEMON_SOCKET, error)) {
        fs::path resolved = fs::canonical(NIX_DAEMON_SOCKET, error);
        if (!error) nix_socket = resolved;
    }

    WrappedCommand command{.program = sandbox.program, .arguments = {}};
    auto& list = command.arguments;
    list.push_back("-p");
    list.push_back(profile(mounts, temporaries, denied, nix_socket, ports));
    list.push_back("/bin/sh");
    list.push_back("-c");
    list.push_back(std::string(START_SCRIPT));
    list.push_back(mounts.dir.native());
    // The mounts' variables reach the program through the environment, under names nothing else reads;
    // the command line names only which variables they are.
    carry_inside(mounts, command);
    Mounts without_env = mounts;
    without_env.env.clear();
    std::optional<fs::path> git_configuration;
    if (mounts.hidden_home) git_configuration = kept_git_configuration_in(private_folder);
    for (auto& entry :
         environment(without_env, process::lossy_text(private_folder.native()), port, git_configuration))
        list.push_back(std::move(entry));
    list.push_back(program.native());
    list.insert(list.end(), arguments.begin(), arguments.end());
    return command;
}

WrappedCommand wrap(const Sandbox& sandbox, const Mounts& mounts, const fs::path& program,
                    const std::vector<std::string>& arguments, const std::optional<Egress>& egress) {
    std::optional<std::uint16_t> port;
    if (mounts.network && egress)
        if (auto proxy = egress->proxy_for(mounts)) port = proxy->port;
    return wrap_through(sandbox, mounts, program, arguments, port);
}

}  // namespace tolvane::sandbox::seatbelt
