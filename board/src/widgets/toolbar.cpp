/*
 * Builds the title bar, the notices menu and the filter bar as element trees from the snapshot,
 * state, notices or filter passed in, and keeps nothing of its own between calls. A press does not
 * alter the tree: it runs a handler copied out of the caller's actions struct, and the change
 * shows when the caller builds the bar again from new data. The plain functions beside the
 * builders do the deciding without touching the window: `run_dot` picks the Run button's dot,
 * `unread` the bell's count, and the `toggled_` functions turn one filter into the next.
 * Double-click zoom is the exception, as the title bar asks the platform window for it directly.
 */
#include "widgets/toolbar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "models/priority.hpp"
#include "snapshot/when.hpp"
#include "ui/platform.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::toolbar {

namespace {

using namespace theme;
using semantics::NodeRole;
using semantics::on_press;
using tolvane::models::Priority;
using tolvane::models::TaskStage;

// The same value as the theme's WARNING, which colours the number inside the waiting badge. Change
// the two together, or the badge's tint and its text drift apart.
constexpr ui::Color WAITING_TINT = ui::Color::rgb(0xdec184);

// A press that runs `action`; none given, it does nothing.
semantics::PressHandler press(ui::Handler<void()> action) {
    // The handler is moved into the closure, so the element owns its copy and can be pressed after
    // the actions struct it came from is gone.
    return [action = std::move(action)](const ui::ClickEvent&, ui::Window&) {
        if (action) action();
    };
}
// The overload for actions that need the window they were pressed in. The handler's declared type
// in the actions struct decides which of the two is called, so call sites look the same for both.
semantics::PressHandler press(ui::Handler<void(ui::Window&)> action) {
    return [action = std::move(action)](const ui::ClickEvent&, ui::Window& window) {
        if (action) action(window);
    };
}

// A control of the bars: muted text, the ghost button's hover.
ui::Div bar_control(ui::ElementId id, std::string label) {
    // The colours are set after `widgets::control` has built the element, and callers chain their
    // own padding, gap and children after that. An empty label is passed where the caller adds an
    // icon or text child itself.
    return widgets::control(std::move(id), std::move(label))
        .text_color(MUTED)
        .hover([](ui::StyleRefinement& s) {
            s.background = std::optional<ui::Color>(DIVIDER);
            s.text.color = BRIGHT;
        });
}

// Hands back a reference to its own argument, not a new element. Given a temporary, as in
// `active(bar_control(...), on)`, the result must be used up or moved into a variable within the
// same statement; binding it to an `auto&&` would leave it dangling.
ui::Div&& active(ui::Div&& control, bool on) {
    if (on) return std::move(control).bg(ACTIVE);
    return std::move(control);
}

// These names are more than labels: the filter bar also builds its chips' element ids from them
// ("stage-Backlog"), so renaming one changes an id too.
std::string_view stage_name(TaskStage stage) {
    switch (stage) {
        case TaskStage::Backlog:
            return "Backlog";
        case TaskStage::Planning:
            return "Planning";
        case TaskStage::Building:
            return "Building";
        case TaskStage::Merging:
            return "Merging";
        case TaskStage::Done:
            return "Done";
        case TaskStage::Cancelled:
            return "Cancelled";
    }
    // Reached only by a value that is none of the enumerators. The switch has no `default`, which
    // lets a compiler that checks enum switches point out a stage added later.
    return "Backlog";
}

}  // namespace

// ---- Title bar ----

std::optional<ui::Color> run_dot(std::span<const tolvane::preview::servers::ServerStatus> servers,
                                 const std::optional<std::vector<snapshot::CheckView>>& checks) {
    // Absent checks count as no checks: the test is then false for whatever is asked, and the
    // servers alone decide the colour.
    auto any_check = [&](auto test) { return checks && std::any_of(checks->begin(), checks->end(), test); };
    bool exited =
        std::any_of(servers.begin(), servers.end(), [](const auto& s) { return s.state.is_exited(); });
    // The worst news wins, so the order of these tests matters. With one server still starting and
    // one check finished but failed, this line answers PROBLEM before the starting server is
    // looked at. An exited server also has to be caught here, since the next test asks only
    // whether a server is ready.
    if (exited || any_check([](const snapshot::CheckView& c) { return c.finished && !c.passed; }))
        return PROBLEM;
    bool unready =
        std::any_of(servers.begin(), servers.end(), [](const auto& s) { return !s.state.is_ready(); });
    if (unready || any_check([](const snapshot::CheckView& c) { return c.running; })) return WARNING;
    // Success needs at least one server, all of them ready by now. With no servers and checks that
    // all passed, the result is empty and the button shows no dot.
    if (!servers.empty()) return SUCCESS;
    return std::nullopt;
}

