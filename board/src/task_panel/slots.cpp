#include "task_panel/slots.hpp"

#include <fmt/format.h>

#include "board/build_chapter_parts.hpp"
#include "board/feedback_parts.hpp"
#include "board/marked_words_actions.hpp"
#include "board/plan_actions.hpp"
#include "board/plan_designs_parts.hpp"
#include "board/setting_changes_parts.hpp"
#include "board/suggestions_parts.hpp"
#include "board/task_checks_parts.hpp"
#include "build_chapter/markup.hpp"
#include "build_chapter/preview_lens.hpp"
#include "build_chapter/progress.hpp"
#include "build_chapter/results.hpp"
#include "build_chapter/round.hpp"
#include "build_chapter/shown.hpp"
#include "feedback/batch.hpp"
#include "feedback/question_card.hpp"
#include "marked_words/decision.hpp"
#include "marked_words/margin.hpp"
#include "marked_words/words.hpp"
#include "plan_chapter/decisions.hpp"
#include "plan_chapter/lenses.hpp"
#include "plan_chapter/page.hpp"
#include "plan_designs/critique.hpp"
#include "plan_designs/designs.hpp"
#include "setting_changes/lens.hpp"
#include "setting_changes/summaries.hpp"
#include "suggestions/tree.hpp"
#include "suggestions/view.hpp"
#include "task_checks/changes.hpp"
#include "task_checks/checks.hpp"
#include "task_checks/servers.hpp"
#include "task_panel/status.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::inspector::slots {

using semantics::NodeRole;
using snapshot::TaskDetail;

ui::AnyElement titled(std::string title) {
    return kicker("icons/circle.svg", std::move(title));
}

// ---- The plan chapter ----

PlanParts plan(Board& board, const TaskDetail& detail, bool wide, bool busy, BoardContext& cx) {
    return plan_chapter::plan(board::plan_shown(board, detail), detail, wide, busy, board::plan_actions(cx));
}

ui::AnyElement plan_decision(Board& board, const TaskDetail& detail, std::uint64_t number, bool choosable,
                             BoardContext& cx) {
    return plan_chapter::plan_decision(board::plan_shown(board, detail), detail, number, choosable,
                                       board::plan_actions(cx));
}

std::optional<ui::AnyElement> shape_decision(const TaskDetail& detail, bool choosable, BoardContext& cx) {
    return plan_chapter::shape_decision(detail, choosable, board::plan_actions(cx));
}

ui::AnyElement clean_switch(Board& board, const TaskDetail& detail, BoardContext& cx) {
    return plan_chapter::clean_switch(board::plan_shown(board, detail), detail, board::plan_actions(cx));
}

ui::AnyElement decisions_lens(Board& board, const TaskDetail& detail,
                              std::vector<std::pair<std::uint64_t, ui::AnyElement>> cards, BoardContext& cx) {
    return plan_chapter::decisions_lens(board::plan_shown(board, detail), detail, std::move(cards),
                                        board::plan_actions(cx));
}

std::optional<ui::AnyElement> design_critique(const TaskDetail& detail) {
    return plan_designs::design_critique(detail);
}

std::optional<ui::AnyElement> designs(Board& board, const TaskDetail& detail, bool wide,
                                      std::vector<MarginNote>& notes, BoardContext& cx) {
    return board::designs(board, detail, wide, notes, cx);
}

// ---- Marked words, margin notes and feedback ----

namespace {

// Round 1 before its hand-over has the build steps for its progress, and no progress panel.
bool build_progress_shown(const TaskDetail& detail) {
    return detail.build_rounds.current > 1 || !detail.build_rounds.handovers.empty();
}

}  // namespace

std::optional<ui::AnyElement> question_card(Board& board, const snapshot::QuestionView& question,
                                            snapshot::Chapter chapter, const TaskDetail& detail,
                                            BoardContext& cx) {
    // A build's open question stands in its progress panel; without one it stands here, above the steps.
    if (chapter == snapshot::Chapter::Build && question.open && !question.answer &&
        !build_progress_shown(detail))
        return board::question_card(board, detail, question, cx);
    return board::asked(board, question, chapter, detail, cx);
}

std::optional<ui::AnyElement> feedback_rounds(Board& board, const TaskDetail& detail,
                                              snapshot::Chapter chapter, BoardContext&) {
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
        return tolvane::models::TaskStage::Backlog;
    };
    return feedback::feedback_rounds(board, detail, stage_of(chapter));
}

std::optional<ui::AnyElement> draft_feedback(Board& board, const TaskDetail& detail, bool busy,
                                             BoardContext& cx) {
    return feedback::draft_feedback(board, detail, busy, cx);
}

ui::AnyElement feedback_editor(const board::editing::Input& input) {
    return feedback::feedback_editor(input);
}

