#include "engine/jobs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "engine/jobs_fixture.hpp"
#include "models/dependencies.hpp"
#include "support/child_process.hpp"

namespace tolvane::testing {
namespace {

using models::JobKind;
using models::Priority;
using models::TaskStage;

TEST_F(JobsTest, AnUnfinishedDependentRaisesTheQueuedPriorityUntilItIsDone) {
    models::Task low = task_for(JobKind::Triage, "Low", Priority::Low);
    models::Task critical = task_for(JobKind::Triage, "Critical", Priority::Critical);
    critical.dependencies = {low.id};
    put(critical);

    auto work = engine->all_work();
    ASSERT_TRUE(work);
    auto job =
        engine::jobs::job_for(load(low), models::dependencies::Graph(work->tasks), work->default_checks);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->priority, Priority::Critical);

    critical.stage = TaskStage::Cancelled;
    put(critical);
    work = engine->all_work();
    ASSERT_TRUE(work);
    EXPECT_EQ(engine::jobs::job_for(load(low), models::dependencies::Graph(work->tasks), work->default_checks)
                  ->priority,
              Priority::Low);
    // The pending job keeps the task's own priority.
    critical.stage = TaskStage::Backlog;
    put(critical);
    EXPECT_EQ((*engine->pending_job(load(low)))->priority, Priority::Low);
}

TEST(QueueSort, PriorityThenKindThenOpenItemsThenWaitThenId) {
    auto job = [](Priority p, JobKind k, std::uint64_t open, int since, std::uint8_t id) {
        std::array<std::uint8_t, 16> bytes{};
        bytes[0] = id;
        return models::Job{.project_id = {},
                           .task_id = models::TaskId(models::Uuid::v4_from_bytes(bytes)),
                           .kind = k,
                           .priority = p,
                           .open_items = open,
                           .since = at(std::chrono::seconds(since))};
    };
    std::vector<models::Job> expected = {
        job(Priority::Critical, JobKind::Triage, 0, 0, 9), job(Priority::High, JobKind::Merge, 0, 0, 9),
        job(Priority::High, JobKind::Resolve, 0, 0, 9),    job(Priority::High, JobKind::Build, 1, 5, 9),
        job(Priority::High, JobKind::Build, 2, 1, 9),      job(Priority::High, JobKind::Build, 2, 3, 1),
        job(Priority::High, JobKind::Build, 2, 3, 2),      job(Priority::High, JobKind::Plan, 0, 0, 9),
        job(Priority::High, JobKind::Triage, 0, 0, 9),     job(Priority::Low, JobKind::Merge, 0, 0, 9),
    };
    std::vector<models::Job> jobs(expected.rbegin(), expected.rend());
    engine::queue::sort(jobs);
    EXPECT_EQ(jobs, expected);
}

TEST_F(JobsTest, ClaimFilterAppliesLimitsMergesStartNowAndDependencies) {
    set_limit(models::Parallelism::at_most(2));
    models::Task triage = task_for(JobKind::Triage, "Triage");
    models::Task plan = task_for(JobKind::Plan, "Plan");
    models::Task build = task_for(JobKind::Build, "Build");
    models::Task resolve = task_for(JobKind::Resolve, "Resolve");
    models::Task merge = task_for(JobKind::Merge, "Merge");
    models::Task merge2 = task_for(JobKind::Merge, "Merge 2");
    models::Task blocked = task_for(JobKind::Plan, "Blocked");
    blocked.dependencies = {triage.id};
    blocked.start_now = JobKind::Plan;
    put(blocked);
    models::Task started = task_for(JobKind::Build, "Started now");
    started.start_now = JobKind::Build;
    put(started);

    auto work = engine->all_work();
    ASSERT_TRUE(work);
    const models::dependencies::Graph graph(work->tasks);
    auto claimable = [&](const models::Task& t, const engine::jobs::ClaimView& view) {
        auto job = engine::jobs::claimable(load(t), *work, view, graph);
        return job.has_value();
    };
    engine::jobs::ClaimView free_view;
    free_view.limits[project.id] = models::Parallelism::at_most(2);
    engine::jobs::ClaimView full = free_view;
    full.running[project.id] = 2;
    engine::jobs::ClaimView merging = full;
    merging.merging.insert(project.id);

    struct Case {
        const models::Task* task;
        bool when_free, when_full, while_merging;
    };
    const Case cases[] = {
        {&triage, true, false, false},   {&plan, true, false, false},  {&build, true, false, false},
        {&resolve, true, false, false},  {&merge, true, true, false},  {&merge2, true, true, false},
        {&blocked, false, false, false}, {&started, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task->title);
        EXPECT_EQ(claimable(*c.task, free_view), c.when_free);
        EXPECT_EQ(claimable(*c.task, full), c.when_full);
        EXPECT_EQ(claimable(*c.task, merging), c.while_merging);
    }
    engine::jobs::ClaimView unlimited = full;
    unlimited.limits[project.id] = models::Parallelism::unlimited();
    EXPECT_TRUE(claimable(triage, unlimited));
}

TEST(Listed, TrimsAndDropsBlanksAndRepeats) {
    std::vector<std::string> texts = {"  a  ", "a", "", "b", " b"};
    EXPECT_EQ(engine::jobs::listed(texts), (std::vector<std::string>{"a", "b"}));
}

TEST_F(JobsTest, PendingJobAndAgentStateFailWithTheStoreErrorForAMissingProject) {
    models::Task task = task_for(JobKind::Triage);
    task.project_id = models::ProjectId::make();
    auto pending = engine->pending_job(task);
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().kind, engine::EngineError::Kind::Store);
    EXPECT_EQ(pending.error().text(), fmt::format("project {} not found", task.project_id.short_form()));
}

