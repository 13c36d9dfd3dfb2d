#include "settings/parts.hpp"

#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/theme.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::settings_parts {

using ui::px;

ui::Div hollow_dot() {
    return ui::div().flex_shrink_0().size(px(8)).rounded(4).border(1.5f).border_color(theme::DIM);
}

ui::Div pill(std::string text, ui::Color tone, std::optional<Icon> icon) {
    auto out = ui::div()
                   .flex_row()
                   .items_center()
                   .flex_shrink_0()
                   .gap(px(4))
                   .height(px(18))
                   .padding_x(px(7))
                   .rounded(9)
                   .bg(tone.with_alpha(0.12f))
                   .text_color(tone)
                   .text_size(11)
                   .whitespace_nowrap();
    if (icon) std::move(out).child(icons::icon(*icon, tone, 11));
    return std::move(out).child(ui::text(std::move(text)));
}

ui::Div small(std::string text) {
    return ui::div()
        .min_width(px(0))
        .truncate()
        .text_size(11.5f)
        .text_color(theme::DIM)
        .child(ui::text(std::move(text)));
}

ui::Div link(ui::ElementId id, Icon icon, std::string text) {
    return ui::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .flex_shrink_0()
        .gap(px(4))
        .text_size(11.5f)
        .text_color(theme::MUTED)
        .cursor(ui::Cursor::PointingHand)
        .hover([](ui::StyleRefinement& s) { s.text.color = theme::BRIGHT; })
        .child(icons::icon(icon, theme::MUTED, 12))
        .child(ui::text(std::move(text)));
}

ui::Div toned_button(ui::ElementId id, Icon icon, std::string text, ui::Color tone) {
    return widgets::control(std::move(id), "")
        .gap(px(5))
        .bg(tone.with_alpha(0.12f))
        .text_color(tone)
        .hover([tone](ui::StyleRefinement& s) {
            s.background = std::optional<ui::Color>(tone.with_alpha(0.22f));
        })
        .child(icons::icon(icon, tone, 12))
        .child(ui::text(std::move(text)));
}

ui::Div notice(ui::Color tone, Icon icon, ui::AnyElement content) {
    return ui::div()
        .flex_row()
        .items_start()
        .width_full()
        .gap(px(8))
        .padding(px(10))
        .rounded(6)
        .border(1)
        .border_color(tone.with_alpha(0.35f))
        .bg(tone.with_alpha(0.08f))
        .child(ui::div().padding_top(px(2)).child(icons::icon(icon, tone, 12)))
        .child(ui::div().flex_1().min_width(px(0)).child(std::move(content)));
}

ui::Div tail_box(const std::vector<std::string>& lines) {
    auto box = ui::div()
                   .flex_col()
                   .width_full()
                   .padding(px(8))
                   .rounded(4)
                   .bg(ui::Color::rgb(0x21252b))
                   .font_family(std::string(ui::MONO_FAMILY))
                   .text_size(11)
                   .text_color(theme::MUTED)
                   .overflow_hidden();
    for (const auto& line : lines) std::move(box).child(ui::div().truncate().child(ui::text(line)));
    return box;
}

}  // namespace tolvane_board::settings_parts
