/*
 * Builds two rows of a task's document from its detail: a wrapping strip of facts and a bar of
 * action buttons. The strip is drawn in one pass by `facts`, which adds the results of
 * `status_fact` and `counted_facts` around the priority and size. The bar takes two passes:
 * `plan_bar` first lists its elements as data, with labels, looks and handlers, and then
 * `bar_items` keeps only the descriptions while `actions` turns the same list into widgets. The
 * planning helpers share one `Bar` and push onto its `out` list, so the order in which they are
 * called is the order on screen.
 */
#include "task_panel/document.hpp"

#include <fmt/format.h>

#include "models/text.hpp"
#include "task_panel/proposed_edits.hpp"
#include "task_panel/status.hpp"
#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel::document {

using namespace panel_blocks;
using semantics::NodeRole;
using snapshot::Action;
using snapshot::StatusTone;
using tolvane::models::Priority;
using tolvane::models::TaskStage;

// ---- The facts strip ----

Fact status_fact(const snapshot::CardStatus& status) {
    struct Look {
        std::string_view icon;
        ui::Color colour;
    };
    // Indexed by the tone's numeric value, so the rows have to stay in the enumerators' order and
    // each tone needs a row. A tone of value 0 gets the red close icon, one of value 3 the green
    // merge icon.
    static constexpr Look LOOKS[] = {
        {"icons/close.svg", colour::RED},    {"icons/decide.svg", colour::AMBER},
        {"icons/plan.svg", colour::PURPLE},  {"icons/merge.svg", colour::GREEN},
        {"icons/agent.svg", colour::ACCENT}, {"icons/agent.svg", colour::ACCENT},
        {"icons/agent.svg", colour::DIM},    {"icons/wait.svg", colour::DIM},
        {"icons/check.svg", colour::MUTED},  {"icons/check.svg", colour::MUTED},
        {"icons/circle.svg", colour::DIM},
    };
    const auto& look = LOOKS[static_cast<int>(status.tone)];
    return {std::nullopt, std::string(look.icon), look.colour, status.text};
}

// Adds each count only when it has something to say, so a strip without files, designs or checks
// stays short; the step count is the exception and shows for any plan, even at 0. `waiting` may be
// null, which leaves out the waiting time. The order of the pushes is the order in the strip.
std::vector<Fact> counted_facts(const snapshot::TaskDetail& detail, const queue::Waiting* waiting) {
    std::vector<Fact> out;
    const auto& plan = detail.plan;
    if (plan)
        out.push_back({std::nullopt, "icons/list.svg", colour::MUTED, std::to_string(plan->steps_counted)});
    if (auto n = detail.attachments.size(); n > 0) {
        out.push_back({"facts-files", "icons/paperclip.svg", colour::MUTED, std::to_string(n),
                       n == 1 ? std::string("1 file attached") : fmt::format("{} files attached", n)});
    }
    // Real designs win over the promise of them: "Needs designs" shows only while there is no
    // plan, or the plan has none yet. Both use the same id, which the else keeps from appearing
    // twice.
    if (plan && !plan->designs.empty()) {
        auto n = plan->designs.size();
        out.push_back(
            {"facts-designs", "icons/design.svg", colour::MUTED, std::to_string(n),
             n == 1 ? std::string("1 design in its plan") : fmt::format("{} designs in its plan", n)});
    } else if (detail.needs_designs) {
        out.push_back({"facts-designs", "icons/design.svg", colour::MUTED, "Needs designs",
                       "Its plan will draw the screens it changes"});
    }
    // Open decisions count only during planning. This looks at the plan alone: a decision the user
    // has answered in an unsent draft still counts here, unlike in `Bar::open_decisions`.
    if (plan && detail.stage == TaskStage::Planning) {
        std::size_t open = 0;
        for (const auto& d : plan->decisions)
            if (!d.choice) ++open;
        if (open > 0) out.push_back({std::nullopt, "icons/decide.svg", colour::AMBER, std::to_string(open)});
    }
    if (!detail.presented.empty())
        out.push_back(
            {std::nullopt, "icons/camera.svg", colour::ACCENT, std::to_string(detail.presented.size())});
    // An empty list has to be kept out here, because 0 passing of 0 would compare equal below and
    // show a green "0/0". With 2 of 3 passing the fact reads "2/3" in the muted colour; it turns
    // green at "3/3".
    if (detail.worktree && !detail.checks.empty()) {
        std::size_t passing = 0;
        for (const auto& c : detail.checks)
            if (c.passed) ++passing;
        out.push_back({std::nullopt, "icons/shield.svg",
                       passing == detail.checks.size() ? colour::GREEN : colour::MUTED,
                       fmt::format("{}/{}", passing, detail.checks.size())});
    }
    // Finished dependents no longer wait on this task. Of three dependents with one done, the fact
    // shows "2" and its tooltip says "2 tasks are waiting on it".
    std::size_t unblocks = 0;
    for (const auto& d : detail.dependents)
        if (d.stage != TaskStage::Done) ++unblocks;
    if (unblocks > 0) {
        out.push_back(
            {"facts-unblocks", "icons/unlock.svg", colour::GREEN, std::to_string(unblocks),
             fmt::format("{} {} waiting on it", unblocks, unblocks == 1 ? "task is" : "tasks are")});
    }
    if (waiting) {
        out.push_back({"facts-waited", "icons/clock.svg", colour::DIM, waiting->waited,
                       "How long it has waited on you"});
    }
    return out;
}

