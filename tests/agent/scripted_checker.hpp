/*
 * Plays a run's checker from memory: a list of checks, each paired with its latest result, and
 * queues of outcomes that a test fills beforehand. commit, rebase and run_checks read or use up
 * what is scripted and leave counts and logs for the test to assert on. finish_without_agent goes
 * through those same methods, so it draws on the same queues and adds to the same logs. An empty
 * queue stands for the good outcome: a rebase without conflicts, or a check that passes.
 */
#pragma once

// A run's checker for tests of what check requests and follow-up turns do with its answers: a scripted
// worktree whose checks give the results they are told to, in order. (The real checker commits and
// rebases with git and runs checks through the engine.)

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>

#include "agent/check_requests.hpp"

namespace tolvane::agent::runner::scripted {

namespace asio = boost::asio;
using models::CheckDefinition;
using models::CheckResult;

// The command is never executed here. run_checks takes each result from the script, so a check
// made over it can still fail.
inline CheckDefinition command_check(std::string name, bool optional = false) {
    auto check =
        CheckDefinition::make(std::move(name), models::CheckKind(models::CheckKind::Command{"true", {}}));
    check.optional = optional;
    return check;
}

inline CheckResult passed() {
    return CheckResult::Passed{};
}
inline CheckResult failed() {
    return CheckResult::Failed{.output = "boom"};
}
inline CheckResult skipped(std::string reason) {
    return CheckResult::Skipped{std::move(reason)};
}

class ScriptedChecker : public RunChecker {
  public:
    explicit ScriptedChecker(std::vector<CheckDefinition> checks, std::uint32_t attempts = 3) {
        limits_.conflict_attempts = attempts;
        for (auto& check : checks) standing_.emplace_back(std::move(check), std::nullopt);
    }

    Guarded<Checking>& checking() override { return checking_; }
    AsyncMutex& request_lock() override { return lock_; }
    const RunLimits& limits() const override { return limits_; }
    const std::string& main_branch() const override { return main_; }

