#pragma once

// The checker of one building or merging agent run: it commits what the agent left uncommitted,
// rebases the task's branch onto the main branch (or carries on a rebase stopped at conflicts), runs
// the task's checks on a thread of their own so the run's runtime keeps serving the agent, and counts
// the attempts at conflicts. The check requests (`run_check_request`) and the follow-up turns drive it
// through `RunChecker`.
//
//     auto checker = Checker::make(engine, reviewer_maker, limits, servers, job, "main", worktree, since);
//     auto settled = co_await checker->finish_without_agent();   // nothing for an agent to do?
//     auto reply = co_await run_check_request(*checker, "unit tests", restart);
//
// Every failure is a text that the run loop or the agent acts on; nothing here ends the run itself.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/check_requests.hpp"
#include "agent/run_state.hpp"
#include "checks/run.hpp"
#include "engine.hpp"
#include "models/check_result.hpp"
#include "models/environment.hpp"
#include "models/job.hpp"
#include "preview/servers/host.hpp"

namespace tolvane::agent::checking {

using runner::Checking;
using runner::CheckRunError;
using runner::Conflicts;
using runner::RunLimits;

// Makes the reviewer of review checks on the check thread that uses it; the failure is a text. An
// empty maker gives the checks no reviewer.
using ReviewerMaker = std::function<std::expected<std::unique_ptr<checks::Reviewer>, checks::ReviewError>()>;
// The time the newest unapplied feedback batch of the task's stage was given, set by the run loop.
using FeedbackSince = std::shared_ptr<runner::Guarded<std::optional<models::Timestamp>>>;

// The commit purposes.
inline constexpr std::string_view FIXING_CHECKS = "Fix failing checks";
inline constexpr std::string_view APPLYING_FEEDBACK = "Apply feedback";
inline constexpr std::string_view FINISHING_STEP = "Finish the last plan step";
// Given when the check thread ends without an answer.
inline constexpr std::string_view CHECKS_STOPPED = "the checks stopped unexpectedly";

using runner::AllSatisfied;
using runner::Failures;
using runner::Settled;

class Checker : public runner::RunChecker {
  public:
    // `servers`: where checks needing servers start them (the run's preview host); none makes a host
    // of the check run's own.
    static std::shared_ptr<Checker> make(std::shared_ptr<const engine::Engine> engine, ReviewerMaker reviewer,
                                         RunLimits limits, std::shared_ptr<engine::ServerHost> servers,
                                         models::Job job, std::string main_branch,
                                         std::filesystem::path worktree, FeedbackSince feedback_since);

    runner::Guarded<Checking>& checking() override { return checking_; }
    runner::AsyncMutex& request_lock() override { return run_lock_; }
    const RunLimits& limits() const override { return limits_; }
    const std::string& main_branch() const override { return main_branch_; }

    std::expected<std::vector<models::StandingPair>, CheckRunError> standing() override;
    std::expected<void, CheckRunError> commit() override;
    std::expected<std::optional<Conflicts>, CheckRunError> rebase(bool continuing) override;
    std::expected<bool, CheckRunError> passed_as_it_stands() override;
    boost::asio::awaitable<std::expected<std::vector<models::ResultPair>, CheckRunError>> run_checks(
        std::vector<models::CheckId> ids) override;
    std::expected<std::string, CheckRunError> resolve_conflicts(Checking& state,
                                                                const Conflicts& conflicts) override;

    std::string no_such_check_reply(std::string_view name, const std::vector<std::string>& names) override;
    std::string check_passed_reply(std::string_view name,
                                   const std::vector<models::StandingPair>& standing) override;
    std::string checks_failed_prompt(const std::vector<models::ResultPair>& failures, std::uint32_t attempt,
                                     std::uint32_t limit) override;

    // Settles the checks without an agent: rebased (or the conflicts), then every check satisfied, the
    // failures that stand on the unchanged work, or the outcome of running the checks not yet satisfied.
    boost::asio::awaitable<std::expected<Settled, CheckRunError>> finish_without_agent() override;

    const models::Job& job() const { return job_; }

  private:
    Checker() = default;
    models::Secrets secrets() const;

    std::filesystem::path worktree_;
    std::string main_branch_;
    RunLimits limits_;
    models::Job job_;
    std::shared_ptr<const engine::Engine> engine_;
    ReviewerMaker reviewer_;
    FeedbackSince feedback_since_;
    std::shared_ptr<engine::ServerHost> servers_;
    runner::Guarded<Checking> checking_;
    runner::AsyncMutex run_lock_;
};

// The conflicts turn while the same commit's conflicts are within the attempts, else the give-up text
// as the error: "conflicts with main in \"Add x\" are still unresolved after 3 attempts: a.txt, b.txt".
// Conflicts on another commit start the count again. Keeps `last_conflicts` and `conflict_rounds`.
[[nodiscard]] std::expected<std::string, CheckRunError> resolve_conflicts(Checking& state,
                                                                          const Conflicts& conflicts,
                                                                          std::string_view main_branch,
                                                                          const RunLimits& limits,
                                                                          const models::Secrets& secrets);

// The results that leave their check unsatisfied, in order.
std::vector<models::ResultPair> unsatisfied(const std::vector<models::ResultPair>& results);

}  // namespace tolvane::agent::checking
