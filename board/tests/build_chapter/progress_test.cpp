// The progress panels: what the build panel's lines and phrase say for a task in Building and what the
// draft panel says for a plan waiting for approval, as tables of cases; then the panel over a real engine,
// its links, toggle and retry pressed by id through the test driver.

#include "build_chapter/progress.hpp"

#include <QImage>
#include <QRectF>
#include <algorithm>
#include <functional>

#include "board/build_chapter_parts.hpp"
#include "build_chapter/chapter_fixture.hpp"
#include "models/check_result.hpp"

namespace board_test {
namespace {

namespace progress = tolvane_board::task_panel::progress;
using progress::LineMark;
using tolvane_board::board::Lens;
using tolvane_board::board::progress_actions;
using tolvane_board::board::progress_shown;
using Hold = models::MergeHold;

// One panel line cut down to what the tables compare. The defaulted equality lets a whole vector
// of these be checked at once; links and toggles are left out, so they are checked by label in the
// tests over the engine.
struct Said {
    std::string name;
    LineMark mark;
    std::string detail;
    bool operator==(const Said&) const = default;
};
// Lets gtest print a mismatch readably. The mark comes out as its enum number, so a failing case
// has to be read against the order of LineMark.
std::ostream& operator<<(std::ostream& out, const Said& s) {
    return out << s.name << " [" << static_cast<int>(s.mark) << "] " << s.detail;
}

// Keeps the panel's own order, so comparing the result checks which line comes first as well as
// what each says. The name is copied into a string of its own, so the result can outlive the lines
// it was taken from.
std::vector<Said> said(const progress::Lines& lines) {
    std::vector<Said> out;
    for (const auto& l : lines.lines) out.push_back({std::string(l.name), l.mark, l.detail});
    return out;
}

// The three flags are taken as given and not worked out from each other or from the mark, so a
// case must pass a combination that makes sense, such as finished false while running is true.
snapshot::CheckView check(std::string name, std::string mark, bool passed, bool running, bool finished,
                          std::size_t findings = 0) {
    snapshot::CheckView c;
    c.name = std::move(name);
    c.mark = std::move(mark);
    c.passed = passed;
    c.running = running;
    c.finished = finished;
    // The findings are left blank because the expected texts depend only on how many there are: 1
    // gives "1 finding", 2 gives "2 findings".
    c.findings.resize(findings);
    return c;
}

snapshot::StepEntry step(std::uint64_t n, models::ItemStatus status) {
    snapshot::StepEntry s;
    s.number = n;
    s.title = fmt::format("Step {}", n);
    s.status = status;
    return s;
}

// A running build job, the state that separates many of the cases below: the same failed check
// reads "Being fixed" under the phrase "being built" with it, and waits under "checks to pass"
// without it.
models::AgentState building() {
    return models::AgentState{models::AgentState::Running{now_utc(), models::JobKind::Build}};
}

// Even the tables over handmade details need the fixture's board, because what the panel shows and
// its actions are asked of a board and its context.
class BuildProgress : public ChapterFixture {};

// Each case edits a copy of one bare task in Building and gives the phrase and the lines expected.
// In this table the phrase follows the merge holds and the agent, not the lines: a failed setup
// with no hold still reads "ready to merge". A case that wants another phrase must therefore set
// the hold itself.
TEST_F(BuildProgress, LinesAndPhraseFollowTheTask) {
    using S = models::ItemStatus;
    snapshot::TaskDetail base;
    base.stage = TaskStage::Building;
    base.main_branch = "main";
    struct Case {
        const char* name;
        std::function<void(snapshot::TaskDetail&)> set;
        std::string phrase;
        std::vector<Said> lines;
    } cases[] = {
        {"nothing holds, nothing to show", [](auto&) {}, "ready to merge", {}},
        {"nothing holds while the agent builds", [](auto& d) { d.agent = building(); }, "ready to merge", {}},
        {"a hold while building",
         [](auto& d) {
             // A running agent turns the open step hold into "being built". There is no Steps
             // line, since that comes from a plan and this detail has none.
             d.agent = building();
             d.merge_holds = {Hold{Hold::Kind::OpenStep}};
         },
         "being built",
         {}},
        {"a failure comes first, first line only",
         [](auto& d) {
             // The message is cut at its first line break and the carriage return goes too, so "it
             // broke\r\nsecond line" must give exactly "it broke".
             d.agent = models::AgentState{
                 models::AgentState::Failed{{TaskStage::Building, "it broke\r\nsecond line", now_utc()}}};
             d.merge_holds = {Hold{Hold::Kind::AgentFailed}, Hold{Hold::Kind::OpenStep}};
         },
         "stopped",
         {{"The agent stopped", LineMark::Failed, "it broke"}}},
        {"a failure of another stage is no line",
         [](auto& d) {
             // The failure belongs to Planning while the task is in Building, so it is out of date
             // here and must neither add a line nor change the phrase.
             d.agent =
                 models::AgentState{models::AgentState::Failed{{TaskStage::Planning, "old", now_utc()}}};
         },
         "ready to merge",
         {}},
        {"an unanswered question, only the open one",
         [](auto& d) {
             // Only the second question is marked open, so two questions still give a single line;
             // the earlier one stays in the detail without asking for anything.
             snapshot::QuestionView earlier, open;
             earlier.question = "Old?";
             open.question = "Which colour?";
             open.open = true;
             d.questions = {earlier, open};
             d.merge_holds = {Hold{Hold::Kind::Unanswered}};
         },
         "needs you",
         {{"A question", LineMark::NeedsYou, "Waiting on your answer"}}},
        {"setup running, then failed",
         [](auto& d) {
             // No output lines yet means the setup is still running. The next case fills in the
             // same field, and that alone turns the line to Failed.
             d.setup = snapshot::SetupView{std::nullopt, "npm ci", "10:02"};
         },
         "ready to merge",
         {{"Setup", LineMark::Working, "Running"}}},
        {"setup failed",
         [](auto& d) {
             d.setup = snapshot::SetupView{std::vector<std::string>{"npm ERR!"}, "npm ci", "10:02"};
         },
         "ready to merge",
         {{"Setup", LineMark::Failed, "Failed"}}},
        {"one conflicting file",
         [](auto& d) {
             // One file checks the singular wording, and the branch named in the line is the base
             // detail's main_branch.
             d.conflict_files = std::vector<std::string>{"a.txt"};
             d.merge_holds = {Hold{Hold::Kind::Unresolved}};
         },
         "conflicts to resolve",
         {{"Conflicts", LineMark::Working, "1 file with main"}}},
        {"steps all skipped count 0 of 0, never done",
         [](auto& d) {
             // The line reads the plan's two counters, not its entries. The one skipped step is
             // not counted, so the counters stay at zero, and 0 of 0 is shown as waiting instead
             // of done.
             d.plan = snapshot::PlanView{};
             d.plan->entries = {step(1, S::Skipped)};
         },
         "ready to merge",
         {{"Steps", LineMark::Waiting, "0 of 0"}}},
        {"steps half done while building",
         [](auto& d) {
             d.agent = building();
             d.plan = snapshot::PlanView{};
             // The counters are set with no entries behind them, which is enough for "1 of 2". The
             // running agent makes the unfinished line Working.
             d.plan->steps_done = 1;
             d.plan->steps_counted = 2;
             d.merge_holds = {Hold{Hold::Kind::OpenStep, TaskStage::Backlog, 2}};
         },
         "being built",
         {{"Steps", LineMark::Working, "1 of 2"}}},
        {"notes done or skipped are done while the agent builds",
         [](auto& d) {
             d.agent = building();
             // A skipped note counts as dealt with: one done and one skipped make 2 of 2, and a
             // full count is Done even though the agent is still running.
             d.items = {{"F1", "a", {}, {}, {}, {}, S::Done}, {"F2", "b", {}, {}, {}, {}, S::Skipped}};
         },
         "ready to merge",
         {{"Your notes", LineMark::Done, "2 of 2"}}},
        {"notes waiting",
         [](auto& d) {
             d.items = {{"F1", "a", {}, {}, {}, {}, S::Pending}};
         },
         "ready to merge",
         {{"Your notes", LineMark::Waiting, "0 of 1"}}},
        {"setting changes not marked are no line",
         [](auto& d) {
             // Two changes, neither marked, so there is no line for them. The Steps line appears
             // only because the detail now has a plan.
             d.plan = snapshot::PlanView{};
             d.plan->settings.resize(2);
         },
         "ready to merge",
         {{"Steps", LineMark::Waiting, "0 of 0"}}},
        {"marked setting changes count the applied",
         [](auto& d) {
             // Of three changes two are marked, and one of those is applied, giving "1 of 2". The
             // unmarked third counts in neither number.
             d.plan = snapshot::PlanView{};
             d.plan->settings.resize(3);
             d.plan->settings[0].marked = true;
             d.plan->settings[1].marked = true;
             d.plan->settings[1].state = {snapshot::SettingViewState::Applied{"10:00"}};
             d.merge_holds = {Hold{Hold::Kind::OpenSettingChange, TaskStage::Backlog, 1}};
         },
         "setting changes to apply",
         {{"Steps", LineMark::Waiting, "0 of 0"}, {"Setting changes", LineMark::Waiting, "1 of 2"}}},
        {"a running check decides",
         [](auto& d) {
             // Two of the three have finished, one passed and one failed. While the third runs,
             // the line tells only the progress, and the failure is not shown yet.
             d.checks = {check("lint", "✓", true, false, true), check("test", "…", false, true, false),
                         check("e2e", "✗", false, false, true)};
         },
         "ready to merge",
         {{"Checks", LineMark::Working, "Running, 2 of 3 done"}}},
        {"a failed check during a build is being fixed",
         [](auto& d) {
             d.agent = building();
             d.checks = {check("lint", "✗", false, false, true, 1)};
             d.merge_holds = {Hold{Hold::Kind::NotPassed}};
         },
         "being built",
         {{"Checks", LineMark::Working, "Being fixed · 1 finding"}}},
        {"a failed check with no agent waits",
         [](auto& d) {
             d.checks = {check("lint", "✗", false, false, true, 2)};
             d.merge_holds = {Hold{Hold::Kind::NotPassed}};
         },
         "checks to pass",
         {{"Checks", LineMark::Waiting, "2 findings"}}},
        {"a skipped required check runs after the steps; an optional one passes",
         [](auto& d) {
             // Neither check has finished. The first has passed set, so it asks for nothing; the
             // second has not, and it alone makes the line wait.
             d.checks = {check("lint", "-", true, false, false), check("test", "-", false, false, false)};
         },
         "ready to merge",
         {{"Checks", LineMark::Waiting, "Run after the steps"}}},
        {"all checks passed",
         [](auto& d) { d.checks = {check("lint", "✓", true, false, true)}; },
         "ready to merge",
         {{"Checks", LineMark::Done, ""}}},
    };
    // The details below never go through the store, but the board must be open before anything can
    // be asked inside its update.
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = base;
        // The board keeps its changed files, read files and opened setting changes by task id, so
        // a new id for each case keeps one case's state from reaching the next.
        d.id = TaskId::make();
        c.set(d);
        with([&](Board& b, auto& cx) {
            auto lines = progress::build_lines(d, false, progress_shown(b, d, cx), progress_actions(cx));
            // The lines are dereferenced just below, so a missing panel has to stop here. The
            // assertion returns only from the lambda, and the loop goes on with the next case.
            ASSERT_TRUE(lines);
            EXPECT_EQ(lines->summary, c.phrase);
            EXPECT_EQ(said(*lines), c.lines);
        });
    }
    // Other stages get no panel.
    for (auto stage : {TaskStage::Planning, TaskStage::Merging, TaskStage::Done, TaskStage::Cancelled}) {
        // Having no panel differs from having an empty one: the same bare detail in Building gives
        // a panel with a phrase and no lines.
        auto d = base;
        d.stage = stage;
        with([&](Board& b, auto& cx) {
            EXPECT_FALSE(progress::build_lines(d, false, progress_shown(b, d, cx), progress_actions(cx)));
        });
    }
}

// The colour is decided apart from the line's mark: 0 of 0 is green here, while a Steps line
// saying "0 of 0" is marked as waiting in the table above.
TEST(ProgressBars, ACountOfNothingIsComplete) {
    EXPECT_EQ(progress::count_colour(0, 0), tolvane_board::panel_blocks::colour::GREEN);
    EXPECT_EQ(progress::count_colour(3, 3), tolvane_board::panel_blocks::colour::GREEN);
    EXPECT_EQ(progress::count_colour(1, 3), tolvane_board::panel_blocks::colour::ACCENT);
    EXPECT_EQ(progress::lens_words(Lens::Settings), "Setting changes");
    EXPECT_EQ(progress::lens_words(Lens::Results), "Results");
}

// The changed files and the read ones are set on the board directly, so no git worktree is needed.
// The steps share one task id and build on each other: files marked read early on are still read
// when the change is replaced later.
TEST_F(BuildProgress, TheChangeCountsFilesLinesAndUnreadOnesOfThisTaskOnly) {
    snapshot::TaskDetail d;
    d.id = TaskId::make();
    d.stage = TaskStage::Building;
    auto files = [](std::vector<std::tuple<std::string, int, int>> list) {
        std::vector<tolvane::diff::FileDiff> out;
        for (auto& [path, added, removed] : list) {
            tolvane::diff::FileDiff f;
            f.path = path;
            f.added = added;
            f.removed = removed;
            out.push_back(f);
        }
        return out;
    };
    auto& b = opened();
    // Builds the panel anew on each call, so it sees whatever the board holds at that moment. An
    // empty result means that the panel has no such line, not that there is no panel.
    auto change_line = [&]() -> std::optional<Said> {
        return with([&](Board& b, auto& cx) -> std::optional<Said> {
            auto lines = progress::build_lines(d, false, progress_shown(b, d, cx), progress_actions(cx));
            for (const auto& s : said(*lines))
                if (s.name == "The change") return s;
            return std::nullopt;
        });
    };
    // The sums are 30 + 10 + 0 = 40 added and 2 + 0 + 0 = 2 removed. The third file changes no
    // line but still counts as a file, and as an unread one until it is read.
    b.changes =
        std::make_pair(d.id, Board::Changes{files({{"a.ts", 30, 2}, {"b.ts", 10, 0}, {"c.ts", 0, 0}})});
    b.files_read = {{d.id, "a.ts"}, {d.id, "b.ts"}};
    EXPECT_EQ(change_line(), (Said{"The change", LineMark::ToReview, "3 files · +40 −2 · 1 unread"}));
    // With the last file read, the unread part is dropped from the text and the mark goes from
    // ToReview to Done.
    b.files_read.insert({d.id, "c.ts"});
    EXPECT_EQ(change_line(), (Said{"The change", LineMark::Done, "3 files · +40 −2"}));
    // Checks the singular "1 file". No unread part follows, because a.ts was marked read above and
    // that is kept by task and path, not by the loaded change.
    b.changes = std::make_pair(d.id, Board::Changes{files({{"a.ts", 1, 0}})});
    EXPECT_EQ(change_line()->detail, "1 file · +1 −0");
    // The same field holds either a list of files or the text of a failed read. The failure gives
    // no line at all, which must stay distinct from the empty list tried next.
    b.changes = std::make_pair(d.id, Board::Changes{std::string("git failed")});
    EXPECT_FALSE(change_line()) << "a read that failed says nothing of the change";

    // A worktree that changes no file says so, and nothing else holding it, it isn't ready to merge.
    b.changes = std::make_pair(d.id, Board::Changes{files({})});
    EXPECT_EQ(change_line(), (Said{"The change", LineMark::Waiting, "No file changed in this round"}));
    with([&](Board& b, auto& cx) {
        auto lines = progress::build_lines(d, false, progress_shown(b, d, cx), progress_actions(cx));
        EXPECT_EQ(lines->summary, "no change to merge");
        EXPECT_EQ(lines->colour, tolvane_board::panel_blocks::colour::AMBER);
        auto held = d;
        // The change is still empty here, so both reasons apply at once, and the hold's phrase
        // must win over "no change to merge".
        held.merge_holds = {Hold{Hold::Kind::NotPassed}};
        EXPECT_EQ(
            progress::build_lines(held, false, progress_shown(b, held, cx), progress_actions(cx))->summary,
            "checks to pass")
            << "what holds the merge comes first";
    });
    // The files are filed under another id, so this also guards the moment when the board still
    // holds the change of a task shown before.
    b.changes = std::make_pair(TaskId::make(), Board::Changes{files({{"a.ts", 1, 0}})});
    EXPECT_FALSE(change_line()) << "another task's changes";
}

// Here only undecided setting changes keep the phrase from "ready to approve". Open decisions mark
// their own line as needing the user and leave the phrase alone.
TEST_F(BuildProgress, DraftPanelSumsUpWhatIsLeftBeforeApproving) {
    snapshot::TaskDetail base;
    base.stage = TaskStage::Planning;
    base.plan = snapshot::PlanView{};
    base.plan->steps_counted = 1;
    auto decision = [](bool chosen) {
        models::Decision d;
        d.question = "Which?";
        d.options = {{"A", ""}, {"B", ""}};
        if (chosen) d.choice = models::Choice{models::ChoiceOption{1}};
        return d;
    };
    struct Case {
        const char* name;
        std::function<void(snapshot::TaskDetail&)> set;
        std::string phrase;
        std::vector<Said> lines;
    } cases[] = {
        {"only the plan", [](auto&) {}, "ready to approve", {{"The plan", LineMark::Done, "1 step"}}},
        {"open decisions keep it ready to approve",
         [&](auto& d) {
             // One decision has a choice and the other has none, so the line counts 1 open out of
             // two.
             d.plan->steps_counted = 3;
             d.plan->decisions = {decision(false), decision(true)};
         },
         "ready to approve",
         {{"Decisions", LineMark::NeedsYou, "1 open"}, {"The plan", LineMark::Done, "3 steps"}}},
        {"decisions all answered in the plan",
         [&](auto& d) { d.plan->decisions = {decision(true)}; },
         "ready to approve",
         {{"Decisions", LineMark::Done, "All decided"}, {"The plan", LineMark::Done, "1 step"}}},
        {"one undecided setting change",
         [](auto& d) {
             // Only the first of the two changes is undecided, so the phrase is in the singular;
             // the case with both undecided checks the plural.
             d.plan->settings.resize(2);
             d.plan->settings[0].undecided = true;
         },
         "1 setting change to decide",
         {{"Setting changes", LineMark::NeedsYou, "1 to decide"}, {"The plan", LineMark::Done, "1 step"}}},
        {"setting changes all answered",
         [](auto& d) { d.plan->settings.resize(1); },
         "ready to approve",
         {{"Setting changes", LineMark::Done, "All answered"}, {"The plan", LineMark::Done, "1 step"}}},
        {"two undecided",
         [](auto& d) {
             d.plan->settings.resize(2);
             d.plan->settings[0].undecided = d.plan->settings[1].undecided = true;
         },
         "2 setting changes to decide",
         {{"Setting changes", LineMark::NeedsYou, "2 to decide"}, {"The plan", LineMark::Done, "1 step"}}},
        {"a revised summary and entry to read",
         [](auto& d) {
             // The two changes stand for the two entries in order. The kept entry counts nothing,
             // the added one counts 1, and the earlier summary counts 1 more, making 2. The plan's
             // line then tells this instead of its number of steps.
             d.plan->entries = {step(1, models::ItemStatus::Pending), step(2, models::ItemStatus::Pending)};
             d.plan->revision = snapshot::RoundView{};
             d.plan->revision->earlier_summary = "before";
             d.plan->revision->changes = {models::EntryKept{}, models::EntryAdded{}};
         },
         "ready to approve",
         {{"The plan", LineMark::ToReview, "2 changes to read"}}},
        {"one entry to read",
         [](auto& d) {
             // With no earlier summary only the revised entry counts, which gives the singular "1
             // change to read".
             d.plan->entries = {step(1, models::ItemStatus::Pending)};
             d.plan->revision = snapshot::RoundView{};
             d.plan->revision->changes = {models::EntryRevised{}};
         },
         "ready to approve",
         {{"The plan", LineMark::ToReview, "1 change to read"}}},
    };
    auto& b = opened();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = base;
        d.id = TaskId::make();
        c.set(d);
        auto lines = progress::draft_lines(d, b.needing(d));
        ASSERT_TRUE(lines);
        EXPECT_EQ(lines->summary, c.phrase);
        // The colour must agree with the phrase: green only when the plan is ready to approve,
        // amber when setting changes are left to decide.
        EXPECT_EQ(lines->colour, c.phrase == "ready to approve" ? tolvane_board::panel_blocks::colour::GREEN
                                                                : tolvane_board::panel_blocks::colour::AMBER);
        EXPECT_EQ(said(*lines), c.lines);
    }
    // The panel needs all three: the Planning stage, a plan, and no approval yet. This copy and
    // the two after it each break one of them.
    auto approved = base;
    approved.plan->approved = "10:00";
    EXPECT_FALSE(progress::draft_lines(approved, b.needing(approved)));
    auto building_task = base;
    building_task.stage = TaskStage::Building;
    EXPECT_FALSE(progress::draft_lines(building_task, b.needing(building_task)));
    auto no_plan = base;
    no_plan.plan.reset();
    EXPECT_FALSE(progress::draft_lines(no_plan, b.needing(no_plan)));

