/*
 * Builds the inspector's element tree for one frame in steps that lean on each other. view_state
 * first settles rounds, chapter and layout from the snapshot's detail and the board's choices;
 * view_detail then makes a changed copy of the detail if a different plan has to show, and the
 * pieces drawn after that read this view. Plan pieces and decision cards are gathered in one
 * BodyParts, which chapter_body gets first and margin_notes empties afterwards in the wide layout.
 * The header, the feedback dock and the scrolling document are stacked at the end.
 */
#include "task_panel/panel.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "build_chapter/round.hpp"
#include "panel_blocks/slots.hpp"
#include "plan_chapter/decisions.hpp"
#include "plan_chapter/page.hpp"
#include "task_panel/chapters.hpp"
#include "task_panel/document.hpp"
#include "task_panel/header.hpp"
#include "task_panel/tabs.hpp"
#include "task_panel/task_text.hpp"

namespace tolvane_board::task_panel {

using namespace panel_blocks;
using tolvane::models::TaskStage;

bool is_wide(float width) {
    return width >= WIDE_FROM;
}

float document_width(float width) {
    // A width of 500 gives 440; from 700 on the result stays at 640.
    return std::min(width - 60.0f, DOCUMENT_MAX);
}

Chapter stage_chapter(const TaskDetail& detail) {
    for (const auto& c : detail.chapters)
        if (c.current) return c.chapter;
    if (!detail.chapters.empty()) return detail.chapters.back().chapter;
    return Chapter::Task;
}

bool offers(const TaskDetail& detail, Chapter chapter) {
    return std::any_of(detail.chapters.begin(), detail.chapters.end(),
                       [&](const snapshot::ChapterView& c) { return c.chapter == chapter; });
}

int waiting_hint(std::optional<queue::WaitKind> kind) {
    // A task without a row in the waiting list gets the same 3 as a kind that has no number of its
    // own.
    if (!kind) return 3;
    switch (*kind) {
        case queue::WaitKind::Plan:
            return 0;
        case queue::WaitKind::Merge:
            return 1;
        case queue::WaitKind::Decision:
            return 2;
        default:
            return 3;
    }
}

// The order of the assignments matters: the shown round is checked against the current round, and
// the shown chapter against the stage chapter, so both of those are set first.
ViewState view_state(const TaskDetail& detail, const ViewInputs& inputs) {
    ViewState s;
    s.plan_review = detail.stage == TaskStage::Planning && detail.plan && !detail.plan->approved;
    // Plan review counts the plan's rounds and everything else the build's, so the same chosen
    // round number is measured against whichever count applies now.
    s.current_round = s.plan_review ? detail.plan_rounds.current : detail.build_rounds.current;
    // Only a round before the current one counts as a choice. With current round 3, a choice of 2
    // shows 2, while 3, 7 or no choice shows 3.
    s.shown_round = inputs.chosen_round && *inputs.chosen_round < s.current_round ? *inputs.chosen_round
                                                                                  : s.current_round;
    // Stays false for a task that takes no feedback even when an older round is shown; view_detail
    // then keeps the present plan.
    s.earlier_round = s.shown_round < s.current_round && detail.takes_feedback;
    s.decisions_open = detail.stage == TaskStage::Planning && detail.plan && !detail.plan->approved &&
                       !detail.revising && detail.takes_feedback;
    s.busy = inputs.busy;
    s.wide = is_wide(inputs.width);
    s.document_width = document_width(inputs.width);
    s.stage_chapter = stage_chapter(detail);
    s.shown_chapter = s.stage_chapter;
    // A picked tab holds only while the stage chapter is the one it was picked under. Once the
    // task moves to another stage chapter the pick lapses, and the panel follows the task.
    if (inputs.chosen && inputs.chosen->second == s.stage_chapter) s.shown_chapter = inputs.chosen->first;
    if (!offers(detail, s.shown_chapter)) s.shown_chapter = s.stage_chapter;
    // The stage chapter is taken from the detail's own chapters, so after the fallback above this
    // is false only when the detail has no chapters and stage_chapter answered Task.
    s.has_shown_chapter = offers(detail, s.shown_chapter);
    s.waiting_hint = waiting_hint(inputs.waiting);
    return s;
}

// Returning none spares a copy of the whole detail on frames where nothing in it has to change.
std::optional<TaskDetail> view_detail(const TaskDetail& detail, const ViewState& state, bool changes_shown) {
    const snapshot::PlanView* earlier = nullptr;
    if (state.earlier_round && state.plan_review) {
        // If no kept plan has the shown round's number, earlier stays null and the present plan is
        // used.
        for (const auto& [round, plan] : detail.earlier_plans)
            if (round == state.shown_round) earlier = &plan;
    }
    // This is the plan that will be drawn, so the test for revision marks below looks at the
    // earlier plan when there is one.
    const snapshot::PlanView* plan = earlier ? earlier : detail.plan ? &*detail.plan : nullptr;
    bool clean =
        detail.stage == TaskStage::Planning && plan && !plan->approved && !changes_shown && plan->revision;
    if (!earlier && !clean) return std::nullopt;
    TaskDetail copy = detail;
    if (earlier) copy.plan = *earlier;
    // clean implies that a plan exists, either the earlier one just put in or the detail's own, so
    // copy.plan holds a value here. The earlier plan must go in first, or the marks would be taken
    // off the plan it replaces.
    if (clean) copy.plan->revision.reset();
    return copy;
}

bool round_bar_mode(const TaskDetail& detail, const ViewState& state) {
    if (state.shown_chapter == Chapter::Plan) return state.plan_review;
    // The bar appears from the second build round on, or already in the first once there is a
    // handover.
    if (state.shown_chapter == Chapter::Build)
        return detail.build_rounds.current >= 2 || !detail.build_rounds.handovers.empty();
    return false;
}

std::optional<std::string> chapter_heading(const TaskDetail& detail, Chapter chapter) {
    if (chapter == Chapter::Task) return "Asked";
    std::string title;
    for (const auto& c : detail.chapters)
        if (c.chapter == chapter) title = c.text;
    // The branch is added only to a title that isn't empty, so a branch alone never makes a
    // heading. Branch "fix-login" with title "Two steps left" gives "fix-login · Two steps left".
    if (chapter == Chapter::Build && detail.worktree && !title.empty())
        title = fmt::format("{} · {}", detail.worktree->branch, title);
    if (title.empty()) return std::nullopt;
    return title;
}

namespace {

// An empty piece adds nothing. The std::move only selects the rvalue form of child: the result is
// dropped and the column itself is changed in place, so callers go on using it afterwards.
void add(ui::Div& column, std::optional<ui::AnyElement> piece) {
    if (piece) std::move(column).child(std::move(*piece));
}

// Adds what stands above the chapter's body. Without the round bar that is a heading line, the
// progress panel and the instruments; with it, the progress panel comes first, then the row with
// the bar, the banner for an earlier round and the round's context.
void head_items(const slots::Slots& slots, const TaskDetail& view, const ViewState& state, ui::Div& column) {
    bool bar = round_bar_mode(view, state);
    auto chapter = state.shown_chapter;
    if (!bar) {
        if (auto heading = chapter_heading(view, chapter)) {
            std::optional<std::string> when;
            for (const auto& c : view.chapters)
                if (c.chapter == chapter) when = c.when;
            // The heading may shrink below its text's width and is cut short, while the time
            // beside it keeps its full width.
            auto row = ui::div()
                           .id("chapter-heading")
                           .flex_row()
                           .items_center()
                           .gap(ui::px(8))
                           .text_size(12.5f)
                           .text_color(colour::DIM)
                           .child(ui::div().min_width(ui::px(0)).flex_shrink(1).truncate().child(
                               ui::text(*heading)));
            if (when) std::move(row).child(ui::div().flex_shrink_0().child(ui::text(*when)));
            std::move(column).child(std::move(row));
        }
    }
    if (state.plan_review && chapter == Chapter::Plan) add(column, slots.progress_draft(view));
    if (chapter == Chapter::Build) add(column, slots::progress_build(slots, view, state.busy));
    bool instrumented = chapter == Chapter::Build && !state.plan_review;
    // The instruments get a place of their own only when there is no bar; otherwise they go to the
    // right end of the bar's row further down, so they are never added twice.
    if (instrumented && !bar) add(column, slots.instruments());
    if (!bar) return;
    std::function<bool(std::uint64_t)> selectable = [](std::uint64_t) { return true; };
    // In plan review only rounds whose plan was kept can be picked. With kept plans for rounds 1
    // and 2, the test passes for those and fails for 3.
    if (state.plan_review) {
        std::vector<std::uint64_t> rounds;
        for (const auto& [round, plan] : view.earlier_plans) rounds.push_back(round);
        // The numbers are captured by value, so the function doesn't depend on view, which can be
        // a local copy inside inspector.
        selectable = [rounds](std::uint64_t r) {
            return std::find(rounds.begin(), rounds.end(), r) != rounds.end();
        };
    }
    auto room = ui::div().flex_1().min_width(ui::px(200)).flex_row().justify_end();
    if (instrumented) add(room, slots.instruments());
    std::move(column).child(ui::div()
                                .id("round-row")
                                .flex_row()
                                .flex_wrap()
                                .items_center()
                                .gap(ui::px(8))
                                .child(slots.round_bar(view, state.shown_round, std::move(selectable)))
                                .child(std::move(room)));
    // Compares the rounds themselves rather than reading earlier_round, so the banner also shows
    // for a task that takes no feedback.
    if (state.shown_round < state.current_round)
        std::move(column).child(round::earlier_banner(state.shown_round, state.current_round));
    add(column, round::context(view, state.shown_round));
}

// The notes of the margin column, in the wide layout.
std::vector<slots::MarginNote> margin_notes(const Shown& shown, const TaskDetail& view,
                                            const ViewState& state, BodyParts& parts) {
    std::vector<slots::MarginNote> notes;
    // Moves the notes out and leaves the source list empty, so parts can't be used to draw the
    // same notes again.
    auto take = [&](std::vector<slots::MarginNote>& from) {
        for (auto& n : from) notes.push_back(std::move(n));
        from.clear();
    };
    if (state.shown_chapter == Chapter::Plan && !state.plan_review) {
        take(parts.plan.notes_before);
        // Number 0 is the shape decision and 1 onwards are the plan's decisions, giving the keys
        // "decision-0", "decision-1" and so on. The cards sit between the notes that go before and
        // those that go after.
        for (auto& [number, card] : parts.decision_cards)
            notes.push_back({fmt::format("decision-{}", number), std::nullopt, std::move(card)});
        parts.decision_cards.clear();
        take(parts.added_notes);
        take(parts.plan.notes_after);
    } else if (state.shown_chapter == Chapter::Plan) {
        // Under review the lens decides: Designs takes the added notes, Plan the plan's own, and
        // other lenses leave the margin empty. Decision cards aren't moved to the margin in
        // review.
        auto lens = plan_lens(shown, view);
        if (lens == walk::Lens::Designs) take(parts.added_notes);
        if (lens == walk::Lens::Plan) {
            take(parts.plan.notes_before);
            take(parts.plan.notes_after);
        }
    } else if (state.shown_chapter == Chapter::Task) {
        take(parts.added_notes);
    }
    return notes;
}

}  // namespace

ui::AnyElement inspector(const Shown& shown, const TaskDetail& detail,
                         std::span<const queue::Waiting> waiting, const Actions& actions,
                         const slots::Slots& slots, float width) {
    ViewInputs inputs;
    inputs.chosen = shown.chosen_tab;
    inputs.chosen_round = shown.chosen_round;
    inputs.busy = shown.busy;
    inputs.width = width;
    // Only the task's first row in the waiting list counts.
    for (const auto& row : waiting)
        if (row.task == detail.id) {
            inputs.waiting = row.kind;
            break;
        }
    auto state = view_state(detail, inputs);
    auto copy = view_detail(detail, state, shown.panel->plan_changes.contains(detail.id));
    // view may refer into copy, so copy has to live as long as view is read, which here is to the
    // end of the function.
    const TaskDetail& view = copy ? *copy : detail;

    // The plan's pieces are built only for the chapters that show them (the Plan chapter, and the
    // Build chapter's steps), the decision cards only where the Plan chapter shows them: a long plan's
    // rows would otherwise be built on every frame of every other chapter and thrown away.
    BodyParts parts;
    bool plan_chapter = state.has_shown_chapter && state.shown_chapter == Chapter::Plan;
    bool build_steps = state.has_shown_chapter && state.shown_chapter == Chapter::Build &&
                       build_lens(shown) == walk::Lens::Steps;
    if (plan_chapter || build_steps) {
        if (copy) {
            // The plan as shown is made from the detail, not the detail itself.
            auto made = shown.plan;
            made.detail_version = 0;
            parts.plan = plan_chapter::plan(made, view, state.wide, state.busy, actions.plan);
        } else {
            parts.plan = plan_chapter::plan(shown.plan, view, state.wide, state.busy, actions.plan);
        }
    }
    // Under review the cards are built only for lenses that show them; outside review the Plan
    // chapter gets them regardless of lens.
    if (plan_chapter && (!state.plan_review || review_shows_cards(plan_lens(shown, view)))) {
        // While the board is busy the cards are still built, but nothing on them can be chosen.
        bool choosable = state.decisions_open && !state.busy;
        if (auto shape = plan_chapter::shape_decision(view, choosable, actions.plan))
            parts.decision_cards.emplace_back(0, std::move(*shape));
        if (view.plan) {
            // Card numbers start at 1, so decisions[0] becomes card 1 and 0 stays free for the
            // shape decision above.
            for (std::size_t i = 0; i < view.plan->decisions.size(); ++i)
                parts.decision_cards.emplace_back(
                    i + 1, plan_chapter::plan_decision(shown.plan, view, i + 1, choosable, actions.plan));
        }
    }

    auto column = ui::div()
                      .id("document")
                      .flex_col()
                      .gap(ui::rem(1.5f))
                      .width(ui::px(DOCUMENT_MAX))
                      .flex_shrink(1)
                      .min_width(ui::px(0))
                      .child(document::facts(shown, view, waiting, actions))
                      .child(title(shown, view, actions))
                      .child(stage_tabs(view, state.stage_chapter, state.shown_chapter, actions));
    // With no chapters in the detail, the column ends after the facts, the title and the tabs.
    if (state.has_shown_chapter) {
        head_items(slots, view, state, column);
        auto body = ui::div().id("chapter-body").flex_col().gap(ui::rem(1.25f));
        std::move(body).children(chapter_body(shown, view, state, parts, actions, slots));
        std::move(column).child(std::move(body));
    }

    ui::Div layout = ui::div();
    if (state.wide) {
        // Must come after chapter_body, which works with the same parts: this call moves the notes
        // and cards out of them. In the narrow layout it isn't made, so whatever is in parts stays
        // there.
        auto notes = margin_notes(shown, view, state, parts);
        // At the widest these measures add up to WIDE_FROM: 44 left padding, 640 document, 40 gap,
        // 300 margin column and 32 right padding make 1056.
        layout = ui::div()
                     .flex_row()
                     .justify_center()
                     .padding_top(ui::px(36))
                     .padding_right(ui::px(32))
                     .padding_bottom(ui::px(64))
                     .padding_left(ui::px(44))
                     .gap(ui::px(40))
                     .child(std::move(column))
                     .child(ui::div()
                                .id("margin-column")
                                .width(ui::px(MARGIN_COLUMN))
                                .flex_grow(0)
                                .flex_shrink_0()
                                .child(slots::margin(std::move(notes), shown.plan.page.margin_layout)));
    } else {
        layout = ui::div()
                     .flex_row()
                     .justify_center()
                     .padding_top(ui::px(36))
                     .padding_right(ui::px(16))
                     .padding_bottom(ui::px(64))
                     .padding_left(ui::px(44))
                     .child(std::move(column));
    }
    // The zero minimum height lets this box become smaller than its content, so the document
    // scrolls inside it instead of pushing the panel taller. The scroll handle belongs to the
    // board's kept state, not to this frame.
    auto scroll = ui::div()
                      .id("inspector")
                      .flex_col()
                      .flex_1()
                      .min_height(ui::px(0))
                      .overflow_y_scroll()
                      .track_scroll(shown.panel->scroll)
                      .child(std::move(layout));

    // The panel stands on the window's own background, which is the panel's colour: painting it again
    // would fill most of the window twice on every frame.
    auto panel =
        ui::div()
            .id("inspector-panel")
            .relative()
            .flex_col()
            .size_full()
            .min_width(ui::px(0))
            .child(header(view, document::actions(shown, view, state.waiting_hint, state.busy, actions),
                          shown.menu_open, actions));

    // The feedback dock under the header: the draft batch and, while writing, the feedback editor.
    std::vector<ui::AnyElement> dock;
    if (auto draft = slots.draft_feedback(view, state.busy)) dock.push_back(std::move(*draft));
    // The open form can be of other kinds too; only a feedback form puts an editor in the dock.
    if (const auto& editing = shown.form()) {
        if (const auto* feedback = std::get_if<board::editing::Feedback>(&*editing))
            dock.push_back(slots.feedback_editor(feedback->input));
    }
    // An empty dock is left out entirely, since its padding and border would still show as a bar.
    if (!dock.empty()) {
        std::move(panel).child(ui::div()
                                   .id("feedback-dock")
                                   .flex_col()
                                   .flex_shrink_0()
                                   .gap(ui::rem(0.5f))
                                   .padding_y(ui::rem(0.75f))
                                   .padding_x(ui::rem(1))
                                   .bg(colour::RAISED)
                                   .border_bottom(1)
                                   .border_color(colour::BORDER)
                                   .children(std::move(dock)));
    }
    // Added after the header and the dock and outside both, so those two stay in place while the
    // document scrolls.
    std::move(panel).child(std::move(scroll));
    if (shown.menu_open) std::move(panel).child(menu(shown, view, actions));
    // Files can be dropped on the panel only while the task can be answered. The handler holds its
    // own copy of attach_files, so it doesn't rely on actions outliving this call.
    if (view.can_answer) {
        std::move(panel)
            .drag_over<ui::ExternalPaths>([](ui::StyleRefinement& s) {
                s.background = std::optional<ui::Color>(colour::ACCENT.with_alpha(colour::TINT));
            })
            .on_drop<ui::ExternalPaths>(
                [attach = actions.attach_files](const ui::ExternalPaths& dropped, ui::Window&) {
                    attach(std::vector<std::filesystem::path>(dropped.paths.begin(), dropped.paths.end()));
                });
    }
    return panel;
}

}  // namespace tolvane_board::task_panel
