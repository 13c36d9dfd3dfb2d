// The board shell through the test driver: keys and their guards, escape's order, task actions with the
// busy guard and the second press, the palette, the rail, the status bar and the notice pill.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "board/board_settings.hpp"
#include "board/key_actions.hpp"
#include "board/layout/first_run.hpp"
#include "board/layout/overlays.hpp"
#include "board/layout/rail.hpp"
#include "board/layout/status_bar.hpp"
#include "board/perform.hpp"
#include "board_fixture.hpp"
#include "palette/commands.hpp"
#include "ui/platform.hpp"

namespace board_test {
namespace {

using tolvane_board::board::TaskAct;
using tolvane_board::snapshot::Action;
using Kind = tolvane_board::snapshot::Action::Kind;
namespace layout = tolvane_board::board::layout;
namespace palette = tolvane_board::palette;
namespace ui = tolvane_board::ui;

class Shell : public BoardFixture {
  protected:
    void SetUp() override {
        BoardFixture::SetUp();
        tolvane_board::board::bind_keys();
    }

    Board& loaded() {
        auto& b = open();
        EXPECT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        return b;
    }
    void select(const Task& t) {
        board->update([&](Board& b, ui::Context<Board>& cx) { b.select_task(t.id, cx); });
        ASSERT_TRUE(tick_until([&] { return state().snapshot && state().snapshot->detail; }));
    }
    bool board_focused() { return driver->window().keyboard().focus().is_focused(state().focus_handle); }
    bool search_focused() {
        return driver->window().keyboard().focus().is_focused(state().search_input->read().focus_handle);
    }
    template <class F>
    void with(F f) {
        board->update([&](Board& b, ui::Context<Board>& cx) { f(b, cx); });
        driver->settle();
    }
};

TEST_F(Shell, LettersTypedIntoTheSearchBoxGoIntoItAndEscapeGivesTheKeysBack) {
    auto shop = save_project("shop");
    save_task(shop, "Add a cart");
    auto& b = loaded();
    EXPECT_TRUE(board_focused()) << "a frame with nothing focused gives the focus to the board";
    ASSERT_TRUE(driver->key("cmd-f"));
    EXPECT_TRUE(search_focused());
    for (auto key : {"a", "n", "j", "space", "k"}) driver->key(key);
    driver->settle();
    EXPECT_EQ(b.filter.search, "anj k");
    EXPECT_FALSE(b.selected_task.has_value()) << "n went into the box, not to the waiting queue";
    ASSERT_TRUE(driver->key("escape"));
    EXPECT_TRUE(board_focused());
}

TEST_F(Shell, WalkKeysWithoutAShownTaskArePassedOn) {
    auto shop = save_project("shop");
    save_task(shop, "Add a cart");
    loaded();
    for (auto key : {"c", "s", "r", "space", "y", "j", "d", "cmd-c"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(driver->key(key)) << "nothing takes it, so the key goes on";
    }
}

TEST_F(Shell, NextWaitingWrapsThroughTheQueue) {
    auto shop = save_project("shop");
    auto one = save_task(shop, "one");
    auto two = save_task(shop, "two");
    auto three = save_task(shop, "three");
    auto& b = loaded();
    auto wait_on = [&](std::initializer_list<const Task*> tasks) {
        b.snapshot->queue.waiting.clear();
        for (const auto* t : tasks) {
            tolvane_board::queue::Waiting w{.detail = tolvane_board::queue::StuckWait{},
                                            .title = t->title,
                                            .waited = "now",
                                            .task = t->id};
            b.snapshot->queue.waiting.push_back(w);
        }
    };
    struct Case {
        std::optional<TaskId> selected;
        TaskId expected;
    } cases[] = {
        {std::nullopt, one.id},  // none selected: the first
        {one.id, two.id},
        {two.id, one.id},    // the last waiting wraps to the first
        {three.id, one.id},  // the selected task isn't waiting: the first
    };
    for (const auto& c : cases) {
        wait_on({&one, &two});
        b.selected_task = c.selected;
        ASSERT_TRUE(driver->key("n"));
        EXPECT_EQ(b.selected_task, c.expected);
        driver->settle();
    }
    wait_on({});
    b.selected_task = two.id;
    EXPECT_TRUE(driver->key("n")) << "an empty queue takes the key and does nothing";
    EXPECT_EQ(b.selected_task, two.id);
}

TEST_F(Shell, EscapeClosesOneThingAtATimeInItsOrder) {
    auto shop = save_project("shop");
    auto task = save_task(shop, "Add a cart");
    auto& b = loaded();
    select(task);
    ASSERT_TRUE(driver->key("cmd-k"));
    ASSERT_TRUE(b.palette.has_value());
    // The note would go with the render unless the detail takes notes; mark it so.
    b.snapshot->detail->takes_feedback = true;
    with([&](Board& self, auto& cx) {
        self.start_note({tolvane_board::notes::CheckTarget{"lint"}}, false, driver->window(), cx);
    });
    ASSERT_TRUE(b.composer.has_value());
    b.confirming = TaskAct{task.id, Action::of(Kind::Cancel)};
    with([&](Board& self, auto& cx) { self.start_check_form(std::nullopt, false, driver->window(), cx); });
    ASSERT_TRUE(b.editing.has_value());
    driver->window().focus(b.focus_handle);
    b.settings_open = true;
    b.palette.reset();
    ASSERT_TRUE(driver->key("cmd-k"));
    b.shown_screenshot = tolvane_board::board::ScreenshotViewer{task.id, 0};
    {
        tolvane_board::board::LogKey key{tolvane::preview::Workspace::main(ProjectId::make()), "web"};
        auto log = tolvane_board::server_log::ServerLog::make(key);
        log.lines = tolvane_board::server_log::lines_of({"GET /", "200"});
        log.selection = tolvane_board::server_log::Selection{{0, 0}, {1, 3}, false};
        b.server_logs.emplace(key, log);
    }

    struct Step {
        const char* what;
        std::function<bool()> closed;
    } steps[] = {
        {"palette", [&] { return !b.palette; }},
        {"log selection", [&] { return !b.server_logs.begin()->second.selected_text(); }},
        {"note composer", [&] { return !b.composer; }},
        {"screenshot viewer", [&] { return !b.shown_screenshot; }},
        {"task check form, before the pane", [&] { return !b.editing && b.settings_open; }},
        {"settings pane", [&] { return !b.settings_open; }},
        {"confirming confirmation", [&] { return !b.confirming; }},
        {"selection", [&] { return !b.selected_task; }},
    };
    b.snapshot->detail->takes_feedback = true;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        b.snapshot->detail->takes_feedback = true;
        ASSERT_TRUE(driver->key("escape"));
        EXPECT_TRUE(step.closed());
        EXPECT_TRUE(board_focused());
    }
    ASSERT_TRUE(driver->key("escape")) << "with nothing open escape still takes the key";
    EXPECT_TRUE(board_focused());
}

TEST_F(Shell, ClosingTheSettingsPaneKeepsATaskCheckFormAndDropsItsOwn) {
    auto shop = save_project("shop");
    auto task = save_task(shop, "Add a cart");
    loaded();
    select(task);
    struct Case {
        const char* form;
        std::function<void(Board&, ui::Context<Board>&)> open;
        bool kept;
    } cases[] = {
        {"task check",
         [&](Board& b, auto& cx) { b.start_check_form(std::nullopt, false, driver->window(), cx); }, true},
        {"project check",
         [&](Board& b, auto& cx) { b.start_check_form(std::nullopt, true, driver->window(), cx); }, false},
        {"server", [&](Board& b, auto& cx) { b.start_server_form(std::nullopt, driver->window(), cx); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        with([&](Board& b, auto& cx) { c.open(b, cx); });
        with([&](Board& b, auto& cx) {
            ASSERT_TRUE(b.editing.has_value());
            b.settings_open = true;
            b.settings_pane = {.reveal_password = true, .section = 3, .sub = "login"};
            b.close_settings(cx);
            EXPECT_EQ(b.editing.has_value(), c.kept);
            EXPECT_FALSE(b.settings_open || b.settings_pane.reveal_password || b.settings_pane.sub);
            b.editing.reset();
        });
    }
}

TEST_F(Shell, CancelMergeAndRestartTakeASecondPressOfTheSameButton) {
    auto shop = save_project("shop");
    auto a = save_task(shop, "a");
    auto b_task = save_task(shop, "b");
    auto& b = loaded();
    auto press = [&](const Task& t, Kind kind) {
        with([&](Board& self, auto& cx) {
            self.perform(shop.id, t.id, Action::of(kind), driver->window(), cx);
        });
    };
    press(a, Kind::Cancel);
    EXPECT_EQ(b.confirming, (TaskAct{a.id, Action::of(Kind::Cancel)}));
    EXPECT_FALSE(b.busy.has_value());
    press(b_task, Kind::Cancel);
    EXPECT_EQ(b.confirming, (TaskAct{b_task.id, Action::of(Kind::Cancel)})) << "another task re-arms";
    press(b_task, Kind::Merge);
    EXPECT_EQ(b.confirming, (TaskAct{b_task.id, Action::of(Kind::Merge)}));
    press(b_task, Kind::Cancel);
    EXPECT_EQ(b.confirming, (TaskAct{b_task.id, Action::of(Kind::Cancel)}))
        << "merge then cancel arms the cancel";
    EXPECT_EQ(engine->store().load_task(shop.id, a.id)->stage, TaskStage::Backlog);
    press(b_task, Kind::Cancel);
    EXPECT_FALSE(b.confirming.has_value());
    ASSERT_TRUE(tick_until([&] { return !b.busy; }));
    EXPECT_EQ(engine->store().load_task(shop.id, b_task.id)->stage, TaskStage::Cancelled);
    EXPECT_EQ(engine->store().load_task(shop.id, a.id)->stage, TaskStage::Backlog);
}

TEST_F(Shell, AnActionWhileBusyIsDroppedAndTheWorkIsToldAndReloaded) {
    auto shop = save_project("shop");
    auto task = save_task(shop, "Add a cart");
    auto& b = loaded();
    b.busy = "Running checks…";
    with([&](Board& self, auto& cx) {
        self.perform(shop.id, task.id, Action::move(TaskStage::Planning), driver->window(), cx);
    });
    EXPECT_EQ(b.busy, "Running checks…");
    EXPECT_FALSE(b.performing.has_value());
    EXPECT_EQ(engine->store().load_task(shop.id, task.id)->stage, TaskStage::Backlog)
        << "dropped, not queued";
    b.busy.reset();

    // A move the engine refuses (Backlog to Merging) is told as a problem naming the task.
    auto notices_before = b.notices.notices.size();
    auto loads = b.loads_started();
    with([&](Board& self, auto& cx) {
        self.perform(shop.id, task.id, Action::move(TaskStage::Merging), driver->window(), cx);
        EXPECT_EQ(self.busy, "Moving…");
        EXPECT_EQ(self.performing, (TaskAct{task.id, Action::move(TaskStage::Merging)}));
    });
    ASSERT_TRUE(tick_until([&] { return !b.busy; }));
    EXPECT_FALSE(b.performing.has_value());
    ASSERT_EQ(b.notices.notices.size(), notices_before + 1);
    const auto& told = b.notices.notices.back();
    EXPECT_EQ(told.tone, tolvane_board::notices::Tone::Problem);
    ASSERT_TRUE(told.task.has_value());
    EXPECT_EQ(told.task->task, task.id);
    EXPECT_GT(b.loads_started(), loads) << "the snapshot is reloaded after a failure too";

    // A move that succeeds tells nothing.
    notices_before = b.notices.notices.size();
    with([&](Board& self, auto& cx) {
        self.perform(shop.id, task.id, Action::move(TaskStage::Planning), driver->window(), cx);
    });
    ASSERT_TRUE(tick_until([&] { return !b.busy; }));
    EXPECT_EQ(engine->store().load_task(shop.id, task.id)->stage, TaskStage::Planning);
    EXPECT_EQ(b.notices.notices.size(), notices_before);
}

TEST_F(Shell, OpeningTheWorktreeOfATaskWithoutOneDoesNothing) {
    auto shop = save_project("shop");
    auto task = save_task(shop, "Add a cart");
    auto& b = loaded();
    int opened = 0;
    b.services.open_in_editor = [&](const std::filesystem::path&) -> std::optional<std::string> {
        ++opened;
        return std::nullopt;
    };
    with([&](Board& self, auto& cx) {
        self.perform(shop.id, task.id, Action::of(Kind::OpenWorktree), driver->window(), cx);
    });
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(b.busy || b.pending_problem);
}

TEST(BusyLabel, PerAction) {
    struct Case {
        Action action;
        std::optional<std::string> label;
    } cases[] = {
        {Action::move(TaskStage::Building), "Creating the worktree…"},
        {Action::move(TaskStage::Backlog), "Moving…"},
        {Action::move(TaskStage::Done), "Moving…"},
        {Action::of(Kind::Cancel), "Cancelling…"},
        {Action::of(Kind::ApprovePlan), "Approving…"},
        {Action::of(Kind::ApproveAndBuild), "Creating the worktree…"},
        {Action::complete_step(2), "Committing…"},
        {Action::of(Kind::RunChecks), "Running checks…"},
        {Action::of(Kind::OpenWorktree), std::nullopt},
        {Action::of(Kind::RetryAgent), "Retrying…"},
        {Action::of(Kind::StartNow), "Starting…"},
        {Action::of(Kind::SkipTriage), "Skipping triage…"},
        {Action::of(Kind::Merge), "Starting the merge…"},
        {Action::of(Kind::Restart), "Starting over…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolvane_board::board::busy_label(c.action), c.label) << c.action.debug();
    }
}

TEST(BoardActions, OpenTaskIsBuiltOnlyByCode) {
    auto& registry = ui::ActionRegistry::global();
    auto built = registry.build("board::OpenTask", nlohmann::json::object());
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().detail, "board::OpenTask cannot be built from JSON");
    for (auto name : {"board::Dismiss", "board::ReleasePage", "board::CreateTask", "board::ToggleWhy",
                      "board::Copy", "board::NewProject", "board::ImportProject", "board::CloneProject",
                      "command_palette::SelectNext", "command_palette::SelectPrevious"}) {
        SCOPED_TRACE(name);
        auto action = registry.build(name, nlohmann::json{{"anything", 1}});
        ASSERT_TRUE(action.has_value());
        EXPECT_EQ((*action)->name(), name);
    }
    auto a = TaskId::make();
    EXPECT_TRUE(tolvane_board::board::OpenTask(a).equals(tolvane_board::board::OpenTask(a)));
    EXPECT_FALSE(tolvane_board::board::OpenTask(a).equals(tolvane_board::board::OpenTask(TaskId::make())));
}

TEST(BoardKeys, TheTableWithCmdAsControl) {
    ui::AppKeys keys;
    tolvane_board::board::bind_keys(keys);
    auto bindings = keys.keymap.bindings();
    ASSERT_EQ(bindings.size(), 24u);
    EXPECT_EQ(bindings[2].keystroke, *ui::Keystroke::parse("ctrl-n"));
    EXPECT_EQ(bindings[2].action->name(), "board::CreateTask");
    EXPECT_EQ(bindings[5].keystroke, *ui::Keystroke::parse("ctrl-,"));
    EXPECT_EQ(bindings[15].keystroke, *ui::Keystroke::parse("shift-y"));
    EXPECT_EQ(bindings[21].action->name(), "board::Copy");
    EXPECT_EQ(bindings[22].action->name(), "command_palette::SelectPrevious");
    EXPECT_EQ(bindings[23].action->name(), "command_palette::SelectNext");
}

// ---- The palette ----

tolvane_board::snapshot::BoardSnapshot no_project() {
    return {};
}

TEST(PaletteCommands, QueriesNarrowByEveryWordIgnoringCase) {
    auto snapshot = no_project();
    auto labels = [&](std::string_view query) {
        std::vector<std::string> out;
        for (const auto& e : palette::entries(snapshot, query)) out.push_back(e.label);
        return out;
    };
    EXPECT_EQ(palette::entries(snapshot, "").front().label, "New project: New from scratch");
    EXPECT_THAT(labels("tog un"), ::testing::ElementsAre("Toggle unblocked only"));
    EXPECT_EQ(labels("TOGGLE").size(), 7u);
    EXPECT_EQ(labels("   ").size(), palette::entries(snapshot, "").size());
    EXPECT_TRUE(labels("nothing like this").empty());
}

TEST(PaletteCommands, TheSelectedTasksActionsLeaveOutCancelAndStartOverButOfferTheMerge) {
    tolvane_board::snapshot::BoardSnapshot snapshot;
    snapshot.project = ProjectId::make();
    tolvane_board::snapshot::TaskDetail detail;
    detail.title = "Add a cart";
    detail.actions = {{"Cancel", Action::of(Kind::Cancel)},
                      {"Merge", Action::of(Kind::Merge)},
                      {"Start over", Action::of(Kind::Restart)},
                      {"Run checks", Action::of(Kind::RunChecks), "a check runs already"}};
    snapshot.detail = detail;
    auto listed = palette::entries(snapshot, "");
    ASSERT_GE(listed.size(), 4u);
    // The merge is offered, and asks for its second choice as its button does.
    EXPECT_EQ(listed[0].label, "Merge: Add a cart");
    EXPECT_EQ(listed[1].label, "Rename: Add a cart");
    EXPECT_EQ(listed[2].label, "New task");
    EXPECT_EQ(listed[2].key_hint, "Ctrl N");
    detail.actions.push_back({"Approve plan", Action::of(Kind::ApprovePlan)});
    snapshot.detail = detail;
    EXPECT_EQ(palette::entries(snapshot, "")[1].label, "Approve plan: Add a cart");
}

// "Add check" opens the task's check form, which only the Build chapter's checks list draws: a task
// building in its worktree is offered it, any other is not.
TEST(PaletteCommands, AddCheckIsOfferedOnlyWhereTheTasksChecksAreListed) {
    struct Case {
        TaskStage stage;
        bool worktree;
        bool offered;
    } cases[] = {{TaskStage::Backlog, false, false}, {TaskStage::Planning, false, false},
                 {TaskStage::Building, true, true},  {TaskStage::Building, false, false},
                 {TaskStage::Merging, true, false},  {TaskStage::Done, false, false}};
    for (const auto& c : cases) {
        tolvane_board::snapshot::BoardSnapshot snapshot;
        snapshot.project = ProjectId::make();
        tolvane_board::snapshot::TaskDetail detail;
        detail.title = "Add a cart";
        detail.stage = c.stage;
        if (c.worktree) detail.worktree = tolvane_board::snapshot::WorktreeView{"/w", "tolvane/1", "main 0"};
        snapshot.detail = detail;
        auto listed = palette::entries(snapshot, "add check");
        EXPECT_EQ(listed.size(), c.offered ? 1u : 0u) << tolvane::models::name(c.stage) << " " << c.worktree;
        if (c.offered && !listed.empty()) {
            EXPECT_EQ(listed[0].command, palette::PaletteCommand(palette::AddCheck{}));
        }
    }
}

TEST(PaletteCommands, TheHighlightWraps) {
    struct Case {
        std::size_t selected;
        long delta;
        std::size_t n;
        std::size_t expected;
    } cases[] = {{0, -1, 5, 4}, {4, +1, 5, 0}, {2, +1, 5, 3}, {3, -1, 0, 3}};
    for (const auto& c : cases) EXPECT_EQ(palette::moved(c.selected, c.delta, c.n), c.expected);
}

TEST_F(Shell, AChosenPaletteCommandRunsOnceAtTheNextRender) {
    save_project("shop");
    auto& b = loaded();
    ASSERT_TRUE(driver->key("cmd-k"));
    ASSERT_TRUE(b.palette.has_value());
    EXPECT_FALSE(board_focused()) << "the query box has the keys";
    ASSERT_TRUE(driver->type("blocked only"));
    driver->settle();
    EXPECT_EQ(b.palette_commands().size(), 2u);
    ASSERT_TRUE(driver->key("down"));
    EXPECT_EQ(b.palette->selected, 1u);
    ASSERT_TRUE(driver->type(" "));
    driver->settle();
    EXPECT_EQ(b.palette->selected, 0u) << "typing starts the highlight over";
    ASSERT_TRUE(driver->key("up"));
    EXPECT_EQ(b.palette->selected, 1u);
    auto loads = b.loads_started();
    ASSERT_TRUE(driver->key("enter"));
    EXPECT_FALSE(b.palette.has_value());
    EXPECT_FALSE(b.pending_command.has_value()) << "the render that followed ran it";
    EXPECT_EQ(b.filter.blocked, false);
    EXPECT_EQ(b.loads_started(), loads + 1) << "once";
    // Twice in a row clears the condition again.
    ASSERT_TRUE(driver->key("cmd-k"));
    ASSERT_TRUE(driver->type("toggle unblocked"));
    driver->settle();
    ASSERT_TRUE(driver->key("enter"));
    EXPECT_FALSE(b.filter.blocked.has_value());
}

TEST_F(Shell, SwitchingProjectFromThePaletteAbandonsAnOpenForm) {
    auto shop = save_project("shop");
    auto blog = save_project("blog");
    auto& b = loaded();
    auto shown = b.snapshot->project;
    ASSERT_TRUE(shown.has_value());
    auto other = *shown == shop.id ? blog : shop;
    auto listed = [&] {
        std::vector<std::string> out;
        for (const auto& e : palette::all_entries(*b.snapshot)) out.push_back(e.label);
        return out;
    }();
    EXPECT_THAT(listed, ::testing::Contains("Switch to project " + other.name));
    EXPECT_THAT(listed, ::testing::Not(::testing::Contains(
                            "Switch to project " +
                            (other.name == "shop" ? std::string("blog") : std::string("shop")))));
    with([&](Board& self, auto& cx) {
        self.start_check_form(std::nullopt, true, driver->window(), cx);
        self.pending_command = palette::SwitchProject{other.id};
        cx.notify();
    });
    EXPECT_FALSE(b.editing.has_value());
    ASSERT_TRUE(tick_until([&] { return b.snapshot->project == other.id; }));
}

// ---- Filters ----

TEST_F(Shell, DefaultFiltersAreSavedWithoutTheSearchAndComeBackOnClear) {
    auto& b = loaded();
    with([&](Board& self, auto&) {
        self.filter.hidden_stages = {TaskStage::Done};
        self.search_input->update([](auto& input, auto& icx) { input.set_text("cart", icx); });
    });
    EXPECT_EQ(b.filter.search, "cart");
    with([&](Board& self, auto& cx) { self.set_default_filter(cx); });
    EXPECT_TRUE(b.default_filter.search.empty());
    EXPECT_EQ(b.default_filter.hidden_stages, std::vector{TaskStage::Done});
    auto saved = tolvane_board::board_settings::load(dir.path());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->default_filter.hidden_stages, std::vector{TaskStage::Done});
    with([&](Board& self, auto& cx) {
        self.filter.hidden_stages.clear();
        self.clear_filters(cx);
    });
    EXPECT_EQ(b.filter.hidden_stages, std::vector{TaskStage::Done});
    EXPECT_TRUE(b.filter.search.empty());
    EXPECT_TRUE(b.search_input->read().text().empty());
}

// ---- The rail ----

// The inspector keeps its room; a rail left too narrow for a title gives the inspector the window.
TEST(RailWidth, TheInspectorKeepsItsRoom) {
    struct Case {
        float setting, viewport, expected;
    } cases[] = {{400, 1000, 284}, {400, 896, 180},  {400, 895, 0},
                 {400, 700, 0},    {400, 1280, 400}, {900, 1616, 900}};
    for (const auto& c : cases) EXPECT_EQ(layout::rail_width(c.setting, c.viewport), c.expected);
    EXPECT_EQ(layout::dragged_width(100), 260);
    EXPECT_EQ(layout::dragged_width(1200), 900);
    EXPECT_EQ(layout::dragged_width(333.5f), 333.5f);
}

TEST_F(Shell, DraggingTheRailsEdgeResizesAndOnlyTheDropSaves) {
    auto shop = save_project("shop");
    auto task = save_task(shop, "Add a cart");
    auto& b = loaded();
    driver->window().resize({1800, 800});
    select(task);
    auto edge = driver->node("rail-edge");
    ASSERT_FALSE(edge.has_value()) << "the edge is no pressable";
    auto bounds = driver->window().bounds_of("rail-edge");
    ASSERT_TRUE(bounds.has_value());
    ui::Point grab{bounds->origin.x + 3, bounds->origin.y + 100};
    auto& w = driver->window();
    w.mouse_move(grab);
    w.mouse_down(grab, ui::MouseButton::Left);
    w.mouse_move({grab.x + 20, grab.y});
    driver->settle();
    w.mouse_move({100, grab.y});
    driver->settle();
    EXPECT_EQ(b.rail_width, 260);
    w.mouse_move({1200, grab.y});
    driver->settle();
    EXPECT_EQ(b.rail_width, 900);
    int renders_asked = 0;
    auto counting = driver->app().observe(board->id(), [&] { ++renders_asked; });
    w.mouse_move({1200.3f, grab.y});
    driver->settle();
    EXPECT_EQ(renders_asked, 0) << "a move under half a pixel asks for no render";
    EXPECT_EQ(b.rail_width, 900);
    w.mouse_move({880, grab.y});
    driver->settle();
    EXPECT_EQ(renders_asked, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "board.json")) << "nothing is saved during the drag";
    w.mouse_up({880, grab.y}, ui::MouseButton::Left);
    driver->settle();
    auto saved = tolvane_board::board_settings::load(dir.path());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->rail_width, 880.0f);
}

TEST_F(Shell, AFailedSaveOfTheRailsWidthIsTold) {
    auto& b = loaded();
    std::filesystem::create_directory(dir / "board.json");  // a folder where the file goes
    with([&](Board& self, auto& cx) {
        self.rail_width = 333;
        self.keep_rail_width(cx);
    });
    ASSERT_FALSE(b.notices.notices.empty());
    EXPECT_THAT(b.notices.notices.back().text, ::testing::StartsWith("Can't keep the rail's width: "));
    EXPECT_EQ(b.rail_width, 333);
}

TEST(RenderTiming, OnlyRendersOver50msAreReported) {
    using namespace std::chrono;
    struct Case {
        milliseconds took;
        std::optional<std::string> task, lens;
        bool reported;
    } cases[] = {{50ms, std::nullopt, std::nullopt, false},
                 {51ms, std::nullopt, std::nullopt, true},
                 {63ms, "3f2a9c10", std::nullopt, true},
                 {70ms, "3f2a9c10", "Results", true}};
    for (const auto& c : cases) {
        steady_clock::time_point now{};
        std::optional<layout::SlowRender> seen;
        {
            layout::RenderTiming timing(
                c.task, c.lens, [&] { return now; }, [&](const layout::SlowRender& s) { seen = s; });
            now += c.took;
        }
        ASSERT_EQ(seen.has_value(), c.reported) << c.took.count();
        if (!seen) continue;
        EXPECT_EQ(seen->took, c.took);
        EXPECT_EQ(seen->task, c.task);
        EXPECT_EQ(seen->lens, c.lens);
    }
}

// ---- The status bar ----

TEST(StatusBar, AgentsStatusTexts) {
    namespace ag = tolvane_board::agents;
    EXPECT_EQ(layout::agents_segment(ag::Off{}).text, "Agents off");
    EXPECT_EQ(layout::agents_segment(ag::Starting{}).text, "Agents starting…");
    EXPECT_EQ(layout::agents_segment(ag::Running{"Claude Max"}).text, "Agents on · Claude Max");
    auto stopped = layout::agents_segment(ag::Failed{"the store is gone"});
    EXPECT_EQ(stopped.text, "the store is gone");
    EXPECT_EQ(stopped.tooltip, "the store is gone");
}

class LocalTime : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    std::optional<std::string> saved_;
};

