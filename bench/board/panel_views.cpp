// The frames of the views whose rows grow with what agents write, each at a realistic extreme, against
// the frame of the inspector open on an empty task, in the same run, on a board of 1440 × 900:
//
// - BM_PlanLens: the plan lens of a 1,000-step plan under review, scrolled 240 px a frame from its top
//   to its end and back;
// - BM_Conversation: a run of 1,000 entries open in the conversation view, scrolled the same way;
// - BM_ConversationTurns: the same, a turn of the wheel at a time, the frames the window asks for between
//   turns drawn but not timed ("between_frames": how many a turn);
// - BM_LongTranscript: a 50 MB transcript open in the conversation view, at its end, still;
// - BM_Results: the Results lens of a build that promised 120 results, each shown by a screenshot.
//
// "x_empty" is a view's mean frame as a multiple of the empty inspector's (goal: under 2), "view_ms" and
// "empty_ms" the means, and "max_ms" the view's slowest frame (goal: none over 16 ms), over the view read
// again after a first pass over it. Of the scrolled plan and conversation, "x_empty_first", "first_ms"
// and "first_max_ms" are the same of the first pass's frames that show rows not shown before (first
// sight), and "first_draw_ms" and "first_paint_ms" how those frames' mean splits between the window's
// render, layout and prepaint (where fresh rows are built and measured) and its paint; of a conversation,
// "opening_max_ms" is the slowest frame (the UI thread's due work, then the
// window's render, layout, prepaint and paint) from the press that opens it until its entries show and
// the window stops asking for frames. "relaid", "replayed" and "recorded" count, a frame, the kept
// elements (rows built from the same again) laid out by adding their last layout again, prepainted by
// replaying their last prepaint, and prepainted afresh; "first_relaid" and the rest, the same of the
// first sight's frames. After each frame the loop's idle turn runs, as in the program between turns of the
// wheel (the empty inspector's frames too): "ahead_ms" and "first_ahead_ms" are its mean time after a
// frame (what it does: the frame drawn ahead of a scroll), which the frames' counters leave out.
//
// Before any view is opened the board is left idle as a user leaves it who opens a view a moment after
// start, until the work it readies in its idle turns (the faces and glyphs its views draw) is done, as the
// Results lens's benchmarks leave it: "ready_turns" is how many frames of the host's that took.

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

#include "agent/transcript.hpp"
#include "support/panel_frame.hpp"
#include "support/panel_tasks.hpp"
#include "support/presented_results.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = tolvane::models;
namespace transcript = tolvane::agent::transcript;
namespace ui = tolvane_board::ui;
using tolvane::bench::long_plan;
using tolvane::bench::PanelFrame;
using tolvane::bench::save;
using tolvane::bench::task_at;
using tolvane::persistence::file_store::FileStore;
using tolvane_board::board::Board;
using tolvane_board::board::Lens;

constexpr int STEPS = 1000;
constexpr int ENTRIES = 1000;
constexpr std::uint64_t TRANSCRIPT_BYTES = 50'000'000;
constexpr int RESULTS = 120;
constexpr float SCROLL_STEP = 240;
constexpr int FRAMES = 120;

std::string update_line(const models::Json& update) {
    return transcript::line(models::utc_now(), "update", update).dump() + "\n";
}

// One turn as a session writes it: a prompt, a message streamed in `chunks` parts and a finished tool
// call: three entries.
std::string turn_text(int turn, int chunks) {
    std::string text =
        transcript::line(models::utc_now(), "prompt", "Carry on with step " + std::to_string(turn) + ".")
            .dump() +
        "\n";
    for (int i = 0; i < chunks; ++i)
        text += update_line({{"sessionUpdate", "agent_message_chunk"},
                             {"content",
                              {{"type", "text"},
                               {"text", "Turn " + std::to_string(turn) + ", part " + std::to_string(i) +
                                            ": looking at the **code** in the worktree, then changing it "
                                            "where the step asks for it. "}}}});
    const std::string id = "call-" + std::to_string(turn);
    text += update_line({{"sessionUpdate", "tool_call"}, {"toolCallId", id}, {"title", "Edit a file"}});
    text += update_line({{"sessionUpdate", "tool_call_update"}, {"toolCallId", id}, {"status", "completed"}});
    return text;
}

