// The selected task's activity: its worktree's changes, the list of its agents' conversations and the
// open conversation's entries. Agents write transcripts and worktree files all the time and neither moves
// the change fingerprint, so the loop reads them on their own, about every two seconds while one task
// stays selected, and at once when something is missing for the task now selected.

#include <algorithm>

#include "board/board.hpp"

namespace tolvane_board::board {

namespace transcript = tolvane::agent::transcript;

namespace {

// What the background half of refresh_activity hands to its completion. It carries its own task id
// because the selection can change while the read runs, and the completion compares the two before
// it stores anything.
struct ActivityRead {
    TaskId task;
    // Stays empty for a task without a worktree, which set_activity takes as nothing read; a
    // failed engine call is kept here as its error text.
    std::optional<Board::Changes> changes;
    std::vector<transcript::Run> runs;
    // Set when a conversation was open as the read began. The run travels with its entries so that
    // set_activity can tell whether it is still the open one.
    std::optional<std::pair<transcript::Run, std::vector<transcript::Entry>>> conversation;
    std::optional<transcript::Unreached> unreached;
};

// Compares element by element without touching the disk: "a//b" equals "a/b", but "a/../b" doesn't
// equal "b".
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// Returns true when a read was started, and then runs from its completion. Returns false when
// nothing was due, and then has already run.
bool Board::refresh_activity(ui::Context<Board>& cx, std::function<void(Board&, ui::Context<Board>&)> then) {
    const snapshot::TaskDetail* detail = snapshot && snapshot->detail ? &*snapshot->detail : nullptr;
    bool removed = false;
    if (!detail || !detail->worktree) {
        removed = changes.has_value() || diff.has_value();
        changes.reset();
        diff.reset();
    }
    // Done before the open run is copied below, so a read is never started for another task's
    // conversation.
    if (conversation && (!detail || conversation->task != detail->id)) {
        conversation.reset();
        removed = true;
    }
    if (removed) cx.notify();
    // Borrows then by reference, so it can't be called once then has been moved into the
    // completion.
    auto finish = [&] {
        if (then) then(*this, cx);
        return false;
    };
    if (!detail) return finish();

    ++activity_ticks;
    bool runs_missing = !activity || activity->first != detail->id;
    // An error text counts as present, so a failing engine call is retried at the slow pace and
    // not on each tick.
    bool changes_missing = detail->worktree && (!changes || changes->first != detail->id);
    // If ACTIVITY_EVERY were 4, three ticks would return here and the fourth would read and start
    // the count again.
    if (!runs_missing && !changes_missing && activity_ticks < ACTIVITY_EVERY) return finish();

    activity_ticks = 0;
    std::optional<transcript::Run> shown;
    if (conversation) {
        shown = conversation->run;
        // Ownership is shared with the read, which can go on using the follower after the
        // conversation closes and the board drops its pointer.
        if (!followed) followed = std::make_shared<FollowedRun>();
    } else {
        followed.reset();
    }
    if (!newest) newest = std::make_shared<FollowedRun>();
    cx.spawn(
        [engine = services.engine, data_dir = services.data_dir, project = detail->project, task = detail->id,
         worktree = detail->worktree.has_value(), shown = std::move(shown), followed = followed,
         newest = newest] {
            ActivityRead read{task, std::nullopt, {}, std::nullopt, std::nullopt};
            if (worktree) {
                if (auto text = engine->task_changes(project, task, std::nullopt)) {
                    read.changes = tolvane::diff::parse(*text);
                } else {
                    read.changes = text.error().text();
                }
            }
            read.runs = transcript::runs(data_dir, project, task);
            if (!read.runs.empty()) {
                // Nothing in this function waits for an earlier read to end, so the lock keeps two
                // of them from advancing one follower together.
                std::lock_guard lock(newest->mutex);
                read.unreached = transcript::retrying(newest->follower.read(read.runs.front()));
            }
            if (shown) {
                auto run = *shown;
                auto listed = std::ranges::find_if(
                    read.runs, [&](const transcript::Run& r) { return same_path(r.path, shown->path); });
                // The fresh listing may carry newer details of the run; one that is no longer
                // listed is read from the copy taken at the start.
                if (listed != read.runs.end()) run = *listed;
                // Only what the run's files gained since the last read is read and parsed.
                std::vector<transcript::Entry> entries;
                {
                    std::lock_guard lock(followed->mutex);
                    entries = followed->follower.read(run);
                }
                read.conversation = std::pair{std::move(run), std::move(entries)};
            }
            return read;
        },
        [then = std::move(then)](Board& self, ActivityRead read, ui::Context<Board>& cx) {
            if (self.selected_task == read.task) {
                std::optional<std::pair<TaskId, transcript::Unreached>> unreached;
                if (read.unreached) unreached = std::pair{read.task, *read.unreached};
                if (self.unreached != unreached) {
                    self.unreached = std::move(unreached);
                    cx.notify();
                }
            }
            self.set_activity(read.task, std::move(read.changes), std::move(read.runs),
                              std::move(read.conversation), cx);
            // Runs even when the read was for a task since left, so a caller that chains its next
            // step here isn't left waiting.
            if (then) then(self, cx);
        });
    return true;
}

void Board::set_activity(const TaskId& task, std::optional<Changes> read_changes,
                         std::vector<transcript::Run> runs,
                         std::optional<std::pair<transcript::Run, std::vector<transcript::Entry>>> refreshed,
                         ui::Context<Board>& cx) {
    // The user has moved on: what was read belongs to a task no longer shown.
    if (selected_task != task) return;
    // An equal result is dropped, which spares rebuilding the rows and a redraw when nothing
    // moved.
    if (read_changes && !(changes && changes->first == task && changes->second == *read_changes)) {
        if (diff && diff->file) {
            const auto* files = std::get_if<std::vector<tolvane::diff::FileDiff>>(&*read_changes);
            // The file is an index into the list being replaced: index 3 with three files left is
            // out of range and is cleared, as is any index when an error text came instead of a
            // list.
            if (!files || *diff->file >= files->size()) diff->file.reset();
        }
        changes = std::pair{task, std::move(*read_changes)};
        refresh_diff_rows();
        cx.notify();
    }
    if (!activity || activity->first != task || activity->second != runs) {
        activity = std::pair{task, std::move(runs)};
        cx.notify();
    }
    if (refreshed && conversation && same_path(conversation->run.path, refreshed->first.path)) {
        // Compared before the move below empties the new run. The update is a statement of its own
        // because inside the || it would be skipped whenever the run had changed.
        bool run_changed = conversation->run != refreshed->first;
        conversation->run = std::move(refreshed->first);
        bool entries_changed = conversation->update(std::move(refreshed->second));
        if (run_changed || entries_changed) cx.notify();
    }
}

}  // namespace tolvane_board::board
