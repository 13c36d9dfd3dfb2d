/*
 * Connects the Build chapter's drawing code to the Board. For each piece a "shown" function
 * gathers what it reads, an "actions" function wraps its presses, and a thin function hands both
 * to the task_panel code. Presses hold a weak handle to the Board and go through its update, so
 * they can run after the frame has ended. Several of the shown structs instead hold references,
 * pointers or spans into the Board and the detail, and must be used up within the frame that made
 * them. Pieces kept between frames live in the board's inspector state and are given the number of
 * the load they were built from.
 */
#include "board/build_chapter_parts.hpp"

#include <utility>

#include "board/feedback_parts.hpp"
#include "board/marked_words_actions.hpp"
#include "board/plan_actions.hpp"
#include "board/viewers.hpp"
#include "design_view/design_view.hpp"

namespace tolvane_board::board {

using snapshot::TaskDetail;

namespace {

// Which of the board's loads `detail` is; 0 for a copy the frame made of it.
std::uint64_t load_of(const Board& board, const TaskDetail& detail) {
    // Compares addresses, not contents: only the very object inside the board's snapshot gets the
    // load number. A copy may have been changed by the frame, so it must not pass for that load
    // even when its task id is the same.
    return board.snapshot && board.snapshot->detail && &*board.snapshot->detail == &detail
               ? board.loads_applied
               : 0;
}

// The shown task's changed files once loaded for `task`.
const std::vector<tolvane::diff::FileDiff>* loaded_for(const Board& board, const TaskId& task) {
    // Null covers three cases: nothing asked for, changes of another task, and changes whose
    // variant holds something other than the file list. The pointer leads into board.changes and
    // is good only until that is replaced.
    if (!board.changes || board.changes->first != task) return nullptr;
    return std::get_if<std::vector<tolvane::diff::FileDiff>>(&board.changes->second);
}

// The task is looked up when the press happens, not when the button is drawn, so the preview opens
// for the task shown at that moment; with none shown, the press does nothing.
std::function<void(const std::string&, ui::Window&)> open_task_preview(ui::Context<Board>& cx) {
    return [weak = cx.weak()](const std::string& address, ui::Window& w) {
        weak.update([&](Board& b, ui::Context<Board>& cx) {
            if (!b.snapshot || !b.snapshot->detail) return;
            b.open_task_preview(b.snapshot->detail->id, address, w, cx);
        });
    };
}

std::function<void(const TaskId&, Lens)> set_lens(ui::Context<Board>& cx) {
    return [weak = cx.weak()](const TaskId& task, Lens lens) {
        weak.update([&](Board& b, ui::Context<Board>& cx) { b.set_lens(task, lens, cx); });
    };
}

}  // namespace

// ---- Progress ----

task_panel::progress::Shown progress_shown(Board& board, const TaskDetail& detail, ui::Context<Board>& cx) {
    // question_card captures board, detail and cx by reference, so this struct must not be stored
    // beyond the frame. changes is a borrowed pointer and null until the files are loaded.
    return task_panel::progress::Shown{
        .needing = board.needing(detail),
        .settings_open = board.inspector_panel.settings_open.contains(detail.id),
        .changes = loaded_for(board, detail.id),
        .question_card =
            [&board, &detail, &cx](const snapshot::QuestionView& question) {
                return question_card(board, detail, question, cx);
            },
    };
}

task_panel::progress::Actions progress_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return task_panel::progress::Actions{
        .set_lens = set_lens(cx),
        .retry =
            [weak](const ProjectId& project, const TaskId& task, ui::Window& w) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    b.perform(project, task, snapshot::Action::of(snapshot::Action::Kind::RetryAgent), w, cx);
                });
            },
        .flip_settings =
            [weak](const TaskId& task) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // The set holds the tasks whose settings are open, so erasing and, if nothing
                    // was there, inserting flips one task and leaves the others alone. This
                    // changes the inspector state directly, so it has to ask for the redraw
                    // itself.
                    auto& set = b.inspector_panel.settings_open;
                    if (!set.erase(task)) set.insert(task);
                    cx.notify();
                });
            },
        .rerun_setup =
            [weak](const ProjectId& project, const TaskId& task) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.rerun_setup(project, task, cx); });
            },
    };
}

