// The small board operations the chrome shares: the palette's commands, filters, escape's closing order,
// the settings pane, stage tabs, the notice pill, the rail's width and the forms' frame.

#include <fmt/format.h>

#include <cmath>

#include "board/board.hpp"
#include "board/board_settings.hpp"
#include "board/layout/rail.hpp"
#include "telemetry.hpp"

namespace tolvane_board::board {

namespace tt = tolvane::telemetry;

// Only 1 and 2 are told apart; any other number, such as 0 or 7, gives Scratch, so an unexpected
// source still opens a form.
editing::SourceKind source_kind(std::uint8_t source) {
    switch (source) {
        case 1:
            return editing::SourceKind::Folder;
        case 2:
            return editing::SourceKind::Clone;
        default:
            return editing::SourceKind::Scratch;
    }
}

// Tells close_settings whether the open form goes away with the pane. A check form counts only
// when it is for the project; a task's check form stays open.
bool belongs_to_settings(const editing::Editing& form) {
    if (std::holds_alternative<editing::Server>(form) || std::holds_alternative<editing::SettingField>(form))
        return true;
    const auto* check = std::get_if<editing::Check>(&form);
    return check && check->for_project;
}

// ---- The palette ----

void Board::open_palette(ui::Window& window, ui::Context<Board>& cx) {
    auto input = cx.app().make<input::TextInput>(
        input::TextInput::make("", std::string(palette::PLACEHOLDER), window));
    // The two subscriptions are stored beside the input they listen to, so closing the palette
    // lets go of all three together.
    palette::Palette opened{.input = input, .submitted = {}, .changed = {}};
    opened.submitted = cx.subscribe<input::InputEvent>(
        input, [](Board& self, const input::InputEvent&, ui::Context<Board>& cx) {
            self.run_palette_selection(cx);
        });
    opened.changed = cx.observe(input, [](Board& self, ui::Context<Board>& cx) {
        if (!self.palette) return;
        // Back to the first row: after a change of text the old index could stand for another
        // entry or lie past the end of the list.
        self.palette->selected = 0;
        cx.notify();
    });
    window.focus(input.read().focus_handle);
    palette = std::move(opened);
    cx.notify();
}

// The list is worked out from the snapshot and the typed text at each call and is not stored. An
// index is therefore only good for a list made from the same state. Without a palette or a
// snapshot the list is empty.
std::vector<palette::Entry> Board::palette_commands() const {
    if (!palette || !snapshot) return {};
    return palette::entries(*snapshot, palette->input.read().text(), confirming);
}

void Board::move_palette_selection(long delta, ui::Context<Board>& cx) {
    auto n = palette_commands().size();
    if (!palette) return;
    palette->selected = palette::moved(palette->selected, delta, n);
    cx.notify();
}

void Board::run_palette_selection(ui::Context<Board>& cx) {
    // The list must be taken before the palette is reset, because palette_commands returns nothing
    // once the palette is gone and the chosen command would be lost.
    auto listed = palette_commands();
    if (!palette) return;
    auto selected = palette->selected;
    palette.reset();
    // The command is left in pending_command because run_command needs a window, which this method
    // doesn't have. With an empty list, or an index past its end, the palette just closes.
    if (selected < listed.size()) pending_command = listed[selected].command;
    cx.notify();
}

// The branch is picked at compile time for each kind of command. There is no final else, so a new
// kind added to the variant compiles without a branch here and does nothing.
void Board::run_command(const palette::PaletteCommand& command, ui::Window& window, ui::Context<Board>& cx) {
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, palette::NewTask>) {
                create_task(window, cx);
            } else if constexpr (std::is_same_v<C, palette::NewProject>) {
                open_new_project(source_kind(c.source), window, cx);
            } else if constexpr (std::is_same_v<C, palette::SearchTasks>) {
                focus_search(window, cx);
            } else if constexpr (std::is_same_v<C, palette::ClearFilters>) {
                clear_filters(cx);
            } else if constexpr (std::is_same_v<C, palette::SetDefaultFilter>) {
                set_default_filter(cx);
            } else if constexpr (std::is_same_v<C, palette::ToggleStage>) {
                auto& hidden = filter.hidden_stages;
                // The filter lists the stages left out: a stage found there is shown again, one
                // not found becomes hidden.
                if (auto it = std::find(hidden.begin(), hidden.end(), c.stage); it != hidden.end()) {
                    hidden.erase(it);
                } else {
                    hidden.push_back(c.stage);
                }
                reload(cx);
            } else if constexpr (std::is_same_v<C, palette::ToggleBlocked>) {
                // Picking the value already in the filter empties it, and picking another replaces
                // it, so the same command turns the filter on and off.
                if (filter.blocked == c.blocked) {
                    filter.blocked.reset();
                } else {
                    filter.blocked = c.blocked;
                }
                reload(cx);
            } else if constexpr (std::is_same_v<C, palette::SwitchProject>) {
                // Picking the current project again keeps the selected task and the open form. A
                // real switch drops both before the reload, since they belong to the project being
                // left.
                if (selected_project == c.project) return;
                selected_project = c.project;
                selected_task.reset();
                editing.reset();
                reload(cx);
            } else if constexpr (std::is_same_v<C, palette::TaskAction>) {
                perform(c.project, c.task, c.action, window, cx);
            } else if constexpr (std::is_same_v<C, palette::RenameTask>) {
                edit_title(c.task, false, window, cx);
            } else if constexpr (std::is_same_v<C, palette::AddCheck>) {
                // The form shows among the task's checks: its stage's chapter (Build) on the Code lens.
                if (snapshot && snapshot->detail) {
                    stage_tabs.erase(snapshot->detail->id);
                    round_lenses[snapshot->detail->id] = Lens::Code;
                }
                start_check_form(std::nullopt, false, window, cx);
            } else if constexpr (std::is_same_v<C, palette::ProjectSettings>) {
                open_settings(cx);
            }
        },
        command);
}

