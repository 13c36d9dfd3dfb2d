#pragma once
// The task rail: what waits on the user at the top, a header with the column titles, then the shown
// project's tasks as a tree by dependency (or the ready list instead). Immediate-mode: drawn on every frame
// from the snapshot and what the board shows of its own state; presses call the actions the board gives.
//
//     rail.child(tree_view::render(shown, board.kept_tree_rows, /*compact=*/false, actions));

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "input/text_input.hpp"
#include "models/ids.hpp"
#include "models/priority.hpp"
#include "snapshot/card.hpp"
#include "snapshot/queue.hpp"
#include "snapshot/tree.hpp"
#include "ui/color.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"
#include "ui/list.hpp"
#include "widgets/semantics.hpp"

namespace tolvane_board::tree_view {

using tolvane::models::Priority;
using tolvane::models::ProjectId;
using tolvane::models::TaskId;

// Column widths, shared by the header and the rows.
inline constexpr float STATUS_CELL = 150;
inline constexpr float PROGRESS_CELL = 120;
inline constexpr float CHECKS_CELL = 64;
inline constexpr float PRIORITY_CELL = 104;
inline constexpr float SIZE_CELL = 56;
inline constexpr float SUGGESTIONS_CELL = 110;
inline constexpr float UNBLOCKS_CELL = 84;
inline constexpr float ROW_HEIGHT = 34;

// ---- What the rail shows, worked out apart from drawing ----

// The positions in `rows` that show: a folded task row hides the rows of its subtree.
std::vector<std::size_t> visible_rows(const std::vector<snapshot::TreeRow>& rows,
                                      const std::set<TaskId>& folded);

// What the tree's rows draw from that changes only with a new snapshot or a fold: the shown positions and
// the tasks waiting on the user. Kept from frame to frame, so a frame of a long tree does not walk every
// row again; worked out anew when the snapshot loaded (`load`) or the folds are others.
class KeptRows {
  public:
    struct Rows {
        std::vector<std::size_t> shown;  // as `visible_rows` gives them
        std::set<TaskId> waiting;
    };
    std::shared_ptr<const Rows> of(const snapshot::TaskTree& tree, const queue::Queue& queue,
                                   const std::set<TaskId>& folded, std::uint64_t load);

    // The presses each shown row registered when it was last built, by its place in `shown`: a row the
    // list keeps from the last frame registers them again.
    std::unordered_map<std::size_t, std::vector<semantics::Pressed>> presses;

    // Where the rows stood when the pointer last moved over them or pressed there. What waits on the user
    // stands above the rows: as it comes, grows or goes, every row below moves, and a press at a pointer
    // that has rested since was aimed at the row that stood there before. That press is not taken (the
    // next one is); a press after the pointer moved, or after the rail itself changed its form, is.
    struct Aim {
        float queue_height = 0;  // of the queue section, as the last frame laid it out
        bool compact = false;
        struct Rested {
            ui::Point at;
            float queue_height;
            bool compact;
        };
        std::optional<Rested> rested;
        bool dropped = false;  // the last press was not taken
        // Whether a press at `at` finds the rows where the pointer left them; the press counts as a new aim.
        // The further clicks of a double click whose first was not taken are not taken either.
        bool take_press(ui::Point at, int click_count);
    };
    std::shared_ptr<Aim> aim = std::make_shared<Aim>();

