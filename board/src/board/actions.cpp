/*
 * Ties keystrokes to the board's and the palette's actions and carries out what the board's
 * actions ask for. Handlers that work on the shown task first pass a gate built on walked: the
 * board has the keyboard focus, a task detail is loaded and no earlier round is on display. When
 * the gate fails, the handler propagates the action, so the key goes on to whatever else may want
 * it. Past the gate, the change keys hand the same action context to the board's focus and settle
 * operations. The handlers that open the composer, the search box, the settings or a new project
 * have no such gate.
 */
#include "board/actions.hpp"

#include <memory>
#include <vector>

#include "board/board.hpp"
#include "palette/actions.hpp"
#include "ui/platform.hpp"

namespace tolvane_board::board {

namespace {

// One line of a key table, owning its action until bindings_of takes it. The unique_ptr makes a
// row move-only, which is why the tables are plain arrays passed as spans: a vector built from an
// initializer list would have to copy its rows.
struct Row {
    // The keystroke and the context are views, so the text behind them must outlive the row; the
    // tables below pass string literals and context constants.
    std::string_view keystroke;
    std::unique_ptr<ui::Action> action;
    std::string_view context;
};

template <typename A>
Row row(std::string_view keystroke, std::string_view context = BOARD_CONTEXT) {
    return {keystroke, std::make_unique<A>(), context};
}

// Moves the action out of each row, so a table can be turned into bindings once; a second call
// over the same rows would find null actions.
std::vector<ui::KeyBinding> bindings_of(std::span<Row> rows) {
    std::vector<ui::KeyBinding> out;
    for (Row& r : rows) {
        auto binding = ui::KeyBinding::make(r.keystroke, std::move(r.action), r.context);
        // A keystroke or context that can't make a binding is a mistake in the tables, so it is
        // reported here with its own text, before the next line dereferences the result.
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
    // Up and down are bound a second time here: under the board's context they move between
    // suggested changes, under the palette's they move its selection. The context is what keeps
    // the two apart.
    Row palette_rows[] = {
        row<palette::SelectPrevious>("up", palette::PALETTE_CONTEXT),
        row<palette::SelectNext>("down", palette::PALETTE_CONTEXT),
    };
    keys.keymap.add(bindings_of(palette_rows));
}

// ---- The operations the keys reach ----

bool Board::board_focused(ui::Window& window) const {
    return window.keyboard().focus().is_focused(focus_handle);
}

// The detail is returned by value, so a handler's copy stays whole even if the snapshot is
// replaced while it works. Handlers treat nullopt as a key that isn't theirs.
std::optional<snapshot::TaskDetail> Board::walked(ui::Window& window) const {
    if (!board_focused(window) || !snapshot || !snapshot->detail || earlier_round_shown())
        return std::nullopt;
    return *snapshot->detail;
}

std::optional<Lens> Board::walked_lens() const {
    // A new selection can run ahead of the snapshot, which still holds the previous task until the
    // reload is applied. Comparing the ids keeps one task's lens from being reported over
    // another's detail.
    if (!snapshot || !snapshot->detail || !selected_task || snapshot->detail->id != *selected_task)
        return std::nullopt;
    auto it = lenses.find(*selected_task);
    // A task without an entry in lenses is on Steps, so the map needs no entry until another lens
    // is chosen.
    return it == lenses.end() ? Lens::Steps : it->second;
}

void Board::create_task(ui::Window& window, ui::Context<Board>& cx) {
    open_composer(window, cx);
}

void Board::focus_search(ui::Window& window, ui::Context<Board>& cx) {
    if (!search_input) return;
    // The handle is copied out of the input first, so the read is over before the window moves the
    // focus.
    auto handle = search_input->read().focus_handle;
    window.focus(handle);
    cx.notify();
}

void Board::open_settings_action(ui::Window&, ui::Context<Board>& cx) {
    open_settings(cx);
}

void Board::open_next_waiting(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!board_focused(window)) return action.propagate();
    // A focused setting change left out, or a quick question answered no, come first once the lenses
    // that hold them are on the board.
    if (!snapshot || snapshot->queue.waiting.empty()) return;
    const auto& waiting = snapshot->queue.waiting;
    // Stays 0, the head of the queue, when no task is selected or the selected one isn't waiting.
    std::size_t target = 0;
    if (selected_task) {
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].task == *selected_task) {
                // Steps to the task after the selected one and wraps at the end: with three
                // waiting, index 0 gives 1 and index 2 gives (2 + 1) % 3 = 0. With one waiting, (0
                // + 1) % 1 = 0 selects the same task again.
                target = (i + 1) % waiting.size();
                break;
            }
        }
    }
    select_task(waiting[target].task, cx);
}

