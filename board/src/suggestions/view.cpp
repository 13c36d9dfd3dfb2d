/*
 * Builds the rows of triage's suggestions afresh from a task's snapshot. `card_row` looks a
 * suggestion up by its number, `field_row` turns its change into lines of old and new values, and
 * `row_frame` sets those between the label, the why toggle and the buttons. No suggestion is
 * changed here: a press calls a handler from `Actions` with the task and the number, and a later
 * drawing shows the outcome through `decision` and the sets in `Shown`. The press closures hold
 * copies of the handler, task id and number, so they don't depend on the arguments of the call
 * that built them.
 */
#include "suggestions/view.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "markdown/markdown.hpp"
#include "markdown/render.hpp"
#include "models/priority.hpp"
#include "review/order.hpp"
#include "suggestions/description.hpp"
#include "widgets/icons.hpp"

namespace tolvane_board::task_panel::suggestions {

using namespace panel_blocks;
using semantics::NodeRole;
using snapshot::SuggestionView;
using tolvane::models::Priority;

namespace {

// Two buttons of this width and the 4 px gap between them make 72 + 4 + 72 = 148 px, the width of
// the actions cell in `row_frame`. Change one and the other has to follow.
constexpr float BUTTON_WIDTH = 72;
constexpr float BUTTON_HEIGHT = 20;

// Only a declined suggestion fades; an accepted one keeps the body colour, like one still
// undecided.
ui::Color row_colour(const SuggestionView& s) {
    return s.decision == snapshot::DECLINED ? colour::DIM : colour::BODY;
}

// One content line of a field row: wraps, 22 px at least.
ui::Div content_line(ui::Color colour) {
    // The minimum height equals that of the label and why cells in `row_frame`, which aligns its
    // cells at the top, so a row's first content line stands level with its label and toggle.
    return ui::div()
        .flex_row()
        .flex_wrap()
        .items_center()
        .gap(ui::px(6))
        .min_height(ui::px(22))
        .text_size(13.5f)
        .text_color(colour);
}

// Sets its own dim colour instead of taking the line's, so an old value looks passed over even
// while the suggestion is undecided and the rest of the row has the body colour.
ui::AnyElement struck(std::string text) {
    return ui::div().text_color(colour::DIM).strikethrough(1).child(ui::text(std::move(text)));
}

ui::AnyElement arrow() {
    return icons::icon("icons/arrow-right.svg", colour::DIM, 11);
}

// A button of the actions column: 72 × 20, its content centred.
ui::Div button_box(ui::ElementId id) {
    return ui::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .justify_center()
        .gap(ui::px(4))
        .width(ui::px(BUTTON_WIDTH))
        .height(ui::px(BUTTON_HEIGHT))
        .rounded(5)
        .border(1)
        .text_size(12);
}

// Takes the same 72 × 20 box as `button_box` but has no id, border or press. Deciding a suggestion
// thus swaps the primary button for a label without moving the button beside it.
ui::Div status_label(std::optional<std::string_view> icon, ui::Color colour, std::string text) {
    auto label = ui::div()
                     .flex_row()
                     .items_center()
                     .justify_center()
                     .gap(ui::px(4))
                     .width(ui::px(BUTTON_WIDTH))
                     .height(ui::px(BUTTON_HEIGHT))
                     .text_size(12)
                     .text_color(colour);
    // The builder calls change the element in place, so their result can be dropped and `label`
    // used again on the next line. The conditional steps in the other functions here rely on the
    // same thing.
    if (icon) std::move(label).child(icons::icon(*icon, colour, 11));
    return std::move(label).child(ui::text(std::move(text)));
}

// A quiet button ("Discard", "Undo", "Restore"): no visible border, the ghost hover while not busy.
ui::Div quiet_button(ui::ElementId id, std::string text, bool again, bool busy) {
    auto button = button_box(std::move(id)).border_color(ui::TRANSPARENT).text_color(colour::DIM);
    if (again) std::move(button).child(icons::icon("icons/again.svg", colour::DIM, 11));
    std::move(button).child(ui::text(std::move(text)));
    // Busy takes away only the pointer and the hover look. The press itself is attached by
    // `buttons`, whatever the value of `busy`.
    if (!busy) {
        std::move(button).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& s) {
            s.background = std::optional<ui::Color>(colour::BORDER);
            s.text.color = std::optional<ui::Color>(colour::BODY);
        });
    }
    return button;
}

}  // namespace