Timestamp at(const char* text) {
    return *tolvane::models::parse_timestamp(text);
}

TEST_F(LocalTime, PlanStatusLabelsTooltipsAndLinks) {
    using tolvane::agent::runner::RateLimit;
    auto now = at("2026-03-03T10:00:00Z");  // a Tuesday
    auto today = at("2026-03-03T15:05:00Z");
    auto tomorrow = at("2026-03-04T15:05:00Z");
    EXPECT_EQ(layout::reset_text(today, now), "3:05 pm");
    EXPECT_EQ(layout::reset_text(tomorrow, now), "Wed 3:05 pm");

    auto limited = layout::plan_segment(RateLimit{today, true, false, true}, false, now);
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(limited->label, "Usage limit reached · resets at 3:05 pm");
    EXPECT_EQ(limited->tooltip,
              "The Claude plan's usage window ran out, so the agents wait until it resets at 3:05 pm");
    ASSERT_TRUE(limited->link.has_value());
    EXPECT_EQ(limited->link->label, "Use usage credits");
    EXPECT_TRUE(limited->link->use_credits);

    auto unknown = layout::plan_segment(RateLimit{std::nullopt, true, false, false}, false, now);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->label, "Usage limit reached");
    EXPECT_EQ(unknown->tooltip, "The Claude plan's usage window ran out, so the agents wait");
    EXPECT_FALSE(unknown->link.has_value());

    EXPECT_FALSE(layout::plan_segment(RateLimit{at("2026-03-03T09:00:00Z"), true, false, true}, false, now))
        << "a reset that passed shows nothing";
    EXPECT_FALSE(layout::plan_segment(std::nullopt, true, now));

    auto credits = layout::plan_segment(RateLimit{today, false, true, true}, false, now);
    ASSERT_TRUE(credits.has_value());
    EXPECT_EQ(credits->label, "On usage credits");
    EXPECT_FALSE(credits->link.has_value()) << "not chosen by the user: no way back to offer";
    auto chosen = layout::plan_segment(RateLimit{today, false, true, true}, true, now);
    ASSERT_TRUE(chosen && chosen->link);
    EXPECT_EQ(chosen->link->label, "Wait for the plan instead");
    EXPECT_FALSE(chosen->link->use_credits);
}

