/*
 * Chooses and orders what the task panel shows for the chapter being read. `chapter_body` is the
 * entry: it works out the work line first, because the agent line can give way to it, then appends
 * pieces in the order they appear on screen. Small functions without side effects decide which
 * lens, line or count applies, while the pieces come from the slots, from parts built beforehand
 * and from neighbouring modules. Parts are moved out as they are used, so a `BodyParts` serves one
 * call.
 */
#include "task_panel/chapters.hpp"

#include <fmt/format.h>

#include "display.hpp"
#include "models/clock.hpp"
#include "plan_chapter/lenses.hpp"
#include "plan_designs/critique.hpp"
#include "review/order.hpp"
#include "setting_changes/summaries.hpp"
#include "suggestions/covered.hpp"
#include "task_panel/merge_tab.hpp"
#include "task_panel/status.hpp"
#include "task_panel/tabs.hpp"
#include "task_panel/task_text.hpp"
#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel {

using semantics::NodeRole;
using snapshot::Chapter;
using tolvane::models::AgentState;
using tolvane::models::TaskStage;
using walk::Lens;
using namespace panel_blocks;

// Only a total of 1 is singular: "1 of 1 comment", but "0 of 0 comments" and "1 of 3 comments".
std::string work_count(std::uint64_t done, std::uint64_t total) {
    return fmt::format("{} of {} comment{}", done, total, total == 1 ? "" : "s");
}

// Gives a line only in the chapter of the task's own stage, so looking back at another chapter
// shows none. Two cases have one: Plan while planning, and Task in the backlog. A feedback round
// outranks plain planning and needs no agent; planning without a round needs an agent that is
// queued or running.
std::optional<WorkLine> work_line_of(const snapshot::TaskDetail& detail, const ViewState& state,
                                     tolvane::models::Timestamp now) {
    if (state.shown_chapter != state.stage_chapter) return std::nullopt;
    const auto* agent = detail.agent ? &detail.agent->value : nullptr;
    bool queued = agent && std::holds_alternative<AgentState::Queued>(*agent);
    const auto* running = agent ? std::get_if<AgentState::Running>(agent) : nullptr;
    WorkLine line;
    if (state.shown_chapter == Chapter::Plan && detail.stage == TaskStage::Planning) {
        if (detail.round_progress) {
            line = {"Addressing feedback", colour::AMBER, detail.round_progress};
        } else if (queued || running) {
            line = {"Planning", colour::PURPLE, std::nullopt};
        } else {
            return std::nullopt;
        }
    } else if (state.shown_chapter == Chapter::Task && detail.stage == TaskStage::Backlog &&
               detail.round_progress) {
        line = {"Addressing feedback", colour::AMBER, detail.round_progress};
    } else {
        return std::nullopt;
    }
    // `elapsed` is asked only about a start that isn't later than `now`. Whatever fails this test,
    // such as a queued agent or a round without an agent, gets the waiting text and no elapsed
    // time, and `work_line` then dims the icon and leaves out the clock.
    if (running && running->started_at <= now) {
        line.at_work = true;
        line.activity = "The agent is at work";
        line.elapsed = tolvane::display::elapsed(running->started_at, now);
    } else {
        line.activity = "Queued: the agent will pick it up";
    }
    return line;
}

