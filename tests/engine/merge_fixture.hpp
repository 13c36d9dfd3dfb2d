#pragma once

// An engine whose project is a clone with a local bare origin, and tasks that build in worktrees of
// their own: what merges and rebases work on.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine.hpp"
#include "engine/fixture.hpp"
#include "engine/frames.hpp"
#include "engine/merge.hpp"
#include "models/check.hpp"
#include "support/task_ops_fixtures.hpp"

namespace tolvane::testing {

class MergeTest : public EngineTest {
  protected:
    MergeTest() {
        origin = repo.beside("origin.git");
        repo.git({"init", "--quiet", "--bare", "--initial-branch=main", origin.string()});
        repo.git({"remote", "add", "origin", origin.string()});
        repo.git({"push", "--quiet", "origin", "main"});
        project = add_repo();
    }

    // A clock that moves a second on each call.
    checks::Now clock() {
        return [this] { return at(std::chrono::seconds(++ticks)); };
    }

    // A task in Building with its own worktree and branch, made from main's tip.
    models::Task building(std::string title = "Add a cart") {
        models::Task task = new_task(project.id, std::move(title));
        auto info = engine->create_worktree(project, task);
        if (!info) throw std::runtime_error(info.error().text());
        return stored(task, [&](models::Task& t) {
            t.worktree = *info;
            t.stage = models::TaskStage::Building;
        });
    }

    const std::filesystem::path& worktree(const models::Task& task) const { return task.worktree->path; }

    // Writes the file in the task's worktree and commits it there.
    std::string commit_in(const models::Task& task, const std::string& file, const std::string& content,
                          const std::string& message = "Work") {
        repo.write(file, content, worktree(task));
        return repo.commit(message, worktree(task));
    }
    // Writes the file in the main checkout and commits it on main.
    std::string commit_on_main(const std::string& file, const std::string& content,
                               const std::string& message = "Elsewhere") {
        repo.write(file, content);
        return repo.commit(message);
    }

    std::string branch_head(const models::Task& task) {
        return repo.rev("refs/heads/" + task.worktree->branch);
    }
    std::string main_head() { return repo.rev("refs/heads/main"); }
    bool branch_exists(const std::string& branch) {
        return !repo.trimmed({"branch", "--list", branch}).empty();
    }
    bool rebasing(const models::Task& task) {
        auto in_progress = engine->git_in(worktree(task)).is_rebasing();
        if (!in_progress) throw std::runtime_error(in_progress.error().text());
        return *in_progress;
    }

    models::Task merging(const models::Task& task) {
        auto confirmed = engine->confirm_merge(project.id, task.id, at());
        if (!confirmed) throw std::runtime_error(confirmed.error().text());
        return *confirmed;
    }

    engine::Result<engine::merge::MergeOutcome> merge_job(const models::Task& task,
                                                          checks::Reviewer* reviewer = nullptr) {
        return engine->merge_confirmed(project.id, task.id, clock(), reviewer, nullptr);
    }

    void add_check(models::CheckDefinition check) {
        auto added = engine->add_project_check(project.id, std::move(check), at());
        if (!added) throw std::runtime_error(added.error().text());
        project = *added;
    }
    void set_merge_style(models::MergeStyle style) {
        auto changed = engine->update_project(project.id, at(),
                                              [&](models::Project& p) -> engine::Result<models::Project> {
                                                  p.merge = style;
                                                  return p;
                                              });
        if (!changed) throw std::runtime_error(changed.error().text());
        project = *changed;
    }
    // Every check of the project recorded as passed on the task, as after a build whose checks passed.
    models::Task checks_passed(const models::Task& task) {
        return stored(task, [&](models::Task& t) {
            for (const auto& check : project.default_checks)
                t.check_results.insert_or_assign(
                    check.id, models::CheckResult::Passed{
                                  .completed_at = at(), .duration = {}, .output = "", .findings = {}});
        });
    }

    std::filesystem::path origin;
    models::Project project;
    int ticks = 0;
};

inline models::CheckDefinition command_check(std::string name, std::string script) {
    return models::CheckDefinition::make(
        std::move(name), models::CheckKind::Command{"sh", {"-c", std::move(script)}, std::nullopt});
}

}  // namespace tolvane::testing