TEST(StatusBar, CountsAboveZeroInOrder) {
    auto texts = [](tolvane_board::snapshot::AgentCounts c) {
        std::vector<std::string> out;
        for (const auto& s : layout::count_segments(c)) out.push_back(s.text);
        return out;
    };
    EXPECT_THAT(texts({1, 0, 1, 2}), ::testing::ElementsAre("1 running", "1 question", "2 failed"));
    EXPECT_THAT(texts({0, 3, 2, 0}), ::testing::ElementsAre("3 pending", "2 questions"));
    EXPECT_TRUE(texts({}).empty());
}

TEST(StatusBar, DataDirectoryUnderHome) {
    struct Case {
        const char* path;
        const char* home;
        std::string shown;
    } cases[] = {{"/home/ann/.tolvane", "/home/ann", "~/.tolvane"},
                 {"/home/ann", "/home/ann", "~/"},
                 {"/home/ann", "/home/ann/", "~/"},
                 {"/home/annie/x", "/home/ann", "/home/annie/x"},
                 {"/srv/data", "/home/ann", "/srv/data"},
                 {"/srv/data", nullptr, "/srv/data"}};
    for (const auto& c : cases) EXPECT_EQ(layout::home_path(c.path, c.home), c.shown) << c.path;
}

TEST_F(Shell, StatusBarShowsTheProjectAndTheBusyState) {
    auto shop = save_project("shop");
    save_task(shop, "Add a cart");
    loaded();
    auto text_of = [&](std::string_view id) {
        auto* element = driver->window().find(id);
        return element != nullptr;
    };
    EXPECT_TRUE(text_of("status-bar"));
    auto frame = driver->render();
    auto bar = driver->window().bounds_of("status-bar");
    ASSERT_TRUE(bar.has_value());
    EXPECT_NEAR(bar->size.height, 24, 0.01);
    EXPECT_NEAR(bar->origin.y + bar->size.height, driver->window().size().height, 0.01);
    auto pixel = frame.at(bar->origin.x + bar->size.width / 2 - 100, bar->origin.y + 12);
    EXPECT_NEAR(pixel.r * 255, 0x2f, 2);
    EXPECT_NEAR(pixel.g * 255, 0x34, 2);
    EXPECT_NEAR(pixel.b * 255, 0x3e, 2);
    (void)driver->save_png(dir / "status.png");
    with([&](Board& self, auto& cx) {
        self.busy = "Moving…";
        cx.notify();
    });
    EXPECT_TRUE(driver->window().find("busy"));
}

