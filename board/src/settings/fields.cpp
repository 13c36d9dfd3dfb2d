// The settings' editable fields: a value shown in a field box or a pill, or an "add" link, that turns into
// a text input with its key hints while the board edits that setting. Enter saves through the board's
// commit, Esc cancels; the fields keep nothing themselves.

#include "settings/settings.hpp"
#include "ui/style.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::settings {

using namespace settings_parts;
using semantics::NodeRole;
using semantics::on_press;
using ui::px;

// Lowers only A to Z and leaves other bytes as they are, so the id doesn't depend on the locale. A
// setting named "AbC" gets "edit-abc".
std::string edit_id(const board::editing::Setting& setting) {
    std::string out = "edit-" + setting.name();
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Returns the open field if it is the one for `setting`, or null, which the callers take as "draw
// the value, not the input". The pointer refers into `editing` and must not be kept beyond it.
const board::editing::SettingField* edited(const std::optional<board::editing::Editing>& editing,
                                           const board::editing::Setting& setting) {
    if (!editing) return nullptr;
    const auto* field = std::get_if<board::editing::SettingField>(&*editing);
    if (!field || field->field.kind != setting.kind) return nullptr;
    // The job models share one kind and differ by agent. Without this test, editing one agent's
    // model would open the input at every agent's.
    if (setting.kind == board::editing::Setting::Kind::JobModel && field->field.agent != setting.agent)
        return nullptr;
    return field;
}

// Fits an action that needs neither the event nor the window to what on_press takes. The action is
// moved into the handler, which then owns it.
semantics::PressHandler call(ui::Handler<void()> action) {
    return [action = std::move(action)](const ui::ClickEvent&, ui::Window&) { action(); };
}

namespace {

// Nothing starts until the press. The setting and its start text are copied into the handler, so
// the input opens with the text given when the field was drawn.
semantics::PressHandler start_edit(const Actions& actions, board::editing::Setting setting,
                                   std::string start_text) {
    return [edit = actions.edit_when_idle, setting, start_text](const ui::ClickEvent&, ui::Window& window) {
        edit(setting, start_text, window);
    };
}

}  // namespace

// The growing empty element between the keys and the hint takes the free width and pushes the hint
// to the far end.
ui::Div keys(std::string submit_key, std::string word, std::string hint) {
    return ui::div()
        .flex_row()
        .items_center()
        .gap(px(8))
        .text_size(11)
        .text_color(DIM)
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(px(4))
                   .child(widgets::kbd(submit_key))
                   .child(ui::text(std::move(word))))
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(px(4))
                   .child(widgets::kbd("Esc"))
                   .child(ui::text("cancel")))
        .child(ui::div().flex_1())
        .child(ui::text(std::move(hint)));
}

// Shared by the three kinds of field below, so an open input looks the same whichever of them it
// came from. The refusal, if there is one, sits between the input and its keys.
ui::Div input_with_keys(const board::editing::Input& input, std::string submit_key, std::string hint,
                        const std::optional<std::string>& refused) {
    auto out = ui::div().flex_col().gap(px(4)).width_full().child(ui::view(input));
    // Said where it was typed, not only in a notice that goes away.
    if (refused)
        std::move(out).child(
            ui::div().id("field-refused").text_size(11.5f).text_color(RED).child(ui::text(*refused)));
    return std::move(out).child(keys(std::move(submit_key), "save", std::move(hint)));
}

// Draws one of two things: the open input if this setting is being edited, otherwise the value as
// a button that opens it. `look` and `start_text` matter only in the second case, `submit_key` and
// `hint` only in the first.
ui::AnyElement editable(board::editing::Setting setting, std::string start_text, FieldLook look,
                        std::string submit_key, std::string hint, const Shown& shown,
                        const Actions& actions) {
    if (const auto* edit = edited(shown.editing, setting))
        return input_with_keys(edit->input, std::move(submit_key), std::move(hint), shown.refused);
    bool busy = shown.busy;
    auto box = field(std::move(look.text), look.mono, look.dim).id(edit_id(setting)).width_full();
    // A least height, not a fixed one, so a longer text can still make the box grow.
    if (look.tall) std::move(box).min_height(px(58));
    // Busy changes only the look: the pointer and the hover border go, while the press stays
    // attached and goes through edit_when_idle.
    if (!busy) {
        std::move(box).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& s) {
            s.border_color = ACCENT;
        });
    }
    std::move(box).tooltip(widgets::tooltip("Edit"));
    return on_press(std::move(box), NodeRole::Button, "Edit",
                    start_edit(actions, setting, std::move(start_text)));
}

// The same switch between value and input as editable(), but with the value in a pill and Enter as
// the fixed submit key.
ui::AnyElement editable_pill(board::editing::Setting setting, std::string start_text,
                             std::optional<icon_shapes::Icon> icon, std::string text, std::string hint,
                             const Shown& shown, const Actions& actions) {
    if (const auto* edit = edited(shown.editing, setting))
        return input_with_keys(edit->input, "Enter", std::move(hint), shown.refused);
    auto value = pill(PillKind::Plain, icon, std::move(text))
                     .id(edit_id(setting))
                     .cursor(ui::Cursor::PointingHand)
                     .hover([](ui::StyleRefinement& s) { s.border_color = ACCENT; });
    return on_press(std::move(value), NodeRole::Button, "Edit",
                    start_edit(actions, setting, std::move(start_text)));
}

// For a setting that has no value to show: the link stands in its place, and the input starts with
// an empty text.
ui::AnyElement adding(board::editing::Setting setting, ui::ElementId id, std::string label, std::string hint,
                      const Shown& shown, const Actions& actions) {
    if (const auto* edit = edited(shown.editing, setting))
        return input_with_keys(edit->input, "Enter", std::move(hint), shown.refused);
    // The label is used twice, as the link's text and as the button's name. It is copied in a
    // statement of its own because the order in which a call's arguments are evaluated isn't
    // fixed, so a copy made inside the call could come after the move.
    auto recorded = label;
    return on_press(link(std::move(id), icon_shapes::Icon::Plus, std::move(label)), NodeRole::Button,
                    std::move(recorded), start_edit(actions, setting, ""));
}

}  // namespace tolvane_board::settings
