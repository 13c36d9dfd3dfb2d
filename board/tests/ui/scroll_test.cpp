#include "ui/scroll.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include "pixels.hpp"
#include "ui/list.hpp"
#include "ui/render.hpp"
#include "ui/text_paths.hpp"
#include "window_fixture.hpp"

namespace tolvane_board::ui {
namespace {

using testing::WindowTest;

AnyElement rows(int count, float height, const ScrollHandle* handle = nullptr) {
    Div scroller = div().id("scroller").flex_col().width(px(200)).height(px(100)).overflow_y_scroll();
    if (handle) scroller.track_scroll(*handle);
    for (int i = 0; i < count; ++i) scroller.child(div().id("row", i).height(px(height)).flex_shrink_0());
    return div().size_full().child(std::move(scroller));
}

// The column of `count` rows as a long list builds it: each row in view built by `row`, each run of the
// others one stand-in, `gap` apart, where `placed` hears each stood-in row's top. Counts the stand-ins in
// `stand_ins`.
Div column_of(Div column, const ColumnRows& rows, std::size_t count, float gap,
              const std::function<Div(std::size_t)>& row, const ColumnRows::Placed& placed,
              std::size_t* stand_ins = nullptr) {
    std::optional<std::size_t> unseen;
    for (std::size_t i = 0; i <= count; ++i) {
        bool shows = i < count && rows.shows(i);
        if (unseen && (shows || i == count)) {
            if (stand_ins) ++*stand_ins;
            std::move(column).child(rows.spacers(*unseen, i, gap, placed));
            unseen.reset();
        }
        if (i == count) break;
        if (shows)
            std::move(column).child(rows.measured(i, row(i)));
        else if (!unseen)
            unseen = i;
    }
    return column;
}

TEST_F(WindowTest, WheelScrollsAndTheOffsetSurvivesARebuild) {
    show([&](Window&) { return rows(10, 30); });
    EXPECT_EQ(bounds("row-3").top(), 90);
    window.scroll_wheel({50, 50}, {0, -50});
    app.settle();
    EXPECT_EQ(bounds("row-3").top(), 40);

    window.refresh();  // a new tree, built from nothing
    app.settle();
    EXPECT_EQ(bounds("row-3").top(), 40) << "the offset is kept under the container's id";

    window.scroll_wheel({50, 50}, {0, -1000});
    app.settle();
    EXPECT_EQ(bounds("row-9").bottom(), 100) << "no further than the end";
    window.scroll_wheel({50, 50}, {0, 1000});
    app.settle();
    EXPECT_EQ(bounds("row-0").top(), 0);
}

TEST_F(WindowTest, ScrollHandleReadsSetsAndRevealsItems) {
    ScrollHandle handle;
    show([&](Window&) { return rows(10, 30, &handle); });
    EXPECT_EQ(handle.max_offset(), (Point{0, 200}));
    EXPECT_EQ(handle.child_count(), 10u);

    handle.set_offset({0, 75});
    app.settle();
    EXPECT_EQ(handle.offset().y, 75);
    EXPECT_EQ(bounds("row-3").top(), 15);
    EXPECT_EQ(handle.child_bounds(3)->top(), 15);

    handle.scroll_to_item(9);
    app.settle();
    EXPECT_EQ(handle.offset().y, 200);
    handle.scroll_to_item(1);
    app.settle();
    EXPECT_EQ(handle.offset().y, 30) << "brought to the top edge, moving as little as possible";
    handle.set_offset({0, 5000});
    app.settle();
    EXPECT_EQ(handle.offset().y, 200);
}

TEST_F(WindowTest, NestedScrollHandsTheWheelOnAtItsEnd) {
    show([&](Window&) {
        return div().size_full().child(
            div()
                .id("outer")
                .flex_col()
                .width(px(100))
                .height(px(100))
                .overflow_y_scroll()
                .child(div().id("inner").flex_col().height(px(50)).flex_shrink_0().overflow_y_scroll().child(
                    div().id("inner-content").height(px(80)).flex_shrink_0()))
                .child(div().id("outer-content").height(px(200)).flex_shrink_0()));
    });
    window.scroll_wheel({10, 10}, {0, -20});
    app.settle();
    EXPECT_EQ(bounds("inner-content").top(), -20);
    EXPECT_EQ(bounds("inner").top(), 0);
    window.scroll_wheel({10, 10}, {0, -40});  // the inner reaches its end at 30 and keeps the rest
    app.settle();
    EXPECT_EQ(bounds("inner").top(), 0);
    window.scroll_wheel({10, 10}, {0, -40});
    app.settle();
    EXPECT_EQ(bounds("inner").top(), -40) << "the outer box scrolls once the inner one cannot";
}

TEST_F(WindowTest, SidewaysContainerScrollsWithAnUprightWheel) {
    show([&](Window&) {
        Div strip = div().id("strip").width(px(100)).height(px(40)).overflow_x_scroll();
        for (int i = 0; i < 5; ++i) strip.child(div().id("chip", i).width(px(60)).flex_shrink_0());
        return div().size_full().child(std::move(strip));
    });
    window.scroll_wheel({10, 10}, {0, -30});
    app.settle();
    EXPECT_EQ(bounds("chip-1").left(), 30);
    EXPECT_EQ(bounds("chip-1").top(), 0);
}

TEST_F(WindowTest, AScrolledColumnPaintsOnlyTheRowsThatShow) {
    ScrollHandle scroll;
    show([&](Window&) {
        std::vector<AnyElement> rows;
        for (std::size_t i = 0; i < 200; ++i) {
            rows.push_back(div()
                               .id("row", i)
                               .flex_shrink_0()
                               .height(px(34))
                               .bg(Color::rgb(0x0000ff))
                               .child(text("Row " + std::to_string(i))));
        }
        return div().id("rows").size_full().flex_col().overflow_y_scroll().track_scroll(scroll).children(
            std::move(rows));
    });
    scroll.set_offset({0, 100 * 34});
    RenderedFrame f = frame();
    EXPECT_EQ(f.at(10, 150), Color::rgb(0x0000ff));
    // 300 px show rows 100 to 108 (a neighbour's glyphs might reach in, so it may paint too); a box records
    // the style it painted with, so a box never painted has none.
    auto painted = [&](std::size_t row) {
        return find_div("rows/row-" + std::to_string(row)).painted_style().background.has_value();
    };
    for (std::size_t row : {100u, 104u, 108u}) EXPECT_TRUE(painted(row)) << row;
    for (std::size_t row : {0u, 98u, 110u, 199u}) EXPECT_FALSE(painted(row)) << row;
}

TEST_F(WindowTest, UniformListBuildsOnlyTheVisibleRows) {
    UniformListHandle handle;
    std::size_t built = 0;
    show([&](Window&) {
        return div().size_full().child(uniform_list("rows", 1000,
                                                    [&](std::size_t begin, std::size_t end, Window&) {
                                                        std::vector<AnyElement> out;
                                                        for (std::size_t i = begin; i < end; ++i) {
                                                            ++built;
                                                            out.push_back(
                                                                div().id("row", i).height(px(34)).child(
                                                                    text("Row " + std::to_string(i))));
                                                        }
                                                        return out;
                                                    })
                                           .track_scroll(handle)
                                           .width(px(300))
                                           .height(px(400)));
    });
    // 400 px show 11.8 rows of 34 px; the first is built once more to learn the height.
    EXPECT_LE(built, 14u);
    EXPECT_GE(built, 12u);
    EXPECT_EQ(handle.rendered_range(), (std::pair<std::size_t, std::size_t>{0, 12}));
    EXPECT_EQ(handle.max_offset(), 34 * 1000 - 400);

    built = 0;
    handle.scroll_to_item(500);
    app.settle();
    EXPECT_LE(built, 14u);
    Bounds row = bounds("rows/row-500");
    EXPECT_GE(row.top(), 0);
    EXPECT_LE(row.bottom(), 400);
    EXPECT_FALSE(window.bounds_of("rows/row-0"));

    window.scroll_wheel({10, 10}, {0, 34 * 5});
    app.settle();
    EXPECT_EQ(handle.rendered_range().first, 500 - 11 - 5);
}

struct Line {
    float height;
};

TEST_F(WindowTest, BottomAlignedListSitsAtTheBottomAndFollowsItsEnd) {
    std::vector<float> heights{20, 30, 40};
    ListState state(heights.size(), ListAlignment::Bottom, 50);
    auto row = [&](std::size_t i, Window&) -> AnyElement {
        return div().id("line", i).height(px(heights[i]));
    };
    show([&](Window&) { return div().size_full().child(list(state, row).width(px(200)).height(px(200))); });
    EXPECT_EQ(bounds("line-2").bottom(), 200);
    EXPECT_EQ(bounds("line-0").top(), 200 - 90);

    for (int i = 0; i < 20; ++i) heights.push_back(25);
    state.splice(3, 3, 20);
    window.refresh();
    app.settle();
    EXPECT_TRUE(state.follows_end());
    EXPECT_EQ(bounds("line-22").bottom(), 200);
    // Rows 15 to 22 fill the 200 px; 50 px of overdraw above adds rows 13 and 14.
    EXPECT_EQ(state.rendered_range(), (std::pair<std::size_t, std::size_t>{13, 23}));

    window.scroll_wheel({10, 10}, {0, 60});  // towards the start
    app.settle();
    EXPECT_FALSE(state.follows_end());
    EXPECT_EQ(bounds("line-22").bottom(), 260);
    heights.push_back(25);
    state.splice(23, 23, 1);
    window.refresh();
    app.settle();
    EXPECT_EQ(bounds("line-22").bottom(), 260) << "scrolled back, new lines do not move the view";

    window.scroll_wheel({10, 10}, {0, -1000});
    app.settle();
    EXPECT_TRUE(state.follows_end());
    EXPECT_EQ(bounds("line-23").bottom(), 200);
}

TEST_F(WindowTest, TopAlignedListScrollsToAnItemAndMeasuresRowsOfAnyHeight) {
    ListState state(100, ListAlignment::Top);
    auto row = [](std::size_t i, Window&) -> AnyElement {
        return div().id("item", i).height(px(i % 2 ? 50.0f : 10.0f));
    };
    show([&](Window&) { return div().size_full().child(list(state, row).width(px(200)).height(px(100))); });
    EXPECT_EQ(bounds("item-1").top(), 10);
    EXPECT_EQ(state.rendered_range(), (std::pair<std::size_t, std::size_t>{0, 4}));

    state.scroll_to_item(41);
    window.refresh();
    app.settle();
    EXPECT_EQ(bounds("item-41").top(), 0);
    window.scroll_wheel({10, 10}, {0, -15});
    app.settle();
    EXPECT_EQ(state.logical_scroll_top(), (ListState::ScrollTop{41, 15}));
    EXPECT_EQ(bounds("item-42").top(), 35);
}

TEST_F(WindowTest, AListTrimmedAtItsFrontPlacesItsRowsAsAFreshListOfThemWould) {
    std::vector<float> heights{10, 20, 30, 40, 50, 60};
    ListState state(heights.size(), ListAlignment::Bottom);
    int built = 0;
    auto row = [&](std::size_t i, Window&) -> AnyElement {
        ++built;
        return div().id("line", i).height(px(heights[i]));
    };
    show([&](Window&) { return div().size_full().child(list(state, row).width(px(200)).height(px(400))); });
    EXPECT_EQ(bounds("line-0").top(), 400 - 210);

    // The two oldest rows go and two new ones come: the survivors' heights are now at their new indexes.
    heights = {30, 40, 50, 60, 15, 25};
    state.trim_front(2, heights.size());
    built = 0;
    window.refresh();
    app.settle();
    EXPECT_TRUE(state.follows_end());
    EXPECT_EQ(state.item_count(), 6u);
    float top = 400 - 220;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bounds("line-" + std::to_string(i)).top(), top);
        top += heights[i];
    }
    EXPECT_EQ(built, 6) << "each row shown is built once";

