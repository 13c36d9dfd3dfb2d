#include "sandbox/hiding.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "process/process.hpp"
#include "read_whole.hpp"
#include "sandbox/mounts.hpp"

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

// Whether a repository setting holds a credential or names where one is: by its section and its own
// name, both lower-cased.
bool holds_credential(std::string_view section, std::string_view name) {
    if (section == "credential" || section == "include" || section == "includeif") return true;
    for (std::string_view secret : {"extraheader", "cookiefile", "sslkey", "sslcert", "password", "pass",
                                    "smtppass", "token", "accesstoken", "helper"})
        if (name == secret) return true;
    return false;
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
        if (holds_credential(section, name)) return;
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
            text += quoted_value(without_userinfo(*value));
        }
        text += '\n';
    });
    return text;
}

std::vector<fs::path> repository_configurations(const std::vector<fs::path>& folders) {
    std::vector<fs::path> git_folders;
    for (const auto& folder : folders) {
        std::error_code error;
        fs::path dot_git = folder / ".git";
        if (fs::is_directory(dot_git, error)) {
            git_folders.push_back(dot_git);
        } else if (fs::is_regular_file(dot_git, error)) {
            if (auto link = read_whole(dot_git); link && link->starts_with("gitdir:")) {
                std::string named = link->substr(7);
                named.erase(0, named.find_first_not_of(" \t"));
                named.erase(named.find_last_not_of(" \t\r\n") + 1);
                fs::path gitdir = named;
                if (gitdir.is_relative()) gitdir = folder / gitdir;
                git_folders.push_back(gitdir);
            }
            if (auto common = repository_of(folder)) git_folders.push_back(*common);
        }
    }
    std::vector<fs::path> files;
    for (const auto& git_folder : git_folders)
        for (const char* name : {"config", "config.worktree"}) {
            std::error_code error;
            fs::path file = fs::canonical(git_folder / name, error);
            if (error || !fs::is_regular_file(file, error)) continue;
            if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(std::move(file));
        }
    return files;
}

std::string concealed_repository_file(const fs::path& file) {
    return concealed_repository_configuration(git_config_listing({"--file", file.string()}));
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

std::vector<fs::path> root_only_paths(std::size_t limit) {
    std::vector<fs::path> found;
    std::size_t looked = 0;
    // Kept from everyone but root (and its group): owned by root, a file others may not read or a folder
    // others may not enter. A folder of that kind is hidden whole and not walked into.
    auto root_only = [](const struct stat& info) {
        if (info.st_uid != 0) return false;
        if (S_ISDIR(info.st_mode)) return (info.st_mode & S_IXOTH) == 0;
        return S_ISREG(info.st_mode) && (info.st_mode & S_IROTH) == 0;
    };
    auto walk = [&](const fs::path& top, int depth) {
        struct stat info {};
        if (::lstat(top.c_str(), &info) != 0) return;
        if (root_only(info)) {
            found.push_back(top);
            return;
        }
        if (!S_ISDIR(info.st_mode)) return;
        std::error_code error;
        fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, error), end;
        for (; !error && it != end && looked < limit; it.increment(error)) {
            ++looked;
            if (depth >= 0 && it.depth() >= depth) it.disable_recursion_pending();
            if (::lstat(it->path().c_str(), &info) != 0) continue;
            if (!root_only(info)) continue;
            found.push_back(it->path());
            if (S_ISDIR(info.st_mode)) it.disable_recursion_pending();
        }
    };
    walk("/etc", -1);
    walk("/root", 0);
    walk("/boot", 0);
    for (const char* folder : {"/var/lib", "/var/log", "/var/spool", "/var/backups", "/var/cache"})
        walk(folder, 1);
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
