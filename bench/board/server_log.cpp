// A server writing 10 MB/s into its lane: each frame (16 ms at 60 frames a second) takes in the 160 KB the
// server wrote since the last one, as the server host keeps it (the newest MiB, cut by whole lines), and
// draws the log view and paints it into the window's buffer. The baseline draws and paints the same full
// log without new output. The counter "x_still" is the streaming frame's time as a multiple of the still
// frame's; the goal is a streaming frame under 16 ms. A streaming frame is what the board's UI thread does
// with new output: it copies the status from the host (as the host's `statuses` hands it over) and
// updates the log (`ServerLog::update`, the part of it in "update_ms"), then draws, where every row in
// view and its 200 px of overdraw shows a line the frame before did not have, so each is laid out anew.
// The server's writing and the host's keeping of its output happen on other threads and are not timed.

#include "log_view/server_log.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "models/ids.hpp"
#include "preview/servers/readiness.hpp"
#include "ui/render.hpp"
#include "ui/test_driver.hpp"
#include "widgets/theme.hpp"

namespace {

namespace ui = tolvane_board::ui;
using tolvane::preview::servers::ServerStatus;
using tolvane_board::server_log::ServerLog;

constexpr std::size_t BYTES_PER_FRAME = 10'000'000 / 60;

struct Stream {
    ServerStatus status;
    std::uint64_t line = 0;

    Stream() { status.name = "web"; }
    // One frame's worth of output, cut the way the host cuts what it keeps.
    void write_frame() {
        std::size_t written = 0;
        while (written < BYTES_PER_FRAME) {
            std::string text = "GET /assets/app.js 200 1.2ms request " + std::to_string(++line) +
                               " from 127.0.0.1 user-agent test";
            written += text.size() + 1;
            status.output_bytes += text.size() + 1;
            status.output += text;
            status.output += '\n';
        }
        if (status.output.size() > tolvane::preview::servers::OUTPUT_CAP) {
            auto from = status.output.size() - tolvane::preview::servers::OUTPUT_CUT_WINDOW;
            status.output.erase(0, status.output.find('\n', from) + 1);
        }
    }
};

struct Scene {
    ui::TestDriver driver{ui::Size{1200, 800}};
    ServerLog log =
        ServerLog::make({tolvane::preview::Workspace::main(tolvane::models::ProjectId::make()), "web"});
    Stream stream;

    Scene() {
        (void)tolvane_board::theme::load_fonts();
        for (int i = 0; i < 8; ++i) stream.write_frame();
        log.update(stream.status);
        driver.show([this](ui::Window&) -> ui::AnyElement {
            return tolvane_board::server_log::render("log", 400, log, nullptr);
        });
    }
    // Painted as the window paints: into one buffer kept from frame to frame.
    ui::FrameBuffer buffer;
    void frame() {
        driver.window().refresh();
        driver.settle();
        const auto& image =
            buffer.paint(driver.window().size(), 1, [&](ui::Painter& p) { driver.window().paint(p); });
        benchmark::DoNotOptimize(&image);
    }
};

// Each iteration draws one still frame, then one that takes in a frame's worth of new output; the
// benchmark's time is the streaming frame's.
void BM_FrameStreaming10MBps(benchmark::State& state) {
    Scene scene;
    using clock = std::chrono::steady_clock;
    double still = 0;
    double streaming = 0;
    double update = 0;
    for (auto _ : state) {
        auto a = clock::now();
        scene.frame();
        still += std::chrono::duration<double>(clock::now() - a).count();
        scene.stream.write_frame();
        auto b = clock::now();
        ServerStatus status = scene.stream.status;
        auto u0 = clock::now();
        scene.log.update(status);
        auto u1 = clock::now();
        scene.frame();
        auto c = clock::now();
        update += std::chrono::duration<double>(u1 - u0).count();
        double took = std::chrono::duration<double>(c - b).count();
        streaming += took;
        state.SetIterationTime(took);
    }
    auto n = static_cast<double>(state.iterations());
    state.counters["still_ms"] = still / n * 1000;
    state.counters["streaming_ms"] = streaming / n * 1000;
    state.counters["update_ms"] = update / n * 1000;
    state.counters["x_still"] = still > 0 ? streaming / still : 0;
}

}  // namespace

BENCHMARK(BM_FrameStreaming10MBps)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(120);
