/*
 * Turns a plan round's record into interface elements: a summary header, cause pills for one step,
 * and the struck entries that the new plan left out. `round_header` and `causes` only read their
 * arguments and return elements, while `dropped` appends to the caller's `notes` and `children`.
 * For each removed entry at the asked position, `dropped` gathers the comments sent on it, turns
 * them into numbers and cards, lets `place` decide where the cards go, and hands the rest to
 * `dropped_entry`. Removed entries are matched to comments by their index in `revision->removed`,
 * so that list's order must not change in between.
 */
#include "plan_chapter/rounds.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "plan_chapter/annotated.hpp"
#include "plan_chapter/pieces.hpp"
#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"

namespace tolvane_board::plan_chapter {

namespace jobs = tolvane::engine::jobs;

namespace {

constexpr ui::Color BLUE = ui::Color::rgb(0x74ade8);
constexpr ui::Color GREEN = ui::Color::rgb(0xa1c181);
constexpr ui::Color RED = ui::Color::rgb(0xd07277);
constexpr ui::Color AMBER = ui::Color::rgb(0xdec184);
constexpr ui::Color VIOLET = ui::Color::rgb(0xb477cf);
constexpr ui::Color MUTED = ui::Color::rgb(0x878a98);

ui::Div pill_frame(std::string id) {
    return ui::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(ui::px(6))
        .height(ui::px(24))
        .padding_x(ui::px(9))
        .rounded(12)
        .bg(ui::Color::rgb(0x2f343e))
        .text_size(12)
        .text_color(ui::Color::rgb(0xa9afbc));
}

// Only the sign and number take the colour; the noun stays in the frame's grey. The sign comes
// from the caller, so `n` is a plain count: "+" with 2 reads "+2 steps".
ui::AnyElement count_pill(std::string id, std::string_view sign, std::uint64_t n, ui::Color colour) {
    return pill_frame(std::move(id))
        .child(ui::div()
                   .flex_row()
                   .gap(ui::px(4))
                   .child(ui::div().text_color(colour).child(ui::text(fmt::format("{}{}", sign, n))))
                   .child(ui::text(n == 1 ? "step" : "steps")));
}

ui::AnyElement check_pill(std::string id, std::string text) {
    return pill_frame(std::move(id))
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(ui::px(6))
                   .child(icons::icon("icons/check.svg", GREEN, 12))
                   .child(ui::text(std::move(text))));
}

// One colour drives the border, the faint fill, the icon and the label, so a pill's state is set
// by that argument and `dashed` alone. The label is short, and the tooltip carries the full
// question or note. The pill doesn't shrink, which keeps the label whole in a tight row.
ui::AnyElement cause_pill(std::string id, std::string_view icon, std::string label, ui::Color colour,
                          bool dashed, std::string tip) {
    auto pill = ui::div()
                    .id(std::move(id))
                    .flex_row()
                    .flex_grow(0)
                    .flex_shrink_0()
                    .items_center()
                    .gap(ui::px(4))
                    .padding_x(ui::px(7))
                    .rounded(9999)
                    .border(1)
                    .border_color(colour.with_alpha(0.45f))
                    .bg(colour.with_alpha(0.08f))
                    .text_size(11)
                    .text_color(colour)
                    .child(icons::icon(icon, colour, 12))
                    .child(ui::text(std::move(label)))
                    .tooltip(widgets::tooltip(std::move(tip)));
    if (dashed) pill = std::move(pill).border_dashed();
    return pill;
}

ui::Div struck(std::string text, ui::Font font, float size, float line_height) {
    ui::TextRun run;
    // The run's length is in bytes and must cover the whole text, so it is read before `text` is
    // moved into the element below.
    run.len = text.size();
    run.font = font;
    run.color = MUTED;
    run.strikethrough = ui::TextDecoration{1, BLUE.with_alpha(0.7f), false};
    return ui::div()
        .text_size(size)
        .line_height(ui::px(line_height))
        .child(ui::styled_text(std::move(text), {run}));
}

ui::Font serif(int weight, bool italic = false) {
    return ui::Font{ui::FontFamily(ui::TEXT_SERIF_FAMILY), weight, italic};
}

}  // namespace

