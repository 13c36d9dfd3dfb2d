// The keyboard through the real window host: Qt key presses on the board's canvas, with the menu bar
// built from a menu model in the window.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "gui_app.hpp"
#include "ui/element.hpp"
#include "ui/platform.hpp"
#include "ui/window_host.hpp"

namespace tolvane_board::ui {
namespace {

struct InputCopy : UnitAction<InputCopy> {
    static constexpr std::string_view action_name = "host_test::InputCopy";
};
struct BoardCopy : UnitAction<BoardCopy> {
    static constexpr std::string_view action_name = "host_test::BoardCopy";
};

TEST(KeyboardHost, TextInputCopyWinsOverTheBoardsWithTheMenuBarPresent) {
    testing::gui_app();
    // The static initializer runs once per process, so repeating the test doesn't add the bindings
    // twice. The board's binding comes second on purpose for the check: if the order of adding
    // decided, it would win over the input's.
    static bool bound = [] {
        app_keys().keymap.add(*KeyBinding::make("cmd-c", InputCopy{}, "TextInput"));
        app_keys().keymap.add(*KeyBinding::make("cmd-c", BoardCopy{}, "Board"));
        return true;
    }();
    (void)bound;

    App app;
    WindowHost host(app, "Tolvane", {480, 320});
    Window& window = host.window();
    FocusHandle board = window.focus_handle();
    // Only the two inputs are tab stops. The board can hold the focus, but Tab passes it by.
    FocusHandle input = window.focus_handle().tab_stop();
    FocusHandle other = window.focus_handle().tab_stop();
    std::vector<std::string> heard;
    window.set_root([&](Window&) -> AnyElement {
        auto field = [&](const char* id, const FocusHandle& handle) {
            return div()
                .id(id)
                .key_context("TextInput")
                .track_focus(handle)
                .size(px(100))
                .on_action<InputCopy>([&heard, id](const InputCopy&, ActionContext&, Window&) {
                    // The id is captured by value, since the parameter of the field builder is
                    // gone by the time the listener runs.
                    heard.push_back(std::string(id) + " copy");
                });
        };
        return div()
            .id("board")
            .key_context("Board")
            .track_focus(board)
            .size_full()
            .on_action<BoardCopy>(
                [&](const BoardCopy&, ActionContext&, Window&) { heard.push_back("board copy"); })
            .child(field("input", input))
            .child(field("other", other));
    });

    QMenuBar bar(&host.widget());
    MenuModel menus{{"Edit", {MenuItem::action_item("Copy", InputCopy{}, MenuRole::Copy)}}};
    // The callback hands the action to the window and not to a fixed box, so the focus at the time
    // of the click decides who gets it.
    install_menu_bar(bar, menus, app_keys().keymap, [&](const Action& a) { window.dispatch_action(a); });
    ASSERT_EQ(bar.actions().size(), 1);
    // Qt menus show the text after a tab character in the shortcut column. The hint comes from the
    // keymap, where "cmd-c" reads as Control and C.
    EXPECT_EQ(bar.actions()[0]->menu()->actions()[0]->text(), "Copy\tCtrl C");

    host.show();
    QApplication::setActiveWindow(&host.widget());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host.widget()));
    app.settle();
    // Keys find their way through the last drawn frame, so one that is still owed is drawn before
    // the first key press.
    if (window.needs_frame()) window.draw();

    input.focus();
    // The same key is sent twice with just the focus changed: the input's deeper context wins the
    // first time, and the second time the path holds no input.
    QTest::keyClick(&host.widget(), Qt::Key_C, Qt::ControlModifier);
    board.focus();
    QTest::keyClick(&host.widget(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_THAT(heard, ::testing::ElementsAre("input copy", "board copy"));

    // Tab goes along the frame's tab stops; Qt's focus stays on the canvas.
    heard.clear();
    input.focus();
    QTest::keyClick(&host.widget(), Qt::Key_Tab);
    EXPECT_TRUE(other.is_focused());
    EXPECT_EQ(QApplication::focusWidget(), &host.widget());

    // The menu item sends its action to the focused element, as the key does.
    bar.actions()[0]->menu()->actions()[0]->trigger();
    // The list was cleared before Tab, so this single entry also shows that Tab itself ran neither
    // copy action.
    EXPECT_THAT(heard, ::testing::ElementsAre("other copy"));
}

}  // namespace
}  // namespace tolvane_board::ui
