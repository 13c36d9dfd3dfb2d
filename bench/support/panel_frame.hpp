#pragma once
// What the frame benchmarks of the task panel share: a board in a window of a given size over a real
// file store in a temporary folder, with one project filled by the benchmark and the first snapshot
// loaded; selecting a task and waiting until the panel shows it; one frame drawn and painted, timed; and
// the timing of one board state against another in the same run, as a ratio.
//
//     tolvane::bench::PanelFrame frame({1440, 900}, [&](auto& writer, const auto& project) { ... });
//     frame.show(task, [&](Board& b) { b.round_lenses[task] = Lens::Code; });
//     tolvane::bench::time_against(state, frame, "x_closed", "open_ms", "closed_ms", [&] { ... });

#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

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
#include "ui/test_driver.hpp"

namespace tolvane::bench {

struct PanelFrame {
    using Board = tolvane_board::board::Board;
    // Saves the benchmark's tasks into the store, given its project already saved.
    using Fill = std::function<void(const tolvane::persistence::file_store::FileStore& store,
                                    const tolvane::models::Project& project)>;

    TempFolder root;
    std::shared_ptr<tolvane::engine::Engine> engine;
    tolvane_board::ui::TestDriver driver;
    tolvane_board::ui::Entity<Board> board;
    tolvane_board::ui::FrameBuffer buffer;

    PanelFrame(tolvane_board::ui::Size size, const Fill& fill) : driver(size) {
        // What keeps to a share of a frame tells it by the time the frame takes, as in the program; the
        // driver's own clock moves only when told.
        static const tolvane_board::ui::SystemClock frame_time;
        driver.window().set_measuring_clock(&frame_time);
        auto writes = tolvane::persistence::file_store::FileStore::open(root.path());
        if (!writes) throw std::runtime_error("cannot open the store");
        auto project = tolvane::models::Project::make(tolvane::models::ProjectId::make(), "shop", "",
                                                      root.path() / "repo", tolvane::models::utc_now(),
                                                      tolvane::models::DevLogin::generate());
        {
            auto writer = writes->writer();
            if (!writer || !(*writer)->save_project(project))
                throw std::runtime_error("cannot save the project");
        }
        fill(*writes, project);
        board = tolvane::bench::shown_board(driver, root.path(), engine);
        for (int i = 0; i < 40 && !board.read().snapshot; ++i) driver.advance(tolvane_board::board::TICK);
        if (!board.read().snapshot) throw std::runtime_error("the board loaded no snapshot");
    }

    // Selects `task` (none closes the panel) after `before` set what the board should show of it, and
    // waits until the snapshot's detail follows.
    void show(const std::optional<tolvane::models::TaskId>& task,
              const std::function<void(Board&)>& before = {}) {
        board.update([&](Board& b, tolvane_board::ui::Context<Board>& cx) {
            if (before) before(b);
            b.select_task(task, cx);
        });
        for (int i = 0; i < 40; ++i) {
            const auto& b = board.read();
            if (b.snapshot &&
                (task ? b.snapshot->detail && b.snapshot->detail->id == *task : !b.snapshot->detail))
                break;
            driver.advance(tolvane_board::board::TICK);
        }
        driver.settle();
    }

    // Changes what the board holds and lets the window catch up.
    void change(const std::function<void(Board&)>& how) {
        board.update([&](Board& b, tolvane_board::ui::Context<Board>& cx) {
            how(b);
            cx.notify();
        });
        for (int i = 0; i < 4; ++i) driver.settle();
    }

    bool shows(std::string_view id) { return driver.window().bounds_of(id).has_value(); }

    // One frame laid out and painted, in milliseconds.
    double frame_ms() {
        auto& window = driver.window();
        auto started = std::chrono::steady_clock::now();
        window.draw();
        const QImage& image =
            buffer.paint(window.size(), 1, [&](tolvane_board::ui::Painter& p) { window.paint(p); });
        benchmark::DoNotOptimize(image.constBits());
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        put_on_window(image);
        return ms;
    }

