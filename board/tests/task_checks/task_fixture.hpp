#pragma once
// A board over a real engine with one project on a real git checkout and one Building task with its own
// worktree, shown in the inspector; the tests of the checks, changes and servers parts start from it.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "board/key_actions.hpp"
#include "editing/editing_fixture.hpp"
#include "engine/frames.hpp"

namespace board_test {

namespace snapshot = tolvane_board::snapshot;
using Cx = tolvane_board::ui::Context<Board>;

class TaskFixture : public EditingFixture {
  protected:
    tolvane::testing::GitRepo repo;
    Project project;
    Task task;

    void SetUp() override {
        EditingFixture::SetUp();
        tolvane_board::board::bind_keys();
        repo.write("README.md", "shop\n");
        repo.write("src/cart.txt", "one\ntwo\n");
        repo.commit("Add the shop");
        auto added = engine->add_project(repo.root(), "shop", std::nullopt, now_utc());
        ASSERT_TRUE(added) << added.error().text();
        project = *added;
        task = save_task(project, "Fix the cart");
        auto worktree = engine->create_worktree(project, task);
        ASSERT_TRUE(worktree) << worktree.error().text();
        task.worktree = *worktree;
        task.stage_history.push_back({task.stage, TaskStage::Building, now_utc()});
        task.stage = TaskStage::Building;
        save(task);
    }
    void TearDown() override {
        engine->servers()->stop_all();
        EditingFixture::TearDown();
    }

    std::filesystem::path worktree() const { return task.worktree->path; }

    // Lets the project's agents and reviewers reach `host` ("localhost:4000"), as its settings would.
    void allow_host(std::string host) {
        auto allowed = engine->update_project(project.id, now_utc(),
                                              [&](Project& p) -> tolvane::engine::Result<Project> {
                                                  p.allowed_hosts.push_back(host);
                                                  return p;
                                              });
        ASSERT_TRUE(allowed) << allowed.error().text();
    }

    // The board open on the task, the window tall enough for every part to show whole.
    Board& shown(tolvane_board::board::Lens lens = tolvane_board::board::Lens::Code) {
        auto& b = open();
        driver->window().resize({1280, 1800});
        EXPECT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        with_board([&](Board& b, Cx& cx) {
            b.round_lenses[task.id] = lens;
            b.select_task(task.id, cx);
        });
        EXPECT_TRUE(tick_until([&] { return b.snapshot->detail && b.snapshot->detail->id == task.id; }));
        driver->settle();
        return b;
    }
    const snapshot::TaskDetail& detail() { return *state().snapshot->detail; }

    // Reloads until `done` holds of the board.
    template <class F>
    bool reload_until(F done) {
        return until([&] {
            with_board([](Board& b, Cx& cx) { b.reload(cx); });
            driver->settle();
            return done(state());
        });
    }
    // The background work done and a snapshot loaded after it.
    void settled() {
        ASSERT_TRUE(until([&] { return !state().busy; }));
        auto loads = state().loads_applied;
        with_board([](Board& b, Cx& cx) { b.reload(cx); });
        ASSERT_TRUE(until([&] { return state().loads_applied > loads; }));
        driver->settle();
    }
    Task stored_task() {
        auto t = engine->store().load_task(project.id, task.id);
        EXPECT_TRUE(t.has_value());
        return t.value_or(task);
    }
    void press(std::string_view id) { ASSERT_TRUE(driver->press(id)) << id; }
    bool shows(std::string_view id) { return driver->window().find(id) != nullptr; }
    // The style a box was last painted with.
    const tolvane_board::ui::Style& painted(std::string_view id) {
        auto* element = dynamic_cast<tolvane_board::ui::Div*>(driver->window().find(id));
        EXPECT_TRUE(element) << id;
        static tolvane_board::ui::Style none;
        return element ? element->painted_style() : none;
    }
    // The style a box was built with, painted or not (a box inside a hidden one is not painted).
    const tolvane_board::ui::Style& built(std::string_view id) {
        auto* element = dynamic_cast<tolvane_board::ui::Div*>(driver->window().find(id));
        EXPECT_TRUE(element) << id;
        static tolvane_board::ui::Style none;
        return element ? element->style() : none;
    }
    // Puts the pointer over a box and paints the frame.
    void hover(std::string_view id) {
        auto bounds = driver->window().bounds_of(id);
        ASSERT_TRUE(bounds) << id;
        driver->move_mouse(bounds->center());
        driver->settle();
        (void)driver->render();
    }
};

}  // namespace board_test
