#pragma once
// The inspector's status pieces: the agent line (what the agent side is doing about the task, in one or
// two lines), the two-press merge button with its "Merging…" look, and the block of one check's review
// findings with Fix, Dismiss, Undo and the Fix-all buttons.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/time.hpp"
#include "panel_blocks/blocks.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/shown.hpp"

namespace tolvane_board::task_panel::status {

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
std::optional<ui::AnyElement> agent_line(const Shown& shown, const snapshot::TaskDetail& detail);

// The merge button's look for the task now.
enum class MergeLook { Ready, Confirm, Merging };
std::optional<MergeLook> merge_look(const Shown& shown, const snapshot::TaskDetail& detail);
// In its confirming look, with presented results the user hasn't looked at or changed files not read, the
// button comes with a word saying how many of each ("2 results to review · 1 file unread").
std::optional<ui::AnyElement> merge_button(const Shown& shown, const snapshot::TaskDetail& detail, bool busy,
                                           const Actions& actions);
// Empty when both are 0.
std::string unreviewed_text(std::uint64_t results, std::uint64_t files);

// The findings' rows the board keeps from frame to frame: each is built again only when what it shows or
// does changes (the finding, its mark, whether it is in the draft batch, whether presses are taken).
struct KeptFindings;
std::shared_ptr<KeptFindings> kept_findings();
// How many finding rows were built into `kept`.
std::uint64_t findings_built(const KeptFindings& kept);

// What the findings block reads of the board: whether a finding is in the task's draft batch already,
// and the finding the review walk is on; where its rows are kept, none for rows built in every frame.
struct FindingsShown {
    std::function<bool(const tolvane::models::FindingNoted&)> drafted;
    std::optional<tolvane::models::FindingRef> current = {};
    KeptFindings* kept = nullptr;
};
// What its presses do: draft fixes of the findings (one, or all the open or high ones), dismiss one, and
// take a dismissal back.
struct FindingsActions {
    ui::Handler<void(std::vector<tolvane::models::FindingNoted>)> draft;
    ui::Handler<void(const tolvane::models::FindingRef&)> dismiss;
    ui::Handler<void(const tolvane::models::FindingRef&)> restore;
};

// The findings counted for the Fix-all row: open ones not yet drafted, and the high ones among them.
struct FixAll {
    std::vector<tolvane::models::FindingNoted> open;
    std::vector<tolvane::models::FindingNoted> high;
};
FixAll fix_all(const FindingsShown& shown, const snapshot::CheckView& check);
// "high · web/list.html:42", "low", "medium · dismissed".
std::string finding_meta(const snapshot::FindingView& finding);
tolvane::models::FindingNoted noted(const snapshot::CheckView& check, const snapshot::FindingView& finding);

ui::AnyElement review_findings(const FindingsShown& shown, const snapshot::CheckView& check,
                               const snapshot::TaskDetail& detail, bool busy, const FindingsActions& actions);

}  // namespace tolvane_board::task_panel::status
