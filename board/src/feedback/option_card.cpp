/*
 * Draws a question with fixed options as a card, and an answered question as a single line.
 * option_card numbers the options from 1, takes each row's look from look_of and its shape from
 * row, and adds a press handler only while the card is interactive and no own-words box is open.
 * Choices leave through the two callbacks. settled_line builds one string and a list of text runs
 * side by side, and the run lengths have to add up to the string.
 */
#include "feedback/option_card.hpp"

#include <fmt/format.h>

#include "markdown/render.hpp"
#include "widgets/icons.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::inspector::feedback {

using semantics::NodeRole;

namespace {

constexpr ui::Color GOLD = colour::AMBER;

markdown::Face face(std::string_view family, int weight, ui::Color colour) {
    return markdown::Face{ui::Font{ui::FontFamily(family), weight}, colour, 500};
}

// Kept apart from row so that only rows which can be pressed get the pointer and the hover fill.
ui::Div hovered(ui::Div row) {
    return std::move(row).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& s) {
        s.background = std::optional<ui::Color>(colour::BORDER);
    });
}

// A row of the card: its round mark and its content, the border and fill of its look.
ui::Div row(ui::ElementId id, RowLook look, bool dashed, ui::AnyElement content) {
    // Gold marks the row that is chosen or suggested; the other two looks get a dim ring.
    bool gold = look == RowLook::Suggested || look == RowLook::Chosen;
    auto mark = ui::div()
                    .size(ui::px(12))
                    .rounded(6)
                    .flex_shrink_0()
                    .margin_top(ui::px(2))
                    .flex_row()
                    .items_center()
                    .justify_center()
                    .border(1)
                    .border_color(gold ? GOLD : colour::DIM);
    if (look == RowLook::Other) std::move(mark).border_dashed();
    if (look == RowLook::Chosen || look == RowLook::Suggested) {
        // The radius is half the size, so the dot is a circle in the 12px ring: 7px across when
        // chosen, 5px when only suggested.
        float dot = look == RowLook::Chosen ? 7 : 5;
        std::move(mark).child(ui::div().size(ui::px(dot)).rounded(dot / 2).bg(GOLD));
    }
    // The negative left margin cancels the 7px padding, so the content stays in line with the rest
    // of the card while the fill and border reach out past it. The border is clear rather than
    // absent, so a row keeps its size when a look colours it.
    auto out = ui::div()
                   .id(std::move(id))
                   .flex_row()
                   .items_start()
                   .margin_left(ui::px(-7))
                   .padding_y(ui::px(5))
                   .padding_x(ui::px(7))
                   .gap(ui::rem(0.5))
                   .rounded(4)
                   .border(1)
                   .border_color(ui::Color::rgb(0).with_alpha(0))
                   .child(std::move(mark))
                   .child(ui::div().flex_1().min_width(ui::px(0)).child(std::move(content)));
    // These two replace the clear border set above. option_card passes dashed only for a suggested
    // row, so they do not meet on one row.
    if (dashed) std::move(out).border_dashed().border_color(GOLD.with_alpha(0.45f));
    if (look == RowLook::Chosen) std::move(out).border_color(GOLD).bg(GOLD.with_alpha(0.08f));
    return out;
}

ui::Div key_hint(std::string_view keys, std::string text) {
    return ui::div()
        .flex_row()
        .items_center()
        .gap(ui::rem(0.25))
        .child(widgets::kbd(keys))
        .child(ui::text(std::move(text)));
}

}  // namespace

// The choice is tested first and so wins over the pick, and an empty optional equals no number.
// With pick 2 and nothing chosen, option 2 is Suggested; once 3 is chosen, 3 is Chosen and 2 is
// Plain. An open own-words box also turns the suggestion off, leaving 2 Plain. Other is never
// returned, as option_card gives that look to its last row itself.
RowLook look_of(const OptionCard& card, std::uint64_t n) {
    if (card.chosen == n) return RowLook::Chosen;
    bool undecided = !card.chosen && !card.own_words;
    if (undecided && card.pick == n) return RowLook::Suggested;
    return RowLook::Plain;
}

