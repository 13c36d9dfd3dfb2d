// The queue section at the top of the rail: what waits on the user, the next task to start, the ready toggle.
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

namespace tolvane_board::tree_view {

using namespace parts;

namespace {

// ---- The queue section ----

ui::AnyElement waiting_row(const Shown& shown, const queue::Waiting& waiting, bool compact,
                           const Actions& actions) {
    // Copied out because the press handlers outlive this call: they capture busy, the project, the
    // task and the callbacks by value, and must not hold on to shown, waiting or actions, which
    // are references.
    bool busy = shown.busy;
    // Ends the id of the row and of each part that needs one, so the same button on two tasks'
    // rows has two ids.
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
    // The selected row gets no hover style, so its raised fill stays as it is while the pointer
    // passes over it.
    if (selected) {
        std::move(row).bg(RAISED);
    } else {
        std::move(row).hover([](ui::StyleRefinement& s) { s.background = PANEL; });
    }
    // The bar in the kind's colour is placed absolutely on the row's left edge: it takes no room
    // in the flex row, and the 16 px of left padding keep the icon tile clear of it.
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
    // A narrow row shows no account of the wait, so the title may take the free width. In a wide
    // one it stops at 320 px and leaves the rest to the text that says what is waited for.
    if (compact) {
        std::move(title).flex_1().min_width(px(0));
    } else {
        std::move(title).max_width(px(320)).min_width(px(0));
    }
    std::move(row).child(std::move(title));
    // Allows exactly the copy the row shows (its fingerprint) and starts the services.
    const auto* services = std::get_if<queue::ServicesWait>(&waiting.detail);
    // Used at two places below, one for each width, so the ask looks and acts the same in both.
    // Capturing by reference is fine for this lambda, as it runs only before waiting_row returns;
    // the press handler it builds lives on and copies what it needs.
    auto allow_button = [&](const queue::ServicesWait& asked) {
        auto allow = row_button(widgets::primary_button("allow-services-" + id, "", !busy), "play", BLUE,
                                "Allow and start");
        // The label is given again here because the button was made with an empty one and shows
        // its text as a child.
        return pressable(with_tip(std::move(allow), services_tooltip(asked)), NodeRole::Button,
                         "Allow and start",
                         [allow_services = actions.allow_services, project = shown.project,
                          task = waiting.task, fingerprint = asked.fingerprint, busy](ui::Window&) {
                             // allow_services is invoked directly rather than through call, so the
                             // handler tests that it is set. busy is the value from when the row
                             // was built, the same one that decided whether the button looks live.
                             if (project && !busy && allow_services)
                                 allow_services(*project, task, fingerprint);
                         });
    };
    if (!compact) {
        auto what = ui::div().flex_1().min_width(px(0)).flex_row().items_center();
        // Holds either a list of chips or a single line. Both branches below read it through
        // pointers or references into this local, so it has to stay alive until the texts are
        // copied into elements.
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
            // Relies on there being just the two alternatives: std::get throws if the variant
            // holds something else, so a third form of wait text needs its own branch before this
            // one.
            const auto& line = std::get<WaitLine>(text);
            auto words = ui::div().min_width(px(0)).truncate().text_size(12).text_color(line.color);
            // Quoted words are set apart from the board's own by a serif italic, at 14 px instead
            // of the 12 px set on the line above.
            if (line.quoted) std::move(words).font_family("Newsreader Small").italic().text_size(14);
            std::move(what).child(std::move(words).child(ui::text(line.text)));
        }
        // For services the words carry the same tooltip as the button, so the details can be read
        // without going near the button that allows them.
        if (services) {
            std::move(row).child(
                with_tip(std::move(what).id("services-files-" + id), services_tooltip(*services)));
            std::move(row).child(allow_button(*services));
        } else {
            std::move(row).child(std::move(what));
        }
        const auto* stuck = std::get_if<queue::StuckWait>(&waiting.detail);
        // Being stuck isn't enough: Retry sends RetryAgent, so it appears only when the wait has
        // an agent to retry. It belongs to the wide row; a narrow one leaves it out, together with
        // the count of unblocked tasks.
        if (stuck && stuck->agent) {
            auto retry = row_button(ghost_button("retry-" + id, !busy), "play", MUTED, "Retry");
            std::move(row).child(pressable(
                std::move(retry), NodeRole::Button, "Retry",
                [perform = actions.perform, project = shown.project, task = waiting.task](ui::Window& w) {
                    if (project)
                        call(perform, *project, task,
                             snapshot::Action::of(snapshot::Action::Kind::RetryAgent), w);
                }));
        }
        // Zero shows nothing rather than an arrow with a 0. The tooltip follows the number: 1
        // gives "1 task is waiting on it", 3 gives "3 tasks are waiting on it".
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
        // The ask is answered from the row however narrow the rail: the files are in its tooltip.
        if (services) std::move(row).child(allow_button(*services));
    }
    // A fixed width with the text set right, so the times line up under each other at the row's
    // end whatever stands before them.
    std::move(row).child(ui::div()
                             .width(px(32))
                             .flex_shrink(0)
                             .text_size(11)
                             .text_color(GREY)
                             .text_align(ui::TextAlign::Right)
                             .child(ui::text(waiting.waited)));
    // The whole row acts as a link that selects the task, and goes by its title, which stays
    // complete here even where the drawn one is cut short.
    return pressable(std::move(row), NodeRole::Link, waiting.title,
                     [select = actions.select, task = waiting.task](ui::Window&) { call(select, task); });
}

// Draws the one task proposed to start, with a dashed tile and muted title where waiting_row has a
// coloured tile and bright text. Pressing the row selects the task; pressing Plan moves it to
// Planning.
ui::AnyElement start_next_row(const queue::NextTask& next, const std::optional<ProjectId>& project, bool busy,
                              bool compact, const Actions& actions) {
    // In a narrow rail the title gives way first and the row keeps its Plan button inside it.
    auto row = ui::div()
                   .id("start-next")
                   .flex_row()
                   .height(px(30))
                   .flex_shrink(0)
                   .flex_grow(0)
                   .min_width(px(0))
                   .overflow_hidden()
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
    // Only the drawn words are dropped in a narrow rail; the row's label at the end still begins
    // with "Start next: ".
    if (!compact)
        std::move(row).child(ui::div().text_size(12).text_color(GREY).child(ui::text("Start next")));
    std::move(row).child(ui::div().flex_1().min_width(px(0)).truncate().text_size(13).text_color(MUTED).child(
        ui::text(next.title)));
    // Unlike in waiting_row, the count stays in a narrow rail too, and it has no tooltip.
    if (next.unblocks > 0)
        std::move(row).child(ui::div()
                                 .flex_row()
                                 .items_center()
                                 .gap(px(3))
                                 .text_size(11)
                                 .text_color(MUTED)
                                 .child(icon("arrow-right", MUTED, 10))
                                 .child(ui::text(std::to_string(next.unblocks))));
    // The same word and arrow action_look gives a move from Backlog to Planning, so the step looks
    // alike here and on a task's hover panel.
    auto plan =
        row_button(widgets::primary_button("start-next-plan", "", !busy), "arrow-right", BLUE, "Plan");
    // project is an optional copied into the handler: with no project the button is still drawn,
    // but a press on it does nothing.
    std::move(row).child(pressable(std::move(plan), NodeRole::Button, "Plan",
                                   [perform = actions.perform, project, task = next.task](ui::Window& w) {
                                       if (project)
                                           call(perform, *project, task,
                                                snapshot::Action::move(TaskStage::Planning), w);
                                   }));
    return pressable(std::move(row), NodeRole::Link, "Start next: " + next.title,
                     [select = actions.select, task = next.task](ui::Window&) { call(select, task); });
}

}  // namespace