ui::AnyElement margin(Board& board, std::vector<MarginNote> notes, BoardContext&) {
    std::vector<marked_words::Note> placed;
    placed.reserve(notes.size());
    for (auto& note : notes) {
        std::optional<marked_words::Anchor> anchor;
        if (note.anchor) anchor = marked_words::spot_of_key(*note.anchor);
        auto element = ui::div().id(note.id).child(std::move(note.content));
        placed.push_back({std::move(note.id), anchor, std::move(element)});
    }
    return marked_words::margin(std::move(placed), board.margin_layout);
}

ui::AnyElement decision_card(std::string id, std::string question,
                             std::vector<std::pair<std::string, std::string>> options, bool enabled,
                             Choose choose, BoardContext& cx) {
    std::vector<tolvane::models::DecisionOption> listed;
    for (auto& [label, consequence] : options)
        listed.push_back(tolvane::models::DecisionOption::make(std::move(label), std::move(consequence)));
    marked_words::DecisionCard card{.prefix = id,
                                    .pick = std::nullopt,
                                    .chosen = std::nullopt,
                                    .question = std::move(question),
                                    .options = listed,
                                    .hint = {},
                                    .own_words = std::nullopt,
                                    .interactive = enabled,
                                    .offer_other = false};
    return ui::div().id(id).child(
        marked_words::card(card, board::choose_on_board(cx, std::move(choose)), {}));
}

// ---- Build round views ----

std::optional<ui::AnyElement> progress_draft(Board& board, const TaskDetail& detail, BoardContext& cx) {
    return board::draft_progress(board, detail, cx);
}

std::optional<ui::AnyElement> progress_build(Board& board, const TaskDetail& detail, bool busy,
                                             BoardContext& cx) {
    if (!build_progress_shown(detail)) return std::nullopt;
    return board::build_progress(board, detail, busy, cx);
}

std::optional<ui::AnyElement> instruments(Board& board, BoardContext& cx) {
    return board::round_instruments(board, cx);
}

ui::AnyElement round_bar(const TaskDetail& detail, std::uint64_t shown_round,
                         std::function<bool(std::uint64_t)> selectable, BoardContext& cx) {
    return board::round_bar(detail, shown_round, selectable, cx);
}

ui::AnyElement earlier_banner(std::uint64_t shown_round, std::uint64_t current_round) {
    return round::earlier_banner(shown_round, current_round);
}

std::optional<ui::AnyElement> round_context(const TaskDetail& detail, std::uint64_t shown_round) {
    return round::context(detail, shown_round);
}

ui::AnyElement lens_switch(Board& board, const TaskDetail& detail, board::Lens lens, BoardContext& cx) {
    return board::lens_switch(board, detail, lens, cx);
}

std::optional<ui::AnyElement> verdict_bar(Board& board, const TaskDetail& detail, BoardContext& cx) {
    return board::verdict_bar(board, detail, cx);
}

std::optional<ui::AnyElement> build_summary(Board& board, const TaskDetail& detail, bool busy,
                                            BoardContext& cx) {
    return board::build_summary(board, detail, busy, cx);
}

ui::AnyElement results_lens(Board& board, const TaskDetail& detail, std::uint64_t shown_round,
                            const std::optional<std::string>& server_address, bool busy, float width,
                            BoardContext& cx) {
    return board::results_lens(board, detail, shown_round, server_address, busy, cx, width);
}

std::optional<ui::AnyElement> preview_from_results(const TaskDetail& detail, std::uint64_t shown_round,
                                                   const std::optional<std::string>& server_address,
                                                   bool busy, BoardContext& cx) {
    return board::from_results(detail, shown_round, server_address, busy, cx);
}

std::optional<ui::AnyElement> preview_noted(Board& board, const TaskDetail& detail) {
    return board::preview_noted(board, detail);
}

// ---- Checks, changes and servers ----

ui::AnyElement checks(Board& board, const TaskDetail& detail, bool busy, BoardContext& cx) {
    return board::checks_part(board, detail, busy, cx);
}

ui::AnyElement changes(Board& board, const TaskDetail& detail, BoardContext& cx) {
    return board::changes_part(board, detail, cx);
}

ui::AnyElement servers(Board& board, const TaskDetail& detail, bool busy, BoardContext& cx) {
    return board::servers_part(board, detail, busy, cx);
}

// ---- Suggestions and setting changes ----

ui::AnyElement suggestion_card(Board& board, const TaskDetail& detail, std::uint64_t number, bool,
                               BoardContext& cx) {
    if (auto row = board::suggestion_card_row(board, detail, number, cx)) return std::move(*row);
    return ui::div();
}

std::optional<ui::AnyElement> tree_block(Board& board, const TaskDetail& detail, BoardContext& cx) {
    return board::suggestion_tree(board, detail, cx);
}

ui::AnyElement settings_lens(Board& board, const TaskDetail& detail, bool busy, BoardContext& cx) {
    return board::settings_lens(board, detail, busy, cx);
}

std::optional<ui::AnyElement> merge_list(const TaskDetail& detail) {
    return setting_changes::merge_list(detail);
}

}  // namespace tolvane_board::inspector::slots
