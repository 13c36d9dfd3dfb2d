#pragma once

// Check requests during a run. A building or merging agent asks for a check through its `run_check`
// tool, which hands the name to the run's `RunCheckFn` and gives the agent the reply unchanged. One
// request waits for the run's earlier requests, finds the check, commits the agent's work, brings the
// branch up to date with the main branch (or carries on a rebase stopped at conflicts), runs the check
// unless it still passes on the unchanged work, and answers with what the agent does next.
//
//     auto run_check = make_run_check(checker, run_state);
//     std::string reply = co_await run_check("unit tests");
//
// The checker's shared state `Checking` carries what one request leaves for the next and for the
// follow-up turns. Locks, always in this order: the request lock (held for the whole request, across
// its waits), the `Checking` mutex (briefly, never across a wait) and the run state (only inside the
// progress mark, never while `Checking` is held).

// clang-format off
#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange without it
#include <boost/asio/awaitable.hpp>
// clang-format on
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/prompts/checks.hpp"
#include "agent/run_state.hpp"
#include "models/check.hpp"
#include "models/check_result.hpp"
#include "models/ids.hpp"

namespace tolvane::agent::runner {

// The conflicts of a stopped rebase, as handed to the agent and compared between attempts.
using prompt::Conflicts;

// What the checker keeps across the requests and turns of one run.
struct Checking {
    bool rebase_stopped = false;
    bool reminded = false;
    std::optional<Conflicts> last_conflicts = {};
    std::map<models::CheckId, std::uint32_t> check_attempts = {};
    std::uint32_t fix_rounds = 0;
    std::uint32_t conflict_rounds = 0;
    std::optional<std::string> stop_reason = {};
};

// How the task's checks settle when the run found nothing for an agent to do.
struct AllSatisfied {
    bool operator==(const AllSatisfied&) const = default;
};
struct Failures {
    std::vector<models::ResultPair> results;  // the unsatisfied ones, in order
    bool operator==(const Failures&) const = default;
};
using Settled = std::variant<AllSatisfied, Conflicts, Failures>;

// A mutex for one single-threaded runtime that its coroutines wait for without blocking the thread.
class AsyncMutex {
  public:
    boost::asio::awaitable<void> lock();
    void unlock();

  private:
    bool held_ = false;
    std::deque<std::shared_ptr<boost::asio::steady_timer>> waiting_;
};

// Why a check request or a round of checks can't go on, which ends the run; `text()` is the run's
// failure, such as "can't rebase onto the main branch: ...".
struct CheckRunError {
    std::string sentence;
    // The agent can put it right itself (a file too large to commit): it is told, and the run goes on.
    bool for_the_agent = false;

    // Another module's error (the engine's, the store's, git's), by its sentence.
    static CheckRunError of(const auto& error) { return CheckRunError{error.text()}; }

    std::string text() const { return sentence; }

    bool operator==(const CheckRunError&) const = default;
};

// The run's checker as check requests and the follow-up turns use it. Every copy of one run's checker
// shares `checking()` and `request_lock()`.
class RunChecker {
  public:
    virtual ~RunChecker() = default;

    virtual Guarded<Checking>& checking() = 0;
    virtual AsyncMutex& request_lock() = 0;
    virtual const RunLimits& limits() const = 0;
    virtual const std::string& main_branch() const = 0;

    // The task's checks in order, each with its result for the work as it stands.
    [[nodiscard]] virtual std::expected<std::vector<models::StandingPair>, CheckRunError> standing() = 0;
    // Commits every change in the worktree; nothing to commit is no error.
    [[nodiscard]] virtual std::expected<void, CheckRunError> commit() = 0;
    // Rebases onto the main branch, or continues the stopped rebase; the conflicts where it stopped.
    [[nodiscard]] virtual std::expected<std::optional<Conflicts>, CheckRunError> rebase(bool continuing) = 0;
    // Whether every check has a result for the work as it stands and none is unsatisfied.
    [[nodiscard]] virtual std::expected<bool, CheckRunError> passed_as_it_stands() = 0;
    // Runs those checks off the runtime's thread; the checks run with their results.
    virtual boost::asio::awaitable<std::expected<std::vector<models::ResultPair>, CheckRunError>> run_checks(
        std::vector<models::CheckId> checks) = 0;

    // Settles the checks of work with nothing left for an agent: rebased (or the conflicts), then every
    // check satisfied, the failures that stand on the unchanged work, or the outcome of running the
    // checks not yet satisfied.
    virtual boost::asio::awaitable<std::expected<Settled, CheckRunError>> finish_without_agent() = 0;

    // The conflicts turn's prompt while the same conflicts are within the attempts, else the give-up
    // text as the error; keeps `last_conflicts` and `conflict_rounds` of the locked state.
    [[nodiscard]] virtual std::expected<std::string, CheckRunError> resolve_conflicts(
        Checking& state, const Conflicts& conflicts) = 0;

    // The replies of a check request.
    virtual std::string no_such_check_reply(std::string_view name, const std::vector<std::string>& names) = 0;
    virtual std::string check_passed_reply(std::string_view name,
                                           const std::vector<models::StandingPair>& standing) = 0;
    virtual std::string checks_failed_prompt(const std::vector<models::ResultPair>& failures,
                                             std::uint32_t attempt, std::uint32_t limit) = 0;

    // Records why the run can't go on (replacing an earlier reason) and gives the reply that tells
    // the agent to end its turn. Takes the `Checking` lock itself.
    std::string stop(std::string reason);
};

// Restarts the run's turn clock and tool-call count after a check round.
using ProgressMark = std::function<void()>;
ProgressMark make_progress_mark(SharedRunState state);

// The check callback of a run: the check's name as the agent wrote it, to the reply.
using RunCheckFn = std::function<boost::asio::awaitable<std::string>(std::string)>;
RunCheckFn make_run_check(std::shared_ptr<RunChecker> checker, SharedRunState state);

// One check request; always gives a reply.
boost::asio::awaitable<std::string> run_check_request(RunChecker& checker, std::string name,
                                                      ProgressMark progress);

// One check round for one check: Satisfied, Unsatisfied with the failures, or Conflicted.
struct Satisfied {};
struct Unsatisfied {
    std::vector<models::ResultPair> failures;
};
struct Conflicted {
    Conflicts conflicts;
};
using Finished = std::variant<Satisfied, Unsatisfied, Conflicted>;
boost::asio::awaitable<std::expected<Finished, CheckRunError>> finish_check(
    RunChecker& checker, const models::CheckDefinition& check, bool rebase_stopped);

// The first check named `name` trimmed: byte for byte, else ignoring ASCII case; none when no check is.
const models::CheckDefinition* find_check(const std::vector<models::StandingPair>& standing,
                                          std::string_view name);

}  // namespace tolvane::agent::runner
