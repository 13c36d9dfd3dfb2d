// A server writing 10 MB/s into the log view, against the frame of the inspector open on an empty task in
// the same run (both windows 1440 × 900, every frame drawn and painted into the window's buffer). The
// server's writing and the host's keeping of its output (the newest MiB, cut by whole lines, as its
// output followers keep it) happen on other threads and are not timed; a frame that takes in output reads
// the server's status from the host's record (as the host's `statuses` hands it over) and updates the log
// (`ServerLog::update`, "update_ms") before it draws.
//
// The cases "OverTheWindow" draw the log as the board's views show it, over the window's colour that the
// board fills its window with (and refills only where the frame before painted over it); the others draw
// the log box alone on a window cleared to transparency every frame.
//
// Each case starts from text caches as empty as a fresh board's (laid out texts, kept words, pictures of
// rows and glyphs, how rows were seen), so it finds none of the pictures of the lines an earlier case
// wrote: every case writes the same lines, and its figures are the same run alone or after the others.
// Then, as the board's idle turns do once its window has shown, the log's commonest glyphs are readied
// (`ready_log_glyphs`), untimed; any other glyph a line brings is made by the frames that show it.
//
// "x_empty" is the mean frame as a multiple of the empty inspector's (goal: under 2), "x_empty_taking"
// that of the frames that took in output and "x_empty_still" that of the others; "taking_ms" with
// "draw_ms" (building and laying out) and "paint_ms" of those frames, "max_ms" the slowest frame (goal:
// under 16 ms); "glyphs_by_qt", "glyphs_copied" and "glyphs_blended" how the glyphs those frames painted
// were drawn, a frame: handed to Qt, copied from their pictures, blended from their coverage; "lines_written"
// how many lines the server wrote for each of those frames to take in (the host keeps the newest MiB of them)
// and "rows_built" how many rows the list built rather than kept, a frame. "first_ms" and "second_ms" are the
// log's first frame once it opens and the one after (the first sight of its rows, then the first frame that
// shows them again), untimed in the mean, with "x_empty_first" and "x_empty_second" their multiples of the
// empty inspector's frame.

#include "log_view/server_log.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "models/ids.hpp"
#include "preview/servers/host.hpp"
#include "preview/servers/readiness.hpp"
#include "support/forget_texts.hpp"
#include "support/panel_frame.hpp"
#include "ui/element.hpp"
#include "ui/render.hpp"
#include "ui/test_driver.hpp"
#include "ui/text.hpp"
#include "ui/text_paths.hpp"
#include "widgets/theme.hpp"

namespace {

namespace ui = tolvane_board::ui;
using tolvane::preview::servers::ServerStatus;
using tolvane_board::server_log::ServerLog;

constexpr std::size_t BYTES_PER_FRAME = 10'000'000 / 60;

struct Stream {
    tolvane::preview::servers::Running server{
        .keep_alive = {},
        .bridges = {},
        .name = "web",
        .ports = {},
        .url = {},
        .shared = std::make_shared<tolvane::preview::servers::Shared>(
            tolvane::preview::servers::ServerSpan{"web", false, "/"}, std::chrono::steady_clock::now())};
    std::uint64_t line = 0;

    // One frame's worth of output, kept as the host's followers keep each line they read.
    void write_frame() {
        std::size_t written = 0;
        while (written < BYTES_PER_FRAME) {
            std::string text = "GET /assets/app.js 200 1.2ms request " + std::to_string(++line) +
                               " from 127.0.0.1 user-agent test";
            written += text.size() + 1;
            tolvane::preview::servers::take_line(text, std::nullopt, *server.shared);
        }
    }
    ServerStatus status() const { return server.status(); }
};

struct Scene {
    ui::TestDriver driver{ui::Size{1440, 900}};
    ServerLog log =
        ServerLog::make({tolvane::preview::Workspace::main(tolvane::models::ProjectId::make()), "web"});
    Stream stream;

