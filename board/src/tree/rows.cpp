// The rows of the rail: a task's row with its cells, a suggested task's dashed row, and the ready list's row.
#include <fmt/format.h>

#include <algorithm>

#include "tree/view_parts.hpp"
#include "ui/list.hpp"
#include "ui/style.hpp"
#include "widgets/icon_shapes.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/sentence.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::tree_view::parts {

namespace {

// ---- Task rows ----

constexpr float TASK_GAP = 8;

// ---- The cells of a task's row, in the order `task_row` puts them.

// The marker before the title: a fold chevron for a row with rows under it, else a dot; and its size.
std::pair<ui::Div, float> fold_marker(const snapshot::TreeRow& row, const snapshot::Card& card, bool folded,
                                      const SharedActions& actions) {
    if (!row.has_children)
        return {ui::div().size(px(5)).rounded(2.5f).bg(row.depth == 0 ? DARK_LINE : LINE), 5};
    auto chevron = ui::div()
                       .id(fmt::format("fold-{}-{}", short_id(card.id), row.depth))
                       .size(px(16))
                       .rounded(3)
                       .flex_row()
                       .items_center()
                       .justify_center()
                       .hover([](ui::StyleRefinement& s) { s.background = DARK_LINE; })
                       .child(icon(folded ? "chevron-right" : "chevron-down", MUTED, 12));
    // Rows under a task are tasks that wait on it, since tree::build hangs a task below one of its
    // unfinished dependencies; the tooltip's wording follows from that.
    chevron = with_tip(std::move(chevron), folded ? "Show what waits on it" : "Hide what waits on it");
    // The handler takes its own copy of the id because it runs on a later press, when the row that
    // `card` refers to may be gone. The 16 beside it repeats the chevron box's size, and
    // `title_cell` passes it on to `branch`, so the two must change together.
    return {pressable(std::move(chevron), NodeRole::Disclosure, card.title,
                      [actions, task = card.id](ui::Window&) { call(actions->toggle_fold, task); }),
            16};
}

// TASK: the branch, then the stage icon, the title (or its rename input), the id and the badges, 8 px
// apart, in one box; the branch's column ends 2 px before the icon.
ui::Div title_cell(const Shown& shown, const snapshot::TreeRow& row, const snapshot::TaskRow& view,
                   bool compact, const SharedActions& actions) {
    const auto& card = view.card;
    auto id = short_id(card.id);
    // An id can stay in `folded` after the last row under it has gone. Asking for `has_children`
    // first keeps such a row from counting as folded.
    bool folded = row.has_children && shown.folded.contains(card.id);
    auto [marker, marker_size] = fold_marker(row, card, folded, actions);
    // The last argument to `branch` is 2 - 8 = -6: the cell's 8 px gap follows the branch, and -6
    // takes back all but 2 px of it before the icon. Later calls go on using `cell` after
    // `std::move(cell).child(...)`, so the code counts on these calls changing it in place.
    auto cell = task_cell()
                    .gap(px(TASK_GAP))
                    .child(branch(row, folded, false, std::move(marker), marker_size, 2 - TASK_GAP));
    auto [stage_name, stage_tint] = stage_icon(card.stage);
    std::move(cell).child(icon(stage_name, stage_tint, 12));
    const auto& renaming = shown.renaming;
    bool renamed = renaming && renaming->task == card.id;
    // These terms repeat the conditions of the four badges added further down. A new badge needs
    // its term here too, or a leaf row would count as bare and the badge would inherit the title's
    // style from the cell. Compact rows return before the badges, so for them the flag is false.
    bool badges = !compact && (!view.also.empty() || (card.blocked && row.depth == 0) ||
                               card.suggestions > 0 || view.link.has_value());
    // The box is taken by value, so a caller has to use the returned one. This is why the bare
    // case assigns the result back to `cell`.
    auto title_style = [&](ui::Div box) {
        return std::move(box)
            .truncate()
            .text_size(13)
            .font_weight(row.depth == 0 ? 500 : 400)
            .text_color(card.stage == TaskStage::Done ? MUTED : TEXT);
    };
    // Most rows (a leaf, no badges, not renamed): the title takes its style from the cell and needs no box
    // of its own, and the id says the weight and the whole text it would inherit from the row. A badge, or
    // the fold chevron's tooltip, would take the title's style too, so those rows keep the title's box.
    bool bare_title = !renamed && !badges && !row.has_children;
    // The rename input takes the place of the title and all the free width of the cell; the id and
    // badges still follow it in a wide row.
    if (renamed) {
        std::move(cell).child(ui::div().flex_1().min_width(px(0)).child(ui::view(renaming->input)));
    } else if (bare_title) {
        cell = title_style(std::move(cell));
        std::move(cell).child(ui::text(card.title));
    } else {
        // A flex item will not shrink below its content by default. The zero minimum width lets a
        // long title narrow so that `truncate` can cut it, instead of pushing the id and badges
        // out.
        auto title = title_style(ui::div().min_width(px(0)));
        if (view.link) std::move(title).strikethrough(1);
        std::move(cell).child(std::move(title).child(ui::text(card.title)));
    }
    if (compact) return cell;
    auto shown_id = short_id_text(id);
    if (bare_title)
        std::move(shown_id).font_weight(ui::WEIGHT_REGULAR).style([](ui::Style& s) {
            s.text.truncate = false;
        });
    std::move(cell).child(std::move(shown_id));
    // `also` holds the titles of the unfinished dependencies other than the task's parent in the
    // tree. The list can be long, so this badge is capped at 150 px and may shrink; the tooltip is
    // given the same titles.
    if (!view.also.empty()) {
        std::move(cell).child(with_tip(
            badge("also-" + id, "blocked", MUTED, also_text(view.also)).max_width(px(150)).flex_shrink(1),
            also_tooltip(view.also)));
    }
    // A task row below depth 0 already hangs under a task it waits on, so the position tells what
    // this badge would; a top-level row has no such sign.
    if (card.blocked && row.depth == 0) {
        std::move(cell).child(
            with_tip(badge("blocked-" + id, "blocked", RED, "blocked"), blocked_tooltip(card.waits_on)));
    }
    if (card.suggestions > 0) {
        std::move(cell).child(
            with_tip(badge("suggestions-" + id, "agent", BLUE, std::to_string(card.suggestions)),
                     suggestions_tooltip(card.suggestions)));
    }
    // `link` is set when an open suggestion would remove the dependency on the row's parent; the
    // title was struck through above for the same reason, and the tooltip gives the task that
    // holds the suggestion and its reason.
    if (view.link) {
        std::move(cell).child(
            with_tip(badge(fmt::format("dropped-{}-{}", id, row.depth), "close", RED, "suggested to drop"),
                     fmt::format("From triage of {}: {}", view.link->title, view.link->reason)));
    }
    return cell;
}

// STATUS: the icon and the text straight in the cell, which lays them out as a box of their own inside it
// would; the text, cut to one line, narrows to the room left as a box around it would.
ui::Div status_cell(const snapshot::Card& card) {
    auto [tone_icon, tone_color] = tone_look(card.status.tone);
    // The zero minimum width is needed for the cut: without it the text's own width would hold the
    // cell's content open.
    return fixed_cell(STATUS_CELL)
        .gap(px(6))
        .min_width(px(0))
        .text_size(12)
        .text_color(tone_color)
        .truncate()
        .child(icon(tone_icon, tone_color, 12))
        .child(ui::text(card.status.text));
}

// PROGRESS: the bar and its count; a Done task's full; none without items.
ui::AnyElement progress_cell(const snapshot::Card& card) {
    // The test for a total above zero also guards the division below. With 3 of 4 done the bar is
    // at 0.75 in the stage's colour and the count reads "3/4" in MUTED; with 4 of 4 both turn
    // GREEN.
    if (card.progress && card.progress->second > 0) {
        auto [done, total] = *card.progress;
        bool all = done == total;
        auto color = all ? GREEN : stage_color(card.stage);
        return fixed_cell(PROGRESS_CELL)
            .gap(rem(0.5f))
            .child(progress_bar(color, static_cast<float>(done) / static_cast<float>(total), 56))
            .child(ui::div()
                       .text_size(11)
                       .text_color(all ? GREEN : MUTED)
                       .child(ui::text(fmt::format("{}/{}", done, total))));
    }
    // Reached only when there is no progress or its total is zero. A Done task then gets a full
    // bar, labelled "1/1" if a progress pair exists and "done" if it does not.
    if (card.stage == TaskStage::Done) {
        return fixed_cell(PROGRESS_CELL)
            .gap(rem(0.5f))
            .child(progress_bar(GREEN, 1, 56))
            .child(ui::div().text_size(11).text_color(GREEN).child(
                ui::text(card.progress ? std::string("1/1") : std::string("done"))));
    }
    return nothing(PROGRESS_CELL);
}

// CHECKS: passed of all, green when all passed, red when any failed.
ui::AnyElement checks_cell(const snapshot::Card& card) {
    if (!card.checks) return nothing(CHECKS_CELL);
    auto [passed, failed, total] = *card.checks;
    // The tests run in order, so a full pass wins before failures are looked at. With 5 passed, 0
    // failed and 7 in total the icon is a grey circle beside "5/7"; with 4 passed, 1 failed and 7
    // in total it is a red "close" beside "4/7". The explicit string_view gives all three branches
    // the same pair type.
    auto [name, color] = passed == total ? std::pair{std::string_view("check"), GREEN}
                         : failed > 0    ? std::pair{std::string_view("close"), RED}
                                         : std::pair{std::string_view("circle"), GREY};
    return fixed_cell(CHECKS_CELL)
        .gap(px(5))
        .text_size(11)
        .text_color(color)
        .child(icon(name, color, 11))
        .child(ui::text(fmt::format("{}/{}", passed, total)));
}

// The actions of the row under the pointer, each a button; pressing does nothing while the board is busy.
ui::Div actions_panel(const Shown& shown, const snapshot::Card& card, const SharedActions& actions) {
    auto id = short_id(card.id);
    bool live = !shown.busy;
    // The panel is made in its wide form because `task_row` asks for it only when the row is not
    // compact.
    auto panel = hover_panel(false);
    for (std::size_t i = 0; i < card.actions.size(); ++i) {
        const auto& action = card.actions[i];
        // The short label goes on the button itself, while the action's own longer `label` serves
        // as the tooltip and the accessible name. The look depends on the stage too, so one action
        // can appear differently on two tasks.
        auto [label, name] = action_look(action.action, card.stage);
        // The index in the button's id keeps the buttons of one row apart even if two actions look
        // the same.
        auto button = with_tip(row_button(ghost_button(fmt::format("row-{}-action-{}", id, i), live), name,
                                          MUTED, std::string(label)),
                               action.label);
        // The handler keeps copies of the project, task id and action, since all three are needed
        // after this function returns. Without a project the press does nothing; the test also
        // guards the dereference.
        std::move(panel).child(
            pressable(std::move(button), NodeRole::Button, action.label,
                      [actions, project = shown.project, task = card.id, act = action.action](ui::Window& w) {
                          if (project) call(actions->perform, *project, task, act, w);
                      }));
    }
    return panel;
}

}  // namespace

