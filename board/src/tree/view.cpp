/*
 * Turns one frame's state into the rail's elements: the queue section, the header, and below them
 * the ready list, or the composer and the tree, or a text when there is nothing to list. `render`
 * is the entry; it puts the state and the shared actions into a `Frame` that the list callbacks
 * hold, since they build rows after it has returned. `KeptRows` lives across frames and carries
 * the shown positions, the presses registered by built rows, and the layout a press was aimed at.
 * The text functions between the drawing code depend on their arguments alone.
 */
#include "tree/view.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tree/view_parts.hpp"
#include "ui/list.hpp"
#include "ui/style.hpp"
#include "ui/window.hpp"
#include "widgets/icon_shapes.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/sentence.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::tree_view {

using namespace parts;

namespace {

// ---- The header and the lists ----

ui::AnyElement column_title(std::string text, float width) {
    // The width must not shrink, or the title would drift off the cells below it, which take their
    // widths from the same constants.
    return ui::div().width(px(width)).flex_shrink(0).child(caption(std::move(text)));
}

// The count beside TASK follows the list in view: the number of ready entries, or the tree's "3 of
// 12". The button for a new task belongs to the tree form alone, as the composer is not drawn over
// the ready list.
ui::AnyElement header(const Shown& shown, bool compact, const Actions& actions) {
    const auto& tree = shown.tree;
    const auto& queue = shown.queue;
    bool ready = shown.ready_shown;
    auto first = ui::div()
                     .flex_1()
                     .min_width(px(0))
                     .flex_row()
                     .items_center()
                     .gap(rem(0.5f))
                     .child(caption("TASK"))
                     .child(ui::div().text_size(11).text_color(GREY).child(
                         ui::text(ready ? std::to_string(queue.ready.size()) : count_text(tree))));
    if (!ready) {
        bool live = !shown.busy;
        auto plus = widgets::ghost_button("tree-new-task", "+", live).height(px(18)).padding_x(px(5));
        std::move(plus).tooltip(widgets::tooltip("New task", "Ctrl N"));
        // The builder calls change `first` in place and their result is dropped, so it can be used
        // again below. The press holds its own copy of the handler because `actions` is just a
        // reference here.
        std::move(first).child(pressable(std::move(plus), NodeRole::Button, "New task",
                                         [open = actions.open_composer](ui::Window& w) { call(open, w); }));
    }
    std::move(first).child(ready_toggle(ready, actions));
    auto row = ui::div()
                   .id("tree-header")
                   .flex_row()
                   .items_center()
                   .height(px(30))
                   .flex_shrink(0)
                   .padding_left(px(16))
                   .padding_right(rem(0.75f))
                   .border_bottom(1)
                   .border_color(DARK_LINE)
                   .child(std::move(first));
    // A compact rail has no columns beside TASK, so it gets no titles for them. Otherwise the
    // titles must keep the order and widths of the cells in the rows of the same list.
    if (!compact) {
        if (ready) {
            std::move(row)
                .child(column_title("SIZE", SIZE_CELL))
                .child(column_title("SUGGESTIONS", SUGGESTIONS_CELL))
                .child(column_title("UNBLOCKS", UNBLOCKS_CELL))
                .child(column_title("PRIORITY", PRIORITY_CELL));
        } else {
            std::move(row)
                .child(column_title("STATUS", STATUS_CELL))
                .child(column_title("PROGRESS", PROGRESS_CELL))
                .child(column_title("CHECKS", CHECKS_CELL))
                .child(column_title("PRIORITY", PRIORITY_CELL));
        }
    }
    return row;
}

ui::AnyElement empty_text(std::vector<ui::AnyElement> lines) {
    return ui::div()
        .flex_col()
        .items_center()
        .gap(px(6))
        .padding_top(px(72))
        .text_size(12)
        .text_color(GREY)
        .children(std::move(lines));
}

// The two inputs are entities that outlive the frame and are merely placed here. The key caps
// below them are hints; no key is handled in this function.
ui::AnyElement composer(const Shown::Composer& form) {
    return ui::div()
        .id("composer")
        .flex_col()
        .flex_shrink(0)
        .margin(px(8))
        .gap(px(6))
        .child(ui::div()
                   .flex_col()
                   .gap(px(4))
                   .padding(px(8))
                   .rounded(4)
                   .bg(PANEL)
                   .border(1)
                   .border_color(BLUE)
                   .child(ui::view(form.title))
                   .child(ui::view(form.description)))
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(px(4))
                   .text_size(11)
                   .text_color(GREY)
                   .child(key_cap("Enter"))
                   .child(ui::text("add"))
                   .child(key_cap("Tab"))
                   .child(ui::text("description"))
                   .child(key_cap("Esc"))
                   .child(ui::text("done")));
}