// Controls are added from left to right, and the order of the statements is the order on the bar.
// `std::move(bar).child(...)` adds to `bar` in place, which is why its result is dropped and `bar`
// is used again afterwards.
ui::AnyElement title_bar(const snapshot::BoardSnapshot& snapshot, const TitleBarState& state,
                         const TitleBarActions& actions) {
    // Where the bar's own controls lie this frame, so a double click on one of them stays its own.
    auto controls = std::make_shared<std::vector<ui::Bounds>>();
    // Wraps a control so that its bounds are reported into the shared list. The list is held by
    // shared pointer because these callbacks and the bar's mouse handler run after this function
    // has returned. A new control on the bar needs this wrapper too, or a double click on it also
    // zooms the window. It returns a reference to its argument, to be used within the same
    // statement.
    auto kept = [controls](ui::Div&& element) -> ui::Div&& {
        return std::move(element).on_bounds(
            [controls](ui::Bounds b, ui::Window&) { controls->push_back(b); });
    };

    auto bar =
        ui::div()
            .id("title-bar")
            .flex_row()
            .items_center()
            .gap(ui::rem(0.25))
            .height(ui::px(36))
            .flex_grow(0)
            .flex_shrink_0()
            .padding_right(ui::rem(0.5))
            .padding_left(state.full_screen ? ui::rem(0.75) : ui::px(84))
            .bg(BAR)
            .border_bottom(1)
            .border_color(DIVIDER)
            .on_mouse_down(ui::MouseButton::Left, [controls](const ui::MouseDownEvent& e, ui::Window&) {
                // Only the exact second click of a series counts, so a triple click does not zoom
                // a second time.
                if (e.click_count != 2) return;
                // What is not in the list, such as the "Tolvane" name and the empty stretch before
                // the search box, behaves as bare title bar and zooms the window.
                for (const ui::Bounds& b : *controls)
                    if (b.contains(e.position)) return;
                ui::platform().window->zoom();
            });
    std::move(bar).child(ui::div()
                             .margin_right(ui::rem(0.75))
                             .text_size(12)
                             .font_weight(600)
                             .text_color(MUTED)
                             .child(ui::text("Tolvane")));

    // The project tabs.
    for (std::size_t i = 0; i < snapshot.projects.size(); ++i) {
        const auto& tab = snapshot.projects[i];
        // With no project chosen the optional is empty and equals no id, so no tab is marked as
        // current.
        bool current = snapshot.project == tab.id;
        ui::AnyElement badge;
        // Waiting tasks take the badge's place entirely: a project with 2 waiting and 9 open shows
        // a tinted 2, and the 9 appears only once nothing waits.
        if (tab.waiting > 0) {
            badge = ui::div()
                        .id("project-waiting", i)
                        .flex_row()
                        .items_center()
                        .padding_x(ui::px(5))
                        .height(ui::px(16))
                        .rounded(8)
                        .bg(WAITING_TINT.with_alpha(0.12f))
                        .text_size(11)
                        .text_color(WARNING)
                        .tooltip(widgets::tooltip(fmt::format("{} waiting on you", tab.waiting)))
                        .child(ui::text(fmt::format("{}", tab.waiting)));
        } else {
            badge = ui::div()
                        .id("project-open", i)
                        .text_size(11)
                        .text_color(DIM)
                        .child(ui::text(fmt::format("{}", tab.open)));
        }
        // Every tab has the 2 px bottom border, transparent unless the tab is current, so
        // switching projects changes a colour and does not shift the layout.
        auto element = ui::div()
                           .id("project", i)
                           .flex_row()
                           .items_center()
                           .gap(ui::px(6))
                           .height_full()
                           .padding_x(ui::rem(0.5))
                           .border_bottom(2)
                           .border_color(current ? ACCENT : ui::TRANSPARENT)
                           .text_color(current ? BRIGHT : DIM)
                           .text_size(12)
                           .hover([](ui::StyleRefinement& s) { s.text.color = BRIGHT; })
                           .child(ui::text(tab.name))
                           .child(std::move(badge));
        // The id is copied into the handler, because the snapshot is only borrowed for this call
        // and the press comes later.
        std::move(bar).child(
            kept(on_press(std::move(element), NodeRole::Link, tab.name,
                          [select = actions.select_project, id = tab.id](const ui::ClickEvent&, ui::Window&) {
                              if (select) select(id);
                          })));
    }

    std::move(bar).child(kept(on_press(bar_control("new-project", "")
                                           .margin_left(ui::rem(0.25))
                                           .padding_x(ui::px(5))
                                           .child(icons::icon(icons::Icon::Plus, MUTED, 12))
                                           .tooltip(widgets::tooltip("Add a project")),
                                       NodeRole::Button, "Add a project", press(actions.open_new_project))));
    // An empty stretching element takes up the free width, pushing the search box and all that
    // follows to the right end.
    std::move(bar).child(ui::div().flex_1());

    // The search box: the board's own input, which the board follows into the filter.
    auto search = ui::div()
                      .id("search")
                      .flex_row()
                      .items_center()
                      .gap(ui::rem(0.25))
                      .width(ui::px(240))
                      .child(icons::icon(icons::Icon::Search, DIM, 12));
    // Without an input the box still shows its icon and key hint. The box is wrapped by `kept` as
    // a whole, so double-clicking a word in the search text does not zoom the window.
    if (state.search_input) std::move(search).child(ui::div().flex_1().child(ui::view(*state.search_input)));
    std::move(bar).child(kept(std::move(search).child(widgets::kbd("Ctrl F"))));

    // Browse, Run, Project settings and New task act on the chosen project, so they are left out
    // when there is none; the search box and the bell stay. The flag is tested twice because the
    // bell stands between the two groups.
    bool project_shown = snapshot.project.has_value();
    if (project_shown) {
        std::move(bar).child(kept(on_press(
            bar_control("open-browse", "Browse")
                .tooltip(widgets::tooltip("The project's source, on main or in a Building task's worktree")),
            NodeRole::Button, "Browse", press(actions.open_browse))));
        auto run = active(bar_control("open-main", "").gap(ui::px(5)), state.main_open)
                       .child(icons::icon(icons::Icon::App, MUTED, 12))
                       .child(ui::text("Run"));
        // The dot is a child added after the "Run" text, so it sits to its right; an empty result
        // adds no element at all.
        if (auto dot = run_dot(state.main_servers, state.main_checks))
            std::move(run).child(ui::div().id("run-dot").size(ui::px(7)).rounded(9999).bg(*dot));
        std::move(bar).child(
            kept(on_press(std::move(run).tooltip(widgets::tooltip(
                              "Run the app on your own checkout: its servers, checks and setup")),
                          NodeRole::Button, "Run", press(actions.open_main))));
        std::move(bar).child(kept(on_press(
            active(bar_control("project-settings", "").padding_x(ui::px(5)), state.settings_open)
                .child(icons::icon(icons::Icon::Settings, MUTED, 12))
                .tooltip(widgets::tooltip("Project settings: setup command, checks, servers and login")),
            NodeRole::Button, "Project settings", press(actions.open_settings))));
    }

    // The bell.
    auto bell = active(bar_control("notices", "").gap(ui::px(4)).padding_x(ui::px(5)), state.notices_open)
                    .child(icons::icon(icons::Icon::Bell, MUTED, 12));
    // The count brings its own colour, so the bell itself does not need to know whether the number
    // means waiting or merely unseen notices.
    if (const auto& count = state.unread)
        std::move(bell).child(ui::div()
                                  .id("notices-count")
                                  .text_size(11)
                                  .text_color(count->colour)
                                  .child(ui::text(fmt::format("{}", count->count))));
    std::move(bar).child(kept(on_press(std::move(bell).tooltip(widgets::tooltip("Notices")), NodeRole::Button,
                                       "Notices", press(actions.toggle_notices))));

    if (project_shown) {
        std::move(bar).child(kept(on_press(widgets::ghost_button("new-task", "+ New task", true)
                                               .tooltip(widgets::tooltip("Add a task to Backlog", "Ctrl N")),
                                           NodeRole::Button, "New task", press(actions.open_composer))));
    }
    return bar;
}

