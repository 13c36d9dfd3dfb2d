// A frame of the board at 1440 × 900 with the inspector open on a task being built (a 60-step plan, its
// third build round and a review check with 20 findings, shown on the Code lens), against the same
// board's frame with the inspector closed, in the same run. The counter "x_closed" is the open frame as a
// multiple of the closed one; the goals are under 2 and an open frame under 8 ms.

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
#include "models/check_result.hpp"
#include "models/clock.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "persistence/file_store.hpp"
#include "support/temp_folder.hpp"
#include "ui/render.hpp"
#include "ui/test_driver.hpp"

namespace {

namespace models = tolvane::models;
namespace ui = tolvane_board::ui;
using tolvane::persistence::file_store::FileStore;
using tolvane_board::board::Board;

constexpr int STEPS = 60;
constexpr int FINDINGS = 20;

models::Task built_task(const models::ProjectId& project) {
    auto now = models::utc_now();
    auto task = models::Task::make(models::TaskId::make(), project, "Add a cart to the shop",
                                   "Shoppers keep what they pick while they look around.",
                                   models::Priority::High, {}, now - std::chrono::hours(5));
    std::vector<models::PlanEntry> entries;
    for (int i = 0; i < STEPS; ++i) {
        auto step = models::PlanEntry::detailed_step("Step " + std::to_string(i + 1) + " of the cart's road",
                                                     "What this step does, in a sentence or two.");
        if (i < STEPS / 2) step.step()->status = models::ItemStatus::Done;
        entries.push_back(std::move(step));
    }
    task.plan = models::Plan::with_entries("A cart beside the list", std::move(entries));
    task.plan->approved_at = now - std::chrono::hours(4);
    task.stage_history.push_back(
        {models::TaskStage::Backlog, models::TaskStage::Planning, now - std::chrono::hours(5)});
    task.stage_history.push_back(
        {models::TaskStage::Planning, models::TaskStage::Building, now - std::chrono::hours(4)});
    task.stage = models::TaskStage::Building;
    // Two batches of feedback, the agent taking the first up before the second: the third round.
    models::Feedback first{models::TaskStage::Building, now - std::chrono::hours(3),
                           now - std::chrono::hours(2)};
    first.items.push_back(models::WorkItem{"Make the button bigger"});
    models::Feedback second{models::TaskStage::Building, now - std::chrono::hours(1)};
    second.items.push_back(models::WorkItem{"Keep the cart after a reload"});
    task.feedback = {first, second};
    auto review = models::CheckDefinition::make("review", models::CheckKind(models::CheckKind::Review{}));
    task.checks.push_back(review);
    std::vector<models::Finding> findings;
    for (int i = 0; i < FINDINGS; ++i) {
        findings.push_back({"Finding " + std::to_string(i + 1) + ": the count is off by one", "",
                            i % 3 == 0 ? models::Severity::High : models::Severity::Medium, i % 3 == 0,
                            "web/cart.html", static_cast<std::uint32_t>(10 + i)});
    }
    task.check_results[review.id] =
        models::CheckResult::Passed{now - std::chrono::minutes(30), {}, "", findings};
    return task;
}

struct InspectorFrame {
    tolvane::bench::TempFolder root;
    std::shared_ptr<tolvane::engine::Engine> engine;
    ui::TestDriver driver{ui::Size{1440, 900}};
    ui::Entity<Board> board;
    models::TaskId task;

    InspectorFrame() {
        auto writes = FileStore::open(root.path());
        if (!writes) throw std::runtime_error("cannot open the store");
        auto project = models::Project::make(models::ProjectId::make(), "shop", "", root.path() / "repo",
                                             models::utc_now(), models::DevLogin::generate());
        auto built = built_task(project.id);
        task = built.id;
        {
            auto writer = writes->writer();
            if (!writer || !(*writer)->save_project(project))
                throw std::runtime_error("cannot save the project");
            if (!(*writer)->save_task(built)) throw std::runtime_error("cannot save the task");
            for (int i = 0; i < 30; ++i) {
                auto other = models::Task::make(models::TaskId::make(), project.id,
                                                "Another task " + std::to_string(i), "",
                                                models::Priority::Medium, {}, models::utc_now());
                if (!(*writer)->save_task(other)) throw std::runtime_error("cannot save a task");
            }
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
    }

    // Opens the inspector on the task at its Code lens, or closes it, and waits for the frame.
    void inspect(bool open) {
        board.update([&](Board& b, ui::Context<Board>& cx) {
            if (open) b.round_lenses[task] = tolvane_board::board::Lens::Code;
            b.select_task(open ? std::optional<models::TaskId>(task) : std::nullopt, cx);
        });
        for (int i = 0; i < 40; ++i) {
            const auto& b = board.read();
            bool shown = b.snapshot && b.snapshot->detail && b.snapshot->detail->id == task;
            if (shown == open && b.snapshot && (open || !b.snapshot->detail)) break;
            driver.advance(tolvane_board::board::TICK);
        }
        driver.settle();
    }
};

double frame_ms(ui::Window& window, ui::FrameBuffer& buffer) {
    auto started = std::chrono::steady_clock::now();
    window.draw();
    const QImage& image = buffer.paint(window.size(), 1, [&](ui::Painter& p) { window.paint(p); });
    benchmark::DoNotOptimize(image.constBits());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

void BM_InspectorOpenAgainstClosed(benchmark::State& state) {
    InspectorFrame frame;
    ui::FrameBuffer buffer;
    frame.inspect(true);
    if (!frame.driver.window().bounds_of("inspector")) {
        state.SkipWithError("the inspector did not open");
        return;
    }
    frame_ms(frame.driver.window(), buffer);
    double open_total = 0;
    for (auto _ : state) open_total += frame_ms(frame.driver.window(), buffer);
    auto rounds = static_cast<std::int64_t>(state.iterations());
    frame.inspect(false);
    frame_ms(frame.driver.window(), buffer);
    double closed_total = 0;
    for (std::int64_t i = 0; i < rounds; ++i) closed_total += frame_ms(frame.driver.window(), buffer);
    auto n = static_cast<double>(std::max<std::int64_t>(rounds, 1));
    state.counters["x_closed"] = closed_total > 0 ? open_total / closed_total : 0;
    state.counters["open_ms"] = open_total / n;
    state.counters["closed_ms"] = closed_total / n;
}
BENCHMARK(BM_InspectorOpenAgainstClosed)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
