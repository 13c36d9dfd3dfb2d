/*
 * Builds tasks, projects and leases by hand, turns them into a TaskDetail and compares what a
 * reader of the task would see. Most tests go through detail_of; the check and review tests call
 * check_view directly. The task under test is passed on its own and also inside the tasks vector.
 * Both are copies, so a test that changes the task must also rebuild or overwrite the vector's
 * copy before asking again. Times hang off the fixture's t0, with now one hour later by default,
 * and tests expecting clock times set a LocalZone first.
 */
#include "snapshot/detail.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "snapshot_fixture.hpp"

namespace {

using namespace snapshot_test;
using namespace tolvane_board::snapshot;
namespace models = tolvane::models;
using ::testing::ElementsAre;

// Both times are counted back from the caller's now, by 2 minutes and by 5 seconds, so the same
// now must be handed to detail_of or the lease's age shifts.
models::Lease running_lease(const Task& t, models::JobKind kind, Timestamp now) {
    return models::Lease{t.project_id, t.id, kind, models::WorkerId::make(), now - 2min, now - 5s};
}

// Defaults cover the common case: one hour after t0, no running leases and no held secrets. A test
// about slots or secrets has to pass its own.
TaskDetail detail_of(const Task& t, const Project& p, const std::vector<Task>& tasks, Timestamp now = t0 + 1h,
                     const std::vector<models::Lease>& leases = {},
                     const std::vector<std::string>& held = {}) {
    // The designs path is one that shouldn't exist, so files on the test machine can't change the
    // result.
    return detail(t, p, tasks, leases, "/nonexistent/designs", held, now);
}

// Keeps the order of the views, so comparing with ElementsAre checks the order of the actions as
// well as which are offered.
std::vector<std::string> labels(const std::vector<ActionView>& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(v.label);
    return out;
}

TEST(Detail, MissingDependencyAndDependents) {
    auto p = project("p");
    // An id that no task in the list carries, which is what a dependency on a missing task looks
    // like.
    auto ghost = TaskId::make();
    auto first = task(p, "First");
    auto t = task(p, "Second");
    t.dependencies = {first.id, ghost};
    auto later = task(p, "Later");
    later.dependencies = {t.id};
    std::vector<Task> tasks{first, t, later};
    auto d = detail_of(t, p, tasks);
    EXPECT_THAT(d.dependencies, ElementsAre(RelatedTask{"First", first.id, TaskStage::Backlog},
                                            RelatedTask{"(missing)", ghost, std::nullopt}));
    // A missing dependency holds the task up just as an unfinished one does: First is in Backlog
    // and ghost can't be found, which makes two.
    EXPECT_EQ(d.waits_on.size(), 2u);
    // Nothing on the task itself records its dependents; Later appears because its own dependency
    // list names this task.
    EXPECT_THAT(d.dependents, ElementsAre(RelatedTask{"Later", later.id, TaskStage::Backlog}));

    // Past Planning a task is never blocked, so it waits on nothing.
    auto building = in_stage(t, TaskStage::Building);
    // Index 1 is this task's place in the list, so the list and the argument agree on the stage.
    tasks[1] = building;
    EXPECT_TRUE(detail_of(building, p, tasks).waits_on.empty());
}

TEST(Detail, WaitingForASlotOffersStartNowBeforeCancel) {
    auto p = project("p");
    p.parallelism = models::Parallelism::at_most(2);
    auto now = t0 + 1h;
    auto a = task(p, "A");
    auto b = task(p, "B");
    auto waiting = task(p, "Waiting");
    std::vector<Task> tasks{a, b, waiting};
    // Two running leases fill both places allowed by at_most(2), so the third task has to wait.
    // They share the now given to detail_of.
    std::vector<models::Lease> leases{running_lease(a, models::JobKind::Triage, now),
                                      running_lease(b, models::JobKind::Triage, now)};
    auto d = detail_of(waiting, p, tasks, now, leases);
    EXPECT_EQ(d.waiting_for_slot, "2 running, at most 2 at once");
    EXPECT_THAT(labels(d.actions), ElementsAre("Start planning", "Skip triage", "Start now", "Cancel task"));

    // The leases stay the same and just the limit goes. With nothing to wait for, both the slot
    // text and "Start now" must disappear.
    p.parallelism = models::Parallelism::unlimited();
    auto free = detail_of(waiting, p, tasks, now, leases);
    EXPECT_FALSE(free.waiting_for_slot.has_value());
    EXPECT_THAT(labels(free.actions), ElementsAre("Start planning", "Skip triage", "Cancel task"));
}

TEST(Detail, FailedCheckShowsItsLastTwelveLines) {
    auto p = project("p");
    auto check = models::CheckDefinition::make(
        "test", models::CheckKind(models::CheckKind::Command{"make", {"test"}}));
    // The check is attached through the project's defaults, not the task, which is why its origin
    // is expected to be FROM_PROJECT.
    p.default_checks = {check};
    auto t = in_stage(task(p, "Checked"), TaskStage::Building);
    std::string output;
    for (int i = 1; i <= 30; ++i) output += "line " + std::to_string(i) + "\n";
    models::Finding finding{"off by one"};
    t.check_results[check.id] = models::CheckResult::Failed{t0, {}, output, {finding}, 1};
    std::vector<Task> tasks{t};
    auto d = detail_of(t, p, tasks);
    ASSERT_EQ(d.checks.size(), 1u);
    const auto& view = d.checks[0];
    EXPECT_EQ(view.origin, FROM_PROJECT);
    ASSERT_EQ(view.output.size(), 12u);
    // The last twelve of thirty lines begin at 30 - 12 + 1 = 19.
    EXPECT_EQ(view.output.front(), "line 19");
    EXPECT_EQ(view.output.back(), "line 30");
    // The stored result does carry a finding, but the view of this command check lists none.
    EXPECT_TRUE(view.findings.empty());
    EXPECT_TRUE(view.finished);
    EXPECT_FALSE(view.passed);
}

TEST(Detail, CheckViewFlags) {
    auto required =
        models::CheckDefinition::make("a", models::CheckKind(models::CheckKind::Command{"true", {}}));
    // A copy, so it differs from the required check in this flag alone and the two skipped cases
    // can be compared fairly.
    auto optional = required;
    optional.optional = true;
    // An absent result stands for a check with no result yet. Passed and finished are separate
    // answers: a skipped optional check passes without having finished, while a skipped required
    // one does neither.
    struct Case {
        const char* name;
        const models::CheckDefinition* check;
        std::optional<models::CheckResult> result;
        bool passed, running, finished;
    } cases[] = {
        {"none", &required, std::nullopt, false, false, false},
        {"pending", &required, models::CheckResult::Pending{}, false, false, false},
        {"running", &required, models::CheckResult::Running{t0}, false, true, false},
        {"passed", &required, models::CheckResult::Passed{t0, {}, "", {}}, true, false, true},
        {"skipped optional", &optional, models::CheckResult::Skipped{"no servers"}, true, false, false},
        {"skipped required", &required, models::CheckResult::Skipped{"no servers"}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The null task is allowed here: the flags come from the definition and the result alone.
        auto v = check_view(*c.check, FROM_PROJECT, c.result, nullptr);
        EXPECT_EQ(v.passed, c.passed);
        EXPECT_EQ(v.running, c.running);
        EXPECT_EQ(v.finished, c.finished);
        EXPECT_TRUE(v.output.empty());
    }
}

TEST(Detail, PassedReviewShowsFindingsOnlyForATask) {
    auto p = project("p");
    auto review = models::CheckDefinition::make("review", models::CheckKind(models::CheckKind::Review{}));
    auto t = in_stage(task(p, "Reviewed"), TaskStage::Building);
    models::Finding a{"first", "", models::Severity::High, true, "src/a.cpp", 12};
    models::Finding b{"second"};
    models::CheckResult result = models::CheckResult::Passed{t0 + 5min, {}, "", {a, b}};
    // The task is passed by pointer; the same result without one is tried at the end of the test.
    auto with_task = check_view(review, FROM_TASK, result, &t);
    ASSERT_EQ(with_task.findings.size(), 2u);
    // A finding is referred to by check name, the result's time and a number counted from 1, so
    // index 1 becomes number 2. Changing any of the three would point to a different finding.
    EXPECT_EQ(with_task.findings[1].finding, (FindingRef{"review", t0 + 5min, 2}));
    EXPECT_EQ(with_task.findings[0].state, FindingState::Open);
    // The result still holds two findings, but with no task to relate them to, the view leaves
    // them out.
    EXPECT_TRUE(check_view(review, FROM_PROJECT, result, nullptr).findings.empty());
}

TEST(Detail, ProgressOfBuildingFeedbackWithoutAPlan) {
    auto p = project("p");
    auto t = in_stage(task(p, "Fix"), TaskStage::Building);
    std::vector<Task> none{t};
    // With neither a plan nor feedback there is nothing to count, so progress is absent rather
    // than 0 of 0.
    EXPECT_FALSE(detail_of(t, p, none).progress.has_value());
    // The batch is filled completely before it is pushed, because feedback receives a copy and
    // later changes to batch wouldn't reach the task.
    models::Feedback batch{TaskStage::Building, t0 + 2min, std::nullopt, {}};
    batch.items.push_back(models::WorkItem::about("one", std::nullopt));
    batch.items.push_back(models::WorkItem::about("two", std::nullopt));
    batch.items[0].status = models::ItemStatus::Done;
    auto skipped = models::WorkItem::about("three", std::nullopt);
    skipped.status = models::ItemStatus::Skipped;
    batch.items.push_back(skipped);
    auto approval = models::WorkItem::about("looks right", std::nullopt);
    approval.approved = true;
    batch.items.push_back(approval);
    t.feedback.push_back(batch);
    std::vector<Task> tasks{t};
    auto d = detail_of(t, p, tasks);
    // The batch has one done, one open, one skipped and one approving item. Neither total counts
    // all four: progress gives 1 of 3, and the round gives 1 of 2, matching the two ordinary
    // items.
    EXPECT_EQ(d.progress, std::make_pair(std::uint64_t{1}, std::uint64_t{3}));
    EXPECT_EQ(d.round_progress, std::make_pair(std::uint64_t{1}, std::uint64_t{2}));
    // Feedback items are numbered from F1 in batch order. F1 is done, so the next is the second
    // item, F2.
    EXPECT_EQ(d.next_item, "F2: two");
    // The list itself leaves nothing out: skipped and approving items appear even though the
    // totals above are smaller.
    EXPECT_THAT(d.items.size(), 4u);
    EXPECT_EQ(d.items[0].id, "F1");
}

TEST(Detail, SuggestionsKeepTheirNumbersAndAcceptedUpdatesTheirOldValues) {
    // Fixes the zone so that t0 reads 09:00 on any machine.
    LocalZone zone("UTC0");
    auto p = project("p");
    auto t = task(p, "Present title");
    t.triaged_at = t0;
    models::Suggestion first{{models::SuggestNeedsDesigns{}}, "one", t0};
    models::Suggestion withdrawn{{models::SuggestNeedsDesigns{}}, "two", t0};
    withdrawn.withdrawn_at = t0 + 1s;
    models::SuggestUpdate update;
    update.title = "Present title";
    update.priority = models::Priority::High;
    models::Suggestion taken{{update}, "three", t0};
    // Holds the values from before the update was accepted. The task already has the new title, so
    // comparing the suggestion with the task would show no change at all.
    models::Replaced replaced;
    replaced.title = "Old title";
    replaced.priority = models::Priority::Low;
    taken.resolution = models::Resolution{true, t0 + 2s, std::nullopt, replaced};
    t.suggestions = {first, withdrawn, taken};
    std::vector<Task> tasks{t};
    auto d = detail_of(t, p, tasks);
    ASSERT_EQ(d.suggestions.size(), 2u);
    // Numbers follow the position in t.suggestions, counted from 1. The withdrawn second one is
    // dropped from the view but keeps its number, so the list shows 1 and 3 and not 1 and 2.
    EXPECT_EQ(d.suggestions[0].number, 1u);
    EXPECT_EQ(d.suggestions[1].number, 3u);
    EXPECT_EQ(d.suggestions[1].decision, tolvane_board::snapshot::ACCEPTED);
    // std::get throws if the change is of another kind, so this line also checks that the
    // suggestion is shown as an update.
    const auto& change = std::get<UpdateChange>(d.suggestions[1].change);
    // Each changed field is a pair of old and new: the old from Replaced, the new from the update.
    EXPECT_EQ(change.title, std::make_pair(std::string("Old title"), std::string("Present title")));
    EXPECT_EQ(change.priority, std::make_pair(models::Priority::Low, models::Priority::High));
    EXPECT_EQ(d.triaged, "09:00");
    EXPECT_TRUE(d.takes_feedback);
}

// Each attached file in order with its size in words; one given as an answer names its question, one
// whose question is not in the task's list (a record from elsewhere) names none.
TEST(Detail, AttachmentsInOrderWithTheirSizesAndTheQuestionsTheyAnswer) {
    auto p = project("p");
    auto t = in_stage(task(p, "Needs files"), TaskStage::Building);
    models::AgentQuestion q;
    q.stage = TaskStage::Building;
    q.question = "Which logo?";
    q.asked_at = t0 + 2min;
    t.questions.push_back(q);
    // The answer field is an index into t.questions, counted from 0. With one question, 0 names
    // "Which logo?" and 1 is already past the end.
    t.attachments = {
        models::Attachment{.name = "notes.md", .size = 512},
        models::Attachment{.name = "logo.png", .size = 2 * 1024 * 1024, .answer = 0},
        models::Attachment{.name = "old.png", .size = 0, .answer = 1},
    };
    std::vector<Task> tasks{t};
    auto d = detail_of(t, p, tasks);
    ASSERT_EQ(d.attachments.size(), 3u);
    EXPECT_EQ(d.attachments[0], (AttachmentView{"notes.md", "512 bytes", std::nullopt}));
    EXPECT_EQ(d.attachments[1].name, "logo.png");
    // Units step by 1024: 2 * 1024 * 1024 bytes is exactly 2.0 MB, while 512 stays in plain bytes.
    EXPECT_EQ(d.attachments[1].size, "2.0 MB");
    EXPECT_EQ(d.attachments[1].question, std::optional<std::string>("Which logo?"));
    EXPECT_EQ(d.attachments[2].name, "old.png");
    EXPECT_FALSE(d.attachments[2].question) << "an answer past the task's questions names none";
}

TEST(Detail, RequestedSecretNeverShowsItsValue) {
    auto p = project("p");
    // A stored value is needed here; without one, the empty value expected below would prove
    // nothing.
    p.secrets.values = {{"TOKEN", "s3cr3t-value"}};
    auto t = in_stage(task(p, "Needs a token"), TaskStage::Building);
    models::AgentQuestion q;
    q.stage = TaskStage::Building;
    q.question = "May I?";
    q.asked_at = t0 + 2min;
    q.settings.push_back(
        models::RequestedSetting{{models::SettingChange::Secret{"TOKEN", false}}, true, std::nullopt});
    t.questions.push_back(q);
    std::vector<Task> tasks{t};
    // The project has TOKEN stored in both rounds, yet held is expected just in the second. It
    // must therefore follow the list of held names passed in, not the project's secrets.
    for (const auto& held : {std::vector<std::string>{}, std::vector<std::string>{"TOKEN"}}) {
        auto d = detail_of(t, p, tasks, t0 + 1h, {}, held);
        ASSERT_EQ(d.questions.size(), 1u);
        EXPECT_TRUE(d.questions[0].open);
        EXPECT_TRUE(d.can_answer);
        const auto& requested = d.questions[0].settings[0];
        EXPECT_EQ(requested.line.label, "Secret TOKEN");
        // The setting is recognised by its label; the value stays empty whether or not the secret
        // is held.
        EXPECT_EQ(requested.line.value, "");
        EXPECT_FALSE(requested.line.earlier.has_value());
        EXPECT_EQ(requested.held, !held.empty());
    }
}

TEST(Detail, HistoryWorktreeAndACommitCutOnACharacterBoundary) {
    LocalZone zone("UTC0");
    auto p = project("p");
    auto t = in_stage(task(p, "Built"), TaskStage::Building, t0 + 30min);
    // A hand-edited base whose eighth byte falls inside a character.
    t.worktree = models::WorktreeInfo{"/w/t", "tolvane/abc", "abcdefg\xc3\xa9xyz", std::nullopt};
    std::vector<Task> tasks{t};
    auto d = detail_of(t, p, tasks);
    ASSERT_TRUE(d.worktree.has_value());
    // The seven letters take seven bytes and the next character takes two, bytes 8 and 9. Cutting
    // at eight would leave half a character, so the cut falls back to seven.
    EXPECT_EQ(d.worktree->base, "main abcdefg");
    EXPECT_THAT(d.history, ElementsAre("09:30  Backlog → Building"));
    t.worktree->base_commit = "0123456789abcdef";
    tasks[0] = t;
    // With one byte per character nothing is split, and the full eight are kept.
    EXPECT_EQ(detail_of(t, p, tasks).worktree->base, "main 01234567");
}

TEST(Detail, ChaptersOfAPlanningTask) {
    auto p = project("p");
    // Planning is entered on a later day than t0, so the two chapters must show different dates: 2
    // Mar for the task and 4 Mar for the plan.
    auto t =
        in_stage(task(p, "Plan it"), TaskStage::Planning, *models::parse_timestamp("2026-03-04T10:00:00Z"));
    // The chapter text is the first line that isn't blank, trimmed. Here that skips a line of
    // spaces and one holding a lone carriage return.
    t.description = "  \n\r\n  First words  \nmore";
    std::vector<Task> tasks{t};
    auto d = detail_of(t, p, tasks);
    ASSERT_EQ(d.chapters.size(), 2u);
    EXPECT_EQ(d.chapters[0], (ChapterView{Chapter::Task, "First words", "2 Mar", false}));
    EXPECT_EQ(d.chapters[1], (ChapterView{Chapter::Plan, "Being written", "4 Mar", true}));

    // Whitespace alone counts as no description.
    t.description = " \n \n";
    // Once a plan exists, its state and step count replace "Being written".
    t.plan = models::Plan::with_entries("x", {models::PlanEntry::detailed_step("a", "")});
    tasks[0] = t;
    auto with_plan = detail_of(t, p, tasks);
    EXPECT_EQ(with_plan.chapters[0].text, "No description");
    EXPECT_EQ(with_plan.chapters[1].text, "Draft · 1 step");
}

}  // namespace

namespace {

using tolvane_board::notes::NoteTarget;
using tolvane_board::notes::PlanTarget;
using tolvane_board::notes::Spot;
using tolvane_board::notes::TextTarget;

TEST(DetailSpots, TextsTargetsAndNoteSpots) {
    auto p = project("p");
    auto t = in_stage(task(p, "Plan"), TaskStage::Planning);
    // Entries are counted from 0 and headings count too, so the heading is entry 0 and the step is
    // entry 1.
    t.plan = models::Plan::with_entries(
        "The summary", {models::PlanEntry::heading("Start"),
                        models::PlanEntry::detailed_step("Do a thing", "Some *careful* work")});
    t.plan->demonstrations = {"it signs in"};
    t.build_summary = "built";
    std::vector<Task> tasks{t};
    auto d = detail_of(t, p, tasks);
    using K = Spot::Kind;
    EXPECT_EQ(d.spot_text({K::Summary}), "The summary");
    // Demonstrations are counted from 1, unlike entries, so 0 names nothing.
    EXPECT_EQ(d.spot_text({K::Demonstration, 1}), "it signs in");
    EXPECT_FALSE(d.spot_text({K::Demonstration, 0}).has_value());
    EXPECT_FALSE(d.spot_text({K::DesignNote, 0}).has_value());
    EXPECT_EQ(d.spot_text(Spot::entry(1)), "Do a thing");
    // Spot text is the text as read, with the emphasis marks removed. Quotes are matched against
    // this form.
    EXPECT_EQ(d.spot_text(Spot::details(1)), "Some careful work");
    // Entry 0 is a heading, which has no details.
    EXPECT_FALSE(d.spot_text(Spot::details(0)).has_value());
    EXPECT_EQ(d.spot_text({K::BuildSummary}), "built");

    auto target = d.spot_target(Spot::entry(1), "a thing");
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(*target, (NoteTarget{PlanTarget{1, 1, "a thing"}}));
    // The plan has two entries, so entry 5 gives no target rather than failing.
    EXPECT_FALSE(d.spot_target(Spot::entry(5), "x").has_value());

    // The quoted words decide between a step's title and its details. "careful work" is found in
    // the details once the asterisks are gone, "a thing" is in the title, and words found in
    // neither give no spot.
    EXPECT_EQ(d.note_spot(NoteTarget{PlanTarget{1, 1, "careful work"}}), Spot::details(1));
    EXPECT_EQ(d.note_spot(NoteTarget{PlanTarget{1, 1, "a thing"}}), Spot::entry(1));
    EXPECT_FALSE(d.note_spot(NoteTarget{PlanTarget{1, 1, "edited away"}}).has_value());
    EXPECT_EQ(d.note_spot(NoteTarget{TextTarget{models::Place{models::Place::Kind::Summary}, "summary"}}),
              (Spot{K::Summary}));
}

TEST(DetailSpots, ResultsShowingAFile) {
    auto p = project("p");
    auto t = in_stage(task(p, "Build"), TaskStage::Building);
    auto shot = [](std::uint64_t demo, std::vector<std::string> files) {
        return models::PresentedScreenshot{{"a.png", "u"}, "c", demo, std::move(files), {}, t0};
    };
    // All three screenshots show src/a.cpp, but two belong to demonstration 2.
    t.presented = {shot(2, {"src/a.cpp"}), shot(1, {"src/a.cpp", "b"}), shot(2, {"src/a.cpp"})};
    std::vector<Task> tasks{t};
    auto d = detail_of(t, p, tasks);
    // The answer holds demonstration numbers, each once and in rising order, not one entry per
    // screenshot: 2, 1, 2 becomes 1, 2.
    EXPECT_THAT(d.results_showing("src/a.cpp"), ElementsAre(1u, 2u));
    EXPECT_TRUE(d.results_showing("src/none.cpp").empty());
}

}  // namespace