// ---- The notice pill ----

TEST_F(Shell, ThePillLeavesAfterItsTimeAndStaysWhileHovered) {
    auto& b = loaded();
    auto showing = [&] { return driver->node("notice-pill").has_value(); };
    with([&](Board& self, auto& cx) { self.tell(tolvane_board::notices::Tone::Told, "Saved", {}, cx); });
    EXPECT_TRUE(showing());
    driver->advance(std::chrono::milliseconds(2900));
    EXPECT_TRUE(showing());
    driver->advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(showing()) << "a told notice goes after 3 s";

    with(
        [&](Board& self, auto& cx) { self.tell(tolvane_board::notices::Tone::Problem, "It broke", {}, cx); });
    driver->advance(std::chrono::seconds(7));
    EXPECT_TRUE(showing());
    driver->advance(std::chrono::milliseconds(1100));
    EXPECT_FALSE(showing()) << "a problem goes after 8 s";

    // Hovered past its deadline, it stays 1.5 s after the pointer leaves.
    with([&](Board& self, auto& cx) { self.tell(tolvane_board::notices::Tone::Problem, "Again", {}, cx); });
    with([&](Board& self, auto& cx) { self.hover_pill(true, cx); });
    driver->advance(std::chrono::seconds(10));
    EXPECT_TRUE(showing());
    with([&](Board& self, auto& cx) { self.hover_pill(false, cx); });
    driver->advance(std::chrono::milliseconds(1400));
    EXPECT_TRUE(showing());
    driver->advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(showing());

    // Left after 1 s of a fresh 8 s pill, it keeps its first deadline.
    with([&](Board& self, auto& cx) {
        self.tell(tolvane_board::notices::Tone::Problem, "Once more", {}, cx);
    });
    with([&](Board& self, auto& cx) { self.hover_pill(true, cx); });
    driver->advance(std::chrono::seconds(1));
    with([&](Board& self, auto& cx) { self.hover_pill(false, cx); });
    driver->advance(std::chrono::milliseconds(6900));
    EXPECT_TRUE(showing());
    driver->advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(showing());
    (void)b;
}