    // A decision whose option the user picked waits in the draft notes to be sent: no longer open.
    auto picked = base;
    // Neither decision has a choice in the plan itself, so any drop in the count can come only
    // from the draft notes passed in below. Decisions are numbered from 1: the first note answers
    // the second decision and leaves 1 open, and adding a note for decision 1 leaves none.
    picked.plan->decisions = {decision(false), decision(false)};
    const std::vector<tolvane_board::feedback_draft::DraftNote> drafts = {{tolvane::engine::jobs::NewNote(
        tolvane::engine::jobs::NewNote::Decision{2, models::ChoiceOption{1}})}};
    auto lines = progress::draft_lines(picked, b.needing(picked), drafts);
    ASSERT_TRUE(lines);
    EXPECT_EQ(said(*lines), (std::vector<Said>{{"Decisions", LineMark::NeedsYou, "1 open"},
                                               {"The plan", LineMark::Done, "1 step"}}));
    const std::vector<tolvane_board::feedback_draft::DraftNote> both = {
        drafts[0],
        {tolvane::engine::jobs::NewNote(
            tolvane::engine::jobs::NewNote::Decision{1, models::ChoiceOption{2}})}};
    lines = progress::draft_lines(picked, b.needing(picked), both);
    ASSERT_TRUE(lines);
    EXPECT_EQ(said(*lines), (std::vector<Said>{{"Decisions", LineMark::Done, "All decided"},
                                               {"The plan", LineMark::Done, "1 step"}}));
}

