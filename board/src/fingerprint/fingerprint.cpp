#include "fingerprint/fingerprint.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <system_error>
#include <tuple>

#include "models/text.hpp"

namespace tolvane_board::fingerprint {
namespace {

namespace fs = std::filesystem;

// The text of a path's bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_text(std::string_view bytes) {
    // Nearly every name is valid already; the check runs eight ASCII bytes at a time.
    if (tolvane::models::is_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    auto cont = [&](std::size_t at) {
        return at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
    };
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len = 0;
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = cont(i + 1) ? 2 : 0;
        } else if (c >= 0xE0 && c <= 0xEF) {
            auto c1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
            bool ok = cont(i + 1) && cont(i + 2) && !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 > 0x9F);
            len = ok ? 3 : 0;
        } else if (c >= 0xF0 && c <= 0xF4) {
            auto c1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
            bool ok = cont(i + 1) && cont(i + 2) && cont(i + 3) && !(c == 0xF0 && c1 < 0x90) &&
                      !(c == 0xF4 && c1 > 0x8F);
            len = ok ? 4 : 0;
        }
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            // One replacement for a truncated sequence's lead and continuation bytes together.
            while (i < bytes.size() && cont(i) && c >= 0xC2 && c <= 0xF4) ++i;
            continue;
        }
        out.append(bytes.substr(i, len));
        i += len;
    }
    return out;
}

bool skipped_folder(std::string_view name) {
    return name == "designs" || name == "transcripts" || name == "screenshots";
}

std::uint64_t rotl(std::uint64_t x, int b) {
    return std::rotl(x, b);
}

