// Listener tables that a view makes once and hands to a box every frame: dispatched like the box's own
// listeners, and held by a dispatch in flight while a handler builds the next frame.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/element.hpp"
#include "ui/test_driver.hpp"

namespace tolvane_board::ui {
namespace {

// Sends empty actions through boxes in a test window and compares the order in which listeners
// append their labels to a vector. Each test shows a builder that hands tables to its boxes,
// dispatches, then checks the vector, which is cleared in between so that an expectation covers
// one dispatch. The listeners write to locals of the test by reference, so they may run only while
// its body does.
struct Close : UnitAction<Close> {
    static constexpr std::string_view action_name = "action_table_test::Close";
};
struct Save : UnitAction<Save> {
    static constexpr std::string_view action_name = "action_table_test::Save";
};

// Keeps a reference to `heard`, which must outlive the listener, but its own copy of `what`. With
// `pass_on` it calls propagate(), as a listener needs to when others are expected after it.
template <typename A>
ElementActionListener heard_as(std::vector<std::string>& heard, std::string what, bool pass_on = false) {
    return {typeid(A), [&heard, what, pass_on](const Action&, ActionContext& cx, Window&) {
                heard.push_back(what);
                if (pass_on) cx.propagate();
            }};
}

TEST(ActionTable, ListenersOfATableComeAfterTheBoxsOwnAndInnerBoxesComeFirst) {
    TestDriver driver;
    std::vector<std::string> heard;
    Window* handed = nullptr;
    // Two entries of different types in one table: a Close must run the first alone, a Save the
    // second alone.
    auto outer = std::make_shared<const ActionTable>(ActionTable{
        heard_as<Close>(heard, "outer table"), {typeid(Save), [&](const Action&, ActionContext&, Window& w) {
                                                    handed = &w;
                                                    heard.push_back("outer save");
                                                }}});
    auto inner =
        std::make_shared<const ActionTable>(ActionTable{heard_as<Close>(heard, "inner table", true)});
    FocusHandle focus = driver.window().focus_handle();
    // Both boxes are given their table before their own listener, yet the own one is expected
    // first, so the order of these calls doesn't decide it.
    driver.show([&](Window&) -> AnyElement {
        return div()
            .id("root")
            .size_full()
            .on_actions(outer)
            .on_action<Close>([&](const Close&, ActionContext& cx, Window&) {
                heard.push_back("outer own");
                cx.propagate();
            })
            .child(div().id("inner").size(px(40)).track_focus(focus).on_actions(inner).on_action<Close>(
                [&](const Close&, ActionContext& cx, Window&) {
                    heard.push_back("inner own");
                    cx.propagate();
                }));
    });
    // Focus puts the start of the dispatch at the inner box, from where it goes outward to the
    // root.
    focus.focus();
    EXPECT_TRUE(driver.window().dispatch_action(Close{}));
    EXPECT_THAT(heard, ::testing::ElementsAre("inner own", "inner table", "outer own", "outer table"));

    heard.clear();
    EXPECT_TRUE(driver.window().dispatch_action(Save{}));
    EXPECT_THAT(heard, ::testing::ElementsAre("outer save"));
    EXPECT_EQ(handed, &driver.window());

    // The same table on the next frame: each frame dispatches from it anew.
    driver.window().draw();
    heard.clear();
    EXPECT_TRUE(driver.window().dispatch_action(Close{}));
    EXPECT_THAT(heard, ::testing::ElementsAre("inner own", "inner table", "outer own", "outer table"));
}

TEST(ActionTable, AHandlerThatBuildsTheNextFrameLeavesTheRestOfTheDispatchStanding) {
    TestDriver driver;
    std::vector<std::string> heard;
    int tables_made = 0;
    std::shared_ptr<const ActionTable> table;
    auto make_table = [&] {
        ++tables_made;
        // Each listener copies this number, so those of table 1 still say 1 once the counter has
        // reached 2.
        std::string made = std::to_string(tables_made);
        table = std::make_shared<const ActionTable>(
            ActionTable{{typeid(Close),
                         [&heard, &table, made](const Action&, ActionContext& cx, Window& w) {
                             heard.push_back("first of table " + made);
                             // The view drops this table for a new one and draws: only the dispatch holds it
                             // now.
                             table.reset();
                             // Drawing runs the builder below, which finds `table` null and makes
                             // table 2 while this handler of table 1 is still running.
                             w.draw();
                             cx.propagate();
                         }},
                        heard_as<Close>(heard, "second of table " + made)});
    };
    driver.show([&](Window&) -> AnyElement {
        if (!table) make_table();
        return div().id("root").size_full().on_actions(table);
    });
    EXPECT_TRUE(driver.window().dispatch_action(Close{}));
    EXPECT_THAT(heard, ::testing::ElementsAre("first of table 1", "second of table 1"));
    // One table for the first frame, one for the frame drawn inside the handler.
    EXPECT_EQ(tables_made, 2);

    heard.clear();
    EXPECT_TRUE(driver.window().dispatch_action(Close{}));
    EXPECT_THAT(heard, ::testing::ElementsAre("first of table 2", "second of table 2"));
}

}  // namespace
}  // namespace tolvane_board::ui
