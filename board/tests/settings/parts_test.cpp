// The settings parts and controls, laid out offscreen through the test driver: what they draw depends only
// on their arguments, and the looks that must agree or differ do.

#include "settings/parts.hpp"

#include <gtest/gtest.h>

#include "ui/test_driver.hpp"

namespace {

namespace ui = tolvane_board::ui;
namespace parts = tolvane_board::settings_parts;
using parts::PillKind;
using parts::Tone;
using tolvane_board::icon_shapes::Icon;

std::vector<ui::AnyElement> two_segments() {
    std::vector<ui::AnyElement> out;
    out.push_back(parts::segment("first", "A", false, true));
    out.push_back(parts::segment("second", "B", false, false));
    return out;
}

class SettingsParts : public ::testing::Test {
  protected:
    ui::TestDriver driver;

    void show(std::function<ui::AnyElement()> build) {
        driver.show([build](ui::Window&) -> ui::AnyElement { return ui::div().flex_col().child(build()); });
    }
    const ui::Style& style(std::string_view id) {
        auto* element = dynamic_cast<ui::Div*>(driver.window().find(id));
        EXPECT_TRUE(element) << id;
        static ui::Style none;
        return element ? element->style() : none;
    }
    ui::Bounds bounds(std::string_view id) {
        auto b = driver.window().bounds_of(id);
        EXPECT_TRUE(b) << id;
        return b.value_or(ui::Bounds{});
    }
};

TEST_F(SettingsParts, PlainAndNeutralPillsLookTheSameAndTheOthersApart) {
    show([] {
        return ui::div()
            .flex_row()
            .child(parts::pill(PillKind::Plain, std::nullopt, "a").id("plain"))
            .child(parts::pill(PillKind::Neutral, std::nullopt, "a").id("neutral"))
            .child(parts::pill(PillKind::Dashed, std::nullopt, "a").id("dashed"))
            .child(parts::pill(PillKind::Bad, std::nullopt, "a").id("bad"))
            .child(parts::pill(PillKind::Bad, Icon::Close, "a").id("bad-icon"));
    });
    const auto& plain = style("plain");
    const auto& neutral = style("neutral");
    EXPECT_EQ(plain.background, neutral.background);
    EXPECT_EQ(plain.border_color, neutral.border_color);
    EXPECT_EQ(plain.text.color, neutral.text.color);
    EXPECT_EQ(style("dashed").border_style, ui::BorderStyle::Dashed);
    EXPECT_FALSE(style("dashed").background);
    EXPECT_EQ(style("bad").text.color, std::optional<ui::Color>(parts::RED));
    // No icon, no gap before the text: the pill with an icon is wider by the icon and the gap alone.
    EXPECT_FLOAT_EQ(bounds("bad-icon").size.width - bounds("bad").size.width, 12 + 5);
}

TEST_F(SettingsParts, ASwitchShowsItsStateAndSegmentsTheirChoice) {
    show([] {
        return ui::div()
            .flex_col()
            .child(parts::toggle_switch("on", true, true, "On"))
            .child(parts::toggle_switch("off", false, false, "Off"))
            .child(parts::segmented(two_segments()))
            .child(parts::stepper(parts::step("fewer", "−", false), "1", parts::step("more", "+", true)));
    });
    EXPECT_EQ(style("on").cursor, std::optional<ui::Cursor>(ui::Cursor::PointingHand));
    EXPECT_EQ(style("off").cursor, std::optional<ui::Cursor>(ui::Cursor::Arrow)) << "not interactive";
    // Nothing chosen: no segment has the chosen fill; only the later one has the separator.
    EXPECT_FALSE(style("first").background);
    EXPECT_FALSE(style("second").background);
    EXPECT_EQ(style("first").border_widths.left, 0);
    EXPECT_EQ(style("second").border_widths.left, 1);
    EXPECT_EQ(style("fewer").text.color, std::optional<ui::Color>(parts::DIM));
    EXPECT_EQ(style("more").text.color, std::optional<ui::Color>(parts::MUTED));
    // The value box sits between the steps and is at least 30 px wide.
    EXPECT_GE(bounds("more").origin.x - (bounds("fewer").origin.x + bounds("fewer").size.width), 30);
}

TEST_F(SettingsParts, ListRowsAreRuledBetweenAndNoticesTakeTheirTone) {
    show([] {
        return parts::rows_box()
            .child(parts::list_row(true).id("row-0"))
            .child(parts::list_row(false).id("row-1"))
            .child(parts::notice(Tone::Neutral, Icon::Warning, ui::div()).id("neutral"))
            .child(parts::notice(Tone::Warning, Icon::Warning, ui::div()).id("warning"));
    });
    EXPECT_EQ(style("row-0").border_widths.top, 0);
    EXPECT_EQ(style("row-1").border_widths.top, 1);
    EXPECT_EQ(style("neutral").border_color, parts::CONTROL_BORDER);
    EXPECT_EQ(style("warning").border_color, parts::AMBER.with_alpha(0.40f));
}

TEST_F(SettingsParts, ATailClipsItsLinesWhereSubEndsWithAnEllipsis) {
    std::string long_line(400, 'w');
    show([long_line] {
        return ui::div()
            .flex_col()
            .width(ui::px(160))
            .child(parts::tail_box({long_line, "short"}).id("tail"))
            .child(parts::sub(long_line).id("sub"))
            .child(parts::tail_box({}).id("empty"));
    });
    EXPECT_TRUE(style("sub").text.truncate.value_or(false));
    EXPECT_FALSE(style("tail").text.truncate.value_or(false)) << "a tail's lines are cut, not ended with …";
    EXPECT_EQ(style("tail").overflow_x, ui::Overflow::Hidden);
    EXPECT_LE(bounds("tail").size.width, 160.0f);
    EXPECT_LE(bounds("sub").size.width, 160.0f);
    // An empty tail is still its framed box.
    EXPECT_GT(bounds("empty").size.height, 0.0f);
}

// The knob sits 12 px from the track's left when on and 2 px when off: its 10 px disc is drawn there.
TEST_F(SettingsParts, TheKnobSitsAtTwelveOrTwoPixels) {
    show([] {
        return ui::div()
            .flex_col()
            .gap(ui::px(8))
            .child(parts::toggle_switch("on", true, true, ""))
            .child(parts::toggle_switch("off", false, true, ""));
    });
    auto frame = driver.render();
    auto knob_at = [&](std::string_view id, float left) {
        auto b = bounds(id);
        float track_top = b.origin.y + (b.size.height - 14) / 2;
        return frame.at(b.origin.x + left + 5, track_top + 2 + 5);
    };
    EXPECT_EQ(knob_at("on", 12), parts::ACCENT);
    EXPECT_NE(knob_at("on", 2), parts::ACCENT) << "only the track there";
    EXPECT_EQ(knob_at("off", 2), parts::MUTED);
    EXPECT_NE(knob_at("off", 12), parts::MUTED);
}

}  // namespace
