// The Variables section: the project's variables, then its secrets (whose values never come back to the
// board once given), adding one, giving one a new value, making a variable secret and removing one.

#include <fmt/format.h>

#include "models/environment.hpp"
#include "settings/settings.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::settings {

using namespace settings_parts;
using semantics::NodeRole;
using semantics::on_press;
using Kind = board::editing::Setting::Kind;
using Icon = icon_shapes::Icon;
using ui::px;

// An absent value is what marks a secret for the rest of this section. An entry without '='
// therefore gets an empty string rather than no value, or it would be drawn as a secret. Variables
// come first, then secrets, each in the order the settings hold them.
std::vector<Variable> variables(const snapshot::ProjectSettings& settings) {
    std::vector<Variable> out;
    for (const auto& entry : settings.variables) {
        // Only the first '=' splits the entry, so a value may contain more of them: "OPTS=a=b"
        // gives the name OPTS and the value a=b, and "EMPTY=" gives an empty value.
        auto at = entry.find('=');
        if (at == std::string::npos)
            out.push_back({entry, std::string()});
        else
            out.push_back({entry.substr(0, at), entry.substr(at + 1)});
    }
    for (const auto& name : settings.secrets) out.push_back({name, std::nullopt});
    return out;
}

namespace {

// Builds one row from three controls: the value, which opens the input; the secret switch; and the
// remove button. The index goes into each control's id, so rows don't share ids, and it also tells
// the first row from the others.
ui::AnyElement variable_row(const Shown& shown, const Variable& v, std::size_t index,
                            const Actions& actions) {
    bool busy = shown.busy;
    // From here on *v.value may be read only where secret is false.
    bool secret = !v.value;
    auto value = field(secret ? std::string(SECRET_DOTS) : *v.value, true, false)
                     .id(ui::ElementId("edit-variable", index))
                     .width_full()
                     .whitespace_nowrap()
                     .truncate()
                     .cursor(ui::Cursor::PointingHand)
                     .hover([](ui::StyleRefinement& s) { s.border_color = ACCENT; })
                     .tooltip(widgets::tooltip(secret ? "Give it a new value" : "Edit"));
    // A secret's input starts with its name alone: what was given is never shown again.
    board::editing::Setting setting{.kind = secret ? Kind::Secret : Kind::Variable};
    // For a variable the input opens with the full entry, such as "PORT=8080"; for a secret with
    // "TOKEN=", ready for a new value to be typed after it.
    std::string start = secret ? v.name + "=" : v.name + "=" + *v.value;
    auto edit = on_press(std::move(value), NodeRole::Button, "Edit",
                         [edit = actions.edit_when_idle, setting, start](
                             const ui::ClickEvent&, ui::Window& window) { edit(setting, start, window); });

    // The switch goes one way. It is enabled only for a plain variable while nothing is busy, and
    // a secret's switch gets a lock and no press handler, since there is no value here to turn
    // back into plain text.
    auto toggle =
        toggle_switch(ui::ElementId("secret-variable", index), secret, !secret && !busy, "Secret")
            .tooltip(widgets::tooltip(
                secret ? "Only Run gets it, on your checkout. To make it plain, remove it and add it again"
                       : "Make it secret: only Run gets it, on your checkout (merged code too), and agents "
                         "never do"));
    if (secret) {
        std::move(toggle).child(icons::icon(Icon::Lock, MUTED, 12));
    } else {
        // The change is made up while drawing, so a press sends the value this row was showing. It
        // fills set_secrets alone and puts nothing in remove_variables.
        tolvane::engine::OptionChanges changes;
        changes.set_secrets.emplace_back(v.name, *v.value);
        // on_press takes the switch over and its result goes back into toggle, so both branches
        // leave one element for the row below.
        toggle = on_press(std::move(toggle), NodeRole::Toggle, "Secret",
                          [save = actions.save_when_idle, changes = std::move(changes)](
                              const ui::ClickEvent&, ui::Window&) { save(changes); });
    }

    auto stop = fmt::format("Stop giving {}", v.name);
    auto remove = on_press(widgets::ghost_button(ui::ElementId("remove-variable", index), "×", !busy)
                               .tooltip(widgets::tooltip(stop)),
                           NodeRole::Button, stop,
                           [save = actions.save, name = v.name](const ui::ClickEvent&, ui::Window&) {
                               // Plain variables and secrets are removed the same way, by name
                               // through remove_variables, so this needs no test of secret.
                               tolvane::engine::OptionChanges changes;
                               changes.remove_variables.push_back(name);
                               save(changes);
                           });

    // The name column has a fixed width and neither grows nor shrinks, which lines the values up
    // from row to row; a longer name is cut short. The value's column takes the rest, and its zero
    // minimum width lets a long value be truncated instead of pushing the switch and the remove
    // button out.
    return list_row(index == 0)
        .child(ui::div()
                   .width(px(170))
                   .flex_grow(0)
                   .flex_shrink_0()
                   .whitespace_nowrap()
                   .truncate()
                   .font_family(std::string(ui::MONO_FAMILY))
                   .text_size(11.5f)
                   .text_color(BRIGHT)
                   .child(ui::text(v.name)))
        .child(ui::div().flex_1().min_width(px(0)).child(std::move(edit)))
        .child(std::move(toggle))
        .child(std::move(remove));
}

// What the project's files hold that no run is given, each with why and a way to drop it.
ui::AnyElement not_given(const Shown& shown, const snapshot::ProjectSettings& settings,
                         const Actions& actions) {
    // The heading is added whatever the list holds, so the caller checks that not_given has
    // entries before calling.
    auto list = ui::div().flex_col().gap(px(6)).child(
        ui::text("The project's files hold these, which no run is given:"));
    for (std::size_t i = 0; i < settings.not_given.size(); ++i) {
        const auto& [name, why] = settings.not_given[i];
        auto label = fmt::format("Remove {}", name);
        // The id differs from the "remove-variable" one in variable_row because both lists count
        // from 0 and can be on screen together.
        auto remove = on_press(widgets::ghost_button(ui::ElementId("remove-not-given", i), "×", !shown.busy)
                                   .tooltip(widgets::tooltip(label)),
                               NodeRole::Button, label,
                               [save = actions.save, name = name](const ui::ClickEvent&, ui::Window&) {
                                   // The row shows only the reason, but removal goes by name. The
                                   // handler keeps its own copy of the name, as the binding refers
                                   // to the settings and the press comes later.
                                   tolvane::engine::OptionChanges changes;
                                   changes.remove_variables.push_back(name);
                                   save(changes);
                               });
        std::move(list).child(ui::div()
                                  .flex_row()
                                  .items_center()
                                  .gap(px(8))
                                  .child(ui::div()
                                             .id(ui::ElementId("not-given", i))
                                             .flex_1()
                                             .min_width(px(0))
                                             .truncate()
                                             .child(ui::text(why)))
                                  .child(std::move(remove)));
    }
    return notice(Tone::Warning, Icon::Warning, std::move(list));
}

}  // namespace