// ---- Over the engine ----

// A task in Building in its second round (a hand-over, then a batch of notes), with a plan of three
// steps of which one is done, one marked setting change, a failed agent and a failed check.
Task second_round(Task t) {
    // Starting two hours back keeps the approval, the hand-over 10 minutes later and the notes 20
    // minutes later in order and all in the past. The notes coming after the hand-over are what
    // make this the second round.
    auto at = now_utc() - std::chrono::hours(2);
    t.plan = ChapterFixture::plan_of(3, 1);
    t.plan->approved_at = at;
    t.handovers.push_back(
        {TaskStage::Building, at + std::chrono::minutes(10), std::string("Built the cart")});
    models::Feedback batch{TaskStage::Building, at + std::chrono::minutes(20)};
    batch.items.push_back(models::WorkItem::about("Make it blue", std::nullopt));
    t.feedback.push_back(batch);
    // Two lines again, since the panel shows only the first. This failure gives the panel its
    // first line, the one with the Retry link.
    t.agent_failure = models::AgentFailure{TaskStage::Building, "the model went away\nmore", now_utc()};
    return t;
}

// The task with a setting change proposed in its plan and marked to apply.
Task with_a_marked_setting(Task t) {
    // The plan must exist already, so this wraps second_round and not the other way round. Without
    // the mark the change would get no line and there would be no toggle to press.
    models::ProposedSetting setting;
    setting.change = models::SettingChange{models::SettingChange::About{"Use the staging API"}};
    setting.marked = true;
    t.plan->setting_changes.push_back(setting);
    return t;
}