// Takes a mutable Board because kept_progress is updated between frames. The shown state and the
// actions are built on every call, before kept_build gets to look at the load number.
std::optional<ui::AnyElement> build_progress(Board& board, const TaskDetail& detail, bool busy,
                                             ui::Context<Board>& cx) {
    return task_panel::progress::kept_build(board.inspector_panel.kept_progress, load_of(board, detail),
                                            detail, busy, progress_shown(board, detail, cx),
                                            progress_actions(cx));
}

std::optional<ui::AnyElement> draft_progress(const Board& board, const TaskDetail& detail,
                                             ui::Context<Board>& cx) {
    // The span borrows the board's own draft list and stays empty when the task has no entry. find
    // is used because the board is const here and looking must not add an entry.
    std::span<const feedback_draft::DraftNote> drafts;
    if (auto it = board.drafts.find(detail.id); it != board.drafts.end()) drafts = it->second;
    return task_panel::progress::draft(detail, board.needing(detail), drafts, progress_actions(cx));
}

// ---- The round's head ----

task_panel::round::Shown round_shown(const Board& board, const TaskDetail& detail) {
    // The verdict is asked for only when the walk has a current thing; otherwise it keeps its
    // default.
    task_panel::round::Shown shown{.needing = board.needing(detail), .current = board.current_thing(detail)};
    if (shown.current) shown.verdict = board.verdict(detail.id, *shown.current);
    return shown;
}

// The full set of presses for the round's head. show_round and set_lens carry the task they were
// drawn for, while say, comment, redraw and next name none and leave it to the Board to decide
// what they apply to.
task_panel::round::Actions round_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return task_panel::round::Actions{
        .show_round =
            [weak](const TaskId& task, std::uint64_t n) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.show_round(task, n, cx); });
            },
        .open_preview = open_task_preview(cx),
        .set_lens = set_lens(cx),
        .say =
            [weak](walk::Verdict verdict) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.say(verdict, cx); });
            },
        .comment =
            [weak](ui::Window& w) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.comment(w, cx); });
            },
        .redraw = [weak] { weak.update([](Board& b, ui::Context<Board>& cx) { b.redraw(cx); }); },
        .next = [weak] { weak.update([](Board& b, ui::Context<Board>& cx) { b.next(cx); }); },
    };
}

// Fills show_round alone. If the bar ever needs another press, it must be added here, since
// round_actions is not used.
ui::AnyElement round_bar(const TaskDetail& detail, std::uint64_t shown,
                         const std::function<bool(std::uint64_t)>& choosable, ui::Context<Board>& cx) {
    auto weak = cx.weak();
    task_panel::round::Actions actions{.show_round = [weak](const TaskId& task, std::uint64_t n) {
        weak.update([&](Board& b, ui::Context<Board>& cx) { b.show_round(task, n, cx); });
    }};
    return task_panel::round::round_bar(detail, shown, choosable, actions);
}

ui::AnyElement round_instruments(const Board& board, ui::Context<Board>& cx) {
    return task_panel::round::instruments(board.selected_statuses, board.busy.has_value(),
                                          task_panel::round::Actions{.open_preview = open_task_preview(cx)});
}

// Needs less than the verdict bar, so Shown carries only needing and the walk is not asked. It
// shares kept_head with verdict_bar, and both pass the same load number for the same detail.
ui::AnyElement lens_switch(Board& board, const TaskDetail& detail, Lens current, ui::Context<Board>& cx) {
    task_panel::round::Shown shown{.needing = board.needing(detail)};
    return task_panel::round::kept_lens_switch(board.inspector_panel.kept_head, load_of(board, detail),
                                               detail, shown, current,
                                               task_panel::round::Actions{.set_lens = set_lens(cx)});
}

