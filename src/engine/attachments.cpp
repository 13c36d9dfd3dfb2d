// Files the user attaches to a task for its agents.

#include <algorithm>

#include "engine.hpp"
#include "models/attachment.hpp"
#include "models/question.hpp"
#include "models/task.hpp"
#include "models/text.hpp"
#include "persistence/store.hpp"
#include "try.hpp"

namespace tolvane::engine {

// Returns the saved task together with the name `free_name` settled on, so a caller should refer
// to the file by that name and not by the one it passed in.
Result<std::pair<models::Task, std::string>> Engine::attach(const models::ProjectId& project,
                                                            const models::TaskId& id, std::string_view name,
                                                            std::string_view bytes,
                                                            models::Timestamp now) const {
    std::string wanted(models::trim(name));
    // Judged after trimming and before the writer is taken, so a bad name is refused without
    // touching the store.
    if (!models::is_file_name(wanted))
        return std::unexpected(EngineError::not_a_file_name(std::move(wanted)));

    // The writer is taken before the task is loaded and held until it is saved, so no other
    // writer's change can fall in between and be overwritten.
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto task = TRY_AS(store_->load_task(project, id), EngineError::store);

    std::optional<std::uint64_t> answer;
    switch (task.stage) {
        case models::TaskStage::Backlog:
        case models::TaskStage::Planning:
            break;
        case models::TaskStage::Building: {
            // While building, a file only comes as the answer to the agent's open question.
            const auto& questions = task.questions;
            auto open = std::find_if(questions.begin(), questions.end(), [](const models::AgentQuestion& q) {
                return q.stage == models::TaskStage::Building && q.is_open();
            });
            if (open == questions.end()) return std::unexpected(EngineError::no_files_in(task.stage));
            // The index counts all of the task's questions, not just the open ones: if the first
            // open Building question is third in the list, the answer is 2.
            answer = static_cast<std::uint64_t>(open - questions.begin());
            break;
        }
        case models::TaskStage::Merging:
        case models::TaskStage::Done:
        case models::TaskStage::Cancelled:
            return std::unexpected(EngineError::no_files_in(task.stage));
    }

    std::vector<std::string> used;
    used.reserve(task.attachments.size());
    for (const auto& attachment : task.attachments) used.push_back(attachment.name);
    std::string stored = models::free_name(wanted, used);

    // The bytes go in before the record: if this fails, the early return leaves the saved task
    // without an entry for a file that was never stored.
    TRY_AS(writer->save_attachment(project, id, stored, bytes), EngineError::store);
    task.attachments.push_back(models::Attachment{
        .name = stored, .size = bytes.size(), .stage = task.stage, .answer = answer, .added_at = now});
    task.updated_at = now;
    TRY_AS(writer->save_task(task), EngineError::store);
    return std::pair{std::move(task), std::move(stored)};
}

// Matches the name exactly, without trimming. Unlike attaching, this is allowed while Merging, and
// while Building without an open question.
Result<models::Task> Engine::detach(const models::ProjectId& project, const models::TaskId& id,
                                    std::string_view name, models::Timestamp now) const {
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto task = TRY_AS(store_->load_task(project, id), EngineError::store);

    if (task.stage == models::TaskStage::Done || task.stage == models::TaskStage::Cancelled)
        return std::unexpected(EngineError::no_files_in(task.stage));
    auto& attachments = task.attachments;
    auto found = std::find_if(attachments.begin(), attachments.end(),
                              [&](const models::Attachment& a) { return a.name == name; });
    if (found == attachments.end()) return std::unexpected(EngineError::no_such_file(std::string(name)));
    attachments.erase(found);

    // The entry is gone only from the loaded copy so far; if the removal fails, the saved task
    // still lists the file.
    TRY_AS(writer->remove_attachment(project, id, name), EngineError::store);
    task.updated_at = now;
    TRY_AS(writer->save_task(task), EngineError::store);
    return task;
}

}  // namespace tolvane::engine
