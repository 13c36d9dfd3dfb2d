// What the window shows: the agent set-up page while the agents can't start, the loading view until the
// first snapshot, then the board: the title bar, the main section (the no-projects page, the full task
// tree, or the rail beside the inspector, with the open full-size views over it and the settings pane
// over both), the status bar, and above it all the new-project dialog, the notice pill and the palette.

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "board/board.hpp"
#include "board/layout/first_run.hpp"
#include "board/layout/overlays.hpp"
#include "board/layout/rail.hpp"
#include "board/layout/status_bar.hpp"
#include "board/panel_actions.hpp"
#include "board/toolbar_actions.hpp"
#include "board/tree_actions.hpp"
#include "models/clock.hpp"
#include "palette/palette_actions.hpp"
#include "setup_view/setup_view.hpp"
#include "starting/starting.hpp"
#include "task_panel/panel.hpp"
#include "telemetry.hpp"
#include "tree/view.hpp"
#include "ui/color.hpp"
#include "ui/style.hpp"
#include "widgets/palette_view.hpp"
#include "widgets/semantics.hpp"
#include "widgets/toolbar.hpp"

namespace tolvane_board::board {

namespace {

// The colours shared by the elements built below. The pill's green and red aren't among them: they
// stand where its tone is chosen.
constexpr ui::Color WINDOW_BG = ui::Color::rgb(0x282c33);
constexpr ui::Color PANEL_BG = ui::Color::rgb(0x2f343e);
constexpr ui::Color DIVIDER = ui::Color::rgb(0x363c46);
constexpr ui::Color PANEL_BORDER = ui::Color::rgb(0x464b57);
constexpr ui::Color TEXT = ui::Color::rgb(0xdce0e5);
constexpr ui::Color MUTED = ui::Color::rgb(0xa9afbc);
constexpr ui::Color DIM = ui::Color::rgb(0x878a98);
constexpr ui::Color ACCENT = ui::Color::rgb(0x74ade8);
constexpr ui::Color SELECTED = ui::Color::rgb(0x363c46);

using tolvane::models::utc_now;

// The inspector's root, under which it keeps its state.
constexpr const char* INSPECTOR_ID = "inspector-panel";

// Adds one entry to the table, keyed by the type of the action. The closure holds the board weakly
// because the board itself keeps the finished table in `root_actions`: a strong handle would make
// the two keep each other alive.
template <typename A, typename F>
void listen(ui::ActionTable& table, ui::WeakEntity<Board> weak, F call) {
    table.push_back(
        {typeid(A), [weak, call](const ui::Action& action, ui::ActionContext& acx, ui::Window& window) {
             // `update` reports whether the board was still there to be called. If it was gone,
             // `call` never ran, and the action is propagated instead of ending here.
             bool alive = weak.update([&](Board& b, ui::Context<Board>& cx) {
                 // The cast isn't checked at run time. It holds because the entry is registered
                 // under `typeid(A)`, so the key and the cast must name the same type.
                 call(b, static_cast<const A&>(action), acx, window, cx);
             });
             if (!alive) acx.propagate();
         }});
}

// The board's actions, on its root: made with the board's first frame and shared by every frame after.
std::shared_ptr<const ui::ActionTable> board_actions(ui::WeakEntity<Board> weak) {
    ui::ActionTable root;
    using W = ui::Window;
    using C = ui::Context<Board>;
    using AC = ui::ActionContext;
    // The handlers capture nothing: the board arrives as an argument. Methods that are also given
    // `a` get the action's context, through which an action can be propagated; the others are
    // called without it.
    listen<Dismiss>(root, weak, [](Board& b, const Dismiss&, AC&, W& w, C& cx) { b.dismiss(w, cx); });
    // The one action here whose contents are read: it carries the task to open. For the rest, the
    // type alone says what to do.
    listen<OpenTask>(root, weak,
                     [](Board& b, const OpenTask& a, AC&, W&, C& cx) { b.select_task(a.task, cx); });
    listen<LooksRight>(root, weak,
                       [](Board& b, const LooksRight&, AC& a, W& w, C& cx) { b.looks_right(w, a, cx); });
    listen<SkipIt>(root, weak, [](Board& b, const SkipIt&, AC& a, W& w, C& cx) { b.skip_it(w, a, cx); });
    listen<AnotherRound>(
        root, weak, [](Board& b, const AnotherRound&, AC& a, W& w, C& cx) { b.another_round(w, a, cx); });
    listen<CommentOn>(root, weak,
                      [](Board& b, const CommentOn&, AC& a, W& w, C& cx) { b.comment_on(w, a, cx); });
    listen<NextThing>(root, weak,
                      [](Board& b, const NextThing&, AC& a, W& w, C& cx) { b.next_thing(w, a, cx); });
    listen<CreateTask>(root, weak,
                       [](Board& b, const CreateTask&, AC&, W& w, C& cx) { b.create_task(w, cx); });
    listen<FocusSearch>(root, weak,
                        [](Board& b, const FocusSearch&, AC&, W& w, C& cx) { b.focus_search(w, cx); });
    listen<OpenNextWaiting>(root, weak, [](Board& b, const OpenNextWaiting&, AC& a, W& w, C& cx) {
        b.open_next_waiting(w, a, cx);
    });
    listen<NextSetting>(root, weak,
                        [](Board& b, const NextSetting&, AC& a, W& w, C& cx) { b.next_setting(w, a, cx); });
    listen<PreviousSetting>(root, weak, [](Board& b, const PreviousSetting&, AC& a, W& w, C& cx) {
        b.previous_setting(w, a, cx);
    });
    listen<ApplySetting>(
        root, weak, [](Board& b, const ApplySetting&, AC& a, W& w, C& cx) { b.apply_setting(w, a, cx); });
    listen<ApplySettingGroup>(root, weak, [](Board& b, const ApplySettingGroup&, AC& a, W& w, C& cx) {
        b.apply_setting_group(w, a, cx);
    });
    listen<NextChange>(root, weak,
                       [](Board& b, const NextChange&, AC& a, W& w, C& cx) { b.next_change(w, a, cx); });
    listen<PreviousChange>(
        root, weak, [](Board& b, const PreviousChange&, AC& a, W& w, C& cx) { b.previous_change(w, a, cx); });
    listen<DiscardChange>(
        root, weak, [](Board& b, const DiscardChange&, AC& a, W& w, C& cx) { b.discard_change(w, a, cx); });
    listen<ReopenChange>(
        root, weak, [](Board& b, const ReopenChange&, AC& a, W& w, C& cx) { b.reopen_change(w, a, cx); });
    listen<ToggleWhy>(root, weak,
                      [](Board& b, const ToggleWhy&, AC& a, W& w, C& cx) { b.toggle_why(w, a, cx); });
    listen<Copy>(root, weak, [](Board& b, const Copy&, AC& a, W& w, C& cx) { b.copy_selection(w, a, cx); });
    listen<OpenPalette>(root, weak,
                        [](Board& b, const OpenPalette&, AC&, W& w, C& cx) { b.open_palette(w, cx); });
    listen<OpenSettings>(
        root, weak, [](Board& b, const OpenSettings&, AC&, W& w, C& cx) { b.open_settings_action(w, cx); });
    listen<NewProject>(root, weak,
                       [](Board& b, const NewProject&, AC&, W& w, C& cx) { b.new_project(w, cx); });
    listen<ImportProject>(root, weak,
                          [](Board& b, const ImportProject&, AC&, W& w, C& cx) { b.import_project(w, cx); });
    listen<CloneProject>(root, weak,
                         [](Board& b, const CloneProject&, AC&, W& w, C& cx) { b.clone_project(w, cx); });
    // Frozen as const once filled, since the same table is handed to every frame. A new action has
    // to be registered above this line.
    return std::make_shared<const ui::ActionTable>(std::move(root));
}

// Start-up's two marks in the log, once each in the life of the program: the window's first frame, and
// the first frame with the tasks in it (the board as it stays until something changes).
void log_start_up(bool loaded) {
    // Function statics, so the marks belong to the process and not to one board: a second board
    // would log neither again.
    static bool framed = false;
    static bool shown = false;
    if (!framed) {
        framed = true;
        tolvane::telemetry::info("tolvane_board::board", "first frame");
    }
    // Tested apart from the first mark, so a first frame that already has its snapshot logs both
    // lines in the same call.
    if (loaded && !shown) {
        shown = true;
        tolvane::telemetry::info("tolvane_board::board", "first frame with the tasks");
    }
}

// The status bar: the project, the data directory, the agents, the plan, the counts, the busy state.
ui::AnyElement status_bar(Board& board, const agents::AgentsStatus& status, ui::Context<Board>& cx) {
    // Needs a snapshot: `Board::render` returns with the loading view before it gets here without
    // one.
    const auto& snapshot = *board.snapshot;
    std::string project = "No project";
    for (const auto& tab : snapshot.projects) {
        // With no project chosen, or one that has no tab, nothing matches and "No project" stays.
        // A tab named Notes with 3 open tasks gives "Notes · 3 open".
        if (snapshot.project == tab.id) project = fmt::format("{} · {} open", tab.name, tab.open);
    }
    auto bar =
        ui::div()
            .id("status-bar")
            .flex_row()
            .flex_shrink_0()
            .items_center()
            .gap(ui::rem(0.75f))
            .height(ui::px(24))
            .padding_x(ui::rem(0.75f))
            .bg(PANEL_BG)
            .border_top(1)
            .border_color(DIVIDER)
            .text_size(11)
            .text_color(DIM)
            .child(
                ui::div().id("status-project").text_color(MUTED).whitespace_nowrap().child(ui::text(project)))
            .child(ui::div()
                       .id("status-data-dir")
                       .min_width(ui::px(0))
                       .flex_shrink(1)
                       .truncate()
                       .font_family(std::string(ui::MONO_FAMILY))
                       .child(ui::text(layout::home_path(board.services.data_dir, std::getenv("HOME")))))
            .child(ui::div().flex_1())
            .child(layout::agents_status(status, cx));
    // `std::move(bar)` picks the builder's rvalue methods, which change `bar` in place; it isn't
    // emptied and can take more children, as the lines below do. Without a plan to show no child
    // is added, so no empty gap appears in the bar.
    if (auto plan = layout::plan_status(board.agents.plan_usage(), board.credits, cx))
        std::move(bar).child(std::move(*plan));
    std::move(bar).child(layout::agent_counts(snapshot.agents));
    // Both branches build an element with the id "busy", so that place in the bar is there in
    // every frame and just its text and colour change.
    if (board.busy) {
        std::move(bar).child(ui::div().id("busy").text_color(ACCENT).whitespace_nowrap().child(
            ui::text(fmt::format("◌ {}", *board.busy))));
    } else {
        std::move(bar).child(ui::div().id("busy").whitespace_nowrap().child(ui::text("Ready")));
    }
    // The key hint is fixed text and isn't read from the key bindings, so a change of the
    // palette's key has to be made here too.
    std::move(bar).child(ui::div()
                             .flex_row()
                             .items_center()
                             .gap(ui::rem(0.25f))
                             .child(ui::div()
                                        .padding_x(ui::px(4))
                                        .rounded(3)
                                        .border(1)
                                        .border_color(PANEL_BORDER)
                                        .font_family(std::string(ui::MONO_FAMILY))
                                        .child(ui::text("Ctrl K")))
                             .child(ui::text("Commands")));
    return bar;
}

// The notice pill: the newest notice for a few seconds near the bottom of the window.
ui::AnyElement notice_pill(const notices::Notice& notice, ui::Context<Board>& cx) {
    bool told = notice.tone == notices::Tone::Told;
    // The first match wins: a told notice is green, a waiting problem is red, and any other tone
    // is red if the notice belongs to a task and dim if it doesn't. So a plain `Problem` without a
    // task gets the dim mark.
    ui::Color tone = told                                           ? ui::Color::rgb(0xa1c181)
                     : notice.tone == notices::Tone::ProblemWaiting ? ui::Color::rgb(0xd07277)
                     : notice.task                                  ? ui::Color::rgb(0xd07277)
                                                                    : DIM;
    // The zero minimum width lets the text shrink below its natural width inside the pill; without
    // it a long notice would push past the 640 pixels instead of being cut.
    auto text = ui::div().min_width(ui::px(0)).text_color(TEXT);
    // A told notice keeps to one line, which suits the fully rounded ends; anything else may wrap
    // to six lines and gets 8 pixel corners below.
    if (told) {
        std::move(text).truncate();
    } else {
        std::move(text).line_clamp(6);
    }
    std::move(text).child(ui::text(notice.text));
    auto pill =
        ui::div()
            .id("notice-pill")
            .flex_row()
            .items_center()
            .max_width(ui::px(640))
            .padding_y(ui::px(6))
            .padding_x(ui::rem(0.75f))
            .gap(ui::rem(0.5f))
            .rounded(told ? 9999.0f : 8.0f)
            .bg(PANEL_BG)
            .border(1)
            .border_color(PANEL_BORDER)
            .shadow(ui::shadow_lg())
            .text_size(12)
            .on_hover([weak = cx.weak()](bool hovered, ui::Window&) {
                weak.update([hovered](Board& b, ui::Context<Board>& cx) { b.hover_pill(hovered, cx); });
            })
            .tooltip([text = notice.text](ui::Window&) -> ui::AnyElement {
                // The text was copied into the closure, since the tooltip is built on hover, when
                // the `notice` reference of this call may no longer hold. It shows the whole
                // notice, including what the pill cuts off.
                return ui::div()
                    .flex_row()
                    .gap(ui::px(8))
                    .padding_x(ui::px(8))
                    .padding_y(ui::px(4))
                    .rounded(4)
                    .bg(PANEL_BG)
                    .border(1)
                    .border_color(PANEL_BORDER)
                    .text_size(12)
                    .text_color(TEXT)
                    .child(ui::div().max_width(ui::px(480)).child(ui::text(text)))
                    .child(ui::div().text_color(DIM).child(ui::text("Esc")));
            })
            .child(ui::div().id("notice-pill-mark").text_color(tone).child(ui::text(told ? "✓" : "×")))
            .child(std::move(text));
    // The label is the full notice text, not the clipped one. This has to happen after
    // `begin_frame` has started the frame's table, or the pill would be missing from it.
    pill = semantics::on_press(std::move(pill), semantics::NodeRole::Button, notice.text,
                               [weak = cx.weak()](const ui::ClickEvent&, ui::Window&) {
                                   weak.update([](Board& b, ui::Context<Board>& cx) { b.press_pill(cx); });
                               });
    // A strip pinned to both sides of the window, so that `justify_center` centres the pill
    // whatever its width. The status bar is 24 pixels high, so a bottom of 32 leaves 8 pixels
    // between the two.
    return ui::div()
        .absolute()
        .bottom(ui::px(32))
        .left(ui::px(0))
        .right(ui::px(0))
        .flex_row()
        .justify_center()
        .child(std::move(pill));
}

// ---- The frame, in the order `Board::render` builds it.

// What a slow frame is told with: the selected task and the lens walked in it.
std::pair<std::optional<std::string>, std::optional<std::string>> timed_names(const Board& board) {
    std::optional<Lens> lens = board.walked_lens();
    std::optional<std::string> timed_task;
    std::optional<std::string> timed_lens;
    // The lens is named only along with a task: without a selected task both names stay empty,
    // even if a lens is being walked. The names are copies, so they outlast a change of selection
    // during the frame.
    if (board.selected_task) {
        timed_task = board.selected_task->short_form();
        if (lens) timed_lens = std::string(name(*lens));
    }
    return {std::move(timed_task), std::move(timed_lens)};
}

// The frame starts: the table of pressable elements, the clock, the pending requests and notices, and
// the focus.
void start_frame(Board& board, ui::Window& window, ui::Context<Board>& cx) {
    log_start_up(board.snapshot.has_value());
    // The table of pressable elements describes the frame about to be built.
    semantics::begin_frame();
    // Two clocks: the wall-clock time, and the app's own time, which is also the one `over_window`
    // passes to `pill`.
    board.last_render = utc_now();
    board.last_frame_at = cx.app().now();
    // The command is taken out before it runs, so it runs once, and one that it leaves pending
    // itself is kept for the next frame instead of being wiped.
    if (auto command = std::exchange(board.pending_command, std::nullopt))
        board.run_command(*command, window, cx);
    // Until the first snapshot these three stay where they are, because the loading view reads
    // `pending_problem` to show it. Once there is a board they are told in this order, which makes
    // a problem the newest of them.
    if (board.snapshot) {
        if (auto told = std::exchange(board.startup_notice, std::nullopt))
            board.tell(notices::Tone::Told, *told, {}, cx);
        if (auto note = std::exchange(board.pending_note, std::nullopt))
            board.tell(notices::Tone::Told, *note, {}, cx);
        if (auto problem = std::exchange(board.pending_problem, std::nullopt))
            board.tell(notices::Tone::Problem, *problem, {}, cx);
    }
    // Comes after the pending command, so an input that the command asks to focus gets the focus
    // in this same frame.
    if (auto input = std::exchange(board.focus_next, std::nullopt)) window.focus(input->read().focus_handle);
    board.drop_stale_note();
    // The fallback, last so that it doesn't override the request above. With nothing focused, keys
    // would have no path to the board's root, where its key context and actions sit.
    if (!window.keyboard().focus().focused()) window.focus(board.focus_handle);
}

// The root: the board's key context, its focus and the board's actions.
ui::Div board_root(Board& board, ui::Context<Board>& cx) {
    // `relative` makes the root the frame of reference for absolutely placed children such as the
    // notice pill. `track_focus` ties it to the handle that `start_frame` focuses when nothing
    // else has the focus.
    auto root = ui::div()
                    .id("board")
                    .key_context(BOARD_CONTEXT)
                    .track_focus(board.focus_handle)
                    .relative()
                    .flex_col()
                    .size_full()
                    .bg(WINDOW_BG)
                    .font_family(std::string(ui::SANS_FAMILY))
                    .text_size(13)
                    .text_color(TEXT);
    if (!board.root_actions) board.root_actions = board_actions(cx.weak());
    std::move(root).on_actions(board.root_actions);
    return root;
}

// The set-up page's buttons: checking again, and the board without agents.
setup_view::Actions setup_actions(ui::Context<Board>& cx) {
    // The closures are kept by the page's buttons and run after this frame is built, so they hold
    // the board weakly and do nothing once it is gone.
    auto weak = cx.weak();
    return setup_view::Actions{
        .check_again =
            [weak] { weak.update([](Board& b, ui::Context<Board>& cx) { b.recheck_agents(cx); }); },
        .dismiss =
            [weak] {
                weak.update([](Board& b, ui::Context<Board>& cx) {
                    // `setup_view::shown` reads this flag at the next render. It is set directly
                    // here, so the redraw has to be asked for here as well.
                    b.setup_dismissed = true;
                    cx.notify();
                });
            },
    };
}

// A step whose agent can't reach its model service is no step being written or built: it says why it
// waits, as the task's agent line does.
snapshot::StartingView starting_shown(
    const snapshot::StartingView& view,
    const std::optional<std::pair<TaskId, tolvane::agent::transcript::Unreached>>& unreached) {
    // Works on a copy: the snapshot keeps its own notes, and the usual ones are back in the first
    // frame where `unreached` is empty.
    auto shown = view;
    if (!unreached) return shown;
    // All three conditions must hold: the step is active, it targets the unreached task, and its
    // note is exactly one of the three texts. An active "being built" step of that task becomes
    // "can't reach the model service"; the same step of another task keeps its note. The texts are
    // compared literally, so rewording them where they are made means changing them here too.
    for (auto& step : shown.steps)
        if (step.state == snapshot::StepState::Active && step.target == unreached->first &&
            (step.note == "being written" || step.note == "being built" || step.note == "being suggested"))
            step.note = "can't reach the model service";
    return shown;
}

// The starting strip's presses.
starting::Actions starting_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return starting::Actions{
        .open_task =
            [weak](const TaskId& task) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // The main view is closed before the task is selected, so that the main view
                    // doesn't stay open over the choice.
                    b.main_open = false;
                    cx.notify();
                    b.select_task(task, cx);
                });
            },
        .open_main = [weak] { weak.update([](Board& b, ui::Context<Board>& cx) { b.open_main(cx); }); },
        .mark_runs_here =
            [weak] {
                // The first flag of `mark_starting` stands for running here and the second for
                // hiding the strip. Each press sets one of them, and swapping the two would still
                // compile.
                weak.update([](Board& b, ui::Context<Board>& cx) { b.mark_starting(true, false, cx); });
            },
        .hide =
            [weak] {
                weak.update([](Board& b, ui::Context<Board>& cx) { b.mark_starting(false, true, cx); });
            },
    };
}