// Both words are views of string literals, so they stay valid after the suggestion is gone. Kinds
// not named in the chain, updates and wishes for designs among them, fall through to "Change"; a
// new kind added to the variant compiles and gets that verb too until it has a branch of its own.
Verbs verbs(const snapshot::SuggestionChange& change) {
    return std::visit(
        [](const auto& c) -> Verbs {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, snapshot::NewTaskChange>) return {"Add", "Added"};
            if constexpr (std::is_same_v<C, snapshot::WaitsOnChange>) return {"Link", "Linked"};
            if constexpr (std::is_same_v<C, snapshot::StopsWaitingOnChange>) return {"Unlink", "Unlinked"};
            if constexpr (std::is_same_v<C, snapshot::DependentChange>) return {"Link", "Linked"};
            return {"Change", "Changed"};
        },
        change);
}

ui::AnyElement priority_label(Priority priority) {
    auto [icon, tint] = priority_look(priority);
    return ui::div()
        .flex_row()
        .items_center()
        .gap(ui::px(4))
        .child(icons::icon(icon, tint, 12))
        .child(ui::text(std::string(tolvane::models::display(priority))));
}

ui::Div row_frame(std::string label, bool focused, ui::AnyElement content, std::optional<ui::AnyElement> why,
                  std::optional<ui::AnyElement> actions, float vertical_padding) {
    auto row = ui::div()
                   .flex_row()
                   .items_start()
                   .padding_top(ui::px(vertical_padding))
                   .padding_bottom(ui::px(vertical_padding))
                   .padding_right(ui::px(10));
    if (focused)
        std::move(row).bg(colour::ACCENT.with_alpha(0.06f)).border_left(2).border_color(colour::ACCENT);
    // This cell and the actions cell are built even when there is nothing to put in them. Their
    // fixed widths keep the columns of a row without a toggle or buttons in line with its
    // neighbours.
    auto why_cell = ui::div()
                        .flex_row()
                        .flex_shrink_0()
                        .width(ui::px(60))
                        .height(ui::px(22))
                        .items_center()
                        .justify_end()
                        .padding_right(ui::px(6));
    if (why) std::move(why_cell).child(std::move(*why));
    auto actions_cell = ui::div().flex_row().flex_shrink_0().width(ui::px(148)).justify_end().gap(ui::px(4));
    if (actions) std::move(actions_cell).child(std::move(*actions));
    // The three fixed cells take 112 + 60 + 148 = 320 px and don't shrink. The content cell has a
    // basis and a minimum width of 0, so long text wraps in what is left instead of pushing the
    // buttons out of the row.
    return std::move(row)
        .child(ui::div()
                   .flex_row()
                   .flex_shrink_0()
                   .flex_grow(0)
                   .width(ui::px(112))
                   .height(ui::px(22))
                   .padding_left(ui::px(focused ? 10 : 12))
                   .items_center()
                   .text_size(12.5f)
                   .text_color(colour::DIM)
                   .child(ui::text(std::move(label))))
        .child(ui::div().flex_col().flex_1().flex_basis(ui::px(0)).min_width(ui::px(0)).child(
            std::move(content)))
        .child(std::move(why_cell))
        .child(std::move(actions_cell));
}

ui::AnyElement why_toggle(const Shown& state, const TaskId& task, std::uint64_t number,
                          const Actions& actions) {
    // The number's presence in `why` is the whole state of the toggle: it picks the tint, the
    // chevron and the spoken name. A press sends just the task and number, and the handler works
    // out the new state.
    bool shown = state.why.contains(number);
    auto tint = shown ? colour::ACCENT : colour::DIM;
    auto toggle =
        ui::div()
            .id("why", number)
            .flex_row()
            .items_center()
            .gap(ui::px(2))
            .cursor(ui::Cursor::PointingHand)
            .text_size(12)
            .text_color(tint)
            .hover([](ui::StyleRefinement& s) { s.text.color = std::optional<ui::Color>(colour::BODY); })
            .child(icons::icon(shown ? "icons/chevron-down.svg" : "icons/chevron-right.svg", tint, 10))
            .child(ui::text("Why?"));
    // The visible text stays "Why?" in both states, so the accessible name has to tell whether a
    // press shows or hides the reason.
    return semantics::on_press(
        std::move(toggle), NodeRole::Button, shown ? "Hide why" : "Show why",
        [flip = actions.flip_why, task, number](const ui::ClickEvent&, ui::Window&) { flip(task, number); });
}

