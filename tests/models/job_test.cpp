/*
 * Checks the rules that decide what an agent does next for a task and what keeps a task from
 * merging. Job::for_task looks at a task and its checks and gives a job or none, and
 * queue::order_key ranks such jobs. A lease on a job is judged by `holds`, and
 * AgentState::of_fresh turns task, lease and a flag into a state. merge_holds lists what is in the
 * way of a merge. The helpers build small tasks around the time t0, and the tests then change
 * single fields, so an answer can be traced to the field that was changed.
 */
#include "models/job.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvane::models {
namespace {

Timestamp at(const char* text) {
    return *parse_timestamp(text);
}
const Timestamp t0 = at("2024-05-01T10:00:00Z");

// Sets the stage directly once the task is made, so no stage history is filled in for the move;
// the job's `since` then comes out as t0.
Task task_in(TaskStage stage) {
    auto task = Task::make(TaskId::make(), ProjectId::make(), "t", "", Priority::Medium, {}, t0);
    task.stage = stage;
    return task;
}

// The empty third field is the time of applying: once it is filled in, as in the "applied
// feedback" case, the feedback no longer counts.
Feedback unapplied(TaskStage stage) {
    return Feedback{stage, t0, std::nullopt, {WorkItem::about("x", std::nullopt)}};
}

// The command doesn't matter, as the tests put results in by hand. Results are filed under the
// check's id, so a test must keep the returned value to add one.
CheckDefinition check(const char* name, bool optional = false) {
    auto c = CheckDefinition::make(name, CheckKind(CheckKind::Command{"true", {}}));
    c.optional = optional;
    return c;
}

CheckResult passed() {
    return CheckResult::Passed{.completed_at = t0};
}
CheckResult failed() {
    return CheckResult::Failed{.completed_at = t0};
}
CheckResult skipped() {
    return CheckResult::Skipped{};
}

// step() points at the step inside the entry. It is dereferenced unchecked, which holds because
// detailed_step has just made one.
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
    // Each push_back copies the task, so the variables below can be changed step by step between
    // cases without touching the rows already added. The order of these changes therefore matters.
    std::vector<Case> cases;
    auto backlog = task_in(TaskStage::Backlog);
    cases.push_back({"untriaged backlog", backlog, none, JobKind::Triage});
    backlog.triaged_at = t0;
    cases.push_back({"triaged backlog", backlog, none, std::nullopt});
    auto fed = backlog;
    // Feedback sends even a triaged backlog task back to triage, but only if it was given in the
    // current stage and isn't applied yet.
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
    // A plan ends planning; a requested revision asks for the job again though the plan is still
    // there.
    planning.revision_requested = "again";
    cases.push_back({"revision requested", planning, none, JobKind::Plan});

    // A building task with nothing open gives no job. The Build cases below bring in one reason at
    // a time: a conflict, an unsatisfied check, an open step, feedback or a marked setting change.
    auto building = task_in(TaskStage::Building);
    cases.push_back({"building, nothing to do", building, none, std::nullopt});
    auto conflicted = building;
    conflicted.conflict = Conflict{"abc", {}, t0};
    cases.push_back({"conflict", conflicted, none, JobKind::Build});
    auto lint = check("lint");
    auto e2e = check("e2e", true);
    // A skip satisfies only an optional check: e2e may be skipped, docs below may not. lint keeps
    // its pass in the rows that follow, so docs, or the check without a result, is what asks for
    // the build.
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
    auto building_fed = task_in(TaskStage::Building);
    building_fed.feedback = {unapplied(TaskStage::Building)};
    cases.push_back({"building feedback without a plan", building_fed, none, JobKind::Build});
    auto settled = task_in(TaskStage::Building);
    settled.plan = Plan::with_entries("s", {step(ItemStatus::Done), step(ItemStatus::Skipped)});
    cases.push_back({"every step finished", settled, none, std::nullopt});
    auto marked = settled;
    // The plan's steps are finished, so the job hangs on the change alone. It counts while it is
    // both marked (the first of the two flags) and still SettingProposed; the two copies below
    // undo one condition each.
    marked.plan->setting_changes = {ProposedSetting{SettingChange{SettingChange::Server{"web", std::nullopt}},
                                                    "r", true, false, nullptr, SettingProposed{}}};
    cases.push_back({"a marked setting change still to apply", marked, none, JobKind::Build});
    auto unmarked = marked;
    unmarked.plan->setting_changes[0].marked = false;
    cases.push_back({"an unmarked setting change", unmarked, none, std::nullopt});
    auto applied = marked;
    applied.plan->setting_changes[0].state = SettingApplied{t0};
    cases.push_back({"a marked setting change applied", applied, none, std::nullopt});