// The title bar and its commands.
ui::AnyElement title_bar(Board& board, ui::Context<Board>& cx) {
    return toolbar::title_bar(*board.snapshot, title_bar_state(board), title_bar_actions(cx));
}

// No task open: the filter bar (unless the main view is open) over the tree, with the overlays in its
// area.
ui::Div tree_column(Board& board, std::vector<ui::AnyElement> layers, ui::Window&, ui::Context<Board>& cx) {
    // The zero minimums let the column be smaller than its content; otherwise a long tree would
    // stretch it past the window and push the status bar out.
    auto column = ui::div().flex_col().flex_1().min_width(ui::px(0)).min_height(ui::px(0));
    if (!board.main_open) {
        std::move(column).child(
            toolbar::filter_bar(board.filter, board.default_filter, filter_bar_actions(cx)));
    }
    // `relative` ties the overlays to this area, which begins below the filter bar, so the bar
    // stays uncovered. They are added after the tree so that they are drawn over it.
    auto area =
        ui::div()
            .id("tree-area")
            .relative()
            .flex_row()
            .flex_1()
            .min_height(ui::px(0))
            .child(tree_view::render(tree_shown(board), board.kept_tree_rows, false, tree_actions(cx)));
    std::move(area).children(std::move(layers));
    return std::move(column).child(std::move(area));
}

