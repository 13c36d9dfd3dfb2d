// The task inspector over a real engine and a temporary data directory: a task in each stage with the
// records that make each piece show, pressed by id through the test driver; and the view state, the
// agent line and the other words the panel derives, as tables of cases.

#include "task_panel/panel.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "board/board_fixture.hpp"
#include "board/panel_actions.hpp"
#include "models/check_result.hpp"
#include "panel_blocks/blocks.hpp"
#include "task_panel/chapters.hpp"
#include "task_panel/document.hpp"
#include "task_panel/header.hpp"
#include "task_panel/merge_tab.hpp"
#include "task_panel/status.hpp"
#include "task_panel/tabs.hpp"
#include "walk/walk.hpp"
#include "widgets/widgets.hpp"

namespace board_test {
namespace {

namespace models = tolvane::models;
namespace task_panel = tolvane_board::task_panel;
namespace snapshot = tolvane_board::snapshot;
using snapshot::Chapter;
using tolvane_board::ui::Context;

// Each test here saves its tasks through the base fixture, puts one in the panel with show(),
// presses boxes by id and reads the outcome from state(). What a press changes on the board itself
// can be checked at once; what goes through the engine is awaited with reload_until(). The pure
// functions are tested apart, with plain TEST and a hand-made TaskDetail.
class Inspector : public BoardFixture {
  protected:
    Project project;

    // The base goes first, as the project is saved through it. The keys are bound here because
    // several tests press escape or enter.
    void SetUp() override {
        BoardFixture::SetUp();
        tolvane_board::board::bind_keys();
        project = save_project("shop");
    }

    // Lets f change the board inside an update, with the context it needs for notify() and
    // reload(). It doesn't draw or settle, so a test that goes on to look at boxes settles the
    // driver itself.
    template <class F>
    void with(F f) {
        board->update([&](Board& b, Context<Board>& cx) { f(b, cx); });
    }

    // Opens the board on the task and waits for its detail.
    const snapshot::TaskDetail& show(const Task& t) {
        // The board is opened once and reused, so a test may show a second task on the same board.
        // A test that wants a fresh board resets `board` first.
        if (!board) open();
        auto& b = state();
        // The first snapshot must be there before the wait below, which follows b.snapshot without
        // checking it.
        EXPECT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        with([&](Board& b, auto& cx) { b.select_task(t.id, cx); });
        // Compares the id as well, since a task shown earlier may still have its detail in the
        // snapshot while the new one loads.
        EXPECT_TRUE(tick_until([&] { return b.snapshot->detail && b.snapshot->detail->id == t.id; }));
        driver->settle();
        // The reference leads into the snapshot the board holds now and lasts no longer than that
        // snapshot. To keep the detail across a reload, copy it.
        return *b.snapshot->detail;
    }

    // A task being built whose review check found `findings`, shown on the Code lens.
    Task show_findings(std::vector<models::Finding> findings) {
        auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Building);
        auto review = models::CheckDefinition::make("review", models::CheckKind(models::CheckKind::Review{}));
        t.checks.push_back(review);
        // The result is filed under the definition's id, which ties it to the check added above.
        // It is Passed even though it carries findings: findings alone don't make a check fail.
        t.check_results[review.id] = models::CheckResult::Passed{now_utc(), {}, "", std::move(findings)};
        save(t);
        show(t);
        with([&](Board& b, auto& cx) {
            // The lens is kept per task, so it is set under this task's id. Setting it draws
            // nothing by itself, hence the notify and the settle that follow.
            b.round_lenses[t.id] = tolvane_board::board::Lens::Code;
            cx.notify();
        });
        driver->settle();
        return t;
    }

    // Reloads and waits until `done` holds of the board.
    template <class F>
    bool reload_until(F done) {
        // The reload is asked for on every turn rather than once, because an action's write may
        // land after an earlier reload has read the store. `done` may therefore run many times and
        // should only look.
        return tick_until([&] {
            with([](Board& b, auto& cx) { b.reload(cx); });
            driver->settle();
            return done(state());
        });
    }

    // Returns a changed copy and saves nothing: the caller must save it. The history entry is
    // pushed before the stage is overwritten, as it records the stage being left. A Backlog task
    // sent to Building gets {Backlog, Building, now}. Nested calls give a task the whole path it
    // took.
    Task in_stage(Task t, TaskStage stage) {
        t.stage_history.push_back({t.stage, stage, now_utc()});
        t.stage = stage;
        return t;
    }

    // Marks the first `done` steps as finished: plan_of(2, 1) gives "Step 1" done and "Step 2"
    // not. A `done` above `steps` just marks them all. The plan is neither proposed nor approved;
    // a test that needs either sets the time itself.
    static models::Plan plan_of(std::size_t steps, std::size_t done = 0) {
        std::vector<models::PlanEntry> entries;
        for (std::size_t i = 0; i < steps; ++i) {
            auto e = models::PlanEntry::detailed_step(fmt::format("Step {}", i + 1), "Do it");
            if (i < done) e.step()->status = models::ItemStatus::Done;
            entries.push_back(std::move(e));
        }
        return models::Plan::with_entries("A cart", std::move(entries));
    }