    auto asked = task_in(TaskStage::Merging);
    cases.push_back({"merging", asked, none, JobKind::Merge});
    // fixing_merge picks Resolve over Merge. An unanswered question or a failure stops the job
    // altogether, but only when its stage is the task's present one, so moving it to Building
    // brings Resolve back.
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
    task.plan = Plan::with_entries(
        "s", {step(ItemStatus::Pending), step(ItemStatus::Done), step(ItemStatus::Pending)});
    task.feedback = {unapplied(TaskStage::Building)};
    auto job = *Job::for_task(task, {});
    // Two pending steps plus one unapplied feedback make 3; the step that is done adds nothing.
    EXPECT_EQ(job.open_items, 3u);
    EXPECT_EQ(job.priority, Priority::High);
    EXPECT_EQ(job.since, at("2024-05-02T00:00:00Z"));
    // A conflict asks for a build but isn't an open item, so the count stays 0. With no stage
    // history set, `since` is t0 rather than the time of a move.
    auto conflicted = task_in(TaskStage::Building);
    conflicted.conflict = Conflict{"abc", {}, t0};
    EXPECT_EQ(Job::for_task(conflicted, {})->open_items, 0u);
    EXPECT_EQ(Job::for_task(conflicted, {})->since, t0);
}

TEST(QueueOrder, PriorityThenKindThenOpenItemsThenSinceThenId) {
    auto job = [](Priority p, JobKind k, std::uint64_t open, const char* since, const char* id) {
        return Job{ProjectId::make(), *TaskId::parse(id), k, p, open, at(since)};
    };
    // Named by the last digit of their ids: 7 leads on priority though it is a triage, 6 is a
    // merge, then come the builds. Among those with one open item, 4 and 5 share a time and the id
    // decides, and 3 is two hours later; 2 follows with two open items. 1, a triage, is last.
    std::vector<Job> jobs = {
        job(Priority::Medium, JobKind::Triage, 0, "2024-05-01T10:00:00Z",
            "00000000-0000-4000-8000-000000000001"),
        job(Priority::Medium, JobKind::Build, 2, "2024-05-01T10:00:00Z",
            "00000000-0000-4000-8000-000000000002"),
        job(Priority::Medium, JobKind::Build, 1, "2024-05-01T11:00:00Z",
            "00000000-0000-4000-8000-000000000003"),
        job(Priority::Medium, JobKind::Build, 1, "2024-05-01T09:00:00Z",
            "00000000-0000-4000-8000-000000000005"),
        job(Priority::Medium, JobKind::Build, 1, "2024-05-01T09:00:00Z",
            "00000000-0000-4000-8000-000000000004"),
        job(Priority::Medium, JobKind::Merge, 0, "2024-05-01T12:00:00Z",
            "00000000-0000-4000-8000-000000000006"),
        job(Priority::Critical, JobKind::Triage, 0, "2024-05-01T12:00:00Z",
            "00000000-0000-4000-8000-000000000007"),
    };
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const Job& a, const Job& b) { return queue::order_key(a) < queue::order_key(b); });
    std::vector<std::string> order;
    for (const auto& j : jobs) order.push_back(j.task_id.short_form());
    // The ids share their first eight characters, so the short form can't tell them apart; the
    // last character, compared below, does.
    EXPECT_EQ(order, (std::vector<std::string>{"00000000", "00000000", "00000000", "00000000", "00000000",
                                               "00000000", "00000000"}));
    std::vector<char> last;
    for (const auto& j : jobs) last.push_back(fmt::format("{}", j.task_id).back());
    EXPECT_EQ(last, (std::vector<char>{'7', '6', '4', '5', '3', '2', '1'}));
}

