/*
 * Gives the suggestion views the state they draw from and the callbacks for their presses.
 * suggestions_shown picks out the board's state for one task, and suggestions_actions ties the
 * presses to the board through a weak handle; the card row and the tree take both, the covered
 * decision only the actions and a busy flag. A flip changes a set kept on the board, which
 * suggestions_shown reads again at the next draw.
 */
#include "board/suggestions_parts.hpp"

#include <utility>

#include "board/build_chapter_parts.hpp"
#include "board/plan_actions.hpp"
#include "plan_chapter/annotated.hpp"
#include "suggestions/covered.hpp"
#include "suggestions/tree.hpp"

namespace tolvane_board::board {

namespace sg = task_panel::suggestions;

sg::Shown suggestions_shown(Board& board, const snapshot::TaskDetail& detail, ui::Context<Board>& cx) {
    sg::Shown shown{.why = {},
                    .expanded = {},
                    .focus = board.focused_change(detail),
                    .busy = board.busy.has_value(),
                    .markup = {}};
    // The board keeps the pairs of all tasks together. With (A, 1), (A, 3) and (B, 2) kept and A
    // shown, why becomes 1 and 3.
    for (const auto& [task, number] : board.why_shown)
        if (task == detail.id) shown.why.insert(number);
    for (const auto& [task, number] : board.expanded_descriptions)
        if (task == detail.id) shown.expanded.insert(number);
    // A reason's phrases are marked and commented on like the plan's; its notes stand under it, in the
    // narrow row, not in a margin.
    shown.markup = [&board, &detail, &cx] {
        // Runs only when a view asks for it, and uses board, detail and cx by reference, so the
        // Shown must not outlive any of them.
        return markup(board, detail,
                      plan_chapter::page_marks(page_shown(board, detail.id).drafts, detail, std::nullopt),
                      detail.takes_feedback, false, board.busy.has_value(), cx);
    };
    return shown;
}

sg::Actions suggestions_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return sg::Actions{
        .resolve =
            [weak](const TaskId& task, std::uint64_t number, bool accept) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    b.resolve_suggestion(task, number, accept, cx);
                });
            },
        .reopen =
            [weak](const TaskId& task, std::uint64_t number) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.reopen_suggestion(task, number, cx); });
            },
        .flip_why =
            [weak](const TaskId& task, std::uint64_t number) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    auto key = std::pair{task, number};
                    // erase returns how many pairs it removed. 0 means the reason was folded, so
                    // the pair is inserted and the reason shows; 1 means it was open and is now
                    // folded.
                    if (!b.why_shown.erase(key)) b.why_shown.insert(key);
                    cx.notify();
                });
            },
        .flip_description =
            [weak](const TaskId& task, std::uint64_t number) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    auto key = std::pair{task, number};
                    // A set of its own, so unfolding a description leaves the reason of the same
                    // suggestion as it was.
                    if (!b.expanded_descriptions.erase(key)) b.expanded_descriptions.insert(key);
                    cx.notify();
                });
            },
    };
}

std::optional<ui::AnyElement> suggestion_card_row(Board& board, const snapshot::TaskDetail& detail,
                                                  std::uint64_t number, ui::Context<Board>& cx) {
    // The state is gathered anew at each call, so a flip made since the last draw is seen.
    return sg::card_row(detail, number, suggestions_shown(board, detail, cx), suggestions_actions(cx));
}

std::optional<ui::AnyElement> suggestion_tree(Board& board, const snapshot::TaskDetail& detail,
                                              ui::Context<Board>& cx) {
    return sg::tree_block(detail, suggestions_shown(board, detail, cx), suggestions_actions(cx));
}

std::optional<ui::AnyElement> covered_decision(const snapshot::TaskDetail& detail, bool busy,
                                               ui::Context<Board>& cx) {
    return sg::covered_decision(detail, busy, suggestions_actions(cx));
}

}  // namespace tolvane_board::board