ui::AnyElement option_card(const OptionCard& card, ChooseOption choose, ChooseOther other, BoardContext& cx) {
    const bool writing = card.own_words.has_value();
    // Opening the own-words box makes the option rows unpressable, though they stay visible.
    const bool live = card.interactive && !writing;
    auto list = ui::div().flex_col().gap(ui::px(3));
    for (std::size_t i = 0; i < card.options.size(); ++i) {
        // pick, chosen and the choose callback all count from 1, so index 0 is option 1.
        const auto n = static_cast<std::uint64_t>(i + 1);
        const auto& option = card.options[i];
        auto first = ui::div().flex_row().flex_wrap().items_center().gap_x(ui::px(6)).child(
            ui::div().text_size(13).font_weight(500).child(
                markdown::inline_text(option.label, face(ui::SANS_FAMILY, 500, colour::BODY))));
        // This tag depends on the pick alone, so it stays on the option after another one is
        // chosen, unlike the dashed look.
        if (card.pick == n) {
            std::move(first).child(ui::div()
                                       .flex_row()
                                       .flex_shrink_0()
                                       .items_center()
                                       .gap(ui::px(3))
                                       .text_size(11)
                                       .text_color(colour::ACCENT)
                                       .child(icons::icon("icons/agent.svg", colour::ACCENT, 10))
                                       .child(ui::text("agent's pick")));
        }
        auto content = ui::div().flex_col().child(std::move(first));
        if (!option.consequence.empty()) {
            std::move(content).child(ui::div().margin_top(ui::px(1)).text_size(11.5f).child(
                markdown::inline_text(option.consequence, face(ui::SANS_FAMILY, 400, colour::DIM))));
        }
        auto look = look_of(card, n);
        auto r = row(ui::ElementId(fmt::format("{}-option-{}", card.prefix, n)), look,
                     look == RowLook::Suggested, std::move(content));
        if (live) {
            // Each row's handler holds its own copies of choose and n, since it runs after this
            // loop and its locals are gone.
            r = pressed(hovered(std::move(r)), NodeRole::Choice, option.label, cx,
                        [choose, n](Board& b, ui::Window& w, BoardContext& cx) { choose(b, n, w, cx); });
        }
        std::move(list).child(std::move(r));
    }
    auto other_id = ui::ElementId(fmt::format("{}-other", card.prefix));
    // An open box is drawn whatever interactive and offer_other say; those two govern only the row
    // that would open it. Both branches use the same element id, and at most one of them is drawn.
    if (writing) {
        auto box = ui::div()
                       .flex_col()
                       .gap(ui::px(5))
                       .child(ui::div()
                                  .text_size(12.5f)
                                  .font_weight(500)
                                  .text_color(colour::BODY)
                                  .child(ui::text("Other")))
                       .child(ui::view(*card.own_words))
                       .child(ui::div()
                                  .flex_row()
                                  .flex_wrap()
                                  .items_center()
                                  .gap(ui::rem(0.5))
                                  .text_size(11)
                                  .text_color(colour::DIM)
                                  .child(key_hint("Ctrl Enter", card.hint))
                                  .child(key_hint("Esc", "cancel")));
        // The box takes the chosen look, as writing an answer stands in for picking an option.
        std::move(list).child(row(std::move(other_id), RowLook::Chosen, false, std::move(box)));
    } else if (card.interactive && card.offer_other) {
        auto r = row(std::move(other_id), RowLook::Other, false,
                     ui::div().text_size(12.5f).text_color(colour::DIM).child(ui::text("Other…")));
        std::move(list).child(
            pressed(hovered(std::move(r)), NodeRole::Choice, "Other…", cx,
                    [other](Board& b, ui::Window& w, BoardContext& cx) { other(b, w, cx); }));
    }
    return ui::div()
        .flex_col()
        .gap(ui::px(6))
        .padding_y(ui::px(2))
        .padding_left(ui::px(12))
        .border_left(2)
        .border_color(GOLD.with_alpha(0.6f))
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(ui::px(6))
                   .text_size(12)
                   .font_weight(600)
                   .text_color(GOLD)
                   .child(icons::icon("icons/decide.svg", GOLD, 12))
                   .child(ui::text("Decision")))
        .child(
            ui::div()
                .font_family(ui::FontFamily(ui::TEXT_SERIF_FAMILY))
                .font_weight(500)
                .text_size(16)
                .line_height(ui::px(22))
                .text_color(colour::TITLE)
                .child(markdown::inline_text(card.question, face(ui::TEXT_SERIF_FAMILY, 500, colour::TITLE))))
        .child(std::move(list));
}

std::string settled_label(std::string_view label) {
    while (!label.empty() && label.back() == '?') label.remove_suffix(1);
    return std::string(label);
}

ui::AnyElement settled_line(std::string_view label, std::string_view answer, bool revision) {
    const auto grey = ui::Color::rgb(0xa9a79f);
    std::string said(answer);
    // Added before the answer is parsed, so the suffix is drawn in the answer's face and not in
    // the label's grey.
    if (revision) said += " for a revision";
    std::string joined;
    std::vector<ui::TextRun> runs;
    auto add = [&](std::string_view text, const markdown::Face& f) {
        // The string is put together from the parsed spans and not from the source text, because
        // the runs come from the same spans and have to cover exactly that text.
        auto spans = markdown::inline_spans(text);
        for (const auto& span : spans) joined += span.text;
        auto more = markdown::runs(spans, f);
        runs.insert(runs.end(), more.begin(), more.end());
    };
    add(settled_label(label), face(ui::TEXT_SERIF_FAMILY, 400, grey));
    ui::TextRun colon;
    // The length of ": ", which is appended just below. The string and the runs must grow in the
    // same order: plain "Ship it?" and "Yes" give "Ship it: Yes", covered by 7, 2 and 3.
    colon.len = 2;
    colon.font = ui::Font{ui::FontFamily(ui::TEXT_SERIF_FAMILY), 400};
    colon.color = grey;
    joined += ": ";
    runs.push_back(colon);
    add(said, face(ui::TEXT_SERIF_FAMILY, 500, colour::BODY));
    return ui::div()
        .flex_row()
        .items_start()
        .padding_y(ui::px(7))
        .padding_x(ui::px(10))
        .gap(ui::rem(0.5))
        .child(ui::div().padding_top(ui::px(3)).child(
            revision ? icons::icon("icons/since.svg", colour::ACCENT, 12)
                     : icons::icon("icons/check.svg", colour::GREEN, 12)))
        .child(ui::div()
                   .flex_1()
                   .min_width(ui::px(0))
                   .font_family(ui::FontFamily(ui::TEXT_SERIF_FAMILY))
                   .text_size(15)
                   .line_height(ui::px(20))
                   .text_color(grey)
                   .child(ui::styled_text(std::move(joined), std::move(runs))));
}

}  // namespace tolvane_board::inspector::feedback