namespace {

// Whether the shown task's suggested changes are under review (the change lens).
bool change_lens(const snapshot::TaskDetail& detail) {
    return !detail.suggestions.empty();
}

}  // namespace

void Board::looks_right(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    auto detail = walked(window);
    if (!detail) return action.propagate();
    // On the change lens the key accepts the focused change and never gives a walk verdict.
    if (change_lens(*detail)) return settle_focused_change(true, window, action, cx);
    cx.notify();
}

void Board::comment_on(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!walked(window)) return action.propagate();
    cx.notify();
}

void Board::skip_it(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!walked(window)) return action.propagate();
    cx.notify();
}

void Board::another_round(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!walked(window)) return action.propagate();
    cx.notify();
}

void Board::next_thing(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!walked(window)) return action.propagate();
    cx.notify();
}

namespace {

// The settings lens: the shown task's inspector on its Settings lens with proposed setting changes.
bool settings_lens(const Board& board, ui::Window& window) {
    auto detail = board.walked(window);
    if (!detail) return false;
    // A missing entry counts as not being on Settings, in keeping with the Steps default in
    // walked_lens. The plan is tested before its settings are read, since a task may have none.
    auto it = board.lenses.find(detail->id);
    return it != board.lenses.end() && it->second == Lens::Settings && detail->plan &&
           !detail->plan->settings.empty();
}

}  // namespace

void Board::next_setting(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!settings_lens(*this, window)) return action.propagate();
    cx.notify();
}

void Board::previous_setting(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!settings_lens(*this, window)) return action.propagate();
    cx.notify();
}

void Board::apply_setting(ui::Window& window, ui::ActionContext& action, ui::Context<Board>&) {
    // Neither a focused setting change nor a question a single key answers: the key goes on.
    if (!board_focused(window)) return action.propagate();
    action.propagate();
}

void Board::apply_setting_group(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!settings_lens(*this, window)) return action.propagate();
    cx.notify();
}

namespace {

// The gate shared by the change keys: walked has to succeed before the suggestions are looked at,
// so these keys also do nothing while an earlier round is shown.
bool on_change_lens(const Board& board, ui::Window& window) {
    auto detail = board.walked(window);
    return detail && change_lens(*detail);
}

}  // namespace

void Board::next_change(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!on_change_lens(*this, window)) return action.propagate();
    // The first argument is the direction: 1 moves to the next change, and previous_change passes
    // -1.
    move_change_focus(1, window, action, cx);
}

void Board::previous_change(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!on_change_lens(*this, window)) return action.propagate();
    move_change_focus(-1, window, action, cx);
}

void Board::discard_change(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!on_change_lens(*this, window)) return action.propagate();
    // False discards the focused change; looks_right calls the same operation with true to accept
    // it, so both verdicts take one path.
    settle_focused_change(false, window, action, cx);
}

void Board::reopen_change(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!on_change_lens(*this, window)) return action.propagate();
    reopen_focused_change(window, action, cx);
}

void Board::toggle_why(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    if (!on_change_lens(*this, window)) return action.propagate();
    toggle_focused_why(window, action, cx);
}

void Board::copy_selection(ui::Window&, ui::ActionContext& action, ui::Context<Board>&) {
    // Only one log holds a selection at a time; should several, the first by key is copied every time,
    // whatever order the logs came in.
    std::optional<std::pair<std::pair<std::string, std::string>, std::string>> chosen;
    for (const auto& [key, log] : server_logs) {
        auto text = log.selected_text();
        if (!text) continue;
        // Pairs compare by workspace text first and by name only on a tie, so ("a", "web") comes
        // before ("b", "api").
        auto order = std::pair{key.workspace.to_string(), key.name};
        // The comparison has to come before the moves, as order and text are spent once they are
        // stored in chosen.
        if (!chosen || order < chosen->first) chosen = std::pair{std::move(order), std::move(*text)};
    }
    // No log has a selection, so the copy key goes on and the clipboard keeps what it held.
    if (!chosen) return action.propagate();
    ui::platform().clipboard->write_text(chosen->second);
}

// This and the two operations below open the same form and differ only in the kind of source it
// starts on.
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
