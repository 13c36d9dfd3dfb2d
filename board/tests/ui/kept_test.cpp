#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_app.hpp"
#include "pixels.hpp"
#include "ui/element.hpp"
#include "ui/interactive_text.hpp"
#include "ui/list.hpp"
#include "ui/paint.hpp"
#include "ui/render.hpp"
#include "ui/scroll.hpp"
#include "ui/test_driver.hpp"
#include "ui/text.hpp"
#include "ui/text_paths.hpp"
#include "ui/window.hpp"

namespace tolvane_board::ui {
namespace {

constexpr Size WINDOW{320, 300};
constexpr std::size_t ROWS = 16;

// A column of rows as a long view shows them: each row a group with a hover style and a cursor, a
// pressable button, a box with a tooltip, words that take clicks, and a bounds callback. What happens to
// them is written to `log`.
Div row(std::size_t i, int version, std::vector<std::string>& log) {
    const std::string group = "row-" + std::to_string(i);
    auto* out = &log;
    return div()
        .id("row", i)
        .group(group)
        .flex_row()
        .items_center()
        .gap(px(6))
        .height(px(40))
        .padding_x(px(8))
        .cursor(Cursor::PointingHand)
        .bg(Color::rgb(0x202226))
        .hover([](StyleRefinement& s) { s.background = Color::rgb(0x30343a); })
        .on_bounds([out, i](Bounds b, Window&) {
            out->push_back("row " + std::to_string(i) + " at " + std::to_string(b.origin.y));
        })
        .child(div()
                   .size(px(10))
                   .rounded(5)
                   .bg(Color::rgb(0x74ade8))
                   .group_hover(group, [](StyleRefinement& s) { s.background = Color::rgb(0xe8a074); }))
        .child(interactive_text(ElementId("words", i),
                                text("Step " + std::to_string(i) + " version " + std::to_string(version)))
                   .on_click({{0, 4}}, [out, i](std::size_t,
                                                Window&) { out->push_back("words " + std::to_string(i)); }))
        .child(div().id("tip", i).size(px(14)).bg(Color::rgb(0x878a98)).tooltip([i](Window&) -> AnyElement {
            return div().bg(Color::rgb(0xdcdad3)).child(text("Tip " + std::to_string(i)));
        }))
        .child(div()
                   .id("press", i)
                   .label("Press")
                   .role("Button")
                   .padding_x(px(6))
                   .bg(Color::rgb(0x3a3d44))
                   .hover([](StyleRefinement& s) { s.background = Color::rgb(0x55585f); })
                   .on_click(
                       [out, i](const ClickEvent&, Window&) { out->push_back("press " + std::to_string(i)); })
                   .child(text("Go")));
}

// What holds the column's rows: a scrolled box, or a list of rows of any height or of one, which keeps
// them by their keys.
enum class Holder { ScrolledBox, List, UniformList };

// One window showing the column: kept rows (each the same element while its version stays) or rows built
// afresh every frame, in `holder`.
struct Column {
    bool keeps;
    Holder holder;
    std::vector<int> versions = std::vector<int>(ROWS, 0);
    // Whether the first rows are left out of the frames: of a list, scrolled out of it; of the scrolled
    // box, not put in it, while the kept ones are kept.
    bool first_left_out = false;
    static constexpr std::size_t LEFT_OUT = 8;
    Color text = Color::rgb(0xdcdad3);  // the column's, which its rows' texts take
    std::vector<std::string> log;
    std::map<std::size_t, std::pair<int, std::shared_ptr<Element>>> kept;
    ScrollHandle scroll;
    ListState rows{ROWS, ListAlignment::Top};
    UniformListHandle uniform;
    Window window;

    // Scrolled `y` px past the top.
    void to(float y) {
        if (holder == Holder::ScrolledBox) {
            scroll.set_offset({0, y});
            return;
        }
        if (holder == Holder::UniformList) {
            uniform.set_offset(y);
            window.refresh();
            return;
        }
        const float tall = 40;  // a row, in a list that sets them no gap apart
        const auto item = std::min(static_cast<std::size_t>(y / tall), ROWS);
        rows.scroll_to({item, y - tall * static_cast<float>(item)});
        window.refresh();
    }

    void leave_out_first(bool out) {
        if (holder != Holder::ScrolledBox) {
            to(out ? 1000 : 0);
            return;
        }
        first_left_out = out;
        window.refresh();
    }

