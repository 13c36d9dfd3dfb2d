#pragma once
// The main view: the "RUN" pane over the project's own checkout, built anew every frame from the snapshot
// and the board. A checkout row (branch, commit, Start all and Stop all), then the Servers lane with the
// servers running in task worktrees, the Checks lane and the Setup lane. Presses call board operations;
// the view keeps nothing.

#include <optional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "preview/servers/state.hpp"
#include "preview/workspace.hpp"
#include "settings/parts.hpp"
#include "snapshot/snapshot.hpp"
#include "ui/color.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"
#include "widgets/icon_shapes.hpp"

namespace tolvane_board::main_view {

using board::Board;
using icon_shapes::Icon;
using Cx = ui::Context<Board>;

ui::AnyElement render(const Board& board, const snapshot::ProjectSettings& settings, Cx& cx);
ui::Div checkout(const Board& board, const snapshot::ProjectSettings& settings, Cx& cx);

// The building blocks of every lane.
ui::Div lane(Icon icon, ui::Color tint, std::string title, ui::AnyElement after_title, ui::AnyElement right);
ui::Div lane_row();
ui::Div failure(std::string message, std::vector<ui::AnyElement> offers);
ui::Div way_out(ui::ElementId id, Icon icon, std::string label);

// The Servers lane and its parts.
ui::Div servers(const Board& board, const snapshot::ProjectSettings& settings, Cx& cx);
ui::Div server_row(const Board& board, const snapshot::ProjectSettings& settings,
                   const snapshot::ServerSetting& setting,
                   const std::optional<tolvane::preview::servers::ServerStatus>& status,
                   const std::optional<tolvane::preview::Workspace>& workspace, Cx& cx);
std::optional<ui::Div> task_servers(const Board& board, Cx& cx);
ui::Div task_group(const Board& board, const board::project::TaskServers& group, Cx& cx);

// The Checks and Setup lanes.
ui::Div checks(const snapshot::ProjectSettings& settings, Cx& cx);
ui::Div check_row(std::size_t index, const snapshot::CheckView& check, bool running, Cx& cx);
ui::Div setup(const snapshot::ProjectSettings& settings, Cx& cx);

// What a lane's header says after its title: a pill in a tone, or (without a tone) a small caption.
struct Summary {
    std::string text;
    std::optional<settings_parts::Tone> tone;
    friend bool operator==(const Summary&, const Summary&) = default;
};
Summary checks_summary(const snapshot::ProjectSettings& settings);
Summary setup_summary(const snapshot::ProjectSettings& settings);
// Whether the last setup run on the checkout stopped at its time limit.
bool setup_timed_out(const snapshot::ProjectSettings& settings);

// The names of the project's servers that are not up on the checkout (no status, or a stopped one), in
// the settings' order; and whether any of them is up.
std::vector<std::string> not_up(const snapshot::ProjectSettings& settings,
                                const std::vector<tolvane::preview::servers::ServerStatus>& statuses);
bool any_up(const snapshot::ProjectSettings& settings,
            const std::vector<tolvane::preview::servers::ServerStatus>& statuses);

}  // namespace tolvane_board::main_view
