#include "base/removed_at_exit.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/lasting.hpp"

namespace tolvane {

namespace {

struct Entry {
    std::filesystem::path folder;
    dev_t device;
    ino_t inode;
};

struct Folders {
    std::mutex mutex;
    std::vector<Entry> entries;
    bool hooked = false;
};

// Never destroyed: the hook runs among the static destructors, and a listener destroyed after it still
// forgets its folder here.
Folders& folders() {
    static Lasting<Folders> kept;
    return kept.get();
}

// The process that registered the hook. A child forked from it inherits the hook; it must neither remove
// its parent's folders nor take the lock, which another thread may have held at the fork.
std::atomic<pid_t> hooked_by{0};

void remove_all_now() {
    if (::getpid() != hooked_by.load()) return;
    std::vector<Entry> entries;
    {
        std::lock_guard lock(folders().mutex);
        entries = std::move(folders().entries);
        folders().entries.clear();
    }
    for (const auto& entry : entries) {
        struct stat now {};
        if (::lstat(entry.folder.c_str(), &now) != 0 || !S_ISDIR(now.st_mode) || now.st_dev != entry.device ||
            now.st_ino != entry.inode)
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.folder, ignored);
    }
}

}  // namespace

void remove_at_exit(const std::filesystem::path& folder) {
    struct stat made {};
    if (::lstat(folder.c_str(), &made) != 0 || !S_ISDIR(made.st_mode)) return;
    auto& kept = folders();
    std::lock_guard lock(kept.mutex);
    if (!kept.hooked) {
        hooked_by.store(::getpid());
        kept.hooked = std::atexit(remove_all_now) == 0;
    }
    kept.entries.push_back(Entry{folder, made.st_dev, made.st_ino});
}

void keep_at_exit(const std::filesystem::path& folder) {
    auto& kept = folders();
    std::lock_guard lock(kept.mutex);
    std::erase_if(kept.entries, [&](const Entry& entry) { return entry.folder == folder; });
}

}  // namespace tolvane
