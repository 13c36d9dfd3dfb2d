// The diff viewer on a task's 5,000 changed lines of C++ (ten files of five hunks) and, first in the list
// and so in view, a minified script of one 1 MiB line, at 1440 × 900, against the frame of the inspector
// open on the same task with nothing shown over it, in the same run. The hunks are coloured on the
// background pool while the view opens: "opening_ms" is a turn of the UI thread then (the colours that
// came taken into the rows, one frame drawn and painted), "opening_max_ms" the longest such turn with the
// opening itself (rows built, first frame), "after_ms" and "after_max_ms" a frame once every colour has
// come. "x_empty_opening" and "x_empty_after" are the means as multiples of the empty inspector's frame;
// the goals are under 2 and no frame over 16 ms. "opening_ready_ms", "opening_draw_ms" and
// "opening_paint_ms" split the mean turn between the UI thread's due work (the colours taken), the
// window's render, layout and prepaint, and its paint.
//
// BM_DiffScrolledAgainstTheEmptyInspector: the same diff, every colour come, scrolled 240 px a frame from
// its top to its end: the first pass over rows not shown before ("x_empty_first", "first_ms",
// "first_max_ms"; each round a diff of lines not shown in the run before), then the same pass again, over
// rows shown a moment before ("x_empty_return", "return_ms", "return_max_ms"). "first_draw_ms" and
// "first_paint_ms", "return_draw_ms" and "return_paint_ms" split each pass's mean frame between the
// window's render, layout and prepaint (where fresh rows are built) and its paint. "empty_ms" is the
// empty inspector's mean frame, timed between the passes, and "empty_draw_ms" and "empty_paint_ms" its two
// halves; goal: every ratio under 2.

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "diff/diff.hpp"
#include "support/panel_frame.hpp"

