#include "widgets/toolbar.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_fixture.hpp"
#include "board/toolbar_actions.hpp"
#include "widget_pixels.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"

namespace board_test {
namespace {

namespace toolbar = tolvane_board::toolbar;
namespace theme = tolvane_board::theme;
namespace notices = tolvane_board::notices;
namespace ui = tolvane_board::ui;
using tolvane::preview::servers::ServerState;
using tolvane::preview::servers::ServerStatus;
using tolvane_board::snapshot::CheckView;
using widgets_test::any_pixel;

std::vector<std::string> ids(const std::vector<ui::DriverNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.id);
    return out;
}

class Chrome : public BoardFixture {
  protected:
    // The board's own frame, with something of this test's drawn in place of it.
    void show(std::function<ui::AnyElement(Board&, ui::Context<Board>&)> content) {
        driver->show([this, content](ui::Window&) -> ui::AnyElement {
            return board->update([&](Board& b, ui::Context<Board>& cx) -> ui::AnyElement {
                tolvane_board::semantics::begin_frame();
                return ui::div().size_full().flex_col().bg(theme::WINDOW_BG).child(content(b, cx));
            });
        });
    }
    notices::Notice& tell(notices::Tone tone, std::string text, bool with_task) {
        auto& n = state().notices;
        std::optional<notices::NoticeTask> task;
        if (with_task) task = notices::NoticeTask{"Add a cart", ProjectId::make(), TaskId::make()};
        n.push_notice(tone, std::move(text), task, std::nullopt, std::chrono::steady_clock::now(), now_utc());
        return n.notices.back();
    }
};

TEST_F(Chrome, TheTitleBarOffersProjectControlsOnlyWithAProject) {
    auto& b = open();
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    auto shown = ids(driver->nodes());
    EXPECT_THAT(shown, ::testing::IsSupersetOf({"new-project", "notices"}));
    for (const char* absent : {"open-browse", "open-main", "project-settings", "new-task"}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(driver->node(absent).has_value());
    }

    save_project("shop");
    ASSERT_TRUE(tick_until([&] { return driver->node("new-task").has_value(); }));
    EXPECT_THAT(ids(driver->nodes()),
                ::testing::IsSupersetOf({"project-0", "new-project", "open-browse", "open-main",
                                         "project-settings", "notices", "new-task"}));
    auto new_task = driver->node("new-task");
    EXPECT_EQ(new_task->label, "New task");
    EXPECT_EQ(new_task->role, "Button");
    EXPECT_EQ(driver->node("project-0")->role, "Link");
    EXPECT_EQ(driver->node("notices")->label, "Notices");
    // A tab takes the bar's height, above its 1 px bottom border.
    EXPECT_FLOAT_EQ(driver->node("project-0")->bounds.size.height, 35);

    // "+ New task" opens the composer, as Ctrl N does.
    ASSERT_TRUE(driver->press("new-task"));
    EXPECT_TRUE(state().editing.has_value());
    (void)driver->save_png(dir / "title-bar.png");
}

TEST_F(Chrome, PressingTheShownProjectsTabChangesNothing) {
    auto shop = save_project("shop");
    auto cafe = save_project("cafe");
    auto& b = open();
    ASSERT_TRUE(tick_until([&] { return driver->node("project-1").has_value(); }));
    auto current = *b.selected_project;
    std::size_t current_tab = b.snapshot->projects[0].id == current ? 0 : 1;
    auto loads = b.loads_started();
    ASSERT_TRUE(driver->press("project-" + std::to_string(current_tab)));
    EXPECT_EQ(b.loads_started(), loads) << "no reload";
    ASSERT_TRUE(driver->press("project-" + std::to_string(1 - current_tab)));
    EXPECT_EQ(b.loads_started(), loads + 1);
    EXPECT_NE(*b.selected_project, current);
    EXPECT_FALSE(b.selected_task.has_value());
    (void)shop;
    (void)cafe;
}

TEST_F(Chrome, AProjectWaitingOnYouShowsAYellowCountElseItsOpenTasksInGrey) {
    open();
    tolvane_board::snapshot::BoardSnapshot snap;
    snap.projects = {{"shop", ProjectId::make(), 4, 3}, {"cafe", ProjectId::make(), 0, 0}};
    snap.project = snap.projects[0].id;
    show([&](Board& b, ui::Context<Board>&) {
        return toolbar::title_bar(snap, tolvane_board::board::title_bar_state(b), {});
    });
    auto shop = driver->node("project-0");
    auto cafe = driver->node("project-1");
    ASSERT_TRUE(shop && cafe);
    auto frame = driver->render(2.0f);
    auto pill = theme::BAR.blend(theme::WARNING.with_alpha(0.12f));
    EXPECT_TRUE(any_pixel(frame, shop->bounds, pill, 2));
    EXPECT_TRUE(any_pixel(frame, shop->bounds, theme::WARNING, 12)) << "the count in yellow";
    EXPECT_TRUE(any_pixel(frame, shop->bounds, theme::ACCENT, 2)) << "the current tab's underline";
    EXPECT_FALSE(any_pixel(frame, cafe->bounds, pill, 2));
    EXPECT_FALSE(any_pixel(frame, cafe->bounds, theme::ACCENT, 2));
    EXPECT_TRUE(any_pixel(frame, cafe->bounds, theme::DIM, 12)) << "0 open tasks, in grey";
}

TEST_F(Chrome, FullScreenMovesTheNameToTheEdge) {
    open();
    tolvane_board::snapshot::BoardSnapshot snap;
    snap.projects = {{"shop", ProjectId::make(), 1, 0}};
    float windowed = 0, full = 0;
    for (bool full_screen : {false, true}) {
        show([&](Board& b, ui::Context<Board>&) {
            auto s = tolvane_board::board::title_bar_state(b);
            s.full_screen = full_screen;
            return toolbar::title_bar(snap, s, {});
        });
        (full_screen ? full : windowed) = driver->node("project-0")->bounds.left();
    }
    EXPECT_FLOAT_EQ(windowed - full, 84 - 12);
}

TEST_F(Chrome, ADoubleClickOnTheBarItselfZoomsTheWindow) {
    open();
    tolvane_board::snapshot::BoardSnapshot snap;
    snap.projects = {{"shop", ProjectId::make(), 1, 0}};
    show([&](Board& b, ui::Context<Board>&) {
        return toolbar::title_bar(snap, tolvane_board::board::title_bar_state(b), {});
    });
    auto& calls = driver->window_commands().calls;
    driver->click({600, 18}, 1);
    EXPECT_TRUE(calls.empty());
    driver->click({600, 18}, 2);
    EXPECT_EQ(calls, std::vector<std::string>{"zoom"});
    // On a control it stays the control's.
    driver->click(driver->node("project-0")->bounds.center(), 2);
    EXPECT_EQ(calls.size(), 1u);
}

// The dot beside Run follows the servers of the main checkout, as the board keeps their statuses.
TEST_F(Chrome, TheRunDotShowsTheMainCheckoutsServers) {
    open();
    save_project("shop");
    ASSERT_TRUE(tick_until([&] { return driver->node("open-main").has_value(); }));
    auto run = driver->node("open-main");
    EXPECT_FALSE(any_pixel(driver->render(2.0f), run->bounds, theme::PROBLEM, 12));

    ServerStatus web;
    web.state = ServerState::exited("status 1");
    board->update([&](Board& shown, ui::Context<Board>& cx) {
        shown.main_statuses = {web};
        cx.notify();
    });
    driver->settle();
    run = driver->node("open-main");
    ASSERT_TRUE(run.has_value());
    EXPECT_TRUE(any_pixel(driver->render(2.0f), run->bounds, theme::PROBLEM, 12));
}

TEST(RunDot, ColourByServersAndChecks) {
    auto server = [](ServerState state) {
        ServerStatus s;
        s.state = state;
        return s;
    };
    auto check = [](bool running, bool finished, bool passed) {
        CheckView c;
        c.running = running;
        c.finished = finished;
        c.passed = passed;
        return c;
    };
    using Checks = std::optional<std::vector<CheckView>>;
    struct Case {
        const char* name;
        std::vector<ServerStatus> servers;
        Checks checks;
        std::optional<ui::Color> dot;
    } cases[] = {
        {"an exited server and a running check",
         {server(ServerState::exited("status 1")), server(ServerState::ready())},
         Checks{{check(true, false, false)}},
         theme::PROBLEM},
        {"a failed check", {}, Checks{{check(false, true, false)}}, theme::PROBLEM},
        {"a running check alone", {}, Checks{{check(true, false, false)}}, theme::WARNING},
        {"a starting server", {server(ServerState::starting())}, std::nullopt, theme::WARNING},
        {"servers all ready",
         {server(ServerState::ready())},
         Checks{{check(false, true, true)}},
         theme::SUCCESS},
        {"nothing failed or running", {}, Checks{{check(false, true, true)}}, std::nullopt},
        {"nothing at all", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toolbar::run_dot(c.servers, c.checks), c.dot);
    }
}

TEST_F(Chrome, TheBellCountsWaitingInRedElseUnseenInGrey) {
    auto& b = open();
    EXPECT_FALSE(toolbar::unread(b.notices).has_value()) << "no notices, no count";
    for (int i = 0; i < 3; ++i) tell(notices::Tone::Told, "Done " + std::to_string(i), false);
    auto grey = toolbar::unread(b.notices);
    ASSERT_TRUE(grey.has_value());
    EXPECT_EQ(grey->count, 3u);
    EXPECT_EQ(grey->colour, theme::DIM);

    // Opening makes them seen; closing and opening again keeps the count away.
    ASSERT_TRUE(driver->press("notices"));
    EXPECT_TRUE(b.notices.open);
    EXPECT_FALSE(toolbar::unread(b.notices).has_value());
    ASSERT_TRUE(driver->press("notices"));
    ASSERT_TRUE(driver->press("notices"));
    EXPECT_FALSE(toolbar::unread(b.notices).has_value());
    ASSERT_TRUE(driver->press("notices"));

    tell(notices::Tone::ProblemWaiting, "The agent asks", true).waiting = true;
    ASSERT_TRUE(driver->press("notices"));
    auto red = toolbar::unread(b.notices);
    ASSERT_TRUE(red.has_value()) << "waiting notices count even once seen";
    EXPECT_EQ(red->count, 1u);
    EXPECT_EQ(red->colour, theme::PROBLEM);
    auto bell = driver->node("notices");
    ASSERT_TRUE(bell.has_value());
    EXPECT_TRUE(any_pixel(driver->render(2.0f), bell->bounds, theme::PROBLEM, 12));
}

TEST_F(Chrome, TheMenuShowsTwentyUntilAskedForTheEarlierOnes) {
    open();
    for (int i = 0; i < 21; ++i) tell(notices::Tone::Told, "Merged " + std::to_string(i), true);
    ASSERT_TRUE(driver->press("notices"));
    auto rows = [&] {
        int count = 0;
        for (const auto& n : driver->nodes())
            if (n.id.starts_with("notice-")) ++count;
        return count;
    };
    EXPECT_EQ(rows(), 20);
    auto earlier = driver->node("notices-earlier");
    ASSERT_TRUE(earlier.has_value());
    EXPECT_EQ(earlier->label, "Show earlier");
    // Twenty rows are taller than the panel: the list scrolls down to it.
    driver->window().scroll_wheel({1280 - 200, 200}, {0, -4000});
    driver->settle();
    ASSERT_LT(driver->node("notices-earlier")->bounds.bottom(), 38 + 520);
    ASSERT_TRUE(driver->press("notices-earlier"));
    EXPECT_EQ(rows(), 21);
    EXPECT_FALSE(driver->node("notices-earlier").has_value());
    // Closing and opening again shows twenty again.
    ASSERT_TRUE(driver->press("notices"));
    ASSERT_TRUE(driver->press("notices"));
    EXPECT_EQ(rows(), 20);
    (void)driver->save_png(dir / "notices.png");

    // With twenty there is nothing earlier.
    board->update([](Board& b, ui::Context<Board>& cx) {
        b.notices.notices.pop_back();
        cx.notify();
    });
    EXPECT_EQ(rows(), 20);
    EXPECT_FALSE(driver->node("notices-earlier").has_value());
}

TEST_F(Chrome, AWaitingProblemComesFirstInRedAndOnlyNoticesWithATaskOpenOne) {
    auto shop = save_project("shop");
    auto cart = save_task(shop, "Add a cart");
    auto& b = open();
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    auto& asks = tell(notices::Tone::ProblemWaiting, "The agent asks a question", true);
    asks.waiting = true;
    asks.task = notices::NoticeTask{"Add a cart", shop.id, cart.id};
    for (int i = 0; i < 10; ++i) tell(notices::Tone::Told, "Merged " + std::to_string(i), true);
    tell(notices::Tone::Problem, "Can't save the default filters: disk full", false);
    ASSERT_TRUE(driver->press("notices"));
    auto first = driver->node("notice-" + std::to_string(b.notices.notices.front().number));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->role, "MenuItem");
    EXPECT_EQ(first->label, "Open Add a cart");
    for (const auto& n : driver->nodes())
        if (n.id.starts_with("notice-")) {
            EXPECT_LE(first->bounds.top(), n.bounds.top());
        }
    auto tint = theme::BAR.blend(theme::PROBLEM.with_alpha(0.12f));
    EXPECT_TRUE(any_pixel(driver->render(), first->bounds, tint, 2));
    // The problem without a task has no press.
    EXPECT_FALSE(driver->node("notice-" + std::to_string(b.notices.notices.back().number)).has_value());