// A task open: the rail with its dragged edge, and the inspector beside it with the overlays.
void rail_and_inspector(ui::Div& row, Board& board, std::vector<ui::AnyElement> layers, float viewport,
                        ui::Window&, ui::Context<Board>& cx) {
    auto weak = cx.weak();
    // A width of 0 stands for no rail. The inspector is then given `viewport - 0`, the full window
    // width.
    float w = layout::rail_width(board.rail_width, viewport);
    // Too narrow a rail to hold a title is left out: the inspector takes the window.
    std::optional<ui::Div> rail;
    if (w > 0) {
        // The grip is 6 pixels wide and set 3 pixels past the rail's right side, so it can be
        // caught from either side of the thin border.
        auto edge = ui::div()
                        .id("rail-edge")
                        .absolute()
                        .top(ui::px(0))
                        .bottom(ui::px(0))
                        .right(ui::px(-3))
                        .width(ui::px(6))
                        .cursor(ui::Cursor::ResizeColumn)
                        .hover([](ui::StyleRefinement& s) { s.background = ACCENT.with_alpha(0.12f); })
                        .on_drag<layout::DraggedRail>(layout::DraggedRail{}, {});
        // Neither growing nor shrinking keeps the rail at exactly `w`, the figure subtracted from
        // the window's width for the inspector. The edge is placed absolutely and takes no room
        // from the tree.
        rail = ui::div()
                   .id("rail")
                   .relative()
                   .flex_col()
                   .flex_grow(0)
                   .flex_shrink_0()
                   .width(ui::px(w))
                   .min_height(ui::px(0))
                   .border_right(1)
                   .border_color(DIVIDER)
                   .child(std::move(edge))
                   .child(tree_view::render(tree_shown(board), board.kept_tree_rows, true, tree_actions(cx)));
    }
    auto main =
        ui::div().id("main-area").relative().flex_row().flex_1().min_width(ui::px(0)).min_height(ui::px(0));
    const auto open = board.open_overlays();
    if (std::ranges::any_of(open, layout::covers_what_lies_under)) {
        // Nothing of the inspector would show: it is neither built nor drawn, and what it keeps under its
        // ids (scroll offsets, expanded parts) waits for the frame that shows it again.
        std::move(main).child(ui::div()
                                  .id(INSPECTOR_ID)
                                  .size_full()
                                  .child(ui::canvas<bool>(
                                             [](ui::Bounds, ui::Window& window) {
                                                 // The canvas runs inside the div that carries the
                                                 // inspector's id, so the current id here lies under
                                                 // the one where the inspector keeps its state. With
                                                 // a different id on that div the wrong states would
                                                 // be kept. The returned value isn't used for
                                                 // anything.
                                                 window.keep_states_under(window.current_id());
                                                 return false;
                                             },
                                             {})
                                             .size_full()));
    } else {
        // Both dereferences rest on `main_section`, which comes here only when the snapshot has a
        // detail. The last argument is the width left for the inspector: a window of 1200 with a
        // rail of 300 gives 900, and the floor of 0 keeps it from going negative.
        std::move(main).child(task_panel::inspector(panel_shown(board, *board.snapshot->detail),
                                                    *board.snapshot->detail, board.snapshot->queue.waiting,
                                                    panel_actions(cx), panel_slots(board, cx),
                                                    std::max(0.0f, viewport - w)));
    }
    std::move(main).children(std::move(layers));
    // The row listens, not the edge, because the pointer soon leaves the 6 pixel grip during a
    // drag. The rail starts at the row's left side, so the pointer's distance from there is the
    // wanted width: a row at 0 and a pointer at 320 ask for 320. The `DraggedRail` type keeps
    // other drags out.
    std::move(row)
        .on_drag_move<layout::DraggedRail>(
            [weak](const ui::DragMoveEvent& e, const layout::DraggedRail&, ui::Window&) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    b.drag_rail(e.position.x - e.bounds.origin.x, cx);
                });
            })
        .on_drop<layout::DraggedRail>([weak](const layout::DraggedRail&, ui::Window&) {
            // Moves go to `drag_rail` and the drop to `keep_rail_width`, so keeping the width
            // happens once per drag and not at every pointer move.
            weak.update([](Board& b, ui::Context<Board>& cx) { b.keep_rail_width(cx); });
        });
    if (rail) std::move(row).child(std::move(*rail));
    std::move(row).child(std::move(main));
}

