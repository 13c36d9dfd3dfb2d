/*
 * Turns the planning agent's tool arguments into a stored draft plan and answers with one text the
 * agent can act on. A `propose_plan` call goes through `ProposePlan::plan`, then `saving`, which
 * adds the setting changes, checks and draws the designs, and hands the plan to the engine last,
 * so a refusal on the way means no plan has been proposed. Success raises the shared `proposed`
 * flag, and the answer names the feedback items still to be checked off. `plan_server` ties this
 * to a session by giving its tools one `RunState`.
 */
#include "agent/tools/planning.hpp"

#include <fmt/format.h>

#include "agent/allowed_programs.hpp"
#include "engine.hpp"
#include "engine/items.hpp"
#include "models/decision.hpp"
#include "models/design.hpp"
#include "models/item.hpp"
#include "models/job.hpp"
#include "models/plan.hpp"
#include "models/setting_change.hpp"
#include "models/task.hpp"
#include "models/text.hpp"

namespace tolvane::agent::tools {

const std::string_view PROPOSE_PLAN_DESCRIPTION =
    "Save your plan as the task's draft for the user to review: a one-sentence summary and the steps in "
    "order, each small enough to be done, committed and checked on its own. Give each step a brief title in "
    "plain words and put the technical details in its description. Section headings and short paragraphs "
    "between the steps can group them and say why. A plan of more than ten steps is too big for one task: "
    "put "
    "its steps under headings, each a part that could be built and merged on its own, and the user can split "
    "the task along them. Give the designs you drew, if any, and they're drawn for the user. Call it once, "
    "then end your turn.";

// Keeps the entries' order and drops any whose text is blank after trimming, so no untitled step
// reaches the plan. A description counts for a step alone: one given with a heading or paragraph
// is ignored, and a step without one gets an empty string.
std::vector<models::PlanEntry> ProposePlan::entries_plan() const {
    std::vector<models::PlanEntry> out;
    for (const auto& entry : entries) {
        std::string text(models::trim(entry.text));
        if (text.empty()) continue;
        switch (entry.kind) {
            case ProposedKind::Step:
                out.push_back(models::PlanEntry::detailed_step(
                    std::move(text), entry.description ? std::string(models::trim(*entry.description)) : ""));
                break;
            case ProposedKind::Heading:
                out.push_back(models::PlanEntry::heading(std::move(text)));
                break;
            case ProposedKind::Paragraph:
                out.push_back(models::PlanEntry::paragraph(std::move(text)));
                break;
        }
    }
    return out;
}

std::expected<models::Plan, std::string> ProposePlan::plan() const {
    // Decisions are the only part that can be refused here. Blank demonstrations are dropped, and
    // designs are converted as they come; their checks wait for `check_designs` in `saving`.
    auto decided = models::decisions_from(decisions.value_or(std::vector<models::ProposedDecision>{}));
    if (!decided) return std::unexpected(std::move(decided.error()));

    std::vector<std::string> shown;
    for (const auto& demonstration : demonstrations) {
        std::string text(models::trim(demonstration));
        if (!text.empty()) shown.push_back(std::move(text));
    }
    std::vector<models::Design> drawn;
    if (designs)
        for (const auto& design : *designs) drawn.push_back(models::Design::from(design));

    models::Plan plan = models::Plan::with_entries(std::string(models::trim(summary)), entries_plan());
    plan.demonstrations = std::move(shown);
    plan.decisions = std::move(*decided);
    plan.designs = std::move(drawn);
    return plan;
}

namespace {

// The plan's setting changes, each a proposal the user marks, keeping the marks of an equal change
// in the task's current plan.
std::expected<std::vector<models::ProposedSetting>, std::string> proposed_settings(
    const engine::Engine& engine, const models::Job& job,
    const std::vector<setting_input::SettingInput>& inputs) {
    auto project = engine.stored_project(job.project_id);
    if (!project) return std::unexpected(project.error().text());
    auto task = engine.load_task(job.project_id, job.task_id);
    if (!task) return std::unexpected(task.error().text());
    auto may_run = setting_input::may_run(*project, *task);

    std::vector<models::ProposedSetting> out;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto change = inputs[i].change();
        if (!change) return std::unexpected(fmt::format("setting change {}: {}", i + 1, change.error()));
        // Each input adds exactly one entry or ends the function, so an index in `out` is also the
        // index in `inputs`, and the refusal's numbers match the agent's list: if the first and
        // third change the same setting, it names setting changes 1 and 3.
        for (std::size_t earlier = 0; earlier < out.size(); ++earlier)
            if (out[earlier].change.item() == change->item())
                return std::unexpected(fmt::format(
                    "setting changes {} and {} change the same setting; give one", earlier + 1, i + 1));
        auto proposed = models::ProposedSetting::make(
            std::move(*change), std::string(models::trim(inputs[i].reason)), *project, may_run);
        // Planning again mustn't lose what the user has marked, so an equal change in the plan
        // being replaced hands over `marked` and `undecided`. The comparison leaves out the
        // reason: rewording it keeps the marks.
        if (task->plan)
            for (const auto& before : task->plan->setting_changes)
                if (before.change == proposed.change) {
                    proposed.marked = before.marked;
                    proposed.undecided = before.undecided;
                    break;
                }
        out.push_back(std::move(proposed));
    }
    models::refresh_cautions(out, *project, may_run);
    return out;
}

constexpr std::string_view NO_BROWSER =
    "designs can't be drawn here, since there's no browser to draw them in; describe the screens in the "
    "plan's "
    "steps instead";

// Works on its own copy of the arguments and stops at the first refusal. The run's flags change
// only after the engine's `propose_plan` has succeeded, so after a "Not saved" answer the agent
// can correct the plan and call again.
std::string saving(const engine::Engine& engine, const models::Job& job, ProposePlan args,
                   const RunState& state, const RendererRef& renderer, models::Timestamp now) {
    auto refused = [](std::string_view reason) { return fmt::format("Not saved: {}", reason); };
    auto built = args.plan();
    if (!built) return refused(built.error());
    models::Plan plan = std::move(*built);

    if (args.setting_changes && !args.setting_changes->empty()) {
        auto settings = proposed_settings(engine, job, *args.setting_changes);
        if (!settings) return refused(settings.error());
        plan.setting_changes = std::move(*settings);
    }
    if (auto checked = models::check_designs(plan.designs, plan.decisions, plan.demonstrations.size());
        !checked)
        return refused(checked.error().text());
    // `keep_designs` gives the numbers of the designs to draw, and they're drawn before the plan
    // is proposed: a page that fails to draw refuses the plan instead of leaving the user a draft
    // with a missing picture.
    if (!plan.designs.empty()) {
        if (!renderer) return refused(NO_BROWSER);
        auto kept = engine.keep_designs(job, plan);
        if (!kept) return refused(kept.error().text());
        if (auto drawn = draw_kept(engine, job.project_id, job.task_id, plan, *kept, *renderer); !drawn)
            return refused(drawn.error());
    } else if (renderer) {
        // Only asked where a browser runs, since without one the agent couldn't meet the demand: a
        // plan with designs is refused there too. A task that can't be loaded passes here and is
        // left to `propose_plan`.
        auto task = engine.load_task(job.project_id, job.task_id);
        if (task && task->needs_designs)
            return refused(
                "the user agreed with triage that this task needs designs; draw the screens it adds or "
                "changes "
                "and give them as the plan's `designs`, or ask the user if it doesn't need them after all");
    }

    auto saved = engine.propose_plan(job, std::move(plan), now);
    if (!saved) return refused(saved.error().text());
    // Set as soon as the plan is saved, before the items are looked at: the agent may still have
    // feedback to check off, and `done` stays untouched in that case.
    state.proposed->store(true);
    auto shown = state.shown_items(*saved);
    if (!shown.items.empty()) {
        std::string names;
        for (const auto& [id, item] : shown.items) {
            if (!names.empty()) names += ", ";
            names += id.text();
        }
        return fmt::format(
            "Your plan has been saved as a draft. Now check off the user's feedback: call `complete_item` "
            "for each "
            "item the plan takes in, or `skip_item` with why for any it doesn't ({}). Then end your turn.",
            names);
    }
    // With no shown items left the turn is finished, unless there's feedback the agent hasn't been
    // shown: then `done` is stored as false.
    state.done->store(!shown.unshown_feedback);
    return "Your plan has been saved as a draft for the user to review. End your turn now.";
}

}  // namespace