    // Empty when the driver has no node for the id. A box can be on screen and still have none, as
    // the tab already shown does, so the tests read an empty label as "not pressable" and use
    // shows() to ask whether the box is there.
    std::optional<std::string> label_of(std::string_view id) {
        auto node = driver->node(id);
        if (!node) return std::nullopt;
        return node->label;
    }
    // Goes by the bounds the window has for the id, so boxes that can't be pressed count too.
    bool shows(std::string_view id) { return driver->window().bounds_of(id).has_value(); }
};

// ---- The view state ----

TEST(InspectorView, WidthDecidesTheLayoutAndTheDocumentWidth) {
    // The document is 60 px narrower than the panel and never wider than 640: 400 gives 340, 660
    // gives 600, and 1055 would give 995 but stops at 640. The first two cases stand on either
    // side of the wide layout's limit.
    struct Case {
        float width;
        bool wide;
        float document;
    } cases[] = {
        {1056, true, 640}, {1055, false, 640}, {400, false, 340}, {1200, true, 640}, {660, false, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(task_panel::is_wide(c.width), c.wide);
        EXPECT_FLOAT_EQ(task_panel::document_width(c.width), c.document);
    }
}

TEST(InspectorView, ATabChoiceLapsesWhenTheStageChapterChangesAndAnEarlierRoundMustBeSmaller) {
    snapshot::TaskDetail d;
    d.stage = TaskStage::Building;
    // Merge is left out on purpose of the cases below: a choice of it must fall back to the
    // stage's own chapter.
    d.chapters = {
        {Chapter::Task, ""}, {Chapter::Plan, ""}, {Chapter::Build, "2 of 3 steps", std::nullopt, true}};
    d.build_rounds.current = 3;
    d.takes_feedback = true;
    // `chosen` pairs the chapter picked with the stage chapter at the time of the pick. The pick
    // holds only while the second still equals the stage chapter, here Build, so {Plan, Build}
    // shows Plan and {Plan, Plan} lapses. With round 3 current, 2 is shown as an earlier round, 3
    // is simply the current one, and 7 comes back as 3.
    struct Case {
        const char* name;
        std::optional<std::pair<Chapter, Chapter>> chosen;
        std::optional<std::uint64_t> round;
        Chapter shown;
        std::uint64_t shown_round;
        bool earlier;
    } cases[] = {
        {"no choice", std::nullopt, std::nullopt, Chapter::Build, 3, false},
        {"chosen in this stage", std::make_pair(Chapter::Plan, Chapter::Build), 2, Chapter::Plan, 2, true},
        {"chosen in another stage", std::make_pair(Chapter::Plan, Chapter::Plan), 3, Chapter::Build, 3,
         false},
        {"a chapter it doesn't offer", std::make_pair(Chapter::Merge, Chapter::Build), 7, Chapter::Build, 3,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = task_panel::view_state(d, {c.chosen, c.round, false, 800, std::nullopt});
        EXPECT_EQ(s.stage_chapter, Chapter::Build);
        EXPECT_EQ(s.shown_chapter, c.shown);
        EXPECT_EQ(s.shown_round, c.shown_round);
        EXPECT_EQ(s.earlier_round, c.earlier);
    }
    // Without chapters the stage chapter is Task and nothing is shown under the tabs.
    snapshot::TaskDetail bare;
    // A default view on a detail without chapters must still give a usable state, so
    // has_shown_chapter has to be asked before shown_chapter is relied on.
    auto s = task_panel::view_state(bare, {});
    EXPECT_EQ(s.stage_chapter, Chapter::Task);
    EXPECT_FALSE(s.has_shown_chapter);
}

TEST(InspectorView, HeadsAndRoundBarsFollowTheChapter) {
    snapshot::TaskDetail d;
    d.stage = TaskStage::Building;
    d.chapters = {
        {Chapter::Task, "Asked"}, {Chapter::Plan, "Approved · 3 steps"}, {Chapter::Build, "1 of 3 steps"}};
    d.build_rounds.current = 1;
    task_panel::ViewState s;
    s.shown_chapter = Chapter::Build;
    // In round 1 with nothing handed over there is no round bar. Either a hand-over or a second
    // round brings it, and the steps below try each without the other.
    EXPECT_FALSE(task_panel::round_bar_mode(d, s));
    EXPECT_EQ(task_panel::chapter_heading(d, Chapter::Build), "1 of 3 steps");
    d.worktree = snapshot::WorktreeView{"/w", "tolvane/3f2a9c10", "main 01234567"};
    // The branch goes before the heading in the Build chapter only, and only once there is a
    // worktree; the Task heading stays as it was.
    EXPECT_EQ(task_panel::chapter_heading(d, Chapter::Build), "tolvane/3f2a9c10 · 1 of 3 steps");
    EXPECT_EQ(task_panel::chapter_heading(d, Chapter::Task), "Asked");
    d.build_rounds.handovers.push_back({});
    EXPECT_TRUE(task_panel::round_bar_mode(d, s)) << "a handover in round 1";
    d.build_rounds.handovers.clear();
    d.build_rounds.current = 2;
    EXPECT_TRUE(task_panel::round_bar_mode(d, s));
    // Round 2 is still current here, so it is the chapter alone that takes the bar away.
    s.shown_chapter = Chapter::Merge;
    EXPECT_FALSE(task_panel::round_bar_mode(d, s));
}

TEST(InspectorView, TheWaitChoosesTheHint) {
    EXPECT_EQ(task_panel::waiting_hint(tolvane_board::queue::WaitKind::Plan), 0);
    EXPECT_EQ(task_panel::waiting_hint(tolvane_board::queue::WaitKind::Merge), 1);
    EXPECT_EQ(task_panel::waiting_hint(tolvane_board::queue::WaitKind::Decision), 2);
    // Triage and no wait at all share the last hint, so 3 also serves as the fallback.
    EXPECT_EQ(task_panel::waiting_hint(tolvane_board::queue::WaitKind::Triage), 3);
    EXPECT_EQ(task_panel::waiting_hint(std::nullopt), 3);
}

// ---- The agent line ----

TEST(InspectorAgentLine, SaysWhatTheAgentSideDoes) {
    // One moment serves both as the base of the start times and as the "now" given to
    // agent_line_text, so the durations come out exact: a start 59 seconds before it is always
    // "under a minute".
    auto at = now_utc();
    using S = models::AgentState;
    snapshot::TaskDetail base;
    base.main_branch = "main";
    // The three flags switch on the sample values set in the loop below. An empty `first` means
    // that no line is shown at all; an empty `second` means a line without its second part.
    struct Case {
        const char* name;
        std::optional<S> agent;
        bool waits, conflict, slot;
        std::optional<std::string> unavailable;
        std::chrono::seconds running_for;
        std::optional<std::string> first, second;
    } cases[] = {
        {"nothing due", std::nullopt, false, false, false, {}, {}, std::nullopt, std::nullopt},
        {"nothing due, waits",
         std::nullopt,
         true,
         false,
         false,
         {},
         {},
         "Waiting on Pay, Ship",
         std::nullopt},
        {"queued, agents can't run",
         S{S::Queued{models::JobKind::Plan}},
         false,
         true,
         true,
         "no login",
         {},
         "Queued",
         "The agents can't run: no login"},
        {"queued, conflict",
         S{S::Queued{models::JobKind::Build}},
         false,
         true,
         true,
         {},
         {},
         "Queued",
         "Conflicts with main in a.txt, b.txt"},
        {"queued, slot",
         S{S::Queued{models::JobKind::Build}},
         false,
         false,
         true,
         {},
         {},
         "Queued",
         "Waiting for a free slot: 2 running, at most 2 at once"},
        {"waiting, no list",
         S{S::Waiting{models::JobKind::Build}},
         false,
         false,
         false,
         {},
         {},
         "Waiting on another task",
         std::nullopt},
        {"building",
         S{S::Running{at - std::chrono::minutes(12), models::JobKind::Build}},
         false,
         false,
         false,
         {},
         {},
         "Building · 12m",
         "Step 2: Add the button"},
        {"an hour",
         S{S::Running{at - std::chrono::hours(1), models::JobKind::Plan}},
         false,
         false,
         false,
         {},
         {},
         "Planning · 1h 0m",
         "Step 2: Add the button"},
        {"under a minute",
         S{S::Running{at - std::chrono::seconds(59), models::JobKind::Triage}},
         false,
         false,
         false,
         {},
         {},
         "Triaging · under a minute",
         std::nullopt},
        {"resolving",
         S{S::Running{at, models::JobKind::Build}},
         false,
         true,
         false,
         {},
         {},
         "Resolving conflicts · under a minute",
         "Conflicts with main in a.txt, b.txt"},
        {"resolve job without conflict",
         S{S::Running{at, models::JobKind::Resolve}},
         false,
         false,
         false,
         {},
         {},
         "Seeing to the merge · under a minute",
         std::nullopt},
        {"asking", S{S::Asking{"Which?"}}, true, false, false, {}, {}, std::nullopt, std::nullopt},
        {"stuck, every line of its message shown and the protocol's data reworded",
         S{S::Failed{{TaskStage::Building,
                      "it broke\n`make` said: Internal error: {\n  \"details\": \"boom\"\n}", at}}},
         false,
         false,
         false,
         {},
         {},
         "Stuck",
         "it broke\n`make` said: Internal error: boom"},
        {"not merged",
         S{S::Failed{{TaskStage::Merging, "checks failed", at}}},
         false,
         false,
         false,
         {},
         {},
         "Not merged",
         "checks failed"},
    };
    // The queued cases fix which reason wins when several hold. With no login, a conflict and a
    // full slot together, the login is told; with a conflict and a full slot, the conflict; the
    // slot only when it stands alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that one case's conflict or slot doesn't leak into the
        // next.
        auto d = base;
        d.agent = c.agent;
        if (c.waits) d.waits_on = {{"Pay", {}}, {"Ship", {}}};
        if (c.conflict) d.conflict_files = std::vector<std::string>{"a.txt", "b.txt"};
        if (c.slot) d.waiting_for_slot = "2 running, at most 2 at once";
        // Set in every case, to show who ignores it: the Build and Plan runs name the next step,
        // the triage run does not, and a conflict takes its place.
        d.next_item = "Step 2: Add the button";
        auto line = task_panel::status::agent_line_text(d, c.unavailable, at);
        // Must come before the texts are compared: past it, line and c.first are either both there
        // or both empty, and the empty pair is skipped by the `continue`.
        ASSERT_EQ(line.has_value(), c.first.has_value());
        if (!line) continue;
        EXPECT_EQ(line->first, *c.first);
        EXPECT_EQ(line->second, c.second);
    }
}

TEST(InspectorWorkLine, CountsCommentsAndTellsTheTime) {
    // The noun follows the total and not the count done, so "0 of 1" takes the singular.
    EXPECT_EQ(task_panel::work_count(0, 1), "0 of 1 comment");
    EXPECT_EQ(task_panel::work_count(2, 3), "2 of 3 comments");
    snapshot::TaskDetail d;
    d.stage = TaskStage::Planning;
    task_panel::ViewState s;
    s.shown_chapter = s.stage_chapter = Chapter::Plan;
    auto at = now_utc();
    EXPECT_FALSE(task_panel::work_line_of(d, s, at)) << "no feedback and no agent";
    d.agent =
        models::AgentState{models::AgentState::Running{at - std::chrono::minutes(3), models::JobKind::Plan}};
    auto line = task_panel::work_line_of(d, s, at);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->label, "Planning");
    EXPECT_EQ(line->activity, "The agent is at work");
    EXPECT_EQ(line->elapsed, "3m");
    // The agent's state is unchanged from the lines above; the round's progress alone turns
    // "Planning" into "Addressing feedback".
    d.round_progress = std::make_pair(1, 2);
    line = task_panel::work_line_of(d, s, at);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->label, "Addressing feedback");
    // The start lies three minutes after `at`, so no elapsed time can be worked out. The line then
    // reads as queued although the state is Running.
    d.agent =
        models::AgentState{models::AgentState::Running{at + std::chrono::minutes(3), models::JobKind::Plan}};
    EXPECT_EQ(task_panel::work_line_of(d, s, at)->activity, "Queued: the agent will pick it up")
        << "a start that can't be told yet";
    s.shown_chapter = Chapter::Task;
    EXPECT_FALSE(task_panel::work_line_of(d, s, at)) << "only in the stage's chapter";
    // With a work line the agent line shows only for the states that add to it.
    s.shown_chapter = Chapter::Plan;
    // In the calls below the third argument says whether a work line is shown and the last whether
    // the agent is retrying. Beside a work line a plain run adds nothing, while a retry or a
    // conflict does.
    d.agent = models::AgentState{models::AgentState::Running{at, models::JobKind::Plan}};
    EXPECT_FALSE(task_panel::agent_line_shown(d, s, true, false, false));
    EXPECT_TRUE(task_panel::agent_line_shown(d, s, true, false, true)) << "retrying beside the work line";
    d.conflict_files = std::vector<std::string>{"a"};
    EXPECT_TRUE(task_panel::agent_line_shown(d, s, true, false, false));
    // The conflict set above is still there, so this also shows that in Build, without a work
    // line, a conflict doesn't bring the agent line for a running agent; a retry does.
    s.shown_chapter = s.stage_chapter = Chapter::Build;
    EXPECT_FALSE(task_panel::agent_line_shown(d, s, false, false, false)) << "running in Build";
    EXPECT_TRUE(task_panel::agent_line_shown(d, s, false, false, true)) << "retrying in Build";
    s.shown_chapter = Chapter::Plan;
    EXPECT_FALSE(task_panel::agent_line_shown(d, s, true, false, true)) << "only in the stage's chapter";
    s.shown_chapter = s.stage_chapter = Chapter::Plan;
    d.agent = models::AgentState{models::AgentState::Queued{models::JobKind::Plan}};
    // The conflict is cleared so that only the retry flag could bring the line here, and for a
    // queued agent it must not.
    d.conflict_files.reset();
    EXPECT_FALSE(task_panel::agent_line_shown(d, s, true, false, true))
        << "a queued agent has no connections";
}

