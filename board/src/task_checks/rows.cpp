#include "task_checks/rows.hpp"

namespace tolvane_board::inspector::rows {

ui::AnyElement noted(board::Board&, const snapshot::TaskDetail&, std::string group, ui::Div row,
                     notes::NoteTarget, ui::Context<board::Board>&) {
    // The draft notes on the target, and the button that starts one, come with the feedback views.
    return std::move(row).group(std::move(group));
}

}  // namespace tolvane_board::inspector::rows
