#include "widgets/icons.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ui/fonts.hpp"
#include "ui/svg.hpp"
#include "widget_pixels.hpp"
#include "widgets/icon_shapes.hpp"
#include "widgets/theme.hpp"

namespace {

using namespace widgets_test;
using tolvane_board::icon_shapes::all_icons;
using tolvane_board::icon_shapes::Icon;
using tolvane_board::icons::Assets;
namespace shapes = tolvane_board::icon_shapes;
namespace theme = tolvane_board::theme;

TEST(Assets, LoadsExactlyTheIconsPaths) {
    auto bell = Assets::load("icons/bell.svg");
    ASSERT_TRUE(bell.has_value());
    EXPECT_TRUE(bell->starts_with("<svg"));
    for (const char* missing : {"icons/bell", "icons/Bell.svg", "icons/BELL.svg", "bell.svg", "", "icons/"}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(Assets::load(missing).has_value());
    }
}

TEST(Assets, ListsByPrefixInTheIconsOrder) {
    EXPECT_EQ(Assets::list("icons/priority"),
              (std::vector<std::string_view>{"icons/priority-low.svg", "icons/priority-medium.svg",
                                             "icons/priority-high.svg", "icons/priority-critical.svg"}));
    auto all = Assets::list("");
    ASSERT_EQ(all.size(), 56u);
    EXPECT_EQ(all.front(), "icons/bell.svg");
    EXPECT_EQ(all.back(), "icons/pen.svg");
    EXPECT_TRUE(Assets::list("images/").empty());
}

TEST(Icons, CharactersPathsAndDrawingsAreOnePerIcon) {
    EXPECT_EQ(shapes::character(Icon::Bell), u'\uE000');
    EXPECT_EQ(shapes::character(Icon::Pen), u'\uE037');
    EXPECT_EQ(shapes::path(Icon::CommentAdd), "icons/comment-add.svg");
    std::set<std::string_view> paths;
    std::set<std::string> bodies;
    for (Icon icon : all_icons()) {
        SCOPED_TRACE(std::string(shapes::path(icon)));
        paths.insert(shapes::path(icon));
        EXPECT_EQ(tolvane_board::icons::icon_at(shapes::path(icon)), icon);
        std::string body = shapes::body(icon);
        bodies.insert(body);
        EXPECT_TRUE(body.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">"));
        EXPECT_TRUE(tolvane_board::ui::SvgDocument::parse(body).has_value());
    }
    EXPECT_EQ(paths.size(), 56u);
    EXPECT_EQ(bodies.size(), 56u);
    EXPECT_NE(shapes::body(Icon::Check).find("d=\"M3.5 8.5l3 3 6-7\""), std::string::npos);
}

TEST(Icons, PriorityBarsRiseWithTheLevel) {
    EXPECT_EQ(
        shapes::body(Icon::PriorityMedium),
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">"
        "<rect x=\"3\" y=\"9\" width=\"2.5\" height=\"4\" rx=\"0.75\" fill=\"black\"/>"
        "<rect x=\"7\" y=\"6\" width=\"2.5\" height=\"7\" rx=\"0.75\" fill=\"black\"/>"
        "<rect x=\"11\" y=\"3\" width=\"2.5\" height=\"10\" rx=\"0.75\" fill=\"black\" fill-opacity=\"0.3\"/>"
        "</svg>");
}

TEST(Icons, TintKeepsTheDrawingsOpacity) {
    ui::TestDriver driver;
    std::optional<ui::Bounds> box;
    show(driver, [&] {
        return ui::div()
            .on_bounds([&](ui::Bounds b, ui::Window&) { box = b; })
            .child(tolvane_board::icons::icon(Icon::PriorityLow, theme::ACCENT, 64));
    });
    ASSERT_TRUE(box.has_value());
    EXPECT_FLOAT_EQ(box->size.width, 64);
    auto frame = driver.render();
    float unit = 4;  // px per drawing unit
    auto at = [&](float x, float y) { return frame.at(box->left() + x * unit, box->top() + y * unit); };
    // The first bar full, the third at 0.3 of the tint, nothing outside the bars.
    EXPECT_TRUE(looks(at(4.25f, 11), theme::ACCENT));
    EXPECT_TRUE(looks(at(12.25f, 8), theme::WINDOW_BG.blend(theme::ACCENT.with_alpha(0.3f)), 4));
    EXPECT_TRUE(looks(at(1, 1), theme::WINDOW_BG));
}

TEST(Icons, UnknownPathGivesAnEmptyBoxOfTheSize) {
    ui::TestDriver driver;
    std::optional<ui::Bounds> box;
    show(driver, [&] {
        return ui::div()
            .on_bounds([&](ui::Bounds b, ui::Window&) { box = b; })
            .child(tolvane_board::icons::icon("icons/nothing.svg", theme::ACCENT, 12));
    });
    ASSERT_TRUE(box.has_value());
    EXPECT_FLOAT_EQ(box->size.width, 12);
    EXPECT_TRUE(tolvane_board::icons::icon_at("icons/search.svg") == Icon::Search);
}

TEST(IconFont, DrawsEachIconUnderItsCharacter) {
    // The driver makes the application the font database needs, so it comes first.
    ui::TestDriver driver;
    ASSERT_TRUE(theme::load_fonts().has_value());
    // The bell's glyph paints; the same text in a text face paints a box or nothing like it.
    std::optional<ui::Bounds> box;
    show(driver, [&] {
        return ui::div()
            .on_bounds([&](ui::Bounds b, ui::Window&) { box = b; })
            .font_family(std::string(tolvane_board::ui::ICON_FAMILY))
            .text_size(32)
            .text_color(theme::ACCENT)
            .child(ui::text("\xEE\x80\x80"));  // U+E000
    });
    ASSERT_TRUE(box.has_value());
    EXPECT_NEAR(box->size.width, 32, 1) << "every icon glyph is one em wide";
    auto frame = driver.render();
    EXPECT_TRUE(any_pixel(frame, *box, theme::ACCENT, 8));
}

}  // namespace
