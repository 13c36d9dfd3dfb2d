/*
 * Builds the parts from which a plan entry's row is put together, and the whole row of a work
 * item. The functions keep no state: each reads a snapshot and returns an element whose handlers
 * carry copies of the ids and actions they need. Moving, removing and toggling details go by the
 * entry's index in the plan, while completing a step goes by the step's own number. The controls
 * are tied to their row only by the hover group's name, which both sides must spell alike. Steps
 * and work items share one table of status icons.
 */
#include "plan_chapter/entries.hpp"

#include <fmt/format.h>

#include "marked_words/feedback.hpp"
#include "plan_chapter/pieces.hpp"
#include "plan_chapter/rounds.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::plan_chapter {

namespace models = tolvane::models;

namespace {

struct StatusLook {
    std::string_view icon;
    ui::Color colour;
};

// Maps a status to its icon and colour. Any status without a case of its own gets the grey circle,
// so a new one shows as that until it is added here. The icon paths are literals, so the views in
// the result stay valid.
StatusLook status_look(models::ItemStatus status) {
    switch (status) {
        case models::ItemStatus::InProgress:
            return {"icons/play.svg", ui::Color::rgb(0x74ade8)};
        case models::ItemStatus::Done:
            return {"icons/check.svg", ui::Color::rgb(0xa1c181)};
        case models::ItemStatus::Skipped:
            return {"icons/close.svg", ui::Color::rgb(0x878a98)};
        default:
            return {"icons/circle.svg", ui::Color::rgb(0x878a98)};
    }
}

// Makes an element a button whose action needs only the window; the click event is dropped. The
// label is what the button is called in the semantics tree.
ui::Div&& press(ui::Div&& element, std::string label, ui::Handler<void(ui::Window&)> act) {
    return semantics::on_press(std::move(element), semantics::NodeRole::Button, std::move(label),
                               [act = std::move(act)](const ui::ClickEvent&, ui::Window& w) { act(w); });
}

}  // namespace

// Whatever is neither a step nor a heading counts as a paragraph, so a further kind of entry would
// pass as one without an error. `kind_of` sorts entries the same way, and the two must stay in
// step.
std::string_view kind_name(const snapshot::EntryView& entry) {
    if (std::holds_alternative<snapshot::StepEntry>(entry)) return "step";
    if (std::holds_alternative<snapshot::HeadingEntry>(entry)) return "heading";
    return "paragraph";
}

board::editing::EntryKind kind_of(const snapshot::EntryView& entry) {
    if (std::holds_alternative<snapshot::StepEntry>(entry)) return board::editing::EntryKind::Step;
    if (std::holds_alternative<snapshot::HeadingEntry>(entry)) return board::editing::EntryKind::Heading;
    return board::editing::EntryKind::Paragraph;
}

ui::AnyElement entry_inputs(const board::editing::Input& first,
                            const std::optional<board::editing::Input>& second) {
    // The column takes the width its row leaves, and the zero minimum lets it shrink below the
    // natural width of its inputs.
    auto column = ui::div()
                      .id(std::string("entry-inputs"))
                      .flex_1()
                      .min_width(ui::px(0))
                      .flex_col()
                      .gap(ui::rem(0.25f))
                      .child(ui::view(first));
    // The builder changes the column in place, so the returned reference can be dropped and
    // `column` is still the whole element afterwards.
    if (second) std::move(column).child(ui::view(*second));
    return column;
}

