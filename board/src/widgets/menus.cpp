/*
 * Describes the menus as plain data, turns that into the platform's menu model, and connects the
 * application-level actions to the window and the platform. The layout names actions by string,
 * and menu_model looks each up in the action registry, so actions must be registered before the
 * model is built. Handlers that need a window go through with_window, which reads the one pointer
 * set by set_active_window.
 */
#include "widgets/menus.hpp"

#include <utility>

#include "ui/app.hpp"
#include "ui/window.hpp"

namespace tolvane_board::menus {

namespace {

// Not owned: whoever sets it must set null before the window is destroyed, or with_window would
// use a dangling pointer.
ui::Window* active = nullptr;

// Adapts a function without arguments to a listener for action type A; the action and its context
// are dropped, since these actions carry no data.
template <typename A>
ui::ActionListener listener(std::function<void()> run) {
    return ui::ActionListener::of<A>([run = std::move(run)](const A&, ui::ActionContext&) { run(); });
}

ui::WindowCommands* commands() {
    return ui::platform().window.get();
}

}  // namespace

std::vector<MenuLayout> layout() {
    using ui::MenuRole;
    // The empty action is what menu_model recognises as a separator; the label is never read.
    Entry sep{"", "", MenuRole::None};
    return {
        {"Tolvane",
         {{"About Tolvane", "app::About"},
          sep,
          {"Project Settings…", "board::OpenSettings"},
          sep,
          {"Services", "Services"},
          sep,
          {"Hide Tolvane", "app::Hide"},
          {"Hide Others", "app::HideOthers"},
          {"Show All", "app::ShowAll"},
          sep,
          {"Quit Tolvane", "app::Quit"}}},
        {"File",
         {{"New Task", "board::CreateTask"},
          sep,
          {"New Project…", "board::NewProject"},
          {"Import a Repository…", "board::ImportProject"},
          {"Clone a Repository…", "board::CloneProject"}}},
        {"Edit",
         {{"Cut", "text_input::Cut", MenuRole::Cut},
          {"Copy", "text_input::Copy", MenuRole::Copy},
          {"Paste", "text_input::Paste", MenuRole::Paste},
          {"Select All", "text_input::SelectAll", MenuRole::SelectAll},
          sep,
          {"Find", "board::FocusSearch"}}},
        {"View", {{"Commands…", "board::OpenPalette"}}},
        {"Window", {{"Minimize", "app::Minimize"}, {"Zoom", "app::Zoom"}}},
    };
}

// Separators are settled while the items are added. If "board::OpenSettings" is not registered,
// the two separators around it meet and the second is dropped, leaving About, one separator,
// Services. A menu that loses all its items is still added, empty.
ui::MenuModel menu_model() {
    ui::MenuModel model;
    for (const MenuLayout& menu : layout()) {
        std::vector<ui::MenuItem> items;
        for (const Entry& entry : menu.entries) {
            if (entry.action.empty()) {
                // Refuses a separator at the top of a menu or straight after another one.
                if (!items.empty() && items.back().kind != ui::MenuItem::Kind::Separator)
                    items.push_back(ui::MenuItem::separator());
                continue;
            }
            // Has to come before the registry lookup, because "Services" is a placeholder and not
            // an action's name.
            if (entry.action == "Services") {
                items.push_back(ui::MenuItem::services());
                continue;
            }
            auto action = ui::ActionRegistry::global().build(entry.action, nullptr);
            if (!action) continue;
            ui::MenuItem item;
            item.kind = ui::MenuItem::Kind::Action;
            item.label = entry.label;
            item.action = std::shared_ptr<const ui::Action>(std::move(*action));
            item.role = entry.role;
            items.push_back(std::move(item));
        }
        while (!items.empty() && items.back().kind == ui::MenuItem::Kind::Separator) items.pop_back();
        model.push_back({menu.name, std::move(items)});
    }
    return model;
}

// Each call appends listeners and bindings without looking for earlier ones, so a second call on
// the same keys would add them twice. The platform's commands are fetched when an action runs, not
// here.
void install(ui::AppKeys& keys) {
    keys.actions.push_back(listener<About>([] { with_window(about); }));
    // Hiding the application is the Mac's; elsewhere the window goes down to the task bar.
    keys.actions.push_back(listener<Hide>([] { with_window([](ui::Window&) { commands()->minimize(); }); }));
    keys.actions.push_back(listener<HideOthers>([] {}));
    keys.actions.push_back(listener<ShowAll>([] {}));
    keys.actions.push_back(
        listener<Minimize>([] { with_window([](ui::Window&) { commands()->minimize(); }); }));
    keys.actions.push_back(listener<Zoom>([] { with_window([](ui::Window&) { commands()->zoom(); }); }));
    // Quit does not go through with_window, so it also works when no window is active.
    keys.actions.push_back(listener<Quit>([] { commands()->quit(); }));

    auto bind = [&](std::string_view keystroke, auto action) {
        auto binding = ui::KeyBinding::make(keystroke, std::move(action));
        if (!binding) ui::ui_fail(binding.error().text());
        keys.keymap.add(std::move(*binding));
    };
    bind("cmd-h", Hide{});
    bind("alt-cmd-h", HideOthers{});
    bind("cmd-m", Minimize{});
    bind("cmd-q", Quit{});
}

void set_active_window(ui::Window* window) {
    active = window;
}

void with_window(const std::function<void(ui::Window&)>& operation) {
    if (active) operation(*active);
}

ui::MessageBox about_box() {
    return ui::MessageBox{ui::MessageLevel::Info, "Tolvane", "Version 0.1.15", {"OK"}};
}

void about(ui::Window&) {
    // The answer is not used: the box only closes.
    ui::platform().dialogs->message(about_box(), [](std::optional<std::size_t>) {});
}

}  // namespace tolvane_board::menus
