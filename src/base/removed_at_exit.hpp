#pragma once

#include <filesystem>

// Folders a process makes for its whole run (the syscall filter's, the listeners' sockets kept in a
// never-destroyed registry) and removes with everything in them when it ends normally: on return from
// main or std::exit, which is also how the board ends on a window close or a stop signal. The hook tears
// nothing down: it only unlinks the files and removes the folders, and what holds one open (a listener
// its socket, a starting bubblewrap its filter) keeps it.
// After a crash, SIGKILL, std::_Exit or std::quick_exit they stay, as does one made by a thread while the
// process is already exiting.
//
//     std::string folder = ...;  // made with mkdtemp
//     remove_at_exit(folder);
//     ...
//     std::filesystem::remove_all(folder);  // its owner ends early
//     keep_at_exit(folder);
namespace tolvane {

// Removes `folder` and what it holds when this process exits normally. Only the process that asked
// removes it (a forked child that exits leaves its parent's folders alone), and only while the folder is
// still the one it was when asked: a name a cleaner of temporary folders freed and someone else took
// since is left alone.
void remove_at_exit(const std::filesystem::path& folder);

// Forgets `folder`: its owner removed it already or means it to stay.
void keep_at_exit(const std::filesystem::path& folder);

}  // namespace tolvane