// ---- Notices ----

std::optional<Unread> unread(const notices::Notices& notices) {
    // Waiting notices are counted whether or not they have been seen: opening the menu does not
    // quiet the bell while one still waits.
    auto waiting = static_cast<std::uint64_t>(std::count_if(notices.notices.begin(), notices.notices.end(),
                                                            [](const auto& n) { return n.waiting; }));
    if (waiting > 0) return Unread{waiting, PROBLEM};
    std::uint64_t total = notices.notices.size();
    // `seen` is a count, not a position in the list. The comparison guards the unsigned
    // subtraction: with 5 notices and 3 seen the result is 2, while 5 notices and 7 seen give 0
    // instead of wrapping round to a huge number.
    std::uint64_t unseen = total > notices.seen ? total - notices.seen : 0;
    if (unseen == 0) return std::nullopt;
    return Unread{unseen, DIM};
}

ui::AnyElement notices_menu(const notices::Notices& notices, const NoticesActions& actions) {
    auto listed = notices.listed();
    std::size_t shown = listed.size();
    std::size_t hidden = 0;
    // Cuts the list only when more than the limit are listed and the earlier ones were not asked
    // for. Were the limit 20, then 23 listed would give 20 rows and "Show 3 earlier", while
    // exactly 20 would give all rows and no button. The first entries of `listed()` are the ones
    // kept, so its order decides which are hidden.
    if (!notices.earlier && listed.size() >= NOTICES_SHOWN + 1) {
        shown = NOTICES_SHOWN;
        hidden = listed.size() - NOTICES_SHOWN;
    }

    auto list = ui::div().id("notices-list").flex_col().overflow_y_scroll();
    for (std::size_t i = 0; i < shown; ++i) {
        const notices::Notice& notice = *listed[i];
        bool problem = notice.tone != notices::Tone::Told;
        // A cross is red when the problem waits on the user or belongs to a task; a problem with
        // neither gets the same cross in dim grey. Notices that only tell something get a green
        // check.
        ui::Color tone = !problem                                                        ? SUCCESS
                         : (notice.tone == notices::Tone::ProblemWaiting || notice.task) ? PROBLEM
                                                                                         : DIM;
        auto text = ui::div().flex_1().min_width(ui::px(0)).flex_col().gap(ui::px(2)).child(
            ui::div().text_color(BRIGHT).child(ui::text(notice.text)));
        if (notice.task)
            std::move(text).child(ui::div().text_size(11).text_color(ACCENT).child(
                ui::text(fmt::format("{} ›", notice.task->title))));
        // The row's id comes from the notice's own number, not its place in the list, so a row
        // keeps its identity when other notices arrive or the earlier ones are shown.
        auto row = ui::div()
                       .id("notice", static_cast<std::size_t>(notice.number))
                       .flex_row()
                       .items_start()
                       .padding_y(ui::px(6))
                       .padding_x(ui::rem(0.5))
                       .gap(ui::rem(0.5))
                       .rounded(4)
                       .text_size(12)
                       .when(notice.waiting, [](ui::Div&& d) { std::move(d).bg(PROBLEM.with_alpha(0.12f)); })
                       .child(ui::div().padding_top(ui::px(2)).child(
                           icons::icon(problem ? icons::Icon::Close : icons::Icon::Check, tone, 12)))
                       .child(std::move(text))
                       .child(ui::div().flex_grow(0).flex_shrink_0().text_size(11).text_color(DIM).child(
                           ui::text(snapshot::when(notice.at))));
        if (notice.task) {
            // A copy, since the handler below outlives the borrowed notices. Only rows with a task
            // get a pointer cursor, hover fill and press; the others stay plain text.
            auto task = *notice.task;
            row = on_press(std::move(row).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& s) {
                s.background = std::optional<ui::Color>(DIVIDER);
            }),
                           NodeRole::MenuItem, fmt::format("Open {}", task.title),
                           [open = actions.open_task, task](const ui::ClickEvent&, ui::Window&) {
                               if (open) open(task.project, task.task);
                           });
        }
        std::move(list).child(std::move(row));
    }
    if (hidden > 0) {
        std::move(list).child(on_press(
            ui::div()
                .id("notices-earlier")
                .padding_y(ui::px(6))
                .padding_x(ui::rem(0.5))
                .rounded(4)
                .text_size(12)
                .text_color(ACCENT)
                .cursor(ui::Cursor::PointingHand)
                .hover([](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(DIVIDER); })
                .child(ui::text(fmt::format("Show {} earlier", hidden))),
            NodeRole::Button, "Show earlier", press(actions.show_earlier)));
    }

    // Placed absolutely, 38 px from the top, which puts it just below a title bar 36 px high;
    // change the two together. The height is capped here while the list inside does the scrolling.
    auto panel = ui::div()
                     .id("notices-menu")
                     .absolute()
                     .top(ui::px(38))
                     .right(ui::px(12))
                     .width(ui::px(380))
                     .max_height(ui::px(520))
                     .flex_col()
                     .padding(ui::rem(0.25))
                     .rounded(6)
                     .bg(BAR)
                     .border(1)
                     .border_color(PANEL_BORDER)
                     .shadow(ui::shadow_lg())
                     .child(std::move(list));
    if (shown == 0)
        std::move(panel).child(
            ui::div()
                .padding_y(ui::rem(0.25))
                .padding_x(ui::rem(0.5))
                .text_size(12)
                .text_color(DIM)
                .child(ui::text("Nothing yet: what the board does, and what goes wrong, shows here")));
    return panel;
}

