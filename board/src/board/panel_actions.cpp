/*
 * Connects the board to the task panel in both directions: it gathers the state the panel draws
 * from and turns the panel's presses into operations on the board. Two lifetimes run through it.
 * The presses hold a weak handle and reach the board through an update, while the shown state and
 * the slots point straight into the board and must not outlive it. What a press changes, such as a
 * lens or an open menu, is kept on the board and read back the next time the shown state is
 * gathered.
 */
#include "board/panel_actions.hpp"

#include "board/build_chapter_parts.hpp"
#include "board/feedback_parts.hpp"
#include "board/plan_actions.hpp"
#include "board/plan_designs_parts.hpp"
#include "board/setting_changes_parts.hpp"
#include "board/suggestions_parts.hpp"
#include "board/task_checks_parts.hpp"
#include "feedback/batch.hpp"
#include "walk/walk.hpp"

namespace tolvane_board::board {

using tolvane::agent::transcript::Run;
using tolvane::models::FindingNoted;
using tolvane::models::FindingRef;

// Gathers the state for one task. The maps are read with find, so asking about a task never adds
// an entry, and a task without one keeps the default in shown.
task_panel::Shown panel_shown(const Board& board, const snapshot::TaskDetail& detail) {
    task_panel::Shown shown;
    if (auto chosen = board.stage_tabs.find(detail.id); chosen != board.stage_tabs.end())
        shown.chosen_tab = chosen->second;
    if (auto round = board.shown_rounds.find(detail.id); round != board.shown_rounds.end())
        shown.chosen_round = round->second;
    if (auto lens = board.plan_lenses.find(detail.id); lens != board.plan_lenses.end())
        shown.plan_lens = lens->second;
    if (auto lens = board.round_lenses.find(detail.id); lens != board.round_lenses.end())
        shown.build_lens = lens->second;
    shown.busy = board.busy.has_value();
    shown.menu_open = board.menu_open;
    shown.priority_menu_open = board.priority_menu_open;
    shown.agents_unavailable = board.agents_unavailable();
    // Pointers into the board, not copies: the result is for drawing now and must not be kept past
    // the board.
    shown.editing = &board.editing;
    shown.panel = &board.inspector_panel;
    if (auto drafts = board.drafts.find(detail.id); drafts != board.drafts.end())
        shown.drafts = drafts->second;
    // The number of things the user has said look right, not the verdicts themselves.
    if (auto v = board.verdicts.find(detail.id); v != board.verdicts.end())
        shown.looks_right = walk::said_as(v->second, walk::Verdict::LooksRight).size();
    // Holds the board by reference, so the call reads the batch as it stands when the panel asks.
    shown.batch_changes_plan = [&board](const snapshot::TaskDetail& shown) {
        return board.batch_changes_plan(shown);
    };
    if (board.activity) {
        // The activity read may still be another task's, so the runs are taken only when the task
        // matches.
        const auto& [task, runs] = *board.activity;
        if (task == detail.id) shown.runs = runs;
        // Tested against the selection rather than the detail: the first run is watched only while
        // its task is the selected one. Without runs there is none to watch.
        if (board.selected_task == task && !runs.empty()) shown.watched_run = runs.front();
    }
    if (board.changes && board.changes->first == detail.id) {
        // Changes that failed to load leave the count unset, which differs from a loaded list of
        // no files, counted as 0.
        if (const auto* files = std::get_if<std::vector<tolvane::diff::FileDiff>>(&board.changes->second))
            shown.changed_files = files->size();
    }
    if (board.unreached && board.unreached->first == detail.id) shown.unreached = board.unreached->second;
    shown.confirming = board.confirming;
    shown.performing = board.performing;
    // Counted only while this task has a confirmation open, since nothing else here needs the walk
    // over what is left. Two results and one file still needing a look give results_to_review 2
    // and files_unread 1; other kinds of things count in neither.
    if (shown.confirming && shown.confirming->first == detail.id) {
        for (const auto& thing : board.needing(detail)) {
            if (std::holds_alternative<walk::ResultThing>(thing.value)) ++shown.results_to_review;
            if (std::holds_alternative<walk::FileThing>(thing.value)) ++shown.files_unread;
        }
    }
    shown.statuses = board.selected_statuses;
    shown.plan = plan_shown(board, detail);
    return shown;
}

// Builds the presses from a weak handle, so the callbacks can be kept without keeping the board
// alive. They read the board at the time of the press, not as it was when the panel was drawn.
task_panel::Actions panel_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    // Each press runs its operation on the board in an update.
    auto on_board = [weak](auto op) {
        // Puts the board and the update's own context before the panel's arguments: a press with a
        // task calls op(b, cx, task). The arguments are passed on as named values, so an operation
        // that takes one by value gets its own copy. The inner cx hides the outer one, which isn't
        // captured.
        return [weak, op](auto&&... args) {
            weak.update([&](Board& b, ui::Context<Board>& cx) { op(b, cx, args...); });
        };
    };
    return task_panel::Actions{
        .perform = on_board([](Board& b, ui::Context<Board>& cx, const ProjectId& project, const TaskId& task,
                               const snapshot::Action& action,
                               ui::Window& w) { b.perform(project, task, action, w, cx); }),
        .select_task = on_board([](Board& b, ui::Context<Board>& cx, const std::optional<TaskId>& task) {
            b.select_task(task, cx);
        }),
        .toggle_menu = on_board([](Board& b, ui::Context<Board>& cx) {
            // An open confirmation is dropped whichever way the menu goes, so it can't reappear
            // when the menu is next opened.
            b.menu_open = !b.menu_open;
            b.confirming.reset();
            cx.notify();
        }),
        .open_changes = on_board([](Board& b, ui::Context<Board>& cx) {
            // The menu and its confirmation are closed before the viewer opens over the panel.
            // open_diff with no file shows all the changes and marks each loaded file as read.
            b.menu_open = false;
            b.confirming.reset();
            b.open_diff(std::nullopt, cx);
        }),
        .open_menu_conversation = on_board([](Board& b, ui::Context<Board>& cx, const Run& run) {
            // Unlike open_conversation below, this press comes from the menu and so closes it
            // first.
            b.menu_open = false;
            b.confirming.reset();
            b.open_conversation(run, cx);
        }),
        .open_conversation =
            on_board([](Board& b, ui::Context<Board>& cx, const Run& run) { b.open_conversation(run, cx); }),
        .toggle_priority_menu = on_board([](Board& b, ui::Context<Board>& cx) {
            b.priority_menu_open = !b.priority_menu_open;
            cx.notify();
        }),
        .choose_priority = on_board([](Board& b, ui::Context<Board>& cx, tolvane::models::Priority p) {
            // Flips the flag like the toggle above, so a choice made in the open menu closes it.
            b.priority_menu_open = !b.priority_menu_open;
            cx.notify();
            b.set_priority(p, cx);
        }),
        .give_feedback =
            on_board([](Board& b, ui::Context<Board>& cx, ui::Window& w) { b.give_feedback(w, cx); }),
        .unfold_drafts = on_board([](Board& b, ui::Context<Board>& cx) {
            // Only unfolds; folding the drafts again isn't done through this press.
            b.inspector_panel.draft_folded = false;
            cx.notify();
        }),
        .commit_editing = on_board([](Board& b, ui::Context<Board>& cx) { b.commit_editing(cx); }),
        .split_plan = on_board([](Board& b, ui::Context<Board>& cx) { b.shape_plan(true, cx); }),
        .choose_answer = on_board(
            [](Board& b, ui::Context<Board>& cx, std::uint64_t option) { b.choose_answer(option, cx); }),
        .settle_suggestions = on_board([](Board& b, ui::Context<Board>& cx, bool apply, bool plan) {
            b.settle_suggestions(apply, plan, cx);
        }),
        .edit_title = on_board([](Board& b, ui::Context<Board>& cx, const TaskId& task, ui::Window& w) {
            b.edit_title(task, false, w, cx);
        }),
        .edit_description =
            on_board([](Board& b, ui::Context<Board>& cx, ui::Window& w) { b.edit_description(w, cx); }),
        .show_stage_tab =
            on_board([](Board& b, ui::Context<Board>& cx, const TaskId& task, snapshot::Chapter chapter,
                        snapshot::Chapter stage) { b.show_stage_tab(task, chapter, stage, cx); }),
        .show_findings =
            on_board([](Board& b, ui::Context<Board>& cx, const TaskId& task, snapshot::Chapter stage) {
                // Two steps: the stage's tab under Build is shown, then the task's lens is set to
                // the code, where the findings are. panel_shown reads that lens back as
                // build_lens, so the redraw is asked for after it is set.
                b.show_stage_tab(task, snapshot::Chapter::Build, stage, cx);
                b.round_lenses[task] = Lens::Code;
                cx.notify();
            }),
        .show_steps =
            on_board([](Board& b, ui::Context<Board>& cx, const TaskId& task, snapshot::Chapter stage) {
                b.show_stage_tab(task, snapshot::Chapter::Build, stage, cx);
                // The same path as show_findings, ending on the steps. The lens is kept by task,
                // so it replaces the one show_findings left.
                b.round_lenses[task] = Lens::Steps;
                cx.notify();
            }),
        .pick_files = on_board([](Board& b, ui::Context<Board>& cx) { b.pick_files(cx); }),
        .attach_files =
            on_board([](Board& b, ui::Context<Board>& cx, std::vector<std::filesystem::path> paths) {
                // paths is this operation's own copy, so it can be moved on.
                b.attach_files(std::move(paths), cx);
            }),
        .open_file =
            on_board([](Board& b, ui::Context<Board>&, const std::string& name) { b.open_file(name); }),
        .remove_file = on_board(
            [](Board& b, ui::Context<Board>& cx, const std::string& name) { b.remove_file(name, cx); }),
        .toggle_steps =
            on_board([](Board& b, ui::Context<Board>& cx, const TaskId& task) { b.toggle_steps(task, cx); }),
        .plan = plan_actions(cx),
    };
}