std::expected<void, std::string> draw_kept(const engine::Engine& engine, const models::ProjectId& project,
                                           const models::TaskId& task, const models::Plan& plan,
                                           const std::vector<std::uint64_t>& design_numbers,
                                           designs::DesignRenderer& renderer) {
    const std::filesystem::path folder = engine.designs_dir(project, task);
    // Design numbers count from 1: with two designs, 1 and 2 give the first and second, while 0
    // and 3 give null and are skipped, both when drawing and when discarding.
    auto design = [&](std::uint64_t number) -> const models::Design* {
        return number >= 1 && number <= plan.designs.size() ? &plan.designs[number - 1] : nullptr;
    };
    // A round left without its drawings would be taken for drawn by the next proposal of the same pages.
    auto discard_all = [&] {
        for (auto number : design_numbers)
            if (const auto* d = design(number)) designs::discard_round(folder, *d);
    };
    for (auto number : design_numbers) {
        const auto* d = design(number);
        if (!d) continue;
        std::expected<void, std::string> drawn;
        // A renderer that throws must leave no undrawn round either, so the rounds are discarded
        // before the exception goes on to the caller.
        try {
            drawn = designs::draw_round(renderer, folder, *d);
        } catch (...) {
            discard_all();
            throw;
        }
        if (!drawn) {
            discard_all();
            return std::unexpected(fmt::format("design {}'s {}", number, drawn.error()));
        }
    }
    return {};
}

