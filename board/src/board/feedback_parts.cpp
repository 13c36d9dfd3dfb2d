#include "board/feedback_parts.hpp"

#include <utility>

#include "board/panel_actions.hpp"
#include "board/plan_actions.hpp"
#include "board/setting_changes_parts.hpp"
#include "board/viewers.hpp"
#include "plan_chapter/annotated.hpp"
#include "screenshot_view/screenshot_view.hpp"
#include "task_panel/status.hpp"

namespace tolvane_board::board {

namespace fb = task_panel::feedback;

namespace {

bool still_open(tolvane::models::TaskStage stage) {
    using tolvane::models::TaskStage;
    return stage == TaskStage::Backlog || stage == TaskStage::Planning || stage == TaskStage::Building;
}

bool on_row(const notes::NoteTarget& target) {
    return std::holds_alternative<notes::CheckTarget>(target.value) ||
           std::holds_alternative<notes::FileTarget>(target.value);
}

}  // namespace

// ---- Noted rows ----

fb::Shown noted_shown(Board& board, const snapshot::TaskDetail& detail, ui::Context<Board>& cx) {
    fb::Shown shown;
    if (auto it = board.drafts.find(detail.id); it != board.drafts.end()) shown.drafts = it->second;
    if (board.composer && board.composer->task == detail.id) {
        shown.composer = &*board.composer;
        shown.composer_view = [&board, &cx] {
            return plan_chapter::comment_composer(*board.composer, page_actions(cx));
        };
    }
    return shown;
}

fb::Actions noted_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return fb::Actions{
        .remove_note =
            [weak](std::size_t index) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.remove_note(index, cx); });
            },
        // Only on a check or a file of the selected task, while it takes notes and its current round shows.
        .comment =
            [weak](const notes::NoteTarget& target, ui::Window& w) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    if (!on_row(target) || !b.snapshot || !b.snapshot->detail || !b.selected_task) return;
                    const auto& shown = *b.snapshot->detail;
                    if (shown.id != *b.selected_task || !still_open(shown.stage) || b.earlier_round_shown())
                        return;
                    b.start_note(target, false, w, cx);
                });
            },
    };
}

ui::AnyElement noted_row(Board& board, const snapshot::TaskDetail& detail, const std::string& key,
                         ui::AnyElement row, notes::NoteTarget target, ui::Context<Board>& cx) {
    return fb::noted_row(detail, key, std::move(row), std::move(target), noted_shown(board, detail, cx),
                         noted_actions(cx));
}

// ---- An agent's question ----

fb::QuestionShown question_shown(const Board& board) {
    return fb::QuestionShown{.editing = board.editing ? &*board.editing : nullptr,
                             .busy = board.busy.has_value()};
}

fb::QuestionActions question_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return fb::QuestionActions{
        .choose =
            [weak](std::uint64_t n) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.choose_answer(n, cx); });
            },
        .own_words =
            [weak](const ProjectId& project, const TaskId& task, ui::Window& w) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.answer(project, task, w, cx); });
            },
        .mark_requested =
            [weak](std::uint64_t n, bool mark) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.mark_requested_setting(n, mark, cx); });
            },
        .pick_files = [weak] { weak.update([&](Board& b, ui::Context<Board>& cx) { b.pick_files(cx); }); },
        .give_secret = give_secret_action(cx),
    };
}

ui::AnyElement question_card(Board& board, const snapshot::TaskDetail& detail,
                             const snapshot::QuestionView& question, ui::Context<Board>& cx) {
    return fb::question_card(detail, question, question_shown(board), question_actions(cx));
}

std::optional<ui::AnyElement> asked(Board& board, const snapshot::QuestionView& question,
                                    snapshot::Chapter chapter, const snapshot::TaskDetail& detail,
                                    ui::Context<Board>& cx) {
    return fb::asked(question, chapter, detail, question_shown(board), question_actions(cx));
}

// ---- The batch ----

fb::BatchShown batch_shown(Board& board, const snapshot::TaskDetail& detail, bool busy,
                           ui::Context<Board>& cx) {
    fb::BatchShown shown;
    if (auto it = board.drafts.find(detail.id); it != board.drafts.end()) shown.drafts = it->second;
    shown.looks_right = board.said_as(detail, walk::Verdict::LooksRight);
    shown.skipped = board.said_as(detail, walk::Verdict::Skipped);
    shown.covered = board.overlapping(detail);
    shown.folded = board.inspector_panel.draft_folded;
    shown.box_open = board.editing && std::holds_alternative<editing::Feedback>(*board.editing);
    shown.armed = board.inspector_panel.armed_send == detail.id;
    shown.presented_frame = [&detail, viewer = screenshot_view_shown(board, detail),
                             show = screenshot_view_actions(cx).show](const tolvane::models::Screenshot& shot,
                                                                      std::size_t position) {
        return screenshot_view::frame_for(detail, shot, position, viewer, show);
    };
    shown.merge_button = [&board, &detail, busy, &cx] {
        return task_panel::status::merge_button(panel_shown(board, detail), detail, busy, panel_actions(cx));
    };
    return shown;
}

fb::BatchActions batch_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return fb::BatchActions{
        .fold =
            [weak] {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    b.inspector_panel.draft_folded = !b.inspector_panel.draft_folded;
                    cx.notify();
                });
            },
        // With things skipped, the first press arms the send and the second sends.
        .send =
            [weak](bool skipping) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    if (!b.selected_task) return;
                    if (skipping && b.inspector_panel.armed_send != b.selected_task) {
                        b.inspector_panel.armed_send = b.selected_task;
                        cx.notify();
                        return;
                    }
                    b.inspector_panel.armed_send.reset();
                    if (b.editing && std::holds_alternative<editing::Feedback>(*b.editing))
                        b.commit_editing(cx);
                    else
                        b.send_batch("", cx);
                });
            },
        .discard = [weak] { weak.update([&](Board& b, ui::Context<Board>& cx) { b.discard_draft(cx); }); },
        .remove_note =
            [weak](std::size_t index) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.remove_note(index, cx); });
            },
        .take_back =
            [weak](const TaskId& task, const walk::Thing& thing) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.take_back(task, thing, cx); });
            },
    };
}

std::optional<ui::AnyElement> draft_feedback(Board& board, const snapshot::TaskDetail& detail, bool busy,
                                             ui::Context<Board>& cx) {
    return fb::draft_feedback(detail, busy, batch_shown(board, detail, busy, cx), batch_actions(cx));
}

std::optional<ui::AnyElement> feedback_rounds(const Board& board, const snapshot::TaskDetail& detail,
                                              tolvane::models::TaskStage stage) {
    return fb::feedback_rounds(detail, stage,
                               [&board](std::string_view name) -> std::optional<std::filesystem::path> {
                                   if (!board.selected_task) return std::nullopt;
                                   return board.screenshot_path(name);
                               });
}

}  // namespace tolvane_board::board
