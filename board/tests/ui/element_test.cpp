#include "ui/element.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "window_fixture.hpp"

namespace tolvane_board::ui {
namespace {

using testing::WindowTest;

TEST(ElementId, NameOrNameAndIndex) {
    EXPECT_EQ(ElementId("toolbar").text(), "toolbar");
    EXPECT_EQ(ElementId("row", 12).text(), "row-12");
    for (const ElementId& id : {ElementId("row", 0), ElementId("row", 9), ElementId("row", 10),
                                ElementId("r", SIZE_MAX), ElementId(""), ElementId("", 3)}) {
        std::string appended = "above/";
        id.append_to(appended);
        EXPECT_EQ(appended, "above/" + id.text());
    }
    EXPECT_EQ(ElementId("r", SIZE_MAX).text(), "r-" + std::to_string(SIZE_MAX));
}

TEST_F(WindowTest, AnIdsPathIsExactAfterLongerPathsAtTheSameDepth) {
    // Deep, long paths first, then shorter ones at the same depths, in one frame and in the next.
    bool long_first = true;
    show([&](Window&) {
        const std::string long_name = "a-name-far-longer-than-any-short-string";
        auto branch = [&](std::string name, std::size_t index) {
            return div().id(name, index).child(div().id(name + "-inner", index * 1000).size(px(4)));
        };
        Div root = long_first
                       ? div().id("root").size_full().child(branch(long_name, 123456)).child(branch("s", 1))
                       : div().id("root").size_full().child(branch("s", 1)).child(branch(long_name, 7));
        return std::move(root).child(div().id("t").size(px(4)));
    });
    auto paths = [&] {
        std::vector<std::string> out;
        for (const char* id : {"s-inner-1000", "s-1", "t"}) {
            Element* e = window.find(id);
            out.push_back(e ? e->global_id() : "(none)");
        }
        return out;
    };
    const std::vector<std::string> want{"root/s-1/s-inner-1000", "root/s-1", "root/t"};
    EXPECT_EQ(paths(), want);
    ASSERT_TRUE(window.find("a-name-far-longer-than-any-short-string-inner-123456000"));
    EXPECT_EQ(window.find("a-name-far-longer-than-any-short-string-inner-123456000")->global_id(),
              "root/a-name-far-longer-than-any-short-string-123456/"
              "a-name-far-longer-than-any-short-string-inner-123456000");

    long_first = false;
    window.refresh();
    app.settle();
    EXPECT_EQ(paths(), want);
    ASSERT_TRUE(window.find("a-name-far-longer-than-any-short-string-inner-7000"));
    EXPECT_EQ(
        window.find("a-name-far-longer-than-any-short-string-inner-7000")->global_id(),
        "root/a-name-far-longer-than-any-short-string-7/a-name-far-longer-than-any-short-string-inner-7000");
}

// Paths are set again in every frame's layout, in strings the last frame's elements let go: frame after
// frame, with the boxes in another order and of other lengths each time, each box's path is its own.
TEST_F(WindowTest, EachFramesPathsAreTheirOwnWhateverTheLastFrameLeft) {
    int frame = 0;
    auto name = [](int i) { return std::string(static_cast<std::size_t>(5 + (i * 7) % 40), 'a' + i % 26); };
    show([&](Window&) {
        Div root = div().id("a-root-with-a-name-longer-than-a-short-string").size_full();
        for (int k = 0; k < 12; ++k) {
            const int i = (k * 5 + frame * 3) % 12;
            root = std::move(root).child(
                div().id(name(i), static_cast<std::size_t>(i)).child(div().id("inner", i).size(px(2))));
        }
        return root;
    });
    for (frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        window.refresh();
        app.settle();
        for (int i = 0; i < 12; ++i) {
            const std::string own = name(i) + "-" + std::to_string(i);
            Element* box = window.find(own);
            ASSERT_TRUE(box);
            EXPECT_EQ(box->global_id(), "a-root-with-a-name-longer-than-a-short-string/" + own);
            Element* inner = window.find("inner-" + std::to_string(i));
            ASSERT_TRUE(inner);
            EXPECT_EQ(inner->global_id(),
                      "a-root-with-a-name-longer-than-a-short-string/" + own + "/inner-" + std::to_string(i));
        }
    }
}

TEST_F(WindowTest, IdsNestUnderTheirAncestorsAndStateFollowsThem) {
    show([&](Window&) {
        return div().id("board").size_full().child(
            div().id("column", 2).child(div().id("card", 5).size(px(10))));
    });
    EXPECT_TRUE(window.bounds_of("board/column-2/card-5"));
    EXPECT_TRUE(window.bounds_of("card-5")) << "an element is also found by its own id";
    EXPECT_EQ(window.find("card-5")->global_id(), "board/column-2/card-5");
}

TEST_F(WindowTest, ABoxAssignedFromItsOwnStyledSelfKeepsItsChildren) {
    // `box = std::move(box).bg(...)` is how a view styles a box under a condition: the box must keep its
    // id, its children and the style it had.
    show([&](Window&) {
        Div box = div().id("box").size(px(20)).child(div().id("inside").size(px(10)));
        box = std::move(box).bg(Color::rgb(0x102030));
        box = std::move(box).child(div().id("second").size(px(5)));
        return div().id("root").size_full().child(std::move(box));
    });
    ASSERT_TRUE(window.find("box"));
    EXPECT_EQ(window.bounds_of("box")->size, (Size{20, 20}));
    ASSERT_TRUE(window.find("inside")) << "the first child was lost";
    EXPECT_EQ(window.find("inside")->global_id(), "root/box/inside");
    EXPECT_TRUE(window.find("second"));
}

// A path names the last element laid out under it, a bare id the first element of that own id; a path
// names its element even where it is also another's own id.
TEST_F(WindowTest, APathNamesTheLastUnderItAndABareIdTheFirst) {
    // Enough boxes besides that their ids meet in the index.
    constexpr std::size_t MANY = 3000;
    auto many = [] {
        std::vector<AnyElement> boxes;
        for (std::size_t i = 0; i < MANY; ++i) boxes.push_back(div().id("n", i).size(px(1)));
        return boxes;
    };
    show([&](Window&) {
        return div()
            .id("r")
            .size_full()
            .child(div().id("a").child(div().id("x").size(px(1))))
            .child(div().id("b").child(div().id("x").size(px(2))))
            .child(div().id("dup").size(px(3)))
            .child(div().id("dup").size(px(4)))
            .child(div().id("q").child(div().id("r").size(px(5))))
            .child(div().id("m").flex_col().children(many()));
    });
    struct Case {
        const char* id;
        float width;  // of the box it names; 0: the root
    };
    for (const Case& c : {Case{"x", 1}, Case{"r/a/x", 1}, Case{"r/b/x", 2}, Case{"dup", 3}, Case{"r/dup", 4},
                          Case{"r/q/r", 5}, Case{"r", 0}}) {
        SCOPED_TRACE(c.id);
        Element* e = window.find(c.id);
        ASSERT_TRUE(e);
        if (c.width == 0)
            EXPECT_EQ(e->global_id(), "r");
        else
            EXPECT_EQ(e->bounds().size.width, c.width);
    }
    EXPECT_FALSE(window.find("r/x"));
    EXPECT_FALSE(window.find("y"));
    for (std::size_t i = 0; i < MANY; ++i) {
        const std::string own = "n-" + std::to_string(i);
        Element* by_own = window.find(own);
        ASSERT_TRUE(by_own) << own;
        EXPECT_EQ(by_own->global_id(), "r/m/" + own);
        EXPECT_EQ(window.find("r/m/" + own), by_own);
    }
}

// The entries of thousands of states let go in one frame are freed over the frames after it, down to the
// spare room; a state asked for meanwhile, under a path let go or kept, is its own.
TEST_F(WindowTest, StatesLetGoTogetherAreFreedOverFramesAndComeBackAfresh) {
    struct Mark {
        int value = 0;
    };
    int shown = 5000;
    int frames = 0;
    bool fresh = true;  // every state let go came back unset
    show([&](Window& w) {
        ++frames;
        ++w.element_state<Mark>("kept")->value;
        for (int i = 0; i < shown; ++i) {
            auto mark = w.element_state<Mark>("box/" + std::to_string(i));
            if (mark->value != 0 && mark->value != frames - 1) fresh = false;
            mark->value = frames;
        }
        return div().size_full();
    });
    auto frame = [&] {
        window.refresh();
        app.settle();
    };
    shown = 0;
    frame();
    const std::size_t after_let_go = window.spare_states();
    EXPECT_GT(after_let_go, 1024u);
    frame();
    EXPECT_LT(window.spare_states(), after_let_go) << "freed over the frames after";
    for (int i = 0; i < 40; ++i) frame();
    EXPECT_EQ(window.spare_states(), 1024u);

    // Let go again, and shown again while the entries wait.
    shown = 5000;
    frame();
    shown = 0;
    frame();
    shown = 3000;
    frame();
    frame();
    EXPECT_TRUE(fresh);
    EXPECT_EQ(window.element_state<Mark>("kept")->value, frames);
}

struct Counter {
    int value = 0;
    int renders = 0;
    AnyElement render(Window&, Context<Counter>&) {
        ++renders;
        return div().id("root").size_full().child(text("count " + std::to_string(value)));
    }
};

TEST_F(WindowTest, TenNotificationsInOneTurnDrawOneFrame) {
    Entity<Counter> counter = app.make<Counter>();
    window.set_root(counter);
    app.settle();
    const std::size_t before = window.frames_drawn();
    for (int i = 0; i < 10; ++i) {
        counter.update([](Counter& c, Context<Counter>& cx) {
            ++c.value;
            cx.notify();
        });
    }
    app.settle();
    EXPECT_EQ(window.frames_drawn(), before + 1);
    EXPECT_EQ(counter.read().renders, 2);

    // An entity the render never read does not redraw the window.
    Entity<Counter> elsewhere = app.make<Counter>();
    elsewhere.update([](Counter&, Context<Counter>& cx) { cx.notify(); });
    app.settle();
    EXPECT_EQ(window.frames_drawn(), before + 1);
}

struct Inner {
    std::string label = "first";
    AnyElement render(Window&, Context<Inner>&) { return div().id("inner").child(text(label)); }
};
struct Outer {
    Entity<Inner> inner;
    AnyElement render(Window&, Context<Outer>&) { return div().id("outer").size_full().child(view(inner)); }
};

TEST_F(WindowTest, AnEmbeddedViewRedrawsTheWindowWhenItNotifies) {
    Entity<Inner> inner = app.make<Inner>();
    Entity<Outer> outer = app.make<Outer>(Outer{inner});
    window.set_root(outer);
    app.settle();
    const std::size_t before = window.frames_drawn();
    inner.update([](Inner& i, Context<Inner>& cx) {
        i.label = "second";
        cx.notify();
    });
    app.settle();
    EXPECT_EQ(window.frames_drawn(), before + 1);
    EXPECT_TRUE(window.bounds_of("outer/inner"));
}

TEST_F(WindowTest, BoundsCallbackReportsWhereTheBoxLanded) {
    std::vector<Bounds> reported;
    show([&](Window&) {
        return div().size_full().padding(px(10)).child(
            div().id("panel").width(px(120)).height(px(40)).on_bounds(
                [&](Bounds b, Window&) { reported.push_back(b); }));
    });
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], (Bounds{{10, 10}, {120, 40}}));
}

