// Key-down listeners: a key reaches the focused box first, then the boxes around it, before any binding;
// a listener that stops it keeps it from the rest and from the bindings.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gui_app.hpp"
#include "ui/element.hpp"
#include "ui/test_driver.hpp"

namespace tolvane_board::ui {
namespace {

struct PageAction : UnitAction<PageAction> {
    static constexpr std::string_view action_name = "key_down_test::PageAction";
};

class KeyDownTest : public ::testing::Test {
  protected:
    // The action is bound under the context that the root box sets, so it can match whichever box
    // inside the root has the focus.
    void SetUp() override {
        testing::gui_app();
        app_keys().keymap.add(*KeyBinding::make("pagedown", PageAction{}, "KeyDownTest"));
        driver.show([this](Window& w) {
            // The builder can run again for a later frame, so the handle is made once and kept. A
            // new handle per build would leave the tests focusing one that the box no longer
            // tracks.
            if (!focus) focus = w.focus_handle();
            return div()
                .size_full()
                .key_context("KeyDownTest")
                .on_action<PageAction>(
                    [this](const PageAction&, ActionContext&, Window&) { heard.push_back("bound"); })
                .on_key_down([this](const KeyDownEvent& e, KeyDownContext&, Window&) {
                    heard.push_back("outer " + e.keystroke.text());
                })
                .child(div().id("page").size(px(100)).track_focus(*focus).on_key_down(
                    [this](const KeyDownEvent& e, KeyDownContext& cx, Window&) {
                        // Typed text is added only when the key has some: "x" gives "page x typed
                        // x", while "down" gives "page down".
                        heard.push_back("page " + e.keystroke.text() +
                                        (e.typed.empty() ? "" : " typed " + e.typed));
                        // Read at the time of the key press, so a test can flip the flag without
                        // building the root again.
                        if (stop) cx.stop_propagation();
                    }));
        });
    }

    TestDriver driver{{300, 200}};
    std::optional<FocusHandle> focus;
    std::vector<std::string> heard;
    bool stop = false;
};

TEST_F(KeyDownTest, UnboundKeysReachTheFocusedElementThenTheOnesAroundIt) {
    driver.window().focus(*focus);
    driver.settle();
    for (const char* key : {"down", "enter", "shift-escape"}) driver.key(key);
    driver.key("x");
    EXPECT_EQ(heard, (std::vector<std::string>{"page down", "outer down", "page enter", "outer enter",
                                               "page shift-escape", "outer shift-escape", "page x typed x",
                                               "outer x"}));
}

TEST_F(KeyDownTest, ABoundKeyIsHeardBeforeItsBindingUnlessStopped) {
    driver.window().focus(*focus);
    driver.settle();
    // True means that something took the key. Here it is the binding, after both listeners have
    // let the key pass.
    EXPECT_TRUE(driver.key("pagedown"));
    EXPECT_EQ(heard, (std::vector<std::string>{"page pagedown", "outer pagedown", "bound"}));

    heard.clear();
    stop = true;
    EXPECT_TRUE(driver.key("pagedown"));
    // No binding exists for "left", yet the result is true, because stopping a key counts as
    // handling it.
    EXPECT_TRUE(driver.key("left"));
    EXPECT_EQ(heard, (std::vector<std::string>{"page pagedown", "page left"}));
}

TEST_F(KeyDownTest, WithoutTheFocusInsideOnlyTheRootHearsKeys) {
    // No focus anywhere: the keys go to the first root, not to the box that tracks the focus.
    EXPECT_FALSE(driver.key("up"));
    EXPECT_EQ(heard, (std::vector<std::string>{"outer up"}));
}

}  // namespace
}  // namespace tolvane_board::ui