TEST_F(BuildProgress, ThePanelOverTheEngineOpensLensesRetriesAndTogglesTheSettingChanges) {
    auto t =
        with_a_marked_setting(second_round(in_stage(save_task(project, "Add a cart"), TaskStage::Building)));
    save(t);
    const auto& d = show(t);
    ASSERT_EQ(d.build_rounds.current, 2u);
    // The ids pressed below end in the line's position in the panel, so a line added or removed
    // ahead of them shifts the numbers.
    ASSERT_TRUE(shows("progress"));
    // The lines in order: the agent (0), the steps (1), the notes (2), the setting changes (3).
    EXPECT_EQ(label_of("progress-opens-0"), "Retry");
    EXPECT_EQ(label_of("progress-opens-1"), "Steps: open Steps");
    EXPECT_FALSE(label_of("progress-opens-2")) << "the notes line has no link";
    EXPECT_EQ(label_of("progress-toggle-3"), "Show them");
    EXPECT_FALSE(shows("build-setting-changes"));

    ASSERT_TRUE(driver->press("progress-toggle-3"));
    // Opening is remembered on the board under the task's id, and the same button then offers to
    // hide them.
    EXPECT_TRUE(state().inspector_panel.settings_open.contains(t.id));
    EXPECT_EQ(label_of("progress-toggle-3"), "Hide them");
    // The groups as the setting changes draw them: the marked change under its group, still to apply.
    auto groups = driver->texts("build-setting-changes");
    ASSERT_TRUE(groups);
    auto has = [&](std::string_view s) { return std::ranges::find(*groups, s) != groups->end(); };
    EXPECT_TRUE(has("Use the staging API")) << ::testing::PrintToString(*groups);
    EXPECT_TRUE(has("to apply")) << ::testing::PrintToString(*groups);
    ASSERT_TRUE(driver->press("progress-toggle-3"));
    EXPECT_FALSE(shows("build-setting-changes"));

    // Set to another lens first, so that finding Steps afterwards proves that the link changed it.
    state().round_lenses[t.id] = Lens::Code;
    ASSERT_TRUE(driver->press("progress-opens-1"));
    EXPECT_EQ(state().round_lenses[t.id], Lens::Steps);

    // Retry clears the failure through the engine.
    ASSERT_TRUE(driver->press("progress-opens-0"));
    // The retry goes through the engine and shows only in a later load, hence the reloading.
    // Having no agent and having one in another state both count, as the test only needs the
    // failure to be gone.
    ASSERT_TRUE(reload_until([](Board& b) {
        return !b.snapshot->detail->agent ||
               !std::holds_alternative<models::AgentState::Failed>(b.snapshot->detail->agent->value);
    }));
    // Another line may have moved up to position 0 once the agent's line is gone, so the label is
    // compared instead of expecting no link.
    EXPECT_NE(label_of("progress-opens-0"), "Retry");
}

