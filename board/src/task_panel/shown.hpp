#pragma once
// What the task inspector reads of the board besides the task's detail (`Shown`), and what its own
// presses do (`Actions`). The board fills both once per frame for the selected task; the panel's pieces
// read the one and copy single members of the other into their click handlers.
//
//     auto shown = board::panel_shown(board, detail);
//     auto actions = board::panel_actions(cx);
//     auto bar = task_panel::document::actions(shown, detail, hint, busy, actions);

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "agent/transcript.hpp"
#include "editing/editing.hpp"
#include "feedback_draft/feedback_draft.hpp"
#include "models/ids.hpp"
#include "models/priority.hpp"
#include "plan_chapter/shown.hpp"
#include "preview/servers/state.hpp"
#include "snapshot/chapters.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/panel_state.hpp"
#include "ui/window.hpp"
#include "walk/lens.hpp"

namespace tolvane_board::task_panel {

// A (task, action) pair: the action armed for its second press, or the one under way.
using TaskAction = std::pair<tolvane::models::TaskId, snapshot::Action>;

struct Shown {
    // The per-task choices the board keeps for the shown task: the tab picked with the stage chapter
    // then, the round picked, and the lenses picked for a plan under review and for the Build chapter.
    std::optional<std::pair<snapshot::Chapter, snapshot::Chapter>> chosen_tab = {};
    std::optional<std::uint64_t> chosen_round = {};
    std::optional<walk::Lens> plan_lens = {};
    std::optional<walk::Lens> build_lens = {};
    bool busy = false;
    bool menu_open = false;
    bool priority_menu_open = false;
    // Why agents can't run now, when they can't.
    std::optional<std::string> agents_unavailable = {};
    // The open form, wherever it is (the panel draws the title, description and feedback editors).
    const std::optional<board::editing::Editing>* editing = nullptr;
    // What the board keeps for the inspector between frames (opened steps, the scroll, …).
    const PanelState* panel = nullptr;
    // The task's draft notes, the things said to look right, and whether the batch changes the plan of
    // the detail as shown.
    std::span<const feedback_draft::DraftNote> drafts = {};
    std::size_t looks_right = 0;
    std::function<bool(const snapshot::TaskDetail&)> batch_changes_plan;
    // The task's conversations, once read, and the first of the selected task's for "Watch".
    std::span<const tolvane::agent::transcript::Run> runs = {};
    std::optional<tolvane::agent::transcript::Run> watched_run = {};
    // How many files the task's worktree changes, once read without an error.
    std::optional<std::size_t> changed_files = {};
    // What nothing answered, when that is the last thing the task's newest run did.
    std::optional<tolvane::agent::transcript::Unreached> unreached = {};
    std::optional<TaskAction> confirming = {};
    std::optional<TaskAction> performing = {};
    // While the task's merge waits for its second press: how many of the round's presented results the
    // user has not looked at yet, and how many of its changed files are unread.
    std::uint64_t results_to_review = 0;
    std::uint64_t files_unread = 0;
    // The selected task's servers.
    std::span<const tolvane::preview::servers::ServerStatus> statuses = {};
    // What the plan chapter reads.
    plan_chapter::Shown plan = {};

    const std::optional<board::editing::Editing>& form() const;
};

// What the panel's own presses do.
struct Actions {
    ui::Handler<void(const tolvane::models::ProjectId&, const tolvane::models::TaskId&, snapshot::Action,
                     ui::Window&)>
        perform;
    // Another task (or none, closing the panel).
    ui::Handler<void(const std::optional<tolvane::models::TaskId>&)> select_task;
    // The header's menu: open or close it (disarming a second press), and its rows.
    ui::Handler<void()> toggle_menu;
    ui::Handler<void()> open_changes;
    ui::Handler<void(const tolvane::agent::transcript::Run&)> open_menu_conversation;
    ui::Handler<void(const tolvane::agent::transcript::Run&)> open_conversation;
    // The facts strip's priority chooser.
    ui::Handler<void()> toggle_priority_menu;
    ui::Handler<void(tolvane::models::Priority)> choose_priority;
    // The action bar.
    ui::Handler<void(ui::Window&)> give_feedback;
    ui::Handler<void()> unfold_drafts;
    ui::Handler<void()> commit_editing;
    ui::Handler<void()> split_plan;
    ui::Handler<void(std::uint64_t option)> choose_answer;
    ui::Handler<void(bool apply, bool plan)> settle_suggestions;
    // The task's texts.
    ui::Handler<void(const tolvane::models::TaskId&, ui::Window&)> edit_title;
    ui::Handler<void(ui::Window&)> edit_description;
    // Tabs, files and steps.
    ui::Handler<void(const tolvane::models::TaskId&, snapshot::Chapter chapter, snapshot::Chapter stage)>
        show_stage_tab;
    // The Build chapter in its Code lens, from the merge tab's findings link.
    ui::Handler<void(const tolvane::models::TaskId&, snapshot::Chapter stage)> show_findings;
    // The Build chapter in its Steps lens, from the Plan chapter of a task past Planning.
    ui::Handler<void(const tolvane::models::TaskId&, snapshot::Chapter stage)> show_steps;
    ui::Handler<void()> pick_files;
    ui::Handler<void(std::vector<std::filesystem::path>)> attach_files;
    ui::Handler<void(const std::string&)> open_file;
    ui::Handler<void(const std::string&)> remove_file;
    ui::Handler<void(const tolvane::models::TaskId&)> toggle_steps;
    // The plan chapter's presses.
    plan_chapter::Actions plan;
};

}  // namespace tolvane_board::task_panel
