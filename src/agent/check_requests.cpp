#include "agent/check_requests.hpp"

#include <fmt/format.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "models/text.hpp"
#include "telemetry.hpp"

namespace tolvane::agent::runner {

namespace asio = boost::asio;

// ---- The request lock.

asio::awaitable<void> AsyncMutex::lock() {
    if (!held_) {
        held_ = true;
        co_return;
    }
    auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    waiting_.push_back(timer);
    boost::system::error_code ignored;
    // `unlock` hands the mutex over by cancelling the first waiter's timer; `held_` stays set.
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

void AsyncMutex::unlock() {
    if (waiting_.empty()) {
        held_ = false;
        return;
    }
    auto next = waiting_.front();
    waiting_.pop_front();
    next->cancel();
}

namespace {

// Holds the request lock until the request's reply is made.
struct RequestGuard {
    AsyncMutex& mutex;
    ~RequestGuard() { mutex.unlock(); }
};

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::vector<models::ResultPair> unsatisfied_of(const std::vector<models::ResultPair>& pairs) {
    std::vector<models::ResultPair> left;
    for (const auto& pair : pairs)
        if (!models::satisfies(pair.first, pair.second)) left.push_back(pair);
    return left;
}

bool still_passes(const std::vector<models::StandingPair>& standing, const models::CheckDefinition& check) {
    for (const auto& pair : standing)
        if (pair.first.id == check.id && pair.second && models::satisfies(pair.first, *pair.second))
            return true;
    return false;
}

// Logged apart from the coroutines: GCC 12 can't keep an initializer list's array in a coroutine frame.
void note_still_passes(const models::CheckDefinition& check) {
    telemetry::info("tolvane::agent::checking", "nothing has changed since it passed; not checking again",
                    {{"check", check.name}});
}

}  // namespace

std::string RunChecker::stop(std::string reason) {
    auto text = fmt::format("This run can't go on: {}. End your turn now.", reason);
    checking().lock()->stop_reason = std::move(reason);
    return text;
}

ProgressMark make_progress_mark(SharedRunState state) {
    return [state = std::move(state)] { state->lock()->restart_turn(); };
}

RunCheckFn make_run_check(std::shared_ptr<RunChecker> checker, SharedRunState state) {
    return [checker = std::move(checker),
            state = std::move(state)](std::string name) -> asio::awaitable<std::string> {
        auto mark = make_progress_mark(state);
        co_return co_await run_check_request(*checker, std::move(name), std::move(mark));
    };
}

const models::CheckDefinition* find_check(const std::vector<models::StandingPair>& standing,
                                          std::string_view name) {
    auto wanted = models::trim(name);
    for (const auto& pair : standing)
        if (pair.first.name == wanted) return &pair.first;
    for (const auto& pair : standing)
        if (ascii_equal_ignoring_case(pair.first.name, wanted)) return &pair.first;
    return nullptr;
}

asio::awaitable<std::expected<Finished, CheckRunError>> finish_check(RunChecker& checker,
                                                                     const models::CheckDefinition& check,
                                                                     bool rebase_stopped) {
    auto rebased = checker.rebase(rebase_stopped);
    if (!rebased) co_return std::unexpected(std::move(rebased.error()));
    if (*rebased) co_return Finished{Conflicted{std::move(**rebased)}};

    auto standing = checker.standing();
    if (!standing) co_return std::unexpected(std::move(standing.error()));
    if (still_passes(*standing, check)) {
        note_still_passes(check);
        co_return Finished{Satisfied{}};
    }

    std::vector<models::CheckId> only(1, check.id);
    auto ran = co_await checker.run_checks(std::move(only));
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    auto failures = unsatisfied_of(*ran);
    if (!failures.empty()) co_return Finished{Unsatisfied{std::move(failures)}};
    co_return Finished{Satisfied{}};
}

asio::awaitable<std::string> run_check_request(RunChecker& checker, std::string name, ProgressMark progress) {
    co_await checker.request_lock().lock();
    RequestGuard guard{checker.request_lock()};

    auto standing = checker.standing();
    if (!standing) co_return checker.stop(standing.error().text());
    const auto* found = find_check(*standing, name);
    if (!found) {
        std::vector<std::string> names;
        for (const auto& pair : *standing) names.push_back(pair.first.name);
        co_return checker.no_such_check_reply(name, names);
    }
    models::CheckDefinition check = *found;

    bool rebase_stopped = checker.checking().lock()->rebase_stopped;
    if (!rebase_stopped)
        if (auto committed = checker.commit(); !committed) {
            if (committed.error().for_the_agent) co_return committed.error().text();
            co_return checker.stop(committed.error().text());
        }
    progress();
    auto round = co_await finish_check(checker, check, rebase_stopped);
    progress();

    std::optional<std::string> stop_with;
    std::string reply;
    {
        auto state = checker.checking().lock();
        state->reminded = false;
        if (!round) {
            stop_with = round.error().text();
        } else if (auto* conflicted = std::get_if<Conflicted>(&*round)) {
            state->rebase_stopped = true;
            auto turn = checker.resolve_conflicts(*state, conflicted->conflicts);
            if (turn)
                reply = std::move(*turn);
            else
                stop_with = turn.error().text();
        } else if (auto* unsatisfied = std::get_if<Unsatisfied>(&*round)) {
            state->rebase_stopped = false;
            state->last_conflicts.reset();
            if (auto why = models::unfixable(unsatisfied->failures)) {
                stop_with = std::move(*why);
            } else {
                auto& attempts = state->check_attempts[check.id];
                auto limit = checker.limits().conflict_attempts;
                if (attempts < limit) {
                    ++attempts;
                    ++state->fix_rounds;
                    reply = checker.checks_failed_prompt(unsatisfied->failures, attempts, limit);
                } else {
                    stop_with = fmt::format("{} still fails after {} {} to fix it", check.name, attempts,
                                            attempts == 1 ? "attempt" : "attempts");
                }
            }
        } else {
            state->rebase_stopped = false;
            state->last_conflicts.reset();
        }
    }
    if (stop_with) co_return checker.stop(std::move(*stop_with));
    if (round && std::holds_alternative<Satisfied>(*round)) {
        auto again = checker.standing();
        if (!again) co_return checker.stop(again.error().text());
        co_return checker.check_passed_reply(check.name, *again);
    }
    co_return reply;
}

}  // namespace tolvane::agent::runner