// ---- The panel, the header and the menu ----

TEST_F(Inspector, ABacklogTaskShowsTheFrameAndClosing) {
    auto t = save_task(project, "Add a cart");
    show(t);
    for (auto id : {"inspector", "inspector-header", "facts", "document", "stage-tabs", "chapter-body"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(shows(id));
    }
    EXPECT_EQ(label_of("title"), "Title");
    EXPECT_EQ(label_of("description"), "Description");
    EXPECT_TRUE(label_of("facts-priority"));
    // The three tabs stand for three cases: the tab already shown, one not offered, and one that
    // can be seen. Only the last is asked through shows(), since it needs bounds and not a label.
    EXPECT_EQ(label_of("stage-tab-task"), std::nullopt) << "the shown tab isn't pressable";
    EXPECT_EQ(label_of("stage-tab-plan"), std::nullopt) << "a chapter it doesn't offer";
    EXPECT_TRUE(shows("stage-tab-merge"));
    // No attachments, and Backlog takes them: the section with its drop hint and its attach button.
    EXPECT_EQ(label_of("attach-files"), "Attach files");
    // The default window is narrow for the panel beside the rail.
    EXPECT_FALSE(shows("margin-column"));
    ASSERT_TRUE(driver->press("close-inspector"));
    EXPECT_FALSE(state().selected_task.has_value());
    EXPECT_FALSE(shows("inspector"));
}

TEST_F(Inspector, TheMenuArmsCancelAndForgetsItWhenClosed) {
    auto t = save_task(project, "Add a cart");
    show(t);
    ASSERT_TRUE(driver->press("inspector-menu"));
    EXPECT_TRUE(state().menu_open);
    ASSERT_TRUE(label_of("menu-Cancel"));
    EXPECT_EQ(*label_of("menu-Cancel"), "Cancel task");
    ASSERT_TRUE(driver->press("menu-Cancel"));
    EXPECT_TRUE(state().menu_open) << "the first press keeps the menu open";
    EXPECT_EQ(label_of("menu-Cancel"), "Click again to cancel");
    // The menu button toggles: this press closes the menu and with it drops the armed cancel. If
    // it stayed armed, one press in a menu opened later would cancel the task.
    ASSERT_TRUE(driver->press("inspector-menu"));
    EXPECT_FALSE(state().menu_open);
    ASSERT_TRUE(driver->press("inspector-menu"));
    EXPECT_EQ(label_of("menu-Cancel"), "Cancel task") << "closing the menu forgot the confirmation";
    ASSERT_TRUE(driver->press("menu-Cancel"));
    ASSERT_TRUE(driver->press("menu-Cancel"));
    // The second press hands the cancel to the engine, so the new stage is awaited through reloads
    // instead of being read at once.
    ASSERT_TRUE(reload_until(
        [&](Board& b) { return b.snapshot->detail && b.snapshot->detail->stage == TaskStage::Cancelled; }));
    EXPECT_EQ(task_panel::status_word(*state().snapshot->detail), "Cancelled");
    // A cancelled task's one action is the menu's move back.
    ASSERT_TRUE(driver->press("inspector-menu"));
    EXPECT_EQ(label_of("menu-Move(Backlog)"), "Restore to Backlog");
    ASSERT_TRUE(driver->press("menu-Move(Backlog)"));
    ASSERT_TRUE(reload_until(
        [&](Board& b) { return b.snapshot->detail && b.snapshot->detail->stage == TaskStage::Backlog; }));
}

TEST_F(Inspector, MenuEntriesFollowTheActionsAndTheConversations) {
    auto t = save_task(project, "Add a cart");
    const auto& d = show(t);
    auto ids = [](const std::vector<task_panel::MenuEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.id);
        return out;
    };
    // Works the entries out from the board's state without opening the menu, so the changes to
    // `busy` and `activity` below need no frame.
    auto entries = task_panel::menu_entries(tolvane_board::board::panel_shown(state(), d), d);
    EXPECT_EQ(ids(entries), std::vector<std::string>{"menu-Cancel"});
    // Busy: every action entry is dimmed, but conversations still open.
    auto& b = state();
    b.busy = "Saving…";
    // Seven conversations, of which the menu lists five: with the one action that makes six
    // entries, numbered menu-run-0 to menu-run-4 after the action. The last of them therefore
    // stands at index 5.
    std::vector<tolvane::agent::transcript::Run> runs(7);
    b.activity = std::make_pair(d.id, runs);
    entries = task_panel::menu_entries(tolvane_board::board::panel_shown(b, d), d);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_EQ(entries[5].id, "menu-run-4");
    EXPECT_TRUE(entries[5].enabled);
    b.busy.reset();
    b.activity.reset();
    // A copy of the detail changed by hand, with nothing stored. The stage is Cancelled, yet with
    // `starts` set to the first tasks the word is "Applied": the status word must look at `starts`
    // before it settles for the stage.
    auto done = d;
    done.stage = TaskStage::Cancelled;
    done.starts = models::Starting::FirstTasks;
    done.actions.clear();
    EXPECT_EQ(task_panel::status_word(done), "Applied");
    EXPECT_TRUE(task_panel::menu_entries(tolvane_board::board::panel_shown(b, done), done).empty())
        << "reads \"Nothing else to do here\"";
}