std::optional<ui::AnyElement> verdict_bar(Board& board, const TaskDetail& detail, ui::Context<Board>& cx) {
    using Stage = tolvane::models::TaskStage;
    // The walk is asked of the board only for a stage that shows the bar.
    if (detail.stage != Stage::Backlog && detail.stage != Stage::Planning && detail.stage != Stage::Building)
        return std::nullopt;
    // round_shown runs as an argument here, after the stage check, which is what keeps the walk
    // from being asked for the other stages.
    return task_panel::round::kept_verdict_bar(board.inspector_panel.kept_head, load_of(board, detail),
                                               detail, round_shown(board, detail), round_actions(cx));
}

// ---- The results lens ----

task_panel::results::Shown results_shown(Board& board, const TaskDetail& detail, ui::Context<Board>& cx) {
    // The struct mixes copies with borrowed state: chosen_shots and kept_tabs point into the
    // inspector panel, and the verdict and screenshot lookups hold the board by reference. The
    // verdict lookup copies the task id, so it doesn't depend on detail.
    task_panel::results::Shown shown;
    if (auto it = board.shown_results.find(detail.id); it != board.shown_results.end())
        shown.held = it->second;
    shown.verdict = [&board, task = detail.id](const walk::Thing& thing) {
        return board.verdict(task, thing);
    };
    shown.chosen_shots = &board.inspector_panel.chosen_shots;
    shown.tab_rows = board.inspector_panel.result_tabs;
    shown.kept_tabs = &board.inspector_panel.kept_result_tabs;
    // Goes with kept_tabs: it tells the lens which load the detail belongs to, and is 0 when the
    // frame passes its own copy.
    shown.detail_version = load_of(board, detail);
    shown.scroll = board.inspector_panel.scroll;
    shown.screenshot_path = [&board](std::string_view file) { return board.screenshot_path(file); };
    // Asks for the files of the task in the snapshot, not of detail, so changed stays null when
    // the snapshot has no detail.
    if (board.snapshot && board.snapshot->detail)
        shown.changed = loaded_for(board, board.snapshot->detail->id);
    // Designs and actions are worked out once and copied into the closure, so calls for several
    // results share them. detail is captured by reference and must outlive the closure.
    shown.beside_built = [&detail, designs = design_view_shown(board, detail),
                          actions = design_view_actions(cx)](std::uint64_t d) {
        return design_view::beside_built(detail, d, designs, actions);
    };
    return shown;
}

// Presses for the pieces around a result. results_actions passes them on as its pieces member, so
// a change here reaches the results lens as well.
task_panel::shown::Actions pieces_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return task_panel::shown::Actions{
        .settle_unshown =
            [weak](std::uint64_t n, bool enough) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.settle_unshown(n, enough, cx); });
            },
        .give_feedback =
            [weak](ui::Window& w) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.give_feedback(w, cx); });
            },
        .open_diff =
            [weak](std::size_t file) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.open_diff(file, cx); });
            },
        .open_preview = open_task_preview(cx),
    };
}

task_panel::results::Actions results_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return task_panel::results::Actions{
        .show_result =
            [weak](const TaskId& task, std::uint64_t d) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.show_result(task, d, cx); });
            },
        .show_screenshot =
            [weak](std::size_t i) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.show_screenshot(i, cx); });
            },
        .choose_shot =
            [weak](const std::pair<TaskId, std::uint64_t>& tab, std::uint64_t shot) {
                // Choices are kept per tab, a pair of task and result number: choosing shot 3 for
                // (task, 2) replaces that tab's earlier choice and leaves (task, 1) alone. The
                // lens reads the same map through the pointer set in results_shown, so a redraw is
                // enough to show it.
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    b.inspector_panel.chosen_shots[tab] = shot;
                    cx.notify();
                });
            },
        .pieces = pieces_actions(cx),
    };
}

