#pragma once
// The inspector's "Changes" part: the files the task's worktree changed against its base, each with its
// status letter, its line counts and marks for what else is about it (open findings, draft notes, the
// screenshots that show it); unread files stand out. A file opens the diff view on it, "View diff" on all.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"

namespace tolvane_board::inspector::changes {

using board::Board;
using BoardContext = ui::Context<Board>;

// At most this many files get a row; the rest are counted on one more.
inline constexpr std::size_t SHOWN_FILES = 8;

// "+ 1 more file", "+ 4 more files".
std::string more_files(std::size_t hidden);
// The open findings of the task's checks about exactly this path.
std::size_t open_findings(const snapshot::TaskDetail& detail, const std::string& path);
// The task's draft notes on this file: on one of its diff lines or on the whole file.
std::size_t notes_on(const Board& board, const snapshot::TaskDetail& detail, const std::string& path);

// What the part says instead of its files: "Loading…" until the shown task's changes are loaded, the
// load's error as it came, or "No changes yet"; none when there are files to list.
std::optional<std::string> state_line(const Board& board, const snapshot::TaskDetail& detail);
// The shown task's loaded files; none while the part says something else.
const std::vector<tolvane::diff::FileDiff>* loaded_files(const Board& board,
                                                         const snapshot::TaskDetail& detail);

std::optional<ui::AnyElement> file_marks(const Board& board, const snapshot::TaskDetail& detail,
                                         const std::string& path);
std::optional<ui::AnyElement> results_shown(const std::vector<std::uint64_t>& numbers);
ui::AnyElement changes(Board& board, const snapshot::TaskDetail& detail, BoardContext& cx);

}  // namespace tolvane_board::inspector::changes
