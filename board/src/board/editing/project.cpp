// The new-project dialog: its three sources, the folder it proposes, and adding the project (creating,
// importing or cloning it, then starting it when agents can run) in the background.

#include <fmt/format.h>

#include <cstdlib>

#include "board/board.hpp"
#include "editing/editor.hpp"
#include "models/text.hpp"
#include "telemetry.hpp"

namespace tolvane_board::board {

namespace tt = tolvane::telemetry;

namespace {

constexpr std::string_view TARGET = "tolvane_board::board";

// The cast pins the result to nanoseconds, since the system clock's own tick differs between
// standard libraries.
Timestamp utc_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Empty only when HOME is unset; a HOME set to nothing comes back as an empty string.
std::optional<std::string> home_folder() {
    if (const char* home = std::getenv("HOME")) return std::string(home);
    return std::nullopt;
}

// Starting counts as well as Running, so a project added while the agents are still coming up is
// started too.
bool agents_can_start(const agents::AgentsStatus& status) {
    return std::holds_alternative<agents::Starting>(status) ||
           std::holds_alternative<agents::Running>(status);
}

// Chosen by the position of the alternative in the variant, not by its type: reordering the
// alternatives of `form_data::Source` would still compile and show the wrong label.
std::string_view adding_label(const form_data::Source& source) {
    switch (source.index()) {
        case 0:
            return "Creating the project…";
        case 1:
            return "Adding the project…";
        default:
            return "Cloning the repository…";
    }
}

// What the background work of `add_project` hands back. `first` is the task that starting the
// project gave, and stays empty when the agents couldn't start, so the project was only added.
struct Added {
    tolvane::models::Project project;
    std::optional<TaskId> first;
};

}  // namespace

// The source is applied after `start_editing`, because `set_project_source` looks the dialog up in
// `editing` and returns early when it isn't there. It also fills in the placeholders of folder and
// name, which are made empty here, and moves the focus on from the folder to the input that suits
// the source.
void Board::open_new_project(editing::SourceKind source, ui::Window& window, ui::Context<Board>& cx) {
    auto url =
        editor_input_styled("", std::string(editing::URL_PLACEHOLDER), InputStyle::Monospace, window, cx);
    auto folder = editor_input_styled("", "", InputStyle::Monospace, window, cx);
    auto name = editor_input_styled("", "", InputStyle::Plain, window, cx);
    auto brief =
        editor_input_styled("", std::string(editing::BRIEF_PLACEHOLDER), InputStyle::Multiline, window, cx);
    start_editing(editing::NewProject{source, url, folder, name, brief, std::nullopt}, folder, window, cx);
    set_project_source(source, cx);
}

// Works on a dialog that is already open: its inputs stay the same, so what was typed into the
// URL, name and brief survives a change of source. Does nothing when another form, or none, is
// open.
void Board::set_project_source(editing::SourceKind source, ui::Context<Board>& cx) {
    auto latest = editing::latest_projects_folder(services.engine->store(), home_folder());
    auto* dialog = editing ? std::get_if<editing::NewProject>(&*editing) : nullptr;
    if (!dialog) return;
    dialog->source = source;
    auto texts = editing::source_texts(source);
    auto placeholder = [](const editing::Input& input, std::string_view text) {
        input.update([&](input::TextInput& i, ui::Context<input::TextInput>& cx) {
            i.set_placeholder(std::string(text), cx);
        });
    };
    placeholder(dialog->folder, texts.folder);
    placeholder(dialog->name, texts.name);
    // A folder the user typed is kept; an empty one, or the one proposed before, is proposed again.
    auto current = dialog->folder.read().text();
    // With "/home/a/code" as the latest folder, a change to Folder empties an input that still
    // holds it, and a change back to Scratch fills the empty input with it again. An edited
    // "/home/a/code/shop" matches neither test and stays.
    if (current.empty() || (latest && current == *latest)) {
        std::string proposed = source == editing::SourceKind::Folder ? std::string() : latest.value_or("");
        if (proposed != current)
            dialog->folder.update(
                [&](input::TextInput& i, ui::Context<input::TextInput>& cx) { i.set_text(proposed, cx); });
    }
    // There is no window here to focus an input with, as `start_editing` does, so the input is
    // left in `focus_next`.
    switch (source) {
        case editing::SourceKind::Scratch:
            focus_next = dialog->name;
            break;
        case editing::SourceKind::Folder:
            focus_next = dialog->folder;
            break;
        case editing::SourceKind::Clone:
            focus_next = dialog->url;
            break;
    }
    cx.notify();
}

// Only the new-project dialog is closed; any other open form is left as it is.
void Board::close_new_project(ui::Context<Board>& cx) {
    if (editing && std::holds_alternative<editing::NewProject>(*editing)) editing.reset();
    cx.notify();
}

// Reads the plan file first, then hands the engine calls to a background closure that captures
// values and never the board. The second closure gets the board back as `self` and shows the
// outcome.
void Board::add_project(form_data::NewProject request, std::string brief,
                        std::optional<std::filesystem::path> plan, ui::Context<Board>& cx) {
    // `busy` is set before the work is spawned and cleared first thing when it ends, so a second
    // call in between is dropped.
    if (busy) return;
    // Asked once, before the work: agents that come up during a long clone don't change whether
    // this project is started.
    bool start = agents_can_start(agents.status());
    std::optional<tolvane::engine::NewFile> plan_file;
    if (plan) {
        // Read before anything is created, so an unreadable plan ends the call with no project
        // made and `busy` still unset.
        auto bytes = read_whole(*plan);
        if (!bytes) {
            pending_problem = "can't read the plan: " + bytes.error();
            cx.notify();
            return;
        }
        auto name = plan->filename().string();
        // A path that ends in a slash has an empty file name, and a file name on disk needn't be
        // UTF-8; both get a plain name while the bytes go along unchanged.
        if (name.empty() || !tolvane::models::is_utf8(name)) name = "plan";
        plan_file = tolvane::engine::NewFile{name, std::move(*bytes)};
    }
    // Taken before `request` is moved into the closure below. The closure keeps its own copy for
    // the log.
    std::string label(adding_label(request.source));
    busy = label;
    pending_note.reset();
    cx.notify();
    cx.spawn(
        [engine = services.engine, request = std::move(request), brief = std::move(brief),
         plan_file = std::move(plan_file), start, label]() -> std::expected<Added, std::string> {
            // One timestamp serves both adding and starting the project. The duration comes from
            // the steady clock, which changes to the system time don't affect.
            auto now = utc_now();
            auto started = std::chrono::steady_clock::now();
            auto added = std::visit(
                [&](const auto& from) -> tolvane::engine::Result<tolvane::models::Project> {
                    using S = std::decay_t<decltype(from)>;
                    // A scratch project takes its name from the source itself; the other two take
                    // it from the request.
                    if constexpr (std::is_same_v<S, form_data::ScratchSource>) {
                        return engine->create_project(from.folder, from.name, now);
                    } else if constexpr (std::is_same_v<S, form_data::FolderSource>) {
                        return engine->add_project(from.path, request.name, std::nullopt, now);
                    } else {
                        return engine->clone_project(from.url, from.folder, request.name, std::nullopt, now);
                    }
                },
                request.source);
            // A placeholder only: each branch below assigns the real outcome.
            std::expected<Added, std::string> outcome = std::unexpected(std::string());
            if (!added) {
                outcome = std::unexpected(added.error().text());
            } else if (!start) {
                outcome = Added{*added, std::nullopt};
            } else if (auto first = engine->start_project(added->id, brief, plan_file, now)) {
                outcome = Added{*added, first->id};
            } else {
                outcome = std::unexpected(first.error().text());
            }
            auto took = tt::duration_text(std::chrono::steady_clock::now() - started);
            if (outcome) {
                tt::info(TARGET, "work done", {{"task", ""}, {"work", label}, {"took", took}});
            } else {
                // Only the first line of the error is logged; the dialog or the board gets the
                // full text.
                tt::info(TARGET, "work failed",
                         {{"task", ""},
                          {"work", label},
                          {"took", took},
                          {"error", tt::first_line(outcome.error())}});
            }
            return outcome;
        },
        [](Board& self, std::expected<Added, std::string> outcome, ui::Context<Board>& cx) {
            self.busy.reset();
            if (!outcome) {
                // The dialog may have been closed or replaced while the work ran. If it is still
                // open, the problem shows in it beside what the user typed; otherwise it goes to
                // the board.
                auto* dialog = self.editing ? std::get_if<editing::NewProject>(&*self.editing) : nullptr;
                if (dialog)
                    dialog->problem = std::move(outcome.error());
                else
                    self.pending_problem = std::move(outcome.error());
                cx.notify();
                return;
            }
            if (self.editing && std::holds_alternative<editing::NewProject>(*self.editing))
                self.editing.reset();
            // The selected task and any open form belong to the project shown before, so they are
            // dropped before the reload. When the project is already selected, both stay.
            if (self.selected_project != outcome->project.id) {
                self.selected_project = outcome->project.id;
                self.selected_task.reset();
                self.editing.reset();
                self.reload(cx);
            }
            if (outcome->first) {
                self.select_task(outcome->first, cx);
            } else {
                self.pending_note = "Added project " + outcome->project.name;
            }
            cx.notify();
        });
}

// Starts the project with an empty brief and no plan file. The project id is copied into the work,
// which therefore doesn't depend on the snapshot staying as it is.
void Board::start_shown_project(ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->project) return;
    if (!agents_can_start(agents.status())) {
        pending_problem = "agents are off, so nothing would start it yet";
        cx.notify();
        return;
    }
    settings_open = false;
    run_in_background(
        "Starting the project…",
        [project =
             *snapshot->project](const tolvane::engine::Engine& engine) -> std::expected<void, std::string> {
            auto started = engine.start_project(project, "", std::nullopt, utc_now());
            if (!started) return std::unexpected(started.error().text());
            return {};
        },
        cx);
}

// Passes both flags to the engine together, so a caller that changes one must also give the
// current value of the other.
void Board::mark_starting(bool runs, bool hidden, ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->project) return;
    run_in_background(
        "Saving…",
        [project = *snapshot->project, runs,
         hidden](const tolvane::engine::Engine& engine) -> std::expected<void, std::string> {
            auto marked = engine.mark_starting(project, utc_now(), runs, hidden);
            if (!marked) return std::unexpected(marked.error().text());
            return {};
        },
        cx);
}

}  // namespace tolvane_board::board