    // Trimming more than the list held keeps nothing.
    heights = {5, 5};
    state.trim_front(10, heights.size());
    window.refresh();
    app.settle();
    EXPECT_EQ(bounds("line-0").top(), 390);
    EXPECT_EQ(bounds("line-1").bottom(), 400);
}

// A list whose oldest items go and new ones come, round after round, some replaced on the way, keeps the
// heights it measured for each survivor at its new index: scrolled back from its end over rows measured
// rounds ago, its rows stand where a fresh list of the same items puts them.
TEST_F(WindowTest, AListTrimmedAtItsFrontRoundAfterRoundPlacesItsRowsAsAFreshListWould) {
    // Items by the number of the line they show; no two neighbours are as tall.
    std::vector<int> lines(40);
    for (int i = 0; i < 40; ++i) lines[static_cast<std::size_t>(i)] = i;
    auto height_of = [](int line) { return static_cast<float>(10 + line * 7 % 23); };
    auto row = [&](std::size_t i, Window&) -> AnyElement {
        return div().id("line", static_cast<std::uint64_t>(lines[i])).height(px(height_of(lines[i])));
    };
    ListState trimmed(lines.size(), ListAlignment::Bottom);
    show([&](Window&) { return div().size_full().child(list(trimmed, row).width(px(200)).height(px(100))); });
    auto redraw = [&] {
        window.refresh();
        app.settle();
    };
    // Rounds of three lines let go and three taken in, or of one, or of none; now and then the reader
    // scrolls up, which measures the rows on the way, and the next round takes the list back to its end.
    for (int round = 0; round < 60; ++round) {
        const std::size_t dropped = round % 7 == 0 ? 0 : round % 5 == 0 ? 1 : 3;
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(dropped));
        for (std::size_t k = 0; k < dropped; ++k) lines.push_back(lines.back() + 1);
        trimmed.trim_front(dropped, lines.size());
        redraw();
        // The last line replaced by two (a line that went on); one in the middle replaced by three, or
        // let go. Lines taken in are numbered on from the newest.
        if (round % 6 == 2) {
            const std::size_t last = lines.size() - 1;
            lines.back() = lines.back() + 1;
            lines.push_back(lines.back() + 1);
            trimmed.splice(last, last + 1, 2);
        } else if (round % 6 == 4) {
            const int next = lines.back() + 1;
            lines.erase(lines.begin() + 10);
            lines.insert(lines.begin() + 10, {next, next + 1, next + 2});
            lines.push_back(next + 3);
            trimmed.splice(10, 11, 3);
            trimmed.splice(lines.size() - 1, lines.size() - 1, 1);
        } else if (round % 6 == 0) {
            lines.erase(lines.begin() + 12);
            trimmed.splice(12, 13, 0);
        }
        redraw();
        if (round % 4 == 1) {
            trimmed.scroll_by(-500);
            redraw();
        }
    }
    // Scrolled up over rows measured rounds ago: each row's top as it stands.
    auto tops_after_scrolling = [&](ListState& state) {
        state.scroll_by(-450);
        redraw();
        std::vector<std::pair<int, float>> tops;
        for (int line : lines) {
            if (auto b = window.bounds_of("line-" + std::to_string(line))) tops.emplace_back(line, b->top());
        }
        return tops;
    };
    const auto kept = tops_after_scrolling(trimmed);
    ASSERT_FALSE(kept.empty());

    ListState fresh(lines.size(), ListAlignment::Bottom);
    show([&](Window&) { return div().size_full().child(list(fresh, row).width(px(200)).height(px(100))); });
    EXPECT_EQ(tops_after_scrolling(fresh), kept);
}