void write_transcript(const FileStore& store, const models::Task& task, std::uint64_t bytes, int turns,
                      int chunks) {
    auto folder = transcript::transcript_dir(store.root(), task.project_id, task.id);
    fs::create_directories(folder);
    std::ofstream out(folder / transcript::file_name(models::utc_now(), "build"), std::ios::binary);
    std::uint64_t written = 0;
    for (int turn = 1; (turns > 0 && turn <= turns) || (turns == 0 && written < bytes); ++turn) {
        auto text = turn_text(turn, chunks);
        out << text;
        written += text.size();
    }
}

// One screenshot for each promised result.
models::Task many_results(const FileStore& store, const models::ProjectId& project) {
    auto task = tolvane::bench::promising_results(project, "Show the cart everywhere",
                                                  models::Priority::Medium, RESULTS);
    auto start = *task.plan->approved_at;
    tolvane::bench::present_screenshots(store, task, RESULTS, 1440, 900,
                                        [&](int i, models::PresentedScreenshot& shot) {
                                            shot.demonstration = static_cast<std::uint64_t>(i + 1);
                                            shot.at = start + std::chrono::minutes(i);
                                        });
    return task;
}

// The board with every task of the benchmarks saved, and the empty one to measure against.
struct Scene {
    models::TaskId empty, planned, conversation, transcript, results;
    PanelFrame frame;

    Scene()
        : frame({1440, 900}, [&](const FileStore& store, const models::Project& project) {
              auto bare = task_at(project.id, "Tidy the cart", models::TaskStage::Backlog);
              auto plan = long_plan(project.id, STEPS);
              auto talk = task_at(project.id, "Talk the cart through", models::TaskStage::Building);
              auto talk_long =
                  task_at(project.id, "Talk the cart through at length", models::TaskStage::Building);
              auto shown = many_results(store, project.id);
              for (const auto* t : {&bare, &plan, &talk, &talk_long, &shown}) save(store, *t);
              write_transcript(store, talk, 0, ENTRIES / 3 + 1, 4);
              write_transcript(store, talk_long, TRANSCRIPT_BYTES, 0, 40);
              empty = bare.id;
              planned = plan.id;
              conversation = talk.id;
              transcript = talk_long.id;
              results = shown.id;
          }) {
        // Each view is met as a user meets it a moment after start, the board's idle work done.
        frame.show(empty);
        settle();
        idle = frame.idle_until_ready();
    }

    PanelFrame::Idle idle;

    // The slowest frame from the press that opens a conversation until its entries show and the window
    // stops asking for frames; the pauses between frames, in which its read goes on in the pool, are not
    // timed.
    double opening_max = 0;
    bool opened = false;

    void settle() {
        for (int i = 0; i < 10; ++i) frame.driver.advance(std::chrono::milliseconds(50));
        frame.driver.settle();
    }

    // Opens the run of the task's conversation and waits until its entries are read.
    bool open_conversation(const models::TaskId& task) {
        frame.show(task);
        auto until = [&](auto&& done) {
            for (int i = 0; i < 2000 && !done(); ++i) frame.driver.advance(tolvane_board::board::TICK);
            return done();
        };
        if (!until([&] {
                const auto& b = frame.board.read();
                return b.activity && b.activity->first == task && !b.activity->second.empty();
            }))
            return false;
        auto run = frame.board.read().activity->second.front();
        frame.driver.window().set_frame_requester([] {});
        auto started = std::chrono::steady_clock::now();
        frame.board.update([&](Board& b, ui::Context<Board>& cx) { b.open_conversation(run, cx); });
        opening_max =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        opened = true;
        auto shown = [&] {
            const auto& b = frame.board.read();
            return b.conversation && b.conversation->entries && !b.conversation->entries->empty();
        };
        for (int i = 0; i < 5000 && !shown(); ++i) {
            opening_max = std::max(opening_max, frame.host_frame_ms());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!shown()) return false;
        opening_max = std::max(opening_max, frame.host_frame_ms());
        for (int i = 0; i < 2000 && frame.asks_for_frames(); ++i)
            opening_max = std::max(opening_max, frame.host_frame_ms());
        return true;
    }

    void close_conversation() {
        frame.board.update([&](Board& b, ui::Context<Board>& cx) {
            b.conversation.reset();
            cx.notify();
        });
    }
};

struct Timing {
    double mean = 0, max = 0;
    double ahead = 0;  // the mean idle turn after a frame
};