// Sets the colour on the row for its text and passes it again to the icon, which takes its own.
// The text is kept on one line.
ui::AnyElement fact(std::string_view icon, ui::Color colour, std::string text) {
    return ui::div()
        .flex_row()
        .items_center()
        .gap(ui::px(4))
        .text_color(colour)
        .child(icons::icon(icon, colour, 12))
        .child(ui::div().whitespace_nowrap().child(ui::text(std::move(text))));
}

namespace {

// Draws a `Fact` like `fact` does, and gives it an id and tooltip where it has them. A tooltip is
// attached only together with an id, so a fact that should explain itself needs both.
ui::Div fact_box(const Fact& f) {
    auto box = ui::div()
                   .flex_row()
                   .items_center()
                   .gap(ui::px(4))
                   .text_color(f.colour)
                   .child(icons::icon(f.icon, f.colour, 12))
                   .child(ui::div().whitespace_nowrap().child(ui::text(f.text)));
    // The setters are called on an rvalue but change the box in place, so their result can be
    // dropped and `box` used again afterwards. The rest of the code here builds its elements the
    // same way.
    if (f.id) std::move(box).id(*f.id);
    if (f.id && f.tooltip) std::move(box).tooltip(widgets::tooltip(*f.tooltip));
    return box;
}

}  // namespace