// The rules are tried from top to bottom and the first that fits decides, so their order matters.
// Those after the `has_work_line` test cover an agent the work line already speaks for, where a
// second line must add something. For example, a queued agent while planning is left to the work
// line, but gets its own line too once `waiting_for_slot` is set.
bool agent_line_shown(const snapshot::TaskDetail& detail, const ViewState& state, bool has_work_line,
                      bool agents_unavailable, bool unreached) {
    if (state.shown_chapter != state.stage_chapter) return false;
    const auto* agent = detail.agent ? &detail.agent->value : nullptr;
    bool running = agent && std::holds_alternative<AgentState::Running>(*agent);
    bool failed = agent && std::holds_alternative<AgentState::Failed>(*agent);
    if (state.shown_chapter == Chapter::Merge && detail.merge) return false;
    // Must stand before the Build rule below, which would hide a running agent's line whether or
    // not `unreached` is set.
    if (running && unreached) return true;
    // The build's progress panel tells a running or stopped agent; before there is one, a stopped agent's
    // line is what says why it stopped.
    if (state.shown_chapter == Chapter::Build && (running || (failed && slots::build_progress_shown(detail))))
        return false;
    // With no work line to speak for the agent, the line is allowed in every remaining case, even
    // when the task has no agent.
    if (!has_work_line) return true;
    bool conflicts = detail.conflict_files.has_value();
    if (!agent) return !detail.waits_on.empty();
    if (std::holds_alternative<AgentState::Queued>(*agent))
        return conflicts || agents_unavailable || detail.waiting_for_slot.has_value();
    if (std::holds_alternative<AgentState::Waiting>(*agent)) return true;
    if (running) return conflicts;
    if (failed) return true;
    return false;
}

// Covered changes are left out of all the numbers, and `any` counts the rest, so a task with only
// covered ones gets no line. The first number is given even at 0. Two undecided, one accepted and
// one covered read "2 to apply · 1 applied"; three accepted read "0 to apply · 3 applied".
std::optional<std::string> proposed_count_line(const snapshot::TaskDetail& detail) {
    std::size_t open = 0, applied = 0, discarded = 0, any = 0;
    for (const auto& s : detail.suggestions) {
        if (std::holds_alternative<snapshot::CoveredChange>(s.change)) continue;
        ++any;
        if (s.decision == snapshot::UNDECIDED) ++open;
        if (s.decision == snapshot::ACCEPTED) ++applied;
        if (s.decision == snapshot::DECLINED) ++discarded;
    }
    if (any == 0) return std::nullopt;
    std::string line = fmt::format("{} to apply", open);
    if (applied) line += fmt::format(" · {} applied", applied);
    if (discarded) line += fmt::format(" · {} discarded", discarded);
    return line;
}

std::optional<std::pair<std::uint64_t, std::string>> covered_by(const snapshot::TaskDetail& detail) {
    return suggestions::first_covered(detail);
}

// The reader's choice is overridden, not changed: Settings falls back to Decisions while there is
// no plan or it has no settings, and applies again once there are some. `chapter_body` passes this
// result both to the lens switch and to the body under it, so the two agree.
Lens plan_lens(const Shown& shown, const snapshot::TaskDetail& detail) {
    Lens lens = shown.plan_lens.value_or(Lens::Decisions);
    if (lens == Lens::Settings && (!detail.plan || detail.plan->settings.empty())) lens = Lens::Decisions;
    return lens;
}

// Steps stands in until a lens is chosen. Unlike `plan_lens`, a choice is kept whatever the task
// holds, so a lens may have little or nothing to show.
Lens build_lens(const Shown& shown) {
    return shown.build_lens.value_or(Lens::Steps);
}

// Must agree with the Plan chapter's switch in `chapter_body`: the lenses named here have their
// own cases there, and the others reach its default, where the decision cards are used up. A lens
// given its own case there without the cards belongs here too.
bool review_shows_cards(Lens lens) {
    return lens != Lens::Designs && lens != Lens::Plan && lens != Lens::Settings;
}