    // Opening the waiting notice's task closes the menu and selects it.
    ASSERT_TRUE(driver->press(first->id));
    EXPECT_FALSE(b.notices.open);
    EXPECT_EQ(b.selected_task, cart.id);
    EXPECT_EQ(b.selected_project, shop.id);
}

TEST_F(Chrome, AnEmptyMenuSaysNothingHappenedYet) {
    open();
    ASSERT_TRUE(driver->press("notices"));
    auto frame = driver->render();
    // The panel hangs under the bar at the right: 380 px wide, 12 px from the edge.
    EXPECT_TRUE(widgets_test::looks(frame.at(1280 - 12 - 380 + 20, 38 + 10), theme::BAR));
    EXPECT_FALSE(widgets_test::looks(frame.at(1280 - 12 - 380 - 20, 38 + 10), theme::BAR));
}

class FilterBar : public Chrome {
  protected:
    void show_bar() {
        show([this](Board& b, ui::Context<Board>& cx) {
            auto actions = tolvane_board::board::filter_bar_actions(cx);
            actions.set_default_filter = [this] { ++set_default; };
            actions.clear_filters = [this] { ++cleared; };
            return toolbar::filter_bar(b.filter, b.default_filter, actions);
        });
    }
    int set_default = 0, cleared = 0;
};

