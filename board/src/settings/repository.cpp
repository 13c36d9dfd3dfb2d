// The Repository section: the project's name, checkout, main branch, merge style and description, and at
// the bottom the removal of the whole project with its confirmation.

#include <fmt/format.h>

#include "models/quoted.hpp"
#include "settings/settings.hpp"
#include "ui/style.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::settings {

using namespace settings_parts;
using semantics::NodeRole;
using semantics::on_press;
using Kind = board::editing::Setting::Kind;
using Icon = icon_shapes::Icon;
using ui::px;

// Words the two outcomes of a removal, and is worked out again each time the switch is flipped.
// The texts promise what is deleted and what is kept, so they have to change along with the
// removal itself.
std::string removal_text(const snapshot::ProjectSettings& settings, bool delete_checkout) {
    if (delete_checkout)
        return fmt::format(
            "Tolvane forgets {}, and deletes its checkout at {}: the repository, with every branch in it and "
            "anything not pushed elsewhere. This can't be undone.",
            settings.name, settings.root_path);
    return fmt::format(
        "Tolvane forgets {}: its tasks, their worktrees and what's kept for them. The work in each worktree "
        "is "
        "committed to its task's branch first, and the checkout at {} stays as it is.",
        settings.name, settings.root_path);
}

// Gives nullopt when no task is being worked on, which removal() takes as no notice to add.
std::optional<std::string> working_text(const snapshot::ProjectSettings& settings) {
    if (settings.working.empty()) return std::nullopt;
    std::string titles;
    // The separator goes before each title but the first, " and " before the last and ", " before
    // the others. Three titles give "A", "B" and "C"; two give "A" and "B" without a comma.
    for (std::size_t i = 0; i < settings.working.size(); ++i) {
        if (i > 0) titles += i + 1 == settings.working.size() ? " and " : ", ";
        titles += tolvane::models::quote(settings.working[i]);
    }
    // The number of tasks settles four wordings below, passed in the order of the sentence's
    // slots: one task gives "cancel that task from its menu … to stop it, or wait for its run to
    // end".
    bool one = settings.working.size() == 1;
    return fmt::format(
        "An agent is working on {} now, so the project can't be removed yet: cancel {} from {} menu in the "
        "inspector to stop {}, or wait for {} to end.",
        titles, one ? "that task" : "those tasks", one ? "its" : "their", one ? "it" : "them",
        one ? "its run" : "their runs");
}

namespace {

// There is no form here: pressing a segment saves the style at once. The highlight follows the
// saved settings, so it moves when those are loaded again, not at the press.
ui::AnyElement merge_choice(const snapshot::ProjectSettings& settings, const Actions& actions) {
    using tolvane::models::MergeStyle;
    struct Option {
        MergeStyle style;
        std::string_view id;
        std::string_view label;
    };
    static constexpr Option OPTIONS[] = {
        {MergeStyle::Squash, "merge-squash", "Squash into one commit"},
        {MergeStyle::KeepCommits, "merge-keep-commits", "Keep each task's commits"}};
    std::vector<ui::AnyElement> segments;
    for (std::size_t i = 0; i < std::size(OPTIONS); ++i) {
        const auto& o = OPTIONS[i];
        // A fresh set of changes for each segment, with just the merge style filled in, so that a
        // press doesn't carry a value chosen for any other option.
        tolvane::engine::OptionChanges changes;
        changes.merge = o.style;
        segments.push_back(
            on_press(segment(std::string(o.id), std::string(o.label), settings.merge == o.style, i == 0),
                     NodeRole::Choice, std::string(o.label),
                     [save = actions.save, changes = std::move(changes)](const ui::ClickEvent&, ui::Window&) {
                         save(changes);
                     }));
    }
    return segmented(std::move(segments));
}

// Has two states, told by `shown.removal`: without a value it is a single button that asks for the
// removal, and with one it is the confirmation, where the value says whether the checkout goes
// too.
ui::AnyElement removal(const Shown& shown, const snapshot::ProjectSettings& settings,
                       const Actions& actions) {
    bool busy = shown.busy;
    auto area = ui::div().flex_col().margin_top(px(16)).padding_top(px(16)).border_top(1).border_color(RULE);
    // This tests whether there is a value, not what it is: a removal that keeps the checkout holds
    // false, and must still show the confirmation.
    if (!shown.removal) {
        auto button = toned_button("remove-project", Icon::Close, "Remove project…", Tone::Bad);
        // While an operation is under way the button is drawn but gets no press handler, so it
        // can't open the confirmation.
        if (!busy)
            button = on_press(std::move(button), NodeRole::Button, "Remove the project",
                              call(actions.ask_removal));
        return std::move(area).child(ui::div().flex_row().child(std::move(button)));
    }
    // Read after the check above, as an empty optional must not be dereferenced. The one value
    // drives the switch, the confirming button's words and the text, so the three agree.
    bool delete_checkout = *shown.removal;
    auto flip = on_press(toggle_switch("remove-checkout-too", delete_checkout, !busy,
                                       fmt::format("Also delete the checkout at {}", settings.root_path)),
                         NodeRole::Toggle, "Also delete the checkout", call(actions.flip_removal));
    auto confirm =
        toned_button("remove-project-confirm", Icon::Close,
                     delete_checkout ? "Remove it and delete the checkout" : "Remove project", Tone::Bad);
    // As with the first button, the removal itself can't be pressed while the board is busy.
    if (!busy)
        confirm = on_press(std::move(confirm), NodeRole::Button, "Remove the project",
                           call(actions.remove_project));
    auto keep = on_press(widgets::ghost_button("remove-project-cancel", "Keep it", !busy), NodeRole::Button,
                         "Keep the project", call(actions.keep_project));
    auto body = ui::div().flex_col().gap(px(10)).child(
        ui::div().text_color(BRIGHT).child(ui::text(removal_text(settings, delete_checkout))));
    // The notice about running agents is added to the text and leaves the confirming button in
    // place; the refusal itself comes from the engine, not from this pane.
    if (auto working = working_text(settings))
        std::move(body).child(
            ui::div().id("remove-project-working").text_color(BRIGHT).child(ui::text(*working)));
    std::move(body)
        .child(std::move(flip))
        .child(
            ui::div().flex_row().items_center().gap(px(8)).child(std::move(confirm)).child(std::move(keep)));
    return std::move(area).child(notice(Tone::Bad, Icon::Warning, std::move(body)));
}

}  // namespace

