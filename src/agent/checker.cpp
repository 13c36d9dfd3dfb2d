#include "agent/checker.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <thread>

#include "agent/prompts/checks.hpp"
#include "agent/protocol/jsonrpc.hpp"
#include "checks/run.hpp"
#include "checks/standing.hpp"
#include "engine/merge.hpp"
#include "models/check_result.hpp"
#include "models/clock.hpp"
#include "models/environment.hpp"
#include "models/job.hpp"
#include "preview/servers/host.hpp"
#include "telemetry.hpp"
#include "try.hpp"

namespace tolvane::agent::checking {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TARGET = "tolvane::agent::checking";

using tolvane::models::utc_now;

// Logged apart from the coroutines: GCC 12 can't keep an initializer list's array in a coroutine frame.
void note(std::string_view message) {
    telemetry::info(TARGET, message);
}

std::unexpected<CheckRunError> fail(std::string sentence) {
    return std::unexpected(CheckRunError{std::move(sentence)});
}

using Ran = std::expected<std::vector<models::ResultPair>, CheckRunError>;

// The body of the check thread; never throws.
Ran run_on_thread(const std::shared_ptr<const engine::Engine>& engine, const ReviewerMaker& make_reviewer,
                  engine::ServerHost* servers, const models::Job& job,
                  const std::vector<models::CheckId>& ids) {
    try {
        std::unique_ptr<checks::Reviewer> reviewer;
        if (make_reviewer) {
            auto made = make_reviewer();
            if (!made) return std::unexpected(CheckRunError::of(made.error()));
            reviewer = std::move(*made);
        }
        auto ran =
            engine->run_some_checks(job.project_id, job.task_id, ids, utc_now, reviewer.get(), servers);
        if (!ran) return fail(fmt::format("can't run the checks: {}", ran.error().text()));
        return std::move(ran->second);
    } catch (...) {
        // Whatever went wrong, the run waiting for this answer gets one.
        return fail(std::string(CHECKS_STOPPED));
    }
}

}  // namespace

std::shared_ptr<Checker> Checker::make(std::shared_ptr<const engine::Engine> engine, ReviewerMaker reviewer,
                                       RunLimits limits, std::shared_ptr<engine::ServerHost> servers,
                                       models::Job job, std::string main_branch,
                                       std::filesystem::path worktree, FeedbackSince feedback_since) {
    std::shared_ptr<Checker> checker(new Checker());
    checker->worktree_ = std::move(worktree);
    checker->main_branch_ = std::move(main_branch);
    checker->limits_ = limits;
    checker->job_ = std::move(job);
    checker->engine_ = std::move(engine);
    checker->reviewer_ = std::move(reviewer);
    checker->feedback_since_ = feedback_since
                                   ? std::move(feedback_since)
                                   : std::make_shared<runner::Guarded<std::optional<models::Timestamp>>>();
    checker->servers_ = std::move(servers);
    return checker;
}

models::Secrets Checker::secrets() const {
    auto project = engine_->stored_project(job_.project_id);
    return project ? project->secrets : models::Secrets{};
}

std::expected<std::vector<models::StandingPair>, CheckRunError> Checker::standing() {
    auto project = TRY_AS(engine_->load_project(job_.project_id), CheckRunError::of);
    auto task = TRY_AS(engine_->load_task(job_.project_id, job_.task_id), CheckRunError::of);
    return TRY_AS(checks::check_standing(project, task, engine_->config().git_env), CheckRunError::of);
}

std::expected<bool, CheckRunError> Checker::passed_as_it_stands() {
    auto pairs = TRY(standing());
    for (const auto& [check, result] : pairs)
        if (!result || !models::satisfies(check, *result)) return false;
    note("nothing has changed since the checks passed; not checking again");
    return true;
}

std::expected<void, CheckRunError> Checker::commit() {
    std::string_view purpose = FINISHING_STEP;
    if (checking_.lock()->fix_rounds != 0)
        purpose = FIXING_CHECKS;
    else if (feedback_since_->lock()->has_value())
        purpose = APPLYING_FEEDBACK;

    auto task = TRY_AS(engine_->load_task(job_.project_id, job_.task_id), CheckRunError::of);
    if (task.worktree) {
        if (auto sized = engine_->check_commit_sizes(job_.project_id, task.worktree->path); !sized) {
            const bool too_large = sized.error().kind == engine::EngineError::Kind::FileTooLarge;
            note(sized.error().text());
            return std::unexpected(
                CheckRunError{.sentence = sized.error().text(), .for_the_agent = too_large});
        }
        auto message = fmt::format("{}\n\nTolvane task {}: {}", purpose, task.id.short_form(), task.title);
        auto committed = engine_->git_in(task.worktree->path).commit_all(message);
        if (!committed)
            return fail(fmt::format("can't commit the agent's changes: {}", committed.error().text()));
    }
    // Results judged on an older commit no longer say anything about the work.
    TRY_AS(engine_->forget_stale_checks(job_.project_id, job_.task_id, utc_now()), CheckRunError::of);
    return {};
}

