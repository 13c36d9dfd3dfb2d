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
#include <limits>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/cores.hpp"
#include "models/attachment.hpp"
#include "models/environment.hpp"
#include "models/lease.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "models/text.hpp"
#include "persistence/store.hpp"
#include "telemetry.hpp"
#include "write_whole.hpp"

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

// The whole file into `out`; the system's error, if any. Only a regular file is read: the open never
// blocks (a FIFO left where a record belongs would otherwise hang every listing) and a device such as
// /dev/zero behind a link is refused instead of read until memory runs out. More than `limit` bytes is
// `too_large`.
std::error_code read_all(const fs::path& path, std::string& out,
                         std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return last_error();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return last_error();
    if (S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(info.st_mode)) return store::make_error_code(StoreErrc::not_regular_file);
    if (static_cast<std::uint64_t>(info.st_size) > limit) return store::make_error_code(StoreErrc::too_large);
    out.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (true) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (count == 0) return {};
        // A file that grows while it is read is held to the same bound.
        if (out.size() + static_cast<std::size_t>(count) > limit)
            return store::make_error_code(StoreErrc::too_large);
        out.append(buffer, static_cast<size_t>(count));
    }
}

// Whether a read could take the record's text back whole: one written past the readers' bound could
// never be loaded or listed again, so it is refused before anything is written, naming the bound.
std::expected<void, StoreError> readable(const fs::path& target, std::string_view text) {
    if (text.size() > store::MAX_RECORD_BYTES)
        return std::unexpected(StoreError::io_error(target, store::make_error_code(StoreErrc::too_large)));
    return {};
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

struct PairNote {
    std::string project;                 // the temporary holding the new project.json
    std::optional<std::string> secrets;  // the temporary holding the new secrets.json; none: no secrets
};
std::optional<PairNote> read_pair_note(const fs::path& folder);
std::expected<std::string, StoreError> secrets_text(const fs::path& target, const Secrets& secrets);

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

struct FileStore::TaskCache {
    // Shared, so that a reader copies the task out after letting go of the lock, not while holding it.
    struct Entry {
        std::size_t size = 0;
        std::size_t hash = 0;
        std::shared_ptr<const Task> task;
    };
    std::mutex mutex;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> folders;
    // The task files of each folder that couldn't be read, with the error told about each.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> damaged;
};

FileStore::FileStore(fs::path root) : root_(std::move(root)), tasks_(std::make_shared<TaskCache>()) {}

std::expected<std::shared_ptr<const Task>, StoreError> FileStore::read_task(
    const fs::path& path, std::optional<std::pair<std::size_t, std::size_t>>* unkept) const {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    const std::string folder = path.parent_path().native();
    const std::string file = path.filename().native();
    if (!*text) {
        std::lock_guard lock(tasks_->mutex);
        if (auto found = tasks_->folders.find(folder); found != tasks_->folders.end())
            found->second.erase(file);
        return std::shared_ptr<const Task>();
    }
    const std::size_t size = (*text)->size();
    const std::size_t hash = std::hash<std::string_view>{}(**text);
    {
        std::lock_guard lock(tasks_->mutex);
        auto in_folder = tasks_->folders.find(folder);
        if (in_folder != tasks_->folders.end()) {
            auto found = in_folder->second.find(file);
            if (found != in_folder->second.end() && found->second.size == size && found->second.hash == hash)
                return found->second.task;
        }
    }
    auto record = models::read_text<Task>(**text);
    if (!record) return std::unexpected(StoreError::parse_error(path, record.error().text()));
    auto parsed = std::make_shared<const Task>(std::move(*record));
    if (unkept) {
        *unkept = std::pair{size, hash};
        return parsed;
    }
    std::lock_guard lock(tasks_->mutex);
    tasks_->folders[folder].insert_or_assign(file, TaskCache::Entry{size, hash, parsed});
    return parsed;
}

namespace {

// Below this many files a listing reads them on its own thread: starting threads would cost more.
constexpr std::size_t READ_ALONE = 256;
constexpr unsigned MAX_READERS = 4;

// `read(i)` for each i below `count`, a long run of them on a few threads at once, each taking the next
// one in turn; the results keep their order.
template <class Read>
auto read_all_of(std::size_t count, Read read) {
    std::vector<decltype(read(std::size_t{0}))> out(count);
    const unsigned cores = usable_cores();
    const unsigned readers = count < READ_ALONE ? 1 : std::min(MAX_READERS, cores);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) out[i] = read(i);
    };
    {
        std::vector<std::jthread> helpers;
        for (unsigned r = 1; r < readers; ++r) helpers.emplace_back(work);
        work();
    }
    return out;
}

}  // namespace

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

