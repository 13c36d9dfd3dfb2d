/*
 * Drives a small demo window through TestDriver and checks what comes back: pixels, box bounds,
 * painted texts, focus and the state its handlers changed. The fixture builds a Demo and shows it;
 * a test then sends clicks, keys or text, whose handlers update the Demo through a weak entity,
 * and reads the result from the entity or from a rendered frame. The focus handles are created by
 * the first render, so tests may dereference them only once the window has been shown. Key
 * bindings are shared by the whole process, while the driver and the Demo are new for each test.
 */
#include "ui/test_driver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>

#include "gui_app.hpp"
#include "support/temp_dir.hpp"
#include "ui/element.hpp"
#include "ui/image.hpp"
#include "ui/text.hpp"

namespace tolvane_board::ui {
namespace {

constexpr Color WINDOW = Color::rgb(0x282c33);
constexpr Color BAR = Color::rgb(0x2f343e);
constexpr Color DIVIDER = Color::rgb(0x363c46);
constexpr Color BRIGHT = Color::rgb(0xdce0e5);
constexpr Color ACCENT = Color::rgb(0x74ade8);

// The actions carry no data: a key bound in bind_demo_keys finds its handler in Demo::render by
// the action's type.
struct TogglePalette : UnitAction<TogglePalette> {
    static constexpr std::string_view action_name = "demo::TogglePalette";
};
struct ClosePalette : UnitAction<ClosePalette> {
    static constexpr std::string_view action_name = "demo::ClosePalette";
};
struct MarkSeen : UnitAction<MarkSeen> {
    static constexpr std::string_view action_name = "demo::MarkSeen";
};

// A small window made only for these tests: a bar with a title, a button that counts its presses, two
// fields that take typed text, and a palette that cmd-k opens above everything.
struct Demo {
    // Goes up once per click event, so a double click adds two here and one to double_clicks.
    int presses = 0;
    int double_clicks = 0;
    // Not drawn by render, so its handler changes it without notify().
    int seen = 0;
    bool palette = false;
    // Index i here goes with field_focus[i] and with the element id "field", i.
    std::string fields[2];
    // Empty until the first render fills it.
    std::optional<FocusHandle> board_focus;
    std::optional<FocusHandle> field_focus[2];

    AnyElement render(Window& window, Context<Demo>& cx);
};

// What the focused field offers the input method: typing appends to the field.
class FieldInput : public InputHandler {
  public:
    // The handler holds the Demo weakly and picks its text by index, so `field` must be 0 or 1.
    FieldInput(WeakEntity<Demo> demo, int field) : demo_(std::move(demo)), field_(field) {}
    std::pair<std::string, Utf16Range> text_for_range(Utf16Range) override { return {{}, {}}; }
    Utf16Selection selected_range(bool) override { return {}; }
    std::optional<Utf16Range> marked_range() override { return std::nullopt; }
    void unmark_text() override {}
    // The range is ignored: text goes to the end, so "a" then "A" after "h" gives "haA". notify()
    // is needed for the field to show it.
    void replace_text_in_range(std::optional<Utf16Range>, std::string_view text) override {
        demo_.update([&](Demo& d, Context<Demo>& cx) {
            d.fields[field_] += text;
            cx.notify();
        });
    }
    // Text still being composed is dropped, which agrees with marked_range() reporting none.
    void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view,
                                        std::optional<Utf16Range>) override {}
    std::optional<Bounds> bounds_for_range(Utf16Range, const Bounds& element) override { return element; }
    std::optional<std::size_t> character_index_for_point(Point) override { return std::nullopt; }