// ---- Filter bar ----

snapshot::Filter toggled_stage(snapshot::Filter filter, TaskStage stage) {
    // The list names the stages that are hidden, so adding one removes it from view. With Done
    // hidden, toggling Done empties the list, and toggling Backlog instead leaves both hidden. The
    // filter comes in by value, so the caller's own stays as it was.
    auto& hidden = filter.hidden_stages;
    if (auto at = std::find(hidden.begin(), hidden.end(), stage); at != hidden.end())
        hidden.erase(at);
    else
        hidden.push_back(stage);
    return filter;
}

snapshot::Filter toggled_priority(snapshot::Filter filter, Priority priority) {
    // The opposite sense to the stages: this list names the priorities that are selected, so
    // adding one lights its chip.
    auto& chosen = filter.priorities;
    if (auto at = std::find(chosen.begin(), chosen.end(), priority); at != chosen.end())
        chosen.erase(at);
    else
        chosen.push_back(priority);
    return filter;
}

snapshot::Filter toggled_blocked(snapshot::Filter filter, bool value) {
    // Three states in one optional: blocked, unblocked, or unset. From `true`, pressing Blocked
    // again unsets it, while pressing Unblocked goes straight to `false`; an unset value equals
    // neither, so the first press sets it.
    if (filter.blocked == value)
        filter.blocked.reset();
    else
        filter.blocked = value;
    return filter;
}

