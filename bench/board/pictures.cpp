// What pictures cost in memory, on a board of 1440 × 900 over a real store, each case against the same
// board at rest (the inspector open on a task without pictures) in the same run:
//
// - BM_PngBomb: a build's Results lens whose one screenshot is a 522 KB PNG that claims 16384 × 16384
//   pixels (512 MiB of grey and alpha when decoded, made here), opened in the screenshot viewer, then
//   closed;
// - BM_PngAtTheLimit: the same with the largest PNG the codec takes, 8192 × 4096 pixels of nothing
//   (128 MiB decoded from about 130 KB);
// - BM_FortyScreenshots: forty ordinary screenshots of one build (2880 × 1800, a screen at scale 2) shown
//   through the Results lens, then each in turn in the viewer with its film reel, then the viewer closed.
//
// The process's resident memory is read: "rest_mb" at rest before, "peak_mb" the highest while the
// pictures were shown (the kernel's high-water mark, reset at the start), "kept_mb" once the viewer is
// closed, a few frames have been drawn without it and the freed memory has been given back.
// "x_rest_peak" and "x_rest_kept" are the last two as multiples of the first; "cache_mb" is what the
// window's image cache still holds of decoded pixels after the close.

#include <malloc.h>
#include <png.h>

#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/panel_frame.hpp"
#include "support/panel_tasks.hpp"
#include "ui/codec.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = tolvane::models;
namespace ui = tolvane_board::ui;
using tolvane::bench::PanelFrame;
using tolvane::bench::save;
using tolvane::persistence::file_store::FileStore;
using tolvane_board::board::Board;
using tolvane_board::board::Lens;

constexpr int SCREENSHOTS = 40;

// A PNG of `width` × `height` pixels of zeros, `channels` bytes a pixel (2: grey and alpha, 4: RGBA),
// compressed as hard as zlib can: a decompression bomb.
void write_zero_png(const fs::path& path, std::uint32_t width, std::uint32_t height, int channels) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        throw std::runtime_error("cannot encode the bomb");
    }
    png_init_io(png, out);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, width, height, 8, channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels), 0);
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

// A screenshot's worth of pixels that compresses as a page does, not as nothing: bands of colour with
// text-like speckles.
std::string ordinary_screenshot() {
    constexpr std::uint32_t w = 2880, h = 1800;
    ui::codec::Bgra image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &image.pixels[(std::size_t{y} * w + x) * 4];
            seed = seed * 1664525u + 1013904223u;
            const bool ink = (y / 24) % 3 == 1 && (seed >> 28) < 5;
            const auto band = static_cast<std::uint8_t>(0x30 + (y / 120) * 8);
            p[0] = ink ? 0x20 : band;
            p[1] = ink ? 0x20 : static_cast<std::uint8_t>(band + 0x10);
            p[2] = ink ? 0x20 : static_cast<std::uint8_t>(0xf0 - band / 2);
            p[3] = 0xff;
        }
    }
    auto png = ui::codec::encode_png(image);
    if (!png) throw std::runtime_error("cannot encode a screenshot");
    return std::string(png->begin(), png->end());
}

models::Task building(const models::ProjectId& project, std::string title, int results) {
    auto now = models::utc_now();
    auto task = models::Task::make(models::TaskId::make(), project, std::move(title), "",
                                   models::Priority::Medium, {}, now - std::chrono::hours(10));
    if (results == 0) return task;
    task.stage_history.push_back({models::TaskStage::Backlog, models::TaskStage::Building, now});
    task.stage = models::TaskStage::Building;
    std::vector<models::PlanEntry> entries{models::PlanEntry::detailed_step("Step 1", "Do it.")};
    task.plan = models::Plan::with_entries("The cart, shown", std::move(entries));
    task.plan->approved_at = now - std::chrono::hours(9);
    for (int d = 0; d < results; ++d)
        task.plan->demonstrations.push_back("Result " + std::to_string(d + 1) + " shows the cart");
    return task;
}