// Pills appear only for counts above zero, so a round that changed nothing countable shows just
// the line with its empty pill row.
ui::AnyElement round_header(const snapshot::RoundView& r) {
    auto line =
        ui::div()
            .id(std::string("round-header-line"))
            .flex_row()
            .items_center()
            .gap(ui::px(6))
            .text_size(12)
            .text_color(BLUE)
            .child(icons::icon("icons/since.svg", BLUE, 12))
            .child(ui::text(fmt::format("Revised after your {}", counted_as(r.sent_count, "comment"))));
    auto pills = ui::div().id(std::string("round-pills")).flex_row().flex_wrap().gap(ui::rem(0.5f));
    // The result of `child` is dropped here and below, so this relies on the call changing `pills`
    // itself; the moved-from look doesn't mean it is finished with.
    if (r.steps_added > 0) std::move(pills).child(count_pill("round-added", "+", r.steps_added, GREEN));
    if (r.steps_removed > 0)
        std::move(pills).child(count_pill("round-removed", "\u2212", r.steps_removed, RED));
    if (r.steps_revised > 0)
        std::move(pills).child(
            pill_frame("round-revised")
                .child(ui::text(fmt::format("{} revised", counted_as(r.steps_revised, "step")))));
    if (r.settled_count > 0) {
        // When every sent comment is settled the total is left out: 3 of 3 reads "3 comments
        // answered", while 2 of 3 reads "2 of 3 comments answered".
        auto text = r.settled_count == r.sent_count
                        ? fmt::format("{} answered", counted_as(r.settled_count, "comment"))
                        : fmt::format("{} of {} comments answered", r.settled_count, r.sent_count);
        std::move(pills).child(check_pill("round-answered", std::move(text)));
    }
    if (r.decisions_settled > 0)
        std::move(pills).child(check_pill(
            "round-settled", fmt::format("{} settled", counted_as(r.decisions_settled, "decision"))));
    return ui::div()
        .id(std::string("round-header"))
        .flex_col()
        .gap(ui::rem(0.5f))
        .child(std::move(line))
        .child(std::move(pills));
}

// Decision pills come first, in the order of `decisions`, then one for each earlier note that
// named the step. A decision or note that touches several steps gets a pill beside each of them.
// The result is empty when nothing shaped the step.
std::vector<ui::AnyElement> causes(std::span<const feedback_draft::DraftNote> drafts,
                                   std::span<const tolvane::models::Decision> decisions,
                                   const std::optional<snapshot::RoundView>& revision, std::uint64_t step) {
    std::vector<ui::AnyElement> out;
    for (std::size_t i = 0; i < decisions.size(); ++i) {
        const auto& d = decisions[i];
        if (std::ranges::find(d.shapes, step) == d.shapes.end()) continue;
        // Decisions are numbered from 1 by their place in the list, and a draft's `DecisionNote`
        // holds that same number. Reordering or filtering `decisions` before this call would
        // therefore label them wrongly and match the wrong drafts.
        std::uint64_t j = i + 1;
        bool batched = std::ranges::any_of(drafts, [&](const feedback_draft::DraftNote& n) {
            const auto* decision = n.note.get_if<jobs::DecisionNote>();
            return decision && decision->number == j;
        });
        auto id = fmt::format("step-{}-decision-{}", step, j);
        // The batch is tested before the choice, so a settled decision that the user is answering
        // again shows "in the batch" rather than its old state. With nothing queued, a missing
        // choice gives the dashed "open" pill, and a made one the plain "D2" form.
        if (batched)
            out.push_back(cause_pill(id, "icons/decide.svg", fmt::format("D{} · in the batch", j), BLUE,
                                     false, d.question));
        else if (!d.choice)
            out.push_back(
                cause_pill(id, "icons/decide.svg", fmt::format("D{} · open", j), AMBER, true, d.question));
        else
            out.push_back(
                cause_pill(id, "icons/decide.svg", fmt::format("D{}", j), VIOLET, false, d.question));
    }
    if (revision) {
        for (std::size_t k = 0; k < revision->step_notes.size(); ++k) {
            const auto& [text, steps] = revision->step_notes[k];
            if (std::ranges::find(steps, step) == steps.end()) continue;
            // The id uses the note's index in `step_notes`, not a count of pills made, so it stays
            // the same whichever other notes match this step.
            out.push_back(cause_pill(fmt::format("step-{}-note-{}", step, k), "icons/comment.svg",
                                     "your note", AMBER, false, text));
        }
    }
    return out;
}