// The main section: the page of a board without projects, else the tree or the rail and the inspector,
// with the settings pane over them when it is open.
ui::AnyElement main_section(Board& board, ui::Window& window, ui::Context<Board>& cx) {
    if (!board.snapshot->project) return layout::no_projects_page(cx);
    float viewport = window.size().width;
    // Built once and moved into whichever branch is taken; after that `layers` must not be used
    // again.
    auto layers = board.overlays(cx);
    auto row = ui::div().id("main-section").relative().flex_row().flex_1().min_height(ui::px(0));
    if (!board.snapshot->detail) {
        std::move(row).child(tree_column(board, std::move(layers), window, cx));
    } else {
        rail_and_inspector(row, board, std::move(layers), viewport, window, cx);
    }
    // The pane is the row's last child and fills it, so it covers the rail as well as the
    // overlays, while the title bar and the status bar lie outside the row and stay in view.
    // `block_mouse` keeps presses from reaching what is underneath.
    if (board.settings_open && board.snapshot->settings) {
        std::move(row).child(ui::div()
                                 .id("settings-pane")
                                 .absolute()
                                 .inset(ui::px(0))
                                 .block_mouse()
                                 .bg(WINDOW_BG)
                                 .child(layout::settings_pane(board, *board.snapshot->settings, cx)));
    }
    return row;
}

