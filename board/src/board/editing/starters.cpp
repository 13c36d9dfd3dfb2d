// Opening the board's forms: each starter makes the form's inputs and hands it to `start_editing`, which
// drops whatever was open before.

#include <fmt/format.h>

#include "board/board.hpp"
#include "display.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::board {

using editing::Input;

namespace {

// For inputs that already exist: the forms whose hint depends on a kind chosen inside them change
// it without remaking the input, which keeps the typed text.
void set_placeholder(const Input& input, std::string text) {
    input.update(
        [&](input::TextInput& i, ui::Context<input::TextInput>& cx) { i.set_placeholder(text, cx); });
}

// A review has no command or pattern, so its hint is empty.
std::string_view command_placeholder(const editing::CheckFormKind& kind) {
    switch (kind.kind) {
        case editing::CheckFormKind::Kind::Command:
            return "cargo test";
        case editing::CheckFormKind::Kind::File:
            return "src/**/*.rs";
        case editing::CheckFormKind::Kind::Review:
            break;
    }
    return "";
}

// Command leaves the switch and gets the last line, whose example is a command that exits
// successfully once the server accepts connections.
std::string_view ready_placeholder(editing::ReadyKind kind) {
    switch (kind) {
        case editing::ReadyKind::Path:
            return "Path to request, such as /health (default: /)";
        case editing::ReadyKind::Output:
            return "Text its output says when it's ready";
        case editing::ReadyKind::Command:
            break;
    }
    return "docker compose exec -T postgres pg_isready";
}

}  // namespace

// Makes the inputs of the board's forms. Every style is a tab stop; Concealed is monospace as
// well, and any style not tested for gets a plain single line. The returned handle can be copied,
// so a starter can put it in the form and still use it for the focus or a later placeholder.
Input Board::editor_input_styled(std::string text, std::string placeholder, InputStyle style,
                                 ui::Window& window, ui::Context<Board>& cx) {
    auto made = input::TextInput::make(std::move(text), std::move(placeholder), window);
    auto entity = style == InputStyle::Monospace
                      ? cx.app().make<input::TextInput>(std::move(made).tab_stop().monospace())
                  : style == InputStyle::Concealed
                      ? cx.app().make<input::TextInput>(std::move(made).tab_stop().monospace().concealed())
                  : style == InputStyle::Multiline
                      ? cx.app().make<input::TextInput>(std::move(made).tab_stop().multiline())
                      : cx.app().make<input::TextInput>(std::move(made).tab_stop());
    // Any event from any of these inputs commits the form as a whole; the handler isn't told which
    // field it came from. Detaching lets the subscription outlast this call, since nobody keeps
    // its handle.
    cx.subscribe<input::InputEvent>(entity, [](Board& self, const input::InputEvent&,
                                               ui::Context<Board>& cx) {
          self.commit_editing(cx);
      }).detach();
    return entity;
}

// The one way a starter opens its form. Besides replacing the old form it clears the refused entry
// and the pending confirmation, so neither carries over to the new form. `focus` must be one of
// the new form's inputs.
void Board::start_editing(editing::Editing form, const Input& focus, ui::Window& window,
                          ui::Context<Board>& cx) {
    window.focus(focus.read().focus_handle);
    editing.reset();
    editing = std::move(form);
    refused_entry.reset();
    confirming.reset();
    cx.notify();
}

// Only setting fields are remembered; for other forms this does nothing. The text is read at the
// moment of refusal, so the record holds what was refused even if the input is edited afterwards.
void Board::note_refused(const editing::Editing& form, const std::string& message) {
    if (const auto* field = std::get_if<editing::SettingField>(&form))
        refused_entry = RefusedEntry{field->field, field->input.read().text(), message};
}

// Puts a form back after its commit was refused. Unlike `start_editing` it keeps the form's own
// inputs, with the text typed into them, and doesn't clear the refused entry. That entry is noted
// first, because `form` and `message` are both moved from afterwards.
void Board::keep_editing(editing::Editing form, std::string message, ui::Context<Board>& cx) {
    note_refused(form, message);
    editing = std::move(form);
    pending_problem = std::move(message);
    cx.notify();
}

// Looks in the open detail first and then through the tree, skipping rows that aren't tasks. A
// task found in neither gives nothing, and `edit_title` then opens no form.
std::optional<std::string> Board::title_of(const TaskId& task) const {
    if (!snapshot) return std::nullopt;
    if (snapshot->detail && snapshot->detail->id == task) return snapshot->detail->title;
    for (const auto& row : snapshot->tree.rows)
        if (const auto* t = std::get_if<snapshot::TaskRow>(&row.kind); t && t->card.id == task)
            return t->card.title;
    return std::nullopt;
}

void Board::open_composer(ui::Window& window, ui::Context<Board>& cx) {
    if (!selected_project) return;
    // `std::erase` returns how many it removed, so the board reloads only if the Backlog stage was
    // hidden and has just been brought back.
    if (std::erase(filter.hidden_stages, tolvane::models::TaskStage::Backlog) > 0) reload(cx);
    auto title = editor_input_styled("", "What needs doing?", InputStyle::Plain, window, cx);
    auto description = editor_input_styled(
        "", fmt::format("Description, for triage (optional; {} adds)", widgets::platform_keys("Ctrl Enter")),
        InputStyle::Multiline, window, cx);
    start_editing(editing::NewTask{title, description}, title, window, cx);
}

