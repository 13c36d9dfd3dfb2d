/*
 * Draws the plan's designs from two halves: the board's state for one task, and handlers that
 * write presses back to the board. The chosen tabs go round between them: show_tab stores a value
 * under task and design, and designs_shown hands it to the next drawing. The state borrows from
 * the board, so it has to be used while the frame is being built.
 */
#include "board/plan_designs_parts.hpp"

#include <utility>

#include "board/build_chapter_parts.hpp"
#include "board/plan_actions.hpp"
#include "plan_chapter/annotated.hpp"
#include "preview/workspace.hpp"

namespace tolvane_board::board {

plan_designs::Shown designs_shown(Board& board, const snapshot::TaskDetail& detail, bool wide,
                                  ui::Context<Board>& cx) {
    // Looking up with find keeps a mere drawing from adding an empty batch to the drafts. The span
    // made from it views the stored notes directly and must not be used once that batch changes.
    auto found = board.drafts.find(detail.id);
    plan_designs::Shown shown{.tabs = {},
                              .viewed = {},
                              .drafts = found == board.drafts.end()
                                            ? std::span<const feedback_draft::DraftNote>{}
                                            : std::span<const feedback_draft::DraftNote>(found->second),
                              .busy = board.busy.has_value(),
                              .markup = {}};
    // Narrows the board's map to this task and drops the task from the key: with entries (A, 1)
    // and (B, 1), drawing A yields one entry under 1.
    for (const auto& [key, value] : board.inspector_panel.design_tabs)
        if (key.first == detail.id) shown.tabs.emplace(key.second, value);
    for (const auto& [key, design] : board.picked_designs)
        if (key.first == detail.id) shown.viewed.emplace(key.second, design);
    // The designs' notes are marked with the marks of the plan's revision, while the plan is being made.
    shown.markup = [&board, &detail, wide, &cx] {
        std::optional<snapshot::RoundView> revision;
        if (detail.plan) revision = detail.plan->revision;
        // The drafts and busy are read when the markup is asked for, not when the lambda is made.
        // It holds references, so board, detail and cx must still be alive then.
        return markup(board, detail,
                      plan_chapter::page_marks(page_shown(board, detail.id).drafts, detail, revision),
                      detail.stage == tolvane::models::TaskStage::Planning, wide, board.busy.has_value(), cx);
    };
    return shown;
}

plan_designs::Actions designs_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return plan_designs::Actions{
        .show_design =
            [weak](std::uint64_t design) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.show_design(design, cx); });
            },
        .show_tab =
            [weak](const TaskId& task, std::uint64_t design, std::uint64_t value) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // Adds the entry or overwrites it, so one tab is remembered for each design of
                    // a task.
                    b.inspector_panel.design_tabs[{task, design}] = value;
                    cx.notify();
                });
            },
        .look_at =
            [weak](const TaskId& task, std::uint64_t decision, std::uint64_t design) {
                weak.update(
                    [&](Board& b, ui::Context<Board>& cx) { b.pick_design(task, decision, design, cx); });
            },
        .open_live =
            [weak](const TaskId& task, std::string url, ui::Window& w) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    b.open_preview_in(tolvane::preview::Workspace::design(task), std::move(url), w, cx);
                });
            },
    };
}

std::optional<ui::AnyElement> designs(Board& board, const snapshot::TaskDetail& detail, bool wide,
                                      std::vector<panel_blocks::slots::MarginNote>& notes,
                                      ui::Context<Board>& cx) {
    return plan_designs::designs(detail, notes, designs_shown(board, detail, wide, cx), designs_actions(cx));
}

}  // namespace tolvane_board::board