// The palette over the window, with its commands and the moves of its selection.
ui::AnyElement palette_over(Board& board, ui::Context<Board>& cx) {
    auto weak = cx.weak();
    std::vector<palette::Row> rows;
    // The rows keep the order of `palette_commands`. The view reports a press as an index into
    // this list, so the order must match the one `run_palette_selection` goes by.
    for (const auto& entry : board.palette_commands())
        rows.push_back(
            {entry.label, entry.key_hint ? std::optional<std::string>(*entry.key_hint) : std::nullopt});
    palette::PaletteHandlers handlers{
        [weak](int by, ui::Window&) {
            weak.update([&](Board& b, ui::Context<Board>& cx) { b.move_palette_selection(by, cx); });
        },
        [weak](std::size_t i, ui::Window&) {
            weak.update([&](Board& b, ui::Context<Board>& cx) {
                // The palette may have been closed between the frame that drew the row and the
                // press, and `b.palette` would then be empty.
                if (!b.palette) return;
                // The pressed row becomes the selection first, since `run_palette_selection` takes
                // no index and goes by what is selected.
                b.palette->selected = i;
                b.run_palette_selection(cx);
            });
        }};
    return palette::palette_view(rows, board.palette->selected, board.palette->input, std::move(handlers));
}

// What lies over the whole window: the new-project dialog, the notice pill, the notices menu and the
// palette.
void over_window(ui::Div& root, Board& board, const agents::AgentsStatus& status, ui::Context<Board>& cx) {
    // Children added later are drawn over earlier ones, so the order here is the stacking: dialog,
    // pill, notices menu, palette on top. `editing` can hold other kinds of edit; those draw
    // nothing here.
    if (board.editing) {
        if (auto* dialog = std::get_if<editing::NewProject>(&*board.editing)) {
            std::move(root).child(layout::new_project_dialog(board, *dialog, status, cx));
        }
    }
    // Gives null when there is no notice to show at this time, and then no pill is added.
    if (const auto* shown = board.pill(cx.app().now())) std::move(root).child(notice_pill(*shown, cx));
    if (board.notices.open) {
        std::move(root).child(toolbar::notices_menu(board.notices, notices_actions(cx)));
    }
    if (board.palette) std::move(root).child(palette_over(board, cx));
}

}  // namespace

