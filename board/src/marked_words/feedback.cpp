#include "marked_words/feedback.hpp"

#include "markdown/render.hpp"

namespace tolvane_board::marked_words {

ui::Div note_body(std::string_view title, std::string_view body, std::optional<ui::AnyElement> extra) {
    auto column = ui::div().flex_col().flex_1().min_width(ui::px(0)).gap(ui::px(2));
    if (!title.empty())
        std::move(column).child(ui::div()
                                    .id(std::string("note-title"))
                                    .truncate()
                                    .whitespace_nowrap()
                                    .font_family(ui::FontFamily(ui::MONO_FAMILY))
                                    .text_size(11)
                                    .text_color(ui::Color::rgb(0xa9afbc))
                                    .child(ui::text(std::string(title))));
    std::move(column).child(markdown::render(body, ui::Color::rgb(0xdce0e5)));
    if (extra) std::move(column).child(std::move(*extra));
    return column;
}

ui::Div screenshot_image(ui::Img image) {
    return ui::div()
        .relative()
        .width(ui::full())
        .height(ui::px(140))
        .overflow_hidden()
        .rounded(3)
        .border(1)
        .border_color(ui::Color::rgb(0x363c46))
        .child(std::move(image)
                   .absolute()
                   .inset(ui::px(0))
                   .size_full()
                   .fit(ui::ObjectFit::Contain)
                   // As wide as a document's column at most, 140 px high.
                   .drawn_at({720, 140}));
}

}  // namespace tolvane_board::marked_words
