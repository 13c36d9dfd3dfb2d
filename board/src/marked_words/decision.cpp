#include "marked_words/decision.hpp"

#include <fmt/format.h>

#include "markdown/markdown.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::marked_words {

namespace {

constexpr ui::Color GOLD = ui::Color::rgb(0xdec184);
constexpr ui::Color LABEL_WHITE = ui::Color::rgb(0xdce0e5);
constexpr ui::Color QUESTION_IVORY = ui::Color::rgb(0xdcdad3);
constexpr ui::Color MUTED_GREY = ui::Color::rgb(0x878a98);
constexpr ui::Color PICK_BLUE = ui::Color::rgb(0x74ade8);
constexpr ui::Color SETTLED_GREEN = ui::Color::rgb(0xa1c181);
constexpr ui::Color SETTLED_GREY = ui::Color::rgb(0xa9a79f);
constexpr ui::Color HOVER = ui::Color::rgb(0x363c46);

ui::Div hoverable(ui::Div row) {
    return std::move(row).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& s) {
        s.background = std::optional<ui::Color>(HOVER);
    });
}

ui::Div pressed(ui::Div row, std::string label, ui::Handler<void(ui::Window&)> act) {
    return semantics::on_press(std::move(row), semantics::NodeRole::Choice, std::move(label),
                               [act = std::move(act)](const ui::ClickEvent&, ui::Window& w) { act(w); });
}

ui::Div hint_group(std::string keys, std::string text) {
    return ui::div()
        .flex_row()
        .items_center()
        .gap(ui::rem(0.25f))
        .child(widgets::kbd(keys))
        .child(ui::text(std::move(text)));
}

}  // namespace

markdown::Face face(std::string_view family, int weight, ui::Color colour) {
    return markdown::Face{ui::Font{ui::FontFamily(family), weight, false}, colour, 500};
}

RowLook look_of(const DecisionCard& card, std::uint64_t n) {
    if (card.chosen == n) return RowLook::Chosen;
    if (card.pick == n && card.undecided()) return RowLook::Suggested;
    return RowLook::Plain;
}

ui::Div row(ui::ElementId id, RowLook look, bool dashed, ui::AnyElement content) {
    auto r = ui::div()
                 .id(std::move(id))
                 .flex_row()
                 .items_start()
                 .margin_left(ui::px(-7))
                 .padding_y(ui::px(5))
                 .padding_x(ui::px(7))
                 .gap(ui::rem(0.5f))
                 .rounded(4)
                 .border(1)
                 .border_color(ui::Color::rgba(0x00000000));
    if (dashed) r = std::move(r).border_dashed().border_color(GOLD.with_alpha(0.45f));
    if (look == RowLook::Chosen) r = std::move(r).border_color(GOLD).bg(GOLD.with_alpha(0.08f));
    bool gold = look == RowLook::Suggested || look == RowLook::Chosen;
    auto mark = ui::div()
                    .size(ui::px(12))
                    .rounded(9999)
                    .flex_grow(0)
                    .flex_shrink_0()
                    .margin_top(ui::px(2))
                    .flex_row()
                    .items_center()
                    .justify_center()
                    .border(1)
                    .border_color(gold ? GOLD : MUTED_GREY);
    if (look == RowLook::Other) mark = std::move(mark).border_dashed();
    if (look == RowLook::Chosen || look == RowLook::Suggested) {
        float dot = look == RowLook::Chosen ? 7 : 5;
        mark =
            std::move(mark).child(ui::div().id(std::string("dot")).size(ui::px(dot)).rounded(9999).bg(GOLD));
    }
    return std::move(r)
        .child(std::move(mark))
        .child(ui::div().flex_1().min_width(ui::px(0)).child(std::move(content)));
}