// Puts the strip together in reading order: status, priority, the raised priority, the open
// chooser, size, then the counted facts. `waiting` is the whole queue; the row of this task is
// looked up in it.
ui::AnyElement facts(const Shown& shown, const snapshot::TaskDetail& detail,
                     std::span<const queue::Waiting> waiting, const Actions& actions) {
    auto strip = ui::div()
                     .id("facts")
                     .flex_row()
                     .flex_wrap()
                     .items_center()
                     .gap_x(ui::px(12))
                     .gap_y(ui::px(6))
                     .text_size(12);
    std::move(strip).child(fact_box(status_fact(detail.status)));

    // The priority, with triage's proposal beside it.
    auto [icon, tint] = priority_look(detail.priority);
    // The negative margin cancels the padding, 4 pixels on each side, so the hover background
    // reaches past the label while the label itself stays in line with the other facts. Change the
    // two together.
    auto priority =
        ui::div()
            .id("facts-priority")
            .flex_row()
            .items_center()
            .gap(ui::px(4))
            .padding_x(ui::px(4))
            .margin_x(ui::px(-4))
            .rounded(3)
            .text_color(colour::MUTED)
            .cursor(ui::Cursor::PointingHand)
            .hover([](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(colour::BORDER); })
            .tooltip(widgets::tooltip("Change the priority"))
            .child(icons::icon(icon, tint, 12));
    auto proposed = suggestions::proposed_edits(detail).priority;
    std::string label(tolvane::models::display(detail.priority));
    // A proposal equal to the current priority is drawn as if there were none. For a Medium task
    // with High proposed, the button shows Medium struck through, an arrow, then High on a tinted
    // ground.
    if (proposed && *proposed != detail.priority) {
        auto [p_icon, p_tint] = priority_look(*proposed);
        std::move(priority)
            .child(ui::div().text_color(colour::DIM).strikethrough(1, colour::DIM).child(ui::text(label)))
            .child(ui::div().text_color(colour::DIM).child(ui::text("→")))
            .child(icons::icon(p_icon, p_tint, 12))
            .child(ui::div()
                       .padding_x(ui::px(4))
                       .rounded(3)
                       .bg(colour::ACCENT.with_alpha(colour::TINT))
                       .text_color(colour::BODY)
                       .child(ui::text(std::string(tolvane::models::display(*proposed)))));
    } else {
        std::move(priority).child(ui::text(label));
    }
    // The callback is copied into the handler, since a press comes after this function has
    // returned and must not depend on the `actions` reference. The other handlers copy what they
    // need for the same reason.
    std::move(strip).child(pressed(std::move(priority), NodeRole::Button, "Priority",
                                   [toggle = actions.toggle_priority_menu](ui::Window&) { toggle(); }));

    // The second member of the pair is the task that waits on this one and lends it its rank. With
    // High raised by a task titled T, this reads "effectively High, for T", beside the task's own
    // priority, which stays as it is.
    if (detail.raised_priority) {
        const auto& [raised, by] = *detail.raised_priority;
        auto [r_icon, r_tint] = priority_look(raised);
        auto r_label = std::string(tolvane::models::display(raised));
        std::move(strip).child(
            ui::div()
                .id("facts-effective-priority")
                .flex_row()
                .items_center()
                .gap(ui::px(4))
                .tooltip(
                    widgets::tooltip(fmt::format("{} waits on it, so it's ranked as {}", by.title, r_label)))
                .child(ui::div().text_color(colour::DIM).child(ui::text("effectively")))
                .child(icons::icon(r_icon, r_tint, 12))
                .child(ui::div()
                           .text_color(colour::MUTED)
                           .child(ui::text(fmt::format("{}, for {}", r_label, by.title)))));
    }

    // The chooser is one more child of the wrapping strip, not a popup, so opening it can push the
    // facts after it onto another row.
    if (shown.priority_menu_open) {
        auto chooser = ui::div().id("priority-chooser").flex_row().gap(ui::px(2));
        for (auto p : {Priority::Low, Priority::Medium, Priority::High, Priority::Critical}) {
            auto [c_icon, c_tint] = priority_look(p);
            std::string name(tolvane::models::display(p));
            // The chip gets an empty label because its icon has to come before the name; both are
            // added as children. The chip of the current priority is marked as chosen, and the
            // name in the id tells the four chips apart.
            auto chip = widgets::chip("priority-" + name, "", p == detail.priority)
                            .gap(ui::px(4))
                            .child(icons::icon(c_icon, c_tint, 12))
                            .child(ui::text(name));
            std::move(chooser).child(
                pressed(std::move(chip), NodeRole::Choice, name,
                        [p, choose = actions.choose_priority](ui::Window&) { choose(p); }));
        }
        std::move(strip).child(std::move(chooser));
    }

    if (detail.size) {
        std::move(strip).child(
            ui::div()
                .id("facts-size")
                .tooltip(widgets::tooltip(widgets::size_tooltip(*detail.size, detail.sized_by_plan)))
                .child(widgets::size_pill(*detail.size)));
    }
    // Stays null when the task isn't in the queue, and `counted_facts` then leaves out the waiting
    // time. Otherwise it points into the caller's span, which outlives its use here.
    const queue::Waiting* row = nullptr;
    for (const auto& w : waiting)
        if (w.task == detail.id) {
            row = &w;
            break;
        }
    for (const auto& f : counted_facts(detail, row)) std::move(strip).child(fact_box(f));
    return strip;
}

// ---- The action bar ----

