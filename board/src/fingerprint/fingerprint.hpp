#pragma once
// The board's cheap test for stored changes: one number over every file under the data directory's
// `projects` folder, by path, size and modification time. The board compares it tick by tick and reloads
// only when it moves; it is never stored or shown.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane_board::fingerprint {

struct Entry {
    std::string path;  // UTF-8, invalid sequences replaced
    std::uint64_t size = 0;
    unsigned __int128 modified = 0;  // nanoseconds since the epoch; 0 when unknown or before it
};

// Appends the entries of `dir` and its subfolders; what cannot be read is left out. Folders named
// "designs", "transcripts" or "screenshots" are not walked, files named with a leading "." are left out,
// and a symbolic link is one entry of its own, never followed.
void collect(const std::filesystem::path& dir, std::vector<Entry>& entries);

// The fingerprint of `root`/projects. Never fails.
std::uint64_t fingerprint(const std::filesystem::path& root);

// The fingerprint of `root`/projects kept between calls, the same number as `fingerprint(root)`. Each
// folder's files are kept, and a call lists again only the folders the kernel reported changed (inotify);
// a change to the folders themselves, an overflowing queue or a folder that can't be watched makes it
// walk everything again, and where changes can't be heard of (no inotify, a network file system, a watch
// refused, a file with more than one name) each call walks everything as `fingerprint` does, trying to
// watch again now and then. Calls are taken one at a time.
class Watcher {
  public:
    explicit Watcher(std::filesystem::path root);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    std::uint64_t fingerprint();
    // A number that moves whenever something under `root`/projects may have changed since the last call:
    // a change heard of (even one that leaves the fingerprint as it was), a walk, or any call while
    // changes can't be heard of. It stands still only while the kernel reports nothing.
    std::uint64_t changes();

    // What the calls so far did, for the tests of the cache: folders listed, and whole walks.
    struct Counts {
        std::uint64_t folders_listed = 0;
        std::uint64_t walks = 0;
        bool watching = false;
    };
    Counts counts();

  private:
    struct Folder {
        std::string path;          // as the walk built it, bytes unchanged
        std::vector<Entry> files;  // its own files, sorted; none of its subfolders'
    };
    void rebuild();
    void stop_watching();
    void add_folder(int parent, const char* name, const std::string& path, bool top, std::vector<Entry>& all);
    bool drain();
    bool relist(Folder& folder);
    std::uint64_t update();

    std::filesystem::path root_;
    std::mutex lock_;
    int inotify_ = -1;
    int root_watch_ = -1;
    bool watching_ = false;
    // A file with two names changed through the other one is heard of only in that name's folder.
    bool linked_ = false;
    unsigned unwatched_calls_ = 0;
    std::unordered_map<int, Folder> folders_;  // by watch descriptor
    std::vector<int> dirty_;
    std::uint64_t value_ = 0;
    std::uint64_t changes_ = 0;
    Counts counts_;
};

// SipHash-1-3 with the given keys over `data`.
std::uint64_t siphash13(std::string_view data, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace tolvane_board::fingerprint