// One row of the tree.
ui::AnyElement tree_row_at(const Shown& shown, std::size_t index, const std::set<TaskId>& waiting,
                           bool compact, const SharedActions& actions) {
    const auto& rows = shown.tree.rows;
    // An index past the tree gives an empty box, so the list still receives one element for the
    // position it asked for.
    if (index >= rows.size()) return ui::div();
    const auto& row = rows[index];
    // `hovered` is an optional, so with no row under the pointer it equals no index. It counts in
    // `tree.rows`, as does the index that the hover callback below reports.
    bool hovered = shown.hovered == index;
    // The id is made from the position in `tree.rows`, not the place on screen, so folding a row
    // above does not give this one another id.
    auto container = ui::div()
                         .id("tree-row", index)
                         .relative()
                         .flex_row()
                         .items_center()
                         .height(px(ROW_HEIGHT))
                         .flex_shrink(0)
                         .padding_right(rem(0.75f))
                         .on_hover([actions, index](bool on, ui::Window& window) {
                             call(actions->hover, index, on, window);
                         });
    if (const auto* task = std::get_if<snapshot::TaskRow>(&row.kind)) {
        bool selected = shown.selected == task->card.id;
        // The selected row gets a fixed background and no hover style, which would otherwise
        // replace its raised colour while the pointer is on it.
        if (selected) {
            std::move(container).bg(RAISED);
        } else {
            std::move(container).hover([](ui::StyleRefinement& s) { s.background = PANEL; });
        }
        // A line above each top-level task sets its subtree apart from the one before; the first
        // row of the tree has the header's border there already.
        if (row.depth == 0 && index > 0) std::move(container).border_top(1).border_color(DARK_LINE);
        // One bar at the left edge serves two states. Selection wins: a row both selected and
        // waiting shows blue, and yellow appears once it is no longer selected.
        if (selected || waiting.contains(task->card.id))
            std::move(container).child(
                ui::div().absolute().top(px(0)).bottom(px(0)).left(px(0)).width(px(2)).bg(selected ? BLUE
                                                                                                   : YELLOW));
        return task_row(std::move(container), shown, row, *task, compact, hovered, actions);
    }
    std::move(container).hover([](ui::StyleRefinement& s) { s.background = PANEL; });
    // Whatever is not a task row is taken for a suggested one. `std::get` throws on any other
    // alternative, so a new kind of row needs its own branch before this.
    return suggested_row(std::move(container), row, std::get<snapshot::SuggestedRow>(row.kind), compact,
                         hovered, actions);
}

// What the row at `index` of the tree is built from besides the snapshot itself: none for a row that must
// be built every frame (one being renamed in place, whose input draws itself).
std::optional<ui::RowKey> tree_row_key(const Shown& shown, std::size_t index, const std::set<TaskId>& waiting,
                                       bool compact) {
    // Anything a row draws that can change while the load stays the same has to be part of this
    // key; a state left out would let the list go on showing the old row.
    const auto& rows = shown.tree.rows;
    if (index >= rows.size()) return std::nullopt;
    const auto& row = rows[index];
    std::uint64_t flags = 0;
    // Each yes-or-no state takes one bit. A row that is hovered (bit 1) and selected (bit 3), with
    // nothing else set, has flags 2 + 8 = 10.
    auto flag = [&](int bit, bool on) {
        if (on) flags |= std::uint64_t{1} << bit;
    };
    flag(0, compact);
    flag(1, shown.hovered == index);
    flag(2, shown.busy);
    if (const auto* task = std::get_if<snapshot::TaskRow>(&row.kind)) {
        const auto& id = task->card.id;
        if (shown.renaming && shown.renaming->task == id) return std::nullopt;
        flag(3, shown.selected == id);
        flag(4, waiting.contains(id));
        // The fold counts just for a row with children, so a folded id left on a task without any
        // does not alter its key.
        flag(5, row.has_children && shown.folded.contains(id));
    }
    // The index belongs in the key because a fold can put a different tree row at the same place
    // in the list.
    return ui::RowKey{{shown.load, index, flags, 0}};
}