// A list told how much of a frame measuring may take measures first the rows nearest where it stands
// (its end, or its top), and the others over the frames after, which it asks for; once they are all
// measured they stand where a list measuring them at once puts them.
TEST_F(WindowTest, AListMeasuresNewRowsWithinItsShareOfAFrame) {
    using namespace std::chrono_literals;
    struct Case {
        ListAlignment alignment;
        const char* anchor;  // the row measured first
        float anchor_y;      // its top
        const char* far;     // the row at the view's other edge, measured last of those in view
        float far_y;
        std::pair<std::size_t, std::size_t> rendered;  // with 50 px of overdraw
    } cases[] = {{ListAlignment::Bottom, "line-29", 180, "line-20", 0, {17, 30}},
                 {ListAlignment::Top, "line-0", 0, "line-9", 180, {0, 13}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        ListState state(30, c.alignment, 50);
        state.measure_within(4ms);
        std::size_t built = 0;
        auto row = [&](std::size_t i, Window&) -> AnyElement {
            ++built;
            clock.advance(3ms);  // a costly row
            return div().id("line", i).height(px(20)).child(text("line " + std::to_string(i)));
        };
        show([&](Window&) {
            return div().size_full().child(list(state, row).width(px(200)).height(px(200)));
        });
        EXPECT_EQ(built, 2u) << "the first frame measures no more than its share allows";
        EXPECT_EQ(bounds(c.anchor).top(), c.anchor_y);
        EXPECT_TRUE(window.needs_frame() || app.foreground().next_deadline()) << "it asks for the next frame";
        for (int i = 0; i < 100 && state.rendered_range() != c.rendered; ++i) {
            clock.advance(Window::ANIMATION_FRAME_INTERVAL);
            app.settle();
        }
        EXPECT_EQ(state.rendered_range(), c.rendered);
        EXPECT_EQ(bounds(c.anchor).top(), c.anchor_y);
        EXPECT_EQ(bounds(c.far).top(), c.far_y);
    }
}

// Once it stands, a list with a share for measuring measures the next screen of rows the way the reader
// last moved (from its end upwards at first, or from its top down) over the frames it asks for: the frame
// that scrolls them into view takes them as built and measured, measures nothing ahead itself, and they
// stand where a list that measures nothing ahead puts them.
TEST_F(WindowTest, AListMeasuresTheScreenAheadSoRowsScrolledOntoAreFoundMeasured) {
    using namespace std::chrono_literals;
    // What the frame drawn ahead of the step builds is told in a test of its own.
    window.set_drawing_ahead(false);
    struct Case {
        ListAlignment alignment;
        float step;                                 // scrolled by, towards where the reader heads
        std::pair<std::size_t, std::size_t> ahead;  // the rows measured ahead once the list opened
        std::pair<std::size_t, std::size_t> shown;  // those in view after the step, 50 px of overdraw
        std::pair<std::size_t, std::size_t> next;   // and the rows measured ahead of them
    } cases[] = {{ListAlignment::Bottom, -200, {37, 47}, {37, 53}, {27, 37}},
                 {ListAlignment::Top, 200, {13, 23}, {7, 23}, {23, 33}}};
    auto range = [](std::pair<std::size_t, std::size_t> r) {
        std::vector<std::size_t> out;
        for (std::size_t i = r.first; i < r.second; ++i) out.push_back(i);
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.alignment));
        // The tops of the rows in view after the step, with and without a share to measure ahead in.
        std::vector<std::vector<float>> tops;
        for (bool ahead : {true, false}) {
            ListState state(60, c.alignment, 50);
            if (ahead) state.measure_within(4ms);
            std::vector<std::size_t> built;
            auto row = [&](std::size_t i, Window&) -> AnyElement {
                built.push_back(i);
                return div().id("line", i).height(px(20)).child(text("line " + std::to_string(i)));
            };
            auto key = [](std::size_t i) -> std::optional<RowKey> { return RowKey{{i, 0, 0, 0}}; };
            show([&](Window&) {
                return div().size_full().child(
                    list(state, row).keep_rows(key).width(px(200)).height(px(200)));
            });
            auto fresh = [&](std::pair<std::size_t, std::size_t> in) {
                std::vector<std::size_t> out;
                for (auto i : built)
                    if (i >= in.first && i < in.second) out.push_back(i);
                std::sort(out.begin(), out.end());
                return out;
            };
            // The frames the list asks for while it stands.
            auto stand = [&] {
                for (int i = 0; i < 20 && (window.needs_frame() || app.foreground().next_deadline()); ++i) {
                    clock.advance(Window::ANIMATION_FRAME_INTERVAL);
                    app.settle();
                }
            };
            built.clear();
            stand();
            if (ahead) {
                EXPECT_EQ(fresh({0, 60}), range(c.ahead));
            }
            built.clear();
            state.scroll_by(c.step);
            window.refresh();
            app.settle();
            ASSERT_EQ(state.rendered_range(), c.shown);
            if (ahead) {
                EXPECT_EQ(fresh({0, 60}), std::vector<std::size_t>{})
                    << "the frame that moves builds nothing";
                stand();
                EXPECT_EQ(fresh({0, 60}), range(c.next)) << "then only the next screen ahead is built";
            }
            tops.emplace_back();
            for (auto i : range(c.shown)) tops.back().push_back(bounds("line-" + std::to_string(i)).top());
        }
        EXPECT_EQ(tops[0], tops[1]);
    }
}

