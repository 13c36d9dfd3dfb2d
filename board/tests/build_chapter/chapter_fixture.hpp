#pragma once
// A board over a real engine and a temporary data directory for the build chapter's views: tasks saved
// in the store, shown in the inspector and pressed by id through the test driver; and the pure pieces
// asked inside a board update.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "board/board_fixture.hpp"
#include "models/plan.hpp"
#include "snapshot/detail.hpp"
#include "ui/codec.hpp"

namespace board_test {

namespace models = tolvane::models;
namespace snapshot = tolvane_board::snapshot;
using tolvane_board::ui::Context;

class ChapterFixture : public BoardFixture {
  public:
    Project project;

    void SetUp() override {
        BoardFixture::SetUp();
        // Tall enough that a lens low in the chapter is on screen without scrolling.
        driver = std::make_unique<tolvane_board::ui::TestDriver>(tolvane_board::ui::Size{1000, 2400});
        tolvane_board::input::bind_keys();
        tolvane_board::board::bind_keys();
        project = save_project("shop");
    }

    template <class F>
    decltype(auto) with(F f) {
        return board->update([&](Board& b, Context<Board>& cx) -> decltype(auto) { return f(b, cx); });
    }

    Board& opened() {
        if (!board) open();
        return state();
    }

    // Opens the board on the task and waits for its detail.
    const snapshot::TaskDetail& show(const Task& t) {
        auto& b = opened();
        EXPECT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        with([&](Board& b, auto& cx) { b.select_task(t.id, cx); });
        EXPECT_TRUE(tick_until([&] { return b.snapshot->detail && b.snapshot->detail->id == t.id; }));
        driver->settle();
        return *b.snapshot->detail;
    }

    // Reloads until `done` holds of the board.
    template <class F>
    bool reload_until(F done) {
        return tick_until([&] {
            with([](Board& b, auto& cx) { b.reload(cx); });
            driver->settle();
            return done(state());
        });
    }

    static Task in_stage(Task t, TaskStage stage) {
        t.stage_history.push_back({t.stage, stage, now_utc()});
        t.stage = stage;
        return t;
    }

    static models::Plan plan_of(std::size_t steps, std::size_t done = 0,
                                std::vector<std::string> demonstrations = {}) {
        std::vector<models::PlanEntry> entries;
        for (std::size_t i = 0; i < steps; ++i) {
            auto e = models::PlanEntry::detailed_step(fmt::format("Step {}", i + 1), "Do it");
            if (i < done) e.step()->status = models::ItemStatus::Done;
            entries.push_back(std::move(e));
        }
        auto plan = models::Plan::with_entries("A cart", std::move(entries));
        plan.demonstrations = std::move(demonstrations);
        return plan;
    }

    // A real PNG of that size stored as the task's screenshot under `name` (none: a fresh one); gives its
    // stored name.
    std::string store_png(const Task& t, std::uint32_t width, std::uint32_t height, std::string name = {}) {
        if (name.empty()) name = fmt::format("{}.png", TaskId::make().uuid().hyphenated());
        auto path = store->screenshot_path(t.project_id, t.id, name);
        EXPECT_TRUE(path.has_value());
        std::filesystem::create_directories(path->parent_path());
        tolvane_board::ui::codec::Bgra image{
            width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x80)};
        auto png = tolvane_board::ui::codec::encode_png(image);
        EXPECT_TRUE(png.has_value());
        std::ofstream(*path, std::ios::binary) << *png;
        return name;
    }

    std::optional<std::string> label_of(std::string_view id) {
        auto node = driver->node(id);
        if (!node) return std::nullopt;
        return node->label;
    }
    bool shows(std::string_view id) { return driver->window().bounds_of(id).has_value(); }
    // How much `built`, a count of something built, grows while the window draws one frame more.
    template <class Built>
    std::uint64_t builds_in_a_frame(Built built) {
        const std::uint64_t before = built();
        driver->window().refresh();
        driver->settle();
        return built() - before;
    }
};

}  // namespace board_test