// One frame of the rail, for the rows its lists build later in the frame: what it shows, the rows kept
// for it, and the frame's actions.
struct Frame {
    // This copies `Shown`, but its `tree`, `queue` and `folded` members are references. What they
    // refer to must stay alive and unchanged until the lists have built their rows.
    Shown shown;
    // Not owned: the board's `KeptRows` has to outlive the frame, as the row callbacks write
    // presses through this pointer.
    KeptRows* kept;
    // Null when the ready list is shown; `tree_list` reads it without a check and so needs a frame
    // that has it.
    std::shared_ptr<const KeptRows::Rows> rows;
    bool compact;
    SharedActions actions;
};

ui::AnyElement ready_list(const std::shared_ptr<const Frame>& frame) {
    const auto& shown = frame->shown;
    if (shown.queue.ready.empty()) {
        std::vector<ui::AnyElement> lines;
        lines.push_back(ui::text("No triaged tasks waiting to start."));
        return empty_text(std::move(lines));
    }
    // The callback holds the frame by shared pointer, which keeps state and actions alive after
    // `render` returns. No row keys are given here, unlike in `tree_list`, so kept rows and their
    // presses play no part.
    return ui::uniform_list("ready-rows", shown.queue.ready.size(),
                            [frame](std::size_t begin, std::size_t end, ui::Window&) {
                                std::vector<ui::AnyElement> out;
                                const auto& ready = frame->shown.queue.ready;
                                for (std::size_t p = begin; p < end; ++p) {
                                    // Positions past the end are filled with empty boxes, so the
                                    // result has exactly as many elements as the range asked for.
                                    if (p >= ready.size()) {
                                        out.push_back(ui::div());
                                        continue;
                                    }
                                    auto container = ui::div()
                                                         .id("ready-row", p)
                                                         .flex_row()
                                                         .items_center()
                                                         .height(px(ROW_HEIGHT))
                                                         .padding_left(px(16))
                                                         .padding_right(rem(0.75f))
                                                         .border_bottom(1)
                                                         .border_color(DARK_LINE);
                                    if (frame->shown.selected == ready[p].task)
                                        std::move(container).bg(RAISED);
                                    out.push_back(ready_row(std::move(container), ready[p], p, frame->compact,
                                                            frame->actions));
                                }
                                return out;
                            })
        .track_scroll(shown.scroll)
        .item_height(ROW_HEIGHT)
        .flex_1();
}

// The tree's shown rows; a row whose key is the one it had in the last frame is kept from it, and the
// presses it registered then are registered again.
ui::AnyElement tree_list(const std::shared_ptr<const Frame>& frame) {
    // Two numberings meet here: `p` is the place in the list, `shown[p]` the position in
    // `tree.rows`. With shown positions 0, 1, 4, place 2 draws tree row 4.
    return ui::uniform_list("tree-rows", frame->rows->shown.size(),
                            [frame](std::size_t begin, std::size_t end, ui::Window&) {
                                std::vector<ui::AnyElement> out;
                                const auto& shown = frame->rows->shown;
                                for (std::size_t p = begin; p < end && p < shown.size(); ++p) {
                                    // Marks how many presses exist before the row is built, so
                                    // that what was added after the mark is exactly this row's own
                                    // and can be stored under its place.
                                    std::size_t before = semantics::registered();
                                    out.push_back(tree_row_at(frame->shown, shown[p], frame->rows->waiting,
                                                              frame->compact, frame->actions));
                                    frame->kept->presses[p] = semantics::registered_since(before);
                                }
                                return out;
                            })
        .track_scroll(frame->shown.scroll)
        .item_height(ROW_HEIGHT)
        .keep_rows(
            [frame](std::size_t p) -> std::optional<ui::RowKey> {
                // Checked before `shown[p]` is read, as the list may ask about a place that the
                // present frame no longer has.
                if (p >= frame->rows->shown.size()) return std::nullopt;
                return tree_row_key(frame->shown, frame->rows->shown[p], frame->rows->waiting,
                                    frame->compact);
            },
            [frame](std::size_t p, ui::Element&) {
                auto at = frame->kept->presses.find(p);
                if (at != frame->kept->presses.end()) semantics::register_again(at->second);
            })
        .flex_1();
}

}  // namespace

