// The board with a run's conversation open on one huge agent message, 300 KB and 1 MiB of markdown dense
// in emphasis runs and table rows (what makes a parser work hardest), against the same board with a
// conversation of a few short messages, in the same run. A frame is the loop's due work on the UI
// thread, then the window's render, layout, prepaint and paint; the message's parse runs on the
// background pool and is waited for before the frames are timed, and so is the idle one's. The counter
// "x_idle" is the huge message's frame as a multiple of the idle frame; "written_ms" is the frame that
// first meets the message (which must not wait for its parse), "first_ms" the frame that first shows the
// parse, and "worst_ms" the worst of that one, the frames that follow it while the window asks for more
// (counted in "following") and the timed ones, which come after those. BM_HugeMessageScrolled scrolls the
// message, over rows not shown before and back, and BM_HugeMessageParsedScrolled its parsed part (below).
// Each case starts from what a board just started holds: no rows or glyphs kept by the case before (the
// two sizes share their parsed part, whose rows a later case would otherwise find pictured already).

#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "agent/transcript.hpp"
#include "board/board.hpp"
#include "engine.hpp"
#include "markdown/cache.hpp"
#include "markdown/markdown.hpp"
#include "models/clock.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "persistence/file_store.hpp"
#include "support/forget_texts.hpp"
#include "support/shown_board.hpp"
#include "support/temp_folder.hpp"
#include "ui/render.hpp"
#include "ui/test_driver.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = tolvane::models;
namespace transcript = tolvane::agent::transcript;
namespace ui = tolvane_board::ui;
using tolvane::persistence::file_store::FileStore;
using tolvane_board::board::Board;
using namespace std::chrono_literals;

constexpr auto FRAME = 16ms;
// At most how many frames may follow the one that first shows the parse before the frame is steady.
constexpr int FOLLOWING = 2000;

std::string message_line(const std::string& text) {
    return transcript::line(models::utc_now(), "update",
                            models::Json{{"sessionUpdate", "agent_message_chunk"},
                                         {"content", {{"type", "text"}, {"text", text}}}})
               .dump() +
           "\n";
}

// Markdown of about `bytes`: emphasis runs that never close and rows of a table.
std::string dense_markdown(std::size_t bytes) {
    std::string text = "# Findings\n\n";
    int row = 0;
    while (text.size() < bytes) {
        text += "**a *b _c **d *e _f ~~g ";
        text += "| step " + std::to_string(++row) + " | *done* | **yes** | `code` |\n";
        if (row % 50 == 0) text += "\n";
    }
    return text;
}

