// The review walk over a task's suggested changes: which change has the focus, moving it, settling it
// (accepted, discarded, opened again) and showing its reason. Suggestions are numbered from 1 and kept
// in the order the snapshot lists them; the open ones are those not yet decided.

#include <algorithm>

#include "board/board.hpp"
#include "telemetry.hpp"

namespace tolvane_board::board {

namespace {

bool open_change(const snapshot::SuggestionView& s) {
    return s.decision == snapshot::UNDECIDED;
}

}  // namespace

std::optional<std::uint64_t> Board::focused_change(const snapshot::TaskDetail& detail) const {
    const auto& changes = detail.suggestions;
    if (changes.empty()) return std::nullopt;
    if (auto kept = change_focus.find(detail.id); kept != change_focus.end()) {
        if (std::ranges::any_of(changes, [&](const auto& s) { return s.number == kept->second; }))
            return kept->second;
    }
    if (auto open = std::ranges::find_if(changes, open_change); open != changes.end()) return open->number;
    return changes.front().number;
}

void Board::focus_next_open(const snapshot::TaskDetail& detail, std::uint64_t after) {
    const auto& changes = detail.suggestions;
    auto at = std::ranges::find_if(changes, [&](const auto& s) { return s.number == after; });
    if (at == changes.end()) return;
    // The next open change after this one, else the first open one before it.
    auto next = std::find_if(std::next(at), changes.end(), open_change);
    if (next == changes.end()) next = std::find_if(changes.begin(), at, open_change);
    if (next != at && next != changes.end()) change_focus[detail.id] = next->number;
}

void Board::move_change_focus(int step, ui::Window& window, ui::ActionContext& action,
                              ui::Context<Board>& cx) {
    auto detail = walked(window);
    if (!detail || std::ranges::none_of(detail->suggestions, open_change)) return action.propagate();
    const auto& changes = detail->suggestions;
    auto current = change_focus.find(detail->id);
    auto at = current == change_focus.end()
                  ? changes.end()
                  : std::ranges::find_if(changes, [&](const auto& s) { return s.number == current->second; });
    std::size_t index = 0;
    if (at != changes.end()) {
        auto here = static_cast<long>(at - changes.begin());
        index = static_cast<std::size_t>(std::clamp(here + step, 0L, static_cast<long>(changes.size()) - 1));
    }
    change_focus[detail->id] = changes[index].number;
    cx.notify();
}

void Board::settle_focused_change(bool accept, ui::Window& window, ui::ActionContext& action,
                                  ui::Context<Board>& cx) {
    auto detail = walked(window);
    auto number = detail ? focused_change(*detail) : std::nullopt;
    if (!number) return action.propagate();
    auto focused =
        std::ranges::find_if(detail->suggestions, [&](const auto& s) { return s.number == *number; });
    // A change already settled stays as it is: the key does nothing more.
    if (!open_change(*focused)) return;
    resolve_suggestion(detail->id, *number, accept, cx);
    focus_next_open(*detail, *number);
    cx.notify();
}

void Board::reopen_focused_change(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    auto detail = walked(window);
    auto number = detail ? focused_change(*detail) : std::nullopt;
    if (!number) return action.propagate();
    auto focused =
        std::ranges::find_if(detail->suggestions, [&](const auto& s) { return s.number == *number; });
    if (open_change(*focused)) return;
    respond(
        detail->project, detail->id, "ReopenSuggestion",
        [number = *number](const tolvane::engine::Engine& engine, const ProjectId& project,
                           const TaskId& task, Timestamp now) -> std::expected<void, std::string> {
            auto reopened = engine.reopen_suggestion(project, task, number, now);
            if (!reopened) return std::unexpected(reopened.error().text());
            return {};
        },
        cx);
    cx.notify();
}

void Board::toggle_focused_why(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    auto detail = walked(window);
    auto number = detail ? focused_change(*detail) : std::nullopt;
    if (!number) return action.propagate();
    std::pair key{detail->id, *number};
    if (!why_shown.erase(key)) why_shown.insert(key);
    cx.notify();
}

}  // namespace tolvane_board::board