std::expected<std::unique_ptr<FileStoreWriter>, StoreError> FileStore::file_writer() const {
    auto lock = StoreLock::acquire(lock_file());
    if (!lock) return std::unexpected(std::move(lock.error()));
    return std::make_unique<FileStoreWriter>(*this, std::move(*lock));
}

std::expected<std::unique_ptr<store::StoreWriter>, StoreError> FileStore::writer() const {
    auto writer = file_writer();
    if (!writer) return std::unexpected(std::move(writer.error()));
    return std::unique_ptr<store::StoreWriter>(std::move(*writer));
}

// ---- Reading records ----

std::expected<std::optional<Project>, StoreError> FileStore::read_project(const fs::path& folder) {
    fs::path file = folder / "project.json";
    fs::path secrets_file = folder / "secrets.json";
    bool no_secrets = false;
    // A save cut short between its renames: each file comes from its temporary while that is there.
    if (auto note = read_pair_note(folder)) {
        std::error_code ignored;
        if (fs::is_regular_file(folder / note->project, ignored)) file = folder / note->project;
        if (!note->secrets)
            no_secrets = true;
        else if (fs::is_regular_file(folder / *note->secrets, ignored))
            secrets_file = folder / *note->secrets;
    }
    auto project = read_json<Project>(file);
    // The save may have renamed its temporary since: the file is then in its place.
    if (project && !*project && file != folder / "project.json")
        project = read_json<Project>(folder / "project.json");
    if (!project) {
        // A plain file where a project folder would be cannot hold a project.json.
        if (project.error().kind == StoreError::Kind::Io && project.error().io == std::errc::not_a_directory)
            return std::optional<Project>();
        return std::unexpected(std::move(project.error()));
    }
    if (!*project) return std::optional<Project>();
    if (no_secrets) return project;
    auto secrets = read_json<Secrets>(secrets_file);
    if (secrets && !*secrets && secrets_file != folder / "secrets.json")
        secrets = read_json<Secrets>(folder / "secrets.json");
    if (!secrets) return std::unexpected(std::move(secrets.error()));
    (*project)->secrets = secrets->value_or(Secrets{});
    return project;
}

namespace {

// A listed record, whether held or shared.
template <class T>
const T& record_of(const T& record) {
    return record;
}
template <class T>
const T& record_of(const std::shared_ptr<const T>& record) {
    return *record;
}

// Records in the order they were made (by id on a tie), listing order kept among equals. The keys are
// sorted, not the records, which are large: each record moves once.
template <class T>
std::vector<T> in_creation_order(std::vector<T> records) {
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& first = record_of(records[a]);
        const auto& second = record_of(records[b]);
        return std::tie(first.created_at, first.id) < std::tie(second.created_at, second.id);
    });
    std::vector<T> sorted;
    sorted.reserve(records.size());
    for (std::size_t i : order) sorted.push_back(std::move(records[i]));
    return sorted;
}

}  // namespace

std::expected<std::vector<Project>, StoreError> FileStore::list_projects() const {
    auto entries = list_entries(projects_dir());
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::vector<Project> projects;
    for (const fs::path& entry : *entries) {
        auto project = read_project(entry);
        if (!project) return std::unexpected(std::move(project.error()));
        if (*project) projects.push_back(std::move(**project));
    }
    return in_creation_order(std::move(projects));
}

std::expected<Project, StoreError> FileStore::load_project(const ProjectId& project) const {
    auto read = read_project(project_dir(project));
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return std::unexpected(StoreError::project_not_found(project));
    return std::move(**read);
}

