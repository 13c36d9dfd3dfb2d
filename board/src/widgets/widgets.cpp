/*
 * Builds the small styled elements the views are made of, and the text they show. The buttons and
 * chips start from `control` and then add or replace styles, so a change there reaches them all.
 * Key hints pass through `platform_keys` on their way into a key cap. For long words, `breakable`
 * splits the text with `words_of` and lets `add_word` place the breaks, while `has_long_word`
 * answers beforehand whether there would be one; both measure against `LONGEST_WHOLE`.
 */
#include "widgets/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ui/fonts.hpp"
#include "widgets/theme.hpp"

namespace tolvane_board::widgets {

namespace {

using namespace theme;

// The search goes on after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: it would match at every position and the loop would never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A break opportunity that takes no room and draws nothing (U+200B).
constexpr std::string_view SOFT_BREAK = "\u200B";
// Words up to this many characters stay whole; a longer one (an address, a path, a name in code) can
// break after its punctuation, and after every this many characters where it has none.
constexpr std::size_t LONGEST_WHOLE = 24;

bool white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// These are all ASCII, so in UTF-8 text no byte of a longer sequence can match.
bool breaks_after(char c) {
    return std::string_view("/\\_-.,;:?&=#@+|)]}").find(c) != std::string_view::npos;
}

// Counts UTF-8 characters by skipping continuation bytes (binary 10xxxxxx): "é" is two bytes and
// counts as one.
std::size_t characters(std::string_view word) {
    std::size_t count = 0;
    for (char c : word)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// Each word of the text and the white space after it, in order.
template <class Take>
void words_of(std::string_view text, Take take) {
    // Text that starts with white space gives an empty first word, so joining the pieces always
    // restores the text. Each round takes at least one byte, so the loop ends.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = i;
        while (end < text.size() && !white(text[end])) ++end;
        std::size_t after = end;
        while (after < text.size() && white(text[after])) ++after;
        take(text.substr(i, end - i), text.substr(end, after - end));
        i = after;
    }
}

void add_word(std::string& out, std::string_view word) {
    if (characters(word) <= LONGEST_WHOLE) {
        out += word;
        return;
    }
    // Characters since the last break. A word of 30 letters gets one break, after the 24th,
    // leaving 6.
    std::size_t run = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        // A break goes before a character's first byte, never inside its sequence.
        if ((c & 0xC0) != 0x80) {
            if (run == LONGEST_WHOLE) {
                out += SOFT_BREAK;
                run = 0;
            }
            ++run;
        }
        out += word[i];
        // No break after the word's last byte, where white space or the end follows anyway.
        // Resetting `run` keeps a second break from landing at the same place when the punctuation
        // is itself the 24th character.
        if (breaks_after(word[i]) && i + 1 < word.size()) {
            out += SOFT_BREAK;
            run = 0;
        }
    }
}

}  // namespace

ui::Div control(ui::ElementId id, Label label) {
    return ui::div()
        .id(std::move(id))
        .flex_row()
        .flex_grow(0)
        .flex_shrink_0()
        .items_center()
        .height(ui::px(22))
        .padding_x(ui::rem(0.5))
        .rounded(4)
        .text_size(12)
        // An empty label adds nothing, so icon-only controls keep their gaps even.
        .when(!label.text.empty(), [&](ui::Div&& d) { std::move(d).child(ui::text(std::move(label.text))); });
}

// `enabled` only picks the colours, here and in the two buttons below: a disabled one is dim and
// has no hover style, but nothing here holds back a press attached to it.
ui::Div ghost_button(ui::ElementId id, Label label, bool enabled) {
    auto button = control(std::move(id), std::move(label));
    if (!enabled) return std::move(button).text_color(DIM);
    return std::move(button).text_color(MUTED).hover([](ui::StyleRefinement& s) {
        s.background = std::optional<ui::Color>(DIVIDER);
        s.text.color = BRIGHT;
    });
}

ui::Div primary_button(ui::ElementId id, Label label, bool enabled) {
    auto button = control(std::move(id), std::move(label)).border(1);
    if (!enabled) return std::move(button).border_color(DIVIDER).text_color(DIM);
    // The accent at about 12% for the fill, 35% for the border and 20% for the fill under the
    // pointer.
    return std::move(button)
        .bg(ACCENT.with_alpha(0x1f / 255.0f))
        .border_color(ACCENT.with_alpha(0x59 / 255.0f))
        .text_color(ACCENT)
        .hover([](ui::StyleRefinement& s) {
            s.background = std::optional<ui::Color>(ACCENT.with_alpha(0x33 / 255.0f));
        });
}

ui::Div secondary_button(ui::ElementId id, Label label, bool enabled) {
    auto button = control(std::move(id), std::move(label)).border(1).border_color(PANEL_BORDER);
    if (!enabled) return std::move(button).text_color(DIM);
    return std::move(button).bg(BAR).text_color(BRIGHT).hover(
        [](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(DIVIDER); });
}

