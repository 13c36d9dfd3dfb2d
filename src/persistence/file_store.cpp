#include "persistence/file_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "models/attachment.hpp"

namespace tolvane::persistence::file_store {

namespace fs = std::filesystem;
using store::StoreErrc;

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Closes a descriptor on every path out of a function.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

bool is_utf8(std::string_view text) {
    auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t code = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes, left, &code);
        if (length < 0) return false;
        bytes += length;
        left -= length;
    }
    return true;
}

// Which locks this process holds, by lock file and thread, so that a thread asking for a second
// writer of the same data directory is refused instead of waiting on itself for ever.
struct HeldLock {
    std::uint64_t token;
    dev_t device;
    ino_t inode;
    std::thread::id thread;
};

std::mutex held_mutex;
std::vector<HeldLock> held_locks;
std::atomic<std::uint64_t> next_token{1};

bool held_by_this_thread(dev_t device, ino_t inode) {
    std::lock_guard guard(held_mutex);
    auto self = std::this_thread::get_id();
    return std::any_of(held_locks.begin(), held_locks.end(), [&](const HeldLock& held) {
        return held.device == device && held.inode == inode && held.thread == self;
    });
}

// Removes everything inside the open folder `dir`; gives the first error's code.
std::error_code remove_contents(int dir) {
    int listing = ::dup(dir);
    if (listing < 0) return last_error();
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
        auto error = last_error();
        ::close(listing);
        return error;
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(stream)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    std::error_code error = errno != 0 ? last_error() : std::error_code();
    ::closedir(stream);
    if (error) return error;

    for (const std::string& name : names) {
        // Open as a folder without following a link; anything that is not a folder (a link included)
        // is unlinked as it is.
        int child = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            if (errno != ENOTDIR && errno != ELOOP) return last_error();
            if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
            continue;
        }
        Fd guard(child);
        if (auto inner = remove_contents(child)) return inner;
        if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return last_error();
    }
    return {};
}

std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0')
        return std::nullopt;
    return fs::path(found->pw_dir);
}

}  // namespace

// ---- FileStore ----

std::expected<FileStore, StoreError> FileStore::open(fs::path root) {
    std::error_code error;
    fs::create_directories(root, error);
    if (!error && !fs::is_directory(root, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    if (error) return std::unexpected(io_error(root, error));
    return FileStore(std::move(root));
}

std::optional<fs::path> FileStore::default_root() {
#if defined(__APPLE__)
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / "Library" / "Application Support" / "tolvane";
#else
    // A relative XDG_DATA_HOME is not to be used, as the base directory rules say.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/')
        return fs::path(data) / "tolvane";
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / ".local" / "share" / "tolvane";
#endif
}

std::expected<FileStoreWriter, StoreError> FileStore::writer() const {
    auto lock = StoreLock::acquire(lock_file());
    if (!lock) return std::unexpected(std::move(lock.error()));
    return FileStoreWriter(*this, std::move(*lock));
}

fs::path FileStore::project_dir(const ProjectId& project) const {
    return projects_dir() / project.stored();
}

fs::path FileStore::task_file(const ProjectId& project, const TaskId& task) const {
    return project_dir(project) / "tasks" / (task.stored() + ".json");
}

fs::path FileStore::lease_file(const ProjectId& project, const TaskId& task) const {
    return project_dir(project) / "leases" / (task.stored() + ".json");
}

fs::path FileStore::attachments_dir(const ProjectId& project, const TaskId& task) const {
    return project_dir(project) / "attachments" / task.stored();
}

std::optional<fs::path> FileStore::attachment_path(const ProjectId& project, const TaskId& task,
                                                   std::string_view name) const {
    if (!models::is_file_name(name)) return std::nullopt;
    return attachments_dir(project, task) / name;
}

fs::path FileStore::screenshots_dir(const ProjectId& project, const TaskId& task) const {
    return project_dir(project) / "screenshots" / task.stored();
}

std::optional<fs::path> FileStore::screenshot_path(const ProjectId& project, const TaskId& task,
                                                   std::string_view name) const {
    auto file = screenshot_file_name(name);
    if (!file) return std::nullopt;
    return screenshots_dir(project, task) / *file;
}

fs::path FileStore::held_secrets_file(const ProjectId& project, const TaskId& task) const {
    return project_dir(project) / "held-secrets" / (task.stored() + ".json");
}

fs::path FileStore::designs_dir(const ProjectId& project, const TaskId& task) const {
    return project_dir(project) / "designs" / task.stored();
}

std::expected<void, StoreError> FileStore::require_project(const ProjectId& project) const {
    std::error_code ignored;
    if (!fs::is_regular_file(project_dir(project) / "project.json", ignored))
        return std::unexpected(StoreError::project_not_found(project));
    return {};
}

// ---- StoreLock ----

std::expected<StoreLock, StoreError> StoreLock::acquire(const fs::path& lock_file) {
    Fd fd(::open(lock_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(io_error(lock_file, last_error()));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(io_error(lock_file, last_error()));
    if (held_by_this_thread(info.st_dev, info.st_ino))
        return std::unexpected(io_error(lock_file, make_error_code(StoreErrc::writer_already_held)));
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(io_error(lock_file, last_error()));
    }
    std::uint64_t token = next_token.fetch_add(1);
    {
        std::lock_guard guard(held_mutex);
        held_locks.push_back({token, info.st_dev, info.st_ino, std::this_thread::get_id()});
    }
    return StoreLock(fd.release(), token);
}

StoreLock::StoreLock(StoreLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), token_(std::exchange(other.token_, 0)) {}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        token_ = std::exchange(other.token_, 0);
    }
    return *this;
}

StoreLock::~StoreLock() {
    release();
}

void StoreLock::release() noexcept {
    if (fd_ < 0) return;
    {
        std::lock_guard guard(held_mutex);
        std::erase_if(held_locks, [&](const HeldLock& held) { return held.token == token_; });
    }
    // A failure to unlock is of no consequence: closing the descriptor releases the lock too.
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

// ---- Module operations ----

StoreError io_error(const fs::path& path, std::error_code error) {
    return StoreError::io_error(path, error);
}

fs::path temporary_path(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().native() + ".tmp");
}

std::expected<void, StoreError> write_atomic_as(const fs::path& target, std::string_view bytes,
                                                bool owner_only) {
    fs::path folder = target.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return std::unexpected(io_error(folder, error));
    }
    fs::path temporary = temporary_path(target);
    // Whatever a failed write left behind goes first, so the file opened next is new: created with the
    // mode asked for, and never a link planted where the temporary file goes.
    ::unlink(temporary.c_str());
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 owner_only ? 0600 : 0666));
    if (fd.get() < 0) return std::unexpected(io_error(temporary, last_error()));

    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error(temporary, last_error()));
        }
        written += static_cast<size_t>(count);
    }
