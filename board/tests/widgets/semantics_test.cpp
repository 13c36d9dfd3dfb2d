#include "widgets/semantics.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/element.hpp"
#include "ui/test_driver.hpp"

namespace {

using tolvane_board::semantics::begin_frame;
using tolvane_board::semantics::NodeRole;
using tolvane_board::semantics::nodes;
using tolvane_board::semantics::on_press;
namespace ui = tolvane_board::ui;

ui::Div box(ui::ElementId id, float width) {
    return ui::div().id(std::move(id)).width(ui::px(width)).height(ui::px(20));
}

TEST(Semantics, ADuplicateIdKeepsTheFirstPlaceWithTheLaterNodeAndBothHandlersStillRun) {
    ui::TestDriver driver;
    int first = 0, second = 0, other = 0;
    driver.show([&](ui::Window&) -> ui::AnyElement {
        begin_frame();
        return ui::div()
            .id("root")
            .flex_col()
            .child(on_press(box("copy", 100), NodeRole::Button, "Copy the line",
                            [&](const ui::ClickEvent&, ui::Window&) { ++first; }))
            .child(on_press(box("close", 100), NodeRole::Button, "Close",
                            [&](const ui::ClickEvent&, ui::Window&) { ++other; }))
            .child(
                ui::div().id("again").child(on_press(box("copy", 100), NodeRole::MenuItem, "Copy all",
                                                     [&](const ui::ClickEvent&, ui::Window&) { ++second; })));
    });
    const auto& table = nodes();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].id, "copy");
    EXPECT_EQ(table[0].label, "Copy all");
    EXPECT_EQ(table[0].role, NodeRole::MenuItem);
    EXPECT_EQ(table[1].id, "close");

    // The node's handler is the later element's.
    (*table[0].handler)(ui::ClickEvent{}, driver.window());
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 0);

    // Each element still calls its own handler, once per press.
    ASSERT_TRUE(driver.press("root/copy"));
    EXPECT_EQ(first, 1);
    ASSERT_TRUE(driver.press("root/again/copy"));
    EXPECT_EQ(second, 2);
    EXPECT_EQ(other, 0);
}

TEST(Semantics, TheTableHoldsOnlyTheLastFrame) {
    ui::TestDriver driver;
    bool with_buttons = true;
    driver.show([&](ui::Window&) -> ui::AnyElement {
        begin_frame();
        auto root = ui::div().id("root");
        if (with_buttons)
            std::move(root).child(on_press(box("project", 60).id("project", 3), NodeRole::Link, "Shop",
                                           [](const ui::ClickEvent&, ui::Window&) {}));
        return root;
    });
    ASSERT_EQ(nodes().size(), 1u);
    EXPECT_EQ(nodes()[0].id, "project-3");
    EXPECT_EQ(nodes()[0].role, NodeRole::Link);
    ASSERT_TRUE(driver.node("project-3").has_value());
    EXPECT_EQ(driver.node("project-3")->label, "Shop");
    EXPECT_EQ(driver.node("project-3")->role, "Link");

    // A frame without presses leaves the table empty, and the old handler is let go.
    std::weak_ptr<const tolvane_board::semantics::PressHandler> old = nodes()[0].handler;
    with_buttons = false;
    driver.window().refresh();
    driver.settle();
    EXPECT_TRUE(nodes().empty());
    EXPECT_TRUE(old.expired());
}

TEST(Semantics, LabelsOfEveryKindMakeEqualNodes) {
    begin_frame();
    auto shared = std::make_shared<const std::string>("New task");
    (void)on_press(box("a", 10), NodeRole::Button, shared, [](const ui::ClickEvent&, ui::Window&) {});
    (void)on_press(box("b", 10), NodeRole::Button, "New task", [](const ui::ClickEvent&, ui::Window&) {});
    (void)on_press(box("c", 10), NodeRole::Button, std::string("New task"),
                   [](const ui::ClickEvent&, ui::Window&) {});
    ASSERT_EQ(nodes().size(), 3u);
    for (const auto& node : nodes()) {
        EXPECT_EQ(node.label, "New task");
        EXPECT_EQ(node.role, NodeRole::Button);
    }
    // An element without an id is recorded with the empty id.
    (void)on_press(ui::div(), NodeRole::Toggle, "Required", [](const ui::ClickEvent&, ui::Window&) {});
    EXPECT_EQ(nodes().back().id, "");
    begin_frame();
}

}  // namespace
