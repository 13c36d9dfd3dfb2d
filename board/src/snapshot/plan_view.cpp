/*
 * Turns stored plans into the values the views show. Entries become numbered views first, and the
 * per-plan view wraps them with progress, outline, designs and settings. The comparison of two
 * plans numbers both sides through the same entry conversion and ties each sent comment to a
 * position in the newer plan or among the removed entries. Earlier rounds are rebuilt from the
 * task's planning handovers, each compared with the one before it and then wrapped like a current
 * plan. Nothing is kept between calls.
 */
#include "snapshot/plan_view.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "snapshot/when.hpp"

namespace tolvane_board::snapshot {

namespace models = tolvane::models;

// Gives exactly one view for each plan entry, in order, so an index into the plan is also an index
// into the result; revision() relies on this. Only steps advance the counter: a heading, a step, a
// paragraph and a step are numbered -, 1, -, 2.
std::vector<EntryView> entry_views(const models::Plan& plan, TaskStage stage) {
    std::vector<EntryView> out;
    std::uint64_t counter = 0;
    for (const auto& entry : plan.entries) {
        if (const auto* item = entry.step()) {
            ++counter;
            out.push_back(
                StepEntry{counter, item->title, item->description, item->reason, item->status,
                          stage == TaskStage::Building && item->status != models::ItemStatus::Done});
        } else if (const auto* heading = std::get_if<models::PlanHeading>(&entry.value)) {
            out.push_back(HeadingEntry{heading->text});
        } else {
            out.push_back(ParagraphEntry{std::get<models::PlanParagraph>(entry.value).text});
        }
    }
    return out;
}

// An outline is given only for an unapproved plan with more than 10 steps in at least two parts:
// 11 steps in two parts get one, 10 steps or a single part do not.
std::optional<ShapeView> shape_view(const models::Plan& plan) {
    auto parts = plan.parts();
    auto steps = plan.step_count();
    if (plan.approved_at || steps <= 10 || parts.size() < 2) return std::nullopt;
    ShapeView shape{{}, steps, plan.kept_whole};
    for (const auto& part : parts) shape.parts.emplace_back(part.heading, part.step_count());
    return shape;
}

PlanView plan_view(TaskStage stage, const models::Plan& plan, std::optional<RoundView> revision,
                   const models::Plan* older, const std::filesystem::path& designs_dir,
                   std::span<const std::string> held_secrets, models::Timestamp now) {
    PlanView view;
    view.summary = plan.summary;
    if (plan.approved_at) view.approved = when(*plan.approved_at, now);
    view.demonstrations = plan.demonstrations;
    view.decisions = plan.decisions;
    // progress() yields the done count first and the counted steps second; the order in the tie
    // has to match.
    std::tie(view.steps_done, view.steps_counted) = plan.progress();
    view.entries = entry_views(plan, stage);
    view.shape = shape_view(plan);
    std::vector<std::uint64_t> built;
    for (const auto& [number, design] : models::built_designs(plan.designs, plan.decisions))
        built.push_back(number);
    view.designs = design_views(plan.designs, older, designs_dir, built);
    view.settings = setting_views(plan.setting_changes, held_secrets, now);
    view.revision = std::move(revision);
    return view;
}

namespace {

// A reply wins over a reason when an item carries both.
std::optional<std::string> answer_of(const models::WorkItem& item) {
    if (item.reply) return item.reply;
    return item.reason;
}

// The entry's index in the older plan, or nothing for a change that is neither kept nor revised
// and so has no older entry to point back to.
std::optional<std::size_t> older_index(const models::EntryChange& change) {
    if (const auto* kept = std::get_if<models::EntryKept>(&change)) return kept->index;
    if (const auto* revised = std::get_if<models::EntryRevised>(&change)) return revised->index;
    return std::nullopt;
}

}  // namespace

// Compares two versions of a plan. Indexes into the older plan come from the anchors and the
// changes; positions in the newer plan are indexes into round.changes.
RoundView revision(TaskStage stage, const models::Plan& older, const models::Plan& newer,
                   std::span<const models::WorkItem> sent) {
    auto round = models::PlanRound::between(older, newer);
    auto older_views = entry_views(older, stage);
    RoundView view;
    // The removed entry's text has to come from the older plan's views, since the newer plan no
    // longer holds it.
    for (const auto& removed : round.removed)
        if (removed.entry < older_views.size())
            view.removed.emplace_back(removed.position, older_views[removed.entry]);

    // Items without an anchor, or anchored outside the summary, the demonstrations and the plan's
    // entries, leave the loop before the counter moves and use up no number.
    std::uint64_t counter = 0;
    for (const auto& item : sent) {
        if (!item.anchor) continue;
        std::optional<SentTarget> target;
        std::string quote;
        if (const auto* text = std::get_if<models::TextAnchor>(&*item.anchor)) {
            if (text->place.kind != models::Place::Kind::Summary &&
                text->place.kind != models::Place::Kind::Demonstration)
                continue;
            target = SentTarget{SentTarget::AtPlace{text->place}};
            quote = text->quote;
        } else if (const auto* plan = std::get_if<models::PlanAnchor>(&*item.anchor)) {
            quote = plan->quote;
            // The anchor names an entry of the older plan. Surviving entries are searched first,
            // then removed ones, and the first match ends both loops: older entry 3 now standing
            // at position 5 becomes AtEntry{5}.
            for (std::size_t i = 0; i < round.changes.size() && !target; ++i)
                if (older_index(round.changes[i]) == plan->entry) target = SentTarget{SentTarget::AtEntry{i}};
            for (std::size_t r = 0; r < round.removed.size() && !target; ++r)
                if (round.removed[r].entry == plan->entry) target = SentTarget{SentTarget::AtRemoved{r}};
        } else {
            continue;
        }
        // The number counts every item on the plan, so it skips where an item found no place.
        ++counter;
        if (!target) continue;
        view.sent.push_back(SentComment{*target, quote, item.title, answer_of(item), item.change, counter,
                                        item.status == models::ItemStatus::Skipped});
    }
    // Counts all the items, also those that got no target above, so it can be larger than
    // view.sent.
    view.sent_count = sent.size();
    view.settled_count =
        static_cast<std::uint64_t>(std::count_if(sent.begin(), sent.end(), [](const auto& item) {
            return item.status == models::ItemStatus::Done || item.status == models::ItemStatus::Skipped;
        }));
    view.steps_added = round.steps_added(newer);
    view.steps_revised = round.steps_revised(newer);
    view.steps_removed = round.steps_removed(older);
    if (older.summary != newer.summary) view.earlier_summary = older.summary;
    // Adds one element per change, empty where nothing was revised, so that earlier_texts[i]
    // always belongs to changes[i]. Skipping a change without adding the empty element would shift
    // all later texts.
    for (const auto& change : round.changes) {
        const auto* revised = std::get_if<models::EntryRevised>(&change);
        if (!revised || revised->index >= older_views.size()) {
            view.earlier_texts.emplace_back(std::nullopt);
            continue;
        }
        const auto& entry = older_views[revised->index];
        if (const auto* step = std::get_if<StepEntry>(&entry)) {
            view.earlier_texts.emplace_back(std::make_pair(step->title, step->description));
        } else if (const auto* heading = std::get_if<HeadingEntry>(&entry)) {
            // Headings and paragraphs have a single text, so the second half of the pair stays
            // empty.
            view.earlier_texts.emplace_back(std::make_pair(heading->text, std::string()));
        } else {
            view.earlier_texts.emplace_back(
                std::make_pair(std::get<ParagraphEntry>(entry).text, std::string()));
        }
    }
    // Items that answer one of the older plan's decisions are left out of the step notes. They are
    // known only by their title's start, such as On D1, "Which store?": for the first decision, so
    // this format must match the one the titles are written with.
    for (const auto& item : sent) {
        if (item.steps.empty()) continue;
        bool answers = false;
        for (std::size_t n = 0; n < older.decisions.size() && !answers; ++n) {
            auto prefix = fmt::format("On D{}, \"{}\":", n + 1, older.decisions[n].question);
            answers = item.title.starts_with(prefix);
        }
        if (!answers) view.step_notes.emplace_back(item.title, item.steps);
    }
    // Moved only here, after the counts and the loops above have read the round.
    view.changes = std::move(round.changes);
    view.decisions_settled = round.decisions_settled;
    return view;
}

// Rounds are numbered by their place among the planning handovers. With three such handovers and
// current round 3, the result holds rounds 1 and 2.
std::vector<std::pair<std::uint64_t, PlanView>> earlier_plans(const models::Task& task,
                                                              const std::filesystem::path& designs_dir,
                                                              models::Timestamp now) {
    std::vector<const models::Handover*> handovers;
    for (const auto& h : task.handovers)
        if (h.stage == TaskStage::Planning) handovers.push_back(&h);
    auto current = task.current_round(TaskStage::Planning);
    std::vector<std::pair<std::uint64_t, PlanView>> out;
    for (std::size_t i = 0; i < handovers.size(); ++i) {
        std::uint64_t k = i + 1;
        if (k >= current) break;
        const auto* handover = handovers[i];
        // A handover without a plan is left out but keeps its number, so the numbers returned can
        // have gaps.
        if (!handover->plan) continue;
        const models::Plan* older = nullptr;
        std::optional<RoundView> round;
        if (k > 1) {
            const auto* before = handovers[i - 1];
            if (before->plan) older = &*before->plan;
            const models::Feedback* feedback = nullptr;
            // Searched from the back, so the last listed planning feedback given strictly between
            // the two handovers is the one this plan is taken to answer.
            for (auto it = task.feedback.rbegin(); it != task.feedback.rend(); ++it) {
                if (it->stage == TaskStage::Planning && it->given_at < handover->at &&
                    it->given_at > before->at) {
                    feedback = &*it;
                    break;
                }
            }
            // Without both feedback and an older plan there is no comparison, though the older
            // plan, if present, still goes to the design views below.
            if (feedback && older) round = revision(task.stage, *older, *handover->plan, feedback->items);
        }
        out.emplace_back(
            k, plan_view(task.stage, *handover->plan, std::move(round), older, designs_dir, {}, now));
    }
    return out;
}

}  // namespace tolvane_board::snapshot
