/*
 * Turns the agent's calls to finish an item or ask a question into engine calls, and words the
 * result as one text that also tells the agent what to do next. `complete_item` and `skip_item`
 * both end in `finish_item` and differ there by the outcome they pass. It finishes the item
 * through the engine, reports progress, then names the next item the agent has been shown or, with
 * none left, gives the closing instruction for the kind of job.
 */
#include "agent/tools/items.hpp"

#include <fmt/format.h>

#include "engine.hpp"
#include "engine/items.hpp"
#include "models/agent_kind.hpp"
#include "models/decision.hpp"
#include "models/item.hpp"
#include "models/job.hpp"
#include "models/plan.hpp"
#include "models/task.hpp"
#include "models/text.hpp"

namespace tolvane::agent::tools {

const std::string_view ASK_USER_DESCRIPTION =
    "Ask the user one specific question when you need a decision only they can make. The work pauses "
    "until they answer; end your turn after asking.";

std::string_view complete_item_description(ItemRole role) {
    switch (role) {
        case ItemRole::Planning:
            return "Check off an item of the user's feedback (such as F1) once you've proposed the revised "
                   "plan "
                   "that takes it in, with a short reply saying how, and the numbers of the revised plan's "
                   "steps "
                   "you changed or added for it; the user reads the reply beside their comment and sees the "
                   "steps "
                   "marked with it.";
        case ItemRole::Triage:
            return "Check off an item of the user's feedback (such as F1) once your suggestions take it in, "
                   "with "
                   "a short reply saying how; the user reads it beside their comment.";
        case ItemRole::Build:
            return "Mark an item done once its work is finished: a plan step by its number (\"2\"), or an "
                   "item of "
                   "the user's feedback by its ID (\"F1\"). Tolvane commits the worktree's changes for it. "
                   "Do the "
                   "feedback before the plan's remaining steps, and the steps in order.";
    }
    // Each role returns above; this covers a value that is none of them.
    return {};
}

std::string_view skip_item_description(ItemRole role) {
    switch (role) {
        case ItemRole::Planning:
            return "Skip an item of the user's feedback (such as F1) that your plan shouldn't take in, "
                   "saying "
                   "why; the user sees your reason.";
        case ItemRole::Triage:
            return "Skip an item of the user's feedback (such as F1) that shouldn't change your triage, "
                   "saying "
                   "why; the user sees your reason.";
        case ItemRole::Build:
            return "Skip a plan step or an item of the user's feedback that you won't do, saying why; the "
                   "user "
                   "sees your reason.";
    }
    return {};
}

std::string item_name(const models::ItemId& id) {
    return id.form == models::ItemId::Form::FeedbackItem ? fmt::format("F{}", id.number)
                                                         : fmt::format("Step {}", id.number);
}

// The reply has two parts: what happened to this item and what comes next. In a Build job,
// finishing "2" with commit 1a2b3c4d5e while F1 is open and shown gives "Step 2 is done; committed
// as 1a2b3c4d. Next is F1: ...".
std::string finish_item(const engine::Engine& engine, const models::Job& job, std::string_view item,
                        const models::ItemOutcome& finish, const RunState& state, models::Timestamp now) {
    auto id = models::ItemId::from_str(item);
    if (!id) return fmt::format("Not done: {}", id.error().text());
    auto outcome = engine.finish_job_item(job, *id, finish, now);
    if (!outcome) return fmt::format("Not done: {}", outcome.error().text());
    // Reached once the engine has accepted the item, so a refusal reports no progress.
    state.report_progress();

    std::string name = item_name(*id);
    std::string first;
    // Tested before the job kind, because a skipped step in a Build job must not be reported as
    // done or committed.
    if (std::holds_alternative<models::ItemSkipped>(finish))
        first = fmt::format("{} is skipped", name);
    else if (job.kind != models::JobKind::Build)
        first = fmt::format("{} is checked off", name);
    else if (outcome->commit)
        first = fmt::format("{} is done; committed as {}", name, outcome->commit->substr(0, 8));
    else
        first = fmt::format("{} is done; there were no changes to commit", name);

    // Feedback that arrived after the shown time is left out of the items, so the agent isn't sent
    // to one it hasn't read; `unshown_feedback` still tells of it below.
    auto shown = state.shown_items(outcome->task);
    if (!shown.items.empty()) {
        const auto& [next_id, next] = shown.items.front();
        // Lower-case "step", as it falls inside the sentence, where `item_name` writes "Step" to
        // open one.
        std::string next_name = next_id.form == models::ItemId::Form::FeedbackItem
                                    ? fmt::format("F{}", next_id.number)
                                    : fmt::format("step {}", next_id.number);
        return fmt::format("{}. Next is {}: {}", first, next_name, models::trim(next.title));
    }
    switch (job.kind) {
        case models::JobKind::Triage:
            return fmt::format(
                "{}. That was the last of the feedback: end your turn once your suggestions are in.", first);
        case models::JobKind::Plan:
            // The feedback can run out before the revised plan is saved. Then `done` is left as it
            // was and the agent is told to propose the plan.
            if (state.proposed->load()) {
                // If F1 was shown and F2 came in later, checking off F1 leaves no shown items but
                // `unshown_feedback` true, so `done` is stored as false although the reply ends
                // the turn.
                state.done->store(!shown.unshown_feedback);
                return fmt::format("{}. That was the last of the feedback: end your turn now.", first);
            }
            return fmt::format(
                "{}. That was the last of the feedback: propose the revised plan with `propose_plan`.",
                first);
        // Takes Build and whatever other kinds have no case above.
        default:
            return fmt::format(
                "{}. That was the last item: run the task's checks with `run_check`, the reviews "
                "last, and end your turn once they've all passed.",
                first);
    }
}

std::string ask_user(const engine::Engine& engine, const models::Job& job, AskUser args,
                     models::Timestamp now) {
    // Leaving the options out and giving an empty list both reach the engine as an empty list.
    std::vector<models::DecisionOption> options;
    if (args.options)
        for (const auto& option : *args.options) options.push_back(models::option_from(option));
    auto asked = engine.ask_question(job, args.question, std::move(options), args.pick, now);
    if (!asked) return fmt::format("Not sent: {}", asked.error().text());
    return "Your question has been sent to the user. End your turn now; you'll be started again with their "
           "answer.";
}

void add_ask_user(protocol::ToolServer& server, EngineRef engine, models::Job job) {
    // The handler holds its own copy of the job and a share of the engine, so both last as long as
    // the server keeps the handler.
    text_tool<AskUser>(server, "ask_user", std::string(ASK_USER_DESCRIPTION),
                       "Not sent: sending the question stopped unexpectedly", [engine, job](AskUser args) {
                           return ask_user(*engine, job, std::move(args), utc_now());
                       });
}

void add_complete_item(protocol::ToolServer& server, ItemRole role, EngineRef engine, models::Job job,
                       RunState state) {
    text_tool<CompleteItem>(
        server, "complete_item", std::string(complete_item_description(role)),
        "Not done: finishing the item stopped unexpectedly", [engine, job, state](CompleteItem args) {
            // `args.item` is passed as a view while `args.reply` is moved out; they are separate
            // members and `args` lives until the call returns, so the view holds.
            return finish_item(*engine, job, args.item, models::ItemDone{.reply = std::move(args.reply)},
                               state, utc_now());
        });
}

void add_skip_item(protocol::ToolServer& server, ItemRole role, EngineRef engine, models::Job job,
                   RunState state) {
    text_tool<SkipItem>(
        server, "skip_item", std::string(skip_item_description(role)),
        "Not done: skipping the item stopped unexpectedly", [engine, job, state](SkipItem args) {
            // This outcome type is what makes `finish_item` word the reply as a skip.
            return finish_item(*engine, job, args.item, models::ItemSkipped{.reason = std::move(args.reason)},
                               state, utc_now());
        });
}

}  // namespace tolvane::agent::tools
