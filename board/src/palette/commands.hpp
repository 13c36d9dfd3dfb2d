#pragma once
// What the command palette offers: every entry the board's current state allows, in a fixed order,
// narrowed by the words typed into the palette's query box. Entries are built fresh each time and never
// kept; the board holds only the open palette (its query box and highlight) and the command chosen last,
// which its next render carries out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "input/text_input.hpp"
#include "models/ids.hpp"
#include "models/stage.hpp"
#include "snapshot/card.hpp"
#include "ui/entity.hpp"

namespace tolvane_board::snapshot {
struct BoardSnapshot;
}

namespace tolvane_board::palette {

using tolvane::models::ProjectId;
using tolvane::models::TaskId;
using tolvane::models::TaskStage;

struct NewTask {
    bool operator==(const NewTask&) const = default;
};
// 0 new from scratch, 1 import a folder, 2 clone a repository.
struct NewProject {
    std::uint8_t source = 0;
    bool operator==(const NewProject&) const = default;
};
struct SearchTasks {
    bool operator==(const SearchTasks&) const = default;
};
struct ClearFilters {
    bool operator==(const ClearFilters&) const = default;
};
struct SetDefaultFilter {
    bool operator==(const SetDefaultFilter&) const = default;
};
struct ToggleStage {
    TaskStage stage = TaskStage::Backlog;
    bool operator==(const ToggleStage&) const = default;
};
// true: blocked tasks only; false: unblocked only.
struct ToggleBlocked {
    bool blocked = true;
    bool operator==(const ToggleBlocked&) const = default;
};
struct SwitchProject {
    ProjectId project;
    bool operator==(const SwitchProject&) const = default;
};
struct TaskAction {
    snapshot::Action action;
    ProjectId project;
    TaskId task;
    bool operator==(const TaskAction&) const = default;
};
struct RenameTask {
    TaskId task;
    bool operator==(const RenameTask&) const = default;
};
struct AddCheck {
    bool operator==(const AddCheck&) const = default;
};
struct ProjectSettings {
    bool operator==(const ProjectSettings&) const = default;
};

using PaletteCommand =
    std::variant<NewTask, NewProject, SearchTasks, ClearFilters, SetDefaultFilter, ToggleStage, ToggleBlocked,
                 SwitchProject, TaskAction, RenameTask, AddCheck, ProjectSettings>;

struct Entry {
    std::string label;
    std::optional<std::string_view> key_hint;  // "Ctrl N"
    PaletteCommand command;
    bool operator==(const Entry&) const = default;
};

// The open palette: its query box and the highlighted entry among those matching the query.
struct Palette {
    ui::Entity<input::TextInput> input;
    std::size_t selected = 0;
    ui::Subscription submitted;
    ui::Subscription changed;
};

inline constexpr std::string_view PLACEHOLDER = "Type a command";

// The action armed for its second press, if any.
using Armed = std::optional<std::pair<TaskId, snapshot::Action>>;

// Every entry the snapshot's state offers, in the palette's order, before any query narrows them. The
// selected task's merge is offered as its button is: chosen once it is armed ("Confirm merge: …"), chosen
// again it merges.
std::vector<Entry> all_entries(const snapshot::BoardSnapshot& snapshot, const Armed& armed = std::nullopt);
// The query's words: split at white space, lower-cased.
std::vector<std::string> query_words(std::string_view query);
// Whether the label, lower-cased, holds every word.
bool matching(std::string_view label, std::span<const std::string> words);
// The entries that match the query, in order.
std::vector<Entry> entries(const snapshot::BoardSnapshot& snapshot, std::string_view query,
                           const Armed& armed = std::nullopt);
// (selected + delta) modulo n, as a non-negative remainder; n = 0 leaves it.
std::size_t moved(std::size_t selected, long delta, std::size_t n);

}  // namespace tolvane_board::palette
