// Triage's suggestions: recording what the agent proposes for the task it triages, and the user's
// settling of each one. Accepting, dismissing and reopening check that the suggestion is still in the
// state they need under the same hold of the store's writer that changes it, so two processes
// settling one suggestion at once never both carry it out.

#include "engine/suggestions.hpp"

#include <algorithm>
#include <functional>

#include "engine.hpp"
#include "engine/frames.hpp"
#include "models/dependencies.hpp"
#include "models/job.hpp"
#include "models/text.hpp"
#include "telemetry.hpp"
#include "try.hpp"

namespace tolvane::engine {

using models::SuggestedChange;
using models::Suggestion;
using models::Task;
using models::TaskId;
using persistence::store::StoreError;

namespace {

constexpr std::string_view TARGET = "tolvane::engine";

// Returns a pointer into the vector itself, so a caller can change the task in place. It holds
// until the vector is resized or destroyed; null means that no task has the id.
Task* find(std::vector<Task>& tasks, const TaskId& id) {
    auto found = std::find_if(tasks.begin(), tasks.end(), [&](const Task& t) { return t.id == id; });
    return found == tasks.end() ? nullptr : &*found;
}

bool holds(const std::vector<TaskId>& list, const TaskId& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Works on its own copy of the list. An id that isn't there is no error: the list comes back as it
// was, so undoing a dependency the user has already removed by hand goes through here unnoticed.
std::vector<TaskId> without(std::vector<TaskId> list, const TaskId& id) {
    std::erase(list, id);
    return list;
}

// Appends without looking for a duplicate. `assign` drops repeats, so passing the result there
// leaves a list that already held the id as it was.
std::vector<TaskId> with(std::vector<TaskId> list, const TaskId& id) {
    list.push_back(id);
    return list;
}

// The task's new dependencies, each once at its first place, when the project's tasks allow them.
Result<void> assign(Task& task, const std::vector<TaskId>& dependencies, std::span<const Task> tasks) {
    // The list is judged before the task is touched, so a refusal leaves the old dependencies in
    // place. `dependencies` is the complete new list, not an addition to the old one.
    TRY(suggestions::check_dependencies(task.id, dependencies, tasks));
    std::vector<TaskId> once;
    // {A, B, A} becomes {A, B}. The search through `once` is linear for each id, which suits the
    // short lists a task has.
    for (const auto& id : dependencies)
        if (!holds(once, id)) once.push_back(id);
    task.dependencies = std::move(once);
    return {};
}

// The agent's operations call this first, so a job of another kind is turned away before the store
// is read or its writer taken.
Result<void> triage_only(const models::Job& job) {
    if (job.kind != models::JobKind::Triage)
        return std::unexpected(EngineError::not_being_triaged(job.task_id));
    return {};
}

// The job's task read without the writer, while it still waits in Backlog.
Result<Task> in_backlog(const Store& store, const models::Job& job) {
    auto task = TRY_AS(store.load_task(job.project_id, job.task_id), EngineError::store);
    if (task.stage != models::TaskStage::Backlog)
        return std::unexpected(EngineError::moved_on(task.id, task.stage));
    return task;
}

// The changes one suggestion of the agent records, checked against the task and its project.
Result<std::vector<SuggestedChange>> to_record(const Task& task, SuggestedChange change,
                                               std::span<const Task> tasks) {
    auto in_project = [&](const TaskId& id) {
        return std::any_of(tasks.begin(), tasks.end(), [&](const Task& t) { return t.id == id; });
    };
    // A suggestion that would change nothing is an error rather than an empty list, so the agent
    // is told of it and nothing is recorded.
    auto unchanged = [] { return std::unexpected(EngineError::empty_suggestion()); };

    // `wanted` points into `change`, so the validated title and trimmed description written
    // through it are part of what the move at the end hands on.
    if (auto* wanted = std::get_if<SuggestedChange::NewTask>(&change.value)) {
        for (const auto& id : wanted->dependencies)
            if (!in_project(id)) return std::unexpected(EngineError::foreign_dependency(id));
        // `after` holds suggestion numbers, counted from 1, not task ids, because the tasks those
        // suggestions propose may not exist yet. With three suggestions recorded, 1 to 3 can pass
        // and 4, the number this one would get, is refused, so it can't wait on itself. Zero is
        // caught before `number - 1` would wrap round.
        for (std::uint64_t number : wanted->after) {
            bool earlier =
                number >= 1 && number <= task.suggestions.size() &&
                std::holds_alternative<SuggestedChange::NewTask>(task.suggestions[number - 1].change.value);
            if (!earlier) return std::unexpected(EngineError::not_an_earlier_suggestion(number));
        }
        // The new task would wait on this one while this one waits on it: a cycle of two. It is
        // caught here because the new task has no id yet for `check_dependencies` to follow.
        if (wanted->blocks_this && holds(wanted->dependencies, task.id))
            return std::unexpected(EngineError::depends_on_itself(task.id));
        auto title = TRY_AS(models::validate_title(wanted->title), EngineError::task_edit);
        wanted->title = std::move(title);
        wanted->description = std::string(models::trim(wanted->description));
        return std::vector<SuggestedChange>{std::move(change)};
    }
    if (auto* update = std::get_if<SuggestedChange::Update>(&change.value)) {
        // Each part present is checked before the update is split, so one bad part refuses the
        // whole update and none of it is recorded.
        if (update->dependencies) TRY(suggestions::check_dependencies(task.id, *update->dependencies, tasks));
        if (update->title) {
            auto title = TRY_AS(models::validate_title(*update->title), EngineError::task_edit);
            update->title = std::move(title);
        }
        if (update->description) update->description = std::string(models::trim(*update->description));
        // One update may come back as several changes. Each gets a number of its own in
        // `keep_suggestions`, so the user can accept one and dismiss another. An empty split means
        // that nothing was left to propose.
        auto split = models::split_update(*update, task.dependencies);
        if (split.empty()) return unchanged();
        return split;
    }
    if (auto* waits = std::get_if<SuggestedChange::WaitsOn>(&change.value)) {
        if (holds(task.dependencies, waits->task)) return unchanged();
        // The check is given the present dependencies plus the new one, since it judges a complete
        // list.
        TRY(suggestions::check_dependencies(task.id, with(task.dependencies, waits->task), tasks));
        return std::vector<SuggestedChange>{std::move(change)};
    }
    if (auto* stops = std::get_if<SuggestedChange::StopsWaitingOn>(&change.value)) {
        // Taking a dependency away can't close a cycle, so it is enough that the dependency is
        // there to remove.
        if (!holds(task.dependencies, stops->task)) return unchanged();
        return std::vector<SuggestedChange>{std::move(change)};
    }
    if (auto* dependent = std::get_if<SuggestedChange::Dependent>(&change.value)) {
        auto other =
            std::find_if(tasks.begin(), tasks.end(), [&](const Task& t) { return t.id == dependent->task; });
        if (other == tasks.end()) return std::unexpected(EngineError::foreign_dependency(dependent->task));
        // The direction is turned round: the other task is to wait on this one, so both the look
        // for an existing dependency and the cycle check are made on the other task's list.
        if (holds(other->dependencies, task.id)) return unchanged();
        TRY(suggestions::check_dependencies(other->id, with(other->dependencies, task.id), tasks));
        return std::vector<SuggestedChange>{std::move(change)};
    }
    if (auto* covered = std::get_if<SuggestedChange::Covered>(&change.value)) {
        auto other =
            std::find_if(tasks.begin(), tasks.end(), [&](const Task& t) { return t.id == covered->task; });
        if (other == tasks.end()) return std::unexpected(EngineError::foreign_dependency(covered->task));
        // A task can be covered by finished work alone; one still under way might yet be cancelled
        // or changed.
        if (other->stage != models::TaskStage::Done)
            return std::unexpected(EngineError::not_finished(other->id));
        return std::vector<SuggestedChange>{std::move(change)};
    }
    // Needs designs.
    bool asked = std::any_of(task.suggestions.begin(), task.suggestions.end(), [](const Suggestion& s) {
        // Open requests alone count, so one that was dismissed or withdrawn may be made again.
        return s.is_open() && std::holds_alternative<SuggestedChange::NeedsDesigns>(s.change.value);
    });
    if (task.needs_designs || asked) return unchanged();
    return std::vector<SuggestedChange>{std::move(change)};
}

// Appends the changes to the caller's copy of the task and saves it. The caller must hold the
// writer from before it read the task until this returns, or a change saved in between would be
// overwritten.
Result<Task> keep_suggestions(StoreWriter& writer, Task task, std::vector<SuggestedChange> changes,
                              const std::string& reason, models::Timestamp now,
                              const std::function<Result<void>(const Task&)>& bounded = {}) {
    // New suggestions go at the end and old ones stay where they are, since a suggestion's number
    // is its position. With two recorded, an update split in three gets the numbers 3, 4 and 5,
    // with the same reason and time.
    for (auto& change : changes)
        task.suggestions.push_back(
            Suggestion{.change = std::move(change), .reason = reason, .suggested_at = now});
    task.updated_at = now;
    // The limit is judged on the task as it has grown, before the save, so a refusal leaves the
    // stored task as it was.
    if (bounded) TRY(bounded(task));
    TRY_AS(writer.save_task(task), EngineError::store);
    return task;
}

// Settling reads the project's tasks under the writer, the settled task among them.
struct Held {
    // The store's writer is held for as long as this object lives. Accepting and reopening keep it
    // in an inner block so that it is given back before they call `move_task`.
    std::unique_ptr<StoreWriter> writer;
    std::vector<Task> tasks;
    // Points into `tasks`. Moving a `Held` keeps it valid, because a moved vector hands over its
    // elements where they lie; adding to `tasks` may not.
    Task* task = nullptr;
};

Result<Held> hold(const Store& store, const models::ProjectId& project, const TaskId& id) {
    // The writer comes before the list. Read the other way round, the tasks could be out of date
    // by the time the writer is held, and saving one would undo another process's change.
    auto writer = TRY_AS(store.writer(), EngineError::store);
    auto tasks = TRY_AS(store.list_tasks(project), EngineError::store);
    Held held{std::move(writer), std::move(tasks)};
    held.task = find(held.tasks, id);
    if (!held.task) return std::unexpected(EngineError::store(StoreError::task_not_found(id)));
    return held;
}

Result<void> save(StoreWriter& writer, const Task& task) {
    TRY_AS(writer.save_task(task), EngineError::store);
    return {};
}

// The suggestion a reopening undoes: the task in Backlog, the suggestion settled and not withdrawn.
Result<void> reopenable(const Task& task, std::uint64_t number) {
    // The stage is looked at first. Accepting a "covered" suggestion cancels the task, so that
    // suggestion can't be reopened while the task stays cancelled.
    if (task.stage != models::TaskStage::Backlog)
        return std::unexpected(EngineError::suggestions_settled(task.id, task.stage));
    if (number < 1 || number > task.suggestions.size())
        return std::unexpected(EngineError::no_such_suggestion(task.id, number));
    const auto& suggestion = task.suggestions[number - 1];
    // An open suggestion has nothing to undo, and one the agent withdrew is not brought back by
    // the user.
    if (!suggestion.resolution || suggestion.withdrawn_at)
        return std::unexpected(EngineError::suggestion_open(task.id, number));
    return {};
}

// Serves both directions: accepting passes the update's values, reopening the ones they replaced.
// A part left empty is passed on empty.
models::TaskEdit edit_of(const std::optional<std::string>& title,
                         const std::optional<std::string>& description,
                         const std::optional<models::Priority>& priority) {
    return models::TaskEdit{.title = title, .description = description, .priority = priority};
}

}  // namespace

// ---- Rules.

namespace suggestions {

// The pointer leads into the task's own list, so it must not outlive the task or a change to that
// list. Numbers run from 1: for two suggestions, 0 and 3 are both refused before the list is
// indexed.
std::expected<const Suggestion*, EngineError> open_suggestion(const Task& task, std::uint64_t number) {
    if (number < 1 || number > task.suggestions.size())
        return std::unexpected(EngineError::no_such_suggestion(task.id, number));
    const auto& suggestion = task.suggestions[number - 1];
    if (!suggestion.is_open()) return std::unexpected(EngineError::suggestion_settled(task.id, number));
    return &suggestion;
}

// Unknown ids are refused first, so the search for a cycle is given ids that all belong to
// `tasks`. `proposed` stands for the whole list the task would have.
std::expected<void, EngineError> check_dependencies(const TaskId& task, std::span<const TaskId> proposed,
                                                    std::span<const Task> tasks) {
    for (const auto& id : proposed) {
        bool known = std::any_of(tasks.begin(), tasks.end(), [&](const Task& t) { return t.id == id; });
        if (!known) return std::unexpected(EngineError::foreign_dependency(id));
    }
    if (models::dependencies::would_cycle(task, proposed, tasks))
        return std::unexpected(EngineError::depends_on_itself(task));
    return {};
}

}  // namespace suggestions

// ---- The triage agent's side.

Result<Task> Engine::suggest(const models::Job& job, SuggestedChange change, std::string_view reason,
                             models::Timestamp now) const {
    TRY(triage_only(job));
    std::string why(models::trim(reason));
    if (why.empty()) return std::unexpected(EngineError::blank("reason"));

    // Taken before the reads and held until `keep_suggestions` has saved. The stage, the project's
    // tasks and the suggestion numbers are thus judged on the same state that the save replaces.
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto tasks = TRY_AS(store_->list_tasks(job.project_id), EngineError::store);
    auto task = TRY_AS(store_->load_task(job.project_id, job.task_id), EngineError::store);
    if (task.stage != models::TaskStage::Backlog)
        return std::unexpected(EngineError::moved_on(task.id, task.stage));
    auto changes = TRY(to_record(task, std::move(change), tasks));
    // The limit on growth depends on the job as well as the task, so it is passed in as a function
    // and run on the task with its new suggestions.
    return keep_suggestions(*writer, std::move(task), std::move(changes), why, now,
                            [&](const Task& grown) { return within_job_growth(job, grown); });
}

Result<Task> Engine::withdraw_suggestion(const models::Job& job, std::uint64_t number,
                                         models::Timestamp now) const {
    TRY(triage_only(job));
    TRY(in_backlog(*store_, job));
    return update_task(job.project_id, job.task_id, now, [&](Task& task) -> Result<Task> {
        TRY(suggestions::open_suggestion(task, number));
        // Marked, not erased: removing the entry would shift the numbers of the later ones, which
        // `after` lists and the user's calls rely on.
        task.suggestions[number - 1].withdrawn_at = now;
        return task;
    });
}

Result<Task> Engine::estimate_size(const models::Job& job, models::Size size, models::Timestamp now) const {
    TRY(triage_only(job));
    TRY(in_backlog(*store_, job));
    return update_task(job.project_id, job.task_id, now, [&](Task& task) -> Result<Task> {
        task.estimate = size;
        return task;
    });
}

// ---- The user's side.

Result<Task> Engine::set_dependencies(const models::ProjectId& project, const TaskId& id,
                                      std::vector<TaskId> dependencies, models::Timestamp now) const {
    return update_task(project, id, now, [&](Task& task) -> Result<Task> {
        // Read inside the callback rather than before it, so the cycle check sees the project as
        // it stands when the change is made.
        auto tasks = TRY_AS(store_->list_tasks(project), EngineError::store);
        TRY(assign(task, dependencies, tasks));
        return task;
    });
}

Result<Task> Engine::dismiss_suggestion(const models::ProjectId& project, const TaskId& id,
                                        std::uint64_t number, models::Timestamp now) const {
    auto seen = TRY_AS(store_->load_task(project, id), EngineError::store);
    // An early look: a suggestion already settled is refused before the update starts. The check
    // inside the callback is the one that decides.
    TRY(suggestions::open_suggestion(seen, number));
    return update_task(project, id, now, [&](Task& task) -> Result<Task> {
        TRY(suggestions::open_suggestion(task, number));
        // Kept whole, reason and change: reopening brings the suggestion back as the agent wrote it.
        task.suggestions[number - 1].resolution = models::Resolution{.accepted = false, .at = now};
        return task;
    });
}

// Looks once without the writer, then judges again and applies the change under it. Each kind of
// change alters `task`, another task or a new one; the resolution is then written onto the
// suggestion and the task saved. The id returned is set when a new task was made.
Result<std::pair<Task, std::optional<TaskId>>> Engine::accept_suggestion(const models::ProjectId& project,
                                                                         const TaskId& id,
                                                                         std::uint64_t number,
                                                                         models::Timestamp now) const {
    auto seen = TRY_AS(store_->load_task(project, id), EngineError::store);
    TRY(suggestions::open_suggestion(seen, number));

    bool covered = false;
    std::optional<TaskId> created;
    Task saved;
    {
        auto held = TRY(hold(*store_, project, id));
        StoreWriter& writer = *held.writer;
        Task& task = *held.task;
        // Judged again under the writer: another process may have settled it since.
        auto open = TRY(suggestions::open_suggestion(task, number));
        // A copy, so the branches below can change the task without reading the suggestion through
        // it.
        const SuggestedChange change = open->change;
        models::Replaced replaced;
        bool replaces = false;

        if (const auto* wanted = std::get_if<SuggestedChange::NewTask>(&change.value)) {
            std::vector<TaskId> dependencies = wanted->dependencies;
            // Suggestion numbers become task ids here. With `after` {1, 2}, where 1 was accepted
            // and made task A and 2 was dismissed, the new task waits on A alone. A suggestion
            // still open or reopened has no created task either and is passed over, not refused.
            for (std::uint64_t earlier : wanted->after) {
                if (earlier < 1 || earlier > task.suggestions.size()) continue;
                const auto& resolution = task.suggestions[earlier - 1].resolution;
                if (resolution && resolution->accepted && resolution->created)
                    dependencies.push_back(*resolution->created);
            }
            // Time has passed since the suggestion was recorded, so each dependency, including the
            // ones just added, must still be a task of the project.
            for (const auto& dependency : dependencies)
                if (!find(held.tasks, dependency))
                    return std::unexpected(EngineError::foreign_dependency(dependency));
            auto title = TRY_AS(models::validate_title(wanted->title), EngineError::task_edit);
            Task made = Task::make(TaskId::make(), project, std::move(title), wanted->description,
                                   wanted->priority, {}, now);
            for (const auto& dependency : dependencies) made.add_dependency(dependency, now);
            made.updated_at = now;
            if (wanted->blocks_this) {
                // The check has to know the new task, which isn't stored yet. It is added to a
                // copy of the list, because growing `held.tasks` could move its elements and leave
                // `task` dangling.
                std::vector<Task> all = held.tasks;
                all.push_back(made);
                TRY(assign(task, with(task.dependencies, made.id), all));
            }
            // Saved after the checks on both tasks, so a refused dependency leaves no stray task
            // behind, and before the triaged task, so that one is not stored waiting on a task the
            // store doesn't have.
            TRY(save(writer, made));
            telemetry::info(TARGET, "task added",
                            {{"project", project.short_form()}, {"task", made.id.short_form()}});
            created = made.id;
        } else if (const auto* update = std::get_if<SuggestedChange::Update>(&change.value)) {
            // What is about to be overwritten is noted first, and just for the parts the update
            // carries. An update of the title alone records the old title, and reopening then
            // leaves the description and priority as they are by that time.
            if (update->title) replaced.title = task.title;
            if (update->description) replaced.description = task.description;
            if (update->priority) replaced.priority = task.priority;
            if (update->dependencies) {
                replaced.dependencies = task.dependencies;
                TRY(assign(task, *update->dependencies, held.tasks));
            }
            if (update->title || update->description || update->priority) {
                TRY_AS(task.edit(edit_of(update->title, update->description, update->priority), now),
                       EngineError::task_edit);
            }
            replaces = true;
        } else if (const auto* waits = std::get_if<SuggestedChange::WaitsOn>(&change.value)) {
            replaced.dependencies = task.dependencies;
            // If the user has added the same dependency by hand meanwhile, `assign` drops the
            // repeat and accepting still succeeds.
            TRY(assign(task, with(task.dependencies, waits->task), held.tasks));
            replaces = true;
        } else if (const auto* stops = std::get_if<SuggestedChange::StopsWaitingOn>(&change.value)) {
            replaced.dependencies = task.dependencies;
            TRY(assign(task, without(task.dependencies, stops->task), held.tasks));
            replaces = true;
        } else if (const auto* dependent = std::get_if<SuggestedChange::Dependent>(&change.value)) {
            Task* other = find(held.tasks, dependent->task);
            if (!other)
                return std::unexpected(EngineError::store(StoreError::task_not_found(dependent->task)));
            // The change is made on a copy and saved at once, so `held.tasks` keeps showing the
            // tasks as they were read.
            Task waiting = *other;
            TRY(assign(waiting, with(waiting.dependencies, task.id), held.tasks));
            waiting.updated_at = now;
            TRY(save(writer, waiting));
        } else if (std::holds_alternative<SuggestedChange::Covered>(change.value)) {
            // Nothing changes on the task here; it is cancelled after the block, once the writer
            // has been given back.
            covered = true;
        } else {
            replaced.needs_designs = task.needs_designs;
            task.needs_designs = true;
            replaces = true;
        }

        // `replaced` is stored for the kinds that overwrite something on this task. For a new
        // task, a dependent one or a covered one it stays empty, and reopening works from the
        // change and `created` instead.
        task.suggestions[number - 1].resolution = models::Resolution{
            .accepted = true,
            .at = now,
            .created = created,
            .replaced = replaces && replaced != models::Replaced{} ? std::optional(replaced) : std::nullopt};
        task.updated_at = now;
        TRY(save(writer, task));
        saved = task;
    }
    if (covered) {
        // `move_task` takes the writer itself, so it can't be called inside the block. It reads
        // the task again and returns it cancelled, which is why its result takes the place of
        // `saved`.
        auto cancelled = TRY(move_task(project, id, models::TaskStage::Cancelled, now));
        saved = std::move(cancelled);
    }
    return std::pair{std::move(saved), created};
}

Result<Task> Engine::reopen_suggestion(const models::ProjectId& project, const TaskId& id,
                                       std::uint64_t number, models::Timestamp now) const {
    auto seen = TRY_AS(store_->load_task(project, id), EngineError::store);
    TRY(reopenable(seen, number));

    // Filled in under the writer and acted on after the block, since `move_task` takes the writer
    // for itself.
    std::optional<TaskId> to_cancel;
    Task saved;
    {
        auto held = TRY(hold(*store_, project, id));
        StoreWriter& writer = *held.writer;
        Task& task = *held.task;
        // Judged again under the writer: another process may have reopened it since.
        TRY(reopenable(task, number));
        Suggestion& suggestion = task.suggestions[number - 1];
        const models::Resolution resolution = *suggestion.resolution;
        const models::Replaced replaced = resolution.replaced.value_or(models::Replaced{});
        const SuggestedChange& change = suggestion.change;

        // A dismissed suggestion changed nothing when it was settled, so clearing its resolution
        // below is all it needs.
        if (resolution.accepted) {
            if (const auto* wanted = std::get_if<SuggestedChange::NewTask>(&change.value)) {
                if (resolution.created) {
                    Task* made = find(held.tasks, *resolution.created);
                    if (!made)
                        return std::unexpected(
                            EngineError::store(StoreError::task_not_found(*resolution.created)));
                    // A task already being worked on isn't taken back. The refusal comes before
                    // the first save, so the suggestion stays accepted and both tasks stay as they
                    // were.
                    if (made->stage != models::TaskStage::Backlog)
                        return std::unexpected(EngineError::created_task_moved_on(made->id, made->stage));
                    if (wanted->blocks_this)
                        TRY(assign(task, without(task.dependencies, made->id), held.tasks));
                    to_cancel = made->id;
                }
            } else if (std::holds_alternative<SuggestedChange::Update>(change.value)) {
                // The recorded list goes through the same check as a new one: if a task in it has
                // left the project, or it would now close a cycle, reopening is refused and
                // nothing is saved.
                if (replaced.dependencies) TRY(assign(task, *replaced.dependencies, held.tasks));
                if (replaced.title || replaced.description || replaced.priority) {
                    TRY_AS(task.edit(edit_of(replaced.title, replaced.description, replaced.priority), now),
                           EngineError::task_edit);
                }
            } else if (const auto* waits = std::get_if<SuggestedChange::WaitsOn>(&change.value)) {
                // Takes out the one dependency instead of putting the old list back, so others
                // added since the acceptance stay.
                TRY(assign(task, without(task.dependencies, waits->task), held.tasks));
            } else if (const auto* stops = std::get_if<SuggestedChange::StopsWaitingOn>(&change.value)) {
                // Removed first and then appended, so it stands in the list once even if the user
                // has already put it back. The place isn't restored: {A, B, C} without B is {A,
                // C}, and reopening gives {A, C, B}.
                TRY(assign(task, with(without(task.dependencies, stops->task), stops->task), held.tasks));
            } else if (const auto* dependent = std::get_if<SuggestedChange::Dependent>(&change.value)) {
                Task* other = find(held.tasks, dependent->task);
                if (!other)
                    return std::unexpected(EngineError::store(StoreError::task_not_found(dependent->task)));
                Task waiting = *other;
                TRY(assign(waiting, without(waiting.dependencies, task.id), held.tasks));
                waiting.updated_at = now;
                TRY(save(writer, waiting));
            } else if (std::holds_alternative<SuggestedChange::NeedsDesigns>(change.value)) {
                task.needs_designs = replaced.needs_designs.value_or(false);
            }
        }

        // With no resolution the suggestion is open again under its old number, and a later
        // acceptance starts afresh.
        task.suggestions[number - 1].resolution.reset();
        task.updated_at = now;
        TRY(save(writer, task));
        saved = task;
    }
    // The task accepting made goes once the suggestion is open again, so a second reopening finds it
    // open and touches it no more.
    if (to_cancel) {
        TRY(move_task(project, *to_cancel, models::TaskStage::Cancelled, now));
    }
    return saved;
}

}  // namespace tolvane::engine
