// Finishing a task's work items, with a commit for each one done while the task builds; the item line
// that commit ends with, read back after a rebase; and the user's dismissal of review findings.

#include "engine/items.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "checks/standing.hpp"
#include "engine.hpp"
#include "engine/frames.hpp"
#include "models/text.hpp"
#include "try.hpp"

namespace tolvane::engine {

namespace {

constexpr std::size_t TITLE_CHARACTERS = 71;

bool starts_character(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

// A whole number as written after "Step ": an optional "+", then digits only.
std::optional<std::uint64_t> whole_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return number;
}

std::optional<models::ItemId> item_in_line(std::string_view line) {
    if (line.starts_with("Step ")) {
        std::string_view rest = line.substr(5);
        auto of = rest.find(" of ");
        if (of == std::string_view::npos) return std::nullopt;
        if (auto number = whole_number(rest.substr(0, of))) return models::ItemId::step(*number);
        return std::nullopt;
    }
    if (line.starts_with("Feedback ")) {
        auto id = models::ItemId::from_str(line.substr(9));
        if (id && id->form == models::ItemId::Form::FeedbackItem) return *id;
    }
    return std::nullopt;
}

}  // namespace

std::string item_trailer(const models::ItemId& item, std::uint64_t steps) {
    if (item.form == models::ItemId::Form::FeedbackItem) return fmt::format("Feedback {}", item.text());
    return fmt::format("Step {} of {}", item.number, steps);
}

std::optional<models::ItemId> item_of(std::string_view message) {
    while (!message.empty()) {
        auto end = message.find('\n');
        std::string_view line = message.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto item = item_in_line(line)) return item;
        if (end == std::string_view::npos) break;
        message.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::string item_commit_title(std::string_view title) {
    std::string_view first = title.substr(0, title.find('\n'));
    first = models::trim(first);
    std::size_t characters = 0, cut = first.size();
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (!starts_character(first[i])) continue;
        if (characters == TITLE_CHARACTERS) {
            cut = i;
            break;
        }
        ++characters;
    }
    if (cut == first.size()) return std::string(first);
    return std::string(models::trim(first.substr(0, cut))) + "…";
}

Result<models::Task> find_in(std::span<const models::Task> tasks, const models::TaskId& task) {
    auto found = std::ranges::find(tasks, task, &models::Task::id);
    if (found == tasks.end())
        return std::unexpected(EngineError::store(persistence::store::StoreError::task_not_found(task)));
    return *found;
}

Result<void> Engine::check_commit_sizes(const models::ProjectId& project_id,
                                        const std::filesystem::path& worktree) const {
    auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
    auto large = TRY_AS(git_in(worktree).to_add_larger_than(project.max_file_size), EngineError::git);
    if (large.empty()) return {};
    const auto& [path, size] = large.front();
    return std::unexpected(EngineError::file_too_large(path, size, project.max_file_size));
}

Result<ItemOutcome> Engine::finish_item(const models::ProjectId& project, const models::TaskId& task,
                                        const models::ItemId& item, const models::ItemOutcome& outcome,
                                        models::Timestamp now) const {
    return finish_item(project, task, item, outcome, now, nullptr);
}

Result<ItemOutcome> Engine::finish_item(const models::ProjectId& project, const models::TaskId& task,
                                        const models::ItemId& item, const models::ItemOutcome& outcome,
                                        models::Timestamp now, const models::Job* job) const {
    // The writer is held through the commit, so the item and its commit are saved together.
    return update_task(project, task, now, [&](models::Task& t) -> Result<ItemOutcome> {
        const std::uint64_t steps = t.plan ? t.plan->step_count() : 0;
        auto finished = TRY_AS(t.finish_item(item, outcome, now), EngineError::plan);
        std::string title = finished->title;
        // An agent's reply or reason is refused before its work is committed.
        if (job) TRY(within_job_growth(*job, t));

        std::optional<std::string> commit;
        if (t.worktree && t.stage == models::TaskStage::Building &&
            std::holds_alternative<models::ItemDone>(outcome)) {
            std::string message = fmt::format("{}\n\nTolvane task {}: {}\n{}", item_commit_title(title),
                                              t.id.short_form(), t.title, item_trailer(item, steps));
            TRY(check_commit_sizes(project, t.worktree->path));
            auto made = TRY_AS(git_in(t.worktree->path).commit_all(message), EngineError::git);
            commit = std::move(made);
        }
        if (commit) {
            t.item_mut(item)->commit = *commit;
            checks::count_changes(t.worktree, config_.git_env);
        }
        return ItemOutcome{.task = t, .title = std::move(title), .commit = std::move(commit)};
    });
}

Result<models::Task> Engine::dismiss_finding(const models::ProjectId& project_id, const models::TaskId& task,
                                             const models::FindingRef& finding, models::Timestamp now) const {
    auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
    return update_task(project_id, task, now, [&](models::Task& t) -> Result<models::Task> {
        if (!checks::found(project, t, finding))
            return std::unexpected(
                EngineError::no_such_finding(t.id, finding.number, finding.check, finding.run));
        if (std::ranges::find(t.dismissed_findings, finding) == t.dismissed_findings.end())
            t.dismissed_findings.push_back(finding);
        return t;
    });
}

Result<models::Task> Engine::restore_finding(const models::ProjectId& project, const models::TaskId& task,
                                             const models::FindingRef& finding, models::Timestamp now) const {
    return update_task(project, task, now, [&](models::Task& t) -> Result<models::Task> {
        std::erase(t.dismissed_findings, finding);
        return t;
    });
}

}  // namespace tolvane::engine
