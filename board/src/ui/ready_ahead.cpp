#include "ui/ready_ahead.hpp"

#include <QImage>
#include <algorithm>
#include <span>

#include "ui/paint.hpp"
#include "ui/window.hpp"

namespace tolvane_board::ui {

namespace {

// What every step paints on, made once and kept: a step leaves behind what painting put in the program's
// caches, not pixels, and takes and gives back no memory of its own that a frame's would then be carved from.
constexpr int SCRATCH_WIDTH = 256, SCRATCH_HEIGHT = 128;
QImage& scratch() {
    static QImage image(SCRATCH_WIDTH, SCRATCH_HEIGHT, QImage::Format_ARGB32_Premultiplied);
    return image;
}

}  // namespace

ReadyAhead::ReadyAhead(Window& window, std::vector<Step> steps, std::function<bool()> begun)
    : window_(window), steps_(std::move(steps)), begun_(std::move(begun)), count_(steps_.size()) {
    arm();
}

void ReadyAhead::arm() {
    if (done()) {
        // Nothing is kept past the work: the steps may hold drawings and what they were made with.
        steps_ = {};
        begun_ = {};
        return;
    }
    timer_ = window_.app().after(GAP, [this] { slice(); });
}

void ReadyAhead::slice() {
    // The first window, and any frame asked for, come first.
    if (window_.frames_drawn() == 0 || window_.needs_frame() || (begun_ && !begun_())) {
        arm();
        return;
    }
    const TimePoint started = window_.measuring_now();
    std::size_t ran = 0;
    while (!done() && ran < MOST_STEPS && (ran == 0 || window_.measuring_now() - started < SLICE)) {
        steps_[next_++]();
        ++ran;
    }
    ++slices_;
    most_in_a_slice_ = std::max(most_in_a_slice_, ran);
    arm();
}

ReadyAhead::Step ready_text(Font font, float size, float line_height, float scale) {
    return [font, size, line_height, scale] {
        TextRun run;
        run.len = READY_SAMPLE.size();
        run.font = font;
        run.color = WHITE;
        // Rows as wide as the canvas, each painted at its top in turn.
        const float width = static_cast<float>(SCRATCH_WIDTH) / scale;
        const auto layout =
            text_system().layout(READY_SAMPLE, std::span(&run, 1),
                                 {.font_size = size, .line_height = line_height, .wrap_width = width});
        QImage& image = scratch();
        for (std::size_t row = 0; row < layout->row_count(); ++row) {
            const Point at{0, -static_cast<float>(row) * line_height};
            // Twice, as a row that stays in view is: the second time makes its picture.
            for (int sight = 0; sight < 2; ++sight) {
                Painter painter(image, scale, TRANSPARENT);
                painter.paint_text(*layout, at, width);
            }
        }
    };
}

ReadyAhead::Step ready_icon(SvgDocument drawing, float size, Color tint, float scale) {
    return [drawing = std::move(drawing), size, tint, scale] {
        Painter painter(scratch(), scale, TRANSPARENT);
        painter.paint_svg(Bounds{{1, 1}, {size, size}}, drawing, tint);
    };
}

}  // namespace tolvane_board::ui