// How the kept elements (a view's rows built from the same again) were drawn over some frames: laid out
// by adding their last layout again, prepainted by replaying their last prepaint, or prepainted afresh.
struct KeptCounts {
    std::size_t relaid = 0, replayed = 0, recorded = 0, frames = 0;
    void add(const ui::Window& window) {
        relaid += window.relaid();
        replayed += window.replayed();
        recorded += window.recorded();
        ++frames;
    }
    void report(benchmark::State& state, const std::string& prefix) const {
        const double n = static_cast<double>(std::max<std::size_t>(frames, 1));
        state.counters[prefix + "relaid"] = static_cast<double>(relaid) / n;
        state.counters[prefix + "replayed"] = static_cast<double>(replayed) / n;
        state.counters[prefix + "recorded"] = static_cast<double>(recorded) / n;
    }
};

Timing time_frames(PanelFrame& frame, int count, const std::function<void(int)>& before = {},
                   KeptCounts* kept = nullptr) {
    Timing t;
    for (int i = 0; i < count; ++i) {
        if (before) before(i);
        double ms = frame.frame_ms();
        t.mean += ms;
        t.max = std::max(t.max, ms);
        if (kept) kept->add(frame.driver.window());
        t.ahead += frame.idle_turn_ms();
    }
    t.mean /= count;
    t.ahead /= count;
    return t;
}

// Times the view as `open` left it: its first pass of `scroll` (the first `first` frames of which show
// rows never shown before), then the view read again, then the empty inspector.
void time_view(benchmark::State& state, Scene& scene, const std::function<void(int)>& scroll, int first = 0) {
    if (!scene.idle.ready) {
        state.SkipWithError("the board's ready-ahead work never ended");
        return;
    }
    state.counters["ready_turns"] = scene.idle.turns;
    auto& frame = scene.frame;
    // The view as it opened, painted once untimed into the frame's buffer, as a window has painted what it
    // shows before it is scrolled (and as a conversation's opening frames and the empty inspector's first
    // frames are): the buffer's first paint makes its image, whose pages the system hands over as they are
    // first written, and the first frame timed would otherwise pay for them, more or less as the heap had
    // room.
    frame.frame_ms();
    Timing sight;
    PanelFrame::Split sight_split;
    KeptCounts sight_kept, view_kept;
    for (int i = 0; i < FRAMES; ++i) {
        if (scroll) scroll(i);
        const PanelFrame::Split split = frame.split_frame();
        const double ms = split.draw_ms + split.paint_ms;
        const double ahead = frame.idle_turn_ms();
        if (i < first) {
            sight_kept.add(frame.driver.window());
            sight.mean += ms;
            sight.max = std::max(sight.max, ms);
            sight.ahead += ahead;
            sight_split.draw_ms += split.draw_ms;
            sight_split.paint_ms += split.paint_ms;
        }
    }
    if (first > 0) {
        sight.mean /= first;
        sight.ahead /= first;
        sight_split.draw_ms /= first;
        sight_split.paint_ms /= first;
    }
    Timing view, empty;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        auto t = time_frames(frame, FRAMES, scroll, &view_kept);
        view.mean += t.mean;
        view.ahead += t.ahead;
        view.max = std::max(view.max, t.max);
        ++rounds;
    }
    scene.close_conversation();
    frame.show(scene.empty);
    scene.settle();
    time_frames(frame, 10);
    for (std::int64_t i = 0; i < rounds; ++i) empty.mean += time_frames(frame, FRAMES).mean;
    view.mean /= static_cast<double>(std::max<std::int64_t>(rounds, 1));
    view.ahead /= static_cast<double>(std::max<std::int64_t>(rounds, 1));
    empty.mean /= static_cast<double>(std::max<std::int64_t>(rounds, 1));
    if (scene.opened) state.counters["opening_max_ms"] = scene.opening_max;
    if (first > 0) {
        state.counters["x_empty_first"] = empty.mean > 0 ? sight.mean / empty.mean : 0;
        state.counters["first_ms"] = sight.mean;
        state.counters["first_ahead_ms"] = sight.ahead;
        state.counters["first_max_ms"] = sight.max;
        state.counters["first_draw_ms"] = sight_split.draw_ms;
        state.counters["first_paint_ms"] = sight_split.paint_ms;
        sight_kept.report(state, "first_");
    }
    view_kept.report(state, "");
    if (scene.opened) state.counters["opening_max_ms"] = scene.opening_max;
    state.counters["x_empty"] = empty.mean > 0 ? view.mean / empty.mean : 0;
    state.counters["view_ms"] = view.mean;
    state.counters["ahead_ms"] = view.ahead;
    state.counters["empty_ms"] = empty.mean;
    state.counters["max_ms"] = view.max;
}

