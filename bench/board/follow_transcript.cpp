// The board with a run's conversation open while the run's transcript, 50 MB already, grows by 1 MB a
// second: each frame (16 ms at 60 frames a second) the agent appends its share, about 17 KB of streamed
// message, and the board's loop runs what came due (its ticks, and every fourth tick the activity read,
// which goes on in the transcript from where the last one stopped). Against it, in the same run, the same
// board with the same conversation open while the transcript stands still. A frame is the loop's due work
// on the UI thread, then the window's render, layout, prepaint and paint. The counter "x_idle" is the
// growing frame's time as a multiple of the idle frame's.

#include <benchmark/benchmark.h>

#include <QImage>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "agent/transcript.hpp"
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

namespace {

namespace fs = std::filesystem;
namespace models = tolvane::models;
namespace transcript = tolvane::agent::transcript;
namespace ui = tolvane_board::ui;
using tolvane::persistence::file_store::FileStore;
using tolvane_board::board::Board;
using namespace std::chrono_literals;

constexpr std::uint64_t START_BYTES = 50'000'000;
constexpr std::uint64_t BYTES_PER_FRAME = 1'000'000 / 60;
constexpr auto FRAME = 16ms;

std::string chunk_line(int turn, int i) {
    return transcript::line(
               models::utc_now(), "update",
               models::Json{{"sessionUpdate", "agent_message_chunk"},
                            {"content",
                             {{"type", "text"},
                              {"text", "Turn " + std::to_string(turn) + ", part " + std::to_string(i) +
                                           ": looking at the code in the worktree, then changing it "
                                           "where the step asks for it. "}}}})
               .dump() +
           "\n";
}

// One turn as a session writes it: a prompt, the streamed message and a tool call with its end.
std::string turn_text(int turn) {
    std::string text =
        transcript::line(models::utc_now(), "prompt", "Carry on with step " + std::to_string(turn) + ".")
            .dump() +
        "\n";
    for (int i = 0; i < 40; ++i) text += chunk_line(turn, i);
    const std::string id = "call-" + std::to_string(turn);
    text += transcript::line(
                models::utc_now(), "update",
                models::Json{{"sessionUpdate", "tool_call"}, {"toolCallId", id}, {"title", "Edit a file"}})
                .dump() +
            "\n";
    text +=
        transcript::line(
            models::utc_now(), "update",
            models::Json{{"sessionUpdate", "tool_call_update"}, {"toolCallId", id}, {"status", "completed"}})
            .dump() +
        "\n";
    return text;
}

struct Scene {
    tolvane::bench::TempFolder root;
    std::shared_ptr<tolvane::engine::Engine> engine;
    ui::TestDriver driver;
    ui::Entity<Board> board;
    fs::path file;
    ui::FrameBuffer buffer;
    int turn = 0;
    int part = 0;

    Scene() {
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
        file = folder / transcript::file_name(models::utc_now(), "build");
        {
            std::ofstream out(file, std::ios::binary);
            std::uint64_t written = 0;
            while (written < START_BYTES) {
                auto text = turn_text(++turn);
                out << text;
                written += text.size();
            }
        }

        board = tolvane::bench::shown_board(driver, root.path(), engine);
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
        until([&] { return board.read().conversation && board.read().conversation->entries != nullptr; });
    }

    // The agent's share of one frame.
    void grow() {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        std::uint64_t written = 0;
        while (written < BYTES_PER_FRAME) {
            auto line = chunk_line(turn, ++part);
            out << line;
            written += line.size();
        }
    }

    double frame_ms() {
        auto started = std::chrono::steady_clock::now();
        driver.advance(FRAME);
        driver.window().draw();
        const QImage& image =
            buffer.paint(driver.window().size(), 1, [&](ui::Painter& p) { driver.window().paint(p); });
        benchmark::DoNotOptimize(image.constBits());
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        tolvane::bench::put_on_window(image);
        return ms;
    }
};

void BM_FollowGrowingTranscript(benchmark::State& state) {
    Scene scene;
    scene.frame_ms();
    double growing = 0, idle = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        // A second of frames still, then a second while the transcript grows: every fourth tick of the
        // loop falls in each.
        for (int i = 0; i < 60; ++i) idle += scene.frame_ms();
        for (int i = 0; i < 60; ++i) {
            scene.grow();
            growing += scene.frame_ms();
        }
        frames += 60;
    }
    state.counters["idle_ms"] = idle / static_cast<double>(frames);
    state.counters["growing_ms"] = growing / static_cast<double>(frames);
    state.counters["x_idle"] = idle > 0 ? growing / idle : 0;
}
BENCHMARK(BM_FollowGrowingTranscript)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