namespace {

namespace models = tolvane::models;
using tolvane::bench::PanelFrame;
using tolvane_board::board::Board;

constexpr int FILES = 10;
constexpr int HUNKS = 5;
constexpr int LINES_PER_HUNK = 100;

std::string cpp_line(int file, int n) {
    switch (n % 6) {
        case 0:
            return "    // Keeps the count of items in cart " + std::to_string(file) + " and their total.";
        case 1:
            return "    std::vector<Item> items_" + std::to_string(n) + " = load(\"cart-" +
                   std::to_string(n) + "\", 42);";
        case 2:
            return "    for (const auto& item : items) total += item.price * "
                   "static_cast<double>(item.count);";
        case 3:
            return "    if (auto found = index.find(key); found != index.end()) return found->second;";
        case 4:
            return "template <typename T> static constexpr int width_of(const T& value) { return 0x1f; }";
        default:
            return "    return std::format(\"{} items for {:.2f}\", items.size(), total);  /* shown */";
    }
}

// The diff; the lines of another `round` end apart from these.
std::string changes(int round = 0) {
    std::string text;
    text += "diff --git a/web/app.min.js b/web/app.min.js\n--- a/web/app.min.js\n+++ b/web/app.min.js\n";
    text += "@@ -1 +1 @@\n-var a=1;\n+";
    std::string minified;
    for (int i = 0; minified.size() < (1u << 20); ++i)
        minified +=
            "function f" + std::to_string(i) + "(a,b){return a<b?\"x\"+a:b*" + std::to_string(i) + "}";
    text += minified + "\n";
    for (int file = 0; file < FILES; ++file) {
        std::string path = "src/cart_" + std::to_string(file) + ".cpp";
        text += "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n";
        for (int hunk = 0; hunk < HUNKS; ++hunk) {
            int start = 1 + hunk * 200;
            // Of each hundred lines: 60 of context, 20 removed, 20 added.
            text +=
                "@@ -" + std::to_string(start) + ",80 +" + std::to_string(start) + ",80 @@ namespace cart\n";
            for (int n = 0; n < LINES_PER_HUNK; ++n) {
                char mark = n % 5 == 1 ? '-' : n % 5 == 3 ? '+' : ' ';
                text += mark + cpp_line(file, n) + (round > 0 ? "  // " + std::to_string(round) : "") + "\n";
            }
        }
    }
    return text;
}

// Seeds the project with the task whose diff is shown, and tells its id.
auto the_task(models::TaskId& task) {
    return [&task](const auto& store, const models::Project& project) {
        auto made = models::Task::make(models::TaskId::make(), project.id, "Add a cart to the shop", "",
                                       models::Priority::High, {}, models::utc_now());
        task = made.id;
        auto writer = store.writer();
        if (!writer || !(*writer)->save_task(made)) throw std::runtime_error("cannot save the task");
    };
}

// Shows the task in the inspector; false, the run marked as failed, where it did not open.
bool shown(PanelFrame& frame, models::TaskId task, benchmark::State& state) {
    frame.show(task);
    if (frame.shows("inspector")) return true;
    state.SkipWithError("the inspector did not open");
    return false;
}

void BM_DiffOf5000LinesAgainstTheEmptyInspector(benchmark::State& state) {
    models::TaskId task;
    PanelFrame frame({1440, 900}, the_task(task));
    if (!shown(frame, task, state)) return;
    auto files = tolvane::diff::parse(changes());
    std::size_t lines = 0;
    for (const auto& f : files)
        for (const auto& h : f.hunks) lines += h.lines.size();
    if (lines < FILES * HUNKS * LINES_PER_HUNK) {
        state.SkipWithError("the diff has too few lines");
        return;
    }
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::time_point since) {
        return std::chrono::duration<double, std::milli>(clock::now() - since).count();
    };
    auto& foreground = frame.driver.app().foreground();
    double empty = 0, opening = 0, opening_max = 0, after = 0, after_max = 0;
    double opening_ready = 0, opening_draw = 0, opening_paint = 0;
    std::int64_t empty_frames = 0, opening_turns = 0, after_frames = 0;
    for (auto _ : state) {
        // The empty inspector.
        frame.change([&](Board& b) { b.diff.reset(); });
        frame.frame_ms();
        for (int i = 0; i < 10; ++i, ++empty_frames) empty += frame.frame_ms();
        // A fresh colouring each round: nothing coloured yet.
        frame.change([&](Board& b) { b.colouring->forget(); });
        auto started = clock::now();
        frame.board.update([&](Board& b, tolvane_board::ui::Context<Board>& cx) {
            b.changes = std::pair{task, Board::Changes(files)};
            b.open_diff(std::nullopt, cx);
        });
        const double opened = ms(started);
        opening_max = std::max(opening_max, opened + frame.frame_ms());
        if (!frame.shows("diff-rows")) {
            state.SkipWithError("the diff did not open");
            return;
        }
        // Turns of the UI thread while the colours come.
        while (frame.board.read().colouring->pending() > 0) {
            auto turn = clock::now();
            foreground.run_ready();
            const double ready = ms(turn);
            const PanelFrame::Split split = frame.split_frame();
            const double took = ready + split.ms();
            opening_ready += ready;
            opening_draw += split.draw_ms;
            opening_paint += split.paint_ms;
            opening += took;
            opening_max = std::max(opening_max, took);
            ++opening_turns;
        }
        frame.driver.settle();
        for (int i = 0; i < 10; ++i, ++after_frames) {
            double took = frame.frame_ms();
            after += took;
            after_max = std::max(after_max, took);
        }
    }
    auto mean = [](double total, std::int64_t n) { return n > 0 ? total / static_cast<double>(n) : 0; };
    state.counters["empty_ms"] = mean(empty, empty_frames);
    state.counters["opening_ms"] = mean(opening, opening_turns);
    state.counters["opening_max_ms"] = opening_max;
    state.counters["opening_ready_ms"] = mean(opening_ready, opening_turns);
    state.counters["opening_draw_ms"] = mean(opening_draw, opening_turns);
    state.counters["opening_paint_ms"] = mean(opening_paint, opening_turns);
    state.counters["after_ms"] = mean(after, after_frames);
    state.counters["after_max_ms"] = after_max;
    state.counters["x_empty_opening"] =
        empty > 0 ? mean(opening, opening_turns) / mean(empty, empty_frames) : 0;
    state.counters["x_empty_after"] = empty > 0 ? mean(after, after_frames) / mean(empty, empty_frames) : 0;
}
BENCHMARK(BM_DiffOf5000LinesAgainstTheEmptyInspector)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr float SCROLL_STEP = 240;