TEST_F(JobsTest, AgentStateReadsTheLeaseAndTheDependencies) {
    models::Task dependency = task_for(JobKind::Triage, "First");
    models::Task task = task_for(JobKind::Plan, "Second");
    auto state = engine->agent_state(task);
    ASSERT_TRUE(state && *state);
    EXPECT_EQ(**state, (models::AgentState{models::AgentState::Queued{JobKind::Plan}}));

    // The lease runs as claims judge it, by what this engine saw of its renewals, whatever its dates
    // say: standing unchanged past the window on the engine's own clock stops it.
    lease_on(task, JobKind::Plan, worker, at());
    state = engine->agent_state(task);
    EXPECT_EQ(**state, (models::AgentState{models::AgentState::Running{at(), JobKind::Plan}}));
    *steady += models::LEASE_WINDOW;
    state = engine->agent_state(task);
    EXPECT_EQ(**state, (models::AgentState{models::AgentState::Running{at(), JobKind::Plan}}));
    *steady += 1s;
    state = engine->agent_state(task);
    EXPECT_EQ(**state, (models::AgentState{models::AgentState::Queued{JobKind::Plan}}));

    task.dependencies = {dependency.id};
    put(task);
    state = engine->agent_state(task);
    EXPECT_EQ(**state, (models::AgentState{models::AgentState::Waiting{JobKind::Plan}}));
}

// ---- Claims.

TEST_F(JobsTest, AClaimTakesTheFirstJobInQueueOrderAndWritesItsLease) {
    models::Task triage = task_for(JobKind::Triage, "Triage");
    models::Task merge = task_for(JobKind::Merge, "Merge");
    triage.start_now = JobKind::Triage;
    put(triage);

    auto first = engine->claim_job(worker, at(5s));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->task_id, merge.id);
    EXPECT_EQ(lease_of(merge), (models::Lease{.project_id = project.id,
                                              .task_id = merge.id,
                                              .kind = JobKind::Merge,
                                              .worker = worker,
                                              .started_at = at(5s),
                                              .heartbeat = at(5s),
                                              .attempts = 1,
                                              .stopping = false,
                                              .beat = 0,
                                              .record_bytes = tolvane::engine::record_size(load(merge))}));
    auto second = engine->claim_job(worker, at(5s));
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->task_id, triage.id);
    EXPECT_FALSE(load(triage).start_now);
    auto none = engine->claim_job(worker, at(5s));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(JobsTest, AFreshLeaseOfAnyKindKeepsTheTasksJobsFromBeingClaimed) {
    models::Task task = task_for(JobKind::Build);
    lease_on(task, JobKind::Plan, other, at());
    auto claimed = engine->claim_job(worker, at());
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(*claimed);
    // Seen unchanged for exactly the window of the claimer's own clock, it is still fresh.
    *steady += 60s;
    claimed = engine->claim_job(worker, at());
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(*claimed);
    // Once stale, a lease of another kind is deleted and the job claimed afresh.
    *steady += std::chrono::nanoseconds(1);
    claimed = engine->claim_job(worker, at());
    ASSERT_TRUE(claimed && *claimed);
    EXPECT_EQ((*claimed)->kind, JobKind::Build);
    EXPECT_EQ(lease_of(task)->attempts, 1u);
    EXPECT_EQ(lease_of(task)->worker, worker);
}

