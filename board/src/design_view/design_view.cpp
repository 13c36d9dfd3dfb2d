#include "design_view/design_view.hpp"

#include <fmt/format.h>

#include "engine/designs.hpp"
#include "screenshot_view/screenshot_view.hpp"
#include "ui/style.hpp"
#include "widgets/theme.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::design_view {

namespace {

constexpr ui::Color PICTURE_BG = ui::Color::rgb(0x1d2026);

ui::Div header() {
    return screenshot_view::viewer_header("DESIGN", 8);
}

ui::AnyElement dim(std::string_view text) {
    return ui::div().text_size(12).text_color(theme::DIM).child(ui::text(std::string(text)));
}

ui::AnyElement picture(const snapshot::Drawing& drawing) {
    return ui::img(drawing.path).fit(ui::ObjectFit::Contain).width_full().height_full();
}

ui::AnyElement titled(std::string caption, ui::AnyElement body) {
    return ui::div()
        .flex_col()
        .flex_1()
        .flex_basis(ui::px(0))
        .min_width(ui::px(0))
        .gap(ui::px(4))
        .child(ui::div().text_size(11).text_color(theme::DIM).child(ui::text(std::move(caption))))
        .child(ui::div().flex_col().flex_1().min_height(ui::px(0)).child(std::move(body)));
}

}  // namespace

ui::AnyElement render(const snapshot::DesignView& design, std::uint64_t number, std::function<void()> close) {
    const snapshot::Drawing* drawing = nullptr;
    if (!design.states.empty() && !design.states.front().drawings.empty())
        drawing = &design.states.front().drawings.front();
    auto top = header()
                   .child(ui::div()
                              .id("design-title")
                              .text_size(12)
                              .text_color(theme::BRIGHT)
                              .child(ui::text(fmt::format("{}. {}", number, design.title))))
                   .child(ui::div()
                              .text_size(11)
                              .text_color(theme::DIM)
                              .child(ui::text(fmt::format("Round {}", design.round))))
                   .child(ui::div().flex_1())
                   .child(screenshot_view::close_hint())
                   .child(screenshot_view::close_control("close-design", std::move(close)));
    auto area = ui::div()
                    .id("design-view-picture")
                    .flex_col()
                    .flex_1()
                    .min_height(ui::px(0))
                    .padding(ui::px(16))
                    .bg(PICTURE_BG)
                    .child(drawing ? picture(*drawing) : dim(NOT_DRAWN));
    auto footer =
        ui::div()
            .flex_col()
            .flex_shrink_0()
            .padding_x(ui::px(12))
            .padding_y(ui::px(8))
            .border_top(1)
            .border_color(theme::DIVIDER)
            .child(ui::div().id("design-note").text_color(theme::MUTED).child(ui::text(design.note)));
    return ui::div()
        .flex_col()
        .flex_1()
        .bg(theme::WINDOW_BG)
        .child(std::move(top))
        .child(std::move(area))
        .child(std::move(footer));
}

std::optional<BuiltTo> built_to(
    std::span<const snapshot::DesignView> designs,
    std::span<const tolvane::models::PresentedScreenshot> presented, std::uint64_t demonstration,
    const std::function<std::optional<std::filesystem::path>(std::string_view)>& screenshot_path) {
    for (std::size_t i = 0; i < designs.size(); ++i) {
        const auto& design = designs[i];
        if (!design.built || design.demonstration != demonstration) continue;
        if (design.states.empty() || design.states.front().drawings.empty()) return std::nullopt;
        BuiltTo found{&design, i + 1, design.states.front().drawings.front(), std::nullopt};
        for (auto it = presented.rbegin(); it != presented.rend(); ++it) {
            if (it->demonstration != demonstration) continue;
            auto path = screenshot_path ? screenshot_path(it->screenshot.file) : std::nullopt;
            if (!path) break;
            if (auto size = tolvane::designs::png_size(*path))
                found.built = snapshot::Drawing{*path, *size, size->first};
            break;
        }
        return found;
    }
    return std::nullopt;
}

ui::AnyElement render_built(const std::optional<BuiltTo>& built, std::function<void()> close) {
    std::string title =
        built ? fmt::format("Design {}: {}, and what was built", built->number, built->design->title)
              : std::string();
    auto top = header()
                   .child(ui::div()
                              .id("built-title")
                              .text_size(12)
                              .text_color(theme::BRIGHT)
                              .child(ui::text(std::move(title))))
                   .child(ui::div().flex_1())
                   .child(screenshot_view::close_hint())
                   .child(screenshot_view::close_control("close-built", std::move(close)));
    ui::AnyElement body;
    if (built && built->built) {
        body = ui::div()
                   .flex_row()
                   .flex_1()
                   .min_height(ui::px(0))
                   .gap(ui::px(12))
                   .child(titled(fmt::format("Design {}: {}", built->number, built->design->title),
                                 picture(built->drawing)))
                   .child(titled("Built", picture(*built->built)));
    } else {
        body = dim(NOTHING_PRESENTED);
    }
    return ui::div()
        .flex_col()
        .flex_1()
        .bg(theme::WINDOW_BG)
        .child(std::move(top))
        .child(ui::div()
                   .id("built-view-pictures")
                   .flex_col()
                   .flex_1()
                   .min_height(ui::px(0))
                   .padding(ui::px(16))
                   .bg(PICTURE_BG)
                   .child(std::move(body)));
}

}  // namespace tolvane_board::design_view
