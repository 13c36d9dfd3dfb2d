// Committing the open form: its texts are read and checked, then sent to the engine as background work,
// handed to another board operation, or the form goes back as typed with a message.

#include <cstdlib>

#include "board/board.hpp"

namespace tolvane_board::board {

namespace {

Timestamp utc_now() {
    // The system clock's tick differs between standard libraries, so the cast fixes it at
    // nanoseconds.
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string text_of(const editing::Input& input) {
    return input.read().text();
}

// Strips ASCII blanks from both ends and keeps those inside: "  a b\n" gives "a b", and a text of
// blanks alone gives "".
std::string trimmed(std::string_view text) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // The copy lets callers pass a temporary, as in trimmed(text_of(...)), whose characters are
    // gone once the call's full expression ends.
    return std::string(text);
}

void clear(const editing::Input& input) {
    input.update([](input::TextInput& i, ui::Context<input::TextInput>& cx) { i.set_text("", cx); });
}

// Drops the result's value and turns its error into text, so engine calls with different result
// types all give the background work the same return type.
template <class T>
std::expected<void, std::string> done(const tolvane::engine::Result<T>& result) {
    if (!result) return std::unexpected(result.error().text());
    return {};
}

std::optional<std::string> home_folder() {
    if (const char* home = std::getenv("HOME")) return std::string(home);
    return std::nullopt;
}

}  // namespace

// Takes the form out of the board and picks a branch by its type. A branch that wants the form to
// stay open must put it back; the title and description branches don't, so those forms close
// before the engine has answered.
void Board::commit_editing(ui::Context<Board>& cx) {
    if (busy) return;
    if (!editing) return;
    editing::Editing form = std::move(*editing);
    // Moving out of an optional leaves it holding a moved-from form, so it must be reset to count
    // as closed.
    editing.reset();
    // Read once here and copied into the work, so the engine gets the time of the commit however
    // late the work runs.
    auto now = utc_now();

    // `f` refers into `form`, so a branch must read all it needs from `f` before it moves `form`
    // away.
    std::visit(
        [&](auto& f) {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, editing::NewTask>) {
                auto title = text_of(f.title);
                auto description = trimmed(text_of(f.description));
                auto project = selected_project;
                bool send = project && !trimmed(title).empty();
                // The inputs are emptied only when the task is sent; with no project or a blank
                // title the form goes back with its texts untouched.
                if (send) {
                    clear(f.title);
                    clear(f.description);
                    focus_next = f.title;
                }
                editing = std::move(form);
                if (!send) {
                    cx.notify();
                    return;
                }
                run_in_background(
                    "Adding the task…",
                    [project = *project, task = tolvane::engine::NewTask{title, description},
                     now](const tolvane::engine::Engine& engine) {
                        return done(engine.create_task(project, task, now));
                    },
                    cx);
            } else if constexpr (std::is_same_v<F, editing::Title>) {
                if (!selected_project) return;
                auto text = text_of(f.input);
                // Blanks at the ends don't count as a change: " Fix log " over "Fix log" closes
                // the form without calling the engine.
                if (trimmed(text) == title_of(f.task).value_or("")) {
                    cx.notify();
                    return;
                }
                run_in_background(
                    "Renaming…",
                    [project = *selected_project, task = f.task, text,
                     now](const tolvane::engine::Engine& engine) {
                        return done(engine.edit_task(project, task, {.title = text}, now));
                    },
                    cx);
            } else if constexpr (std::is_same_v<F, editing::Description>) {
                if (!snapshot || !snapshot->detail) return;
                auto text = trimmed(text_of(f.input));
                // Project and task come from the detail the text was compared with, not from the
                // current selection.
                const auto& detail = *snapshot->detail;
                if (text == detail.description) {
                    cx.notify();
                    return;
                }
                run_in_background(
                    "Saving…",
                    [project = detail.project, task = detail.id, text,
                     now](const tolvane::engine::Engine& engine) {
                        return done(engine.edit_task(project, task, {.description = text}, now));
                    },
                    cx);
            } else if constexpr (std::is_same_v<F, editing::NewProject>) {
                auto request = editing::new_project(f.source, text_of(f.url), text_of(f.folder),
                                                    text_of(f.name), home_folder());
                auto brief = text_of(f.brief);
                // A copy, since the form goes back with its own plan still in it.
                auto plan = f.plan;
                // The form stays open whether the request was refused or the project is being
                // added.
                editing = std::move(form);
                if (!request) {
                    pending_problem = request.error();
                    cx.notify();
                    return;
                }
                add_project(std::move(*request), std::move(brief), std::move(plan), cx);
            } else if constexpr (std::is_same_v<F, editing::Answer>) {
                if (trimmed(text_of(f.input)).empty())
                    return keep_editing(std::move(form), "write an answer first", cx);
                editing = std::move(form);
            } else if constexpr (std::is_same_v<F, editing::DecideOtherwise>) {
                if (trimmed(text_of(f.input)).empty())
                    return keep_editing(std::move(form), "say what the agent should do instead", cx);
                editing = std::move(form);
            } else if constexpr (std::is_same_v<F, editing::Feedback>) {
                if (trimmed(text_of(f.input)).empty())
                    return keep_editing(std::move(form), "write some feedback first", cx);
                editing = std::move(form);
            } else if constexpr (std::is_same_v<F, editing::Secret>) {
                // Not trimmed, unlike the other forms' checks: blanks may belong to a secret, so
                // only a value with no characters is turned down.
                if (text_of(f.input).empty())
                    return keep_editing(std::move(form), "give the secret's value", cx);
                editing = std::move(form);
            } else {
                // Forms whose saving is not wired here stay open as typed.
                editing = std::move(form);
            }
        },
        form);
}

}  // namespace tolvane_board::board
