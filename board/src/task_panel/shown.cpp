#include "task_panel/shown.hpp"

namespace tolvane_board::task_panel {

const std::optional<board::editing::Editing>& Shown::form() const {
    static const std::optional<board::editing::Editing> none;
    return editing ? *editing : none;
}

}  // namespace tolvane_board::task_panel
