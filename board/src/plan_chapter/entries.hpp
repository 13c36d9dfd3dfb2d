#pragma once
// The pieces of a plan entry's row: the inputs of the entry being written, the controls that move or
// remove it, the removed entry with its undo, a step's details toggle and status mark, and the row of one
// work item (which the earlier feedback rounds share).

#include <cstddef>
#include <filesystem>
#include <optional>

#include "editing/editing.hpp"
#include "plan_chapter/shown.hpp"
#include "snapshot/detail.hpp"

namespace tolvane_board::plan_chapter {

ui::AnyElement entry_inputs(const board::editing::Input& first,
                            const std::optional<board::editing::Input>& second);
// Move up, move down and remove, shown while the row's group "entry-{i}" is hovered: at the row's end, or,
// `by_chips`, as a child of the box of chips that ends the row, just left of them.
ui::AnyElement entry_controls(std::size_t i, std::size_t count, const snapshot::EntryView& entry, bool wide,
                              bool busy, const Actions& actions, bool by_chips = false);
ui::AnyElement removed_entry(const snapshot::EntryView& entry, bool busy, const Actions& actions);
ui::AnyElement details_toggle(const snapshot::TaskDetail& detail, std::size_t i, bool shown,
                              const Actions& actions);
ui::AnyElement step_mark(const snapshot::TaskDetail& detail, std::size_t i, const snapshot::StepEntry& step,
                         bool busy, const Actions& actions);
// A work item's row; `picture` is the file of the screenshot it is about, when it has one.
ui::AnyElement item_row(const snapshot::ItemView& item, const std::optional<std::filesystem::path>& picture);
// "step", "heading" or "paragraph".
std::string_view kind_name(const snapshot::EntryView& entry);
board::editing::EntryKind kind_of(const snapshot::EntryView& entry);

}  // namespace tolvane_board::plan_chapter