ui::AnyElement reason_block(const shown::Markup& markup, const SuggestionView& suggestion) {
    // The plain text and the styled runs below must come from these same spans. The runs style
    // stretches of that text, so taking either from the raw Markdown would put them out of step
    // wherever markup characters were dropped.
    auto spans = markdown::inline_spans(suggestion.reason);
    auto text = markdown::plain(spans);
    auto set = shown::caption_set();
    auto runs = markdown::runs(spans, markdown::Face{ui::Font{}, colour::MUTED});
    // Its phrases are marked and commented on like the plan's; the notes stand under the reason, in the
    // narrow row, not in a margin.
    std::vector<slots::MarginNote> notes;
    return ui::div()
        .id("reason", suggestion.number)
        .margin_top(ui::px(3))
        .padding_left(ui::px(10))
        .border_left(2)
        .border_color(colour::STRONG_BORDER)
        .text_size(set.size)
        .line_height(ui::px(set.line_height))
        .text_color(colour::MUTED)
        .child(markup.words(notes::Spot{notes::Spot::Kind::Suggestion, suggestion.number}, text,
                            std::move(runs), set, notes));
}

ui::AnyElement buttons(bool busy, const TaskId& task, const SuggestionView& suggestion,
                       const Actions& actions) {
    // Copied out because the press closures run after this call has returned; capturing
    // `suggestion` by reference would tie them to a snapshot that may have been replaced by then.
    auto number = suggestion.number;
    auto [verb, past] = verbs(suggestion.change);
    auto row = ui::div().flex_row().gap(ui::px(4));
    // Three decisions lead to two layouts: undecided gets two buttons, the others a label and one
    // button. In the second layout whatever isn't `ACCEPTED` is drawn as discarded.
    if (suggestion.decision == snapshot::UNDECIDED) {
        auto primary = button_box(ui::ElementId("apply", number))
                           .border_color(colour::ACCENT.with_alpha(0.55f))
                           .text_color(colour::ACCENT)
                           .child(ui::text(std::string(verb)));
        // As in `quiet_button`, busy changes the look and not the press below.
        if (!busy) {
            std::move(primary).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& s) {
                s.background = std::optional<ui::Color>(colour::ACCENT.with_alpha(0.15f));
            });
        }
        // Both buttons call `resolve` and differ just in its last argument: true applies the
        // suggestion, false discards it.
        std::move(row)
            .child(
                semantics::on_press(std::move(primary), NodeRole::Button, verb,
                                    [resolve = actions.resolve, task, number](
                                        const ui::ClickEvent&, ui::Window&) { resolve(task, number, true); }))
            .child(semantics::on_press(
                quiet_button(ui::ElementId("discard", number), "Discard", false, busy), NodeRole::Button,
                "Discard", [resolve = actions.resolve, task, number](const ui::ClickEvent&, ui::Window&) {
                    resolve(task, number, false);
                }));
    } else {
        bool accepted = suggestion.decision == snapshot::ACCEPTED;
        if (accepted) {
            std::move(row).child(status_label("icons/check.svg", colour::GREEN, std::string(past)));
        } else {
            std::move(row).child(status_label(std::nullopt, colour::DIM, "Discarded"));
        }
        // The ids differ between the two states, but both presses call `reopen`, which isn't told
        // which decision it takes back.
        auto name = accepted ? "undo" : "restore";
        auto text = accepted ? "Undo" : "Restore";
        std::move(row).child(semantics::on_press(
            quiet_button(ui::ElementId(name, number), text, true, busy), NodeRole::Button, text,
            [reopen = actions.reopen, task, number](const ui::ClickEvent&, ui::Window&) {
                reopen(task, number);
            }));
    }
    return row;
}