namespace {

// Picks the widget `actions` draws a button with. Control has no enabled state of its own and is
// drawn in dim text; here it stands for an approval that can't be pressed at the moment.
enum class Look { Primary, Secondary, Ghost, Control };
using Press = std::function<void(ui::Window&)>;

// One planned element of the bar: what it is, how it looks, what a press does.
struct Planned {
    // The part `bar_items` hands out. The fields below matter only for drawing the bar and
    // handling its presses.
    BarItem item;
    Look look = Look::Secondary;
    // Empty means that the button has no icon.
    std::string icon;
    ui::Color icon_colour = colour::MUTED;
    // The name given to the pressable element; it is read only when `act` is set.
    std::string semantic;
    std::optional<std::string> keys = {};
    // Without a handler the button is added to the bar as a plain element, not as a pressable one.
    std::optional<Press> act = {};
    // The comment button's counts: drafts, looks-right.
    std::optional<std::pair<std::size_t, std::size_t>> counts = {};
};

// Finds the offered action that matches, or null when the task doesn't offer it. The stage is
// compared only for moves and the step only for completing a step; for other kinds the kind is
// enough. So a move to Planning doesn't match an offered move to Building. The pointer refers into
// `detail.actions`.
const snapshot::ActionView* find_action(const snapshot::TaskDetail& detail, const Action& action) {
    for (const auto& view : detail.actions) {
        const auto& a = view.action;
        if (a.kind != action.kind) continue;
        if (a.kind == Action::Kind::Move && a.stage != action.stage) continue;
        if (a.kind == Action::Kind::CompleteStep && a.step != action.step) continue;
        return &view;
    }
    return nullptr;
}

// The bar being planned, with what every step reads.
struct Bar {
    // These refer to the caller's objects and are good only while the bar is planned. Handlers put
    // in `out` live longer, so they have to capture copies and not the bar.
    const Shown& shown;
    const snapshot::TaskDetail& detail;
    const Actions& actions;
    bool busy = false;
    // The user is writing their own approach to a decision, or feedback.
    bool otherwise = false;
    bool writing = false;
    std::vector<Planned> out = {};

    // A button of one of the task's own actions, when the detail offers it.
    void action_button(Action action, std::string icon, std::string label, bool primary) {
        const auto* view = find_action(detail, action);
        // An action that isn't offered leaves no trace in the bar, while one that is offered but
        // disabled stays visible, greyed, with its reason as the tooltip.
        if (!view) return;
        Planned p;
        // Being busy disables the button too, but gives no tooltip: only the action's own reason
        // is told.
        p.item = {BarItem::Kind::Button, "bar-" + action.debug(), label, !busy && !view->disabled};
        if (view->disabled) p.item.tooltip = tolvane::models::capitalized(*view->disabled);
        p.look = primary ? Look::Primary : Look::Secondary;
        p.icon = std::move(icon);
        p.icon_colour = primary ? colour::ACCENT : colour::MUTED;
        p.semantic = label;
        if (p.item.enabled) {
            p.act = [project = detail.project, task = detail.id, action,
                     perform = actions.perform](ui::Window& w) { perform(project, task, action, w); };
        }
        out.push_back(std::move(p));
    }

    void note(std::string icon, ui::Color c, std::string text) {
        Planned p;
        p.item.kind = BarItem::Kind::Note;
        p.item.text = std::move(text);
        p.icon = std::move(icon);
        p.icon_colour = c;
        out.push_back(std::move(p));
    }

    // For buttons that don't come from the task's offered actions. Nothing is looked up in the
    // detail here, so the caller decides whether the button belongs in the bar and whether it is
    // enabled.
    void custom(BarItem::Kind kind, std::string id, std::string text, bool enabled,
                std::optional<std::string> tip, Look look, std::string icon, ui::Color icon_colour,
                std::string semantic, std::optional<Press> act) {
        Planned p;
        p.item = {kind, std::move(id), std::move(text), enabled, std::move(tip)};
        p.look = look;
        p.icon = std::move(icon);
        p.icon_colour = icon_colour;
        p.semantic = std::move(semantic);
        p.act = std::move(act);
        out.push_back(std::move(p));
    }

    // The decisions still open: neither chosen in the plan nor queued with the user's own words.
    std::size_t open_decisions() const {
        // With three decisions, the first chosen in the plan and the second answered in a draft,
        // the result is 1. Without a plan it is 0.
        std::size_t open = 0;
        if (!detail.plan) return open;
        for (std::size_t i = 0; i < detail.plan->decisions.size(); ++i) {
            if (detail.plan->decisions[i].choice) continue;
            bool queued = false;
            for (const auto& d : shown.drafts) {
                const auto* n = std::get_if<tolvane::engine::jobs::NewNote::Decision>(&d.note.value);
                // Notes number the decisions from 1 and the vector counts from 0, so a note with
                // number 2 answers `decisions[1]`.
                if (n && n->number == i + 1) queued = true;
            }
            if (!queued) ++open;
        }
        return open;
    }

