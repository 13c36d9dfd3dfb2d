#pragma once

// The file store: every project, task, lease, attachment, screenshot and held secret as files under one
// data directory. It keeps no open files, and every read takes the file's bytes from disk anew; what it
// keeps is each task as last parsed, with the size and hash of its bytes, so a task file is parsed again
// only when its bytes changed (by any process). Projects, leases and the rest are parsed on every read.
//
//     <data dir>/tolvane.lock                      only ever locked
//     <data dir>/projects/P/project.json           the project, without its secret values
//     <data dir>/projects/P/secrets.json           the project's secrets, owner-only
//     <data dir>/projects/P/tasks/T.json           one task
//     <data dir>/projects/P/leases/T.json          the job lease on task T
//     <data dir>/projects/P/attachments/T/<name>   attached files
//     <data dir>/projects/P/screenshots/T/<uuid>.png
//     <data dir>/projects/P/held-secrets/T.json    secrets held for task T, owner-only
//     <data dir>/projects/P/designs/T/             named here, laid out by the engine
//
// P and T are the ids' bare lower-case UUID texts. Every file is replaced whole (`write_whole`), so
// lock-free readers see each file either from before a write or from after it.

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "models/environment.hpp"
#include "models/ids.hpp"
#include "models/json.hpp"
#include "models/lease.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "persistence/store.hpp"

namespace tolvane::persistence::file_store {

using models::Lease;
using models::Project;
using models::ProjectId;
using models::Secrets;
using models::Task;
using models::TaskId;
using store::StoreError;

class FileStoreWriter;

class FileStore final : public store::Store {
  public:
    // A store over `root`, creating the folder and any missing parents (and nothing else).
    [[nodiscard]] static std::expected<FileStore, StoreError> open(std::filesystem::path root);
    // The folder "tolvane" in the user's data directory: $XDG_DATA_HOME, else ~/.local/share (on macOS
    // ~/Library/Application Support); none when the home folder cannot be found.
    static std::optional<std::filesystem::path> default_root();

    // ---- Store ----
    [[nodiscard]] std::expected<std::vector<Project>, StoreError> list_projects() const override;
    [[nodiscard]] std::expected<Project, StoreError> load_project(const ProjectId& project) const override;
    [[nodiscard]] std::expected<std::vector<Task>, StoreError> list_tasks(
        const ProjectId& project) const override;
    [[nodiscard]] std::expected<store::TaskListing, StoreError> list_tasks_checked(
        const ProjectId& project) const override;
    [[nodiscard]] std::expected<store::SharedTaskListing, StoreError> list_tasks_shared(
        const ProjectId& project) const override;
    [[nodiscard]] std::expected<Task, StoreError> load_task(const ProjectId& project,
                                                            const TaskId& task) const override;
    [[nodiscard]] std::expected<std::vector<Lease>, StoreError> list_leases(
        const ProjectId& project) const override;
    [[nodiscard]] std::expected<std::optional<Lease>, StoreError> load_lease(
        const ProjectId& project, const TaskId& task) const override;
    [[nodiscard]] std::expected<std::string, StoreError> load_attachment(
        const ProjectId& project, const TaskId& task, std::string_view name) const override;
    [[nodiscard]] std::expected<std::string, StoreError> load_screenshot(
        const ProjectId& project, const TaskId& task, std::string_view name) const override;
    [[nodiscard]] std::expected<Secrets, StoreError> load_held_secrets(const ProjectId& project,
                                                                       const TaskId& task) const override;
    // Touches nothing on disk.
    std::filesystem::path designs_dir(const ProjectId& project, const TaskId& task) const override;

    // Waits for the store's lock, as long as it takes, and gives the writer that holds it. Fails with
    // `Io` naming the lock file when it cannot be opened or locked, or when this thread already holds
    // a writer of the same data directory (waiting would never end).
    [[nodiscard]] std::expected<std::unique_ptr<store::StoreWriter>, StoreError> writer() const override;
    // The same, as the file store's own writer.
    [[nodiscard]] std::expected<std::unique_ptr<FileStoreWriter>, StoreError> file_writer() const;