// The cells are appended in column order: title, status, progress, checks, priority. A compact row
// has the title cell alone, so it shows neither the hover actions nor any badge. The whole
// container, not just the title, takes the press.
ui::AnyElement task_row(ui::Div container, const Shown& shown, const snapshot::TreeRow& row,
                        const snapshot::TaskRow& view, bool compact, bool hovered,
                        const SharedActions& actions) {
    const auto& card = view.card;
    std::move(container).child(title_cell(shown, row, view, compact, actions));
    if (!compact) {
        std::move(container)
            .child(status_cell(card))
            .child(progress_cell(card))
            .child(checks_cell(card))
            .child(priority_cell("priority-" + short_id(card.id), card.priority, card.raised_by));
        // The panel comes after the cells, and a task without actions gets no empty panel.
        if (hovered && !card.actions.empty()) std::move(container).child(actions_panel(shown, card, actions));
    }
    // `prune` sets `context` on a task that fails the filter but has a matching task somewhere
    // below it. The opacity is set on the container, so every cell of the row dims together.
    if (view.context) std::move(container).opacity(0.45f);
    // One click selects the task; the second click of a double click starts renaming it in place.
    return semantics::on_press(std::move(container), NodeRole::TreeItem, card.title,
                               [actions, task = card.id](const ui::ClickEvent& click, ui::Window& window) {
                                   // A double click arrives as two clicks, with counts 1 and 2:
                                   // the first selects the task and the second starts the rename,
                                   // so both happen in that order. Further quick clicks count 3
                                   // and up and take the rename branch as well.
                                   if (click.up.click_count >= 2) {
                                       call(actions->rename, task, window);
                                   } else {
                                       call(actions->select, task);
                                   }
                               });
}