// Collects two things side by side: `fields`, the names that become the label, and `lines`, the
// content. A new kind of field needs an entry in both, or the label and the content disagree.
std::optional<ui::Div> field_row(const snapshot::TaskDetail& detail, const SuggestionView& suggestion,
                                 const Shown& shown, const Actions& actions) {
    bool focused = shown.focus == suggestion.number;
    auto tint = row_colour(suggestion);
    std::vector<std::string> fields;
    auto lines = ui::div().flex_col().gap(ui::px(3));
    // This change has no old and new value to read, so both lines are fixed text in the same
    // struck-then-arrow form as a real change of value.
    if (std::holds_alternative<snapshot::NeedsDesignsChange>(suggestion.change)) {
        fields.emplace_back("Designs");
        std::move(lines)
            .child(content_line(tint).child(struck("None")))
            .child(content_line(tint).child(arrow()).child(ui::text("Drawn in the plan")));
    } else if (const auto* update = std::get_if<snapshot::UpdateChange>(&suggestion.change)) {
        // Each part of an update is optional and several may be set, so these are separate tests
        // and not a chain. In the title and priority pairs the old value is `first` and the new
        // one `second`, the reverse of the description's pair further down.
        if (update->title) {
            fields.emplace_back("Title");
            std::move(lines)
                .child(content_line(tint).child(struck(update->title->first)))
                .child(content_line(tint).child(arrow()).child(ui::text(update->title->second)));
        }
        if (update->priority) {
            fields.emplace_back("Priority");
            std::move(lines)
                .child(content_line(tint).child(
                    struck(std::string(tolvane::models::display(update->priority->first)))))
                .child(content_line(tint).child(arrow()).child(priority_label(update->priority->second)));
        }
        if (update->description) {
            fields.emplace_back("Description");
            // The snapshot keeps the new text first.
            const auto& [new_text, old_text] = *update->description;
            // The flag is only read here; `flip_description` goes along so that the block's own
            // control can change it.
            bool expanded = shown.expanded.contains(suggestion.number);
            std::move(lines).child(description_change(detail.id, suggestion.number, old_text, new_text, tint,
                                                      expanded, actions.flip_description));
        }
        // Added and removed tasks share one wrapping line, the added ones first. With "Login"
        // added and "Search" removed it reads "+ Login, − Search".
        if (!update->added.empty() || !update->removed.empty()) {
            fields.emplace_back("Waits on");
            std::string text;
            // The separator goes in front of an entry when there is text already, so the first one
            // gets none, whichever of the two lists it comes from.
            auto add = [&](std::string_view sign, const snapshot::RelatedTask& task) {
                if (!text.empty()) text += ", ";
                text += fmt::format("{} {}", sign, task.title);
            };
            for (const auto& t : update->added) add("+", t);
            for (const auto& t : update->removed) add("\u2212", t);
            std::move(lines).child(content_line(tint).child(ui::text(std::move(text))));
        }
    } else {
        // Leaves before any frame is built, so a kind without a field row costs no toggle or
        // buttons, and `card_row` passes the empty result on.
        return std::nullopt;
    }
    // `markup` is called only inside this branch. It must be set whenever a number is in `why`,
    // since calling an empty `std::function` throws.
    if (shown.why.contains(suggestion.number))
        std::move(lines).child(reason_block(shown.markup(), suggestion));
    std::string label;
    // An update of both title and priority gets the label "Title, Priority", in the order of the
    // tests above.
    for (const auto& f : fields) label += (label.empty() ? "" : ", ") + f;
    return row_frame(std::move(label), focused, std::move(lines),
                     why_toggle(shown, detail.id, suggestion.number, actions),
                     buttons(shown.busy, detail.id, suggestion, actions), 8)
        .id("suggestion", suggestion.number);
}

std::optional<ui::AnyElement> card_row(const snapshot::TaskDetail& detail, std::uint64_t number,
                                       const Shown& shown, const Actions& actions) {
    // Needed only to learn which field row comes first in the card; the suggestion itself is
    // looked up in `detail.suggestions`.
    auto order = ::tolvane_board::suggestions::field_order(detail);
    auto it = std::ranges::find_if(detail.suggestions, [&](const auto& s) { return s.number == number; });
    // A number can outlast its suggestion when the snapshot changes, so not finding it gives no
    // row rather than an error.
    if (it == detail.suggestions.end()) return std::nullopt;
    auto row = field_row(detail, *it, shown, actions);
    if (!row) return std::nullopt;
    // Just the first row goes without a divider. If the order is [4, 7], suggestion 4 is returned
    // bare and 7 comes with the line above it.
    if (!order.empty() && order.front() == number) return std::move(*row);
    // The divider is a box of its own so that a focused row's blue left border keeps its colour.
    return ui::div().flex_col().child(ui::div().height(ui::px(1)).bg(colour::BORDER)).child(std::move(*row));
}

}  // namespace tolvane_board::task_panel::suggestions
