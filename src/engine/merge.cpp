// The merge of a task: the user's confirmation, and the merge job's rounds of rebasing onto the main
// branch, checking again and landing. Whatever stops a merge is recorded on the task for a merge agent.

#include "engine/merge.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>
#include <variant>

#include "engine.hpp"
#include "engine/items.hpp"
#include "git/git.hpp"
#include "models/job.hpp"
#include "models/quoted.hpp"
#include "models/text.hpp"
#include "telemetry.hpp"
#include "try.hpp"

namespace tolvane::engine {

using merge::MergeOutcome;
using merge::Rebased;
using models::MergeProblem;
using models::Task;
using models::TaskStage;

namespace {

// How the rounds of a merge job ended: with an outcome to give back, a problem to record, or an error.
using RoundsEnd = std::variant<MergeOutcome, MergeProblem, EngineError>;

// The problem an error that ended the rounds stands for.
MergeProblem problem_of(const EngineError& error) {
    // Kinds with their own problem type keep only the detail that type needs; every other kind
    // becomes Other with the error's full text. NotMerging doesn't come here from merge_confirmed,
    // which returns that error first.
    switch (error.kind) {
        case EngineError::Kind::UncommittedChanges:
            return {MergeProblem::Uncommitted{}};
        case EngineError::Kind::MainCheckoutDirty:
            return {MergeProblem::CheckoutDirty{path_text(error.path)}};
        case EngineError::Kind::MainKeptMoving:
            return {MergeProblem::MainKeptMoving{error.number}};
        default:
            return {MergeProblem::Other{error.text()}};
    }
}

}  // namespace

// The writer is taken before the project and task are loaded and kept until the save, so the
// readiness check and the stage change work on the same loaded task. An early return saves
// nothing.
Result<Task> Engine::confirm_merge(const models::ProjectId& project_id, const models::TaskId& task_id,
                                   models::Timestamp now) const {
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
    auto task = TRY_AS(store_->load_task(project_id, task_id), EngineError::store);

    if (auto blocker = models::merge_blocker(task, project.default_checks))
        return std::unexpected(EngineError::not_ready_to_merge(task.id, std::move(*blocker)));
    // This changes only the loaded copy. The stored task follows with save_task below, and
    // merge_now refuses a task whose stored stage isn't Merging.
    TRY_AS(task.start_merging(now), EngineError::transition);
    task.updated_at = now;
    TRY_AS(writer->save_task(task), EngineError::store);
    writer.reset();
    telemetry::info(merge::TARGET, "merge confirmed", {{"task", task.id.short_form()}});
    return task;
}

// Drives merge_task until an attempt ends in something other than Rebased. For example, round 0
// rebases and its checks pass, then round 1 finds the branch up to date and lands it. Problems and
// errors from the rounds are recorded on the task, and the caller gets Stopped, except where the
// task is no longer Merging or the same problem comes back.
Result<MergeOutcome> Engine::merge_confirmed(const models::ProjectId& project_id,
                                             const models::TaskId& task_id, const checks::Now& clock,
                                             checks::Reviewer* reviewer, ServerHost* servers) const {
    // A lambda called on the spot, so that a return inside the loop ends the rounds without
    // leaving merge_confirmed. The return type is spelled out because the returns give different
    // types.
    auto rounds = [&]() -> RoundsEnd {
        for (std::uint64_t round = 0; round < merge::MERGE_ROUNDS; ++round) {
            // Each attempt reads the clock again, since the checks of the round before may have
            // taken long.
            auto attempt = merge_task(project_id, task_id, clock());
            if (!attempt) return std::move(attempt.error());
            if (const auto* conflicted = attempt->get_if<MergeOutcome::Conflicted>())
                return MergeProblem{MergeProblem::Conflicts{conflicted->files}};
            // Only Rebased goes on to the checks. Merged and Held leave the rounds here as they
            // are.
            if (!attempt->is<MergeOutcome::Rebased>()) return std::move(*attempt);

            // The branch moved onto newer work: what passed before proves nothing about it now.
            auto checked = run_some_checks(project_id, task_id, std::nullopt, clock, reviewer, servers);
            // An error from running the checks isn't returned to the caller directly; it goes
            // through problem_of below like an error from the attempt itself.
            if (!checked) return std::move(checked.error());
            auto failing = merge::failing_checks(checked->second);
            if (auto problem = merge::checks_problem(failing)) return std::move(*problem);
        }
        // Reached when all 3 rounds rebased the branch and passed their checks, so no round found
        // it already up to date with the main branch.
        return MergeProblem{MergeProblem::MainKeptMoving{merge::MERGE_ROUNDS}};
    }();

    // An outcome needs no more work here: merge_now saved the task before it gave back Held or
    // went on to land.
    if (auto* outcome = std::get_if<MergeOutcome>(&rounds)) return std::move(*outcome);
    MergeProblem problem;
    if (auto* error = std::get_if<EngineError>(&rounds)) {
        // The task left Merging under the job: there is nothing for a merge agent to see to.
        if (error->kind == EngineError::Kind::NotMerging) return std::unexpected(std::move(*error));
        problem = problem_of(*error);
    } else {
        // The other two alternatives were ruled out above, so this get can't throw.
        problem = std::get<MergeProblem>(std::move(rounds));
    }

    auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
    // The sentence must be made before `problem` is moved into the task. It serves the comparison
    // with the last problem, the log and the returned outcome.
    const std::string sentence = problem.describe(project.main_branch, task_id);
    const models::Timestamp now = clock();
    // The writer is asked for only after the rounds, as each merge_now takes one of its own. The
    // task is then loaded afresh, because the attempts save it too.
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto task = TRY_AS(store_->load_task(project_id, task_id), EngineError::store);
    // The stage may have changed since the last attempt; then no problem is recorded on the task.
    if (task.stage != TaskStage::Merging) return std::unexpected(EngineError::not_merging(task.id));
    // The agent's run didn't remove the problem; handing it back again would go round for ever.
    if (task.merge_problem && task.merge_problem->describe(project.main_branch, task.id) == sentence)
        return std::unexpected(EngineError::merge_stopped_again(sentence));
    // The problem and the fixing_merge mark go out in one save, so the stored task doesn't get one
    // without the other.
    task.merge_problem = std::move(problem);
    task.fixing_merge = true;
    task.updated_at = now;
    TRY_AS(writer->save_task(task), EngineError::store);
    writer.reset();
    telemetry::info(merge::TARGET, "the merge stopped; the agent sees to it",
                    {{"task", task.id.short_form()}, {"problem", sentence}});
    return MergeOutcome{MergeOutcome::Stopped{sentence}};
}

// Wraps merge_now so that each way out of it, early error returns included, is logged once while
// the span is open.
Result<MergeOutcome> Engine::merge_task(const models::ProjectId& project, const models::TaskId& task,
                                        models::Timestamp now) const {
    telemetry::Span span(merge::TARGET, "merge",
                         {{"project", project.short_form()}, {"task", task.short_form()}});
    return merge::logged(merge_now(project, task, now));
}

// Makes one attempt under one writer: Held when something blocks it, Conflicted or Rebased when
// the branch had to move, else whatever land gives. Each outcome made here is returned only after
// the task is saved; an error may return before that.
Result<MergeOutcome> Engine::merge_now(const models::ProjectId& project_id, const models::TaskId& task_id,
                                       models::Timestamp now) const {
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
    auto task = TRY_AS(store_->load_task(project_id, task_id), EngineError::store);
    if (task.stage != TaskStage::Merging) return std::unexpected(EngineError::not_merging(task.id));

    // Captures by reference, so it writes the task as it stands at the call. It mustn't be called
    // once the writer and task have been moved into land.
    auto save = [&]() -> Result<void> {
        TRY_AS(writer->save_task(task), EngineError::store);
        return {};
    };

    // Asked again although confirm_merge asked already, because the task or the project's default
    // checks may have changed since, for instance through the checks run between rounds.
    if (auto blocker = models::merge_blocker(task, project.default_checks)) {
        TRY_AS(task.transition(TaskStage::Building, {}, now), EngineError::transition);
        task.updated_at = now;
        TRY(save());
        telemetry::info(merge::TARGET, "the merge is held; back to Building",
                        {{"task", task.id.short_form()}, {"reason", *blocker}});
        return MergeOutcome{MergeOutcome::Held{std::move(*blocker)}};
    }

    auto rebased = TRY(rebase(project.main_branch, task, now));
    if (auto* stopped = std::get_if<Rebased::Stopped>(&rebased.value)) {
        // A conflict is never left in the worktree: the merge agent rebases again itself.
        auto git = TRY(worktree_git(task));
        // The rebase is aborted before the save, so a failed abort returns its error and leaves
        // the stored task as it was.
        TRY_AS(git.abort_rebase(), EngineError::git);
        TRY(save());
        return MergeOutcome{MergeOutcome::Conflicted{std::move(stopped->files)}};
    }
    // A branch that was just rebased isn't landed in the same attempt; merge_confirmed checks it
    // first and then tries again.
    if (rebased.is<Rebased::Onto>()) {
        TRY(save());
        return MergeOutcome{MergeOutcome::Rebased{}};
    }
    TRY(save());
    // Only UpToDate gets here. The writer moves along, so no other has to be taken between finding
    // the branch up to date and landing it.
    return land(std::move(writer), std::move(project), std::move(task), now);
}

}  // namespace tolvane::engine