// ---- Facts ----

TEST_F(Inspector, ThePriorityChooserClosesOnAPressAndSetsThePriority) {
    auto t = save_task(project, "Add a cart");
    show(t);
    EXPECT_FALSE(shows("priority-chooser"));
    ASSERT_TRUE(driver->press("facts-priority"));
    ASSERT_EQ(label_of("priority-High"), "High");
    ASSERT_TRUE(driver->press("priority-High"));
    // The chooser closes with the press itself, on the board's own state. The new priority has to
    // go through the engine, so it is awaited below.
    EXPECT_FALSE(state().priority_menu_open);
    ASSERT_TRUE(
        reload_until([](Board& b) { return b.snapshot->detail->priority == models::Priority::High; }));
    // Esc closes it too.
    ASSERT_TRUE(driver->press("facts-priority"));
    ASSERT_TRUE(driver->key("escape"));
    EXPECT_FALSE(state().priority_menu_open);
}

TEST_F(Inspector, CountedFactsFollowTheRecords) {
    // Three tasks in Backlog, Done and Cancelled will depend on the one shown, and the fact below
    // counts two. The count is not simply the number of dependents.
    auto other = save_task(project, "Checkout");
    auto done = in_stage(save_task(project, "Old"), TaskStage::Done);
    save(done);
    auto cancelled = in_stage(save_task(project, "Dropped"), TaskStage::Cancelled);
    auto t = save_task(project, "Add a cart");
    // The dependents can only be completed now, as they need the id of a task made after them.
    // Hence each is saved again.
    other.dependencies = {t.id};
    save(other);
    done.dependencies = {t.id};
    save(done);
    cancelled.dependencies = {t.id};
    save(cancelled);
    t.needs_designs = true;
    t.estimate = models::Size::TooBig;
    save(t);
    ASSERT_TRUE(engine->attach(project.id, t.id, "mock.png", "png", now_utc()).has_value());
    const auto& d = show(t);
    auto facts = task_panel::document::counted_facts(d, nullptr);
    std::vector<std::pair<std::string, std::string>> seen;
    // A fact without an id or a tooltip shows up as an empty string, so it would fail the
    // comparison below instead of being passed over.
    for (const auto& f : facts) seen.emplace_back(f.id.value_or(""), f.tooltip.value_or(""));
    // The order counts too. The size isn't among these facts though the task has an estimate: it
    // has a box of its own, facts-size, checked further down.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"facts-files", "1 file attached"},
                        {"facts-designs", "Its plan will draw the screens it changes"},
                        {"facts-unblocks", "2 tasks are waiting on it"},
                    }));
    // The second argument says whether the size comes from the plan's steps. An estimate of TooBig
    // gets advice in place of the usual description.
    EXPECT_EQ(tolvane_board::widgets::size_tooltip(models::Size::TooBig, false),
              "Too big for one task: split it");
    EXPECT_EQ(tolvane_board::widgets::size_tooltip(models::Size::Small, true),
              "A small task, by its plan's steps");
    EXPECT_TRUE(shows("facts-size"));
    // The relations: the dependents' titles select their tasks.
    std::optional<std::string> checkout;
    // The test doesn't count on the order of the dependents: it tries an index for each of the
    // three and finds the link by its label.
    for (int i = 0; i < 3; ++i)
        if (label_of(fmt::format("unblocks-{}", i)) == "Checkout") checkout = fmt::format("unblocks-{}", i);
    ASSERT_TRUE(checkout) << "the dependents' titles are links";
    EXPECT_FALSE(shows("waits-on-0"));
    // Files: one row with its open link and, on a Backlog task, its remove button.
    EXPECT_EQ(label_of("open-file-0"), "mock.png");
    EXPECT_EQ(label_of("remove-file-0"), "Remove mock.png");
    ASSERT_TRUE(driver->press("remove-file-0"));
    ASSERT_TRUE(reload_until([](Board& b) { return b.snapshot->detail->attachments.empty(); }));
    // Pressed last, because it moves the panel on to the other task and the checks above need this
    // one shown.
    ASSERT_TRUE(driver->press(*checkout));
    EXPECT_EQ(state().selected_task, other.id);
}

TEST_F(Inspector, OpenDecisionsCountOnlyInPlanningAndChecksNeedAWorktree) {
    auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Planning);
    auto plan = plan_of(3);
    plan.decisions.push_back(*models::Decision::make("Which?", {{"A", ""}, {"B", ""}}, 1));
    t.plan = plan;
    auto review =
        models::CheckDefinition::make("lint", models::CheckKind(models::CheckKind::Command{"true", {}}));
    // The variable is called `review`, but this is a command check named "lint". It has passed,
    // and the facts still leave it out while the task is planning without a worktree.
    t.checks.push_back(review);
    t.check_results[review.id] = models::CheckResult::Passed{now_utc(), {}, "", {}};
    save(t);
    const auto& d = show(t);
    auto texts = [](const std::vector<task_panel::document::Fact>& facts) {
        std::vector<std::string> out;
        for (const auto& f : facts) out.push_back(f.icon + " " + f.text);
        return out;
    };
    EXPECT_EQ(texts(task_panel::document::counted_facts(d, nullptr)),
              (std::vector<std::string>{"icons/list.svg 3", "icons/decide.svg 1"}));
    // The same detail moved on by hand to Building, with a worktree. The step count stays, the
    // open decision goes, and the passed check appears as 1/1.
    auto building = d;
    building.stage = TaskStage::Building;
    building.worktree = snapshot::WorktreeView{"/w", "b", "main 0"};
    EXPECT_EQ(texts(task_panel::document::counted_facts(building, nullptr)),
              (std::vector<std::string>{"icons/list.svg 3", "icons/shield.svg 1/1"}));
}

// ---- The action bar ----

