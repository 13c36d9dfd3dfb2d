// The Results lens of a build that promised 120 results, each shown by a real screenshot of the board
// (the README's pictures, 1440 × 900), on a board of 1440 × 900, against the inspector open on an empty
// task in the same run:
//
// - BM_ResultsOpen: the press that opens the lens, from the empty inspector, until its screenshot shows
//   and the window stops asking for frames; each round opens a task not opened before (its screenshot
//   not decoded yet, its results and captions in words of its own), then one opened before after the
//   plan lens was scrolled over in between. "open_ms" and "open_max_ms" are the UI thread's time over
//   those frames and its slowest frame (goal: none over 16 ms), "open_wall_ms" the time from the press
//   until the screenshot is painted (the decoding in the pool included), and "x_empty_open" the UI
//   thread's time as a multiple of opening the empty inspector from the lens. "return_*" are the same of
//   a task opened before. Before the first opening the board is left idle as a user leaves it who opens
//   the lens a moment after start: frames drawn as the host draws them, 16 ms of the clock apart, until
//   the work the board readies in its idle turns (the faces and icons its views draw) is done;
//   "ready_turns" is how many turns that took after the board first showed its tasks and the task panel
//   settled, "ready_turn_max_ms" the UI thread's slowest of them.
// - BM_ResultsScroll: the lens scrolled 240 px a frame from its top to its end and back: the first pass
//   down over tabs not shown before ("x_empty_first", "first_ms", "first_max_ms"), the view read again
//   ("x_empty", "view_ms", "max_ms"), and the first pass after the plan lens of 1,000 steps was scrolled
//   over for 700 frames in between ("x_empty_return", "return_ms", "return_max_ms"). "empty_ms" is the
//   empty inspector's mean frame; goal: every ratio under 2. "first_draw_ms" and "first_paint_ms" (and the
//   same of "view", "return" and "empty") split each mean frame between the window's render, layout and
//   prepaint, and its paint. "first_block_paints" and "return_block_paints" are how many blocks of tabs
//   a frame of those passes painted tab by tab rather than copied from their pictures, a mean frame;
//   "first_cut_block_paints" is how many of the first pass's were cut by the view's edge, which keeps
//   them from leaving a picture. "first_faults" is how many page faults the UI thread took in a frame of
//   the first pass, down and back up: the cost of memory fresh from the system. The lens is met as a user
//   meets it a moment after start, the board's idle work done, as above.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "build_chapter/results.hpp"
#include "support/panel_frame.hpp"
#include "support/panel_tasks.hpp"
#include "support/presented_results.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = tolvane::models;
namespace ui = tolvane_board::ui;
using tolvane::bench::long_plan;
using tolvane::bench::PanelFrame;
using tolvane::bench::save;
using tolvane::bench::task_at;
using tolvane::persistence::file_store::FileStore;
using tolvane_board::board::Board;
using tolvane_board::board::Lens;
using Clock = std::chrono::steady_clock;

constexpr int RESULTS = 120;
constexpr int STEPS = 1000;
constexpr float SCROLL_STEP = 240;
// Enough for the kept rows of the lens to be gone when it is shown again.
constexpr int FRAMES_BETWEEN = 700;
// The tasks opened for the first time, one a round.
constexpr int OPENINGS = 3;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The board's own screenshots, read once.
const std::vector<std::string>& real_screenshots() {
    static const std::vector<std::string> pictures = [] {
        std::vector<std::string> out;
        for (const char* name :
             {"board.png", "build-round.png", "diff.png", "plan-review.png", "settings.png"}) {
            std::ifstream in(fs::path(TOLVANE_SCREENS_DIR) / name, std::ios::binary);
            std::string bytes{std::istreambuf_iterator<char>(in), {}};
            if (bytes.empty()) throw std::runtime_error(std::string("cannot read the screenshot ") + name);
            out.push_back(std::move(bytes));
        }
        return out;
    }();
    return pictures;
}