  private:
    WeakEntity<Demo> demo_;
    int field_;
};

AnyElement Demo::render(Window& window, Context<Demo>& cx) {
    // The handles are made once and kept across renders. A new handle each time would not be the
    // one that holds the focus, and the border colour and the MarkSeen check would lose track of
    // it.
    if (!board_focus) {
        board_focus = window.focus_handle();
        // Only the two fields are tab stops, so tab goes from the second field back to the first
        // without stopping at the board.
        for (auto& f : field_focus) f = window.focus_handle().tab_stop();
    }
    auto weak = cx.weak();
    // Capturing by reference is fine for this lambda because it is called only within render. The
    // callbacks it leaves in the element run later, so they copy `handle`, `weak` and `i`.
    auto field = [&](int i) {
        FocusHandle handle = *field_focus[i];
        return div()
            .id(ElementId("field", static_cast<std::size_t>(i)))
            .key_context("TextInput")
            .track_focus(handle)
            .height(px(24))
            .width(px(160))
            .border(1)
            .border_color(handle.is_focused() ? ACCENT : DIVIDER)
            .on_mouse_down(MouseButton::Left, [handle](const MouseDownEvent&, Window& w) { w.focus(handle); })
            .child(text(fields[i]))
            .child(canvas<int>([](Bounds, Window&) { return 0; },
                               [weak, handle, i](Bounds bounds, int&, Window& w, Painter&) {
                                   // Registered while painting, under the field's own focus id, so
                                   // typed text is routed to the field that has the focus. The
                                   // canvas exists for this call alone; the 0 from its first
                                   // callback is unused.
                                   w.keyboard().register_input_handler(
                                       handle.id(), std::make_shared<FieldInput>(weak, i), bounds);
                               })
                       .size(px(1)));
    };
    Div root =
        div()
            .id("demo")
            .key_context("Demo")
            .track_focus(*board_focus)
            .size_full()
            .flex_col()
            .bg(WINDOW)
            .text_color(BRIGHT)
            .text_size(13)
            .on_action<TogglePalette>([weak](const TogglePalette&, ActionContext&, Window&) {
                weak.update([](Demo& d, Context<Demo>& cx) {
                    d.palette = !d.palette;
                    cx.notify();
                });
            })
            .on_action<ClosePalette>([weak](const ClosePalette&, ActionContext& acx, Window&) {
                // Whether there was a palette to close has to be read before the flag is cleared.
                // With it open, escape stops here; pressed again, `closed` stays false, the action
                // is passed on and the key counts as unhandled.
                bool closed = false;
                weak.update([&](Demo& d, Context<Demo>& cx) {
                    closed = d.palette;
                    d.palette = false;
                    cx.notify();
                });
                if (!closed) acx.propagate();
            })
            .on_action<MarkSeen>([weak, focus = *board_focus](const MarkSeen&, ActionContext& acx, Window&) {
                // A single-letter key of the board: only while the board itself has the focus.
                if (!focus.is_focused()) {
                    // The fields sit inside the "Demo" context, so "a" reaches this handler while
                    // one of them is being typed in. Passing it on lets the letter arrive as text;
                    // keeping it would swallow every "a".
                    acx.propagate();
                    return;
                }
                weak.update([](Demo& d, Context<Demo>&) { ++d.seen; });
            })
            .child(div()
                       .id("bar")
                       .height(px(36))
                       .flex_shrink_0()
                       .bg(BAR)
                       .border_bottom(1)
                       .border_color(DIVIDER)
                       .items_center()
                       .padding_x(px(12))
                       .child(div().id("title").child(text("Demo board"))))
            .child(
                div()
                    .id("body")
                    .flex_row()
                    .gap(px(12))
                    .padding(px(12))
                    .child(div()
                               .id("counter")
                               .label("Count a press")
                               .role("Button")
                               .width(px(120))
                               .height(px(28))
                               .bg(ACCENT)
                               .rounded(4)
                               .on_click([weak](const ClickEvent& e, Window&) {
                                   weak.update([&](Demo& d, Context<Demo>& cx) {
                                       ++d.presses;
                                       // Equality, not "at least 2": a third click in the same
                                       // series adds a press but no further double click.
                                       if (e.down.click_count == 2) ++d.double_clicks;
                                       cx.notify();
                                   });
                               }))
                    .child(div().id("count").width(px(90)).child(text("Pressed " + std::to_string(presses))))
                    .child(field(0))
                    .child(field(1)));
    // The palette is placed absolutely, so opening it leaves the bar and the body where they were.
    // While it is closed its button is not in the tree, and looking up "palette-close" finds
    // nothing.
    if (palette) {
        root.child(
            deferred(div().absolute().top(px(80)).left(px(100)).width(px(300)).height(px(120)).bg(BAR).child(
                div()
                    .id("palette-close")
                    .label("Close")
                    .size(px(20))
                    .on_click([weak](const ClickEvent&, Window&) {
                        weak.update([](Demo& d, Context<Demo>& cx) {
                            d.palette = false;
                            cx.notify();
                        });
                    }))));
    }
    return root;
}

void bind_demo_keys() {
    // SetUp calls this for each test, but the keymap outlives them; the static initialiser runs
    // once, so the bindings are not added again.
    static bool bound = [] {
        Keymap& keymap = app_keys().keymap;
        keymap.add(*KeyBinding::make("cmd-k", TogglePalette{}, "Demo"));
        keymap.add(*KeyBinding::make("escape", ClosePalette{}, "Demo"));
        keymap.add(*KeyBinding::make("a", MarkSeen{}, "Demo"));
        return true;
    }();
    (void)bound;
}

class Driver : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::gui_app();
        bind_demo_keys();
        demo = driver.app().make<Demo>();
        driver.show(demo);
    }
    const Demo& state() { return demo.read(); }
    // An id missing from the frame fails the test but does not stop it: the caller goes on with
    // empty bounds.
    Bounds bounds(std::string_view id) {
        auto b = driver.window().bounds_of(id);
        EXPECT_TRUE(b.has_value()) << id;
        return b.value_or(Bounds{});
    }

    // Declared before `demo` so that it is destroyed after it: the entity is let go while the app
    // that made it still exists.
    TestDriver driver{{640, 400}};
    Entity<Demo> demo;
};

