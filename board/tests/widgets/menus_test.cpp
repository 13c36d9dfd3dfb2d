#include "widgets/menus.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_fixture.hpp"
#include "input/keys.hpp"

namespace board_test {
namespace {

namespace menus = tolvane_board::menus;
namespace ui = tolvane_board::ui;

// The program installs the menus once; so do these tests.
void install_once() {
    static bool installed = [] {
        menus::install();
        return true;
    }();
    (void)installed;
}

class Menus : public BoardFixture {
  protected:
    void SetUp() override {
        BoardFixture::SetUp();
        install_once();
        menus::set_active_window(&driver->window());
    }
    void TearDown() override {
        menus::set_active_window(nullptr);
        BoardFixture::TearDown();
    }
    void focus_search() {
        auto handle = state().search_input->read().focus_handle;
        driver->window().focus(handle);
        driver->settle();
    }
};

TEST(MenuLayout, MenusAndItemsInTheirOrder) {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> labels;
    for (const auto& menu : menus::layout()) {
        names.push_back(menu.name);
        labels.emplace_back();
        for (const auto& entry : menu.entries)
            labels.back().push_back(entry.label.empty() ? "-" : entry.label);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Tolvane", "File", "Edit", "View", "Window"}));
    EXPECT_EQ(labels[0],
              (std::vector<std::string>{"About Tolvane", "-", "Project Settings…", "-", "Services", "-",
                                        "Hide Tolvane", "Hide Others", "Show All", "-", "Quit Tolvane"}));
    EXPECT_EQ(labels[1], (std::vector<std::string>{"New Task", "-", "New Project…", "Import a Repository…",
                                                   "Clone a Repository…"}));
    EXPECT_EQ(labels[2], (std::vector<std::string>{"Cut", "Copy", "Paste", "Select All", "-", "Find"}));
    EXPECT_EQ(labels[3], (std::vector<std::string>{"Commands…"}));
    EXPECT_EQ(labels[4], (std::vector<std::string>{"Minimize", "Zoom"}));
    auto all = menus::layout();
    const auto& edit = all[2].entries;
    EXPECT_EQ(edit[0].role, ui::MenuRole::Cut);
    EXPECT_EQ(edit[3].role, ui::MenuRole::SelectAll);
    EXPECT_EQ(edit[5].action, "board::FocusSearch");
    EXPECT_EQ(all[3].entries[0].action, "board::OpenPalette");
}

TEST_F(Menus, CtrlQQuitsEvenFromATextInput) {
    open();
    focus_search();
    ASSERT_TRUE(driver->type("cart"));
    ASSERT_TRUE(driver->key("cmd-q"));
    EXPECT_THAT(driver->window_commands().calls, ::testing::ElementsAre("quit"));
    EXPECT_EQ(state().search_input->read().text(), "cart") << "no q typed";
}

TEST_F(Menus, WindowKeysAndItemsActOnTheActiveWindowOnly) {
    open();
    ASSERT_TRUE(driver->key("cmd-m"));
    EXPECT_TRUE(driver->window().dispatch_action(menus::Zoom{}));
    EXPECT_TRUE(driver->window().dispatch_action(menus::About{}));
    EXPECT_THAT(driver->window_commands().calls, ::testing::ElementsAre("minimize", "zoom"));
    ASSERT_EQ(driver->dialogs().messages.size(), 1u);
    EXPECT_EQ(driver->dialogs().messages[0],
              (ui::MessageBox{ui::MessageLevel::Info, "Tolvane", "Version 0.1.15", {"OK"}}));
    EXPECT_TRUE(driver->dialogs().press_button(0));

    menus::set_active_window(nullptr);
    (void)driver->key("cmd-m");
    (void)driver->window().dispatch_action(menus::Zoom{});
    (void)driver->window().dispatch_action(menus::About{});
    EXPECT_EQ(driver->window_commands().calls.size(), 2u);
    EXPECT_EQ(driver->dialogs().messages.size(), 1u);
}

TEST_F(Menus, EveryItemsActionIsTaken) {
    save_project("shop");
    auto& b = open();
    ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    focus_search();
    ASSERT_TRUE(driver->type("cart"));
    std::size_t items = 0;
    for (const auto& menu : menus::menu_model()) {
        for (const auto& item : menu.items) {
            if (item.kind != ui::MenuItem::Kind::Action) continue;
            SCOPED_TRACE(item.label);
            ++items;
            if (item.action->name() == "app::Quit") continue;  // last, below
            // The edit items reach the focused input; the rest the board or the application.
            focus_search();
            EXPECT_TRUE(driver->window().dispatch_action(*item.action));
            driver->settle();
        }
    }
    EXPECT_GE(items, 11u) << "the application's seven and the four edit items at least";

    // Select All then Copy, from the menu, copy what the search box holds.
    focus_search();
    ASSERT_TRUE(driver->window().dispatch_action(tolvane_board::input::SelectAll{}));
    ASSERT_TRUE(driver->window().dispatch_action(tolvane_board::input::Copy{}));
    EXPECT_EQ(driver->clipboard().read_text(), std::optional<std::string>("cart"));
    ASSERT_TRUE(driver->window().dispatch_action(menus::Quit{}));
    EXPECT_EQ(driver->window_commands().calls.back(), "quit");
}

}  // namespace
}  // namespace board_test
