/*
 * Turns sent comments and draft notes into one list of marks, each a spot paired with what was
 * said there, and draws them as cards. `page_marks` builds the list once for a page; `marks_at`
 * and `notes_on` then filter it by spot, keeping its order, so numbering and order are settled in
 * one place. `place` sends the cards to the margin or into a column under the text, and `block`
 * wraps the text around that column. Whether a mark's `draft` index is set is what tells a draft
 * from a sent comment throughout: it decides colour, card id and the remove button.
 */
#include "plan_chapter/annotated.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "notes/note_target.hpp"
#include "plan_chapter/pieces.hpp"
#include "widgets/semantics.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::plan_chapter {

namespace jobs = tolvane::engine::jobs;
using marked_words::DRAFT_GOLD;
using marked_words::Reply;
using marked_words::SENT_GREY;

namespace {

// `draft` stays unset, which marks the result as sent. The skipped flag counts just when there is
// an answer; without one there is no reply to show.
Said sent_said(const snapshot::SentComment& c) {
    Said s;
    if (c.answer) s.reply = Reply{c.skipped ? Reply::Kind::Skipped : Reply::Kind::Answered, *c.answer};
    s.phrase = c.quote;
    s.note = c.text;
    s.number = c.number;
    s.edit = c.change;
    return s;
}

// False when the spot has no text. An empty phrase is found in any text, so it holds wherever the
// spot has one.
bool holds(const snapshot::TaskDetail& detail, const Spot& spot, std::string_view phrase) {
    auto text = detail.spot_text(spot);
    return text && text->find(phrase) != std::string::npos;
}

}  // namespace

Marks page_marks(std::span<const feedback_draft::DraftNote> drafts, const snapshot::TaskDetail& detail,
                 const std::optional<snapshot::RoundView>& revision) {
    Marks marks;
    std::uint64_t sent = 0;
    // `sent` becomes the larger of the comment count and the highest number. Three comments
    // numbered 1, 2 and 4 give max(3, 4) = 4, so the first draft shown gets 5 and can't repeat a
    // sent number. Without a revision the drafts start at 1.
    if (revision) {
        // Drafts number on after every sent comment; a number the round skipped still counts.
        sent = revision->sent.size();
        for (const auto& c : revision->sent) sent = std::max(sent, c.number);
        for (const auto& c : revision->sent) {
            std::optional<Spot> spot;
            if (const auto* p = std::get_if<snapshot::SentTarget::AtPlace>(&c.target.value)) {
                spot = Spot::of(p->place);
            } else if (const auto* e = std::get_if<snapshot::SentTarget::AtEntry>(&c.target.value)) {
                spot = Spot::entry(e->position);
                // The comment moves to the entry's details just when its quote is missing from the
                // entry's own text and present in the details. If neither text holds it, it stays
                // at the entry.
                if (!holds(detail, *spot, c.quote) && holds(detail, Spot::details(e->position), c.quote))
                    spot = Spot::details(e->position);
            }
            // A comment on an entry the new plan dropped stands with the dropped entry instead.
            if (spot) marks.emplace_back(*spot, sent_said(c));
        }
    }
    // Counts the drafts that get a mark, not those looked at, so a draft left out makes no gap in
    // the numbers.
    std::uint64_t taken = 0;
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        const auto& note = drafts[i].note;
        std::optional<notes::NoteTarget> target;
        // These point into `drafts` to avoid copying until the note is known to have a spot. Each
        // branch below sets them together with `target`, so past the `!target` check none of them
        // is null.
        const std::string* quote = nullptr;
        const std::string* text = nullptr;
        const std::optional<tolvane::models::TextChange>* edit = nullptr;
        if (const auto* p = note.get_if<jobs::PlanNote>()) {
            target = notes::NoteTarget{notes::PlanTarget{p->entry, p->step, p->quote}};
            quote = &p->quote, text = &p->text, edit = &p->change;
        } else if (const auto* t = note.get_if<jobs::TextNote>()) {
            target = notes::NoteTarget{notes::TextTarget{t->place, t->quote}};
            quote = &t->quote, text = &t->text, edit = &t->change;
        }
        if (!target) continue;
        auto spot = detail.note_spot(*target);
        if (!spot) continue;
        Said s;
        // The index in `drafts`, not the number shown. With `sent` at 4, draft 0 left out and
        // draft 1 placed, the mark has number 5 and index 1. Removal and the card id use the
        // index.
        s.draft = i;
        s.phrase = *quote;
        s.note = *text;
        s.edit = *edit;
        s.number = sent + ++taken;
        marks.emplace_back(*spot, std::move(s));
    }
    return marks;
}

std::optional<Spot> composer_spot(const snapshot::TaskDetail& detail, const notes::NoteTarget& target) {
    if (std::holds_alternative<notes::PlanTarget>(target.value) ||
        std::holds_alternative<notes::TextTarget>(target.value))
        return detail.note_spot(target);
    // Targets on checks and files have no spot among the task's texts, so the composer isn't shown
    // among the notes here.
    return std::nullopt;
}

