/*
 * Resolves the shown state's optional pointers, giving readers one answer whether a pointer is
 * null or its value empty.
 */
#include "plan_chapter/shown.hpp"

namespace tolvane_board::plan_chapter {

const notes::NoteComposer* PageShown::composer_on(const tolvane::models::TaskId& task) const {
    if (!composer || !*composer || (*composer)->task != task) return nullptr;
    return &**composer;
}

const std::optional<board::editing::Editing>& Shown::form() const {
    // Static because the function returns a reference, which must outlive the call.
    static const std::optional<board::editing::Editing> none;
    return editing ? *editing : none;
}

}  // namespace tolvane_board::plan_chapter
