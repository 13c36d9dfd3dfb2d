#pragma once
// The inspector's status pieces: the agent line (what the agent side is doing about the task, in one or
// two lines), the two-press merge button with its "Merging…" look, and the block of one check's review
// findings with Fix, Dismiss, Undo and the Fix-all buttons.

#include <optional>
#include <string>
#include <vector>

#include "models/time.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/blocks.hpp"

namespace tolvane_board::inspector::status {

// The agent line's words: none when nothing is to be said.
struct AgentLine {
    std::string icon;
    ui::Color colour;
    std::string first;
    std::optional<std::string> second = {};
};
// `unavailable` is why agents can't run now, if they can't.
std::optional<AgentLine> agent_line_text(const snapshot::TaskDetail& detail,
                                         const std::optional<std::string>& unavailable,
                                         tolvane::models::Timestamp now);
std::optional<ui::AnyElement> agent_line(const Board& board, const snapshot::TaskDetail& detail);

// The merge button's look for the task now.
enum class MergeLook { Ready, Confirm, Merging };
std::optional<MergeLook> merge_look(const Board& board, const snapshot::TaskDetail& detail);
std::optional<ui::AnyElement> merge_button(Board& board, const snapshot::TaskDetail& detail, bool busy,
                                           BoardContext& cx);

// The findings counted for the Fix-all row: open ones not yet drafted, and the high ones among them.
struct FixAll {
    std::vector<tolvane::models::FindingNoted> open;
    std::vector<tolvane::models::FindingNoted> high;
};
FixAll fix_all(const Board& board, const snapshot::CheckView& check, const snapshot::TaskDetail& detail);
// "high · web/list.html:42", "low", "medium · dismissed".
std::string finding_meta(const snapshot::FindingView& finding);
tolvane::models::FindingNoted noted(const snapshot::CheckView& check, const snapshot::FindingView& finding);

ui::AnyElement review_findings(Board& board, const snapshot::CheckView& check,
                               const snapshot::TaskDetail& detail, bool busy, BoardContext& cx);

}  // namespace tolvane_board::inspector::status
