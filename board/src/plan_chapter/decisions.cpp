/*
 * Draws the choices a plan leaves to the user as cards or settled lines, and words the offer to
 * split the plan. For one decision, an answer waiting in the page's drafts outranks the choice
 * recorded in the plan, and an open editor or a reopened decision brings the card back in place of
 * a settled line. The plan's shape uses the same card, with options that a per-thread cache keeps
 * between frames. Nothing here changes the plan: a press only calls a handler copied from the
 * actions.
 */
#include "plan_chapter/decisions.hpp"

#include <fmt/format.h>

#include <span>
#include <vector>

#include "marked_words/decision.hpp"
#include "plan_chapter/pieces.hpp"
#include "widgets/semantics.hpp"
#include "widgets/tooltip.hpp"

namespace tolvane_board::plan_chapter {

namespace jobs = tolvane::engine::jobs;
namespace models = tolvane::models;

namespace {

// Finds the first draft that answers decision `number`, or null when none does. The pointer leads
// into the draft itself, so it holds only while the drafts stay as they are.
const models::Choice* queued_answer(std::span<const feedback_draft::DraftNote> drafts, std::uint64_t number) {
    for (const auto& d : drafts)
        if (const auto* note = d.note.get_if<jobs::DecisionNote>(); note && note->number == number)
            return &note->choice;
    return nullptr;
}

std::optional<std::uint64_t> option_of(const models::Choice& choice) {
    if (const auto* o = std::get_if<models::ChoiceOption>(&choice)) return o->number;
    return std::nullopt;
}

}  // namespace

ui::AnyElement plan_decision(const Shown& shown, const snapshot::TaskDetail& detail, std::uint64_t number,
                             bool answerable, const Actions& actions) {
    // Decisions are numbered from 1, so number 1 reads index 0. The caller must know that the
    // detail has a plan. A number past the last decision makes at() throw, and so does 0, which
    // wraps to a huge index.
    const auto& decision = detail.plan->decisions.at(number - 1);
    const board::editing::DecideOtherwise* writing = nullptr;
    if (const auto& editing = shown.form())
        if (const auto* e = std::get_if<board::editing::DecideOtherwise>(&*editing);
            e && e->decision == number)
            writing = e;
    const auto* queued = queued_answer(shown.page.drafts, number);
    // Own words waiting in the drafts end here as a settled line. While they are being edited the
    // card must show instead, because it holds the input.
    if (queued && !writing)
        if (const auto* words = std::get_if<models::ChoiceOther>(queued))
            return ui::div()
                .id(fmt::format("decision-{}-queued", number))
                .child(marked_words::settled(decision.question, words->text, true));

    // Reopening counts only while the decision is answerable; otherwise a recorded choice keeps
    // its settled line.
    bool reopened =
        answerable && shown.reopened_decisions && shown.reopened_decisions->contains({detail.id, number});
    bool open = writing || reopened;
    std::optional<std::uint64_t> chosen;
    // With option 1 in the plan and option 3 in the drafts, the card marks 3. Own words have no
    // option number, so while they are edited no option is marked.
    if (queued) {
        chosen = option_of(*queued);
    } else if (decision.choice && !open) {
        std::string text;
        bool own = false;
        if (auto k = option_of(*decision.choice)) {
            // Option numbers start at 1 too: with three options, 3 reads index 2, while 0 or 4
            // fails the check and leaves the text empty.
            if (*k >= 1 && *k <= decision.options.size()) text = decision.options[*k - 1].label;
        } else {
            text = std::get<models::ChoiceOther>(*decision.choice).text;
            own = true;
        }
        auto line = marked_words::settled(decision.question, text, own)
                        .id(fmt::format("decision-{}-settled", number))
                        .rounded(4);
        if (!answerable) return line;
        line = std::move(line)
                   .cursor(ui::Cursor::PointingHand)
                   .hover([](ui::StyleRefinement& s) {
                       s.background = std::optional<ui::Color>(ui::Color::rgb(0x2f343e));
                   })
                   .tooltip(widgets::tooltip("Choose again"));
        // The handler holds its own copies of the task id and the number, since it runs on a later
        // press, when the detail drawn here may be gone.
        return semantics::on_press(std::move(line), semantics::NodeRole::Button, decision.question,
                                   [task = detail.id, number, toggle = actions.toggle_reopened](
                                       const ui::ClickEvent&, ui::Window&) { toggle(task, number); });
    } else if (decision.choice) {
        // Reached only when the card is open again: the recorded option stays marked while the
        // user chooses anew.
        chosen = option_of(*decision.choice);
    }
    marked_words::DecisionCard card{.prefix = fmt::format("decision-{}", number),
                                    .pick = decision.pick,
                                    .chosen = chosen,
                                    .question = decision.question,
                                    .options = decision.options,
                                    .hint = "add it to the batch",
                                    .own_words = writing ? std::optional(writing->input) : std::nullopt,
                                    .interactive = answerable,
                                    .offer_other = true};
    auto choose = [task = detail.id, number, queue = actions.queue_decision](
                      std::uint64_t option, ui::Window&) { queue(task, number, option); };
    auto other = [number, decide = actions.decide_otherwise](ui::Window& w) { decide(number, w); };
    return marked_words::card(card, choose, other);
}

std::string_view size_word(std::uint64_t steps) {
    // Each bound belongs to the smaller word: 4 steps are medium and 5 large, 10 are large and 11
    // too big. Zero counts as small.
    if (steps <= 1) return "small";
    if (steps <= 4) return "medium";
    if (steps <= 10) return "large";
    return "too big";
}

std::string group_label(const std::optional<std::string>& title, std::size_t place, std::uint64_t steps) {
    auto name = title ? *title : fmt::format("Part {}", place);
    return fmt::format("{} ({}, {})", name, counted_as(steps, "step"), size_word(steps));
}

std::string split_question(std::uint64_t steps) {
    return fmt::format("{} steps is more than one task should take. Split it at its headings?", steps);
}

std::vector<models::DecisionOption> shape_options(const snapshot::ShapeView& shape) {
    std::string groups;
    for (std::size_t i = 0; i < shape.parts.size(); ++i) {
        if (i > 0) groups += ", ";
        groups += group_label(shape.parts[i].first, i + 1, shape.parts[i].second);
    }
    // The order matters: `shape_decision` takes option 1 as the split and any other number as
    // keeping one task.
    return {models::DecisionOption::make(fmt::format("Split into {} tasks", shape.parts.size()),
                                         std::move(groups)),
            models::DecisionOption::make(
                "Keep it as one task", fmt::format("All {} steps, built and merged together", shape.steps))};
}

namespace {

// The options of the shape the last frame showed: a plan of many parts would otherwise write a label
// for each of them in every frame. Frames are built on one thread.
std::span<const models::DecisionOption> shown_shape_options(const snapshot::ShapeView& shape) {
    struct Last {
        snapshot::ShapeView shape;
        std::vector<models::DecisionOption> options;
    };
    thread_local Last last;
    // Empty options mean that nothing has been built yet, as `shape_options` returns two for any
    // shape. The shape is stored after its options, so an exception from `shape_options` leaves
    // the old pair matched.
    if (last.options.empty() || !(last.shape == shape)) {
        last.options = shape_options(shape);
        last.shape = shape;
    }
    // The span points into this thread's cache and is good only until a call with another shape
    // replaces the options.
    return last.options;
}

}  // namespace

std::optional<ui::AnyElement> shape_decision(const snapshot::TaskDetail& detail, bool answerable,
                                             const Actions& actions) {
    if (!detail.plan || !detail.plan->shape) return std::nullopt;
    const auto& shape = *detail.plan->shape;
    if (shape.kept_whole) return ui::AnyElement(marked_words::settled("Shape", "one task", false));
    auto options = shown_shape_options(shape);
    marked_words::DecisionCard card{.prefix = "shape",
                                    .pick = 1,
                                    .chosen = std::nullopt,
                                    .question = split_question(shape.steps),
                                    .options = options,
                                    .hint = {},
                                    .own_words = std::nullopt,
                                    .interactive = answerable,
                                    .offer_other = true};
    // `shape` is the action here, not the view above: option 1 calls it with true, option 2 with
    // false.
    auto choose = [shape = actions.shape_plan](std::uint64_t option, ui::Window&) { shape(option == 1); };
    auto other = [give = actions.give_feedback](ui::Window& w) { give(w); };
    return marked_words::card(card, choose, other);
}

}  // namespace tolvane_board::plan_chapter