std::vector<Said> marks_at(const Marks& marks, std::span<const Spot> spots) {
    std::vector<Said> out;
    for (const auto& [spot, said] : marks)
        if (std::ranges::find(spots, spot) != spots.end()) out.push_back(said);
    return out;
}

// Without a number, as in the composer, the row starts at "You". The number and "You" keep their
// width, while the zero minimum width lets the last text shrink below its content and be
// truncated.
ui::Div note_head(std::optional<std::uint64_t> number, ui::Color colour, std::string about) {
    auto row = ui::div().flex_row().items_start().gap(ui::px(6)).text_size(12).line_height(ui::px(18));
    if (number)
        std::move(row).child(
            ui::div().font_weight(600).text_size(11).text_color(colour).flex_grow(0).flex_shrink_0().child(
                ui::text(std::to_string(*number))));
    return std::move(row)
        .child(
            ui::div().font_weight(600).text_color(colour).flex_grow(0).flex_shrink_0().child(ui::text("You")))
        .child(ui::div().min_width(ui::px(0)).truncate().whitespace_nowrap().text_color(SENT_GREY).child(
            ui::text(std::move(about))));
}

ui::AnyElement said_note(const snapshot::TaskDetail& detail, const Said& said, const PageActions& actions) {
    auto colour = said.draft ? DRAFT_GOLD : SENT_GREY;
    // The hover group is named after the number shown, so two cards with the same number would
    // share it and reveal their remove buttons together. `page_marks` keeps draft numbers distinct
    // from sent ones.
    auto group = fmt::format("said-{}", said.number);
    auto card = ui::div().relative().flex_col().gap(ui::px(3)).group(group).child(
        note_head(said.number, colour, about(said.edit, said.phrase)));
    if (!said.note.empty())
        std::move(card).child(ui::div()
                                  .text_size(13)
                                  .line_height(ui::px(19))
                                  .text_color(ui::Color::rgb(said.draft ? 0xdce0e5 : 0xa9afbc))
                                  .child(ui::text(widgets::breakable(said.note))));
    if (said.reply) {
        auto text = said.reply->kind == Reply::Kind::Skipped ? fmt::format("Skipped: {}", said.reply->text)
                                                             : said.reply->text;
        std::move(card).child(answer_block(text).margin_top(ui::px(5)));
    }
    if (said.draft) {
        auto button = widgets::ghost_button(ui::ElementId("remove-note", *said.draft), "×", true)
                          .tooltip(widgets::tooltip("Take the mark out"));
        // The press comes after this call, when the references to `detail` and `said` may no
        // longer be valid, so the handler holds its own copies of the task id, the index and the
        // callback. The index is the one at the time of drawing.
        button = semantics::on_press(std::move(button), semantics::NodeRole::Button, "Take the mark out",
                                     [task = detail.id, index = *said.draft, remove = actions.remove_note](
                                         const ui::ClickEvent&, ui::Window&) { remove(task, index); });
        // Placed absolutely, the button takes no room in the card's column, so revealing it on
        // hover doesn't shift the text.
        std::move(card).child(ui::div()
                                  .absolute()
                                  .top(ui::px(-4))
                                  .right(ui::px(0))
                                  .opacity(0)
                                  .group_hover(group, [](ui::StyleRefinement& s) { s.opacity = 1.0f; })
                                  .child(std::move(button)));
    }
    return card;
}

// Drafts and sent comments count from different bases, the list index and the comment number, so
// the prefix keeps "comment-2" apart from "sent-2".
std::string card_id(const Said& said) {
    return said.draft ? fmt::format("comment-{}", *said.draft) : fmt::format("sent-{}", said.number);
}

Cards notes_on(const PageShown& page, const snapshot::TaskDetail& detail, const Marks& marks,
               std::span<const Spot> spots, const PageActions& actions) {
    Cards cards;
    for (const auto& [spot, said] : marks) {
        if (std::ranges::find(spots, spot) == spots.end()) continue;
        cards.emplace_back(card_id(said), said_note(detail, said, actions));
    }
    // The composer comes after the notes of these spots. It is added just when its target resolves
    // to one of them, so a composer writing about another text leaves this list unchanged.
    if (const auto* composer = page.composer_on(detail.id)) {
        auto at = composer_spot(detail, composer->target);
        if (at && std::ranges::find(spots, *at) != spots.end())
            cards.emplace_back("composer", comment_composer(*composer, actions));
    }
    return cards;
}