TEST_F(Shell, AClickOnAPillWithoutATaskOnlyHidesIt) {
    auto& b = loaded();
    with([&](Board& self, auto& cx) { self.tell(tolvane_board::notices::Tone::Told, "Saved", {}, cx); });
    ASSERT_TRUE(driver->press("notice-pill"));
    driver->settle();
    EXPECT_FALSE(driver->node("notice-pill").has_value());
    EXPECT_FALSE(b.selected_task.has_value());
}

TEST_F(Shell, APillWhoseNoticeIsGoneShowsNothingAndEscapeGoesOn) {
    auto shop = save_project("shop");
    auto task = save_task(shop, "Add a cart");
    auto& b = loaded();
    select(task);
    with([&](Board& self, auto& cx) { self.tell(tolvane_board::notices::Tone::Told, "Saved", {}, cx); });
    b.notices.notices.clear();
    with([](Board&, auto& cx) { cx.notify(); });
    EXPECT_FALSE(driver->node("notice-pill").has_value());
    ASSERT_TRUE(driver->key("escape"));
    EXPECT_FALSE(b.selected_task.has_value()) << "escape went on to the selection";
}

TEST_F(Shell, ANoticePushedWhileTheMenuIsOpenStartsNoPill) {
    auto& b = loaded();
    b.notices.open = true;
    with([&](Board& self, auto& cx) { self.tell(tolvane_board::notices::Tone::Problem, "Quiet", {}, cx); });
    EXPECT_FALSE(driver->node("notice-pill").has_value());
}

