// Shaping and wrapping a long paragraph: the first time (cold), the first time with its words known, and
// again from the layout cache. The baseline in the same run is Qt's own wrap of the same paragraph in the
// same font at the same width: one QTextLayout shaped once and cut into lines by Qt's line breaker, with
// nothing measured or kept. Then the painting of a screen of coloured rows, from their pictures against as
// glyphs, and the first paint of a long row of many colours, and a screen of prose scrolled onto rows not
// shown before.

#include "ui/text.hpp"

#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ui/fonts.hpp"
#include "ui/paint_grounds.hpp"
#include "ui/text_paths.hpp"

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

// Qt's wrap of the paragraph, timed alone: shaped against a 72 dpi device with fractional advances, as the
// text system shapes, and broken into lines of the same width.
double bare_wrap_seconds() {
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
        return image;
    }();
    QFont font{QString::fromUtf8(SANS_FAMILY.data(), static_cast<qsizetype>(SANS_FAMILY.size()))};
    font.setPointSizeF(options().font_size);
    font.setHintingPreference(QFont::PreferNoHinting);
    const QString text = QString::fromStdString(paragraph());
    const auto start = std::chrono::steady_clock::now();
    QTextLayout layout(text, font, &device);
    QTextOption option;
    option.setUseDesignMetrics(true);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(*options().wrap_width);
        line.setPosition(QPointF(0, lines++ * options().line_height));
    }
    layout.endLayout();
    benchmark::DoNotOptimize(lines);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BareQtWrap(benchmark::State& state) {
    app();
    for (auto _ : state) benchmark::DoNotOptimize(bare_wrap_seconds());
}
BENCHMARK(BareQtWrap)->Unit(benchmark::kMillisecond);

// Reports its time against Qt's own wrap, timed alternately in the same loop, as the counter "vs_bare". Cold:
// nothing of the paragraph laid out before, its words neither. "KnownWords": a paragraph not laid out
// before whose words were, as a fresh paragraph of prose mostly is.
void cold_layout(benchmark::State& state, bool known_words) {
    app();
    TextSystem system;
    double ours = 0, bare = 0;
    if (known_words) benchmark::DoNotOptimize(system.layout(paragraph(), {}, options()));
    for (auto _ : state) {
        system.clear_cache();
        if (!known_words) detail::forget_kept_words();
        const auto start = std::chrono::steady_clock::now();
        auto layout = system.layout(paragraph(), {}, options());
        benchmark::DoNotOptimize(layout->row_count());
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        bare += bare_wrap_seconds();
        state.ResumeTiming();
    }
    state.counters["vs_bare"] = bare > 0 ? ours / bare : 0;
}
void ColdLayout(benchmark::State& state) {
    cold_layout(state, false);
}
BENCHMARK(ColdLayout)->Unit(benchmark::kMillisecond);
void ColdLayoutKnownWords(benchmark::State& state) {
    cold_layout(state, true);
}
BENCHMARK(ColdLayoutKnownWords)->Unit(benchmark::kMillisecond);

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