// A frame builds the build panel again only when what it shows changed (the detail loaded again, the
// board busy, the setting changes opened, the changed files loaded, a file read), and what the window
// paints then is what the panel built afresh paints. With a question open it is built every frame.
TEST_F(BuildProgress, ThePanelIsBuiltAgainOnlyWhenWhatItShowsChanged) {
    auto t =
        with_a_marked_setting(second_round(in_stage(save_task(project, "Add a cart"), TaskStage::Building)));
    save(t);
    show(t);
    ASSERT_TRUE(shows("progress"));
    // The counter lives in the kept panel itself. Dropping that panel starts the count again, so a
    // value is only worth comparing with one read since the last drop.
    auto built = [&] { return progress::panels_built(state().inspector_panel.kept_progress.get()); };
    auto redraw = [&] { return builds_in_a_frame(built); };
    // The panel as painted (the window is at scale 1).
    auto painted = [&] {
        // Cuts the panel out of the whole window, rounding its box outwards to whole pixels. If
        // the panel isn't there, the failure is recorded and an empty image comes back.
        const QImage frame = driver->render().qimage();
        auto box = driver->window().bounds_of("progress");
        EXPECT_TRUE(box);
        return box ? frame.copy(QRectF(box->origin.x, box->origin.y, box->size.width, box->size.height)
                                    .toAlignedRect())
                   : QImage();
    };
    // The order matters: the kept panel is painted first, then a frame with no change must build
    // nothing, and only then is the panel dropped and built anew. Painting after the drop would
    // compare the new panel with itself. The count of 1 is that of the new panel.
    auto expect_same_as_built_afresh = [&](std::string_view what) {
        SCOPED_TRACE(what);
        const QImage kept = painted();
        EXPECT_EQ(redraw(), 0u) << "nothing changed since";
        state().inspector_panel.kept_progress = nullptr;
        driver->window().refresh();
        driver->settle();
        EXPECT_EQ(built(), 1u);
        EXPECT_TRUE(kept == painted()) << "the kept panel drew another frame than one built afresh";
    };
    // The paths depend only on the count, so files(2, 5) and files(2, 7) differ in nothing but the
    // added lines. A panel that compared just the number of files or their paths would keep a
    // stale total.
    auto files = [](int count, int added) {
        std::vector<tolvane::diff::FileDiff> out;
        for (int i = 0; i < count; ++i) {
            tolvane::diff::FileDiff f;
            f.path = fmt::format("src/{}.ts", i);
            f.added = added;
            out.push_back(f);
        }
        return out;
    };
    // The notification is what makes the window draw again after the board is changed directly;
    // without it the frame would not follow the new state.
    auto change = [&](auto&& what) {
        with([&](Board& b, auto& cx) {
            what(b);
            cx.notify();
        });
    };

    expect_same_as_built_afresh("as opened");
    struct Case {
        std::string_view what;
        std::function<void()> change;
    };
    // The cases run in this order on one board and their effects add up: the setting changes stay
    // open throughout, and the file read at the end is one of those loaded before it.
    const std::vector<Case> cases{
        {"the setting changes opened", [&] { ASSERT_TRUE(driver->press("progress-toggle-3")); }},
        {"the board busy", [&] { change([](Board& b) { b.busy = "Saving…"; }); }},
        {"the board no longer busy", [&] { change([](Board& b) { b.busy.reset(); }); }},
        {"the changed files loaded",
         [&] { change([&](Board& b) { b.changes = std::make_pair(t.id, Board::Changes{files(2, 5)}); }); }},
        {"other files, as many",
         [&] { change([&](Board& b) { b.changes = std::make_pair(t.id, Board::Changes{files(2, 7)}); }); }},
        {"a file read", [&] { change([&](Board& b) {
                                  b.files_read.insert({t.id, "src/0.ts"});
                              }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to be read in each turn, since the comparison that ended the previous one dropped
        // the panel and its counter.
        const auto before = built();
        c.change();
        driver->settle();
        EXPECT_EQ(built() - before, 1u);
        expect_same_as_built_afresh(c.what);
    }

    // Each load of the detail builds it again.
    const auto before = built();
    // The cases above changed only the board's own state, so saving this local copy undoes nothing
    // in the store.
    t.agent_failure.reset();
    save(t);
    ASSERT_TRUE(reload_until([](Board& b) {
        const auto& agent = b.snapshot->detail->agent;
        return !agent || !std::holds_alternative<models::AgentState::Failed>(agent->value);
    }));
    // At least one and not exactly one, because the wait may load the detail several times and
    // each load builds the panel again.
    EXPECT_GE(built() - before, 1u);
    expect_same_as_built_afresh("the detail loaded again");

    // An open question's card is drawn from the board's own state: the panel is built every frame.
    t.questions.push_back(models::AgentQuestion{
        .stage = TaskStage::Building, .question = "Which port?", .asked_at = now_utc()});
    save(t);
    ASSERT_TRUE(reload_until([](Board& b) { return !b.snapshot->detail->questions.empty(); }));
    ASSERT_TRUE(shows("progress"));
    // The same measure gave 0 in the comparisons above, when no question was open and nothing had
    // changed.
    EXPECT_EQ(redraw(), 1u) << "with a question open";
}

TEST_F(BuildProgress, AFailedSetupShowsItsOutputAndRunsAgainUnlessBusy) {
    auto t = second_round(in_stage(save_task(project, "Add a cart"), TaskStage::Building));
    // Takes away the agent's failure that second_round sets, so that the failed setup is the only
    // failure on the panel.
    t.agent_failure.reset();
    t.setup =
        models::SetupState{models::SetupFailed{{"npm", {"ci"}}, now_utc(), "npm ERR! one\nnpm ERR! two"}};
    save(t);
    show(t);
    ASSERT_TRUE(shows("setup-output"));
    EXPECT_EQ(label_of("rerun-setup"), "Run the setup again");
    with([](Board& b, auto& cx) {
        b.busy = "Saving…";
        cx.notify();
    });
    driver->settle();
    // The press must still find the button, so being busy doesn't take it off the panel. The
    // unchanged text then shows that the press put no work of its own in its place.
    ASSERT_TRUE(driver->press("rerun-setup"));
    EXPECT_EQ(state().busy, "Saving…") << "nothing started while busy";
}

}  // namespace
}  // namespace board_test