// ---- Pure parts ----

std::vector<std::size_t> visible_rows(const std::vector<snapshot::TreeRow>& rows,
                                      const std::set<TaskId>& folded) {
    // One pass is enough because a row's subtree follows it directly with greater depths. For
    // depths 0, 1, 2, 1, 0 with row 1 folded, the limit becomes 1, row 2 is skipped, and row 3
    // ends the skipping: the result is 0, 1, 3, 4.
    std::vector<std::size_t> out;
    bool skipping = false;
    std::uint64_t limit = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (skipping && row.depth > limit) continue;
        // The row that ends a fold goes on to be tested itself, so two folded siblings in a row
        // both work. Folds inside a hidden subtree are not looked at and take effect once the
        // outer one opens.
        skipping = false;
        out.push_back(i);
        if (const auto* task = std::get_if<snapshot::TaskRow>(&row.kind);
            task && row.has_children && folded.contains(task->card.id)) {
            skipping = true;
            limit = row.depth;
        }
    }
    return out;
}

std::shared_ptr<const KeptRows::Rows> KeptRows::of(const snapshot::TaskTree& tree, const queue::Queue& queue,
                                                   const std::set<TaskId>& folded, std::uint64_t load) {
    // Just the load and the folds are compared, not the tree or the queue, so a caller that
    // changes either must pass another `load` or it gets the old rows back.
    if (rows_ && load_ == load && folded_ == folded) return rows_;
    Rows rows;
    rows.shown = visible_rows(tree.rows, folded);
    for (const auto& w : queue.waiting) rows.waiting.insert(w.task);
    // A new object replaces the old one rather than being edited, since a frame may still hold the
    // previous rows.
    rows_ = std::make_shared<const Rows>(std::move(rows));
    presses.clear();
    load_ = load;
    folded_ = folded;
    return rows_;
}

bool KeptRows::Aim::take_press(ui::Point at, int click_count) {
    // The later clicks of a refused press return before anything is updated, so `dropped` stays
    // set and a third click is refused too. This holds even if the pointer moved slightly between
    // the clicks.
    if (click_count >= 2 && dropped) return false;
    // A press is refused if the pointer is at the very point where it rested, the form is the
    // same, and the queue's height has changed by half a pixel or more. Resting at height 68 and
    // pressing at 102 is refused: the rows have moved by 34, one whole row. With no rest recorded
    // yet, the press is taken.
    dropped = rested && rested->at == at && rested->compact == compact &&
              std::abs(rested->queue_height - queue_height) >= 0.5f;
    // Recorded for a refused press as well. The next single press then compares 102 with 102 and
    // is taken, so a user who presses again gets through without moving the pointer.
    rested = Rested{at, queue_height, compact};
    return !dropped;
}

std::string count_text(const snapshot::TaskTree& tree) {
    if (tree.shown == tree.total) return std::to_string(tree.total);
    return fmt::format("{} of {}", tree.shown, tree.total);
}

std::string also_text(const std::vector<std::string>& also) {
    // A single task is named and several are counted. An empty list would read "also waits on 0
    // more", so the text is meant for a list with something in it.
    if (also.size() == 1) return fmt::format("also waits on {}", also.front());
    return fmt::format("also waits on {} more", also.size());
}

std::string also_tooltip(const std::vector<std::string>& also) {
    std::string joined;
    for (std::size_t i = 0; i < also.size(); ++i) joined += (i ? ", " : "") + also[i];
    return "Also waits on " + joined;
}

std::string blocked_tooltip(const std::vector<std::string>& waits_on) {
    // No known blockers still gives a plain word, so the tooltip is not left empty or counting
    // zero.
    if (waits_on.empty()) return "Blocked";
    if (waits_on.size() == 1) return "Waiting on " + waits_on.front();
    return fmt::format("Waiting on {} tasks", waits_on.size());
}

std::string suggestions_tooltip(std::uint64_t count) {
    return fmt::format("{} triage {} to accept or dismiss", count, count == 1 ? "suggestion" : "suggestions");
}

