#pragma once

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "sandbox/mounts.hpp"

namespace tolvane::testing {

// Removes, as removing a task's worktree does, the folders the sandbox keeps in the user's temporary
// folder for programs started in `root` or any folder under it: their private temporary folders and cache
// layers, named after the working directory and so left for good once the test's folders are gone.
// Repositories' own git folders are passed over; nothing is followed through a link.
inline void remove_sandbox_folders_under(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    auto remove_for = [](const fs::path& dir) { sandbox::remove_kept_folders(dir); };
    // Under the path as given and, where a link leads to it, as resolved: programs may have been
    // started in either.
    std::vector<fs::path> tops = {root};
    std::error_code error;
    fs::path canonical = fs::canonical(root, error);
    if (!error && canonical != root) tops.push_back(std::move(canonical));
    for (const fs::path& top : tops) {
        remove_for(top);
        error.clear();
        fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, error);
        for (fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
            std::error_code ignored;
            if (it->symlink_status(ignored).type() != fs::file_type::directory) continue;
            if (it->path().filename() == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            remove_for(it->path());
        }
    }
}

// Calls `remove_sandbox_folders_under` when it goes. Declared just after the test's temporary folder and
// before whatever starts confined programs there, it goes once those have ended (a running sandbox keeps
// its layers) and while the folders it walks are still there.
class SandboxFoldersRemoved {
  public:
    explicit SandboxFoldersRemoved(std::filesystem::path root) : root_(std::move(root)) {}
    ~SandboxFoldersRemoved() { remove_sandbox_folders_under(root_); }
    SandboxFoldersRemoved(const SandboxFoldersRemoved&) = delete;
    SandboxFoldersRemoved& operator=(const SandboxFoldersRemoved&) = delete;

  private:
    std::filesystem::path root_;
};

}  // namespace tolvane::testing
