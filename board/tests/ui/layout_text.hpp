#pragma once

// A stand-in paragraph for layout tests: words of fixed widths, broken greedily onto lines of a fixed
// height, with no space between words. The browser cases write the same thing as inline blocks.

#include <algorithm>
#include <limits>
#include <vector>

#include "ui/layout.hpp"

namespace tolvane_board::ui::testing_text {

struct Paragraph {
    std::vector<float> words;
    float line = 10;
};

inline Size lay_out(const Paragraph& p, float limit) {
    float widest = 0, current = 0;
    int lines = 0;
    for (float w : p.words) {
        if (lines == 0 || (current > 0 && current + w > limit + 0.001f)) {
            ++lines;
            current = 0;
        }
        current += w;
        widest = std::max(widest, current);
    }
    return {widest, static_cast<float>(lines) * p.line};
}

inline MeasureFn measure(Paragraph p) {
    return [p](std::optional<float> width, std::optional<float>, AvailableSpace aw, AvailableSpace) {
        float limit = std::numeric_limits<float>::infinity();
        if (width)
            limit = *width;
        else if (aw.is_definite())
            limit = aw.value;
        else if (aw.kind == AvailableSpace::Kind::MinContent)
            limit = 0;
        Size s = lay_out(p, limit);
        // Given room, a paragraph takes all of it that its longest line could use, as a browser's
        // shrink-to-fit box does: min(max-content, max(min-content, room)).
        if (!width && aw.is_definite()) {
            float max_content = lay_out(p, std::numeric_limits<float>::infinity()).width;
            float min_content = lay_out(p, 0).width;
            s.width = std::min(max_content, std::max(min_content, aw.value));
        }
        if (width) s.width = *width;
        return s;
    };
}

}  // namespace tolvane_board::ui::testing_text
