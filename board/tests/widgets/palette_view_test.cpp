#include "widgets/palette_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/text_input.hpp"
#include "widget_pixels.hpp"

namespace {

using namespace tolvane_board::palette;
using namespace widgets_test;
namespace theme = tolvane_board::theme;

struct Entry {
    std::string label;
    int command = 0;
};

TEST(Palette, MatchingKeepsEntriesHoldingEveryWord) {
    std::vector<Entry> entries{
        {"New task", 1}, {"Search tasks", 2}, {"Open project settings", 3}, {"New project…", 4}};
    auto labels = [](const std::vector<Entry>& kept) {
        std::vector<std::string> out;
        for (const auto& e : kept) out.push_back(e.label);
        return out;
    };
    struct Case {
        const char* query;
        std::vector<std::string> kept;
    } cases[] = {
        {"", {"New task", "Search tasks", "Open project settings", "New project…"}},
        {"   ", {"New task", "Search tasks", "Open project settings", "New project…"}},
        {"new", {"New task", "New project…"}},
        {"TASK", {"New task", "Search tasks"}},
        {"proj new", {"New project…"}},
        {"set  proj", {"Open project settings"}},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(labels(matching(entries, c.query)), c.kept);
    }
}

TEST(Palette, TheVisibleRowsFollowTheHighlight) {
    struct Case {
        std::size_t count, selected;
        VisibleRows rows;
    } cases[] = {
        {30, 20, {20, 9, 12}},
        {30, 0, {0, 0, 12}},
        {30, 11, {11, 0, 12}},
        {30, 12, {12, 1, 12}},
        {5, 9, {4, 0, 5}},  // beyond the end of a shrunken list: the last is
                            // highlighted
        {0, 3, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.selected));
        EXPECT_EQ(visible_rows(c.count, c.selected), c.rows);
    }
}

TEST(Palette, RowsHighlightAndChooseByClick) {
    ui::TestDriver driver;
    auto query = driver.app().make<tolvane_board::input::TextInput>(
        tolvane_board::input::TextInput::make("", "Search commands", driver.window()));
    std::vector<Row> rows;
    for (int i = 0; i < 30; ++i) rows.push_back({"Command " + std::to_string(i), std::nullopt});
    rows[0].keys = "Ctrl N";
    std::size_t selected = 20;
    std::vector<int> moves;
    std::vector<std::size_t> chosen;
    PaletteHandlers handlers{[&](int by, ui::Window&) { moves.push_back(by); },
                             [&](std::size_t i, ui::Window&) { chosen.push_back(i); }};
    show(driver, [&] { return palette_view(rows, selected, query, handlers); });
    EXPECT_FALSE(driver.node("command-8").has_value());
    ASSERT_TRUE(driver.node("command-9").has_value());
    auto last = driver.node("command-20");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->role, "MenuItem");
    EXPECT_EQ(last->label, "Command 20");
    EXPECT_FALSE(driver.node("command-21").has_value());
    EXPECT_FLOAT_EQ(last->bounds.size.height, 28);
    // The panel is 560 px wide, centred, 80 px from the top, over a dimmed window.
    auto frame = driver.render();
    EXPECT_TRUE(looks(frame.at(last->bounds.left() + 2, last->bounds.top() + 14), theme::ACTIVE));
    auto row9 = driver.node("command-9")->bounds;
    EXPECT_TRUE(looks(frame.at(row9.left() + 2, row9.top() + 14), theme::BAR));
    EXPECT_TRUE(looks(frame.at(10, 10), theme::WINDOW_BG.blend(ui::Color::rgba(0x00000059)), 4));

    ASSERT_TRUE(driver.press("command-15"));
    EXPECT_EQ(chosen, std::vector<std::size_t>{15});
    // The keys' actions reach the panel from its query box.
    driver.window().focus(query.read().focus_handle);
    driver.settle();
    EXPECT_TRUE(driver.window().dispatch_action(SelectNext{}));
    EXPECT_TRUE(driver.window().dispatch_action(SelectPrevious{}));
    EXPECT_EQ(moves, (std::vector<int>{1, -1}));

    selected = 0;
    driver.window().refresh();
    driver.settle();
    EXPECT_TRUE(driver.node("command-0").has_value());
    EXPECT_FALSE(driver.node("command-12").has_value());
}

TEST(Palette, NoMatchesShowOnlyTheirLine) {
    ui::TestDriver driver;
    auto query = driver.app().make<tolvane_board::input::TextInput>(
        tolvane_board::input::TextInput::make("zzz", "Search commands", driver.window()));
    show(driver, [&] { return palette_view({}, 0, query, {}); });
    for (const auto& n : driver.nodes()) EXPECT_FALSE(n.id.starts_with("command-")) << n.id;
}

}  // namespace
