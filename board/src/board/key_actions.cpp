/*
 * Fills the program's keymap with the board's and the palette's bindings, and carries out the
 * board operations those keys reach. At start-up a table of rows becomes key bindings; later a
 * pressed key turns into an action, and the matching Board method runs. One letter can mean
 * several things, so most letter handlers test the possible meanings in a fixed order and call
 * action.propagate() when none applies, which leaves the key to other listeners. A handler that
 * returns without propagating has taken the key, even if nothing changed. The suggestion keys
 * share change_keys_task and focused_change, while the walk keys share the walked test.
 */
#include "board/key_actions.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "board/board.hpp"
#include "palette/palette_actions.hpp"
#include "ui/platform.hpp"

namespace tolvane_board::board {

namespace {

// One line of a key table before it becomes a binding. The action is owned through a unique_ptr,
// so a Row can be moved but not copied, which is why the tables are plain arrays and not vectors
// filled from braces. The two views own nothing: the text behind them must outlive the row.
struct Row {
    std::string_view keystroke;
    std::unique_ptr<ui::Action> action;
    std::string_view context;
};

// The action's type is given as a template argument and erased here, so rows for different actions
// fit in one array. The context falls back to the board's own when left out.
template <typename A>
Row row(std::string_view keystroke, std::string_view context = BOARD_CONTEXT) {
    return {keystroke, std::make_unique<A>(), context};
}

// Empties the rows as it goes: each action is moved into its binding, leaving a null pointer
// behind, so a table can be converted once only. The order of the rows is kept. The push
// dereferences the result, so it relies on ui_fail not returning.
std::vector<ui::KeyBinding> bindings_of(std::span<Row> rows) {
    std::vector<ui::KeyBinding> out;
    for (Row& r : rows) {
        auto binding = ui::KeyBinding::make(r.keystroke, std::move(r.action), r.context);
        if (!binding) ui::ui_fail(binding.error().text());
        out.push_back(std::move(*binding));
    }
    return out;
}

}  // namespace

void bind_keys(ui::AppKeys& keys) {
    // Escape in the preview gives the keys back rather than dismissing: "Preview" lies inside "Board", so
    // its binding is the deeper one there.
    Row board_rows[] = {
        row<Dismiss>("escape"),    row<ReleasePage>("escape", PREVIEW_CONTEXT),
        row<CreateTask>("cmd-n"),  row<FocusSearch>("cmd-f"),
        row<OpenPalette>("cmd-k"), row<OpenSettings>("cmd-,"),
        row<OpenNextWaiting>("n"), row<LooksRight>("a"),
        row<CommentOn>("c"),       row<SkipIt>("s"),
        row<AnotherRound>("r"),    row<NextThing>("space"),
        row<NextSetting>("j"),     row<PreviousSetting>("k"),
        row<ApplySetting>("y"),    row<ApplySettingGroup>("shift-y"),
        row<NextChange>("down"),   row<PreviousChange>("up"),
        row<DiscardChange>("d"),   row<ReopenChange>("u"),
        row<ToggleWhy>("enter"),   row<Copy>("cmd-c"),
    };
    keys.keymap.add(bindings_of(board_rows));
    Row palette_rows[] = {
        row<palette::SelectPrevious>("up", palette::PALETTE_CONTEXT),
        row<palette::SelectNext>("down", palette::PALETTE_CONTEXT),
    };
    // "up" and "down" are also bound in the board table, to the suggested changes. The context is
    // what tells the two pairs apart, so these rows must name the palette's and not take the
    // default.
    keys.keymap.add(bindings_of(palette_rows));
}

// ---- The operations the keys reach ----

void Board::create_task(ui::Window& window, ui::Context<Board>& cx) {
    open_composer(window, cx);
}

void Board::focus_search(ui::Window& window, ui::Context<Board>& cx) {
    if (!search_input) return;
    auto handle = search_input->read().focus_handle;
    window.focus(handle);
    cx.notify();
}

void Board::open_settings_action(ui::Window&, ui::Context<Board>& cx) {
    open_settings(cx);
}

// "n" has three meanings, tried in order: no to a focused setting change, no to the shown
// question, then a step to the next waiting task. The answering calls return true when they used
// the key, which ends the handling.
void Board::open_next_waiting(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!board_focused(window)) return action.propagate();
    // The focused setting change left out, or the shown question answered no, come first.
    if (answer_focused_setting(false, window, cx)) return;
    if (answer_question_key(false, window, cx)) return;
    // The emptiness test also protects the code below, which divides by the list's size and
    // indexes into it.
    if (!snapshot || snapshot->queue.waiting.empty()) return;
    const auto& waiting = snapshot->queue.waiting;
    // Index 0 stands when no task is selected or the selected one isn't waiting. Otherwise the
    // step wraps: with three waiting and the last selected, (2 + 1) % 3 gives 0. With a single
    // waiting task, (0 + 1) % 1 selects that same task again.
    std::size_t target = 0;
    if (selected_task) {
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].task == *selected_task) {
                target = (i + 1) % waiting.size();
                break;
            }
        }
    }
    select_task(waiting[target].task, cx);
}

