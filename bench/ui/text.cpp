// Shaping and wrapping a long paragraph: the first time (cold), and again from the layout cache.

#include "ui/text.hpp"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string>

#include "ui/fonts.hpp"

namespace {

using namespace tolvane_board::ui;

QGuiApplication& app() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_ui_text";
    static char* argv[] = {name, nullptr};
    static auto* application = new QGuiApplication(argc, argv);
    static bool fonts = load_fonts().has_value();
    if (!fonts) std::abort();
    return *application;
}

// 5,000 words of varied length, as a plan's long paragraph might be.
const std::string& paragraph() {
    static const std::string text = [] {
        const char* words[] = {"the",      "agent",  "rebases", "worktree", "onto",  "main",    "and",
                               "runs",     "checks", "again",   "before",   "merge", "squash",  "commits",
                               "reviewer", "notes",  "plan",    "step",     "of",    "feedback"};
        std::string out;
        for (int i = 0; i < 5000; ++i) {
            if (i) out += ' ';
            out += words[(i * 7 + i / 13) % 20];
        }
        return out;
    }();
    return text;
}

TextLayoutOptions options() {
    return {.font_size = 13, .line_height = 18, .wrap_width = 560.0f};
}

void ColdLayout(benchmark::State& state) {
    app();
    TextSystem system;
    for (auto _ : state) {
        system.clear_cache();
        auto layout = system.layout(paragraph(), {}, options());
        benchmark::DoNotOptimize(layout->row_count());
    }
}
BENCHMARK(ColdLayout)->Unit(benchmark::kMillisecond);

void CachedLayout(benchmark::State& state) {
    app();
    TextSystem system;
    benchmark::DoNotOptimize(system.layout(paragraph(), {}, options()));
    for (auto _ : state) {
        auto layout = system.layout(paragraph(), {}, options());
        benchmark::DoNotOptimize(layout->row_count());
    }
}
BENCHMARK(CachedLayout)->Unit(benchmark::kMicrosecond);

}  // namespace
