#pragma once

// Pictures of parts of a view kept from frame to frame: the pixels a frame left where it painted a part
// whole over one plain colour, with nothing of it under the pointer, and the texts it painted there. A
// later frame that paints the same part as built over the same colour, at the same size, scale, text
// style and place within a device pixel, copies them rather than painting the part again. A view keeps
// one set of them for the parts that stand still while others move (the diff's header and file list, the
// results lens's blocks of tabs).
//
//     ui::KeptPictures pictures{{.keeping = ui::KeptPictures::Keeping::LatestUsed, .count = 32,
//                                .pixels = std::int64_t{1} << 20, .whole_in_clip = false}};
//     if (pictures.paint(window, part, *part) == ui::KeptPictures::Painted::Not) part->paint_now(window);

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "ui/color.hpp"
#include "ui/element.hpp"
#include "ui/geometry.hpp"
#include "ui/image.hpp"
#include "ui/style.hpp"
#include "ui/window.hpp"

namespace tolvane_board::ui {

// The pixels a frame left where it painted a part, and what they hold for.
struct PartPicture {
    std::weak_ptr<Element> part;  // the part as built from what it shows
    Color under;
    float scale = 0;
    Point phase;  // where its bounds begin within a device pixel
    Size size;
    TextStyle style;
    bool texts = false;                        // whether the window kept the texts it painted
    std::vector<Window::PaintedText> painted;  // those texts, from the part's origin
    Image pixels;
    std::uint64_t used = 0;  // when it was last painted or copied, by the count of uses
};

class KeptPictures {
  public:
    enum class Keeping {
        // A new picture is kept while it fits the budget of pixels with those held; the old picture of a
        // part painted again, and those of parts let go, are dropped before it is measured.
        WhileItFits,
        // A new picture is kept; the least lately used give way while more are held than the count or
        // the budget of pixels allows (never the last one).
        LatestUsed,
    };
    struct Rules {
        Keeping keeping = Keeping::WhileItFits;
        std::size_t count = std::numeric_limits<std::size_t>::max();  // most pictures held, for LatestUsed
        std::int64_t pixels = 0;                                      // most pixels held
        // Copy or keep only where the painter's clip leaves the part whole.
        bool whole_in_clip = false;
    };
    // How `paint` went.
    enum class Painted {
        Not,     // neither copied nor painted: the caller paints the part as it is
        Copied,  // from its picture
        Kept,    // painted, and its picture kept
        Unkept,  // painted, its picture not kept: the frame's pixels there not read, or past the budget
    };

    explicit KeptPictures(Rules rules) : rules_(rules) {}

    // Paints `part` (as `element`, which stands for it and whose bounds it takes) from its picture where
    // one holds, else paints it and keeps the picture it leaves, as the rules say.
    Painted paint(Window& window, const std::shared_ptr<Element>& part, Element& element);

    const std::vector<PartPicture>& pictures() const { return pictures_; }

  private:
    Rules rules_;
    std::vector<PartPicture> pictures_;
    std::uint64_t uses_ = 0;
};

}  // namespace tolvane_board::ui