TEST_F(JobsTest, AStaleLeaseIsTakenOverWithOneMoreAttemptUntilTheLimit) {
    models::Task second_try = task_for(JobKind::Plan, "Second try");
    models::Task given_up = task_for(JobKind::Plan, "Given up");
    given_up.priority = Priority::High;
    put(given_up);
    lease_on(second_try, JobKind::Plan, other, at(), 2);
    lease_on(given_up, JobKind::Plan, other, at(), 3);
    lapse_leases();

    auto claimed = engine->claim_job(worker, at(2min));
    ASSERT_TRUE(claimed && *claimed);
    EXPECT_EQ((*claimed)->task_id, second_try.id);
    EXPECT_EQ(lease_of(second_try)->attempts, 3u);

    models::Task failed = load(given_up);
    ASSERT_TRUE(failed.agent_failure);
    EXPECT_EQ(failed.agent_failure->error, "its worker stopped responding 3 times");
    EXPECT_EQ(failed.agent_failure->stage, TaskStage::Planning);
    EXPECT_EQ(failed.agent_failure->at, at(2min));
    EXPECT_EQ(failed.updated_at, at(2min));
    EXPECT_FALSE(lease_of(given_up));
}

TEST_F(JobsTest, TheLargestAttemptCountIsGivenUpOnRatherThanWrapping) {
    models::Task task = task_for(JobKind::Plan);
    lease_on(task, JobKind::Plan, other, at(), std::numeric_limits<std::uint32_t>::max());
    lapse_leases();
    auto claimed = engine->claim_job(worker, at(2min));
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(*claimed);
    ASSERT_TRUE(load(task).agent_failure);
    EXPECT_EQ(load(task).agent_failure->error, "its worker stopped responding 3 times");
}

// A heartbeat that waited for the writer is written with the time it got it, not the time it asked: the
// wait could otherwise make a live lease look stale to the next claim.
TEST_F(JobsTest, AHeartbeatThatWaitedForTheWriterCountsFromWhenItGotIt) {
    models::Task task = task_for(JobKind::Plan);
    auto claimed = engine->claim_job(worker, at());
    ASSERT_TRUE(claimed && *claimed);
    const models::Job job = **claimed;

    std::promise<void> holding;
    std::thread holder([&] {
        auto writer = engine->store().writer();
        holding.set_value();
        std::this_thread::sleep_for(2100ms);  // another process's long work under the writer
    });
    holding.get_future().wait();
    auto renewed = engine->heartbeat(job, worker, at(10s));
    holder.join();
    ASSERT_TRUE(renewed && *renewed);
    EXPECT_GE(lease_of(task)->heartbeat, at(12s));
}

TEST_F(JobsTest, AStaleLeaseOfAWaitingJobKeepsItsAttempts) {
    set_limit(models::Parallelism::at_most(1));
    models::Task running = task_for(JobKind::Build, "Running");
    models::Task waiting = task_for(JobKind::Build, "Waiting");
    models::Task dependency = task_for(JobKind::Triage, "Dependency");
    models::Task blocked = task_for(JobKind::Plan, "Blocked");
    blocked.dependencies = {dependency.id};
    put(blocked);
    lease_on(waiting, JobKind::Build, other, at(), 2);
    lease_on(blocked, JobKind::Plan, other, at(), 2);
    lapse_leases();
    lease_on(running, JobKind::Build, other, at(2min));

    auto claimed = engine->claim_job(worker, at(2min));
    ASSERT_TRUE(claimed);
    // The merge-free project is full: only a job past the limit could go, and none may.
    EXPECT_FALSE(*claimed);
    EXPECT_EQ(lease_of(waiting)->attempts, 2u);
    EXPECT_EQ(lease_of(blocked)->attempts, 2u);
}