TEST_F(WindowTest, CanvasPrepaintsAndPaintsAtItsBounds) {
    std::optional<Bounds> prepainted;
    show([&](Window&) {
        return div().size_full().items_center().justify_center().child(
            canvas<Color>(
                [&](Bounds b, Window&) {
                    prepainted = b;
                    return Color::rgb(0xff0000);
                },
                [](Bounds b, Color& c, Window&, Painter& p) { p.fill(b, c); })
                .size(px(20)));
    });
    ASSERT_TRUE(prepainted);
    EXPECT_EQ(*prepainted, (Bounds{{190, 140}, {20, 20}}));
    RenderedFrame f = frame();
    EXPECT_EQ(f.at(200, 150), Color::rgb(0xff0000));
    EXPECT_EQ(f.at(180, 150), TRANSPARENT);
}

TEST_F(WindowTest, TextInheritsTheStyleOfItsBoxes) {
    show([&](Window&) {
        return div()
            .size_full()
            .items_start()
            .text_size(20)
            .text_color(Color::rgb(0x00ff00))
            .child(div().id("label").child(text("Inherited")));
    });
    auto* label = dynamic_cast<Div*>(window.find("label"));
    ASSERT_NE(label, nullptr);
    Bounds b = bounds("label");
    EXPECT_EQ(b.size.height, 25) << "20 px text at the default 1.25 line height";
}