namespace tolvane::engine::merge {

using models::CheckResult;

std::string MergeOutcome::debug() const {
    // One overload for each alternative: std::visit doesn't compile if an alternative of
    // MergeOutcome has none. Doubled braces are how fmt prints a single one.
    struct Debug {
        std::string operator()(const Rebased&) const { return "Rebased"; }
        std::string operator()(const Merged& merged) const {
            std::string checkout = merged.checkout
                                       ? fmt::format("Some({})", models::quote(path_text(*merged.checkout)))
                                       : "None";
            return fmt::format("Merged {{ commit: {}, checkout: {} }}", models::quote(merged.commit),
                               checkout);
        }
        std::string operator()(const Conflicted& conflicted) const {
            std::vector<std::string> files;
            for (const auto& file : conflicted.files) files.push_back(models::quote(file));
            return fmt::format("Conflicted {{ files: [{}] }}", fmt::join(files, ", "));
        }
        std::string operator()(const Stopped& stopped) const {
            return fmt::format("Stopped {{ problem: {} }}", models::quote(stopped.problem));
        }
        std::string operator()(const Held& held) const {
            return fmt::format("Held {{ reason: {} }}", models::quote(held.reason));
        }
    };
    return std::visit(Debug{}, value);
}

namespace {

template <class T>
std::expected<T, EngineError> logged_result(std::expected<T, EngineError> result) {
    // Only the error's first line is logged; the caller still gets the whole error.
    if (result)
        telemetry::info(TARGET, "ended", {{"return", result->debug()}});
    else
        telemetry::warn(TARGET, "failed", {{"error", telemetry::first_line(result.error().text())}});
    return result;
}

}  // namespace

std::expected<MergeOutcome, EngineError> logged(std::expected<MergeOutcome, EngineError> result) {
    return logged_result(std::move(result));
}

std::expected<Rebased, EngineError> logged(std::expected<Rebased, EngineError> result) {
    return logged_result(std::move(result));
}

// Copies the failing pairs in their given order. With one check Passed, an optional one Skipped
// and a required one Skipped, only the last is returned.
std::vector<models::ResultPair> failing_checks(std::span<const models::ResultPair> results) {
    std::vector<models::ResultPair> failing;
    for (const auto& pair : results) {
        const auto& [check, result] = pair;
        const bool passes =
            result.is<CheckResult::Passed>() || (result.is<CheckResult::Skipped>() && check.optional);
        if (!passes) failing.push_back(pair);
    }
    return failing;
}

std::optional<models::MergeProblem> checks_problem(std::span<const models::ResultPair> failing) {
    if (failing.empty()) return std::nullopt;
    // Asked before the names are gathered, so a text from unfixable wins over ChecksFailed.
    if (auto text = models::unfixable(failing))
        return models::MergeProblem{models::MergeProblem::Other{*text}};
    std::vector<std::string> names;
    for (const auto& [check, result] : failing) names.push_back(check.name);
    return models::MergeProblem{models::MergeProblem::ChecksFailed{std::move(names)}};
}

// Each part brings its own blank line before it, so an empty description or a plan without done
// steps leaves no gap. The task line is added in every case.
std::string squash_message(const models::Task& task) {
    std::string message = task.title;
    std::string_view description = models::trim(task.description);
    if (!description.empty()) message += fmt::format("\n\n{}", description);
    std::vector<std::string> done;
    if (task.plan)
        for (const auto& entry : task.plan->entries)
            if (const auto* step = entry.step(); step && step->status == models::ItemStatus::Done)
                done.push_back("- " + step->title);
    if (!done.empty()) message += fmt::format("\n\nSteps:\n{}", fmt::join(done, "\n"));
    message += fmt::format("\n\nTolvane task {}", task.id.short_form());
    return message;
}

std::string commit_title(std::string_view message) {
    return item_commit_title(message);
}

}  // namespace tolvane::engine::merge