TEST_F(Inspector, APlanWaitingForApprovalOffersApprovalAfterTheDecisionsNote) {
    auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Planning);
    auto plan = plan_of(2);
    // Proposed and not approved: this is what makes the plan wait for approval. The tests further
    // down set approved_at instead.
    plan.proposed_at = now_utc();
    plan.decisions.push_back(*models::Decision::make("Which?", {{"A", ""}, {"B", ""}}, 1));
    plan.decisions.push_back(*models::Decision::make("Where?", {{"Here", ""}, {"There", ""}}, 2));
    t.plan = plan;
    save(t);
    const auto& d = show(t);
    // The last argument is whether the board is busy: the call below repeats this one with true,
    // and every button must then be disabled. The note is left out of that check, as it isn't a
    // button.
    auto items = task_panel::document::bar_items(tolvane_board::board::panel_shown(state(), d), d, 0, false);
    std::vector<std::string> seen;
    for (const auto& i : items) seen.push_back(i.id + ":" + i.text);
    // A note has no id, so its entry begins with the colon. It comes first and counts both
    // undecided questions, and approval stays enabled as an offer after it.
    EXPECT_EQ(seen, (std::vector<std::string>{":2 take the agent's pick", "document-comment:Comment",
                                              "bar-ApproveAndBuild:Approve and build"}));
    items = task_panel::document::bar_items(tolvane_board::board::panel_shown(state(), d), d, 0, true);
    for (const auto& i : items)
        if (i.kind != task_panel::document::BarItem::Kind::Note) {
            EXPECT_FALSE(i.enabled) << i.id << " while busy";
        }
    // Through the panel: the Plan chapter in review, its lens switch and decision cards in the Decisions
    // lens.
    EXPECT_TRUE(shows("lens-switch"));
    EXPECT_TRUE(shows("round-row")) << "plan review heads with the round bar";
    ASSERT_TRUE(driver->press("document-comment"));
    ASSERT_TRUE(state().editing.has_value());
    EXPECT_TRUE(std::holds_alternative<tolvane_board::board::editing::Feedback>(*state().editing));
    EXPECT_TRUE(shows("feedback-dock"));
    EXPECT_FALSE(driver->node("document-comment")) << "writing a comment removes the button";
}

TEST_F(Inspector, ATriagedBacklogTaskSettlesItsChanges) {
    auto t = save_task(project, "Add a cart");
    t.triaged_at = now_utc();
    models::Suggestion s;
    // One proposed change, a higher priority, is enough to bring the discard and apply buttons.
    // With none left to settle the bar goes back to "Start planning", as the end of the test
    // shows.
    s.change = models::SuggestedChange{models::SuggestedChange::Update{.priority = models::Priority::High}};
    s.reason = "It blocks checkout";
    t.suggestions.push_back(s);
    save(t);
    const auto& d = show(t);
    auto items = task_panel::document::bar_items(tolvane_board::board::panel_shown(state(), d), d, 3, false);
    std::vector<std::string> seen;
    for (const auto& i : items) seen.push_back(i.id + ":" + i.text);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "document-comment:Comment", "bar-discard-all:Discard all changes",
                        "bar-apply-changes:Apply 1 change", "bar-plan-with:Apply changes & plan"}));
    EXPECT_EQ(task_panel::proposed_count_line(d), "1 to apply");
    ASSERT_TRUE(driver->press("bar-discard-all"));
    ASSERT_TRUE(reload_until([](Board& b) {
        const auto& s = b.snapshot->detail->suggestions;
        // A discarded suggestion stays in the list marked as declined, which is how the line below
        // can still count it. The wait therefore looks at the decision and not for an empty list.
        return !s.empty() && s[0].decision == snapshot::DECLINED;
    }));
    EXPECT_EQ(task_panel::proposed_count_line(*state().snapshot->detail), "0 to apply · 1 discarded");
    ASSERT_EQ(label_of("bar-start-planning"), "Start planning");
    ASSERT_TRUE(driver->press("bar-start-planning"));
    ASSERT_TRUE(reload_until([](Board& b) { return b.snapshot->detail->stage == TaskStage::Planning; }));
}

// ---- Build: steps, findings ----

TEST_F(Inspector, FinishedStepsFoldUntilOpened) {
    auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Building);
    // All five steps are done, which is what folds them: entry-0 isn't on screen until the heading
    // is pressed, and the next press folds them again.
    auto plan = plan_of(5, 5);
    plan.approved_at = now_utc();
    t.plan = plan;
    save(t);
    show(t);
    ASSERT_EQ(label_of("build-steps"), "Steps");
    EXPECT_FALSE(shows("entry-0"));
    ASSERT_TRUE(driver->press("build-steps"));
    EXPECT_TRUE(shows("entry-0"));
    ASSERT_TRUE(driver->press("build-steps"));
    EXPECT_FALSE(shows("entry-0"));
}

TEST_F(Inspector, FindingsOfferFixDismissAndUndo) {
    models::Finding high{"Off by one", "", models::Severity::High, true, "web/list.html", 42};
    // Only a title is given. The severity then reads as low and there is no file, so its meta line
    // is the single word "low", against "high · web/list.html:42" for the first finding.
    models::Finding low{"Name could be clearer"};
    models::Finding other{"Missing label", "", models::Severity::Medium, false, "web/form.html"};
    const auto t = show_findings({high, low, other});
    EXPECT_EQ(label_of("fix-high-review"), "Fix all high");
    EXPECT_EQ(label_of("fix-open-review"), "Fix all open");
    // A copy: the frames below may load a new snapshot in place of the one it came from.
    const auto d = *state().snapshot->detail;

    // The finding the review walk is on is marked; the others are not.
    with([&](Board& b, auto& cx) {
        b.current_things[t.id] = tolvane_board::walk::Thing::finding(d.checks[0].findings[1].finding);
        cx.notify();
    });
    driver->settle();
    (void)driver->render();
    // Reads the style as last painted, so a frame must be rendered after the mark is set or this
    // would still show the old one. An empty result means a row without a background.
    auto background = [&](std::string_view id) {
        auto* row = dynamic_cast<tolvane_board::ui::Div*>(driver->window().find(id));
        EXPECT_TRUE(row) << id;
        return row ? row->painted_style().background : std::nullopt;
    };
    EXPECT_EQ(background("finding-review-1"), std::optional(tolvane_board::panel_blocks::colour::HIGHLIGHT));
    EXPECT_FALSE(background("finding-review-0"));
    EXPECT_FALSE(background("finding-review-2"));

    EXPECT_EQ(task_panel::status::finding_meta(d.checks[0].findings[0]), "high · web/list.html:42");
    EXPECT_EQ(task_panel::status::finding_meta(d.checks[0].findings[1]), "low");
    // Puts the finding into the task's draft. It was the only high one, so the button for all high
    // findings goes with it.
    ASSERT_TRUE(driver->press("fix-review-0"));
    EXPECT_TRUE(state().drafts.contains(t.id));
    EXPECT_FALSE(driver->node("fix-review-0")) << "In draft is not pressable";
    EXPECT_FALSE(driver->node("fix-high-review")) << "no high finding is left open";
    ASSERT_TRUE(driver->press("fix-open-review"));
    // Three and not four: the first finding was already in the draft and isn't added again.
    EXPECT_EQ(state().drafts[t.id].size(), 3u);
    // press() gives false when there is nothing to press under the id, and that is how the test
    // sees that the button has gone.
    ASSERT_TRUE(driver->press("fix-open-review") == false) << "nothing open is left to fix";
    ASSERT_TRUE(driver->press("dismiss-review-1"));
    // Dismissing and undoing are stored, so each is awaited in a new snapshot, unlike the draft,
    // which is read from the board straight away.
    ASSERT_TRUE(reload_until([](Board& b) {
        return b.snapshot->detail->checks[0].findings[1].state == models::FindingState::Dismissed;
    }));
    EXPECT_EQ(task_panel::status::finding_meta(state().snapshot->detail->checks[0].findings[1]),
              "low · dismissed");
    ASSERT_EQ(label_of("restore-review-1"), "Undo");
    ASSERT_TRUE(driver->press("restore-review-1"));
    ASSERT_TRUE(reload_until([](Board& b) {
        return b.snapshot->detail->checks[0].findings[1].state == models::FindingState::Open;
    }));
}