// Adding and editing share one input row, placed after the existing rows. While it is open the two
// add buttons are left out, so a second input can't be started from them.
ui::AnyElement variables_section(const Shown& shown, const snapshot::ProjectSettings& settings,
                                 const Actions& actions) {
    auto rows = variables(settings);
    // Looks for an open input for a variable first, then for a secret. A null input after both
    // means nothing is being edited, and secret_input is true only when the second look found one,
    // which then picks the hint.
    const board::editing::SettingField* input = edited(shown.editing, {.kind = Kind::Variable});
    bool secret_input = false;
    if (!input) {
        input = edited(shown.editing, {.kind = Kind::Secret});
        secret_input = input != nullptr;
    }

    auto out = ui::div().flex_col().gap(px(14)).child(
        pane_header("Variables", Icon::Key, "setup, agents, checks and servers get these; secrets only Run"));
    // An open input needs the box even with no rows yet, or there would be nowhere to type the
    // first variable; "None" shows only when both are missing.
    if (!rows.empty() || input) {
        auto box = rows_box();
        for (std::size_t i = 0; i < rows.size(); ++i)
            std::move(box).child(variable_row(shown, rows[i], i, actions));
        if (input) {
            // With no rows above it, the input is the first row of the box, as index 0 is in
            // variable_row.
            std::move(box).child(
                list_row(rows.empty())
                    .child(input_with_keys(input->input, "Enter",
                                           secret_input
                                               ? fmt::format("NAME=value, kept secret, the value up to "
                                                             "{}; one already set takes the new value",
                                                             tolvane::models::MAX_VARIABLE_VALUE_TEXT)
                                               : fmt::format("NAME=value, the value up to {}; one "
                                                             "already set takes the new value",
                                                             tolvane::models::MAX_VARIABLE_VALUE_TEXT),
                                           shown.refused)));
        }
        std::move(out).child(std::move(box));
    } else {
        std::move(out).child(small("None"));
    }
    if (!settings.not_given.empty()) std::move(out).child(not_given(shown, settings, actions));
    if (!input) {
        std::move(out).child(
            ui::div()
                .flex_row()
                .items_center()
                .gap(px(12))
                .child(adding({.kind = Kind::Variable}, "add-variable", "Add a variable", "", shown, actions))
                .child(adding({.kind = Kind::Secret}, "add-secret", "Add a secret", "", shown, actions)));
    }
    // These names are listed apart from the rows, as pills with no handler, so they can't be
    // edited or removed here.
    auto own = ui::div().flex_row().flex_wrap().items_center().gap(px(6)).child(small("Tolvane's own:"));
    for (auto name : OWN_NAMES) std::move(own).child(pill(PillKind::Dashed, std::nullopt, std::string(name)));
    return std::move(out)
        .child(std::move(own))
        .child(small(
            "A secret is shown as dots and kept by Tolvane, apart from the project's file, readable by you "
            "alone. Run gets it on your own checkout, for its setup, checks and servers; tasks never do, as "
            "agents wrote their code, nor do agents. Once a task merges, its code runs on your checkout with "
            "your secrets and can send them out: those runs reach only the hosts you allowed. A value a run "
            "prints is put as [secret NAME]."));
}

}  // namespace tolvane_board::settings
