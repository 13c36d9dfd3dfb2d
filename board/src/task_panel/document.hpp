#pragma once
// Two rows of the inspector's task document: the facts strip (status, priority with its chooser, the
// priority the task effectively has, size, counts, how long it has waited) and the action bar the header
// holds (the next step on the task: approve, split, comment, resolve, settle triage's changes, start,
// watch, retry, merge).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "panel_blocks/blocks.hpp"
#include "snapshot/detail.hpp"
#include "snapshot/queue.hpp"
#include "task_panel/shown.hpp"

namespace tolvane_board::task_panel::document {

// One simple fact: an icon, a colour and a text, with its id and tooltip when it has them.
struct Fact {
    std::optional<std::string> id;
    std::string icon;
    ui::Color colour;
    std::string text;
    std::optional<std::string> tooltip = {};
};

// The status fact of the task's card status.
Fact status_fact(const snapshot::CardStatus& status);
// The facts after the size, in the strip's order: steps, files, designs, open decisions, screenshots,
// checks, unblocks, waited.
std::vector<Fact> counted_facts(const snapshot::TaskDetail& detail, const queue::Waiting* waiting);

ui::AnyElement fact(std::string_view icon, ui::Color colour, std::string text);
ui::AnyElement facts(const Shown& shown, const snapshot::TaskDetail& detail,
                     std::span<const queue::Waiting> waiting, const Actions& actions);

// One element of the action bar as the bar decides it, before it is drawn.
struct BarItem {
    enum class Kind { Note, Button, Control, MergeButton };
    Kind kind = Kind::Button;
    std::string id;  // empty for a note
    std::string text;
    bool enabled = true;
    std::optional<std::string> tooltip = {};
};
// What the action bar holds for the task, in order (the merge button as one item of its own kind).
std::vector<BarItem> bar_items(const Shown& shown, const snapshot::TaskDetail& detail, int waiting_hint,
                               bool busy);

ui::AnyElement actions(const Shown& shown, const snapshot::TaskDetail& detail, int waiting_hint, bool busy,
                       const Actions& actions);

}  // namespace tolvane_board::task_panel::document
