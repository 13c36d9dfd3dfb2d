#pragma once
// The inspector's "Changes" part: the files the task's worktree changed against its base, each with its
// status letter, its line counts and marks for what else is about it (open findings, draft notes, the
// screenshots that show it); unread files stand out. A file opens the diff view on it, "View diff" on all.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "diff/diff.hpp"
#include "feedback_draft/feedback_draft.hpp"
#include "snapshot/detail.hpp"
#include "task_checks/rows.hpp"
#include "ui/element.hpp"

namespace tolvane_board::task_panel::changes {

// The task's changes as read: its worktree's file diffs, or the text of the error that reading them gave.
using Changes = std::variant<std::vector<tolvane::diff::FileDiff>, std::string>;

// What the part shows of the board's state: the shown task's changes once loaded for it (none until then,
// and none while they are a task's selected before it), the task's draft notes, the changed files the user
// has opened (task, path), and the changed file the review walk stands on.
struct Shown {
    const Changes* loaded = nullptr;
    std::span<const feedback_draft::DraftNote> drafts;
    const std::set<std::pair<tolvane::models::TaskId, std::string>>* files_read = nullptr;
    std::optional<std::string> current;
};

// What the part's presses do: open the diff viewer on one file (by its index in the loaded changes) or on
// all of them; and each file's row with its notes, drawn by the board.
struct Actions {
    ui::Handler<void(std::optional<std::size_t> file)> open_diff;
    rows::Noted noted;
};

// At most this many files get a row; the rest are counted on one more.
inline constexpr std::size_t SHOWN_FILES = 8;

// "+ 1 more file", "+ 4 more files".
std::string more_files(std::size_t hidden);
// The open findings of the task's checks about exactly this path.
std::size_t open_findings(const snapshot::TaskDetail& detail, const std::string& path);
// The task's draft notes on this file: on one of its diff lines or on the whole file.
std::size_t notes_on(std::span<const feedback_draft::DraftNote> drafts, const std::string& path);

// What the part says instead of its files: "Loading…" until the shown task's changes are loaded, the
// load's error as it came, or "No changes yet"; none when there are files to list.
std::optional<std::string> state_line(const Shown& shown);
// The shown task's loaded files; none while the part says something else.
const std::vector<tolvane::diff::FileDiff>* loaded_files(const Shown& shown);

std::optional<ui::AnyElement> file_marks(const Shown& shown, const snapshot::TaskDetail& detail,
                                         const std::string& path);
std::optional<ui::AnyElement> results_shown(const std::vector<std::uint64_t>& numbers);
ui::AnyElement changes(const snapshot::TaskDetail& detail, const Shown& shown, const Actions& actions);

}  // namespace tolvane_board::task_panel::changes