// ---- Copying a log ----

TEST_F(Shell, CopyTakesTheSameLogsSelectionWhateverTheOrderTheyCameIn) {
    using tolvane::preview::Workspace;
    using tolvane_board::server_log::Selection;
    using tolvane_board::server_log::ServerLog;
    auto& b = loaded();
    auto log = [](tolvane_board::board::LogKey key, std::vector<std::string> lines, Selection selection) {
        auto out = ServerLog::make(key);
        out.lines = tolvane_board::server_log::lines_of(std::move(lines));
        out.selection = selection;
        return out;
    };
    for (bool reversed : {false, true}) {
        b.server_logs.clear();
        tolvane_board::board::LogKey task{Workspace(TaskId::make()), "web"};
        tolvane_board::board::LogKey main{Workspace::main(ProjectId::make()), "api"};
        std::vector<ServerLog> logs = {
            log(task, {"b1", "b2"}, Selection{{1, 0}, {1, 2}, false}),
            log(main, {"a1", "a2", "a3"}, Selection{{0, 0}, {1, 2}, false}),
        };
        if (reversed) std::reverse(logs.begin(), logs.end());
        for (auto& l : logs) b.server_logs.emplace(l.key, l);
        ASSERT_TRUE(driver->key("cmd-c"));
        EXPECT_EQ(ui::platform().clipboard->read_text(), "a1\na2") << reversed;
    }
}