std::expected<std::optional<Conflicts>, CheckRunError> Checker::rebase(bool continuing) {
    auto now = utc_now();
    auto rebased = continuing ? engine_->continue_rebase(job_.project_id, job_.task_id, now)
                              : engine_->rebase_task(job_.project_id, job_.task_id, now);
    if (!rebased) return fail(fmt::format("can't rebase onto the main branch: {}", rebased.error().text()));
    const auto* stopped = rebased->get_if<engine::merge::Rebased::Stopped>();
    if (!stopped) return std::optional<Conflicts>();

    auto git = engine_->git_in(worktree_);
    auto replayed = TRY_AS(git.rebasing_commit(), CheckRunError::of);
    auto diff = TRY_AS(git.commit_changes_in(replayed.id, stopped->files), CheckRunError::of);
    Conflicts conflicts;
    if (auto step = git.rebase_progress()) conflicts.progress = std::pair(step->step, step->steps);
    conflicts.commit = replayed.id;
    conflicts.subject = replayed.subject;
    conflicts.files = stopped->files;
    conflicts.diff = std::move(diff);
    return std::optional<Conflicts>(std::move(conflicts));
}

asio::awaitable<Ran> Checker::run_checks(std::vector<models::CheckId> ids) {
    auto executor = co_await asio::this_coro::executor;
    auto engine = engine_;
    auto make_reviewer = reviewer_;
    auto servers = servers_;
    auto job = job_;
    // Named before the co_await: GCC 12 mishandles a lambda temporary inside one.
    std::function<void(std::function<void(Ran)>)> start = [=](std::function<void(Ran)> done) {
        // Keeps the runtime alive until the answer is back, so the answer never outlives it.
        auto work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
        auto body = [=]() {
            Ran ran = run_on_thread(engine, make_reviewer, servers.get(), job, ids);
            asio::post(work, [done, ran = std::move(ran)]() mutable { done(std::move(ran)); });
        };
        try {
            std::thread(std::move(body)).detach();
        } catch (...) {
            asio::post(work, [done] { done(fail(std::string(CHECKS_STOPPED))); });
        }
    };
    co_return co_await protocol::wait_for<Ran>(std::move(start));
}

std::expected<std::string, CheckRunError> Checker::resolve_conflicts(Checking& state,
                                                                     const Conflicts& conflicts) {
    return checking::resolve_conflicts(state, conflicts, main_branch_, limits_, secrets());
}

std::string Checker::no_such_check_reply(std::string_view name, const std::vector<std::string>& names) {
    return prompt::no_such_check_reply(name, names);
}

std::string Checker::check_passed_reply(std::string_view name,
                                        const std::vector<models::StandingPair>& standing) {
    return prompt::check_passed_reply(name, standing);
}

std::string Checker::checks_failed_prompt(const std::vector<models::ResultPair>& failures,
                                          std::uint32_t attempt, std::uint32_t limit) {
    return prompt::checks_failed_prompt(failures, attempt, limit, secrets());
}

asio::awaitable<std::expected<Settled, CheckRunError>> Checker::finish_without_agent() {
    auto rebased = rebase(false);
    if (!rebased) co_return std::unexpected(std::move(rebased.error()));
    if (*rebased) co_return Settled{std::move(**rebased)};

    auto passed = passed_as_it_stands();
    if (!passed) co_return std::unexpected(std::move(passed.error()));
    if (*passed) co_return Settled{AllSatisfied{}};

    {
        auto project = engine_->load_project(job_.project_id);
        if (!project) co_return std::unexpected(CheckRunError::of(project.error()));
        auto task = engine_->load_task(job_.project_id, job_.task_id);
        if (!task) co_return std::unexpected(CheckRunError::of(task.error()));
        auto failures = checks::unchanged_failures(*project, *task, engine_->config().git_env);
        if (!failures) co_return std::unexpected(CheckRunError::of(failures.error()));
        if (*failures && !(*failures)->empty()) {
            note("nothing has changed since the checks failed; not checking again");
            co_return Settled{Failures{std::move(**failures)}};
        }
    }

    auto pairs = standing();
    if (!pairs) co_return std::unexpected(std::move(pairs.error()));
    std::vector<models::CheckId> to_run;
    for (const auto& [check, result] : *pairs)
        if (!result || !models::satisfies(check, *result)) to_run.push_back(check.id);
    auto ran = co_await run_checks(std::move(to_run));
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    auto left = unsatisfied(*ran);
    if (left.empty()) co_return Settled{AllSatisfied{}};
    co_return Settled{Failures{std::move(left)}};
}

std::expected<std::string, CheckRunError> resolve_conflicts(Checking& state, const Conflicts& conflicts,
                                                            std::string_view main_branch,
                                                            const RunLimits& limits,
                                                            const models::Secrets& secrets) {
    std::optional<Conflicts> previous = std::exchange(state.last_conflicts, std::nullopt);
    const std::uint32_t limit = limits.conflict_attempts;
    std::uint32_t n = 0;
    bool give_up = false;
    if (previous && previous->commit == conflicts.commit) {
        n = state.conflict_rounds;
        give_up = n >= limit;
    } else {
        state.conflict_rounds = 0;
        give_up = limit == 0;
    }
    if (give_up)
        return fail(fmt::format("conflicts with {} in \"{}\" are still unresolved after {} {}: {}",
                                main_branch, conflicts.subject, n, n == 1 ? "attempt" : "attempts",
                                fmt::join(conflicts.files, ", ")));
    state.conflict_rounds = n + 1;
    auto text = prompt::conflicts_prompt(main_branch, conflicts, previous ? &*previous : nullptr, n + 1,
                                         limit, secrets);
    state.last_conflicts = conflicts;
    return text;
}

std::vector<models::ResultPair> unsatisfied(const std::vector<models::ResultPair>& results) {
    std::vector<models::ResultPair> left;
    for (const auto& pair : results)
        if (!models::satisfies(pair.first, pair.second)) left.push_back(pair);
    return left;
}

}  // namespace tolvane::agent::checking
