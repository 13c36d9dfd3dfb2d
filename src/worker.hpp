#pragma once

// The worker: the loop that turns claimable jobs into running work. Once a second it records the end
// of every job whose thread has finished, keeps the leases of running jobs alive (or stops the jobs
// that are no longer its own) and claims new jobs until the engine has none, one thread per job.
//
//     auto worker = Worker(engine, runner, WorkerId::make());
//     auto ended = worker.start(signals::STOPPED);   // on the agents host's own thread
//
// The loop thread owns the worker's state; a job thread shares only its stop flag and its outcome.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine.hpp"
#include "models/job.hpp"
#include "models/lease.hpp"
#include "models/time.hpp"

namespace tolvane::worker {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// How the worker reaches the agent machinery. `run` may be called on several threads at once and should
// return soon after `stop` is set, normally with Stopped.
class JobRunner {
  public:
    virtual ~JobRunner() = default;
    virtual models::JobOutcome run(const models::Job& job, const StopFlag& stop) = 0;
};

// One job on its own thread.
struct Run {
    models::Job job;
    StopFlag stop;
    std::thread thread{};
    std::future<models::JobOutcome> outcome{};
    // When the lease was last renewed, on the engine's steady clock: a jump of the wall clock neither
    // holds a renewal back nor hurries one.
    std::chrono::steady_clock::time_point last_renewal{};

    bool ended() const;
};

// How often the loop looks at its jobs, and how often it renews a running job's lease.
inline constexpr std::chrono::seconds POLL_INTERVAL{1};
inline constexpr std::chrono::seconds RENEWAL_INTERVAL{10};

class Worker {
  public:
    using Clock = std::function<models::Timestamp()>;

    // `uses_credits`, when given, says whether the user chose to go on with usage credits past the
    // plan's usage limit; without it a usage pause lasts until the window resets. `changes`, when given,
    // is a number that moves whenever the stored projects, tasks or leases may have changed: while it
    // stands still after a claim that found nothing, and no fresh lease can have lapsed, a pass claims
    // nothing without reading every task again.
    Worker(std::shared_ptr<engine::Engine> engine, std::shared_ptr<JobRunner> runner, models::WorkerId id,
           std::function<bool()> uses_credits = {}, Clock clock = {},
           std::function<std::uint64_t()> changes = {});
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Stops and waits for any job still running; its outcome is not recorded.
    ~Worker();

    // Runs the loop on the calling thread until `host_stop` is set, then stops and finishes every
    // run. Gives the first engine error met instead, after stopping and waiting for the runs. A pass
    // that fails is tried again a second later; `on_pass`, when given, hears how each pass went.
    [[nodiscard]] engine::Result<void> start(
        const std::atomic<bool>& host_stop,
        const std::function<void(const engine::Result<void>&)>& on_pass = {});
    // One pass of the loop at `now`.
    [[nodiscard]] engine::Result<void> poll(models::Timestamp now);
    // Waits for the run's thread, records its outcome and logs it.
    [[nodiscard]] engine::Result<void> finish(Run run, models::Timestamp now);
    // Sets every run's stop flag, then finishes them in order.
    [[nodiscard]] engine::Result<void> stop_all(models::Timestamp now);

    const models::WorkerId& id() const { return id_; }
    const std::vector<Run>& runs() const { return runs_; }
    std::optional<models::Timestamp> paused_until() const { return paused_until_; }
    // Passes that skipped the claim since nothing could have become claimable.
    std::uint64_t claims_skipped() const { return claims_skipped_; }

  private:
    void start_run(models::Job job, models::Timestamp now);
    void claim(models::Timestamp now, std::optional<engine::EngineError>& failure);

    // After a claim that found nothing: nothing will be found while `changes` stays at this number
    // and the engine's steady clock is before `until`, when the first fresh lease could lapse.
    struct Quiet {
        std::uint64_t changes = 0;
        std::chrono::steady_clock::time_point until{};
    };

    std::shared_ptr<engine::Engine> engine_;
    std::shared_ptr<JobRunner> runner_;
    models::WorkerId id_;
    std::function<bool()> uses_credits_;
    Clock clock_;
    std::vector<Run> runs_;
    std::optional<models::Timestamp> paused_until_;
    std::function<std::uint64_t()> changes_;
    std::optional<Quiet> quiet_;
    std::uint64_t claims_skipped_ = 0;
};

}  // namespace tolvane::worker