    Column(App& app, bool keeping, Holder held = Holder::ScrolledBox)
        : keeps(keeping), holder(held), window(app, WINDOW) {
        auto column = [this](AnyElement rows) -> AnyElement {
            return div()
                .size_full()
                .bg(Color::rgb(0x181a1e))
                .child(div().id("column").size_full().text_color(text).text_size(13).child(std::move(rows)));
        };
        auto key = [this](std::size_t i) -> std::optional<RowKey> {
            return RowKey{{i, static_cast<std::uint64_t>(versions[i]), 0, 0}};
        };
        if (holder == Holder::UniformList) {
            window.set_root([this, column, key](Window&) -> AnyElement {
                auto built = uniform_list("rows", ROWS,
                                          [this](std::size_t begin, std::size_t end, Window&) {
                                              std::vector<AnyElement> out;
                                              for (std::size_t i = begin; i < end; ++i)
                                                  out.emplace_back(row(i, versions[i], log));
                                              return out;
                                          })
                                 .item_height(40)
                                 .track_scroll(uniform);
                if (keeps) std::move(built).keep_rows(key);
                return column(std::move(built).size_full());
            });
            return;
        }
        if (holder == Holder::List) {
            window.set_root([this, column, key](Window&) -> AnyElement {
                auto built = list(rows, [this](std::size_t i, Window&) -> AnyElement {
                    return AnyElement(row(i, versions[i], log));
                });
                if (keeps) std::move(built).keep_rows(key);
                return column(std::move(built).size_full());
            });
            return;
        }
        window.set_root([this](Window&) -> AnyElement {
            auto column = div()
                              .id("column")
                              .flex_col()
                              .gap(px(4))
                              .size_full()
                              .overflow_y_scroll()
                              .track_scroll(scroll)
                              .text_color(text)
                              .text_size(13);
            for (std::size_t i = first_left_out ? LEFT_OUT : 0; i < ROWS; ++i) {
                if (!keeps) {
                    std::move(column).child(row(i, versions[i], log));
                    continue;
                }
                auto& slot = kept[i];
                if (!slot.second || slot.first != versions[i])
                    slot = {versions[i], std::make_shared<Div>(row(i, versions[i], log))};
                std::move(column).child(Kept(slot.second));
            }
            return div().size_full().bg(Color::rgb(0x181a1e)).child(std::move(column));
        });
    }
};

struct Seen {
    RenderedFrame pixels;
    std::vector<Pressable> pressables;
    std::vector<Hitbox> hitboxes;
    std::size_t listeners, hover_listeners;
    Cursor cursor;
    std::vector<std::string> log;
};

RenderedFrame painted(Column& c) {
    return render_to_image(c.window.size(), 1, [&](Painter& p) { c.window.paint(p); });
}

Seen seen(Column& c) {
    auto pixels = painted(c);
    std::vector<Pressable> pressables(c.window.pressables().begin(), c.window.pressables().end());
    std::vector<Hitbox> hitboxes(c.window.hitboxes().begin(), c.window.hitboxes().end());
    // Where a hitbox cut away to nothing lies does not matter.
    for (Hitbox& h : hitboxes) {
        if (h.bounds.size.width <= 0 || h.bounds.size.height <= 0) h.bounds = {};
    }
    Seen s{pixels,
           std::move(pressables),
           std::move(hitboxes),
           c.window.pointer_listeners(),
           c.window.hover_listeners(),
           c.window.cursor(),
           c.log};
    c.log.clear();
    return s;
}

// Kept rows of a column in a scrolled box, or of either list, replay what their prepaint left in the frame
// before; the same rows built afresh every frame leave the same.
class KeptRows : public ::testing::TestWithParam<Holder> {};

TEST_P(KeptRows, AKeptRowReplayedLeavesWhatABuiltOneLeavesFrameAfterFrame) {
    tolvane_board::testing::gui_app();
    FakeClock clock;
    App app{clock, 2};
    const Holder holder = GetParam();
    Column kept(app, true, holder), fresh(app, false, holder);
    Column* both[] = {&kept, &fresh};
    auto each = [&](const std::function<void(Column&)>& step) {
        for (Column* c : both) step(*c);
        app.settle();
    };
    auto at = [&](Column& c, const std::string& id) { return c.window.bounds_of(id).value().center(); };

    struct Step {
        const char* what;
        std::function<void(Column&)> act;
        bool replays;  // whether some kept row is expected to be replayed
        // Whether in a list too, which keeps no row it lets go: a row that comes back is built afresh.
        bool in_lists = true;
    };
    const std::vector<Step> steps = {
        {"the first frame", [](Column& c) { c.window.refresh(); }, false},
        {"the same again", [](Column& c) { c.window.refresh(); }, true},
        {"moved by a scroll", [](Column& c) { c.to(30); }, true},
        {"moved a fraction", [](Column& c) { c.to(52.5f); }, true},
        {"a row changed",
         [](Column& c) {
             c.versions[3] = 1;
             c.window.refresh();
         },
         true},
        {"a row's button hovered", [&](Column& c) { c.window.mouse_move(at(c, "press-2")); }, true},
        {"a group hovered", [&](Column& c) { c.window.mouse_move(at(c, "words-4")); }, true},
        {"scrolled under the resting pointer", [](Column& c) { c.to(96); }, true},
        {"a button pressed", [&](Column& c) { c.window.mouse_down(at(c, "press-5"), MouseButton::Left); },
         true},
        {"and released", [&](Column& c) { c.window.mouse_up(at(c, "press-5"), MouseButton::Left); }, true},
        {"words clicked",
         [&](Column& c) {
             const Point p = c.window.bounds_of("words-6")->origin + Point{4, 6};
             c.window.mouse_down(p, MouseButton::Left);
             c.window.mouse_up(p, MouseButton::Left);
         },
         true},
        {"a tooltip's box hovered", [&](Column& c) { c.window.mouse_move(at(c, "tip-4")); }, true},
        {"its tooltip open", [&](Column&) { clock.advance(Window::TOOLTIP_DELAY * 2); }, true},
        {"scrolled with the tooltip open", [](Column& c) { c.to(140); }, true},
        {"the pointer gone", [](Column& c) { c.window.mouse_left(); }, true},
        {"the texts' colour changed around the rows",
         [](Column& c) {
             c.text = Color::rgb(0xe8a074);
             c.window.refresh();
         },
         false},
        {"and kept", [](Column& c) { c.window.refresh(); }, true},
        {"scrolled by the wheel",
         [](Column& c) {
             c.window.scroll_wheel({100, 100}, {0, -60});
         },
         true},
        {"to the end", [](Column& c) { c.to(1000); }, true},
        // Rows left out of the frames and shown again stand as they did, with what they held while away
        // gone with those frames, as rows built afresh.
        {"back at the top", [](Column& c) { c.to(0); }, true, false},
        {"a button pressed", [&](Column& c) { c.window.mouse_down(at(c, "press-2"), MouseButton::Left); },
         true},
        {"its row left out of the frames", [](Column& c) { c.leave_out_first(true); }, false},
        {"released while it is away",
         [](Column& c) {
             c.window.mouse_up({316, 296}, MouseButton::Left);
         },
         false},
        {"its row back", [](Column& c) { c.leave_out_first(false); }, true, false},
        {"released over it with no press since",
         [&](Column& c) { c.window.mouse_up(at(c, "press-2"), MouseButton::Left); }, true},
        {"the pointer over a row's button", [&](Column& c) { c.window.mouse_move(at(c, "press-3")); }, true},
        {"its row left out under the resting pointer", [](Column& c) { c.leave_out_first(true); }, false},
        {"and back under it", [](Column& c) { c.leave_out_first(false); }, true, false},
        {"pressed there", [&](Column& c) { c.window.mouse_down(at(c, "press-3"), MouseButton::Left); }, true,
         false},
        {"the texts' colour changed while it is pressed",
         [](Column& c) {
             c.text = Color::rgb(0x74ade8);
             c.window.refresh();
         },
         false},
        {"released there", [&](Column& c) { c.window.mouse_up(at(c, "press-3"), MouseButton::Left); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        each(step.act);
        // A text's first paint draws it, later ones copy the picture the first made: the frames are
        // compared as painted once both windows painted them.
        painted(kept);
        painted(fresh);
        const Seen a = seen(kept), b = seen(fresh);
        EXPECT_EQ(tolvane_board::testing::differing_pixels(a.pixels, b.pixels), 0);
        ASSERT_EQ(a.pressables.size(), b.pressables.size());
        for (std::size_t k = 0; k < a.pressables.size(); ++k) {
            EXPECT_EQ(a.pressables[k].global_id, b.pressables[k].global_id);
            EXPECT_EQ(a.pressables[k].label.value_or("-"), b.pressables[k].label.value_or("-"));
            EXPECT_EQ(a.pressables[k].role.value_or("-"), b.pressables[k].role.value_or("-"));
            EXPECT_EQ(a.pressables[k].bounds, b.pressables[k].bounds) << a.pressables[k].global_id;
        }
        ASSERT_EQ(a.hitboxes.size(), b.hitboxes.size());
        for (std::size_t k = 0; k < a.hitboxes.size(); ++k) {
            EXPECT_EQ(a.hitboxes[k].bounds, b.hitboxes[k].bounds) << "hitbox " << k;
            EXPECT_EQ(a.hitboxes[k].blocks, b.hitboxes[k].blocks) << "hitbox " << k;
        }
        EXPECT_EQ(a.listeners, b.listeners);
        EXPECT_EQ(a.hover_listeners, b.hover_listeners);
        EXPECT_EQ(a.cursor, b.cursor);
        EXPECT_EQ(a.log, b.log);
        for (std::size_t i = 0; i < ROWS; ++i) {
            const std::string id = "column/row-" + std::to_string(i) + "/press-" + std::to_string(i);
            EXPECT_EQ(kept.window.bounds_of(id).value_or(Bounds{}),
                      fresh.window.bounds_of(id).value_or(Bounds{}))
                << id;
        }
        if (step.replays && (holder == Holder::ScrolledBox || step.in_lists)) {
            EXPECT_GT(kept.window.replayed(), 0u);
        }
        EXPECT_EQ(fresh.window.replayed(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, KeptRows,
                         ::testing::Values(Holder::ScrolledBox, Holder::List, Holder::UniformList),
                         [](const ::testing::TestParamInfo<Holder>& info) {
                             switch (info.param) {
                                 case Holder::ScrolledBox:
                                     return "InAScrolledBox";
                                 case Holder::List:
                                     return "InAList";
                                 case Holder::UniformList:
                                     break;
                             }
                             return "InAUniformList";
                         });

}  // namespace

// Rows scrolled out of a list and back are placed as the layout kept them from the frame that last placed
// them, with where that frame's prepaint found they paint: a window that scrolled there the long way shows
// what a window opened there at once shows, down to a row cut by the view's top edge.
TEST(Kept, RowsScrolledOutOfTheFramesAndBackShowAsInAWindowOpenedThere) {
    tolvane_board::testing::gui_app();
    FakeClock clock;
    App app{clock, 2};
    for (const bool keeps : {true, false}) {
        SCOPED_TRACE(keeps ? "kept rows" : "rows built afresh");
        Column travelled(app, keeps, Holder::List);
        for (const float y : {0.0f, 200.0f, 400.0f, 1000.0f, 400.0f, 60.0f}) {
            travelled.to(y);
            app.settle();
            painted(travelled);
        }
        // The first row is cut through its dot at the top of the view: the dot paints below the edge only.
        Column opened(app, keeps, Holder::List);
        opened.to(60);
        app.settle();
        painted(opened);
        EXPECT_GT(travelled.window.layout_tree().remembered(), 0u);
        EXPECT_EQ(tolvane_board::testing::differing_pixels(painted(travelled), painted(opened)), 0);
        EXPECT_EQ(travelled.window.bounds_of("column/row-1/press-1").value_or(Bounds{}),
                  opened.window.bounds_of("column/row-1/press-1").value_or(Bounds{}));
    }
}

// A kept box keeps the key its style is laid out by only while the style stays: restyled between frames in
// any way the box allows, it is laid out anew, and so is what follows it.
TEST(Kept, AKeptBoxRestyledBetweenFramesIsLaidOutAnew) {
    tolvane_board::testing::gui_app();
    FakeClock clock;
    App app{clock, 2};
    auto box = std::make_shared<Div>(div().id("box").width(px(40)).height(px(20)));
    Window window(app, WINDOW);
    window.set_root([box](Window&) -> AnyElement {
        return div().flex_col().items_start().child(Kept(box)).child(div().id("after").size(px(10)));
    });
    window.refresh();
    app.settle();
    ASSERT_EQ(window.bounds_of("after").value().origin.y, 20);

    struct Restyle {
        const char* how;
        std::function<void(Div&)> restyle;
        float width, height;
    };
    const std::vector<Restyle> cases = {
        {"a setter", [](Div& d) { d.height(px(30)); }, 40, 30},
        {"a setter of two sides", [](Div& d) { d.size(px(50)); }, 50, 50},
        {"the style written in place", [](Div& d) { d.style().width = px(60); }, 60, 50},
        {"the style edited by a function", [](Div& d) { d.style([](Style& s) { s.height = px(70); }); }, 60,
         70},
    };
    for (const Restyle& c : cases) {
        SCOPED_TRACE(c.how);
        c.restyle(*box);
        window.refresh();
        app.settle();
        EXPECT_EQ(window.bounds_of("box").value().size, (Size{c.width, c.height}));
        EXPECT_EQ(window.bounds_of("after").value().origin.y, c.height);
    }
}

// A kept text laid out again in another text size measures itself anew: a box that shrinks to it, in a room
// narrower than its longest word, is as wide as that word in the new size.
TEST(Kept, AKeptTextInAnotherSizeMeasuresItsWordsAnew) {
    tolvane_board::testing::gui_app();
    FakeClock clock;
    App app{clock, 2};
    auto words = std::make_shared<Div>(div().id("words").child(text("narrow widening")));
    float size = 10;
    Window window(app, WINDOW);
    window.set_root([&](Window&) -> AnyElement {
        return div().flex_col().items_start().width(px(20)).text_size(size).child(Kept(words));
    });
    window.refresh();
    app.settle();
    const float small = window.bounds_of("words").value().size.width;
    ASSERT_GT(small, 20);
    size = 20;
    window.refresh();
    app.settle();
    EXPECT_NEAR(window.bounds_of("words").value().size.width, 2 * small, 2);
}

// A kept text changed between frames (its room, its size, the weight its runs take from the boxes around it,
// its words) is measured and laid out anew: it shows as a window opened in the changed state shows it, down
// to the rows it wraps into, the width of a box that shrinks to it and where what follows it stands.
TEST(Kept, AKeptTextChangedBetweenFramesShowsAsInAWindowOpenedSo) {
    tolvane_board::testing::gui_app();
    FakeClock clock;
    App app{clock, 2};
    enum class Holder { ShrinkingColumn, StretchingColumn, Row };
    struct Shown {
        float width = 150;
        float size = 12;
        int weight = WEIGHT_REGULAR;
        Holder holder = Holder::ShrinkingColumn;
        std::string words = "a paragraph long enough to wrap in a narrow column, twice over and more";
    };
    auto kept = [](const Shown& s) { return std::make_shared<Div>(div().id("words").child(text(s.words))); };
    auto root = [](const Shown& s, const std::shared_ptr<Div>& words) -> AnyElement {
        Div box = div().width(px(s.width)).text_size(s.size).font_weight(s.weight);
        if (s.holder == Holder::Row) {
            // Shrunk beside a fixed box: measured at its widest and narrowest before its width is known.
            return std::move(box).flex_row().child(Kept(words)).child(div().id("after").size(px(30)));
        }
        std::move(box).flex_col();
        if (s.holder == Holder::ShrinkingColumn) std::move(box).items_start();
        return std::move(box).child(Kept(words)).child(div().id("after").size(px(10)));
    };
    struct Change {
        const char* what;
        std::function<void(Shown&)> before, change;
    };
    auto in = [](Holder holder, std::string words = {}) {
        return [holder, words](Shown& s) {
            s.holder = holder;
            if (!words.empty()) s.words = words;
        };
    };
    constexpr Holder SHRINKS = Holder::ShrinkingColumn, ROW = Holder::Row,
                     STRETCHES = Holder::StretchingColumn;
    // Narrower than prose for its bytes: its pieces are summed where prose would surely wrap.
    const std::string narrow = "il il ill lil il ill il lil ill il li il";
    const std::string lines =
        "two paragraphs, the first long enough to wrap\nand the second as long, or longer";
    const std::vector<Change> cases = {
        {"a narrower room", in(SHRINKS), [](Shown& s) { s.width = 90; }},
        {"a wider room it still wraps in", in(SHRINKS), [](Shown& s) { s.width = 260; }},
        {"a room it fits on one row", in(SHRINKS), [](Shown& s) { s.width = 600; }},
        {"a size that fits the room", in(SHRINKS), [](Shown& s) { s.size = 4; }},
        {"a larger size", in(SHRINKS), [](Shown& s) { s.size = 20; }},
        {"bolder runs of the same text", in(SHRINKS), [](Shown& s) { s.weight = WEIGHT_BOLD; }},
        {"the words edited", in(SHRINKS),
         [](Shown& s) { s.words = "fewer words, other ones, still a wrapping line"; }},
        {"two paragraphs in a narrower room", in(SHRINKS, lines), [](Shown& s) { s.width = 110; }},
        {"a row, narrower", in(ROW), [](Shown& s) { s.width = 120; }},
        {"a row, in a larger size", in(ROW), [](Shown& s) { s.size = 16; }},
        {"a row of narrow letters, in a smaller size they fit in",
         [&](Shown& s) {
             in(ROW, narrow)(s);
             s.width = 180;
             s.size = 20;
         },
         [](Shown& s) { s.size = 12; }},
        {"stretched, in a narrower room", in(STRETCHES), [](Shown& s) { s.width = 100; }},
        {"stretched, two paragraphs in a larger size", in(STRETCHES, lines), [](Shown& s) { s.size = 15; }},
    };
    for (const Change& c : cases) {
        SCOPED_TRACE(c.what);
        Shown now;
        c.before(now);
        auto words = kept(now);
        Window window(app, WINDOW);
        window.set_root([&](Window&) { return root(now, words); });
        window.refresh();
        app.settle();
        const std::string before = now.words;
        c.change(now);
        if (now.words != before) words = kept(now);
        window.refresh();
        app.settle();

        const auto paint = [](Window& w) {
            return render_to_image(w.size(), 1, [&](Painter& p) { w.paint(p); });
        };
        const RenderedFrame shown = paint(window);
        // Opened with nothing laid out before and every text laid out for painting as the text system
        // lays it out when asked.
        text_system().clear_cache();
        detail::set_rows_from_measures(false);
        Window opened(app, WINDOW);
        opened.set_root([&](Window&) { return root(now, kept(now)); });
        opened.refresh();
        app.settle();
        EXPECT_EQ(window.bounds_of("words").value_or(Bounds{}), opened.bounds_of("words").value_or(Bounds{}));
        EXPECT_EQ(window.bounds_of("after").value_or(Bounds{}), opened.bounds_of("after").value_or(Bounds{}));
        EXPECT_EQ(tolvane_board::testing::differing_pixels(shown, paint(opened)), 0);
        detail::set_rows_from_measures(true);
    }
}

struct KeptPage : UnitAction<KeptPage> {
    static constexpr std::string_view action_name = "kept_test::KeptPage";
};

// The frame's lists name the listeners of the boxes that registered them, kept or built afresh: what is
// heard after later frames is what the boxes of the last frame hold, and a box let go is heard no more.
TEST(Kept, ListenersHeardAfterLaterFramesAreThoseOfTheBoxesTheLastFrameDrew) {
    tolvane_board::testing::gui_app();
    app_keys().keymap.add(*KeyBinding::make("pagedown", KeptPage{}, "KeptTest"));
    TestDriver driver{{300, 200}};
    std::optional<FocusHandle> focus;
    std::vector<std::string> heard;
    int frame = 0;
    // Keyed (prepainted every frame) and merely pressable (replayed from its record), each of a version.
    auto keyed = [&](int version) {
        const std::string v = " v" + std::to_string(version);
        return std::make_shared<Div>(
            div()
                .id("keyed")
                .size(px(40))
                .label("Keyed" + v)
                .track_focus(*focus)
                .on_action<KeptPage>([&heard, v](const KeptPage&, ActionContext& cx, Window&) {
                    heard.push_back("keyed page" + v);
                    cx.propagate();
                })
                .on_key_down([&heard, v](const KeyDownEvent& e, KeyDownContext&, Window&) {
                    heard.push_back("keyed " + e.keystroke.text() + v);
                })
                .on_click([&heard, v](const ClickEvent&, Window&) { heard.push_back("keyed click" + v); }));
    };
    auto pressed = [&](int version) {
        const std::string v = " v" + std::to_string(version);
        return std::make_shared<Div>(
            div()
                .id("pressed")
                .size(px(40))
                .label("Pressed" + v)
                .on_click([&heard, v](const ClickEvent&, Window&) { heard.push_back("pressed click" + v); }));
    };
    std::shared_ptr<Div> kept_keyed, kept_pressed;
    driver.show([&](Window& w) -> AnyElement {
        if (!focus) focus = w.focus_handle();
        if (!kept_keyed) kept_keyed = keyed(1);
        if (!kept_pressed) kept_pressed = pressed(1);
        // What each of this frame's listeners says of the frame it was built in, when heard.
        const int built = ++frame;
        auto n = [&frame, built] {
            return built == frame ? std::string(" of the last frame") : " of frame " + std::to_string(built);
        };
        return div()
            .size_full()
            .flex_row()
            .gap(px(10))
            .key_context("KeptTest")
            .on_action<KeptPage>(
                [&heard, n](const KeptPage&, ActionContext&, Window&) { heard.push_back("root page" + n()); })
            .on_key_down([&heard, n](const KeyDownEvent& e, KeyDownContext&, Window&) {
                heard.push_back("root " + e.keystroke.text() + n());
            })
            .child(Kept(kept_keyed))
            .child(Kept(kept_pressed))
            .child(div()
                       .id("fresh")
                       .size(px(40))
                       .label("Fresh " + std::to_string(built))
                       .on_click([&heard, n](const ClickEvent&, Window&) {
                           heard.push_back("fresh click" + n());
                       }));
    });
    driver.window().focus(*focus);
    auto later_frames = [&] {
        for (int i = 0; i < 4; ++i) {
            driver.window().refresh();
            driver.settle();
        }
    };
    auto labels = [&] {
        std::vector<std::string> out;
        for (const Pressable& p : driver.window().pressables())
            out.push_back(p.id + " " + p.label.value_or("-"));
        return out;
    };
    auto hear_all = [&] {
        heard.clear();
        EXPECT_TRUE(driver.key("pagedown"));
        driver.key("x");
        for (const char* id : {"keyed", "pressed", "fresh"}) EXPECT_TRUE(driver.press(id)) << id;
        return heard;
    };

    const std::string last = " of the last frame";
    later_frames();
    ASSERT_GT(driver.window().replayed(), 0u);
    EXPECT_EQ(labels(), (std::vector<std::string>{"keyed Keyed v1", "pressed Pressed v1",
                                                  "fresh Fresh " + std::to_string(frame)}));
    EXPECT_EQ(hear_all(),
              (std::vector<std::string>{"keyed pagedown v1", "root pagedown" + last, "keyed page v1",
                                        "root page" + last, "keyed x v1", "root x" + last, "keyed click v1",
                                        "pressed click v1", "fresh click" + last}));

    // Both kept boxes built again; the old ones go with the frame that drew them last.
    kept_keyed = keyed(2);
    kept_pressed = pressed(2);
    later_frames();
    EXPECT_EQ(labels(), (std::vector<std::string>{"keyed Keyed v2", "pressed Pressed v2",
                                                  "fresh Fresh " + std::to_string(frame)}));
    EXPECT_EQ(hear_all(),
              (std::vector<std::string>{"keyed pagedown v2", "root pagedown" + last, "keyed page v2",
                                        "root page" + last, "keyed x v2", "root x" + last, "keyed click v2",
                                        "pressed click v2", "fresh click" + last}));
}

// A kept row let go takes what its prepaint left with it, at once and once: nothing of it is listed, heard
// or called back in the frames after, and the rows kept after it (whose records take the room its record
// had) are listed, heard and called back as their own, frame after frame.
TEST(Kept, ARowLetGoLeavesNothingBehindAndTheRowsKeptAfterItAreHeardAsTheirOwn) {
    tolvane_board::testing::gui_app();
    FakeClock clock;
    App app{clock, 2};
    std::vector<std::string> log;
    std::map<int, int> gone;  // row -> times what its handlers held was let go
    struct Held {
        int row;
        std::map<int, int>* gone;
        Held(int r, std::map<int, int>* g) : row(r), gone(g) {}
        ~Held() { ++(*gone)[row]; }
    };
    auto make_row = [&](int n) {
        auto held = std::make_shared<Held>(n, &gone);
        const std::string name = std::to_string(n);
        return std::make_shared<Div>(
            div()
                .id("row", static_cast<std::size_t>(n))
                .label("Row " + name)
                .height(px(30))
                .cursor(Cursor::PointingHand)
                .hover([](StyleRefinement& s) { s.background = Color::rgb(0x30343a); })
                .on_bounds([&log, name](Bounds b, Window&) {
                    log.push_back("bounds " + name + " " + std::to_string(static_cast<int>(b.origin.y)));
                })
                .on_mouse_move(
                    [&log, name, held](const MouseMoveEvent&, Window&) { log.push_back("move " + name); })
                .on_click([&log, name, held](const ClickEvent&, Window&) { log.push_back("click " + name); })
                // The frame's drop targets hold copies of its handler, and so does the record of a kept row.
                .on_drop<int>([&log, name, held](const int&, Window&) { log.push_back("drop " + name); })
                .child(text("Row " + name)));
    };
    std::vector<int> shown = {0, 1, 2, 3, 4, 5};
    std::map<int, std::shared_ptr<Div>> kept;
    Window window(app, WINDOW);
    window.set_root([&](Window&) -> AnyElement {
        auto column = div().flex_col().size_full();
        for (int n : shown) {
            auto& slot = kept[n];
            if (!slot) slot = make_row(n);
            std::move(column).child(Kept(slot));
        }
        return column;
    });
    auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            window.refresh();
            app.settle();
        }
    };
    auto listed = [&] {
        std::vector<std::string> out;
        for (const Pressable& p : window.pressables())
            out.push_back(p.global_id + " " + p.label.value_or("-") + " " +
                          std::to_string(static_cast<int>(p.bounds.origin.y)));
        return out;
    };
    auto heard = [&](Point at) {
        log.clear();
        window.mouse_move(at);
        window.mouse_down(at, MouseButton::Left);
        window.mouse_up(at, MouseButton::Left);
        std::erase_if(log, [](const std::string& line) { return line.starts_with("bounds"); });
        return log;
    };

    frames(3);
    ASSERT_GT(window.replayed(), 0u);
    // The first three rows go; three others take their places and are recorded in the records' room.
    shown = {10, 11, 12, 3, 4, 5};
    for (int n : {0, 1, 2}) kept.erase(n);
    frames(1);
    log.clear();
    frames(1);
    EXPECT_EQ(gone, (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(log, (std::vector<std::string>{"bounds 10 0", "bounds 11 30", "bounds 12 60", "bounds 3 90",
                                             "bounds 4 120", "bounds 5 150"}));
    frames(4);
    ASSERT_GT(window.replayed(), 0u);
    EXPECT_EQ(listed(), (std::vector<std::string>{"row-10 Row 10 0", "row-11 Row 11 30", "row-12 Row 12 60",
                                                  "row-3 Row 3 90", "row-4 Row 4 120", "row-5 Row 5 150"}));
    EXPECT_EQ(heard({10, 40}), (std::vector<std::string>{"move 11", "click 11"}));
    EXPECT_EQ(heard({10, 100}), (std::vector<std::string>{"move 3", "click 3"}));

    // All of them go: nothing is listed or heard, and each row's handlers were let go once.
    shown.clear();
    kept.clear();
    frames(2);
    EXPECT_EQ(gone, (std::map<int, int>{
                        {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {10, 1}, {11, 1}, {12, 1}}));
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(heard({10, 40}).empty());
    EXPECT_EQ(window.pointer_listeners(), 0u);
}

// State kept under a box's path goes with the box: a box that comes after it, in its place and under
// another path, starts with none of it (a press on the box that went is no press on the one that came).
TEST(Kept, AStateLetGoIsNotFoundByTheBoxThatComesAfterIt) {
    tolvane_board::testing::gui_app();
    FakeClock clock;
    App app{clock, 2};
    std::vector<std::string> log;
    std::string shown = "first";
    Window window(app, WINDOW);
    window.set_root([&](Window&) -> AnyElement {
        auto root = div().size_full();
        if (shown.empty()) return root;
        return std::move(root).child(div()
                                         .id(shown)
                                         .size(px(60))
                                         .on_hover([&log, name = shown](bool on, Window&) {
                                             log.push_back(name + (on ? " in" : " out"));
                                         })
                                         .on_click([&log, name = shown](const ClickEvent&, Window&) {
                                             log.push_back(name + " click");
                                         }));
    });
    auto frame = [&] {
        window.refresh();
        app.settle();
    };
    frame();
    window.mouse_move({20, 20});
    window.mouse_down({20, 20}, MouseButton::Left);
    // A frame without it lets its state go; the box after it comes under the pressed, resting pointer.
    for (const char* next : {"", "second"}) {
        shown = next;
        frame();
    }
    window.mouse_up({20, 20}, MouseButton::Left);
    frame();
    // The second box hears the pointer that rests on it as it comes, and is pressed only once pressed.
    EXPECT_EQ(log, (std::vector<std::string>{"first in", "second in"}));
    log.clear();
    window.mouse_down({20, 20}, MouseButton::Left);
    window.mouse_up({20, 20}, MouseButton::Left);
    EXPECT_EQ(log, (std::vector<std::string>{"second click"}));
}

namespace {

// What the column below shows: which rows in which order, each of a version, the text size around them and
// the column's id.
struct Shown {
    std::vector<std::size_t> rows;
    std::map<std::size_t, int> versions;
    float text_size = 13;
    std::string column = "steps";
};

// A row of wrapping words, boxes nested a few deep and words that take clicks: what a long view's row is
// made of.
Div step_row(std::size_t i, int version) {
    const std::string words = "Step " + std::to_string(i) + " of version " + std::to_string(version) +
                              (i % 3 == 0 ? ", which says at some length what it is about and why" : "");
    return div()
        .id("step", i)
        .flex_col()
        .gap(px(4))
        .padding(px(6))
        .bg(Color::rgb(0x202226))
        .child(div()
                   .flex_row()
                   .items_start()
                   .gap(px(6))
                   .child(div().flex_shrink_0().size(px(10)).rounded(5).bg(Color::rgb(0x74ade8)))
                   .child(div().flex_1().child(text(words))))
        .child(div().flex_row().gap(px(4)).child(
            interactive_text(ElementId("mark", i), text("marked words " + std::to_string(i)))
                .on_click({{0, 6}}, [](std::size_t, Window&) {})));
}

// One window showing `Shown` with its rows kept (each the same element while its version stays), its kept
// elements adding their nodes again in one piece or not.
struct Steps {
    const Shown& shown;
    std::map<std::size_t, std::pair<int, std::shared_ptr<Element>>> kept;
    ScrollHandle scroll;
    Window window;

    Steps(App& app, const Shown& s, bool again) : shown(s), window(app, WINDOW) {
        window.set_kept_layouts(again);
        window.set_root([this](Window&) -> AnyElement {
            auto column = div()
                              .id(ElementId(shown.column))
                              .flex_col()
                              .gap(px(4))
                              .size_full()
                              .overflow_y_scroll()
                              .track_scroll(scroll)
                              .text_color(Color::rgb(0xdcdad3))
                              .text_size(shown.text_size);
            for (std::size_t i : shown.rows) {
                const int version = shown.versions.contains(i) ? shown.versions.at(i) : 0;
                auto& slot = kept[i];
                if (!slot.second || slot.first != version)
                    slot = {version, std::make_shared<Div>(step_row(i, version))};
                std::move(column).child(Kept(slot.second));
            }
            return div().size_full().bg(Color::rgb(0x181a1e)).child(std::move(column));
        });
    }
};

}  // namespace

// Kept rows that add last frame's nodes again in one piece, or their own copy of them when they come back
// after frames without them, are laid out, placed, painted and pressed as rows laid out whole; whatever they
// inherit or are restyled by since lays them out whole again.
TEST(Kept, KeptRowsAddedAgainInOnePieceAreLaidOutAsRowsLaidOutWhole) {
    tolvane_board::testing::gui_app();
    FakeClock clock;
    App app{clock, 2};
    Shown shown;
    for (std::size_t i = 0; i < 12; ++i) shown.rows.push_back(i);
    Steps again(app, shown, true), whole(app, shown, false);

    struct Step {
        const char* what;
        std::function<void()> act;
        bool relays;  // whether kept rows are expected to add their nodes again
        // Where told: how many of the rows shown are laid out whole, the others all adding their nodes again.
        std::optional<std::size_t> laid_whole = std::nullopt;
    };
    // Shown again where it stood among the rows, before the first row after it.
    auto put_back = [&](std::size_t row) {
        shown.rows.insert(std::ranges::find_if(shown.rows, [&](std::size_t r) { return r > row && r < 20; }),
                          row);
    };
    auto each = [&](const std::function<void(Steps&)>& act) {
        return [&, act] {
            for (Steps* s : {&again, &whole}) act(*s);
        };
    };
    auto refresh = each([](Steps& s) { s.window.refresh(); });
    const std::vector<Step> steps = {
        {"the first frame", refresh, false},
        {"the same again, now kept with its record", refresh, false},
        {"and again", refresh, true},
        {"scrolled", each([](Steps& s) {
             s.scroll.set_offset({0, 70});
         }),
         true},
        {"narrowed, so that words wrap otherwise", each([](Steps& s) {
             s.window.resize({180, 300});
         }),
         true},
        {"a row built again",
         [&] {
             shown.versions[4] = 1;
             refresh();
         },
         true},
        {"a row shown before the others",
         [&] {
             shown.rows.insert(shown.rows.begin(), 20);
             refresh();
         },
         true},
        {"rows taken out between others",
         [&] {
             std::erase(shown.rows, 2);
             std::erase(shown.rows, 5);
             refresh();
         },
         true},
        {"and kept without them", refresh, true, 0},
        {"the rows taken out shown again, frames after they were last",
         [&] {
             put_back(2);
             put_back(5);
             refresh();
         },
         true, 0},
        {"the rows' text size changed around them",
         [&] {
             shown.text_size = 15;
             refresh();
         },
         false},
        {"and kept", refresh, true, 0},
        {"a row taken out",
         [&] {
             std::erase(shown.rows, 3);
             refresh();
         },
         true, 0},
        {"the text size changed back without it",
         [&] {
             shown.text_size = 13;
             refresh();
         },
         false},
        {"and kept so", refresh, true, 0},
        {"the row shown again, in the text size it was not laid out in",
         [&] {
             put_back(3);
             refresh();
         },
         true, 1},
        {"another taken out",
         [&] {
             std::erase(shown.rows, 7);
             refresh();
         },
         true, 0},
        {"narrowed without it", each([](Steps& s) {
             s.window.resize({200, 300});
         }),
         true, 0},
        {"that row shown again, in room it was not laid out in",
         [&] {
             put_back(7);
             refresh();
         },
         true, 0},
        {"a kept row restyled in place", each([](Steps& s) {
             static_cast<Div&>(*s.kept.at(6).second).style().padding = Edges<Length>::all(px(12));
             s.window.refresh();
         }),
         false},
        {"and kept so", refresh, true},
        {"the column's id changed",
         [&] {
             shown.column = "plan";
             refresh();
         },
         false},
        {"widened again", each([](Steps& s) { s.window.resize(WINDOW); }), true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        app.settle();
        auto paint = [](Steps& s) {
            return render_to_image(s.window.size(), 1, [&](Painter& p) { s.window.paint(p); });
        };
        // Compared as painted once both windows painted them, as above.
        paint(again);
        paint(whole);
        const RenderedFrame a = paint(again), b = paint(whole);
        EXPECT_EQ(tolvane_board::testing::differing_pixels(a, b), 0);
        ASSERT_EQ(again.window.pressables().size(), whole.window.pressables().size());
        for (std::size_t k = 0; k < again.window.pressables().size(); ++k)
            EXPECT_EQ(again.window.pressables()[k].bounds, whole.window.pressables()[k].bounds);
        for (std::size_t i : shown.rows) {
            const std::string row = shown.column + "/step-" + std::to_string(i);
            for (const std::string& id : {row, row + "/mark-" + std::to_string(i)})
                EXPECT_EQ(again.window.bounds_of(id).value_or(Bounds{}),
                          whole.window.bounds_of(id).value_or(Bounds{}))
                    << id;
        }
        EXPECT_EQ(again.scroll.max_offset(), whole.scroll.max_offset());
        if (step.laid_whole) {
            EXPECT_EQ(again.window.relaid(), shown.rows.size() - *step.laid_whole);
        } else if (step.relays) {
            EXPECT_GT(again.window.relaid(), 0u);
        } else {
            EXPECT_EQ(again.window.relaid(), 0u);
        }
        EXPECT_EQ(whole.window.relaid(), 0u);
    }
}

}  // namespace tolvane_board::ui
