// A whole frame of the board's list: 1,000 task rows (icon, title, stage chip, priority, control) in a
// 1280 x 800 window, scrolled to the middle, laid out and painted into an image. Once as a scrolling
// column that holds every row, once as a virtual list that builds only the rows that show, and, as the
// baseline in the same run, the same visible rows drawn with QPainter alone. Each frame benchmark reports
// its time against the bare drawing's as the counter "vs_bare".

#include "ui/paint.hpp"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/executor.hpp"
#include "ui/fonts.hpp"
#include "ui/list.hpp"
#include "ui/render.hpp"
#include "ui/scroll.hpp"
#include "ui/window.hpp"

namespace {

using namespace tolvane_board::ui;

constexpr std::size_t ROWS = 1000;
constexpr float ROW_HEIGHT = 34;
constexpr Size WINDOW{1280, 800};
// 500 * 34 = 17,000 px, a whole number of rows, so row 500 starts exactly at the window's top
// edge. paint_bare's count of visible rows relies on that.
constexpr float SCROLLED_TO = 500 * ROW_HEIGHT;

// Every benchmark calls this first, and the statics make the setup happen once per process. The
// platform must be in the environment before the application is constructed; the final 0 leaves a
// value set by the caller alone.
void app() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QGuiApplication keeps referring to argc and argv for as long as it lives, so they are
    // static, not locals.
    static int argc = 1;
    static char name[] = "bench_ui_paint";
    static char* argv[] = {name, nullptr};
    static auto* application = new QGuiApplication(argc, argv);
    static bool fonts = load_fonts().has_value();
    if (!fonts) std::abort();
    (void)application;
}

constexpr std::array<const char*, 6> TITLES = {
    "tidy the settings page",
    "make the board's list of tasks load faster when a project has many",
    "draw the preview at the window's scale factor",
    "answer the reviewer",
    "rebase onto main and merge",
    "ship it"};
constexpr std::array<const char*, 6> STAGES = {"Backlog",   "Planning", "Building",
                                               "Reviewing", "Merging",  "Done"};
constexpr std::array<const char*, 4> PRIORITIES = {"Low", "Medium", "High", "Urgent"};

// The number makes each title unique, while the words repeat every six rows: row 7 takes
// TITLES[1].
std::string title(std::size_t i) {
    return "Task " + std::to_string(i) + ": " + TITLES[i % TITLES.size()];
}

// Both list benchmarks build their rows here, so they differ only in how many they build.
// paint_bare repeats these sizes, colours and texts by hand, so a change here has to be made there
// too, or "vs_bare" compares different pictures.
AnyElement board_row(std::size_t i) {
    return div()
        .id("row", i)
        .flex_row()
        .flex_shrink_0()
        .height(px(ROW_HEIGHT))
        .padding_x(px(12))
        .gap(px(8))
        .items_center()
        .border_bottom(1)
        .border_color(Color::rgb(0xe4e4e7))
        .child(div().width(px(16)).height(px(16)).rounded(4).bg(Color::rgb(0x6366f1)))
        .child(div().flex_grow(1).min_width(px(0)).text_size(13).child(text(title(i))))
        .child(div()
                   .padding_x(px(6))
                   .padding_y(px(2))
                   .rounded(4)
                   .bg(Color::rgb(0xeef2ff))
                   .text_size(12)
                   .child(text(STAGES[i % STAGES.size()])))
        .child(div().text_size(12).font_weight(WEIGHT_MEDIUM).child(text(PRIORITIES[i % PRIORITIES.size()])))
        .child(div().width(px(24)).height(px(24)).rounded(4).border(1).border_color(Color::rgb(0xa1a1aa)));
}

// A frame as the window makes one: drawn, then painted into the buffer it keeps from frame to frame.
struct Frame {
    // The order of these members matters: the app is constructed from the clock and the window
    // from the app, and destruction runs in reverse.
    FakeClock clock;
    App app_{clock, 0};
    Window window{app_, WINDOW};
    FrameBuffer buffer;
    // Null until the first draw_and_paint(), which points it at the image the buffer returns.
    const QImage* image = nullptr;

    void draw_and_paint() {
        window.refresh();
        window.draw();
        image = &buffer.paint(WINDOW, 1, [&](Painter& p) { window.paint(p); });
    }
};