// Presents screenshot files (each written by `write(path)`) on the task, one a result.
void present(const FileStore& store, models::Task& task, int count,
             const std::function<void(const fs::path&)>& write) {
    auto start = models::utc_now() - std::chrono::hours(8);
    for (int i = 0; i < count; ++i) {
        auto name = models::TaskId::make().uuid().hyphenated() + ".png";
        auto path = store.screenshot_path(task.project_id, task.id, name);
        if (!path) throw std::runtime_error("no screenshot path");
        fs::create_directories(path->parent_path());
        write(*path);
        models::PresentedScreenshot shot{
            {name, "http://localhost:3000/cart?item=" + std::to_string(i)},
            "The cart with " + std::to_string(i) + " items",
            static_cast<std::uint64_t>(i % std::max<std::size_t>(1, task.plan->demonstrations.size()) + 1),
            {},
            {},
            {}};
        shot.at = start + std::chrono::minutes(i);
        task.presented.push_back(shot);
    }
}

// Resident memory now and at its highest since the last reset, in megabytes.
struct Resident {
    double now = 0, peak = 0;
};
Resident resident() {
    Resident r;
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) r.now = std::stod(line.substr(6)) / 1024.0;
        if (line.starts_with("VmHWM:")) r.peak = std::stod(line.substr(6)) / 1024.0;
    }
    return r;
}
// Starts the high-water mark again from what is resident now.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double at_rest_mb() {
    ::malloc_trim(0);
    return resident().now;
}

struct Scene {
    models::TaskId rest, shown;
    std::size_t pictures = 0;
    PanelFrame frame;

    Scene(int results, int count, const std::function<void(const fs::path&)>& write)
        : frame({1440, 900}, [&](const FileStore& store, const models::Project& project) {
              auto bare = building(project.id, "Tidy the cart", 0);
              auto task = building(project.id, "Show the cart", results);
              present(store, task, count, write);
              save(store, bare);
              save(store, task);
              rest = bare.id;
              shown = task.id;
              pictures = static_cast<std::size_t>(count);
          }) {}

    // Draws frames for a while, the pictures' loads let finish.
    void frames(int count = 6) {
        for (int i = 0; i < count; ++i) {
            frame.driver.advance(tolvane_board::board::TICK);
            frame.frame_ms();
        }
    }
    void show_screenshot(std::size_t i) {
        frame.board.update([&](Board& b, ui::Context<Board>& cx) { b.show_screenshot(i, cx); });
        frames();
    }
    void close_screenshot() {
        frame.change([](Board& b) { b.shown_screenshot.reset(); });
        frames();
    }
};

// At rest on the bare task; then the pictures through the Results lens and the viewer, each of `viewed`
// in turn; then closed and back at rest.
void measure(benchmark::State& state, Scene& scene, std::size_t viewed) {
    double rest = 0, peak = 0, kept = 0, cache = 0;
    for (auto _ : state) {
        scene.frame.show(scene.rest);
        scene.frames();
        rest = at_rest_mb();
        reset_peak();
        scene.frame.show(scene.shown, [&](Board& b) { b.round_lenses[scene.shown] = Lens::Results; });
        scene.frames();
        for (std::size_t i = 0; i < viewed; ++i) scene.show_screenshot(i);
        peak = std::max(resident().peak, resident().now);
        scene.close_screenshot();
        scene.frame.show(scene.rest);
        scene.frames(10);
        kept = at_rest_mb();
        cache = static_cast<double>(scene.frame.driver.window().images().bytes()) / (1 << 20);
    }
    state.counters["rest_mb"] = rest;
    state.counters["peak_mb"] = peak;
    state.counters["kept_mb"] = kept;
    state.counters["x_rest_peak"] = rest > 0 ? peak / rest : 0;
    state.counters["x_rest_kept"] = rest > 0 ? kept / rest : 0;
    state.counters["cache_mb"] = cache;
}

void BM_PngBomb(benchmark::State& state) {
    Scene scene(1, 1, [](const fs::path& path) { write_zero_png(path, 16384, 16384, 2); });
    measure(state, scene, 1);
}
BENCHMARK(BM_PngBomb)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PngAtTheLimit(benchmark::State& state) {
    Scene scene(1, 1, [](const fs::path& path) { write_zero_png(path, 8192, 4096, 4); });
    measure(state, scene, 1);
}
BENCHMARK(BM_PngAtTheLimit)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FortyScreenshots(benchmark::State& state) {
    const std::string png = ordinary_screenshot();
    Scene scene(8, SCREENSHOTS, [&](const fs::path& path) { std::ofstream(path, std::ios::binary) << png; });
    measure(state, scene, SCREENSHOTS);
}
BENCHMARK(BM_FortyScreenshots)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
