/*
 * Stands between the inspector and the callbacks in `Slots`: it decides whether a callback runs
 * and with which arguments, then passes on what comes back. One test, whether the build's progress
 * panel is shown, governs both that panel and the place of an open build question, so the two
 * choices agree. Margin notes are converted to the form the shared margin layout takes, in their
 * given order.
 */
#include "panel_blocks/slots.hpp"

#include "marked_words/words.hpp"

namespace tolvane_board::panel_blocks::slots {

using snapshot::TaskDetail;

ui::AnyElement titled(std::string title) {
    return kicker("icons/circle.svg", std::move(title));
}

// Round 1 without a hand-over gives false; a first hand-over in round 1, or a current round of 2,
// gives true.
bool build_progress_shown(const TaskDetail& detail) {
    return detail.build_rounds.current > 1 || !detail.build_rounds.handovers.empty();
}

std::optional<ui::AnyElement> question_card(const Slots& slots, const snapshot::QuestionView& question,
                                            snapshot::Chapter chapter, const TaskDetail& detail) {
    // A build's open question stands in its progress panel; without one it stands here, above the steps.
    if (chapter == snapshot::Chapter::Build && question.open && !question.answer &&
        !build_progress_shown(detail))
        return slots.question_card(detail, question);
    // Taken by answered or closed questions, by questions of other chapters, and by a build
    // question while the progress panel is shown. It may give nothing.
    return slots.asked(question, chapter, detail);
}

std::optional<ui::AnyElement> feedback_rounds(const Slots& slots, const TaskDetail& detail,
                                              snapshot::Chapter chapter) {
    auto stage_of = [](snapshot::Chapter c) {
        switch (c) {
            case snapshot::Chapter::Task:
                return tolvane::models::TaskStage::Backlog;
            case snapshot::Chapter::Plan:
                return tolvane::models::TaskStage::Planning;
            case snapshot::Chapter::Build:
                return tolvane::models::TaskStage::Building;
            case snapshot::Chapter::Merge:
                return tolvane::models::TaskStage::Merging;
        }
        // Covers a value outside the enumerators, so that the lambda returns a stage on every
        // path.
        return tolvane::models::TaskStage::Backlog;
    };
    return slots.feedback_rounds(detail, stage_of(chapter));
}

std::optional<ui::AnyElement> progress_build(const Slots& slots, const TaskDetail& detail, bool busy) {
    // Tested before the callback, which therefore doesn't run at all in round 1 before its
    // hand-over.
    if (!build_progress_shown(detail)) return std::nullopt;
    return slots.progress_build(detail, busy);
}

ui::AnyElement suggestion_card(const Slots& slots, const TaskDetail& detail, std::uint64_t number) {
    // The callback may have no card for this number; an empty div then takes its place, as the
    // return type can't express absence.
    if (auto row = slots.suggestion_card(detail, number)) return std::move(*row);
    return ui::div();
}

ui::AnyElement margin(std::vector<MarginNote> notes,
                      const std::shared_ptr<marked_words::MarginLayout>& layout) {
    std::vector<marked_words::Note> placed;
    placed.reserve(notes.size());
    for (auto& note : notes) {
        std::optional<marked_words::Anchor> anchor;
        if (note.anchor) anchor = marked_words::spot_of_key(*note.anchor);
        // The id is copied into the element here and moved away on the next line. In the other
        // order the element would get a moved-from string.
        auto element = ui::div().id(note.id).child(std::move(note.content));
        placed.push_back({std::move(note.id), anchor, std::move(element)});
    }
    return marked_words::margin(std::move(placed), layout);
}

}  // namespace tolvane_board::panel_blocks::slots