// ---- Suggested and ready rows ----

namespace {

// One suggestion can give two rows, the new task and, one level below it, the task it would block.
// They share the task and number, so the depth tells them apart: suggestion 2 at depths 1 and 2
// gives keys ending in "-2-1" and "-2-2".
std::string row_key(const snapshot::SuggestionRef& s, std::uint64_t depth) {
    return fmt::format("{}-{}-{}", short_id(s.task), s.number, depth);
}

}  // namespace

ui::AnyElement suggested_row(ui::Div container, const snapshot::TreeRow& row,
                             const snapshot::SuggestedRow& view, bool compact, bool hovered,
                             const SharedActions& actions) {
    auto key = row_key(view.suggestion, row.depth);
    auto dot =
        ui::div().size(px(7)).rounded(3.5f).border(1).border_dashed().border_color(BLUE.with_alpha(0.75f));
    // Exactly one of the two pointers is expected to be set. The code below reads `existing`
    // without a test whenever `created` is null, so a further kind of ghost would need its own
    // branch here.
    const auto* created = std::get_if<snapshot::NewGhost>(&view.ghost);
    const auto* existing = std::get_if<snapshot::ExistingGhost>(&view.ghost);
    // Both the pill and the title inside it may shrink to nothing, so a long title is cut within
    // the dashed border and the pill stays inside the row.
    auto pill =
        ui::div()
            .id("suggested-" + key)
            .flex_row()
            .items_center()
            .gap(rem(0.5f))
            .height(px(24))
            .min_width(px(0))
            .padding_x(rem(0.5f))
            .rounded(4)
            .border(1)
            .border_dashed()
            .border_color(BLUE.with_alpha(0.75f))
            .bg(BLUE.with_alpha(0.06f))
            .child(icon(created ? "plus" : "arrow-right", BLUE, 12))
            .child(ui::div().min_width(px(0)).truncate().text_size(13).italic().text_color(MUTED).child(
                ui::text(created ? created->title : existing->title)));
    // A task that is only proposed has no id yet, so the id appears for an existing task alone.
    if (existing) std::move(pill).child(short_id_text(short_id(existing->id)));
    pill = with_tip(std::move(pill),
                    fmt::format("From triage of {}: {}", view.suggestion.title, view.suggestion.reason));
    // The 7 passed to `branch` is the dot's size set above. A suggested row is never folded, hence
    // the fixed `false`.
    std::move(container).child(task_cell()
                                   .child(branch(row, false, true, std::move(dot), 7))
                                   .child(ui::div()
                                              .flex_1()
                                              .min_width(px(0))
                                              .flex_row()
                                              .items_center()
                                              .gap(rem(0.5f))
                                              .padding_left(px(2))
                                              .child(std::move(pill))));
    if (!compact) {
        // A proposed task has no stage, so the cell just says "new". An existing task shows the
        // name of its present stage, greyed, because the row stands for a change not yet made.
        if (created) {
            std::move(container).child(
                fixed_cell(STATUS_CELL)
                    .gap(px(5))
                    .child(ui::div().text_size(11).italic().text_color(GREY).child(ui::text("new"))));
        } else {
            std::move(container).child(fixed_cell(STATUS_CELL)
                                           .gap(px(5))
                                           .child(ui::div()
                                                      .flex_row()
                                                      .items_center()
                                                      .gap(px(6))
                                                      .opacity(0.6f)
                                                      .text_size(12)
                                                      .text_color(GREY)
                                                      .min_width(px(0))
                                                      .child(icon("circle", GREY, 12))
                                                      .child(ui::div().truncate().child(ui::text(std::string(
                                                          tolvane::models::name(existing->stage)))))));
        }
        // The empty cells have the same widths as those in a task's row, so the priority that
        // follows stays in its column.
        std::move(container).child(fixed_cell(PROGRESS_CELL)).child(fixed_cell(CHECKS_CELL));
        // For an existing task this is the task's own priority as `existing` copied it in
        // tree.cpp, not one raised by its dependents, so nothing is passed for who raised it.
        std::move(container).child(ui::div().opacity(0.6f).child(priority_cell(
            "suggested-priority-" + key, created ? created->priority : existing->priority, std::nullopt)));
    }
    // Only the primary row of a suggestion offers the button. The nested row for the blocked task
    // belongs to the same suggestion and has `primary` false, so the button is not repeated there.
    // Unlike a task's actions, this panel also appears in compact rows.
    if (hovered && view.primary) {
        auto discard = with_tip(row_button(ghost_button("keep-" + key, true), "close", MUTED, "Discard"),
                                fmt::format("On {}: {}; discard it, or apply it from the task",
                                            view.suggestion.title, view.suggestion.label));
        // A suggestion is addressed by its task and its number, which `build` counts from 1 over
        // all of the task's suggestions, closed ones included.
        std::move(container).child(hover_panel(compact).child(
            pressable(std::move(discard), NodeRole::Button, "Discard",
                      [actions, task = view.suggestion.task, number = view.suggestion.number](ui::Window&) {
                          call(actions->discard_suggestion, task, number);
                      })));
    }
    // The press selects the task that holds the suggestion, which may differ from the task whose
    // title the row shows.
    return pressable(std::move(container), NodeRole::Link, view.suggestion.label,
                     [actions, task = view.suggestion.task](ui::Window&) { call(actions->select, task); });
}