namespace {

// The records of a project's tasks or leases folder: only "*.json" files without a leading dot, a file
// gone since the listing skipped, the first failure failing the whole listing.
template <class T>
std::expected<std::vector<T>, StoreError> read_records(const fs::path& folder) {
    auto entries = list_entries(folder);
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::vector<T> records;
    for (const fs::path& entry : *entries) {
        if (!is_record_file(entry)) continue;
        auto record = read_json<T>(entry);
        if (!record) return std::unexpected(std::move(record.error()));
        if (*record) records.push_back(std::move(**record));
    }
    return records;
}

}  // namespace

std::expected<std::vector<Task>, StoreError> FileStore::list_tasks(const ProjectId& project) const {
    auto listed = list_tasks_checked(project);
    if (!listed) return std::unexpected(std::move(listed.error()));
    return std::move(listed->tasks);
}

std::expected<store::SharedTaskListing, StoreError> FileStore::list_tasks_shared(
    const ProjectId& project) const {
    if (auto required = require_project(project); !required)
        return std::unexpected(std::move(required.error()));
    const fs::path folder = project_dir(project) / "tasks";
    auto entries = list_entries(folder);
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::vector<const fs::path*> files;
    files.reserve(entries->size());
    for (const fs::path& entry : *entries)
        if (is_record_file(entry)) files.push_back(&entry);
    // A long project's files are read and parsed on a few threads. What was parsed anew is kept after
    // every parse has ended, as copies made on the same threads: kept as it was parsed, each kept task
    // would lie between the pieces of its parse that are freed at once, and the heap could give almost
    // none of that back. The listing shares what is kept.
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> unkept(files.size());
    auto read = read_all_of(files.size(), [&](std::size_t i) { return read_task(*files[i], &unkept[i]); });
    std::vector<std::size_t> fresh;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (unkept[i] && read[i] && *read[i]) fresh.push_back(i);
    auto copies = read_all_of(fresh.size(),
                              [&](std::size_t f) { return std::make_shared<const Task>(**read[fresh[f]]); });
    // What was parsed is freed only once every copy is made, so that no copy takes its place.
    (void)read_all_of(fresh.size(), [&](std::size_t f) {
        *read[fresh[f]] = std::move(copies[f]);
        return true;
    });
    {
        std::lock_guard lock(tasks_->mutex);
        auto& kept = tasks_->folders[folder.native()];
        for (const std::size_t i : fresh)
            kept.insert_or_assign(files[i]->filename().native(),
                                  TaskCache::Entry{unkept[i]->first, unkept[i]->second, *read[i]});
    }
    store::SharedTaskListing listing;
    listing.tasks.reserve(files.size());
    std::unordered_set<std::string> seen;
    seen.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path& entry = *files[i];
        seen.insert(entry.filename().native());
        auto& task = read[i];
        if (task) {
            if (*task) listing.tasks.push_back(std::move(*task));
            continue;
        }
        auto id = models::TaskId::parse(entry.stem().native());
        if (!id) continue;
        // Said once for each new failure, not on every listing.
        bool told = false;
        {
            std::lock_guard lock(tasks_->mutex);
            auto& damaged = tasks_->damaged[folder.native()];
            const std::string text = task.error().text();
            auto [at, added] = damaged.try_emplace(entry.filename().native(), text);
            told = !added && at->second == text;
            at->second = text;
        }
        if (!told)
            telemetry::error("tolvane::persistence", "a task file can't be read; its task is left out",
                             {{"error", task.error().text()}});
        listing.unreadable.push_back(store::UnreadableTask{*id, std::move(task.error())});
    }
    // Files gone since the last listing leave the cache with it.
    {
        std::lock_guard lock(tasks_->mutex);
        if (auto cached = tasks_->folders.find(folder.native()); cached != tasks_->folders.end()) {
            std::erase_if(cached->second, [&](const auto& item) { return !seen.contains(item.first); });
        }
        if (auto damaged = tasks_->damaged.find(folder.native()); damaged != tasks_->damaged.end()) {
            std::erase_if(damaged->second, [&](const auto& item) {
                return std::none_of(
                    listing.unreadable.begin(), listing.unreadable.end(),
                    [&](const store::UnreadableTask& u) { return u.id.stored() + ".json" == item.first; });
            });
        }
    }
    listing.tasks = in_creation_order(std::move(listing.tasks));
    return listing;
}

