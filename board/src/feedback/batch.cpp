/*
 * Builds the card of a task's unsent notes and verdicts, and the section of batches already given
 * in a stage. draft_feedback asks send_label whether there is anything to send, falls back to the
 * merge button or a closing line, then draws the notes listed_notes picks and the verdicts. A
 * note's words come from batch_row where it has some, else from the general description. Nothing
 * is kept between calls: state comes in through `detail` and BatchShown, and presses go out
 * through BatchActions.
 */
#include "feedback/batch.hpp"

#include <fmt/format.h>

#include "feedback/pieces.hpp"
#include "markdown/render.hpp"
#include "marked_words/feedback.hpp"
#include "notes/note_target.hpp"
#include "plan_chapter/entries.hpp"
#include "screenshot_view/screenshot_view.hpp"
#include "snapshot/filter.hpp"
#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel::feedback {

using namespace panel_blocks;
using semantics::NodeRole;
using snapshot::TaskDetail;
using tolvane::models::TaskStage;
namespace jobs = tolvane::engine::jobs;

namespace {

// The stages in which notes can still be sent. draft_feedback asks it for the button's look, its
// tooltip and whether it takes a press, so the three agree.
bool still_open(const TaskDetail& detail) {
    return detail.stage == TaskStage::Backlog || detail.stage == TaskStage::Planning ||
           detail.stage == TaskStage::Building;
}

// Why the notes kept for a task that has gone on to merge, or ended, can't be sent.
std::string closed_tooltip(TaskStage stage) {
    return fmt::format("Notes can't be sent to a task that is {}",
                       snapshot::lower(tolvane::models::name(stage)));
}

// The picture of a listed note: a presented screenshot's frame, the note's own cut picture, or none.
// The element doing `act` when pressed.
ui::Div press(ui::Div element, NodeRole role, semantics::Label label, ui::Handler<void()> act) {
    // Fits an action without arguments to on_press by dropping the event and window. `act` is
    // moved into the handler because the press comes after this call has returned.
    return semantics::on_press(std::move(element), role, std::move(label),
                               [act = std::move(act)](const ui::ClickEvent&, ui::Window&) { act(); });
}

std::optional<ui::AnyElement> picture_of(const BatchShown& shown, const feedback_draft::DraftNote& draft,
                                         std::size_t index) {
    // `presented_frame` must be set once a presented note is in the draft: calling an empty
    // std::function throws.
    if (const auto* presented = draft.note.get_if<jobs::PresentedNote>())
        return shown.presented_frame(presented->screenshot, index);
    if (draft.thumbnail) return screenshot_view::note_thumbnail(ui::img(*draft.thumbnail));
    return std::nullopt;
}

ui::AnyElement note_row(const TaskDetail& detail, const feedback_draft::DraftNote& draft, std::size_t index,
                        const BatchShown& shown, const BatchActions& actions) {
    auto row = ui::div().flex_row().items_start().gap(ui::rem(0.5));
    if (auto picture = picture_of(shown, draft, index)) std::move(row).child(std::move(*picture));
    // Notes without a batch row, among them decision notes the plan doesn't match, fall back to
    // the general description, so a note is shown either way.
    if (auto batch = batch_row(detail, draft)) {
        std::optional<ui::AnyElement> notice;
        if (batch->not_the_pick)
            notice =
                ui::div().text_size(11).text_color(colour::AMBER).child(ui::text(std::string(NOT_THE_PICK)));
        std::move(row).child(marked_words::note_body(batch->title, batch->body, std::move(notice)));
    } else {
        std::move(row).child(marked_words::note_body(notes::describe(draft.note), text_of(draft.note)));
    }
    auto remove = widgets::ghost_button(ui::ElementId("remove-note", index), "×", true)
                      .tooltip(widgets::tooltip("Remove the note from the draft"));
    // The handler copies the action and the index, as it runs after this call's references are
    // gone. The index is the note's place in the whole draft, not its row: with drafts 0 and 1
    // unlisted, the first row removes draft 2.
    return std::move(row).child(press(std::move(remove), NodeRole::Button, "Remove the note",
                                      [remove = actions.remove_note, index] { remove(index); }));
}

// One thing marked as looking right or as skipped. `index` only tells the buttons apart; taking
// back goes by task and thing.
ui::AnyElement verdict_row(const TaskDetail& detail, const walk::Thing& thing, bool looks_right, bool covered,
                           std::size_t index, const BatchActions& actions) {
    auto row = ui::div()
                   .flex_row()
                   .items_center()
                   .gap(ui::rem(0.5))
                   .text_size(12)
                   .child(looks_right ? icons::icon("icons/check.svg", colour::GREEN, 12)
                                      : icons::icon("icons/chevron-right.svg", colour::DIM, 12))
                   .child(ui::div()
                              .flex_1()
                              .min_width(ui::px(0))
                              .truncate()
                              .text_color(colour::BODY)
                              .child(ui::text(walk::name(detail, thing))));
    if (covered) {
        std::move(row).child(ui::div()
                                 .flex_row()
                                 .items_center()
                                 .gap(ui::rem(0.25))
                                 .text_color(colour::AMBER)
                                 .child(icons::icon("icons/comment.svg", colour::AMBER, 12))
                                 .child(ui::text("a note touches its file")));
    }
    if (!looks_right)
        std::move(row).child(ui::div().text_color(colour::DIM).child(ui::text("stays with you")));
    auto take = widgets::ghost_button(ui::ElementId("take-back", index), "×", true)
                    .tooltip(widgets::tooltip("Take it back"));
    // The task id and the thing are copied into the handler, so a press acts on the task that was
    // drawn, even if another is selected by then.
    return std::move(row).child(
        press(std::move(take), NodeRole::Button, "Take it back",
              [take = actions.take_back, task = detail.id, thing] { take(task, thing); }));
}

}  // namespace

