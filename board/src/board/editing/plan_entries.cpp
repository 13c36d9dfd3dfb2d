// Quick edits of the inspected plan without a form: moving an entry, removing one and putting the last
// removed one back, each saved as the whole plan; and dropping the selected task's draft notes.

#include "board/board.hpp"
#include "engine/notes.hpp"

namespace tolvane_board::board {

void Board::move_entry(std::size_t index, bool up, ui::Context<Board>& cx) {
    auto plan = inspected_plan();
    if (!plan) return;
    auto& entries = plan->entries;
    if (up ? index < 1 || index >= entries.size() : index + 1 >= entries.size()) return;
    std::swap(entries[index], entries[up ? index - 1 : index + 1]);
    save_plan(std::move(plan->summary), std::move(entries), cx);
}

void Board::remove_entry(std::size_t index, ui::Context<Board>& cx) {
    auto plan = inspected_plan();
    if (!plan || index >= plan->entries.size()) return;
    const auto& detail = *snapshot->detail;
    RemovedEntry removed{detail.id, index, detail.plan->entries[index]};
    plan->entries.erase(plan->entries.begin() + static_cast<std::ptrdiff_t>(index));
    // Remembered only once its save started: a removal refused while busy left the entry in the plan,
    // and putting it back would store it twice.
    if (save_plan(std::move(plan->summary), std::move(plan->entries), cx)) removed_entry = std::move(removed);
}

void Board::undo_remove(ui::Context<Board>& cx) {
    auto plan = inspected_plan();
    if (!plan || !removed_entry || removed_entry->task != snapshot->detail->id) return;
    // The save that starts forgets the removed entry; one refused while busy keeps it for a later Undo.
    auto& entries = plan->entries;
    auto at = std::min(removed_entry->index, entries.size());
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at),
                   editing::entry_text(removed_entry->entry));
    save_plan(std::move(plan->summary), std::move(entries), cx);
}

void Board::discard_draft(ui::Context<Board>& cx) {
    if (!selected_task) return;
    if (auto it = drafts.find(*selected_task); it != drafts.end()) {
        // The notes' pictures are shared images: they go with the notes, and the window's image cache
        // holds only pictures read from files, none of them a draft's.
        drafts.erase(it);
        keep_batch(*selected_task);
    }
    feedback::refresh_diff_rows(*this, cx);
    cx.notify();
}

}  // namespace tolvane_board::board
