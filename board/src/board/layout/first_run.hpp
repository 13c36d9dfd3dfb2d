#pragma once
// The views the board's render builds around content given to it: the loading view until the first
// snapshot, the no-projects page, and the new-project dialog's frame over the whole window.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/agents.hpp"
#include "editing/editing.hpp"
#include "snapshot/snapshot.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"

namespace tolvane_board::board {
class Board;
}  // namespace tolvane_board::board

namespace tolvane_board::board::layout {

// Where a new project comes from, in the order the page and the dialog list them.
struct Source {
    std::string_view kind;  // the kind's name, as the page's cards' and the dialog's chips' ids carry it
    std::string_view title;
    std::string_view description;
    std::string_view button;  // the dialog's primary button
};
inline constexpr std::array<Source, 3> SOURCES = {{
    {"Scratch", "New from scratch", "Start an empty git repository in a new folder", "Create project"},
    {"Folder", "Import a folder", "Use a git repository already on this machine", "Import project"},
    {"Clone", "Clone a repository", "Check out a repository from a URL", "Clone repository"},
}};

// The dialog's captioned inputs for its source, in order.
std::vector<std::pair<std::string, editing::Input>> field_rows(const editing::NewProject& dialog);
// The dialog's texts for a source and the agents' state.
std::string_view source_hint(std::uint8_t source);
std::string description_caption(std::uint8_t source);
std::string_view what_happens_next(std::uint8_t source, const agents::AgentsStatus& status);

ui::AnyElement loading_view(const std::optional<std::string>& problem);
ui::AnyElement no_projects_page(ui::Context<Board>& cx);
ui::AnyElement new_project_dialog(Board& board, const editing::NewProject& dialog,
                                  const agents::AgentsStatus& status, ui::Context<Board>& cx);
// The settings pane's least: the project's name and the way out; the pane's own replaces it.
ui::AnyElement settings_pane(Board& board, const snapshot::ProjectSettings& settings, ui::Context<Board>& cx);

}  // namespace tolvane_board::board::layout