// Channels are compared as rounded bytes, alpha included, and a difference equal to the tolerance
// still passes. BAR and WINDOW differ by 7, 8 and 11, so the default of 1 tells them apart.
bool near(Color a, Color b, int tolerance = 1) {
    auto byte = [](float v) { return static_cast<int>(std::lround(v * 255)); };
    return std::abs(byte(a.r) - byte(b.r)) <= tolerance && std::abs(byte(a.g) - byte(b.g)) <= tolerance &&
           std::abs(byte(a.b) - byte(b.b)) <= tolerance && std::abs(byte(a.a) - byte(b.a)) <= tolerance;
}

// Whether any pixel of a logical rectangle differs from `background`: text or a box drawn there.
bool inked(const RenderedFrame& frame, const Bounds& area, Color background) {
    // The area is in logical pixels and pixel() takes device pixels: at scale 2 a box from y 0 to
    // 36 covers rows 0 to 71. An empty area has no ink.
    float s = frame.scale();
    for (int y = static_cast<int>(area.top() * s); y < static_cast<int>(area.bottom() * s); ++y) {
        for (int x = static_cast<int>(area.left() * s); x < static_cast<int>(area.right() * s); ++x) {
            // The tolerance of 8 sets what counts as ink: BAR on WINDOW does, with 11 in blue, but
            // DIVIDER on BAR does not, with 7, 8 and 8.
            if (!near(frame.pixel(x, y), background, 8)) return true;
        }
    }
    return false;
}

