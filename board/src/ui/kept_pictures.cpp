/*
 * Paints a part of a view by copying pixels saved from an earlier frame, or paints it afresh and
 * saves the result. It first turns down cases where the pixels would depend on more than the part
 * itself: the pointer over it, a clip across it when the rules ask for a whole part, or no single
 * colour beneath. A saved picture must then match the part and its surroundings exactly. After a
 * fresh paint, the rules decide whether the new picture is refused for want of room or pushes out
 * older ones.
 */
#include "ui/kept_pictures.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "ui/paint.hpp"

namespace tolvane_board::ui {

KeptPictures::Painted KeptPictures::paint(Window& window, const std::shared_ptr<Element>& part,
                                          Element& element) {
    Painter* painter = window.painter();
    const Bounds bounds = element.bounds();
    // Under the pointer it may show its hover.
    if (const auto mouse = window.mouse_position(); !painter || (mouse && bounds.contains(*mouse)))
        return Painted::Not;
    // Cut by the clip, only some of it is painted.
    if (rules_.whole_in_clip) {
        const std::optional<Bounds> clip = painter->clip_bounds();
        // The clip leaves the part whole exactly when cutting the bounds by it changes nothing.
        if (!clip || clip->intersect(bounds) != bounds) return Painted::Not;
    }
    const std::optional<Color> under = painter->ground_under(bounds);
    if (!under) return Painted::Not;
    const float scale = painter->scale();
    // The place is split into a whole device pixel and the fraction left over. At scale 1.5, a
    // left edge of 11 falls at 16.5: pixel 16, phase 0.5. Moved to 13 it falls at 19.5, so the
    // picture still fits; at 12 it falls at 18 with phase 0 and doesn't.
    const float left = std::floor(bounds.left() * scale), top = std::floor(bounds.top() * scale);
    const Point phase{bounds.left() * scale - left, bounds.top() * scale - top};
    const TextStyle& style = window.text_style();
    const bool texts = window.keeps_painted_texts();
    // Of this part as built, not of one built since or let go.
    auto of_this_part = [&](const PartPicture& p) {
        // Neither owner coming before the other means both share one control block. This also
        // works for expired pointers, and a new element at a reused address doesn't pass for the
        // old one.
        return !p.part.owner_before(part) && !part.owner_before(p.part);
    };
    auto found = std::find_if(pictures_.begin(), pictures_.end(), [&](const PartPicture& p) {
        return !p.part.expired() && of_this_part(p) && p.under == *under && p.scale == scale &&
               p.phase.x == phase.x && p.phase.y == phase.y && p.size.width == bounds.size.width &&
               p.size.height == bounds.size.height && p.texts == texts && p.style == style;
    });
    if (found != pictures_.end()) {
        found->used = ++uses_;
        const Image& pixels = found->pixels;
        painter->paint_image(
            {{left / scale, top / scale},
             {static_cast<float>(pixels.width()) / scale, static_cast<float>(pixels.height()) / scale}},
            pixels, ObjectFit::Fill);
        // Copying pixels runs none of the part's own painting, so its texts are reported to the
        // window here, moved to where the part now stands.
        for (const auto& text : found->painted)
            window.painted_text(
                text.text, {{text.bounds.origin.x + bounds.origin.x, text.bounds.origin.y + bounds.origin.y},
                            text.bounds.size});
        return Painted::Copied;
    }
    const std::size_t texts_before = window.painted_texts().size();
    element.paint_now(window);
    std::optional<Image> pixels = painter->frame_pixels(bounds);
    auto pixels_of = [](const Image& image) { return std::int64_t{image.width()} * image.height(); };
    auto let_go = [&] {
        std::erase_if(pictures_, [&](const PartPicture& p) { return p.part.expired() || of_this_part(p); });
    };
    if (rules_.keeping == Keeping::WhileItFits) {
        // Those of parts let go, and the one this stands for.
        let_go();
        // With a budget of 100 and 60 held, 40 of them in this part's old picture, a new one of 50
        // fits: 20 remain after the drop, which makes 70.
        std::int64_t held = 0;
        for (const auto& p : pictures_) held += pixels_of(p.pixels);
        if (!pixels || held + pixels_of(*pixels) > rules_.pixels) return Painted::Unkept;
    } else if (!pixels) {
        return Painted::Unkept;
    }
    PartPicture made{.part = part,
                     .under = *under,
                     .scale = scale,
                     .phase = phase,
                     .size = bounds.size,
                     .style = style,
                     .texts = texts,
                     .painted = {},
                     .pixels = std::move(*pixels),
                     .used = ++uses_};
    const auto& painted = window.painted_texts();
    for (std::size_t i = texts_before; i < painted.size(); ++i)
        made.painted.push_back(
            {painted[i].text,
             {{painted[i].bounds.origin.x - bounds.origin.x, painted[i].bounds.origin.y - bounds.origin.y},
              painted[i].bounds.size}});
    if (rules_.keeping == Keeping::WhileItFits) {
        pictures_.push_back(std::move(made));
        return Painted::Kept;
    }
    // The one it stands for, those whose parts are let go, then the least lately used past the bounds.
    let_go();
    pictures_.push_back(std::move(made));
    std::int64_t held = 0;
    for (const auto& p : pictures_) held += pixels_of(p.pixels);
    // The new picture has the highest use number, so it is the last candidate, and the size test
    // keeps it even when it alone is past the budget. With a count of 2 and uses 3, 5 and 6, the
    // picture with 3 goes.
    while (pictures_.size() > 1 && (pictures_.size() > rules_.count || held > rules_.pixels)) {
        auto oldest = std::min_element(pictures_.begin(), pictures_.end(),
                                       [](const auto& a, const auto& b) { return a.used < b.used; });
        held -= pixels_of(oldest->pixels);
        pictures_.erase(oldest);
    }
    return Painted::Kept;
}

}  // namespace tolvane_board::ui