// A list the wheel moved is drawn ahead in the loop's idle turn after the frame: the frame it would show
// moved as far again is drawn and painted off screen, and then the frame as it stands drawn again. It
// stands where the wheel left it, the screen's frame paints as before, a click lands on the row the screen
// shows under it, and the next step's frame builds and pictures no row, yet paints what it paints where
// nothing is drawn ahead. Down and up a top-aligned list, and up a bottom-aligned one from its end.
TEST_F(WindowTest, AListTheWheelMovedIsDrawnAheadAndLeftStandingAsItWas) {
    struct Case {
        const char* what;
        ListAlignment alignment;
        float start;  // moved by first, before the steps
        float step;
        // Jumps to rows not shown before, each shown for a frame, before the start: rows then seem not to
        // stay in view, and are pictured only the second time they are drawn, but for those drawn ahead.
        std::size_t jumps = 0;
    } cases[] = {{"down", ListAlignment::Top, 0, 90},
                 {"up", ListAlignment::Top, 1500, -90},
                 {"up from its end", ListAlignment::Bottom, 0, -90},
                 {"down where rows seem not to stay", ListAlignment::Top, 0, 90, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct Seen {
            QImage stepped, idle, next;
            ListState::ScrollTop top;
            std::pair<std::size_t, std::size_t> rendered;
            std::vector<std::size_t> clicked;
            std::size_t built = 0;  // rows built so far
            std::size_t step_built = 0, pictured = 0, drawn_ahead = 0, drawn_after = 0;
        };
        std::vector<Seen> seen;
        for (bool ahead : {false, true}) {
            detail::forget_row_pictures();
            Window w(app, {400, 300});
            w.set_drawing_ahead(ahead);
            ListState state(200, c.alignment, 30);
            Seen& s = seen.emplace_back();
            auto row = [&](std::size_t i, Window&) -> AnyElement {
                ++s.built;
                return div()
                    .id("row", i)
                    .height(px(24))
                    .child(text("row " + std::to_string(i) + " of the list, drawn ahead or not"))
                    .on_click([&s, i](const ClickEvent&, Window&) { s.clicked.push_back(i); });
            };
            auto key = [](std::size_t i) -> std::optional<RowKey> { return RowKey{{i, 0, 0, 0}}; };
            w.set_root([&](Window&) {
                return div().size_full().bg(WHITE).child(
                    list(state, row).keep_rows(key).width(px(300)).height(px(240)));
            });
            app.settle();
            auto paint = [&] {
                app.settle();
                return render_to_image(w.size(), 1, [&](Painter& p) { w.paint(p); }).qimage().copy();
            };
            auto step = [&](float by) {
                state.scroll_by(by);
                w.refresh();
                return paint();
            };
            auto idle_turn = [&] {
                clock.advance(Window::AHEAD_DELAY);
                app.settle();
            };
            for (std::size_t j = 1; j <= c.jumps; ++j) {
                state.scroll_to({j * 15, 0});
                w.refresh();
                paint();
            }
            if (c.start != 0) step(c.start);
            // The idle turn of the start, and the rows it met pictured, as a second sight would.
            idle_turn();
            paint();
            s.stepped = step(c.step);
            idle_turn();
            s.drawn_ahead = w.frames_drawn_ahead();
            s.idle = paint();
            s.top = state.logical_scroll_top();
            s.rendered = state.rendered_range();
            w.mouse_down({150, 100}, MouseButton::Left);
            w.mouse_up({150, 100}, MouseButton::Left);
            app.settle();
            const std::size_t built = s.built;
            const std::size_t made = detail::row_pictures_made();
            s.next = step(c.step);
            s.pictured = detail::row_pictures_made() - made;
            s.step_built = s.built - built;
            idle_turn();
            s.drawn_after = w.frames_drawn_ahead() - s.drawn_ahead;
        }
        const Seen &plain = seen[0], &ahead = seen[1];
        EXPECT_EQ(plain.drawn_ahead, 0u);
        EXPECT_GE(ahead.drawn_ahead, 1u);
        EXPECT_EQ(tolvane_board::testing::differing_pixels(plain.stepped, ahead.stepped), 0);
        EXPECT_EQ(tolvane_board::testing::differing_pixels(plain.stepped, ahead.idle), 0)
            << "the screen's frame as it was";
        EXPECT_EQ(ahead.top, plain.top);
        EXPECT_EQ(ahead.rendered, plain.rendered);
        ASSERT_EQ(plain.clicked.size(), 1u);
        EXPECT_EQ(ahead.clicked, plain.clicked) << "the click lands on the row under it";
        EXPECT_EQ(tolvane_board::testing::differing_pixels(plain.next, ahead.next), 0);
        // Rows that seem not to stay are drawn as glyphs the first time the screen shows them.
        if (c.jumps == 0) {
            EXPECT_GT(plain.pictured, 0u);
        }
        EXPECT_EQ(ahead.pictured, 0u) << "the rows moved onto were pictured ahead";
        EXPECT_GT(plain.step_built, 0u);
        EXPECT_EQ(ahead.step_built, 0u) << "and built";
        EXPECT_EQ(ahead.drawn_after, 1u) << "and the step onto them is drawn ahead of in turn";
    }
}

// A scrolled box moved since the frame before, by its handle or by the wheel, is drawn ahead as a list is:
// the frame it would show moved as far again is drawn and painted off screen in the idle turn, and the box
// then stands where it was moved to. The screen's frame paints as before, a click lands on the row under
// it, and the next step's frame makes no row picture, yet paints what it paints where nothing is drawn
// ahead. At the end it moves to, nothing is drawn ahead of it.
TEST_F(WindowTest, AScrolledBoxMovedIsDrawnAheadAndLeftStandingAsItWas) {
    constexpr float ROW = 24, ROWS = 200, TALL = 240;
    constexpr float END = ROW * ROWS - TALL;
    struct Case {
        const char* what;
        float start;  // the offset before the steps
        float step;
        bool by_wheel;
        bool at_end = false;  // the step ends where the box can go no further
    } cases[] = {{"down", 0, 90, false},
                 {"up", 1500, -90, false},
                 {"down by the wheel", 0, 90, true},
                 {"down onto its end", END - 90, 90, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct Seen {
            QImage stepped, idle, next;
            Point offset;
            std::vector<std::size_t> clicked;
            std::size_t pictured = 0, drawn_ahead = 0, drawn_after = 0;
        };
        std::vector<Seen> seen;
        for (bool ahead : {false, true}) {
            detail::forget_row_pictures();
            Window w(app, {400, 300});
            w.set_drawing_ahead(ahead);
            ScrollHandle scroll;
            Seen& s = seen.emplace_back();
            w.set_root([&](Window&) {
                Div box = div().id("box").flex_col().width(px(300)).height(px(TALL)).overflow_y_scroll();
                box.track_scroll(scroll);
                for (std::size_t i = 0; i < static_cast<std::size_t>(ROWS); ++i)
                    box.child(div()
                                  .id("row", i)
                                  .height(px(ROW))
                                  .flex_shrink_0()
                                  .child(text("row " + std::to_string(i) + " of the box, drawn ahead or not"))
                                  .on_click([&s, i](const ClickEvent&, Window&) { s.clicked.push_back(i); }));
                return div().size_full().bg(WHITE).child(std::move(box));
            });
            app.settle();
            auto paint = [&] {
                app.settle();
                return render_to_image(w.size(), 1, [&](Painter& p) { w.paint(p); }).qimage().copy();
            };
            auto step = [&](float by) {
                if (c.by_wheel) {
                    w.scroll_wheel({150, 100}, {0, -by});
                } else {
                    scroll.set_offset({0, scroll.offset().y + by});
                }
                return paint();
            };
            auto idle_turn = [&] {
                clock.advance(Window::AHEAD_DELAY);
                app.settle();
            };
            paint();
            if (c.start != 0) {
                scroll.set_offset({0, c.start});
                paint();
            }
            idle_turn();
            paint();
            const std::size_t before = w.frames_drawn_ahead();
            s.stepped = step(c.step);
            idle_turn();
            s.drawn_ahead = w.frames_drawn_ahead() - before;
            s.idle = paint();
            s.offset = scroll.offset();
            w.mouse_down({150, 100}, MouseButton::Left);
            w.mouse_up({150, 100}, MouseButton::Left);
            app.settle();
            if (c.at_end) continue;
            const std::size_t made = detail::row_pictures_made();
            s.next = step(c.step);
            s.pictured = detail::row_pictures_made() - made;
            const std::size_t after = w.frames_drawn_ahead();
            idle_turn();
            s.drawn_after = w.frames_drawn_ahead() - after;
        }
        const Seen &plain = seen[0], &ahead = seen[1];
        EXPECT_EQ(plain.drawn_ahead, 0u);
        EXPECT_EQ(tolvane_board::testing::differing_pixels(plain.stepped, ahead.stepped), 0);
        EXPECT_EQ(tolvane_board::testing::differing_pixels(plain.stepped, ahead.idle), 0)
            << "the screen's frame as it was";
        EXPECT_EQ(ahead.offset, plain.offset);
        ASSERT_EQ(plain.clicked.size(), 1u);
        EXPECT_EQ(ahead.clicked, plain.clicked) << "the click lands on the row under it";
        if (c.at_end) {
            EXPECT_EQ(plain.offset.y, END);
            EXPECT_EQ(ahead.drawn_ahead, 0u) << "nothing lies beyond its end";
            continue;
        }
        EXPECT_EQ(ahead.drawn_ahead, 1u);
        EXPECT_EQ(tolvane_board::testing::differing_pixels(plain.next, ahead.next), 0);
        EXPECT_GT(plain.pictured, 0u);
        EXPECT_EQ(ahead.pictured, 0u) << "the rows moved onto were pictured ahead";
        EXPECT_EQ(ahead.drawn_after, 1u) << "and the step onto them is drawn ahead of in turn";
    }
}

// Nothing is drawn ahead while a frame waits, while a button is held, once the list has been scrolled
// again, or where the frame showed only rows shown before: the idle turn comes to nothing, and the frame
// that comes next draws the list as it stands.
TEST_F(WindowTest, NothingIsDrawnAheadWhileAFrameWaitsAButtonIsHeldOrTheListMovedAgain) {
    ListState state(200, ListAlignment::Top, 30);
    show([&](Window&) {
        return div().size_full().bg(WHITE).child(list(state,
                                                      [](std::size_t i, Window&) -> AnyElement {
                                                          return div().id("row", i).height(px(24)).child(
                                                              text("row " + std::to_string(i)));
                                                      })
                                                     .width(px(300))
                                                     .height(px(240)));
    });
    auto scrolled = [&] {
        state.scroll_by(90);
        window.refresh();
        frame();
    };
    auto idle_turn = [&] {
        clock.advance(Window::AHEAD_DELAY);
        app.foreground().run_ready();
    };
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        std::function<void()> after;
    } cases[] = {
        {"a frame waits", [&] { window.refresh(); }, [&] { app.settle(); }},
        {"a button is held",
         [&] {
             window.mouse_down({500, 280}, MouseButton::Left);
         },
         [&] {
             window.mouse_up({500, 280}, MouseButton::Left);
         }},
        {"the list moved again", [&] { state.scroll_by(30); }, [&] { window.refresh(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scrolled();
        const std::size_t ahead = window.frames_drawn_ahead();
        const ListState::ScrollTop top = state.logical_scroll_top();
        c.meanwhile();
        idle_turn();
        EXPECT_EQ(window.frames_drawn_ahead(), ahead);
        c.after();
        app.settle();
        EXPECT_GE(
            state.logical_scroll_top().offset + 24.0f * static_cast<float>(state.logical_scroll_top().item),
            top.offset + 24.0f * static_cast<float>(top.item));
    }
    scrolled();
    const std::size_t ahead = window.frames_drawn_ahead();
    idle_turn();
    EXPECT_EQ(window.frames_drawn_ahead(), ahead + 1) << "and otherwise it is";
    // Rows the screen has shown before (here each row the same): the next step finds them pictured anyway.
    ListState same(200, ListAlignment::Top, 30);
    window.set_root([&](Window&) {
        return div().size_full().bg(WHITE).child(list(same,
                                                      [](std::size_t i, Window&) -> AnyElement {
                                                          return div().id("same", i).height(px(24)).child(
                                                              text("the same row"));
                                                      })
                                                     .width(px(300))
                                                     .height(px(240)));
    });
    frame();
    same.scroll_by(96);
    window.refresh();
    frame();
    const std::size_t before = window.frames_drawn_ahead();
    idle_turn();
    EXPECT_EQ(window.frames_drawn_ahead(), before) << "but not over rows shown before";
}

// A list standing still goes on measuring ahead over the frames it asks for, within its share of each and
// a row a frame at least, until a screen ahead is measured (or it has looked at a bounded number of rows,
// however little room they take), and then asks for no more frames; costly rows in view come first.
TEST_F(WindowTest, AListMeasuresABoundedWayAheadAndThenStopsAskingForFrames) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        float later;             // the height of the rows after the first 13
        std::size_t last_built;  // the last row measured
    } cases[] = {{"rows of 20 px: a screen of 200 px", 20, 22}, {"rows taking no room: 64 rows", 0, 76}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ListState state(1000, ListAlignment::Top, 50);
        state.measure_within(4ms);
        std::vector<std::size_t> built;
        std::size_t most = 0, in_frame = 0;
        auto row = [&](std::size_t i, Window&) -> AnyElement {
            built.push_back(i);
            most = std::max(most, ++in_frame);
            clock.advance(3ms);  // a costly row
            return div().id("line", i).height(px(i < 13 ? 20 : c.later));
        };
        auto key = [](std::size_t i) -> std::optional<RowKey> { return RowKey{{i, 0, 0, 0}}; };
        show([&](Window&) {
            return div().size_full().child(list(state, row).keep_rows(key).width(px(200)).height(px(200)));
        });
        auto asks = [&] { return window.needs_frame() || app.foreground().next_deadline().has_value(); };
        for (int i = 0; i < 200 && asks(); ++i) {
            in_frame = 0;
            clock.advance(Window::ANIMATION_FRAME_INTERVAL);
            app.settle();
        }
        EXPECT_FALSE(asks()) << "it stops asking for frames";
        EXPECT_LE(most, 2u) << "no frame measures past its share";
        ASSERT_FALSE(built.empty());
        EXPECT_EQ(*std::max_element(built.begin(), built.end()), c.last_built);
        EXPECT_TRUE(std::is_sorted(built.begin(), built.end())) << "the rows in view first, then those ahead";
        std::sort(built.begin(), built.end());
        EXPECT_EQ(std::adjacent_find(built.begin(), built.end()), built.end()) << "each row measured once";
        EXPECT_EQ(state.rendered_range(), (std::pair<std::size_t, std::size_t>{0, 13}));
        if (c.later > 0) {
            // The rows measured ahead over those frames are still built when a step brings them into view.
            built.clear();
            state.scroll_by(200);
            window.refresh();
            app.settle();
            EXPECT_EQ(state.rendered_range(), (std::pair<std::size_t, std::size_t>{7, 23}));
            EXPECT_EQ(built, std::vector<std::size_t>{});
        }
    }
}

TEST_F(WindowTest, AListKeepsTheRowsWhoseKeysStayAndBuildsTheOthers) {
    struct Item {
        std::uint64_t key;
        float height;
        std::string label;
    };
    std::vector<Item> items;
    for (std::uint64_t i = 0; i < 30; ++i) items.push_back({i, 20, "line " + std::to_string(i)});
    ListState state(items.size(), ListAlignment::Bottom, 50);
    float width = 200;
    std::vector<std::uint64_t> built;
    auto row = [&](std::size_t i, Window&) -> AnyElement {
        built.push_back(items[i].key);
        return div().id("line", items[i].key).height(px(items[i].height)).child(text(items[i].label));
    };
    auto key = [&](std::size_t i) -> std::optional<RowKey> {
        if (items[i].key == 7) return std::nullopt;  // built every frame
        return RowKey{{items[i].key, 0, 0, 0}};
    };
    window.keep_painted_texts(true);
    show([&](Window&) {
        return div().size_full().child(list(state, row).keep_rows(key).width(px(width)).height(px(200)));
    });
    auto shown = [&] {
        std::vector<std::string> out;
        frame();
        for (const auto& t : window.painted_texts()) out.push_back(t.text);
        return out;
    };
    auto redraw = [&] {
        built.clear();
        window.refresh();
        app.settle();
    };
    // Rows 20 to 29 fill the 200 px; the 50 px of overdraw above adds 17 to 19.
    ASSERT_EQ(state.rendered_range(), (std::pair<std::size_t, std::size_t>{17, 30}));
    EXPECT_EQ(state.rows_built(), 13u);
    const auto first = shown();
    EXPECT_NE(std::find(first.begin(), first.end(), "line 29"), first.end());

    redraw();
    EXPECT_EQ(state.rows_built(), 0u);
    EXPECT_TRUE(built.empty());
    EXPECT_EQ(shown(), first) << "kept rows paint as they did";
    EXPECT_EQ(bounds("line-29").bottom(), 200);

    // A changed item gets a new key: its row is built again, taller, and the rows above it move up.
    items[25] = {100, 40, "line 25, longer"};
    state.splice(25, 26, 1);
    redraw();
    EXPECT_EQ(built, std::vector<std::uint64_t>{100});
    EXPECT_EQ(bounds("line-100").top(), 200 - 40 - 4 * 20);
    EXPECT_EQ(bounds("line-24").bottom(), bounds("line-100").top());
    const auto changed = shown();
    EXPECT_NE(std::find(changed.begin(), changed.end(), "line 25, longer"), changed.end());
    EXPECT_EQ(std::find(changed.begin(), changed.end(), "line 25"), changed.end());

    // Items let go at the front move every index; the rows follow their keys.
    items.erase(items.begin(), items.begin() + 5);
    state.trim_front(5, items.size());
    redraw();
    EXPECT_EQ(state.rows_built(), 0u);
    EXPECT_EQ(bounds("line-29").bottom(), 200);

    // Scrolled towards the start: only the rows coming into view are built.
    auto before = state.rendered_range();
    window.scroll_wheel({10, 10}, {0, 100});
    built.clear();
    app.settle();
    auto after = state.rendered_range();
    ASSERT_LT(after.first, before.first);
    std::size_t fresh = 0;
    for (std::size_t i = after.first; i < after.second; ++i)
        if (i < before.first || i >= before.second) ++fresh;
    EXPECT_EQ(state.rows_built(), fresh);

    // A row without a key is built each frame it shows.
    state.scroll_to_item(2);
    redraw();
    redraw();
    EXPECT_EQ(built, std::vector<std::uint64_t>{7});

    // At another width every row is built again.
    width = 150;
    redraw();
    EXPECT_EQ(state.rows_built(), state.rendered_range().second - state.rendered_range().first);
}

// A list's kept rows add the nodes of their last layout again from the frame after the one that built
// them, and show as rows laid out whole every frame would (a second window, kept layouts off); a row whose
// item changes, and every row at another width, is measured again, never shown at the height it had.
TEST_F(WindowTest, AListsKeptRowsAreAddedAgainFromTheirSecondFrameAndMeasuredAgainWhenTheyChange) {
    struct Item {
        std::uint64_t key;
        std::string words;
    };
    std::vector<Item> items;
    for (std::uint64_t i = 0; i < 40; ++i)
        items.push_back({i, i % 3 ? "line " + std::to_string(i)
                                  : "line " + std::to_string(i) + " says rather more, enough to wrap"});
    float width = 240;
    Window whole{app, window.size()};
    whole.set_kept_layouts(false);
    ListState state(items.size(), ListAlignment::Bottom, 40),
        state_whole(items.size(), ListAlignment::Bottom, 40);
    auto row = [&](std::size_t i, Window&) -> AnyElement {
        return div().id("line", items[i].key).padding(px(3)).child(text(items[i].words));
    };
    auto key = [&](std::size_t i) -> std::optional<RowKey> { return RowKey{{items[i].key, 0, 0, 0}}; };
    auto root = [&](ListState& s) {
        return [&, s](Window&) mutable -> AnyElement {
            return div().size_full().child(list(s, row).keep_rows(key).width(px(width)).height(px(200)));
        };
    };
    whole.set_root(root(state_whole));
    show(root(state));
    struct Step {
        const char* what;
        std::function<void()> act;
        bool all_relaid;  // whether every row shown and not built adds its nodes again
    };
    const float wrapped = bounds("line-39").size.height;
    const std::vector<Step> steps = {
        {"the frame after the first", [] {}, true},
        {"scrolled up, rows built at the top",
         [&] {
             for (ListState* s : {&state, &state_whole}) s->scroll_by(-90);
         },
         true},
        {"scrolled back down",
         [&] {
             for (ListState* s : {&state, &state_whole}) s->scroll_by(90);
         },
         true},
        {"an item changed",
         [&] {
             items[38] = {100, items[39].words};
             for (ListState* s : {&state, &state_whole}) s->splice(38, 39, 1);
         },
         true},
        {"narrowed", [&] { width = 120; }, false},
        {"and the same again", [] {}, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        for (Window* w : {&window, &whole}) w->refresh();
        app.settle();
        const auto [first, last] = state.rendered_range();
        const std::size_t shown = last - first;
        EXPECT_EQ(state_whole.rendered_range(), state.rendered_range());
        if (step.all_relaid) {
            EXPECT_LT(state.rows_built(), shown);
            EXPECT_EQ(window.relaid(), shown - state.rows_built());
        } else {
            EXPECT_EQ(state.rows_built(), shown);
        }
        auto paint = [](Window& w) { return render_to_image(w.size(), 1, [&](Painter& p) { w.paint(p); }); };
        EXPECT_EQ(tolvane_board::testing::differing_pixels(paint(window), paint(whole)), 0);
        // Each row stands where the one above it ends, at the height it measures now.
        std::optional<float> above;
        for (std::size_t i = first; i < last; ++i) {
            const std::string id = "line-" + std::to_string(items[i].key);
            EXPECT_EQ(bounds(id), whole.bounds_of(id).value_or(Bounds{})) << id;
            if (above) {
                EXPECT_EQ(bounds(id).top(), *above) << id;
            }
            above = bounds(id).bottom();
        }
    }
    // The changed item took the height of the words it shows now; at half the width they wrap further.
    EXPECT_EQ(bounds("line-100").size.height, bounds("line-39").size.height);
    EXPECT_GT(bounds("line-39").size.height, wrapped);
}

TEST_F(WindowTest, AColumnInAScrolledBoxBuildsTheRowsInViewAndMeasuresEachOnce) {
    // 200 rows of 10, 20 and 30 px in a box 300 px high, above them a header the column stands under.
    ColumnRows rows(0);
    ScrollHandle scroll;
    std::size_t built = 0;
    auto height = [](std::size_t i) { return static_cast<float>(10 + (i % 3) * 10); };
    show([&](Window&) {
        std::vector<std::uint64_t> keys(200);
        for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = i;
        rows.begin(keys, scroll);
        built = rows.built();
        auto column = div().id("column").flex_col();
        for (std::size_t i = 0; i < keys.size(); ++i)
            std::move(column).child(
                rows.shows(i) ? rows.measured(i, div().id(ElementId("row", i)).height(px(height(i))))
                              : rows.spacer(i));
        return div()
            .id("box")
            .size_full()
            .flex_col()
            .overflow_y_scroll()
            .track_scroll(scroll)
            .child(div().height(px(50)).flex_shrink_0())
            .child(rows.column(std::move(column)));
    });
    EXPECT_EQ(built, 200u) << "the first frame measures every row";
    window.refresh();
    app.settle();
    EXPECT_LT(built, 30u);
    EXPECT_EQ(bounds("column").size.height, 3990);
    EXPECT_EQ(scroll.max_offset().y, 50 + 3990 - 300);
    EXPECT_TRUE(window.bounds_of("row-0"));
    EXPECT_FALSE(window.bounds_of("row-100"));

    // Scrolled to the middle: the rows there are built where they belong, the column as tall as before.
    scroll.set_offset({0, 2050});
    app.settle();
    EXPECT_LT(built, 30u);
    EXPECT_FALSE(window.bounds_of("row-0"));
    ASSERT_TRUE(window.bounds_of("row-100"));
    // Row 100 stands under 33 rounds of 60 px and row 99's 10 px.
    EXPECT_EQ(bounds("row-100").top() - bounds("column").top(), 33 * 60 + 10);
    EXPECT_EQ(bounds("column").size.height, 3990);
}

TEST_F(WindowTest, RowsOutOfViewStandInAsOneBoxAndARowScrolledToIsBuiltWhereItBelongs) {
    // 200 rows of 10, 20 and 30 px, 8 px apart, in a box 300 px high under a 50 px header; each run of
    // rows not built is one box.
    ColumnRows rows(0);
    ScrollHandle scroll;
    std::size_t built = 0, boxes = 0;
    std::vector<std::size_t> clicked;
    std::vector<std::optional<float>> placed(200);
    auto height = [](std::size_t i) { return static_cast<float>(10 + (i % 3) * 10); };
    show([&](Window&) {
        std::vector<std::uint64_t> keys(200);
        for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = i;
        rows.begin(keys, scroll);
        built = rows.built();
        boxes = 0;
        auto column = column_of(
            div().id("column").flex_col().gap(px(8)), rows, keys.size(), 8,
            [&](std::size_t i) {
                return div()
                    .id(ElementId("row", i))
                    .height(px(height(i)))
                    .on_click([&, i](const ClickEvent&, Window&) { clicked.push_back(i); });
            },
            [&](std::size_t k, float top) { placed[k] = top; }, &boxes);
        return div()
            .id("box")
            .size_full()
            .flex_col()
            .overflow_y_scroll()
            .track_scroll(scroll)
            .child(div().height(px(50)).flex_shrink_0())
            .child(rows.column(std::move(column)));
    });
    EXPECT_EQ(built, 200u) << "the first frame measures every row";
    window.refresh();
    app.settle();
    // 3990 px of rows and 199 gaps of 8.
    const float tall = 3990 + 199 * 8;
    EXPECT_LT(built, 30u);
    EXPECT_EQ(boxes, 1u) << "the rows below the view are one box";
    EXPECT_EQ(bounds("column").size.height, tall);
    EXPECT_EQ(scroll.max_offset().y, 50 + tall - 300);
    EXPECT_FALSE(window.bounds_of("row-100"));
    // Row 100 stands under 33 rounds of 60 px, row 99's 10 px and 100 gaps, its top still told.
    const float at = 33 * 60 + 10 + 100 * 8;
    ASSERT_TRUE(placed[100]);
    EXPECT_EQ(*placed[100] - bounds("column").top(), at);

    // Scrolled to the middle: runs above and below, the rows there built where they belong.
    scroll.set_offset({0, 50 + at - 100});
    app.settle();
    EXPECT_LT(built, 30u);
    EXPECT_EQ(boxes, 2u);
    EXPECT_FALSE(window.bounds_of("row-0"));
    ASSERT_TRUE(window.bounds_of("row-100"));
    EXPECT_EQ(bounds("row-100").top() - bounds("column").top(), at);
    EXPECT_EQ(bounds("row-100").top() - bounds("box").top(), 100);
    EXPECT_EQ(bounds("column").size.height, tall);
    // A click there lands on the row drawn under it.
    click(center("row-100"));
    EXPECT_EQ(clicked, std::vector<std::size_t>{100});

    // At the end, the last row closes the box.
    scroll.set_offset({0, 1e9f});
    app.settle();
    ASSERT_TRUE(window.bounds_of("row-199"));
    EXPECT_EQ(bounds("row-199").bottom(), bounds("box").bottom());
    EXPECT_EQ(boxes, 1u);
}

TEST_F(WindowTest, TheNextRowBuiltIsTheFirstThatShowsFromWhereverItIsAsked) {
    // 200 rows of 20 px (not a whole number of 64-row words) in a box 300 px high, scrolled to each
    // offset, with rows either side of a word's edge built wherever they stand.
    struct Case {
        float offset;
        std::vector<std::size_t> shown;
    };
    const std::vector<Case> cases = {
        {0, {}},    {0, {199}},       {1000, {63, 64}}, {1260, {0, 127, 128}},
        {3700, {}}, {1e9f, {5, 191}}, {2500, {65}},     {400, {300}},
    };
    ColumnRows rows(0);
    ScrollHandle scroll;
    const std::size_t count = 200;
    std::vector<std::uint64_t> keys(count);
    for (std::size_t i = 0; i < count; ++i) keys[i] = i;
    const std::vector<std::size_t>* shown = nullptr;
    std::vector<bool> shows;
    std::vector<std::size_t> next;
    std::size_t built = 0;
    show([&](Window&) {
        rows.begin(keys, scroll);
        if (shown)
            for (std::size_t i : *shown) rows.show(i);
        shows.clear();
        next.clear();
        for (std::size_t i = 0; i <= count + 64; ++i) shows.push_back(rows.shows(i));
        for (std::size_t i = 0; i <= count + 64; ++i) next.push_back(rows.next_shown(i));
        built = rows.built();
        auto column =
            column_of(div().id("column").flex_col(), rows, count, 0,
                      [&](std::size_t i) { return div().id(ElementId("row", i)).height(px(20)); }, {});
        return div().id("box").size_full().flex_col().overflow_y_scroll().track_scroll(scroll).child(
            rows.column(std::move(column)));
    });
    window.refresh();
    app.settle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        shown = &c.shown;
        scroll.set_offset({0, c.offset});
        window.refresh();
        app.settle();
        std::size_t showing = 0;
        for (std::size_t i = 0; i < shows.size(); ++i) {
            if (i >= count) {
                EXPECT_FALSE(shows[i]) << i;
            }
            showing += shows[i];
            std::size_t first = i;
            while (first < count && !shows[first]) ++first;
            EXPECT_EQ(next[i], std::min(first, count)) << i;
        }
        EXPECT_EQ(built, showing);
        EXPECT_LT(built, count) << "the frame builds the rows in view, not all";
        for (std::size_t i : c.shown) {
            if (i < count) {
                EXPECT_TRUE(shows[i]) << i;
            }
        }
    }
}

TEST_F(WindowTest, StandInsFollowARowMeasuredAnewAndRowsOfNewKeysAreMeasured) {
    // 200 rows of 10, 20 and 30 px in a box 300 px high; row 100's height and every key can change.
    ColumnRows rows(0);
    ScrollHandle scroll;
    std::size_t built = 0;
    std::uint64_t first_key = 0;
    float row_100 = 20;
    std::vector<std::optional<float>> placed(200);
    auto height = [&](std::size_t i) { return i == 100 ? row_100 : static_cast<float>(10 + (i % 3) * 10); };
    show([&](Window&) {
        std::vector<std::uint64_t> keys(200);
        for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = first_key + i;
        rows.begin(keys, scroll);
        built = rows.built();
        auto column = column_of(
            div().id("column").flex_col(), rows, keys.size(), 0,
            [&](std::size_t i) { return div().id(ElementId("row", i)).height(px(height(i))); },
            [&](std::size_t k, float top) { placed[k] = top; });
        return div().id("box").size_full().flex_col().overflow_y_scroll().track_scroll(scroll).child(
            rows.column(std::move(column)));
    });
    window.refresh();
    app.settle();
    ASSERT_LT(built, 30u);
    EXPECT_EQ(bounds("column").size.height, 3990);

    // Row 100 grows where it shows under the same key; back at the top, it stands in at its new height.
    scroll.set_offset({0, 33 * 60 + 10});
    app.settle();
    ASSERT_TRUE(window.bounds_of("row-100"));
    row_100 = 120;
    window.refresh();
    app.settle();
    scroll.set_offset({0, 0});
    app.settle();
    EXPECT_FALSE(window.bounds_of("row-100"));
    EXPECT_EQ(bounds("column").size.height, 4090);
    ASSERT_TRUE(placed[101]);
    EXPECT_EQ(*placed[101] - bounds("column").top(), 33 * 60 + 10 + 120);

    // Rows of keys never measured are all built to be measured, the same number of rows as before.
    first_key = 1000;
    window.refresh();
    app.settle();
    EXPECT_EQ(built, 200u);
    window.refresh();
    app.settle();
    EXPECT_LT(built, 30u);
    EXPECT_EQ(bounds("column").size.height, 4090);
}

TEST_F(WindowTest, StandInsAreAsTallAndStandWhereTheRowsNowAreAfterTheyChange) {
    // 200 rows of 10, 20 and 30 px (from row 20 on, twice that at half the width), 8 px apart, in a box
    // 300 px high, each run of rows not built one box; then a change, a scroll to the top, and a look at
    // the rows below.
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint64_t>& ids, std::vector<float>& heights, float& width)>
            change;
        bool in_view;  // the change is made where row 100 shows: a row is measured again only as it is
                       // built
    };
    const Case cases[] = {
        {"a row grows", [](auto&, auto& heights, auto&) { heights[100] = 120; }, true},
        {"a row shrinks", [](auto&, auto& heights, auto&) { heights[100] = 4; }, true},
        {"a row is inserted", [](auto& ids, auto&, auto&) { ids.insert(ids.begin() + 100, 200); }, false},
        {"a row is removed", [](auto& ids, auto&, auto&) { ids.erase(ids.begin() + 100); }, false},
        {"the column narrows", [](auto&, auto&, auto& width) { width = 100; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ColumnRows rows(0);
        ScrollHandle scroll;
        std::vector<std::uint64_t> ids(200);
        std::vector<float> heights(201, 0);
        for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
        for (std::size_t id = 0; id < heights.size(); ++id)
            heights[id] = static_cast<float>(10 + (id % 3) * 10);
        heights[200] = 40;
        float width = 200;
        std::vector<std::optional<float>> placed;
        std::size_t built = 0, frames = 0;
        // The rows in view at the top keep their height at any width; the others wrap.
        auto height = [&](std::uint64_t id) { return id < 20 ? heights[id] : heights[id] * 200 / width; };
        show([&](Window&) {
            rows.begin(ids, scroll);
            built = rows.built();
            ++frames;
            placed.assign(ids.size(), std::nullopt);
            auto column = column_of(
                div().id("column").flex_col().gap(px(8)).width(px(width)), rows, ids.size(), 8,
                [&](std::size_t i) { return div().id(ElementId("row", ids[i])).height(px(height(ids[i]))); },
                [&](std::size_t k, float top) { placed[k] = top; });
            return div().id("box").size_full().flex_col().overflow_y_scroll().track_scroll(scroll).child(
                rows.column(std::move(column)));
        });
        // Where the rows stand, worked out afresh, and how tall they are.
        std::vector<float> tops;
        auto place = [&] {
            tops.clear();
            float y = 0;
            for (auto id : ids) {
                tops.push_back(y);
                y += height(id) + 8;
            }
            return y - 8;
        };
        // How many rows stand in the view at this offset, edges touching.
        auto in_view = [&](float offset) {
            return static_cast<std::size_t>(
                std::ranges::count_if(std::views::iota(std::size_t{0}, ids.size()), [&](std::size_t i) {
                    return tops[i] + height(ids[i]) >= offset && tops[i] <= offset + 300;
                }));
        };
        window.refresh();
        app.settle();
        ASSERT_EQ(bounds("column").size.height, place());
        if (c.in_view) {
            scroll.set_offset({0, tops[100]});
            app.settle();
            ASSERT_TRUE(window.bounds_of("row-100"));
        }
        c.change(ids, heights, width);
        window.refresh();
        app.settle();
        const float tall = place();
        // A row measured anew where it shows is laid out again: that frame builds the rows in view and no
        // others.
        if (c.in_view) {
            EXPECT_EQ(built, in_view(scroll.offset().y));
        }
        scroll.set_offset({0, 0});
        app.settle();
        EXPECT_EQ(built, in_view(0));

        EXPECT_EQ(bounds("column").size.height, tall);
        EXPECT_EQ(scroll.max_offset().y, tall - 300);
        ASSERT_FALSE(window.bounds_of("row-150"));
        ASSERT_TRUE(placed[150]);
        EXPECT_EQ(*placed[150] - bounds("column").top(), tops[150]);
        // Scrolled to stand across the view's top, the row is built where the stand-ins said it stands,
        // in the first frame there.
        frames = 0;
        scroll.set_offset({0, tops[150] + 5});
        app.settle();
        EXPECT_EQ(frames, 1u);
        EXPECT_EQ(built, in_view(tops[150] + 5));
        ASSERT_TRUE(window.bounds_of(ElementId("row", ids[150]).text()));
        EXPECT_EQ(bounds(ElementId("row", ids[150]).text()).top() - bounds("column").top(), tops[150]);
        EXPECT_EQ(bounds("column").size.height, tall);
    }
}

}  // namespace
}  // namespace tolvane_board::ui