// Takes the board as mutable because the kept findings are made on first use. Later calls find
// them there and reuse them, so their state lasts from one drawing to the next.
task_panel::status::FindingsShown findings_shown(Board& board, const snapshot::TaskDetail& detail) {
    task_panel::status::FindingsShown shown;
    auto& kept = board.inspector_panel.kept_findings;
    if (!kept) kept = task_panel::status::kept_findings();
    // The inspector panel owns the object; shown only borrows it and must not outlive it.
    shown.kept = kept.get();
    // The task id is copied, so the test doesn't depend on the detail staying around. The board is
    // held by reference and its drafts are read at each call, so a finding drafted since then is
    // seen.
    shown.drafted = [&board, task = detail.id](const FindingNoted& noted) {
        return board.finding_drafted(task, noted);
    };
    // The finding the review walk is on stays marked, pointer or not.
    if (auto thing = board.current_thing(detail))
        if (const auto* finding = std::get_if<walk::FindingThing>(&thing->value))
            shown.current = finding->ref;
    return shown;
}

// Like panel_actions, these hold a weak handle and change the board only inside an update.
task_panel::status::FindingsActions findings_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return task_panel::status::FindingsActions{
        .draft =
            [weak](std::vector<FindingNoted> list) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // All findings of the press go into one update. draft_finding skips those
                    // already drafted, so drafting a list of three with one already in the batch
                    // adds two. They go to the task selected at the time of the press.
                    for (const auto& n : list) b.draft_finding(n, cx);
                });
            },
        .dismiss =
            [weak](const FindingRef& ref) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.dismiss_finding(ref, cx); });
            },
        .restore =
            [weak](const FindingRef& ref) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.restore_finding(ref, cx); });
            },
    };
}