namespace {

std::string amount(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    // Adding 512 rounds to the nearest KB instead of down: 1535 bytes give 1 KB and 1536 give 2
    // KB. Just below the next unit this reads "1024 KB".
    if (bytes < 1024 * 1024) return fmt::format("{} KB", (bytes + 512) / 1024);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::string file_with_size(const tolvane::models::WaitingFile& file) {
    // A file without a size is still listed, with the reason in place of the number.
    return file.size ? fmt::format("{} ({})", file.path, amount(*file.size))
                     : file.path + " (removed or a link)";
}

}  // namespace

std::string services_tooltip(const queue::ServicesWait& waiting) {
    std::string text = "Starting the services runs these files as they are, outside the sandbox:";
    for (const auto& file : waiting.files) {
        text += '\n';
        text += file_with_size(file);
    }
    // `count` can be larger than the list of files. With 10 listed and a count of 12 this adds
    // "and 2 more"; the comparison also keeps the unsigned subtraction from wrapping.
    if (waiting.count > waiting.files.size())
        text += fmt::format("\nand {} more", waiting.count - waiting.files.size());
    // Files without a head are passed over, and the loop stops at the first that has one, so the
    // tooltip holds at most one excerpt.
    for (const auto& file : waiting.files)
        if (file.head) {
            text += fmt::format("\n\nThe first lines of {}:\n{}", file.path, *file.head);
            break;
        }
    return text;
}

WaitText wait_text(const queue::Waiting& waiting) {
    // The branch is chosen at compile time for each kind of wait. The last one takes whichever
    // kinds are not named and reads `suggestions`, so a new kind without that member fails to
    // compile until it gets a branch.
    return std::visit(
        [](const auto& d) -> WaitText {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, queue::StuckWait>) {
                return WaitLine{widgets::failure_sentence(d.reason), RED};
            } else if constexpr (std::is_same_v<D, queue::ServicesWait>) {
                std::string files;
                for (std::size_t i = 0; i < d.files.size() && i < 3; ++i)
                    files += (i ? ", " : "") + file_with_size(d.files[i]);
                // The rest is counted from what was actually written, at most three files. With 5
                // files listed and a count of 7, three are named and "and 4 more" follows.
                if (d.count > std::min<std::uint64_t>(d.files.size(), 3))
                    files +=
                        fmt::format(" and {} more", d.count - std::min<std::uint64_t>(d.files.size(), 3));
                return WaitLine{"Services wait to run outside the sandbox: " + files, YELLOW};
            } else if constexpr (std::is_same_v<D, queue::DecisionWait>) {
                // A view into the question, so trimming both ends copies nothing; the text is
                // copied when it is formatted into the quotes. A question of blanks alone ends as
                // an empty pair of quotes.
                std::string_view q = d.question;
                auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
                while (!q.empty() && blank(q.front())) q.remove_prefix(1);
                while (!q.empty() && blank(q.back())) q.remove_suffix(1);
                return WaitLine{fmt::format("\u201c{}\u201d", q), MUTED, true};
            } else if constexpr (std::is_same_v<D, queue::MergeWait>) {
                // Each chip depends on its own data, so a merge with nothing presented, no change
                // counts and no checks gives an empty list, and the row then says nothing after
                // its title.
                std::vector<WaitChip> chips;
                if (d.presented > 0) chips.push_back({"camera", BLUE, std::to_string(d.presented)});
                if (d.changed)
                    chips.push_back(
                        {"code", MUTED, fmt::format("+{} \u2212{}", d.changed->first, d.changed->second)});
                if (d.checks) {
                    // The failed count is unpacked because the binding needs all three names, and
                    // the cast to void keeps the compiler from warning about it. Colour rests on
                    // passed against total: 5/5 is green, 4/5 muted.
                    auto [passed, failed, total] = *d.checks;
                    (void)failed;
                    chips.push_back(
                        {"shield", passed == total ? GREEN : MUTED, fmt::format("{}/{}", passed, total)});
                }
                return chips;
            } else if constexpr (std::is_same_v<D, queue::PlanWait>) {
                // The number of steps is shown even when it is zero, while the undecided chip
                // appears just when there is something to decide.
                std::vector<WaitChip> chips{{"list", MUTED, std::to_string(d.steps)}};
                if (d.undecided > 0) chips.push_back({"decide", YELLOW, std::to_string(d.undecided)});
                return chips;
            } else {
                return std::vector<WaitChip>{{"agent", BLUE, std::to_string(d.suggestions)}};
            }
        },
        waiting.detail);
}