TEST(QueueOrder, EveryKindAndPriorityInItsPlace) {
    // Id, open items and time are the same throughout, so only priority and kind can set the
    // order.
    const auto id = *TaskId::parse("00000000-0000-4000-8000-000000000001");
    auto job = [&](Priority p, JobKind k) { return Job{ProjectId::make(), id, k, p, 0, t0}; };
    // Listed in queue order; the key must sort them so from any start.
    const std::vector<Job> ordered = {
        job(Priority::Critical, JobKind::Triage), job(Priority::High, JobKind::Merge),
        job(Priority::High, JobKind::Resolve),    job(Priority::High, JobKind::Build),
        job(Priority::High, JobKind::Plan),       job(Priority::High, JobKind::Triage),
        job(Priority::Medium, JobKind::Merge),    job(Priority::Low, JobKind::Merge),
    };
    // Starting from the reverse matters because the sort is stable: two jobs with equal keys would
    // stay reversed, and the comparison would fail.
    auto shuffled = ordered;
    std::reverse(shuffled.begin(), shuffled.end());
    std::stable_sort(shuffled.begin(), shuffled.end(),
                     [](const Job& a, const Job& b) { return queue::order_key(a) < queue::order_key(b); });
    EXPECT_EQ(shuffled, ordered);
}

// Gives both times of the lease the same moment, so a test moves one value to make it fresh or
// stale.
Lease lease_for(const Task& task, JobKind kind, Timestamp heartbeat) {
    return Lease{task.project_id, task.id, kind, WorkerId::make(), heartbeat, heartbeat, 1};
}

TEST(LeaseHolds, FreshAndOfTheKindTheTaskNeeds) {
    auto merging = task_in(TaskStage::Merging);
    auto lease = lease_for(merging, JobKind::Merge, t0);
    // The window includes its end: a heartbeat exactly 60 seconds old holds, and one nanosecond
    // more is too old.
    EXPECT_TRUE(holds(lease, merging, {}, LEASE_WINDOW, t0 + std::chrono::seconds(60)));
    EXPECT_FALSE(
        holds(lease, merging, {}, LEASE_WINDOW, t0 + std::chrono::seconds(60) + std::chrono::nanoseconds(1)));
    // A fresh lease isn't enough. The conflict calls for a Build, so a Plan lease doesn't hold;
    // once a question is open the task needs no job at all, and even the Build lease fails.
    auto building = task_in(TaskStage::Building);
    building.conflict = Conflict{"abc", {}, t0};
    EXPECT_FALSE(holds(lease_for(building, JobKind::Plan, t0), building, {}, LEASE_WINDOW, t0));
    building.questions = {{TaskStage::Building, "q?", {}, std::nullopt, t0}};
    EXPECT_FALSE(holds(lease_for(building, JobKind::Build, t0), building, {}, LEASE_WINDOW, t0));
    // A heartbeat ahead of this clock (another process's) is fresh.
    EXPECT_TRUE(
        holds(lease_for(merging, JobKind::Merge, t0 + std::chrono::hours(1)), merging, {}, LEASE_WINDOW, t0));
}

