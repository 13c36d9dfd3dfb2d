/*
 * Draws the command palette from rows the caller has already filtered, and reports key moves and
 * clicks through the handlers. It keeps no state: the selection comes in as an argument, and
 * visible_rows turns it into the slice of rows to build.
 */
#include "widgets/palette_view.hpp"

#include "ui/style.hpp"
#include "widgets/backdrop.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::palette {

// With 20 rows and selected 14, the highlight is 14, first is 3 and count is 12, so rows 3 to 14
// show. With 5 rows and selected 9, the highlight falls back to 4 and all five rows show.
VisibleRows visible_rows(std::size_t count, std::size_t selected) {
    // Without this return, count - 1 would wrap around to a huge number.
    if (count == 0) return {};
    std::size_t h = std::min(selected, count - 1);
    std::size_t first = h > VISIBLE_ROWS - 1 ? h - (VISIBLE_ROWS - 1) : 0;
    return {h, first, std::min(VISIBLE_ROWS, count - first)};
}

ui::AnyElement palette_view(const std::vector<Row>& rows, std::size_t selected,
                            const ui::Entity<input::TextInput>& query, PaletteHandlers handlers) {
    using namespace theme;
    auto list = ui::div().flex_col().padding(ui::rem(0.25));
    if (rows.empty()) {
        std::move(list).child(ui::div()
                                  .padding_y(ui::rem(0.25))
                                  .padding_x(ui::rem(0.5))
                                  .text_size(12)
                                  .text_color(DIM)
                                  .child(ui::text("No matching commands")));
    } else {
        auto shown = visible_rows(rows.size(), selected);
        // Here i is the position in the whole matching list, not in the visible slice. The element
        // id, the highlight test and choose all depend on that, so a click on a scrolled list
        // still names the right row.
        for (std::size_t i = shown.first; i < shown.first + shown.count; ++i) {
            const Row& row = rows[i];
            auto element =
                ui::div()
                    .id("command", i)
                    .flex_row()
                    .items_center()
                    .justify_between()
                    .height(ui::px(28))
                    .padding_x(ui::rem(0.5))
                    .rounded(4)
                    .text_size(12)
                    .when(i == shown.highlighted, [](ui::Div&& d) { std::move(d).bg(ACTIVE); })
                    .hover([](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(DIVIDER); })
                    .child(ui::text(row.label));
            if (row.keys) std::move(element).child(widgets::kbd(*row.keys));
            // Each row's closure holds its own copy of choose, because it runs after this function
            // has returned. An empty handler makes the click do nothing.
            std::move(list).child(
                semantics::on_press(std::move(element), semantics::NodeRole::MenuItem, row.label,
                                    [choose = handlers.choose, i](const ui::ClickEvent&, ui::Window& w) {
                                        if (choose) choose(i, w);
                                    }));
        }
    }

    // Copied into both listeners below, which outlive the handlers argument.
    auto move = handlers.move;
    // The key context lets bindings limited to the palette apply, and the two listeners turn the
    // resulting actions into steps of -1 and +1. The highlight itself changes only when the caller
    // passes a new selected value.
    auto panel =
        ui::div()
            .id("command-palette")
            .key_context(CONTEXT)
            .on_action<SelectPrevious>([move](const SelectPrevious&, ui::ActionContext&, ui::Window& w) {
                if (move) move(-1, w);
            })
            .on_action<SelectNext>([move](const SelectNext&, ui::ActionContext&, ui::Window& w) {
                if (move) move(+1, w);
            })
            .width(ui::px(560))
            .flex_col()
            .rounded(6)
            .bg(BAR)
            .border(1)
            .border_color(PANEL_BORDER)
            .shadow(ui::shadow_lg())
            .overflow_hidden()
            .child(
                ui::div().padding(ui::rem(0.5)).border_bottom(1).border_color(DIVIDER).child(ui::view(query)))
            .child(std::move(list));
    return widgets::modal_backdrop("palette-overlay", std::move(panel));
}

}  // namespace tolvane_board::palette
