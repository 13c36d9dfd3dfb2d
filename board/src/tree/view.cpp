#include "tree/view.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ui/list.hpp"
#include "ui/style.hpp"
#include "widgets/icon_shapes.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/sentence.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::tree_view {

namespace {

using tolvane::models::TaskStage;
using ui::px;
using ui::rem;

constexpr ui::Color RED = ui::Color::rgb(0xD07277);
constexpr ui::Color YELLOW = ui::Color::rgb(0xDEC184);
constexpr ui::Color GREEN = ui::Color::rgb(0xA1C181);
constexpr ui::Color BLUE = ui::Color::rgb(0x74ADE8);
constexpr ui::Color PURPLE = ui::Color::rgb(0xB477CF);
constexpr ui::Color AMBER = ui::Color::rgb(0xBF956A);
constexpr ui::Color GREY = ui::Color::rgb(0x878A98);
constexpr ui::Color MUTED = ui::Color::rgb(0xA9AFBC);
constexpr ui::Color TEXT = ui::Color::rgb(0xDCE0E5);
constexpr ui::Color LINE = ui::Color::rgb(0x464B57);
constexpr ui::Color DARK_LINE = ui::Color::rgb(0x363C46);
constexpr ui::Color RAISED = ui::Color::rgb(0x454A56);
constexpr ui::Color PANEL = ui::Color::rgb(0x2F343E);

using semantics::NodeRole;

// The frame's actions, shared by every press the rail's rows register: a row's press holds this and what
// the row is about, rather than a copy of the action it calls.
using SharedActions = std::shared_ptr<const Actions>;

// Calls `action` if the board gave it.
template <typename F, typename... Args>
void call(const F& action, Args&&... args) {
    if (action) action(std::forward<Args>(args)...);
}

// Makes a box pressable: its node in the frame's table (role, label) and what a click does.
template <typename F>
ui::Div pressable(ui::Div element, NodeRole role, std::string label, F press) {
    return semantics::on_press(
        std::move(element), role, std::move(label),
        [press = std::move(press)](const ui::ClickEvent&, ui::Window& window) { press(window); });
}

// An icon of the board's set, by its asset name ("check" for "icons/check.svg"). The names are looked up
// in a table made once: a frame shows a few icons on every row.
ui::AnyElement icon(std::string_view name, ui::Color color, float size) {
    static const std::vector<std::pair<std::string_view, icons::Icon>> by_name = [] {
        std::vector<std::pair<std::string_view, icons::Icon>> out;
        for (icons::Icon i : icon_shapes::all_icons()) {
            std::string_view path = icon_shapes::path(i);
            if (!path.starts_with("icons/") || !path.ends_with(".svg")) continue;
            path.remove_prefix(6);
            path.remove_suffix(4);
            out.emplace_back(path, i);
        }
        std::sort(out.begin(), out.end());
        return out;
    }();
    auto at = std::lower_bound(by_name.begin(), by_name.end(), name,
                               [](const auto& entry, std::string_view n) { return entry.first < n; });
    if (at != by_name.end() && at->first == name) return icons::icon(at->second, color, size);
    return icons::icon(fmt::format("icons/{}.svg", name), color, size);
}

ui::Div with_tip(ui::Div element, std::string text) {
    return std::move(element).tooltip(widgets::tooltip(std::move(text)));
}

ui::AnyElement key_cap(std::string key) {
    return widgets::kbd(key);
}

ui::AnyElement caption(std::string text) {
    return widgets::label(std::move(text));
}

// A borderless button with no label of its own: its content comes as children.
ui::Div ghost_button(std::string id, bool live) {
    return widgets::ghost_button(ui::ElementId(std::move(id)), "", live);
}

ui::AnyElement progress_bar(ui::Color color, float fraction, float width) {
    return widgets::progress_bar(color, fraction, width);
}

ui::Color priority_color(Priority p) {
    switch (p) {
        case Priority::Low:
            return GREY;
        case Priority::Medium:
            return BLUE;
        case Priority::High:
            return AMBER;
        case Priority::Critical:
            return RED;
    }
    return GREY;
}

std::string_view priority_icon(Priority p) {
    switch (p) {
        case Priority::Low:
            return "priority-low";
        case Priority::Medium:
            return "priority-medium";
        case Priority::High:
            return "priority-high";
        case Priority::Critical:
            return "priority-critical";
    }
    return "priority-low";
}

ui::Color stage_color(TaskStage stage) {
    switch (stage) {
        case TaskStage::Planning:
            return PURPLE;
        case TaskStage::Building:
            return BLUE;
        case TaskStage::Merging:
        case TaskStage::Done:
            return GREEN;
        case TaskStage::Backlog:
        case TaskStage::Cancelled:
            break;
    }
    return GREY;
}

std::pair<std::string_view, ui::Color> stage_icon(TaskStage stage) {
    switch (stage) {
        case TaskStage::Done:
            return {"check", GREEN};
        case TaskStage::Merging:
            return {"merge", GREEN};
        case TaskStage::Building:
            return {"progress", BLUE};
        case TaskStage::Planning:
            return {"circle", PURPLE};
        case TaskStage::Backlog:
        case TaskStage::Cancelled:
            break;
    }
    return {"circle", GREY};
}

std::pair<std::string_view, ui::Color> tone_look(snapshot::StatusTone tone) {
    using T = snapshot::StatusTone;
    switch (tone) {
        case T::Stuck:
            return {"close", RED};
        case T::Decision:
            return {"decide", YELLOW};
        case T::Plan:
            return {"plan", PURPLE};
        case T::Ready:
            return {"merge", GREEN};
        case T::Suggestions:
        case T::Working:
            return {"agent", BLUE};
        case T::Queued:
            return {"agent", GREY};
        case T::Waiting:
            return {"wait", GREY};
        case T::Triaged:
        case T::Finished:
            return {"check", MUTED};
        case T::Stage:
            break;
    }
    return {"circle", GREY};
}

std::pair<std::string_view, ui::Color> kind_look(queue::WaitKind kind) {
    switch (kind) {
        case queue::WaitKind::Stuck:
            return {"close", RED};
        case queue::WaitKind::Decision:
            return {"decide", YELLOW};
        case queue::WaitKind::Merge:
            return {"merge", GREEN};
        case queue::WaitKind::Plan:
            return {"plan", PURPLE};
        case queue::WaitKind::Triage:
            break;
    }
    return {"agent", BLUE};
}

// A task action's short label and icon on a row's hover panel.
std::pair<std::string_view, std::string_view> action_look(const snapshot::Action& action, TaskStage stage) {
    using K = snapshot::Action::Kind;
    switch (action.kind) {
        case K::Move:
            if (action.stage == TaskStage::Building && stage == TaskStage::Merging)
                return {"Building", "arrow-left"};
            if (action.stage == TaskStage::Planning && stage == TaskStage::Backlog)
                return {"Plan", "arrow-right"};
            if (action.stage == TaskStage::Backlog) return {"Backlog", "arrow-left"};
            if (action.stage == TaskStage::Building) return {"Build", "arrow-right"};
            return {"Planning", "arrow-left"};
        case K::Cancel:
            return {"Cancel", "close"};
        case K::ApprovePlan:
            return {"Approve", "check"};
        case K::ApproveAndBuild:
            return {"Build", "arrow-right"};
        case K::CompleteStep:
            return {"Done", "check"};
        case K::RunChecks:
            return {"Checks", "play"};
        case K::OpenWorktree:
            return {"Open", "external"};
        case K::RetryAgent:
            return {"Retry", "play"};
        case K::StartNow:
            return {"Start now", "play"};
        case K::SkipTriage:
            return {"Skip triage", "arrow-right"};
        case K::Merge:
            return {"Merge", "branch"};
        case K::Restart:
            return {"Restart", "agent"};
    }
    return {"", "circle"};
}

std::string short_id(const TaskId& id) {
    return id.short_form();
}

ui::Div fixed_cell(float width) {
    return ui::div().width(px(width)).flex_shrink(0).flex_grow(0).flex_row().items_center();
}

// The TASK column's cell: it takes the row's free width and lets its title be cut short.
ui::Div task_cell() {
    return ui::div().flex_1().height_full().min_width(px(0)).flex_row().items_center().padding_left(px(10));
}

// The panel of buttons on the row under the pointer. Only that row builds one: a panel on every row in
// view, hidden until hovered, cost each frame a faded layer and a shadow per row.
ui::Div hover_panel() {
    return ui::div()
        .absolute()
        .top(px(4))
        .right(px(8))
        .flex_row()
        .gap(px(2))
        .padding(px(2))
        .rounded(4)
        .bg(RAISED)
        .border(1)
        .border_color(LINE)
        .shadow(ui::shadow_md());
}

// ---- Task rows ----

constexpr float TASK_GAP = 8;

// ---- The cells of a task's row, in the order `task_row` puts them.

// The marker before the title: a fold chevron for a row with rows under it, else a dot; and its size.
std::pair<ui::Div, float> fold_marker(const tree::TreeRow& row, const snapshot::Card& card, bool folded,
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
    chevron = with_tip(std::move(chevron), folded ? "Show what waits on it" : "Hide what waits on it");
    return {pressable(std::move(chevron), NodeRole::Disclosure, card.title,
                      [actions, task = card.id](ui::Window&) { call(actions->toggle_fold, task); }),
            16};
}

// TASK: the branch, then the stage icon, the title (or its rename input), the id and the badges, 8 px
// apart, in one box; the branch's column ends 2 px before the icon.
ui::Div title_cell(const Shown& shown, const tree::TreeRow& row, const tree::TaskRow& view, bool compact,
                   const SharedActions& actions) {
    const auto& card = view.card;
    auto id = short_id(card.id);
    bool folded = row.has_children && shown.folded.contains(card.id);
    auto [marker, marker_size] = fold_marker(row, card, folded, actions);
    auto cell = task_cell()
                    .gap(px(TASK_GAP))
                    .child(branch(row, folded, false, std::move(marker), marker_size, 2 - TASK_GAP));
    auto [stage_name, stage_tint] = stage_icon(card.stage);
    std::move(cell).child(icon(stage_name, stage_tint, 12));
    const auto& renaming = shown.renaming;
    bool renamed = renaming && renaming->task == card.id;
    bool badges = !compact && (!view.also.empty() || (card.blocked && row.depth == 0) ||
                               card.suggestions > 0 || view.link.has_value());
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
    if (renamed) {
        std::move(cell).child(ui::div().flex_1().min_width(px(0)).child(ui::view(renaming->input)));
    } else if (bare_title) {
        cell = title_style(std::move(cell));
        std::move(cell).child(ui::text(card.title));
    } else {
        auto title = title_style(ui::div().min_width(px(0)));
        if (view.link) std::move(title).strikethrough(1);
        std::move(cell).child(std::move(title).child(ui::text(card.title)));
    }
    if (compact) return cell;
    auto shown_id = ui::div().flex_shrink(0).font_family("IBM Plex Mono").text_size(11).text_color(GREY);
    if (bare_title)
        std::move(shown_id).font_weight(ui::WEIGHT_REGULAR).style([](ui::Style& s) {
            s.text.truncate = false;
        });
    std::move(cell).child(std::move(shown_id).child(ui::text(id)));
    if (!view.also.empty()) {
        std::move(cell).child(with_tip(
            badge("also-" + id, "blocked", MUTED, also_text(view.also)).max_width(px(150)).flex_shrink(1),
            also_tooltip(view.also)));
    }
    if (card.blocked && row.depth == 0) {
        std::move(cell).child(
            with_tip(badge("blocked-" + id, "blocked", RED, "blocked"), blocked_tooltip(card.waits_on)));
    }
    if (card.suggestions > 0) {
        std::move(cell).child(
            with_tip(badge("suggestions-" + id, "agent", BLUE, std::to_string(card.suggestions)),
                     suggestions_tooltip(card.suggestions)));
    }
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
    auto panel = hover_panel();
    for (std::size_t i = 0; i < card.actions.size(); ++i) {
        const auto& action = card.actions[i];
        auto [label, name] = action_look(action.action, card.stage);
        auto button = ghost_button(fmt::format("row-{}-action-{}", id, i), live)
                          .height(px(20))
                          .padding_x(px(6))
                          .text_size(11)
                          .gap(px(4))
                          .child(icon(name, MUTED, 11))
                          .child(ui::text(std::string(label)));
        button = with_tip(std::move(button), action.label);
        std::move(panel).child(
            pressable(std::move(button), NodeRole::Button, action.label,
                      [actions, project = shown.project, task = card.id, act = action.action](ui::Window& w) {
                          if (project) call(actions->perform, *project, task, act, w);
                      }));
    }
    return panel;
}

ui::AnyElement task_row(ui::Div container, const Shown& shown, const tree::TreeRow& row,
                        const tree::TaskRow& view, bool compact, bool hovered, const SharedActions& actions) {
    const auto& card = view.card;
    std::move(container).child(title_cell(shown, row, view, compact, actions));
    if (!compact) {
        std::move(container)
            .child(status_cell(card))
            .child(progress_cell(card))
            .child(checks_cell(card))
            .child(priority_cell("priority-" + short_id(card.id), card.priority, card.raised_by));
        if (hovered && !card.actions.empty()) std::move(container).child(actions_panel(shown, card, actions));
    }
    if (view.context) std::move(container).opacity(0.45f);
    // One click selects the task; the second click of a double click starts renaming it in place.
    return semantics::on_press(std::move(container), NodeRole::TreeItem, card.title,
                               [actions, task = card.id](const ui::ClickEvent& click, ui::Window& window) {
                                   if (click.up.click_count >= 2) {
                                       call(actions->rename, task, window);
                                   } else {
                                       call(actions->select, task);
                                   }
                               });
}

// ---- Suggested and ready rows ----

std::string row_key(const tree::SuggestionRef& s, std::uint64_t depth) {
    return fmt::format("{}-{}-{}", short_id(s.task), s.number, depth);
}

ui::AnyElement suggested_row(ui::Div container, const tree::TreeRow& row, const tree::SuggestedRow& view,
                             bool compact, bool hovered, const SharedActions& actions) {
    auto key = row_key(view.suggestion, row.depth);
    auto dot =
        ui::div().size(px(7)).rounded(3.5f).border(1).border_dashed().border_color(BLUE.with_alpha(0.75f));
    const auto* created = std::get_if<tree::NewGhost>(&view.ghost);
    const auto* existing = std::get_if<tree::ExistingGhost>(&view.ghost);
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
    if (existing)
        std::move(pill).child(ui::div()
                                  .flex_shrink(0)
                                  .font_family("IBM Plex Mono")
                                  .text_size(11)
                                  .text_color(GREY)
                                  .child(ui::text(short_id(existing->id))));
    pill = with_tip(std::move(pill),
                    fmt::format("From triage of {}: {}", view.suggestion.title, view.suggestion.reason));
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
        std::move(container).child(fixed_cell(PROGRESS_CELL)).child(fixed_cell(CHECKS_CELL));
        std::move(container).child(ui::div().opacity(0.6f).child(priority_cell(
            "suggested-priority-" + key, created ? created->priority : existing->priority, std::nullopt)));
    }
    if (hovered && view.primary) {
        auto discard = ghost_button("keep-" + key, true)
                           .height(px(20))
                           .padding_x(px(6))
                           .text_size(11)
                           .gap(px(4))
                           .child(icon("close", MUTED, 11))
                           .child(ui::text("Discard"));
        discard = with_tip(std::move(discard), fmt::format("On {}: {}; discard it, or apply it from the task",
                                                           view.suggestion.title, view.suggestion.label));
        std::move(container).child(hover_panel().child(
            pressable(std::move(discard), NodeRole::Button, "Discard",
                      [actions, task = view.suggestion.task, number = view.suggestion.number](ui::Window&) {
                          call(actions->discard_suggestion, task, number);
                      })));
    }
    return pressable(std::move(container), NodeRole::Link, view.suggestion.label,
                     [actions, task = view.suggestion.task](ui::Window&) { call(actions->select, task); });
}