// The rows that show at the scroll offset, drawn straight with QPainter: the same boxes and words.
void paint_bare(QImage& image) {
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont title_font(QString::fromUtf8(SANS_FAMILY.data(), static_cast<qsizetype>(SANS_FAMILY.size())));
    title_font.setPixelSize(13);
    QFont chip_font = title_font;
    chip_font.setPixelSize(12);
    QFont priority_font = chip_font;
    priority_font.setWeight(QFont::Medium);
    // 17,000 / 34 gives row 500, and 800 / 34 rounds down to 23, plus one for the row cut off at
    // the bottom: rows 500 to 523, the last starting at 782. An offset in the middle of a row
    // could show 25 rows, one more than this counts.
    const auto first = static_cast<std::size_t>(SCROLLED_TO / ROW_HEIGHT);
    const auto shown = static_cast<std::size_t>(WINDOW.height / ROW_HEIGHT) + 1;
    for (std::size_t i = first; i < first + shown && i < ROWS; ++i) {
        const qreal top = static_cast<qreal>(i) * ROW_HEIGHT - SCROLLED_TO;
        p.fillRect(QRectF(0, top + ROW_HEIGHT - 1, WINDOW.width, 1), QColor(0xe4, 0xe4, 0xe7));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x63, 0x66, 0xf1));
        // The icon starts after the 12 px padding and is centred in the row: (34 - 16) / 2 = 9.
        p.drawRoundedRect(QRectF(12, top + 9, 16, 16), 4, 4);
        p.setPen(Qt::black);
        p.setFont(title_font);
        // x is padding, icon and gap, 12 + 16 + 8 = 36. The y given to drawText with a point is
        // the baseline, not the top of the text.
        p.drawText(QPointF(36, top + 21), QString::fromStdString(title(i)));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xee, 0xf2, 0xff));
        // The chip has a fixed width here rather than one measured from its word. It ends at 1196,
        // and the 8 px gap puts the priority at 1204.
        p.drawRoundedRect(QRectF(1140, top + 7.5, 56, 19), 4, 4);
        p.setPen(Qt::black);
        p.setFont(chip_font);
        p.drawText(QPointF(1146, top + 21), QString::fromUtf8(STAGES[i % STAGES.size()]));
        p.setFont(priority_font);
        p.drawText(QPointF(1204, top + 21), QString::fromUtf8(PRIORITIES[i % PRIORITIES.size()]));
        p.setPen(QColor(0xa1, 0xa1, 0xaa));
        p.setBrush(Qt::NoBrush);
        // A 1 px pen is centred on the outline, so a 23 px box on half pixels covers the full 24
        // px from 1244 to 1268, leaving the 12 px padding on the right.
        p.drawRoundedRect(QRectF(1244.5, top + 5.5, 23, 23), 4, 4);
    }
}

// The bare drawing timed over as many frames as the benchmark ran: the ratio's denominator.
double bare_seconds(benchmark::IterationCount frames) {
    QImage image(static_cast<int>(WINDOW.width), static_cast<int>(WINDOW.height),
                 QImage::Format_ARGB32_Premultiplied);
    // One untimed drawing first, so that one-time costs such as loading glyphs stay out of the
    // measured frames, as they do in run_frames.
    paint_bare(image);
    auto start = std::chrono::steady_clock::now();
    for (benchmark::IterationCount i = 0; i < frames; ++i) paint_bare(image);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Expects the window's root and scroll offset to be set already: the untimed frame then brings the
// scrolled rows up, and it also gives frame.image a value before the loop reads it. The loop has
// its own clock because the ratio needs the elapsed seconds inside this function.
template <typename Body>
void run_frames(benchmark::State& state, Frame& frame, Body&& body) {
    frame.draw_and_paint();  // the first frame shapes every text; the measured ones find them cached
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        body();
        // constBits() reads the pixels without detaching the image; bits() could copy a shared one
        // inside the measurement.
        benchmark::DoNotOptimize(frame.image->constBits());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Both times are totals over the same number of frames, so the count cancels out: 0.4 s
    // against 0.1 s reports 4.
    state.counters["vs_bare"] = seconds / bare_seconds(state.iterations());
}

void BM_FrameOfScrolledColumn(benchmark::State& state) {
    app();
    Frame frame;
    ScrollHandle scroll;
    frame.window.set_root([&](Window&) {
        std::vector<AnyElement> rows;
        rows.reserve(ROWS);
        // All 1,000 elements are built whenever this root function runs, though about 24 rows
        // show; that is the cost the virtual list is compared on.
        for (std::size_t i = 0; i < ROWS; ++i) rows.push_back(board_row(i));
        return div()
            .id("rows")
            .size_full()
            .flex_col()
            .overflow_y_scroll()
            .track_scroll(scroll)
            .bg(Color::rgb(0xffffff))
            .children(std::move(rows));
    });
    frame.draw_and_paint();
    // Set after a first frame has been drawn at the top; run_frames draws once more before timing,
    // so no measured frame includes the jump.
    scroll.set_offset({0, SCROLLED_TO});
    run_frames(state, frame, [&] { frame.draw_and_paint(); });
}
// Each of the five repetitions calls the function anew with its own Frame, while the application
// and fonts from app() stay. Only the aggregates, such as mean and median, are printed.
BENCHMARK(BM_FrameOfScrolledColumn)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_FrameOfVirtualList(benchmark::State& state) {
    app();
    Frame frame;
    UniformListHandle list;
    frame.window.set_root([&](Window&) {
        return div()
            .size_full()
            .bg(Color::rgb(0xffffff))
            .child(uniform_list("rows", ROWS,
                                [](std::size_t begin, std::size_t end, Window&) {
                                    std::vector<AnyElement> rows;
                                    // The range is half open and holds indices into the whole
                                    // list, so row 500 gets the same id and texts here as in the
                                    // full column.
                                    for (std::size_t i = begin; i < end; ++i) rows.push_back(board_row(i));
                                    return rows;
                                })
                       .track_scroll(list)
                       .item_height(ROW_HEIGHT)
                       .size_full());
    });
    frame.draw_and_paint();
    // The same 17,000 px as in the scrolled column, so both benchmarks show the same rows.
    list.set_offset(SCROLLED_TO);
    run_frames(state, frame, [&] { frame.draw_and_paint(); });
}
BENCHMARK(BM_FrameOfVirtualList)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Gives the bare drawing's time as a result of its own. The "vs_bare" counters don't read it; they
// time paint_bare again through bare_seconds.
void BM_BareQPainterRows(benchmark::State& state) {
    app();
    QImage image(static_cast<int>(WINDOW.width), static_cast<int>(WINDOW.height),
                 QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        paint_bare(image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_BareQPainterRows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