// Down the content a step a frame to its end, then back up, again and again.
float swing(int i, float longest) {
    const int steps = std::max(1, static_cast<int>(longest / SCROLL_STEP));
    const int at = i % (2 * steps);
    return SCROLL_STEP * static_cast<float>(at < steps ? at : 2 * steps - at);
}

void BM_PlanLens(benchmark::State& state) {
    Scene scene;
    auto& frame = scene.frame;
    frame.show(scene.planned, [&](Board& b) { b.plan_lenses[scene.planned] = Lens::Plan; });
    scene.settle();
    if (!frame.shows("plan-entries")) {
        state.SkipWithError("the plan page did not show");
        return;
    }
    auto scroll = frame.board.read().inspector_panel.scroll;
    // Down from the top, every frame shows rows not shown before, until the end.
    const int down = static_cast<int>(scroll.max_offset().y / SCROLL_STEP);
    time_view(
        state, scene,
        [&](int i) {
            scroll.set_offset({0, swing(i, scroll.max_offset().y)});
        },
        std::min(FRAMES, down));
}
BENCHMARK(BM_PlanLens)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Conversation(benchmark::State& state) {
    Scene scene;
    if (!scene.open_conversation(scene.conversation)) {
        state.SkipWithError("the conversation did not open");
        return;
    }
    scene.settle();
    if (scene.frame.board.read().conversation->entries->size() < ENTRIES) {
        state.SkipWithError("the conversation is shorter than it should be");
        return;
    }
    // The list scrolls by what the wheel gives it: up to the top, then down to the end.
    // Opened at its end, the first 60 frames up show entries not shown before.
    time_view(
        state, scene,
        [&](int i) {
            auto list = scene.frame.board.read().conversation->list;
            list.scroll_by((i / 60) % 2 == 0 ? -SCROLL_STEP : SCROLL_STEP);
        },
        60);
}
BENCHMARK(BM_Conversation)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same conversation scrolled a turn of the wheel at a time, as a hand does: between turns the window
// draws the frames it asks for (up to `BETWEEN_TURNS` of them, not timed), and only the frame each turn
// brings is timed.
constexpr int BETWEEN_TURNS = 8;
void BM_ConversationTurns(benchmark::State& state) {
    Scene scene;
    if (!scene.open_conversation(scene.conversation)) {
        state.SkipWithError("the conversation did not open");
        return;
    }
    scene.settle();
    auto& frame = scene.frame;
    std::int64_t between = 0, turns = 0;
    time_view(
        state, scene,
        [&](int i) {
            ++turns;
            auto& driver = frame.driver;
            for (int k = 0; k < BETWEEN_TURNS; ++k) {
                if (!frame.asks_for_frames()) break;
                driver.clock().advance(ui::Window::ANIMATION_FRAME_INTERVAL);
                driver.app().foreground().run_ready();
                frame.frame_ms();
                ++between;
            }
            auto list = frame.board.read().conversation->list;
            list.scroll_by((i / 60) % 2 == 0 ? -SCROLL_STEP : SCROLL_STEP);
        },
        60);
    state.counters["between_frames"] =
        turns > 0 ? static_cast<double>(between) / static_cast<double>(turns) : 0;
}
BENCHMARK(BM_ConversationTurns)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LongTranscript(benchmark::State& state) {
    Scene scene;
    if (!scene.open_conversation(scene.transcript)) {
        state.SkipWithError("the conversation did not open");
        return;
    }
    scene.settle();
    time_view(state, scene, {});
}
BENCHMARK(BM_LongTranscript)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Results(benchmark::State& state) {
    Scene scene;
    auto& frame = scene.frame;
    frame.show(scene.results, [&](Board& b) { b.round_lenses[scene.results] = Lens::Results; });
    scene.settle();
    if (!frame.shows("result-tabs")) {
        state.SkipWithError("the results lens did not show");
        return;
    }
    auto scroll = frame.board.read().inspector_panel.scroll;
    time_view(state, scene, [&](int i) { scroll.set_offset({0, swing(i, scroll.max_offset().y)}); });
}
BENCHMARK(BM_Results)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