namespace {

// A number that isn't among the task's suggestions counts as not open, the same as one already
// decided.
bool open_suggestion(const snapshot::TaskDetail& detail, std::uint64_t number) {
    auto it = std::ranges::find_if(detail.suggestions, [&](const auto& s) { return s.number == number; });
    return it != detail.suggestions.end() && it->decision == snapshot::UNDECIDED;
}

// "a" and "d" on the focused change: an open one is settled and the focus goes to the next open one; a
// settled one, or none, takes the key and nothing happens.
void settle_focused(Board& board, const snapshot::TaskDetail& detail, bool accept, ui::Context<Board>& cx) {
    // The number is read once and used for both calls below, so the focus moves on from the very
    // change that was settled.
    auto number = board.focused_change(detail);
    if (!number || !open_suggestion(detail, *number)) return;
    board.resolve_suggestion(detail.id, *number, accept, cx);
    board.focus_next_open(detail, *number);
    cx.notify();
}

}  // namespace

void Board::looks_right(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    // A Backlog task's suggested changes take the key first; the walk never sees it then.
    if (auto detail = change_keys_task(window)) return settle_focused(*this, *detail, true, cx);
    if (!walked(window)) return action.propagate();
    say(walk::Verdict::LooksRight, cx);
}

void Board::comment_on(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!walked(window)) return action.propagate();
    comment(window, cx);
}

void Board::skip_it(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!walked(window)) return action.propagate();
    say(walk::Verdict::Skipped, cx);
}

void Board::another_round(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!walked(window)) return action.propagate();
    redraw(cx);
}

void Board::next_thing(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!walked(window)) return action.propagate();
    next(cx);
}

void Board::next_setting(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    move_setting_focus(1, window, action, cx);
}

void Board::previous_setting(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    move_setting_focus(-1, window, action, cx);
}

// The yes to the "n" key's no, with the same order: a focused setting change before the shown
// question. With neither to answer, the key is passed on.
void Board::apply_setting(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (answer_focused_setting(true, window, cx)) return;
    if (answer_question_key(true, window, cx)) return;
    action.propagate();
}

void Board::next_change(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    move_change_focus(1, window, action, cx);
}

void Board::previous_change(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    move_change_focus(-1, window, action, cx);
}

// Unlike "a", this key has no second meaning in the walk, so without a task whose changes take
// keys it is simply passed on.
void Board::discard_change(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    auto detail = change_keys_task(window);
    if (!detail) return action.propagate();
    settle_focused(*this, *detail, false, cx);
}

void Board::reopen_change(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    auto detail = change_keys_task(window);
    if (!detail) return action.propagate();
    auto number = focused_change(*detail);
    // Only a settled change opens again; the focus stays on it.
    if (!number || open_suggestion(*detail, *number)) return;
    reopen_suggestion(detail->id, *number, cx);
    cx.notify();
}

void Board::toggle_why(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    auto detail = change_keys_task(window);
    if (!detail) return action.propagate();
    auto number = focused_change(*detail);
    if (!number) return;
    // The task's id is part of the key because the number alone names a change only within its
    // task: opening the reason for change 2 of one task leaves change 2 of another closed.
    std::pair key{detail->id, *number};
    // erase returns how many entries it removed. 1 means the reason was showing and is now hidden;
    // 0 means it was hidden, so the key is inserted and it shows.
    if (!why_shown.erase(key)) why_shown.insert(key);
    cx.notify();
}

void Board::copy_selection(ui::Window&, ui::ActionContext& action, ui::Context<Board>&) {
    // Only one log holds a selection at a time; should several, the first by key is copied every time,
    // whatever order the logs came in.
    std::optional<std::pair<std::pair<std::string, std::string>, std::string>> chosen;
    for (const auto& [key, log] : server_logs) {
        auto text = log.selected_text();
        if (!text) continue;
        auto order = std::pair{key.workspace.to_string(), key.name};
        // Pairs compare by workspace text first and by name second, so ("a", "web") comes before
        // ("b", "api"). The order is moved only after the comparison has used it.
        if (!chosen || order < chosen->first) chosen = std::pair{std::move(order), std::move(*text)};
    }
    if (!chosen) return action.propagate();
    ui::platform().clipboard->write_text(chosen->second);
}

// This and the next two operations open the same dialog and differ only in the source it starts
// on. The key tables above bind no keystroke to them.
void Board::new_project(ui::Window& window, ui::Context<Board>& cx) {
    open_new_project(editing::SourceKind::Scratch, window, cx);
}
void Board::import_project(ui::Window& window, ui::Context<Board>& cx) {
    open_new_project(editing::SourceKind::Folder, window, cx);
}
void Board::clone_project(ui::Window& window, ui::Context<Board>& cx) {
    open_new_project(editing::SourceKind::Clone, window, cx);
}

}  // namespace tolvane_board::board
