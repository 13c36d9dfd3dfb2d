/*
 * Draws one text of the task as marked words with its notes, and draws the build summary that way.
 * `words` finds the marks at the spot, lays out the phrases, places the note cards, then lets the
 * board's callbacks in `around` wrap and measure the result. `build_summary` is one caller of it.
 */
#include "build_chapter/markup.hpp"

#include <fmt/format.h>

#include "notes/note_target.hpp"
#include "plan_chapter/pieces.hpp"
#include "ui/fonts.hpp"

namespace tolvane_board::task_panel::shown {

using namespace panel_blocks;

ui::AnyElement Markup::words(const notes::Spot& spot, std::string_view text,
                             const std::optional<std::vector<ui::TextRun>>& runs,
                             const marked_words::TextSet& set, std::vector<slots::MarginNote>& notes) const {
    const std::vector<notes::Spot> spots{spot};
    // The marks are cut down to this one spot first, so marks on the task's other texts don't
    // reach the phrase layout.
    auto said = plan_chapter::marks_at(marks, spots);
    auto shown = marked_words::words(phrase, spot, text, runs, set, said, std::nullopt, markable, actions);
    auto under = plan_chapter::place(wide, notes, spot, around.cards(marks, spots));
    // Used twice: copied into `block` as its group name, then moved into the outer element. The
    // move has to stay in the later statement.
    auto id = fmt::format("block-{}", notes::spot_key(spot));
    auto block = around.block(id, std::move(shown), std::move(under), markable, spot, wide, busy);
    return around.measured(ui::div().id(std::move(id)).child(std::move(block)), spot, wide);
}

// The handover test alone isn't enough: the round must also be 0 or 1.
bool summary_shown(const snapshot::TaskDetail& detail) {
    return detail.build_summary && detail.build_rounds.handovers.empty() && detail.build_rounds.current <= 1;
}

std::optional<ui::AnyElement> build_summary(const snapshot::TaskDetail& detail, const Markup& markup) {
    // This check is also what makes the dereference of `detail.build_summary` below valid.
    if (!summary_shown(detail)) return std::nullopt;
    // Narrow on purpose: the summary's notes stand under it, so the list handed over is dropped.
    std::vector<slots::MarginNote> dropped;
    return ui::div()
        .id("build-summary")
        .flex_col()
        .gap(ui::rem(0.5f))
        .child(kicker("icons/agent.svg", "What was built"))
        .child(markup.words(notes::Spot{notes::Spot::Kind::BuildSummary}, *detail.build_summary, std::nullopt,
                            plan_chapter::lead_set(), dropped));
}

marked_words::TextSet caption_set() {
    return {ui::Font{ui::FontFamily(ui::TEXT_SERIF_FAMILY), 400, true}, ui::Color::rgb(0xa9a79f), 15.5f, 24};
}

}  // namespace tolvane_board::task_panel::shown