std::expected<store::TaskListing, StoreError> FileStore::list_tasks_checked(const ProjectId& project) const {
    auto shared = list_tasks_shared(project);
    if (!shared) return std::unexpected(std::move(shared.error()));
    // The copies are made on a few threads for a long project, as its files were read.
    auto copies = read_all_of(shared->tasks.size(),
                              [&](std::size_t i) { return std::optional<Task>(*shared->tasks[i]); });
    store::TaskListing listing;
    listing.tasks.reserve(copies.size());
    for (auto& task : copies) listing.tasks.push_back(std::move(*task));
    listing.unreadable = std::move(shared->unreadable);
    return listing;
}

std::expected<Task, StoreError> FileStore::load_task(const ProjectId& project, const TaskId& task) const {
    auto read = read_task(task_file(project, task));
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return std::unexpected(StoreError::task_not_found(task));
    return Task(**read);
}

std::expected<std::vector<Lease>, StoreError> FileStore::list_leases(const ProjectId& project) const {
    if (auto required = require_project(project); !required)
        return std::unexpected(std::move(required.error()));
    auto leases = read_records<Lease>(project_dir(project) / "leases");
    if (!leases) return leases;
    std::stable_sort(leases->begin(), leases->end(), models::lease_order);
    return leases;
}

std::expected<std::optional<Lease>, StoreError> FileStore::load_lease(const ProjectId& project,
                                                                      const TaskId& task) const {
    return read_json<Lease>(lease_file(project, task));
}

std::expected<std::string, StoreError> FileStore::load_attachment(const ProjectId& project,
                                                                  const TaskId& task,
                                                                  std::string_view name) const {
    auto path = attachment_path(project, task, name);
    if (!path) return std::unexpected(io_error(fs::path(name), make_error_code(StoreErrc::invalid_input)));
    return read_bytes(*path);
}

std::expected<std::string, StoreError> FileStore::load_screenshot(const ProjectId& project,
                                                                  const TaskId& task,
                                                                  std::string_view name) const {
    auto path = screenshot_path(project, task, name);
    if (!path) return std::unexpected(StoreError::not_screenshot(std::string(name)));
    return read_bytes(*path);
}

std::expected<Secrets, StoreError> FileStore::load_held_secrets(const ProjectId& project,
                                                                const TaskId& task) const {
    auto read = read_json<Secrets>(held_secrets_file(project, task));
    if (!read) return std::unexpected(std::move(read.error()));
    return read->value_or(Secrets{});
}

// ---- Writing records ----

namespace {

StoreError store_error(const WriteError& error) {
    return StoreError::io_error(error.path, error.code);
}

// How the store writes its files: synced, the folders made, owner-only from the first byte when asked.
WholeWrite stored_write(bool owner_only) {
    return {.durable = true, .mode = owner_only ? 0600u : 0666u, .make_folders = true};
}

std::expected<PreparedWrite, StoreError> prepare_write(const fs::path& target, std::string_view bytes,
                                                       bool owner_only) {
    auto prepared = prepare_whole(target, bytes, stored_write(owner_only));
    if (!prepared) return std::unexpected(store_error(prepared.error()));
    return std::move(*prepared);
}

std::expected<void, StoreError> write_atomic_as(const fs::path& target, std::string_view bytes,
                                                bool owner_only) {
    auto written = write_whole(target, bytes, stored_write(owner_only));
    if (!written) return std::unexpected(store_error(written.error()));
    return {};
}

template <class T>
std::expected<void, StoreError> save_record(const fs::path& target, const T& record) {
    auto text = stored_text(target, record);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto fits = readable(target, *text); !fits) return fits;
    return write_atomic_as(target, *text, false);
}

}  // namespace