// ---- Overlays ----

TEST_F(Shell, OverlaysStackInOrderWhileTheyBelongToTheSelectedTask) {
    using layout::Overlay;
    auto shop = save_project("shop");
    auto one = save_task(shop, "one");
    auto two = save_task(shop, "two");
    auto& b = loaded();
    select(one);
    EXPECT_TRUE(b.open_overlays().empty());
    b.changes = std::pair{one.id, Board::Changes(std::vector<tolvane::diff::FileDiff>{})};
    b.diff = tolvane_board::diff_view::DiffView{};
    b.conversation = tolvane_board::conversation::ConversationView{one.id, {}};
    EXPECT_THAT(b.open_overlays(), ::testing::ElementsAre(Overlay::Diff, Overlay::Conversation));
    b.shown_screenshot = tolvane_board::board::ScreenshotViewer{one.id, 0};
    EXPECT_THAT(b.open_overlays(), ::testing::ElementsAre(Overlay::Diff, Overlay::Conversation))
        << "no presented screenshot at index 0";
    b.snapshot->detail->presented.resize(1);
    EXPECT_THAT(b.open_overlays(),
                ::testing::ElementsAre(Overlay::Diff, Overlay::Conversation, Overlay::Screenshot));
    b.shown_design = tolvane_board::board::DesignViewer{one.id, 0, false};
    EXPECT_EQ(b.open_overlays().size(), 3u) << "design 0 shows nothing";
    with([](Board&, auto& cx) { cx.notify(); });
    auto conversation = driver->window().bounds_of("conversation-view");
    auto diff = driver->window().bounds_of("diff-view");
    ASSERT_TRUE(conversation && diff);
    select(two);
    EXPECT_THAT(b.open_overlays(), ::testing::ElementsAre(Overlay::Conversation))
        << "the diff and screenshot are one's";
    EXPECT_TRUE(b.shown_screenshot.has_value()) << "hidden, not closed";
}

