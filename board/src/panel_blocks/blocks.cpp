/*
 * Builds small styled elements by value and hands them back for the caller to extend or place,
 * along with a few text and lookup helpers. A captioned section is a column that starts with the
 * caption row, so content appended later falls under it. Nothing here keeps state between calls,
 * and presses go through the semantics layer, which takes a role and a label with the callback.
 */
#include "panel_blocks/blocks.hpp"

#include "markdown/cache.hpp"
#include "markdown/markdown.hpp"
#include "markdown/render.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"

namespace tolvane_board::panel_blocks {

ui::Div kicker(std::string_view icon, std::string caption, std::optional<ui::AnyElement> trailing) {
    auto row = ui::div()
                   .flex_row()
                   .items_center()
                   .height(ui::px(24))
                   .gap(ui::rem(0.5f))
                   .child(icons::icon(icon, colour::DIM, 13))
                   .child(ui::div()
                              .flex_shrink_0()
                              .text_size(12)
                              .font_weight(600)
                              .text_color(colour::MUTED)
                              .child(ui::text(std::move(caption))))
                   .child(ui::div().flex_1().height(ui::px(1)).bg(colour::BORDER));
    // The result of this builder call is dropped: it changes `row` in place, which is why `row`
    // can still be returned below.
    if (trailing) std::move(row).child(std::move(*trailing));
    return row;
}

ui::Div part(std::string_view icon, std::string caption, std::optional<ui::AnyElement> trailing) {
    return ui::div().flex_col().gap(ui::px(6)).child(kicker(icon, std::move(caption), std::move(trailing)));
}

ui::Div editable(ui::ElementId id, ui::AnyElement element, bool may_edit) {
    auto box = ui::div()
                   .id(std::move(id))
                   .padding_x(ui::rem(0.25f))
                   .margin_x(ui::px(-4))
                   .rounded(3)
                   .child(std::move(element));
    // The hover fill is the sole difference between the two cases; no press is attached here in
    // either of them.
    if (may_edit) {
        std::move(box).hover(
            [](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(colour::BORDER); });
    }
    return box;
}

std::string plain(std::string_view markdown) {
    if (markdown.empty()) return {};
    return markdown::plain(markdown::inline_spans(markdown));
}

ui::Div markdown_text(std::string_view markdown, ui::Color base) {
    return ui::div().text_color(base).child(markdown::render(markdown, base));
}

ui::Div icon_text(std::string_view icon, ui::Color colour, std::string text, float gap) {
    return ui::div()
        .flex_row()
        .items_center()
        .gap(ui::px(gap))
        .text_color(colour)
        .child(icons::icon(icon, colour, 12))
        .child(ui::div().whitespace_nowrap().child(ui::text(std::move(text))));
}

// The click event is dropped and `act` gets just the window. `act` is moved into the handler
// because the press comes after this call has returned. It must hold a callable, since calling an
// empty std::function throws.
ui::Div pressed(ui::Div element, semantics::NodeRole role, semantics::Label label,
                std::function<void(ui::Window&)> act) {
    return semantics::on_press(std::move(element), role, std::move(label),
                               [act = std::move(act)](const ui::ClickEvent&, ui::Window& w) { act(w); });
}

std::pair<std::string_view, ui::Color> priority_look(tolvane::models::Priority priority) {
    using tolvane::models::Priority;
    switch (priority) {
        case Priority::Low:
            return {"icons/priority-low.svg", colour::DIM};
        case Priority::Medium:
            return {"icons/priority-medium.svg", colour::ACCENT};
        case Priority::High:
            return {"icons/priority-high.svg", colour::ORANGE};
        case Priority::Critical:
            return {"icons/priority-critical.svg", colour::RED};
    }
    // Reached by a value that matches no enumerator, such as one cast from an unknown integer; it
    // then looks like Medium.
    return {"icons/priority-medium.svg", colour::ACCENT};
}

}  // namespace tolvane_board::panel_blocks