// A struck-through or underlined box decorates styled text in it as it does plain text: each run that
// sets no decoration of its own takes the box's, and one that sets its own keeps it.
TEST_F(WindowTest, StyledTextTakesTheDecorationsOfItsBox) {
    constexpr Color INK = Color::rgb(0xffffff), LINE = Color::rgb(0xff0000), OWN = Color::rgb(0x0000ff);
    const TextDecoration own_line{.thickness = 2, .color = OWN, .wavy = false};
    struct Case {
        const char* name;
        bool struck_box;
        std::optional<TextDecoration> run_strikethrough;
        bool red, blue;  // which lines cross the text
    } cases[] = {
        {"plain box, plain runs", false, std::nullopt, false, false},
        {"struck box, plain runs", true, std::nullopt, true, false},
        {"struck box, a run struck its own way", true, own_line, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show([&](Window&) {
            auto box = div().id("summary").text_size(20).text_color(INK);
            if (c.struck_box) std::move(box).strikethrough(2, LINE);
            TextRun first{.len = 4, .color = INK}, second{.len = 5, .color = INK};
            if (c.run_strikethrough) first.strikethrough = second.strikethrough = *c.run_strikethrough;
            return div().size_full().items_start().child(
                std::move(box).child(styled_text("mmmm mmmm", {first, second})));
        });
        RenderedFrame f = frame();
        Bounds b = bounds("summary");
        bool red = false, blue = false;
        for (float x = b.origin.x; x < b.origin.x + b.size.width; x += 1)
            for (float y = b.origin.y; y < b.origin.y + b.size.height; y += 1) {
                red = red || f.at(x, y) == LINE;
                blue = blue || f.at(x, y) == OWN;
            }
        EXPECT_EQ(red, c.red);
        EXPECT_EQ(blue, c.blue);
    }
}

// Text made from a hashed text is kept by the text system as the same text and runs made plain are: the
// two share their paragraphs and layout, and show the same pixels. Runs that stop short of the text's end
// are stretched before they are hashed, and a box's decorations laid over the runs make other runs, which
// the hash worked out for the runs as given does not hold for.
TEST_F(WindowTest, HashedTextIsKeptAsTheSameTextMadePlain) {
    constexpr Color INK = Color::rgb(0xffffff), LINE = Color::rgb(0xff0000);
    const std::string words = "mmmm mmmm mm";
    struct Case {
        const char* name;
        std::vector<TextRun> runs;
        bool struck_box;
    } cases[] = {
        {"runs over the whole text", {{.len = 4, .color = INK}, {.len = 8, .color = LINE}}, false},
        {"runs that stop short", {{.len = 4, .color = INK}, {.len = 3, .color = LINE}}, false},
        {"a struck box", {{.len = 4, .color = INK}, {.len = 8, .color = LINE}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto two = [&](bool second_hashed) {
            return [&, second_hashed](Window&) {
                auto box = [&](const char* id, Text shown) {
                    auto d = div().id(id).width(px(60)).text_size(20).text_color(INK);
                    if (c.struck_box) std::move(d).strikethrough(2, LINE);
                    return std::move(d).child(std::move(shown));
                };
                return div()
                    .size_full()
                    .flex_col()
                    .items_start()
                    .child(box("plain", styled_text(words, c.runs)))
                    .child(box("other", second_hashed ? styled_text(HashedText(words, c.runs))
                                                      : styled_text(words, c.runs)));
            };
        };
        // Each in a window of its own, so that neither finds measures the other's layout kept.
        auto cached_after = [&](bool second_hashed) {
            text_system().clear_cache();
            Window fresh{app, window.size()};
            fresh.set_root(two(second_hashed));
            app.settle();
            return text_system().cached();
        };
        const std::size_t both_plain = cached_after(false);
        EXPECT_EQ(cached_after(true), both_plain) << "the hashed text found what the plain one keeps";
        show(two(true));
        RenderedFrame f = frame();
        const Bounds plain = bounds("plain"), other = bounds("other");
        ASSERT_EQ(plain.size, other.size);
        for (float x = 0; x < plain.size.width; x += 1)
            for (float y = 0; y < plain.size.height; y += 1)
                ASSERT_EQ(f.at(plain.origin.x + x, plain.origin.y + y),
                          f.at(other.origin.x + x, other.origin.y + y))
                    << x << "," << y;
    }
}

// Boxes that refine nothing pass on the style around them; each refinement ends with its box, however plain
// and refining boxes nest.
TEST_F(WindowTest, EachTextTakesTheStyleOfTheBoxesAroundIt) {
    show([&](Window&) {
        return div()
            .size_full()
            .flex_col()
            .items_start()
            .text_size(20)
            .child(div().child(div()
                                   .items_start()
                                   .text_size(8)
                                   .child(div().child(div().id("small").child(text("a"))))
                                   .child(div().id("still-small").child(text("b")))))
            .child(div().id("after-small").child(text("c")))
            .child(div()
                       .items_start()
                       .child(div().child(div().id("big").text_size(40).child(text("d"))))
                       .child(div().id("back").child(text("e"))))
            .child(div().id("root").child(text("f")));
    });
    struct Case {
        const char* box;
        float height;  // its text's line height: 1.25 times the size in force
    };
    for (const Case& c : {Case{"small", 10}, Case{"still-small", 10}, Case{"after-small", 25},
                          Case{"big", 50}, Case{"back", 25}, Case{"root", 25}})
        EXPECT_EQ(bounds(c.box).size.height, c.height) << c.box;
}

TEST_F(WindowTest, TruncatedTextNarrowsWithItsBoxAndWrappingTextGrowsTaller) {
    const std::string long_text = "a long line of words that cannot fit in the narrow box";
    show([&](Window&) {
        return div()
            .width(px(120))
            .flex_col()
            .child(div().id("cut").truncate().child(text(long_text)))
            .child(div().id("wrapped").child(text(long_text)));
    });
    EXPECT_EQ(bounds("cut").size.width, 120);
    EXPECT_EQ(bounds("cut").size.height, 17.5f) << "one line";
    EXPECT_GT(bounds("wrapped").size.height, 2 * 17.5f);
    EXPECT_LE(bounds("wrapped").size.width, 120);
}

// A frame built the same as the last is laid out from what the last measured; a change to a text, its
// style or its room is measured again, and lands where a window showing it from the start puts it.
TEST_F(WindowTest, TextIsMeasuredAgainOnlyWhenItOrItsRoomChanges) {
    struct Shown {
        std::string words = "Backlog Planning";
        float size = 13;
        int weight = WEIGHT_REGULAR;
        bool nowrap = false;
        float room = 120;
    };
    auto render = [](const Shown& s) {
        return [s](Window&) -> AnyElement {
            return div().size_full().items_start().child(
                div()
                    .width(px(s.room))
                    .items_start()
                    .child(div()
                               .id("t")
                               .text_size(s.size)
                               .font_weight(s.weight)
                               .when(s.nowrap, [](Div&& d) { d.whitespace_nowrap(); })
                               .child(text(s.words))));
        };
    };
    struct Case {
        const char* what;
        Shown next;
    };
    const Case cases[] = {
        {"other words", {.words = "Planning"}},
        {"a larger size", {.size = 16}},
        {"bold", {.weight = WEIGHT_BOLD}},
        {"kept to one line", {.words = "Backlog Planning Building", .nowrap = true}},
        {"less room", {.room = 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        show(render(Shown{}));
        window.refresh();
        app.settle();
        EXPECT_EQ(window.layout_tree().measure_calls(), 0u) << "the same frame again measures nothing";
        const Bounds before = bounds("t");

        window.set_root(render(c.next));
        app.settle();
        EXPECT_GT(window.layout_tree().measure_calls(), 0u);
        Window fresh{app, window.size()};
        fresh.set_root(render(c.next));
        app.settle();
        ASSERT_TRUE(fresh.bounds_of("t").has_value());
        EXPECT_EQ(bounds("t"), *fresh.bounds_of("t"));
        EXPECT_NE(bounds("t"), before);
    }
}

TEST_F(WindowTest, ImageFromAPathLoadsOffTheUiThreadAndStaysCachedUntilReleased) {
    tolvane::testing::TempDir dir;
    const auto path = dir.path() / "avatar.png";
    QImage pixels(8, 4, QImage::Format_ARGB32);
    pixels.fill(QColor(255, 0, 0));
    ASSERT_TRUE(pixels.save(QString::fromStdString(path.string())));

    show([&](Window&) { return div().size_full().items_start().child(div().id("holder").child(img(path))); });
    // The first frame asked for it; the load's end asked for another frame, which shows it.
    EXPECT_GE(window.frames_drawn(), 2u);
    EXPECT_EQ(bounds("holder").size, (Size{8, 4})) << "the box takes the image's own size";
    EXPECT_EQ(window.images().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Image>(window.images().get(path)));

    window.images().release(path);
    EXPECT_EQ(window.images().size(), 0u);
    const auto& missing = window.images().get(dir.path() / "missing.png");
    EXPECT_TRUE(std::holds_alternative<ImageCache::Loading>(missing));
    app.settle();
    EXPECT_TRUE(std::holds_alternative<ImageError>(window.images().get(dir.path() / "missing.png")));
}

TEST_F(WindowTest, APictureDrawnSmallKeepsASmallPicturesPixels) {
    tolvane::testing::TempDir dir;
    const auto path = dir.path() / "shot.png";
    QImage pixels(800, 500, QImage::Format_ARGB32);
    pixels.fill(QColor(0, 0, 255));
    ASSERT_TRUE(pixels.save(QString::fromStdString(path.string())));

    show([&](Window&) {
        return div().size_full().items_start().child(div().id("tile").width(px(88)).height(px(56)).child(
            img(path).fit(ObjectFit::Cover).drawn_at({88, 56}).size_full()));
    });
    const auto* shown = std::get_if<Image>(&window.images().get(path, Size{88, 56}));
    ASSERT_NE(shown, nullptr);
    // Covering 88 × 56 keeps the picture's proportions: 90 × 56.
    EXPECT_EQ(shown->size(), (Size{90, 56}));
    EXPECT_EQ(window.images().bytes(), std::size_t{90} * 56 * 4);
    RenderedFrame f = frame();
    EXPECT_EQ(f.at(44, 28), Color::rgb(0x0000ff));
}

// A picture drawn in a box of its own shape comes decoded to the whole pixels it is painted at, contained or
// covering alike, so no frame resamples it; in a box of another shape, to the least that covers the box.
TEST_F(WindowTest, APictureDrawnSmallComesAtTheSizeItIsPaintedAt) {
    struct Case {
        Size picture, box;
        ObjectFit fit;
        Size decoded;
    };
    for (const Case& c : {
             Case{{1440, 900}, {290, 181.25f}, ObjectFit::Contain, {290, 181}},
             Case{{1440, 900}, {290, 181.25f}, ObjectFit::Cover, {290, 181}},
             Case{{800, 500}, {88, 56}, ObjectFit::Cover, {90, 56}},
             Case{{800, 500}, {88, 56}, ObjectFit::Contain, {90, 56}},
             Case{{150, 100}, {300, 200}, ObjectFit::Contain, {150, 100}},
         }) {
        SCOPED_TRACE(::testing::Message() << c.picture.width << "x" << c.picture.height << " in "
                                          << c.box.width << "x" << c.box.height);
        tolvane::testing::TempDir dir;
        const auto path = dir.path() / "shot.png";
        // Red on the left half, blue on the right.
        QImage pixels(static_cast<int>(c.picture.width), static_cast<int>(c.picture.height),
                      QImage::Format_ARGB32);
        pixels.fill(QColor(0, 0, 255));
        for (int y = 0; y < pixels.height(); ++y)
            for (int x = 0; x < pixels.width() / 2; ++x) pixels.setPixel(x, y, qRgb(255, 0, 0));
        ASSERT_TRUE(pixels.save(QString::fromStdString(path.string())));

        show([&](Window&) {
            return div().size_full().items_start().child(
                div()
                    .width(px(c.box.width))
                    .height(px(c.box.height))
                    .child(img(path).fit(c.fit).drawn_at(c.box).size_full()));
        });
        const auto* shown = std::get_if<Image>(&window.images().get(path, c.box));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->size(), c.decoded);
        RenderedFrame f = frame();
        const Bounds drawn = fit_image(c.decoded, {{0, 0}, c.box}, c.fit);
        const float middle = drawn.top() + drawn.size.height / 2;
        EXPECT_EQ(f.at(drawn.left() + drawn.size.width / 4, middle), Color::rgb(0xff0000));
        EXPECT_EQ(f.at(drawn.left() + drawn.size.width * 3 / 4, middle), Color::rgb(0x0000ff));
    }
}

// A picture fitted into a pane is never drawn larger than the window: it is decoded to cover the window
// (its sides rounded up to steps), not at its own size, and shows the same.
TEST_F(WindowTest, APictureWithinTheWindowKeepsNoMorePixelsThanTheWindowShows) {
    tolvane::testing::TempDir dir;
    const auto path = dir.path() / "page.png";
    QImage pixels(4000, 1000, QImage::Format_ARGB32);
    pixels.fill(QColor(0, 128, 0));
    ASSERT_TRUE(pixels.save(QString::fromStdString(path.string())));

    show([&](Window&) {
        return div().size_full().child(img(path).fit(ObjectFit::Contain).within_window().size_full());
    });
    const Size window_size = window.size();
    const Size cover{std::ceil(window_size.width / Img::WINDOW_STEP) * Img::WINDOW_STEP,
                     std::ceil(window_size.height / Img::WINDOW_STEP) * Img::WINDOW_STEP};
    const auto* shown = std::get_if<Image>(&window.images().get(path, cover));
    ASSERT_NE(shown, nullptr);
    EXPECT_LT(shown->width(), 4000);
    EXPECT_GE(shown->size().width, cover.width);
    EXPECT_GE(shown->size().height, cover.height);
    EXPECT_EQ(window.images().size(), 1u) << "decoded once, at that size";
    RenderedFrame f = frame();
    EXPECT_EQ(f.at(window_size.width / 2, window_size.height / 2), Color::rgb(0x008000));
}

TEST_F(WindowTest, PicturesNoFrameDrawsAreLetGoPastTheBudget) {
    tolvane::testing::TempDir dir;
    // Five pictures of 16 MiB each: 80 MiB, more than what undrawn pictures may keep.
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 5; ++i) {
        paths.push_back(dir.path() / ("shot-" + std::to_string(i) + ".png"));
        QImage pixels(2048, 2048, QImage::Format_ARGB32);
        pixels.fill(QColor(i * 40, 0, 0));
        ASSERT_TRUE(pixels.save(QString::fromStdString(paths.back().string())));
    }
    std::size_t showing = paths.size();
    show([&](Window&) {
        auto column = div().size_full().flex_col();
        for (std::size_t i = 0; i < showing; ++i)
            std::move(column).child(img(paths[i]).width(px(20)).height(px(20)));
        return column;
    });
    const std::size_t each = std::size_t{2048} * 2048 * 4;
    EXPECT_EQ(window.images().bytes(), 5 * each) << "what a frame draws stays, whatever it costs";

    // The viewer closes: the next frame draws none of them.
    showing = 0;
    window.refresh();
    app.settle();
    EXPECT_LE(window.images().bytes(), ImageCache::IDLE_BUDGET);
    EXPECT_GT(window.images().bytes(), 0u) << "a picture drawn a moment ago is still at hand";
    // The ones drawn last are what stays.
    showing = 5;
    window.refresh();
    app.settle();
    EXPECT_EQ(window.images().bytes(), 5 * each);
}

TEST_F(WindowTest, ARefusedPictureShowsWhyInItsPlace) {
    tolvane::testing::TempDir dir;
    const auto pipe = dir.path() / "shot.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    window.keep_painted_texts(true);
    show([&](Window&) {
        return div().size_full().child(div().id("box").size_full().child(img(pipe).size_full()));
    });
    frame();
    std::vector<std::string> texts;
    for (const auto& t : window.painted_texts()) texts.push_back(t.text);
    // The place says which picture: the sentence says why, never where the file is kept.
    std::string all;
    for (const auto& t : texts) all += t + " ";
    EXPECT_NE(all.find("the image can't be shown: it is not a regular file"), std::string::npos) << all;
    EXPECT_EQ(all.find(dir.path().string()), std::string::npos) << all;
    EXPECT_TRUE(std::holds_alternative<ImageError>(window.images().get(pipe)));
    EXPECT_EQ(std::get<ImageError>(window.images().get(pipe)).text(),
              "the image " + pipe.string() + " can't be shown: it is not a regular file");
}

TEST_F(WindowTest, ImageFromMemoryPaintsItsPixels) {
    std::vector<std::uint8_t> bgra(4 * 4 * 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = 255, bgra[i + 1] = 0, bgra[i + 2] = 0, bgra[i + 3] = 255;  // blue
    }
    auto image = Image::from_bgra(bgra, 4, 4);
    ASSERT_TRUE(image.has_value());
    show([&](Window&) { return div().size_full().child(img(*image).size(px(40)).fit(ObjectFit::Fill)); });
    RenderedFrame f = frame();
    EXPECT_EQ(f.at(20, 20), Color::rgb(0x0000ff));
}

// A text asked for its size in a room (the only item of a column that doesn't stretch it) takes the
// width and rows it takes as the only item of a row (which asks for its one-line width first): the room
// when it wraps there, its one-line width when it fits, its widest word when that passes the room. A
// text that surely wraps is never shaped on one line for it; one that comes within a pixel of its room is.
TEST_F(WindowTest, ATextInARoomTakesTheSizeItTakesInARow) {
    std::string prose;
    for (int i = 0; i < 12; ++i)
        prose += "Turn " + std::to_string(i) + ": looking at the code, then changing it. ";
    const std::string word(120, 'w');
    const float one_line = text_system().shape_line(prose, 12, {}).width();
    // Two long words of narrow letters: their pieces side by side fall short of their line by one space.
    const std::string two = std::string(300, 'i') + " " + std::string(300, 'l');
    const float two_line = text_system().shape_line(two, 12, {}).width();
    struct Case {
        std::string name, text;
        std::vector<float> rooms;
    };
    const Case cases[] = {
        {"short", "Edit a file", {40, 300, 900}},
        {"prose", prose, {120, 333.5f, 700, one_line - 0.5f, one_line, one_line + 0.5f, one_line + 2}},
        {"two long words", two, {two_line - 2, two_line - 0.5f, two_line, two_line + 0.5f, two_line + 5}},
        {"a word wider than the room", word + " and then some words after it", {200, 500, 2000}},
        {"paragraphs", prose + "\nshort\n\n" + prose.substr(0, 90), {150, 480, one_line + 2}},
        {"narrow letters", std::string(400, 'i') + " " + std::string(300, 'l'), {100, 900}},
    };
    for (const auto& c : cases) {
        for (float room : c.rooms) {
            SCOPED_TRACE(c.name + " in " + std::to_string(room));
            // Laid out and painted on its own each time, from nothing shaped, so neither way leans on
            // what the other shaped.
            auto size_in = [&](bool row) {
                text_system().clear_cache();
                window.keep_painted_texts(true);
                show([&](Window&) {
                    auto box = row ? div().flex_row() : div().flex_col().items_start();
                    return div().flex_col().items_start().text_size(12).child(
                        std::move(box).width(px(room)).flex_shrink_0().child(text(c.text)));
                });
                frame();
                const auto& painted = window.painted_texts();
                EXPECT_EQ(painted.size(), 1u);
                return painted.empty() ? Size{} : painted.front().bounds.size;
            };
            const Size in_room = size_in(false);
            EXPECT_EQ(in_room, size_in(true));
        }
    }
}

}  // namespace
}  // namespace tolvane_board::ui

namespace tolvane_board::ui {
namespace {

struct Caret {
    std::optional<Bounds> laid_out;
};

// An element of a view's own: it lays itself out, then writes what it got back into its entity, as a
// text input's elements do.
class CaretElement : public Element {
  public:
    explicit CaretElement(Entity<Caret> owner) : owner_(std::move(owner)) {}

  protected:
    LayoutId request_layout(Window& window) override {
        style_.width = px(2);
        style_.height = px(18);
        return window.layout_tree().add(style_);
    }
    void prepaint(Window& window, Bounds bounds) override {
        window.after_frame(
            [owner = owner_, bounds](Window&) { owner.update([&](Caret& c) { c.laid_out = bounds; }); });
    }
    void paint(Window& window) override {
        if (Painter* p = window.painter()) p->fill(bounds(), BLACK);
    }

  private:
    Entity<Caret> owner_;
    Style style_;
};

TEST_F(WindowTest, CustomElementLaysOutAndReportsBackToItsEntity) {
    Entity<Caret> caret = app.make<Caret>();
    show([&](Window&) { return div().size_full().padding(px(5)).child(CaretElement(caret)); });
    ASSERT_TRUE(caret.read().laid_out);
    EXPECT_EQ(*caret.read().laid_out, (Bounds{{5, 5}, {2, 18}}));
    RenderedFrame f = frame();
    EXPECT_EQ(f.at(6, 10), BLACK);
}

}  // namespace
}  // namespace tolvane_board::ui