// Still frames show the findings' rows built before; a row is built again when what it shows changes (the
// review walk, which starts on the first finding, moving to it or from it), and no other is.
TEST_F(Inspector, FindingRowsAreBuiltAgainOnlyWhenWhatTheyShowChanges) {
    std::vector<models::Finding> findings;
    for (int i = 0; i < 4; ++i) findings.push_back(models::Finding{fmt::format("Finding {}", i)});
    const auto t = show_findings(std::move(findings));
    ASSERT_TRUE(shows("finding-review-3"));
    // Must hold before the lambda below is called, as it follows the pointer.
    ASSERT_TRUE(state().inspector_panel.kept_findings);
    auto built = [&] { return task_panel::status::findings_built(*state().inspector_panel.kept_findings); };
    // Three frames, each asked for with notify(), so that the board really is drawn again. If the
    // rows weren't kept, the count of rows built would grow with every one of them.
    auto frames = [&] {
        for (int i = 0; i < 3; ++i) {
            with([](Board&, auto& cx) { cx.notify(); });
            driver->settle();
            (void)driver->render();
        }
    };
    auto marked = [&] {
        std::vector<std::size_t> rows;
        for (std::size_t i = 0; i < 4; ++i) {
            auto* row = dynamic_cast<tolvane_board::ui::Div*>(
                driver->window().find("finding-review-" + std::to_string(i)));
            EXPECT_TRUE(row) << i;
            if (row && row->painted_style().background == tolvane_board::panel_blocks::colour::HIGHLIGHT)
                rows.push_back(i);
        }
        return rows;
    };
    // Run before the count is taken, so that the first building of the rows and the walk's start
    // on the first finding are already behind it.
    frames();
    const std::uint64_t before = built();
    frames();
    EXPECT_EQ(built(), before) << "still frames build no row";
    EXPECT_EQ(marked(), std::vector<std::size_t>{0});

    // A copy, since the frames drawn by walk_to may put another snapshot in place of this one.
    const auto d = *state().snapshot->detail;
    auto walk_to = [&](std::size_t i) {
        with([&](Board& b, auto& cx) {
            b.current_things[t.id] = tolvane_board::walk::Thing::finding(d.checks[0].findings[i].finding);
            cx.notify();
        });
        frames();
    };
    walk_to(1);
    EXPECT_EQ(built(), before + 2) << "the row the walk left and the one it came to";
    EXPECT_EQ(marked(), std::vector<std::size_t>{1});
    walk_to(3);
    // Counted from the same start: two rows for the move from 0 to 1, two more for the move from 1
    // to 3. Row 2, which the walk jumps over, isn't built again.
    EXPECT_EQ(built(), before + 4);
    EXPECT_EQ(marked(), std::vector<std::size_t>{3});
}

// ---- Merge ----

TEST(InspectorMerge, StepLinesAndWhoBoxes) {
    tolvane_board::snapshot::MergeStep step;
    // The pair holds the line and the length of the reason at its start. "Not rebased:" is 12
    // characters, and the detail follows after a space. A step with neither gives an empty line
    // and 0.
    EXPECT_EQ(task_panel::merge_tab::step_line(step), (std::pair<std::string, std::size_t>{"", 0}));
    step.reason = "Not rebased:";
    EXPECT_EQ(task_panel::merge_tab::step_line(step),
              (std::pair<std::string, std::size_t>{"Not rebased:", 12}));
    step.detail = "conflicts in a.txt";
    EXPECT_EQ(task_panel::merge_tab::step_line(step).first, "Not rebased: conflicts in a.txt");
    namespace ms = tolvane_board::snapshot;
    auto agent = task_panel::merge_tab::who_text(ms::AgentLine{"It sees to it.", std::nullopt});
    EXPECT_FALSE(agent.label);
    EXPECT_EQ(agent.body, "It sees to it.");
    auto stopped = task_panel::merge_tab::who_text(ms::AgentLine{"It sees to it.", "The checks failed"});
    EXPECT_EQ(stopped.label, "What stopped it:");
    // The reason was given without a full stop; one is added so that it reads as a sentence before
    // the agent's own line.
    EXPECT_EQ(stopped.body, "The checks failed. It sees to it.");
    auto asked = task_panel::merge_tab::who_text(ms::WaitsForAnswer{});
    EXPECT_EQ(asked.body, "The merge agent has asked you something, and waits for your answer.");
    auto failed = task_panel::merge_tab::who_text(
        ms::AgentFailed{"the branch is gone\ngit said: fatal: no such ref: {\"message\": \"gone\"}"});
    EXPECT_EQ(failed.label, "Not merged:");
    // Only the data at the end is reworded, to its message; the lines before it and the line break
    // between them are kept.
    EXPECT_EQ(failed.body, "the branch is gone\ngit said: fatal: no such ref: gone");
    EXPECT_TRUE(failed.not_merged);
}

TEST_F(Inspector, TheMergeButtonTakesTwoPressesAndEscapeDisarmsIt) {
    auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Building);
    // The one step is done and the plan approved, so nothing stands in the way of the merge and
    // the button is Ready from the start.
    auto plan = plan_of(1, 1);
    plan.approved_at = now_utc();
    t.plan = plan;
    save(t);
    show(t);
    // The detail is looked up afresh each time: a press or a frame may load a new snapshot in its place.
    auto look = [&] {
        const auto& d = *state().snapshot->detail;
        return task_panel::status::merge_look(tolvane_board::board::panel_shown(state(), d), d);
    };
    // The Merge chapter's footer holds the button while the task builds.
    with([&](Board& b, auto& cx) {
        // The stage chapter is handed over with the choice because the choice holds only while the
        // task stays in that chapter.
        b.show_stage_tab(t.id, Chapter::Merge, task_panel::stage_chapter(*b.snapshot->detail), cx);
    });
    driver->settle();
    ASSERT_EQ(look(), task_panel::status::MergeLook::Ready);
    ASSERT_EQ(label_of("merge"), "Merge");
    EXPECT_TRUE(shows("merge-step-0"));
    ASSERT_TRUE(driver->press("merge"));
    EXPECT_EQ(look(), task_panel::status::MergeLook::Confirm);
    // The message is put together only when the assertion fails, so front() is never called on an
    // empty list.
    ASSERT_TRUE(state().notices.notices.empty()) << state().notices.notices.front().text;
    ASSERT_TRUE(driver->key("escape"));
    EXPECT_EQ(look(), task_panel::status::MergeLook::Ready);
}

// Past Planning the Plan chapter doesn't list the steps its tab counts: it says where they are, and takes
// the reader to the Build chapter's steps.
TEST_F(Inspector, ThePlanChapterOfADoneTaskSaysWhereItsStepsAre) {
    auto t = save_task(project, "Add a cart");
    auto plan = plan_of(2, 2);
    plan.approved_at = now_utc();
    t.plan = plan;
    // The nested calls leave a history from Backlog through Planning, Building and Merging to
    // Done. The plan is set before them and goes along in each copy.
    t = in_stage(
        in_stage(in_stage(in_stage(t, TaskStage::Planning), TaskStage::Building), TaskStage::Merging),
        TaskStage::Done);
    save(t);
    const auto& d = show(t);
    with(
        [&](Board& b, auto& cx) { b.show_stage_tab(t.id, Chapter::Plan, task_panel::stage_chapter(d), cx); });
    driver->settle();
    EXPECT_TRUE(driver->text("chapter-heading").value_or("").starts_with("Approved · 2 steps"))
        << driver->text("chapter-heading").value_or("");
    EXPECT_EQ(driver->text("plan-steps-elsewhere"),
              "2 steps, with how far each got, are in the Build chapter\nShow them");
    EXPECT_FALSE(shows("build-steps"));
    // The link changes the chapter within the panel; nothing is stored, so settling is enough
    // before the Build chapter's steps are looked for.
    ASSERT_TRUE(driver->press("show-plan-steps"));
    driver->settle();
    EXPECT_TRUE(shows("build-steps")) << "the Build chapter's steps";
    auto steps = driver->text("build-steps").value_or("");
    EXPECT_NE(steps.find("2 of 2 done"), std::string::npos) << steps;
}

