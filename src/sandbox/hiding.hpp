#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What a confined program must not find even where it may read: the user's git configuration beyond
// the settings it needs, and the sockets of the machine's services.
namespace tolvane::sandbox {

// The text of a git configuration holding only `KEPT_GIT_SETTINGS` of a "git config -z --list"
// listing (each entry "key\nvalue\0"), values quoted as git reads them back.
std::string kept_git_configuration(std::string_view listing);

// The user's git configuration as `kept_git_configuration` keeps it, from git's own reading of it.
std::string users_kept_git_configuration();

// The settings of a repository's own configuration that a confined git gets, as "section.name" (lower
// case, "*" standing for any subsection or, last, any name). A confined program reads the repository
// and never writes it: git needs the format and its extensions (an unknown extension makes git refuse
// the repository, which is right), how files are checked out and compared, and which remote branch a
// branch follows (for status and logs); a remote's or submodule's URL tells it where the code lives and
// keeps nothing secret once cleaned. Every setting that names a program (core.fsmonitor, hooksPath,
// sshCommand, pager, editor, askpass, filters, a submodule's update command) or a credential or file
// elsewhere (http, credential, include, tokens of any tool's own section) is left out.
inline constexpr std::array<std::string_view, 33> KEPT_REPOSITORY_SETTINGS = {
    "core.repositoryformatversion",
    "core.bare",
    "core.worktree",
    "core.filemode",
    "core.symlinks",
    "core.ignorecase",
    "core.precomposeunicode",
    "core.logallrefupdates",
    "core.autocrlf",
    "core.eol",
    "core.safecrlf",
    "core.quotepath",
    "core.sparsecheckout",
    "core.sparsecheckoutcone",
    "core.checkstat",
    "core.trustctime",
    "core.splitindex",
    "core.untrackedcache",
    "core.abbrev",
    "core.commitgraph",
    "core.multipackindex",
    "core.protecthfs",
    "core.protectntfs",
    "extensions.*",
    "remote.*.url",
    "remote.*.fetch",
    "remote.*.promisor",
    "remote.*.partialclonefilter",
    "branch.*.remote",
    "branch.*.merge",
    "submodule.active",
    "submodule.*.url",
    "submodule.*.active",
};

// The text of a repository's own git configuration from a "git config -z --list" listing of it, with
// only the settings of `KEPT_REPOSITORY_SETTINGS`: what git needs to read the repository, its files and
// its branches' upstreams. URLs lose their user and password (an ssh URL keeps its user name), their
// query and their fragment. Anything else, a credential or a program or file it names, stays out.
std::string concealed_repository_configuration(std::string_view listing);

// One repository configuration file as read for concealment: its path, and its bytes (empty for one
// larger than `MAX_REPOSITORY_CONFIG` or not a regular file).
struct RepositoryConfiguration {
    std::filesystem::path file;
    std::string text;

    bool operator==(const RepositoryConfiguration&) const = default;
};
inline constexpr std::size_t MAX_REPOSITORY_CONFIG = std::size_t{1} << 20;

// The configuration files of the repositories the board set up at `folders`: a folder's own `.git`
// folder, or the linked worktree its `.git` file names when git's own records of that worktree name the
// folder back and none of it lies in `writable` (where the program could have planted it). Of each,
// every configuration under its git folders: the config and config.worktree files of the common folder,
// of every worktree and of every submodule. Nothing is followed through a link, and the walk is bounded;
// `incomplete` names the common folders whose walk ended at the bound.
struct RepositoryConfigurations {
    std::vector<RepositoryConfiguration> files;
    std::vector<std::filesystem::path> incomplete;
};
RepositoryConfigurations repository_configurations(const std::vector<std::filesystem::path>& folders,
                                                   const std::vector<std::filesystem::path>& writable);

// The git folder and the common folder of the linked worktree at `dir`, from its `.git` file and its git
// folder's `commondir`, when that git folder lies among the common folder's worktrees and its `gitdir`
// names `dir` back (what git itself writes for a worktree it adds); none otherwise. Each file is read
// without following a link in its place, at most `MAX_LINK_FILE` bytes of it.
inline constexpr std::size_t MAX_LINK_FILE = 4096;
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> linked_worktree(
    const std::filesystem::path& dir);

// `text`, a configuration file's bytes, as `concealed_repository_configuration` keeps it, from git's own
// reading of it alone (no includes), through a scratch file in `scratch` (a folder of the caller's own).
std::string concealed_repository_text(const std::string& text, const std::filesystem::path& scratch);

// The folders and files where the machine's services and the user's session keep their sockets: the
// user's runtime folder (XDG_RUNTIME_DIR, and every user's under /run/user), the system bus, container
// and virtual-machine daemons, the display's and the printing service's. Hidden whole, they take with
// them the sockets bound there after a wrap, renamed there, or bound by a program in another network
// namespace, which no listing of this one shows.
std::vector<std::filesystem::path> socket_folders();

// The files and folders of /etc that others may not read, when root owns them or their group is root's:
// the password hashes, the host keys, the sudo rules. A program confined by a board that runs as root is
// still root to the file system, so these are hidden from it. Every entry of /etc is looked at, none
// followed through a link; the rest of the machine such a program sees is the other system folders
// (whose files everyone may read) and what its wrap gives it (see `HiddenMachine`).
std::vector<std::filesystem::path> root_only_paths();
// Whether what `info` tells of is kept from everyone but root (and its group): a file others may not read
// or a folder others may not enter.
bool root_only(const struct stat& info);

// The paths of the bound sockets in a /proc/net/unix listing: absolute ones only (an abstract socket
// has no path; "@" starts its name).
std::vector<std::filesystem::path> socket_paths(std::string_view listing);

// The sockets of the machine that exist now, from this process's /proc/net/unix, resolved.
std::vector<std::filesystem::path> machine_sockets();

}  // namespace tolvane::sandbox