// A build promising RESULTS results, each shown by a screenshot of its own file. Each task's results and
// captions are its own words, as two tasks' are: an opening finds none of them shaped or laid out by the
// task opened before it.
models::Task many_results(const FileStore& store, const models::ProjectId& project, int which) {
    auto task = tolvane::bench::promising_results(
        project, "Show the cart everywhere " + std::to_string(which), models::Priority::Medium, RESULTS);
    const std::string own = " in shop " + std::to_string(which);
    for (auto& result : task.plan->demonstrations) result += own;
    auto start = *task.plan->approved_at;
    tolvane::bench::present_screenshots(store, task, RESULTS, 16, 10,
                                        [&](int i, models::PresentedScreenshot& shot) {
                                            shot.demonstration = static_cast<std::uint64_t>(i + 1);
                                            shot.caption += own;
                                            shot.at = start + std::chrono::minutes(i);
                                        });
    const auto& pictures = real_screenshots();
    for (std::size_t i = 0; i < task.presented.size(); ++i) {
        auto path = store.screenshot_path(task.project_id, task.id, task.presented[i].screenshot.file);
        if (!path) throw std::runtime_error("no screenshot path");
        std::ofstream(*path, std::ios::binary | std::ios::trunc)
            << pictures[(static_cast<std::size_t>(which) + i) % pictures.size()];
    }
    return task;
}

struct Scene {
    models::TaskId empty, planned;
    std::vector<models::TaskId> results;
    PanelFrame frame;

    Scene()
        : frame({1440, 900}, [&](const FileStore& store, const models::Project& project) {
              auto bare = task_at(project.id, "Tidy the cart", models::TaskStage::Backlog);
              auto plan = long_plan(project.id, STEPS);
              save(store, bare);
              save(store, plan);
              empty = bare.id;
              planned = plan.id;
              for (int i = 0; i <= OPENINGS; ++i) {
                  auto shown = many_results(store, project.id, i);
                  save(store, shown);
                  results.push_back(shown.id);
              }
          }) {}

    void settle() {
        for (int i = 0; i < 10; ++i) frame.driver.advance(std::chrono::milliseconds(50));
        frame.driver.settle();
    }

    // A turn of the UI thread with no frame drawn: what work came back from other threads runs.
    double host_turn() {
        auto started = Clock::now();
        frame.driver.app().foreground().run_ready();
        return ms_since(started);
    }

    struct Opening {
        double total = 0, max = 0, wall = 0;
        bool shown = false;
    };