    // Points at the variant inside the detail, or is null when the task has no agent. Callers have
    // to check for null before they look at the state.
    const decltype(tolvane::models::AgentState::value)* agent() const {
        return detail.agent ? &detail.agent->value : nullptr;
    }
    bool queued() const {
        const auto* a = agent();
        return a && std::holds_alternative<tolvane::models::AgentState::Queued>(*a);
    }
};

// While a plan waits for review: how many decisions take the agent's pick, or the alternative written.
void decisions_note(Bar& bar) {
    // An alternative being written takes the place of the count. Otherwise one open decision gives
    // "takes the agent's pick" and three give "3 take the agent's pick"; with none open there is
    // no note.
    if (bar.otherwise) {
        bar.note("icons/pen.svg", colour::AMBER, "1 alternative");
    } else if (auto open = bar.open_decisions(); open > 0) {
        bar.note("icons/decide.svg", colour::MUTED,
                 open == 1 ? std::string("takes the agent's pick")
                           : fmt::format("{} take the agent's pick", open));
    }
}

// "Comment" on a task that takes comments, or the counts of the user's comments once there are any.
void comment_button(Bar& bar, int hint) {
    const auto& detail = bar.detail;
    bool commentable = detail.stage == TaskStage::Backlog || detail.stage == TaskStage::Planning ||
                       detail.stage == TaskStage::Building;
    // While an alternative is written on a plan under review, "Add to the batch" from
    // `review_buttons` is the button to press, so this one gives way. It also goes while feedback
    // is being written, and in stages other than the three above.
    if ((hint == 0 && bar.otherwise) || !commentable || bar.writing) return;
    std::size_t draft_count = bar.shown.drafts.size();
    std::size_t looks_right = bar.shown.looks_right;
    Planned p;
    p.look = Look::Secondary;
    p.icon = "icons/send.svg";
    p.icon_colour = colour::MUTED;
    if (draft_count == 0 && looks_right == 0) {
        p.item = {BarItem::Kind::Button, "document-comment", "Comment", !bar.busy,
                  "Steer the agent: it revises its work with your comment"};
        p.semantic = "Comment";
        p.act = [give = bar.actions.give_feedback](ui::Window& w) { give(w); };
    } else {
        // Two drafts and one looks-right mark give "2 ✓1"; the mark alone gives "✓1", without a
        // leading space. This text goes to `bar_items`; `actions` draws from `counts` instead,
        // with an icon for the mark.
        std::string text;
        if (draft_count) text = std::to_string(draft_count);
        if (looks_right) text += (text.empty() ? "" : " ") + fmt::format("✓{}", looks_right);
        p.item = {BarItem::Kind::Button, "document-comment", text, !bar.busy,
                  "Your comments, to read and send"};
        p.semantic = "Your comments";
        p.counts = std::make_pair(draft_count, looks_right);
        p.act = [unfold = bar.actions.unfold_drafts](ui::Window&) { unfold(); };
    }
    bar.out.push_back(std::move(p));
}

// A plan under review: approve it, split it, add the alternative written to the batch, or why it can't be
// approved yet.
void review_buttons(Bar& bar) {
    // The cases below are tried in order and the first that holds decides the button: an
    // alternative being written, a plan to split, feedback that changes the plan, undecided
    // settings, and last the approval itself. Moving a case changes which obstacle the user is
    // told about first.
    const auto& detail = bar.detail;
    bool busy = bar.busy;
    std::size_t undecided = 0;
    if (detail.plan)
        for (const auto& s : detail.plan->settings)
            if (s.undecided) ++undecided;
    // The conditional makes a new optional, a copy of the plan's shape or an empty one, and the
    // const reference keeps that temporary alive to the end of the function.
    const auto& shape = detail.plan ? detail.plan->shape : std::nullopt;
    if (bar.otherwise) {
        bar.custom(BarItem::Kind::Control, "document-approve", "Approve and build", false, std::nullopt,
                   Look::Control, "", colour::DIM, "", std::nullopt);
        bar.custom(BarItem::Kind::Button, "document-revise", "Add to the batch", !busy,
                   "Your approach goes with your feedback; the agent revises the plan around it once you "
                   "send it",
                   Look::Primary, "icons/send.svg", colour::ACCENT, "Add to the batch",
                   Press([commit = bar.actions.commit_editing](ui::Window&) { commit(); }));
        // `custom` takes no shortcut, so it is set on the element just pushed. This only shows the
        // keys in the tooltip; it doesn't bind them.
        bar.out.back().keys = "Ctrl Enter";
    } else if (shape && !shape->kept_whole && shape->parts.size() >= 2) {
        // Reached only for a shape of two or more parts that the plan wasn't told to keep whole.
        // Splitting then replaces the approval: three parts give "Split into 3 tasks".
        auto text = fmt::format("Split into {} tasks", shape->parts.size());
        bar.custom(BarItem::Kind::Button, "document-split", text, !busy,
                   "Make a task of each of the plan's parts, each waiting on the one before", Look::Primary,
                   "icons/branch.svg", colour::ACCENT, text,
                   Press([split = bar.actions.split_plan](ui::Window&) { split(); }));
    } else if (bar.shown.batch_changes_plan(detail)) {
        bar.custom(BarItem::Kind::Control, "document-approve", "Approve and build", false,
                   "Your feedback changes the plan: send it, or discard it, first", Look::Control, "",
                   colour::DIM, "", std::nullopt);
    } else if (undecided > 0) {
        bar.custom(
            BarItem::Kind::Button, "document-approve", "Approve and build", false,
            undecided == 1
                ? std::string("Decide its setting change first: apply it or leave it out")
                : fmt::format("Decide its {} setting changes first: apply or leave out each", undecided),
            Look::Ghost, "", colour::DIM, "", std::nullopt);
    } else {
        // The only case that goes through the task's offered actions, so the button is missing if
        // the detail doesn't offer the approval, and greyed with the reason if it is disabled.
        bar.action_button(Action::of(Action::Kind::ApproveAndBuild), "icons/check.svg", "Approve and build",
                          true);
    }
}

// A merge conflict the agent asks about: resolve it the agent's way and check again.
void resolve_button(Bar& bar) {
    // The first question that is both open and unanswered is taken as the one about the conflict;
    // later ones are not looked at.
    const snapshot::QuestionView* open = nullptr;
    for (const auto& q : bar.detail.questions)
        if (q.open && !q.answer) {
            open = &q;
            break;
        }
    // The tests run left to right, so `pick` is read only when a question was found. The
    // dereference of `pick` below relies on this flag. Without a question or a pick the button
    // still shows, but disabled and without a handler.
    bool enabled = open && open->pick && !bar.busy;
    std::optional<Press> act;
    if (enabled)
        act = [option = *open->pick, choose = bar.actions.choose_answer](ui::Window&) { choose(option); };
    bar.custom(BarItem::Kind::Button, "document-resolve", "Resolve and recheck", enabled,
               "Resolve the conflict the agent's way, then run the checks again; choose another way above",
               Look::Primary, "icons/merge.svg", colour::ACCENT, "Resolve and recheck", std::move(act));
}

// A triaged task in the backlog: settle triage's changes (apply, discard, plan with them), or plan it.
void triage_buttons(Bar& bar) {
    const auto& detail = bar.detail;
    bool busy = bar.busy;
    bool first_tasks = detail.starts == tolvane::models::Starting::FirstTasks;
    std::size_t proposed = 0, open_changes = 0;
    // Covered suggestions count in neither number. Of four suggestions with one covered, one
    // discarded and two undecided, `proposed` is 3 and `open_changes` is 2, so the label reads
    // "Apply 2 changes".
    for (const auto& s : detail.suggestions) {
        if (std::holds_alternative<snapshot::CoveredChange>(s.change)) continue;
        ++proposed;
        if (s.decision == snapshot::UNDECIDED) ++open_changes;
    }
    auto apply_text =
        open_changes == 1 ? std::string("Apply 1 change") : fmt::format("Apply {} changes", open_changes);
    // Makes the handler from two flags, whether to apply the open changes and whether to start
    // planning. Both false discards the changes; both true applies them and plans.
    auto settle = [settle = bar.actions.settle_suggestions](bool apply, bool plan) {
        return Press([settle, apply, plan](ui::Window&) { settle(apply, plan); });
    };
    if (first_tasks) {
        // Only the words and the icon depend on this. Both forms keep the same id and call
        // `settle` with the same flags.
        bool close = proposed == 0 || open_changes == 0;
        std::string text = close ? "Close it" : apply_text;
        bar.custom(BarItem::Kind::Button, "bar-apply-changes", text, !busy,
                   close ? "Discard what's left of its suggestions and close it; the project's tasks are "
                           "yours to write"
                         : "Make the tasks below that aren't discarded, and close this one",
                   Look::Primary, close ? "icons/close.svg" : "icons/plus.svg", colour::ACCENT, text,
                   settle(true, false));
    } else if (proposed == 0) {
        // With nothing proposed there is nothing to settle, so this is the ordinary move to
        // Planning, which shows only if the task offers it.
        bar.action_button(Action::move(TaskStage::Planning), "icons/play.svg", "Plan", true);
    } else if (open_changes == 0) {
        // Suggestions were made but each has been decided, so the press only starts the planning
        // and applies nothing.
        bar.custom(BarItem::Kind::Button, "bar-start-planning", "Start planning", !busy,
                   "Start planning the task", Look::Primary, "icons/play.svg", colour::ACCENT,
                   "Start planning", settle(false, true));
    } else {
        // With changes still open there are three ways on, and their looks grow in weight from
        // left to right: ghost, secondary, primary.
        bar.custom(BarItem::Kind::Button, "bar-discard-all", "Discard all changes", !busy,
                   "Discard triage's changes that are still open; each can be restored", Look::Ghost, "",
                   colour::MUTED, "Discard all changes", settle(false, false));
        bar.custom(BarItem::Kind::Button, "bar-apply-changes", apply_text, !busy,
                   "Make the changes below that aren't discarded, and leave the task to plan later",
                   Look::Secondary, "", colour::MUTED, apply_text, settle(true, false));
        bar.custom(BarItem::Kind::Button, "bar-plan-with", "Apply changes & plan", !busy,
                   "Make the changes below that aren't discarded, and start planning", Look::Primary,
                   "icons/play.svg", colour::ACCENT, "Apply changes & plan", settle(true, true));
    }
}

// What the agent's state offers: skip a triage not yet run, watch a run, retry a failed one.
void agent_buttons(Bar& bar) {
    // The task must have an agent: `queued` copes with null, but the tests after it dereference
    // the pointer. `plan_bar` calls this only after checking.
    const auto* agent = bar.agent();
    if (bar.queued() || std::holds_alternative<tolvane::models::AgentState::Waiting>(*agent)) {
        // The stage is tested inside the branch, so a queued or waiting agent in a later stage
        // adds no button here.
        if (bar.detail.stage == TaskStage::Backlog)
            bar.action_button(Action::of(Action::Kind::SkipTriage), "icons/arrow-right.svg", "Skip triage",
                              false);
    } else if (std::holds_alternative<tolvane::models::AgentState::Running>(*agent)) {
        // A running agent gets the button only when there is a run to follow. It stays enabled
        // while the task is busy, because it only opens the conversation.
        if (const auto& run = bar.shown.watched_run) {
            bar.custom(BarItem::Kind::Button, "document-watch", "Watch", true,
                       "Follow the agent's conversation", Look::Primary, "icons/terminal.svg", colour::ACCENT,
                       "Watch",
                       Press([run = *run, open = bar.actions.open_conversation](ui::Window&) { open(run); }));
        }
    } else if (std::holds_alternative<tolvane::models::AgentState::Failed>(*agent)) {
        bar.action_button(Action::of(Action::Kind::RetryAgent), "icons/play.svg", "Retry", true);
    }
}

// The bar's elements in order: the decisions' note, the comment button, "Start now", then what the
// waiting hint (0 plan, 1 merge, 2 decision) or else the agent's state asks for.
std::vector<Planned> plan_bar(const Shown& shown, const snapshot::TaskDetail& detail, int hint, bool busy,
                              const Actions& actions) {
    // The form holds one kind of editing at a time, so `otherwise` and `writing` are never both
    // true; without an open form both are false.
    const auto& editing = shown.form();
    Bar bar{shown,
            detail,
            actions,
            busy,
            editing && std::holds_alternative<board::editing::DecideOtherwise>(*editing),
            editing && std::holds_alternative<board::editing::Feedback>(*editing)};
    if (hint == 0) decisions_note(bar);
    comment_button(bar, hint);
    // Comes in addition to what the branches below add, so a queued task in the backlog can show
    // both "Start now" and "Skip triage".
    if (bar.queued() && !shown.agents_unavailable)
        bar.action_button(Action::of(Action::Kind::StartNow), "icons/play.svg", "Start now", false);
    if (hint == 0) {
        review_buttons(bar);
    } else if (hint == 1) {
        Planned p;
        // Only marks the place. What the merge button looks like, and whether there is one, is
        // settled by `status::merge_button` when the bar is drawn.
        p.item = {BarItem::Kind::MergeButton, "merge", ""};
        bar.out.push_back(std::move(p));
    } else if (hint == 2 && detail.conflict_files) {
        // A decision without conflict files doesn't stop here but goes on to the agent's branches,
        // as when no hint applies.
        resolve_button(bar);
    } else if (!bar.agent()) {
        // Without an agent, only a triaged task in the backlog gets buttons of its own; in other
        // stages the bar keeps just what was added above.
        if (detail.stage == TaskStage::Backlog && detail.triaged) triage_buttons(bar);
    } else {
        agent_buttons(bar);
    }
    // A member of a local object isn't moved on return by itself; without the move the whole list
    // and its handlers would be copied.
    return std::move(bar.out);
}

}  // namespace