// Keeps no state: shown comes from the caller, and a press only calls toggle_ready. The chip reads
// "Ready to start" in both states, so its look and its tooltip are what tell them apart.
ui::AnyElement ready_toggle(bool shown, const Actions& actions) {
    auto chip = widgets::chip("tree-ready", "Ready to start", shown).height(px(18));
    // The tooltip tells what a press will do, not what is shown now: with the ready list open it
    // offers the way back to all the tasks.
    chip = with_tip(std::move(chip),
                    shown ? "Back to all the tasks"
                          : "The triaged tasks, ranked by what they unblock, to choose what to start");
    return pressable(std::move(chip), NodeRole::Toggle, "Ready to start",
                     [toggle = actions.toggle_ready](ui::Window&) { call(toggle); });
}

// Stacks the section from top to bottom: either the head, the waiting rows and a line for the
// rest, or one all-clear line; then, in both cases, the task to start next if there is one.
ui::Div queue_section(const Shown& state, bool compact, const Actions& actions) {
    const auto& queue = state.queue;
    // shown is the list of waits that get a row of their own, and rest pairs each remaining kind
    // with its count. The view state goes by the name state here, while in waiting_row shown is
    // that state.
    auto [shown, rest] = queue.split();
    auto section =
        ui::div().id("queue").flex_col().flex_shrink(0).flex_grow(0).border_bottom(1).border_color(LINE).bg(
            PANEL);
    // True when the all-clear line is all a narrow rail has to show. The section then has a fixed
    // height of 44 px with the 30 px line centred in it, about 7 px free above and below;
    // otherwise its content sets the height.
    if (compact && shown.empty() && !queue.next) {
        std::move(section).height(px(44)).justify_center();
    } else {
        std::move(section).padding_y(rem(0.25f));
    }
    // The number in the head is the size of queue.waiting, not the count of rows drawn under it,
    // so waits that are folded into the rest line are still counted.
    if (!shown.empty()) {
        // A narrow rail cuts the caption on its one line rather than wrap it out of the row.
        std::move(section).child(ui::div()
                                     .id("queue-head")
                                     .flex_row()
                                     .height(px(24))
                                     .padding_left(px(16))
                                     .items_center()
                                     .gap(rem(0.5f))
                                     .overflow_hidden()
                                     .whitespace_nowrap()
                                     .child(ui::div()
                                                .id("queue-caption")
                                                .min_width(px(0))
                                                .flex_shrink(1)
                                                .truncate()
                                                .child(caption("WAITING ON YOU")))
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
            // Collected first and added later, because the line opens with the total, which is
            // known only after the loop. With 2 Merge and 3 Triage left over it reads "+5 more",
            // then a merge icon with 2 and an agent icon with 3.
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
            // The chips show only icons and numbers, so the tooltip is made from the same rest
            // list to go with them.
            std::move(section).child(with_tip(std::move(line), rest_tooltip(rest)));
        }
    } else {
        // Takes the place of the head as well as the rows, so "WAITING ON YOU" never stands over
        // an empty list. The wording depends on queue.working.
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
    // Outside the branches above on purpose: the next task is offered below the waiting rows and
    // below the all-clear line alike.
    if (queue.next)
        std::move(section).child(start_next_row(*queue.next, state.project, state.busy, compact, actions));
    return section;
}

}  // namespace tolvane_board::tree_view
