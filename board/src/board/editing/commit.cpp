// Committing the open form: its texts are read and checked, then sent to the engine as background work,
// handed to another board operation, or the form goes back as typed with a message. Each kind of form
// commits in a function of its own, given the board, the form taken out of it (to put back, as typed or
// cleared) and the time of the commit.

#include <cstdlib>

#include "board/board.hpp"

namespace tolvane_board::board {

namespace {

Timestamp utc_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string text_of(const editing::Input& input) {
    return input.read().text();
}

std::string trimmed(std::string_view text) {
    return std::string(form_data::trim(text));
}

void clear(const editing::Input& input) {
    input.update([](input::TextInput& i, ui::Context<input::TextInput>& cx) { i.set_text("", cx); });
}

template <class T>
std::expected<void, std::string> done(const tolvane::engine::Result<T>& result) {
    if (!result) return std::unexpected(result.error().text());
    return {};
}

std::optional<std::string> home_folder() {
    if (const char* home = std::getenv("HOME")) return std::string(home);
    return std::nullopt;
}

using Cx = ui::Context<Board>;

// A new task stays open, cleared, for the next one.
void commit(Board& board, editing::NewTask& f, editing::Editing& form, Timestamp now, Cx& cx) {
    auto title = text_of(f.title);
    auto description = trimmed(text_of(f.description));
    auto project = board.selected_project;
    bool send = project && !trimmed(title).empty();
    if (send) {
        clear(f.title);
        clear(f.description);
        board.focus_next = f.title;
    }
    board.editing = std::move(form);
    if (!send) {
        cx.notify();
        return;
    }
    board.run_in_background(
        "Adding the task…",
        [project = *project, task = tolvane::engine::NewTask{title, description},
         now](const tolvane::engine::Engine& engine) { return done(engine.create_task(project, task, now)); },
        cx);
}

void commit(Board& board, editing::Title& f, editing::Editing&, Timestamp now, Cx& cx) {
    if (!board.selected_project) return;
    auto text = text_of(f.input);
    if (trimmed(text) == board.title_of(f.task).value_or("")) {
        cx.notify();
        return;
    }
    board.run_in_background(
        "Renaming…",
        [project = *board.selected_project, task = f.task, text, now](const tolvane::engine::Engine& engine) {
            return done(engine.edit_task(project, task, {.title = text}, now));
        },
        cx);
}

void commit(Board& board, editing::Description& f, editing::Editing&, Timestamp now, Cx& cx) {
    if (!board.snapshot || !board.snapshot->detail) return;
    auto text = trimmed(text_of(f.input));
    const auto& detail = *board.snapshot->detail;
    if (text == detail.description) {
        cx.notify();
        return;
    }
    board.run_in_background(
        "Saving…",
        [project = detail.project, task = detail.id, text, now](const tolvane::engine::Engine& engine) {
            return done(engine.edit_task(project, task, {.description = text}, now));
        },
        cx);
}

// The dialog stays open while the project is added, and shows why when its texts don't make a request.
void commit(Board& board, editing::NewProject& f, editing::Editing& form, Timestamp, Cx& cx) {
    f.problem.reset();
    auto request =
        form_data::new_project(f.source, text_of(f.url), text_of(f.folder), text_of(f.name), home_folder());
    auto brief = text_of(f.brief);
    auto plan = f.plan;
    board.editing = std::move(form);
    if (!request) {
        board.pending_problem = request.error();
        cx.notify();
        return;
    }
    board.add_project(std::move(*request), std::move(brief), std::move(plan), cx);
}

void commit(Board& board, editing::Answer& f, editing::Editing& form, Timestamp, Cx& cx) {
    auto text = text_of(f.input);
    if (trimmed(text).empty()) return board.keep_editing(std::move(form), "write an answer first", cx);
    board.answer_in_words(f.project, f.task, std::move(text), cx);
}

void commit(Board& board, editing::DecideOtherwise& f, editing::Editing& form, Timestamp, Cx& cx) {
    auto text = text_of(f.input);
    if (trimmed(text).empty())
        return board.keep_editing(std::move(form), "say what the agent should do instead", cx);
    board.queue_decision(f.decision, tolvane::models::ChoiceOther{std::move(text)}, cx);
}

// Feedback with no words still goes when the task has draft notes.
void commit(Board& board, editing::Feedback& f, editing::Editing& form, Timestamp, Cx& cx) {
    auto text = text_of(f.input);
    bool notes = false;
    if (board.selected_task)
        if (auto it = board.drafts.find(*board.selected_task); it != board.drafts.end())
            notes = !it->second.empty();
    if (trimmed(text).empty() && !notes)
        return board.keep_editing(std::move(form), "write some feedback first", cx);
    board.send_batch(std::move(text), cx);
}

void commit(Board& board, editing::Secret& f, editing::Editing& form, Timestamp, Cx& cx) {
    // White space is a value: only an empty one is refused.
    auto value = text_of(f.input);
    if (value.empty()) return board.keep_editing(std::move(form), "give the secret's value", cx);
    // The edit ends here: the input's text goes from memory before anything else runs.
    f.input.update([](input::TextInput& t, ui::Context<input::TextInput>& cx) { t.wipe(cx); });
    board.give_secret_value(f.project, f.task, f.name, std::move(value), f.number, f.requested, cx);
    input::wipe(value);  // what a short value leaves in the moved-from string
}

void commit(Board& board, editing::PlanSummary& f, editing::Editing&, Timestamp, Cx& cx) {
    auto plan = board.inspected_plan();
    if (!plan) return;
    board.save_plan(text_of(f.input), std::move(plan->entries), cx);
}

// A plan's entry edited in place, removed by clearing its text, or added; a new step leaves an empty
// editor open for the next one.
void commit(Board& board, editing::Entry& f, editing::Editing&, Timestamp, Cx& cx) {
    auto plan = board.inspected_plan();
    if (!plan) return;
    editing::EntryText entry{trimmed(text_of(f.text)),
                             f.details ? trimmed(text_of(*f.details)) : std::string(), f.kind};
    auto& entries = plan->entries;
    if (f.at && *f.at < entries.size()) {
        if (entry.text.empty()) {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*f.at));
        } else {
            entries[*f.at] = std::move(entry);
        }
    } else {
        if (entry.text.empty()) {
            cx.notify();
            return;
        }
        entries.push_back(std::move(entry));
        if (f.kind == editing::EntryKind::Step) {
            clear(f.text);
            if (f.details) clear(*f.details);
            board.focus_next = f.text;
            board.editing = editing::Entry{std::nullopt, editing::EntryKind::Step, f.text, f.details};
        }
    }
    board.save_plan(std::move(plan->summary), std::move(entries), cx);
}