ui::AnyElement filter_bar(const snapshot::Filter& filter, const snapshot::Filter& default_filter,
                          const FilterBarActions& actions) {
    // Every toggle changes the board's filter and reloads; the tree follows when the snapshot arrives.
    auto change = [](const auto& toggle, auto value) {
        // Both the handler and the value are copied into the closure. Being generic, it serves the
        // stage, priority and blocked toggles alike, though their values have different types.
        return [toggle, value](const ui::ClickEvent&, ui::Window&) {
            if (toggle) toggle(value);
        };
    };
    auto group = [](std::string caption) {
        // The lambda's return type is deduced as a value, so the element built from the chained
        // temporary is moved out to the caller and does not dangle. The same goes for `divider`.
        return ui::div().flex_row().items_center().gap(ui::px(2)).child(
            widgets::label(std::move(caption)).margin_right(ui::rem(0.25)));
    };
    auto divider = [] {
        return ui::div().width(ui::px(1)).height(ui::px(14)).margin_x(ui::rem(0.5)).bg(DIVIDER);
    };

    auto stages = group("STAGES");
    // Cancelled is left out, so this bar offers no way to hide or show that stage.
    for (TaskStage stage : {TaskStage::Backlog, TaskStage::Planning, TaskStage::Building, TaskStage::Merging,
                            TaskStage::Done}) {
        bool shown = std::find(filter.hidden_stages.begin(), filter.hidden_stages.end(), stage) ==
                     filter.hidden_stages.end();
        std::string name(stage_name(stage));
        // The chip is always made unselected, and the check icon and brighter text carry the state
        // instead. A lit chip here means "shown", whereas a lit priority chip means "selected".
        auto chip = widgets::chip("stage-" + name, "", false).gap(ui::px(4)).when(shown, [](ui::Div&& d) {
            std::move(d).text_color(MUTED);
        });
        std::move(chip)
            .child(icons::icon(shown ? icons::Icon::Check : icons::Icon::Circle, shown ? ACCENT : DIM, 10))
            .child(ui::text(name));
        std::move(stages).child(
            on_press(std::move(chip), NodeRole::Toggle, name, change(actions.toggle_stage, stage)));
    }

    auto priorities = group("PRIORITY");
    struct PriorityLook {
        Priority priority;
        icons::Icon icon;
        ui::Color colour;
    };
    // The chips appear in the order of this list. A priority added to the enum needs its own entry
    // here, or it cannot be filtered on.
    for (const auto& look :
         {PriorityLook{Priority::Critical, icons::Icon::PriorityCritical, PROBLEM},
          PriorityLook{Priority::High, icons::Icon::PriorityHigh, ui::Color::rgb(0xbf956a)},
          PriorityLook{Priority::Medium, icons::Icon::PriorityMedium, ACCENT},
          PriorityLook{Priority::Low, icons::Icon::PriorityLow, DIM}}) {
        std::string name(tolvane::models::display(look.priority));
        bool selected = std::find(filter.priorities.begin(), filter.priorities.end(), look.priority) !=
                        filter.priorities.end();
        auto chip = widgets::chip("filter-" + name, "", selected)
                        .gap(ui::px(4))
                        .child(icons::icon(look.icon, look.colour, 12))
                        .child(ui::text(name));
        std::move(priorities)
            .child(on_press(std::move(chip), NodeRole::Toggle, name,
                            change(actions.toggle_priority, look.priority)));
    }

    auto dependencies = group("DEPENDENCIES");
    for (bool value : {true, false}) {
        std::string text = value ? "Blocked" : "Unblocked";
        // An unset filter compares unequal to both `true` and `false`, so neither chip is lit; in
        // particular, unset does not light Unblocked.
        auto chip = widgets::chip(value ? "filter-blocked-true" : "filter-blocked-false", text,
                                  filter.blocked == value);
        std::move(dependencies)
            .child(on_press(std::move(chip), NodeRole::Toggle, text, change(actions.toggle_blocked, value)));
    }

    auto bar = ui::div()
                   .flex_row()
                   .flex_wrap()
                   .items_center()
                   .flex_grow(0)
                   .flex_shrink_0()
                   .min_height(ui::px(32))
                   .gap_y(ui::rem(0.25))
                   .padding_y(ui::rem(0.25))
                   .padding_x(ui::rem(0.75))
                   .border_bottom(1)
                   .border_color(DIVIDER)
                   .child(std::move(stages))
                   .child(divider())
                   .child(std::move(priorities))
                   .child(divider())
                   .child(std::move(dependencies))
                   .child(ui::div().flex_1());
    // The search text is dropped before comparing, so typing a search alone does not offer to
    // store new defaults.
    if (filter.without_search() != default_filter)
        std::move(bar).child(
            on_press(bar_control("set-default-filters", "Set default")
                         .tooltip(widgets::tooltip("Start with these filters, and clear back to them")),
                     NodeRole::Button, "Set default", press(actions.set_default_filter)));
    // This one compares the whole filter, search included. A search typed on top of the default
    // filters therefore shows Clear filters without Set default, while a toggled stage brings up
    // both.
    if (filter != default_filter)
        std::move(bar).child(on_press(bar_control("clear-filters", "Clear filters")
                                          .tooltip(widgets::tooltip("Go back to the default filters")),
                                      NodeRole::Button, "Clear filters", press(actions.clear_filters)));
    return bar;
}

}  // namespace tolvane_board::toolbar
