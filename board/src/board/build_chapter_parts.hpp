#pragma once
// The Build chapter's pieces as the board shows them: what the progress panels, the round's head, the
// results and preview lenses read of the board, and what their presses do to it.
//
//     if (auto p = board::build_progress(board, detail, busy, cx)) column.child(std::move(*p));

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "board/board.hpp"
#include "build_chapter/markup.hpp"
#include "build_chapter/preview_lens.hpp"
#include "build_chapter/progress.hpp"
#include "build_chapter/results.hpp"
#include "build_chapter/round.hpp"
#include "build_chapter/shown.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"

namespace tolvane_board::board {

// The progress panels: the state they read (the question's card drawn from `board` while the frame is
// built), their presses, and the two panels.
task_panel::progress::Shown progress_shown(Board& board, const snapshot::TaskDetail& detail,
                                           ui::Context<Board>& cx);
task_panel::progress::Actions progress_actions(ui::Context<Board>& cx);
std::optional<ui::AnyElement> build_progress(Board& board, const snapshot::TaskDetail& detail, bool busy,
                                             ui::Context<Board>& cx);
std::optional<ui::AnyElement> draft_progress(const Board& board, const snapshot::TaskDetail& detail,
                                             ui::Context<Board>& cx);

// The round's head: the walk's state of the task, the presses, and the pieces that press.
task_panel::round::Shown round_shown(const Board& board, const snapshot::TaskDetail& detail);
task_panel::round::Actions round_actions(ui::Context<Board>& cx);
ui::AnyElement round_bar(const snapshot::TaskDetail& detail, std::uint64_t shown,
                         const std::function<bool(std::uint64_t)>& choosable, ui::Context<Board>& cx);
ui::AnyElement round_instruments(const Board& board, ui::Context<Board>& cx);
// The lens switch and the verdict bar are kept in the board's inspector state from frame to frame.
ui::AnyElement lens_switch(Board& board, const snapshot::TaskDetail& detail, Lens current,
                           ui::Context<Board>& cx);
std::optional<ui::AnyElement> verdict_bar(Board& board, const snapshot::TaskDetail& detail,
                                          ui::Context<Board>& cx);

// The results lens: its state (the design beside what was built drawn from `board` while the frame is
// built), the presses of the pieces around a result, the lens's own, and the lens.
task_panel::results::Shown results_shown(Board& board, const snapshot::TaskDetail& detail,
                                         ui::Context<Board>& cx);
task_panel::shown::Actions pieces_actions(ui::Context<Board>& cx);
task_panel::results::Actions results_actions(ui::Context<Board>& cx);
ui::AnyElement results_lens(Board& board, const snapshot::TaskDetail& detail, std::uint64_t round,
                            const std::optional<std::string>& preview, bool busy, ui::Context<Board>& cx,
                            float width);

// A page's marked texts: the marks given, the board's phrase and marking presses, and what it draws
// around each text (note cards, the block, the margin's measure) from `board` while the frame is built.
task_panel::shown::Markup markup(Board& board, const snapshot::TaskDetail& detail, plan_chapter::Marks marks,
                                 bool markable, bool wide, bool busy, ui::Context<Board>& cx);
// "What was built", with the marks of the plan's revision.
std::optional<ui::AnyElement> build_summary(Board& board, const snapshot::TaskDetail& detail, bool busy,
                                            ui::Context<Board>& cx);

// The preview lens's two groups.
std::optional<ui::AnyElement> from_results(const snapshot::TaskDetail& detail, std::uint64_t round,
                                           const std::optional<std::string>& preview, bool busy,
                                           ui::Context<Board>& cx);
task_panel::preview_lens::Shown preview_noted_shown(const Board& board, const snapshot::TaskDetail& detail);
std::optional<ui::AnyElement> preview_noted(const Board& board, const snapshot::TaskDetail& detail);

}  // namespace tolvane_board::board
