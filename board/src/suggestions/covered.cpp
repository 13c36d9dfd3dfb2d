/*
 * Finds the first undecided covered suggestion of a task and turns it into a two-option decision
 * card. A press goes to the resolve action with the task, the suggestion's number and whether it
 * was accepted.
 */
#include "suggestions/covered.hpp"

#include <fmt/format.h>

#include <vector>

#include "marked_words/decision.hpp"

namespace tolvane_board::task_panel::suggestions {

std::optional<std::pair<std::uint64_t, std::string>> first_covered(const snapshot::TaskDetail& detail) {
    for (const auto& s : detail.suggestions) {
        // get_if gives null for other kinds of change, so those are passed over.
        const auto* covered = std::get_if<snapshot::CoveredChange>(&s.change);
        if (covered && s.decision == snapshot::UNDECIDED) return std::pair{s.number, covered->task.title};
    }
    return std::nullopt;
}

std::optional<ui::AnyElement> covered_decision(const snapshot::TaskDetail& detail, bool busy,
                                               const Actions& actions) {
    auto covered = first_covered(detail);
    if (!covered) return std::nullopt;
    auto [number, title] = *covered;
    // The order matters: the press handler takes option 1 as accepting, so "Close it" must stay
    // first.
    std::vector<tolvane::models::DecisionOption> options{
        tolvane::models::DecisionOption::make("Close it", "It's cancelled, as done by the other"),
        tolvane::models::DecisionOption::make("Keep it", "It's planned as work of its own")};
    marked_words::DecisionCard card{
        .prefix = "covered",
        .pick = std::nullopt,
        .chosen = std::nullopt,
        .question = fmt::format("**{}** is done already, and covers this. Close this task?", title),
        .options = options,
        .hint = {},
        .own_words = std::nullopt,
        .interactive = !busy,
        .offer_other = false};
    return ui::div().id("covered").child(
        marked_words::card(card,
                           [resolve = actions.resolve, task = detail.id, number](
                               std::uint64_t option, ui::Window&) { resolve(task, number, option == 1); },
                           {}));
}

}  // namespace tolvane_board::task_panel::suggestions
