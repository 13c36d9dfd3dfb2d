/*
 * Checks the moves a task may make between stages: which ones are refused and with what reason,
 * and what an accepted move clears or keeps. Tests that need a full task take one from loaded(),
 * make a single move through transition, start_merging or mark_merged, and compare the outcome
 * with a copy or with listed fields. A refused move must leave the task equal to its copy from
 * before. Merging and Done are reached through their own methods, so transition refuses them even
 * from the stage that comes just before.
 */
#include "models/transitions.hpp"

#include <gtest/gtest.h>

#include "models/task.hpp"
#include "support/task_ops_fixtures.hpp"

namespace tolvane::models {
namespace {

using testing::at;
using testing::plan_with_steps;
using testing::task_id;
using testing::task_in;
using S = TaskStage;

// The two ids differ in their first eight digits, so short forms in messages tell them apart. The
// first also sorts after the second as text, so a list that was sorted instead of kept in the
// given order would be noticed.
const TaskId first_blocker = task_id("3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35");
const TaskId second_blocker = task_id("0a1b2c3d-0000-4000-8000-000000000000");

// Sessions made here differ only in their kind, which is what kinds() picks out for the
// comparisons.
AgentSession session(JobKind kind) {
    return AgentSession{kind, "conv", at("2024-05-01T10:05:00Z"), 0};
}

// A task in `stage` carrying everything a move may clear.
Task loaded(S stage) {
    auto task = task_in(stage);
    task.plan = plan_with_steps(2);
    // Approved from the start, so a move from Planning to Building isn't refused for want of
    // approval. Cases about an unapproved plan take this off again.
    task.plan->approved_at = at("2024-05-01T10:30:00Z");
    task.revision_requested = "use the new API";
    // One session of each kind used in these tests, so the list left after a move shows exactly
    // which kinds it dropped.
    task.sessions = {session(JobKind::Triage), session(JobKind::Plan), session(JobKind::Build),
                     session(JobKind::Resolve), session(JobKind::Merge)};
    task.fixing_merge = true;
    task.merge_problem = MergeProblem{MergeProblem::Uncommitted{}};
    task.merge_rebase = MergeRebase{MergeRebase::Onto{"abc123"}};
    task.agent_failure = AgentFailure{stage, "the agent stopped", at("2024-05-01T10:40:00Z")};
    task.retried_failure = AgentFailure{stage, "the agent stopped before", at("2024-05-01T10:35:00Z")};
    task.start_now = JobKind::Build;
    task.worktree = WorktreeInfo{"/work/tree", "tolvane/11111111", "base", std::nullopt};
    task.setup = SetupState(SetupDone{});
    task.handovers = {Handover{S::Planning, at("2024-05-01T10:20:00Z")}};
    return task;
}

// Keeps the order of the sessions, so comparing the result also checks that the ones that stay
// aren't rearranged.
std::vector<JobKind> kinds(const Task& task) {
    std::vector<JobKind> out;
    for (const auto& kept : task.sessions) out.push_back(kept.kind);
    return out;
}

TEST(ShortIds, JoinShortFormsInTheGivenOrder) {
    // The separator goes between ids only, and nothing is sorted or added: one id stands alone and
    // an empty list gives an empty string.
    EXPECT_EQ(short_ids(std::vector{first_blocker, second_blocker}), "3f2a9c10, 0a1b2c3d");
    EXPECT_EQ(short_ids(std::vector{second_blocker}), "0a1b2c3d");
    EXPECT_EQ(short_ids(std::vector<TaskId>{}), "");
}

TEST(Transition, RefusalsNameTheirReasonAndChangeNothing) {
    // Says how the approved plan from loaded() is changed before the move: None removes it,
    // Proposed only takes off its approval, Approved leaves it. Inside this test the name hides
    // the model's own Plan type.
    enum class Plan { None, Proposed, Approved };
    struct Case {
        S from;
        S to;
        Plan plan;
        std::vector<TaskId> unfinished;
        TransitionError::Kind kind;
        const char* text;
    };
    using K = TransitionError::Kind;
    const std::vector<TaskId> two{first_blocker, second_blocker};
    // The rows also fix which reason wins when several apply. Planning to Building with two
    // unfinished dependencies is refused for the plan while that is absent or unapproved, and for
    // the dependencies only once it is approved. Staying in the same stage has its own reason,
    // even in Done, from which the other moves listed are refused as not allowed.
    const Case cases[] = {
        {S::Planning, S::Planning, Plan::Approved, {}, K::AlreadyIn, "the task is already in Planning"},
        {S::Done, S::Done, Plan::None, {}, K::AlreadyIn, "the task is already in Done"},
        {S::Done, S::Backlog, Plan::None, {}, K::NotAllowed, "cannot move a task from Done to Backlog"},
        {S::Done, S::Cancelled, Plan::None, {}, K::NotAllowed, "cannot move a task from Done to Cancelled"},
        {S::Cancelled,
         S::Planning,
         Plan::None,
         {},
         K::NotAllowed,
         "cannot move a task from Cancelled to Planning"},
        {S::Cancelled,
         S::Building,
         Plan::Approved,
         {},
         K::NotAllowed,
         "cannot move a task from Cancelled to Building"},
        {S::Backlog, S::Merging, Plan::None, {}, K::NotAllowed, "cannot move a task from Backlog to Merging"},
        {S::Backlog,
         S::Building,
         Plan::Approved,
         {},
         K::NotAllowed,
         "cannot move a task from Backlog to Building"},
        {S::Backlog, S::Done, Plan::None, {}, K::NotAllowed, "cannot move a task from Backlog to Done"},
        {S::Planning,
         S::Merging,
         Plan::Approved,
         {},
         K::NotAllowed,
         "cannot move a task from Planning to Merging"},
        {S::Planning, S::Done, Plan::Approved, {}, K::NotAllowed, "cannot move a task from Planning to Done"},
        {S::Building,
         S::Backlog,
         Plan::Approved,
         {},
         K::NotAllowed,
         "cannot move a task from Building to Backlog"},
        {S::Building, S::Done, Plan::Approved, {}, K::NotAllowed, "cannot move a task from Building to Done"},
        {S::Merging,
         S::Backlog,
         Plan::Approved,
         {},
         K::NotAllowed,
         "cannot move a task from Merging to Backlog"},
        {S::Merging,
         S::Planning,
         Plan::Approved,
         {},
         K::NotAllowed,
         "cannot move a task from Merging to Planning"},
        {S::Planning, S::Building, Plan::None, two, K::PlanNotApproved,
         "the plan must be approved before building"},
        {S::Planning, S::Building, Plan::Proposed, two, K::PlanNotApproved,
         "the plan must be approved before building"},
        {S::Planning, S::Building, Plan::Approved, two, K::BlockedBy,
         "blocked by unfinished dependencies: 3f2a9c10, 0a1b2c3d"},
        {S::Planning,
         S::Building,
         Plan::Approved,
         {second_blocker, first_blocker},
         K::BlockedBy,
         "blocked by unfinished dependencies: 0a1b2c3d, 3f2a9c10"},
        {S::Building,
         S::Merging,
         Plan::Approved,
         {},
         K::MergingOnlyByConfirming,
         "tasks move to Merging only by confirming their merge"},
        {S::Merging,
         S::Done,
         Plan::Approved,
         {},
         K::DoneOnlyByMerge,
         "tasks move to Done only through the merge flow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto task = loaded(c.from);
        if (c.plan == Plan::None) task.plan.reset();
        if (c.plan == Plan::Proposed) task.plan->approved_at.reset();
        // Taken after the plan was adjusted, otherwise the comparison at the end would trip over
        // this test's own edits.
        const auto before = task;
        // The caller works out which dependencies are unfinished and passes them in, and the error
        // returns them in that same order.
        auto moved = task.transition(c.to, c.unfinished, at("2024-05-02T09:00:00Z"));
        ASSERT_FALSE(moved.has_value());
        EXPECT_EQ(moved.error().kind, c.kind);
        EXPECT_EQ(moved.error().text(), c.text);
        // The message shows only short forms, so the full ids are checked separately.
        if (c.kind == K::BlockedBy) {
            EXPECT_EQ(moved.error().blockers, c.unfinished);
        }
        EXPECT_EQ(task, before);
    }
}

TEST(Transition, EveryAllowedMoveClearsMergeStateFailuresAndResolveSessions) {
    struct Case {
        S from;
        S to;
    };
    // A new allowed move belongs in this table, since the checks below describe what accepted
    // moves made through transition have in common. Planning to Building passes because loaded()
    // approves the plan and no blockers are given.
    const Case cases[] = {
        {S::Backlog, S::Planning},   {S::Backlog, S::Cancelled},  {S::Planning, S::Backlog},
        {S::Planning, S::Building},  {S::Planning, S::Cancelled}, {S::Building, S::Planning},
        {S::Building, S::Cancelled}, {S::Merging, S::Building},   {S::Merging, S::Cancelled},
        {S::Cancelled, S::Backlog},
    };
    // Later than each time set by loaded(), so finding it in the task proves that the move wrote
    // it.
    const auto when = at("2024-05-02T09:00:00Z");
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} to {}", c.from, c.to));
        auto task = loaded(c.from);
        // With one earlier entry in place, a count of two shows that the move adds to the history
        // and doesn't replace it.
        task.stage_history = {StageTransition{S::Backlog, c.from, at("2024-05-01T10:10:00Z")}};
        ASSERT_TRUE(task.transition(c.to, {}, when).has_value());
        EXPECT_EQ(task.stage, c.to);
        ASSERT_EQ(task.stage_history.size(), 2u);
        EXPECT_EQ(task.stage_history.back(), (StageTransition{c.from, c.to, when}));
        EXPECT_EQ(task.updated_at, when);
        EXPECT_FALSE(task.fixing_merge);
        // Joined with "or" inside one check, so it fails if even one of these is still set.
        EXPECT_FALSE(task.merge_problem || task.merge_rebase || task.agent_failure || task.retried_failure ||
                     task.start_now);
        EXPECT_EQ(std::ranges::count(kinds(task), JobKind::Resolve), 0);
        // Only reaching Done forgets the worktree; handovers are history and always stay.
        EXPECT_TRUE(task.worktree.has_value());
        // loaded() puts in one handover, so the count shows that it was neither dropped nor joined
        // by another.
        EXPECT_EQ(task.handovers.size(), 1u);
    }
}

TEST(Transition, EachMoveKeepsOrDropsThePlanRequestAndSessions) {
    struct Case {
        S from;
        S to;
        // loaded() always sets a request, so each row gives its own starting value, with nullopt
        // for none. This is how the move back to Planning is tried both with and without one.
        std::optional<std::string> request_before;
        bool plan_kept;
        bool approval_kept;
        std::optional<std::string> request_after;
        std::vector<JobKind> sessions_after;
    };
    using J = JobKind;
    // Traced for Building to Planning: of Triage, Plan, Build, Resolve and Merge, the move drops
    // Resolve, as accepted moves do, and also Build, which leaves three. An absent request becomes
    // "moved back from Building", while one already there is kept word for word.
    const Case cases[] = {
        // Back to the backlog: the task starts over.
        {S::Planning, S::Backlog, "use the new API", false, false, std::nullopt, {}},
        {S::Cancelled, S::Backlog, "use the new API", false, false, std::nullopt, {}},
        // Back from Building: the plan stays unapproved, a revision is asked for unless one is.
        {S::Building,
         S::Planning,
         std::nullopt,
         true,
         false,
         "moved back from Building",
         {J::Triage, J::Plan, J::Merge}},
        {S::Building,
         S::Planning,
         "use the new API",
         true,
         false,
         "use the new API",
         {J::Triage, J::Plan, J::Merge}},
        // Cancelling keeps everything but what every move clears.
        {S::Building,
         S::Cancelled,
         "use the new API",
         true,
         true,
         "use the new API",
         {J::Triage, J::Plan, J::Build, J::Merge}},
        {S::Backlog,
         S::Planning,
         std::nullopt,
         true,
         true,
         std::nullopt,
         {J::Triage, J::Plan, J::Build, J::Merge}},
        {S::Merging,
         S::Building,
         std::nullopt,
         true,
         true,
         std::nullopt,
         {J::Triage, J::Plan, J::Build, J::Merge}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} to {}", c.from, c.to));
        auto task = loaded(c.from);
        task.revision_requested = c.request_before;
        ASSERT_TRUE(task.transition(c.to, {}, at("2024-05-02T09:00:00Z")).has_value());
        // Asserted first, because the approval can only be looked at when a plan is left. Rows
        // that drop the plan give false for both.
        ASSERT_EQ(task.plan.has_value(), c.plan_kept);
        if (task.plan) {
            EXPECT_EQ(task.plan->approved_at.has_value(), c.approval_kept);
            // Both steps from loaded() must survive, so losing the approval doesn't cost the plan
            // its contents.
            EXPECT_EQ(task.plan->step_count(), 2u);
        }
        EXPECT_EQ(task.revision_requested, c.request_after);
        EXPECT_EQ(kinds(task), c.sessions_after);
    }
}

TEST(Transition, BuildingWithBuildAndResolveSessions) {
    struct Case {
        S to;
        std::vector<JobKind> kept;
    };
    // Both sessions are present at the start. Cancelling drops just Resolve, so Build is left,
    // while going back to Planning drops both and leaves an empty list.
    const Case cases[] = {{S::Cancelled, {JobKind::Build}}, {S::Planning, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("to {}", c.to));
        auto task = task_in(S::Building);
        task.plan = plan_with_steps(1);
        task.sessions = {session(JobKind::Build), session(JobKind::Resolve)};
        ASSERT_TRUE(task.transition(c.to, {}, at("2024-05-02T09:00:00Z")).has_value());
        EXPECT_EQ(kinds(task), c.kept);
    }
}

TEST(Transition, IntoBuildingAppliesTheMarkedSettingsThatNeedNoCode) {
    auto task = task_in(S::Planning);
    task.plan = plan_with_steps(1);
    // Without the approval the move would be refused and no setting would be applied.
    task.plan->approved_at = at("2024-05-01T11:00:00Z");
    auto allow = ProposedSetting{SettingChange{SettingChange::Host{"example.org", true}}, "docs", true};
    // Marked just like the host change, but a check is not applied by the move. It stays proposed
    // and is the one that open_settings still lists at the end.
    auto add_check =
        ProposedSetting{SettingChange{SettingChange::Check{
                            "lint", CheckDefinition::make("lint", CheckKind(CheckKind::Command{"make"}))}},
                        "lint", true};
    // The order matters, because settings are numbered from one by position: the host change is 1
    // and the check is 2.
    task.plan->setting_changes = {allow, add_check};
    const auto when = at("2024-05-02T09:00:00Z");
    ASSERT_TRUE(task.transition(S::Building, {}, when).has_value());
    ASSERT_EQ(task.overlay.size(), 1u);
    EXPECT_EQ(task.overlay[0].change, allow.change);
    // The overlay entry points back to the plan by that number, so moving settings around in the
    // plan would break the link.
    EXPECT_EQ(task.overlay[0].source, SettingSource(FromPlan{1}));
    // The applied setting carries the time of the move itself, not a time read from the clock.
    EXPECT_EQ(task.plan->setting_changes[0].state, SettingState(SettingApplied{when}));
    EXPECT_EQ(task.open_settings(), (std::vector<std::uint64_t>{2}));
}

TEST(StartMerging, OnlyFromBuilding) {
    struct Case {
        S from;
        const char* refusal;  // empty: moves
    };
    // From Merging the refusal reads as a move that isn't allowed, and not as "already in", which
    // is what transition says for an unchanged stage.
    const Case cases[] = {
        {S::Building, ""},
        {S::Merging, "cannot move a task from Merging to Merging"},
        {S::Planning, "cannot move a task from Planning to Merging"},
        {S::Done, "cannot move a task from Done to Merging"},
    };
    const auto when = at("2024-05-02T09:00:00Z");
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("from {}", c.from));
        // The same full task is used for refused and accepted starts, so a refusal has plenty to
        // damage if it changed anything before failing.
        auto task = loaded(c.from);
        const auto before = task;
        auto moved = task.start_merging(when);
        if (*c.refusal) {
            ASSERT_FALSE(moved.has_value());
            EXPECT_EQ(moved.error().text(), c.refusal);
            EXPECT_EQ(task, before);
            continue;
        }
        ASSERT_TRUE(moved.has_value());
        EXPECT_EQ(task.stage, S::Merging);
        EXPECT_EQ(task.stage_history.back(), (StageTransition{S::Building, S::Merging, when}));
        EXPECT_EQ(task.updated_at, when);
        EXPECT_FALSE(task.fixing_merge || task.merge_problem || task.merge_rebase || task.agent_failure ||
                     task.retried_failure || task.start_now);
        // Only the Resolve session goes. The Merge session stays, as do the others, in their old
        // order.
        EXPECT_EQ(kinds(task), (std::vector{JobKind::Triage, JobKind::Plan, JobKind::Build, JobKind::Merge}));
        // The plan keeps its approval on the way into Merging, so a later return to Building still
        // finds it approved.
        EXPECT_TRUE(task.plan->approved_at.has_value());
    }
}

TEST(MarkMerged, OnlyFromMergingAndClearsOnlyTheWorktreeAndSetup) {
    const auto when = at("2024-05-02T09:00:00Z");
    auto building = loaded(S::Building);
    // The task is full, so equality after the refusal also covers its worktree and setup, which a
    // successful call would clear.
    const auto before = building;
    auto refused = building.mark_merged(when);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "cannot move a task from Building to Done");
    EXPECT_EQ(building, before);

    auto task = loaded(S::Merging);
    // Copied before the call and then changed by hand in the five places a merge may touch.
    // Comparing whole tasks shows that the rest stays, including the merge problem, the failures
    // and the Resolve session that other moves clear. A further effect of mark_merged has to be
    // added to this copy.
    auto expected = task;
    ASSERT_TRUE(task.mark_merged(when).has_value());
    expected.stage = S::Done;
    expected.stage_history.push_back(StageTransition{S::Merging, S::Done, when});
    expected.worktree.reset();
    expected.setup.reset();
    expected.updated_at = when;
    EXPECT_EQ(task, expected);
}

}  // namespace
}  // namespace tolvane::models
