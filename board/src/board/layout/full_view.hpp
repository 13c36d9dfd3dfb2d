#pragma once
// The frame a full-size view over the main area starts from until its own layer draws it: its title and
// a close control that does what escape does for it.

#include <functional>
#include <string>

#include "ui/color.hpp"
#include "ui/element.hpp"
#include "ui/style.hpp"
#include "widgets/semantics.hpp"

namespace tolvane_board::board::layout {

// `body`, when given, fills what lies below the title bar.
inline ui::AnyElement full_view(std::string id, std::string title, std::function<void()> close,
                                ui::AnyElement body = {}) {
    auto bar = ui::div()
                   .flex_row()
                   .items_center()
                   .height(ui::px(32))
                   .padding_x(ui::px(12))
                   .border_bottom(1)
                   .border_color(ui::Color::rgb(0x363c46))
                   .child(ui::div().flex_1().font_weight(600).child(ui::text(title)));
    if (close) {
        std::move(bar).child(semantics::on_press(ui::div()
                                                     .id(id + "-close")
                                                     .padding_x(ui::px(6))
                                                     .text_color(ui::Color::rgb(0xa9afbc))
                                                     .cursor(ui::Cursor::PointingHand)
                                                     .child(ui::text("×")),
                                                 semantics::NodeRole::Button, "Close",
                                                 [close](const ui::ClickEvent&, ui::Window&) { close(); }));
    }
    auto view = ui::div().id(id).flex_col().flex_1().bg(ui::Color::rgb(0x282c33)).child(std::move(bar));
    if (body) std::move(view).child(std::move(body));
    return view;
}

}  // namespace tolvane_board::board::layout