    // The project in `folder` with its secrets from secrets.json beside it; none when the folder has
    // no project.json (or is not a folder at all).
    [[nodiscard]] static std::expected<std::optional<Project>, StoreError> read_project(
        const std::filesystem::path& folder);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path lock_file() const { return root_ / "tolvane.lock"; }
    std::filesystem::path projects_dir() const { return root_ / "projects"; }
    std::filesystem::path project_dir(const ProjectId& project) const;
    std::filesystem::path task_file(const ProjectId& project, const TaskId& task) const;
    std::filesystem::path lease_file(const ProjectId& project, const TaskId& task) const;
    std::filesystem::path attachments_dir(const ProjectId& project, const TaskId& task) const;
    // None when `name` is not a plain file name (`models::is_file_name`).
    std::optional<std::filesystem::path> attachment_path(const ProjectId& project, const TaskId& task,
                                                         std::string_view name) const;
    // The stored screenshot's path, the UUID written in its canonical form; none for a name the store
    // never gives.
    std::optional<std::filesystem::path> screenshot_path(const ProjectId& project, const TaskId& task,
                                                         std::string_view name) const;
    std::filesystem::path screenshots_dir(const ProjectId& project, const TaskId& task) const;
    std::filesystem::path held_secrets_file(const ProjectId& project, const TaskId& task) const;

    // Fails with ProjectNotFound unless projects/P/project.json is an existing regular file.
    [[nodiscard]] std::expected<void, StoreError> require_project(const ProjectId& project) const;

  private:
    struct TaskCache;

    explicit FileStore(std::filesystem::path root);
    // The task in `path` (none, a null pointer, when there is no such file), parsed again only when its
    // bytes changed. A task parsed anew is kept at once, or, given `unkept`, left for the caller to keep,
    // with the size and hash of its bytes.
    [[nodiscard]] std::expected<std::shared_ptr<const Task>, StoreError> read_task(
        const std::filesystem::path& path,
        std::optional<std::pair<std::size_t, std::size_t>>* unkept = nullptr) const;

    std::filesystem::path root_;
    // Parsed tasks by folder and file, with the size and hash of the bytes each was parsed from: reading
    // costs far less than parsing, and the engine reads every task of a project for most changes. Any
    // process's save changes the bytes, so what is given is always what the file holds. Shared by
    // copies of the store.
    std::shared_ptr<TaskCache> tasks_;
};

// An exclusive flock(2) on the lock file, on a descriptor of its own (close-on-exec), so it keeps out
// other threads of this process as well as other processes. Dropping it unlocks and closes.
class StoreLock {
  public:
    [[nodiscard]] static std::expected<StoreLock, StoreError> acquire(const std::filesystem::path& lock_file);

    StoreLock(StoreLock&& other) noexcept;
    StoreLock& operator=(StoreLock&& other) noexcept;
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    ~StoreLock();

  private:
    StoreLock(int fd, std::uint64_t token) : fd_(fd), token_(token) {}
    void release() noexcept;

    int fd_ = -1;
    std::uint64_t token_ = 0;
};

// The write side; it exists only while it holds the store's lock, and cannot outlive its store. It belongs
// to the thread that took it: that thread asking for another writer of the same data directory is refused.
class FileStoreWriter final : public store::StoreWriter {
  public:
    FileStoreWriter(const FileStore& store, StoreLock lock) : store_(store), lock_(std::move(lock)) {}
    FileStoreWriter(const FileStoreWriter&) = delete;
    FileStoreWriter& operator=(const FileStoreWriter&) = delete;

    const FileStore& store() const { return store_; }

