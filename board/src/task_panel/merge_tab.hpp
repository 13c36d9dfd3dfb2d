#pragma once
// The Merge chapter of the inspector: the merge's three steps (rebase, checks again, merge), a line about
// an earlier stop, the box that says who has to act now with its buttons, and a footer (the merge
// button while Building, "Back to Building" while Merging).

#include <optional>
#include <string>
#include <vector>

#include "panel_blocks/blocks.hpp"
#include "snapshot/detail.hpp"
#include "snapshot/merge_steps.hpp"
#include "task_panel/shown.hpp"

namespace tolvane_board::task_panel::merge_tab {

struct MergeTab {
    std::vector<ui::AnyElement> parts;  // the steps box, the stopped-once line, the who box
    std::optional<ui::AnyElement> footer;
};

// A step's line: the stop label and the text joined by one space, each left out when empty; the second
// value is how many bytes from the start are the label (drawn red).
std::pair<std::string, std::size_t> step_line(const snapshot::MergeStep& step);

// The who box's label ("What stopped it:", "Not merged:" or none) and body.
struct WhoText {
    std::optional<std::string> label;
    std::string body;
    std::string icon;
    ui::Color colour;
    bool not_merged = false;
};
WhoText who_text(const snapshot::MergeWho& who);

MergeTab merge_tab(const Shown& shown, const snapshot::TaskDetail& detail, const snapshot::MergeView& merge,
                   snapshot::Chapter stage_chapter, bool busy, const Actions& actions);

ui::AnyElement back_to_building(const snapshot::TaskDetail& detail, bool busy, bool prominent,
                                const Actions& actions);

}  // namespace tolvane_board::task_panel::merge_tab
