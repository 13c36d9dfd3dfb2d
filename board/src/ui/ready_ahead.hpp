#pragma once

// Work made ready before the user needs it. The first text a process shapes in a face, and the first time
// it draws an icon, pay for what the process does once: fonts found and opened, a font engine made, glyphs
// rasterised, the drawing library's code paged in. Left to the frame that first shows them, that frame is
// late. Here they are done in the window's idle turns once the window has shown, in slices: a slice runs
// only in a turn when no frame is waiting, for at most SLICE of the window's measuring clock or
// MOST_STEPS steps, whichever comes first, and the work stops (no timer left) once every step has run. A
// step is done in pieces, and the clock is read between them: a slice stops within a piece of its share,
// and a step it leaves part done goes on in the next.
//
//     ReadyAhead ahead(window, {ready_text({MONO_FAMILY}, 11, 14), ready_icon(check, 12, GREEN)});
//     ...
//     ahead.done();

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.hpp"
#include "ui/color.hpp"
#include "ui/svg.hpp"
#include "ui/text.hpp"

namespace tolvane_board::ui {

class Window;

class ReadyAhead {
  public:
    // Runs a step's next piece: true once the step is through. Not called again after that.
    using Step = std::function<bool()>;
    // A slice's share of a frame, and the most steps it takes. A frame asked for while a slice runs waits
    // for it and for the piece it ends in (the longest, a face's first rows, take up to about as long
    // again): the share is kept short, so that a view's opening frames, which take a fraction of a
    // millisecond of their own, are not kept more than a couple of milliseconds behind it.
    static constexpr Duration SLICE = std::chrono::milliseconds(1);
    static constexpr std::size_t MOST_STEPS = 8;
    // Between slices: a frame's interval, so that a frame asked for meanwhile comes first.
    static constexpr Duration GAP = std::chrono::microseconds(16667);

    // Runs `steps` in order in the window's idle turns, beginning once the window has drawn a frame and
    // `begun` holds (none: at once).
    ReadyAhead(Window& window, std::vector<Step> steps, std::function<bool()> begun = {});
    ReadyAhead(const ReadyAhead&) = delete;
    ReadyAhead& operator=(const ReadyAhead&) = delete;

    bool done() const { return next_ >= count_; }
    std::size_t steps_done() const { return next_; }
    std::size_t slices() const { return slices_; }
    // The most steps any one slice ran a piece of.
    std::size_t most_in_a_slice() const { return most_in_a_slice_; }

  private:
    void arm();
    void slice();

    Window& window_;
    std::vector<Step> steps_;
    std::function<bool()> begun_;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t slices_ = 0;
    std::size_t most_in_a_slice_ = 0;
    Timer timer_;
};

// A step that shapes a sample of the letters, digits and signs a view writes in `font` at `size` (px) and
// paints it at `scale` through the program's text system and paint cache, as a text element would: the
// shaping a piece, then each painting of a row.
ReadyAhead::Step ready_text(Font font, float size, float line_height, float scale);
// A step that draws `drawing` at `size` × `size` px in `tint` at `scale`, through the paint cache a frame
// draws icons from: a frame that draws it so afterwards finds its raster made. One piece.
ReadyAhead::Step ready_icon(SvgDocument drawing, float size, Color tint, float scale);

// A step that draws `text` in `font` at `size` (px) at `scale` in each ink straight over its opaque ground,
// as a frame draws a view's short labels over its panel, at `across` places within a device pixel across
// and `down` places down each: a frame that first shows one of those glyphs at any place within a pixel
// finds its picture over that ground made, rather than making it then. A piece an ink at a place.
struct InkOnGround {
    Color ink;
    Color ground;
};
ReadyAhead::Step ready_glyphs_over(Font font, float size, float line_height, std::string text,
                                   std::vector<InkOnGround> inks, float scale, int across, int down);

// A step that shapes each of `texts` in `font` at `size` (px) in `colour`, as a text element of one run
// shapes it, a few texts a piece: a frame that first shows one of those short texts (a tab's number, a
// count) finds it shaped, rather than shaping it then.
ReadyAhead::Step ready_shaped(Font font, float size, float line_height, Color colour,
                              std::vector<std::string> texts, float scale);

// What the sample shows: printable ASCII and the signs the views write most.
inline constexpr std::string_view READY_SAMPLE =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
    "…·—–’“”";
// Its printable ASCII.
inline constexpr std::string_view READY_ASCII = READY_SAMPLE.substr(0, 95);

}  // namespace tolvane_board::ui
