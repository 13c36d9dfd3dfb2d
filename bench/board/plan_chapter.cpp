// A frame of the board at 1700 × 1000 with the inspector open on the plan lens of a 200-step plan under
// review, with 40 draft notes on words of its steps (marks in the words, cards in the margin), against the
// same board's frame on the same plan with no notes, in the same run. The counter "x_plain" is the marked
// frame as a multiple of the plain one; the goal is under 3.

#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "agents/agents.hpp"
#include "board/board.hpp"
#include "engine.hpp"
#include "input/keys.hpp"
#include "models/clock.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "persistence/file_store.hpp"
#include "support/temp_folder.hpp"
#include "ui/render.hpp"
#include "ui/test_driver.hpp"

namespace {

namespace models = tolvane::models;
namespace jobs = tolvane::engine::jobs;
namespace ui = tolvane_board::ui;
using tolvane::persistence::file_store::FileStore;
using tolvane_board::board::Board;

constexpr int STEPS = 200;
constexpr int NOTES = 40;

models::Task planned_task(const models::ProjectId& project) {
    auto now = models::utc_now();
    auto task = models::Task::make(models::TaskId::make(), project, "Add a cart to the shop",
                                   "Shoppers keep what they pick while they look around.",
                                   models::Priority::High, {}, now - std::chrono::hours(2));
    std::vector<models::PlanEntry> entries;
    for (int i = 0; i < STEPS; ++i) {
        if (i % 20 == 0) entries.push_back(models::PlanEntry::heading("Part " + std::to_string(i / 20 + 1)));
        entries.push_back(models::PlanEntry::detailed_step(
            "Step " + std::to_string(i + 1) + " keeps the cart beside the list",
            "What this step does, in a sentence or two, and how to test it."));
    }
    task.plan = models::Plan::with_entries("A cart beside the list, kept in the browser", std::move(entries));
    task.plan->proposed_at = now - std::chrono::hours(1);
    task.stage_history.push_back(
        {models::TaskStage::Backlog, models::TaskStage::Planning, now - std::chrono::hours(2)});
    task.stage = models::TaskStage::Planning;
    return task;
}

struct PlanFrame {
    tolvane::bench::TempFolder root;
    std::shared_ptr<tolvane::engine::Engine> engine;
    ui::TestDriver driver{ui::Size{1700, 1000}};
    ui::Entity<Board> board;
    models::TaskId task;
    std::vector<jobs::NewNote> notes;

    PlanFrame() {
        auto writes = FileStore::open(root.path());
        if (!writes) throw std::runtime_error("cannot open the store");
        auto project = models::Project::make(models::ProjectId::make(), "shop", "", root.path() / "repo",
                                             models::utc_now(), models::DevLogin::generate());
        auto planned = planned_task(project.id);
        task = planned.id;
        // Notes on the first steps' words, so their cards stand in the margin beside the first screens.
        const auto& entries = planned.plan->entries;
        for (std::size_t i = 0, n = 0; i < entries.size() && n < NOTES; ++i) {
            const auto* step = entries[i].step();
            if (!step) continue;
            std::optional<models::TextChange> edit;
            if (n % 3 == 1) edit = models::TextChange{models::TextChange::Kind::Strike};
            if (n % 3 == 2) edit = models::TextChange{models::TextChange::Kind::Rewrite, "stays"};
            notes.push_back(
                jobs::PlanNote{i, n + 1, n % 2 ? "the cart" : "keeps", "Say more about this", edit});
            ++n;
        }
        {
            auto writer = writes->writer();
            if (!writer || !(*writer)->save_project(project))
                throw std::runtime_error("cannot save the project");
            if (!(*writer)->save_task(planned)) throw std::runtime_error("cannot save the task");
        }
        auto own = FileStore::open(root.path());
        engine = std::make_shared<tolvane::engine::Engine>(
            std::move(*own), tolvane::engine::EngineConfig::in_data_dir(root.path()));
        tolvane_board::input::bind_keys();
        board = Board::make(driver.app(), driver.window(),
                            {.engine = engine, .data_dir = root.path(), .quit_application = [] {}},
                            tolvane_board::agents::Agents::off());
        driver.show(board);
        for (int i = 0; i < 40 && !board.read().snapshot; ++i) driver.advance(tolvane_board::board::TICK);
        if (!board.read().snapshot) throw std::runtime_error("the board loaded no snapshot");
        board.update([&](Board& b, ui::Context<Board>& cx) {
            b.plan_lenses[task] = tolvane_board::board::Lens::Plan;
            b.select_task(task, cx);
        });
        for (int i = 0; i < 40; ++i) {
            const auto& b = board.read();
            if (b.snapshot && b.snapshot->detail && b.snapshot->detail->id == task) break;
            driver.advance(tolvane_board::board::TICK);
        }
        driver.settle();
    }

    // The task's draft notes: all of them, or none.
    void marked(bool on) {
        board.update([&](Board& b, ui::Context<Board>& cx) {
            auto& drafts = b.drafts[task];
            drafts.clear();
            if (on)
                for (const auto& n : notes) drafts.push_back({n});
            cx.notify();
        });
        for (int i = 0; i < 4; ++i) driver.settle();
    }
};

double frame_ms(ui::Window& window, ui::FrameBuffer& buffer) {
    auto started = std::chrono::steady_clock::now();
    window.draw();
    const QImage& image = buffer.paint(window.size(), 1, [&](ui::Painter& p) { window.paint(p); });
    benchmark::DoNotOptimize(image.constBits());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

void BM_MarkedPlanAgainstPlain(benchmark::State& state) {
    PlanFrame frame;
    ui::FrameBuffer buffer;
    if (!frame.driver.window().bounds_of("plan-entries")) {
        state.SkipWithError("the plan page did not show");
        return;
    }
    frame.marked(true);
    if (!frame.driver.window().bounds_of("comment-0")) {
        state.SkipWithError("the notes did not show");
        return;
    }
    frame_ms(frame.driver.window(), buffer);
    double marked_total = 0;
    for (auto _ : state) marked_total += frame_ms(frame.driver.window(), buffer);
    auto rounds = static_cast<std::int64_t>(state.iterations());
    frame.marked(false);
    frame_ms(frame.driver.window(), buffer);
    double plain_total = 0;
    for (std::int64_t i = 0; i < rounds; ++i) plain_total += frame_ms(frame.driver.window(), buffer);
    auto n = static_cast<double>(std::max<std::int64_t>(rounds, 1));
    state.counters["x_plain"] = plain_total > 0 ? marked_total / plain_total : 0;
    state.counters["marked_ms"] = marked_total / n;
    state.counters["plain_ms"] = plain_total / n;
}
BENCHMARK(BM_MarkedPlanAgainstPlain)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