    // The loop's idle turn after a frame (`tolvane::bench::idle_turn_ms`).
    double idle_turn_ms() { return tolvane::bench::idle_turn_ms(driver); }

    // A frame as the window's host draws one, in milliseconds: the clock moved a frame's interval, the UI
    // thread's due work, then the window's render, layout, prepaint and paint.
    double host_frame_ms() { return frame_as_host_ms(true); }

    // A frame the window asked for, as the window's host paints it, in milliseconds: as `host_frame_ms`,
    // but built and laid out only where the window needs it, and painted only where it asked to be painted
    // again when that is all.
    double asked_frame_ms() { return frame_as_host_ms(false); }

    // Whether the window asks for frames (`tolvane::bench::asks_for_frames`).
    bool asks_for_frames() { return tolvane::bench::asks_for_frames(driver); }

    // Leaves the board idle as a user does who opens a view a moment after start: frames drawn as the host
    // draws them until the work the board readies in its idle turns (the faces and icons its views draw)
    // is done. How many turns that took, the UI thread's slowest of them, and whether it was done within
    // 2,000.
    struct Idle {
        int turns = 0;
        double max = 0;
        bool ready = false;
    };
    Idle idle_until_ready() {
        Idle idle;
        driver.window().set_frame_requester([] {});
        auto done = [&] {
            const auto& ahead = board.read().ready_ahead;
            return !ahead || ahead->done();
        };
        for (; idle.turns < 2000 && !done(); ++idle.turns) idle.max = std::max(idle.max, host_frame_ms());
        idle.ready = done();
        return idle;
    }

    // One frame as `frame_ms` draws it, timed in its two halves: the window's render, layout and prepaint,
    // then its paint.
    struct Split {
        double draw_ms = 0, paint_ms = 0;
        double ms() const { return draw_ms + paint_ms; }
    };
    Split split_frame() {
        using clock = std::chrono::steady_clock;
        auto& window = driver.window();
        const auto started = clock::now();
        window.draw();
        const auto drawn = clock::now();
        const QImage& image =
            buffer.paint(window.size(), 1, [&](tolvane_board::ui::Painter& p) { window.paint(p); });
        benchmark::DoNotOptimize(image.constBits());
        const auto painted = clock::now();
        put_on_window(image);
        return {std::chrono::duration<double, std::milli>(drawn - started).count(),
                std::chrono::duration<double, std::milli>(painted - drawn).count()};
    }

  private:
    double frame_as_host_ms(bool whole) {
        auto started = std::chrono::steady_clock::now();
        auto& window = driver.window();
        driver.clock().advance(std::chrono::milliseconds(16));
        driver.app().foreground().run_ready();
        if (whole) window.refresh();
        window.draw_if_needed();
        const QImage& image =
            window.paint_into(buffer, static_cast<int>(std::ceil(window.size().width * window.scale())),
                              static_cast<int>(std::ceil(window.size().height * window.scale())));
        benchmark::DoNotOptimize(image.constBits());
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        put_on_window(image);
        return ms;
    }
};

// Times the frame as it stands for the benchmark's iterations, then `to_baseline`, then as many frames of
// the baseline; `ratio` is the first as a multiple of the second, `measured` and `baseline` their means.
inline void time_against(benchmark::State& state, PanelFrame& frame, const std::string& ratio,
                         const std::string& measured, const std::string& baseline,
                         const std::function<void()>& to_baseline) {
    frame.frame_ms();
    double measured_total = 0;
    for (auto _ : state) measured_total += frame.frame_ms();
    auto rounds = static_cast<std::int64_t>(state.iterations());
    to_baseline();
    frame.frame_ms();
    double baseline_total = 0;
    for (std::int64_t i = 0; i < rounds; ++i) baseline_total += frame.frame_ms();
    auto n = static_cast<double>(std::max<std::int64_t>(rounds, 1));
    state.counters[ratio] = baseline_total > 0 ? measured_total / baseline_total : 0;
    state.counters[measured] = measured_total / n;
    state.counters[baseline] = baseline_total / n;
}

}  // namespace tolvane::bench