// The size pill says what its size is by, in the inspector's facts and in the ready list: triage's
// estimate while the plan has no steps, the plan's steps once it has some.
TEST_F(Inspector, TheSizePillsTooltipSaysWhenTheSizeIsThePlansSteps) {
    auto t = save_task(project, "Add a cart");
    t.triaged_at = now_utc();
    t.estimate = models::Size::Small;
    // The plan is there but has no steps, so the size still has to come from the estimate of
    // Small.
    t.plan = models::Plan::with_entries("A cart", {});
    save(t);
    show(t);
    // Opens the ready list, so that the task's size pill shows there as ready-size-0 beside the
    // one in the facts.
    ASSERT_TRUE(driver->press("tree-ready"));
    // Hovers over the box, lets the clock pass the tooltip's delay by 50 ms, and picks the tooltip
    // out of all the board's texts by its wording. It gives an empty string when none matches, so
    // a missing tooltip fails the comparison in the caller.
    auto tip = [&](std::string_view id) {
        auto bounds = driver->window().bounds_of(id);
        EXPECT_TRUE(bounds) << id;
        if (!bounds) return std::string();
        driver->move_mouse(bounds->center());
        driver->advance(tolvane_board::ui::Window::TOOLTIP_DELAY + std::chrono::milliseconds(50));
        auto texts = driver->texts("board").value_or(std::vector<std::string>{});
        // Takes the pointer off the box again, so that the next call starts without this tooltip
        // on screen.
        driver->move_mouse({1, 1});
        driver->settle();
        for (const auto& text : texts)
            if (text.starts_with("A ") && text.find(" task, ") != std::string::npos) return text;
        return std::string();
    };
    EXPECT_EQ(driver->text("facts-size"), "S");
    EXPECT_EQ(tip("facts-size"), "A small task, as triage reckons") << "a plan without steps sizes nothing";
    EXPECT_EQ(tip("ready-size-0"), "A small task, as triage reckons");

    // Two steps make the size Medium while the estimate still says Small, so an "M" can only have
    // come from the plan.
    t.plan = plan_of(2);
    save(t);
    ASSERT_TRUE(reload_until([](Board& b) { return b.snapshot->detail->size == models::Size::Medium; }));
    EXPECT_EQ(driver->text("facts-size"), "M");
    EXPECT_EQ(tip("facts-size"), "A medium task, by its plan's steps");
    EXPECT_EQ(tip("ready-size-0"), "A medium task, by its plan's steps");
}

// A merge confirmed while a presented result is still to review, or a changed file unread, says how many
// of each beside the confirming button; the palette offers the merge too, armed by one choice and carried
// out by a second, as the button is.
TEST_F(Inspector, AMergeWithAResultStillToReviewSaysSoAndThePaletteMergesInTwoChoices) {
    auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Building);
    auto plan = plan_of(1, 1);
    plan.approved_at = now_utc();
    plan.demonstrations = {"The header counts the items"};
    t.plan = plan;
    // The one presented result, not looked at yet. It is what "1 result to review" counts.
    t.presented_text.push_back({"Cart (3)", "Two and one make three", 1, now_utc()});
    save(t);
    const auto& d = show(t);
    with([&](Board& b, auto& cx) {
        b.show_stage_tab(t.id, Chapter::Merge, task_panel::stage_chapter(d), cx);
    });
    driver->settle();
    ASSERT_EQ(label_of("merge"), "Merge");
    EXPECT_FALSE(shows("merge-unreviewed")) << "nothing is said before the first press";

    // Opens the palette, types the query and returns the labels of the commands that match. It
    // leaves the palette open, so the caller must follow with enter to choose or escape to close.
    auto palette = [&](std::string query) {
        with([&](Board& b, auto& cx) { b.open_palette(driver->window(), cx); });
        driver->settle();
        EXPECT_TRUE(driver->type(query));
        std::vector<std::string> labels;
        for (const auto& e : state().palette_commands()) labels.push_back(e.label);
        return labels;
    };
    auto merge_entry = "Merge into main: Add a cart";
    EXPECT_EQ(palette("merge"), std::vector<std::string>{merge_entry});
    ASSERT_TRUE(driver->key("enter"));
    driver->settle();
    EXPECT_EQ(task_panel::status::merge_look(tolvane_board::board::panel_shown(state(), d), d),
              task_panel::status::MergeLook::Confirm)
        << "one choice arms the merge";
    EXPECT_EQ(driver->text("merge"), "Confirm merge");
    EXPECT_EQ(driver->text("merge-unreviewed"), "1 result to review");

    // The round's changed files, one of them read: the unread one is counted too.
    auto changed = [](std::initializer_list<const char*> paths) {
        std::vector<tolvane::diff::FileDiff> out;
        for (auto path : paths)
            out.push_back(tolvane::diff::FileDiff{.path = path, .hunks = {}, .old_path = {}});
        return Board::Changes{std::move(out)};
    };
    // The changes are put on the board directly, under the task's id, with no checkout behind
    // them. A file counts as read by the pair of task and path, so two changed files with one read
    // leave one unread.
    with([&](Board& b, auto& cx) {
        b.changes = std::make_pair(t.id, changed({"cart.js", "cart.css"}));
        b.files_read = {{t.id, "cart.js"}};
        cx.notify();
    });
    driver->settle();
    EXPECT_EQ(driver->text("merge-unreviewed"), "1 result to review · 1 file unread");
    // A part whose count is 0 is left out, and the dot with it; both at 0 give an empty text. Each
    // part takes its own singular or plural.
    struct Words {
        std::uint64_t results, files;
        const char* text;
    } words[] = {{2, 0, "2 results to review"},
                 {0, 1, "1 file unread"},
                 {1, 3, "1 result to review · 3 files unread"},
                 {0, 0, ""}};
    for (const auto& w : words) EXPECT_EQ(task_panel::status::unreviewed_text(w.results, w.files), w.text);
    with([&](Board& b, auto& cx) {
        b.files_read.insert({t.id, "cart.css"});
        cx.notify();
    });
    driver->settle();
    EXPECT_EQ(driver->text("merge-unreviewed"), "1 result to review") << "both files read";

    // Esc closes the palette, then disarms; looked at, the result needs no word.
    EXPECT_EQ(palette("merge"), std::vector<std::string>{"Confirm merge: Add a cart"});
    ASSERT_TRUE(driver->key("escape"));
    ASSERT_TRUE(driver->key("escape"));
    EXPECT_FALSE(state().confirming);
    EXPECT_FALSE(shows("merge-unreviewed"));
    // Gives a verdict on the results only and leaves anything else the walk still needs as it is,
    // so the empty note below is down to the result having been looked at.
    with([&](Board& b, auto& cx) {
        for (const auto& thing : b.needing(d))
            if (std::holds_alternative<tolvane_board::walk::ResultThing>(thing.value))
                b.verdicts[t.id][thing] = tolvane_board::walk::Verdict::LooksRight;
        cx.notify();
    });
    ASSERT_TRUE(driver->press("merge"));
    EXPECT_EQ(driver->text("merge"), "Confirm merge");
    EXPECT_FALSE(shows("merge-unreviewed")) << "the result was looked at";

    // The palette's entry, chosen while the merge is armed, merges.
    EXPECT_EQ(palette("confirm merge"), std::vector<std::string>{"Confirm merge: Add a cart"});
    ASSERT_TRUE(driver->key("enter"));
    driver->settle();
    // Reads the stage from the store rather than from the snapshot, so no reload is needed to see
    // that the merge was really started.
    EXPECT_TRUE(until([&] {
        auto stored = store->load_task(project.id, t.id);
        return stored && stored->stage == TaskStage::Merging;
    })) << "the second choice confirms the merge";
}