// Lays out the settings as rows that show a value or, while that setting is being edited, its
// input. The removal comes last, apart from the rows.
ui::AnyElement repository(const Shown& shown, const snapshot::ProjectSettings& settings,
                          const Actions& actions) {
    auto open = on_press(link("open-checkout", Icon::External, "Open in editor"), NodeRole::Link,
                         "Open in editor", call(actions.open_checkout));
    // The path stays on one line and is cut short when space runs out, so that a deep checkout
    // doesn't push the editor link out of the row.
    auto checkout =
        ui::div()
            .flex_row()
            .items_center()
            .gap(px(8))
            .child(field(settings.root_path, true, false).whitespace_nowrap().truncate().flex_shrink(1))
            .child(std::move(open));

    // Serves both as the key to look up whether this field is open and as what the pill opens, so
    // the two can't name different settings.
    board::editing::Setting branch{.kind = Kind::MainBranch};
    ui::AnyElement branch_row;
    // The pointer is null unless exactly this setting is being edited. The open input takes the
    // whole row, pill and explanation included, and shows why its text was refused, if it was.
    if (const auto* edit = edited(shown.editing, branch)) {
        branch_row = input_with_keys(edit->input, "Enter", "a branch the repository has", shown.refused);
    } else {
        branch_row = ui::div()
                         .flex_row()
                         .items_center()
                         .gap(px(8))
                         .child(editable_pill(branch, settings.main_branch, Icon::Branch,
                                              settings.main_branch, "", shown, actions))
                         .child(small("tasks branch from it, and merge back into it"));
    }

    // A description of nothing but whitespace counts as not written.
    bool unwritten = form_data::trim(settings.description).empty();
    FieldLook about{
        unwritten ? "Not written: agents know only the repository and its AGENT.md" : settings.description,
        false, unwritten, true};
    auto rows =
        ui::div()
            .flex_col()
            .gap(px(10))
            .child(kv("Name", editable({.kind = Kind::Name}, settings.name,
                                       {settings.name, false, false, false}, "Enter", "", shown, actions)))
            .child(kv("Checkout", std::move(checkout)))
            .child(kv("Main branch", std::move(branch_row)))
            .child(kv("Merging", merge_choice(settings, actions)))
            .child(kv("About it",
                      editable({.kind = Kind::Description}, settings.description, std::move(about),
                               "Ctrl Enter", "what it is, who it's for, and how it's built", shown, actions))
                       .items_start());
    return ui::div()
        .flex_col()
        .gap(px(14))
        .child(pane_header("Repository", Icon::Folder, "where tasks come from and go back to"))
        .child(std::move(rows))
        .child(small("Agents are told this in every prompt, with the repository's AGENT.md."))
        .child(removal(shown, settings, actions));
}

}  // namespace tolvane_board::settings
