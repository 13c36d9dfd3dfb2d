#include "models/job.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

Timestamp at(const char* text) { return *parse_timestamp(text); }
const Timestamp t0 = at("2024-05-01T10:00:00Z");

Task task_in(TaskStage stage) {
    auto task = Task::make(ProjectId::make(), "t", "", Priority::Medium, {}, t0);
    task.stage = stage;
    return task;
}

Feedback unapplied(TaskStage stage) { return Feedback{stage, t0, std::nullopt, {WorkItem::about("x", std::nullopt)}}; }

CheckDefinition check(const char* name, bool optional = false) {
    auto c = CheckDefinition::make(name, CheckKind(CheckKind::Command{"true", {}}));
    c.optional = optional;
    return c;
}

CheckResult passed() { return CheckResult::Passed{.completed_at = t0}; }
CheckResult failed() { return CheckResult::Failed{.completed_at = t0}; }
CheckResult skipped() { return CheckResult::Skipped{}; }

PlanEntry step(ItemStatus status) {
    auto entry = PlanEntry::detailed_step("s", "");
    entry.step()->status = status;
    return entry;
}

TEST(JobForTask, FollowsTheRulesInTheirOrder) {
    std::vector<CheckDefinition> none;
    struct Case {
        const char* what;
        Task task;
        std::vector<CheckDefinition> checks;
        std::optional<JobKind> kind;
    };
    std::vector<Case> cases;
    auto backlog = task_in(TaskStage::Backlog);
    cases.push_back({"untriaged backlog", backlog, none, JobKind::Triage});
    backlog.triaged_at = t0;
    cases.push_back({"triaged backlog", backlog, none, std::nullopt});
    auto fed = backlog;
    fed.feedback = {unapplied(TaskStage::Backlog)};
    cases.push_back({"backlog feedback", fed, none, JobKind::Triage});
    fed.feedback = {unapplied(TaskStage::Planning)};
    cases.push_back({"feedback of another stage", fed, none, std::nullopt});
    fed.feedback = {Feedback{TaskStage::Backlog, t0, t0}};
    cases.push_back({"applied feedback", fed, none, std::nullopt});

    auto planning = task_in(TaskStage::Planning);
    cases.push_back({"planning without a plan", planning, none, JobKind::Plan});
    planning.plan = Plan::with_entries("s", {step(ItemStatus::Pending)});
    cases.push_back({"planning with a plan", planning, none, std::nullopt});
    planning.revision_requested = "again";
    cases.push_back({"revision requested", planning, none, JobKind::Plan});

    auto building = task_in(TaskStage::Building);
    cases.push_back({"building, nothing to do", building, none, std::nullopt});
    auto conflicted = building;
    conflicted.conflict = Conflict{"abc", {}, t0};
    cases.push_back({"conflict", conflicted, none, JobKind::Build});
    auto lint = check("lint");
    auto e2e = check("e2e", true);
    building.check_results[lint.id] = passed();
    building.check_results[e2e.id] = skipped();
    cases.push_back({"checks satisfied", building, {lint, e2e}, std::nullopt});
    auto required_skip = check("docs");
    building.check_results[required_skip.id] = skipped();
    cases.push_back({"required check skipped", building, {lint, required_skip}, JobKind::Build});
    cases.push_back({"check without result", building, {lint, check("new")}, JobKind::Build});
    auto stepping = building;
    stepping.plan = Plan::with_entries("s", {step(ItemStatus::Done), step(ItemStatus::InProgress)});
    cases.push_back({"open step", stepping, {}, JobKind::Build});

    auto asked = task_in(TaskStage::Merging);
    cases.push_back({"merging", asked, none, JobKind::Merge});
    asked.fixing_merge = true;
    cases.push_back({"fixing the merge", asked, none, JobKind::Resolve});
    asked.questions = {{TaskStage::Merging, "q?", {}, std::nullopt, t0}};
    cases.push_back({"question of the stage", asked, none, std::nullopt});
    asked.questions[0].stage = TaskStage::Building;
    cases.push_back({"question of an earlier stage", asked, none, JobKind::Resolve});
    asked.agent_failure = AgentFailure{TaskStage::Merging, "boom", t0};
    cases.push_back({"failure of the stage", asked, none, std::nullopt});
    asked.agent_failure->stage = TaskStage::Building;
    cases.push_back({"failure of another stage", asked, none, JobKind::Resolve});
    cases.push_back({"done", task_in(TaskStage::Done), none, std::nullopt});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto job = Job::for_task(c.task, c.checks);
        ASSERT_EQ(job.has_value(), c.kind.has_value());
        if (c.kind) {
            EXPECT_EQ(job->kind, *c.kind);
        }
    }
}