    explicit Scene(bool over_window = false) {
        (void)tolvane_board::theme::load_fonts();
        // The window has shown frames before the log opens: its buffer's pages are the process's already.
        (void)buffer.paint(driver.window().size(), 1, [](ui::Painter&) {});
        for (auto& step : tolvane_board::server_log::ready_log_glyphs(1))
            while (!step()) {
            }
        for (int i = 0; i < 8; ++i) stream.write_frame();
        log.update(stream.status());
        driver.show([this, over_window](ui::Window&) -> ui::AnyElement {
            auto box = tolvane_board::server_log::render("log", 400, log, nullptr);
            if (!over_window) return box;
            return ui::div().size_full().bg(tolvane_board::theme::WINDOW_BG).child(std::move(box));
        });
    }
    // Painted as the window paints: into one buffer kept from frame to frame.
    ui::FrameBuffer buffer;
    // The frames' time in drawing (building, laying out) and in painting, in milliseconds.
    double drawing = 0, painting = 0;
    // A frame; its time, in milliseconds, without its putting on the window.
    double frame() {
        using clock = std::chrono::steady_clock;
        auto a = clock::now();
        driver.window().refresh();
        driver.window().draw();
        auto b = clock::now();
        const auto& image =
            buffer.paint(driver.window().size(), 1, [&](ui::Painter& p) { driver.window().paint(p); });
        benchmark::DoNotOptimize(&image);
        const auto c = clock::now();
        drawing += std::chrono::duration<double, std::milli>(b - a).count();
        painting += std::chrono::duration<double, std::milli>(c - b).count();
        tolvane::bench::put_on_window(image);
        return std::chrono::duration<double, std::milli>(c - a).count();
    }
    // A frame that takes in output, out of line so that a profiler can count such frames apart.
    [[gnu::noinline]] double taking_frame() { return frame(); }
    // The log's first two frames once it opens, out of line as well: the first sight of its rows, then
    // the first frame that shows them again. Returns the time of each, in milliseconds.
    [[gnu::noinline]] std::pair<double, double> first_frames() {
        const double first = frame();
        return {first, frame()};
    }
};

// The inspector open on an empty task: the frame every view is measured against.
struct EmptyInspector {
    tolvane::models::TaskId task;
    tolvane::bench::PanelFrame frame;

    EmptyInspector()
        : frame({1440, 900}, [&](const auto& store, const tolvane::models::Project& project) {
              auto made = tolvane::models::Task::make(tolvane::models::TaskId::make(), project.id,
                                                      "Tidy the cart", "", tolvane::models::Priority::Medium,
                                                      {}, tolvane::models::utc_now());
              task = made.id;
              auto writer = store.writer();
              if (!writer || !(*writer)->save_task(made)) throw std::runtime_error("cannot save the task");
          }) {
        frame.show(task);
    }
};

using clock = std::chrono::steady_clock;

double ms_since(clock::time_point since) {
    return std::chrono::duration<double, std::milli>(clock::now() - since).count();
}

// What a run of frames cost: all of them, those that took in output, and the others.
struct Frames {
    double inspector = 0, all = 0, taking = 0, still = 0, update = 0, drawing = 0, painting = 0, worst = 0;
    std::int64_t inspected = 0, count = 0, took = 0;
    // The log's first frame once it opens and the one after, untimed in the mean.
    std::pair<double, double> first{0, 0};
    std::uint64_t taken_to = 0;  // the server's lines written when output was last taken in
    // The glyphs of the frames that took in output: handed to Qt to draw, copied from their pictures, and
    // blended from their coverage.
    std::size_t handed = 0, copied = 0, blended = 0;
    // The lines the frames that took in output took in, and the rows they built.
    std::size_t lines_written = 0, built = 0;

