#include "suggestions/covered.hpp"

#include <fmt/format.h>

#include "task_panel/slots.hpp"

namespace tolvane_board::inspector::suggestions {

std::optional<std::pair<std::uint64_t, std::string>> first_covered(const snapshot::TaskDetail& detail) {
    for (const auto& s : detail.suggestions) {
        const auto* covered = std::get_if<snapshot::CoveredChange>(&s.change);
        if (covered && s.decision == snapshot::UNDECIDED) return std::pair{s.number, covered->task.title};
    }
    return std::nullopt;
}

std::optional<ui::AnyElement> covered_decision(const snapshot::TaskDetail& detail, bool busy,
                                               BoardContext& cx) {
    auto covered = first_covered(detail);
    if (!covered) return std::nullopt;
    auto [number, title] = *covered;
    return slots::decision_card(
        "covered", fmt::format("**{}** is done already, and covers this. Close this task?", title),
        {{"Close it", "It's cancelled, as done by the other"},
         {"Keep it", "It's planned as work of its own"}},
        !busy,
        [task = detail.id, number](Board& b, std::uint64_t option, ui::Window&, BoardContext& cx) {
            b.resolve_suggestion(task, number, option == 1, cx);
        },
        cx);
}

}  // namespace tolvane_board::inspector::suggestions
