#pragma once
// The task inspector: the panel beside the task tree that shows the selected task as a document in four
// chapters (Task, Plan, Build, Merge). The board's render calls `inspector` on every frame while a task
// is selected, with what the panel reads of the board (`Shown`), its presses (`Actions`) and the other
// views it shows (`panel_blocks::slots::Slots`), all made by the board for the frame; the panel derives its
// view state from the task's detail and the board's per-task choices, and keeps no state of its own.
//
//     main.child(task_panel::inspector(shown, *snapshot->detail, snapshot->queue.waiting, actions, slots,
//     width));
//
// Its pieces: the header and menu (header.hpp), the facts strip and the action bar (document.hpp), the
// title, description and relations (task_text.hpp), the stage tabs, files and build steps (tabs.hpp),
// the agent line, merge button and review findings (status.hpp), the merge tab (merge_tab.hpp), the
// chapter bodies (chapters.hpp); the slots the other views plug into are in panel_blocks/slots.hpp.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "panel_blocks/blocks.hpp"
#include "panel_blocks/slots.hpp"
#include "snapshot/chapters.hpp"
#include "snapshot/detail.hpp"
#include "snapshot/queue.hpp"
#include "task_panel/shown.hpp"

namespace tolvane_board::task_panel {

using snapshot::Chapter;
using snapshot::TaskDetail;

// The panel is laid out wide, with a margin column, from this width on.
inline constexpr float WIDE_FROM = 1056;
inline constexpr float DOCUMENT_MAX = 640;
inline constexpr float MARGIN_COLUMN = 300;

bool is_wide(float width);
// The smaller of width - 60 (44 px left and 16 px right padding) and 640.
float document_width(float width);

// What the board holds for the task that the view state is derived from.
struct ViewInputs {
    std::optional<std::pair<Chapter, Chapter>> chosen = {};  // the tab picked, the stage chapter then
    std::optional<std::uint64_t> chosen_round = {};
    bool busy = false;
    float width = 0;
    std::optional<queue::WaitKind> waiting = {};  // the task's row in the waiting list
};

// The view state every piece of the panel is drawn from; derived on every render, never stored.
struct ViewState {
    bool plan_review = false;
    std::uint64_t current_round = 0;
    std::uint64_t shown_round = 0;
    bool earlier_round = false;
    bool decisions_open = false;
    bool busy = false;
    bool wide = false;
    float document_width = 0;
    Chapter stage_chapter = Chapter::Task;
    Chapter shown_chapter = Chapter::Task;
    bool has_shown_chapter = false;  // the detail offers a chapter of the shown kind
    int waiting_hint = 3;            // 0 plan, 1 merge, 2 decision, 3 anything else
};

// The chapter of the task's current stage: the first flagged current, else the last, else Task.
Chapter stage_chapter(const TaskDetail& detail);
bool offers(const TaskDetail& detail, Chapter chapter);
int waiting_hint(std::optional<queue::WaitKind> kind);
ViewState view_state(const TaskDetail& detail, const ViewInputs& inputs);

// The detail the panel draws: the earlier round's plan in plan review of an earlier round, and the plan
// without its revision marks while the clean plan shows. None when the snapshot's own detail is drawn.
std::optional<TaskDetail> view_detail(const TaskDetail& detail, const ViewState& state, bool changes_shown);

// Whether the shown chapter heads with the round bar rather than a heading.
bool round_bar_mode(const TaskDetail& detail, const ViewState& state);
// The shown chapter's heading: "Asked", "{branch} · {title}" or the chapter's title; none when empty.
std::optional<std::string> chapter_heading(const TaskDetail& detail, Chapter chapter);

// The whole panel for the selected task. `waiting` is the shown project's waiting list; `width` the
// width the board gives the panel.
ui::AnyElement inspector(const Shown& shown, const TaskDetail& detail,
                         std::span<const queue::Waiting> waiting, const Actions& actions,
                         const panel_blocks::slots::Slots& slots, float width);

}  // namespace tolvane_board::task_panel