  private:
    std::uint64_t load_ = 0;
    std::set<TaskId> folded_;
    std::shared_ptr<const Rows> rows_;
};

// "3" when every task shows, else "3 of 12".
std::string count_text(const snapshot::TaskTree& tree);

// The badges' texts.
std::string also_text(const std::vector<std::string>& also);
std::string also_tooltip(const std::vector<std::string>& also);
std::string blocked_tooltip(const std::vector<std::string>& waits_on);
std::string suggestions_tooltip(std::uint64_t count);

// What a waiting row says after its title: chips, or one text.
struct WaitChip {
    std::string icon;
    ui::Color color;
    std::string text;
    bool operator==(const WaitChip&) const = default;
};
struct WaitLine {
    std::string text;
    ui::Color color;
    bool quoted = false;  // a decision's question, in the reading face
    bool operator==(const WaitLine&) const = default;
};
using WaitText = std::variant<std::vector<WaitChip>, WaitLine>;
WaitText wait_text(const queue::Waiting& waiting);
// What the services waiting would run, each file with its size, and the first lines of the first.
std::string services_tooltip(const queue::ServicesWait& waiting);

// The "+{} more" line's tooltip: "2 decisions, 1 triage".
std::string rest_tooltip(const std::vector<std::pair<queue::WaitKind, std::uint64_t>>& rest);
// "Nothing waiting on you · 2 agents working".
std::string all_clear_text(std::uint64_t working);

// ---- Drawing ----

using Input = ui::Entity<input::TextInput>;

// What the rail shows besides the snapshot's tree and queue: the board's own state, as the board's render
// gives it each frame. The lists build their rows later in the same frame, from the same state.
struct Shown {
    const snapshot::TaskTree& tree;
    const queue::Queue& queue;
    std::optional<ProjectId> project;  // the shown project, which the rows' actions are on
    std::optional<TaskId> selected;
    std::optional<std::size_t> hovered;  // the row of `tree.rows` under the pointer
    const std::set<TaskId>& folded;
    bool busy = false;         // the board runs an action: the rows' action buttons are dim and do nothing
    bool ready_shown = false;  // the ready list in place of the tree
    // A task's title being renamed in its row, and the input it is typed in.
    struct Renaming {
        TaskId task;
        Input input;
    };
    std::optional<Renaming> renaming = std::nullopt;
    // The new task's composer over the tree, while it is open.
    struct Composer {
        Input title;
        Input description;
    };
    std::optional<Composer> composer = std::nullopt;
    ui::UniformListHandle scroll = {};
    std::uint64_t load = 0;  // which loaded snapshot the tree is of; a row kept from a frame is of one load
};

// What the rail's presses do. A row's press gives the row's task (and what else it is about) to the one
// member it calls, so every row of a frame shares one set of actions.
struct Actions {
    ui::Handler<void(const TaskId&)> select;
    ui::Handler<void(const TaskId&, ui::Window&)> rename;  // the second click of a double click on a row
    ui::Handler<void(const TaskId&)> toggle_fold;
    // The pointer came onto (`on`) or left the tree's row at `row`.
    ui::Handler<void(std::size_t row, bool on, ui::Window&)> hover;
    ui::Handler<void(const ProjectId&, const TaskId&, snapshot::Action, ui::Window&)> perform;
    // Allows the task's services the files shown (the copy the fingerprint names) and starts them.
    ui::Handler<void(const ProjectId&, const TaskId&, const std::string& fingerprint)> allow_services;
    ui::Handler<void(const TaskId&, std::uint64_t number)> discard_suggestion;
    ui::Handler<void(ui::Window&)> open_composer;
    ui::Handler<void()> toggle_ready;
};

ui::AnyElement render(const Shown& shown, KeptRows& kept, bool compact, Actions actions);

// An empty cell holding a dim em dash.
ui::AnyElement nothing(float width);

// The tree lines and node marker (`marker_size` wide) of one row, in a column of the row's depth and
// `trailing` more (a negative amount takes back some of the gap that follows it).
ui::Div branch(const snapshot::TreeRow& row, bool folded, bool suggested, ui::Div marker, float marker_size,
               float trailing = 0);
// A small pill with an icon and a text.
ui::Div badge(std::string id, std::string_view icon, ui::Color color, std::string text);
ui::Div priority_cell(std::string id, Priority priority,
                      const std::optional<std::pair<Priority, std::string>>& effective);

ui::Div queue_section(const Shown& shown, bool compact, const Actions& actions);
ui::AnyElement ready_toggle(bool shown, const Actions& actions);

}  // namespace tolvane_board::tree_view
