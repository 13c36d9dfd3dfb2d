#include "ui/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>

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

// Three boxes of one style, for a column to hold.
std::vector<LayoutId> three_boxes(LayoutTree& tree, Styles& st, auto&& set) {
    std::vector<LayoutId> boxes;
    for (int i = 0; i < 3; ++i) boxes.push_back(tree.add(st(set)));
    return boxes;
}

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

// Items share out whatever space their line leaves, however little, and keep their sizes where it leaves
// none.
TEST(Layout, ItemsShareTheLastFractionOfALinesSpace) {
    struct Case {
        const char* what;
        float room;
        float grow, shrink;
        std::optional<float> max_first;  // the first item's max-width
        std::vector<float> widths;
    };
    const Case cases[] = {
        {"none left", 300, 1, 1, {}, {100, 100, 100}},
        {"half a pixel over", 300.5f, 1, 1, {}, {100 + 0.5f / 3, 100 + 0.5f / 3, 100 + 0.5f / 3}},
        {"half a pixel short", 299.5f, 1, 1, {}, {100 - 0.5f / 3, 100 - 0.5f / 3, 100 - 0.5f / 3}},
        {"none left to items that cannot flex", 300, 0, 0, {}, {100, 100, 100}},
        {"half a pixel short of items that cannot shrink", 299.5f, 1, 0, {}, {100, 100, 100}},
        {"the first held under its base size", 300, 1, 1, 60, {60, 120, 120}},
        {"the first held, and none left", 260, 1, 1, 60, {60, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Styles st;
        LayoutTree tree;
        std::vector<LayoutId> items;
        for (int i = 0; i < 3; ++i)
            items.push_back(tree.add(st([&](Style& s) {
                s.flex_basis = px(100), s.flex_grow = c.grow, s.flex_shrink = c.shrink;
                if (i == 0 && c.max_first) s.max_width = px(*c.max_first);
            })));
        const LayoutId row = tree.add(st([&](Style& s) { s.width = px(c.room); }), items);
        tree.compute(row, {800, 100});
        float x = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_FLOAT_EQ(tree.bounds(items[i]).origin.x, x) << "item " << i;
            EXPECT_FLOAT_EQ(tree.bounds(items[i]).size.width, c.widths[i]) << "item " << i;
            x += c.widths[i];
        }
    }
}

TEST(Layout, BoardReadingColumnAndBar) {
    Styles st;
    LayoutTree tree;
    LayoutId column = tree.add(st([](Style& s) {
        s.width = full(), s.max_width = px(560), s.height = px(100);
        s.margin.left = s.margin.right = AUTO;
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

// A column's height follows the room it is given across the row around it, down any rows between them:
// asked how tall it would be in 100 px, it is not answered as if the room were unbounded.
TEST(Layout, AColumnInRowsIsMeasuredInTheRoomAcrossThem) {
    struct Case {
        const char* what;
        int rows_between;  // rows without a height of their own between the column and the row of 100 px
    };
    const Case cases[] = {{"the column in the row", 0}, {"one row between", 1}, {"two rows between", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Styles st;
        LayoutTree tree;
        // Three boxes of 50 px that may shrink to nothing, in a column with no height of its own.
        const std::vector<LayoutId> boxes = three_boxes(
            tree, st, [](Style& s) { s.height = px(50), s.width = px(20), s.min_height = px(0); });
        const LayoutId column =
            tree.add(st([](Style& s) { s.flex_direction = FlexDirection::Column; }), boxes);
        LayoutId inner = column;
        for (int r = 0; r < c.rows_between; ++r)
            inner = tree.add(st([](Style& s) { s.align_items = Align::Start; }), std::vector{inner});
        const LayoutId row = tree.add(st([](Style& s) { s.height = px(100), s.align_items = Align::Start; }),
                                      std::vector{inner});
        tree.compute(row, {400, 600});
        EXPECT_EQ(tree.bounds(column).size.height, 100);
        EXPECT_FLOAT_EQ(tree.bounds(boxes[2]).bottom(), 100) << "its boxes shrink to fit it";
    }
}

// A column of rows built as a plan's steps are: a number, then a column holding a paragraph that wraps
// at the room left to it. The column asks each row its height twice (its base size under unbounded room,
// its automatic minimum under min-content room), and the row its column's height once more when it is
// placed at its height: each box is laid out once to be measured and once to be placed all the same.
TEST(Layout, EachBoxOfARowInAColumnIsMeasuredOnceAndPlacedOnce) {
    Styles st;
    LayoutTree tree;
    std::vector<LayoutId> rows;
    std::size_t boxes = 0;
    for (int r = 0; r < 4; ++r) {
        testing_text::Paragraph words{{40, 55, 30.0f + 10.0f * static_cast<float>(r), 60, 45}, 12};
        const LayoutId number = tree.add(st([](Style& s) { s.width = px(20), s.height = px(12); }));
        const LayoutId text =
            tree.add_leaf(st([](Style&) {}), testing_text::measure(words), static_cast<std::uint64_t>(r));
        const LayoutId content = tree.add(st([](Style& s) {
                                              s.flex_direction = FlexDirection::Column;
                                              s.flex_grow = 1, s.flex_basis = px(0), s.min_width = px(0);
                                          }),
                                          std::vector{text});
        rows.push_back(tree.add(st([](Style& s) { s.align_items = Align::Start, s.column_gap = px(8); }),
                                std::vector{number, content}));
        boxes += 4;
    }
    const LayoutId root = tree.add(st([](Style& s) { s.flex_direction = FlexDirection::Column; }), rows);
    tree.compute(root, {150, 400});
    EXPECT_EQ(tree.laid_out(), 1 + 2 * boxes) << "the column itself is only placed";
    // Each paragraph wraps at 122 px (the row less the number and the gap) onto three lines.
    EXPECT_EQ(tree.bounds(rows[0]).size, (Size{150, 36}));
    EXPECT_EQ(tree.bounds(rows[3]).top(), 36 + 36 + 36);
}

// A box measured with its size across its own direction given (a column at a known width, a row at a
// known height) takes the size along it that it takes when it lays itself out so: columns of every kind
// against the same column laid out alone at that width, rows and columns asked the other way against the
// sizes their items make.
TEST(Layout, ABoxMeasuredWithItsSizeAcrossGivenIsAsBigAsWhenLaidOutSo) {
    enum class Around { Column, Row, ColumnAligningToTheStart };
    struct Case {
        const char* what;
        Around around;  // the box it stands in: a column 300 px wide, a row 100 px tall, or the first
                        // that aligns its items to the start rather than stretching them
        std::function<void(Style&)> box;
        std::function<std::vector<LayoutId>(LayoutTree&, Styles&)> children;
        std::optional<Size> expected = std::nullopt;  // none: as the box laid out alone at 300 px wide
    };
    auto fixed = [](std::vector<Size> sizes, std::function<void(Style&, std::size_t)> more = {}) {
        return [sizes, more](LayoutTree& tree, Styles& st) {
            std::vector<LayoutId> ids;
            for (std::size_t i = 0; i < sizes.size(); ++i)
                ids.push_back(tree.add(st([&](Style& s) {
                    s.width = px(sizes[i].width), s.height = px(sizes[i].height);
                    if (more) more(s, i);
                })));
            return ids;
        };
    };
    auto column = [](std::function<void(Style&)> more = {}) {
        return [more](Style& s) {
            s.flex_direction = FlexDirection::Column;
            if (more) more(s);
        };
    };
    auto text = [](LayoutTree& tree, Styles& st) {
        testing_text::Paragraph words{{70, 90, 40, 120, 60, 80}, 14};
        const LayoutId paragraph = tree.add_leaf(st([](Style&) {}), testing_text::measure(words), 7);
        const LayoutId number = tree.add(st([](Style& s) { s.width = px(24), s.height = px(14); }));
        const LayoutId content = tree.add(st([](Style& s) {
                                              s.flex_direction = FlexDirection::Column;
                                              s.flex_grow = 1, s.flex_basis = px(0), s.min_width = px(0);
                                          }),
                                          std::vector{paragraph});
        const LayoutId row =
            tree.add(st([](Style& s) { s.align_items = Align::Start, s.column_gap = px(8); }),
                     std::vector{number, content});
        return std::vector{row, tree.add(st([](Style& s) { s.height = px(10); }))};
    };
    const Case cases[] = {
        {"boxes with gaps, padding and a border", Around::Column, column([](Style& s) {
             s.row_gap = px(6), s.padding.top = px(5), s.padding.bottom = px(9);
             s.border_widths.top = s.border_widths.bottom = 2;
         }),
         fixed({{40, 20}, {60, 30}, {20, 10}})},
        {"a paragraph wrapping at the room a row leaves it", Around::Column, column(), text},
        {"held by its max-height", Around::Column, column([](Style& s) { s.max_height = px(35); }),
         fixed({{40, 20}, {60, 30}})},
        {"held by its min-height", Around::Column, column([](Style& s) { s.min_height = px(120); }),
         fixed({{40, 20}, {60, 30}})},
        {"wrapping", Around::Column, column([](Style& s) { s.flex_wrap = FlexWrap::Wrap; }),
         fixed({{40, 20}, {60, 30}, {20, 10}})},
        {"padding a share of the width", Around::Column,
         column([](Style& s) { s.padding.top = s.padding.bottom = fraction(0.1f); }), fixed({{40, 20}})},
        {"margins, a hidden box and one placed absolutely", Around::Column, column(),
         fixed({{40, 20}, {60, 30}, {20, 500}, {20, 400}},
               [](Style& s, std::size_t i) {
                   if (i == 0) s.margin.top = px(7), s.margin.bottom = px(3);
                   if (i == 1) s.margin.left = AUTO, s.margin.top = fraction(0.05f);
                   if (i == 2) s.display = Display::None;
                   if (i == 3) s.position = Position::Absolute;
               })},
        {"spread out and centred", Around::Column,
         column([](Style& s) { s.justify_content = Justify::SpaceBetween, s.align_items = Align::Center; }),
         fixed({{40, 20}, {60, 30}})},
        {"reversed", Around::Column,
         column([](Style& s) { s.flex_direction = FlexDirection::ColumnReverse, s.row_gap = px(4); }),
         fixed({{40, 20}, {60, 30}})},
        {"a box that grows from nothing and one of a set ratio", Around::Column, column(),
         [](LayoutTree& tree, Styles& st) {
             return std::vector{
                 tree.add(st([](Style& s) { s.flex_grow = 1, s.flex_basis = px(0), s.min_height = px(15); })),
                 tree.add(st([](Style& s) { s.width = px(80), s.aspect_ratio = 2.0f; }))};
         }},
        {"a column beside a column in a row, in a column", Around::Column, column(),
         [&](LayoutTree& tree, Styles& st) {
             auto inner = [&](float h) {
                 return tree.add(st([](Style& s) { s.flex_direction = FlexDirection::Column; }),
                                 fixed({{30, h}, {30, h / 2}})(tree, st));
             };
             const LayoutId a = inner(40), b = inner(70);
             return std::vector{tree.add(st([](Style&) {}), std::vector{a, b})};
         }},
        {"a row at the row's height", Around::Row,
         [](Style& s) { s.column_gap = px(5), s.padding.left = s.padding.right = px(3); },
         fixed({{30, 20}, {40, 10}}), Size{81, 100}},
        {"a column at the row's height", Around::Row, column([](Style& s) { s.padding.left = px(4); }),
         fixed({{30, 20}, {45, 10}}), Size{49, 100}},
        {"a row measured across at its height", Around::ColumnAligningToTheStart,
         [](Style& s) { s.column_gap = px(5), s.flex_wrap = FlexWrap::Wrap; }, fixed({{30, 20}, {40, 10}}),
         Size{75, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Styles st;
        LayoutTree tree;
        const LayoutId box = tree.add(st([&](Style& s) {
                                          c.box(s);
                                          s.flex_shrink = 0;
                                      }),
                                      c.children(tree, st));
        const LayoutId around = tree.add(
            st([&](Style& s) {
                s.flex_direction = c.around == Around::Row ? FlexDirection::Row : FlexDirection::Column;
                if (c.around == Around::Row) s.height = px(100);
                if (c.around == Around::ColumnAligningToTheStart) s.align_items = Align::Start;
                s.width = px(300);
            }),
            std::vector{box});
        tree.compute(around, {800, 10000});
        const Size measured = tree.bounds(box).size;
        if (c.expected) {
            EXPECT_EQ(measured, *c.expected);
            continue;
        }
        Styles alone_styles;
        LayoutTree alone;
        const LayoutId root =
            alone.add(alone_styles([&](Style& s) { c.box(s); }), c.children(alone, alone_styles));
        alone.compute(root, {300, 10000});
        EXPECT_EQ(measured, alone.bounds(root).size);
    }
}

// Where the room along a box's height changes what it measures, the answer given under other room is not
// taken for it.
TEST(Layout, AnAnswerUnderOtherRoomAlongTheHeightIsNotTakenWhereTheRoomChangesIt) {
    struct Case {
        const char* what;
        bool wrap;         // the inner column wraps
        bool in_row;       // it stands in a row that may shrink to nothing, in the outer column
        float outer;       // the outer column's height
        float min_height;  // the inner boxes' minimum height
        float expected;    // the inner column's height
    };
    const Case cases[] = {
        // Under min-content room a wrapping column breaks after every box, so it may shrink to one box.
        {"a wrapping column shrinks to its room", true, false, 50, 40, 50},
        // The row is measured under unbounded room, then placed at less: its column shrinks its boxes.
        {"a column given less room than it takes", false, true, 50, 0, 50},
        {"a column given more room than it takes", false, true, 200, 0, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Styles st;
        LayoutTree tree;
        const std::vector<LayoutId> boxes = three_boxes(tree, st, [&](Style& s) {
            s.width = px(20), s.height = px(40), s.min_height = px(c.min_height);
        });
        const LayoutId inner = tree.add(st([&](Style& s) {
                                            s.flex_direction = FlexDirection::Column;
                                            if (c.wrap) s.flex_wrap = FlexWrap::Wrap;
                                        }),
                                        boxes);
        LayoutId item = inner;
        if (c.in_row)
            item = tree.add(st([](Style& s) { s.align_items = Align::Start, s.min_height = px(0); }),
                            std::vector{inner});
        const LayoutId outer = tree.add(st([&](Style& s) {
                                            s.flex_direction = FlexDirection::Column;
                                            s.height = px(c.outer);
                                        }),
                                        std::vector{item});
        tree.compute(outer, {300, 600});
        EXPECT_EQ(tree.bounds(inner).size.height, c.expected);
    }
}

// A row passes the room along its height on to what it holds: its own height may fit that room while a
// wrapping column inside it, capped by the row, breaks its lines there and widens it.
TEST(Layout, ARowPassesTheRoomAlongItsHeightOnToWhatItHolds) {
    Styles st;
    LayoutTree tree;
    const std::vector<LayoutId> boxes =
        three_boxes(tree, st, [](Style& s) { s.width = px(20), s.height = px(40); });
    const LayoutId wrapping = tree.add(st([](Style& s) {
                                           s.flex_direction = FlexDirection::Column;
                                           s.flex_wrap = FlexWrap::Wrap;
                                       }),
                                       boxes);
    const LayoutId capped = tree.add(st([](Style& s) { s.max_height = px(30); }), std::vector{wrapping});
    const LayoutId row = tree.add(st([](Style& s) { s.align_items = Align::Start; }), std::vector{capped});
    // The column measures the row (under unbounded room along its height), then places it.
    const LayoutId column =
        tree.add(st([](Style& s) { s.flex_direction = FlexDirection::Column; }), std::vector{row});
    tree.compute(column, {300, 600});
    EXPECT_EQ(tree.bounds(capped).size, (Size{60, 30})) << "a box to a line of 30 px";
}

// ---- Layout kept across frames ----

// A frame of a board-like list: a column of rows, each an icon, a paragraph, a chip around a short
// paragraph and a fixed control, built the way elements build it (children first).
struct ListFrame {
    Size window{400, 300};
    int rows = 6;
    int changed_words_row = -1;   // that row's paragraph has other words (and another content key)
    int padded_chip_row = -1;     // that row's chip has more padding
    int taller_chip_row = -1;     // that row's chip has more padding above and below: only it moves
    int removed_row = -1;         // that row is left out
    int unkeyed_row = -1;         // that row's paragraph gives no content key
    float percent_width = 0;      // > 0: the rows' control is this fraction of the row wide
    bool out_of_turn = false;     // the first row's children are added out of turn
    bool duplicate_rows = false;  // every row the same
    int first_row = 0;            // the rows shown are those from this one on, in a longer list
};

struct Built {
    LayoutId root;
    std::vector<LayoutId> all;
};

// Unkeyed, no subtree is kept or shared: the tree is laid out from scratch, as the reference.
Built build(LayoutTree& tree, Styles& st, const ListFrame& f, bool keyed = true) {
    Built out;
    auto keep = [&](LayoutId id) {
        out.all.push_back(id);
        return id;
    };
    std::vector<LayoutId> rows;
    for (int r = 0; r < f.rows; ++r) {
        if (r == f.removed_row) continue;
        const int seed = f.duplicate_rows ? 0 : r + f.first_row;
        testing_text::Paragraph words{{30.0f + seed * 7, 45, 20, 60, 25}, 12};
        if (r == f.changed_words_row) words.words = {90, 90, 90};
        const std::uint64_t content =
            r == f.changed_words_row ? 1000u + seed : static_cast<std::uint64_t>(seed);
        std::optional<std::uint64_t> key =
            r == f.unkeyed_row || !keyed ? std::nullopt : std::optional(content);
        const Style& flexible = st([](Style& s) { s.flex_grow = 1, s.min_width = px(0); });
        LayoutId icon;
        LayoutId title;
        if (f.out_of_turn && r == 0) {
            title = keep(tree.add_leaf(st([](Style&) {}), testing_text::measure(words), key));
            icon = keep(tree.add(st([](Style& s) { s.width = s.height = px(16); })));
        } else {
            icon = keep(tree.add(st([](Style& s) { s.width = s.height = px(16); })));
            title = keep(tree.add_leaf(st([](Style&) {}), testing_text::measure(words), key));
        }
        LayoutId title_box = keep(tree.add(flexible, std::vector{title}));
        testing_text::Paragraph chip_words{{40}, 12};
        LayoutId chip_text = keep(tree.add_leaf(st([](Style&) {}), testing_text::measure(chip_words),
                                                keyed ? std::optional<std::uint64_t>(7) : std::nullopt));
        const float chip_padding = r == f.padded_chip_row ? 20 : 6;
        const float chip_padding_y = r == f.taller_chip_row ? 5 : 2;
        LayoutId chip = keep(tree.add(st([&](Style& s) {
                                          s.padding.left = s.padding.right = px(chip_padding);
                                          s.padding.top = s.padding.bottom = px(chip_padding_y);
                                      }),
                                      std::vector{chip_text}));
        LayoutId control = keep(tree.add(st([&](Style& s) {
            s.width = f.percent_width > 0 ? fraction(f.percent_width) : px(24);
            s.height = px(24);
        })));
        const std::vector<LayoutId> children{icon, title_box, chip, control};
        rows.push_back(keep(tree.add(st([](Style& s) {
                                         s.padding.left = s.padding.right = px(12);
                                         s.column_gap = px(8), s.align_items = Align::Center;
                                         s.flex_shrink = 0, s.min_height = px(34);
                                     }),
                                     children)));
    }
    out.root = keep(tree.add(st([](Style& s) {
                                 s.flex_direction = FlexDirection::Column, s.height = full();
                                 s.overflow_y = Overflow::Scroll;
                             }),
                             rows));
    return out;
}

TEST(Layout, ASubtreeBuiltTheSameAgainIsAnsweredFromTheLastFrame) {
    struct Case {
        const char* what;
        ListFrame next;
        bool nothing_measured;  // every leaf's answers are kept
    };
    const Case cases[] = {
        {"nothing changed", {}, true},
        {"one paragraph has other words", {.changed_words_row = 3}, false},
        {"one chip has more padding", {.padded_chip_row = 2}, false},
        {"the window is narrower", {.window = {230, 300}}, false},
        {"a row is removed from the middle", {.removed_row = 1}, true},
        {"a paragraph gives no content key", {.unkeyed_row = 4}, false},
        {"the controls are sized by their row", {.percent_width = 0.1f}, false},
        {"one chip is taller", {.taller_chip_row = 1}, false},
        // the chip changes so that the row around the title is laid out again, its title box asked alone
        {"children added out of turn", {.taller_chip_row = 0, .out_of_turn = true}, false},
        {"every row the same", {.duplicate_rows = true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Styles st;
        LayoutTree tree;
        // The first frame in the starting state (with the same quirks as the next where they cannot
        // be changed from frame to frame), then the frame under test.
        ListFrame first;
        first.out_of_turn = c.next.out_of_turn;
        build(tree, st, first);
        tree.compute(tree.size() - 1, first.window);
        tree.clear();
        Built next = build(tree, st, c.next);
        tree.compute(next.root, c.next.window);

        Styles fresh_styles;
        LayoutTree fresh;
        Built expected = build(fresh, fresh_styles, c.next, false);
        fresh.compute(expected.root, c.next.window);
        ASSERT_EQ(next.all.size(), expected.all.size());
        for (std::size_t i = 0; i < next.all.size(); ++i) {
            EXPECT_EQ(tree.bounds(next.all[i]), fresh.bounds(expected.all[i])) << "node " << i;
            EXPECT_EQ(tree.content_size(next.all[i]), fresh.content_size(expected.all[i])) << "node " << i;
        }
        if (c.nothing_measured) {
            EXPECT_EQ(tree.measure_calls(), 0u) << "every leaf's answers were kept";
        }
        EXPECT_LE(tree.measure_calls(), fresh.measure_calls());
    }
}

// Every property the layout reads is part of a subtree's key: a box changed in any one of them between
// frames is laid out afresh, not answered from what the last frame kept, and one changed only in what it
// paints is answered from it.
TEST(Layout, ASubtreeChangedInAnyPropertyItsLayoutReadsIsLaidOutAfresh) {
    using Set = void (*)(Style&);
    struct Case {
        const char* what;
        Set base;                // the box in both frames
        Set changed;             // and in the second frame only
        bool in_column = false;  // the box's parent is a column, not a row
    };
    const Set none = [](Style&) {};
    const Case cases[] = {
        {"display", none, [](Style& s) { s.display = Display::None; }},
        {"position", none, [](Style& s) { s.position = Position::Absolute; }},
        {"inset top", [](Style& s) { s.position = Position::Absolute; },
         [](Style& s) { s.inset.top = px(7); }},
        {"inset right", [](Style& s) { s.position = Position::Absolute; },
         [](Style& s) { s.inset.right = px(7); }},
        {"inset bottom", [](Style& s) { s.position = Position::Absolute; },
         [](Style& s) { s.inset.bottom = px(7); }},
        {"inset left", [](Style& s) { s.position = Position::Absolute; },
         [](Style& s) { s.inset.left = px(7); }},
        {"width", none, [](Style& s) { s.width = px(90); }},
        {"width's kind, same value", [](Style& s) { s.width = px(0.5f); },
         [](Style& s) { s.width = fraction(0.5f); }},
        {"height", none, [](Style& s) { s.height = px(90); }},
        {"height's kind, same value", [](Style& s) { s.height = px(1); },
         [](Style& s) { s.height = rem(1); }},
        {"min width", none, [](Style& s) { s.min_width = px(250); }},
        {"min height", none, [](Style& s) { s.min_height = px(150); }},
        {"max width", none, [](Style& s) { s.max_width = px(40); }},
        {"max height", none, [](Style& s) { s.max_height = px(10); }},
        {"aspect ratio", [](Style& s) { s.width = px(60); }, [](Style& s) { s.aspect_ratio = 2.0f; }},
        {"flex direction", none, [](Style& s) { s.flex_direction = FlexDirection::Column; }},
        {"flex wrap", [](Style& s) { s.width = px(100); }, [](Style& s) { s.flex_wrap = FlexWrap::Wrap; }},
        {"flex grow", none, [](Style& s) { s.flex_grow = 1; }},
        {"flex shrink", [](Style& s) { s.flex_basis = px(400); }, [](Style& s) { s.flex_shrink = 0; }},
        {"flex basis", none, [](Style& s) { s.flex_basis = px(120); }},
        {"align items", [](Style& s) { s.height = px(80); },
         [](Style& s) { s.align_items = Align::End, s.justify_content = Justify::End; }},
        {"align self", none, [](Style& s) { s.align_self = Align::Center; }},
        {"align content",
         [](Style& s) { s.width = px(100), s.height = px(120), s.flex_wrap = FlexWrap::Wrap; },
         [](Style& s) { s.align_content = AlignContent::End; }},
        {"justify content", [](Style& s) { s.width = px(280); },
         [](Style& s) { s.justify_content = Justify::SpaceBetween; }},
        {"row gap", [](Style& s) { s.flex_direction = FlexDirection::Column; },
         [](Style& s) { s.row_gap = px(9); }},
        {"column gap", none, [](Style& s) { s.column_gap = px(9); }},
        {"margin top", none, [](Style& s) { s.margin.top = px(5); }},
        {"margin right", [](Style& s) { s.flex_grow = 1; }, [](Style& s) { s.margin.right = px(5); }},
        {"margin bottom", [](Style& s) { s.align_self = Align::End; },
         [](Style& s) { s.margin.bottom = px(5); }},
        {"margin left", none, [](Style& s) { s.margin.left = px(5); }},
        {"margin left's kind, same value", [](Style& s) { s.margin.left = px(0.5f); },
         [](Style& s) { s.margin.left = fraction(0.5f); }},
        {"padding top", none, [](Style& s) { s.padding.top = px(5); }},
        {"padding right", none, [](Style& s) { s.padding.right = px(5); }},
        {"padding bottom", none, [](Style& s) { s.padding.bottom = px(5); }},
        {"padding left", none, [](Style& s) { s.padding.left = px(5); }},
        // Its automatic minimum size is its content's only while its overflow is visible.
        {"overflow x", [](Style& s) { s.flex_basis = px(10); },
         [](Style& s) { s.overflow_x = Overflow::Hidden; }},
        {"overflow y", [](Style& s) { s.flex_basis = px(10); },
         [](Style& s) { s.overflow_y = Overflow::Scroll; }, true},
        {"border top", none, [](Style& s) { s.border_widths.top = 3; }},
        {"border right", none, [](Style& s) { s.border_widths.right = 3; }},
        {"border bottom", none, [](Style& s) { s.border_widths.bottom = 3; }},
        {"border left", none, [](Style& s) { s.border_widths.left = 3; }},
    };
    // The box holds a paragraph and a fixed square, beside a sibling, in a row 300 wide and 100 high.
    auto build = [](LayoutTree& tree, Styles& st, Set base, Set changed, bool keyed, bool in_column = false) {
        std::vector<LayoutId> all;
        testing_text::Paragraph words{{30, 45, 20, 60, 25}, 12};
        LayoutId paragraph = tree.add_leaf(st([](Style&) {}), testing_text::measure(words),
                                           keyed ? std::optional<std::uint64_t>(1) : std::nullopt);
        LayoutId square = tree.add(st([](Style& s) { s.width = s.height = px(20), s.flex_shrink = 0; }));
        LayoutId box = tree.add(st([&](Style& s) {
                                    base(s);
                                    changed(s);
                                }),
                                std::vector{paragraph, square});
        LayoutId sibling = tree.add(st([](Style& s) { s.width = s.height = px(30); }));
        LayoutId row = tree.add(st([&](Style& s) {
                                    s.width = px(300), s.height = px(100);
                                    if (in_column) s.flex_direction = FlexDirection::Column;
                                }),
                                std::vector{box, sibling});
        LayoutId root = tree.add(st([](Style&) {}), std::vector{row});
        return std::vector<LayoutId>{paragraph, square, box, sibling, row, root};
    };
    const Set paint_only = [](Style& s) {
        s.background = Color::rgb(0x123456);
        s.border_color = Color::rgb(0x654321);
        s.corner_radii = Corners<float>::all(4);
        s.opacity = 0.5f;
        s.cursor = Cursor::PointingHand;
    };
    auto boxes = [](const LayoutTree& tree, const std::vector<LayoutId>& ids) {
        std::vector<std::pair<Bounds, Size>> out;
        for (LayoutId id : ids) out.emplace_back(tree.bounds(id), tree.content_size(id));
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Styles st;
        LayoutTree tree;
        build(tree, st, c.base, none, true, c.in_column);
        tree.compute(tree.size() - 1, {400, 300});
        tree.clear();
        const std::vector<LayoutId> next = build(tree, st, c.base, c.changed, true, c.in_column);
        tree.compute(next.back(), {400, 300});

        Styles fresh_styles;
        LayoutTree fresh, before;
        const std::vector<LayoutId> expected =
            build(fresh, fresh_styles, c.base, c.changed, false, c.in_column);
        fresh.compute(expected.back(), {400, 300});
        const std::vector<LayoutId> unchanged = build(before, fresh_styles, c.base, none, false, c.in_column);
        before.compute(unchanged.back(), {400, 300});
        EXPECT_NE(boxes(fresh, expected), boxes(before, unchanged)) << "the change moves something";
        EXPECT_EQ(boxes(tree, next), boxes(fresh, expected));
    }
    SCOPED_TRACE("paint only");
    Styles st;
    LayoutTree tree;
    build(tree, st, none, none, true);
    tree.compute(tree.size() - 1, {400, 300});
    const auto first = boxes(tree, {0, 1, 2, 3, 4, 5});
    tree.clear();
    const std::vector<LayoutId> next = build(tree, st, none, paint_only, true);
    tree.compute(next.back(), {400, 300});
    EXPECT_EQ(tree.measure_calls(), 0u) << "answered from the last frame";
    EXPECT_EQ(boxes(tree, next), first);
}

// Frames in turn whose rows move, change and come back: every frame lays out as a fresh tree does, and a
// row carries where it painted in the last frame only when it was built the same then.
TEST(Layout, RowsMovedChangedAndBackOverFramesAreLaidOutAsFromScratch) {
    struct Case {
        const char* what;
        std::vector<std::vector<int>> frames;  // each frame's rows, by what each row holds
    };
    const Case cases[] = {
        {"rows pushed down by a new one, then back", {{1, 2, 3}, {9, 1, 2, 3}, {1, 2, 3}}},
        {"rows pushed down further each frame", {{1, 2, 3}, {0, 1, 2, 3}, {0, 0, 1, 2, 3}, {2, 3}}},
        {"a row's content changes and changes back", {{1, 2, 3}, {1, 5, 3}, {1, 2, 3}}},
        {"a row's content changes where another row was", {{1, 2, 3}, {2, 1, 3}, {3, 1, 2}}},
        {"a row left out for a frame", {{1, 2, 3}, {1, 3}, {1, 2, 3}}},
        {"the same row thrice, then once among others", {{4, 4, 4}, {4}, {2, 4}, {4, 2, 4}}},
    };
    // A row: a paragraph whose words (and so its height at this width) follow what it holds, beside a
    // chip of one word.
    struct Row {
        int holds;
        std::vector<LayoutId> nodes;  // in id order, the row's own box last
    };
    auto build = [](LayoutTree& tree, Styles& st, const std::vector<int>& frame, bool keyed) {
        std::vector<Row> rows;
        std::vector<LayoutId> ids;
        for (int holds : frame) {
            Row row{holds, {}};
            testing_text::Paragraph words{{20.0f + 13.0f * static_cast<float>(holds), 50, 35, 70}, 10};
            if (holds % 2 == 1) words.words.insert(words.words.end(), {60, 60, 60});
            const std::optional<std::uint64_t> key =
                keyed ? std::optional(static_cast<std::uint64_t>(holds)) : std::nullopt;
            row.nodes.push_back(tree.add_leaf(st([](Style&) {}), testing_text::measure(words), key));
            row.nodes.push_back(tree.add(st([](Style& s) { s.flex_grow = 1, s.min_width = px(0); }),
                                         std::vector{row.nodes.back()}));
            testing_text::Paragraph chip_words{{30}, 12};
            row.nodes.push_back(tree.add_leaf(st([](Style&) {}), testing_text::measure(chip_words),
                                              keyed ? std::optional<std::uint64_t>(7) : std::nullopt));
            row.nodes.push_back(tree.add(st([](Style& s) { s.padding = Edges<Length>::all(px(3)); }),
                                         std::vector{row.nodes.back()}));
            row.nodes.push_back(tree.add(st([](Style& s) {
                                             s.padding = Edges<Length>::all(px(4));
                                             s.column_gap = px(6), s.align_items = Align::Center;
                                         }),
                                         std::vector{row.nodes[1], row.nodes[3]}));
            ids.push_back(row.nodes.back());
            rows.push_back(std::move(row));
        }
        const LayoutId root = tree.add(st([](Style& s) { s.flex_direction = FlexDirection::Column; }), ids);
        return std::pair{root, rows};
    };
    // Where prepaint would find each node of a row paints, relative to its box: the paragraph's, its box's
    // and the row's follow what the row holds; the chip's are the same in every row. A chip is the same
    // subtree in every row, and may carry what any row's chip found last.
    const std::size_t chip_nodes[] = {2, 3};
    auto ink_of = [&](int holds, std::size_t node) {
        if (std::ranges::find(chip_nodes, node) != std::end(chip_nodes)) return Bounds{{-1, -1}, {40, 20}};
        return Bounds{{-static_cast<float>(holds), static_cast<float>(node)}, {100.0f + holds, 10.0f}};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Styles st;
        LayoutTree tree;
        std::vector<int> earlier;  // what the rows of the frames before held
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            tree.clear();
            const auto [root, rows] = build(tree, st, c.frames[f], true);
            tree.compute(root, {200, 600});
            Styles fresh_styles;
            LayoutTree fresh;
            const auto [fresh_root, fresh_rows] = build(fresh, fresh_styles, c.frames[f], false);
            fresh.compute(fresh_root, {200, 600});
            EXPECT_EQ(tree.bounds(root), fresh.bounds(fresh_root));
            for (std::size_t r = 0; r < rows.size(); ++r) {
                // A row placed in an earlier frame, the last or one before, as this one places it, carries
                // what that frame's prepaint found.
                const bool shown_before = std::ranges::find(earlier, rows[r].holds) != earlier.end();
                for (std::size_t k = 0; k < rows[r].nodes.size(); ++k) {
                    const LayoutId id = rows[r].nodes[k], fresh_id = fresh_rows[r].nodes[k];
                    EXPECT_EQ(tree.bounds(id), fresh.bounds(fresh_id)) << "row " << r << ", node " << k;
                    EXPECT_EQ(tree.content_size(id), fresh.content_size(fresh_id)) << "row " << r;
                    if (std::ranges::find(chip_nodes, k) != std::end(chip_nodes)) continue;
                    EXPECT_EQ(tree.ink(id),
                              shown_before ? std::optional(ink_of(rows[r].holds, k)) : std::nullopt)
                        << "row " << r << ", node " << k;
                }
            }
            for (const Row& row : rows) {
                for (std::size_t k = 0; k < row.nodes.size(); ++k)
                    tree.set_ink(row.nodes[k], ink_of(row.holds, k));
            }
            earlier.insert(earlier.end(), c.frames[f].begin(), c.frames[f].end());
        }
    }
}

// A box whose style's key is given (worked out once, for a style that stays) is the same subtree as one
// whose key the layout works out: a frame built either way is answered from the other's.
TEST(Layout, ABoxGivenItsStylesKeyIsTheSameSubtreeAsOneWhoseKeyIsWorkedOut) {
    Styles st;
    const Style& icon = st([](Style& s) { s.width = s.height = px(16); });
    const Style& text = st([](Style&) {});
    const Style& row = st([](Style& s) { s.padding = Edges<Length>::all(px(4)), s.column_gap = px(6); });
    const Style& column = st([](Style& s) { s.flex_direction = FlexDirection::Column; });
    auto build = [&](LayoutTree& tree, bool given) {
        auto add = [&](const Style& s, std::span<const LayoutId> children = {}) {
            return given ? tree.add(s, LayoutTree::style_key(s), children) : tree.add(s, children);
        };
        std::vector<LayoutId> rows;
        for (int r = 0; r < 3; ++r) {
            testing_text::Paragraph words{{30.0f + 20.0f * static_cast<float>(r), 50, 40}, 10};
            const LayoutId a = add(icon);
            const LayoutId b =
                tree.add_leaf(text, testing_text::measure(words), static_cast<std::uint64_t>(r));
            rows.push_back(add(row, std::vector{a, b}));
        }
        return add(column, rows);
    };
    for (bool given_first : {false, true}) {
        SCOPED_TRACE(given_first ? "given, then worked out" : "worked out, then given");
        LayoutTree tree;
        tree.compute(build(tree, given_first), {100, 300});
        std::vector<Bounds> first;
        for (LayoutId id = 0; id < tree.size(); ++id) first.push_back(tree.bounds(id));
        tree.clear();
        tree.compute(build(tree, !given_first), {100, 300});
        EXPECT_EQ(tree.laid_out(), 0u) << "placed as the last frame placed it";
        for (LayoutId id = 0; id < tree.size(); ++id) EXPECT_EQ(tree.bounds(id), first[id]);
    }
}

// Lays out a frame of the list and ends it: its boxes' bounds, in the order `build` gave them.
std::vector<Bounds> frame_bounds(LayoutTree& tree, Styles& st, const ListFrame& f) {
    const Built built = build(tree, st, f);
    tree.compute(built.root, f.window);
    std::vector<Bounds> bounds;
    for (LayoutId id : built.all) bounds.push_back(tree.bounds(id));
    tree.clear();
    return bounds;
}

// A row scrolled out of the frames and back is answered from what was kept of it, for a while; what goes
// unused for long is let go, and however much passes through the frames, what is kept stays bounded.
TEST(Layout, SubtreesUnusedAreKeptForAWhileThenLetGo) {
    Styles st;
    LayoutTree tree;
    auto frame = [&](const ListFrame& f) { return frame_bounds(tree, st, f); };
    const std::vector<Bounds> first = frame({});
    const std::size_t kept = tree.remembered();
    EXPECT_GT(kept, 0u);
    frame({.rows = 2});
    EXPECT_GT(tree.remembered(), kept) << "the other rows' subtrees are kept, and the shorter column's too";
    for (int i = 0; i < 5; ++i) frame({.rows = 2});
    {
        const Built built = build(tree, st, {});
        tree.compute(built.root, ListFrame{}.window);
        EXPECT_EQ(tree.measure_calls(), 0u) << "the rows back in the frame are answered from what was kept";
        EXPECT_EQ(tree.laid_out(), 0u) << "and placed as the first frame placed them, the column with them";
        for (std::size_t i = 0; i < built.all.size(); ++i) EXPECT_EQ(tree.bounds(built.all[i]), first[i]);
        tree.clear();
    }
    for (std::uint64_t i = 0; i < 2 * LayoutTree::MEMO_FRAMES; ++i) frame({.rows = 2});
    EXPECT_LT(tree.remembered(), kept) << "the rows unused since are let go";
    for (std::uint64_t i = 0; i < 2 * LayoutTree::MEMO_FRAMES; ++i) tree.clear();
    EXPECT_EQ(tree.remembered(), 0u);

    // Frames of paragraphs each unlike any before: what is kept is bounded by count, not by time, to two
    // generations, each ended once it holds MEMOS_KEPT besides a frame's own, so by a frame's more.
    const Style& plain = st([](Style&) {});
    const Style& column = st([](Style& s) { s.flex_direction = FlexDirection::Column; });
    testing_text::Paragraph words{{30, 40}, 12};
    // A generation ended is let go over the frames after it, a part each frame; what is left of it when
    // the next ends goes then.
    std::size_t most = 0, most_retiring = 0;
    for (std::uint64_t f = 0; f < 40; ++f) {
        std::vector<LayoutId> leaves;
        for (std::uint64_t k = 0; k < 1000; ++k)
            leaves.push_back(tree.add_leaf(plain, testing_text::measure(words), f * 1000 + k));
        tree.compute(tree.add(column, leaves), {400, 300});
        tree.clear();
        most = std::max(most, tree.remembered());
        most_retiring = std::max(most_retiring, tree.retiring());
    }
    const std::size_t frame_uses = 1001;  // its paragraphs and its column
    EXPECT_LE(most, 2 * (LayoutTree::MEMOS_KEPT + 2 * frame_uses));
    EXPECT_GT(most, LayoutTree::MEMOS_KEPT) << "kept across frames until the count ends a generation";
    EXPECT_GT(most_retiring, 0u);
    EXPECT_LE(most_retiring, LayoutTree::MEMOS_KEPT + 2 * frame_uses) << "one generation at most";
    std::size_t frames = 0;
    for (std::size_t left = tree.retiring(); left > 0; left = tree.retiring(), ++frames) {
        tree.clear();
        ASSERT_LT(tree.retiring(), left) << "some go in each frame";
        ASSERT_GE(tree.retiring() + LayoutTree::MEMOS_KEPT / 4, left) << "not all at once";
    }
    EXPECT_LE(frames, LayoutTree::RETIRING_FRAMES + 1);
}

// Rows scrolled down a long list, two in and two out a frame, then up and down farther on, each leaving
// its placement (and its boxes' inside it) kept past its frame, again every time it goes (laid out afresh
// in between): the rows first shown come back placed as they were, however often the kept placements were
// moved together since; the room they take stays bounded however many times they are copied, and is given
// back once what held them is let go.
TEST(Layout, PlacementsKeptPastTheirFramesStayRightAndBounded) {
    Styles st;
    LayoutTree tree;
    auto frame = [&](const ListFrame& f) { return frame_bounds(tree, st, f); };
    const std::vector<Bounds> first = frame({});
    for (int f = 1; f <= 3; ++f) frame({.first_row = 2 * f});
    constexpr int PLACES = 20, FRAMES = 400, FARTHER = 10;
    std::size_t most = 0;
    for (int f = 1; f <= FRAMES; ++f) {
        // Down at one width, up at another: each row is laid out afresh in each, and its copy made
        // again.
        const int at = f % (2 * PLACES);
        const Size window{at < PLACES ? 400.0f : 300.0f, 300};
        frame({.window = window, .first_row = FARTHER + 2 * (at < PLACES ? at : 2 * PLACES - at)});
        most = std::max(most, tree.kept_placement_nodes());
    }
    {
        // The first rows but the last, in a column never laid out before: each row is placed from its
        // part of the copy of the column it was copied with.
        const Built built = build(tree, st, {.rows = 5});
        tree.compute(built.root, ListFrame{}.window);
        EXPECT_EQ(tree.laid_out(), 1u) << "only the column is laid out";
        for (std::size_t i = 0; i + 1 < built.all.size(); ++i) EXPECT_EQ(tree.bounds(built.all[i]), first[i]);
        tree.clear();
    }
    // Every frame copies a column; kept apart, each column, each row and the two boxes in a row that
    // hold a paragraph, at each width, would take this much.
    const std::size_t column_nodes = first.size(), row_nodes = (column_nodes - 1) / 6;
    const std::size_t columns = 4 + 2 * (PLACES + 1), rows = FARTHER + 2 * (2 * PLACES + 6);
    const std::size_t held = columns * column_nodes + rows * (row_nodes + 2 * 2);
    ASSERT_GT(FRAMES * column_nodes, 2 * held + LayoutTree::KEPT_SPOTS_SLACK + column_nodes);
    EXPECT_LE(most, 2 * held + LayoutTree::KEPT_SPOTS_SLACK + column_nodes)
        << "the copies no memo holds any more are given back";
    for (std::uint64_t i = 0; i < 2 * LayoutTree::MEMO_FRAMES; ++i) tree.clear();
    EXPECT_EQ(tree.remembered(), 0u);
    EXPECT_EQ(tree.kept_placement_nodes(), 0u) << "the room is given back with the memos";
}

// A column of `KEPT_ITEMS_FROM` items or more takes a row kept from an earlier frame as the item it
// was there, when the row and the column's question are as they were: each frame here is laid out as a
// tree laid out from scratch lays it out, whatever changed since the one before.
TEST(Layout, ALongColumnsRowsTakenAsItemsFromEarlierFramesAreLaidOutAsFromScratch) {
    struct Frame {
        std::vector<int> rows;  // what each row holds, in order
        float spacer = 0;       // the stand-in above them: rows out of view
        float width = 300;      // the room the column stands in
        Align align = Align::Stretch;
        FlexDirection direction = FlexDirection::Column;
        std::optional<float> height;  // the column's own, where it has one
        bool in_row = false;          // the column stands in a row, measured by its content first
        float margin = 0;             // each row's margin above
        float share = 0;              // > 0: each row this share of the column's height
    };
    std::vector<int> base;
    for (int i = 0; i < 24; ++i) base.push_back(i);
    auto with = [&](auto&& change) {
        Frame f;
        f.rows = base;
        change(f);
        return f;
    };
    std::vector<int> inserted = base;
    inserted.insert(inserted.begin(), {40, 41, 42});
    std::vector<int> taller = base;
    taller[5] = 105;  // holds more words: taller at every width
    std::vector<int> moved = base;
    std::ranges::rotate(moved, moved.begin() + 7);  // the same rows, moved up by the spacer's worth
    struct Case {
        const char* what;
        std::vector<Frame> frames;
    };
    const Case cases[] = {
        {"the same again", {with([](Frame&) {}), with([](Frame&) {})}},
        {"scrolled: the stand-in grows, the rows move",
         {with([](Frame&) {}), with([](Frame& f) { f.spacer = 240; }),
          with([](Frame& f) { f.spacer = 480; })}},
        {"a narrower room",
         {with([](Frame&) {}), with([](Frame& f) { f.width = 180; }), with([](Frame&) {})}},
        {"a row taller while it was out of the frames",
         {with([](Frame&) {}), with([](Frame& f) { f.rows.resize(4); }),
          with([&](Frame& f) { f.rows = taller; })}},
        {"rows inserted above", {with([](Frame&) {}), with([&](Frame& f) { f.rows = inserted; })}},
        {"rows in another order", {with([](Frame&) {}), with([&](Frame& f) { f.rows = moved; })}},
        {"to the end and back",
         {with([](Frame&) {}), with([&](Frame& f) { f.rows.erase(f.rows.begin(), f.rows.begin() + 8); }),
          with([](Frame&) {})}},
        {"aligned otherwise", {with([](Frame&) {}), with([](Frame& f) { f.align = Align::Start; })}},
        {"reversed", {with([](Frame& f) { f.margin = 6; }), with([](Frame& f) {
                          f.margin = 6;
                          f.direction = FlexDirection::ColumnReverse;
                      })}},
        {"rows a share of a column's height, which grows",
         {with([](Frame& f) { f.height = 2000, f.share = 0.01f; }),
          with([](Frame& f) { f.height = 4000, f.share = 0.01f; })}},
        {"too short for its rows, then tall enough",
         {with([](Frame&) {}), with([](Frame& f) { f.height = 300; }),
          with([](Frame& f) { f.height = 4000; })}},
        {"measured in a row first",
         {with([](Frame&) {}), with([](Frame& f) { f.in_row = true; }), with([](Frame&) {})}},
        {"rows set apart by margins", {with([](Frame&) {}), with([](Frame& f) { f.margin = 6; })}},
        {"a short column, about as few items as are kept: three rows, two, three again, one taller, narrower",
         {with([](Frame& f) { f.rows.resize(3); }), with([](Frame& f) { f.rows.resize(3), f.spacer = 20; }),
          with([](Frame& f) { f.rows.resize(2); }), with([](Frame& f) { f.rows.resize(3); }),
          with([](Frame& f) {
              f.rows = {0, 105, 2};
          }),
          with([](Frame& f) {
              f.rows = {0, 105, 2}, f.width = 180;
          })}},
    };
    struct Built {
        LayoutId root;
        std::vector<LayoutId> nodes;
    };
    auto build = [](LayoutTree& tree, Styles& st, const Frame& f, bool keyed) {
        Built out;
        std::vector<LayoutId> items;
        items.push_back(tree.add(st([&](Style& s) { s.height = px(f.spacer), s.flex_shrink = 0; })));
        out.nodes.push_back(items.back());
        for (int holds : f.rows) {
            testing_text::Paragraph words{{30.0f + 11.0f * static_cast<float>(holds % 9), 60, 45, 80, 35},
                                          14};
            if (holds >= 100) words.words.insert(words.words.end(), {90, 90, 90, 90});
            const std::optional<std::uint64_t> key =
                keyed ? std::optional(static_cast<std::uint64_t>(holds)) : std::nullopt;
            const LayoutId text = tree.add_leaf(st([](Style&) {}), testing_text::measure(words), key);
            out.nodes.push_back(text);
            items.push_back(tree.add(st([&](Style& s) {
                                         s.padding = Edges<Length>::all(px(4));
                                         s.margin.top = px(f.margin);
                                         s.min_width = px(0);
                                         if (f.share > 0) s.height = fraction(f.share);
                                     }),
                                     std::vector{text}));
            out.nodes.push_back(items.back());
        }
        LayoutId column = tree.add(st([&](Style& s) {
                                       s.flex_direction = f.direction, s.row_gap = px(8);
                                       s.align_items = f.align;
                                       if (f.height) s.height = px(*f.height);
                                   }),
                                   items);
        out.nodes.push_back(column);
        if (f.in_row) {
            column =
                tree.add(st([](Style& s) { s.flex_direction = FlexDirection::Row; }), std::vector{column});
            out.nodes.push_back(column);
        }
        out.root = tree.add(st([&](Style& s) {
                                s.flex_direction = FlexDirection::Column;
                                s.width = px(f.width);
                            }),
                            std::vector{column});
        out.nodes.push_back(out.root);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Styles st;
        LayoutTree tree;
        for (std::size_t k = 0; k < c.frames.size(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            const Frame& f = c.frames[k];
            tree.clear();
            const Built kept = build(tree, st, f, true);
            tree.compute(kept.root, {800, 600});
            Styles fresh_styles;
            LayoutTree fresh;
            const Built afresh = build(fresh, fresh_styles, f, false);
            fresh.compute(afresh.root, {800, 600});
            ASSERT_EQ(kept.nodes.size(), afresh.nodes.size());
            for (std::size_t n = 0; n < kept.nodes.size(); ++n) {
                EXPECT_EQ(tree.bounds(kept.nodes[n]), fresh.bounds(afresh.nodes[n])) << "node " << n;
                EXPECT_EQ(tree.content_size(kept.nodes[n]), fresh.content_size(afresh.nodes[n]))
                    << "node " << n;
            }
        }
    }
}

// A column placed at a known width places the columns it holds that lay out alike at any height (plain
// blocks) at once, at their content's height; every box, and what each can scroll through, is as the
// general pass (each item measured, then placed at what its line gives it) finds, frame after frame.
TEST(Layout, PlainColumnsPlacedAtOnceGetTheBoxesOfTheGeneralPass) {
    // The tree: an outer column holding a plain column (two paragraphs and a nested column of two more),
    // a paragraph, and a second plain column; each case changes some of them. Line heights are not whole
    // pixels, and the nested column's padding above and below is such that its content's height plus the
    // padding less the padding is not the content's height to the float (more, or less where a case sets
    // it), so that a height given from outside differs from its content's by a little.
    struct Shape {
        std::function<void(Style&)> outer = [](Style&) {};
        std::function<void(Style&)> first = [](Style&) {};   // the first plain column
        std::function<void(Style&)> nested = [](Style&) {};  // the column inside it
        std::function<void(Style&)> inner = [](Style&) {};   // the nested column's first paragraph
        std::function<void(Style&)> second = [](Style&) {};  // the second plain column
        bool absolute = false;      // the first column holds an absolutely placed box too
        bool hidden = false;        // the first column holds a hidden box too
        bool placed_first = false;  // some plain column is placed at once: fewer boxes laid out
    };
    auto col = [](Style& s) { s.flex_direction = FlexDirection::Column; };
    struct Case {
        const char* what;
        Shape shape;
    };
    const Case cases[] = {
        {"plain columns of paragraphs", {.placed_first = true}},
        {"padding and borders",
         {.outer =
              [](Style& s) {
                  s.padding = Edges<Length>::all(px(7.5f)), s.border_widths = {1, 2, 3, 4};
              },
          .first =
              [](Style& s) {
                  s.padding = {px(3.3f), px(5), fraction(0.05f), px(2)};
              },
          .nested =
              [](Style& s) {
                  s.padding = Edges<Length>::all(px(2.25f)), s.border_widths = {1, 1, 1, 1};
              }}},
        {"gaps, one a share of the column's height",
         {.outer = [](Style& s) { s.row_gap = px(6.7f); },
          .first = [](Style& s) { s.row_gap = px(3.1f); },
          .nested = [](Style& s) { s.row_gap = fraction(0.1f); }}},
        {"margins, a share of the width and auto ones",
         {.first =
              [](Style& s) {
                  s.margin = {px(4.4f), fraction(0.1f), px(2), px(9)};
              },
          .inner = [](Style& s) { s.margin.top = AUTO, s.margin.left = px(3); },
          .second = [](Style& s) { s.margin.top = AUTO, s.margin.left = AUTO; }}},
        {"min and max sizes",
         {.first = [](Style& s) { s.max_width = px(150), s.min_height = px(20); },
          .nested = [](Style& s) { s.min_width = px(260); },
          .inner = [](Style& s) { s.max_height = px(9), s.min_height = px(0); },
          .second = [](Style& s) { s.min_height = px(400); }}},
        {"a taller outer column whose columns grow",
         {.outer = [](Style& s) { s.height = px(600); },
          .first = [](Style& s) { s.flex_grow = 1; },
          .inner = [](Style& s) { s.flex_grow = 2; }}},
        {"a shorter outer column whose columns shrink, one clipped",
         {.outer = [](Style& s) { s.height = px(40); },
          .first = [](Style& s) { s.overflow_y = Overflow::Hidden; },
          .nested = [](Style& s) { s.padding.top = px(4.2f), s.padding.bottom = px(4.5f); },
          .inner = [](Style& s) { s.overflow_y = Overflow::Hidden; }}},
        {"wrapping columns and rows",
         {.outer = [](Style& s) { s.height = px(120); },
          .first = [](Style& s) { s.flex_wrap = FlexWrap::Wrap; },
          .nested = [](Style& s) { s.flex_direction = FlexDirection::Row, s.flex_wrap = FlexWrap::Wrap; }}},
        {"absolutely placed and hidden boxes",
         {.first = [](Style& s) { s.padding = Edges<Length>::all(px(4)); },
          .second =
              [](Style& s) { s.position = Position::Absolute, s.inset.top = px(5), s.inset.left = px(3); },
          .absolute = true,
          .hidden = true}},
        {"the nested column hidden, relative offsets",
         {.first = [](Style& s) { s.inset.top = px(3), s.inset.left = fraction(0.1f); },
          .nested = [](Style& s) { s.display = Display::None; },
          .second = [](Style& s) { s.inset.bottom = px(2); }}},
        {"heights of their own, one a share",
         {.first = [](Style& s) { s.height = px(90); },
          .inner = [](Style& s) { s.height = fraction(0.25f), s.flex_shrink = 0; },
          .second = [](Style& s) { s.flex_basis = px(30); }}},
        {"aligned and justified otherwise",
         {.outer = [](Style& s) { s.align_items = Align::Center; },
          .first =
              [](Style& s) {
                  s.width = px(200), s.align_self = Align::Start, s.justify_content = Justify::End;
              },
          .nested = [](Style& s) { s.align_items = Align::End, s.justify_content = Justify::End; }}},
        {"reversed",
         {.outer = [](Style& s) { s.flex_direction = FlexDirection::ColumnReverse; },
          .nested = [](Style& s) { s.flex_direction = FlexDirection::ColumnReverse; }}},
        {"in a row, not a column", {.outer = [](Style& s) { s.flex_direction = FlexDirection::Row; }}},
        {"sized as a share of the outer column",
         {.first = [](Style& s) { s.width = fraction(0.8f), s.padding.left = fraction(0.02f); }}},
    };
    const float widths[] = {310, 187.5f, 310};  // frame after frame: narrower, then back
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayoutTree shortcut, general;
        general.place_plain_items_first(false);
        Styles st;
        std::vector<LayoutId> ids;
        auto build = [&](LayoutTree& tree) {
            ids.clear();
            auto keep = [&](LayoutId id) {
                ids.push_back(id);
                return id;
            };
            auto paragraph = [&](
                                 std::vector<float> words, float line, std::uint64_t key,
                                 const std::function<void(Style&)>& set = [](Style&) {}) {
                return keep(tree.add_leaf(st(set), testing_text::measure({std::move(words), line}), key));
            };
            const Shape& sh = c.shape;
            LayoutId a = paragraph({60, 45, 80, 30, 70}, 13.3f, 1);
            LayoutId b = paragraph({40, 90, 25, 66}, 11.7f, 2, sh.inner);
            LayoutId d = paragraph({120, 35, 48}, 11.7f, 3);
            LayoutId nested = keep(tree.add(st([&](Style& s) {
                                                col(s);
                                                s.padding.left = px(10), s.padding.top = px(4),
                                                s.padding.bottom = px(6);
                                                sh.nested(s);
                                            }),
                                            std::vector{b, d}));
            std::vector<LayoutId> first_children{a, nested};
            if (sh.absolute)
                first_children.push_back(keep(tree.add(st([](Style& s) {
                    s.position = Position::Absolute, s.inset.right = px(2), s.inset.bottom = px(1);
                    s.width = px(30), s.height = px(12);
                }))));
            if (sh.hidden)
                first_children.insert(
                    first_children.begin() + 1,
                    keep(tree.add(st([](Style& s) { s.display = Display::None, s.height = px(50); }))));
            LayoutId first = keep(tree.add(st([&](Style& s) {
                                               col(s);
                                               s.row_gap = px(2);
                                               s.padding.top = px(8),
                                               s.padding.left = s.padding.right = px(12);
                                               sh.first(s);
                                           }),
                                           first_children));
            LayoutId lone = paragraph({55, 55, 55, 55, 55, 55}, 12.9f, 4);
            LayoutId e = paragraph({33, 77, 21}, 14.1f, 5);
            LayoutId second = keep(tree.add(st([&](Style& s) {
                                                col(s);
                                                s.padding.bottom = px(3.7f);
                                                sh.second(s);
                                            }),
                                            std::vector{e}));
            return keep(tree.add(st([&](Style& s) {
                                     col(s);
                                     sh.outer(s);
                                 }),
                                 std::vector{first, lone, second}));
        };
        bool first_frame = true;
        for (float width : widths) {
            SCOPED_TRACE(width);
            std::vector<std::pair<Bounds, Size>> expected, got;
            for (LayoutTree* tree : {&general, &shortcut}) {
                tree->clear();
                LayoutId root = build(*tree);
                tree->compute(root, {width, 500});
                auto& out = tree == &general ? expected : got;
                for (LayoutId id : ids) out.emplace_back(tree->bounds(id), tree->content_size(id));
            }
            if (first_frame && c.shape.placed_first) {
                EXPECT_LT(shortcut.laid_out(), general.laid_out()) << "the plain columns are measured first";
            }
            first_frame = false;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                EXPECT_EQ(got[i].first, expected[i].first) << "box " << i;
                EXPECT_EQ(got[i].second, expected[i].second) << "content of box " << i;
            }
        }
    }
}

}  // namespace
}  // namespace tolvane_board::ui