std::optional<BatchRow> batch_row(const TaskDetail& detail, const feedback_draft::DraftNote& draft) {
    if (const auto* redraw = draft.note.get_if<jobs::RedrawNote>())
        return BatchRow{fmt::format("Design {} · {}", redraw->design, redraw->title),
                        std::string(REDRAW_BODY)};
    const auto* note = draft.note.get_if<jobs::DecisionNote>();
    // Decision numbers count from 1: D3 reads decisions[2]. With three decisions, 0 and 4 give
    // none; the test must come before the subtraction below, which would otherwise index outside
    // the list.
    if (!note || !detail.plan || note->number < 1 || note->number > detail.plan->decisions.size())
        return std::nullopt;
    const auto& decision = detail.plan->decisions[note->number - 1];
    BatchRow row{fmt::format("D{} · {}", note->number, decision.question), {}};
    if (const auto* option = std::get_if<tolvane::models::ChoiceOption>(&note->choice)) {
        // Options count from 1 too. A number the decision doesn't have gives up the whole row,
        // title included, and the caller uses the general description.
        if (option->number < 1 || option->number > decision.options.size()) return std::nullopt;
        row.body = decision.options[option->number - 1].label;
        // With pick 2, a note choosing option 1 carries the notice and one choosing option 2
        // doesn't.
        row.not_the_pick = decision.pick != option->number;
    } else {
        row.body = std::get<tolvane::models::ChoiceOther>(note->choice).text;
        // An answer in the user's own words is none of the options, so it carries the notice
        // whatever the pick.
        row.not_the_pick = true;
    }
    return row;
}

std::string count_label(std::size_t count) {
    if (count == 0) return "nothing noted";
    if (count == 1) return "1 note";
    return fmt::format("{} notes", count);
}

// Returns positions in draft order instead of notes, since removing one needs its place in the
// whole draft. Of five drafts with a check note at 0 and a file note at 3, it gives 1, 2 and 4 if
// none of these is found in its text.
std::vector<std::size_t> listed_notes(const TaskDetail& detail,
                                      std::span<const feedback_draft::DraftNote> drafts) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        const auto& note = drafts[i].note;
        if (note.get_if<jobs::CheckNote>() || note.get_if<jobs::FileNote>()) continue;
        // A text note is left out only while its spot is found. Once the spot is gone, the note
        // joins this list and can still be read and removed.
        if (auto target = text_target_of(note); target && detail.note_spot(*target)) continue;
        out.push_back(i);
    }
    return out;
}