// ---- First-run pages ----

TEST_F(Shell, TheNewProjectDialogFollowsItsSource) {
    auto& b = loaded();
    // The no-projects page offers the three sources, in order, named by their kind.
    std::vector<std::string> cards;
    for (auto kind : {"Scratch", "Folder", "Clone"}) {
        auto card = driver->node(std::string("empty-") + kind);
        ASSERT_TRUE(card) << kind;
        cards.push_back(card->label);
    }
    EXPECT_THAT(cards, ::testing::ElementsAre("New from scratch", "Import a folder", "Clone a repository"));
    ASSERT_TRUE(driver->press("empty-Scratch"));
    driver->settle();
    ASSERT_TRUE(b.editing && std::holds_alternative<tolvane_board::board::editing::NewProject>(*b.editing));
    EXPECT_EQ(driver->node("add-project")->label, "Create project");
    ASSERT_TRUE(driver->press("source-Clone"));
    driver->settle();
    EXPECT_EQ(driver->node("add-project")->label, "Clone repository");
    EXPECT_EQ(driver->node("source-Clone")->label, "Clone a repository");
    std::vector<std::string> captions;
    for (const auto& [caption, input] :
         layout::field_rows(std::get<tolvane_board::board::editing::NewProject>(*b.editing)))
        captions.push_back(caption);
    EXPECT_THAT(captions, ::testing::ElementsAre("URL", "CLONE INTO", "NAME"));
    (void)driver->save_png(dir / "new-project.png");
    ASSERT_TRUE(driver->key("escape"));
    EXPECT_FALSE(b.editing.has_value());
    EXPECT_TRUE(board_focused());
}

TEST(FirstRun, WhatHappensNextWithAgentsOff) {
    namespace ag = tolvane_board::agents;
    for (std::uint8_t source : {0, 1, 2}) {
        EXPECT_EQ(layout::what_happens_next(source, ag::Off{}),
                  "Agents are off, so nothing starts yet; Overview offers to start it with an agent later");
    }
    EXPECT_THAT(std::string(layout::what_happens_next(0, ag::Running{"Max"})),
                ::testing::StartsWith("An agent asks"));
    EXPECT_EQ(layout::description_caption(2), "WHAT YOU'RE BUILDING · OPTIONAL");
}

}  // namespace
}  // namespace board_test
