#include "sandbox/hiding.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "process/process.hpp"
#include "read_whole.hpp"
#include "sandbox/mounts.hpp"
#include "write_whole.hpp"

namespace tolvane::sandbox {

namespace fs = std::filesystem;

namespace {

// A value in double quotes, with the characters git's reader treats specially escaped.
std::string quoted_value(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// Text that would be taken as a URL with the user and password of an HTTP one dropped, and the password
// of any other (an ssh URL's user name is no secret).
std::string without_userinfo(std::string_view text) {
    std::string out;
    size_t at = 0;
    while (true) {
        size_t scheme_end = text.find("://", at);
        if (scheme_end == std::string_view::npos) break;
        size_t host_start = scheme_end + 3;
        size_t end = text.find_first_of("/?# \t", host_start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view authority = text.substr(host_start, end - host_start);
        size_t at_sign = authority.rfind('@');
        out.append(text.substr(at, host_start - at));
        if (at_sign != std::string_view::npos) {
            size_t scheme_start = text.find_last_of(" \t\"'", scheme_end);
            scheme_start = scheme_start == std::string_view::npos ? at : scheme_start + 1;
            std::string scheme(text.substr(scheme_start, scheme_end - scheme_start));
            for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string_view user = authority.substr(0, at_sign);
            if (scheme != "http" && scheme != "https") {
                size_t colon = user.find(':');
                out.append(user.substr(0, colon));
                out += '@';
            }
            out.append(authority.substr(at_sign + 1));
        } else {
            out.append(authority);
        }
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Whether a repository setting is one of `KEPT_REPOSITORY_SETTINGS`: section and name lower-cased, and
// whether it has a subsection.
bool kept_repository_setting(std::string_view section, bool has_subsection, std::string_view name) {
    for (std::string_view kept : KEPT_REPOSITORY_SETTINGS) {
        size_t first = kept.find('.');
        size_t last = kept.rfind('.');
        if (kept.substr(0, first) != section) continue;
        if ((last > first) != has_subsection) continue;
        std::string_view kept_name = kept.substr(last + 1);
        if (kept_name == "*" || kept_name == name) return true;
    }
    return false;
}

// A URL without its user and password (`without_userinfo`), its query and its fragment, where a token
// is as often given ("?access_token=…").
std::string cleaned_url(std::string_view value) {
    std::string text = without_userinfo(value);
    size_t scheme = text.find("://");
    if (scheme == std::string::npos) return text;
    size_t tail = text.find_first_of("?#", scheme + 3);
    if (tail != std::string::npos) text.erase(tail);
    return text;
}

// A subsection name in double quotes, as git reads it.
std::string quoted_subsection(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Each entry of a `git config -z --list` listing: its key, and its value (none for a key written without one,
// a boolean that is true).
template <typename Visit>
void for_each_entry(std::string_view listing, Visit&& visit) {
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = std::min(listing.find('\0', start), listing.size());
        std::string_view entry = listing.substr(start, end - start);
        start = end + 1;
        size_t newline = entry.find('\n');
        std::optional<std::string_view> value;
        if (newline != std::string_view::npos) value = entry.substr(newline + 1);
        visit(entry.substr(0, newline), value);
    }
}

// What `git config` lists with `args` before "-z --list", or nothing when it fails.
std::string git_config_listing(std::vector<std::string> args) {
    args.insert(args.begin(), "config");
    args.push_back("-z");
    args.push_back("--list");
    auto command = process::Command::make("git", std::move(args));
    command.new_session = true;
    auto output = process::run_until(command, std::chrono::seconds(10));
    if (!output || !output->finished || !process::succeeded(output->status)) return {};
    return std::move(output->out);
}

}  // namespace

std::string concealed_repository_configuration(std::string_view listing) {
    std::string text;
    for_each_entry(listing, [&](std::string_view key, std::optional<std::string_view> value) {
        size_t first = key.find('.');
        size_t last = key.rfind('.');
        if (first == std::string_view::npos || last + 1 >= key.size()) return;
        std::string section = lowered(key.substr(0, first));
        std::string name = lowered(key.substr(last + 1));
        if (!kept_repository_setting(section, last > first, name)) return;
        text += '[';
        text += section;
        if (last > first) {
            text += ' ';
            text += quoted_subsection(without_userinfo(key.substr(first + 1, last - first - 1)));
        }
        text += "]\n\t";
        text += name;
        // A key without a value is a boolean that is true; it is written back the same way.
        if (value) {
            text += " = ";
            text += quoted_value(name == "url" ? cleaned_url(*value) : std::string(*value));
        }
        text += '\n';
    });
    return text;
}

namespace {

// Opens `name` in the folder `at` without following a link in its place.
process::Fd open_below(int at, const char* name, int flags) {
    return process::Fd(::openat(at, name, flags | O_NOFOLLOW | O_CLOEXEC));
}

// The bytes of the regular file `name` in `at`, read without following a link and without waiting on a
// pipe; none when it is something else or larger than `limit`.
std::optional<std::string> read_below(int at, const char* name, std::size_t limit) {
    process::Fd fd = open_below(at, name, O_RDONLY | O_NONBLOCK);
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(info.st_size) > limit) return std::nullopt;
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

// A folder given by its full path, opened one component at a time without following any link: the
// path is canonical already, so a link met on the way was put there since.
process::Fd open_folder(const fs::path& path) {
    process::Fd at(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const auto& part : path.relative_path()) {
        if (!at) break;
        at = open_below(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY);
    }
    return at;
}

std::string trimmed_text(std::string_view text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(start, end - start + 1));
}

bool within_any(const fs::path& path, const std::vector<fs::path>& bases) {
    return std::any_of(bases.begin(), bases.end(), [&](const fs::path& base) { return within(path, base); });
}

// How far the walk of one repository's git folder goes: its configurations sit at the top, in each
// worktree's folder and in each submodule's folder (a name may hold slashes, a submodule may have its
// own), never among the objects, refs, logs or hooks.
constexpr std::size_t MAX_WALKED_ENTRIES = 8192;
constexpr int MAX_WALK_DEPTH = 12;
constexpr std::array<std::string_view, 8> UNWALKED = {"objects", "refs", "logs",     "hooks",
                                                      "info",    "lfs",  "rr-cache", "branches"};

struct Walk {
    std::vector<RepositoryConfiguration>& files;
    std::size_t looked = 0;
    bool ended = false;

    void folder(int at, const fs::path& path, int depth) {
        for (const char* name : {"config", "config.worktree"}) {
            // A link in a configuration's place leads git inside to what the program sees anyway.
            struct stat info {};
            if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
            fs::path file = path / name;
            if (std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.file == file; }))
                continue;
            files.push_back({.file = file, .text = read_below(at, name, MAX_REPOSITORY_CONFIG).value_or("")});
        }
        if (depth >= MAX_WALK_DEPTH) {
            ended = true;
            return;
        }
        process::Fd listing = open_below(at, ".", O_RDONLY | O_DIRECTORY);
        DIR* dir = listing ? ::fdopendir(listing.release()) : nullptr;
        if (dir == nullptr) return;
        std::vector<std::string> subfolders;
        while (struct dirent* entry = ::readdir(dir)) {
            if (++looked > MAX_WALKED_ENTRIES) {
                ended = true;
                break;
            }
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (std::find(UNWALKED.begin(), UNWALKED.end(), name) != UNWALKED.end()) continue;
            struct stat info {};
            if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(info.st_mode)) subfolders.emplace_back(name);
        }
        process::Fd self(::dup(::dirfd(dir)));
        ::closedir(dir);
        for (const auto& name : subfolders) {
            if (ended) return;
            process::Fd inner = open_below(self.get(), name.c_str(), O_RDONLY | O_DIRECTORY);
            if (inner) folder(inner.get(), path / name, depth + 1);
        }
    }
};

}  // namespace

std::optional<std::pair<fs::path, fs::path>> linked_worktree(const fs::path& dir) {
    std::error_code error;
    fs::path folder = fs::canonical(dir, error);
    if (error) return std::nullopt;
    process::Fd at = open_folder(folder);
    if (!at) return std::nullopt;
    auto link = read_below(at.get(), ".git", MAX_LINK_FILE);
    if (!link || link->size() <= 6 || !link->starts_with("gitdir:")) return std::nullopt;
    fs::path named = trimmed_text(std::string_view(*link).substr(7));
    if (named.empty()) return std::nullopt;
    if (named.is_relative()) named = folder / named;
    fs::path gitdir = fs::canonical(named, error);
    if (error) return std::nullopt;
    process::Fd inside = open_folder(gitdir);
    if (!inside) return std::nullopt;
    auto common_text = read_below(inside.get(), "commondir", MAX_LINK_FILE);
    auto back_text = read_below(inside.get(), "gitdir", MAX_LINK_FILE);
    if (!common_text || !back_text) return std::nullopt;
    fs::path common = trimmed_text(*common_text);
    if (common.is_relative()) common = gitdir / common;
    common = fs::canonical(common, error);
    if (error || gitdir.parent_path() != common / "worktrees") return std::nullopt;
    fs::path back = trimmed_text(*back_text);
    if (back.is_relative()) back = gitdir / back;
    fs::path back_real = fs::canonical(back, error);
    if (error || back_real != folder / ".git") return std::nullopt;
    return std::pair{gitdir, common};
}

RepositoryConfigurations repository_configurations(const std::vector<fs::path>& folders,
                                                   const std::vector<fs::path>& writable) {
    RepositoryConfigurations found;
    std::vector<fs::path> walked;
    auto walk = [&](const fs::path& git_folder) {
        if (std::find(walked.begin(), walked.end(), git_folder) != walked.end()) return;
        walked.push_back(git_folder);
        process::Fd at = open_folder(git_folder);
        if (!at) return;
        Walk walk{.files = found.files};
        walk.folder(at.get(), git_folder, 0);
        if (walk.ended) found.incomplete.push_back(git_folder);
    };
    for (const auto& named : folders) {
        std::error_code error;
        fs::path folder = fs::canonical(named, error);
        if (error) continue;
        process::Fd at = open_folder(folder);
        if (!at) continue;
        struct stat info {};
        if (::fstatat(at.get(), ".git", &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            walk(folder / ".git");
        } else if (S_ISREG(info.st_mode)) {
            // What the program may write it may have planted, records and all.
            auto worktree = linked_worktree(folder);
            if (!worktree || within_any(worktree->first, writable) || within_any(worktree->second, writable))
                continue;
            walk(worktree->second);
            // Its own folder lies among the common folder's worktrees, walked with it.
            walk(worktree->first);
        }
    }
    return found;
}

std::string concealed_repository_text(const std::string& text, const fs::path& scratch) {
    if (text.empty()) return {};
    static std::atomic<std::uint64_t> made{0};
    fs::path file = scratch / ("read-" + std::to_string(made.fetch_add(1)));
    if (!write_whole(file, text, {.durable = false, .mode = 0600})) return {};
    std::string listing = git_config_listing({"--no-includes", "--file", file.string()});
    std::error_code ignored;
    fs::remove(file, ignored);
    return concealed_repository_configuration(listing);
}

std::string kept_git_configuration(std::string_view listing) {
    std::string text;
    for_each_entry(listing, [&](std::string_view key, std::optional<std::string_view> value) {
        if (std::find(KEPT_GIT_SETTINGS.begin(), KEPT_GIT_SETTINGS.end(), key) == KEPT_GIT_SETTINGS.end())
            return;
        size_t dot = key.find('.');
        text += '[';
        text += key.substr(0, dot);
        text += "]\n\t";
        text += key.substr(dot + 1);
        text += " = ";
        text += quoted_value(value.value_or("true"));
        text += '\n';
    });
    return text;
}

std::string users_kept_git_configuration() {
    return kept_git_configuration(git_config_listing({"--global", "--includes"}));
}

std::vector<fs::path> socket_folders() {
    std::vector<fs::path> folders;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        folders.emplace_back(runtime);
    for (const char* path : {"/run/user",
                             "/run/dbus",
                             "/var/run/dbus",
                             "/run/docker",
                             "/run/docker.sock",
                             "/var/run/docker.sock",
                             "/run/containerd",
                             "/run/podman",
                             "/run/libvirt",
                             "/run/lxd",
                             "/run/incus",
                             "/run/snapd.socket",
                             "/run/snapd-snap.socket",
                             "/run/cups",
                             "/run/avahi-daemon",
                             "/run/systemd/private",
                             "/run/systemd/userdb",
                             "/tmp/.X11-unix",
                             "/tmp/.ICE-unix",
                             "/run/screen",
                             "/run/sudo"})
        folders.emplace_back(path);
    return folders;
}

bool root_only(const struct stat& info) {
    if (info.st_uid != 0 && info.st_gid != 0) return false;
    if (S_ISDIR(info.st_mode)) return (info.st_mode & S_IXOTH) == 0;
    return S_ISREG(info.st_mode) && (info.st_mode & S_IROTH) == 0;
}

std::vector<fs::path> root_only_paths() {
    std::vector<fs::path> found;
    // A folder kept from others is hidden whole and not walked into. /usr holds nothing kept from others
    // on Debian (every file is others' to read, every folder theirs to enter), which is why only /etc is
    // walked: the walk of /usr would cost seconds on every wrap.
    struct stat info {};
    if (::lstat("/etc", &info) != 0) return found;
    if (root_only(info)) return {fs::path("/etc")};
    std::error_code error;
    fs::recursive_directory_iterator it("/etc", fs::directory_options::skip_permission_denied, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (::lstat(it->path().c_str(), &info) != 0 || !root_only(info)) continue;
        found.push_back(it->path());
        if (S_ISDIR(info.st_mode)) it.disable_recursion_pending();
    }
    return found;
}

std::vector<fs::path> socket_paths(std::string_view listing) {
    // "Num RefCount Protocol Flags Type St Inode Path": the path is the eighth field, when there is one.
    std::vector<fs::path> paths;
    size_t start = listing.find('\n');
    while (start != std::string_view::npos && start < listing.size()) {
        size_t end = listing.find('\n', start + 1);
        std::string_view line =
            listing.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
        start = end;
        size_t at = 0;
        for (int field = 0; field < 7 && at != std::string_view::npos; ++field) {
            at = line.find_first_not_of(' ', at);
            if (at != std::string_view::npos) at = line.find(' ', at);
        }
        if (at == std::string_view::npos) continue;
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos || line[at] != '/') continue;
        paths.emplace_back(std::string(line.substr(at)));
    }
    return paths;
}

std::vector<fs::path> machine_sockets() {
    auto listing = read_whole("/proc/net/unix");
    if (!listing) return {};
    std::vector<fs::path> sockets;
    for (auto& path : socket_paths(*listing)) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        std::error_code error;
        fs::path real = fs::canonical(path, error);
        if (error) continue;
        if (std::find(sockets.begin(), sockets.end(), real) == sockets.end())
            sockets.push_back(std::move(real));
    }
    return sockets;
}

}  // namespace tolvane::sandbox