namespace {

// A project is two files, project.json and the owner-only secrets.json, and a save must change both or
// neither. Both are written beside their targets first; then a small note naming the two temporaries is
// put in place, and only then are they renamed. A crash between the renames leaves the note: readers then
// take each file from its temporary while it is still there, and the next save finishes the renames
// before it writes. The note is the point of no return.
constexpr const char* PAIR_NOTE = ".project-pair.json";

std::optional<PairNote> read_pair_note(const fs::path& folder) {
    std::string text;
    if (read_all(folder / PAIR_NOTE, text, 4096)) return std::nullopt;
    try {
        auto json = nlohmann::json::parse(text);
        PairNote note{json.at("project").get<std::string>(), std::nullopt};
        if (!json.at("secrets").is_null()) note.secrets = json.at("secrets").get<std::string>();
        // Only names of our own temporaries, in this folder, are followed.
        auto ours = [](const std::string& name) {
            return name.starts_with('.') && name.ends_with(".tmp") && name.find('/') == std::string::npos;
        };
        if (!ours(note.project) || (note.secrets && !ours(*note.secrets))) return std::nullopt;
        return note;
    } catch (const std::exception&) {
        return std::nullopt;  // a note cut short by a crash was never put in place: rename makes it whole
    }
}

// Finishes the renames a note names, then removes the note. Under the writer only.
std::expected<void, StoreError> finish_pair(const fs::path& folder, const PairNote& note) {
    auto move_in = [&](const std::string& temporary, const char* target) -> std::expected<void, StoreError> {
        if (::rename((folder / temporary).c_str(), (folder / target).c_str()) != 0 && errno != ENOENT)
            return std::unexpected(io_error(folder / target, last_error()));
        return {};
    };
    if (auto moved = move_in(note.project, "project.json"); !moved) return moved;
    if (note.secrets) {
        if (auto moved = move_in(*note.secrets, "secrets.json"); !moved) return moved;
    } else if (auto removed = remove_file(folder / "secrets.json"); !removed) {
        return removed;
    }
    if (auto removed = remove_file(folder / PAIR_NOTE); !removed) return removed;
    if (auto error = sync_folder(folder)) return std::unexpected(io_error(folder, error));
    return {};
}

}  // namespace

std::expected<void, StoreError> FileStoreWriter::save_project(const Project& project) {
    fs::path folder = store_.project_dir(project.id);
    // A save that a crash cut short is finished first, so the pair on disk is whole again.
    if (auto note = read_pair_note(folder)) {
        if (auto finished = finish_pair(folder, *note); !finished) return finished;
    }
    auto project_text = stored_text(folder / "project.json", project);
    if (!project_text) return std::unexpected(std::move(project_text.error()));
    if (auto fits = readable(folder / "project.json", *project_text); !fits) return fits;
    std::optional<std::string> secrets;
    if (!project.secrets.empty()) {
        auto text = secrets_text(folder / "secrets.json", project.secrets);
        if (!text) return std::unexpected(std::move(text.error()));
        if (auto fits = readable(folder / "secrets.json", *text); !fits) return fits;
        secrets = std::move(*text);
    }

    auto new_project = prepare_write(folder / "project.json", *project_text, false);
    if (!new_project) return std::unexpected(std::move(new_project.error()));
    std::optional<PreparedWrite> new_secrets;
    if (secrets) {
        auto prepared = prepare_write(folder / "secrets.json", *secrets, true);
        if (!prepared) {
            discard_whole(*new_project);
            return std::unexpected(std::move(prepared.error()));
        }
        new_secrets = std::move(*prepared);
    }
    nlohmann::json note = {{"project", new_project->temporary.filename().native()}, {"secrets", nullptr}};
    if (new_secrets) note["secrets"] = new_secrets->temporary.filename().native();
    if (auto noted = write_atomic_as(folder / PAIR_NOTE, note.dump(), false); !noted) {
        discard_whole(*new_project);
        if (new_secrets) discard_whole(*new_secrets);
        return noted;
    }
    return finish_pair(
        folder,
        PairNote{new_project->temporary.filename().native(),
                 new_secrets ? std::optional(new_secrets->temporary.filename().native()) : std::nullopt});
}

std::expected<void, StoreError> FileStoreWriter::delete_project(const ProjectId& project) {
    fs::path folder = store_.project_dir(project);
    std::error_code error;
    fs::file_status status = fs::symlink_status(folder, error);
    // Only a folder (or a link standing for one) is a project's; a plain file there is left alone.
    if (status.type() != fs::file_type::directory && status.type() != fs::file_type::symlink)
        return std::unexpected(StoreError::project_not_found(project));
    auto removed = remove_tree(folder);
    if (!removed) return std::unexpected(std::move(removed.error()));
    if (!*removed) return std::unexpected(StoreError::project_not_found(project));
    return {};
}

