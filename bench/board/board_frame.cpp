// A frame of the board (its render, layout, prepaint and paint into the buffer the window keeps) with
// 1,000 tasks in the shown project, against a baseline frame of 1,000 plain rows of the same texts drawn
// in the same run. The counter "x_baseline" is the board's frame as a multiple of the baseline's; the goal
// is a median board frame under 4 ms. Neither frame reads anything from disk: the status bar's choice of
// usage credits is read with the loop's fingerprint, not per frame.

#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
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
#include "support/shown_board.hpp"
#include "support/temp_folder.hpp"
#include "ui/render.hpp"
#include "ui/style.hpp"
#include "ui/test_driver.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = tolvane::models;
namespace ui = tolvane_board::ui;
using tolvane::persistence::file_store::FileStore;
using tolvane_board::board::Board;

constexpr int TASKS = 1000;

std::string title_of(int i) {
    return "Task number " + std::to_string(i) + " with a title of a usual length";
}

// A store of one project with 1,000 tasks, and a board over it with its first snapshot loaded.
struct BoardFrame {
    tolvane::bench::TempFolder root;
    std::shared_ptr<tolvane::engine::Engine> engine;
    ui::TestDriver driver;
    ui::Entity<Board> board;

    BoardFrame() {
        auto writes = FileStore::open(root.path());
        if (!writes) throw std::runtime_error("cannot open the store");
        auto project = models::Project::make(models::ProjectId::make(), "shop", "", root.path() / "repo",
                                             models::utc_now(), models::DevLogin::generate());
        {
            auto writer = writes->writer();
            if (!writer || !(*writer)->save_project(project))
                throw std::runtime_error("cannot save the project");
            for (int i = 0; i < TASKS; ++i) {
                auto task = models::Task::make(models::TaskId::make(), project.id, title_of(i), "",
                                               models::Priority::Medium, {}, models::utc_now());
                if (!(*writer)->save_task(task)) throw std::runtime_error("cannot save a task");
            }
        }
        board = tolvane::bench::shown_board(driver, root.path(), engine);
        for (int i = 0; i < 40 && !board.read().snapshot; ++i) driver.advance(tolvane_board::board::TICK);
        if (!board.read().snapshot) throw std::runtime_error("the board loaded no snapshot");
    }
};

// One frame: the window renders, lays out and prepaints, then paints into the buffer it keeps from frame
// to frame, as the board's window does.
double frame_ms(ui::Window& window, ui::FrameBuffer& buffer) {
    auto started = std::chrono::steady_clock::now();
    window.draw();
    const QImage& image = buffer.paint(window.size(), 1, [&](ui::Painter& p) { window.paint(p); });
    benchmark::DoNotOptimize(image.constBits());
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    tolvane::bench::put_on_window(image);
    return ms;
}

// The baseline: the same number of rows of the same texts in plain boxes.
ui::AnyElement plain_rows(ui::Window&) {
    auto list = ui::div().id("rows").size_full().flex_col().overflow_y_scroll();
    for (int i = 0; i < TASKS; ++i) {
        std::move(list).child(ui::div()
                                  .flex_row()
                                  .gap(ui::px(8))
                                  .padding_y(ui::px(3))
                                  .child(ui::div().flex_1().truncate().child(ui::text(title_of(i))))
                                  .child(ui::div().child(ui::text("Backlog"))));
    }
    return list;
}

void BM_BoardFrameThousandTasks(benchmark::State& state) {
    BoardFrame board;
    ui::TestDriver plain;
    plain.show(std::function<ui::AnyElement(ui::Window&)>(plain_rows));
    // The two windows' frames are taken in runs of their own, each after one frame to warm it: the text
    // layouts kept from one frame to the next are the application's, and a frame of the other window in
    // between would let every one of them go, so that each frame measured would shape all its texts anew.
    ui::FrameBuffer board_buffer, plain_buffer;
    frame_ms(board.driver.window(), board_buffer);
    double board_total = 0;
    for (auto _ : state) board_total += frame_ms(board.driver.window(), board_buffer);
    auto rounds = static_cast<std::int64_t>(state.iterations());
    frame_ms(plain.window(), plain_buffer);
    double plain_total = 0;
    for (std::int64_t i = 0; i < rounds; ++i) plain_total += frame_ms(plain.window(), plain_buffer);
    state.counters["x_baseline"] = plain_total > 0 ? board_total / plain_total : 0;
    state.counters["board_ms"] = board_total / static_cast<double>(std::max<std::int64_t>(rounds, 1));
    state.counters["baseline_ms"] = plain_total / static_cast<double>(std::max<std::int64_t>(rounds, 1));
}
BENCHMARK(BM_BoardFrameThousandTasks)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
