/*
 * Puts the engine's suggestion cycle to the test: a triage job records proposed changes to a
 * Backlog task, and each is then accepted, dismissed or withdrawn, with accepted and dismissed
 * ones open to being reopened while the task stays in Backlog. The job's own calls take a Job,
 * while the settling calls take a project id, a task id and a suggestion number counted from 1.
 * The fixture's task is a copy in memory, whereas the engine works on the stored record, so the
 * tests reload the task or compare its file text to see what was really written. Times are passed
 * in through at(), which makes every expected timestamp exact. The later tests add concurrent
 * accepts, long texts and the limit on what one run may add.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/jobs_fixture.hpp"

namespace {

using tolvane::models::JobKind;
using tolvane::models::Priority;
using tolvane::models::SuggestedChange;
using tolvane::models::Task;
using tolvane::models::TaskId;
using tolvane::models::TaskStage;
using tolvane::testing::at;
using namespace std::chrono_literals;
using Ids = std::vector<TaskId>;

// GoogleTest builds a new fixture for each test, so suggestion numbers start again from 1 every
// time. The base class is constructed first, which is why task_for can already be called while
// `task` is being initialised.
class Suggestions : public tolvane::testing::JobsTest {
  protected:
    Suggestions() : task(task_for(JobKind::Triage, "Checkout")) {}

    // A job put together by hand with just the three fields these tests need, so most of them can
    // call suggest without claiming anything from the queue.
    tolvane::models::Job triage() const {
        return {.project_id = project.id, .task_id = task.id, .kind = JobKind::Triage};
    }
    // The stage is forced by writing the record directly, not through move_task, so a Done or
    // Cancelled task can be had without a plan or a build.
    Task other(std::string title, TaskStage stage = TaskStage::Backlog) {
        Task t = task_for(JobKind::Triage, std::move(title));
        t.stage = stage;
        put(t);
        return t;
    }
    // Changes the stored task's dependencies by hand.
    void depends(Task& t, Ids dependencies) {
        // Reloading comes first because put stores the copy it is given: a caller's older copy
        // would wipe out suggestions recorded since it was made. As `t` is a reference, the
        // caller's copy is brought up to date too.
        t = load(t);
        t.dependencies = std::move(dependencies);
        put(t);
    }
    // Records one suggestion and gives its number.
    std::uint64_t suggested(SuggestedChange change) {
        // Suggestions are appended and counted from 1, so the size after the call is the number of
        // the newest one. Give this only changes that record a single suggestion; an update that
        // fans out would yield just the last number.
        auto made = engine->suggest(triage(), std::move(change), "because", at(5s));
        // Throws because GoogleTest's ASSERT macros need a function that returns void, and this
        // one returns a number.
        if (!made) throw std::runtime_error(made.error().text());
        return made->suggestions.size();
    }
    // Turns a number counted from 1 into an index. With n = 0 the unsigned subtraction wraps to
    // the largest value, so at() throws just as it does for a number past the end. The reference
    // points into `t`, which has to outlive it.
    const tolvane::models::Suggestion& nth(const Task& t, std::uint64_t n) const {
        return t.suggestions.at(n - 1);
    }

    // Made once in the constructor and not updated by engine calls. Its id stays valid, but for
    // current contents a test has to load it again.
    Task task;
};

// ---- Recording.

TEST_F(Suggestions, AnUpdateFansOutIntoOneSuggestionPerChange) {
    Task a = other("A");
    Task b = other("B");
    Task c = other("C");
    depends(task, {b.id, c.id});
    // The dependencies are compared as sets: the task waits on {b, c} and the update asks for {c,
    // a}, so a is an addition, b a removal, and c gives no suggestion. With the title and the
    // priority that makes four.
    auto made = engine->suggest(
        triage(),
        {SuggestedChange::Update{
            .title = "  Pay at checkout ", .priority = Priority::High, .dependencies = Ids{c.id, a.id}}},
        "  clearer and in order \n", at(10s));
    ASSERT_TRUE(made) << made.error().text();
    ASSERT_EQ(made->suggestions.size(), 4u);
    // Fields come first, then additions, then removals. Each recorded Update carries one field
    // only, so the user can accept the new title and still turn down the priority.
    EXPECT_EQ(nth(*made, 1).change, (SuggestedChange{SuggestedChange::Update{.title = "Pay at checkout"}}));
    EXPECT_EQ(nth(*made, 2).change, (SuggestedChange{SuggestedChange::Update{.priority = Priority::High}}));
    EXPECT_EQ(nth(*made, 3).change, (SuggestedChange{SuggestedChange::WaitsOn{a.id}}));
    EXPECT_EQ(nth(*made, 4).change, (SuggestedChange{SuggestedChange::StopsWaitingOn{b.id}}));
    // All four share the one trimmed reason and the one time given to the call.
    for (const auto& s : made->suggestions) {
        EXPECT_EQ(s.reason, "clearer and in order");
        EXPECT_EQ(s.suggested_at, at(10s));
        EXPECT_TRUE(s.is_open());
    }
    // Nothing but the suggestions changes.
    EXPECT_EQ(made->title, "Checkout");
    EXPECT_EQ(made->dependencies, (Ids{b.id, c.id}));

    // A description may be blanked, and white space alone is recorded as an empty text. A blank
    // title is refused instead, as the next test shows.
    auto blanks = engine->suggest(triage(), {SuggestedChange::Update{.description = "   "}}, "tidy", at(11s));
    ASSERT_TRUE(blanks) << blanks.error().text();
    EXPECT_EQ(blanks->suggestions.back().change,
              (SuggestedChange{SuggestedChange::Update{.description = ""}}));
    // A title equal to the current one is still recorded. The check for a suggestion that changes
    // nothing applies to an equal dependency list, but not here.
    auto same_title =
        engine->suggest(triage(), {SuggestedChange::Update{.title = "Checkout"}}, "tidy", at(12s));
    ASSERT_TRUE(same_title) << same_title.error().text();
}

TEST_F(Suggestions, ChangesThatCannotStandAreRefusedAndRecordNothing) {
    Task b = other("B");
    Task cancelled = other("Old checkout", TaskStage::Cancelled);
    Task done = other("Done checkout", TaskStage::Done);
    Task waits_on_this = other("Later");
    // Together these two calls build the chain waits_on_this -> task -> b, which the circle cases
    // below try to close from either end.
    depends(waits_on_this, {task.id});
    depends(task, {b.id});
    // Recorded as number 1, and not a new task. A case below uses it to show that `after` accepts
    // only the numbers of NewTask suggestions.
    const std::uint64_t waits = suggested({SuggestedChange::WaitsOn{done.id}});
    // A well-formed id with no stored task behind it.
    const TaskId stranger = TaskId::make();
    const std::string id = task.id.short_form();

    struct Case {
        SuggestedChange change;
        std::string refusal;
    };
    // A circle is reported on the task whose dependencies would grow: WaitsOn names this task,
    // while Dependent{b} names b, because b would wait on a task that already waits on b. Blocking
    // this task while depending on it closes a circle as well. Changes are measured against the
    // task's real dependencies, not against open suggestions: StopsWaitingOn{done} changes
    // nothing, since waiting on `done` has only been suggested.
    for (const auto& [change, refusal] : std::vector<Case>{
             {{SuggestedChange::Update{.dependencies = Ids{b.id}}}, "the suggestion doesn't change anything"},
             {{SuggestedChange::Update{}}, "the suggestion doesn't change anything"},
             {{SuggestedChange::Update{.title = "  "}}, "the title can't be blank"},
             {{SuggestedChange::Update{.dependencies = Ids{stranger}}},
              fmt::format("dependency {} is not a task in this project", stranger.short_form())},
             {{SuggestedChange::Update{.dependencies = Ids{waits_on_this.id}}},
              fmt::format("task {} would end up depending on itself", id)},
             {{SuggestedChange::WaitsOn{task.id}},
              fmt::format("task {} would end up depending on itself", id)},
             {{SuggestedChange::WaitsOn{b.id}}, "the suggestion doesn't change anything"},
             {{SuggestedChange::StopsWaitingOn{done.id}}, "the suggestion doesn't change anything"},
             {{SuggestedChange::Dependent{waits_on_this.id}}, "the suggestion doesn't change anything"},
             {{SuggestedChange::Dependent{b.id}},
              fmt::format("task {} would end up depending on itself", b.id.short_form())},
             {{SuggestedChange::Dependent{stranger}},
              fmt::format("dependency {} is not a task in this project", stranger.short_form())},
             {{SuggestedChange::Covered{cancelled.id}},
              fmt::format("task {} isn't finished, so it doesn't cover this one yet",
                          cancelled.id.short_form())},
             {{SuggestedChange::NewTask{.title = "Pay", .after = {0}}},
              "suggestion 0 isn't an earlier new task of this triage to wait for"},
             {{SuggestedChange::NewTask{.title = "Pay", .after = {waits}}},
              fmt::format("suggestion {} isn't an earlier new task of this triage to wait for", waits)},
             {{SuggestedChange::NewTask{.title = "Pay", .dependencies = {task.id}, .blocks_this = true}},
              fmt::format("task {} would end up depending on itself", id)},
             {{SuggestedChange::NewTask{.title = " "}}, "the title can't be blank"},
         }) {
        // Comparing the file's whole text also catches a stray timestamp or a half-recorded
        // suggestion, which checking the number of suggestions would miss.
        const std::string before = task_file(task);
        auto made = engine->suggest(triage(), change, "because", at(10s));
        ASSERT_FALSE(made) << refusal;
        EXPECT_EQ(made.error().text(), refusal);
        EXPECT_EQ(task_file(task), before);
    }
    // The same WaitsOn change is already open from above, yet the blank reason is what the refusal
    // names.
    auto blank = engine->suggest(triage(), {SuggestedChange::WaitsOn{done.id}}, " \t", at(10s));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "the reason can't be blank");

    // Without blocks_this the task may be among the new task's dependencies.
    auto fine =
        engine->suggest(triage(), {SuggestedChange::NewTask{.title = " Pay ", .dependencies = {task.id}}},
                        "split out", at(10s));
    ASSERT_TRUE(fine) << fine.error().text();
    EXPECT_EQ(std::get<SuggestedChange::NewTask>(fine->suggestions.back().change.value).title, "Pay");
}

TEST_F(Suggestions, OnlyATriageJobOnABacklogTaskSuggests) {
    const std::string refused =
        fmt::format("only triage suggests changes, and task {} isn't being triaged", task.id.short_form());
    // The three calls open to a job share one guard, so each kind other than triage must get the
    // same refusal from all of them.
    for (JobKind kind : {JobKind::Plan, JobKind::Build}) {
        tolvane::models::Job job{.project_id = project.id, .task_id = TaskId::make(), .kind = kind};
        job.task_id = task.id;
        auto made = engine->suggest(job, {SuggestedChange::NeedsDesigns{}}, "x", at());
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().text(), refused);
        // The task has no suggestion 1 at this point. Getting the refusal about triage shows that
        // the job's kind is checked before the number is looked up.
        auto withdrawn = engine->withdraw_suggestion(job, 1, at());
        ASSERT_FALSE(withdrawn);
        EXPECT_EQ(withdrawn.error().text(), refused);
        auto estimated = engine->estimate_size(job, tolvane::models::Size::Small, at());
        ASSERT_FALSE(estimated);
        EXPECT_EQ(estimated.error().text(), refused);
    }
    // A triage job can outlive its task's stay in Backlog. The kind is right here, so the refusal
    // comes from the stage and has its own text.
    task.stage = TaskStage::Planning;
    put(task);
    auto moved = engine->suggest(triage(), {SuggestedChange::NeedsDesigns{}}, "x", at());
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(), fmt::format("task {} has moved on to Planning", task.id.short_form()));
}

TEST_F(Suggestions, WithdrawingAndEstimating) {
    const std::uint64_t n = suggested({SuggestedChange::NeedsDesigns{}});
    // A request for designs carries no value to compare, so a second one counts as no change while
    // the first is still open, even though the task's own flag hasn't been set.
    auto again = engine->suggest(triage(), {SuggestedChange::NeedsDesigns{}}, "really", at(6s));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "the suggestion doesn't change anything");

    // Withdrawing marks the suggestion with a time and leaves it in the list, so the numbers
    // already given out keep their meaning.
    auto withdrawn = engine->withdraw_suggestion(triage(), n, at(10s));
    ASSERT_TRUE(withdrawn) << withdrawn.error().text();
    EXPECT_EQ(nth(*withdrawn, n).withdrawn_at, at(10s));
    auto twice = engine->withdraw_suggestion(triage(), n, at(11s));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text(),
              fmt::format("suggestion {} on task {} has already been dealt with", n, task.id.short_form()));
    // Numbers count from 1, so 0 has to be reported as missing and must not wrap round into an
    // index.
    auto zero = engine->withdraw_suggestion(triage(), 0, at(11s));
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().text(), fmt::format("task {} has no suggestion 0", task.id.short_form()));
    // A withdrawn request for designs doesn't stand in the way of a new one.
    ASSERT_TRUE(engine->suggest(triage(), {SuggestedChange::NeedsDesigns{}}, "again", at(12s)));

    // An estimate is written straight to the task, with nothing to accept or dismiss. A second one
    // simply replaces the first.
    ASSERT_TRUE(engine->estimate_size(triage(), tolvane::models::Size::Large, at(13s)));
    auto second = engine->estimate_size(triage(), tolvane::models::Size::Small, at(14s));
    ASSERT_TRUE(second);
    EXPECT_EQ(load(task).estimate, tolvane::models::Size::Small);
}

// ---- Settling.

TEST_F(Suggestions, AcceptingANewTaskWaitsOnEarlierAcceptedOnesAndReopeningCancelsIt) {
    Task b = other("B");
    depends(task, {b.id});
    const std::uint64_t first = suggested({SuggestedChange::NewTask{.title = "Cart"}});
    const std::uint64_t open_one = suggested({SuggestedChange::NewTask{.title = "Wishlist"}});
    // This becomes number 3 and names 1 and 2 in `after`. Only 1 is accepted before it, so the
    // created task should wait on Cart alone, and the still open Wishlist is left out.
    const std::uint64_t later = suggested({SuggestedChange::NewTask{
        .title = "Pay", .priority = Priority::High, .blocks_this = true, .after = {first, open_one}}});

    auto cart = engine->accept_suggestion(project.id, task.id, first, at(10s));
    ASSERT_TRUE(cart) << cart.error().text();
    // The result is a pair: the updated task, and the id of the created task, which is empty for
    // changes that create none.
    ASSERT_TRUE(cart->second);
    auto pay = engine->accept_suggestion(project.id, task.id, later, at(11s));
    ASSERT_TRUE(pay) << pay.error().text();
    ASSERT_TRUE(pay->second);
    Task paid = *engine->store().load_task(project.id, *pay->second);
    EXPECT_EQ(paid.title, "Pay");
    EXPECT_EQ(paid.priority, Priority::High);
    EXPECT_EQ(paid.stage, TaskStage::Backlog);
    EXPECT_EQ(paid.dependencies, (Ids{*cart->second}));
    // blocks_this appends the new task to this one's dependencies, so {b} becomes {b, paid}.
    EXPECT_EQ(pay->first.dependencies, (Ids{b.id, paid.id}));
    // The resolution keeps the id of the created task, the same task that reopening cancels below.
    EXPECT_EQ(nth(pay->first, later).resolution,
              (tolvane::models::Resolution{.accepted = true, .at = at(11s), .created = paid.id}));
    EXPECT_EQ(load(task), pay->first);

    // Reopening has two sides: the created task leaves this task's dependencies, and it is
    // cancelled in the store, not deleted.
    auto reopened = engine->reopen_suggestion(project.id, task.id, later, at(12s));
    ASSERT_TRUE(reopened) << reopened.error().text();
    EXPECT_TRUE(nth(*reopened, later).is_open());
    EXPECT_EQ(reopened->dependencies, (Ids{b.id}));
    EXPECT_EQ(engine->store().load_task(project.id, paid.id)->stage, TaskStage::Cancelled);

    // A created task that has moved on is the user's to cancel.
    Task carted = *engine->store().load_task(project.id, *cart->second);
    carted.stage = TaskStage::Planning;
    put(carted);
    // The refusal must leave the first suggestion accepted. Had it been reopened while Cart lives
    // on, accepting it again would create a second Cart.
    const std::string before = task_file(task);
    auto refused = engine->reopen_suggestion(project.id, task.id, first, at(13s));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              fmt::format("task {} has moved on to Planning; cancel it yourself if it's not wanted",
                          carted.id.short_form()));
    EXPECT_EQ(task_file(task), before);
}

TEST_F(Suggestions, AnAcceptedUpdateIsUndoneByReopeningWhileInBacklog) {
    const std::uint64_t title = suggested({SuggestedChange::Update{.title = "Pay"}});
    const std::uint64_t designs = suggested({SuggestedChange::NeedsDesigns{}});
    auto accepted = engine->accept_suggestion(project.id, task.id, title, at(10s));
    ASSERT_TRUE(accepted) << accepted.error().text();
    EXPECT_EQ(accepted->first.title, "Pay");
    // Only the field that was overwritten is kept here, and reopening puts the title back to that
    // value.
    EXPECT_EQ(nth(accepted->first, title).resolution->replaced,
              (tolvane::models::Replaced{.title = "Checkout"}));
    ASSERT_TRUE(engine->accept_suggestion(project.id, task.id, designs, at(11s)));
    EXPECT_TRUE(load(task).needs_designs);

    // The title is undone while the request for designs is still accepted, so undoing doesn't
    // depend on being the latest acceptance.
    auto reopened = engine->reopen_suggestion(project.id, task.id, title, at(12s));
    ASSERT_TRUE(reopened) << reopened.error().text();
    EXPECT_EQ(reopened->title, "Checkout");
    reopened = engine->reopen_suggestion(project.id, task.id, designs, at(13s));
    ASSERT_TRUE(reopened);
    EXPECT_FALSE(reopened->needs_designs);

    // A reopened suggestion can be accepted again. Leaving Backlog then settles it, because
    // planning from here on builds on the accepted title.
    ASSERT_TRUE(engine->accept_suggestion(project.id, task.id, title, at(14s)));
    ASSERT_TRUE(engine->move_task(project.id, task.id, TaskStage::Planning, at(15s)));
    auto settled = engine->reopen_suggestion(project.id, task.id, title, at(16s));
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error().text(),
              fmt::format("task {} is in Planning, so its suggestions are settled", task.id.short_form()));
}

TEST_F(Suggestions, DependencyChangesAndTheirUndoing) {
    Task a = other("A");
    Task b = other("B");
    Task c = other("C");
    Task later = other("Later");
    depends(task, {a.id, b.id, c.id});
    const std::uint64_t stops = suggested({SuggestedChange::StopsWaitingOn{a.id}});
    const std::uint64_t waits = suggested({SuggestedChange::WaitsOn{later.id}});
    // No circle exists yet, so this can be recorded alongside the opposite `waits`. That is why
    // the circle check has to run again on accepting, when the dependencies may be different.
    const std::uint64_t dependent = suggested({SuggestedChange::Dependent{later.id}});
    // value() throws if accepting fails, so the test stops there. The second half is empty because
    // a dependency change creates no task.
    ASSERT_FALSE(engine->accept_suggestion(project.id, task.id, waits, at(9s)).value().second);

    // Later waits on the task now, so the dependent suggestion would close a circle.
    auto circle = engine->accept_suggestion(project.id, task.id, dependent, at(9s));
    ASSERT_FALSE(circle);
    EXPECT_EQ(circle.error().text(),
              fmt::format("task {} would end up depending on itself", later.id.short_form()));
    ASSERT_TRUE(engine->reopen_suggestion(project.id, task.id, waits, at(9s)));

    ASSERT_TRUE(engine->accept_suggestion(project.id, task.id, stops, at(10s)));
    EXPECT_EQ(load(task).dependencies, (Ids{b.id, c.id}));
    // The undone removal puts the dependency back at the end, not in its old place: {a, b, c} goes
    // to {b, c} and then to {b, c, a}.
    auto back = engine->reopen_suggestion(project.id, task.id, stops, at(11s));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dependencies, (Ids{b.id, c.id, a.id}));

    // Added by hand meanwhile: accepting leaves one, reopening takes it out altogether.
    depends(task, {later.id, b.id});
    auto accepted = engine->accept_suggestion(project.id, task.id, waits, at(12s));
    ASSERT_TRUE(accepted) << accepted.error().text();
    EXPECT_EQ(accepted->first.dependencies, (Ids{later.id, b.id}));
    auto reopened = engine->reopen_suggestion(project.id, task.id, waits, at(13s));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->dependencies, (Ids{b.id}));

    // The task no longer waits on `later`, so the suggestion refused earlier now goes through. It
    // changes the other task's record, which is why `later` is the one loaded afterwards.
    ASSERT_TRUE(engine->accept_suggestion(project.id, task.id, dependent, at(14s)));
    EXPECT_EQ(load(later).dependencies, (Ids{task.id}));
    ASSERT_TRUE(engine->reopen_suggestion(project.id, task.id, dependent, at(15s)));
    EXPECT_EQ(load(later).dependencies, Ids{});
}

TEST_F(Suggestions, CoveredCancelsTheTaskForGood) {
    Task done = other("Old checkout", TaskStage::Done);
    // Covered needs a finished task to point at, hence the Done stage above; a Cancelled one is
    // refused when suggested.
    const std::uint64_t n = suggested({SuggestedChange::Covered{done.id}});
    auto accepted = engine->accept_suggestion(project.id, task.id, n, at(10s));
    ASSERT_TRUE(accepted) << accepted.error().text();
    EXPECT_EQ(accepted->first.stage, TaskStage::Cancelled);
    EXPECT_TRUE(nth(accepted->first, n).is_accepted());
    // Accepting moved the task out of Backlog, so the same stage check that guards a planned task
    // makes this acceptance final.
    auto reopened = engine->reopen_suggestion(project.id, task.id, n, at(11s));
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().text(),
              fmt::format("task {} is in Cancelled, so its suggestions are settled", task.id.short_form()));
}

TEST_F(Suggestions, DismissedAndWithdrawnSuggestions) {
    const std::uint64_t n = suggested({SuggestedChange::Update{.title = "Pay"}});
    auto dismissed = engine->dismiss_suggestion(project.id, task.id, n, at(10s));
    ASSERT_TRUE(dismissed);
    EXPECT_TRUE(nth(*dismissed, n).is_dismissed());
    EXPECT_EQ(dismissed->title, "Checkout");
    auto twice = engine->accept_suggestion(project.id, task.id, n, at(11s));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text(),
              fmt::format("suggestion {} on task {} has already been dealt with", n, task.id.short_form()));
    // A dismissal changed nothing on the task, so reopening has no old value to restore and only
    // makes the suggestion open again.
    auto reopened = engine->reopen_suggestion(project.id, task.id, n, at(12s));
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(nth(*reopened, n).is_open());
    EXPECT_EQ(reopened->title, "Checkout");
    ASSERT_TRUE(engine->accept_suggestion(project.id, task.id, n, at(13s)));
    EXPECT_EQ(load(task).title, "Pay");

    const std::uint64_t w = suggested({SuggestedChange::NeedsDesigns{}});
    // Withdrawing is the agent's act, not the user's. From then on the user can neither accept nor
    // dismiss the suggestion, and reopening is refused with a different text, since it was never
    // applied or discarded.
    ASSERT_TRUE(engine->withdraw_suggestion(triage(), w, at(14s)));
    const std::string dealt_with =
        fmt::format("suggestion {} on task {} has already been dealt with", w, task.id.short_form());
    auto not_dismissed = engine->dismiss_suggestion(project.id, task.id, w, at(15s));
    ASSERT_FALSE(not_dismissed);
    EXPECT_EQ(not_dismissed.error().text(), dealt_with);
    auto not_accepted = engine->accept_suggestion(project.id, task.id, w, at(15s));
    ASSERT_FALSE(not_accepted);
    EXPECT_EQ(not_accepted.error().text(), dealt_with);
    auto open_again = engine->reopen_suggestion(project.id, task.id, w, at(15s));
    ASSERT_FALSE(open_again);
    EXPECT_EQ(
        open_again.error().text(),
        fmt::format("suggestion {} on task {} hasn't been applied or discarded", w, task.id.short_form()));
    auto missing = engine->accept_suggestion(project.id, task.id, 99, at(15s));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), fmt::format("task {} has no suggestion 99", task.id.short_form()));
}

// A dismissal undone and then accepted writes the description the agent wrote, not a beginning of it,
// whatever its length; the reason comes back whole too.
TEST_F(Suggestions, ADismissalRestoredAndAcceptedKeepsItsWholeText) {
    std::string description;
    // size() counts bytes, so this runs until there are at least 8192 of them. The accented
    // letters take two bytes each in UTF-8, so cutting the text at a byte count could also split a
    // character.
    for (int i = 0; description.size() < (8u << 10); ++i) description += fmt::format("Line {} ünïcode\n", i);
    description.pop_back();  // as recorded, without white space at its ends
    const std::string reason(5000, 'r');
    auto made =
        engine->suggest(triage(), {SuggestedChange::Update{.description = description}}, reason, at(5s));
    ASSERT_TRUE(made) << made.error().text();
    const std::uint64_t n = made->suggestions.size();
    // The text passes through a write at each of the three steps. If dismissing stored a shortened
    // copy, neither reopening nor accepting could bring the rest back.
    ASSERT_TRUE(engine->dismiss_suggestion(project.id, task.id, n, at(10s)));
    auto reopened = engine->reopen_suggestion(project.id, task.id, n, at(11s));
    ASSERT_TRUE(reopened) << reopened.error().text();
    EXPECT_EQ(nth(*reopened, n).reason, reason);
    ASSERT_TRUE(engine->accept_suggestion(project.id, task.id, n, at(12s)));
    EXPECT_EQ(load(task).description, description);
}

TEST_F(Suggestions, OneSuggestionAcceptedFromManyThreadsIsCarriedOutOnce) {
    const std::uint64_t n = suggested({SuggestedChange::NewTask{.title = "Cart"}});
    const std::size_t before = engine->store().list_tasks(project.id)->size();
    std::atomic<int> accepted = 0;
    std::atomic<int> refused = 0;
    std::vector<std::thread> threads;
    // All six threads race for the same number. Exactly one may create the task, and the other
    // five must find the suggestion settled.
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            auto result = engine->accept_suggestion(project.id, task.id, n, at(10s));
            // Any other error adds to neither counter, so 1 and 5 also prove that no thread failed
            // for a different reason, such as a busy store.
            if (result)
                ++accepted;
            else if (result.error().kind == tolvane::engine::EngineError::Kind::SuggestionSettled)
                ++refused;
        });
    }
    // The threads hold references to this test's locals, so they have to be joined before the
    // counters are read and before the function returns.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(engine->store().list_tasks(project.id)->size(), before + 1);
}

TEST_F(Suggestions, SettingDependencies) {
    Task a = other("A");
    // A repeated id is stored once, and updated_at takes the time of the call.
    auto twice = engine->set_dependencies(project.id, task.id, {a.id, a.id}, at(10s));
    ASSERT_TRUE(twice) << twice.error().text();
    EXPECT_EQ(twice->dependencies, (Ids{a.id}));
    EXPECT_EQ(twice->updated_at, at(10s));
    auto self = engine->set_dependencies(project.id, task.id, {task.id}, at(11s));
    ASSERT_FALSE(self);
    EXPECT_EQ(self.error().text(),
              fmt::format("task {} would end up depending on itself", task.id.short_form()));
    // An empty list is a real request that clears the dependencies. It is not taken to mean that
    // nothing should change.
    auto cleared = engine->set_dependencies(project.id, task.id, {}, at(12s));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(load(task).dependencies, Ids{});
}

}  // namespace

namespace {

// A triage run that keeps suggesting is stopped once it has added as much to the task's record as one
// run may, long before the store's bound, so the user's own large edit afterwards still fits; a
// dismissed suggestion keeps only the beginning of its long texts.
TEST_F(Suggestions, OneRunAddsOnlySoMuchToTheTask) {
    // Claims a real job instead of using triage(), because the limit is measured from the size
    // noted on the lease. The result wraps an optional, so both layers are checked before the
    // double dereference.
    auto claimed = engine->claim_job(worker, at());
    ASSERT_TRUE(claimed && *claimed);
    ASSERT_EQ((*claimed)->task_id, task.id);
    EXPECT_GT(lease_of(task)->record_bytes, 0u);
    const tolvane::models::Job job = **claimed;

    const std::string long_text(512u << 10, 'w');
    std::optional<tolvane::engine::EngineError> refused;
    std::uint64_t kept = 0;
    // Each description is 512 KiB, so 64 rounds would add 32 MiB. The bound on the loop ends the
    // test even if no limit ever applies.
    for (int i = 0; i < 64 && !refused; ++i) {
        auto made = engine->suggest(
            job, {SuggestedChange::NewTask{.title = fmt::format("Part {}", i), .description = long_text}},
            "because", at(5s));
        if (made)
            kept = made->suggestions.size();
        else
            refused = made.error();
    }
    ASSERT_TRUE(refused) << "the run was never bounded";
    EXPECT_TRUE(refused->text().starts_with("this run has added ")) << refused->text();
    // `kept` is the count after the last success, so equality shows that the refused suggestion
    // left nothing behind.
    EXPECT_EQ(load(task).suggestions.size(), kept);
    EXPECT_LE(tolvane::engine::record_size(load(task)),
              lease_of(task)->record_bytes + tolvane::engine::JOB_RECORD_GROWTH);

    // The limit belongs to the run, not to the task: the user's edit of 100 KiB still goes through
    // right after the run was refused.
    auto edited =
        engine->edit_task(project.id, task.id, {.description = std::string(100u << 10, 'u')}, at(6s));
    ASSERT_TRUE(edited) << edited.error().text();
}

// What undo needs is kept whole: the latest 32 dismissals keep their texts as the agent wrote them,
// and only the ones dismissed before those keep just their beginning, so that what the user turned down
// over many triage runs doesn't fill the task's record.
// However many are dismissed, each keeps what reopening needs: the oldest comes back as the agent
// wrote it, and accepting it writes that whole text into the new task.
TEST_F(Suggestions, EveryDismissalKeepsItsWholeTextToBeRestored) {
    // The text is 4099 bytes with a different ending, so one cut at 4096 would lose the "end" and
    // fail the comparison.
    const std::string long_text = std::string(4096, 'w') + "end";
    constexpr std::uint64_t made = 40;
    for (std::uint64_t i = 0; i < made; ++i)
        suggested({SuggestedChange::NewTask{.title = fmt::format("Part {}", i), .description = long_text}});
    auto description = [&](const Task& t, std::uint64_t n) {
        return std::get<SuggestedChange::NewTask>(nth(t, n).change.value).description;
    };
    for (std::uint64_t n = 1; n <= made; ++n) {
        // Each dismissal gets its own second, from 8s to 47s, which leaves no doubt that number 1
        // is the oldest.
        auto dismissed = engine->dismiss_suggestion(project.id, task.id, n, at(7s + std::chrono::seconds(n)));
        ASSERT_TRUE(dismissed) << dismissed.error().text();
    }
    const Task now = load(task);
    for (std::uint64_t n = 1; n <= made; ++n) {
        SCOPED_TRACE(n);
        // Titles were numbered from 0 and suggestions from 1, so suggestion 1 is "Part 0".
        EXPECT_EQ(std::get<SuggestedChange::NewTask>(nth(now, n).change.value).title,
                  fmt::format("Part {}", n - 1));
        EXPECT_EQ(description(now, n), long_text);
    }
    auto reopened = engine->reopen_suggestion(project.id, task.id, 1, at(2min));
    ASSERT_TRUE(reopened) << reopened.error().text();
    EXPECT_EQ(description(*reopened, 1), long_text);
    auto accepted = engine->accept_suggestion(project.id, task.id, 1, at(3min));
    ASSERT_TRUE(accepted) << accepted.error().text();
    ASSERT_TRUE(accepted->second);
    // The created task is read back from the store, as accepting returns only its id.
    auto created = engine->store().load_task(project.id, *accepted->second);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->description, long_text);
}

}  // namespace
