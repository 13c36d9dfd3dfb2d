// The margin's placement and its measurements as tables of cases: anchored notes in order of their tops,
// never above them and 12 px apart; free notes from 72 px in the first room that collides with nothing;
// and what counts as a change that asks for another frame.

#include "marked_words/margin.hpp"

#include <gtest/gtest.h>

namespace board_test {
namespace {

namespace mw = tolvane_board::marked_words;
namespace notes = tolvane_board::notes;
namespace ui = tolvane_board::ui;

using Input = std::vector<std::pair<std::optional<float>, float>>;

TEST(MarginPlace, PlacesNotesByTheirTextsAndFreeNotesInTheRoomLeft) {
    struct Case {
        std::string name;
        Input notes;
        std::vector<float> tops;
    };
    std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"the first frame: nothing measured", {{{}, 0}, {{}, 0}, {{}, 0}}, {72, 84, 96}},
        {"one note at its text", {{100.0f, 40}}, {100}},
        {"two texts at the same y: the earlier first", {{50.0f, 30}, {50.0f, 20}}, {50, 92}},
        {"close texts push the later down", {{0.0f, 40}, {10.0f, 40}, {200.0f, 10}}, {0, 52, 200}},
        {"sorted by y, not by list order", {{300.0f, 10}, {100.0f, 10}}, {300, 100}},
        {"an anchor above the column", {{-30.0f, 10}}, {0}},
        {"a free note moves below a colliding anchored one", {{60.0f, 40}, {{}, 10}}, {60, 112}},
        {"and again, each time from the first interval",
         {{60.0f, 40}, {115.0f, 20}, {{}, 10}},
         {60, 115, 147}},
        {"a second free note starts below the first", {{{}, 30}, {{}, 10}}, {72, 114}},
        {"a free note may touch an interval that begins at its bottom", {{94.0f, 10}, {{}, 10}}, {94, 72}},
    };
    for (const auto& c : cases) EXPECT_EQ(mw::place(c.notes), c.tops) << c.name;
}

ui::Bounds at(float y, float h) {
    return {{0, y}, {300, h}};
}

TEST(MarginRecord, ChangesCountOnlyBeyondHalfAPixel) {
    auto entry = notes::Spot::entry(2);
    mw::MarginLayout layout;
    std::vector<std::pair<std::string, std::optional<mw::Anchor>>> kept = {{"comment-0", entry}};

    // Nothing measured yet: the anchor and the height are new.
    layout.raw_tops[entry] = 340;
    EXPECT_TRUE(mw::record(layout, kept, {at(100, 0), at(172, 50)}));
    EXPECT_EQ(layout.tops.at(entry), 240);
    EXPECT_EQ(layout.heights.at("comment-0"), 50);
    EXPECT_TRUE(layout.raw_tops.empty());

    struct Case {
        std::string name;
        float text_top, height;
        bool changed;
    };
    std::vector<Case> cases = {
        {"still", 340, 50, false},          {"a height changed by exactly 0.5 px", 340, 50.5f, false},
        {"by 0.6 px", 340, 51.1f, true},    {"the text moved by 0.5 px", 340.5f, 51.1f, false},
        {"by 0.6 px", 341.2f, 51.1f, true},
    };
    for (const auto& c : cases) {
        layout.raw_tops[entry] = c.text_top;
        EXPECT_EQ(mw::record(layout, kept, {at(100, 0), at(200, c.height)}), c.changed) << c.name;
    }

    // A text no longer shown is no change by itself; it is gone from the tops afterwards.
    EXPECT_FALSE(mw::record(layout, kept, {at(100, 0), at(200, 51.1f)}));
    EXPECT_FALSE(layout.tops.contains(entry));
    // No bounds (the column was not prepainted): nothing happens.
    layout.raw_tops[entry] = 10;
    EXPECT_FALSE(mw::record(layout, kept, {}));
    EXPECT_EQ(layout.raw_tops.size(), 1u);
}

TEST(MarginRecord, HiddenNotesKeepTheirHeightsAndAnEmptyColumnStillConvertsAnchors) {
    mw::MarginLayout layout;
    layout.heights["sent-1"] = 80;
    layout.raw_tops[notes::Spot{notes::Spot::Kind::Summary, 0}] = 50;
    EXPECT_TRUE(mw::record(layout, {}, {at(20, 0)}));
    EXPECT_EQ(layout.tops.at(notes::Spot{notes::Spot::Kind::Summary, 0}), 30);
    EXPECT_EQ(layout.heights.at("sent-1"), 80);
}

TEST(MarginAnchors, CompareAndHashByKindAndNumber) {
    using K = notes::Spot::Kind;
    mw::MarginLayout layout;
    layout.tops[notes::Spot{K::Summary, 0}] = 1;
    layout.tops[notes::Spot{K::Summary, 7}] = 2;  // the summary has no number: the same anchor
    layout.tops[notes::Spot::entry(1)] = 3;
    layout.tops[notes::Spot::details(1)] = 4;
    layout.tops[notes::Spot::entry(2)] = 5;
    EXPECT_EQ(layout.tops.size(), 4u);
    EXPECT_EQ(layout.tops.at(notes::Spot{K::Summary, 3}), 2);
}

}  // namespace
}  // namespace board_test