ui::AnyElement entry_controls(std::size_t i, std::size_t count, const snapshot::EntryView& entry, bool wide,
                              bool busy, const Actions& actions, bool by_chips) {
    // Must equal the group name that the entry's row sets, or hovering the row would never reveal
    // the controls.
    auto group = fmt::format("entry-{}", i);
    // Hidden buttons are transparent rather than left out, so they keep their place in the bar and
    // nothing shifts when the pointer arrives.
    auto shown = [&](ui::Div&& button) -> ui::Div&& {
        return std::move(button).opacity(0).group_hover(group,
                                                        [](ui::StyleRefinement& s) { s.opacity = 1.0f; });
    };
    // Wide, the comment control stands in the 40 px gutter right of the controls. Narrow, the gutter is
    // 8 px and the control (24 px, 4 px from the row's edge) reaches over the text's end: the controls
    // stand left of it, so neither covers the other. A step's chips end the row where the controls would
    // stand: there the controls stand left of the chips.
    auto bar = ui::div()
                   .absolute()
                   .top(ui::px(-2))
                   .flex_row()
                   .rounded(4)
                   .group_hover(group, [](ui::StyleRefinement& s) {
                       s.background = std::optional<ui::Color>(ui::Color::rgb(0x282c33));
                   });
    // Beside chips, a right offset of the full width puts the bar just left of their box. Narrow,
    // the comment control covers 4 to 28 px from the row's edge, so an offset of 32 leaves 4 px
    // between them.
    if (by_chips)
        std::move(bar).right(ui::full()).margin_right(ui::rem(0.25f));
    else
        std::move(bar).right(ui::px(wide ? 40 : 32));
    // The first entry cannot go up nor the last down, and a lone entry can do neither. Adding to
    // `i` rather than subtracting from `count` avoids wrapping below zero when the count is 0.
    bool up = i > 0, down = i + 1 < count;
    auto up_button = shown(widgets::ghost_button(ui::ElementId("move-up", i), "↑", up && !busy)
                               .tooltip(widgets::tooltip("Move up")));
    // The handler is attached only where the move exists, so the first entry's button never calls
    // `move_entry`. The flag it passes is true for up and false for down.
    if (up)
        up_button = press(std::move(up_button), "Move up",
                          [i, move = actions.move_entry](ui::Window&) { move(i, true); });
    auto down_button = shown(widgets::ghost_button(ui::ElementId("move-down", i), "↓", down && !busy)
                                 .tooltip(widgets::tooltip("Move down")));
    if (down)
        down_button = press(std::move(down_button), "Move down",
                            [i, move = actions.move_entry](ui::Window&) { move(i, false); });
    auto remove = fmt::format("Remove {}", kind_name(entry));
    auto remove_button = shown(widgets::ghost_button(ui::ElementId("remove-entry", i), "×", !busy)
                                   .tooltip(widgets::tooltip(remove)));
    // Inside the capture `remove` is the action; outside it is the label, which serves as both the
    // tooltip and the button's name.
    remove_button = press(std::move(remove_button), remove,
                          [i, remove = actions.remove_entry](ui::Window&) { remove(i); });
    return std::move(bar)
        .child(std::move(up_button))
        .child(std::move(down_button))
        .child(std::move(remove_button));
}

ui::AnyElement removed_entry(const snapshot::EntryView& entry, bool busy, const Actions& actions) {
    // Works on a copy, because a removed step is shown without its description while the entry
    // kept for the undo must stay whole.
    auto shown = entry;
    if (auto* step = std::get_if<snapshot::StepEntry>(&shown)) step->description.clear();
    // The action is called without an index or an entry, so what comes back and where is up to the
    // state behind `undo_remove`.
    auto undo = press(widgets::ghost_button("undo-remove", "Undo", !busy)
                          .tooltip(widgets::tooltip("Put it back where it was")),
                      "Undo", [undo = actions.undo_remove](ui::Window&) { undo(); });
    return ui::div()
        .id(std::string("removed-entry"))
        .flex_row()
        .items_start()
        .gap(ui::rem(0.5f))
        .child(ui::div().flex_1().min_width(ui::px(0)).flex_col().child(
            dropped_entry(shown, {}, std::nullopt, false)))
        .child(std::move(undo));
}