TEST_F(Driver, DemoWindowPngShowsTextsAndBoxesWhereTheLayoutSays) {
    tolvane::testing::TempDir dir;
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        auto path = dir / ("demo-" + std::to_string(static_cast<int>(scale)) + ".png");
        ASSERT_TRUE(driver.save_png(path, scale).has_value());
        auto image = Image::load(path);
        ASSERT_TRUE(image.has_value()) << image.error().text();
        ASSERT_EQ(image->width(), static_cast<int>(640 * scale));
        // Given the scale, at() takes logical coordinates, so the same points are checked at 1x
        // and 2x.
        RenderedFrame frame(image->qimage(), scale);

        Bounds bar = bounds("bar");
        EXPECT_EQ(bar, (Bounds{{0, 0}, {640, 36}}));
        EXPECT_TRUE(near(frame.at(600, 10), BAR));
        // The border lies inside the bar's 36 px, so row 35 is its last row.
        EXPECT_TRUE(near(frame.at(600, 35), DIVIDER)) << "the bar's bottom border";
        EXPECT_TRUE(near(frame.at(600, 37), WINDOW));

        Bounds counter = bounds("counter");
        EXPECT_EQ(counter.size, (Size{120, 28}));
        // The body's padding of 12 px on the left, and below the 36 px bar: 12, 48.
        EXPECT_EQ(counter.origin, (Point{12, 36 + 12}));
        EXPECT_TRUE(near(frame.at(counter.center().x, counter.center().y), ACCENT));
        // The counter ends at x 132 and the count starts after a 12 px gap, at 144; x 134 falls
        // between them.
        EXPECT_TRUE(near(frame.at(counter.right() + 2, counter.center().y), WINDOW));

        Bounds title = bounds("title");
        EXPECT_TRUE(inked(frame, title, BAR)) << "the title's glyphs are inside its box";
        Bounds right_of_title{{title.right() + 2, title.top()}, {100, title.size.height}};
        EXPECT_FALSE(inked(frame, right_of_title, BAR)) << "and nothing is drawn past it";
        Bounds count = bounds("count");
        EXPECT_TRUE(inked(frame, count, WINDOW));
        EXPECT_FALSE(inked(frame, {{count.left(), count.bottom() + 2}, {count.size.width, 40}}, WINDOW));
    }
}

TEST_F(Driver, ListsPressableNodesAndPressesThemById) {
    auto nodes = driver.nodes();
    // The fields react to mouse down rather than to a click, and the palette is closed, which
    // leaves the counter alone.
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].id, "counter");
    EXPECT_EQ(nodes[0].label, "Count a press");
    EXPECT_EQ(nodes[0].role, "Button");
    EXPECT_EQ(nodes[0].bounds, bounds("counter"));

    EXPECT_TRUE(driver.press("counter"));
    EXPECT_TRUE(driver.press("demo/body/counter")) << "by its path of ids too";
    EXPECT_FALSE(driver.press("nowhere"));
    EXPECT_EQ(state().presses, 2);
    EXPECT_TRUE(inked(driver.render(), bounds("count"), WINDOW));
}

// What the window says, read by box: the texts painted inside it, in paint order; a box the frame lacks
// has none, and a text the frame no longer paints is gone.
TEST_F(Driver, TextsAreReadByTheBoxTheyArePaintedIn) {
    EXPECT_EQ(driver.texts("bar"), (std::vector<std::string>{"Demo board"}));
    EXPECT_EQ(driver.text("count"), "Pressed 0");
    EXPECT_EQ(driver.text("nowhere"), std::nullopt);
    ASSERT_TRUE(driver.press("counter"));
    EXPECT_EQ(driver.text("count"), "Pressed 1") << "the newest frame's text, not a kept one";
    // The counter's label is not among the texts, since no text child paints it.
    EXPECT_EQ(driver.texts("demo"), (std::vector<std::string>{"Demo board", "Pressed 1", "", ""}))
        << "the whole window, the empty fields' texts too";
}

TEST_F(Driver, ClicksAtPointsCountDoubleClicks) {
    driver.click(bounds("counter").center(), 2);
    EXPECT_EQ(state().presses, 2);
    EXPECT_EQ(state().double_clicks, 1);
    // Moves the driver's clock on, so that the next click starts a new series instead of being the
    // third of this one.
    driver.advance(std::chrono::seconds(1));
    driver.click(bounds("counter").center());
    EXPECT_EQ(state().double_clicks, 1) << "a second later it is a new single click";
    // A point on bare window, with no click handler under it: presses stays at the 3 reached just
    // before.
    driver.click({600, 300});
    EXPECT_EQ(state().presses, 3);
}