ui::AnyElement card(const DecisionCard& c, Choose choose, Other other) {
    bool rows_interactive = c.interactive && !c.writing();
    auto header = ui::div()
                      .flex_row()
                      .items_center()
                      .gap(ui::px(6))
                      .text_size(12)
                      .font_weight(600)
                      .text_color(GOLD)
                      .child(icons::icon("icons/decide.svg", GOLD, 12))
                      .child(ui::text("Decision"));
    auto question =
        ui::div()
            .font_family(ui::FontFamily(ui::TEXT_SERIF_FAMILY))
            .font_weight(500)
            .text_size(16)
            .line_height(ui::px(22))
            .text_color(QUESTION_IVORY)
            .child(markdown::inline_text(c.question, face(ui::TEXT_SERIF_FAMILY, 500, QUESTION_IVORY)));
    auto list = ui::div().flex_col().gap(ui::px(3));
    for (std::size_t i = 0; i < c.options.size(); ++i) {
        std::uint64_t n = i + 1;
        const auto& option = c.options[i];
        auto first = ui::div().flex_row().flex_wrap().items_center().gap_x(ui::px(6)).child(
            ui::div()
                .text_size(13)
                .font_weight(500)
                .text_color(LABEL_WHITE)
                .child(markdown::inline_text(option.label, face(ui::SANS_FAMILY, 500, LABEL_WHITE))));
        if (c.pick == n)
            std::move(first).child(ui::div()
                                       .id(std::string("agents-pick"))
                                       .flex_row()
                                       .flex_grow(0)
                                       .flex_shrink_0()
                                       .items_center()
                                       .gap(ui::px(3))
                                       .text_size(11)
                                       .text_color(PICK_BLUE)
                                       .child(icons::icon("icons/agent.svg", PICK_BLUE, 10))
                                       .child(ui::text("agent's pick")));
        auto content = ui::div().flex_col().child(std::move(first));
        if (!option.consequence.empty())
            std::move(content).child(ui::div()
                                         .margin_top(ui::px(1))
                                         .text_size(11.5f)
                                         .text_color(MUTED_GREY)
                                         .child(markdown::inline_text(
                                             option.consequence, face(ui::SANS_FAMILY, 400, MUTED_GREY))));
        auto look = look_of(c, n);
        auto r = row(ui::ElementId(fmt::format("{}-option-{}", c.prefix, n)), look,
                     look == RowLook::Suggested, std::move(content));
        if (rows_interactive)
            r = pressed(hoverable(std::move(r)), option.label, [choose, n](ui::Window& w) { choose(n, w); });
        std::move(list).child(std::move(r));
    }
    if (c.writing()) {
        auto box = ui::div()
                       .flex_col()
                       .gap(ui::px(5))
                       .child(ui::div()
                                  .text_size(12.5f)
                                  .font_weight(500)
                                  .text_color(LABEL_WHITE)
                                  .child(ui::text("Other")))
                       .child(ui::view(*c.own_words))
                       .child(ui::div()
                                  .flex_row()
                                  .flex_wrap()
                                  .items_center()
                                  .gap(ui::rem(0.5f))
                                  .text_size(11)
                                  .text_color(MUTED_GREY)
                                  .child(hint_group("Ctrl Enter", c.hint))
                                  .child(hint_group("Esc", "cancel")));
        std::move(list).child(
            row(ui::ElementId(fmt::format("{}-other", c.prefix)), RowLook::Chosen, false, std::move(box)));
    } else if (c.interactive && c.offer_other) {
        auto r = row(ui::ElementId(fmt::format("{}-other", c.prefix)), RowLook::Other, false,
                     ui::div().text_size(12.5f).text_color(MUTED_GREY).child(ui::text("Other…")));
        std::move(list).child(pressed(hoverable(std::move(r)), "Other…", other));
    }
    return ui::div()
        .flex_col()
        .gap(ui::px(6))
        .padding_top(ui::px(2))
        .padding_bottom(ui::px(2))
        .padding_left(ui::px(12))
        .border_left(2)
        .border_color(GOLD.with_alpha(0.6f))
        .child(std::move(header))
        .child(std::move(question))
        .child(std::move(list));
}

std::string_view without_question_marks(std::string_view label) {
    while (!label.empty() && label.back() == '?') label.remove_suffix(1);
    return label;
}

ui::Div settled(std::string_view label, std::string_view answer, bool revision) {
    auto question_face = face(ui::TEXT_SERIF_FAMILY, 400, SETTLED_GREY);
    auto answer_face = face(ui::TEXT_SERIF_FAMILY, 500, LABEL_WHITE);
    auto first = markdown::inline_spans(without_question_marks(label));
    auto second = markdown::inline_spans(answer);
    std::string joined = markdown::plain(first) + ": ";
    auto runs = markdown::runs(first, question_face);
    ui::TextRun colon;
    colon.len = 2;
    colon.font = question_face.font;
    colon.color = question_face.colour;
    runs.push_back(colon);
    joined += markdown::plain(second);
    auto answer_runs = markdown::runs(second, answer_face);
    runs.insert(runs.end(), answer_runs.begin(), answer_runs.end());
    if (revision) {
        std::string tail = " for a revision";
        ui::TextRun t;
        t.len = tail.size();
        t.font = answer_face.font;
        t.color = answer_face.colour;
        runs.push_back(t);
        joined += tail;
    }
    return ui::div()
        .flex_row()
        .items_start()
        .padding_y(ui::px(7))
        .padding_x(ui::px(10))
        .gap(ui::rem(0.5f))
        .child(ui::div().padding_top(ui::px(3)).child(
            revision ? icons::icon("icons/since.svg", PICK_BLUE, 12)
                     : icons::icon("icons/check.svg", SETTLED_GREEN, 12)))
        .child(ui::div()
                   .flex_grow(1)
                   .min_width(ui::px(0))
                   .font_family(ui::FontFamily(ui::TEXT_SERIF_FAMILY))
                   .text_size(15)
                   .line_height(ui::px(20))
                   .text_color(SETTLED_GREY)
                   .child(ui::styled_text(std::move(joined), std::move(runs))));
}

}  // namespace tolvane_board::marked_words
