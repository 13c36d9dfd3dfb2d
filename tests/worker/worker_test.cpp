#include "worker.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "engine/jobs_fixture.hpp"
#include "support/child_process.hpp"

namespace tolvane::testing {
namespace {

using models::JobKind;
using models::JobOutcome;
using models::TaskStage;
namespace fs = std::filesystem;

// A runner that holds each job until the test lets it end or its stop flag is set, and then gives the
// outcome the test chose for it (Stopped when stopped). A job of a task the test made deaf to its stop
// flag runs on until the test ends it; the task's later jobs hear theirs.
class FakeRunner : public worker::JobRunner {
  public:
    JobOutcome run(const models::Job& job, const worker::StopFlag& stop) override {
        std::unique_lock lock(mutex_);
        started_.push_back(job.task_id);
        flags_.push_back(stop);
        changed_.notify_all();
        // The worker sets the flag without telling us, so it is looked at every few milliseconds.
        auto stopped = [&] { return stop->load() && !deaf_.contains(job.task_id); };
        while (!changed_.wait_for(lock, std::chrono::milliseconds(5),
                                  [&] { return stopped() || outcomes_.contains(job.task_id); })) {
        }
        if (stopped()) {
            // Whether every other job had been told to stop by the time this one was.
            bool all = std::all_of(flags_.begin(), flags_.end(), [](const auto& f) { return f->load(); });
            stopped_with_all_.push_back(all);
            return JobOutcome{JobOutcome::Stopped{}};
        }
        auto outcome = outcomes_.at(job.task_id);
        outcomes_.erase(job.task_id);
        deaf_.erase(job.task_id);
        if (!outcome) throw std::runtime_error("runner broke");
        return *outcome;
    }

    // The task's job runs on when stopped, as one busy with a long setup does, until `end` ends it.
    void ignore_stop(const models::TaskId& task) {
        std::lock_guard lock(mutex_);
        deaf_.insert(task);
    }
    // Every job hears its stop flag again, so that a test that failed early still ends.
    void hear_stops() {
        std::lock_guard lock(mutex_);
        deaf_.clear();
    }
    // Lets the job end with `outcome`; none makes the runner throw.
    void end(const models::TaskId& task, std::optional<JobOutcome> outcome) {
        std::lock_guard lock(mutex_);
        outcomes_[task] = std::move(outcome);
        changed_.notify_all();
    }
    void wait_started(std::size_t count) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(
            changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_.size() >= count; }));
    }
    std::vector<models::TaskId> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::vector<bool> stopped_with_all() {
        std::lock_guard lock(mutex_);
        return stopped_with_all_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<models::TaskId> started_;
    std::vector<worker::StopFlag> flags_;
    std::map<models::TaskId, std::optional<JobOutcome>> outcomes_;
    std::vector<bool> stopped_with_all_;
    std::set<models::TaskId> deaf_;
};

class WorkerTest : public JobsTest {
  protected:
    WorkerTest() {
        set_limit(models::Parallelism::unlimited());
        // The fixture keeps owning the engine; the worker shares it without owning it.
        shared = std::shared_ptr<engine::Engine>(engine.get(), [](engine::Engine*) {});
    }
    ~WorkerTest() override {
        runner->hear_stops();
        worker_.reset();
    }

    worker::Worker& make_worker(std::function<bool()> credits = {}) {
        worker_ = std::make_unique<worker::Worker>(shared, runner, worker, std::move(credits));
        return *worker_;
    }
    // Polls at `now` until no run is left, or fails after a deadline.
    void poll_until_idle(worker::Worker& w, models::Timestamp now, std::size_t left = 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (w.runs().size() > left) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            ASSERT_TRUE(w.poll(now));
            std::this_thread::yield();
        }
    }

    // The wall time `offset` after the fixture's, with the engine's steady clock moved as far on (never
    // back): the worker renews and judges leases by the steady one.
    models::Timestamp moment(std::chrono::seconds offset) {
        *steady = std::max(*steady, start + offset);
        return at(offset);
    }

    std::chrono::steady_clock::time_point start = *steady;
    std::shared_ptr<engine::Engine> shared;
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::unique_ptr<worker::Worker> worker_;
};

