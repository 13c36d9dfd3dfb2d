/*
 * Builds the shared parts of a viewer's frame as plain elements that keep no state: the header
 * row, the side list and the two pieces that end the header. A viewer adds its own children to the
 * returned elements, and the press on the close control runs the handler it passed in.
 */
#include "widgets/viewer_frame.hpp"

#include "ui/style.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::widgets {

ui::Div viewer_header(std::string label, float gap) {
    return ui::div()
        .flex_row()
        .items_center()
        .gap(ui::px(gap))
        .padding_x(ui::px(12))
        .height(ui::px(36))
        .flex_shrink_0()
        .border_bottom(1)
        .border_color(theme::DIVIDER)
        .child(widgets::label(std::move(label)));
}

ui::Div side_list(std::string_view id, float width) {
    return ui::div()
        .id(std::string(id))
        .flex_col()
        .width(ui::px(width))
        .flex_shrink_0()
        .padding(ui::px(4))
        .gap(ui::px(1))
        .overflow_y_scroll()
        .border_right(1)
        .border_color(theme::DIVIDER);
}

ui::Div close_hint() {
    return ui::div()
        .flex_row()
        .items_center()
        .gap(ui::px(4))
        .text_size(11)
        .text_color(theme::DIM)
        .child(kbd("Esc"))
        .child(ui::text("close"));
}

ui::Div close_control(std::string_view id, ui::Handler<void()> close) {
    return semantics::on_press(
        control(std::string(id), "×").text_color(theme::MUTED).hover([](ui::StyleRefinement& s) {
            // Hovering changes the background alone; the sign keeps its muted colour.
            s.background = theme::DIVIDER;
        }),
        semantics::NodeRole::Button, "Close", [close = std::move(close)](const ui::ClickEvent&, ui::Window&) {
            // An empty handler is allowed: the control is still drawn and its press does nothing.
            if (close) close();
        });
}

}  // namespace tolvane_board::widgets
