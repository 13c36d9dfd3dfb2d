// A frame of the board at 1440 × 900 with the inspector open on the Results lens of a task in its fifth
// build round that has 30 presented screenshots (real PNG files) for 10 promised results, against the
// same inspector open on the Results lens of a task whose build chapter is empty, in the same run. The
// counter "x_empty" is the first frame as a multiple of the second; the goal is under 2.

#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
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
#include "ui/codec.hpp"
#include "ui/render.hpp"
#include "ui/test_driver.hpp"

namespace {

namespace models = tolvane::models;
namespace ui = tolvane_board::ui;
using tolvane::persistence::file_store::FileStore;
using tolvane_board::board::Board;

constexpr int RESULTS = 10;
constexpr int SHOTS = 30;
constexpr int ROUNDS = 5;

models::Task building(const models::ProjectId& project, std::string title) {
    auto now = models::utc_now();
    auto task = models::Task::make(models::TaskId::make(), project, std::move(title), "",
                                   models::Priority::High, {}, now - std::chrono::hours(10));
    task.stage_history.push_back(
        {models::TaskStage::Backlog, models::TaskStage::Building, now - std::chrono::hours(10)});
    task.stage = models::TaskStage::Building;
    return task;
}

// Four rounds handed over and answered with notes, the fifth at work; three screenshots per result
// spread over the rounds, each a stored PNG.
models::Task fifth_round(const FileStore& store, const models::ProjectId& project) {
    auto task = building(project, "Add a cart to the shop");
    auto start = models::utc_now() - std::chrono::hours(9);
    std::vector<models::PlanEntry> entries;
    for (int i = 0; i < 12; ++i)
        entries.push_back(models::PlanEntry::detailed_step("Step " + std::to_string(i + 1), "Do it."));
    task.plan = models::Plan::with_entries("A cart beside the list", std::move(entries));
    task.plan->approved_at = start;
    for (int d = 0; d < RESULTS; ++d)
        task.plan->demonstrations.push_back("Result " + std::to_string(d + 1) + " shows what the cart holds");
    auto hour = [&](int r) { return start + std::chrono::hours(r); };
    for (int r = 1; r < ROUNDS; ++r) {
        task.handovers.push_back({models::TaskStage::Building,
                                  hour(r) - std::chrono::minutes(30),
                                  std::string("Round " + std::to_string(r) + " built more of the cart"),
                                  {"Check the totals"}});
        models::Feedback batch{models::TaskStage::Building, hour(r)};
        batch.items.push_back(models::WorkItem{"Make the button bigger in round " + std::to_string(r)});
        task.feedback.push_back(batch);
    }
    ui::codec::Bgra image{1200, 800, std::vector<std::uint8_t>(1200 * 800 * 4, 0x60)};
    auto png = ui::codec::encode_png(image);
    if (!png) throw std::runtime_error("cannot encode the picture");
    for (int i = 0; i < SHOTS; ++i) {
        auto name = models::TaskId::make().uuid().hyphenated() + ".png";
        auto path = store.screenshot_path(project, task.id, name);
        if (!path) throw std::runtime_error("no screenshot path");
        std::filesystem::create_directories(path->parent_path());
        std::ofstream(*path, std::ios::binary) << *png;
        models::PresentedScreenshot shot{{name, "http://localhost:3000/cart?item=" + std::to_string(i)},
                                         "The cart with " + std::to_string(i) + " items",
                                         static_cast<std::uint64_t>(i % RESULTS + 1),
                                         {},
                                         {},
                                         {}};
        shot.files = {"web/cart.html", "web/cart.js"};
        shot.steps = {"Open the shop", "Add an item to the cart"};
        shot.at = hour(i % ROUNDS) + std::chrono::minutes(10);
        task.presented.push_back(shot);
    }
    return task;
}

struct ChapterFrame {
    tolvane::bench::TempFolder root;
    std::shared_ptr<tolvane::engine::Engine> engine;
    ui::TestDriver driver{ui::Size{1440, 900}};
    ui::Entity<Board> board;
    models::TaskId full;
    models::TaskId empty;

    ChapterFrame() {
        auto writes = FileStore::open(root.path());
        if (!writes) throw std::runtime_error("cannot open the store");
        auto project = models::Project::make(models::ProjectId::make(), "shop", "", root.path() / "repo",
                                             models::utc_now(), models::DevLogin::generate());
        auto shown = fifth_round(*writes, project.id);
        auto bare = building(project.id, "Tidy the cart");
        full = shown.id;
        empty = bare.id;
        {
            auto writer = writes->writer();
            if (!writer || !(*writer)->save_project(project))
                throw std::runtime_error("cannot save the project");
            if (!(*writer)->save_task(shown) || !(*writer)->save_task(bare))
                throw std::runtime_error("cannot save a task");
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

    // Opens the inspector on a task at its Results lens and waits for the frame, its pictures loaded.
    void inspect(const models::TaskId& task) {
        board.update([&](Board& b, ui::Context<Board>& cx) {
            b.round_lenses[task] = tolvane_board::board::Lens::Results;
            b.select_task(task, cx);
        });
        for (int i = 0; i < 40; ++i) {
            const auto& b = board.read();
            if (b.snapshot && b.snapshot->detail && b.snapshot->detail->id == task) break;
            driver.advance(tolvane_board::board::TICK);
        }
        for (int i = 0; i < 10; ++i) driver.advance(std::chrono::milliseconds(50));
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

void BM_FifthRoundResultsAgainstAnEmptyChapter(benchmark::State& state) {
    ChapterFrame frame;
    ui::FrameBuffer buffer;
    frame.inspect(frame.full);
    if (!frame.driver.window().bounds_of("result-tabs")) {
        state.SkipWithError("the results lens did not show");
        return;
    }
    frame_ms(frame.driver.window(), buffer);
    double full_total = 0;
    for (auto _ : state) full_total += frame_ms(frame.driver.window(), buffer);
    auto rounds = static_cast<std::int64_t>(state.iterations());
    frame.inspect(frame.empty);
    frame_ms(frame.driver.window(), buffer);
    double empty_total = 0;
    for (std::int64_t i = 0; i < rounds; ++i) empty_total += frame_ms(frame.driver.window(), buffer);
    auto n = static_cast<double>(std::max<std::int64_t>(rounds, 1));
    state.counters["x_empty"] = empty_total > 0 ? full_total / empty_total : 0;
    state.counters["full_ms"] = full_total / n;
    state.counters["empty_ms"] = empty_total / n;
}
BENCHMARK(BM_FifthRoundResultsAgainstAnEmptyChapter)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