namespace {

// A missing piece adds nothing, not a blank element, so callers can append optional pieces without
// testing them.
void add(std::vector<ui::AnyElement>& out, std::optional<ui::AnyElement> piece) {
    if (piece) out.push_back(std::move(*piece));
}

ui::AnyElement work_line(const WorkLine& line) {
    auto row =
        ui::div()
            .id("work-line")
            .flex_row()
            .items_center()
            .gap(ui::px(8))
            .text_size(12)
            .child(ui::div()
                       .id("work-agent")
                       .flex_row()
                       .items_center()
                       .gap(ui::px(5))
                       .flex_shrink_0()
                       .tooltip(widgets::tooltip(line.activity))
                       .child(icons::icon("icons/agent.svg", line.at_work ? colour::ACCENT : colour::DIM, 12))
                       .child(ui::div().text_color(line.colour).child(ui::text(line.label))));
    if (line.count) {
        // Taking at least 1 as the divisor keeps 0 of 0 from dividing by zero: it gives 0.0, an
        // empty bar, where 3 of 8 gives 0.375. The casts come before the division, as whole
        // numbers would give 0 until the last comment was done.
        auto [done, total] = *line.count;
        std::move(row)
            .child(widgets::progress_bar(
                line.colour,
                static_cast<double>(done) / static_cast<double>(std::max<std::uint64_t>(total, 1))))
            .child(
                ui::div().flex_shrink_0().text_color(colour::MUTED).child(ui::text(work_count(done, total))));
    } else {
        // Plain planning has no count, so its bar claims no fraction.
        std::move(row).child(widgets::uncounted_bar(line.colour));
    }
    if (line.at_work && line.elapsed) {
        std::move(row).child(ui::div()
                                 .flex_row()
                                 .items_center()
                                 .gap(ui::px(4))
                                 .flex_shrink_0()
                                 .text_color(colour::DIM)
                                 .child(icons::icon("icons/clock.svg", colour::DIM, 12))
                                 .child(ui::text(*line.elapsed)));
    }
    return row;
}

// The questions of the shown chapter, as cards.
std::vector<ui::AnyElement> questions(const slots::Slots& slots, const snapshot::TaskDetail& view,
                                      Chapter chapter) {
    std::vector<ui::AnyElement> out;
    // A question is placed by its own stage, not by the task's present one, so a Planning question
    // stays in the Plan chapter after building starts. A stage without a case here falls to Merge.
    auto chapter_of = [](TaskStage stage) {
        switch (stage) {
            case TaskStage::Backlog:
                return Chapter::Task;
            case TaskStage::Planning:
                return Chapter::Plan;
            case TaskStage::Building:
                return Chapter::Build;
            default:
                return Chapter::Merge;
        }
    };
    for (const auto& q : view.questions) {
        if (chapter_of(q.stage) != chapter) continue;
        add(out, slots::question_card(slots, q, chapter, view));
    }
    return out;
}

std::optional<ui::AnyElement> covered_card(const slots::Slots& slots, const snapshot::TaskDetail& view,
                                           bool busy) {
    return slots.covered_decision(view, busy);
}

std::optional<ui::AnyElement> proposed_changes(const slots::Slots& slots, const snapshot::TaskDetail& view) {
    // No count means no section at all: when the only suggestions are covered ones, the tree block
    // isn't drawn here either.
    auto count = proposed_count_line(view);
    if (!count) return std::nullopt;
    auto section =
        part("icons/agent.svg", "Proposed changes",
             ui::div().flex_shrink_0().text_size(12).text_color(colour::DIM).child(ui::text(*count)));
    auto box = ui::div().id("proposed-changes").flex_col().border(1).border_color(colour::BORDER).rounded(8);
    // Cards follow the order of the numbers `field_order` gives, which needn't be the order of
    // `view.suggestions`.
    for (auto number : ::tolvane_board::suggestions::field_order(view))
        std::move(box).child(slots::suggestion_card(slots, view, number));
    if (auto tree = slots.tree_block(view)) std::move(box).child(std::move(*tree));
    return std::move(section).child(std::move(box));
}

// Past Planning the plan's steps are listed in the Build chapter, with how far each got: the Plan chapter
// says so where it would have listed them, and takes the reader there.
std::optional<ui::AnyElement> steps_elsewhere(const snapshot::TaskDetail& view, Chapter stage_chapter,
                                              const Actions& actions) {
    // Without a plan, or with no steps counted, there is nothing to point to. The wording follows
    // the number: "1 step, with how far each got, is in the Build chapter", but "4 steps, with how
    // far each got, are in the Build chapter".
    if (!view.plan || view.plan->steps_counted == 0) return std::nullopt;
    auto n = view.plan->steps_counted;
    auto link = ui::div()
                    .id("show-plan-steps")
                    .text_color(colour::ACCENT)
                    .cursor(ui::Cursor::PointingHand)
                    .hover([](ui::StyleRefinement& s) { s.text.color = colour::BODY; })
                    .child(ui::text("Show them"));
    return ui::div()
        .id("plan-steps-elsewhere")
        .flex_row()
        .items_center()
        .gap(ui::px(8))
        .text_size(12.5f)
        .text_color(colour::DIM)
        .child(icons::icon("icons/list.svg", colour::DIM, 12))
        .child(ui::text(fmt::format("{} {}, with how far each got, {} in the Build chapter", n,
                                    n == 1 ? "step" : "steps", n == 1 ? "is" : "are")))
        .child(pressed(std::move(link), NodeRole::Link, "Show the steps",
                       [task = view.id, stage_chapter, show = actions.show_steps](ui::Window&) {
                           // The handler may be unset. That is tested on the press, not when
                           // drawing, so the link shows either way and then does nothing. The
                           // task's id and the chapter are captured by value, because the press
                           // comes after `view` may be gone.
                           if (show) show(task, stage_chapter);
                       }));
}

}  // namespace