TEST(JobForTask, FieldsComeFromTheTask) {
    auto task = task_in(TaskStage::Building);
    task.priority = Priority::High;
    task.stage_history = {{TaskStage::Planning, TaskStage::Building, at("2024-05-02T00:00:00Z")}};
    task.plan = Plan::with_entries("s", {step(ItemStatus::Pending), step(ItemStatus::Done), step(ItemStatus::Pending)});
    task.feedback = {unapplied(TaskStage::Building)};
    auto job = *Job::for_task(task, {});
    EXPECT_EQ(job.open_items, 3u);
    EXPECT_EQ(job.priority, Priority::High);
    EXPECT_EQ(job.since, at("2024-05-02T00:00:00Z"));
    auto conflicted = task_in(TaskStage::Building);
    conflicted.conflict = Conflict{"abc", {}, t0};
    EXPECT_EQ(Job::for_task(conflicted, {})->open_items, 0u);
    EXPECT_EQ(Job::for_task(conflicted, {})->since, t0);
}

TEST(QueueOrder, PriorityThenKindThenOpenItemsThenSinceThenId) {
    auto job = [](Priority p, JobKind k, std::uint64_t open, const char* since, const char* id) {
        return Job{ProjectId::make(), *TaskId::parse(id), k, p, open, at(since)};
    };
    std::vector<Job> jobs = {
        job(Priority::Medium, JobKind::Triage, 0, "2024-05-01T10:00:00Z", "00000000-0000-4000-8000-000000000001"),
        job(Priority::Medium, JobKind::Build, 2, "2024-05-01T10:00:00Z", "00000000-0000-4000-8000-000000000002"),
        job(Priority::Medium, JobKind::Build, 1, "2024-05-01T11:00:00Z", "00000000-0000-4000-8000-000000000003"),
        job(Priority::Medium, JobKind::Build, 1, "2024-05-01T09:00:00Z", "00000000-0000-4000-8000-000000000005"),
        job(Priority::Medium, JobKind::Build, 1, "2024-05-01T09:00:00Z", "00000000-0000-4000-8000-000000000004"),
        job(Priority::Medium, JobKind::Merge, 0, "2024-05-01T12:00:00Z", "00000000-0000-4000-8000-000000000006"),
        job(Priority::Critical, JobKind::Triage, 0, "2024-05-01T12:00:00Z", "00000000-0000-4000-8000-000000000007"),
    };
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const Job& a, const Job& b) { return queue::order_key(a) < queue::order_key(b); });
    std::vector<std::string> order;
    for (const auto& j : jobs) order.push_back(j.task_id.short_form());
    EXPECT_EQ(order, (std::vector<std::string>{"00000000", "00000000", "00000000", "00000000", "00000000", "00000000",
                                               "00000000"}));
    std::vector<char> last;
    for (const auto& j : jobs) last.push_back(fmt::format("{}", j.task_id).back());
    EXPECT_EQ(last, (std::vector<char>{'7', '6', '4', '5', '3', '2', '1'}));
}

Lease lease_for(const Task& task, JobKind kind, Timestamp heartbeat) {
    return Lease{task.project_id, task.id, kind, WorkerId::make(), heartbeat, heartbeat, 1};
}

TEST(LeaseHolds, FreshAndOfTheKindTheTaskNeeds) {
    auto merging = task_in(TaskStage::Merging);
    auto lease = lease_for(merging, JobKind::Merge, t0);
    EXPECT_TRUE(holds(lease, merging, {}, lease_window, t0 + std::chrono::seconds(60)));
    EXPECT_FALSE(holds(lease, merging, {}, lease_window, t0 + std::chrono::seconds(60) + std::chrono::nanoseconds(1)));
    auto building = task_in(TaskStage::Building);
    building.conflict = Conflict{"abc", {}, t0};
    EXPECT_FALSE(holds(lease_for(building, JobKind::Plan, t0), building, {}, lease_window, t0));
    building.questions = {{TaskStage::Building, "q?", {}, std::nullopt, t0}};
    EXPECT_FALSE(holds(lease_for(building, JobKind::Build, t0), building, {}, lease_window, t0));
}