TEST_F(FilterBar, SetDefaultAndClearShowWhenTheFilterDiffersFromTheDefault) {
    using tolvane::models::Priority;
    using Filter = tolvane_board::snapshot::Filter;
    struct Case {
        const char* name;
        Filter filter, default_filter;
        bool set_default, clear;
    } cases[] = {
        {"as the default", {}, {}, false, false},
        {"a search text", Filter{.search = "cart"}, {}, false, true},
        {"stages hidden in another order", Filter{.hidden_stages = {TaskStage::Done, TaskStage::Backlog}},
         Filter{.hidden_stages = {TaskStage::Backlog, TaskStage::Done}}, true, true},
        {"every priority chosen",
         Filter{.priorities = {Priority::Critical, Priority::High, Priority::Medium, Priority::Low}},
         {},
         true,
         true},
        {"only blocked", Filter{.blocked = true}, {}, true, true},
    };
    auto& b = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.filter = c.filter;
        b.default_filter = c.default_filter;
        show_bar();
        EXPECT_EQ(driver->node("set-default-filters").has_value(), c.set_default);
        EXPECT_EQ(driver->node("clear-filters").has_value(), c.clear);
    }
    ASSERT_TRUE(driver->press("set-default-filters"));
    ASSERT_TRUE(driver->press("clear-filters"));
    EXPECT_EQ(set_default, 1);
    EXPECT_EQ(cleared, 1);
}