    // Presses to show `task` (at its Results lens unless `lens` is false) and draws and paints the frames
    // the window asks for as the host would, the pool decoding between them, until `ready` holds and the
    // window stops asking for frames.
    Opening open(const models::TaskId& task, bool lens, const std::function<bool()>& ready) {
        auto& driver = frame.driver;
        driver.window().set_frame_requester([] {});
        Opening o;
        auto started = Clock::now();
        auto press = Clock::now();
        frame.board.update([&](Board& b, ui::Context<Board>& cx) {
            if (lens) b.round_lenses[task] = Lens::Results;
            b.select_task(task, cx);
        });
        o.total = o.max = ms_since(press);
        auto shown = [&] {
            const auto& b = frame.board.read();
            return b.snapshot && b.snapshot->detail && b.snapshot->detail->id == task && ready();
        };
        for (int i = 0; i < 5000; ++i) {
            // As a host does: a frame when the window asks for one, and otherwise only what the pool
            // has handed back (a decoded picture) while it waits.
            double ms = i == 0 || frame.asks_for_frames() ? frame.asked_frame_ms() : host_turn();
            o.total += ms;
            o.max = std::max(o.max, ms);
            if (shown()) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        o.wall = ms_since(started);
        o.shown = shown();
        for (int i = 0; i < 2000 && frame.asks_for_frames(); ++i) {
            double ms = frame.asked_frame_ms();
            o.total += ms;
            o.max = std::max(o.max, ms);
        }
        return o;
    }

    // The lens shows its large screenshot painted, not its place while it loads.
    // `decoded`: the bytes of pictures the window held before the lens was asked for. A task's screenshots
    // are files of its own, so a fresh opening has its own decoded only once more bytes are held than
    // before; a return finds them held still.
    bool screenshot_painted(std::size_t decoded = 0) {
        return frame.shows("result-shot-0") && frame.driver.window().images().bytes() > decoded;
    }

    void scroll_plan(int frames) {
        frame.show(planned, [&](Board& b) { b.plan_lenses[planned] = Lens::Plan; });
        settle();
        auto scroll = frame.board.read().inspector_panel.scroll;
        for (int i = 0; i < frames; ++i) {
            const float end = scroll.max_offset().y;
            const int steps = std::max(1, static_cast<int>(end / SCROLL_STEP));
            const int at = i % (2 * steps);
            scroll.set_offset({0, SCROLL_STEP * static_cast<float>(at < steps ? at : 2 * steps - at)});
            frame.frame_ms();
        }
    }
};

void BM_ResultsOpen(benchmark::State& state) {
    Scene scene;
    std::size_t next = 0;
    Scene::Opening first, again, empty;
    double empty_rounds = 0;
    std::int64_t rounds = 0;
    // The picture cache keeps what no frame draws within a budget: the screenshot of a task opened before
    // is still decoded when it shows again.
    scene.frame.show(scene.empty);
    scene.settle();
    const auto idle = scene.frame.idle_until_ready();
    if (!idle.ready) {
        state.SkipWithError("the board's ready-ahead work never ended");
        return;
    }
    for (auto _ : state) {
        if (next + 1 >= scene.results.size()) break;
        scene.frame.show(scene.empty);
        scene.settle();
        const auto fresh = scene.results[next++];
        const std::size_t decoded = scene.frame.driver.window().images().bytes();
        auto o = scene.open(fresh, true, [&] { return scene.screenshot_painted(decoded); });
        if (!o.shown) {
            state.SkipWithError("the results lens showed no screenshot");
            return;
        }
        first.total += o.total;
        first.wall += o.wall;
        first.max = std::max(first.max, o.max);
        // Looked at a moment, as a user does before going on: what the lens does once the window is idle
        // (measuring its tabs out of view) is done before the next press.
        scene.settle();
        auto e = scene.open(scene.empty, false, [] { return true; });
        empty.total += e.total;
        empty.max = std::max(empty.max, e.max);
        ++empty_rounds;
        scene.scroll_plan(FRAMES_BETWEEN);
        scene.frame.show(scene.empty);
        scene.settle();
        auto r = scene.open(fresh, true, [&] { return scene.screenshot_painted(); });
        again.total += r.total;
        again.wall += r.wall;
        again.max = std::max(again.max, r.max);
        scene.settle();
        e = scene.open(scene.empty, false, [] { return true; });
        empty.total += e.total;
        empty.max = std::max(empty.max, e.max);
        ++empty_rounds;
        ++rounds;
    }
    const double n = static_cast<double>(std::max<std::int64_t>(rounds, 1));
    const double empty_mean = empty.total / std::max(empty_rounds, 1.0);
    state.counters["open_ms"] = first.total / n;
    state.counters["open_max_ms"] = first.max;
    state.counters["open_wall_ms"] = first.wall / n;
    state.counters["x_empty_open"] = empty_mean > 0 ? first.total / n / empty_mean : 0;
    state.counters["return_open_ms"] = again.total / n;
    state.counters["return_open_max_ms"] = again.max;
    state.counters["return_open_wall_ms"] = again.wall / n;
    state.counters["x_empty_return_open"] = empty_mean > 0 ? again.total / n / empty_mean : 0;
    state.counters["empty_open_ms"] = empty_mean;
    state.counters["ready_turns"] = idle.turns;
    state.counters["ready_turn_max_ms"] = idle.max;
}
BENCHMARK(BM_ResultsOpen)->Unit(benchmark::kMillisecond)->Iterations(OPENINGS);

// A pass's mean frame and its slowest, and the mean frame's two halves: the window's render, layout and
// prepaint, then its paint.
struct Timing {
    double mean = 0, max = 0, draw = 0, paint = 0, blocks = 0, cut_blocks = 0;
    void add(const PanelFrame::Split& split) {
        const double ms = split.ms();
        mean += ms;
        max = std::max(max, ms);
        draw += split.draw_ms;
        paint += split.paint_ms;
    }
    void divide(double frames) {
        mean /= frames;
        draw /= frames;
        paint /= frames;
        blocks /= frames;
        cut_blocks /= frames;
    }
    void add_mean(const Timing& pass) {
        mean += pass.mean;
        draw += pass.draw;
        paint += pass.paint;
        blocks += pass.blocks;
        cut_blocks += pass.cut_blocks;
        max = std::max(max, pass.max);
    }
};

// The page faults this thread has taken so far: what its memory fresh from the system cost it.
long faults() {
    struct rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

void BM_ResultsScroll(benchmark::State& state) {
    Scene scene;
    auto& frame = scene.frame;
    const auto task = scene.results.front();
    // Met as a user meets it a moment after start, the board's idle work done.
    frame.show(scene.empty);
    scene.settle();
    if (!frame.idle_until_ready().ready) {
        state.SkipWithError("the board's ready-ahead work never ended");
        return;
    }
    auto show_lens = [&] {
        frame.show(task, [&](Board& b) { b.round_lenses[task] = Lens::Results; });
        scene.settle();
    };
    show_lens();
    if (!frame.shows("result-tabs") || !scene.screenshot_painted()) {
        state.SkipWithError("the results lens did not show");
        return;
    }
    auto scroll = frame.board.read().inspector_panel.scroll;
    const int down = std::max(1, static_cast<int>(scroll.max_offset().y / SCROLL_STEP));
    auto at = [&](int i) {
        const int step = i % (2 * down);
        return SCROLL_STEP * static_cast<float>(step < down ? step : 2 * down - step);
    };
    auto blocks_painted = [&] {
        return static_cast<double>(tolvane_board::task_panel::results::blocks_painted(
            frame.board.read().inspector_panel.kept_result_tabs.get()));
    };
    auto cut_blocks_painted = [&] {
        return static_cast<double>(tolvane_board::task_panel::results::cut_blocks_painted(
            frame.board.read().inspector_panel.kept_result_tabs.get()));
    };
    // A pass down from the top and back up.
    auto pass = [&](Timing* first_down) {
        Timing t;
        for (int i = 0; i < 2 * down; ++i) {
            scroll.set_offset({0, at(i)});
            const double painted = blocks_painted(), cut = cut_blocks_painted();
            const PanelFrame::Split split = frame.split_frame();
            t.add(split);
            if (first_down && i < down) {
                first_down->add(split);
                first_down->blocks += blocks_painted() - painted;
                first_down->cut_blocks += cut_blocks_painted() - cut;
            }
        }
        t.divide(2 * down);
        if (first_down) first_down->divide(down);
        return t;
    };
    scroll.set_offset({0, 0});
    frame.frame_ms();
    Timing sight;
    const long faults_before = faults();
    pass(&sight);
    const double first_faults = static_cast<double>(faults() - faults_before) / (2.0 * down);
    Timing view, back, empty;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        view.add_mean(pass(nullptr));
        ++rounds;
    }
    const double n = static_cast<double>(std::max<std::int64_t>(rounds, 1));
    view.divide(n);
    for (std::int64_t r = 0; r < rounds; ++r) {
        scene.scroll_plan(FRAMES_BETWEEN);
        show_lens();
        scroll = frame.board.read().inspector_panel.scroll;
        scroll.set_offset({0, 0});
        frame.frame_ms();
        Timing returned;
        pass(&returned);
        back.add_mean(returned);
    }
    back.divide(n);
    frame.show(scene.empty);
    scene.settle();
    for (int i = 0; i < 10; ++i) frame.frame_ms();
    for (int i = 0; i < 2 * down * static_cast<int>(rounds); ++i) empty.add(frame.split_frame());
    empty.divide(std::max(1.0, 2.0 * down * n));
    auto ratio = [&](double ms) { return empty.mean > 0 ? ms / empty.mean : 0; };
    state.counters["x_empty_first"] = ratio(sight.mean);
    state.counters["first_ms"] = sight.mean;
    state.counters["first_max_ms"] = sight.max;
    state.counters["x_empty"] = ratio(view.mean);
    state.counters["view_ms"] = view.mean;
    state.counters["max_ms"] = view.max;
    state.counters["x_empty_return"] = ratio(back.mean);
    state.counters["return_ms"] = back.mean;
    state.counters["return_max_ms"] = back.max;
    state.counters["empty_ms"] = empty.mean;
    state.counters["first_draw_ms"] = sight.draw;
    state.counters["first_paint_ms"] = sight.paint;
    state.counters["view_draw_ms"] = view.draw;
    state.counters["view_paint_ms"] = view.paint;
    state.counters["return_draw_ms"] = back.draw;
    state.counters["return_paint_ms"] = back.paint;
    state.counters["first_block_paints"] = sight.blocks;
    state.counters["return_block_paints"] = back.blocks;
    state.counters["first_cut_block_paints"] = sight.cut_blocks;
    state.counters["first_faults"] = first_faults;
    state.counters["empty_draw_ms"] = empty.draw;
    state.counters["empty_paint_ms"] = empty.paint;
}
BENCHMARK(BM_ResultsScroll)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