std::string rest_tooltip(const std::vector<std::pair<queue::WaitKind, std::uint64_t>>& rest) {
    std::string out;
    // The kinds keep the order they are given in. `queue::word` receives the count too, so the
    // word can agree with it; an empty list gives an empty string.
    for (std::size_t i = 0; i < rest.size(); ++i)
        out +=
            fmt::format("{}{} {}", i ? ", " : "", rest[i].second, queue::word(rest[i].first, rest[i].second));
    return out;
}

std::string all_clear_text(std::uint64_t working) {
    if (working == 0) return "Nothing waiting on you \u00b7 no agents working";
    if (working == 1) return "Nothing waiting on you \u00b7 1 agent working";
    return fmt::format("Nothing waiting on you \u00b7 {} agents working", working);
}

ui::AnyElement render(const Shown& shown, KeptRows& kept, bool compact, Actions actions) {
    // Moved once into shared ownership, so the presses of all rows can hold one pointer instead of
    // copies of the handlers.
    auto shared = std::make_shared<const Actions>(std::move(actions));
    auto rail = ui::div()
                    .id("task-rail")
                    .flex_col()
                    .flex_1()
                    .min_height(px(0))
                    .child(queue_section(shown, compact, *shared)
                               .on_bounds([aim = kept.aim](ui::Bounds bounds, ui::Window&) {
                                   aim->queue_height = bounds.size.height;
                               }))
                    .child(header(shown, compact, *shared));
    // The handlers capture this shared pointer by value, because they run after `render` has
    // returned.
    auto aim = kept.aim;
    // Set while building, whereas `rested` still holds the form from the last move or press. That
    // difference lets `take_press` see that the rail changed its form and take the press.
    aim->compact = compact;
    // The pointer is followed over the whole area below the header, composer included. A move
    // records a new rest, and the capture handler judges a left press before the rows get it, so
    // stopping it there keeps a refused press from selecting a row that slid under the pointer.
    auto area = ui::div()
                    .id("tree")
                    .flex_col()
                    .flex_1()
                    .min_height(px(0))
                    .on_mouse_move([aim](const ui::MouseMoveEvent& move, ui::Window&) {
                        aim->rested = KeptRows::Aim::Rested{move.position, aim->queue_height, aim->compact};
                    })
                    .capture_mouse_down(ui::MouseButton::Left,
                                        [aim](const ui::MouseDownEvent& down, ui::Window& window) {
                                            // `take_press` changes the aim as it answers, so it
                                            // must be called once for a press and not again to ask
                                            // about the same one.
                                            if (!aim->take_press(down.position, down.click_count))
                                                window.stop_propagation();
                                        });
    // Returns before the composer and `kept.of`, so an open composer is not drawn here and the
    // kept tree rows stay as they are for when the tree comes back.
    if (shown.ready_shown) {
        auto frame = std::make_shared<const Frame>(Frame{shown, &kept, nullptr, compact, shared});
        return std::move(rail).child(std::move(area).child(ready_list(frame)));
    }
    if (shown.composer) std::move(area).child(composer(*shown.composer));
    auto rows = kept.of(shown.tree, shown.queue, shown.folded, shown.load);
    // The first row is shown whatever is folded, so an empty result means the tree has no rows at
    // all, not that folds hid them.
    if (!rows->shown.empty()) {
        auto frame = std::make_shared<const Frame>(Frame{shown, &kept, rows, compact, shared});
        std::move(area).child(tree_list(frame));
    } else if (!shown.composer) {
        std::vector<ui::AnyElement> lines;
        // A total of zero means there are no tasks, so the text tells how to add one. With a total
        // of 12 and no rows, the filters have left nothing.
        if (shown.tree.total == 0) {
            lines.push_back(ui::text("No tasks yet."));
            lines.push_back(ui::div()
                                .flex_row()
                                .items_center()
                                .gap(px(4))
                                .child(ui::text("Press"))
                                .child(key_cap("Ctrl N"))
                                .child(ui::text("to add one.")));
        } else {
            lines.push_back(ui::text("No tasks match the filters."));
        }
        std::move(area).child(empty_text(std::move(lines)));
    }
    return std::move(rail).child(std::move(area));
}

}  // namespace tolvane_board::tree_view