// A check of the project or of the shown task, added or saved over the one it edits.
void commit(Board& board, editing::Check& f, editing::Editing& form, Timestamp now, Cx& cx) {
    std::optional<std::pair<ProjectId, std::optional<TaskId>>> owner;
    if (f.for_project) {
        if (board.selected_project) owner = std::pair{*board.selected_project, std::optional<TaskId>()};
    } else if (board.snapshot && board.snapshot->detail) {
        owner = std::pair{board.snapshot->detail->project, std::optional(board.snapshot->detail->id)};
    }
    if (!owner) return;
    auto name = text_of(f.name);
    auto command = text_of(f.command);
    auto checked = f.existing
                       ? form_data::edited_check(*f.existing, name, f.kind, command, f.optional, f.servers)
                       : form_data::check(name, f.kind, command, false, f.optional, f.servers);
    if (!checked) return board.keep_editing(std::move(form), std::move(checked.error()), cx);
    auto definition = form_data::with_review(std::move(*checked), text_of(f.review.look_for),
                                             text_of(f.review.leave_alone), f.blocks);
    std::optional<std::string> old_name;
    if (f.existing) old_name = f.existing->name;
    board.run_in_background(
        old_name ? "Saving the check…" : "Adding the check…",
        [owner = *owner, old_name, definition = std::move(definition),
         now](const tolvane::engine::Engine& engine) -> std::expected<void, std::string> {
            const auto& [project, task] = owner;
            if (task) {
                if (old_name)
                    return done(engine.replace_task_check(project, *task, *old_name, definition, now));
                return done(engine.add_task_check(project, *task, definition, now));
            }
            if (old_name) return done(engine.replace_project_check(project, *old_name, definition, now));
            return done(engine.add_project_check(project, definition, now));
        },
        cx);
}