ui::AnyElement ready_row(ui::Div container, const queue::Ready& entry, std::size_t position, bool compact,
                         const SharedActions& actions) {
    // `position` counts from zero and the row shows it from one, so position 0 reads "1". The
    // number's box is 16 px and does not shrink, which keeps the titles of neighbouring rows
    // aligned.
    auto cell = ui::div()
                    .flex_1()
                    .min_width(px(0))
                    .flex_row()
                    .items_center()
                    .gap(rem(0.5f))
                    .child(ui::div().width(px(16)).flex_shrink(0).text_size(11).text_color(GREY).child(
                        ui::text(std::to_string(position + 1))))
                    .child(ui::div().min_width(px(0)).truncate().text_size(13).child(ui::text(entry.title)));
    // A compact row has no size column, so the pill goes in the title cell, pushed to its right
    // end by an empty box that takes the free space. The pill below uses the same element id; only
    // one of the two is built, as this branch and the wide one exclude each other.
    if (compact) {
        std::move(cell).child(ui::div().flex_1());
        if (entry.size)
            std::move(cell).child(
                size_pill(ui::ElementId("ready-size", position), *entry.size, entry.sized_by_plan));
    }
    std::move(container).child(std::move(cell));
    if (!compact) {
        // A task without a size shows a dash in this column, while a zero count in the next two
        // leaves the cell blank. The cells are added in either case, so the columns line up from
        // row to row.
        auto size = fixed_cell(SIZE_CELL).gap(px(5));
        if (entry.size) {
            std::move(size).child(
                size_pill(ui::ElementId("ready-size", position), *entry.size, entry.sized_by_plan));
        } else {
            std::move(size).child(ui::div().text_size(11).text_color(MUTED).child(ui::text("—")));
        }
        auto suggestions = fixed_cell(SUGGESTIONS_CELL);
        if (entry.suggestions > 0)
            std::move(suggestions)
                .gap(px(4))
                .child(icon("decide", YELLOW, 12))
                .child(ui::div().text_size(11).text_color(MUTED).child(
                    ui::text(fmt::format("{} open", entry.suggestions))));
        auto unblocks = fixed_cell(UNBLOCKS_CELL);
        if (entry.unblocks > 0)
            std::move(unblocks)
                .gap(px(4))
                .child(icon("unlock", GREEN, 12))
                .child(ui::div().text_size(11).text_color(MUTED).child(
                    ui::text(std::to_string(entry.unblocks))));
        std::move(container)
            .child(std::move(size))
            .child(std::move(suggestions))
            .child(std::move(unblocks))
            .child(priority_cell("ready-priority-" + short_id(entry.task), entry.priority, entry.raised_by));
    }
    // The press only selects the task; unlike `task_row`, this row does not look at the click
    // count and has no rename.
    return pressable(std::move(container), NodeRole::TreeItem, entry.title,
                     [actions, task = entry.task](ui::Window&) { call(actions->select, task); });
}

}  // namespace tolvane_board::tree_view::parts
