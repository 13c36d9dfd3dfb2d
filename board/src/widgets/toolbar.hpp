#pragma once
// The window's chrome above the board: the title bar with the project tabs, the search box and the global
// controls; the notices bell and its menu; the filter bar above the task tree. Each is rebuilt from the
// board's state on every render and keeps nothing; every press calls one of the actions the board gives
// it (which reach the board through a weak handle, so a press after the board is gone does nothing).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "input/text_input.hpp"
#include "models/ids.hpp"
#include "models/priority.hpp"
#include "models/stage.hpp"
#include "preview/servers/state.hpp"
#include "snapshot/filter.hpp"
#include "snapshot/views.hpp"
#include "ui/color.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"
#include "widgets/notices.hpp"

namespace tolvane_board::toolbar {

using tolvane::models::ProjectId;
using tolvane::models::TaskId;

// The bell's count: the notices that wait on the user, in red; else the unseen ones, in grey; else none.
struct Unread {
    std::uint64_t count = 0;
    ui::Color colour;
};
std::optional<Unread> unread(const notices::Notices& notices);

// What the title bar shows beyond the snapshot: the board's own state, read when the frame is made.
struct TitleBarState {
    bool full_screen = false;
    // The shown project's main checkout: its servers' statuses as the board keeps them, and its checks
    // when the snapshot has the main checkout's view-model.
    std::vector<tolvane::preview::servers::ServerStatus> main_servers = {};
    std::optional<std::vector<snapshot::CheckView>> main_checks = std::nullopt;
    // The board's search input, which the board follows into the filter.
    std::optional<ui::Entity<input::TextInput>> search_input = std::nullopt;
    bool main_open = false;
    bool settings_open = false;
    bool notices_open = false;
    std::optional<Unread> unread = std::nullopt;
};

// What the title bar's controls do. One left empty leaves its control doing nothing.
struct TitleBarActions {
    ui::Handler<void(const ProjectId&)> select_project;  // a tab other than the shown one
    ui::Handler<void(ui::Window&)> open_new_project;     // importing an existing folder
    ui::Handler<void()> open_browse;
    ui::Handler<void()> open_main;
    ui::Handler<void()> open_settings;
    ui::Handler<void()> toggle_notices;  // the bell: opens or closes the menu
    ui::Handler<void(ui::Window&)> open_composer;
};

ui::AnyElement title_bar(const snapshot::BoardSnapshot& snapshot, const TitleBarState& state,
                         const TitleBarActions& actions);

// The Run control's dot: red when a main-checkout server exited or a check finished without passing,
// else yellow while a server is not ready or a check runs, else green when some server is kept (all
// ready), else none.
std::optional<ui::Color> run_dot(std::span<const tolvane::preview::servers::ServerStatus> servers,
                                 const std::optional<std::vector<snapshot::CheckView>>& checks);

inline constexpr std::size_t NOTICES_SHOWN = 20;

// What the open notices menu's presses do: open a notice's task, and list the notices past the first
// `NOTICES_SHOWN`.
struct NoticesActions {
    ui::Handler<void(const ProjectId&, const TaskId&)> open_task;
    ui::Handler<void()> show_earlier;
};
ui::AnyElement notices_menu(const notices::Notices& notices, const NoticesActions& actions);

// What the filter bar's presses do: each toggle changes the board's filter (and reloads), and the board
// saves the current filters as the default, or goes back to the default.
struct FilterBarActions {
    ui::Handler<void(tolvane::models::TaskStage)> toggle_stage;
    ui::Handler<void(tolvane::models::Priority)> toggle_priority;
    ui::Handler<void(bool)> toggle_blocked;
    ui::Handler<void()> set_default_filter;
    ui::Handler<void()> clear_filters;
};
// The bar over the current filter; "Set default" and "Clear filters" show where it differs from the
// default.
ui::AnyElement filter_bar(const snapshot::Filter& filter, const snapshot::Filter& default_filter,
                          const FilterBarActions& actions);

// The filter with the stage hidden if it was shown and shown if it was hidden; likewise a priority; the
// blocked condition set to `value`, or cleared when it already was `value`.
snapshot::Filter toggled_stage(snapshot::Filter filter, tolvane::models::TaskStage stage);
snapshot::Filter toggled_priority(snapshot::Filter filter, tolvane::models::Priority priority);
snapshot::Filter toggled_blocked(snapshot::Filter filter, bool value);

}  // namespace tolvane_board::toolbar
