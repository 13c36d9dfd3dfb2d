#include "worker.hpp"

#include <algorithm>
#include <exception>

#include "models/handover.hpp"
#include "models/job.hpp"
#include "models/lease.hpp"
#include "persistence/store.hpp"
#include "telemetry.hpp"

namespace tolvane::worker {

using models::Job;
using models::JobOutcome;
using models::Timestamp;

namespace {

constexpr std::string_view TARGET = "tolvane::worker";

std::string kind_text(const Job& job) {
    return std::string(models::job_kind_text(job.kind));
}

}  // namespace

bool Run::ended() const {
    return !outcome.valid() || outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

Worker::Worker(std::shared_ptr<engine::Engine> engine, std::shared_ptr<JobRunner> runner, models::WorkerId id,
               std::function<bool()> uses_credits, Clock clock, std::function<std::uint64_t()> changes)
    : engine_(std::move(engine)),
      runner_(std::move(runner)),
      id_(id),
      uses_credits_(std::move(uses_credits)),
      clock_(clock ? std::move(clock) : Clock([] {
          return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
      })),
      changes_(std::move(changes)) {}

Worker::~Worker() {
    for (Run& run : runs_) run.stop->store(true);
    for (Run& run : runs_)
        if (run.thread.joinable()) run.thread.join();
}

engine::Result<void> Worker::start(const std::atomic<bool>& host_stop,
                                   const std::function<void(const engine::Result<void>&)>& on_pass) {
    std::string last_failure;
    while (!host_stop.load(std::memory_order_relaxed)) {
        auto passed = poll(clock_());
        if (on_pass) on_pass(passed);
        if (!passed) {
            // One damaged file must not stop every agent until a restart: the pass is tried again, and
            // fixing the file resumes the work. Runs whose leases could not be renewed were stopped.
            std::string text = passed.error().text();
            if (text != last_failure)
                telemetry::error(TARGET, "a pass of the worker failed", {{"error", text}});
            last_failure = std::move(text);
        } else {
            last_failure.clear();
        }
        // Wake early when the host stops, so that quitting does not wait out the second.
        const auto until = std::chrono::steady_clock::now() + POLL_INTERVAL;
        while (!host_stop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return stop_all(clock_());
}

engine::Result<void> Worker::stop_all(Timestamp now) {
    for (Run& run : runs_) run.stop->store(true);
    std::vector<Run> runs = std::exchange(runs_, {});
    std::optional<engine::EngineError> first;
    for (Run& run : runs) {
        if (first) {
            if (run.thread.joinable()) run.thread.join();
            continue;
        }
        if (auto finished = finish(std::move(run), now); !finished) first = std::move(finished.error());
    }
    if (first) return std::unexpected(std::move(*first));
    return {};
}

engine::Result<void> Worker::poll(Timestamp now) {
    std::vector<Run> ended;
    std::vector<Run> running;
    for (Run& run : runs_) (run.ended() ? ended : running).push_back(std::move(run));
    runs_ = std::move(running);
    // A run that ended frees its task for a claim, even when finishing it wrote nothing (its lease had
    // lapsed and was gone), so a pass that stands still must not hide it.
    if (!ended.empty()) quiet_.reset();
    for (std::size_t i = 0; i < ended.size(); ++i) {
        if (auto finished = finish(std::move(ended[i]), now); !finished) {
            // The others stay in the list so that they are stopped and waited for.
            for (std::size_t j = i + 1; j < ended.size(); ++j) runs_.push_back(std::move(ended[j]));
            return finished;
        }
    }

    std::optional<engine::EngineError> failure;
    for (Run& run : runs_) {
        bool ours = false;
        if (const auto steady = engine_->steady_now(); steady - run.last_renewal >= RENEWAL_INTERVAL) {
            run.last_renewal = steady;
            auto renewed = engine_->heartbeat(run.job, id_, now);
            if (!renewed) {
                // A lease that can't be renewed will lapse and be taken over: stop the run before that.
                run.stop->store(true);
                if (!failure) failure = std::move(renewed.error());
                continue;
            }
            ours = *renewed;
        } else {
            auto lease = engine_->current_lease(run.job, id_);
            if (!lease) {
                if (!failure) failure = std::move(lease.error());
                continue;
            }
            ours = lease->has_value();
        }
        if (ours) continue;
        if (run.stop->exchange(true)) continue;
        auto lease = engine_->store().load_lease(run.job.project_id, run.job.task_id);
        if (!lease) {
            if (!failure) failure = engine::EngineError::store(std::move(lease.error()));
            continue;
        }
        const bool limited =
            *lease && (*lease)->stopping && (*lease)->worker == id_ && (*lease)->kind == run.job.kind;
        if (!limited) {
            telemetry::info(TARGET, "stopping a job whose task moved on",
                            {{"task", run.job.task_id.short_form()}, {"kind", kind_text(run.job)}});
        }
    }

    if (paused_until_) {
        if (now >= *paused_until_ || (uses_credits_ && uses_credits_())) paused_until_.reset();
    }
    if (!paused_until_) claim(now, failure);
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

void Worker::claim(Timestamp now, std::optional<engine::EngineError>& failure) {
    std::optional<std::uint64_t> changes;
    if (changes_) changes = changes_();
    if (quiet_ && changes == quiet_->changes && engine_->steady_now() < quiet_->until) {
        ++claims_skipped_;
        return;
    }
    quiet_.reset();
    bool claimed_any = false;
    // A task this worker still runs is never claimed again, whatever became of the run's lease.
    std::vector<Job> running;
    running.reserve(runs_.size());
    for (const Run& run : runs_) running.push_back(run.job);
    while (true) {
        auto claimed = engine_->claim_job(id_, now, running);
        if (!claimed) {
            if (!failure) failure = std::move(claimed.error());
            return;
        }
        if (!*claimed) break;
        claimed_any = true;
        running.push_back(**claimed);
        start_run(std::move(**claimed), now);
    }
    if (!changes || claimed_any) return;
    // With the store unchanged, only time can make a job claimable: a fresh lease lapsing, which frees
    // its task and its place in its project's limit.
    auto lapse = engine_->next_lapse();
    if (!lapse) return;
    auto until = std::chrono::steady_clock::time_point::max();
    // A claim may see a lease lapse a little before this pass would.
    if (*lapse) until = engine_->steady_now() + **lapse - POLL_INTERVAL;
    quiet_ = Quiet{*changes, until};
}

void Worker::start_run(Job job, Timestamp now) {
    Run run{.job = job,
            .stop = std::make_shared<std::atomic<bool>>(false),
            .last_renewal = engine_->steady_now()};
    const auto in_stage = std::max(now - job.since, std::chrono::nanoseconds(0));
    std::packaged_task<JobOutcome()> task([runner = runner_, job, stop = run.stop, in_stage] {
        telemetry::set_thread_name(fmt::format("job {}", job.task_id.short_form()));
        telemetry::Span span(TARGET, "job",
                             {{"project", job.project_id.short_form()},
                              {"task", job.task_id.short_form()},
                              {"kind", kind_text(job)}});
        telemetry::info(TARGET, "job started", {{"in_stage", telemetry::duration_text(in_stage)}});
        return runner->run(job, stop);
    });
    run.outcome = task.get_future();
    try {
        run.thread = std::thread(std::move(task));
    } catch (const std::system_error& e) {
        // Left alone, the lease would go stale unrenewed, the job stall for a minute and lose one of its
        // attempts: the lease is given back at once and the run recorded as failed, with the reason.
        telemetry::error(TARGET, "cannot start a job's thread",
                         {{"task", job.task_id.short_form()}, {"kind", kind_text(job)}, {"error", e.what()}});
        JobOutcome failed{
            JobOutcome::Failed{fmt::format("the job's thread couldn't be started: {}", e.what())}};
        if (auto recorded = engine_->finish_job(job, id_, failed, now); !recorded) {
            telemetry::error(TARGET, "cannot record a job whose thread didn't start",
                             {{"task", job.task_id.short_form()}, {"error", recorded.error().text()}});
        }
        return;
    }
    runs_.push_back(std::move(run));
}

engine::Result<void> Worker::finish(Run run, Timestamp now) {
    if (run.thread.joinable()) run.thread.join();
    JobOutcome outcome{JobOutcome::Failed{"the agent runner panicked"}};
    try {
        outcome = run.outcome.get();
    } catch (...) {
    }

    if (const auto* limited = std::get_if<JobOutcome::UsageLimited>(&outcome.value)) {
        telemetry::warn(TARGET, "pausing jobs until the plan's usage window resets",
                        {{"resets_at", models::format_timestamp(limited->resets_at)}});
        paused_until_ = paused_until_ ? std::max(*paused_until_, limited->resets_at) : limited->resets_at;
    }

    auto task = engine_->finish_job(run.job, id_, outcome, now);
    if (!task) return std::unexpected(std::move(task.error()));

    JobOutcome logged = outcome;
    if (task->agent_failure && task->agent_failure->at == now &&
        task->agent_failure->stage == models::stage_of(run.job.kind)) {
        logged = JobOutcome{JobOutcome::Failed{telemetry::first_line(task->agent_failure->error)}};
    }
    const bool bad = std::holds_alternative<JobOutcome::Failed>(logged.value) ||
                     std::holds_alternative<JobOutcome::UsageLimited>(logged.value);
    telemetry::Span span(TARGET, "job",
                         {{"project", run.job.project_id.short_form()},
                          {"task", run.job.task_id.short_form()},
                          {"kind", kind_text(run.job)}});
    telemetry::event(bad ? telemetry::Level::Warn : telemetry::Level::Info, TARGET, "job ended",
                     {{"outcome", logged.debug()}});
    return {};
}

}  // namespace tolvane::worker
