// A task's own operations on its plan, its decisions and the items agents work through.

#include <fmt/format.h>

#include <algorithm>

#include "models/setting_change.hpp"
#include "models/task.hpp"
#include "models/text.hpp"

namespace tolvane::models {

// Each kind reads only the fields that belong to it, so whoever builds the error must fill those.
// With `numbers` holding a single entry the settings message says "change", otherwise "changes".
std::string PlanError::text() const {
    switch (kind) {
        case Kind::ReviseFirst:
            return fmt::format("propose the revised plan with `propose_plan` first, then check off {}",
                               item.text());
        case Kind::NotPlanning:
            return fmt::format("plans can only be changed in Planning; the task is in {}", stage);
        case Kind::NotBuilding:
            return fmt::format("steps can only be completed in Building; the task is in {}", stage);
        case Kind::NoPlan:
            return "the task has no plan; write one with `tolvane task plan set`";
        case Kind::AlreadyApproved:
            return "the plan is already approved";
        case Kind::NoSuchStep:
            return fmt::format("there is no step {}; the plan has {} steps", number, count);
        case Kind::NoSteps:
            return "a plan needs at least one step";
        case Kind::NoSuchSettingChange:
            return fmt::format("there is no setting change {}; the plan has {}", number, count);
        case Kind::SettingsUnanswered:
            return fmt::format("setting {} {} not answered yet: apply or leave out each first",
                               numbers.size() == 1 ? "change" : "changes", list_numbers(numbers));
        case Kind::NoParts:
            return "the plan has no parts to split it into: put its steps under headings";
        case Kind::NoSuchFeedbackItem:
            return fmt::format("there is no feedback item F{}; the task has {}", number, count);
        case Kind::FeedbackOfOtherStage:
            return fmt::format("F{} was given in {}, so it's not for this stage", number, stage);
        case Kind::AlreadyFinished:
            return fmt::format("{} is already finished", item.text());
        case Kind::ReasonNeeded:
            return fmt::format("say why {} is being skipped", item.text());
        case Kind::NoSuchDecision:
            return fmt::format("there is no decision D{}; the plan has {}", number, count);
        case Kind::NoSuchDemonstration:
            return fmt::format("the plan promised no demonstration {}; it has {}", number, count);
        case Kind::NotUnshown:
            return fmt::format("demonstration {} wasn't reported as one that can't be shown", number);
        case Kind::Decision:
            return decision ? decision->text() : std::string();
    }
    return {};
}

namespace {

using K = PlanError::Kind;

// The user's answer to an old decision, carried to the new decision that asks the same, if it still fits.
void carry_choice(const std::vector<Decision>& old_decisions, Decision& fresh) {
    // The first old decision with the same question counts, compared without regard to case or
    // surrounding white space. One that was never answered leaves the new decision open.
    auto old = std::ranges::find_if(
        old_decisions, [&](const Decision& d) { return same_words(d.question, fresh.question); });
    if (old == old_decisions.end() || !old->choice) return;
    if (const auto* words = std::get_if<ChoiceOther>(&*old->choice)) {
        (void)fresh.choose(*words);  // an answer the new decision refuses is simply not carried
        return;
    }
    // Option numbers count from 1 and mean something only within their own list, so the choice is
    // carried by label. An old choice of 2 in "Yes, No" becomes 1 when the new options are "No,
    // Yes". If no label matches, the decision stays open.
    auto k = std::get<ChoiceOption>(*old->choice).number;
    if (k == 0 || k > old->options.size() || fresh.options.empty()) return;
    const auto& label = old->options[k - 1].label;
    for (std::size_t m = 0; m < fresh.options.size(); ++m) {
        if (same_words(fresh.options[m].label, label)) {
            (void)fresh.choose(ChoiceOption{m + 1});  // in range: m is one of its options
            return;
        }
    }
}

}  // namespace

// Replaces the whole plan while the task is in Planning. The old answers have to be carried over
// before `plan` is assigned, because that assignment destroys the decisions they are read from. An
// answer already present in the new plan is left alone.
std::expected<void, PlanError> Task::set_plan(Plan fresh, Timestamp at) {
    if (stage != TaskStage::Planning) return std::unexpected(PlanError::in_stage(K::NotPlanning, stage));
    if (plan) {
        for (auto& decision : fresh.decisions)
            if (!decision.choice) carry_choice(plan->decisions, decision);
    }
    // The incoming plan can hold an old approval, as the copy made by `edit_plan` does. Clearing
    // it means every changed plan has to be approved again.
    fresh.approved_at.reset();
    // `finish_item` compares this time with that of the feedback to tell whether a revised plan
    // has been proposed since.
    fresh.proposed_at = at;
    plan = std::move(fresh);
    revision_requested.reset();
    updated_at = at;
    return {};
}

std::expected<void, PlanError> Task::edit_plan(Plan edited, Timestamp at) {
    // Without a plan the edited one is taken whole. Otherwise only its summary and entries are
    // used, and the rest, such as decisions and setting changes, comes from the current plan.
    // Working on a copy leaves that plan untouched if `set_plan` refuses.
    if (!plan) return set_plan(std::move(edited), at);
    Plan copy = *plan;
    copy.summary = std::move(edited.summary);
    copy.entries = std::move(edited.entries);
    return set_plan(std::move(copy), at);
}

// All the refusals come first, so nothing is half approved: decisions are filled in only once the
// plan has steps and no setting change is left undecided.
std::expected<void, PlanError> Task::approve_plan(Timestamp at) {
    if (stage != TaskStage::Planning) return std::unexpected(PlanError::in_stage(K::NotPlanning, stage));
    if (!plan) return std::unexpected(PlanError::of(K::NoPlan));
    if (plan->approved_at) return std::unexpected(PlanError::of(K::AlreadyApproved));
    if (plan->step_count() == 0) return std::unexpected(PlanError::of(K::NoSteps));
    if (auto undecided = plan->undecided_settings(); !undecided.empty()) {
        auto error = PlanError::of(K::SettingsUnanswered);
        error.numbers = std::move(undecided);
        return std::unexpected(std::move(error));
    }
    // An answer already given wins. An open decision takes its own `pick`, and one with neither
    // stays open without holding up the approval.
    for (auto& decision : plan->decisions) {
        // A pick that names no option (a damaged file) leaves the decision unanswered rather than
        // recording a choice of nothing.
        if (!decision.choice && decision.pick) (void)decision.choose(ChoiceOption{*decision.pick});
    }
    plan->approved_at = at;
    revision_requested.reset();
    // Approved ahead of its design critique: the critique is dropped, and so is a planning run's failure
    // once nothing of the planning is wanted any more, since no run will take it up again.
    critique_due = false;
    if (agent_failure && agent_failure->stage == TaskStage::Planning && unapplied_feedback().empty())
        agent_failure.reset();
    updated_at = at;
    return {};
}

// Answers one decision, counted from 1, while the plan is still unapproved. The pointer returned
// points into the plan's own list, so it must not be used after `set_plan` replaces the plan.
std::expected<const Decision*, PlanError> Task::decide(std::uint64_t number, const Choice& choice,
                                                       Timestamp at) {
    if (stage != TaskStage::Planning) return std::unexpected(PlanError::in_stage(K::NotPlanning, stage));
    if (!plan) return std::unexpected(PlanError::of(K::NoPlan));
    if (plan->approved_at) return std::unexpected(PlanError::of(K::AlreadyApproved));
    auto count = plan->decisions.size();
    if (number == 0 || number > count)
        return std::unexpected(PlanError::no_such(K::NoSuchDecision, number, count));
    auto& decision = plan->decisions[number - 1];
    if (auto chosen = decision.choose(choice); !chosen) {
        auto error = PlanError::of(K::Decision);
        error.decision = chosen.error();
        return std::unexpected(std::move(error));
    }
    updated_at = at;
    return &decision;
}

// Closes a feedback item or a plan step as done or skipped. Both paths make all their checks
// before writing to the item, so a refusal changes nothing. The returned pointer refers to the
// task's own record and lasts only as long as the list that holds it stays unchanged.
std::expected<const WorkItem*, PlanError> Task::finish_item(const ItemId& id, const ItemOutcome& outcome,
                                                            Timestamp at) {
    const auto* skipped = std::get_if<ItemSkipped>(&outcome);
    std::optional<std::string> reason;
    std::optional<std::string> reply;
    if (skipped) {
        auto trimmed = trim(skipped->reason);
        if (trimmed.empty()) return std::unexpected(PlanError::about_item(K::ReasonNeeded, id));
        reason = std::string(trimmed);
    } else if (const auto& given = std::get<ItemDone>(outcome).reply) {
        // A reply of only white space is stored as no reply, whereas a blank reason for skipping
        // is refused.
        if (auto trimmed = trim(*given); !trimmed.empty()) reply = std::string(trimmed);
    }
    auto status = skipped ? ItemStatus::Skipped : ItemStatus::Done;

    WorkItem* item = nullptr;
    if (id.form == ItemId::Form::FeedbackItem) {
        Feedback* batch = nullptr;
        std::uint64_t total = 0;
        for (auto& each : feedback) {
            for (auto& one : each.items) {
                // Feedback numbers run on across the batches: with batches of 2 and 3 items, F4 is
                // the second item of the second batch. The loops go on after a match, so when
                // nothing matches `total` is the full count the error reports. Number 0 never
                // matches, as counting starts at 1.
                if (++total == id.number) {
                    batch = &each;
                    item = &one;
                }
            }
        }
        if (!item) return std::unexpected(PlanError::no_such(K::NoSuchFeedbackItem, id.number, total));
        if (batch->stage != stage) {
            auto error = PlanError::in_stage(K::FeedbackOfOtherStage, batch->stage);
            error.number = id.number;
            return std::unexpected(std::move(error));
        }
        if (!is_open(item->status)) return std::unexpected(PlanError::about_item(K::AlreadyFinished, id));
        // Skipping needs no revised plan. For the rest, a plan proposed at the very moment the
        // feedback was given is accepted, since only an earlier one is refused.
        if (stage == TaskStage::Planning && !skipped) {
            // Planning feedback is checked off only once the revised plan it asked for is proposed.
            if (!plan || !plan->proposed_at || *plan->proposed_at < batch->given_at) {
                return std::unexpected(PlanError::about_item(K::ReviseFirst, id));
            }
        }
        item->status = status;
        item->reason = std::move(reason);
        item->reply = std::move(reply);
        // The batch counts as applied when its last open item closes, whether its items were done
        // or skipped.
        if (std::ranges::none_of(batch->items, [](const WorkItem& one) { return is_open(one.status); })) {
            batch->applied_at = at;
        }
    } else {
        if (stage != TaskStage::Building) return std::unexpected(PlanError::in_stage(K::NotBuilding, stage));
        if (!plan) return std::unexpected(PlanError::of(K::NoPlan));
        auto steps = plan->step_count();
        // This range check must stay ahead of `item_mut`, whose result is used without a null
        // test.
        if (id.number == 0 || id.number > steps) {
            return std::unexpected(PlanError::no_such(K::NoSuchStep, id.number, steps));
        }
        item = item_mut(id);
        item->status = status;
        // Steps take no reply, so one given with the outcome is dropped. Marking a step done
        // clears any reason left from an earlier skip.
        item->reason = std::move(reason);
    }
    // Finishing a feedback item in Building drops the check results just as a step does, so
    // results from before the item no longer stand.
    if (stage == TaskStage::Building) check_results.clear();
    restarts = 0;
    updated_at = at;
    return item;
}

// A dismissal outranks whatever feedback was made from the finding. After that the first matching
// item decides, in batch order.
FindingState Task::finding_state(const FindingRef& finding, const Finding& details) const {
    if (std::ranges::find(dismissed_findings, finding) != dismissed_findings.end())
        return FindingState::Dismissed;
    // Items without an anchor can only be recognised by this exact title, so changing its wording
    // would cut them off from their findings.
    auto older_title = fmt::format("Fix this, from the {} review: {}", finding.check, details.summary);
    for (const auto& batch : feedback) {
        for (const auto& item : batch.items) {
            bool made_from_it = false;
            if (!item.anchor) {
                made_from_it = item.title == older_title;
            } else if (const auto* noted = std::get_if<Boxed<FindingNoted>>(&*item.anchor)) {
                made_from_it = (*noted)->ref == finding;
            }
            // A skipped item reads as `Sent`, the same as one still open; only a done one gives
            // `Fixed`.
            if (made_from_it)
                return item.status == ItemStatus::Done ? FindingState::Fixed : FindingState::Sent;
        }
    }
    return FindingState::Open;
}

}  // namespace tolvane::models