std::expected<void, StoreError> FileStoreWriter::save_task(const Task& task) {
    if (auto required = store_.require_project(task.project_id); !required) return required;
    return save_record(store_.task_file(task.project_id, task.id), task);
}

std::expected<void, StoreError> FileStoreWriter::save_lease(const Lease& lease) {
    if (auto required = store_.require_project(lease.project_id); !required) return required;
    return save_record(store_.lease_file(lease.project_id, lease.task_id), lease);
}

std::expected<void, StoreError> FileStoreWriter::delete_lease(const ProjectId& project, const TaskId& task) {
    return remove_file(store_.lease_file(project, task));
}

std::expected<void, StoreError> FileStoreWriter::save_attachment(const ProjectId& project, const TaskId& task,
                                                                 std::string_view name,
                                                                 std::string_view bytes) {
    if (auto required = store_.require_project(project); !required) return required;
    auto path = store_.attachment_path(project, task, name);
    if (!path) return std::unexpected(StoreError::not_file_name(std::string(name)));
    return write_atomic_as(*path, bytes, false);
}

std::expected<void, StoreError> FileStoreWriter::remove_attachment(const ProjectId& project,
                                                                   const TaskId& task,
                                                                   std::string_view name) {
    auto path = store_.attachment_path(project, task, name);
    if (!path) return std::unexpected(StoreError::not_file_name(std::string(name)));
    return remove_file(*path);
}

std::expected<std::string, StoreError> FileStoreWriter::save_screenshot(const ProjectId& project,
                                                                        const TaskId& task,
                                                                        std::string_view png) {
    if (auto required = store_.require_project(project); !required) return std::unexpected(required.error());
    std::string name = models::Uuid::random_v4().hyphenated() + ".png";
    auto written = write_atomic_as(store_.screenshots_dir(project, task) / name, png, false);
    if (!written) return std::unexpected(std::move(written.error()));
    return name;
}

std::expected<void, StoreError> FileStoreWriter::save_held_secrets(const ProjectId& project,
                                                                   const TaskId& task,
                                                                   const Secrets& secrets) {
    if (auto required = store_.require_project(project); !required) return required;
    return write_secrets(store_.held_secrets_file(project, task), secrets);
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
    const std::string name = entry.filename().native();
    return !name.starts_with('.') && entry.extension() == ".json";
}

std::expected<std::string, StoreError> read_bytes(const fs::path& path) {
    std::string bytes;
    if (auto error = read_all(path, bytes)) return std::unexpected(io_error(path, error));
    return bytes;
}

std::expected<std::optional<std::string>, StoreError> read_text_file(const fs::path& path) {
    std::string text;
    if (auto error = read_all(path, text, store::MAX_RECORD_BYTES)) {
        if (error == std::errc::no_such_file_or_directory) return std::optional<std::string>();
        return std::unexpected(io_error(path, error));
    }
    if (!models::is_utf8(text))
        return std::unexpected(io_error(path, make_error_code(StoreErrc::invalid_utf8)));
    return std::optional<std::string>(std::move(text));
}

namespace {

// The secrets file's text: a pretty-printed object, built here rather than taken from the record's own
// form so that the names' byte order is certain.
std::expected<std::string, StoreError> secrets_text(const fs::path& target, const Secrets& secrets) {
    models::Json object = models::Json::object();
    for (const auto& [name, value] : secrets.values) object[name] = value;
    try {
        return models::write_pretty(object);
    } catch (const std::exception& e) {
        return std::unexpected(StoreError::parse_error(target, e.what()));
    }
}

}  // namespace

std::expected<void, StoreError> write_secrets(const fs::path& target, const Secrets& secrets) {
    if (secrets.empty()) return remove_file(target);
    auto text = secrets_text(target, secrets);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto fits = readable(target, *text); !fits) return fits;
    return write_atomic_as(target, *text, true);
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