// A stuck build's Build chapter says why it stopped once: in round 1 before its hand-over, which has no
// progress panel, the agent line does; from the hand-over on, the progress panel's line does.
TEST_F(Inspector, AStuckBuildsChapterSaysWhyItStopped) {
    const std::string reason = "the agent ended its turn with items still open: 1";
    struct Case {
        const char* name;
        bool handed_over;
        bool agent_line;
    } cases[] = {{"round 1, nothing handed over", false, true}, {"handed over", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case makes its own task and shows it on the same board; show() waits until the new
        // one has taken the old one's place.
        auto t = in_stage(in_stage(save_task(project, c.name), TaskStage::Planning), TaskStage::Building);
        auto plan = plan_of(2, 1);
        plan.approved_at = now_utc();
        t.plan = plan;
        // The hand-over is the only difference between the two cases, so it alone decides which
        // line tells the reason.
        if (c.handed_over) t.handovers.push_back({TaskStage::Building, now_utc(), std::string("Half of it")});
        t.agent_failure = models::AgentFailure{TaskStage::Building, reason, now_utc()};
        save(t);
        const auto& d = show(t);
        ASSERT_EQ(task_panel::stage_chapter(d), Chapter::Build);
        // Both parts are read, as the reason may stand in either; a part that isn't there counts
        // as empty text.
        auto body = driver->text("chapter-body").value_or("") + driver->text("document").value_or("");
        EXPECT_NE(body.find(reason), std::string::npos) << body;
        EXPECT_EQ(shows("agent-line"), c.agent_line);
        if (c.agent_line) {
            EXPECT_EQ(driver->text("agent-line"), "Stuck\n" + reason);
        }
    }
}

// ---- The panel's width, editing in place, dropping files, covered tasks, a merge that didn't ----

TEST_F(Inspector, ThePanelIsWideFrom1056Pixels) {
    // The rail takes 450 px of the window; the rest is the panel's.
    for (auto [window, wide] : {std::pair{1506.0f, true}, std::pair{1505.0f, false}}) {
        SCOPED_TRACE(window);
        // The board is dropped before the driver it was opened with is replaced, and show() then
        // opens a new one at the new width. If `board` were kept, show() would go on with the old
        // one.
        board.reset();
        driver = std::make_unique<tolvane_board::ui::TestDriver>(tolvane_board::ui::Size{window, 900});
        auto t = save_task(project, "Add a cart");
        show(t);
        EXPECT_EQ(shows("margin-column"), wide);
        auto doc = driver->window().bounds_of("document");
        ASSERT_TRUE(doc);
        EXPECT_LE(doc->size.width, 640.0f);
    }
}

TEST_F(Inspector, TitleAndDescriptionEditInPlace) {
    auto t = save_task(project, "Add a cart");
    show(t);
    ASSERT_TRUE(driver->press("title"));
    ASSERT_TRUE(state().editing.has_value());
    // The title can also be edited in the tree; in_tree being false shows that the edit belongs to
    // the panel.
    const auto* title = std::get_if<tolvane_board::board::editing::Title>(&*state().editing);
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(title->in_tree);
    EXPECT_TRUE(shows("title-editor"));
    EXPECT_FALSE(driver->node("title")) << "the input stands in the title's place";
    // Ends the edit of the title, so that the description is opened from a panel with nothing
    // being edited.
    ASSERT_TRUE(driver->key("escape"));
    ASSERT_TRUE(driver->press("description"));
    EXPECT_TRUE(shows("description-editor"));
}

TEST_F(Inspector, FilesDroppedOnThePanelAreAttachedInTheirOrder) {
    auto t = save_task(project, "Add a cart");
    show(t);
    std::vector<std::filesystem::path> paths;
    for (auto name : {"a.txt", "b.txt", "c.txt"}) {
        // Real files on disk, as they are to be attached by their paths.
        paths.push_back(dir.path() / name);
        std::ofstream(paths.back()) << name;
    }
    auto panel = driver->window().bounds_of("inspector");
    ASSERT_TRUE(panel);
    driver->window().drop_paths(panel->center(), paths);
    // Waits for all three before the order is looked at. The first and the last name are enough to
    // show that the order of the drop was kept.
    ASSERT_TRUE(reload_until([](Board& b) { return b.snapshot->detail->attachments.size() == 3; }));
    const auto& files = state().snapshot->detail->attachments;
    EXPECT_EQ(files[0].name, "a.txt");
    EXPECT_EQ(files[2].name, "c.txt");
    // A Done task takes no drops.
    auto done = in_stage(save_task(project, "Shipped"), TaskStage::Done);
    save(done);
    show(done);
    driver->window().drop_paths(driver->window().bounds_of("inspector")->center(), paths);
    // There is no change to wait for when a drop is refused, so the board gets a few ticks in
    // which an attachment could have turned up.
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_TRUE(state().snapshot->detail->attachments.empty());
}

TEST_F(Inspector, ACoveredTaskIsClosedFromItsCard) {
    auto other = in_stage(save_task(project, "Cart and checkout"), TaskStage::Done);
    save(other);
    auto t = save_task(project, "Add a cart");
    t.triaged_at = now_utc();
    models::Suggestion s;
    // Says that another task, finished already, covers this one. It is answered on a card of its
    // own and not through the bar's apply and discard buttons, so the count of proposed changes is
    // empty rather than 0.
    s.change = models::SuggestedChange{models::SuggestedChange::Covered{other.id}};
    s.reason = "Done already";
    t.suggestions.push_back(s);
    save(t);
    const auto& d = show(t);
    EXPECT_FALSE(task_panel::proposed_count_line(d)) << "Covered suggestions are not counted";
    ASSERT_EQ(label_of("covered-option-1"), "Close it");
    ASSERT_TRUE(driver->press("covered-option-1"));
    // Closing a covered task cancels it; it doesn't become Done like the task that covers it.
    ASSERT_TRUE(reload_until([](Board& b) { return b.snapshot->detail->stage == TaskStage::Cancelled; }));
}

TEST_F(Inspector, AMergeThatDidNotMergeOffersRetryAndTheWayBack) {
    auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Building);
    auto plan = plan_of(1, 1);
    plan.approved_at = now_utc();
    t.plan = plan;
    t = in_stage(t, TaskStage::Merging);
    // The failure names the Merging stage, and that makes it read "Not merged" rather than
    // "Stuck".
    t.agent_failure = models::AgentFailure{TaskStage::Merging, "the branch can't be rebased", now_utc()};
    save(t);
    const auto& d = show(t);
    // Both are followed in the next line, so the test stops here if either is missing.
    ASSERT_TRUE(d.merge && d.merge->who);
    auto who = task_panel::merge_tab::who_text(*d.merge->who);
    EXPECT_EQ(who.label, "Not merged:");
    EXPECT_EQ(who.body, "the branch can't be rebased");
    EXPECT_EQ(label_of("merge-retry"), "Retry merge");
    for (auto i : {0, 1, 2}) EXPECT_TRUE(shows(fmt::format("merge-step-{}", i)));
    EXPECT_FALSE(shows("agent-line")) << "the merge view tells it";
    ASSERT_TRUE(driver->press("merge-retry"));
    // After the retry the agent may be queued, running or not there at all, depending on how far
    // the engine has come, so the test asks only that the failure has gone.
    ASSERT_TRUE(reload_until([](Board& b) {
        return !b.snapshot->detail->agent ||
               !std::holds_alternative<models::AgentState::Failed>(b.snapshot->detail->agent->value);
    }));
}

}  // namespace
}  // namespace board_test
