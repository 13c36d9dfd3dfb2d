/*
 * Makes tooltips in two stages. `tooltip` packs the text and the optional keys into one shared
 * block and returns a builder holding it; each call of the builder makes a new `Tooltip` entity
 * whose pointers lead into that block, and `render` draws the box from them.
 */
#include "widgets/tooltip.hpp"

#include "ui/app.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/window.hpp"
#include "widgets/theme.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::widgets {

ui::AnyElement Tooltip::render(ui::Window&, ui::Context<Tooltip>&) {
    auto box = ui::div()
                   .flex_row()
                   .items_center()
                   .gap(ui::rem(0.5))
                   .padding_y(ui::rem(0.25))
                   .padding_x(ui::rem(0.5))
                   .rounded(4)
                   .bg(theme::BAR)
                   .border(1)
                   .border_color(theme::PANEL_BORDER)
                   .shadow(ui::shadow_md())
                   .font_family(std::string(ui::SANS_FAMILY))
                   .text_size(12)
                   .text_color(theme::BRIGHT)
                   .child(ui::text(*text));
    // Both the optional and the pointer inside it are checked before `**keys` reads the string;
    // with either one empty the box holds the text alone.
    if (keys && *keys) std::move(box).child(kbd(**keys));
    return box;
}

TooltipBuilder tooltip(std::string text, std::optional<std::string> keys) {
    // Both texts in one block, which the builder and every tooltip it makes share.
    struct Texts {
        std::string text;
        std::optional<std::string> keys;
    };
    auto texts = std::make_shared<const Texts>(Texts{std::move(text), std::move(keys)});
    return [texts = std::move(texts)](ui::Window& window) -> ui::AnyElement {
        std::optional<std::shared_ptr<const std::string>> keys;
        // Points at the string inside the block but shares ownership of the whole block, so no
        // string is copied and an open tooltip keeps its text after the builder is gone.
        if (texts->keys) keys = std::shared_ptr<const std::string>(texts, &*texts->keys);
        auto entity = window.app().make<Tooltip>(
            Tooltip{std::shared_ptr<const std::string>(texts, &texts->text), keys});
        return ui::view(entity);
    };
}

}  // namespace tolvane_board::widgets