// `in_tree` goes into the form with the task, as the same title can be edited in more than one
// place.
void Board::edit_title(const TaskId& task, bool in_tree, ui::Window& window, ui::Context<Board>& cx) {
    auto title = title_of(task);
    if (!title) return;
    auto input = editor_input_styled(*title, "Title", InputStyle::Plain, window, cx);
    start_editing(editing::Title{task, in_tree, input}, input, window, cx);
}

void Board::edit_description(ui::Window& window, ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->detail) return;
    auto input = editor_input_styled(snapshot->detail->description, "Describe the task",
                                     InputStyle::Multiline, window, cx);
    start_editing(editing::Description{input}, input, window, cx);
}

// A task without a plan gets an empty summary to fill in, not a refusal.
void Board::edit_plan_summary(ui::Window& window, ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->detail) return;
    const auto& plan = snapshot->detail->plan;
    auto input = editor_input_styled(plan ? plan->summary : std::string(), "The approach, in a sentence",
                                     InputStyle::Plain, window, cx);
    start_editing(editing::PlanSummary{input}, input, window, cx);
}

// Without `at` this opens a blank entry of the given kind. With an index inside the plan, the
// entry's own kind wins over `kind`: asking for entry 1 as a Heading when it is a Step opens the
// step form, with its details.
void Board::edit_entry(std::optional<std::size_t> at, editing::EntryKind kind, ui::Window& window,
                       ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->detail) return;
    editing::EntryText texts{"", "", kind};
    const auto& plan = snapshot->detail->plan;
    if (at && plan && *at < plan->entries.size()) texts = editing::entry_text(plan->entries[*at]);
    // Made in a lambda so that `text` is initialized once, from the branch its kind selects.
    // Paragraph leaves the switch for the multiline input at the end.
    Input text = [&] {
        switch (texts.kind) {
            case editing::EntryKind::Step:
                return editor_input_styled(texts.text, "What the step achieves, in a few plain words",
                                           InputStyle::Plain, window, cx);
            case editing::EntryKind::Heading:
                return editor_input_styled(texts.text, "Section heading", InputStyle::Plain, window, cx);
            case editing::EntryKind::Paragraph:
                break;
        }
        return editor_input_styled(texts.text, "Explain the steps that follow", InputStyle::Multiline, window,
                                   cx);
    }();
    std::optional<Input> details;
    // Only a step has details; for headings and paragraphs the form holds no second input at all,
    // so code that reads it must check first.
    if (texts.kind == editing::EntryKind::Step)
        details = editor_input_styled(texts.details,
                                      "Technical details: files, functions, the approach, how to test it",
                                      InputStyle::Multiline, window, cx);
    start_editing(editing::Entry{at, texts.kind, text, details}, text, window, cx);
}

// The kind of setting decides the hint and the style: monospace unless a case says otherwise, as
// Name and Description do. A new kind needs a case here, or its input opens with no hint.
void Board::edit_setting(editing::Setting field, std::string current, ui::Window& window,
                         ui::Context<Board>& cx) {
    using K = editing::Setting::Kind;
    std::string_view placeholder;
    InputStyle style = InputStyle::Monospace;
    switch (field.kind) {
        case K::Setup:
            placeholder = "nix develop --command bundle install";
            break;
        case K::Model:
            placeholder = "opus";
            break;
        case K::JobModel:
            placeholder = "sonnet";
            break;
        case K::CheckTimeout:
            placeholder = "10";
            break;
        case K::MaxFileSize:
            placeholder = "50";
            break;
        case K::AllowCommand:
            placeholder = "npm";
            break;
        case K::AllowHost:
            placeholder = "api.stripe.com";
            break;
        case K::Variable:
            placeholder = "RAILS_ENV=development";
            break;
        case K::Secret:
            placeholder = "STRIPE_SECRET_KEY=sk_test_…";
            break;
        case K::Name:
            placeholder = "shop";
            style = InputStyle::Plain;
            break;
        case K::MainBranch:
            placeholder = "main";
            break;
        case K::Description:
            placeholder = "What the project is, who it's for, and how it's built";
            style = InputStyle::Multiline;
            break;
    }
    auto input = editor_input_styled(std::move(current), std::string(placeholder), style, window, cx);
    start_editing(editing::SettingField{field, input}, input, window, cx);
}

