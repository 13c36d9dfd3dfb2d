#include "panel_blocks/blocks.hpp"

#include <utf8proc.h>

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
    if (may_edit) {
        std::move(box).hover(
            [](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(colour::BORDER); });
    }
    return box;
}

namespace {

// The full upper-case mappings that are longer than one character, for the letters a label may begin with.
std::optional<std::string_view> special_upper(utf8proc_int32_t code) {
    switch (code) {
        case 0x00df:  // ß
            return "SS";
        case 0xfb00:  // ﬀ
            return "FF";
        case 0xfb01:  // ﬁ
            return "FI";
        case 0xfb02:  // ﬂ
            return "FL";
        case 0xfb03:  // ﬃ
            return "FFI";
        case 0xfb04:  // ﬄ
            return "FFL";
        case 0xfb05:  // ﬅ
        case 0xfb06:  // ﬆ
            return "ST";
        case 0x0149:  // ŉ
            return "\u02bcN";
        default:
            return std::nullopt;
    }
}

}  // namespace

std::string capitalize(std::string_view text) {
    if (text.empty()) return {};
    utf8proc_int32_t code = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &code);
    if (length <= 0) return std::string(text);
    std::string out;
    if (auto special = special_upper(code)) {
        out = std::string(*special);
    } else {
        utf8proc_uint8_t encoded[4];
        auto n = utf8proc_encode_char(utf8proc_toupper(code), encoded);
        out.assign(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
    }
    out.append(text.substr(static_cast<std::size_t>(length)));
    return out;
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
    return {"icons/priority-medium.svg", colour::ACCENT};
}

}  // namespace tolvane_board::panel_blocks
