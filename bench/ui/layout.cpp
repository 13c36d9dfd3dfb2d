// Layout of a list-like tree: 1,000 rows of five children each (an icon, a title that wraps, two labels,
// a trailing control), in a 1280 px wide window.

#include "ui/layout.hpp"

#include <benchmark/benchmark.h>

#include <deque>
#include <vector>

namespace {

using namespace tolvane_board::ui;

// Width comes first, then a definite room; otherwise min-content counts as 0 and anything else as
// practically endless. With total 420, word 42 and a room of 100, two of the ten words fit a line,
// so the result is 100 wide and five lines, 90 px, high.
Size words(std::optional<float> width, AvailableSpace room, float total, float word) {
    // A paragraph of equal words: wraps at the given width or room.
    float limit = width                                           ? *width
                  : room.is_definite()                            ? room.value
                  : room.kind == AvailableSpace::Kind::MinContent ? 0
                                                                  : 1e9f;
    // At least one word goes on a line even when the limit is 0; without the max, min-content
    // would divide by zero two lines down.
    int per_line = std::max(1, static_cast<int>(limit / word));
    int count = static_cast<int>(total / word);
    // Rounds up, so a part-filled last line counts: ten words at four a line make (10 + 3) / 4 = 3
    // lines.
    int lines = (count + per_line - 1) / per_line;
    float w = width ? *width : std::min(total, std::max(word, limit));
    return {w, lines * 18.0f};
}

void BM_LayoutThousandRows(benchmark::State& state) {
    // A deque keeps references to its elements valid as more are appended; in a vector, a later
    // style could move the ones already handed out.
    std::deque<Style> styles;
    auto style = [&](auto&& set) -> const Style& {
        Style& s = styles.emplace_back();
        set(s);
        return s;
    };
    const Style& row = style([](Style& s) {
        s.height = px(34), s.padding.left = s.padding.right = px(12), s.column_gap = px(8),
        s.align_items = Align::Center;
        s.flex_shrink = 0;
    });
    const Style& icon = style([](Style& s) { s.width = s.height = px(16), s.flex_shrink = 0; });
    const Style& title = style([](Style& s) { s.flex_grow = 1, s.min_width = px(0); });
    const Style& label = style([](Style& s) { s.padding = Edges<Length>::symmetric(px(2), px(6)); });
    const Style& control = style([](Style& s) { s.width = px(24), s.height = px(24); });
    const Style& root =
        style([](Style& s) { s.flex_direction = FlexDirection::Column, s.overflow_y = Overflow::Scroll; });

    LayoutTree tree;
    auto build = [&] {
        tree.clear();
        std::vector<LayoutId> rows;
        rows.reserve(1000);
        for (int i = 0; i < 1000; ++i) {
            LayoutId children[5] = {
                tree.add(icon),
                tree.add_leaf(title, [](std::optional<float> w, std::optional<float>, AvailableSpace aw,
                                        AvailableSpace) { return words(w, aw, 420, 42); }),
                tree.add_leaf(label, [](std::optional<float> w, std::optional<float>, AvailableSpace aw,
                                        AvailableSpace) { return words(w, aw, 60, 60); }),
                tree.add_leaf(label, [](std::optional<float> w, std::optional<float>, AvailableSpace aw,
                                        AvailableSpace) { return words(w, aw, 48, 48); }),
                tree.add(control),
            };
            rows.push_back(tree.add(row, children));
        }
        return tree.add(root, rows);
    };
    // Building the tree is timed along with computing it, since each round clears the tree and
    // adds every node again.
    for (auto _ : state) {
        LayoutId r = build();
        tree.compute(r, {1280, 800});
        benchmark::DoNotOptimize(tree.bounds(r));
    }
    // The nodes of one round: 1,000 rows of one container and five children, plus the root.
    state.SetItemsProcessed(state.iterations() * 6001);
}
BENCHMARK(BM_LayoutThousandRows)->Unit(benchmark::kMillisecond);

}  // namespace
