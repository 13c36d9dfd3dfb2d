#include "ui/layout.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "layout_text.hpp"

namespace tolvane_board::ui {
namespace {

// Builds styles that stay put while the tree refers to them.
struct Styles {
    std::deque<Style> all;
    const Style& operator()(auto&& set) {
        Style& s = all.emplace_back();
        set(s);
        return s;
    }
};

TEST(Layout, BoardRailBesideAFlexibleInspector) {
    // The rail's width is the board's own formula, max(min(400, window - inspector), 64).
    const float window = 1000, inspector = 716;
    const float rail_width = std::max(std::min(400.0f, window - inspector), 64.0f);
    Styles st;
    LayoutTree tree;
    LayoutId rail = tree.add(st([&](Style& s) { s.width = px(rail_width), s.flex_shrink = 0; }));
    LayoutId panel = tree.add(st([](Style& s) { s.flex_grow = 1, s.flex_basis = px(0); }));
    LayoutId root = tree.add(st([](Style& s) { s.height = full(); }), std::vector{rail, panel});
    tree.compute(root, {window, 800});
    EXPECT_EQ(tree.bounds(rail), (Bounds{{0, 0}, {284, 800}}));
    EXPECT_EQ(tree.bounds(panel), (Bounds{{284, 0}, {716, 800}}));
}

TEST(Layout, BoardReadingColumnAndBar) {
    Styles st;
    LayoutTree tree;
    LayoutId column = tree.add(st([](Style& s) {
        s.width = full(), s.max_width = px(560), s.height = px(100);
        s.margin.left = s.margin.right = kAuto;
    }));
    LayoutId icon = tree.add(st([](Style& s) { s.width = s.height = px(16); }));
    LayoutId bar = tree.add(st([](Style& s) {
                                s.height = px(24), s.padding.left = s.padding.right = px(12),
                                s.align_items = Align::Center;
                            }),
                            std::vector{icon});
    LayoutId root =
        tree.add(st([](Style& s) { s.flex_direction = FlexDirection::Column; }), std::vector{column, bar});
    tree.compute(root, {1280, 800});
    EXPECT_EQ(tree.bounds(column), (Bounds{{360, 0}, {560, 100}}));
    EXPECT_EQ(tree.bounds(bar), (Bounds{{0, 100}, {1280, 24}}));
    EXPECT_EQ(tree.bounds(icon), (Bounds{{12, 104}, {16, 16}}));
}

TEST(Layout, ContentSizeIsWhatAScrollContainerScrollsThrough) {
    Styles st;
    LayoutTree tree;
    std::vector<LayoutId> rows;
    for (int i = 0; i < 10; ++i) {
        rows.push_back(
            tree.add(st([](Style& s) { s.height = px(30), s.flex_shrink = 0, s.margin.bottom = px(2); })));
    }
    LayoutId list = tree.add(st([](Style& s) {
                                 s.flex_direction = FlexDirection::Column, s.height = px(100),
                                 s.padding = Edges<Length>::all(px(5));
                                 s.border_widths = Edges<float>::all(1), s.overflow_y = Overflow::Scroll;
                             }),
                             rows);
    tree.compute(list, {200, 600});
    // 10 rows of 32 px with their margins, between 5 px of padding each side.
    EXPECT_EQ(tree.content_size(list), (Size{198, 330}));
    EXPECT_EQ(tree.bounds(rows[9]).top(), 1 + 5 + 9 * 32);
}

TEST(Layout, MeasuresAreReusedWithinAPass) {
    // A deep chain of rows around one paragraph: without reuse, each level would measure its child
    // several times over, multiplying down the chain.
    Styles st;
    LayoutTree tree;
    testing_text::Paragraph words{{40, 40, 40, 40, 40}, 10};
    LayoutId node = tree.add_leaf(st([](Style&) {}), testing_text::measure(words));
    for (int depth = 0; depth < 12; ++depth) {
        node = tree.add(st([depth](Style& s) {
                            s.flex_direction = depth % 2 ? FlexDirection::Column : FlexDirection::Row;
                            s.padding = Edges<Length>::all(px(1));
                        }),
                        std::vector{node});
    }
    tree.compute(node, {150, 400});
    EXPECT_LT(tree.measure_calls(), 100u);
    EXPECT_EQ(tree.bounds(node).size, (Size{150, 2 * 12 + 20}));
}

TEST(Layout, HiddenChildrenAndReuseAfterClear) {
    Styles st;
    LayoutTree tree;
    for (int frame = 0; frame < 2; ++frame) {
        tree.clear();
        LayoutId hidden = tree.add(st([](Style& s) { s.display = Display::None, s.width = px(50); }));
        LayoutId shown = tree.add(st([](Style& s) { s.width = px(50); }));
        LayoutId root = tree.add(st([](Style& s) { s.column_gap = px(10), s.height = px(20); }),
                                 std::vector{hidden, shown});
        tree.compute(root, {300, 300});
        EXPECT_EQ(tree.size(), 3u);
        EXPECT_EQ(tree.bounds(shown).origin.x, 0) << "no gap is left for a hidden child";
        EXPECT_TRUE(tree.bounds(hidden).empty());
        EXPECT_EQ(tree.parent(shown), root);
    }
}

}  // namespace
}  // namespace tolvane_board::ui