// Opens a blank form when `existing` is empty, and otherwise one filled from that check. The
// inputs for every kind are made either way, so `set_check_kind` can switch between kinds without
// making any or losing text.
void Board::start_check_form(std::optional<tolvane::models::CheckDefinition> existing, bool for_project,
                             ui::Window& window, ui::Context<Board>& cx) {
    namespace m = tolvane::models;
    editing::CheckFormKind kind;
    std::string command, look_for, leave_alone;
    bool optional = false, servers = false;
    m::Blocks blocks = m::Blocks::Reviewers;
    if (existing) {
        optional = existing->optional;
        servers = existing->servers;
        // A command check doesn't touch `kind`: the default-constructed one stands for a command.
        // Program and arguments are joined into the single line the input shows.
        if (const auto* run = std::get_if<m::CommandCheck>(&existing->kind.value)) {
            command = tolvane::display::command_line(run->command, run->args);
        } else if (const auto* rule = std::get_if<m::FileCheck>(&existing->kind.value)) {
            kind = editing::CheckFormKind::file();
            command = rule->pattern;
        } else if (const auto* review = std::get_if<m::ReviewCheck>(&existing->kind.value)) {
            kind = editing::CheckFormKind::of_review(review->review_type);
            look_for = review->look_for;
            for (std::size_t i = 0; i < review->leave_alone.size(); ++i)
                leave_alone += (i ? ", " : "") + review->leave_alone[i];
            blocks = review->blocks;
        }
    }
    // `existing` is read here for the last time before it is moved into the form below.
    auto name =
        editor_input_styled(existing ? existing->name : std::string(), "Name", InputStyle::Plain, window, cx);
    auto command_input = editor_input_styled(command, "", InputStyle::Monospace, window, cx);
    auto look = editor_input_styled(look_for, "What to look for in this project, such as N+1 queries",
                                    InputStyle::Multiline, window, cx);
    auto leave = editor_input_styled(leave_alone, "Paths to leave alone, such as db/schema.rb, vendor/**",
                                     InputStyle::Monospace, window, cx);
    start_editing(editing::Check{kind, for_project, optional, servers, blocks, std::move(existing), name,
                                 command_input, editing::ReviewForm{look, leave}},
                  name, window, cx);
    // The form and this function hold the same input, so the hint set here shows in the open form.
    // It was made without one because the hint depends on the kind.
    set_placeholder(command_input, std::string(command_placeholder(kind)));
}

// A new server starts from a default-constructed setting, so both cases fill the inputs by the
// same path.
void Board::start_server_form(std::optional<snapshot::ServerSetting> existing, ui::Window& window,
                              ui::Context<Board>& cx) {
    snapshot::ServerSetting from = existing.value_or(snapshot::ServerSetting{});
    // Converts by number alone: the values of `ready_kind` and `editing::ReadyKind` must stay in
    // step, or a server would open with another kind of readiness.
    auto ready = static_cast<editing::ReadyKind>(from.ready_kind);
    auto name = editor_input_styled(from.name, "Name", InputStyle::Plain, window, cx);
    auto command = editor_input_styled(from.command, "npm run dev", InputStyle::Monospace, window, cx);
    auto ready_text = editor_input_styled(from.ready, "", InputStyle::Monospace, window, cx);
    auto ports = editor_input_styled(from.ports, "Other ports, as PORT_<NAME> (optional)", InputStyle::Plain,
                                     window, cx);
    // The name the server had when the form opened, kept apart from the editable one so that a
    // rename can still be told from a new server. Empty for a new one.
    std::optional<std::string> existing_name;
    if (existing) existing_name = existing->name;
    start_editing(editing::Server{ready, from.service, existing_name, name, command, ready_text, ports}, name,
                  window, cx);
    set_placeholder(ready_text, std::string(ready_placeholder(ready)));
}

void Board::set_check_kind(editing::CheckFormKind kind, ui::Context<Board>& cx) {
    auto* form = editing ? std::get_if<editing::Check>(&*editing) : nullptr;
    if (!form) return;
    form->kind = kind;
    set_placeholder(form->command, std::string(command_placeholder(kind)));
    cx.notify();
}

// The counterpart for server forms: the readiness text stays as typed, and only its meaning and
// its hint change.
void Board::set_ready_kind(editing::ReadyKind ready, ui::Context<Board>& cx) {
    auto* form = editing ? std::get_if<editing::Server>(&*editing) : nullptr;
    if (!form) return;
    form->ready = ready;
    set_placeholder(form->ready_text, std::string(ready_placeholder(ready)));
    cx.notify();
}

// Opens a form only for changes that `change_fields` can turn into text; for the rest it returns
// and leaves any open form alone.
void Board::edit_setting_change(std::size_t index, tolvane::models::SettingChange change, ui::Window& window,
                                ui::Context<Board>& cx) {
    auto fields = form_data::change_fields(change);
    if (!fields) return;
    auto input = editor_input_styled(
        fields->text, "", fields->multiline ? InputStyle::Multiline : InputStyle::Monospace, window, cx);
    // Filled only for a change that carries a readiness, which then gets its kind and an input of
    // its own beside the main one.
    std::optional<std::pair<editing::ReadyKind, Input>> ready;
    if (fields->readiness)
        ready = std::pair{fields->readiness->first, editor_input_styled(fields->readiness->second, "/",
                                                                        InputStyle::Monospace, window, cx)};
    // `change` is moved only now, after its fields were taken from it. The form keeps it whole,
    // along with its index, beside the edited text.
    start_editing(editing::SettingChange{index, std::move(change), input, std::move(ready)}, input, window,
                  cx);
}

}  // namespace tolvane_board::board
