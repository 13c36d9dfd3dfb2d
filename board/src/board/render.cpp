// What the window shows of the board: the set-up page while the agents can't start, the loading view until
// the first snapshot, then the title bar, the rail with the search box, the project tabs and the task
// tree, the selected task, and the status bar, with the newest notice popped up.

#include <fmt/format.h>

#include "board/board.hpp"
#include "setup_view/setup_view.hpp"
#include "ui/color.hpp"
#include "ui/style.hpp"
#include "widgets/semantics.hpp"

namespace tolvane_board::board {

namespace {

constexpr ui::Color kWindowBg = ui::Color::rgb(0x1f2227);
constexpr ui::Color kPanelBg = ui::Color::rgb(0x282c33);
constexpr ui::Color kBorder = ui::Color::rgb(0x3a3f4a);
constexpr ui::Color kText = ui::Color::rgb(0xdce0e5);
constexpr ui::Color kMuted = ui::Color::rgb(0x9aa1ad);
constexpr ui::Color kSelected = ui::Color::rgb(0x2f3a4d);
constexpr ui::Color kProblem = ui::Color::rgb(0xe06c75);
constexpr ui::Color kTold = ui::Color::rgb(0x74ade8);

Timestamp utc_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

ui::AnyElement title_bar() {
    return ui::div()
        .id("title-bar")
        .flex_row()
        .items_center()
        .height(ui::px(36))
        .flex_shrink(0)
        .padding_x(ui::px(80))
        .bg(kPanelBg)
        .border_bottom(1)
        .border_color(kBorder)
        .child(ui::text("Tolvane"));
}

}  // namespace

ui::AnyElement Board::render(ui::Window& window, ui::Context<Board>& cx) {
    // The table of pressable elements describes the frame about to be built.
    semantics::begin_frame();
    last_render = utc_now();
    // An input a command asked to focus, now that a window is at hand.
    if (auto input = std::exchange(focus_next, std::nullopt)) window.focus(input->read().focus_handle);
    auto status = agents.status();
    if (auto page = setup_view::shown(setup_dismissed, status, last_setup_problem)) {
        return setup_view::render(*page, cx);
    }
    if (snapshot) {
        // What waited for a snapshot to be told: the recovery summary first, then any problem.
        if (auto told = std::exchange(startup_notice, std::nullopt)) tell(notices::Tone::Told, *told, {}, cx);
        if (auto note = std::exchange(pending_note, std::nullopt)) tell(notices::Tone::Told, *note, {}, cx);
        if (auto problem = std::exchange(pending_problem, std::nullopt))
            tell(notices::Tone::Problem, *problem, {}, cx);
    }

    auto root = ui::div().id("board").size_full().flex_col().bg(kWindowBg).text_color(kText).text_size(13);
    std::move(root).child(title_bar());
    if (!snapshot) {
        return std::move(root).child(
            ui::div()
                .id("loading")
                .flex_grow(1)
                .flex_col()
                .items_center()
                .justify_center()
                .text_color(pending_problem ? kProblem : kMuted)
                .child(ui::text(pending_problem ? *pending_problem : std::string("Loading…"))));
    }

    // The rail: search, project tabs, the chosen project's tasks.
    auto rail = ui::div()
                    .id("rail")
                    .flex_col()
                    .width(ui::px(rail_width))
                    .flex_shrink(0)
                    .gap(ui::px(6))
                    .padding(ui::px(8))
                    .bg(kPanelBg)
                    .border_right(1)
                    .border_color(kBorder)
                    .overflow_y_scroll();
    if (search_input) {
        std::move(rail).child(ui::div()
                                  .id("search")
                                  .border(1)
                                  .border_color(kBorder)
                                  .rounded(4)
                                  .padding_x(ui::px(6))
                                  .padding_y(ui::px(4))
                                  .child(ui::view(*search_input)));
    }
    auto tabs = ui::div().id("project-tabs").flex_row().flex_wrap().gap(ui::px(4));
    for (std::size_t i = 0; i < snapshot->projects.size(); ++i) {
        const auto& tab = snapshot->projects[i];
        bool chosen = snapshot->project == tab.id;
        std::move(tabs).child(
            ui::div()
                .id("project", i)
                .label(tab.name)
                .padding_x(ui::px(8))
                .padding_y(ui::px(3))
                .rounded(4)
                .bg(chosen ? kSelected : kPanelBg)
                .on_click([weak = cx.weak(), id = tab.id](const ui::ClickEvent&, ui::Window&) {
                    weak.update([&](Board& b, ui::Context<Board>& cx) { b.select_project(id, cx); });
                })
                .child(ui::text(fmt::format("{} {}", tab.name, tab.open))));
    }
    std::move(rail).child(std::move(tabs));
    if (snapshot->projects.empty()) {
        std::move(rail).child(
            ui::div().id("no-projects").text_color(kMuted).child(ui::text("No projects yet")));
    }
    std::size_t row_index = 0;
    for (const auto& row : snapshot->tree.rows) {
        const auto* task_row = std::get_if<tree::TaskRow>(&row.kind);
        if (!task_row) continue;
        const auto& card = task_row->card;
        bool chosen = selected_task == card.id;
        std::move(rail).child(
            ui::div()
                .id("task", row_index++)
                .label(card.title)
                .flex_row()
                .gap(ui::px(8))
                .padding_left(ui::px(8 + 14 * static_cast<float>(row.depth)))
                .padding_y(ui::px(3))
                .rounded(4)
                .bg(chosen ? kSelected : kPanelBg)
                .text_color(task_row->context ? kMuted : kText)
                .on_click([weak = cx.weak(), id = card.id](const ui::ClickEvent&, ui::Window&) {
                    weak.update([&](Board& b, ui::Context<Board>& cx) { b.select_task(id, cx); });
                })
                .child(ui::div().flex_grow(1).truncate().child(ui::text(card.title)))
                .child(ui::div().text_color(kMuted).child(ui::text(card.status.text))));
    }

    // The inspector: the selected task, in brief.
    auto inspector = ui::div().id("inspector").flex_grow(1).flex_col().gap(ui::px(8)).padding(ui::px(16));
    if (snapshot->detail) {
        const auto& d = *snapshot->detail;
        std::move(inspector)
            .child(ui::div().text_size(18).font_weight(600).child(ui::text(d.title)))
            .child(ui::div().text_color(kMuted).child(ui::text(std::string(tolvane::models::name(d.stage)))))
            .child(ui::div().child(ui::text(d.description)));
    } else if (snapshot->starting) {
        auto strip = ui::div().id("starting").flex_row().gap(ui::px(8));
        for (std::size_t i = 0; i < snapshot->starting->steps.size(); ++i) {
            const auto& s = snapshot->starting->steps[i];
            std::move(strip).child(ui::div()
                                       .id("starting-step", i)
                                       .label(s.label)
                                       .padding(ui::px(6))
                                       .rounded(4)
                                       .bg(kPanelBg)
                                       .child(ui::text(s.label)));
        }
        std::move(inspector).child(std::move(strip));
    } else {
        std::move(inspector).child(ui::div().text_color(kMuted).child(ui::text("No task selected")));
    }

    auto body = ui::div()
                    .flex_row()
                    .flex_grow(1)
                    .min_height(ui::px(0))
                    .child(std::move(rail))
                    .child(std::move(inspector));
    std::move(root).child(std::move(body));

    // The status bar: the agents and their counts.
    const auto& counts = snapshot->agents;
    std::move(root).child(
        ui::div()
            .id("status-bar")
            .flex_row()
            .gap(ui::px(12))
            .height(ui::px(26))
            .flex_shrink(0)
            .items_center()
            .padding_x(ui::px(12))
            .bg(kPanelBg)
            .border_top(1)
            .border_color(kBorder)
            .text_color(kMuted)
            .child(ui::div()
                       .id("agents-status")
                       .label(agents::status_text(status))
                       .on_click([weak = cx.weak()](const ui::ClickEvent&, ui::Window&) {
                           weak.update([](Board& b, ui::Context<Board>& cx) {
                               b.setup_dismissed = false;
                               cx.notify();
                           });
                       })
                       .child(ui::text(agents::status_text(status))))
            .child(ui::text(fmt::format("{} running · {} waiting · {} asking · {} failed", counts.running,
                                        counts.pending, counts.questions, counts.failed))));

    if (const auto* popped = notices.popup(std::chrono::steady_clock::now())) {
        std::move(root).child(ui::div()
                                  .id("notice")
                                  .absolute()
                                  .right(ui::px(16))
                                  .top(ui::px(44))
                                  .max_width(ui::px(420))
                                  .padding(ui::px(10))
                                  .rounded(6)
                                  .bg(kPanelBg)
                                  .border(1)
                                  .border_color(popped->tone == notices::Tone::Told ? kTold : kProblem)
                                  .child(ui::text(popped->text)));
    }
    return root;
}

}  // namespace tolvane_board::board
