#pragma once
// The sections of the project settings pane, in the order of its navigation; the board keeps the shown
// one's index.

#include <cstddef>

namespace tolvane_board::settings {

enum class Section : std::size_t { Overview, Repository, Setup, Checks, Preview, Agents, Variables };

}  // namespace tolvane_board::settings
