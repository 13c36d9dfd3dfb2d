// The keys over a Backlog task's suggested changes: when they act, which change has the focus, and
// moving it. The board keeps one focused change in all; it counts only while its task is shown and its
// number is listed, in the order the suggestions lens lists the changes.

#include <algorithm>

#include "board/board.hpp"
#include "review/order.hpp"

namespace tolvane_board::board {

namespace {

bool open_change(const snapshot::TaskDetail& detail, std::uint64_t number) {
    auto it = std::ranges::find_if(detail.suggestions, [&](const auto& s) { return s.number == number; });
    return it != detail.suggestions.end() && it->decision == snapshot::UNDECIDED;
}

}  // namespace

std::optional<snapshot::TaskDetail> Board::change_keys_task(ui::Window& window) const {
    auto detail = walked(window);
    if (!detail || detail->stage != tolvane::models::TaskStage::Backlog) return std::nullopt;
    bool changes = std::ranges::any_of(detail->suggestions, [](const auto& s) {
        return !std::holds_alternative<snapshot::CoveredChange>(s.change);
    });
    if (!changes) return std::nullopt;
    return detail;
}

std::optional<std::uint64_t> Board::focused_change(const snapshot::TaskDetail& detail) const {
    auto order = suggestions::change_order(detail);
    if (change_focus && change_focus->first == detail.id &&
        std::ranges::find(order, change_focus->second) != order.end())
        return change_focus->second;
    for (auto number : order)
        if (open_change(detail, number)) return number;
    if (order.empty()) return std::nullopt;
    return order.front();
}

void Board::focus_next_open(const snapshot::TaskDetail& detail, std::uint64_t current) {
    auto order = suggestions::change_order(detail);
    auto at = std::ranges::find(order, current);
    auto from = at == order.end() ? order.begin() : at;
    auto open_other = [&](std::uint64_t n) { return n != current && open_change(detail, n); };
    auto next = std::find_if(from, order.end(), open_other);
    if (next == order.end()) next = std::find_if(order.begin(), order.end(), open_other);
    change_focus = {detail.id, next == order.end() ? current : *next};
}

void Board::move_change_focus(int delta, ui::Window& window, ui::ActionContext& action,
                              ui::Context<Board>& cx) {
    auto detail = change_keys_task(window);
    if (!detail) return action.propagate();
    auto order = suggestions::change_order(*detail);
    if (order.empty()) return;
    long at = 0;
    if (auto focused = focused_change(*detail)) {
        if (auto it = std::ranges::find(order, *focused); it != order.end()) at = it - order.begin();
    }
    auto to = std::clamp(at + delta, 0L, static_cast<long>(order.size()) - 1);
    change_focus = {detail->id, order[static_cast<std::size_t>(to)]};
    cx.notify();
}

}  // namespace tolvane_board::board
