// The tree's rows kept from one frame to the next: a row is built again exactly when what it shows
// changed (its task, the selection, the pointer over it, the width), and a frame of kept rows is the
// frame the rows built afresh would give, to the pixel, with the same presses.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <string>
#include <vector>

#include "editing/editing_fixture.hpp"
#include "tree/view.hpp"
#include "widgets/semantics.hpp"

namespace board_test {
namespace {

namespace ui = tolvane_board::ui;

class KeptTreeRows : public EditingFixture {
  protected:
    // Draws one frame and tells how many of the rows in view it built.
    std::size_t built_in_a_frame() {
        window().draw();
        return state().tree_scroll.rows_built();
    }
    // The frame as drawn now, and the same frame with every row built anew.
    void expect_same_as_built_afresh() {
        QImage kept = driver->render().qimage().copy();
        with_board([](Board& b, ui::Context<Board>&) {
            auto& s = *b.tree_scroll.state();
            for (auto& row : s.kept.row) s.retired.push_back(std::move(row));
            s.kept = {};
        });
        window().draw();
        EXPECT_EQ(state().tree_scroll.rows_built(), rows);
        EXPECT_TRUE(kept == driver->render().qimage()) << "kept rows drew another frame";
    }
    bool pressable(const std::string& id) {
        const auto& nodes = tolvane_board::semantics::nodes();
        return std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.id == id; }) &&
               driver->node(id).has_value();
    }

    std::size_t rows = 0;
};

TEST_F(KeptTreeRows, ARowIsBuiltAgainWhenItsTaskTheSelectionThePointerOrTheWidthChange) {
    auto shop = save_project("shop");
    std::vector<Task> tasks;
    for (int i = 0; i < 4; ++i) tasks.push_back(save_task(shop, "Task " + std::to_string(i)));
    rows = tasks.size();
    ready();
    ASSERT_EQ(driver->node("tree-row-2")->label, "Task 2");

    // Nothing changed: every row is kept, still listed and pressable.
    EXPECT_EQ(built_in_a_frame(), 0u);
    for (std::size_t i = 0; i < rows; ++i) EXPECT_TRUE(pressable("tree-row-" + std::to_string(i))) << i;
    expect_same_as_built_afresh();

    // The selection: the row selected is built again, with its bar.
    with_board([&](Board& b, ui::Context<Board>&) { b.selected_task = tasks[2].id; });
    EXPECT_EQ(built_in_a_frame(), 1u);
    auto selected = driver->node("tree-row-2")->bounds;
    EXPECT_EQ(driver->render().at(selected.origin.x + 0.5f, selected.center().y), ui::Color::rgb(0x74ADE8));
    expect_same_as_built_afresh();
    // Another row selected: the one that was and the one that is.
    with_board([&](Board& b, ui::Context<Board>&) { b.selected_task = tasks[0].id; });
    EXPECT_EQ(built_in_a_frame(), 2u);
    expect_same_as_built_afresh();

    // The pointer over a row: that row builds its panel of actions; leaving takes it away again.
    auto actions = "row-" + tasks[1].id.short_form() + "-action-0";
    with_board([&](Board& b, ui::Context<Board>&) { b.hovered_tree_row = 1; });
    EXPECT_EQ(built_in_a_frame(), 1u);
    EXPECT_TRUE(pressable(actions));
    expect_same_as_built_afresh();
    with_board([&](Board& b, ui::Context<Board>&) { b.hovered_tree_row.reset(); });
    EXPECT_EQ(built_in_a_frame(), 1u);
    EXPECT_FALSE(driver->node(actions).has_value());

    // Another width: every row is built again.
    window().resize({1100, 800});
    EXPECT_EQ(built_in_a_frame(), rows);
    expect_same_as_built_afresh();

    // A task renamed: the new snapshot builds every row again, with the new title.
    auto renamed = tasks[3];
    renamed.title = "Task three, renamed";
    save(renamed);
    ASSERT_TRUE(tick_until([&] { return driver->node("tree-row-3")->label == "Task three, renamed"; }));
    EXPECT_EQ(built_in_a_frame(), 0u);
    expect_same_as_built_afresh();
}

// A row being renamed in place is built every frame: its input draws what is typed.
TEST_F(KeptTreeRows, ARowRenamedInPlaceIsBuiltEveryFrame) {
    auto shop = save_project("shop");
    save_task(shop, "First");
    auto second = save_task(shop, "Second");
    rows = 2;
    auto& b = ready();
    with_board([&](Board& b, ui::Context<Board>& cx) { b.edit_title(second.id, true, window(), cx); });
    driver->settle();
    ASSERT_TRUE(b.editing.has_value());
    EXPECT_EQ(built_in_a_frame(), 1u);
    EXPECT_EQ(built_in_a_frame(), 1u);
    // The input is a view built with its row, as the list prepaints: what it reads asks for frames too.
    auto drawn_before = window().frames_drawn();
    ASSERT_TRUE(driver->type(" one"));
    EXPECT_GT(window().frames_drawn(), drawn_before);
    // The next frame shows what was typed, as a frame of rows built afresh does.
    EXPECT_EQ(built_in_a_frame(), 1u);
    expect_same_as_built_afresh();
    EXPECT_EQ(text(std::get<tolvane_board::board::editing::Title>(*b.editing).input), "Second one");
}

}  // namespace
}  // namespace board_test
