/*
 * Builds stateless fragments and phrases: each function works from its arguments alone, so they
 * can be called in any order. `about` passes its words through `in_quotes`, which does the
 * shortening, so a note's phrase stays short however long the marked text is.
 */
#include "plan_chapter/pieces.hpp"

#include <fmt/format.h>

#include "widgets/widgets.hpp"

namespace tolvane_board::plan_chapter {

// Placed absolutely, so the parent must be positioned, as the `relative()` row in `dropped_entry`
// is. The box runs from -44 to -14, leaving 14 px before the text, and numbers align at its right
// edge. Size 17 on a 27 px line matches the entry titles, which keeps the number level with the
// first line.
ui::Div hanging(std::uint64_t n) {
    return ui::div()
        .absolute()
        .top(ui::px(0))
        .left(ui::px(-44))
        .width(ui::px(30))
        .flex_row()
        .justify_end()
        .font_family(ui::FontFamily(ui::TEXT_SERIF_FAMILY))
        .text_size(17)
        .line_height(ui::px(27))
        .text_color(ui::Color::rgb(0x878a98))
        .child(ui::text(std::to_string(n)));
}

ui::Div skip_reason(std::string_view reason) {
    return ui::div()
        .text_size(12)
        .text_color(ui::Color::rgb(0xa9afbc))
        .child(ui::text(fmt::format("Skipped: {}", reason)));
}

ui::Div answer_block(std::string_view text) {
    return ui::div()
        .padding_left(ui::px(10))
        .border_left(2)
        .border_color(ui::Color::rgb(0x74ade8))
        .font_family(ui::FontFamily(ui::TEXT_SERIF_FAMILY))
        .italic()
        .text_size(14.5f)
        .line_height(ui::px(21))
        .text_color(ui::Color::rgb(0xa9a79f))
        .child(ui::text(widgets::breakable(text)));
}

marked_words::TextSet lead_set() {
    return {ui::Font{ui::FontFamily(ui::TEXT_SERIF_FAMILY), 400, false}, ui::Color::rgb(0xa9a79f), 19, 29};
}

std::string counted_as(std::uint64_t n, std::string_view noun) {
    return n == 1 ? fmt::format("{} {}", n, noun) : fmt::format("{} {}s", n, noun);
}

// A text of 41 characters is cut where its 39th starts, giving 38 characters and the ellipsis; one
// of 40 passes untouched.
std::string in_quotes(std::string_view text) {
    // Characters are counted as code points: the starts of UTF-8 sequences.
    std::size_t count = 0, cut = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes are neither counted nor eligible as a cut, so a multibyte character
        // is never split.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count == 38) cut = i;
        ++count;
    }
    if (count <= 40) return fmt::format("\u201C{}\u201D", text);
    auto head = text.substr(0, cut);
    while (!head.empty() &&
           (head.back() == ' ' || head.back() == '\t' || head.back() == '\n' || head.back() == '\r'))
        head.remove_suffix(1);
    return fmt::format("\u201C{}\u2026\u201D", head);
}

// With no edit and no words the result is empty. Every edit kind other than a strike is worded as
// a rewrite using `replacement`.
std::string about(const std::optional<tolvane::models::TextChange>& edit, std::string_view words) {
    if (!edit) return words.empty() ? std::string() : "on " + in_quotes(words);
    if (edit->kind == tolvane::models::TextChange::Kind::Strike) return "struck " + in_quotes(words);
    return fmt::format("rewrote {} as {}", in_quotes(words), in_quotes(edit->replacement));
}

}  // namespace tolvane_board::plan_chapter
