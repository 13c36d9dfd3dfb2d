/*
 * Builds one absolutely placed, full-size flex row: its main axis centres the panel, and 80 px of
 * top padding sets how far down the panel starts.
 */
#include "widgets/backdrop.hpp"

#include "ui/style.hpp"

namespace tolvane_board::widgets {

ui::AnyElement modal_backdrop(std::string id, ui::Div panel) {
    return ui::div()
        .id(std::move(id))
        .absolute()
        .top(ui::px(0))
        .left(ui::px(0))
        .size_full()
        .flex_row()
        .justify_center()
        .items_start()
        .padding_top(ui::px(80))
        .bg(ui::Color::rgba(0x00000059))
        .block_mouse()
        .child(std::move(panel));
}

}  // namespace tolvane_board::widgets
