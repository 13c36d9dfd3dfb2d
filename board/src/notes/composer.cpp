#include "notes/composer.hpp"

#include <fmt/format.h>

#include "markdown/render.hpp"
#include "ui/style.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::notes {

ui::AnyElement composer_bar(const NoteComposer& composer, std::string heading,
                            const ComposerActions& actions) {
    auto heading_row = ui::div()
                           .flex_row()
                           .items_center()
                           .gap(ui::px(8))
                           .text_size(12)
                           .child(widgets::label("NOTE"))
                           .child(ui::div()
                                      .id("note-heading")
                                      .flex_1()
                                      .min_width(ui::px(0))
                                      .truncate()
                                      .text_color(theme::MUTED)
                                      .child(ui::text(std::move(heading))));
    auto add = semantics::on_press(
        widgets::primary_button("add-note", "Add to feedback", true)
            .tooltip(widgets::tooltip("Keep the note in the task's draft feedback, to send with the rest")),
        semantics::NodeRole::Button, "Add to feedback",
        [add = actions.add](const ui::ClickEvent&, ui::Window&) {
            if (add) add();
        });
    auto cancel = semantics::on_press(
        widgets::control("cancel-note", "Cancel").text_color(theme::MUTED).hover([](ui::StyleRefinement& s) {
            s.background = std::optional<ui::Color>(theme::DIVIDER);
            s.text.color = theme::BRIGHT;
        }),
        semantics::NodeRole::Button, "Cancel", [cancel = actions.cancel](const ui::ClickEvent&, ui::Window&) {
            if (cancel) cancel();
        });
    auto keys = ui::div()
                    .flex_row()
                    .items_center()
                    .gap(ui::px(4))
                    .text_size(11)
                    .text_color(theme::DIM)
                    .child(widgets::kbd("Ctrl Enter"))
                    .child(ui::text("add"))
                    .child(widgets::kbd("Esc"))
                    .child(ui::text("cancel"));
    auto buttons = ui::div()
                       .flex_row()
                       .items_center()
                       .gap(ui::px(8))
                       .child(std::move(add))
                       .child(std::move(cancel))
                       .child(ui::div().flex_1())
                       .child(std::move(keys));
    return ui::div()
        .id("note-composer")
        .flex_col()
        .flex_shrink_0()
        .padding(ui::px(8))
        .gap(ui::px(4))
        .border_top(1)
        .border_color(theme::DIVIDER)
        .bg(theme::BAR)
        .child(std::move(heading_row))
        .child(ui::view(composer.input))
        .child(std::move(buttons));
}

std::string picture_heading(std::string_view described, bool region, bool spot) {
    if (region) return fmt::format("{}, a region of it selected", described);
    if (spot) return fmt::format("{}, a spot on it marked", described);
    return fmt::format("{}: drag across it to select a region, or click to mark a spot", described);
}

ui::AnyElement viewer_column(ui::AnyElement header, ui::AnyElement area, ui::AnyElement below,
                             const NoteComposer* composer, const Selection& marked,
                             const ComposerActions& actions, ui::AnyElement after) {
    auto view = ui::div()
                    .flex_col()
                    .flex_1()
                    .min_height(ui::px(0))
                    .bg(theme::WINDOW_BG)
                    .child(std::move(header))
                    .child(std::move(area))
                    .child(std::move(below));
    if (composer) {
        std::move(view).child(composer_bar(
            *composer,
            picture_heading(composer->target.describe(), marked.region.has_value(), marked.spot.has_value()),
            actions));
    }
    if (after) std::move(view).child(std::move(after));
    return view;
}

ui::AnyElement in_draft(ui::ElementId id, const std::string& text, ui::Color edge) {
    return ui::div()
        .id(std::move(id))
        .flex_row()
        .items_start()
        .gap(ui::px(8))
        .padding_left(ui::px(8))
        .border_left(2)
        .border_color(edge)
        .child(ui::div().flex_1().min_width(ui::px(0)).child(markdown::render(text, theme::MUTED)))
        .child(
            ui::div().flex_shrink_0().text_size(11).text_color(theme::DIM).child(ui::text("in the draft")));
}

}  // namespace tolvane_board::notes