    // One frame of the log, taking in what the server wrote since the last one that did when `take`.
    void frame(Scene& scene, bool take) {
        auto started = clock::now();
        const std::uint64_t written = scene.stream.line;
        if (take) {
            ServerStatus status = scene.stream.status();  // as the host hands it over
            auto u = clock::now();
            scene.log.update(status);
            update += ms_since(u);
            lines_written += static_cast<std::size_t>(written - taken_to);
            taken_to = written;
        }
        const double drew = scene.drawing, painted = scene.painting;
        const std::size_t handed_before = tolvane_board::ui::detail::glyphs_painted(),
                          copied_before = tolvane_board::ui::detail::glyphs_copied(),
                          blended_before = tolvane_board::ui::detail::glyphs_blended();
        const double before = ms_since(started);
        const double ms = before + (take ? scene.taking_frame() : scene.frame());
        all += ms;
        worst = std::max(worst, ms);
        ++count;
        if (take) {
            taking += ms;
            drawing += scene.drawing - drew;
            painting += scene.painting - painted;
            handed += tolvane_board::ui::detail::glyphs_painted() - handed_before;
            copied += tolvane_board::ui::detail::glyphs_copied() - copied_before;
            blended += tolvane_board::ui::detail::glyphs_blended() - blended_before;
            built += scene.log.list.rows_built();
            ++took;
        } else {
            still += ms;
        }
    }
    void report(benchmark::State& state) const {
        auto mean = [](double total, std::int64_t n) { return n > 0 ? total / static_cast<double>(n) : 0; };
        const double empty = mean(inspector, inspected);
        state.counters["empty_ms"] = empty;
        state.counters["frame_ms"] = mean(all, count);
        state.counters["taking_ms"] = mean(taking, took);
        state.counters["update_ms"] = mean(update, took);
        state.counters["draw_ms"] = mean(drawing, took);
        state.counters["paint_ms"] = mean(painting, took);
        state.counters["max_ms"] = worst;
        const auto per_taking = [&](std::size_t n) { return mean(static_cast<double>(n), took); };
        state.counters["glyphs_by_qt"] = per_taking(handed);
        state.counters["glyphs_copied"] = per_taking(copied);
        state.counters["glyphs_blended"] = per_taking(blended);
        state.counters["lines_written"] = per_taking(lines_written);
        state.counters["rows_built"] = per_taking(built);
        state.counters["x_empty"] = empty > 0 ? mean(all, count) / empty : 0;
        state.counters["x_empty_taking"] = empty > 0 ? mean(taking, took) / empty : 0;
        if (count > took) state.counters["x_empty_still"] = empty > 0 ? mean(still, count - took) / empty : 0;
        state.counters["first_ms"] = first.first;
        state.counters["second_ms"] = first.second;
        state.counters["x_empty_first"] = empty > 0 ? first.first / empty : 0;
        state.counters["x_empty_second"] = empty > 0 ? first.second / empty : 0;
    }
};

// The board takes in its servers' output once a tick (500 ms) and draws 60 frames a second while the
// Preview lens shows its page: each iteration is ten frames of the empty inspector, then a tick's 30
// frames of the log, the first taking in the 5 MB written since the last tick (of which the host keeps
// the newest MiB), the rest drawing the same log again.
void streaming_taken_in_each_tick(benchmark::State& state, bool over_window) {
    tolvane::bench::forget_texts();
    EmptyInspector empty;
    if (!empty.frame.shows("inspector")) {
        state.SkipWithError("the inspector did not open");
        return;
    }
    Scene scene(over_window);
    Frames frames;
    frames.taken_to = scene.stream.line;
    empty.frame.frame_ms();
    frames.first = scene.first_frames();
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i, ++frames.inspected) frames.inspector += empty.frame.frame_ms();
        for (int i = 0; i < 30; ++i) scene.stream.write_frame();
        const double before = frames.all;
        for (int i = 0; i < 30; ++i) frames.frame(scene, i == 0);
        state.SetIterationTime((frames.all - before) / 1000.0);
    }
    frames.report(state);
}
void BM_Streaming10MBpsTakenInEachTick(benchmark::State& state) {
    streaming_taken_in_each_tick(state, false);
}
void BM_Streaming10MBpsTakenInEachTickOverTheWindow(benchmark::State& state) {
    streaming_taken_in_each_tick(state, true);
}
BENCHMARK(BM_Streaming10MBpsTakenInEachTick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12);
BENCHMARK(BM_Streaming10MBpsTakenInEachTickOverTheWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(12);

// The harshest pace: every frame takes in the 160 KB written since the one before, so every row in view
// and in its 200 px of overdraw shows a line the frame before did not have, and each is built, laid out
// and painted anew. Each iteration is ten frames of the empty inspector and ten such frames.
void streaming_taken_in_each_frame(benchmark::State& state, bool over_window) {
    tolvane::bench::forget_texts();
    EmptyInspector empty;
    if (!empty.frame.shows("inspector")) {
        state.SkipWithError("the inspector did not open");
        return;
    }
    Scene scene(over_window);
    Frames frames;
    frames.taken_to = scene.stream.line;
    empty.frame.frame_ms();
    frames.first = scene.first_frames();
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i, ++frames.inspected) frames.inspector += empty.frame.frame_ms();
        const double before = frames.all;
        for (int i = 0; i < 10; ++i) {
            scene.stream.write_frame();
            frames.frame(scene, true);
        }
        state.SetIterationTime((frames.all - before) / 1000.0);
    }
    frames.report(state);
}
void BM_Streaming10MBpsTakenInEachFrame(benchmark::State& state) {
    streaming_taken_in_each_frame(state, false);
}
void BM_Streaming10MBpsTakenInEachFrameOverTheWindow(benchmark::State& state) {
    streaming_taken_in_each_frame(state, true);
}
BENCHMARK(BM_Streaming10MBpsTakenInEachFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12);
BENCHMARK(BM_Streaming10MBpsTakenInEachFrameOverTheWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(12);

}  // namespace