void put_le(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::uint64_t siphash13(std::string_view data, std::uint64_t k0, std::uint64_t k1) {
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
    std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
    std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
    auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    std::size_t whole = data.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        for (int b = 0; b < 8; ++b) m |= std::uint64_t(static_cast<unsigned char>(data[i + b])) << (8 * b);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    std::uint64_t last = std::uint64_t(data.size() & 0xFF) << 56;
    for (std::size_t b = 0; b < data.size() - whole; ++b) {
        last |= std::uint64_t(static_cast<unsigned char>(data[whole + b])) << (8 * b);
    }
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xFF;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

namespace {

// Lists the open folder `dir_fd` (closing it), whose path is `prefix`. Its counted files are appended to
// `files`; each subfolder to be walked is handed to `folder` with the listing's descriptor, its name and
// its path. Entries are looked at relative to their folder, so no path is resolved again from the root.
// `linked` is set when a file has more than one name.
template <class OnFolder>
void list(int dir_fd, const std::string& prefix, std::vector<Entry>& files, OnFolder&& folder,
          bool* linked = nullptr) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return;
    }
    while (const dirent* found = ::readdir(dir)) {
        std::string_view raw = found->d_name;
        if (raw == "." || raw == "..") continue;
        bool is_folder = found->d_type == DT_DIR;
        struct stat info {};
        if (!is_folder) {
            if (::fstatat(::dirfd(dir), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            is_folder = S_ISDIR(info.st_mode);
        }
        std::string name = utf8_text(raw);
        std::string path = prefix + "/" + std::string(raw);
        if (is_folder) {
            if (skipped_folder(name)) continue;
            folder(::dirfd(dir), found->d_name, path);
            continue;
        }
        if (name.starts_with(".")) continue;
        if (linked && S_ISREG(info.st_mode) && info.st_nlink > 1) *linked = true;
        unsigned __int128 modified = 0;
        if (info.st_mtim.tv_sec >= 0) {
            modified = static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1'000'000'000u +
                       static_cast<unsigned __int128>(info.st_mtim.tv_nsec);
        }
        files.push_back({utf8_text(path), static_cast<std::uint64_t>(info.st_size), modified});
    }
    ::closedir(dir);
}

int open_folder(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void walk(int dir_fd, const std::string& prefix, std::vector<Entry>& entries) {
    list(dir_fd, prefix, entries, [&](int at, const char* name, const std::string& path) {
        if (int inner = open_folder(at, name); inner >= 0) walk(inner, path, entries);
    });
}

bool entry_less(const Entry& a, const Entry& b) {
    return std::tie(a.path, a.size, a.modified) < std::tie(b.path, b.size, b.modified);
}

bool entry_equal(const Entry& a, const Entry& b) {
    return a.path == b.path && a.size == b.size && a.modified == b.modified;
}

std::uint64_t hash_entries(std::vector<Entry>& entries) {
    std::sort(entries.begin(), entries.end(), entry_less);
    std::string message;
    message.reserve(8 + entries.size() * 96);
    put_le(message, entries.size());
    for (const auto& e : entries) {
        message += e.path;
        message.push_back(static_cast<char>(0xFF));
        put_le(message, e.size);
        put_le(message, static_cast<std::uint64_t>(e.modified));
        put_le(message, static_cast<std::uint64_t>(e.modified >> 64));
    }
    return siphash13(message);
}

// What changes a folder's own files: written, truncated, touched, added, removed, renamed in or out. The
// folder's own removal or move ends its watch.
constexpr std::uint32_t FOLDER_EVENTS = IN_ATTRIB | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                        IN_EXCL_UNLINK;
// The data directory is watched only for its `projects` folder coming, going or being replaced.
constexpr std::uint32_t ROOT_EVENTS = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Unwatched, a try to watch again once in so many calls (about ten seconds of the board's ticks).
constexpr unsigned RETRY_EVERY = 20;

// File systems whose changes made elsewhere the kernel never hears of.
bool remote_file_system(const fs::path& root) {
    struct statfs info {};
    if (::statfs(root.c_str(), &info) != 0) return false;
    switch (static_cast<std::uint64_t>(info.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE
        case 0x01021997:  // 9P
        case 0x00C36400:  // Ceph
        case 0x6B414653:  // AFS
        case 0x564C:      // NCP
            return true;
        default:
            return false;
    }
}

}  // namespace

void collect(const fs::path& dir, std::vector<Entry>& entries) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) walk(fd, dir.native(), entries);
}

std::uint64_t fingerprint(const fs::path& root) {
    std::vector<Entry> entries;
    collect(root / "projects", entries);
    return hash_entries(entries);
}

Watcher::Watcher(fs::path root) : root_(std::move(root)) {}

Watcher::~Watcher() {
    stop_watching();
}

Watcher::Counts Watcher::counts() {
    std::lock_guard guard(lock_);
    auto counts = counts_;
    counts.watching = watching_;
    return counts;
}

void Watcher::stop_watching() {
    if (inotify_ >= 0) ::close(inotify_);
    inotify_ = -1;
    root_watch_ = -1;
    watching_ = false;
    folders_.clear();
    dirty_.clear();
}

// Watches one folder before listing it, so that a change made while it is listed is still heard of,
// then does the same for each of its subfolders. Every file goes to `all` as well, so a walk whose
// watches failed part of the way still gives the whole number.
void Watcher::add_folder(int parent, const char* name, const std::string& path, bool top,
                         std::vector<Entry>& all) {
    int watch = -1;
    if (watching_) {
        // The top folder is followed when it is a link, as the walk follows it; no other folder is.
        watch = ::inotify_add_watch(inotify_, path.c_str(), FOLDER_EVENTS | (top ? 0 : IN_DONT_FOLLOW));
        // A folder gone before it could be watched was heard of going by the folder above it (or, for
        // the top one, by the data directory's watch).
        bool missing = watch < 0 && (errno == ENOENT || errno == ENOTDIR);
        // The same folder met twice (a bind mount inside) can't tell its two places apart.
        if ((watch < 0 && !missing) || (watch >= 0 && folders_.contains(watch))) stop_watching();
    }
    int fd = top ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : open_folder(parent, name);
    Folder folder{path, {}};
    if (fd >= 0) {
        ++counts_.folders_listed;
        list(
            fd, path, folder.files,
            [&](int at, const char* inner, const std::string& inner_path) {
                add_folder(at, inner, inner_path, false, all);
            },
            &linked_);
    }
    all.insert(all.end(), folder.files.begin(), folder.files.end());
    if (watching_ && watch >= 0) {
        std::sort(folder.files.begin(), folder.files.end(), entry_less);
        folders_.emplace(watch, std::move(folder));
    }
}

void Watcher::rebuild() {
    ++counts_.walks;
    stop_watching();
    if (!remote_file_system(root_)) {
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ >= 0) root_watch_ = ::inotify_add_watch(inotify_, root_.c_str(), ROOT_EVENTS);
        watching_ = root_watch_ >= 0;
        if (!watching_) stop_watching();
    }
    linked_ = false;
    std::vector<Entry> all;
    add_folder(AT_FDCWD, nullptr, (root_ / "projects").native(), true, all);
    value_ = hash_entries(all);
    if (linked_) stop_watching();
}

// Reads every event queued; false when a folder came, went or moved, or events were lost, and the whole
// tree must be walked again.
bool Watcher::drain() {
    alignas(inotify_event) char buffer[16384];
    bool whole = false;
    while (true) {
        ssize_t got = ::read(inotify_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        if (got <= 0) return false;
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            if (event->mask & IN_Q_OVERFLOW) {
                whole = true;
            } else if (event->wd == root_watch_) {
                if (name.empty() || name == "projects") whole = true;
            } else if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT) ||
                       name.empty()) {
                // The folder itself went, moved or had its permissions changed.
                whole = true;
            } else if (event->mask & IN_ISDIR) {
                // The skipped folders are never walked, so their coming and going changes nothing.
                if (!skipped_folder(name)) whole = true;
            } else if (!name.starts_with('.')) {
                dirty_.push_back(event->wd);
            }
        }
    }
    return !whole;
}