TEST_F(WorkerTest, ClaimsJobsRenewsTheirLeasesAndRecordsHowTheyEnded) {
    models::Task plan = task_for(JobKind::Plan, "Plan");
    models::Task triage = task_for(JobKind::Triage, "Triage");
    worker::Worker& w = make_worker();
    ASSERT_TRUE(w.poll(moment(0s)));
    runner->wait_started(2);
    EXPECT_EQ(w.runs().size(), 2u);

    ASSERT_TRUE(w.poll(moment(9s)));
    EXPECT_EQ(lease_of(plan)->heartbeat, at());
    ASSERT_TRUE(w.poll(moment(10s)));
    EXPECT_EQ(lease_of(plan)->heartbeat, at(10s));

    runner->end(plan.id, JobOutcome{JobOutcome::Succeeded{}});
    runner->end(triage.id, JobOutcome{JobOutcome::Failed{"the agent gave up\nand said more"}});
    poll_until_idle(w, moment(15s));
    EXPECT_EQ(load(plan).agent_failure->error, "the agent finished without proposing a plan");
    EXPECT_EQ(load(triage).agent_failure->error, "the agent gave up\nand said more");
    EXPECT_FALSE(lease_of(plan));
    EXPECT_FALSE(lease_of(triage));
    // Both failed, so nothing is claimed again.
    EXPECT_EQ(runner->started().size(), 2u);
}

// Another process holds the store's lock while a job runs, long enough that the job's lease looks stale
// to the claim that waited for it: the worker must not take its own job over and run it twice.
TEST_F(WorkerTest, AClaimThatWaitedOutTheLeaseWindowNeverStartsASecondRunOfARunningJob) {
    if (!on_path("flock")) GTEST_SKIP() << "flock(1) is not installed";
    models::Task task = task_for(JobKind::Plan);
    worker::Worker& w = make_worker();
    ASSERT_TRUE(w.poll(moment(0s)));
    runner->wait_started(1);
    // The lease was last renewed 55 seconds ago: a wait of a few seconds for the lock takes it past the
    // window by the time the claim looks at it.
    models::Lease renewed = *lease_of(task);
    renewed.heartbeat = at() - 55s;
    put(renewed);

    Spawned holder({"flock", files->lock_file().string(), "sh", "-c", "echo held; read line"});
    ASSERT_EQ(holder.read_line(), "held");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::seconds(6));
        holder.wait();
    });
    const auto polled = w.poll(moment(1s));
    release.join();
    ASSERT_TRUE(polled) << polled.error().text();

    EXPECT_EQ(runner->started().size(), 1u);
    ASSERT_EQ(w.runs().size(), 1u);
    ASSERT_TRUE(lease_of(task));
    EXPECT_EQ(lease_of(task)->worker, worker);
    EXPECT_EQ(lease_of(task)->attempts, 1u);
    // The next renewal keeps the one run's lease.
    ASSERT_TRUE(w.poll(moment(12s)));
    EXPECT_EQ(lease_of(task)->heartbeat, at(12s));
    EXPECT_EQ(runner->started().size(), 1u);
}