    [[nodiscard]] std::expected<void, StoreError> save_project(const Project& project) override;
    [[nodiscard]] std::expected<void, StoreError> delete_project(const ProjectId& project) override;
    [[nodiscard]] std::expected<void, StoreError> save_task(const Task& task) override;
    [[nodiscard]] std::expected<void, StoreError> save_lease(const Lease& lease) override;
    [[nodiscard]] std::expected<void, StoreError> delete_lease(const ProjectId& project,
                                                               const TaskId& task) override;
    [[nodiscard]] std::expected<void, StoreError> save_attachment(const ProjectId& project,
                                                                  const TaskId& task, std::string_view name,
                                                                  std::string_view bytes) override;
    [[nodiscard]] std::expected<void, StoreError> remove_attachment(const ProjectId& project,
                                                                    const TaskId& task,
                                                                    std::string_view name) override;
    [[nodiscard]] std::expected<std::string, StoreError> save_screenshot(const ProjectId& project,
                                                                         const TaskId& task,
                                                                         std::string_view png) override;
    [[nodiscard]] std::expected<void, StoreError> save_held_secrets(const ProjectId& project,
                                                                    const TaskId& task,
                                                                    const Secrets& secrets) override;

  private:
    const FileStore& store_;
    StoreLock lock_;
};

// ---- Module operations, used by the writer and by other subsystems. ----

// Writes the map owner-only as a pretty-printed object with its names in ascending byte order, or
// removes the file when the map is empty (a missing file is then success).
[[nodiscard]] std::expected<void, StoreError> write_secrets(const std::filesystem::path& target,
                                                            const Secrets& secrets);

// A record's stored text: pretty-printed, two-space indentation, no line ending after the last brace.
// A failure to serialise is `Parse` naming `target`.
template <class T>
[[nodiscard]] std::expected<std::string, StoreError> stored_text(const std::filesystem::path& target,
                                                                 const T& record) {
    try {
        return models::write_pretty(to_json(record));
    } catch (const std::exception& e) {
        return std::unexpected(StoreError::parse_error(target, e.what()));
    }
}

StoreError io_error(const std::filesystem::path& path, std::error_code error);

// All entries of `folder`, in the system's order, unfiltered; a missing folder has none.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, StoreError> list_entries(
    const std::filesystem::path& folder);

// Whether a listing of tasks or leases reads this entry: a name ending in ".json" exactly and not
// beginning with "." (so temporary and hidden files are never read).
bool is_record_file(const std::filesystem::path& entry);

// The file's bytes; any failure, a missing file included, is `Io` naming it.
[[nodiscard]] std::expected<std::string, StoreError> read_bytes(const std::filesystem::path& path);

// The whole file as UTF-8 text; none when it does not exist. Bytes that are not UTF-8 fail with `Io`.
[[nodiscard]] std::expected<std::optional<std::string>, StoreError> read_text_file(
    const std::filesystem::path& path);

// One record parsed from the file; none when it does not exist.
template <class T>
[[nodiscard]] std::expected<std::optional<T>, StoreError> read_json(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::optional<T>();
    auto record = models::read_text<T>(**text);
    if (!record) return std::unexpected(StoreError::parse_error(path, record.error().text()));
    return std::optional<T>(std::move(*record));
}

// Removes one file; a missing one is success.
[[nodiscard]] std::expected<void, StoreError> remove_file(const std::filesystem::path& path);

// Removes `folder` and everything in it without following a symbolic link anywhere: a link inside is
// removed, never what it points to, and a `folder` that is itself a link is removed as a link. Gives
// false when there was nothing to remove. Failures name `folder`; what was removed stays removed.
[[nodiscard]] std::expected<bool, StoreError> remove_tree(const std::filesystem::path& folder);

// The canonical file name "<uuid>.png" of a stored screenshot's name, whose UUID may be written in any
// usual form; none for any other name (the extension must be ".png" in lower case).
std::optional<std::string> screenshot_file_name(std::string_view name);

}  // namespace tolvane::persistence::file_store
