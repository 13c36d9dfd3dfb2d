#pragma once
// The application's menus, its seven application-level actions with their global keys, and the About box.
// `install` runs once at start-up, after the text input's and the board's keys are bound and before the
// window opens. Menu items that open board features send the board's own actions and the text input's
// edit actions, so an item and its key always do the same thing.

#include <string>
#include <string_view>
#include <vector>

#include "ui/action.hpp"
#include "ui/keymap.hpp"
#include "ui/platform.hpp"

namespace tolvane_board::ui {
class Window;
}

namespace tolvane_board::menus {

#define TOLVANE_APP_ACTION(Type, suffix)                                \
    struct Type : ui::UnitAction<Type> {                                \
        static constexpr std::string_view action_name = "app::" suffix; \
    };                                                                  \
    TOLVANE_REGISTER_ACTION(Type)

TOLVANE_APP_ACTION(About, "About");
TOLVANE_APP_ACTION(Hide, "Hide");
TOLVANE_APP_ACTION(HideOthers, "HideOthers");
TOLVANE_APP_ACTION(ShowAll, "ShowAll");
TOLVANE_APP_ACTION(Minimize, "Minimize");
TOLVANE_APP_ACTION(Zoom, "Zoom");
TOLVANE_APP_ACTION(Quit, "Quit");

#undef TOLVANE_APP_ACTION

// One item of the menus as the board lays them out: its label, the name of the action it sends, and its
// edit role. An empty action is a separator; "Services" stands for the system's own submenu.
struct Entry {
    std::string label;
    std::string action;
    ui::MenuRole role = ui::MenuRole::None;
    bool operator==(const Entry&) const = default;
};
struct MenuLayout {
    std::string name;
    std::vector<Entry> entries;
};
// "Tolvane", "File", "Edit", "View", "Window", with their items top to bottom.
std::vector<MenuLayout> layout();

// The menus with each item's action built from its name. An item whose action no part of the program
// registered is left out (with a separator beside it kept only between items).
ui::MenuModel menu_model();

// Registers the seven handlers as the application's listeners and binds cmd-h, alt-cmd-h, cmd-m and cmd-q
// with no key context, so they work wherever the focus is.
void install(ui::AppKeys& keys = ui::app_keys());

// The window the application's actions act on; none when no window is open.
void set_active_window(ui::Window* window);
// Runs `operation` on the active window; with none it does nothing.
void with_window(const std::function<void(ui::Window&)>& operation);

// The About box: "Tolvane", "Version 0.1.15", one "OK".
void about(ui::Window& window);
ui::MessageBox about_box();

}  // namespace tolvane_board::menus
