#pragma once
// The window's chrome above the board: the title bar with the project tabs, the search box and the global
// controls; the notices bell and its menu; the filter bar above the task tree. Each is rebuilt from the
// board's state on every render and keeps nothing; every press calls one operation of the board, through
// a weak handle, so a press after the board is gone does nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "preview/servers/state.hpp"
#include "snapshot/filter.hpp"
#include "snapshot/views.hpp"
#include "ui/color.hpp"
#include "ui/element.hpp"

namespace tolvane_board::toolbar {

using BoardOp = std::function<void(board::Board&, ui::Window&, ui::Context<board::Board>&)>;

// The board operations the title bar's controls call; the board's render gives them. One left empty
// leaves its control doing nothing.
struct TitleBarOps {
    BoardOp open_new_project;  // importing an existing folder, as board::ImportProject does
    BoardOp open_browse;
    BoardOp open_main;
    BoardOp open_settings;
    BoardOp open_composer;
};

// What the title bar shows beyond the board and its snapshot.
struct TitleBarState {
    bool full_screen = false;
    // The shown project's main checkout: its servers' statuses as the board keeps them, and its checks
    // when the snapshot has the main checkout's view-model.
    std::vector<tolvane::preview::servers::ServerStatus> main_servers = {};
    std::optional<std::vector<snapshot::CheckView>> main_checks = std::nullopt;
    TitleBarOps ops = {};
};

ui::AnyElement title_bar(board::Board& board, const snapshot::BoardSnapshot& snapshot,
                         const TitleBarState& state, ui::Context<board::Board>& cx);

// The Run control's dot: red when a main-checkout server exited or a check finished without passing,
// else yellow while a server is not ready or a check runs, else green when some server is kept (all
// ready), else none.
std::optional<ui::Color> run_dot(std::span<const tolvane::preview::servers::ServerStatus> servers,
                                 const std::optional<std::vector<snapshot::CheckView>>& checks);

// The bell's count: the notices that wait on the user, in red; else the unseen ones, in grey; else none.
struct Unread {
    std::uint64_t count = 0;
    ui::Color colour;
};
std::optional<Unread> unread(const notices::Notices& notices);

// The bell's press: opens or closes the menu; opening makes every notice seen and takes the pill away.
void toggle_notices(board::Board& board, ui::Window& window, ui::Context<board::Board>& cx);

inline constexpr std::size_t NOTICES_SHOWN = 20;

// The open notices menu. `open_notice_task` is the board's operation that opens a notice's task.
using OpenNoticeTask = std::function<void(board::Board&, const board::ProjectId&, const board::TaskId&,
                                          ui::Context<board::Board>&)>;
ui::AnyElement notices_menu(board::Board& board, OpenNoticeTask open_notice_task,
                            ui::Context<board::Board>& cx);

// The filter bar's operations: the board's saving of the current filters as the default, and its going
// back to the default.
struct FilterBarOps {
    BoardOp set_default_filter;
    BoardOp clear_filters;
};
ui::AnyElement filter_bar(board::Board& board, const FilterBarOps& ops, ui::Context<board::Board>& cx);

// The filter with the stage hidden if it was shown and shown if it was hidden; likewise a priority; the
// blocked condition set to `value`, or cleared when it already was `value`.
snapshot::Filter toggled_stage(snapshot::Filter filter, tolvane::models::TaskStage stage);
snapshot::Filter toggled_priority(snapshot::Filter filter, tolvane::models::Priority priority);
snapshot::Filter toggled_blocked(snapshot::Filter filter, bool value);

}  // namespace tolvane_board::toolbar
