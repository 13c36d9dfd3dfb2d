/*
 * Builds the elements for a proposed setting change, chiefly the lens's interactive row. draft_row
 * first finds out whether the board's open form edits this very change, then stacks title, value
 * or inputs, reason, secret and edit link into a body between the kind's icon and the answer box.
 * Rows and group cards share answer_buttons, which attaches a press only to an enabled button.
 * While the board is busy, the answer buttons and the edit link are still drawn but take no press.
 * Handlers capture copies, as they run after the call that built them.
 */
#include "setting_changes/rows.hpp"

#include <fmt/format.h>

#include "forms/form_data.hpp"
#include "ui/fonts.hpp"
#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel::setting_changes {

using namespace panel_blocks;
using semantics::NodeRole;
using snapshot::SettingKind;
using snapshot::SettingView;

namespace {

constexpr ui::Color REASON = ui::Color::rgb(0xa9a79f);

std::string mono() {
    return std::string(ui::MONO_FAMILY);
}

// Gives the look only; the press is added by answer_buttons. A disabled button therefore stays
// visible, at lower opacity.
ui::Div one_button(const AnswerButton& b) {
    auto button = ui::div()
                      .id(b.id)
                      .flex_row()
                      .items_center()
                      .gap(ui::px(5))
                      .padding_y(ui::px(2))
                      .padding_x(ui::px(9))
                      .text_size(12)
                      .text_color(b.selected ? b.colour : colour::MUTED)
                      .child(ui::text(b.label));
    if (b.selected) std::move(button).bg(b.colour.with_alpha(colour::TINT));
    if (!b.enabled) std::move(button).opacity(0.45f);
    // Depends on the key alone, so the cap also shows on a disabled button.
    if (b.key) std::move(button).child(widgets::kbd(*b.key));
    return button;
}

std::string_view ready_label(board::editing::ReadyKind kind) {
    switch (kind) {
        case board::editing::ReadyKind::Path:
            return "Ready when it answers at";
        case board::editing::ReadyKind::Output:
            return "Ready when it prints";
        case board::editing::ReadyKind::Command:
            break;
    }
    // Command breaks out of the switch to reach this return, which also covers a value outside the
    // enum.
    return "Ready when this succeeds";
}

// The board's setting-change edit when it is this change's (numbered from 1; the edit counts from 0).
const board::editing::SettingChange* edit_of(const board::editing::Editing* editing, std::uint64_t number) {
    if (!editing) return nullptr;
    const auto* edit = std::get_if<board::editing::SettingChange>(editing);
    // The edit's index counts from 0 and the row's number from 1, so index 2 belongs to change 3.
    // When the open form is of another kind, get_if gives null and the row shows its plain value.
    return edit && edit->index + 1 == number ? edit : nullptr;
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enum values can point out a
// new kind here. Until it has a case, such a kind gets the circle.
std::string_view kind_icon(SettingKind kind) {
    switch (kind) {
        case SettingKind::About:
            return "icons/folder.svg";
        case SettingKind::Setup:
            return "icons/package.svg";
        case SettingKind::Server:
            return "icons/play.svg";
        case SettingKind::Check:
            return "icons/shield.svg";
        case SettingKind::Login:
        case SettingKind::Secret:
            return "icons/lock.svg";
        case SettingKind::Variable:
            return "icons/key.svg";
        case SettingKind::Host:
            return "icons/globe.svg";
        case SettingKind::Program:
            return "icons/terminal.svg";
    }
    return "icons/circle.svg";
}

ui::Div answer_buttons(AnswerButton apply, AnswerButton leave_out, Press on_apply, Press on_leave_out) {
    // Takes its press by value and moves it into the click handler, so each button owns its own.
    auto attach = [&](const AnswerButton& b, Press act) -> ui::Div {
        auto button = one_button(b);
        // Returns before the pointing hand, the button role and the press are added; the press
        // passed in is simply dropped.
        if (!b.enabled) return button;
        return semantics::on_press(std::move(button).cursor(ui::Cursor::PointingHand), NodeRole::Button,
                                   b.label,
                                   [act = std::move(act)](const ui::ClickEvent&, ui::Window& w) { act(w); });
    };
    return ui::div()
        .flex_row()
        .flex_shrink_0()
        .items_center()
        .rounded(5)
        .border(1)
        .border_color(colour::STRONG_BORDER)
        .overflow_hidden()
        .child(attach(apply, std::move(on_apply)))
        .child(ui::div().width(ui::px(1)).height(ui::px(20)).bg(colour::STRONG_BORDER))
        .child(attach(leave_out, std::move(on_leave_out)));
}

bool appliable(const SettingView& view) {
    // An empty held (no value to wait for) and a true one both pass. False, a value still to be
    // given, passes only when the change is marked, which keeps Apply enabled on a secret that was
    // applied already.
    return view.held != std::optional<bool>(false) || view.marked;
}

// Unmarked alone is not enough: a change still waiting for an answer is unmarked too, and must not
// be dimmed as if it had been refused.
bool left_out(const SettingView& view) {
    return !view.marked && !view.undecided;
}

// An open edit of this change replaces the value, the Now and After lines and the Edit link with
// its inputs; title, reason and answer box stay in either case.
ui::Div draft_row(const SettingView& view, bool focused, const board::editing::Editing* editing, bool busy,
                  const Actions& actions) {
    const auto& line = view.line;
    auto number = view.number;
    bool out = left_out(view);
    const auto* edit = edit_of(editing, number);

    auto title = ui::div()
                     .flex_row()
                     .items_end()
                     .gap(ui::px(8))
                     .child(ui::div()
                                .flex_shrink_0()
                                .text_size(13)
                                .font_weight(500)
                                .text_color(out ? colour::DIM : colour::BODY)
                                .child(ui::text(line.label)))
                     .child(ui::div()
                                .flex_shrink_0()
                                .text_size(11.5f)
                                .text_color(colour::DIM)
                                .child(ui::text(line.verb)));
    // A value with no earlier one goes beside the title, cut to one line with the full text in the
    // tooltip. When there is an earlier value, the pair of lines below shows both, so the value is
    // not drawn twice.
    if (!edit && !line.earlier && !line.value.empty()) {
        std::move(title).child(ui::div()
                                   .id("setting-detail", number)
                                   .min_width(ui::px(0))
                                   .flex_shrink(1)
                                   .font_family(mono())
                                   .text_size(11.5f)
                                   .text_color(out ? colour::DIM : colour::MUTED)
                                   .truncate()
                                   .tooltip(widgets::tooltip(line.value))
                                   .child(ui::text(line.value)));
    }
    // A minimum width of 0 lets the body shrink below the width of its content; without it a long
    // value could push the answer box out of the row.
    auto body = ui::div().flex_col().flex_1().min_width(ui::px(0)).gap(ui::px(4)).child(std::move(title));

    if (line.earlier && !edit) {
        auto pair = [](std::string label, const std::string& value, ui::Color colour) {
            return ui::div()
                .flex_row()
                .items_end()
                .gap(ui::px(8))
                .child(ui::div()
                           .width(ui::px(40))
                           .flex_shrink_0()
                           .text_size(11.5f)
                           .text_color(colour::DIM)
                           .child(ui::text(std::move(label))))
                .child(ui::div()
                           .min_width(ui::px(0))
                           .font_family(mono())
                           .text_size(11.5f)
                           .text_color(colour)
                           .child(ui::text(value)));
        };
        auto then = ui::div().flex_col().gap(ui::px(2)).child(pair("Now", *line.earlier, colour::DIM));
        // With an earlier "a" and a new "b" the row shows "Now a" and "After b"; with an empty new
        // value only the Now line remains.
        if (!line.value.empty()) std::move(then).child(pair("After", line.value, colour::BODY));
        std::move(body).child(std::move(then));
    }
    if (edit) {
        auto inputs =
            ui::div().id("setting-edit", number).flex_col().gap(ui::px(4)).child(ui::view(edit->input));
        // Holds a kind, which picks the label, and a second input for the text that goes with it.
        // An edit without it shows the first input alone.
        if (edit->ready) {
            std::move(inputs).child(
                ui::div()
                    .flex_row()
                    .items_center()
                    .gap(ui::px(8))
                    .text_size(12)
                    .child(ui::div()
                               .flex_shrink_0()
                               .text_color(colour::MUTED)
                               .child(ui::text(std::string(ready_label(edit->ready->first)))))
                    .child(ui::div().flex_1().min_width(ui::px(0)).child(ui::view(edit->ready->second))));
        }
        std::move(inputs).child(
            ui::div()
                .text_size(11.5f)
                .text_color(colour::DIM)
                .child(ui::text("Enter keeps your version, which is what's applied · Esc")));
        std::move(body).child(std::move(inputs));
    }
    std::move(body).child(ui::div()
                              .font_family(std::string(ui::TEXT_SERIF_FAMILY))
                              .text_size(14)
                              .text_color(REASON)
                              .child(ui::text(view.reason)));
    // Set, whether true or false, for a change that has a secret's value to give; which of the two
    // it is picks the wording and colour in secret_value.
    if (view.held) {
        std::string name = line.label;
        // The prefix is seven characters long with its space, so "Secret TOKEN" becomes "TOKEN".
        // The cut is made on a copy, and a label without the prefix is passed on whole.
        if (name.starts_with("Secret ")) name.erase(0, 7);
        // The false is the requested flag. It goes into the element's id and into the match with
        // the open form, which keeps change 3 apart from a requested secret numbered 3.
        std::move(body).child(
            secret_value(std::move(name), number, false, *view.held, editing, busy, actions.give_secret));
    }
    // The link needs a change for which change_fields yields something, and it goes away while
    // this change's edit is open.
    if (!edit && form_data::change_fields(view.change)) {
        auto link = ui::div()
                        .id("edit-setting", number)
                        .text_size(12)
                        .text_color(colour::ACCENT)
                        .child(ui::text("Edit"));
        // The link keeps its place while busy but has no press, so no second form can be opened
        // from here.
        if (busy) {
            std::move(body).child(std::move(link));
        } else {
            std::move(body).child(semantics::on_press(
                std::move(link).cursor(ui::Cursor::PointingHand), NodeRole::Button, "Edit this change",
                [edit = actions.edit, number, change = view.change](const ui::ClickEvent&, ui::Window& w) {
                    // Back from the row's number to the index the edit uses: change 3 opens index
                    // 2. Numbers start at 1, so the unsigned subtraction does not wrap.
                    edit(number - 1, change, w);
                }));
        }
    }

    // Makes the press for either answer. The outer lambda only refers to actions, but the press it
    // returns holds its own copy of the handler and so outlives this call.
    auto mark = [&actions, number](bool apply) -> Press {
        return [mark = actions.mark, number, apply](ui::Window&) { mark(number, apply); };
    };
    // While the change is undecided neither button is selected; once answered, exactly one is. The
    // selected button stays enabled unless the board is busy, so pressing it sends the same answer
    // again.
    bool answered = !view.undecided;
    // Only Apply asks appliable: a secret can be left out without its value ever being given. The
    // key caps stand on the focused row alone.
    auto box = answer_buttons(
        AnswerButton{ui::ElementId("apply-setting", number), "Apply", answered && view.marked, colour::GREEN,
                     !busy && appliable(view), focused ? std::optional<std::string>("y") : std::nullopt},
        AnswerButton{ui::ElementId("leave-out-setting", number), "Leave out", answered && !view.marked,
                     colour::BODY, !busy, focused ? std::optional<std::string>("n") : std::nullopt},
        mark(true), mark(false));

    auto row = ui::div()
                   .id("setting-row", number)
                   .flex_row()
                   .items_start()
                   .gap(ui::px(12))
                   .padding_y(ui::px(8))
                   .padding_x(ui::px(12))
                   .border_bottom(1)
                   .border_color(colour::BORDER);
    if (focused)
        std::move(row)
            .bg(colour::ACCENT.with_alpha(colour::TINT))
            .border_left(2)
            .border_color(colour::ACCENT);
    // A caution shows here only as the icon's amber; putting it into words is left to the group's
    // card.
    return std::move(row)
        .child(ui::div().flex_shrink_0().margin_top(ui::px(2)).child(
            icons::icon(kind_icon(line.kind), view.caution ? colour::AMBER : colour::DIM, 14)))
        .child(std::move(body))
        .child(std::move(box));
}

// The label keeps its full width while the value shrinks and is cut short. The cap on the trailing
// element stops a long status from taking the room of both.
ui::Div standing_row(std::string_view icon, ui::Color icon_colour, const snapshot::SettingLine& line,
                     ui::AnyElement trailing) {
    return ui::div()
        .flex_row()
        .items_center()
        .gap(ui::px(12))
        .padding_y(ui::px(6))
        .padding_x(ui::px(12))
        .border_bottom(1)
        .border_color(colour::BORDER)
        .child(icons::icon(icon, icon_colour, 12))
        .child(ui::div()
                   .flex_row()
                   .items_end()
                   .gap(ui::px(8))
                   .flex_1()
                   .min_width(ui::px(0))
                   .child(ui::div()
                              .flex_shrink_0()
                              .text_size(13)
                              .text_color(colour::BODY)
                              .child(ui::text(line.label)))
                   .child(ui::div()
                              .min_width(ui::px(0))
                              .flex_shrink(1)
                              .font_family(mono())
                              .text_size(11.5f)
                              .text_color(colour::MUTED)
                              .truncate()
                              .child(ui::text(line.value))))
        .child(ui::div().flex_shrink_0().max_width(ui::px(260)).child(std::move(trailing)));
}

// The text is cut at the width its parent allows, which at the end of a standing_row is at most
// 260 px.
ui::Div said(std::string text, ui::Color colour) {
    return ui::div().text_size(11.5f).text_color(colour).truncate().child(ui::text(std::move(text)));
}

}  // namespace tolvane_board::task_panel::setting_changes