// ---- Filters ----

void Board::clear_filters(ui::Context<Board>& cx) {
    // Goes back to the default filter, not to an empty one. The search text is held both in the
    // input and in the filter, so each is cleared before the reload.
    filter = default_filter;
    if (search_input) {
        search_input->update(
            [](input::TextInput& input, ui::Context<input::TextInput>& icx) { input.set_text("", icx); });
    }
    filter.search.clear();
    reload(cx);
}

void Board::set_default_filter(ui::Context<Board>& cx) {
    // The search is left out, so a default never brings back old search words. default_filter
    // changes only after the save succeeds; on failure the old one stays in force and the problem
    // is reported.
    auto saved = filter.without_search();
    if (auto done = board_settings::save_default_filter(services.data_dir, saved)) {
        default_filter = saved;
    } else {
        pending_problem = fmt::format("Can't save the default filters: {}", done.error().text());
    }
    cx.notify();
}

// ---- Escape ----

void Board::dismiss(ui::Window& window, ui::Context<Board>& cx) {
    // One escape closes one layer, the first in the chain that is open. With the palette open and
    // a task selected, the first press closes the palette and the second the task. Moving a branch
    // changes what closes first.
    auto now = cx.app().now();
    auto any_log_selected = [&] {
        for (const auto& [key, log] : server_logs) {
            if (log.selected_text()) return true;
        }
        return false;
    };
    // A pill whose time has passed is cleared without using up the press, which then goes on to
    // the next open layer.
    bool shown_pill = pill(now) != nullptr;
    if (!shown_pill) clear_pill();
    if (palette) {
        palette.reset();
    } else if (notices.open) {
        notices.open = false;
        notices.earlier = false;
    } else if (shown_pill) {
        clear_pill();
    } else if (any_log_selected()) {
        for (auto& [key, log] : server_logs) log.clear_selection();
    } else if (menu_open || priority_menu_open) {
        // A confirmation goes with the menus. One pending while no menu is open has its own branch
        // further down.
        menu_open = false;
        priority_menu_open = false;
        confirming.reset();
    } else if (editing && std::holds_alternative<editing::NewProject>(*editing)) {
        // The new project form closes ahead of the layers below; other forms wait for the plain
        // editing branch, after the preview and the open main view.
        close_new_project(cx);
    } else if (composer) {
        cancel_note();
    } else if (shown_screenshot) {
        shown_screenshot.reset();
    } else if (shown_design) {
        shown_design.reset();
    } else if (conversation) {
        conversation.reset();
    } else if (diff) {
        diff.reset();
    } else if (preview) {
        close_preview(&window, cx);
    } else if (browse) {
        close_browse(cx);
    } else if (main_open) {
        main_open = false;
    } else if (editing) {
        editing.reset();
    } else if (settings_open) {
        // Reached only with no form open, so a form in the pane closes on one press and the pane
        // on the next.
        close_settings(cx);
    } else if (confirming) {
        confirming.reset();
    } else if (phrase) {
        // Marked words are dropped before the task they were marked in is closed.
        phrase.reset();
    } else if (selected_task) {
        select_task(std::nullopt, cx);
    }
    // Focus returns to the board whatever was closed, as the closed layer may have held it, like
    // the palette's input.
    window.focus(focus_handle);
    cx.notify();
}