std::optional<std::string> send_label(bool box_open, std::size_t count, std::size_t skipped, bool armed) {
    // Skipped things come first, whatever else is there: 2 notes and 3 skipped give "Send · 3
    // skipped", then "Send anyway" once armed. Without skips, `armed` plays no part.
    if (skipped > 0) return armed ? std::string("Send anyway") : fmt::format("Send · {} skipped", skipped);
    if (box_open || count > 0) return "Send feedback";
    return std::nullopt;
}

// Tests skips before the box, as send_label does, so label and tooltip speak of the same case.
std::string send_tooltip(bool box_open, std::size_t skipped) {
    if (skipped > 0) return "What you skipped stays with you; press again to send the rest";
    if (box_open) return "Send the notes with what's in the feedback box";
    return "Send the notes to the agent as one batch";
}

std::optional<ui::AnyElement> draft_feedback(const TaskDetail& detail, bool busy, const BatchShown& shown,
                                             const BatchActions& actions) {
    const auto& drafts = shown.drafts;
    const auto& looks_right = shown.looks_right;
    const auto& skipped = shown.skipped;
    // An open feedback box alone doesn't bring up the card; it only affects the button once a note
    // or verdict is there.
    if (drafts.empty() && looks_right.empty() && skipped.empty()) return std::nullopt;
    const auto& covered = shown.covered;
    const bool folded = shown.folded;
    const bool open_box = shown.box_open;
    const bool armed = shown.armed;

    // The count covers the whole draft, so it can exceed the rows below, which leave out some
    // notes. Verdict counts are added only when not zero.
    auto header =
        widgets::control("draft-fold", "")
            .gap(ui::px(6))
            .padding_x(ui::rem(0.25))
            .margin_x(ui::px(-4))
            .rounded(3)
            .cursor(ui::Cursor::PointingHand)
            .hover([](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(colour::BORDER); })
            .text_color(colour::BODY)
            .child(
                icons::icon(folded ? "icons/chevron-right.svg" : "icons/chevron-down.svg", colour::MUTED, 12))
            .child(icons::icon("icons/comment.svg", colour::ACCENT, 12))
            .child(ui::text(fmt::format("Your comments · {}", count_label(drafts.size()))));
    if (!looks_right.empty())
        std::move(header)
            .child(icons::icon("icons/check.svg", colour::GREEN, 12))
            .child(ui::text(std::to_string(looks_right.size())));
    if (!skipped.empty())
        std::move(header)
            .child(icons::icon("icons/chevron-right.svg", colour::DIM, 12))
            .child(ui::text(std::to_string(skipped.size())));
    auto top = ui::div()
                   .flex_row()
                   .items_center()
                   .gap(ui::rem(0.5))
                   .child(press(std::move(header).tooltip(
                                    widgets::tooltip(folded ? "Show the notes" : "Fold the notes away")),
                                NodeRole::Disclosure, "Your comments", actions.fold))
                   .child(ui::div().flex_1());

    // No label means no notes, no skips and a closed box, so only things that look right brought
    // the card here. Only then is `merge_button` called, and it must hold a function.
    if (auto label = send_label(open_box, drafts.size(), skipped.size(), armed)) {
        auto button =
            widgets::primary_button("send-draft", *label, !busy && still_open(detail))
                .tooltip(widgets::tooltip(still_open(detail) ? send_tooltip(open_box, skipped.size())
                                                             : closed_tooltip(detail.stage)));
        // A task gone on to merge, or ended, takes no notes: its button shows why and takes no press.
        if (!still_open(detail)) {
            std::move(top).child(std::move(button));
        } else {
            // `skipping` is fixed when the button is built. Pressing changes nothing here: the
            // armed state is read from `shown` the next time the card is built.
            std::move(top).child(
                press(std::move(button), NodeRole::Button, *label,
                      [send = actions.send, skipping = !skipped.empty()] { send(skipping); }));
        }
    } else if (auto merge = shown.merge_button()) {
        std::move(top).child(std::move(*merge));
    } else {
        std::move(top).child(ui::div()
                                 .text_size(12)
                                 .text_color(colour::GREEN)
                                 .child(ui::text("Looks right; nothing to send")));
    }
    auto discard = widgets::control("discard-draft", "Discard")
                       .text_color(colour::MUTED)
                       .hover([](ui::StyleRefinement& s) {
                           s.background = std::optional<ui::Color>(colour::BORDER);
                           s.text.color = colour::BODY;
                       });
    // Offered in every stage, unlike send, so notes kept on a task that takes no more can still be
    // cleared.
    std::move(top).child(press(std::move(discard), NodeRole::Button, "Discard", actions.discard));

    auto card = ui::div().flex_col().gap(ui::rem(0.5)).child(std::move(top));
    // Folded, the card is its top row alone, so send and discard stay in reach.
    if (folded) return card;
    auto list =
        ui::div().id("draft-notes").flex_col().gap(ui::rem(0.5)).max_height(ui::px(250)).overflow_y_scroll();
    for (auto index : listed_notes(detail, drafts))
        std::move(list).child(note_row(detail, drafts[index], index, shown, actions));
    // One counter runs through both verdict lists, so no two "take-back" ids clash: two right and
    // one skipped get 0, 1 and 2.
    std::size_t running = 0;
    auto is_covered = [&](const walk::Thing& t) {
        return std::find(covered.begin(), covered.end(), t) != covered.end();
    };
    for (const auto& thing : looks_right)
        std::move(list).child(verdict_row(detail, thing, true, is_covered(thing), running++, actions));
    for (const auto& thing : skipped)
        std::move(list).child(verdict_row(detail, thing, false, is_covered(thing), running++, actions));
    return std::move(card).child(std::move(list));
}

