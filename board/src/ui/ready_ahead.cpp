#include "ui/ready_ahead.hpp"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <span>

#include "ui/paint.hpp"
#include "ui/text_paths.hpp"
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
    // The clock is read between pieces, so a slice ends within one piece of its share; a step left part
    // done goes on from where it stopped in the next slice, and counts again among that slice's steps.
    const TimePoint started = window_.measuring_now();
    std::size_t ran = 0;
    bool in_step = false;
    for (bool first = true; !done(); first = false) {
        if (!first && window_.measuring_now() - started >= SLICE) break;
        if (!in_step) {
            if (ran == MOST_STEPS) break;
            ++ran;
            in_step = true;
        }
        if (steps_[next_]()) {
            ++next_;
            in_step = false;
        }
    }
    ++slices_;
    most_in_a_slice_ = std::max(most_in_a_slice_, ran);
    arm();
}

ReadyAhead::Step ready_text(Font font, float size, float line_height, float scale) {
    // The sample is shaped in the first piece, and each of its rows painted after it in pieces of their own,
    // twice, as a row that stays in view is: the second time makes its picture. A row is painted through a
    // clip one row high, of whole device pixels, so that a piece draws its own row's glyphs and not those of
    // the rows below it, which are their own pieces' to draw; the clip is as wide as the widest row and a
    // letter beyond, past the canvas, so that a row too long for the canvas has every glyph drawn as
    // painting it unclipped would.
    struct Progress {
        std::shared_ptr<const TextLayout> layout;
        bool probed = false;
        std::size_t paints = 0;
    };
    constexpr std::size_t SIGHTS = 2;
    return [font, size, line_height, scale, progress = std::make_shared<Progress>()] {
        // Rows as wide as the canvas.
        const float width = static_cast<float>(SCRATCH_WIDTH) / scale;
        if (!progress->layout) {
            TextRun run;
            run.len = READY_SAMPLE.size();
            run.font = font;
            run.color = WHITE;
            const TextLayoutOptions options{
                .font_size = size, .line_height = line_height, .wrap_width = width};
            progress->layout = text_system().layout(READY_SAMPLE, std::span(&run, 1), options);
            // A line of printable ASCII alone, as most lines are: the face's advances, which such a line
            // may be laid out from, are read now.
            run.len = READY_ASCII.size();
            text_system().layout(READY_ASCII, std::span(&run, 1), options);
            return progress->layout->row_count() == 0;
        }
        if (!progress->probed) {
            // A glyph over an opaque ground, as a frame first paints the face over a panel: the face is
            // probed for the places its glyphs' pictures are alike at now, not in that frame.
            progress->probed = true;
            ready_glyphs_over(font, size, line_height, "e", {{BLACK, WHITE}}, scale, 1, 1)();
            return false;
        }
        const std::size_t row = progress->paints++ / SIGHTS;
        {
            const float band = std::ceil(line_height * scale) / scale;
            const float across =
                std::ceil((std::max(width, progress->layout->size().width) + size) * scale) / scale;
            Painter painter(scratch(), scale, TRANSPARENT);
            painter.push_clip(Bounds{{0, 0}, {across, band}});
            painter.paint_text(*progress->layout, {0, -static_cast<float>(row) * line_height}, width);
            painter.pop_clip();
        }
        if (progress->paints < SIGHTS * progress->layout->row_count()) return false;
        // Through: nothing is kept, as when the step was done at once.
        progress->layout.reset();
        return true;
    };
}

ReadyAhead::Step ready_glyphs_over(Font font, float size, float line_height, std::string text,
                                   std::vector<InkOnGround> inks, float scale, int across, int down) {
    // A piece paints the text once, in one ink at one place: a row of glyph pictures made, so a piece stays
    // as short as a face's.
    across = std::max(across, 1);
    down = std::max(down, 1);
    const std::size_t places = static_cast<std::size_t>(across) * static_cast<std::size_t>(down);
    const std::size_t pieces = inks.size() * places;
    return [font, size, line_height, text = std::move(text), inks = std::move(inks), scale, across, down,
            places, pieces, next = std::make_shared<std::size_t>(0)] {
        if (*next >= pieces) return true;
        const std::size_t piece = (*next)++;
        const InkOnGround& ink = inks[piece / places];
        const auto x = static_cast<float>(piece % places / static_cast<std::size_t>(down));
        const auto y = static_cast<float>(piece % static_cast<std::size_t>(down));
        TextRun run;
        run.len = text.size();
        run.font = font;
        run.color = ink.ink;
        const float width = static_cast<float>(SCRATCH_WIDTH) / scale;
        const std::shared_ptr<const TextLayout> layout = text_system().layout(
            text, std::span(&run, 1), {.font_size = size, .line_height = line_height, .wrap_width = width});
        // Over the ground alone, at the place within a device pixel past the first.
        Painter painter(scratch(), scale, ink.ground);
        painter.fill({{0, 0}, {width, static_cast<float>(SCRATCH_HEIGHT) / scale}}, ink.ground);
        // As glyphs alone: the row is never drawn again, so it takes no picture of its own, and it is not
        // counted among the rows drawn for the first time, whose share drawn again decides whether the
        // next view's rows are pictured the first time they show or drawn once as glyphs and again into
        // their pictures.
        const bool pictured = detail::row_pictures();
        detail::set_row_pictures(false);
        painter.paint_text(
            *layout,
            {(1 + x / static_cast<float>(across)) / scale, (1 + y / static_cast<float>(down)) / scale},
            width);
        detail::set_row_pictures(pictured);
        return *next >= pieces;
    };
}

ReadyAhead::Step ready_shaped(Font font, float size, float line_height, Color colour,
                              std::vector<std::string> texts, float scale) {
    // Shaping a short text costs about what painting a row of glyphs does: a few a piece keep it as short.
    constexpr std::size_t TEXTS_A_PIECE = 8;
    return [font, size, line_height, colour, texts = std::move(texts), scale,
            next = std::make_shared<std::size_t>(0)] {
        const float width = static_cast<float>(SCRATCH_WIDTH) / scale;
        for (std::size_t n = 0; n < TEXTS_A_PIECE && *next < texts.size(); ++n, ++*next) {
            const std::string& text = texts[*next];
            TextRun run;
            run.len = text.size();
            run.font = font;
            run.color = colour;
            text_system().layout(text, std::span(&run, 1),
                                 {.font_size = size, .line_height = line_height, .wrap_width = width});
        }
        return *next >= texts.size();
    };
}

ReadyAhead::Step ready_icon(SvgDocument drawing, float size, Color tint, float scale) {
    return [drawing = std::move(drawing), size, tint, scale] {
        Painter painter(scratch(), scale, TRANSPARENT);
        painter.paint_svg(Bounds{{1, 1}, {size, size}}, drawing, tint);
        return true;
    };
}

}  // namespace tolvane_board::ui