ui::AnyElement details_toggle(const snapshot::TaskDetail& detail, std::size_t i, bool shown,
                              const Actions& actions) {
    // One text serves as tooltip and semantic name, and it says what a press will do, not what is
    // showing now.
    auto label = shown ? "Hide the details" : "Show the details";
    auto toggle = ui::div()
                      .id(ui::ElementId("step-details", i))
                      .flex_grow(0)
                      .flex_shrink_0()
                      .size(ui::px(18))
                      .margin_top(ui::px(5))
                      .rounded(3)
                      .flex_row()
                      .items_center()
                      .justify_center()
                      .cursor(ui::Cursor::PointingHand)
                      .hover([](ui::StyleRefinement& s) {
                          s.background = std::optional<ui::Color>(ui::Color::rgb(0x363c46));
                      })
                      .child(icons::icon(shown ? "icons/chevron-down.svg" : "icons/chevron-right.svg",
                                         ui::Color::rgb(0x878a98), 12))
                      .tooltip(widgets::tooltip(label));
    // Details are opened by the entry's index, not the step's number: a step numbered 2 with two
    // headings before it has index 3. The page looks up opened details by the same pair of task
    // and index.
    return semantics::on_press(std::move(toggle), semantics::NodeRole::Disclosure, label,
                               [task = detail.id, i, toggle = actions.toggle_details](
                                   const ui::ClickEvent&, ui::Window&) { toggle(task, i); });
}

ui::AnyElement step_mark(const snapshot::TaskDetail& detail, std::size_t i, const snapshot::StepEntry& step,
                         bool busy, const Actions& actions) {
    auto look = status_look(step.status);
    auto mark = ui::div()
                    .id(ui::ElementId("step-mark", i))
                    .flex_grow(0)
                    .flex_shrink_0()
                    .padding_top(ui::px(7))
                    .child(icons::icon(look.icon, look.colour, 12));
    // While the board is busy, or when the step is not open, the mark is a plain icon: no pointer
    // cursor, no tooltip and no handler.
    if (busy || !step.open) return mark;
    // The button is named by the step's title, so the marks of different steps can be told apart.
    // Completing goes by the step's number, which headings and paragraphs before it do not shift.
    return press(
        std::move(mark).cursor(ui::Cursor::PointingHand).tooltip(widgets::tooltip("Mark done and commit")),
        step.title,
        [project = detail.project, task = detail.id, number = step.number,
         complete = actions.complete_step](ui::Window& w) { complete(project, task, number, w); });
}

ui::AnyElement item_row(const snapshot::ItemView& item, const std::optional<std::filesystem::path>& path) {
    std::optional<ui::AnyElement> picture;
    // A picture needs both an item that has one and a file for it; with either lacking, the body
    // is built without it.
    if (item.picture && path) picture = ui::AnyElement(marked_words::screenshot_image(ui::img(*path)));
    auto look = status_look(item.status);
    auto body = marked_words::note_body(item.place.value_or(""), item.said, std::move(picture));
    // The reason and then the reply go below the note's text, each only when the item has one.
    if (item.reason) std::move(body).child(skip_reason(*item.reason));
    if (item.reply) std::move(body).child(answer_block(*item.reply).margin_top(ui::px(4)));
    // The icon and the id have fixed widths of 16 and 22 px that may not shrink, so the texts of
    // items listed under one another start at the same place.
    return ui::div()
        .flex_row()
        .items_start()
        .gap(ui::rem(0.25f))
        .child(ui::div()
                   .width(ui::px(16))
                   .flex_shrink_0()
                   .padding_top(ui::px(2))
                   .child(icons::icon(look.icon, look.colour, 12)))
        .child(ui::div()
                   .width(ui::px(22))
                   .flex_shrink_0()
                   .padding_top(ui::px(1))
                   .text_size(11)
                   .text_color(ui::Color::rgb(0x878a98))
                   .child(ui::text(item.id)))
        .child(std::move(body));
}

}  // namespace tolvane_board::plan_chapter