TEST(AgentStateOf, NamesWhyAndWhatRuns) {
    auto merging = task_in(TaskStage::Merging);
    auto lease = lease_for(merging, JobKind::Merge, t0);
    auto running = AgentState{AgentState::Running{t0, JobKind::Merge}};
    // The lease counts only as the caller judged it: given, its job runs; not given, it waits.
    EXPECT_EQ(AgentState::of_fresh(merging, {}, &lease, false), running);
    EXPECT_EQ(AgentState::of_fresh(merging, {}, nullptr, false),
              AgentState{AgentState::Queued{JobKind::Merge}});

    // The lease handed in is for a Plan while the conflict calls for a Build, so it is passed over
    // and the task counts as queued.
    auto building = task_in(TaskStage::Building);
    building.conflict = Conflict{"abc", {}, t0};
    auto plan_lease = lease_for(building, JobKind::Plan, t0);
    EXPECT_EQ(AgentState::of_fresh(building, {}, &plan_lease, false),
              AgentState{AgentState::Queued{JobKind::Build}});
    // The flag turns the queued build into Waiting but leaves the triage below Queued, so it
    // doesn't act on every kind of job.
    EXPECT_EQ(AgentState::of_fresh(building, {}, nullptr, true),
              AgentState{AgentState::Waiting{JobKind::Build}});
    EXPECT_EQ(AgentState::of_fresh(task_in(TaskStage::Backlog), {}, nullptr, true),
              AgentState{AgentState::Queued{JobKind::Triage}});

    // States outrank one another: an open question hides the build that the conflict calls for,
    // and the failure set next hides the question.
    building.questions = {{TaskStage::Building, "Which port?", {}, std::nullopt, t0}};
    EXPECT_EQ(AgentState::of_fresh(building, {}, nullptr, false),
              AgentState{AgentState::Asking{"Which port?"}});
    building.agent_failure = AgentFailure{TaskStage::Building, "boom", t0};
    auto failed_state = AgentState{AgentState::Failed{*building.agent_failure}};
    EXPECT_EQ(AgentState::of_fresh(building, {}, nullptr, false), failed_state);
    EXPECT_EQ(AgentState::of_fresh(task_in(TaskStage::Done), {}, nullptr, false), std::nullopt);
}