// The message as the conversation shows it: without the white space around it.
std::string shown_text(std::size_t bytes) {
    auto text = dense_markdown(bytes);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

struct Scene {
    tolvane::bench::TempFolder root;
    std::shared_ptr<tolvane::engine::Engine> engine;
    ui::TestDriver driver;
    ui::Entity<Board> board;
    ui::FrameBuffer buffer;
    double written_ms =
        0;  // the frame that first meets the message, drawn as written (0: its parse came first)
    double first_ms = 0;  // the frame that first shows its parse
    double worst_ms = 0;  // the worst frame after that one
    int following = 0;    // the frames after it until the window stops asking for more

    explicit Scene(std::size_t message_bytes) {
        tolvane_board::markdown::ParseCache::shared().clear();
        auto writes = FileStore::open(root.path());
        if (!writes) throw std::runtime_error("cannot open the store");
        auto project = models::Project::make(models::ProjectId::make(), "shop", "", root.path() / "repo",
                                             models::utc_now(), models::DevLogin::generate());
        auto task = models::Task::make(models::TaskId::make(), project.id, "Add a cart", "",
                                       models::Priority::Medium, {}, models::utc_now());
        {
            auto writer = writes->writer();
            if (!writer || !(*writer)->save_project(project) || !(*writer)->save_task(task))
                throw std::runtime_error("cannot save the project");
        }
        auto folder = transcript::transcript_dir(root.path(), project.id, task.id);
        fs::create_directories(folder);
        {
            std::ofstream out(folder / transcript::file_name(models::utc_now(), "build"), std::ios::binary);
            out << transcript::line(models::utc_now(), "prompt", "Look over the cart.").dump() << "\n";
            if (message_bytes > 0) {
                out << message_line(dense_markdown(message_bytes));
            } else {
                for (int i = 0; i < 5; ++i)
                    out << message_line("Looked at *step* " + std::to_string(i) + ".\n\n");
            }
        }

        // What keeps to a share of a frame tells it by the time the frame takes, as in the program.
        static const ui::SystemClock frame_time;
        driver.window().set_measuring_clock(&frame_time);
        board = tolvane::bench::shown_board(driver, root.path(), engine);
        // As the window's host does: a frame asked for is drawn when the next one is painted, once,
        // not in the loop's due work as well.
        driver.window().set_frame_requester([] {});
        auto until = [&](auto&& done) {
            for (int i = 0; i < 400 && !done(); ++i) {
                driver.advance(tolvane_board::board::TICK);
                std::this_thread::sleep_for(5ms);
            }
            if (!done()) throw std::runtime_error("the board did not get there");
        };
        until([&] { return board.read().snapshot.has_value(); });
        board.update([&](Board& b, ui::Context<Board>& cx) { b.select_task(task.id, cx); });
        until([&] { return board.read().activity && !board.read().activity->second.empty(); });
        auto run = board.read().activity->second.front();
        board.update([&](Board& b, ui::Context<Board>& cx) { b.open_conversation(run, cx); });
        // The frames from here on are timed, the pauses between them not. The first with the entries
        // draws the message as written and asks for its parse, which comes from the pool meanwhile. A
        // frame the parse came during may have shown it already (its due work took it in): it counts as
        // the first to show it, and so does the one after it, which certainly does.
        auto& cache = tolvane_board::markdown::ParseCache::shared();
        const std::string shown = shown_text(message_bytes);
        auto entries = [&] { return board.read().conversation && board.read().conversation->entries; };
        auto kept = [&] { return entries() && (message_bytes == 0 || cache.find(shown).parsed); };
        for (int i = 0; i < 2000; ++i) {
            bool before = kept();
            double ms = frame_ms();
            if (before) {
                first_ms = std::max(first_ms, ms);
                break;
            }
            if (kept())
                first_ms = ms;
            else
                written_ms = std::max(written_ms, ms);
            std::this_thread::sleep_for(2ms);
        }
        if (!kept()) throw std::runtime_error("the parse did not come");
        // The frames after it, which measure what the first one left, for as long as the window asks for
        // the next frame.
        for (; following < FOLLOWING && tolvane::bench::asks_for_frames(driver); ++following)
            worst_ms = std::max(worst_ms, frame_ms());
        if (following == FOLLOWING) throw std::runtime_error("the window keeps asking for frames");
        driver.settle();
        frame_ms();
    }

    // The last frame's time up to its paint (due work, render, layout, prepaint) and its paint's.
    double draw_ms = 0, paint_ms = 0;

    // The loop's idle turn after a frame (`tolvane::bench::idle_turn_ms`), timed apart from the frames.
    double idle_turn_ms() { return tolvane::bench::idle_turn_ms(driver); }

    double frame_ms() {
        using ms = std::chrono::duration<double, std::milli>;
        auto started = std::chrono::steady_clock::now();
        driver.clock().advance(FRAME);
        driver.app().foreground().run_ready();
        driver.window().refresh();
        driver.window().draw_if_needed();
        auto drawn = std::chrono::steady_clock::now();
        const QImage& image =
            buffer.paint(driver.window().size(), 1, [&](ui::Painter& p) { driver.window().paint(p); });
        benchmark::DoNotOptimize(image.constBits());
        auto painted = std::chrono::steady_clock::now();
        tolvane::bench::put_on_window(image);
        draw_ms = ms(drawn - started).count();
        paint_ms = ms(painted - drawn).count();
        return ms(painted - started).count();
    }
};

void BM_HugeMessageFrame(benchmark::State& state) {
    tolvane::bench::forget_texts();
    Scene idle(0);
    Scene huge(static_cast<std::size_t>(state.range(0)));
    double idle_ms = 0, huge_ms = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            idle_ms += idle.frame_ms();
            double ms = huge.frame_ms();
            huge_ms += ms;
            huge.worst_ms = std::max(huge.worst_ms, ms);
        }
        frames += 20;
    }
    state.counters["idle_ms"] = idle_ms / static_cast<double>(frames);
    state.counters["huge_ms"] = huge_ms / static_cast<double>(frames);
    state.counters["written_ms"] = huge.written_ms;
    state.counters["first_ms"] = huge.first_ms;
    state.counters["worst_ms"] = std::max(huge.worst_ms, huge.first_ms);
    state.counters["following"] = huge.following;
    state.counters["x_idle"] = idle_ms > 0 ? huge_ms / idle_ms : 0;
}
BENCHMARK(BM_HugeMessageFrame)
    ->Arg(300 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The message scrolled by the wheel, 240 px a frame, each of its frames beside one of the idle board's.
// Each round goes up from where the last one ended over `SIGHT` frames of rows never shown before (first
// sight), then down and up again over the same rows, shown a moment before (return). "x_idle_first" and
// "x_idle_return" are those frames as multiples of the idle frames beside them; "sight_ms",
// "sight_max_ms", "return_ms" and "return_max_ms" their means and slowest; "sight_draw_ms" and
// "sight_paint_ms", "return_draw_ms" and "return_paint_ms" split each pass's mean frame between what
// comes before the paint (due work, render, layout, prepaint) and the paint. Between frames the loop's
// idle turn runs, as in the program; "sight_ahead_ms" and "return_ahead_ms" are its mean time after a
// frame of each pass (the frame drawn ahead of the scroll), which the frames' counters leave out.
constexpr float SCROLL_STEP = 240;
constexpr int SIGHT = 60;
// The frames of one pass of a scroll, first sight or return, each beside one of the idle board's.
struct Pass {
    double ms = 0, idle_ms = 0, max_ms = 0, draw_ms = 0, paint_ms = 0, ahead_ms = 0;
    std::int64_t count = 0;
    // The huge scene's frame, after the idle scene's beside it took `idle`, and the idle turns after both.
    void take(double idle, Scene& idle_scene, Scene& huge) {
        idle_ms += idle;
        const double frame = huge.frame_ms();
        ms += frame;
        draw_ms += huge.draw_ms;
        paint_ms += huge.paint_ms;
        max_ms = std::max(max_ms, frame);
        ++count;
        idle_scene.idle_turn_ms();
        ahead_ms += huge.idle_turn_ms();
    }
};
// The counters named above, of a scroll's first-sight and return passes.
void count_passes(benchmark::State& state, const Pass& first, const Pass& again) {
    auto mean = [](double total, std::int64_t count) {
        return count > 0 ? total / static_cast<double>(count) : 0;
    };
    state.counters["x_idle_first"] = first.idle_ms > 0 ? first.ms / first.idle_ms : 0;
    state.counters["x_idle_return"] = again.idle_ms > 0 ? again.ms / again.idle_ms : 0;
    state.counters["sight_ms"] = mean(first.ms, first.count);
    state.counters["sight_max_ms"] = first.max_ms;
    state.counters["return_ms"] = mean(again.ms, again.count);
    state.counters["return_max_ms"] = again.max_ms;
    state.counters["sight_draw_ms"] = mean(first.draw_ms, first.count);
    state.counters["sight_paint_ms"] = mean(first.paint_ms, first.count);
    state.counters["return_draw_ms"] = mean(again.draw_ms, again.count);
    state.counters["return_paint_ms"] = mean(again.paint_ms, again.count);
    state.counters["idle_ms"] = mean(first.idle_ms + again.idle_ms, first.count + again.count);
    state.counters["sight_ahead_ms"] = mean(first.ahead_ms, first.count);
    state.counters["return_ahead_ms"] = mean(again.ahead_ms, again.count);
}
void BM_HugeMessageScrolled(benchmark::State& state) {
    tolvane::bench::forget_texts();
    Scene idle(0);
    Scene huge(static_cast<std::size_t>(state.range(0)));
    auto list = huge.board.read().conversation->list;
    Pass first, again;
    auto frame = [&](Pass& into, float by) {
        list.scroll_by(by);
        into.take(idle.frame_ms(), idle, huge);
    };
    for (auto _ : state) {
        for (int i = 0; i < SIGHT; ++i) frame(first, -SCROLL_STEP);
        for (int i = 0; i < SIGHT; ++i) frame(again, SCROLL_STEP);
        for (int i = 0; i < SIGHT; ++i) frame(again, -SCROLL_STEP);
    }
    // Every frame of first sight was still within the message: none reached the prompt above it.
    const auto top = list.logical_scroll_top();
    if (top.item == 0 || (top.item == 1 && top.offset <= 0)) {
        state.SkipWithError("the message is too short to scroll over rows not shown before");
        return;
    }
    count_passes(state, first, again);
}
BENCHMARK(BM_HugeMessageScrolled)
    ->Arg(300 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The message's parsed part (its first PARSED_BYTES, drawn as blocks: paragraphs whose rows hold inline
// code, of a ground of their own) scrolled by the wheel as BM_HugeMessageScrolled scrolls the part as
// written, with the same counters. The message is first shown from its top, and the frames that measure
// what that left are let pass untimed; each round then goes down from where the last one ended over
// `PARSED_SIGHT` frames of rows never shown before (first sight), then up and down again over the same
// rows (return). Every frame stays within the parsed part (checked after the rounds): the three rounds'
// 5,760 px and the view stay short of its end, about 7,700 px down at this window's size.
constexpr int PARSED_SIGHT = 8;
void BM_HugeMessageParsedScrolled(benchmark::State& state) {
    tolvane::bench::forget_texts();
    Scene idle(0);
    Scene huge(static_cast<std::size_t>(state.range(0)));
    auto list = huge.board.read().conversation->list;
    list.scroll_to({1, 0});
    for (int i = 0; i < FOLLOWING; ++i) {
        huge.frame_ms();
        if (!tolvane::bench::asks_for_frames(huge.driver)) break;
    }
    huge.driver.settle();
    huge.frame_ms();
    Pass first, again;
    auto frame = [&](Pass& into, float by) {
        list.scroll_by(by);
        into.take(idle.frame_ms(), idle, huge);
    };
    for (auto _ : state) {
        for (int i = 0; i < PARSED_SIGHT; ++i) frame(first, SCROLL_STEP);
        for (int i = 0; i < PARSED_SIGHT; ++i) frame(again, -SCROLL_STEP);
        for (int i = 0; i < PARSED_SIGHT; ++i) frame(again, SCROLL_STEP);
    }
    // The deepest frame shows steps of the table's rows only from the parsed part, and the frames got
    // away from the message's top.
    const std::string shown = shown_text(static_cast<std::size_t>(state.range(0)));
    const std::string_view parsed =
        std::string_view(shown).substr(0, tolvane_board::markdown::parsed_length(shown));
    huge.driver.window().keep_painted_texts(true);
    huge.driver.window().refresh();
    huge.frame_ms();
    int deepest = 0;
    for (const auto& t : huge.driver.window().painted_texts()) {
        for (auto at = t.text.find("step "); at != std::string::npos; at = t.text.find("step ", at + 5))
            deepest = std::max(deepest, std::atoi(t.text.c_str() + at + 5));
    }
    huge.driver.window().keep_painted_texts(false);
    const std::string last = "| step " + std::to_string(deepest) + " |";
    if (deepest == 0 || parsed.find(last) == std::string_view::npos) {
        state.SkipWithError("the frames scrolled past the message's parsed part");
        return;
    }
    if (list.logical_scroll_top().item != 1 ||
        list.logical_scroll_top().offset < PARSED_SIGHT * SCROLL_STEP) {
        state.SkipWithError("the frames did not scroll down the message");
        return;
    }
    count_passes(state, first, again);
}
BENCHMARK(BM_HugeMessageParsedScrolled)
    ->Arg(300 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