ui::AnyElement size_pill(tolvane::models::Size size) {
    return widgets::size_pill(size);
}

ui::AnyElement ready_row(ui::Div container, const queue::Ready& entry, std::size_t position, bool compact,
                         const SharedActions& actions) {
    auto cell = ui::div()
                    .flex_1()
                    .min_width(px(0))
                    .flex_row()
                    .items_center()
                    .gap(rem(0.5f))
                    .child(ui::div().width(px(16)).flex_shrink(0).text_size(11).text_color(GREY).child(
                        ui::text(std::to_string(position + 1))))
                    .child(ui::div().min_width(px(0)).truncate().text_size(13).child(ui::text(entry.title)));
    if (compact) {
        std::move(cell).child(ui::div().flex_1());
        if (entry.size) std::move(cell).child(size_pill(*entry.size));
    }
    std::move(container).child(std::move(cell));
    if (!compact) {
        auto size = fixed_cell(SIZE_CELL).gap(px(5));
        if (entry.size) {
            std::move(size).child(size_pill(*entry.size));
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
    return pressable(std::move(container), NodeRole::TreeItem, entry.title,
                     [actions, task = entry.task](ui::Window&) { call(actions->select, task); });
}

// ---- The queue section ----

ui::AnyElement waiting_row(const Shown& shown, const queue::Waiting& waiting, bool compact,
                           const Actions& actions) {
    bool busy = shown.busy;
    auto id = short_id(waiting.task);
    auto [kind_icon, kind_color] = kind_look(waiting.kind);
    bool selected = shown.selected == waiting.task;
    auto row = ui::div()
                   .id("waiting-" + id)
                   .relative()
                   .flex_row()
                   .height(px(30))
                   .flex_shrink(0)
                   .items_center()
                   .gap(rem(0.5f))
                   .padding_left(px(16))
                   .padding_right(rem(0.75f))
                   .cursor(ui::Cursor::PointingHand);
    if (selected) {
        std::move(row).bg(RAISED);
    } else {
        std::move(row).hover([](ui::StyleRefinement& s) { s.background = PANEL; });
    }
    std::move(row)
        .child(ui::div().absolute().top(px(6)).bottom(px(6)).left(px(0)).width(px(2)).bg(kind_color))
        .child(ui::div()
                   .size(px(18))
                   .flex_shrink(0)
                   .rounded(4)
                   .bg(kind_color.with_alpha(0.12f))
                   .flex_row()
                   .items_center()
                   .justify_center()
                   .child(icon(kind_icon, kind_color, 11)));
    auto title =
        ui::div().truncate().text_size(13).font_weight(500).text_color(TEXT).child(ui::text(waiting.title));
    if (compact) {
        std::move(title).flex_1().min_width(px(0));
    } else {
        std::move(title).max_width(px(320)).min_width(px(0));
    }
    std::move(row).child(std::move(title));
    if (!compact) {
        auto what = ui::div().flex_1().min_width(px(0)).flex_row().items_center();
        auto text = wait_text(waiting);
        if (const auto* chips = std::get_if<std::vector<WaitChip>>(&text)) {
            std::move(what).gap(rem(0.75f)).text_size(12);
            for (const auto& chip : *chips)
                std::move(what).child(ui::div()
                                          .flex_row()
                                          .items_center()
                                          .gap(px(4))
                                          .text_color(chip.color)
                                          .child(icon(chip.icon, chip.color, 12))
                                          .child(ui::text(chip.text)));
        } else {
            const auto& line = std::get<WaitLine>(text);
            auto words = ui::div().min_width(px(0)).truncate().text_size(12).text_color(line.color);
            if (line.quoted) std::move(words).font_family("Newsreader Small").italic().text_size(14);
            std::move(what).child(std::move(words).child(ui::text(line.text)));
        }
        std::move(row).child(std::move(what));
        const auto* stuck = std::get_if<queue::StuckWait>(&waiting.detail);
        if (stuck && stuck->agent) {
            auto retry = ghost_button("retry-" + id, !busy)
                             .height(px(20))
                             .padding_x(px(6))
                             .text_size(11)
                             .gap(px(4))
                             .child(icon("play", MUTED, 11))
                             .child(ui::text("Retry"));
            std::move(row).child(pressable(
                std::move(retry), NodeRole::Button, "Retry",
                [perform = actions.perform, project = shown.project, task = waiting.task](ui::Window& w) {
                    if (project)
                        call(perform, *project, task,
                             snapshot::Action::of(snapshot::Action::Kind::RetryAgent), w);
                }));
        }
        if (waiting.unblocks > 0) {
            auto count = ui::div()
                             .id("unblocks-" + id)
                             .flex_row()
                             .items_center()
                             .gap(px(3))
                             .text_size(11)
                             .text_color(MUTED)
                             .child(icon("arrow-right", MUTED, 10))
                             .child(ui::text(std::to_string(waiting.unblocks)));
            std::move(row).child(
                with_tip(std::move(count), fmt::format("{} {} waiting on it", waiting.unblocks,
                                                       waiting.unblocks == 1 ? "task is" : "tasks are")));
        }
    } else {
        std::move(row).child(ui::div().flex_1());
    }
    std::move(row).child(ui::div()
                             .width(px(32))
                             .flex_shrink(0)
                             .text_size(11)
                             .text_color(GREY)
                             .text_align(ui::TextAlign::Right)
                             .child(ui::text(waiting.waited)));
    return pressable(std::move(row), NodeRole::Link, waiting.title,
                     [select = actions.select, task = waiting.task](ui::Window&) { call(select, task); });
}

ui::AnyElement start_next_row(const queue::NextTask& next, const std::optional<ProjectId>& project, bool busy,
                              bool compact, const Actions& actions) {
    auto row = ui::div()
                   .id("start-next")
                   .flex_row()
                   .height(px(30))
                   .flex_shrink(0)
                   .flex_grow(0)
                   .items_center()
                   .gap(rem(0.5f))
                   .padding_left(px(16))
                   .padding_right(rem(0.75f))
                   .cursor(ui::Cursor::PointingHand)
                   .hover([](ui::StyleRefinement& s) { s.background = PANEL; })
                   .child(ui::div()
                              .size(px(18))
                              .flex_shrink(0)
                              .rounded(4)
                              .border(1)
                              .border_dashed()
                              .border_color(LINE)
                              .flex_row()
                              .items_center()
                              .justify_center()
                              .child(icon("play", MUTED, 10)));
    if (!compact)
        std::move(row).child(ui::div().text_size(12).text_color(GREY).child(ui::text("Start next")));
    std::move(row).child(ui::div().flex_1().min_width(px(0)).truncate().text_size(13).text_color(MUTED).child(
        ui::text(next.title)));
    if (next.unblocks > 0)
        std::move(row).child(ui::div()
                                 .flex_row()
                                 .items_center()
                                 .gap(px(3))
                                 .text_size(11)
                                 .text_color(MUTED)
                                 .child(icon("arrow-right", MUTED, 10))
                                 .child(ui::text(std::to_string(next.unblocks))));
    auto plan = widgets::primary_button("start-next-plan", "", !busy)
                    .height(px(20))
                    .padding_x(px(6))
                    .text_size(11)
                    .gap(px(4))
                    .child(icon("arrow-right", BLUE, 11))
                    .child(ui::text("Plan"));
    std::move(row).child(pressable(std::move(plan), NodeRole::Button, "Plan",
                                   [perform = actions.perform, project, task = next.task](ui::Window& w) {
                                       if (project)
                                           call(perform, *project, task,
                                                snapshot::Action::move(TaskStage::Planning), w);
                                   }));
    return pressable(std::move(row), NodeRole::Link, "Start next: " + next.title,
                     [select = actions.select, task = next.task](ui::Window&) { call(select, task); });
}

// ---- The header and the lists ----

ui::AnyElement column_title(std::string text, float width) {
    return ui::div().width(px(width)).flex_shrink(0).child(caption(std::move(text)));
}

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
    if (index >= rows.size()) return ui::div();
    const auto& row = rows[index];
    bool hovered = shown.hovered == index;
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
    if (const auto* task = std::get_if<tree::TaskRow>(&row.kind)) {
        bool selected = shown.selected == task->card.id;
        if (selected) {
            std::move(container).bg(RAISED);
        } else {
            std::move(container).hover([](ui::StyleRefinement& s) { s.background = PANEL; });
        }
        if (row.depth == 0 && index > 0) std::move(container).border_top(1).border_color(DARK_LINE);
        if (selected || waiting.contains(task->card.id))
            std::move(container).child(
                ui::div().absolute().top(px(0)).bottom(px(0)).left(px(0)).width(px(2)).bg(selected ? BLUE
                                                                                                   : YELLOW));
        return task_row(std::move(container), shown, row, *task, compact, hovered, actions);
    }
    std::move(container).hover([](ui::StyleRefinement& s) { s.background = PANEL; });
    return suggested_row(std::move(container), row, std::get<tree::SuggestedRow>(row.kind), compact, hovered,
                         actions);
}

// What the row at `index` of the tree is built from besides the snapshot itself: none for a row that must
// be built every frame (one being renamed in place, whose input draws itself).
std::optional<ui::RowKey> tree_row_key(const Shown& shown, std::size_t index, const std::set<TaskId>& waiting,
                                       bool compact) {
    const auto& rows = shown.tree.rows;
    if (index >= rows.size()) return std::nullopt;
    const auto& row = rows[index];
    std::uint64_t flags = 0;
    auto flag = [&](int bit, bool on) {
        if (on) flags |= std::uint64_t{1} << bit;
    };
    flag(0, compact);
    flag(1, shown.hovered == index);
    flag(2, shown.busy);
    if (const auto* task = std::get_if<tree::TaskRow>(&row.kind)) {
        const auto& id = task->card.id;
        if (shown.renaming && shown.renaming->task == id) return std::nullopt;
        flag(3, shown.selected == id);
        flag(4, waiting.contains(id));
        flag(5, row.has_children && shown.folded.contains(id));
    }
    return ui::RowKey{{shown.load, index, flags, 0}};
}

// One frame of the rail, for the rows its lists build later in the frame: what it shows, the rows kept
// for it, and the frame's actions.
struct Frame {
    Shown shown;
    KeptRows* kept;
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
    return ui::uniform_list("ready-rows", shown.queue.ready.size(),
                            [frame](std::size_t begin, std::size_t end, ui::Window&) {
                                std::vector<ui::AnyElement> out;
                                const auto& ready = frame->shown.queue.ready;
                                for (std::size_t p = begin; p < end; ++p) {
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
    return ui::uniform_list("tree-rows", frame->rows->shown.size(),
                            [frame](std::size_t begin, std::size_t end, ui::Window&) {
                                std::vector<ui::AnyElement> out;
                                const auto& shown = frame->rows->shown;
                                for (std::size_t p = begin; p < end && p < shown.size(); ++p) {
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

std::vector<std::size_t> visible_rows(const std::vector<tree::TreeRow>& rows,
                                      const std::set<TaskId>& folded) {
    std::vector<std::size_t> out;
    bool skipping = false;
    std::uint64_t limit = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (skipping && row.depth > limit) continue;
        skipping = false;
        out.push_back(i);
        if (const auto* task = std::get_if<tree::TaskRow>(&row.kind);
            task && row.has_children && folded.contains(task->card.id)) {
            skipping = true;
            limit = row.depth;
        }
    }
    return out;
}

std::shared_ptr<const KeptRows::Rows> KeptRows::of(const tree::TaskTree& tree, const queue::Queue& queue,
                                                   const std::set<TaskId>& folded, std::uint64_t load) {
    if (rows_ && load_ == load && folded_ == folded) return rows_;
    Rows rows;
    rows.shown = visible_rows(tree.rows, folded);
    for (const auto& w : queue.waiting) rows.waiting.insert(w.task);
    rows_ = std::make_shared<const Rows>(std::move(rows));
    presses.clear();
    load_ = load;
    folded_ = folded;
    return rows_;
}

std::string count_text(const tree::TaskTree& tree) {
    if (tree.shown == tree.total) return std::to_string(tree.total);
    return fmt::format("{} of {}", tree.shown, tree.total);
}

std::string also_text(const std::vector<std::string>& also) {
    if (also.size() == 1) return fmt::format("also waits on {}", also.front());
    return fmt::format("also waits on {} more", also.size());
}

std::string also_tooltip(const std::vector<std::string>& also) {
    std::string joined;
    for (std::size_t i = 0; i < also.size(); ++i) joined += (i ? ", " : "") + also[i];
    return "Also waits on " + joined;
}

std::string blocked_tooltip(const std::vector<std::string>& waits_on) {
    if (waits_on.empty()) return "Blocked";
    if (waits_on.size() == 1) return "Waiting on " + waits_on.front();
    return fmt::format("Waiting on {} tasks", waits_on.size());
}

std::string suggestions_tooltip(std::uint64_t count) {
    return fmt::format("{} triage {} to accept or dismiss", count, count == 1 ? "suggestion" : "suggestions");
}

WaitText wait_text(const queue::Waiting& waiting) {
    return std::visit(
        [](const auto& d) -> WaitText {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, queue::StuckWait>) {
                return WaitLine{widgets::failure_sentence(d.reason), RED};
            } else if constexpr (std::is_same_v<D, queue::DecisionWait>) {
                std::string_view q = d.question;
                auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
                while (!q.empty() && blank(q.front())) q.remove_prefix(1);
                while (!q.empty() && blank(q.back())) q.remove_suffix(1);
                return WaitLine{fmt::format("\u201c{}\u201d", q), MUTED, true};
            } else if constexpr (std::is_same_v<D, queue::MergeWait>) {
                std::vector<WaitChip> chips;
                if (d.presented > 0) chips.push_back({"camera", BLUE, std::to_string(d.presented)});
                if (d.changed)
                    chips.push_back(
                        {"code", MUTED, fmt::format("+{} \u2212{}", d.changed->first, d.changed->second)});
                if (d.checks) {
                    auto [passed, failed, total] = *d.checks;
                    (void)failed;
                    chips.push_back(
                        {"shield", passed == total ? GREEN : MUTED, fmt::format("{}/{}", passed, total)});
                }
                return chips;
            } else if constexpr (std::is_same_v<D, queue::PlanWait>) {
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

// ---- Drawing ----

ui::AnyElement nothing(float width) {
    return ui::div()
        .width(px(width))
        .flex_shrink(0)
        .flex_row()
        .items_center()
        .text_size(11)
        .text_color(LINE)
        .child(ui::text("\u2014"));
}

ui::Div branch(const tree::TreeRow& row, bool folded, bool suggested, ui::Div marker, float marker_size,
               float trailing) {
    constexpr float COLUMN = 20;
    auto color = suggested ? BLUE.with_alpha(0.6f) : LINE;
    auto depth = static_cast<float>(row.depth);
    bool through = std::find(row.prefix.begin(), row.prefix.end(), true) != row.prefix.end();
    if (row.depth == 0 && !through && !(row.has_children && !folded)) {
        // No lines to draw (a top-level row with nothing open under it): the marker alone, its margins
        // filling the column as the box around it would.
        float side = (COLUMN - marker_size) / 2;
        return std::move(marker).flex_shrink_0().margin_left(px(side)).margin_right(px(side + trailing));
    }
    auto box = ui::div().relative().flex_shrink(0).flex_grow(0).width(px((depth + 1) * COLUMN)).height_full();
    auto vertical = [](float left, ui::Color c) {
        return ui::div().absolute().top(px(0)).bottom(px(0)).left(px(left)).width(px(1)).bg(c);
    };
    for (std::size_t i = 0; i < row.prefix.size(); ++i)
        if (row.prefix[i]) std::move(box).child(vertical(static_cast<float>(i) * COLUMN + 10, LINE));
    if (row.depth > 0) {
        if (!row.last) std::move(box).child(vertical((depth - 1) * COLUMN + 10, LINE));
        auto elbow = ui::div()
                         .absolute()
                         .top(px(0))
                         .left(px((depth - 1) * COLUMN + 10))
                         .width(px(15))
                         .height(px(17))
                         .border_bottom(1)
                         .border_left(1)
                         .border_color(color)
                         .rounded(ui::Corners<float>{0, 0, 0, 6});
        if (suggested) std::move(elbow).border_dashed();
        std::move(box).child(std::move(elbow));
    }
    if (row.has_children && !folded)
        std::move(box).child(ui::div()
                                 .absolute()
                                 .top(px(23))
                                 .bottom(px(0))
                                 .left(px(depth * COLUMN + 10))
                                 .width(px(1))
                                 .bg(color));
    // The marker, centred in the row's own column: the box's padding keeps it clear of the columns of the
    // rows above, and the lines, placed absolutely, are not moved by it.
    return std::move(box)
        .flex_row()
        .items_center()
        .justify_center()
        .padding_left(px(depth * COLUMN))
        .margin_right(px(trailing))
        .child(std::move(marker));
}

ui::Div badge(std::string id, std::string_view name, ui::Color color, std::string text) {
    return ui::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(px(3))
        .flex_shrink(0)
        .flex_grow(0)
        .height(px(18))
        .padding_x(px(6))
        .rounded(9)
        .bg(color.with_alpha(0.12f))
        .text_size(11)
        .text_color(color)
        .child(icon(name, color, 10))
        .child(ui::div().min_width(px(0)).truncate().child(ui::text(std::move(text))));
}

ui::Div priority_cell(std::string id, Priority priority,
                      const std::optional<std::pair<Priority, std::string>>& effective) {
    auto cell = ui::div()
                    .id(std::move(id))
                    .width(px(PRIORITY_CELL))
                    .flex_shrink(0)
                    .flex_row()
                    .items_center()
                    .gap(px(5))
                    .text_size(11)
                    .text_color(MUTED)
                    .child(icon(priority_icon(priority), priority_color(priority), 12))
                    .child(ui::text(std::string(tolvane::models::display(priority))));
    if (effective) {
        std::move(cell)
            .child(icon("arrow-right", GREY, 10))
            .child(icon(priority_icon(effective->first), priority_color(effective->first), 12))
            .child(ui::text(std::string(tolvane::models::display(effective->first))));
        cell =
            with_tip(std::move(cell), fmt::format("{} waits on it, so it's ranked as {}", effective->second,
                                                  tolvane::models::display(effective->first)));
    }
    return cell;
}

ui::AnyElement ready_toggle(bool shown, const Actions& actions) {
    auto chip = widgets::chip("tree-ready", "Ready to start", shown).height(px(18));
    chip = with_tip(std::move(chip),
                    shown ? "Back to all the tasks"
                          : "The triaged tasks, ranked by what they unblock, to choose what to start");
    return pressable(std::move(chip), NodeRole::Toggle, "Ready to start",
                     [toggle = actions.toggle_ready](ui::Window&) { call(toggle); });
}

ui::AnyElement queue_section(const Shown& state, bool compact, const Actions& actions) {
    const auto& queue = state.queue;
    auto [shown, rest] = queue.split();
    auto section =
        ui::div().id("queue").flex_col().flex_shrink(0).flex_grow(0).border_bottom(1).border_color(LINE).bg(
            PANEL);
    if (compact && shown.empty() && !queue.next) {
        std::move(section).height(px(44)).justify_center();
    } else {
        std::move(section).padding_y(rem(0.25f));
    }
    if (!shown.empty()) {
        std::move(section).child(ui::div()
                                     .flex_row()
                                     .height(px(24))
                                     .padding_left(px(16))
                                     .items_center()
                                     .gap(rem(0.5f))
                                     .child(caption("WAITING ON YOU"))
                                     .child(ui::div().text_size(11).text_color(YELLOW).child(
                                         ui::text(std::to_string(queue.waiting.size()))))
                                     .child(ui::div().flex_1())
                                     .child(ui::div()
                                                .flex_row()
                                                .items_center()
                                                .gap(rem(0.25f))
                                                .padding_right(rem(0.75f))
                                                .text_size(11)
                                                .text_color(GREY)
                                                .child(key_cap("N"))
                                                .child(ui::text("next"))));
        for (const auto& waiting : shown)
            std::move(section).child(waiting_row(state, waiting, compact, actions));
        if (!rest.empty()) {
            std::uint64_t more = 0;
            auto line = ui::div()
                            .id("queue-rest")
                            .flex_row()
                            .height(px(24))
                            .padding_left(px(38))
                            .items_center()
                            .gap(rem(0.75f))
                            .text_size(11)
                            .text_color(GREY);
            std::vector<ui::AnyElement> chips;
            for (const auto& [kind, count] : rest) {
                more += count;
                auto [name, color] = kind_look(kind);
                chips.push_back(ui::div()
                                    .flex_row()
                                    .items_center()
                                    .gap(px(3))
                                    .child(icon(name, color, 11))
                                    .child(ui::text(std::to_string(count))));
            }
            std::move(line).child(ui::text(fmt::format("+{} more", more))).children(std::move(chips));
            std::move(section).child(with_tip(std::move(line), rest_tooltip(rest)));
        }
    } else {
        std::move(section).child(ui::div()
                                     .id("all-clear")
                                     .flex_row()
                                     .height(px(30))
                                     .padding_left(px(16))
                                     .items_center()
                                     .gap(rem(0.5f))
                                     .text_size(12)
                                     .text_color(GREY)
                                     .child(icon("check", GREEN, 12))
                                     .child(ui::text(all_clear_text(queue.working))));
    }
    if (queue.next)
        std::move(section).child(start_next_row(*queue.next, state.project, state.busy, compact, actions));
    return section;
}

ui::AnyElement render(const Shown& shown, KeptRows& kept, bool compact, Actions actions) {
    auto shared = std::make_shared<const Actions>(std::move(actions));
    auto rail = ui::div()
                    .id("task-rail")
                    .flex_col()
                    .flex_1()
                    .min_height(px(0))
                    .child(queue_section(shown, compact, *shared))
                    .child(header(shown, compact, *shared));
    auto area = ui::div().id("tree").flex_col().flex_1().min_height(px(0));
    if (shown.ready_shown) {
        auto frame = std::make_shared<const Frame>(Frame{shown, &kept, nullptr, compact, shared});
        return std::move(rail).child(std::move(area).child(ready_list(frame)));
    }
    if (shown.composer) std::move(area).child(composer(*shown.composer));
    auto rows = kept.of(shown.tree, shown.queue, shown.folded, shown.load);
    if (!rows->shown.empty()) {
        auto frame = std::make_shared<const Frame>(Frame{shown, &kept, rows, compact, shared});
        std::move(area).child(tree_list(frame));
    } else if (!shown.composer) {
        std::vector<ui::AnyElement> lines;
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