TEST(AgentStateOf, OnlyTheCurrentStagesQuestionsAndFailuresCount) {
    struct Case {
        const char* what;
        std::vector<AgentQuestion> questions;
        std::optional<AgentFailure> failure;
        AgentState state;
    };
    // `answered` and `open` are both of the Merging stage; the answer in the last field is what
    // keeps the first from counting.
    auto answered = AgentQuestion{TaskStage::Merging, "Which port?", {}, std::nullopt, t0, "8080"};
    auto earlier = AgentQuestion{TaskStage::Building, "Which port?", {}, std::nullopt, t0};
    auto open = AgentQuestion{TaskStage::Merging, "Rebase or merge?", {}, std::nullopt, t0};
    auto second = AgentQuestion{TaskStage::Merging, "And the tag?", {}, std::nullopt, t0};
    // In the row with four questions the first is of another stage and the second is answered, so
    // the third is the one shown, and `second` stays behind it.
    const Case cases[] = {
        {"an answered question", {answered}, std::nullopt, {AgentState::Queued{JobKind::Merge}}},
        {"a question of an earlier stage", {earlier}, std::nullopt, {AgentState::Queued{JobKind::Merge}}},
        {"the first open question of the stage",
         {earlier, answered, open, second},
         std::nullopt,
         {AgentState::Asking{"Rebase or merge?"}}},
        {"a failure of an earlier stage",
         {},
         AgentFailure{TaskStage::Building, "boom", t0},
         {AgentState::Queued{JobKind::Merge}}},
        {"a failure of an earlier stage and an open question",
         {open},
         AgentFailure{TaskStage::Building, "boom", t0},
         {AgentState::Asking{"Rebase or merge?"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto task = task_in(TaskStage::Merging);
        task.questions = c.questions;
        task.agent_failure = c.failure;
        EXPECT_EQ(AgentState::of_fresh(task, {}, nullptr, false), c.state);
    }
}

TEST(JobOutcome, DebugForms) {
    struct Case {
        JobOutcome outcome;
        const char* text;
    };
    // The reason is quoted and escaped, so a line break shows as a backslash and an n. A time gets
    // a fraction only if it has one, here with three digits: .250, not .25.
    const Case cases[] = {
        {{JobOutcome::Succeeded{}}, "Succeeded"},
        {{JobOutcome::Stopped{}}, "Stopped"},
        {{JobOutcome::StartAgain{}}, "StartAgain"},
        {{JobOutcome::Failed{"said \"no\"\n"}}, R"(Failed("said \"no\"\n"))"},
        {{JobOutcome::UsageLimited{at("2025-06-01T17:00:00Z")}},
         "UsageLimited { resets_at: 2025-06-01T17:00:00Z }"},
        {{JobOutcome::UsageLimited{at("2025-06-01T17:00:00.250Z")}},
         "UsageLimited { resets_at: 2025-06-01T17:00:00.250Z }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.outcome.debug(), c.text);
    }
}

TEST(MergeHolds, MostPressingFirstAndOnlyForTheCurrentStage) {
    // The question and the lint check without a result would both hold a task in Building; in the
    // wrong stage neither is named.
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
    // Headings and paragraphs don't count as steps: the finished step is 1 and the first pending
    // one is 2. The second pending step isn't named, as one hold stands for all open steps.
    building.plan =
        Plan::with_entries("s", {PlanEntry::heading("H"), PlanEntry::paragraph("P"), step(ItemStatus::Done),
                                 step(ItemStatus::Pending), step(ItemStatus::Pending)});
    building.plan->setting_changes = {ProposedSetting{SettingChange{SettingChange::Host{"h", true}}, "r",
                                                      true, false, nullptr, SettingProposed{}}};
    auto lint = check("lint");
    auto e2e = check("e2e", true);
    auto docs = check("docs");
    // lint failed, docs has no result, and e2e is optional and skipped, so the text names lint and
    // docs, in the order of the list.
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

    // The plan's open step still holds the task in Merging. The question, failure and feedback are
    // of the old stage, setting changes don't hold a merging task, and no checks are passed in, so
    // nothing else is left.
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

TEST(MergeHold, Texts) {
    using K = MergeHold::Kind;
    struct Case {
        MergeHold hold;
        const char* text;
    };
    // After the kind come the stage, a number and the check names. A text uses only what its kind
    // needs: the Building given with a number or names just fills the place before them.
    const Case cases[] = {
        {{K::WrongStage, TaskStage::Cancelled}, "it's in Cancelled; tasks merge from Building"},
        {{K::AgentFailed}, "the agent failed on it and it needs attention"},
        {{K::Unanswered}, "the agent asked a question that needs an answer"},
        {{K::Unresolved}, "its conflicts with the main branch aren't resolved yet"},
        {{K::OpenStep, TaskStage::Building, 12}, "step 12 of its plan isn't done"},
        {{K::Unapplied}, "the agent hasn't applied your feedback yet"},
        {{K::OpenSettingChange, TaskStage::Building, 3}, "setting change 3 of its plan isn't applied yet"},
        {{K::NotPassed, TaskStage::Building, 0, {"lint"}}, "its checks haven't passed: lint"},
        {{K::NotPassed, TaskStage::Building, 0, {"lint", "docs", "e2e"}},
         "its checks haven't passed: lint, docs, e2e"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hold.text(), c.text);
}

// A task with something open of every kind; `merge_holds` must name each once, most pressing first.
Task everything_open(TaskStage stage) {
    auto task = task_in(stage);
    task.agent_failure = AgentFailure{stage, "boom", t0};
    // Two questions, two open steps, two marked changes and two feedbacks: if a kind were listed
    // once per item, the expected lists below would not match.
    task.questions = {{stage, "one?", {}, std::nullopt, t0}, {stage, "two?", {}, std::nullopt, t0}};
    task.conflict = Conflict{"abc", {}, t0};
    // The skipped step counts as finished, so the hold names step 2.
    task.plan = Plan::with_entries(
        "s", {step(ItemStatus::Skipped), step(ItemStatus::InProgress), step(ItemStatus::Pending)});
    auto marked = ProposedSetting{
        SettingChange{SettingChange::Host{"h", true}}, "r", true, false, nullptr, SettingProposed{}};
    auto unmarked = marked;
    unmarked.marked = false;
    // The unmarked change comes first but doesn't hold the merge. It still takes number 1, so the
    // hold names change 2.
    task.plan->setting_changes = {unmarked, marked, marked};
    task.feedback = {unapplied(stage), unapplied(stage)};
    return task;
}

TEST(MergeHolds, EachKindOnceInItsOrder) {
    using K = MergeHold::Kind;
    // No result is filed for lint in these tasks, which is enough for NotPassed.
    auto lint = check("lint");
    std::vector<CheckDefinition> checks{lint};
    auto building = merge_holds(everything_open(TaskStage::Building), checks);
    EXPECT_EQ(building, (std::vector<MergeHold>{{K::AgentFailed},
                                                {K::Unanswered},
                                                {K::Unresolved},
                                                {K::OpenStep, TaskStage::Building, 2},
                                                {K::Unapplied},
                                                {K::OpenSettingChange, TaskStage::Building, 2},
                                                {K::NotPassed, TaskStage::Building, 0, {"lint"}}}));
    EXPECT_EQ(merge_blocker(everything_open(TaskStage::Building), checks),
              "the agent failed on it and it needs attention");

    // Setting changes are only the build's to apply.
    auto merging = merge_holds(everything_open(TaskStage::Merging), checks);
    EXPECT_EQ(merging, (std::vector<MergeHold>{{K::AgentFailed},
                                               {K::Unanswered},
                                               {K::Unresolved},
                                               {K::OpenStep, TaskStage::Merging, 2},
                                               {K::Unapplied},
                                               {K::NotPassed, TaskStage::Merging, 0, {"lint"}}}));

    // The wrong stage hides all the rest, although the failure, questions and feedback are of that
    // very stage.
    for (auto stage : {TaskStage::Backlog, TaskStage::Planning, TaskStage::Done, TaskStage::Cancelled}) {
        SCOPED_TRACE(fmt::format("{}", stage));
        EXPECT_EQ(merge_holds(everything_open(stage), checks),
                  (std::vector<MergeHold>{{K::WrongStage, stage}}));
        EXPECT_EQ(merge_blocker(everything_open(stage), checks),
                  fmt::format("it's in {}; tasks merge from Building", stage));
    }
}

TEST(MergeHolds, ChecksThatAreNotSatisfied) {
    struct Case {
        const char* what;
        std::optional<CheckResult> result;  // none: no result yet
        bool optional;
        bool holds;
    };
    // `optional` forgives a skip and nothing else: an optional check that failed still holds the
    // merge. Pending and running count like a missing result.
    const Case cases[] = {
        {"passed", passed(), false, false},
        {"failed", failed(), false, true},
        {"no result", std::nullopt, false, true},
        {"pending", CheckResult(CheckResult::Pending{}), false, true},
        {"running", CheckResult(CheckResult::Running{t0}), false, true},
        {"skipped", skipped(), false, true},
        {"skipped, optional", skipped(), true, false},
        {"failed, optional", failed(), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto task = task_in(TaskStage::Building);
        auto docs = check("docs", c.optional);
        if (c.result) task.check_results[docs.id] = *c.result;
        std::vector<CheckDefinition> checks{docs};
        std::vector<MergeHold> expected;
        if (c.holds) expected.push_back({MergeHold::Kind::NotPassed, TaskStage::Building, 0, {"docs"}});
        EXPECT_EQ(merge_holds(task, checks), expected);
    }

    // The task's own checks count too; without any checks nothing is held.
    auto task = task_in(TaskStage::Building);
    EXPECT_TRUE(merge_holds(task, {}).empty());
    // The list passed in is empty, so the hold can come only from the task's own checks.
    task.checks = {check("own")};
    EXPECT_EQ(merge_blocker(task, {}), "its checks haven't passed: own");
}

}  // namespace
}  // namespace tolvane::models