void BM_DiffScrolledAgainstTheEmptyInspector(benchmark::State& state) {
    models::TaskId task;
    PanelFrame frame({1440, 900}, the_task(task));
    if (!shown(frame, task, state)) return;
    // The empty inspector's frames, between the passes.
    double empty = 0, empty_draw = 0, empty_paint = 0;
    std::int64_t empty_frames = 0;
    auto empty_inspector = [&] {
        frame.change([&](Board& b) { b.diff.reset(); });
        frame.frame_ms();
        for (int i = 0; i < 20; ++i, ++empty_frames) {
            const PanelFrame::Split split = frame.split_frame();
            empty += split.ms();
            empty_draw += split.draw_ms;
            empty_paint += split.paint_ms;
        }
    };
    // Opens a diff of lines not shown before, and waits for every colour.
    int round = 0;
    auto open = [&] {
        auto files = tolvane::diff::parse(changes(++round));
        frame.board.update([&](Board& b, tolvane_board::ui::Context<Board>& cx) {
            b.changes = std::pair{task, Board::Changes(std::move(files))};
            b.open_diff(std::nullopt, cx);
        });
        frame.frame_ms();
        auto& foreground = frame.driver.app().foreground();
        while (frame.board.read().colouring->pending() > 0) {
            foreground.run_ready();
            frame.frame_ms();
        }
        for (int i = 0; i < 4; ++i) frame.driver.settle();
        frame.frame_ms();
    };
    struct Timing {
        double total = 0, max = 0, draw = 0, paint = 0;
        std::int64_t frames = 0;
    };
    // From the top to the end, 240 px a frame.
    auto pass = [&](Timing& t) {
        auto scroll = frame.board.read().diff->scroll;
        const int steps = static_cast<int>(scroll.max_offset() / SCROLL_STEP) + 1;
        for (int i = 1; i <= steps; ++i, ++t.frames) {
            scroll.set_offset(std::min(scroll.max_offset(), SCROLL_STEP * static_cast<float>(i)));
            const PanelFrame::Split split = frame.split_frame();
            const double took = split.ms();
            t.draw += split.draw_ms;
            t.paint += split.paint_ms;
            t.total += took;
            t.max = std::max(t.max, took);
        }
        scroll.set_offset(0);
        frame.frame_ms();
    };
    Timing first, again;
    for (auto _ : state) {
        empty_inspector();
        open();
        if (!frame.shows("diff-rows") || frame.board.read().diff->scroll.max_offset() <= 0) {
            state.SkipWithError("the diff did not open");
            return;
        }
        pass(first);
        pass(again);
    }
    empty_inspector();
    auto mean = [](double total, std::int64_t n) { return n > 0 ? total / static_cast<double>(n) : 0; };
    const double empty_ms = mean(empty, empty_frames);
    auto ratio = [&](const Timing& t) { return empty_ms > 0 ? mean(t.total, t.frames) / empty_ms : 0; };
    state.counters["empty_ms"] = empty_ms;
    state.counters["empty_draw_ms"] = mean(empty_draw, empty_frames);
    state.counters["empty_paint_ms"] = mean(empty_paint, empty_frames);
    state.counters["x_empty_first"] = ratio(first);
    state.counters["first_ms"] = mean(first.total, first.frames);
    state.counters["first_max_ms"] = first.max;
    state.counters["first_draw_ms"] = mean(first.draw, first.frames);
    state.counters["first_paint_ms"] = mean(first.paint, first.frames);
    state.counters["x_empty_return"] = ratio(again);
    state.counters["return_ms"] = mean(again.total, again.frames);
    state.counters["return_max_ms"] = again.max;
    state.counters["return_draw_ms"] = mean(again.draw, again.frames);
    state.counters["return_paint_ms"] = mean(again.paint, again.frames);
}
BENCHMARK(BM_DiffScrolledAgainstTheEmptyInspector)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