ui::AnyElement results_lens(Board& board, const TaskDetail& detail, std::uint64_t round,
                            const std::optional<std::string>& preview, bool busy, ui::Context<Board>& cx,
                            float width) {
    return task_panel::results::results_lens(detail, round, preview, busy, results_shown(board, detail, cx),
                                             results_actions(cx), width);
}

// ---- Marked texts ----

task_panel::shown::Markup markup(Board& board, const TaskDetail& detail, plan_chapter::Marks marks,
                                 bool markable, bool wide, bool busy, ui::Context<Board>& cx) {
    // These callbacks let the text code draw notes and blocks without knowing the Board. cards
    // keeps detail by reference and so belongs to this frame; page, actions and words are captured
    // by value. The marks that cards receives are its own parameter and hide the outer marks,
    // which are moved into the result below.
    task_panel::shown::Around around{
        .cards =
            [&detail, page = page_shown(board, detail.id), actions = page_actions(cx)](
                const plan_chapter::Marks& marks, std::span<const notes::Spot> spots) {
                return plan_chapter::notes_on(page, detail, marks, spots, actions);
            },
        .block =
            [words = marked_words_actions(cx)](std::string group, ui::AnyElement content,
                                               std::optional<ui::AnyElement> inline_notes, bool commentable,
                                               const notes::Spot& spot, bool wide, bool busy) {
                return plan_chapter::block(std::move(group), std::move(content), std::move(inline_notes),
                                           commentable, spot, wide, busy, words);
            },
        .measured = [page = page_shown(board, detail.id)](
                        ui::AnyElement content, const notes::Spot& anchor,
                        bool wide) { return plan_chapter::measured(std::move(content), anchor, wide, page); },
    };
    return task_panel::shown::Markup{.detail = detail,
                                     .marks = std::move(marks),
                                     .markable = markable,
                                     .wide = wide,
                                     .busy = busy,
                                     .phrase = board.phrase,
                                     .actions = marked_words_actions(cx),
                                     .around = std::move(around)};
}

std::optional<ui::AnyElement> build_summary(Board& board, const TaskDetail& detail, bool busy,
                                            ui::Context<Board>& cx) {
    // Checked first, so neither the marks nor the page state is worked out for a summary that
    // won't be shown.
    if (!task_panel::shown::summary_shown(detail)) return std::nullopt;
    // Stays empty without a plan, and also when the plan has no revision; page_marks is called
    // either way.
    std::optional<snapshot::RoundView> revision;
    if (detail.plan) revision = detail.plan->revision;
    auto marks = plan_chapter::page_marks(page_shown(board, detail.id).drafts, detail, revision);
    // The summary's text can be marked only while the task is in Building; in other stages it is
    // shown with its marks but takes no new ones. It is never drawn wide.
    return task_panel::shown::build_summary(
        detail, markup(board, detail, std::move(marks), detail.stage == tolvane::models::TaskStage::Building,
                       false, busy, cx));
}

// ---- The preview lens ----

std::optional<ui::AnyElement> from_results(const TaskDetail& detail, std::uint64_t round,
                                           const std::optional<std::string>& preview, bool busy,
                                           ui::Context<Board>& cx) {
    task_panel::shown::Actions actions{.open_preview = open_task_preview(cx)};
    return task_panel::preview_lens::from_results(detail, round, preview, busy, actions);
}

// Both members lean on the board: the path lookup holds it by reference and drafts refers to its
// list for this task, so the struct is meant for use at once, as preview_noted does. Without an
// entry drafts keeps its default.
task_panel::preview_lens::Shown preview_noted_shown(const Board& board, const TaskDetail& detail) {
    task_panel::preview_lens::Shown shown;
    shown.screenshot_path = [&board](std::string_view file) { return board.screenshot_path(file); };
    if (auto it = board.drafts.find(detail.id); it != board.drafts.end()) shown.drafts = it->second;
    return shown;
}

std::optional<ui::AnyElement> preview_noted(const Board& board, const TaskDetail& detail) {
    return task_panel::preview_lens::noted(preview_noted_shown(board, detail), detail);
}

}  // namespace tolvane_board::board