// `hang` matters only for steps, which keep the number they had in the old plan; headings and
// paragraphs have none. The comment numbers follow the title or text, and `notes`, when given, go
// underneath in the same column.
ui::AnyElement dropped_entry(const snapshot::EntryView& entry,
                             const std::vector<std::pair<std::uint64_t, ui::Color>>& numbers,
                             std::optional<ui::AnyElement> notes, bool hang) {
    // `relative()` makes this row the reference for the number that `hanging` places absolutely in
    // the gutter.
    auto row = ui::div().relative().flex_row().items_start().gap(ui::rem(0.5f));
    const auto* step = std::get_if<snapshot::StepEntry>(&entry);
    if (hang && step) std::move(row).child(hanging(step->number));
    auto column = ui::div().flex_1().min_width(ui::px(0)).flex_col();
    if (const auto* h = std::get_if<snapshot::HeadingEntry>(&entry)) {
        std::move(column).child(ui::div()
                                    .flex_row()
                                    .items_start()
                                    .padding_top(ui::rem(0.5f))
                                    .child(struck(h->text, serif(400, true), 17, 27))
                                    .child(marked_words::numbers_after(numbers)));
    } else if (const auto* p = std::get_if<snapshot::ParagraphEntry>(&entry)) {
        std::move(column).child(ui::div()
                                    .flex_row()
                                    .items_start()
                                    .child(struck(p->text, serif(400), 17, 27))
                                    .child(marked_words::numbers_after(numbers)));
    } else {
        // Whatever is neither a heading nor a paragraph is treated as a step, and `step` is
        // dereferenced on that basis. A further kind of entry needs its own branch above.
        auto content = ui::div()
                           .flex_col()
                           .gap(ui::rem(0.25f))
                           .child(ui::div()
                                      .flex_row()
                                      .items_start()
                                      .child(struck(step->title, serif(500), 17, 27))
                                      .child(marked_words::numbers_after(numbers)));
        if (!step->description.empty())
            std::move(content).child(struck(step->description, serif(400), 15.5f, 24));
        std::move(column).child(std::move(content));
    }
    if (notes) std::move(column).child(std::move(*notes));
    return std::move(row).child(std::move(column));
}

// Handles one position per call, so the caller has to ask for each position where entries may have
// stood; an entry whose position is never asked for doesn't appear. Several entries dropped at the
// same position are appended in the order of `removed`. Without a revision nothing is added.
void dropped(const snapshot::TaskDetail& detail, const std::optional<snapshot::RoundView>& revision,
             std::size_t position, bool wide, std::vector<panel_blocks::slots::MarginNote>& notes,
             std::vector<std::pair<std::optional<notes::Spot>, ui::AnyElement>>& children,
             const PageActions& actions) {
    if (!revision) return;
    for (std::size_t k = 0; k < revision->removed.size(); ++k) {
        const auto& [at, entry] = revision->removed[k];
        if (at != position) continue;
        std::vector<std::pair<std::uint64_t, ui::Color>> numbers;
        Cards cards;
        for (const auto& c : revision->sent) {
            const auto* removed = std::get_if<snapshot::SentTarget::AtRemoved>(&c.target.value);
            // Keeps comments aimed at this very entry: for `k` = 1, only those whose `AtRemoved`
            // index is 1. Comments on other targets give a null pointer and are passed over.
            if (!removed || removed->index != k) continue;
            marked_words::Said s;
            // An unanswered comment leaves `reply` unset. For an answered one, `skipped` decides
            // whether the text counts as a reason for skipping or as an answer.
            if (c.answer)
                s.reply = marked_words::Reply{
                    c.skipped ? marked_words::Reply::Kind::Skipped : marked_words::Reply::Kind::Answered,
                    *c.answer};
            s.phrase = c.quote;
            s.note = c.text;
            s.number = c.number;
            s.edit = c.change;
            numbers.emplace_back(s.number, MUTED);
            cards.emplace_back(fmt::format("sent-{}", s.number), said_note(detail, s, actions));
        }
        auto anchor = notes::Spot::details(k);
        // The cards are moved away here. Whatever comes back is drawn inside the struck entry, and
        // the same anchor goes with the child, tying the two together.
        auto inline_notes = place(wide, notes, anchor, std::move(cards));
        children.emplace_back(anchor,
                              ui::div()
                                  .id(ui::ElementId("dropped-entry", k))
                                  .flex_col()
                                  .child(dropped_entry(entry, numbers, std::move(inline_notes), true)));
    }
}

}  // namespace tolvane_board::plan_chapter
