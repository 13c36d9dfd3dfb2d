/*
 * Turns the triage agent's tool calls into engine calls and answers each with a sentence the agent
 * can act on, failures included. A suggestion handler first forms a change, resolving task names
 * and priority text where it has them, or ends up with the sentence saying why it couldn't; both
 * outcomes go through one function that records the change or reports the failure. Size estimates
 * and withdrawals call the engine directly instead. The server built at the end wraps the handlers
 * as tools and gives the suggestion handlers a fresh time on each call, by which the recording
 * step finds what it just recorded.
 */
#include "agent/tools/triage.hpp"

#include <fmt/format.h>

#include "engine.hpp"
#include "models/job.hpp"
#include "models/size.hpp"
#include "models/suggestion.hpp"
#include "models/task.hpp"
#include "models/text.hpp"

namespace tolvane::agent::tools {

// These constants have external linkage only because the header declares them extern first. A
// const at namespace scope is otherwise private to its file, and other users of the header would
// fail to link.
const std::string_view SUGGEST_TASK_DESCRIPTION =
    "Suggest a new task for the user to accept or dismiss: part of this task split out, or related work you "
    "found. Call it once for each task.";
const std::string_view SUGGEST_UPDATE_DESCRIPTION =
    "Suggest changes to the task you're triaging, for the user to accept or dismiss: a clearer title or "
    "description, a different priority, or different dependencies. Leave out what shouldn't change.";
const std::string_view SUGGEST_COVERED_DESCRIPTION =
    "Suggest closing the task you're triaging because a finished task already does what it asks, for the "
    "user to accept or dismiss. If only part is done, suggest narrowing the task to what's left with "
    "`suggest_update` instead.";
const std::string_view SUGGEST_DESIGNS_DESCRIPTION =
    "Suggest that the task's plan draw the screens it adds or changes as designs, for the user to see before "
    "it's built: for a new screen, dialog or panel, or a change to one's layout or controls. Not for copy "
    "changes, small fixes or work with nothing to look at.";
const std::string_view ESTIMATE_SIZE_DESCRIPTION =
    "Say roughly how big the task is, by the plan steps it would take: small (one), medium (two to four), "
    "large (five to ten) or too big (more than ten).";
const std::string_view SUGGEST_DEPENDENT_DESCRIPTION =
    "Suggest that another task in the project should depend on the task you're triaging, waiting for it to "
    "be done first, for the user to accept or dismiss. Call it once for each task.";
const std::string_view WITHDRAW_SUGGESTION_DESCRIPTION =
    "Take back a suggestion still waiting for the user, by its number, when their feedback changes or rules "
    "it out; suggest it again as revised if it still stands.";

namespace {

std::string not_recorded(std::string_view why) {
    return fmt::format("Not recorded: {}", why);
}

// What a name refers to once trimmed and stripped of every leading "task-".
std::string_view bare_name(std::string_view name) {
    // Trimming comes first because a leading space would hide the prefix: " task-task-1a2b3c4d"
    // becomes "1a2b3c4d". The result is a view into the caller's text, valid only as long as that
    // text is.
    std::string_view rest = models::trim(name);
    constexpr std::string_view prefix = "task-";
    while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    return rest;
}

// The one task `name` refers to.
std::expected<models::TaskId, std::string> resolve_one(const engine::Engine& engine, const models::Job& job,
                                                       const std::string& name) {
    auto found = resolve_tasks(engine, job, {name});
    if (!found) return std::unexpected(std::move(found.error()));
    // A success holds one id for each name, so the one-name list passed above guarantees a front
    // element.
    return found->front();
}

}  // namespace

std::expected<std::vector<models::TaskId>, std::string> resolve_tasks(const engine::Engine& engine,
                                                                      const models::Job& job,
                                                                      const std::vector<std::string>& names) {
    auto tasks = engine.list_tasks(job.project_id);
    if (!tasks) return std::unexpected(tasks.error().text());
    std::vector<models::TaskId> out;
    out.reserve(names.size());
    for (const auto& name : names) {
        std::string_view rest = bare_name(name);
        // Points into the task list fetched above, which outlives the loop. It stays null both for
        // a name that is too short and for one that matches nothing, so "task-1a2b", with 4
        // characters left, gets the same answer as an unknown id.
        const models::Task* match = nullptr;
        // Fewer than 8 characters would name too many tasks to be taken for one.
        if (rest.size() >= 8)
            for (const auto& task : *tasks)
                if (task.id.stored().starts_with(rest)) {
                    // Two tasks sharing the prefix aren't an error: the earlier one in the list
                    // wins.
                    match = &task;
                    break;
                }
        // One bad name fails the whole call, so callers never see a partial list. The message
        // shows the name in its bare form.
        if (!match) return std::unexpected(fmt::format("there's no task {} in this project", rest));
        // Two names for the same task give its id twice, which keeps the result in step with the
        // names.
        out.push_back(match->id);
    }
    return out;
}

std::expected<std::optional<models::Priority>, std::string> parse_priority(
    const std::optional<std::string>& text) {
    // No text is a success holding an empty optional, so each caller decides what a missing
    // priority means. Blank text isn't treated as missing; it goes to the parser like any other.
    if (!text) return std::optional<models::Priority>{};
    auto priority = models::priority_from_str(*text);
    if (!priority) return std::unexpected(priority.error().text());
    return std::optional<models::Priority>(*priority);
}

std::string suggested(const engine::Engine& engine, const models::Job& job, ChangeOrWhyNot change,
                      std::string_view reason, models::Timestamp now) {
    // Once this check has passed, the variant holds the change, so the std::get below can't throw.
    if (auto* why = std::get_if<std::string>(&change)) return not_recorded(*why);
    auto saved = engine.suggest(job, std::move(std::get<models::SuggestedChange>(change)), reason, now);
    if (!saved) return not_recorded(saved.error().text());
    // This call's suggestions are the last ones with its time and reason; the time keeps its full
    // precision, so an earlier call with the same reason is never taken for part of this one.
    return models::recorded_reply(models::recorded_numbers(saved->suggestions, now, reason));
}

std::string suggest_task(const engine::Engine& engine, const models::Job& job, SuggestTask args,
                         models::Timestamp now) {
    // A lambda called on the spot lets each failed step return early with its sentence, while both
    // outcomes still reach the single call to suggested. The return type is spelled out because
    // the branches return different types, a string or a change. Priority is parsed first, so a
    // bad one is reported without listing the project's tasks.
    auto change = [&]() -> ChangeOrWhyNot {
        auto priority = parse_priority(args.priority);
        if (!priority) return std::move(priority.error());
        auto dependencies = resolve_tasks(engine, job, args.depends_on);
        if (!dependencies) return std::move(dependencies.error());
        // Names in depends_on have become task ids by now, while after_suggestions passes through
        // as plain suggestion numbers. A new task needs some priority, so a missing one becomes
        // Medium.
        return models::SuggestedChange{models::SuggestNewTask{
            .title = std::move(args.title),
            .description = std::move(args.description),
            .priority = priority->value_or(models::Priority::Medium),
            .dependencies = std::move(*dependencies),
            .blocks_this = args.this_task_depends_on_it,
            .after = std::move(args.after_suggestions),
        }};
    }();
    // The lambda moves several fields out of args but leaves reason alone, because it is still
    // read here.
    return suggested(engine, job, std::move(change), args.reason, now);
}

std::string suggest_update(const engine::Engine& engine, const models::Job& job, SuggestUpdate args,
                           models::Timestamp now) {
    auto change = [&]() -> ChangeOrWhyNot {
        auto priority = parse_priority(args.priority);
        if (!priority) return std::move(priority.error());
        // Left out and empty mean different things. With no depends_on this stays unset and the
        // dependencies aren't part of the change; an empty list gives a set but empty value, which
        // proposes replacing them with none.
        std::optional<std::vector<models::TaskId>> dependencies;
        if (args.depends_on) {
            auto resolved = resolve_tasks(engine, job, *args.depends_on);
            if (!resolved) return std::move(resolved.error());
            dependencies = std::move(*resolved);
        }
        // Priority stays optional here, unlike in suggest_task. Falling back to Medium would
        // propose a priority change the agent never asked for.
        return models::SuggestedChange{models::SuggestUpdate{
            .title = std::move(args.title),
            .description = std::move(args.description),
            .priority = *priority,
            .dependencies = std::move(dependencies),
        }};
    }();
    return suggested(engine, job, std::move(change), args.reason, now);
}

std::string suggest_covered(const engine::Engine& engine, const models::Job& job, SuggestCovered args,
                            models::Timestamp now) {
    auto task = resolve_one(engine, job, args.task);
    // Both branches are wrapped in the variant because the conditional operator needs one common
    // type, and a change and a string have none.
    ChangeOrWhyNot change = task ? ChangeOrWhyNot(models::SuggestedChange{models::SuggestCovered{*task}})
                                 : ChangeOrWhyNot(std::move(task.error()));
    return suggested(engine, job, std::move(change), args.reason, now);
}

std::string suggest_dependent(const engine::Engine& engine, const models::Job& job, SuggestDependent args,
                              models::Timestamp now) {
    // The named task is the one that would wait, and the job's own task is what it waits for: the
    // reverse of depends_on in suggest_update.
    auto task = resolve_one(engine, job, args.task);
    ChangeOrWhyNot change = task ? ChangeOrWhyNot(models::SuggestedChange{models::SuggestDependent{*task}})
                                 : ChangeOrWhyNot(std::move(task.error()));
    return suggested(engine, job, std::move(change), args.reason, now);
}

std::string estimate_size(const engine::Engine& engine, const models::Job& job, EstimateSize args) {
    auto size = models::size_from_str(args.size);
    if (!size) return fmt::format("Not saved: {}", size.error().text());
    // The size is saved straight away rather than offered to the user, so there is no reason to
    // pass and no suggestion number to report.
    auto saved = engine.estimate_size(job, *size, utc_now());
    if (!saved) return fmt::format("Not saved: {}", saved.error().text());
    // The estimate has already been saved at this point. Being too big only changes the reply, and
    // splitting the task is left to further calls by the agent.
    if (*size == models::Size::TooBig)
        return "Saved. A task this big should be split: suggest the parts with `suggest_task`.";
    return "Saved.";
}

std::string withdraw_suggestion(const engine::Engine& engine, const models::Job& job, std::uint64_t number,
                                models::Timestamp now) {
    // The number goes to the engine as given, and whatever the engine objects to comes back as the
    // text of its error.
    auto withdrawn = engine.withdraw_suggestion(job, number, now);
    if (!withdrawn) return fmt::format("Not withdrawn: {}", withdrawn.error().text());
    return fmt::format("Suggestion {} is withdrawn.", number);
}

std::shared_ptr<protocol::ToolServer> triage_server(EngineRef engine, models::Job job, SharedFlag done,
                                                    Progress progress, ShownUntil shown_until) {
    // The three arguments are moved from here, so anything below that needs them must go through
    // state.
    RunState state = RunState::make(std::move(done), std::move(progress), std::move(shown_until));
    auto server = session_server();
    // Opens with the same words as not_recorded, so the agent reads a handler that stopped and a
    // change that was refused in the same way.
    constexpr std::string_view recording_stopped =
        "Not recorded: recording the suggestion stopped unexpectedly";
    // The handlers run after this function has returned, so they capture engine and job by value;
    // capturing these parameters by reference would leave them dangling. The clock is read inside
    // the handler, giving each call its own time instead of the time the server was built.
    text_tool<SuggestTask>(
        *server, "suggest_task", std::string(SUGGEST_TASK_DESCRIPTION), std::string(recording_stopped),
        [engine, job](SuggestTask args) { return suggest_task(*engine, job, std::move(args), utc_now()); });
    text_tool<SuggestUpdate>(*server, "suggest_update", std::string(SUGGEST_UPDATE_DESCRIPTION),
                             std::string(recording_stopped), [engine, job](SuggestUpdate args) {
                                 return suggest_update(*engine, job, std::move(args), utc_now());
                             });
    text_tool<SuggestCovered>(*server, "suggest_covered", std::string(SUGGEST_COVERED_DESCRIPTION),
                              std::string(recording_stopped), [engine, job](SuggestCovered args) {
                                  return suggest_covered(*engine, job, std::move(args), utc_now());
                              });
    text_tool<SuggestDesigns>(*server, "suggest_designs", std::string(SUGGEST_DESIGNS_DESCRIPTION),
                              std::string(recording_stopped), [engine, job](SuggestDesigns args) {
                                  // There are no arguments to resolve, so the change can't fail to
                                  // form and goes straight to suggested.
                                  return suggested(*engine, job,
                                                   models::SuggestedChange{models::SuggestNeedsDesigns{}},
                                                   args.reason, utc_now());
                              });
    // No time is passed, as estimate_size reads the clock itself.
    text_tool<EstimateSize>(
        *server, "estimate_size", std::string(ESTIMATE_SIZE_DESCRIPTION),
        "Not saved: saving the size stopped unexpectedly",
        [engine, job](EstimateSize args) { return estimate_size(*engine, job, std::move(args)); });
    text_tool<SuggestDependent>(*server, "suggest_dependent", std::string(SUGGEST_DEPENDENT_DESCRIPTION),
                                std::string(recording_stopped), [engine, job](SuggestDependent args) {
                                    return suggest_dependent(*engine, job, std::move(args), utc_now());
                                });
    text_tool<WithdrawSuggestion>(*server, "withdraw_suggestion",
                                  std::string(WITHDRAW_SUGGESTION_DESCRIPTION),
                                  "Not withdrawn: withdrawing the suggestion stopped unexpectedly",
                                  [engine, job](WithdrawSuggestion args) {
                                      return withdraw_suggestion(*engine, job, args.number, utc_now());
                                  });
    // Completing and skipping are given the same state, so both work with the one done flag and
    // progress the caller handed in. Asking the user takes none of it.
    add_complete_item(*server, ItemRole::Triage, engine, job, state);
    add_skip_item(*server, ItemRole::Triage, engine, job, state);
    add_ask_user(*server, engine, job);
    return server;
}

}  // namespace tolvane::agent::tools