// ---- The settings pane ----

void Board::open_settings(ui::Context<Board>& cx) {
    // A failed login doesn't keep the pane from opening; its error is left in pending_problem.
    if (snapshot && snapshot->project) {
        if (auto login = services.engine->dev_login(*snapshot->project); !login) {
            pending_problem = login.error().text();
        }
    }
    settings_open = true;
    settings_pane.section = 0;
    editing.reset();
    cx.notify();
}

void Board::close_settings(ui::Context<Board>& cx) {
    settings_open = false;
    settings_pane.reveal_password = false;
    settings_pane.sub.reset();
    // An unanswered removal is dropped, so the pane doesn't open again in the middle of the
    // question.
    removal.reset();
    if (editing && belongs_to_settings(*editing)) editing.reset();
    cx.notify();
}

void Board::show_stage_tab(const TaskId& task, snapshot::Chapter chapter, snapshot::Chapter stage_chapter,
                           ui::Context<Board>& cx) {
    // One pair is kept for each task: a new choice replaces the last, and the palette's AddCheck
    // erases it.
    stage_tabs[task] = {chapter, stage_chapter};
    cx.notify();
}

void Board::open_notice_task(const ProjectId& project, const TaskId& task, ui::Context<Board>& cx) {
    if (notices.open) {
        notices.open = false;
        notices.earlier = false;
    }
    clear_pill();
    if (selected_project != project) {
        selected_project = project;
        editing.reset();
    }
    select_task(task, cx);
}

// ---- The notice pill ----

const notices::Notice* Board::pill(ui::TimePoint now) const {
    // The pill is up while it is hovered or its time has not come; at exactly popped_until it is
    // over. A popped number that is no longer in the list also gives null. The result points into
    // the list, so don't keep it across a change to the notices.
    if (!notices.popped_until) return nullptr;
    if (!notices.hovered && now >= *notices.popped_until) return nullptr;
    for (const auto& n : notices.notices) {
        if (n.number == notices.popped) return &n;
    }
    return nullptr;
}

void Board::clear_pill() {
    // hovered must be cleared too: left true, it would hold the next pill up past its time.
    notices.popped_until.reset();
    notices.hovered = false;
}

void Board::hover_pill(bool hovered, ui::Context<Board>& cx) {
    notices.hovered = hovered;
    if (!hovered && notices.popped_until) {
        auto now = cx.app().now();
        // Leaving the pill gives it at least 1500 ms more. With 400 ms left the end moves to 1500
        // ms from now; with 4000 ms left it stays as it was.
        auto linger = now + std::chrono::milliseconds(1500);
        if (linger > *notices.popped_until) notices.popped_until = linger;
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(*notices.popped_until - now);
        // pill() only compares times when it is asked, so a redraw is booked for the end of the
        // wait.
        redraw_after(remaining, cx);
    }
    cx.notify();
}

void Board::press_pill(ui::Context<Board>& cx) {
    const auto* shown = pill(cx.app().now());
    if (shown && shown->task) {
        // Copied because shown points into the notices, while open_notice_task changes the board
        // and needs both ids to its end. It clears the pill itself, hence the early return.
        auto task = *shown->task;
        open_notice_task(task.project, task.task, cx);
        return;
    }
    clear_pill();
    cx.notify();
}

// ---- The rail ----

void Board::drag_rail(float x, ui::Context<Board>& cx) {
    auto width = layout::dragged_width(x);
    // Compared with the last width taken, so a slow drag still adds up. From 240, a width of 240.4
    // is ignored and 240.5 is taken.
    if (std::abs(width - rail_width) < 0.5f) return;
    rail_width = width;
    cx.notify();
}

// Kept apart from drag_rail so that a drag doesn't write at each step. If the save fails, the new
// width stays on screen and only the message is added.
void Board::keep_rail_width(ui::Context<Board>& cx) {
    if (auto saved = board_settings::save_rail_width(services.data_dir, rail_width); !saved) {
        pending_problem = fmt::format("Can't keep the rail's width: {}", saved.error().text());
        cx.notify();
    }
}

}  // namespace tolvane_board::board
