// How a project starts: the task that sets up (or starts) it, the task whose triage suggests the first
// real tasks once that has merged, and the marks of the board's starting strip.

#include <algorithm>

#include "engine.hpp"
#include "engine/frames.hpp"
#include "git/git.hpp"
#include "models/text.hpp"
#include "telemetry.hpp"
#include "try.hpp"

namespace tolvane::engine {

using models::Task;

namespace {

constexpr std::string_view TARGET = "tolvane::engine";

// Becomes the task's description when the user's text is blank, so it speaks to whoever works on
// the task.
constexpr std::string_view NOTHING_SAID =
    "Nothing was said of what this is: read the repository and ask what it can't tell you.";

// Records what the task was made for.
Result<void> mark_started(const Engine& engine, const models::ProjectId& project, const models::TaskId& task,
                          models::Starting starts, models::Timestamp now) {
    return engine.update_task(project, task, now, [&](Task& t) -> Result<void> {
        // start_project looks for this mark to refuse a second start, and close_first_tasks to
        // know which task it may cancel.
        t.starts = starts;
        return {};
    });
}

}  // namespace

// Makes the one task that gets the project going, with the user's text as its description and the
// file, if given, attached. The task is returned once it has been moved to Planning.
Result<Task> Engine::start_project(const models::ProjectId& project_id, std::string_view text,
                                   std::optional<NewFile> file, models::Timestamp now) const {
    auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
    auto tasks = TRY_AS(store_->list_tasks(project_id), EngineError::store);
    for (const auto& task : tasks) {
        // A cancelled start doesn't count, so the user can try again. In any other stage, finished
        // ones included, the earlier task blocks a new one.
        if (task.starts == models::Starting::Project && task.stage != models::TaskStage::Cancelled)
            return std::unexpected(EngineError::already_started(task.id));
    }

    // An empty tree, or a repository git can't read, has nothing to set up yet.
    auto tree = git_in(project.root_path).run({"ls-tree", "--name-only", project.main_branch});
    // Listing the top level is enough to tell whether anything is there, and a failed git call
    // counts as nothing. It decides only the title: a project named Shop gives "Set up Shop" with
    // files and "Start Shop" without.
    const bool has_files = tree && !models::trim(*tree).empty();
    std::string title = fmt::format("{} {}", has_files ? "Set up" : "Start", project.name);
    std::string description(models::trim(text));
    if (description.empty()) description = NOTHING_SAID;

    auto created =
        create_task(project_id, {.title = std::move(title), .description = std::move(description)}, now);
    if (!created) return created;
    TRY(mark_started(*this, project_id, created->id, models::Starting::Project, now));
    if (file) {
        TRY(attach(project_id, created->id, file->name, file->bytes, now));
    }
    telemetry::info(TARGET, "project started",
                    {{"project", project_id.short_form()}, {"task", created->id.short_form()}});
    return move_task(project_id, created->id, models::TaskStage::Planning, now);
}

// Makes the follow-up to a merged starting task, carrying over its title, description and
// attachments. Unlike start_project it doesn't move the new task, which stays in the stage
// create_task gave it. That the task has merged is taken on the caller's word.
Result<Task> Engine::suggest_first_tasks(const models::ProjectId& project_id, const Task& merged,
                                         models::Timestamp now) const {
    auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
    std::string description = fmt::format(
        "{} has merged, so the project runs. Suggest its first tasks, from what the user is "
        "building:\n\n{}",
        merged.title, merged.description);
    auto created = create_task(project_id,
                               {.title = fmt::format("Suggest {}'s first tasks", project.name),
                                .description = std::move(description)},
                               now);
    if (!created) return created;
    TRY(mark_started(*this, project_id, created->id, models::Starting::FirstTasks, now));
    // Attachments are stored by task, so each one is read under the merged task's id and saved
    // again under the new one's.
    for (const auto& attachment : merged.attachments) {
        auto bytes =
            TRY_AS(store_->load_attachment(project_id, merged.id, attachment.name), EngineError::store);
        TRY(attach(project_id, created->id, attachment.name, bytes, now));
    }
    // The copy from create_task is older than the mark and the attachments, so the task is loaded
    // again for the caller.
    auto loaded = TRY_AS(store_->load_task(project_id, created->id), EngineError::store);
    return loaded;
}

// A task made for anything else is returned unchanged, so it can be called without looking at the
// mark first.
Result<Task> Engine::close_first_tasks(const models::ProjectId& project, const models::TaskId& task,
                                       models::Timestamp now) const {
    auto loaded = TRY_AS(store_->load_task(project, task), EngineError::store);
    if (loaded.starts != models::Starting::FirstTasks) return loaded;
    return move_task(project, task, models::TaskStage::Cancelled, now);
}

// Passing false leaves a mark as it is rather than clearing it: a call with runs alone and then
// one with hidden alone leave both set.
Result<models::Project> Engine::mark_starting(const models::ProjectId& project, models::Timestamp now,
                                              bool runs, bool hidden) const {
    return update_project(project, now, [&](models::Project& p) -> Result<models::Project> {
        // A mark, once given, stays.
        p.starting.runs = p.starting.runs || runs;
        p.starting.hidden = p.starting.hidden || hidden;
        return p;
    });
}

}  // namespace tolvane::engine