// A screen of code: 48 rows of a line coloured in six runs, painted onto a frame of 1440 x 900, as a frame
// after the rows' first two paints does, from the rows' pictures. Reports its time against the same rows
// drawn as glyphs, timed alternately in the same loop, as the counter "vs_glyphs".
void RowsPainted(benchmark::State& state) {
    app();
    TextSystem system;
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const Color colours[] = {{0.8f, 0.3f, 0.3f, 1}, {0.3f, 0.6f, 0.9f, 1}, {0.9f, 0.9f, 0.9f, 1},
                             {0.5f, 0.8f, 0.4f, 1}, {0.7f, 0.5f, 0.9f, 1}, {0.6f, 0.6f, 0.6f, 1}};
    std::vector<WrappedLine> rows;
    for (int i = 0; i < 48; ++i) {
        const std::string text =
            "    for (auto& item : cart.items()) total += item.price() * item.count(); // " +
            std::to_string(i);
        std::vector<TextRun> runs;
        for (std::size_t at = 0, k = 0; at < text.size(); at += 14, ++k)
            runs.push_back(
                {.len = std::min<std::size_t>(14, text.size() - at), .font = mono, .color = colours[k % 6]});
        rows.push_back(system.shape_text(text, 13, runs, std::nullopt).at(0));
    }
    QImage frame(1440, 900, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::black);
    auto paint = [&](bool pictures) {
        detail::set_row_pictures(pictures);
        const auto start = std::chrono::steady_clock::now();
        {
            QPainter painter(&frame);
            painter.setRenderHint(QPainter::Antialiasing);
            for (std::size_t i = 0; i < rows.size(); ++i)
                detail::paint_paragraph(painter, rows[i], {300, 18.0f * static_cast<float>(i)}, 18, 1);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    paint(true);
    paint(true);
    double pictured = 0, glyphs = 0;
    for (auto _ : state) {
        pictured += paint(true);
        state.PauseTiming();
        glyphs += paint(false);
        state.ResumeTiming();
    }
    detail::set_row_pictures(true);
    state.counters["vs_glyphs"] = glyphs > 0 ? pictured / glyphs : 0;
}
BENCHMARK(RowsPainted)->Unit(benchmark::kMicrosecond);

// A minified script's line as a diff shows it, 2,048 bytes coloured token by token (some 1,100 runs), too
// wide for one picture, in a frame 1440 wide over the colour it is told lies under it. Each round a
// paragraph shaped afresh: "first_ms" its first paint (its glyph runs made, drawn as glyphs), "apart_ms"
// the same with Qt asked for each colour's glyphs apart, as before, and "kept_ms" a paint once its tiles
// are made. "vs_apart" is first_ms / apart_ms, "x_kept" first_ms / kept_ms.
void ManyColouredRowPainted(benchmark::State& state) {
    app();
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const Color colours[] = {
        {0.78f, 0.47f, 0.87f, 1}, {0.86f, 0.88f, 0.9f, 1}, {0.82f, 0.6f, 0.4f, 1}, {0.6f, 0.76f, 0.47f, 1}};
    std::string text;
    for (int i = 0; text.size() < 2048; ++i)
        text += "function f" + std::to_string(i) + "(a,b){return a<b?\"x\"+a:b*" + std::to_string(i) + "}";
    text.resize(2048);
    // A run a word, and one each other character.
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::vector<TextRun> runs;
    for (std::size_t at = 0, k = 0; at < text.size(); ++k) {
        std::size_t end = at + 1;
        if (word(text[at]))
            while (end < text.size() && word(text[end])) ++end;
        runs.push_back({.len = end - at, .font = mono, .color = colours[k % 4]});
        at = end;
    }
    const Color under{0.16f, 0.17f, 0.2f, 1};
    QImage frame(1440, 24, QImage::Format_ARGB32_Premultiplied);
    auto paint = [&](const WrappedLine& row) {
        frame.fill(QColor::fromRgbF(under.r, under.g, under.b));
        const auto start = std::chrono::steady_clock::now();
        {
            QPainter painter(&frame);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setClipRect(QRectF(0, 0, 1440, 24));
            detail::paint_paragraph(painter, row, {60, 3}, 18, 1, std::nullopt, TextAlign::Left, 0,
                                    detail::RunBatching::Merged, under);
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    double first = 0, apart = 0, kept = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TextSystem fresh, other;
        const WrappedLine row = fresh.shape_text(text, 11, runs, std::nullopt).at(0);
        const WrappedLine row_apart = other.shape_text(text, 11, runs, std::nullopt).at(0);
        detail::set_glyphs_by_line(false);
        apart += paint(row_apart);
        detail::set_glyphs_by_line(true);
        state.ResumeTiming();
        first += paint(row);
        state.PauseTiming();
        paint(row);
        kept += paint(row);
        ++rounds;
        state.ResumeTiming();
    }
    detail::set_glyphs_by_line(true);
    const auto n = static_cast<double>(std::max<std::int64_t>(rounds, 1));
    state.counters["runs"] = static_cast<double>(runs.size());
    state.counters["first_ms"] = first / n;
    state.counters["apart_ms"] = apart / n;
    state.counters["kept_ms"] = kept / n;
    state.counters["vs_apart"] = apart > 0 ? first / apart : 0;
    state.counters["x_kept"] = kept > 0 ? first / kept : 0;
}
BENCHMARK(ManyColouredRowPainted)->Unit(benchmark::kMillisecond);

// The thread's processor time in milliseconds: on a shared machine, what the thread waited for a core is
// left out of both sides of a ratio.
double thread_ms() {
    timespec at{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    return static_cast<double>(at.tv_sec) * 1e3 + static_cast<double>(at.tv_nsec) / 1e6;
}

// A plan's steps as a list shows them: 240 paragraphs of prose wrapped to 640 px in two colours and two
// weights, on a frame of 1440 x 900 filled with the list's ground, which the painter knows lies under
// them, scrolled 240 px a frame from the top to the end over rows not shown before ("first_ms", the mean
// frame, each round's paragraphs shaped afresh), then the same frames again ("return_ms"). "x_return" is the
// first over the second.
void FreshRowsScrolled(benchmark::State& state) {
    app();
    const Font sans{std::string(SANS_FAMILY), WEIGHT_REGULAR, false};
    const Font bold{std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, false};
    const Color ink{0.13f, 0.14f, 0.16f, 1}, quiet{0.38f, 0.4f, 0.45f, 1};
    const Color ground = Color::rgb(0xf7f6f2);
    const TextLayoutOptions options{.font_size = 13, .line_height = 18, .wrap_width = 640.0f};
    const char* words[] = {"rebase",   "the",   "worktree", "onto", "main,", "then", "run",
                           "every",    "check", "again",    "and",  "note",  "what", "the",
                           "reviewer", "asked", "for",      "in",   "step"};
    std::vector<std::string> texts;
    for (int i = 0; i < 240; ++i) {
        std::string text = "Step " + std::to_string(i + 1) + ":";
        for (int w = 0; w < 24 + i % 17; ++w) text += std::string(" ") + words[(i * 5 + w * 3) % 19];
        texts.push_back(text);
    }
    QImage frame(1440, 900, QImage::Format_ARGB32_Premultiplied);
    detail::Grounds grounds(900);
    double first = 0, again = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        TextSystem system;
        std::vector<std::shared_ptr<const TextLayout>> layouts;
        float height = 0;
        for (const std::string& text : texts) {
            const std::size_t head = text.find(':') + 1;
            const TextRun runs[] = {{.len = head, .font = bold, .color = ink},
                                    {.len = text.size() - head, .font = sans, .color = quiet}};
            layouts.push_back(system.layout(text, runs, options));
            height += layouts.back()->size().height + 12;
        }
        auto pass = [&] {
            double spent = 0;
            int frames = 0;
            for (float offset = 0; offset + 900 <= height; offset += 240) {
                const double start = thread_ms();
                frame.fill(QColor::fromRgbF(ground.r, ground.g, ground.b));
                grounds.reset(900);
                grounds.filled(QRect(0, 0, 1440, 900), ground);
                QPainter painter(&frame);
                painter.setRenderHint(QPainter::Antialiasing);
                float top = -offset;
                for (const auto& layout : layouts) {
                    if (top < 900 && top + layout->size().height > 0) {
                        const WrappedLine& paragraph = layout->paragraphs().front();
                        detail::paint_paragraph(painter, paragraph, {120, top}, options.line_height, 1,
                                                std::nullopt, TextAlign::Left, 0, detail::RunBatching::Merged,
                                                std::nullopt, &grounds, true);
                    }
                    top += layout->size().height + 12;
                }
                painter.end();
                benchmark::DoNotOptimize(frame.constBits());
                spent += thread_ms() - start;
                ++frames;
            }
            return spent / std::max(1, frames);
        };
        first += pass();
        again += pass();
        ++rounds;
    }
    const auto n = static_cast<double>(std::max<std::int64_t>(rounds, 1));
    state.counters["first_ms"] = first / n;
    state.counters["return_ms"] = again / n;
    state.counters["x_return"] = again > 0 ? first / again : 0;
}
BENCHMARK(FreshRowsScrolled)->Unit(benchmark::kMillisecond);

}  // namespace