// Gives the panel its parts as functions, so each is built only when the panel calls for it.
// Unlike the presses above, the slots hold board and cx by reference: use them within the drawing
// that made them and never store them in a callback.
panel_blocks::slots::Slots panel_slots(Board& board, ui::Context<Board>& cx) {
    using snapshot::TaskDetail;
    using Address = std::optional<std::string>;
    return panel_blocks::slots::Slots{
        .designs =
            [&board, &cx](const TaskDetail& detail, bool wide,
                          std::vector<panel_blocks::slots::MarginNote>& notes) {
                return designs(board, detail, wide, notes, cx);
            },
        .question_card =
            [&board, &cx](const TaskDetail& detail, const snapshot::QuestionView& question) {
                return board::question_card(board, detail, question, cx);
            },
        .asked = [&board, &cx](
                     const snapshot::QuestionView& question, snapshot::Chapter chapter,
                     const TaskDetail& detail) { return board::asked(board, question, chapter, detail, cx); },
        .feedback_rounds =
            [&board](const TaskDetail& detail, tolvane::models::TaskStage stage) {
                return board::feedback_rounds(board, detail, stage);
            },
        .draft_feedback = [&board, &cx](const TaskDetail& detail,
                                        bool busy) { return board::draft_feedback(board, detail, busy, cx); },
        .feedback_editor =
            [](const editing::Input& input) { return task_panel::feedback::feedback_editor(input); },
        .progress_draft = [&board,
                           &cx](const TaskDetail& detail) { return draft_progress(board, detail, cx); },
        .progress_build = [&board, &cx](const TaskDetail& detail,
                                        bool busy) { return build_progress(board, detail, busy, cx); },
        .instruments = [&board, &cx]() -> std::optional<ui::AnyElement> {
            // The one slot called without a detail, so what it draws comes from the board alone.
            // The return type is spelled out because the slot may give no element at all.
            return round_instruments(board, cx);
        },
        .round_bar =
            [&cx](const TaskDetail& detail, std::uint64_t shown_round,
                  std::function<bool(std::uint64_t)> selectable) {
                // Draws from the detail and the caller's own test of which rounds can be chosen,
                // without the board.
                return round_bar(detail, shown_round, selectable, cx);
            },
        .lens_switch = [&board, &cx](const TaskDetail& detail,
                                     Lens lens) { return lens_switch(board, detail, lens, cx); },
        .verdict_bar = [&board, &cx](const TaskDetail& detail) { return verdict_bar(board, detail, cx); },
        .build_summary = [&board, &cx](const TaskDetail& detail,
                                       bool busy) { return build_summary(board, detail, busy, cx); },
        .results_lens =
            [&board, &cx](const TaskDetail& detail, std::uint64_t shown_round, const Address& address,
                          bool busy, float width) {
                // The order differs from the slot's: cx goes before width.
                return results_lens(board, detail, shown_round, address, busy, cx, width);
            },
        .preview_from_results =
            [&cx](const TaskDetail& detail, std::uint64_t shown_round, const Address& address, bool busy) {
                return from_results(detail, shown_round, address, busy, cx);
            },
        .preview_noted = [&board](const TaskDetail& detail) { return preview_noted(board, detail); },
        .checks = [&board, &cx](const TaskDetail& detail,
                                bool busy) { return checks_part(board, detail, busy, cx); },
        .changes = [&board, &cx](const TaskDetail& detail) { return changes_part(board, detail, cx); },
        .servers = [&board, &cx](const TaskDetail& detail,
                                 bool busy) { return servers_part(board, detail, busy, cx); },
        .suggestion_card =
            [&board, &cx](const TaskDetail& detail, std::uint64_t number) {
                return suggestion_card_row(board, detail, number, cx);
            },
        .tree_block = [&board, &cx](const TaskDetail& detail) { return suggestion_tree(board, detail, cx); },
        .covered_decision = [&cx](const TaskDetail& detail,
                                  bool busy) { return covered_decision(detail, busy, cx); },
        .settings_lens = [&board, &cx](const TaskDetail& detail,
                                       bool busy) { return settings_lens(board, detail, busy, cx); },
    };
}

}  // namespace tolvane_board::board