TEST_F(FilterBar, TogglesChangeTheFilterAndReload) {
    using tolvane::models::Priority;
    auto& b = open();
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    b.filter = {};
    show_bar();
    ASSERT_TRUE(driver->node("stage-Done").has_value());
    EXPECT_EQ(driver->node("stage-Done")->role, "Toggle");
    EXPECT_EQ(driver->node("stage-Done")->label, "Done");
    EXPECT_FALSE(driver->node("stage-Cancelled").has_value());
    auto shown_done = driver->node("stage-Done")->bounds;
    EXPECT_TRUE(any_pixel(driver->render(2.0f), shown_done, theme::ACCENT, 12)) << "a blue check";

    auto loads = b.loads_started();
    ASSERT_TRUE(driver->press("stage-Done"));
    ASSERT_TRUE(driver->press("stage-Backlog"));
    EXPECT_EQ(b.filter.hidden_stages, (std::vector<TaskStage>{TaskStage::Done, TaskStage::Backlog}));
    EXPECT_EQ(b.loads_started(), loads + 2);
    EXPECT_FALSE(any_pixel(driver->render(2.0f), driver->node("stage-Done")->bounds, theme::ACCENT, 12))
        << "a grey circle";
    ASSERT_TRUE(driver->press("stage-Done"));
    EXPECT_EQ(b.filter.hidden_stages, (std::vector<TaskStage>{TaskStage::Backlog}));

    ASSERT_TRUE(driver->press("filter-High"));
    ASSERT_TRUE(driver->press("filter-Low"));
    ASSERT_TRUE(driver->press("filter-High"));
    EXPECT_EQ(b.filter.priorities, (std::vector<Priority>{Priority::Low}));

    ASSERT_TRUE(driver->press("filter-blocked-true"));
    EXPECT_EQ(b.filter.blocked, true);
    ASSERT_TRUE(driver->press("filter-blocked-false"));
    EXPECT_EQ(b.filter.blocked, false);
    ASSERT_TRUE(driver->press("filter-blocked-false"));
    EXPECT_EQ(b.filter.blocked, std::nullopt);
}

TEST_F(FilterBar, ANarrowWindowWrapsTheGroups) {
    open();
    show_bar();
    float wide = driver->node("filter-blocked-true")->bounds.top();
    driver->window().resize({500, 800});
    show_bar();
    float narrow = driver->node("filter-blocked-true")->bounds.top();
    EXPECT_GT(narrow, wide + 20);
}

}  // namespace
}  // namespace board_test