// The quoted words come from whichever kind of target the composer holds: the quote of a plan or
// text target, a check's name or a file's path. For another kind they stay empty.
ui::AnyElement comment_composer(const notes::NoteComposer& composer, const PageActions& actions) {
    std::string words;
    if (const auto* plan = std::get_if<notes::PlanTarget>(&composer.target.value))
        words = plan->quote;
    else if (const auto* text = std::get_if<notes::TextTarget>(&composer.target.value))
        words = text->quote;
    else if (const auto* check = std::get_if<notes::CheckTarget>(&composer.target.value))
        words = check->name;
    else if (const auto* file = std::get_if<notes::FileTarget>(&composer.target.value))
        words = file->path;
    auto said = about(std::nullopt, words);
    // Dropping two characters removes "on" but keeps the space after it, so "on “x”" becomes
    // "rewriting “x”". A caption with another beginning is left as it is.
    if (composer.rewrite && said.starts_with("on ")) said = "rewriting" + said.substr(2);

    auto add = semantics::on_press(widgets::primary_button("add-note", "Add", true),
                                   semantics::NodeRole::Button, "Add the comment",
                                   [add = actions.add_note](const ui::ClickEvent&, ui::Window&) { add(); });
    auto cancel =
        semantics::on_press(widgets::control("cancel-note", "Cancel")
                                .text_color(ui::Color::rgb(0xa9afbc))
                                .hover([](ui::StyleRefinement& s) {
                                    s.background = std::optional<ui::Color>(ui::Color::rgb(0x363c46));
                                    s.text.color = std::optional<ui::Color>(ui::Color::rgb(0xdce0e5));
                                }),
                            semantics::NodeRole::Button, "Cancel",
                            [cancel = actions.cancel_note](const ui::ClickEvent&, ui::Window&) { cancel(); });
    auto keys = ui::div()
                    .flex_row()
                    .items_center()
                    .gap(ui::rem(0.25f))
                    .text_size(11)
                    .text_color(SENT_GREY)
                    .child(widgets::kbd("Ctrl Enter"));
    return ui::div()
        .id("comment-composer")
        .on_bounds([placed = actions.composer_placed](ui::Bounds bounds, ui::Window&) {
            // The callback is optional, hence the test before it is called with the card's bounds.
            if (placed) placed(bounds);
        })
        .flex_col()
        .padding(ui::px(10))
        .gap(ui::px(6))
        .rounded(6)
        .bg(ui::Color::rgb(0x2f343e))
        .border(1)
        .border_color(DRAFT_GOLD.with_alpha(0.4f))
        .child(note_head(std::nullopt, DRAFT_GOLD, std::move(said)))
        .child(ui::view(composer.input))
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(ui::rem(0.5f))
                   .child(std::move(add))
                   .child(std::move(cancel))
                   .child(ui::div().flex_1())
                   .child(std::move(keys)));
}

// Takes the cards by value and moves their ids and elements out. In the wide layout they are
// appended to `notes`, behind those already there, and share one key; without an anchor the key
// stays empty and they go to free space.
std::optional<ui::AnyElement> place(bool wide, std::vector<panel_blocks::slots::MarginNote>& notes,
                                    const std::optional<Spot>& anchor, Cards cards) {
    if (wide) {
        std::optional<std::string> key;
        if (anchor) key = notes::spot_key(*anchor);
        for (auto& [id, element] : cards) notes.push_back({std::move(id), key, std::move(element)});
        return std::nullopt;
    }
    // An empty column would still add its top padding under the text, so no cards means no
    // element.
    if (cards.empty()) return std::nullopt;
    auto column = ui::div().flex_col().gap(ui::rem(0.5f)).padding_top(ui::rem(0.5f));
    for (auto& [id, element] : cards) std::move(column).child(ui::div().id(id).child(std::move(element)));
    return ui::AnyElement(std::move(column));
}

ui::AnyElement block(std::string group, ui::AnyElement content, std::optional<ui::AnyElement> inline_notes,
                     bool commentable, const Spot& spot, bool wide, bool busy,
                     const marked_words::Actions& actions) {
    // The negative right margin and the equal padding cancel out: the content keeps its width
    // while the block reaches 40 px (wide) or 8 px (narrow) further right. That strip belongs to
    // the hover group too, so the pointer can cross it without leaving the block.
    float r = wide ? 40 : 8;
    auto b = ui::div().relative().group(group).margin_right(ui::px(-r)).padding_right(ui::px(r));
    // Children are added in a fixed order: hover rule, content, inline notes, comment control. The
    // rule and the control get the block's own group name, which ties them to hovering this block.
    // A text that can't be commented on gets neither, but still shows its notes.
    if (commentable) std::move(b).child(marked_words::hover_rule(group));
    std::move(b).child(std::move(content));
    if (inline_notes) std::move(b).child(std::move(*inline_notes));
    if (commentable) std::move(b).child(marked_words::comment_here(spot, group, wide, busy, actions));
    return b;
}

ui::AnyElement measured(ui::AnyElement content, const Spot& anchor, bool wide, const PageShown& page) {
    // The narrow layout has its notes inline, so no position is recorded in the page's margin
    // layout and the content passes through unchanged.
    if (!wide) return content;
    return marked_words::measured(anchor, std::move(content), page.margin_layout);
}

}  // namespace tolvane_board::plan_chapter
