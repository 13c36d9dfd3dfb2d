#include "task_checks/rows.hpp"

#include "feedback/noted.hpp"

namespace tolvane_board::inspector::rows {

ui::AnyElement noted(board::Board& board, const snapshot::TaskDetail& detail, std::string group, ui::Div row,
                     notes::NoteTarget target, ui::Context<board::Board>& cx) {
    auto key = group;
    return feedback::noted_row(board, detail, key, std::move(row).group(std::move(group)), std::move(target),
                               cx);
}

}  // namespace tolvane_board::inspector::rows