ui::Div chip(ui::ElementId id, Label label, bool selected) {
    // These later calls replace the height, padding and text size set by `control`.
    auto c = control(std::move(id), std::move(label)).height(ui::px(20)).padding_x(ui::px(6)).text_size(11);
    if (selected) return std::move(c).bg(DIVIDER).text_color(BRIGHT);
    return std::move(c).text_color(DIM).hover([](ui::StyleRefinement& s) {
        s.background = std::optional<ui::Color>(DIVIDER);
        s.text.color = MUTED;
    });
}

ui::Div label(std::string text) {
    return ui::div().text_size(11).font_weight(500).text_color(DIM).child(ui::text(std::move(text)));
}

ui::Div kbd(std::string_view keys) {
    return ui::div()
        .flex_grow(0)
        .flex_shrink_0()
        .padding_x(ui::px(4))
        .rounded(3)
        .border(1)
        .border_color(DIVIDER)
        .font_family(std::string(ui::MONO_FAMILY))
        .text_size(10)
        .text_color(DIM)
        .child(ui::text(platform_keys(keys)));
}

// The space after "Ctrl" and "Shift" is part of the match, so the symbols close up: "Ctrl Shift
// Enter" becomes "⌘⇧↩". Other names, such as "Esc", stay as they are.
std::string mac_keys(std::string_view keys) {
    std::string out(keys);
    replace_all(out, "Ctrl ", "⌘");
    replace_all(out, "Shift ", "⇧");
    replace_all(out, "Enter", "↩");
    return out;
}

std::string platform_keys(std::string_view keys) {
#ifdef __APPLE__
    return mac_keys(keys);
#else
    return std::string(keys);
#endif
}

// A fraction of 1.4 fills the track and -0.2 leaves it empty. Exactly one of the two `when` calls
// applies: a fixed width that neither grows nor shrinks, or a share of the row.
ui::Div progress_bar(ui::Color colour, double fraction, std::optional<float> width) {
    // NaN counts as nothing done.
    float filled = fraction > 0 ? static_cast<float>(std::min(fraction, 1.0)) : 0.0f;
    return ui::div()
        .height(ui::px(4))
        .rounded(2)
        .bg(DIVIDER)
        .when(width.has_value(),
              [&](ui::Div&& d) { std::move(d).width(ui::px(*width)).flex_grow(0).flex_shrink_0(); })
        .when(!width.has_value(), [](ui::Div&& d) { std::move(d).flex_1(); })
        .child(ui::div().height_full().width(ui::fraction(filled)).rounded(2).bg(colour));
}

ui::Div uncounted_bar(ui::Color colour) {
    return ui::div().flex_1().height(ui::px(4)).rounded(2).bg(colour.faded(0.12f));
}

std::string_view size_text(tolvane::models::Size size) {
    switch (size) {
        case tolvane::models::Size::Small:
            return "S";
        case tolvane::models::Size::Medium:
            return "M";
        case tolvane::models::Size::Large:
            return "L";
        case tolvane::models::Size::TooBig:
            return "XL";
    }
    // Reached only by a value outside the cases above, which then reads as medium.
    return "M";
}

std::string size_tooltip(tolvane::models::Size size, bool by_plan) {
    // Comes first because this text is the same whether or not the size is by the plan.
    if (size == tolvane::models::Size::TooBig) return "Too big for one task: split it";
    auto text = tolvane::models::display(size);
    return by_plan ? fmt::format("A {} task, by its plan's steps", text)
                   : fmt::format("A {} task, as triage reckons", text);
}

ui::Div size_pill(tolvane::models::Size size) {
    return ui::div()
        .flex_grow(0)
        .flex_shrink_0()
        .padding_x(ui::px(5))
        .rounded(3)
        .bg(BAR)
        .text_size(10)
        .font_weight(600)
        .text_color(size == tolvane::models::Size::TooBig ? WARNING : MUTED)
        .child(ui::text(std::string(size_text(size))));
}

std::string breakable(std::string_view text) {
    std::string out;
    // Room for some breaks, three bytes each; text that needs more just makes the string grow.
    out.reserve(text.size() + text.size() / 8);
    words_of(text, [&](std::string_view word, std::string_view space) {
        add_word(out, word);
        out += space;
    });
    return out;
}

bool has_long_word(std::string_view text) {
    // A word of more characters than that has more bytes too: only the characters of such words are counted.
    std::size_t start = 0;
    // Runs one step past the last byte, so that the end of the text closes the last word as white
    // space would.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !white(text[i])) continue;
        // The byte length is the cheap test and goes first. A word of 20 two-byte characters
        // passes it with 40 bytes, then fails the count, and so stays whole just as in `add_word`.
        if (i - start > LONGEST_WHOLE && characters(text.substr(start, i - start)) > LONGEST_WHOLE)
            return true;
        start = i + 1;
    }
    return false;
}

}  // namespace tolvane_board::widgets