// Lists a folder's own files again; true when they differ from those kept.
bool Watcher::relist(Folder& folder) {
    std::vector<Entry> files;
    int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ++counts_.folders_listed;
        // Subfolders coming or going are heard of as such and walk everything again.
        list(
            fd, folder.path, files, [](int, const char*, const std::string&) {}, &linked_);
    }
    std::sort(files.begin(), files.end(), entry_less);
    if (std::equal(files.begin(), files.end(), folder.files.begin(), folder.files.end(), entry_equal))
        return false;
    folder.files = std::move(files);
    return true;
}

std::uint64_t Watcher::fingerprint() {
    std::lock_guard guard(lock_);
    return update();
}

std::uint64_t Watcher::changes() {
    std::lock_guard guard(lock_);
    update();
    return changes_;
}

std::uint64_t Watcher::update() {
    if (!watching_) {
        ++changes_;
        if (unwatched_calls_++ % RETRY_EVERY == 0) {
            rebuild();
            return value_;
        }
        ++counts_.walks;
        return tolvane_board::fingerprint::fingerprint(root_);
    }
    if (!drain()) {
        ++changes_;
        // Should this walk end unwatched, the next try comes after the usual wait.
        unwatched_calls_ = 1;
        rebuild();
        return value_;
    }
    if (dirty_.empty()) return value_;
    ++changes_;
    std::sort(dirty_.begin(), dirty_.end());
    dirty_.erase(std::unique(dirty_.begin(), dirty_.end()), dirty_.end());
    bool changed = false;
    for (int watch : dirty_) {
        if (auto found = folders_.find(watch); found != folders_.end()) changed |= relist(found->second);
    }
    dirty_.clear();
    if (changed) {
        std::vector<Entry> all;
        for (const auto& [watch, folder] : folders_)
            all.insert(all.end(), folder.files.begin(), folder.files.end());
        value_ = hash_entries(all);
    }
    if (linked_) stop_watching();
    return value_;
}

}  // namespace tolvane_board::fingerprint
