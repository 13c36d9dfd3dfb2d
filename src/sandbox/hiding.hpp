#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What a confined program must not find even where it may read: the user's git configuration beyond
// the settings it needs, and the sockets of the machine's services.
namespace tolvane::sandbox {

// The text of a git configuration holding only `KEPT_GIT_SETTINGS` of a "git config -z --list"
// listing (each entry "key\nvalue\0"), values quoted as git reads them back.
std::string kept_git_configuration(std::string_view listing);

// The user's git configuration as `kept_git_configuration` keeps it, from git's own reading of it.
std::string users_kept_git_configuration();

// The text of a repository's own git configuration from a "git config -z --list" listing of it, without
// what holds a credential: the credential section, extra headers, cookie files, client keys and
// passwords, includes, and the user and password part of every URL (in values and in section names such
// as url.<base>.insteadOf). Everything else stays, so that git still reads the repository as before.
std::string concealed_repository_configuration(std::string_view listing);

// The repository configuration files that programs confined in `folders` could read: of each folder's
// own repository (its .git folder, or the git folder and common folder a linked worktree names) the
// config and config.worktree files that exist, resolved, each once.
std::vector<std::filesystem::path> repository_configurations(
    const std::vector<std::filesystem::path>& folders);

// `file` as `concealed_repository_configuration` keeps it, from git's own reading of that file alone.
std::string concealed_repository_file(const std::filesystem::path& file);

// The folders and files where the machine's services and the user's session keep their sockets: the
// user's runtime folder (XDG_RUNTIME_DIR, and every user's under /run/user), the system bus, container
// and virtual-machine daemons, the display's and the printing service's. Hidden whole, they take with
// them the sockets bound there after a wrap, renamed there, or bound by a program in another network
// namespace, which no listing of this one shows.
std::vector<std::filesystem::path> socket_folders();

// The files and folders that only their owner may read, when that owner is root: the password hashes,
// the host keys, the sudo rules, root's own home. A program confined by a board that runs as root is
// still root to the file system, so these are hidden from it. Found among /etc, /root, /boot and the
// first two levels of /var's state, log, spool and backup folders, at most `limit` entries looked at.
std::vector<std::filesystem::path> root_only_paths(std::size_t limit = 20000);

// The paths of the bound sockets in a /proc/net/unix listing: absolute ones only (an abstract socket
// has no path; "@" starts its name).
std::vector<std::filesystem::path> socket_paths(std::string_view listing);

// The sockets of the machine that exist now, from this process's /proc/net/unix, resolved.
std::vector<std::filesystem::path> machine_sockets();

}  // namespace tolvane::sandbox
