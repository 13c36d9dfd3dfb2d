#pragma once

// The persistence interfaces. Reads take no lock and may be made at any time; every change is made
// through a writer, which exists only while the store's lock is held:
//
//     auto writer = store.writer();              // waits for the lock
//     if (!writer) return writer.error();
//     auto task = store.load_task(project, id);  // under the writer: the latest state
//     ... change *task ...
//     auto saved = (*writer)->save_task(*task);
//     // dropping the writer releases the lock
//
// A thread never takes a second writer while it holds one; the store refuses it rather than wait for
// ever on itself.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "models/fwd.hpp"
#include "models/ids.hpp"
#include "persistence/store_error.hpp"

namespace tolvane::persistence::store {

// The most a stored record (a project, task, lease or secrets file) may hold. Anything larger was not
// written by the store, and reading it whole could exhaust memory.
inline constexpr std::size_t MAX_RECORD_BYTES = 64u << 20;

class StoreWriter;

// A task file the store could not read: the task its name gives, and why.
struct UnreadableTask {
    models::TaskId id;
    StoreError error;
};

// A project's tasks as far as they can be read, and the task files that can't.
struct TaskListing {
    std::vector<models::Task> tasks;
    std::vector<UnreadableTask> unreadable;
};

// The same, each task shared with the store's own copy rather than copied out of it. A shared task never
// changes (a save keeps a new one), so any thread may read it for as long as it holds it; a caller that
// changes a task copies it first.
struct SharedTaskListing {
    std::vector<std::shared_ptr<const models::Task>> tasks;
    std::vector<UnreadableTask> unreadable;
};

// The read side. Reads take no lock; a caller that must not act on stale data reads while it holds
// the writer.
class Store {
  public:
    virtual ~Store() = default;

    // Every project, its secrets merged in, by creation time and then id; no projects folder: none.
    [[nodiscard]] virtual std::expected<std::vector<models::Project>, StoreError> list_projects() const = 0;
    // ProjectNotFound when the project has no project.json.
    [[nodiscard]] virtual std::expected<models::Project, StoreError> load_project(
        const models::ProjectId& project) const = 0;
    // Every task of the project that can be read, by creation time and then id. A task file that can't
    // be read (damaged, or larger than a record can be) is left out: it stops its own task and no other.
    // ProjectNotFound without project.json.
    [[nodiscard]] virtual std::expected<std::vector<models::Task>, StoreError> list_tasks(
        const models::ProjectId& project) const = 0;
    // The same, with the task files that can't be read beside them, in the listing's order of files;
    // a file whose name is not a task id is left out of both.
    [[nodiscard]] virtual std::expected<TaskListing, StoreError> list_tasks_checked(
        const models::ProjectId& project) const = 0;
    // The same listing with the tasks shared: for a reader of many tasks that changes few or none of
    // them, which then pays for no copy of each.
    [[nodiscard]] virtual std::expected<SharedTaskListing, StoreError> list_tasks_shared(
        const models::ProjectId& project) const = 0;
    // TaskNotFound when there is no such task file (whether or not its project exists).
    [[nodiscard]] virtual std::expected<models::Task, StoreError> load_task(
        const models::ProjectId& project, const models::TaskId& task) const = 0;
    // Every lease of the project, oldest first, then by task id. ProjectNotFound without project.json.
    [[nodiscard]] virtual std::expected<std::vector<models::Lease>, StoreError> list_leases(
        const models::ProjectId& project) const = 0;
    // None when the task has no lease.
    [[nodiscard]] virtual std::expected<std::optional<models::Lease>, StoreError> load_lease(
        const models::ProjectId& project, const models::TaskId& task) const = 0;
    // The attached file's bytes; a name that is not a plain file name, or a missing file, is `Io`.
    [[nodiscard]] virtual std::expected<std::string, StoreError> load_attachment(
        const models::ProjectId& project, const models::TaskId& task, std::string_view name) const = 0;
    // The PNG bytes; NotScreenshot for a name the store never gives, `Io` for a missing file.
    [[nodiscard]] virtual std::expected<std::string, StoreError> load_screenshot(
        const models::ProjectId& project, const models::TaskId& task, std::string_view name) const = 0;
    // The secret values held for the task; none held: an empty map.
    [[nodiscard]] virtual std::expected<models::Secrets, StoreError> load_held_secrets(
        const models::ProjectId& project, const models::TaskId& task) const = 0;
    // Where the task's design files go; touches nothing on disk.
    virtual std::filesystem::path designs_dir(const models::ProjectId& project,
                                              const models::TaskId& task) const = 0;

    // Waits for the store's lock and gives the writer holding it until the writer is dropped.
    [[nodiscard]] virtual std::expected<std::unique_ptr<StoreWriter>, StoreError> writer() const = 0;
};

// The write side: every change to stored state. An operation that requires the project fails with
// ProjectNotFound, writing nothing, unless the project's project.json exists.
class StoreWriter {
  public:
    virtual ~StoreWriter() = default;

    // project.json, then secrets.json (owner-only, or removed when there are no secrets).
    [[nodiscard]] virtual std::expected<void, StoreError> save_project(const models::Project& project) = 0;
    // The project's whole folder, whatever other parts of the system keep in it.
    [[nodiscard]] virtual std::expected<void, StoreError> delete_project(
        const models::ProjectId& project) = 0;
    // Requires the task's project.
    [[nodiscard]] virtual std::expected<void, StoreError> save_task(const models::Task& task) = 0;
    // Requires the lease's project.
    [[nodiscard]] virtual std::expected<void, StoreError> save_lease(const models::Lease& lease) = 0;
    // A missing lease is success.
    [[nodiscard]] virtual std::expected<void, StoreError> delete_lease(const models::ProjectId& project,
                                                                       const models::TaskId& task) = 0;
    // Requires the project, then a plain file name (else NotFileName); replaces a file of that name.
    [[nodiscard]] virtual std::expected<void, StoreError> save_attachment(const models::ProjectId& project,
                                                                          const models::TaskId& task,
                                                                          std::string_view name,
                                                                          std::string_view bytes) = 0;
    // NotFileName for a name that is not a plain file name; a missing file is success.
    [[nodiscard]] virtual std::expected<void, StoreError> remove_attachment(const models::ProjectId& project,
                                                                            const models::TaskId& task,
                                                                            std::string_view name) = 0;
    // Requires the project; gives the new file's name, "<uuid>.png".
    [[nodiscard]] virtual std::expected<std::string, StoreError> save_screenshot(
        const models::ProjectId& project, const models::TaskId& task, std::string_view png) = 0;
    // Requires the project; owner-only, or removed when the map is empty.
    [[nodiscard]] virtual std::expected<void, StoreError> save_held_secrets(
        const models::ProjectId& project, const models::TaskId& task, const models::Secrets& secrets) = 0;
};

}  // namespace tolvane::persistence::store
