/*
 * Puts draft notes under a row that another view has drawn, and lets new ones be started from it.
 * noted_row places the row first in a column, asks notes_on_row which drafts match the row's
 * target, then adds either the open composer or a button that appears on hover. Nothing is kept
 * between calls: presses only call the handlers in Actions.
 */
#include "feedback/noted.hpp"

#include <fmt/format.h>

#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel::feedback {

using namespace panel_blocks;
using semantics::NodeRole;
using tolvane::models::TaskStage;
namespace jobs = tolvane::engine::jobs;

namespace {

// Decides only whether a new note may be started. Notes already drafted still show in other
// stages, with their remove buttons.
bool still_open(TaskStage stage) {
    return stage == TaskStage::Backlog || stage == TaskStage::Planning || stage == TaskStage::Building;
}

}  // namespace

std::vector<std::pair<std::size_t, std::string>> notes_on_row(
    std::span<const feedback_draft::DraftNote> drafts, const notes::NoteTarget& target) {
    // Each index is the position in the whole span, not among the matches, because remove_note is
    // called with it. Drafts on file a, check lint and file a again give 0 and 2 for a target on
    // file a.
    std::vector<std::pair<std::size_t, std::string>> out;
    const auto* check = std::get_if<notes::CheckTarget>(&target.value);
    const auto* file = std::get_if<notes::FileTarget>(&target.value);
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        const auto& note = drafts[i].note;
        // A draft matches only when its kind and its name or path both agree. For a target that is
        // neither a check nor a file both pointers are null, so the result stays empty.
        if (const auto* c = note.get_if<jobs::CheckNote>(); c && check && c->name == check->name)
            out.emplace_back(i, c->text);
        else if (const auto* f = note.get_if<jobs::FileNote>(); f && file && f->path == file->path)
            out.emplace_back(i, f->text);
    }
    return out;
}

ui::AnyElement noted_row(const snapshot::TaskDetail& detail, const std::string& key, ui::AnyElement row,
                         notes::NoteTarget target, const Shown& shown, const Actions& actions) {
    auto group = fmt::format("noted-{}", key);
    // The column is the positioning parent of the absolute comment button below, and it carries
    // the hover group, so the pointer over a note reveals the button too.
    auto column = ui::div().relative().flex_col().gap(ui::rem(0.25f)).group(group).child(std::move(row));

    for (auto& [index, text] : notes_on_row(shown.drafts, target)) {
        auto remove = widgets::ghost_button(ui::ElementId("remove-row-note", index), "×", true)
                          .tooltip(widgets::tooltip("Take the note out"));
        std::move(column).child(
            ui::div()
                .margin_left(ui::px(20))
                .padding_left(ui::rem(0.5f))
                .border_left(2)
                .border_color(colour::AMBER)
                .flex_row()
                .items_start()
                .gap(ui::rem(0.5f))
                .child(ui::div()
                           .flex_1()
                           .min_width(ui::px(0))
                           .text_size(13)
                           .text_color(colour::BODY)
                           .child(ui::text(std::move(text))))
                .child(semantics::on_press(std::move(remove), NodeRole::Button, "Take the note out",
                                           [remove = actions.remove_note, index](
                                               const ui::ClickEvent&, ui::Window&) { remove(index); })));
    }

    // The task is compared as well as the target, since two tasks can have a check or a file of
    // the same name.
    const bool composing =
        shown.composer && shown.composer->task == detail.id && shown.composer->target == target;
    if (composing) std::move(column).child(ui::div().margin_left(ui::px(20)).child(shown.composer_view()));
    // While the composer is open here the button is left out, so target is moved only after its
    // last comparison.
    if (still_open(detail.stage) && !composing) {
        auto button = ui::div()
                          .id(fmt::format("comment-{}", key))
                          .size(ui::px(22))
                          .rounded(9999)
                          .flex_row()
                          .items_center()
                          .justify_center()
                          .bg(colour::AMBER.with_alpha(0.12f))
                          .cursor(ui::Cursor::PointingHand)
                          .tooltip(widgets::tooltip("Comment on this, to send with your other marks"))
                          .child(icons::icon("icons/comment-add.svg", colour::AMBER, 12));
        button = semantics::on_press(std::move(button), NodeRole::Button, "Comment",
                                     [comment = actions.comment, target = std::move(target)](
                                         const ui::ClickEvent&, ui::Window& w) { comment(target, w); });
        // Placed outside the column's right edge, the button takes no width from the row.
        std::move(column).child(ui::div()
                                    .absolute()
                                    .top(ui::px(0))
                                    .right(ui::px(-30))
                                    .opacity(0)
                                    .group_hover(group, [](ui::StyleRefinement& s) { s.opacity = 1.0f; })
                                    .child(std::move(button)));
    }
    return column;
}

}  // namespace tolvane_board::task_panel::feedback
