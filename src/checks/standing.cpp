/*
 * Ties check results to the inputs they were judged on and decides which of them still hold.
 * `judged_on` resolves the worktree's commit and passes it to `fingerprint_inputs`; the string
 * that comes back goes to `standing_of` or `forget_stale`, which set it against the fingerprints
 * kept in the task. Those are `judged`, by check id, and `checked`, for the task as a whole; of
 * the functions here only `forget_stale` changes them. Apart from that flow, `count_changes`
 * refreshes a worktree's diff figures and `found` resolves a finding reference.
 */
#include "checks/standing.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "diff/diff.hpp"
#include "models/json.hpp"
#include "models/project_view.hpp"

namespace tolvane::checks {

using models::CheckDefinition;
using models::CheckResult;
using models::Json;

std::string JudgeError::text() const {
    if (kind == Kind::Git && git) return git->text();
    return fmt::format("task {} has no worktree; it gets one when it starts building", task.short_form());
}

std::string fingerprint_inputs(const models::Project& view, const models::Task& task,
                               std::string_view commit) {
    using models::to_json;
    using models::write_compact;
    std::vector<std::string> secret_names;
    // Adding, removing or renaming a secret alters the fingerprint; giving one a new value does
    // not, so results stand across that.
    for (const auto& [name, value] : view.secrets.values) secret_names.push_back(name);

    models::Fingerprint fingerprint;
    // Fingerprints are stored and later compared as strings. A change to what is fed here, to its
    // order or to its JSON form that alters the output makes the finished results recorded before
    // it stale.
    fingerprint.feed(commit);
    fingerprint.feed(write_compact(to_json(view.default_checks)));
    fingerprint.feed(write_compact(to_json(view.servers)));
    fingerprint.feed(write_compact(to_json(view.setup)));
    fingerprint.feed(write_compact(to_json(view.env)));
    fingerprint.feed(write_compact(to_json(secret_names)));
    fingerprint.feed(write_compact(to_json(view.login)));
    fingerprint.feed(write_compact(to_json(view.allowed_hosts)));
    fingerprint.feed(write_compact(to_json(task.plan)));
    fingerprint.feed(write_compact(to_json(task.feedback)));
    fingerprint.feed(write_compact(to_json(task.questions)));
    fingerprint.feed(write_compact(to_json(task.dismissed_findings)));
    return fingerprint.finish();
}

std::expected<std::string, JudgeError> judged_on(const models::Project& project, const models::Task& task,
                                                 const GitEnv& git_env) {
    models::Project view = task.settings(project);
    if (!task.worktree)
        return std::unexpected(JudgeError{JudgeError::Kind::NoWorktree, task.id, std::nullopt});
    // Only the commit HEAD resolves to is read, so edits not yet committed in the worktree leave
    // the fingerprint as it is.
    auto commit = git::Git::make(task.worktree->path, git_env).resolve_commit("HEAD");
    if (!commit)
        return std::unexpected(JudgeError{JudgeError::Kind::Git, task.id, std::move(commit.error())});
    return fingerprint_inputs(view, task, *commit);
}

std::vector<models::StandingPair> standing_of(const models::Project& project, const models::Task& task,
                                              std::string_view fingerprint) {
    std::vector<models::StandingPair> pairs;
    for (auto& check : task.checks_with(project.default_checks)) {
        // Worked out before `check` is moved into the pair on the next line, since
        // `models::standing` still reads it.
        auto result = models::standing(check, task.check_results, task.judged, task.checked, fingerprint);
        pairs.emplace_back(std::move(check), std::move(result));
    }
    return pairs;
}

std::expected<std::vector<models::StandingPair>, JudgeError> check_standing(const models::Project& project,
                                                                            const models::Task& task,
                                                                            const GitEnv& git_env) {
    auto fingerprint = judged_on(project, task, git_env);
    if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
    return standing_of(project, task, *fingerprint);
}

std::expected<std::optional<std::vector<models::ResultPair>>, JudgeError> unchanged_failures(
    const models::Project& project, const models::Task& task, const GitEnv& git_env) {
    // Answered before git is asked, so a retried task without a worktree gets an empty success
    // here, not the NoWorktree error.
    if (task.retried_failure) return std::optional<std::vector<models::ResultPair>>{};
    auto pairs = check_standing(project, task, git_env);
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    return models::unchanged_failures(*pairs, false);
}

void forget_stale(models::Task& task, std::string_view fingerprint) {
    // Ids are gathered first and erased afterwards: erasing from `check_results` inside the loop
    // over it would invalidate the loop's iterator.
    std::vector<models::CheckId> stale;
    for (const auto& [id, result] : task.check_results) {
        if (result.is<CheckResult::Pending>() || result.is<CheckResult::Running>()) continue;
        const std::string* on = nullptr;
        // The check's own entry wins and `checked` is only the fallback. With "a" in `judged`, "b"
        // in `checked` and "b" as the fingerprint, the result is stale.
        if (auto entry = task.judged.find(id); entry != task.judged.end())
            on = &entry->second;
        else if (task.checked)
            on = &*task.checked;
        if (on && *on != fingerprint) stale.push_back(id);
    }
    for (const auto& id : stale) {
        task.check_results.erase(id);
        task.judge(id, std::nullopt);
    }
}

void count_changes(models::WorktreeInfo& worktree, const GitEnv& git_env) {
    auto text = git::Git::make(worktree.path, git_env).changes_since(worktree.base_commit);
    if (!text) return;
    worktree.changed = diff::totals(diff::parse(*text));
    auto large =
        git::Git::make(worktree.path, git_env).changed_larger_than(worktree.base_commit, models::LARGE_FILE);
    // The two figures are updated one after the other: `changed` is already new here, and a
    // failure leaves only `large_files` at its earlier value.
    if (!large) return;
    // Keeps the front of the list in the order git's wrapper gave it; nothing records that more
    // were cut.
    if (large->size() > models::LARGE_FILES_LISTED) large->resize(models::LARGE_FILES_LISTED);
    worktree.large_files = std::move(*large);
}

void count_changes(models::Rare<models::WorktreeInfo>& worktree, const GitEnv& git_env) {
    if (worktree) count_changes(*worktree, git_env);
}

std::optional<models::Finding> found(const models::Project& project, const models::Task& task,
                                     const models::FindingRef& reference) {
    // None means "go on looking": a check with the right name but another run does not end the
    // search, and a later check of that name can still match.
    auto in = [&](const CheckDefinition& check) -> std::optional<models::Finding> {
        if (check.name != reference.check) return std::nullopt;
        auto entry = task.check_results.find(check.id);
        if (entry == task.check_results.end()) return std::nullopt;
        const CheckResult& result = entry->second;
        const models::Timestamp* at = nullptr;
        if (const auto* passed = result.get_if<CheckResult::Passed>()) at = &passed->completed_at;
        if (const auto* failed = result.get_if<CheckResult::Failed>()) at = &failed->completed_at;
        // `at` is still null for pending, running and skipped results, so it is tested before it
        // is read. The exact time ties the reference to one run, as the same number may name
        // another finding after the next.
        if (!at || *at != reference.run) return std::nullopt;
        auto findings = result.findings();
        // With 3 findings, 1 to 3 are accepted and 3 reads index 2; 0 and 4 give none.
        if (reference.number < 1 || reference.number > findings.size()) return std::nullopt;
        return findings[reference.number - 1];
    };
    for (const auto& check : project.default_checks)
        if (auto finding = in(check)) return finding;
    for (const auto& applied : task.overlay) {
        const auto* change = std::get_if<models::SettingChange::Check>(&applied.change.value);
        if (!change || !change->check) continue;
        if (auto finding = in(*change->check)) return finding;
    }
    for (const auto& check : task.checks)
        if (auto finding = in(check)) return finding;
    return std::nullopt;
}

}  // namespace tolvane::checks
