// The settings pane's and the check form's presses as board operations: each runs on the UI thread, if the
// board is still there.

#include "board/settings_actions.hpp"

#include "board/board.hpp"

namespace tolvane_board::board {

namespace {

using settings::Section;
using settings::TileAction;
using tolvane::engine::OptionChanges;

using Cx = ui::Context<Board>;

// Null both when nothing is being edited and when the open form is of another kind, so callers
// have one pointer to test. It points into b.editing and dangles once that is reset or replaced,
// so look it up again for each press.
editing::Check* open_check_form(Board& b) {
    return b.editing ? std::get_if<editing::Check>(&*b.editing) : nullptr;
}

// The section shown; a removal being confirmed is dropped with the section it was asked in.
void show_section(Board& b, Section section, Cx& cx) {
    b.settings_pane.section = static_cast<std::size_t>(section);
    b.removal.reset();
    cx.notify();
}

// Each form opens in the section it belongs to, so the section is shown first. Start opens no form
// and leaves the section as it is.
void take_tile_action(Board& b, TileAction action, ui::Window& window, Cx& cx) {
    switch (action) {
        case TileAction::Start:
            b.start_shown_project(cx);
            return;
        case TileAction::AddCommand:
            show_section(b, Section::Checks, cx);
            b.start_check_form(std::nullopt, true, window, cx);
            return;
        case TileAction::AddReview:
            show_section(b, Section::Checks, cx);
            b.start_check_form(std::nullopt, true, window, cx);
            // The form is opened before its kind is set, the same order add_check uses. set_kind
            // in check_form_actions likewise calls set_check_kind only while a check form is open.
            b.set_check_kind(editing::CheckFormKind::of_review(tolvane::models::ReviewType::Comprehensive),
                             cx);
            return;
        case TileAction::AddServer:
            show_section(b, Section::Preview, cx);
            b.start_server_form(std::nullopt, window, cx);
            return;
        case TileAction::SetSetup:
            show_section(b, Section::Setup, cx);
            b.edit_setting({.kind = editing::Setting::Kind::Setup}, "", window, cx);
            return;
        case TileAction::WriteAbout:
            break;
    }
    // Reached through WriteAbout's break; the other cases have returned by now.
    show_section(b, Section::Repository, cx);
    b.edit_setting({.kind = editing::Setting::Kind::Description}, "", window, cx);
}

// The kind of job goes back to the defaults, model and effort together. An input still open for its model
// closes with it.
void drop_override(Board& b, tolvane::models::AgentKind kind, Cx& cx) {
    if (settings::edited(b.editing, {.kind = editing::Setting::Kind::JobModel, .agent = kind}))
        b.editing.reset();
    OptionChanges changes;
    // A kind paired with nullopt is an entry without a value, which is how the return to the
    // default is passed to set_options. Leaving the kind out of the lists would say nothing about
    // it.
    changes.job_models.emplace_back(kind, std::nullopt);
    changes.job_efforts.emplace_back(kind, std::nullopt);
    b.set_options(std::move(changes), cx);
}

// Does nothing unless the open form is a server's. Going from service to app with Command chosen
// also changes the ready kind to Output; with another ready kind, or going from app to service,
// the choice is kept.
void set_server_runs(Board& b, bool service, Cx& cx) {
    auto* f = b.editing ? std::get_if<editing::Server>(&*b.editing) : nullptr;
    if (!f) return;
    f->service = service;
    // Only a service may wait for a command; an app falls back to its output.
    if (!service && f->ready == editing::ReadyKind::Command) b.set_ready_kind(editing::ReadyKind::Output, cx);
    cx.notify();
}

}  // namespace

settings::Shown settings_shown(const Board& board) {
    // The refusal holds for the text it refused: typing past it takes it away.
    std::optional<std::string> refused;
    // Three things must hold: the open form is a setting field, it is the field that was refused,
    // and its text still equals the refused text. If "abc" was refused, typing "abcd" hides the
    // message and going back to "abc" shows it again, because refused_entry itself is not cleared
    // here.
    if (board.refused_entry && board.editing)
        if (const auto* field = std::get_if<editing::SettingField>(&*board.editing);
            field && field->field == board.refused_entry->field &&
            field->input.read().text() == board.refused_entry->text)
            refused = board.refused_entry->message;
    return settings::Shown{
        .editing = board.editing,
        .busy = board.busy.has_value(),
        .removal = board.removal,
        .section = board.settings_pane.section,
        .reveal_password = board.settings_pane.reveal_password,
        .main_statuses = board.main_statuses,
        .refused = std::move(refused),
    };
}

// The presses that change the open form look it up when they run, not when the actions are made,
// because the form may have been closed or replaced since the frame was drawn.
check_form::Actions check_form_actions(Cx& cx) {
    auto weak = cx.weak();
    // A change to the open form, redrawn; nothing once the form is closed.
    auto on_form = [weak](auto change) {
        // The change is captured by copy and applied to whichever check form is open at the press.
        // The form pointer is used within the one update and not kept.
        return [weak, change] {
            weak.update([&](Board& b, Cx& cx) {
                if (auto* form = open_check_form(b)) change(*form);
                cx.notify();
            });
        };
    };
    return check_form::Actions{
        .set_kind =
            [weak](const editing::CheckFormKind& kind) {
                weak.update([&](Board& b, Cx& cx) {
                    // Without an open check form the press is dropped before set_check_kind is
                    // reached.
                    if (!open_check_form(b)) return;
                    b.set_check_kind(kind, cx);
                    cx.notify();
                });
            },
        .set_blocks =
            [weak](tolvane::models::Blocks blocks) {
                weak.update([&](Board& b, Cx& cx) {
                    auto* form = open_check_form(b);
                    if (!form) return;
                    form->blocks = blocks;
                    cx.notify();
                });
            },
        .flip_servers = on_form([](editing::Check& form) { form.servers = !form.servers; }),
        .flip_optional = on_form([](editing::Check& form) { form.optional = !form.optional; }),
        .move_check =
            [weak](const std::string& name, bool project, std::size_t position) {
                weak.update([&](Board& b, Cx& cx) { b.move_check(name, project, position, cx); });
            },
        .edit_check =
            [weak](const tolvane::models::CheckDefinition& definition, bool project, ui::Window& window) {
                // Passing the definition is what sets editing apart from adding: the presses that
                // add a check pass nullopt here.
                weak.update([&](Board& b, Cx& cx) { b.start_check_form(definition, project, window, cx); });
            },
        .remove_check =
            [weak](const std::string& name, bool project) {
                // Project and task checks share these actions, so the press itself carries which
                // of the two lists the check is in.
                weak.update([&](Board& b, Cx& cx) {
                    if (project)
                        b.remove_project_check(name, cx);
                    else
                        b.remove_task_check(name, cx);
                });
            },
    };
}

// Builds the whole table from one weak handle, which each callback copies. None of them captures
// cx: the update passes in a context of its own, so the callbacks can be kept after this call
// returns.
settings::Actions settings_actions(Cx& cx) {
    auto weak = cx.weak();
    // An operation that needs nothing but the board.
    auto on_board = [weak](auto op) {
        return [weak, op] { weak.update([&](Board& b, Cx& cx) { op(b, cx); }); };
    };
    auto edit = [weak](bool when_idle) {
        return
            [weak, when_idle](const editing::Setting& setting, const std::string& start, ui::Window& window) {
                weak.update([&](Board& b, Cx& cx) {
                    // busy is read when the press arrives, so a board that became busy after the
                    // frame was drawn still drops it. With when_idle false the edit goes through
                    // even while the board is busy.
                    if (when_idle && b.busy) return;
                    b.edit_setting(setting, start, window, cx);
                });
            };
    };
    auto save = [weak](bool when_idle) {
        return [weak, when_idle](const OptionChanges& changes) {
            weak.update([&](Board& b, Cx& cx) {
                // The same rule as for edit: save_when_idle drops the changes on a busy board, and
                // they are not kept for later.
                if (when_idle && b.busy) return;
                b.set_options(changes, cx);
            });
        };
    };
    return settings::Actions{
        .close = on_board([](Board& b, Cx& cx) { b.close_settings(cx); }),
        .show_section =
            [weak](Section section) { weak.update([&](Board& b, Cx& cx) { show_section(b, section, cx); }); },
        .take_tile_action =
            [weak](TileAction action, ui::Window& window) {
                weak.update([&](Board& b, Cx& cx) { take_tile_action(b, action, window, cx); });
            },
        .edit = edit(false),
        .edit_when_idle = edit(true),
        .save = save(false),
        .save_when_idle = save(true),
        .drop_override =
            [weak](tolvane::models::AgentKind kind) {
                weak.update([&](Board& b, Cx& cx) { drop_override(b, kind, cx); });
            },
        .open_checkout = on_board([](Board& b, Cx& cx) { b.open_checkout(cx); }),
        .ask_removal = on_board([](Board& b, Cx& cx) {
            // removal has three states: empty when nothing is being asked, false when the question
            // is open with its choice off, true with the choice on. Asking starts from false, so a
            // choice made in an earlier question does not carry over.
            b.removal = false;
            cx.notify();
        }),
        .flip_removal = on_board([](Board& b, Cx& cx) {
            // Empty stays empty, so a flip can't open the question by itself; false becomes true
            // and true becomes false.
            if (b.removal) b.removal = !*b.removal;
            cx.notify();
        }),
        .remove_project = on_board([](Board& b, Cx& cx) { b.remove_project(cx); }),
        .keep_project = on_board([](Board& b, Cx& cx) {
            // Emptied rather than set to false, since false would leave the question open.
            b.removal.reset();
            cx.notify();
        }),
        .run_setup = on_board([](Board& b, Cx& cx) { b.run_main_setup(cx); }),
        .fix_with_task =
            [weak](const std::string& what, const std::string& how, const std::vector<std::string>& lines) {
                weak.update([&](Board& b, Cx& cx) { b.fix_with_task(what, how, lines, cx); });
            },
        .add_check =
            [weak](const editing::CheckFormKind& kind, ui::Window& window) {
                weak.update([&](Board& b, Cx& cx) {
                    // The test stands before both calls, so on a busy board no form is opened and
                    // the kind of a form already open is left alone.
                    if (b.busy) return;
                    b.start_check_form(std::nullopt, true, window, cx);
                    b.set_check_kind(kind, cx);
                });
            },
        .check_form = check_form_actions(cx),
        .edit_server =
            [weak](const std::optional<snapshot::ServerSetting>& server, ui::Window& window) {
                // An empty server is what the AddServer tile passes for a new one, so this
                // callback can serve both adding and editing.
                weak.update([&](Board& b, Cx& cx) { b.start_server_form(server, window, cx); });
            },
        .remove_server =
            [weak](const std::string& name) {
                weak.update([&](Board& b, Cx& cx) { b.remove_server(name, cx); });
            },
        .set_server_runs =
            [weak](bool service) { weak.update([&](Board& b, Cx& cx) { set_server_runs(b, service, cx); }); },
        .set_ready_kind =
            [weak](editing::ReadyKind kind) {
                weak.update([&](Board& b, Cx& cx) { b.set_ready_kind(kind, cx); });
            },
        .flip_password = on_board([](Board& b, Cx& cx) {
            // The flag outlasts a change of section, as show_section leaves it alone.
            // close_settings turns it off, so a revealed password does not carry over to the next
            // opening of the pane.
            b.settings_pane.reveal_password = !b.settings_pane.reveal_password;
            cx.notify();
        }),
    };
}

}  // namespace tolvane_board::board