std::string propose_plan(const engine::Engine& engine, const models::Job& job, ProposePlan args,
                         const RunState& state, const RendererRef& renderer, models::Timestamp now) {
    return saving(engine, job, std::move(args), state, renderer, now);
}

std::shared_ptr<protocol::ToolServer> plan_server(EngineRef engine, models::Job job, RendererRef renderer,
                                                  SharedFlag done, Progress progress,
                                                  ShownUntil shown_until) {
    // One state for the session: the handlers capture copies of it, but its flags are reached
    // through pointers, so the item tools see `proposed` once `propose_plan` has set it.
    RunState state = RunState::make(std::move(done), std::move(progress), std::move(shown_until));
    auto server = session_server();
    pooled_tool<ProposePlan>(
        *server, "propose_plan", std::string(PROPOSE_PLAN_DESCRIPTION),
        "Not saved: saving the plan stopped unexpectedly", [engine, job, state, renderer](ProposePlan args) {
            return propose_plan(*engine, job, std::move(args), state, renderer, utc_now());
        });
    text_tool<CompleteItem>(
        *server, "complete_item", std::string(complete_item_description(ItemRole::Planning)),
        "Not done: finishing the item stopped unexpectedly", [engine, job, state](CompleteItem args) {
            auto id = models::ItemId::from_str(args.item);
            // Steps are noted for feedback items alone, and before the item is finished. An item
            // name that can't be read is passed over here and goes on to `finish_item` as given.
            if (args.steps && id && id->form == models::ItemId::Form::FeedbackItem)
                (void)engine->note_item_steps(job, id->number, *args.steps,
                                              utc_now());  // a failure is dropped
            return finish_item(*engine, job, args.item, models::ItemDone{.reply = std::move(args.reply)},
                               state, utc_now());
        });
    add_skip_item(*server, ItemRole::Planning, engine, job, state);
    add_ask_user(*server, engine, job);
    return server;
}

}  // namespace tolvane::agent::tools