// Shows the input the caller holds and makes none of its own. The two key hints are only words; no
// key is bound here.
ui::AnyElement feedback_editor(const board::editing::Input& input) {
    auto hint = [](std::string_view keys, const char* word) {
        return ui::div()
            .flex_row()
            .items_center()
            .gap(ui::rem(0.25))
            .child(widgets::kbd(keys))
            .child(ui::text(word));
    };
    return ui::div()
        .id("feedback-editor")
        .flex_col()
        .gap(ui::rem(0.25))
        .child(ui::view(input))
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(ui::rem(0.5))
                   .text_size(11)
                   .text_color(colour::DIM)
                   .child(hint("Ctrl Enter", "send"))
                   .child(hint("Esc", "cancel")));
}

std::optional<ui::AnyElement> feedback_rounds(
    const TaskDetail& detail, TaskStage stage,
    const std::function<std::optional<std::filesystem::path>(std::string_view name)>& picture_path) {
    // Pointers into detail.feedback, not copies; they hold for this call, as nothing here changes
    // `detail`.
    std::vector<const snapshot::FeedbackView*> given;
    for (const auto& f : detail.feedback)
        if (f.stage == stage) given.push_back(&f);
    if (given.empty()) return std::nullopt;
    auto column = ui::div()
                      .id("feedback-rounds")
                      .flex_col()
                      .gap(ui::rem(0.75))
                      .child(kicker("icons/comment.svg", "Your feedback"));
    for (const auto* batch : given) {
        auto block = ui::div().flex_col().gap(ui::rem(0.25));
        for (const auto& item : batch->items) {
            std::optional<std::filesystem::path> picture;
            // The path is asked for only when the item names a picture; if none comes back, the
            // row is still drawn without one.
            if (item.picture) picture = picture_path(*item.picture);
            std::move(block).child(plan_chapter::item_row(item, picture));
        }
        std::move(block).child(ui::div()
                                   .text_size(11)
                                   .text_color(colour::DIM)
                                   .child(ui::text(fmt::format("{} · {}", batch->when, batch->state))));
        std::move(column).child(std::move(block));
    }
    return column;
}

}  // namespace tolvane_board::task_panel::feedback