// A job the claiming worker still runs keeps its task though its lease lapsed (the store's lock held past
// the lease window, say): it is not claimed again, it keeps its place in its project's limit, and its
// lease, still wanted, is renewed at once so that no other worker takes the live job over.
TEST_F(JobsTest, AJobTheWorkerStillRunsKeepsItsTaskThoughItsLeaseLapsed) {
    set_limit(models::Parallelism::at_most(1));
    models::Task task = task_for(JobKind::Plan, "Running");
    auto claimed = engine->claim_job(worker, at());
    ASSERT_TRUE(claimed && *claimed);
    const models::Job job = **claimed;
    models::Task waiting = task_for(JobKind::Triage, "Waiting");
    const models::Lease before = *lease_of(task);
    lapse_leases();

    auto again = engine->claim_job(worker, at(2min), std::span(&job, 1));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_FALSE(*again);
    EXPECT_FALSE(lease_of(waiting));
    const models::Lease renewed = *lease_of(task);
    EXPECT_EQ(renewed.worker, worker);
    EXPECT_EQ(renewed.attempts, 1u);
    EXPECT_EQ(renewed.started_at, before.started_at);
    EXPECT_EQ(renewed.beat, before.beat + 1);
    EXPECT_GE(renewed.heartbeat, at(2min));

    auto taken = engine->claim_job(other, at(2min));
    ASSERT_TRUE(taken) << taken.error().text();
    EXPECT_FALSE(*taken);
    EXPECT_EQ(lease_of(task)->worker, worker);
}

// A task file that can't be read stops only its own task: claims go on in its project and in others,
// and its lapsed lease is let go.
TEST_F(JobsTest, ATaskFileThatCantBeReadStopsOnlyItsOwnTask) {
    models::Task damaged = task_for(JobKind::Plan, "Damaged");
    models::Task sound = task_for(JobKind::Plan, "Sound");
    lease_on(damaged, JobKind::Plan, other, at());
    lapse_leases();
    std::ofstream(files->task_file(project.id, damaged.id), std::ios::binary | std::ios::trunc)
        << "{\"id\": ";

    auto claimed = engine->claim_job(worker, at(2min));
    ASSERT_TRUE(claimed) << claimed.error().text();
    ASSERT_TRUE(*claimed);
    EXPECT_EQ((*claimed)->task_id, sound.id);
    EXPECT_FALSE(lease_of(damaged));
    auto none = engine->claim_job(worker, at(2min));
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_FALSE(*none);
}

TEST_F(JobsTest, AStaleLeaseOfATaskThatMovedOnIsDeleted) {
    models::Task task = task_for(JobKind::Build);
    lease_on(task, JobKind::Plan, other, at(), 3);
    models::Task done = task_for(JobKind::Merge, "Done");
    done.stage = TaskStage::Done;
    put(done);
    lease_on(done, JobKind::Merge, other, at());
    lapse_leases();

    auto claimed = engine->claim_job(worker, at(2min));
    ASSERT_TRUE(claimed && *claimed);
    EXPECT_EQ((*claimed)->kind, JobKind::Build);
    EXPECT_EQ(lease_of(task)->attempts, 1u);
    EXPECT_FALSE(lease_of(done));
}

