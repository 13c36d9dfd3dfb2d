#pragma once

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

// The paths of the bound sockets in a /proc/net/unix listing: absolute ones only (an abstract socket
// has no path; "@" starts its name).
std::vector<std::filesystem::path> socket_paths(std::string_view listing);

// The sockets of the machine that exist now, from this process's /proc/net/unix, resolved.
std::vector<std::filesystem::path> machine_sockets();

}  // namespace tolvane::sandbox
