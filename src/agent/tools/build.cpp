/*
 * Gives an agent that is building a task its tools, and writes the replies it reads after using
 * them. `implement_server` registers the tools; their handlers hold the engine and the job, and
 * most pass the call to a plain function here that asks the engine to act and turns success or
 * failure into a sentence. `apply_setting_changes` does the most: it can apply planned changes and
 * then put one question to the user in the same call, so a later failure has to report what was
 * already done. Tools whose schemas need touching up go through `adjusted_tool`, which changes
 * what is published but not how arguments are read.
 */
#include "agent/tools/build.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "agent/allowed_programs.hpp"
#include "engine.hpp"
#include "models/job.hpp"
#include "models/question.hpp"
#include "models/setting_change.hpp"

namespace tolvane::agent::tools {

using protocol::Json;

// The agent learns the rules from this text, and `apply_setting_changes` enforces them: `changes`
// without `needs_approval` is refused, and so is `changes` together with `skip`. Keep the two in
// step.
const std::string_view APPLY_SETTING_CHANGES_DESCRIPTION =
    "Apply the plan's setup, servers and checks to this task by their numbers once the code each runs is in "
    "place (Tolvane applied its other changes when the build started), or ask the user to drop ones it won't "
    "need in `skip`, saying why. Changes the plan didn't have are written out in `changes` with "
    "`needs_approval: true` and a `reason`. Either way the user is asked, and you end your turn. The project "
    "gets what's applied when the task merges.";

const std::string_view BUILD_RUN_CHECK_DESCRIPTION =
    "Commit the worktree's changes, rebase them onto the main branch and run one of the task's checks, by "
    "its "
    "name, as its merge will: it says whether it passed, what failed and why, or the conflicts to resolve, "
    "and "
    "which checks still have to pass. Once every item is done, run each check that hasn't passed on the work "
    "as it stands, and again after fixing what failed; run the reviews last, only once every other check has "
    "passed, as they take longest and judge the finished work. Your turn ends with the work done only once "
    "every check has passed on it as it stands. Run it rather than the checks' commands in full yourself: it "
    "takes the project's turn, so several tasks' test suites don't run at once. It can take several minutes; "
    "if it's cut short, call it again, and it waits for the run under way.";

const std::string_view PRESENT_TEXT_DESCRIPTION =
    "Show the user text for work with nothing to look at in a browser: requests and responses, or a command "
    "and its output, as they came, with a caption saying what it shows. When it shows one of the things the "
    "plan promised to show, give that one's number as `demonstration`. The user sees it when reviewing the "
    "work.";

const std::string_view CANNOT_SHOW_DESCRIPTION =
    "Say that one of the things the plan promised to show can't be shown as promised, why, and what you "
    "showed instead (present that first). The user decides whether it's enough.";

const std::string_view SUMMARIZE_BUILD_DESCRIPTION =
    "Before you end your turn, sum up what you built for the user's review: what changed, in two sentences "
    "at "
    "most as they'd notice it, and, apart, what they should check before merging, if anything. It opens "
    "their "
    "review.";

const std::string_view RESET_SERVICES_DESCRIPTION =
    "Clear away this worktree's services and what they hold, such as its database, when that no longer "
    "matches the work (a migration it applied is gone or changed, say after a rebase), saying why; the next "
    "run starts them afresh and runs the setup again. Then end your turn. Use it rather than asking the user "
    "to wipe them.";

const std::string_view REQUEST_REPLAN_DESCRIPTION =
    "Send the task back to planning when the approved plan turns out not to work, saying why. Then end your "
    "turn.";

namespace {

// This and the two texts below are steps of a reply, so they leave off the last full stop:
// `steps_reply` and `done_first` add it.
constexpr std::string_view SETUP_STARTED =
    "The setup and services are set up and started, and your sandbox reaches them, as a run begins: end your "
    "turn now, and Tolvane starts you again at once, in this conversation, with them in place. Don't ask the "
    "user about them: a service that would run files that differ from the main branch waits for the user to "
    "allow those files, Tolvane asks them, and you're told so when you start";
constexpr std::string_view DROP_ASKED =
    "The user set these changes to apply, so you've asked them to agree to dropping them. End your turn now; "
    "you'll be started again with their answer, and if they keep a change, apply it";
constexpr std::string_view APPROVAL_ASKED =
    "Your setting changes have been sent to the user to approve. End your turn now; you'll be started again "
    "with their answer, and the ones they approve applied";

// Whether applying the change starts something the agent's next run needs in place: a setup command,
// or a service.
bool starts_with_the_run(const models::SettingChange& change) {
    // The optional is empty when the change removes the setup, and then nothing starts.
    if (const auto* setup = std::get_if<models::SettingChange::Setup>(&change.value))
        return setup->setup.has_value();
    // Both halves are needed: a removed server has no definition to look into, and a server that
    // isn't a service isn't something the next run waits for.
    if (const auto* server = std::get_if<models::SettingChange::Server>(&change.value))
        return server->server && server->server->service;
    return false;
}

// Joins steps with ". " and closes with a stop, so {"A", "B"} gives "A. B.". An empty list would
// give a lone ".", but callers get here only after adding a step.
std::string steps_reply(const std::vector<std::string>& steps) {
    return fmt::format("{}.", fmt::join(steps, ". "));
}

// Unsigned integers are published with their format, as agents' schema readers expect of them.
void mark_unsigned(Json& schema) {
    // Lists have to be walked too, as schemas can sit inside them, for example the alternatives of
    // an `anyOf`.
    if (schema.is_array()) {
        for (auto& item : schema) mark_unsigned(item);
        return;
    }
    if (!schema.is_object()) return;
    auto type = schema.find("type");
    auto minimum = schema.find("minimum");
    // A minimum of exactly 0 is what tells an unsigned integer from a signed one here, so a number
    // with a minimum of 1, or with none, is left unmarked.
    if (type != schema.end() && minimum != schema.end() && *minimum == 0) {
        // `type` is either the plain word or a list such as ["integer", "null"] for a number that
        // may be null; both count.
        bool integer = *type == "integer" ||
                       (type->is_array() && std::ranges::find(*type, Json("integer")) != type->end());
        if (integer && !schema.contains("format")) {
            // "format" goes right after "type".
            Json marked = Json::object();
            // The object is built anew because a key assigned to the old one would land at the end
            // if the object keeps insertion order. {"type": "integer", "minimum": 0} becomes
            // {"type": "integer", "format": "uint", "minimum": 0}.
            for (auto& [key, value] : schema.items()) {
                marked[key] = value;
                if (key == "type") marked["format"] = "uint";
            }
            // This replaces the object that `type` and `minimum` point into, so neither iterator
            // may be used after it.
            schema = std::move(marked);
        }
    }
    // Goes down into every value, whether or not this level was marked; strings, numbers and
    // booleans come straight back from the object test above.
    for (auto& [key, value] : schema.items()) mark_unsigned(value);
}

// A text tool whose published schema `adjust` changes; its arguments are read as `Args` all the same.
template <protocol::Record Args>
void adjusted_tool(protocol::ToolServer& server, std::string name, std::string_view description,
                   std::string fallback, std::function<std::string(Args)> handler,
                   const std::function<void(Json&)>& adjust) {
    // The tool is first registered on a throwaway server, so `text_tool` builds its schema and
    // handler in the usual way. The copy taken from there is adjusted and only then added to the
    // real server, which therefore never holds the unadjusted schema.
    protocol::ToolServer staging{std::string(SERVER_NAME), ""};
    text_tool<Args>(staging, std::move(name), std::string(description), std::move(fallback),
                    std::move(handler));
    protocol::Tool tool = staging.tools().front();
    adjust(tool.input_schema);
    server.add(std::move(tool));
}

}  // namespace

// Puts what has already been done in front of a failure, so {"Applied X"} gives "Applied X. " and
// the reply goes on with "Not asked: ...". With nothing done it's empty, and the reply starts with
// the failure.
std::string done_first(const std::vector<std::string>& done) {
    std::string out;
    for (const auto& text : done) {
        out += text;
        out += ". ";
    }
    return out;
}

// Loads the project and the task afresh on each call, because the cautions depend on the project's
// settings and on what this task may run. Failing to load either is returned as the error text,
// just like a refused record.
std::expected<std::vector<models::RequestedSetting>, std::string> requested_settings(
    const engine::Engine& engine, const models::Job& job,
    const std::vector<setting_input::SettingInput>& changes) {
    auto project = engine.stored_project(job.project_id);
    if (!project) return std::unexpected(project.error().text());
    auto task = engine.load_task(job.project_id, job.task_id);
    if (!task) return std::unexpected(task.error().text());
    return setting_input::requested_settings(changes, *project, setting_input::may_run(*project, *task));
}

// Refusals that depend only on the arguments come first, before the engine is called, so they
// leave everything as it was. After that the planned changes are applied at once, and what needs
// the user's answer is asked last. There is no rollback: if asking fails, what was applied stays
// applied.
std::string apply_setting_changes(const engine::Engine& engine, const models::Job& job,
                                  ApplySettingChanges args, models::Timestamp now) {
    if (args.apply.empty() && args.skip.empty() && args.changes.empty())
        return "Nothing done: give the plan's changes to `apply` or `skip`, or `changes` the plan didn't "
               "have";
    if (!args.changes.empty() && !args.needs_approval)
        return "Not applied: only the plan's setting changes apply by their numbers; changes written out "
               "differ "
               "from the approved plan. To ask the user for them, call again with `needs_approval: true` and "
               "a "
               "`reason`.";
    // One call asks the user at most one question. The branches below rely on this: once `skip`
    // has been handled, `changes` is known to be empty.
    if (!args.changes.empty() && !args.skip.empty())
        return "Nothing done: ask the user one thing at a time; ask to drop the plan's changes in `skip`, or "
               "for "
               "new ones in `changes`, then the other once they've answered";

    std::vector<std::string> steps;
    if (!args.apply.empty()) {
        // The numbers are handed over as given, and the engine decides whether they're acceptable;
        // on failure the function ends here, before `skip` or `changes` is looked at.
        auto applied = engine.apply_planned_settings(job, args.apply, now);
        if (!applied) return fmt::format("Not applied: {}", applied.error().text());
        steps.push_back(
            fmt::format("Applied setting changes {} to this task; its setup, checks and servers use "
                        "them from now on, and new hosts and programs reach your sandbox from your "
                        "next run",
                        fmt::join(args.apply, ", ")));
        // The task is read only to learn whether to add the notice about starting again. If it
        // can't be loaded or has no plan, the notice is left out and the call still succeeds,
        // since the changes are already applied.
        auto task = engine.load_task(job.project_id, job.task_id);
        if (task && task->plan) {
            const auto& planned = task->plan->setting_changes;
            for (std::uint64_t number : args.apply) {
                // Plan numbers count from 1. With three planned changes, 3 reads index 2, while 0
                // and 4 are passed over; without the lower bound, 0 - 1 would wrap round to a huge
                // index.
                if (number < 1 || number > planned.size()) continue;
                if (starts_with_the_run(planned[number - 1].change)) {
                    steps.emplace_back(SETUP_STARTED);
                    // One notice covers every setup or service in the call, so the search stops at
                    // the first.
                    break;
                }
            }
        }
    }

    if (!args.skip.empty()) {
        std::vector<std::pair<std::string, std::uint64_t>> drops;
        // Each pair holds the reason first and the number second. The reasons can be moved out
        // because `args` is this function's own copy and `skip` isn't read again.
        for (auto& entry : args.skip) drops.emplace_back(std::move(entry.reason), entry.number);
        auto asked = engine.ask_to_drop_settings(job, drops, now);
        if (!asked) return fmt::format("{}Not asked: {}", done_first(steps), asked.error().text());
        steps.emplace_back(DROP_ASKED);
    }
    if (args.changes.empty()) return steps_reply(steps);

    // One refused record stops the whole request, so the user is never asked about only some of
    // the changes. The refusal names the record by its place, as in "change 2: ...".
    auto settings = requested_settings(engine, job, args.changes);
    if (!settings) return fmt::format("{}Not asked: {}", done_first(steps), settings.error());
    // A missing `reason` isn't refused here; it goes to the engine as an empty string.
    auto asked = engine.ask_for_settings(job, args.reason.value_or(""), std::move(*settings), now);
    if (!asked) return fmt::format("{}Not asked: {}", done_first(steps), asked.error().text());
    steps.emplace_back(APPROVAL_ASKED);
    return steps_reply(steps);
}

// A failure becomes the text of the reply instead of an error of the tool, so the agent can read
// why and try something else. The four functions below do the same.
std::string present_text(const engine::Engine& engine, const models::Job& job, PresentText args,
                         models::Timestamp now) {
    auto presented = engine.present_text(job, args.text, args.caption, args.demonstration, now);
    if (!presented) return fmt::format("Not presented: {}", presented.error().text());
    return "Presented.";
}

std::string cannot_show(const engine::Engine& engine, const models::Job& job, CannotShow args,
                        models::Timestamp now) {
    auto noted = engine.cannot_show(job, args.demonstration, args.why, now);
    if (!noted) return fmt::format("Not recorded: {}", noted.error().text());
    return "Recorded; the user decides whether what you showed is enough.";
}

std::string summarize_build(const engine::Engine& engine, const models::Job& job, SummarizeBuild args,
                            models::Timestamp now) {
    auto saved = engine.summarize_build(job, args.summary, args.caveats, now);
    if (!saved) return fmt::format("Not saved: {}", saved.error().text());
    return "Saved.";
}

// Acts on the task's services, so it passes the project and task ids rather than the job. The
// reply has the agent end its turn, because the services come back only with its next run.
std::string reset_services(const engine::Engine& engine, const models::Job& job, models::Timestamp now) {
    auto reset = engine.reset_services(job.project_id, job.task_id, now);
    if (!reset) return fmt::format("Not reset: {}", reset.error().text());
    return "The worktree's services and their data are cleared away. End your turn now: Tolvane starts you "
           "again "
           "at once, with the services started afresh and the setup run again on them. Services that would "
           "run "
           "files that differ from the main branch wait for the user to allow those files first";
}

std::string request_replan(const engine::Engine& engine, const models::Job& job, std::string_view reason,
                           const SharedFlag& replanned, models::Timestamp now) {
    auto sent = engine.request_replan(job, reason, now);
    if (!sent) return fmt::format("Not sent back: {}", sent.error().text());
    // The flag is raised only once the engine has accepted the request, so a failed one leaves the
    // run to carry on. It may be null when nobody needs to know. The relaxed store passes on the
    // flag alone: a thread that sees it set can't infer that other writes are visible too.
    if (replanned) replanned->store(true, std::memory_order_relaxed);
    return "The task has gone back to planning with your reason. End your turn now.";
}

void add_run_check(protocol::ToolServer& server, std::string_view description, RunCheck run_check) {
    // Held through a shared pointer so that copies of the handler use the same callable, and one
    // that can't be copied cheaply isn't duplicated.
    auto shared = std::make_shared<const RunCheck>(std::move(run_check));
    server.tool<RunCheckInput>(
        "run_check", std::string(description),
        [shared](RunCheckInput args) -> boost::asio::awaitable<protocol::ToolResult> {
            // An empty `RunCheck` is allowed: the tool is still offered, but answers that the run
            // can't go on. Calling an empty one would fail without this test.
            if (!*shared)
                co_return text_reply(
                    "This run can't go on: its checks can't be run here. End your turn now.");
            // The call can be suspended here for as long as the check runs. The lambda's captures
            // live in the handler and not in the coroutine's frame, so the handler must outlive
            // the call.
            std::string reply = co_await (*shared)(std::move(args.check));
            co_return text_reply(reply);
        });
}

// The handler keeps its own copies of `engine` and `job`, so it can run long after this function
// returns. The time is read when the tool is called, not when it's added.
void add_reset_services(protocol::ToolServer& server, EngineRef engine, models::Job job) {
    text_tool<ResetServices>(
        server, "reset_services", std::string(RESET_SERVICES_DESCRIPTION),
        "Not reset: resetting the services stopped unexpectedly",
        [engine, job](ResetServices) { return reset_services(*engine, job, utc_now()); });
}

// Builds the server for one job, whose tools all act on that job. `replanned` belongs to the
// caller and is raised by `request_replan`; it's separate from the flag inside `state`, which the
// tools for completing and skipping items are given.
std::shared_ptr<protocol::ToolServer> implement_server(EngineRef engine, models::Job job,
                                                       SharedFlag replanned, Progress progress,
                                                       ShownUntil shown_until, RunCheck run_check) {
    // The items' own flag: a build's run doesn't end on it.
    RunState state = RunState::make(std::make_shared<std::atomic<bool>>(false), std::move(progress),
                                    std::move(shown_until));
    auto server = session_server();
    server->set_null_without_arguments(true);

    adjusted_tool<ApplySettingChanges>(
        *server, "apply_setting_changes", APPLY_SETTING_CHANGES_DESCRIPTION,
        "Not applied: applying the setting changes stopped unexpectedly",
        [engine, job](ApplySettingChanges args) {
            return apply_setting_changes(*engine, job, std::move(args), utc_now());
        },
        [](Json& schema) {
            // Left out, these lists are empty; their schemas name no default all the same.
            schema["properties"]["skip"].erase("default");
            // The names here and in the line above must match fields of `ApplySettingChanges`,
            // because `[]` adds a key it doesn't find. Only the published default goes; how the
            // arguments are read is untouched.
            schema["properties"]["changes"].erase("default");
            mark_unsigned(schema);
        });
    add_complete_item(*server, ItemRole::Build, engine, job, state);
    // `run_check` is moved away here, so nothing further down may use it.
    add_run_check(*server, BUILD_RUN_CHECK_DESCRIPTION, std::move(run_check));
    add_skip_item(*server, ItemRole::Build, engine, job, state);
    adjusted_tool<PresentText>(
        *server, "present_text", PRESENT_TEXT_DESCRIPTION, "Not presented: presenting stopped unexpectedly",
        [engine, job](PresentText args) { return present_text(*engine, job, std::move(args), utc_now()); },
        mark_unsigned);
    adjusted_tool<CannotShow>(
        *server, "cannot_show", CANNOT_SHOW_DESCRIPTION, "Not recorded: recording stopped unexpectedly",
        [engine, job](CannotShow args) { return cannot_show(*engine, job, std::move(args), utc_now()); },
        mark_unsigned);
    text_tool<SummarizeBuild>(*server, "summarize_build", std::string(SUMMARIZE_BUILD_DESCRIPTION),
                              "Not saved: saving the summary stopped unexpectedly",
                              [engine, job](SummarizeBuild args) {
                                  return summarize_build(*engine, job, std::move(args), utc_now());
                              });
    add_reset_services(*server, engine, job);
    // Hands over the caller's `replanned` flag, the only tool here that does, so whoever started
    // the run can tell that the task went back to planning.
    text_tool<RequestReplan>(*server, "request_replan", std::string(REQUEST_REPLAN_DESCRIPTION),
                             "Not sent back: sending the task back stopped unexpectedly",
                             [engine, job, replanned](RequestReplan args) {
                                 return request_replan(*engine, job, args.reason, replanned, utc_now());
                             });
    add_ask_user(*server, engine, job);
    return server;
}

}  // namespace tolvane::agent::tools