TEST_F(JobsTest, ALimitOfRunningJobsLeavesMergesAndStartNowThrough) {
    set_limit(models::Parallelism::at_most(1));
    models::Task running = task_for(JobKind::Build, "Running");
    models::Task waiting = task_for(JobKind::Triage, "Waiting");
    models::Task merge = task_for(JobKind::Merge, "Merge");
    models::Task merge2 = task_for(JobKind::Merge, "Merge 2");
    lease_on(running, JobKind::Build, other, at());

    auto claimed = engine->claim_job(worker, at());
    ASSERT_TRUE(claimed && *claimed);
    EXPECT_EQ((*claimed)->kind, JobKind::Merge);
    // One merge per project at a time, and the limit holds the triage back.
    claimed = engine->claim_job(worker, at());
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(*claimed);

    auto started = engine->start_now(project.id, waiting.id, at(1s));
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(started->start_now, JobKind::Triage);
    claimed = engine->claim_job(worker, at(1s));
    ASSERT_TRUE(claimed && *claimed);
    EXPECT_EQ((*claimed)->task_id, waiting.id);
    EXPECT_FALSE(load(waiting).start_now);
    (void)merge;
    (void)merge2;
}

TEST_F(JobsTest, StartNowIsRefusedUnlessAJobWaits) {
    models::Task running = task_for(JobKind::Build, "Running");
    lease_on(running, JobKind::Build, other, at());
    models::Task done = task_for(JobKind::Triage, "Done");
    done.stage = TaskStage::Done;
    put(done);
    models::Task dependency = task_for(JobKind::Triage, "Dependency");
    models::Task blocked = task_for(JobKind::Plan, "Blocked");
    blocked.dependencies = {dependency.id};
    put(blocked);
    for (const models::Task* task : {&running, &done, &blocked}) {
        SCOPED_TRACE(task->title);
        auto started = engine->start_now(project.id, task->id, at());
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().text(),
                  fmt::format("task {} has no job waiting for an agent", task->id.short_form()));
        EXPECT_FALSE(load(*task).start_now);
    }
}

TEST_F(JobsTest, HeartbeatsRenewOnlyTheWorkersOwnWantedLease) {
    models::Task task = task_for(JobKind::Plan);
    auto claimed = engine->claim_job(worker, at());
    ASSERT_TRUE(claimed && *claimed);
    const models::Job job = **claimed;

    auto renewed = engine->heartbeat(job, worker, at(10s));
    ASSERT_TRUE(renewed);
    EXPECT_TRUE(*renewed);
    EXPECT_EQ(lease_of(task)->heartbeat, at(10s));
    EXPECT_FALSE(*engine->heartbeat(job, other, at(20s)));
    EXPECT_EQ(lease_of(task)->heartbeat, at(10s));

    models::Lease stopping = *lease_of(task);
    stopping.stopping = true;
    put(stopping);
    EXPECT_FALSE(*engine->heartbeat(job, worker, at(20s)));
    EXPECT_EQ(lease_of(task)->heartbeat, at(10s));
    EXPECT_FALSE(*engine->current_lease(job, worker));
}

TEST_F(JobsTest, ABuildStaysWantedWhileItsTaskIsInBuildingWithNothingLeft) {
    models::Task task = task_for(JobKind::Build);
    auto claimed = engine->claim_job(worker, at());
    ASSERT_TRUE(claimed && *claimed);
    task = load(task);
    std::get<models::WorkItem>(task.plan->entries[0].value).status = models::ItemStatus::Done;
    put(task);
    ASSERT_FALSE(models::Job::for_task(task, {}));
    EXPECT_TRUE(*engine->current_lease(**claimed, worker));

    task.stage = TaskStage::Planning;
    put(task);
    EXPECT_FALSE(*engine->current_lease(**claimed, worker));
}

TEST_F(JobsTest, ReleasingDeletesOnlyTheWorkersLeases) {
    models::Task mine = task_for(JobKind::Triage, "Mine");
    models::Task theirs = task_for(JobKind::Triage, "Theirs");
    lease_on(mine, JobKind::Triage, worker, at());
    lease_on(theirs, JobKind::Triage, other, at());
    EXPECT_EQ(*engine->release_leases(models::WorkerId::make()), 0u);
    EXPECT_EQ(*engine->release_leases(worker), 1u);
    EXPECT_FALSE(lease_of(mine));
    EXPECT_TRUE(lease_of(theirs));
}