TEST_F(Driver, KeystrokesRunTheirActions) {
    // The bindings apply in the "Demo" context, so the focus is put there before any key is sent.
    driver.window().focus(*state().board_focus);
    EXPECT_TRUE(driver.key("cmd-k"));
    EXPECT_TRUE(state().palette);
    ASSERT_TRUE(driver.node("palette-close").has_value()) << "the palette is in the frame";
    EXPECT_TRUE(driver.key("escape"));
    EXPECT_FALSE(state().palette);
    EXPECT_FALSE(driver.node("palette-close").has_value());
    EXPECT_FALSE(driver.key("escape")) << "nothing left to close: passed on, and nobody else takes it";

    EXPECT_TRUE(driver.key("cmd-k"));
    EXPECT_TRUE(driver.press("palette-close"));
    EXPECT_FALSE(state().palette);
}

TEST_F(Driver, TabMovesThroughTheFieldsAndWraps) {
    std::vector<std::string> focused;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(driver.key("tab"));
        focused.push_back(state().field_focus[0]->is_focused()   ? "first"
                          : state().field_focus[1]->is_focused() ? "second"
                                                                 : "?");
    }
    EXPECT_THAT(focused, ::testing::ElementsAre("first", "second", "first"));
    // Three tabs ended on the first field, so going back from it wraps to the second.
    EXPECT_TRUE(driver.key("shift-tab"));
    EXPECT_TRUE(state().field_focus[1]->is_focused());
    // The focused field shows it: its border turns to the accent at the next frame.
    RenderedFrame frame = driver.render();
    Bounds second = bounds("field-1");
    EXPECT_TRUE(near(frame.at(second.left(), second.center().y), ACCENT));
    // Both fields stand in one row at the same height, so the second's centre line also crosses
    // the first's left border.
    EXPECT_TRUE(near(frame.at(bounds("field-0").left(), second.center().y), DIVIDER));
}

TEST_F(Driver, TypedTextAndPassedOnLettersReachTheFocusedField) {
    EXPECT_FALSE(driver.type("lost")) << "no field has the focus";
    driver.click(bounds("field-1").center());
    EXPECT_TRUE(state().field_focus[1]->is_focused());
    EXPECT_TRUE(driver.type("h\xC3\xA9llo "));
    EXPECT_TRUE(driver.key("a")) << "the board passes its letter on; the field types it";
    // Only the plain "a" is bound; with shift it goes straight to the field as "A".
    EXPECT_TRUE(driver.key("shift-a"));
    EXPECT_EQ(state().fields[1], "h\xC3\xA9llo aA");
    EXPECT_EQ(state().seen, 0);

    // The other half of the rule: with the focus on the board the same key is counted in `seen`
    // and no longer reaches the field's text.
    driver.window().focus(*state().board_focus);
    EXPECT_TRUE(driver.key("a"));
    EXPECT_EQ(state().seen, 1);
    EXPECT_EQ(state().fields[1], "h\xC3\xA9llo aA");
}

TEST_F(Driver, PlatformServicesAreStandIns) {
    // Code under test calls platform() as it would in the running program, and the driver shows
    // what was asked of each service. quit() leaves an entry in `calls`, and the test carries on
    // after it.
    platform().clipboard->write_text("from a view");
    EXPECT_EQ(driver.clipboard().read_text(), "from a view");
    ASSERT_TRUE(platform().desktop->open_url("https://example.com").has_value());
    EXPECT_THAT(driver.desktop().opened, ::testing::ElementsAre("https://example.com"));
    platform().window->quit();
    EXPECT_THAT(driver.window_commands().calls, ::testing::ElementsAre("quit"));
}

}  // namespace
}  // namespace tolvane_board::ui