TEST(AgentStateOf, NamesWhyAndWhatRuns) {
    auto merging = task_in(TaskStage::Merging);
    auto lease = lease_for(merging, JobKind::Merge, t0);
    auto window = lease_window;
    auto running = AgentState{AgentState::Running{t0, JobKind::Merge}};
    EXPECT_EQ(AgentState::of(merging, {}, &lease, false, window, t0 + std::chrono::seconds(60)), running);
    EXPECT_EQ(AgentState::of(merging, {}, &lease, false, window, t0 + std::chrono::seconds(60) + std::chrono::nanoseconds(1)),
              AgentState{AgentState::Queued{JobKind::Merge}});

    auto building = task_in(TaskStage::Building);
    building.conflict = Conflict{"abc", {}, t0};
    auto plan_lease = lease_for(building, JobKind::Plan, t0);
    EXPECT_EQ(AgentState::of(building, {}, &plan_lease, false, window, t0), AgentState{AgentState::Queued{JobKind::Build}});
    EXPECT_EQ(AgentState::of(building, {}, nullptr, true, window, t0), AgentState{AgentState::Waiting{JobKind::Build}});
    EXPECT_EQ(AgentState::of(task_in(TaskStage::Backlog), {}, nullptr, true, window, t0),
              AgentState{AgentState::Queued{JobKind::Triage}});

    building.questions = {{TaskStage::Building, "Which port?", {}, std::nullopt, t0}};
    EXPECT_EQ(AgentState::of(building, {}, nullptr, false, window, t0), AgentState{AgentState::Asking{"Which port?"}});
    building.agent_failure = AgentFailure{TaskStage::Building, "boom", t0};
    auto failed_state = AgentState{AgentState::Failed{*building.agent_failure}};
    EXPECT_EQ(AgentState::of(building, {}, nullptr, false, window, t0), failed_state);
    EXPECT_EQ(AgentState::of(task_in(TaskStage::Done), {}, nullptr, false, window, t0), std::nullopt);
}

TEST(JobOutcome, DebugForms) {
    struct Case {
        JobOutcome outcome;
        const char* text;
    };
    const Case cases[] = {
        {{JobOutcome::Succeeded{}}, "Succeeded"},
        {{JobOutcome::Stopped{}}, "Stopped"},
        {{JobOutcome::StartAgain{}}, "StartAgain"},
        {{JobOutcome::Failed{"said \"no\"\n"}}, R"(Failed("said \"no\"\n"))"},
        {{JobOutcome::UsageLimited{at("2025-06-01T17:00:00Z")}}, "UsageLimited { resets_at: 2025-06-01T17:00:00Z }"},
        {{JobOutcome::UsageLimited{at("2025-06-01T17:00:00.250Z")}}, "UsageLimited { resets_at: 2025-06-01T17:00:00.250Z }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.outcome.debug(), c.text);
    }
}

TEST(MergeHolds, MostPressingFirstAndOnlyForTheCurrentStage) {
    auto backlog = task_in(TaskStage::Backlog);
    backlog.questions = {{TaskStage::Backlog, "q?", {}, std::nullopt, t0}};
    std::vector<CheckDefinition> one{check("lint")};
    auto holds = merge_holds(backlog, one);
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_EQ(holds[0].text(), "it's in Backlog; tasks merge from Building");

    auto building = task_in(TaskStage::Building);
    EXPECT_TRUE(merge_holds(building, {}).empty());
    EXPECT_EQ(merge_blocker(building, {}), std::nullopt);

    building.conflict = Conflict{"abc", {}, t0};
    building.plan = Plan::with_entries("s", {PlanEntry::heading("H"), PlanEntry::paragraph("P"), step(ItemStatus::Done),
                                            step(ItemStatus::Pending), step(ItemStatus::Pending)});
    building.plan->setting_changes = {
        ProposedSetting{SettingChange{SettingChange::Host{"h", true}}, "r", true, false, nullptr, SettingProposed{}}};
    auto lint = check("lint");
    auto e2e = check("e2e", true);
    auto docs = check("docs");
    building.check_results[lint.id] = failed();
    building.check_results[e2e.id] = skipped();
    std::vector<CheckDefinition> three{lint, e2e, docs};
    holds = merge_holds(building, three);
    std::vector<std::string> texts;
    for (const auto& h : holds) texts.push_back(h.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"its conflicts with the main branch aren't resolved yet",
                                               "step 2 of its plan isn't done",
                                               "setting change 1 of its plan isn't applied yet",
                                               "its checks haven't passed: lint, docs"}));
    EXPECT_EQ(merge_blocker(building, three), "its conflicts with the main branch aren't resolved yet");

    auto merging = building;
    merging.stage = TaskStage::Merging;
    merging.conflict.reset();
    merging.questions = {{TaskStage::Building, "q?", {}, std::nullopt, t0}};
    merging.agent_failure = AgentFailure{TaskStage::Building, "boom", t0};
    merging.feedback = {unapplied(TaskStage::Building)};
    texts.clear();
    for (const auto& h : merge_holds(merging, {})) texts.push_back(h.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"step 2 of its plan isn't done"}));
}

}  // namespace
}  // namespace tolvane::models
