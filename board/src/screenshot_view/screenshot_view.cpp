#include "screenshot_view/screenshot_view.hpp"

#include <fmt/format.h>

#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/when.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::screenshot_view {

namespace {

using icon_shapes::Icon;

// An arrow to a neighbouring screenshot; pressable only when there is one.
ui::Div arrow(std::string_view id, Icon shape, std::string tip, std::optional<std::size_t> to,
              const Show& show) {
    auto button = widgets::ghost_button(std::string(id), "", to.has_value())
                      .padding_x(ui::px(5))
                      .child(icons::icon(shape, to ? theme::MUTED : theme::PANEL_BORDER, 12))
                      .tooltip(widgets::tooltip(tip));
    if (!to) return button;
    return semantics::on_press(std::move(button), semantics::NodeRole::Button, tip,
                               [show, index = *to](const ui::ClickEvent&, ui::Window&) {
                                   if (show) show(index);
                               });
}

}  // namespace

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
        .child(widgets::kbd("Esc"))
        .child(ui::text("close"));
}

ui::Div close_control(std::string_view id, std::function<void()> close) {
    return semantics::on_press(
        widgets::control(std::string(id), "×").text_color(theme::MUTED).hover([](ui::StyleRefinement& s) {
            s.background = theme::DIVIDER;
        }),
        semantics::NodeRole::Button, "Close", [close = std::move(close)](const ui::ClickEvent&, ui::Window&) {
            if (close) close();
        });
}

ui::AnyElement render(const Shown& shown, Show show, std::function<void()> close) {
    const auto& presented = shown.presented;
    std::optional<std::size_t> before = shown.index > 0 ? std::optional(shown.index - 1) : std::nullopt;
    std::optional<std::size_t> after =
        shown.index + 1 < shown.count ? std::optional(shown.index + 1) : std::nullopt;
    auto header = viewer_header("SCREENSHOT", 8)
                      .child(ui::div()
                                 .id("screenshot-count")
                                 .font_family(std::string(ui::MONO_FAMILY))
                                 .text_size(11)
                                 .text_color(theme::DIM)
                                 .child(ui::text(fmt::format("{} of {}", shown.index + 1, shown.count))))
                      .child(arrow("previous-screenshot", Icon::ArrowLeft, "The one before", before, show))
                      .child(arrow("next-screenshot", Icon::ArrowRight, "The next one", after, show))
                      .child(ui::div().flex_1())
                      .child(close_hint())
                      .child(close_control("close-screenshot", std::move(close)));

    ui::AnyElement picture;
    if (shown.file) {
        picture = ui::img(*shown.file).fit(ui::ObjectFit::Contain).size_full();
    } else {
        picture = ui::div().text_size(12).text_color(theme::DIM).child(ui::text(std::string(FILE_MISSING)));
    }
    auto area = ui::div()
                    .id("screenshot-picture")
                    .relative()
                    .flex_1()
                    .min_height(ui::px(0))
                    .overflow_hidden()
                    .bg(ui::Color::rgb(0x1d2026))
                    .child(ui::div().absolute().inset(ui::px(16)).child(std::move(picture)));

    auto meta = ui::div()
                    .flex_row()
                    .items_center()
                    .gap(ui::px(8))
                    .text_size(11)
                    .text_color(theme::DIM)
                    .child(ui::div()
                               .id("screenshot-meta")
                               .flex_1()
                               .min_width(ui::px(0))
                               .font_family(std::string(ui::MONO_FAMILY))
                               .child(ui::text(fmt::format("{} · {}", presented.screenshot.url,
                                                           widgets::when(presented.at)))));
    auto caption = ui::div()
                       .flex_col()
                       .flex_shrink_0()
                       .gap(ui::px(4))
                       .padding_x(ui::px(12))
                       .padding_y(ui::px(8))
                       .border_top(1)
                       .border_color(theme::DIVIDER)
                       .child(ui::div()
                                  .id("screenshot-caption")
                                  .text_color(theme::BRIGHT)
                                  .child(ui::text(presented.caption)))
                       .child(std::move(meta));
    return ui::div()
        .flex_col()
        .flex_1()
        .bg(theme::WINDOW_BG)
        .child(std::move(header))
        .child(std::move(area))
        .child(std::move(caption));
}

}  // namespace tolvane_board::screenshot_view