std::vector<ui::AnyElement> chapter_body(const Shown& shown, const snapshot::TaskDetail& view,
                                         const ViewState& state, BodyParts& parts, const Actions& actions,
                                         const slots::Slots& slots) {
    std::vector<ui::AnyElement> out;
    auto now = tolvane::models::utc_now();
    // Worked out before anything is appended: the agent line comes first on screen, yet whether it
    // shows depends on there being a work line.
    auto line = work_line_of(view, state, now);
    // These closures refer to this call's locals and run only within it. The place where each is
    // called below sets its place on screen.
    auto agent = [&] {
        if (agent_line_shown(view, state, line.has_value(), shown.agents_unavailable.has_value(),
                             shown.unreached.has_value()))
            add(out, status::agent_line(shown, view));
    };
    auto work = [&] {
        if (line) out.push_back(work_line(*line));
    };
    auto asked = [&] {
        for (auto& q : questions(slots, view, state.shown_chapter)) out.push_back(std::move(q));
    };
    auto history = [&] { add(out, slots::feedback_rounds(slots, view, state.shown_chapter)); };
    auto& plan = parts.plan;
    switch (state.shown_chapter) {
        case Chapter::Task:
            agent();
            asked();
            work();
            add(out, covered_card(slots, view, state.busy));
            out.push_back(description(shown, view, actions));
            add(out, relations(view, actions));
            add(out, files(view, state.busy, actions));
            add(out, proposed_changes(slots, view));
            history();
            break;
        case Chapter::Plan:
            // A plan under review shows one lens at a time under the switch and the verdict bar.
            // Otherwise the plan is one long page, and only there do the feedback rounds follow
            // it.
            if (state.plan_review) {
                agent();
                work();
                asked();
                auto lens = plan_lens(shown, view);
                out.push_back(slots.lens_switch(view, lens));
                add(out, slots.verdict_bar(view));
                switch (lens) {
                    case Lens::Designs:
                        add(out, plan_designs::design_critique(view));
                        add(out, slots.designs(view, state.wide, parts.added_notes));
                        break;
                    case Lens::Plan:
                        out.push_back(plan_chapter::clean_switch(shown.plan, view, actions.plan));
                        // These three are moved from but not cleared, unlike the entries, so they
                        // must not be drawn again from `parts` after this call.
                        add(out, std::move(plan.round_header));
                        add(out, std::move(plan.summary));
                        add(out, std::move(plan.demonstrations));
                        for (auto& e : plan.entries) out.push_back(std::move(e));
                        plan.entries.clear();
                        break;
                    case Lens::Settings:
                        out.push_back(slots.settings_lens(view, state.busy));
                        break;
                    default:
                        // The lenses `review_shows_cards` names.
                        out.push_back(plan_chapter::decisions_lens(
                            shown.plan, view, std::move(parts.decision_cards), actions.plan));
                        // A moved-from vector is sure to be valid but not sure to be empty, so it
                        // is cleared to leave no used-up cards behind.
                        parts.decision_cards.clear();
                        break;
                }
            } else {
                agent();
                work();
                asked();
                add(out, std::move(plan.round_header));
                add(out, std::move(plan.summary));
                add(out, std::move(plan.demonstrations));
                add(out, slots.designs(view, state.wide, parts.added_notes));
                // In a wide panel the cards are left in `parts.decision_cards`, where the caller
                // still finds them; a narrow one takes them in here, under the designs.
                if (!state.wide) {
                    for (auto& [n, card] : parts.decision_cards) out.push_back(std::move(card));
                    parts.decision_cards.clear();
                }
                if (view.stage == TaskStage::Planning) {
                    for (auto& e : plan.entries) out.push_back(std::move(e));
                    plan.entries.clear();
                } else {
                    add(out, steps_elsewhere(view, state.stage_chapter, actions));
                }
                history();
            }
            break;
        case Chapter::Build: {
            agent();
            asked();
            add(out, slots.build_summary(view, state.busy));
            auto lens = build_lens(shown);
            out.push_back(slots.lens_switch(view, lens));
            add(out, slots.verdict_bar(view));
            // The address is that of the first ready server that isn't a service, in the order of
            // the statuses. With `db` a ready service, `api` starting and `web` ready, it is the
            // one of `web`. With no such server it stays empty and is passed on like that, so
            // Results and Preview must cope without one.
            std::optional<std::string> address;
            for (const auto& s : shown.statuses) {
                if (s.state.is_ready() && !s.service) {
                    address = s.url;
                    break;
                }
            }
            switch (lens) {
                case Lens::Steps:
                    // Without a plan this lens adds nothing, and the entries stay in `parts`
                    // untouched.
                    if (view.plan) {
                        add(out, build_steps(shown, view, std::move(plan.entries), actions));
                        plan.entries.clear();
                    }
                    break;
                case Lens::Results:
                    out.push_back(slots.results_lens(view, state.shown_round, address, state.busy,
                                                     state.document_width));
                    break;
                case Lens::Code:
                    // Checks can be listed before the task has a worktree, as long as it has some;
                    // the changes need the worktree itself.
                    if (view.worktree || !view.checks.empty()) out.push_back(slots.checks(view, state.busy));
                    if (view.worktree) out.push_back(slots.changes(view));
                    break;
                case Lens::Preview:
                    add(out, slots.preview_from_results(view, state.shown_round, address, state.busy));
                    add(out, slots.preview_noted(view));
                    // All three are needed, so a task that is past Building loses the server
                    // controls here even if its worktree is still there.
                    if (view.stage == TaskStage::Building && view.worktree && !view.servers.empty())
                        out.push_back(slots.servers(view, state.busy));
                    break;
                default:
                    break;
            }
            break;
        }
        case Chapter::Merge:
            if (view.merge) {
                // The tab's parts and footer come apart so that the questions can go between them.
                // The agent line isn't asked for in this branch, since `agent_line_shown` refuses
                // it in this chapter whenever there is a merge.
                auto tab =
                    merge_tab::merge_tab(shown, view, *view.merge, state.stage_chapter, state.busy, actions);
                for (auto& p : tab.parts) out.push_back(std::move(p));
                asked();
                add(out, std::move(tab.footer));
            } else {
                agent();
                asked();
            }
            add(out, setting_changes::merge_list(view));
            history();
            break;
    }
    return out;
}

}  // namespace tolvane_board::task_panel