// Builds one frame from the top down. The names for the timing are taken before `start_frame`, so
// they tell what was selected before a pending command ran, and `timing` lives until the function
// returns, by whichever path.
ui::AnyElement Board::render(ui::Window& window, ui::Context<Board>& cx) {
    auto [timed_task, timed_lens] = timed_names(*this);
    layout::RenderTiming timing(std::move(timed_task), std::move(timed_lens), render_clock);
    start_frame(*this, window, cx);
    // A value for this frame alone, set up after `start_frame` because a pending command may
    // change the board. The destructor of `built` empties it on every return, the two early ones
    // included, so no later frame finds an old one.
    needing_of_frame_.emplace();
    struct Built {
        std::optional<NeedingOfFrame>& needing;
        ~Built() { needing.reset(); }
    } built{needing_of_frame_};
    auto root = board_root(*this, cx);

    // The set-up page, else the loading view, else the board.
    auto status = agents.status();
    // The status was read once above and goes to the set-up page, the status bar and the dialog
    // alike, so they agree within a frame. Returning here skips `over_window`: the pill and the
    // palette aren't drawn over this page.
    if (auto page = setup_view::shown(setup_dismissed, status, last_setup_problem)) {
        return std::move(root).child(setup_view::render(*page, setup_actions(cx)));
    }
    // Everything below dereferences the snapshot without testing it, so this return has to stay
    // ahead of it. `pending_problem` is still set here because `start_frame` takes it out only
    // once there is a snapshot.
    if (!snapshot) return std::move(root).child(layout::loading_view(pending_problem));

    std::move(root).child(title_bar(*this, cx));
    if (snapshot->starting) {
        // The width flag is true at 899 pixels and false at 900. `strip` may give nothing back
        // even when the snapshot has a starting view, and the main section then follows the title
        // bar directly.
        if (auto strip = starting::strip(starting_shown(*snapshot->starting, unreached), main_statuses,
                                         window.size().width < 900.0f, starting_actions(cx)))
            std::move(root).child(std::move(*strip));
    }
    // The one part of this column that grows: it takes the height left between the bars, which
    // keeps the status bar at the bottom.
    std::move(root).child(main_section(*this, window, cx));
    std::move(root).child(status_bar(*this, status, cx));
    // Last, so that the dialog, the pill, the menu and the palette lie over the bars too and not
    // just over the main section.
    over_window(root, *this, status, cx);
    return root;
}

}  // namespace tolvane_board::board
