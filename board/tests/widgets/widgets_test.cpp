/*
 * Checks the shared widgets in two ways: text helpers are compared as strings, and drawn widgets
 * are shown through a test driver, then measured and sampled for theme colours. A drawn check
 * first shows the view, takes the bounds from a semantics node or an on_bounds callback, and only
 * then reads pixels at points derived from them. Tables of cases get a new driver per case, so no
 * hover or frame carries over.
 */
#include "widgets/widgets.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "widget_pixels.hpp"

namespace {

using namespace widgets_test;
using namespace tolvane_board::widgets;
using tolvane::models::Size;
namespace theme = tolvane_board::theme;
using tolvane_board::semantics::NodeRole;
using tolvane_board::semantics::on_press;

TEST(PlatformKeys, MacSymbolsReplaceTheWrittenPrefixes) {
    struct Case {
        const char* keys;
        const char* mac;
    } cases[] = {
        {"Ctrl N", "⌘N"},        {"Shift Enter", "⇧↩"},
        {"Ctrl Shift K", "⌘⇧K"}, {"Esc", "Esc"},
        {"Ctrl", "Ctrl"},  // without its space it is not a prefix
        {"Ctrl Enter", "⌘↩"},    {"Ctrl F then Ctrl G", "⌘F then ⌘G"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // Checked on every platform; only platform_keys depends on the build.
        EXPECT_EQ(mac_keys(c.keys), c.mac);
#ifdef __APPLE__
        EXPECT_EQ(platform_keys(c.keys), c.mac);
#else
        // Here the command key is Control, and hints are shown as written.
        EXPECT_EQ(platform_keys(c.keys), c.keys);
#endif
    }
}

TEST(SizePill, ShortTexts) {
    EXPECT_EQ(size_text(Size::Small), "S");
    EXPECT_EQ(size_text(Size::Medium), "M");
    EXPECT_EQ(size_text(Size::Large), "L");
    EXPECT_EQ(size_text(Size::TooBig), "XL");
}

// Whether the button's fill at its left edge, mid-height, changes when the pointer comes over it.
struct HoverCase {
    const char* name;
    // Makes a new element at each call, since the view may be drawn more than once: at rest and
    // again under the pointer.
    std::function<ui::Div()> make;
    ui::Color resting;
    std::optional<ui::Color> hovered;  // none: no hover change
};

TEST(Widgets, ButtonsAndChipsHoverOnlyWhenTheyMay) {
    auto bg = theme::WINDOW_BG;
    // The primary button's fill is translucent, so its expected pixels are the accent blended over
    // the window's background: alpha 0x1f is 31/255, about 12%, at rest, and 0x33 is 51/255, or
    // 20%, under the pointer. Disabled buttons are expected to show the bare background.
    HoverCase cases[] = {
        {"enabled ghost", [] { return ghost_button("b", "Run again", true); }, bg, theme::DIVIDER},
        {"disabled ghost", [] { return ghost_button("b", "Run again", false); }, bg, std::nullopt},
        {"enabled primary", [] { return primary_button("b", "Merge", true); },
         bg.blend(theme::ACCENT.with_alpha(0x1f / 255.0f)),
         bg.blend(theme::ACCENT.with_alpha(0x33 / 255.0f))},
        {"disabled primary", [] { return primary_button("b", "Merge", false); }, bg, std::nullopt},
        {"enabled secondary", [] { return secondary_button("b", "Close", true); }, theme::BAR,
         theme::DIVIDER},
        {"disabled secondary", [] { return secondary_button("b", "Close", false); }, bg, std::nullopt},
        {"selected chip", [] { return chip("b", "Blocked", true); }, theme::DIVIDER, std::nullopt},
        {"unselected chip", [] { return chip("b", "Blocked", false); }, bg, theme::DIVIDER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::TestDriver driver;
        show(driver, [&] {
            // Even the disabled ones are wrapped in on_press, which gives the node its id to look
            // up, so the lack of a hover change must come from the widget itself.
            return on_press(c.make(), NodeRole::Button, "b", [](const ui::ClickEvent&, ui::Window&) {});
        });
        auto node = driver.node("b");
        ASSERT_TRUE(node.has_value());
        ui::Point probe{node->bounds.left() + 3, node->bounds.origin.y + node->bounds.size.height / 2};
        EXPECT_TRUE(looks(driver.render().at(probe.x, probe.y), c.resting));
        // The pointer goes to the centre while the probe stays near the left edge, so the fill has
        // to change across the button and not just under the pointer.
        driver.move_mouse(node->bounds.center());
        // With no hover colour the resting one is expected again, which makes an unwanted change
        // fail.
        EXPECT_TRUE(looks(driver.render().at(probe.x, probe.y), c.hovered.value_or(c.resting)));
    }
}

TEST(Widgets, ControlMeasures) {
    ui::TestDriver driver;
    show(driver, [] {
        return on_press(control("c", "Copy all"), NodeRole::Button, "Copy all",
                        [](const ui::ClickEvent&, ui::Window&) {});
    });
    auto node = driver.node("c");
    ASSERT_TRUE(node.has_value());
    EXPECT_FLOAT_EQ(node->bounds.size.height, 22);
    // A driver of its own, so the chip can use the id "c" as well.
    ui::TestDriver chips;
    show(chips, [] {
        return on_press(chip("c", "Done", false), NodeRole::Toggle, "Done",
                        [](const ui::ClickEvent&, ui::Window&) {});
    });
    ASSERT_TRUE(chips.node("c").has_value());
    EXPECT_FLOAT_EQ(chips.node("c")->bounds.size.height, 20);
}

// The track is 100 px wide, so a fraction of 0.5 ends the fill at 50: the probe at 3 sees the
// fill, those at 60 and 97 the track. A fraction of 1.7 must fill the track without widening the
// box, and -0.2 must leave even the probe at 3 unfilled.
TEST(Widgets, ProgressBarFillIsLimitedToItsTrack) {
    struct Case {
        double fraction;
        bool left_filled, middle_filled, right_filled;
    } cases[] = {
        {1.7, true, true, true},
        {-0.2, false, false, false},
        {0.5, true, false, false},
        {1.0, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        ui::TestDriver driver;
        std::optional<ui::Bounds> box;
        show(driver, [&] {
            return ui::div()
                .on_bounds([&](ui::Bounds b, ui::Window&) { box = b; })
                .child(progress_bar(theme::SUCCESS, c.fraction, 100.0f));
        });
        ASSERT_TRUE(box.has_value());
        EXPECT_FLOAT_EQ(box->size.width, 100);
        EXPECT_FLOAT_EQ(box->size.height, 4);
        auto frame = driver.render();
        // Mid-height of the 4 px bar.
        float y = box->origin.y + 2;
        auto colour = [](bool filled) { return filled ? theme::SUCCESS : theme::DIVIDER; };
        EXPECT_TRUE(looks(frame.at(box->left() + 3, y), colour(c.left_filled)));
        EXPECT_TRUE(looks(frame.at(box->left() + 60, y), colour(c.middle_filled)));
        EXPECT_TRUE(looks(frame.at(box->right() - 3, y), colour(c.right_filled)));
    }
}

TEST(Widgets, SizePillOfTooBigIsInTheWarningColour) {
    struct Case {
        Size size;
        ui::Color text;
        ui::Color other;
    } cases[] = {
        {Size::TooBig, theme::WARNING, theme::MUTED},
        {Size::Small, theme::MUTED, theme::WARNING},
    };
    for (const auto& c : cases) {
        ui::TestDriver driver;
        std::optional<ui::Bounds> box;
        show(driver, [&] {
            return ui::div().on_bounds([&](ui::Bounds b, ui::Window&) { box = b; }).child(size_pill(c.size));
        });
        ASSERT_TRUE(box.has_value());
        // Rendered at twice the scale, which suits the half-unit steps of any_pixel and gives
        // small letters more solid pixels.
        auto frame = driver.render(2.0f);
        // The wanted colour gets a wide slack, as smoothed glyph edges may miss the exact value;
        // the other colour gets a narrow one, so that blended edge pixels are less likely to pass
        // for it.
        EXPECT_TRUE(any_pixel(frame, *box, c.text, 10));
        EXPECT_FALSE(any_pixel(frame, *box, c.other, 4));
        EXPECT_TRUE(looks(frame.at(box->left() + 1, box->origin.y + box->size.height / 2), theme::BAR));
    }
}

// Measures two caps in one frame. Where "Ctrl N" is turned into "⌘N" both hold the same text and
// must be equally wide; elsewhere it stays as written and must be wider.
TEST(Widgets, KeyCapShowsThePlatformsKeys) {
    ui::TestDriver driver;
    std::optional<ui::Bounds> with_space, without;
    show(driver, [&] {
        return ui::div()
            .flex_col()
            .items_start()
            .gap(ui::px(4))
            .child(
                ui::div().on_bounds([&](ui::Bounds b, ui::Window&) { with_space = b; }).child(kbd("Ctrl N")))
            .child(ui::div().on_bounds([&](ui::Bounds b, ui::Window&) { without = b; }).child(kbd("⌘N")));
    });
    ASSERT_TRUE(with_space && without);
#ifdef __APPLE__
    EXPECT_FLOAT_EQ(with_space->size.width, without->size.width);
#else
    EXPECT_GT(with_space->size.width, without->size.width);
#endif
    auto frame = driver.render();
    // The cap's border.
    EXPECT_TRUE(looks(frame.at(with_space->left(), with_space->origin.y + with_space->size.height / 2),
                      theme::DIVIDER, 6));
}

// Long words take break opportunities that draw nothing: after their punctuation, and every 24
// characters where there is none; never inside a character's bytes. Short words and white space stay.
TEST(Breakable, LongWordsTakeBreaksThatDrawNothing) {
    // The zero-width space: a line may break there, but nothing is drawn.
    const std::string zw = "\u200B";
    std::string letters(60, 'x');
    std::string accented;
    // Each "é" is two bytes, so 30 of them make 60 bytes and the break after the 24th character
    // falls at byte 48. Counting bytes would put it at 24, after only 12 characters.
    for (int i = 0; i < 30; ++i) accented += "\xC3\xA9";
    // The address has 26 characters and so takes a break after each colon, slash and full stop,
    // while the comma in "it," stays unbroken because its word is short. The 60 letters split into
    // 24, 24 and 12. A word that ends in a slash gets no break after it.
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"", ""},
        {"Dropped it, as asked.", "Dropped it, as asked."},
        {"  two\n\twords  ", "  two\n\twords  "},
        {"see https://example.com/shop/b",
         "see https:" + zw + "/" + zw + "/" + zw + "example." + zw + "com/" + zw + "shop/" + zw + "b"},
        {"`a_long_identifier_in_code` ok",
         "`a_" + zw + "long_" + zw + "identifier_" + zw + "in_" + zw + "code` ok"},
        {letters, letters.substr(0, 24) + zw + letters.substr(24, 24) + zw + letters.substr(48)},
        {accented, accented.substr(0, 48) + zw + accented.substr(48)},
        {"ends/with/a/slash/and/more/",
         "ends/" + zw + "with/" + zw + "a/" + zw + "slash/" + zw + "and/" + zw + "more/"},
    };
    for (const auto& c : cases) EXPECT_EQ(breakable(c.text), c.shown) << c.text;
    // Whether a text has a long word is whether it takes breaks: words of 24 and 25 characters, of one
    // byte and of two, at either end and between white space of each kind.
    std::vector<std::string> texts;
    for (const auto& c : cases) texts.push_back(c.text);
    for (const std::string& character : {std::string("x"), std::string("\xC3\xA9")}) {
        // 12 and 13 matter for the two-byte character: 13 of them are 26 bytes but still a short
        // word, so a length taken in bytes would show up here.
        for (int length : {12, 13, 24, 25}) {
            std::string word;
            for (int i = 0; i < length; ++i) word += character;
            for (const std::string& text : {word, "a " + word, word + "\n", "a\t" + word + "\r\nb"})
                texts.push_back(text);
        }
    }
    // Only the agreement of the two functions is checked here; where the breaks go is settled by
    // the table above. The empty text is among them: it takes no break, so it must have no long
    // word.
    for (const std::string& text : texts) EXPECT_EQ(has_long_word(text), breakable(text) != text) << text;
}

}  // namespace