#if defined(__APPLE__)
    // fsync there stops at the drive's cache; only F_FULLFSYNC waits for the device.
    if (::fcntl(fd.get(), F_FULLFSYNC) != 0 && ::fsync(fd.get()) != 0)
        return std::unexpected(io_error(temporary, last_error()));
#else
    if (::fsync(fd.get()) != 0) return std::unexpected(io_error(temporary, last_error()));
#endif
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return std::unexpected(io_error(target, last_error()));
    return {};
}

std::expected<std::vector<fs::path>, StoreError> list_entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    DIR* stream = ::opendir(folder.c_str());
    if (stream == nullptr) {
        if (errno == ENOENT) return entries;
        return std::unexpected(io_error(folder, last_error()));
    }
    errno = 0;
    while (dirent* entry = ::readdir(stream)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") entries.push_back(folder / name);
        errno = 0;
    }
    std::error_code error = errno != 0 ? last_error() : std::error_code();
    ::closedir(stream);
    if (error) return std::unexpected(io_error(folder, error));
    return entries;
}

bool is_record_file(const fs::path& entry) {
    const std::string& name = entry.filename().native();
    return !name.starts_with('.') && entry.extension() == ".json";
}

std::expected<std::optional<std::string>, StoreError> read_text_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return std::unexpected(io_error(path, last_error()));
    }
    std::string text;
    char buffer[65536];
    while (true) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error(path, last_error()));
        }
        if (count == 0) break;
        text.append(buffer, static_cast<size_t>(count));
    }
    if (!is_utf8(text)) return std::unexpected(io_error(path, make_error_code(StoreErrc::invalid_utf8)));
    return std::optional<std::string>(std::move(text));
}

std::expected<void, StoreError> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(io_error(path, last_error()));
    return {};
}

std::expected<bool, StoreError> remove_tree(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT) return false;
        return std::unexpected(io_error(folder, last_error()));
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(folder.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(io_error(folder, last_error()));
        return true;
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return std::unexpected(io_error(folder, last_error()));
    if (auto error = remove_contents(dir.get())) return std::unexpected(io_error(folder, error));
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(io_error(folder, last_error()));
    return true;
}

std::optional<std::string> screenshot_file_name(std::string_view name) {
    constexpr std::string_view extension = ".png";
    if (name.size() <= 3 || !name.ends_with(extension)) return std::nullopt;
    auto uuid = models::Uuid::parse(name.substr(0, name.size() - extension.size()));
    if (!uuid) return std::nullopt;
    return uuid->hyphenated() + std::string(extension);
}

}  // namespace tolvane::persistence::file_store