// Describes the bar without drawing it. The handlers are built on empty `Actions` and thrown away
// with the rest of each element, so they are never called. Going through `plan_bar` keeps this
// list in step with what `actions` draws.
std::vector<BarItem> bar_items(const Shown& shown, const snapshot::TaskDetail& detail, int hint, bool busy) {
    static const Actions none{};
    std::vector<BarItem> out;
    for (auto& p : plan_bar(shown, detail, hint, busy, none)) out.push_back(std::move(p.item));
    return out;
}

ui::AnyElement actions(const Shown& shown, const snapshot::TaskDetail& detail, int hint, bool busy,
                       const Actions& actions) {
    auto bar = ui::div().id("action-bar").flex_row().items_center().gap(ui::px(6));
    for (auto& p : plan_bar(shown, detail, hint, busy, actions)) {
        const auto& item = p.item;
        if (item.kind == BarItem::Kind::Note) {
            std::move(bar).child(ui::div()
                                     .flex_row()
                                     .items_center()
                                     .gap(ui::px(5))
                                     .text_size(12)
                                     .text_color(p.icon_colour)
                                     .child(icons::icon(p.icon, p.icon_colour, 12))
                                     .child(ui::div().whitespace_nowrap().child(ui::text(item.text))));
            continue;
        }
        if (item.kind == BarItem::Kind::MergeButton) {
            // May give nothing, and then the bar shows no merge button although `bar_items` still
            // lists its place.
            if (auto merge = status::merge_button(shown, detail, busy, actions))
                std::move(bar).child(std::move(*merge));
            continue;
        }
        // The widgets get an empty label because the icon, counts and text follow as children.
        // Control leaves the switch and is made by the return after it.
        ui::Div button = [&] {
            switch (p.look) {
                case Look::Primary:
                    return widgets::primary_button(item.id, "", item.enabled);
                case Look::Secondary:
                    return widgets::secondary_button(item.id, "", item.enabled);
                case Look::Ghost:
                    return widgets::ghost_button(item.id, "", item.enabled);
                case Look::Control:
                    break;
            }
            return widgets::control(item.id, "").text_color(colour::DIM);
        }();
        std::move(button).gap(ui::px(5));
        // A disabled button gets a dim icon whatever colour was planned for it.
        if (!p.icon.empty())
            std::move(button).child(icons::icon(p.icon, item.enabled ? p.icon_colour : colour::DIM, 12));
        // Draws the counts in place of the item's text, leaving out a zero: two drafts and one
        // mark show as "2", a green check and "1".
        if (p.counts) {
            auto [drafts, looks] = *p.counts;
            if (drafts) std::move(button).child(ui::text(std::to_string(drafts)));
            if (looks) {
                std::move(button)
                    .child(icons::icon("icons/check.svg", colour::GREEN, 12))
                    .child(ui::text(std::to_string(looks)));
            }
        } else {
            std::move(button).child(ui::div().whitespace_nowrap().child(ui::text(item.text)));
        }
        // The shortcut is part of the tooltip, so `keys` has no effect on an element without one.
        if (item.tooltip) std::move(button).tooltip(widgets::tooltip(*item.tooltip, p.keys));
        if (p.act) {
            std::move(bar).child(pressed(std::move(button), NodeRole::Button, p.semantic, std::move(*p.act)));
        } else {
            std::move(bar).child(std::move(button));
        }
    }
    return bar;
}

}  // namespace tolvane_board::task_panel::document