TEST_F(JobsTest, StoppingOverALoweredLimitMarksTheJobsThatSortLast) {
    models::Task first = task_for(JobKind::Merge, "Merge", Priority::Low);
    models::Task second = task_for(JobKind::Build, "Build");
    models::Task third = task_for(JobKind::Triage, "Triage", Priority::High);
    models::Task stale = task_for(JobKind::Triage, "Stale");
    lease_on(stale, JobKind::Triage, other, at(-2min));
    lapse_leases();
    lease_on(first, JobKind::Merge, other, at());
    lease_on(second, JobKind::Build, other, at());
    lease_on(third, JobKind::Triage, other, at());

    ASSERT_TRUE(engine->stop_over_limit(project.id, 1, at(30s)));
    EXPECT_FALSE(lease_of(third)->stopping);
    EXPECT_TRUE(lease_of(first)->stopping);
    EXPECT_TRUE(lease_of(second)->stopping);
    EXPECT_FALSE(lease_of(stale)->stopping);

    // Stopping leases no longer count, so a second call marks nothing more.
    models::Lease before = *lease_of(third);
    ASSERT_TRUE(engine->stop_over_limit(project.id, 1, at(30s)));
    EXPECT_EQ(*lease_of(third), before);
}

// A lease's dates come from whatever clock wrote them: one written 2 h ahead lapses after the window of
// the claimer's own clock, and one written 2 h behind is fresh while it keeps being renewed.
TEST_F(JobsTest, LeasesAreJudgedByTheClaimersOwnClockNotTheirDates) {
    models::Task ahead = task_for(JobKind::Plan, "Ahead");
    models::Task behind = task_for(JobKind::Plan, "Behind");
    lease_on(ahead, JobKind::Plan, other, at(2h));
    models::Lease renewed = lease_on(behind, JobKind::Plan, other, at(-2h));
    for (int beat = 1; beat <= 7; ++beat) {
        auto claimed = engine->claim_job(worker, at());
        ASSERT_TRUE(claimed);
        EXPECT_FALSE(*claimed) << "beat " << beat;
        *steady += 10s;
        renewed.beat = static_cast<std::uint64_t>(beat);
        put(renewed);
    }
    // 70 s of the claimer's clock: the lease dated ahead stood still and lapsed, the renewed one didn't.
    auto claimed = engine->claim_job(worker, at());
    ASSERT_TRUE(claimed && *claimed);
    EXPECT_EQ((*claimed)->task_id, ahead.id);
    EXPECT_EQ(lease_of(ahead)->attempts, 2u);
    EXPECT_EQ(lease_of(behind)->worker, other);
}

// Two processes claiming at once over one data directory never get the same job.
TEST_F(JobsTest, WorkersInTwoProcessesClaimDifferentJobs) {
    std::vector<models::Task> tasks;
    for (int i = 0; i < 6; ++i) tasks.push_back(task_for(JobKind::Triage, fmt::format("Task {}", i)));
    set_limit(models::Parallelism::unlimited());
    const std::filesystem::path out = temp.path() / "child-claims";

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        {
            auto store = persistence::file_store::FileStore::open(temp.path() / "data");
            engine::Engine own(std::move(*store), engine::EngineConfig::in_data_dir(temp.path() / "data"));
            std::ofstream file(out);
            models::WorkerId id = models::WorkerId::make();
            for (int i = 0; i < 3; ++i) {
                auto claimed = own.claim_job(id, at());
                if (!claimed)
                    code = 2;
                else if (*claimed)
                    file << (*claimed)->task_id.stored() << "\n";
            }
        }
        std::_Exit(code);
    }
    std::set<models::TaskId> ours;
    for (int i = 0; i < 3; ++i) {
        auto claimed = engine->claim_job(worker, at());
        ASSERT_TRUE(claimed);
        if (*claimed) ours.insert((*claimed)->task_id);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(exited_with(status, 0));

    std::set<models::TaskId> all = ours;
    std::ifstream file(out);
    std::size_t theirs = 0;
    for (std::string line; std::getline(file, line); ++theirs) all.insert(*models::TaskId::parse(line));
    EXPECT_EQ(ours.size() + theirs, 6u);
    EXPECT_EQ(all.size(), 6u);
}

}  // namespace
}  // namespace tolvane::testing