    // Gives a copy, so results recorded later don't show in a list the caller already holds.
    std::expected<std::vector<models::StandingPair>, CheckRunError> standing() override {
        if (standing_error) return std::unexpected(CheckRunError{*standing_error});
        return standing_;
    }
    std::expected<void, CheckRunError> commit() override {
        // Counted before the refusal is looked at, so a refused commit adds to the count too,
        // while dirty and the results stay as they were.
        ++commits;
        if (commit_refusal) return std::unexpected(*commit_refusal);
        // Committing new changes makes new work, on which nothing stands yet.
        if (dirty)
            for (auto& pair : standing_) pair.second.reset();
        dirty = false;
        return {};
    }
    std::expected<std::optional<Conflicts>, CheckRunError> rebase(bool continuing) override {
        rebases.push_back(continuing);
        // An empty queue is a clean rebase. A queued nullopt is one as well, but for a single
        // call, so nullopt followed by conflicts lets the first rebase through and stops the
        // second.
        if (conflicts.empty()) return std::optional<Conflicts>();
        auto next = conflicts.front();
        conflicts.pop_front();
        return next;
    }
    std::expected<bool, CheckRunError> passed_as_it_stands() override { return passes_as_it_stands; }
    asio::awaitable<std::expected<std::vector<models::ResultPair>, CheckRunError>> run_checks(
        std::vector<models::CheckId> ids) override {
        // Results go out in the order of the standing checks, not of the ids. With checks a, b, c,
        // ids c, a and results failed, passed, it is a that fails and c that passes. An id that
        // matches no check uses up no result.
        ++running;
        // Stays true once two calls have been under way together, so a test can read it after both
        // have ended.
        overlapped = overlapped || running > 1;
        // Let another request have its turn on the runtime while this one "runs".
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        --running;
        std::vector<models::ResultPair> ran;
        for (auto& pair : standing_)
            if (std::find(ids.begin(), ids.end(), pair.first.id) != ids.end()) {
                ran.emplace_back(pair.first, results.empty() ? passed() : results.front());
                if (!results.empty()) results.pop_front();
                // The result now stands, so finish_without_agent leaves this check out next time
                // if it satisfies, until a commit of dirty work clears it.
                pair.second = ran.back().second;
                runs.push_back(pair.first.name);
            }
        co_return ran;
    }
    // As the real checker settles, with no failures standing from an earlier run on the same work.
    asio::awaitable<std::expected<Settled, CheckRunError>> finish_without_agent() override {
        auto rebased = rebase(false);
        if (!rebased) co_return std::unexpected(std::move(rebased.error()));
        // Conflicts come before everything else: while the rebase leaves some, no check is looked
        // at or run.
        if (*rebased) co_return Settled{std::move(**rebased)};
        auto passed = passed_as_it_stands();
        if (!passed) co_return std::unexpected(std::move(passed.error()));
        if (*passed) co_return Settled{AllSatisfied{}};
        auto pairs = standing();
        if (!pairs) co_return std::unexpected(std::move(pairs.error()));
        std::vector<models::CheckId> to_run;
        // A check with no result and one whose result doesn't satisfy are both run; the rest keep
        // the result they have.
        for (const auto& [check, result] : *pairs)
            if (!result || !models::satisfies(check, *result)) to_run.push_back(check.id);
        auto ran = co_await run_checks(std::move(to_run));
        if (!ran) co_return std::unexpected(std::move(ran.error()));
        std::vector<models::ResultPair> left;
        // Only checks that just ran can be left over. With nothing to run the list is empty and
        // the answer is AllSatisfied.
        for (auto& pair : *ran)
            if (!models::satisfies(pair.first, pair.second)) left.push_back(std::move(pair));
        if (left.empty()) co_return Settled{AllSatisfied{}};
        co_return Settled{Failures{std::move(left)}};
    }
    std::expected<std::string, CheckRunError> resolve_conflicts(Checking& state,
                                                                const Conflicts& conflicts) override {
        // The rounds are kept in the caller's state. The same conflicts again add a round and
        // different ones start over at 1. With 3 attempts, three calls in a row on the same
        // conflicts give a prompt and the fourth gives the error.
        if (state.last_conflicts == conflicts)
            ++state.conflict_rounds;
        else
            state.conflict_rounds = 1;
        if (state.conflict_rounds > limits_.conflict_attempts)
            return std::unexpected(CheckRunError{"still conflicted"});
        state.last_conflicts = conflicts;
        return fmt::format("resolve {} (attempt {})", fmt::join(conflicts.files, ", "),
                           state.conflict_rounds);
    }
    std::string no_such_check_reply(std::string_view name, const std::vector<std::string>& names) override {
        return fmt::format("no {}; checks: {}", name, fmt::join(names, ", "));
    }
    std::string check_passed_reply(std::string_view name, const std::vector<models::StandingPair>&) override {
        return fmt::format("{} passed", name);
    }
    std::string checks_failed_prompt(const std::vector<models::ResultPair>& failures, std::uint32_t attempt,
                                     std::uint32_t limit) override {
        // Names the first failure only, so the list must not be empty.
        return fmt::format("{} failed, attempt {} of {}", failures.front().first.name, attempt, limit);
    }

    // Sets a result without logging a run or using up a scripted one. A name that matches no check
    // changes nothing.
    void stands(std::string_view name, CheckResult result) {
        for (auto& pair : standing_)
            if (pair.first.name == name) pair.second = result;
    }

    bool dirty = false;
    // Neither a commit nor a run resets this; it holds until the test changes it.
    bool passes_as_it_stands = false;
    std::optional<std::string> standing_error;
    std::deque<std::optional<Conflicts>> conflicts;
    std::deque<CheckResult> results;
    int commits = 0;
    // What every commit answers instead of committing, when set.
    std::optional<CheckRunError> commit_refusal;
    std::vector<bool> rebases;
    std::vector<std::string> runs;
    int running = 0;
    bool overlapped = false;

  private:
    RunLimits limits_;
    std::string main_ = "main";
    std::vector<models::StandingPair> standing_;
    Guarded<Checking> checking_;
    AsyncMutex lock_;
};

}  // namespace tolvane::agent::runner::scripted