// A setting field stays open until the save is done: a value the engine refuses (a main branch the
// repository hasn't) comes back as typed, with the engine's sentence.
void commit(Board& board, editing::SettingField& f, editing::Editing& form, Timestamp now, Cx& cx) {
    if (!board.selected_project) return;
    auto update = form_data::setting(f.field, text_of(f.input));
    if (!update) return board.keep_editing(std::move(form), std::move(update.error()), cx);
    if (!*update) {
        cx.notify();
        return;
    }
    auto refused = [form](Board& self, std::string message, Cx& cx) {
        if (self.editing) {
            self.note_refused(form, message);
            self.pending_problem = std::move(message);
            return;
        }
        self.keep_editing(form, std::move(message), cx);
    };
    if (auto* options = std::get_if<tolvane::engine::OptionChanges>(&**update)) {
        board.set_options(std::move(*options), cx, refused);
        return;
    }
    board.run_in_background(
        "Saving the setup command…",
        [project = *board.selected_project, command = std::get<form_data::SetupUpdate>(**update).command,
         now](const tolvane::engine::Engine& engine) {
            return done(engine.set_setup(project, command, now));
        },
        cx, refused);
}

void commit(Board& board, editing::SettingChange& f, editing::Editing& form, Timestamp, Cx& cx) {
    if (!board.snapshot || !board.snapshot->detail) return;
    std::optional<form_data::ReadyText> ready;
    if (f.ready) ready = form_data::ReadyText{f.ready->first, text_of(f.ready->second)};
    auto changed = form_data::edited_change(f.change, text_of(f.input), ready);
    if (!changed) return board.keep_editing(std::move(form), std::move(changed.error()), cx);
    // The engine counts a task's proposed changes from 1.
    board.respond(
        board.snapshot->detail->project, board.snapshot->detail->id, "EditSettingChange",
        [number = f.index + 1, changed = std::move(*changed)](
            const tolvane::engine::Engine& engine, const ProjectId& project, const TaskId& task,
            Timestamp now) { return done(engine.edit_setting_change(project, task, number, now, changed)); },
        cx);
}

void commit(Board& board, editing::Server& f, editing::Editing& form, Timestamp now, Cx& cx) {
    if (!board.selected_project) return;
    auto server = form_data::server(text_of(f.name), text_of(f.command), f.ready, text_of(f.ready_text),
                                    text_of(f.ports), f.service);
    if (!server) return board.keep_editing(std::move(form), std::move(server.error()), cx);
    board.run_in_background(
        "Saving the server…",
        [project = *board.selected_project, old_name = f.existing, server = std::move(*server),
         now](const tolvane::engine::Engine& engine) {
            if (old_name) return done(engine.replace_server(project, *old_name, server, now));
            return done(engine.add_server(project, server, now));
        },
        cx);
}

}  // namespace

void Board::commit_editing(ui::Context<Board>& cx) {
    if (busy) return;
    if (!editing) return;
    editing::Editing form = std::move(*editing);
    editing.reset();
    auto now = utc_now();
    std::visit([&](auto& f) { commit(*this, f, form, now, cx); }, form);
}

}  // namespace tolvane_board::board
