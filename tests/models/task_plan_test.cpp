/*
 * Exercises the operations that change a task's plan, its decisions and its work items, and the
 * lookup that derives a finding's state from those items. The tests build a Task in a chosen stage
 * with the small helpers here, call one operation with an explicit time, and then look at the
 * returned value and at the task itself. Operations that can be refused return either a value or
 * an error whose exact text is compared. The table tests of refusals also copy the task beforehand
 * and compare it whole afterwards, so a refused call must leave no partial change. Stage, plan and
 * time stamps decide most outcomes, so the order in which the helpers set them matters.
 */
#include <gtest/gtest.h>

#include "models/task.hpp"
#include "support/task_ops_fixtures.hpp"

namespace tolvane::models {
namespace {

using testing::at;
using testing::plan_with_steps;
using testing::task_in;
using S = TaskStage;

// Two distinct moments, 22 hours apart: fixtures are stamped with the first and calls are made
// with the second. An assertion on the second therefore shows that the operation wrote the stamp
// and did not leave the old one.
const auto proposed = at("2024-05-01T11:00:00Z");
const auto later = at("2024-05-02T09:00:00Z");

// Choices and picks count options from 1, and nothing here checks them against the labels. The
// tables rely on that to build a decision whose choice points past its two options.
Decision decision(const char* question, std::vector<const char*> labels, std::optional<Choice> choice = {},
                  std::optional<std::uint64_t> pick = {}) {
    Decision out{question};
    for (const char* label : labels) out.options.push_back(DecisionOption::make(label, ""));
    out.pick = pick;
    out.choice = std::move(choice);
    return out;
}

// The change itself is the same each time, because only the undecided flag matters to the tests: a
// change that is still undecided blocks approval.
ProposedSetting setting(bool undecided) {
    ProposedSetting out{SettingChange{SettingChange::Host{"example.org", true}}, "docs"};
    out.undecided = undecided;
    return out;
}

// The plan's own proposed_at is overwritten here, while other fields such as approved_at stay as
// passed in. Tests that need another proposal time have to set it afterwards or go through
// set_plan.
Task planning_with(Plan plan) {
    auto task = task_in(S::Planning);
    plan.proposed_at = proposed;
    task.plan = std::move(plan);
    return task;
}

// The offered plan has 5 steps and the old one 2, so comparing the whole task with its copy would
// catch a plan replaced before the stage was checked.
TEST(SetPlan, OutsidePlanningIsRefusedAndTheOldPlanStays) {
    auto task = task_in(S::Building);
    task.plan = plan_with_steps(2);
    const auto before = task;
    auto set = task.set_plan(plan_with_steps(5), later);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().text(), "plans can only be changed in Planning; the task is in Building");
    EXPECT_EQ(task, before);
}

TEST(SetPlan, ReplacesThePlanWithdrawsApprovalAndClearsTheRevisionRequest) {
    auto task = planning_with(plan_with_steps(1));
    task.plan->approved_at = proposed;
    task.revision_requested = "split the export";
    // The incoming plan brings its own approval and the earlier proposal time. Both must be
    // ignored: approval is dropped and proposed_at comes from the time passed to the call,
    // otherwise a caller could hand in a plan that counts as approved.
    auto fresh = plan_with_steps(3);
    fresh.approved_at = proposed;
    fresh.proposed_at = proposed;
    ASSERT_TRUE(task.set_plan(fresh, later).has_value());
    EXPECT_EQ(task.plan->step_count(), 3u);
    EXPECT_FALSE(task.plan->approved_at.has_value());
    EXPECT_EQ(task.plan->proposed_at, later);
    EXPECT_FALSE(task.revision_requested.has_value());
    EXPECT_EQ(task.updated_at, later);

    // A plan without steps may be proposed; approving it is what asks for steps.
    ASSERT_TRUE(task.set_plan(plan_with_steps(0), later).has_value());
}

// Old and new decisions are paired by their question, ignoring case and surrounding blanks. A
// choice of an option is carried by its label, not by its bare number, while a choice in the
// user's own words needs no matching option and is carried as it is.
TEST(SetPlan, CarriesTheUsersChoicesToDecisionsThatAskTheSame) {
    struct Case {
        const char* name;
        std::vector<Decision> old_decisions;
        Decision fresh;
        // Empty means the new decision must end up unanswered, so a choice that can't be carried
        // over is dropped without making set_plan fail.
        std::optional<Choice> expected;
    };
    // In the label case, old choice 3 means YAML; the new options are only CSV and JSON, so
    // nothing is carried. Where two old decisions ask the same, the first has no choice and that
    // settles it: the choice 1 on the second is never used. An old choice of 7 among two options
    // has no label to look for and is dropped as well.
    const Case cases[] = {
        {"own words, question in other case and blanks",
         {decision("Which format?", {"CSV", "JSON"}, ChoiceOther{"Both, CSV first"})},
         decision("  WHICH format? ", {"CSV", "JSON"}),
         ChoiceOther{"Both, CSV first"}},
        {"option found by its label at its new place",
         {decision("Which format?", {"CSV", "JSON"}, ChoiceOption{2})},
         decision("which format?", {"XML", " json ", "CSV"}),
         ChoiceOption{2}},
        {"old option's label gone",
         {decision("Which format?", {"CSV", "JSON", "YAML"}, ChoiceOption{3})},
         decision("Which format?", {"CSV", "JSON"}),
         std::nullopt},
        {"a new decision's own choice stays",
         {decision("Which format?", {"CSV", "JSON"}, ChoiceOption{2})},
         decision("Which format?", {"CSV", "JSON"}, ChoiceOption{1}),
         ChoiceOption{1}},
        {"only the first old decision asking the same is consulted",
         {decision("Which format?", {"CSV", "JSON"}),
          decision("Which format?", {"CSV", "JSON"}, ChoiceOption{1})},
         decision("Which format?", {"CSV", "JSON"}),
         std::nullopt},
        {"an old choice beyond its options",
         {decision("Which format?", {"CSV", "JSON"}, ChoiceOption{7})},
         decision("Which format?", {"CSV", "JSON"}),
         std::nullopt},
        {"a new decision without options takes no option",
         {decision("Which format?", {"CSV", "JSON"}, ChoiceOption{1})},
         decision("Which format?", {}),
         std::nullopt},
        {"a new decision without options takes own words",
         {decision("Which format?", {"CSV", "JSON"}, ChoiceOther{"plain text"})},
         decision("Which format?", {}),
         ChoiceOther{"plain text"}},
        {"other questions are not matched",
         {decision("Which colour?", {"CSV", "JSON"}, ChoiceOption{1})},
         decision("Which format?", {"CSV", "JSON"}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto old_plan = plan_with_steps(1);
        old_plan.decisions = c.old_decisions;
        auto task = planning_with(old_plan);
        auto fresh = plan_with_steps(2);
        // One new decision per case, so index 0 below is the one under test however many old
        // decisions the case lists.
        fresh.decisions = {c.fresh};
        ASSERT_TRUE(task.set_plan(fresh, later).has_value());
        EXPECT_EQ(task.plan->decisions[0].choice, c.expected);
    }
}

// An edit differs from set_plan in what it takes over: decisions, setting changes and
// demonstrations of the current plan survive. Like set_plan, it withdraws approval, clears the
// revision request and stamps the plan with the time of the call.
TEST(EditPlan, TakesOnlyTheSummaryAndEntries) {
    auto current = plan_with_steps(1);
    current.decisions = {decision("Which format?", {"CSV", "JSON"}, ChoiceOption{2})};
    current.setting_changes = {setting(false)};
    current.demonstrations = {"the export page"};
    current.approved_at = proposed;
    auto task = planning_with(current);
    task.revision_requested = "more steps";

    // Decisions and demonstrations are made to differ from the current plan on purpose. If
    // edit_plan took them over, the comparison of the whole plan below would fail.
    auto edited = plan_with_steps(4);
    edited.summary = "Export in two formats";
    edited.decisions = {};
    edited.demonstrations = {"something else"};
    ASSERT_TRUE(task.edit_plan(edited, later).has_value());

    // The expected plan starts from the current one and lists just the permitted differences, so a
    // field not named here must come through unchanged.
    auto expected = current;
    expected.summary = "Export in two formats";
    expected.entries = edited.entries;
    expected.approved_at.reset();
    expected.proposed_at = later;
    EXPECT_EQ(task.plan, expected);
    EXPECT_FALSE(task.revision_requested.has_value());

    // Without a plan the edit is the plan.
    auto fresh = task_in(S::Planning);
    ASSERT_TRUE(fresh.edit_plan(edited, later).has_value());
    EXPECT_EQ(fresh.plan->demonstrations, edited.demonstrations);

    // The stage rule is the same as for set_plan, down to the wording of the refusal.
    auto building = task_in(S::Building);
    building.plan = current;
    auto refused = building.edit_plan(edited, later);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "plans can only be changed in Planning; the task is in Building");
}

// The checks run in this order: stage, missing plan, already approved, no steps, unanswered
// setting changes. Several cases break more than one rule at once, so the text shows which check
// came first. The approved case, for example, also has no steps and an undecided change, yet only
// the approval is reported.
TEST(ApprovePlan, RefusesInOrder) {
    struct Case {
        const char* name;
        S stage;
        std::optional<int> steps;  // none: no plan
        bool approved;
        // One flag per setting change, in plan order. The message counts from 1, so false, true,
        // false, false, true gives "2 and 5".
        std::vector<bool> undecided;
        const char* text;
    };
    const Case cases[] = {
        {"not planning",
         S::Building,
         0,
         false,
         {true},
         "plans can only be changed in Planning; the task is in Building"},
        {"no plan",
         S::Planning,
         std::nullopt,
         false,
         {},
         "the task has no plan; write one with `tolvane task plan set`"},
        {"approved", S::Planning, 0, true, {true}, "the plan is already approved"},
        {"no steps", S::Planning, 0, false, {true, true}, "a plan needs at least one step"},
        {"two undecided",
         S::Planning,
         2,
         false,
         {false, true, false, false, true},
         "setting changes 2 and 5 not answered yet: apply or leave out each first"},
        {"one undecided",
         S::Planning,
         2,
         false,
         {false, false, false, true},
         "setting change 4 not answered yet: apply or leave out each first"},
        {"three undecided",
         S::Planning,
         2,
         false,
         {true, true, true},
         "setting changes 1, 2 and 3 not answered yet: apply or leave out each first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = task_in(c.stage);
        // Without a step count no plan is created, and the approved and undecided columns of that
        // case are not used.
        if (c.steps) {
            task.plan = plan_with_steps(*c.steps);
            if (c.approved) task.plan->approved_at = proposed;
            for (bool undecided : c.undecided) task.plan->setting_changes.push_back(setting(undecided));
        }
        const auto before = task;
        auto approved = task.approve_plan(later);
        ASSERT_FALSE(approved.has_value());
        EXPECT_EQ(approved.error().text(), c.text);
        EXPECT_EQ(task, before);
    }
}

// Approval fills a missing choice from the pick and never overrides an answer. The first decision
// has pick 2 and no choice, so it ends with option 2; the third has choice 1 and pick 2 and keeps
// 1. A decision with neither stays unanswered and doesn't hold up approval, unlike an undecided
// setting change.
TEST(ApprovePlan, UnansweredDecisionsTakeThePick) {
    auto plan = plan_with_steps(2);
    plan.decisions = {decision("Picked?", {"a", "b"}, std::nullopt, 2), decision("No pick?", {"a", "b"}),
                      decision("Answered?", {"a", "b"}, ChoiceOption{1}, 2),
                      decision("Own words?", {"a", "b"}, ChoiceOther{"neither"}, 1)};
    // An answered setting change is included to show that its mere presence doesn't block
    // approval.
    plan.setting_changes = {setting(false)};
    auto task = planning_with(plan);
    task.revision_requested = "again";
    ASSERT_TRUE(task.approve_plan(later).has_value());
    const auto& decisions = task.plan->decisions;
    EXPECT_EQ(decisions[0].choice, Choice(ChoiceOption{2}));
    EXPECT_FALSE(decisions[1].choice.has_value());
    EXPECT_EQ(decisions[2].choice, Choice(ChoiceOption{1}));
    EXPECT_EQ(decisions[3].choice, Choice(ChoiceOther{"neither"}));
    EXPECT_EQ(task.plan->approved_at, later);
    EXPECT_FALSE(task.revision_requested.has_value());
    EXPECT_EQ(task.updated_at, later);
}

// Refusals are checked in the order stage, plan, approval, and a decision is numbered from 1. With
// two decisions, both 0 and 3 must be refused as out of range.
TEST(Decide, RecordsTheChoiceOrRefuses) {
    struct Case {
        const char* name;
        S stage;
        bool has_plan;
        bool approved;
        std::uint64_t number;
        Choice choice;
        const char* text;  // empty: recorded
    };
    const Case cases[] = {
        {"not planning", S::Building, true, false, 1, ChoiceOption{1},
         "plans can only be changed in Planning; the task is in Building"},
        {"no plan", S::Planning, false, false, 1, ChoiceOption{1},
         "the task has no plan; write one with `tolvane task plan set`"},
        {"approved", S::Planning, true, true, 1, ChoiceOption{1}, "the plan is already approved"},
        {"D0", S::Planning, true, false, 0, ChoiceOption{1}, "there is no decision D0; the plan has 2"},
        {"D3", S::Planning, true, false, 3, ChoiceOption{1}, "there is no decision D3; the plan has 2"},
        {"no such option", S::Planning, true, false, 2, ChoiceOption{5},
         "there is no option 5; the decision has 2"},
        {"blank words", S::Planning, true, false, 2, ChoiceOther{"  "}, "say what to do instead"},
        {"an option", S::Planning, true, false, 2, ChoiceOption{2}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = task_in(c.stage);
        if (c.has_plan) {
            task.plan = plan_with_steps(1);
            // The second decision already has choice 1, so the recording case with choice 2 also
            // shows that a new choice replaces an earlier one while the plan isn't approved.
            task.plan->decisions = {decision("First?", {"a", "b"}),
                                    decision("Second?", {"a", "b"}, ChoiceOption{1})};
            if (c.approved) task.plan->approved_at = proposed;
        }
        const auto before = task;
        auto decided = task.decide(c.number, c.choice, later);
        // Cases with a text expect a refusal and an untouched task, and end at the continue.
        // Number 0 is among them, so the subtraction in the index further down can't wrap around.
        if (*c.text) {
            ASSERT_FALSE(decided.has_value());
            EXPECT_EQ(decided.error().text(), c.text);
            EXPECT_EQ(task, before);
            continue;
        }
        ASSERT_TRUE(decided.has_value());
        EXPECT_EQ((*decided)->choice, c.choice);
        // The returned pointer refers to the decision inside the task's own plan, not to a copy.
        // It stops being valid once that plan or its list of decisions is replaced or reallocated.
        EXPECT_EQ(*decided, &task.plan->decisions[c.number - 1]);
        EXPECT_EQ(task.updated_at, later);
    }

    // Own words are stored without their surrounding blanks, and they replace an option chosen
    // before.
    auto task = planning_with(plan_with_steps(1));
    task.plan->decisions = {decision("First?", {"a", "b"}, ChoiceOption{1})};
    auto words = task.decide(1, ChoiceOther{"  something else  "}, later);
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ((*words)->choice, Choice(ChoiceOther{"something else"}));
}

// F1..F3 were given in Planning at 12:00, F4..F6 in Building at 14:00; F4 is done. The plan has 3
// steps and was proposed at 11:00, before the Planning batch.
Task with_feedback(S stage) {
    auto task = planning_with(plan_with_steps(3));
    // The stage is set after planning_with, which builds the task in Planning and stamps the plan.
    task.stage = stage;
    Feedback planning{S::Planning, at("2024-05-01T12:00:00Z")};
    Feedback building{S::Building, at("2024-05-01T14:00:00Z")};
    for (const char* title : {"Name the button", "Drop the dialog", "Use the new icon"})
        planning.items.push_back(WorkItem::about(title, std::nullopt));
    for (const char* title : {"Fix the count", "Keep the order", "Show the total"})
        building.items.push_back(WorkItem::about(title, std::nullopt));
    // Feedback numbers run on across batches: the first batch holds three items, so index 0 of the
    // second one is F4.
    building.items[0].status = ItemStatus::Done;
    task.feedback = {planning, building};
    // A pending check result and a non-zero restart count are planted so that tests can see
    // whether finish_item clears them. In a task where both were already empty, a missing reset
    // would go unnoticed.
    task.check_results[CheckId::make()] = CheckResult(CheckResult::Pending{});
    task.restarts = 2;
    return task;
}

TEST(FinishItem, RefusalsComeInOrder) {
    const ItemOutcome done = ItemDone{};
    // Spaces and tabs alone count as no reason.
    const ItemOutcome blank_skip = ItemSkipped{" \t "};
    struct Case {
        const char* name;
        S stage;
        ItemId id;
        ItemOutcome outcome;
        const char* text;
    };
    using I = ItemId;
    // Reading down the feedback cases: the reason is checked before the item is looked up, so F99
    // gets the complaint about the reason although only 6 items exist. F3 belongs to the Planning
    // batch and is refused in Building. F1 can't be marked done in Planning because the plan dates
    // from 11:00 and the feedback from 12:00, so no revision has answered it yet.
    const Case cases[] = {
        {"a blank reason first, whatever the id", S::Building, I::feedback_item(99), blank_skip,
         "say why F99 is being skipped"},
        {"a blank reason for a step", S::Planning, I::step(7), blank_skip, "say why 7 is being skipped"},
        {"no such feedback item", S::Building, I::feedback_item(7), done,
         "there is no feedback item F7; the task has 6"},
        {"F0", S::Building, I::feedback_item(0), done, "there is no feedback item F0; the task has 6"},
        {"feedback of another stage", S::Building, I::feedback_item(3), done,
         "F3 was given in Planning, so it's not for this stage"},
        {"already finished", S::Building, I::feedback_item(4), ItemSkipped{"late"}, "F4 is already finished"},
        {"revise the plan first", S::Planning, I::feedback_item(1), ItemDone{"renamed"},
         "propose the revised plan with `propose_plan` first, then check off F1"},
        {"steps outside Building", S::Planning, I::step(2), done,
         "steps can only be completed in Building; the task is in Planning"},
        {"step 0", S::Building, I::step(0), done, "there is no step 0; the plan has 3 steps"},
        {"step past the end", S::Building, I::step(4), done, "there is no step 4; the plan has 3 steps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = with_feedback(c.stage);
        const auto before = task;
        auto finished = task.finish_item(c.id, c.outcome, later);
        ASSERT_FALSE(finished.has_value());
        EXPECT_EQ(finished.error().text(), c.text);
        EXPECT_EQ(task, before);
    }

    // The fixture above comes with a plan, so the refusal of a step without one needs a bare task.
    auto planless = task_in(S::Building);
    auto refused = planless.finish_item(ItemId::step(1), ItemDone{}, later);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "the task has no plan; write one with `tolvane task plan set`");
}

TEST(FinishItem, RecordsTheOutcome) {
    struct Case {
        const char* name;
        S stage;
        ItemId id;
        ItemOutcome outcome;
        ItemStatus status;
        std::optional<std::string> reason;
        std::optional<std::string> reply;
    };
    using I = ItemId;
    // Reasons and replies are trimmed, and a blank reply counts as none, whereas a blank reason is
    // refused. F1 may be skipped in Planning though the plan is older than the feedback: only
    // marking it done needs the revision. Steps keep a skip reason but no reply.
    const Case cases[] = {
        {"a skip keeps its reason trimmed", S::Building, I::feedback_item(5), ItemSkipped{"  not wanted  "},
         ItemStatus::Skipped, "not wanted", std::nullopt},
        {"a reply is kept trimmed", S::Building, I::feedback_item(5), ItemDone{" counted twice "},
         ItemStatus::Done, std::nullopt, "counted twice"},
        {"a blank reply is none", S::Building, I::feedback_item(5), ItemDone{"   "}, ItemStatus::Done,
         std::nullopt, std::nullopt},
        {"Planning feedback may be skipped before the revision", S::Planning, I::feedback_item(1),
         ItemSkipped{"no"}, ItemStatus::Skipped, "no", std::nullopt},
        {"a step's reply is dropped", S::Building, I::step(2), ItemDone{"did it"}, ItemStatus::Done,
         std::nullopt, std::nullopt},
        {"a skipped step", S::Building, I::step(3), ItemSkipped{" later "}, ItemStatus::Skipped, "later",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = with_feedback(c.stage);
        auto finished = task.finish_item(c.id, c.outcome, later);
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a result that holds a value.
        ASSERT_TRUE(finished.has_value()) << finished.error().text();
        // Both sides are pointers, so this checks that the caller gets the task's own item and can
        // see later changes through it.
        EXPECT_EQ(*finished, task.item_mut(c.id));
        EXPECT_EQ((*finished)->status, c.status);
        EXPECT_EQ((*finished)->reason, c.reason);
        EXPECT_EQ((*finished)->reply, c.reply);
        EXPECT_EQ(task.restarts, 0u);
        EXPECT_EQ(task.updated_at, later);
        // Finishing anything while building means the checks must run again.
        EXPECT_EQ(task.check_results.empty(), c.stage == S::Building);
    }
}

// A step's second outcome replaces the first completely: after skipped and then done, the old
// reason must be gone. The refusal for a finished feedback item is covered by the F4 case in
// RefusalsComeInOrder.
TEST(FinishItem, StepsMayBeFinishedAgainFeedbackItemsNot) {
    auto task = with_feedback(S::Building);
    ASSERT_TRUE(task.finish_item(ItemId::step(1), ItemSkipped{"later"}, later).has_value());
    auto again = task.finish_item(ItemId::step(1), ItemDone{}, later);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)->status, ItemStatus::Done);
    EXPECT_FALSE((*again)->reason.has_value());
}

// F4 is done from the start, so after F5 only F6 is open and the batch has no applied time yet.
// Skipping F6 closes the batch, which shows that skipped counts as finished, and applied_at takes
// the time of that last call, 09:30. The Planning batch still has open items and stays unapplied.
TEST(FinishItem, TheLastOpenItemAppliesItsBatch) {
    auto task = with_feedback(S::Building);
    ASSERT_TRUE(
        task.finish_item(ItemId::feedback_item(5), ItemDone{}, at("2024-05-02T09:00:00Z")).has_value());
    EXPECT_FALSE(task.feedback[1].applied_at.has_value());
    ASSERT_TRUE(task.finish_item(ItemId::feedback_item(6), ItemSkipped{"no"}, at("2024-05-02T09:30:00Z"))
                    .has_value());
    EXPECT_EQ(task.feedback[1].applied_at, at("2024-05-02T09:30:00Z"));
    EXPECT_FALSE(task.feedback[0].applied_at.has_value());
}

TEST(FinishItem, PlanningFeedbackIsCheckedOffOnceThePlanIsRevised) {
    auto task = with_feedback(S::Planning);
    // The fixture's plan was proposed at 11:00, an hour before the feedback, so the first attempt
    // has to fail. Without this check the success below would not prove that the new plan made the
    // difference.
    ASSERT_FALSE(task.finish_item(ItemId::feedback_item(1), ItemDone{}, later).has_value());
    // A plan proposed exactly when the feedback was given counts as revised.
    ASSERT_TRUE(task.set_plan(plan_with_steps(3), at("2024-05-01T12:00:00Z")).has_value());
    auto finished = task.finish_item(ItemId::feedback_item(1), ItemDone{"renamed"}, later);
    ASSERT_TRUE(finished.has_value()) << finished.error().text();
    EXPECT_EQ((*finished)->reply, "renamed");
    // The planted check result survives both the new plan and the finished item, because the task
    // is in Planning.
    EXPECT_EQ(task.check_results.size(), 1u);
}

// A finding that was dismissed is Dismissed whatever its items say. Otherwise the first item made
// from it decides: done gives Fixed, any other status tried here, skipped included, gives Sent,
// and no such item gives Open.
TEST(FindingState, DismissedThenTheFirstItemMadeFromIt) {
    const FindingRef ref{"security", at("2024-05-01T13:00:00Z"), 2};
    const Finding details{"Token in the log"};
    // Items without an anchor are recognised by this exact title, put together from the name in
    // the reference and the finding's own title.
    const auto older_title = "Fix this, from the security review: Token in the log";
    // The title and the empty Finding deliberately don't resemble the details passed to
    // finding_state, so a match can come only from the reference in the anchor.
    auto anchored = [](FindingRef to, ItemStatus status) {
        auto item =
            WorkItem::about("Keep the token out", Anchor(Boxed<FindingNoted>(FindingNoted{to, Finding{}})));
        item.status = status;
        return item;
    };
    auto titled = [](const char* title, ItemStatus status) {
        auto item = WorkItem::about(title, std::nullopt);
        item.status = status;
        return item;
    };
    // Each of these differs from the reference in a single field, the number or the run by one
    // second, to show that both must agree for an item to match.
    auto other_number = ref;
    other_number.number = 3;
    auto other_run = ref;
    other_run.run = at("2024-05-01T13:00:01Z");
    struct Case {
        const char* name;
        bool dismissed;
        std::vector<WorkItem> items;
        FindingState state;
    };
    // In the last case the first item belongs to finding 3 and is passed over. The second matches
    // by its title and is in progress, so the state is Sent, even though a done item for the same
    // finding follows.
    const Case cases[] = {
        {"nothing done", false, {}, FindingState::Open},
        {"dismissed even with an item", true, {anchored(ref, ItemStatus::Done)}, FindingState::Dismissed},
        {"anchored and done", false, {anchored(ref, ItemStatus::Done)}, FindingState::Fixed},
        {"anchored and pending", false, {anchored(ref, ItemStatus::Pending)}, FindingState::Sent},
        {"anchored and skipped", false, {anchored(ref, ItemStatus::Skipped)}, FindingState::Sent},
        {"the older title", false, {titled(older_title, ItemStatus::Done)}, FindingState::Fixed},
        {"another title", false, {titled("Fix the token", ItemStatus::Done)}, FindingState::Open},
        {"another finding",
         false,
         {anchored(other_number, ItemStatus::Done), anchored(other_run, ItemStatus::Done)},
         FindingState::Open},
        {"the first item made from it decides",
         false,
         {anchored(other_number, ItemStatus::Done), titled(older_title, ItemStatus::InProgress),
          anchored(ref, ItemStatus::Done)},
         FindingState::Sent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = task_in(S::Building);
        // Another finding is listed first, so the lookup has to go through the whole list and not
        // just look at its first entry.
        if (c.dismissed) task.dismissed_findings = {other_number, ref};
        // Items of every stage count.
        task.feedback = {Feedback{S::Planning, at("2024-05-01T14:00:00Z"), std::nullopt, c.items}};
        EXPECT_EQ(task.finding_state(ref, details), c.state);
    }
}

}  // namespace
}  // namespace tolvane::models