// A run stopped because its task now wants another kind of job, and slow to end, outlives its lease.
// The passes still end; the task gets no second run while the first goes on, and no job of another
// task takes that run's place in the project's limit; once it ends, the job its task wants is claimed,
// though finishing it wrote nothing (the number for the store stands still throughout).
TEST_F(WorkerTest, ARunStoppedForAnotherKindThatOutlivesItsLeaseHoldsItsTaskUntilItEnds) {
    set_limit(models::Parallelism::at_most(1));
    worker_ = std::make_unique<worker::Worker>(shared, runner, worker, std::function<bool()>{},
                                               worker::Worker::Clock{}, [] { return std::uint64_t{0}; });
    worker::Worker& w = *worker_;
    models::Task task = task_for(JobKind::Triage, "Moved on");
    runner->ignore_stop(task.id);
    ASSERT_TRUE(w.poll(moment(0s)));
    runner->wait_started(1);

    models::Task moved = load(task);
    moved.triaged_at = at();
    moved.stage = TaskStage::Planning;
    put(moved);
    models::Task waiting = task_for(JobKind::Triage, "Waiting for a place");
    ASSERT_TRUE(w.poll(moment(1s)));
    ASSERT_EQ(w.runs().size(), 1u);
    EXPECT_TRUE(w.runs()[0].stop->load());
    for (int s = 6; s <= 76; s += 5) {
        SCOPED_TRACE(s);
        const auto passed = w.poll(moment(std::chrono::seconds(s)));
        ASSERT_TRUE(passed) << passed.error().text();
    }
    EXPECT_EQ(runner->started(), std::vector{task.id});
    ASSERT_EQ(w.runs().size(), 1u);
    EXPECT_FALSE(lease_of(task)) << "the lapsed lease was for a job its task no longer wants";
    EXPECT_FALSE(lease_of(waiting));

    runner->end(task.id, JobOutcome{JobOutcome::Stopped{}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (runner->started().size() < 2) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the task's job was never claimed";
        ASSERT_TRUE(w.poll(moment(80s)));
        std::this_thread::yield();
    }
    EXPECT_EQ(runner->started(), (std::vector{task.id, task.id}));
    ASSERT_TRUE(lease_of(task));
    EXPECT_EQ(lease_of(task)->kind, JobKind::Plan);
    EXPECT_EQ(lease_of(task)->attempts, 1u);
    EXPECT_EQ(load(task).stage, TaskStage::Planning);
}

// A run whose lease another worker took over is stopped on the worker's next pass.
TEST_F(WorkerTest, ARunWhoseLeaseWasTakenOverStops) {
    models::Task task = task_for(JobKind::Plan);
    worker::Worker& w = make_worker();
    ASSERT_TRUE(w.poll(moment(0s)));
    runner->wait_started(1);
    lease_on(task, JobKind::Plan, other, at(1s), 2);
    poll_until_idle(w, moment(2s));
    EXPECT_EQ(runner->started().size(), 1u);
    // The other worker's lease and the task are as that worker left them.
    EXPECT_EQ(lease_of(task)->worker, other);
    EXPECT_FALSE(load(task).agent_failure);
}

// Given a number that moves with the store, a pass after a claim that found nothing claims nothing while
// the number stands still, until the first fresh lease could lapse; the store is written here behind the
// number's back to show which passes read it.
TEST_F(WorkerTest, WhileTheStoreStandsStillAPassSkipsTheClaimUntilALeaseCouldLapse) {
    std::uint64_t changes = 0;
    worker_ = std::make_unique<worker::Worker>(shared, runner, worker, std::function<bool()>{},
                                               worker::Worker::Clock{}, [&] { return changes; });
    worker::Worker& w = *worker_;
    models::Task held = task_for(JobKind::Plan, "Held elsewhere");
    lease_on(held, JobKind::Plan, other, at());
    ASSERT_TRUE(w.poll(moment(0s)));
    EXPECT_TRUE(w.runs().empty());
    EXPECT_EQ(w.claims_skipped(), 0u);

    models::Task unseen = task_for(JobKind::Triage, "Written unseen");
    ASSERT_TRUE(w.poll(moment(1s)));
    EXPECT_TRUE(w.runs().empty()) << "the number stood still";
    EXPECT_EQ(w.claims_skipped(), 1u);
    ++changes;
    ASSERT_TRUE(w.poll(moment(2s)));
    runner->wait_started(1);
    EXPECT_EQ(runner->started(), std::vector{unseen.id});

    // A pass that claimed something doesn't stand still; the next one finds nothing more.
    ASSERT_TRUE(w.poll(moment(3s)));
    ASSERT_TRUE(w.poll(moment(30s)));
    EXPECT_EQ(w.claims_skipped(), 2u);
    EXPECT_EQ(runner->started().size(), 1u);
    // The other worker's lease lapses 60 s after its last renewal: taken over with nothing written.
    ASSERT_TRUE(w.poll(moment(61s)));
    runner->wait_started(2);
    EXPECT_EQ(runner->started().back(), held.id);
    EXPECT_EQ(lease_of(held)->worker, worker);
}

// Two boards on one data directory, each with a worker, an engine and a steady clock of its own. The
// wall clock jumps 2 h forward under the second and 1 h back under the first: the running job's lease
// stays the first's, renewed on its own clock, and the second never starts the job; only once the
// first stops renewing (it crashed) does the second take the job over, a window of its own clock later.
TEST_F(WorkerTest, AJumpOfTheWallClockNeverStartsASecondRunOfALiveJob) {
    models::Task task = task_for(JobKind::Plan);
    auto other_steady = std::make_shared<std::chrono::steady_clock::time_point>(*steady);
    auto opened = persistence::file_store::FileStore::open(temp.path() / "data");
    ASSERT_TRUE(opened);
    auto config = engine::EngineConfig::in_data_dir(temp.path() / "data");
    config.steady = [clock = other_steady] { return *clock; };
    auto second_engine = std::make_shared<engine::Engine>(std::move(*opened), std::move(config));
    auto second_runner = std::make_shared<FakeRunner>();
    worker::Worker second(second_engine, second_runner, other);

    worker::Worker& first = make_worker();
    ASSERT_TRUE(first.poll(moment(0s)));
    runner->wait_started(1);
    for (int pass = 1; pass <= 30; ++pass) {
        const auto offset = std::chrono::seconds(5 * pass);
        *other_steady += 5s;
        // The first's wall clock went back an hour; it renews every 10 s of its own clock all the same.
        ASSERT_TRUE(first.poll(moment(offset) - 1h));
        ASSERT_TRUE(second.poll(at(offset) + 2h));
        ASSERT_TRUE(second.runs().empty()) << "pass " << pass;
    }
    EXPECT_EQ(lease_of(task)->worker, worker);
    EXPECT_EQ(lease_of(task)->beat, 15u);
    EXPECT_EQ(second_runner->started().size(), 0u);

    // The first stops renewing: 60 s of the second's clock on, it is still the first's; then it lapses.
    for (int pass = 1; pass <= 12; ++pass) {
        *other_steady += 5s;
        ASSERT_TRUE(second.poll(at(150s) + 2h));
        ASSERT_TRUE(second.runs().empty()) << "pass " << pass;
    }
    *other_steady += 1s;
    ASSERT_TRUE(second.poll(at(150s) + 2h));
    second_runner->wait_started(1);
    EXPECT_EQ(lease_of(task)->worker, other);
    EXPECT_EQ(lease_of(task)->attempts, 2u);
    ASSERT_TRUE(second.stop_all(at(160s) + 2h));
}

// Without the number every pass claims, as before.
TEST_F(WorkerTest, WithoutANumberForTheStoreEveryPassClaims) {
    worker::Worker& w = make_worker();
    ASSERT_TRUE(w.poll(moment(0s)));
    models::Task later = task_for(JobKind::Triage, "Later");
    ASSERT_TRUE(w.poll(moment(1s)));
    runner->wait_started(1);
    EXPECT_EQ(runner->started(), std::vector{later.id});
    EXPECT_EQ(w.claims_skipped(), 0u);
}

TEST_F(WorkerTest, AJobWhoseTaskMovedOnIsStoppedAndItsOutcomeDropped) {
    models::Task task = task_for(JobKind::Build);
    worker::Worker& w = make_worker();
    ASSERT_TRUE(w.poll(moment(0s)));
    runner->wait_started(1);

    models::Task cancelled = load(task);
    cancelled.stage = TaskStage::Cancelled;
    put(cancelled);
    ASSERT_TRUE(w.poll(moment(1s)));
    ASSERT_EQ(w.runs().size(), 1u);
    EXPECT_TRUE(w.runs()[0].stop->load());
    poll_until_idle(w, moment(2s));
    EXPECT_EQ(load(task), cancelled);
    EXPECT_FALSE(lease_of(task));
}

TEST_F(WorkerTest, ARunnerThatThrowsIsRecordedAsPanicked) {
    models::Task task = task_for(JobKind::Triage);
    worker::Worker& w = make_worker();
    ASSERT_TRUE(w.poll(moment(0s)));
    runner->wait_started(1);
    runner->end(task.id, std::nullopt);
    poll_until_idle(w, moment(1s));
    EXPECT_EQ(load(task).agent_failure->error, "the agent runner panicked");
}

TEST_F(WorkerTest, AUsageLimitPausesClaimsUntilTheWindowResetsOrCreditsAreChosen) {
    models::Task first = task_for(JobKind::Triage, "First");
    bool credits = false;
    worker::Worker& w = make_worker([&] { return credits; });
    ASSERT_TRUE(w.poll(moment(0s)));
    runner->wait_started(1);
    runner->end(first.id, JobOutcome{JobOutcome::UsageLimited{at(2h)}});
    poll_until_idle(w, moment(1s));
    EXPECT_EQ(w.paused_until(), at(2h));
    EXPECT_FALSE(lease_of(first));

    models::Task second = task_for(JobKind::Triage, "Second");
    ASSERT_TRUE(w.poll(moment(1h)));
    EXPECT_TRUE(w.runs().empty());
    EXPECT_FALSE(lease_of(second));

    credits = true;
    ASSERT_TRUE(w.poll(moment(1h)));
    EXPECT_FALSE(w.paused_until());
    runner->wait_started(3);
    credits = false;
    runner->end(first.id, JobOutcome{JobOutcome::UsageLimited{at(3h)}});
    poll_until_idle(w, moment(1h), 1);
    runner->end(second.id, JobOutcome{JobOutcome::UsageLimited{at(90min)}});
    poll_until_idle(w, moment(1h));
    // An earlier reset never shortens the pause.
    EXPECT_EQ(w.paused_until(), at(3h));
    ASSERT_TRUE(w.poll(moment(3h)));
    EXPECT_FALSE(w.paused_until());
    EXPECT_EQ(w.runs().size(), 2u);
}

TEST_F(WorkerTest, StoppingTellsEveryJobBeforeWaitingForAny) {
    for (int i = 0; i < 3; ++i) task_for(JobKind::Triage, fmt::format("Task {}", i));
    worker::Worker& w = make_worker();
    ASSERT_TRUE(w.poll(moment(0s)));
    runner->wait_started(3);
    ASSERT_TRUE(w.stop_all(at(1s)));
    EXPECT_TRUE(w.runs().empty());
    EXPECT_EQ(runner->stopped_with_all(), (std::vector<bool>{true, true, true}));
    auto leases = shared->all_leases();
    ASSERT_TRUE(leases);
    EXPECT_TRUE(leases->empty());
}

// A damaged task file stops only its own task: the pass claims the other task's job, and fixing the
// file lets its own job be claimed on a later pass, without a restart.
TEST_F(WorkerTest, ADamagedTaskFileStopsOnlyItsOwnTaskAndFixingItResumesIt) {
    models::Task waiting = task_for(JobKind::Triage, "Waiting");
    models::Task damaged = task_for(JobKind::Triage, "Damaged");
    const fs::path file = files->task_file(project.id, damaged.id);
    std::string good;
    {
        std::ifstream in(file);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(file) << "{ not json";

    worker::Worker& w = make_worker();
    auto passed = w.poll(moment(0s));
    ASSERT_TRUE(passed) << passed.error().text();
    runner->wait_started(1);
    EXPECT_EQ(runner->started(), std::vector<models::TaskId>{waiting.id});

    std::ofstream(file) << good;
    ASSERT_TRUE(w.poll(moment(1s)));
    runner->wait_started(2);
    auto started = runner->started();
    EXPECT_EQ(std::set(started.begin(), started.end()), (std::set<models::TaskId>{waiting.id, damaged.id}));
}

// Without a thread for the job its lease is given back at once and the run recorded as failed, rather
// than the lease going stale and the job losing an attempt. The child process may start no more threads:
// its user's process limit is 0 (root, whom the limit doesn't bind, first becomes an unused user).
TEST_F(WorkerTest, AJobWhoseThreadCannotStartGivesItsLeaseBackAndIsRecordedFailed) {
    models::Task task = task_for(JobKind::Triage);
    worker::Worker& w = make_worker();
    int status = in_child([&] {
        if (::geteuid() == 0) {
            for (const auto& entry : fs::recursive_directory_iterator(temp.path()))
                fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
            fs::permissions(temp.path(), fs::perms::all, fs::perm_options::add);
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 2;
        }
        rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 2;
        if (!w.poll(moment(0s))) return 3;
        return w.runs().empty() ? 0 : 4;
    });
    ASSERT_TRUE(exited_with(status, 0)) << status;
    EXPECT_FALSE(lease_of(task));
    models::Task failed = load(task);
    ASSERT_TRUE(failed.agent_failure);
    EXPECT_TRUE(failed.agent_failure->error.starts_with("the job's thread couldn't be started: "))
        << failed.agent_failure->error;
}

TEST_F(WorkerTest, TheLoopEndsWhenTheHostStops) {
    task_for(JobKind::Triage);
    std::atomic<bool> stop{true};
    worker::Worker& w = make_worker();
    EXPECT_TRUE(w.start(stop));
    EXPECT_TRUE(runner->started().empty());
}

}  // namespace
}  // namespace tolvane::testing
