/*
 * Decides what follows when an agent's turn ends: another prompt, or the end of the run's turns.
 * `next_turn` asks its steps in a fixed order, and each answers with a FollowUp: a PromptTurn is
 * sent, a PassTurn leaves the decision to the next step, and EndTurns stops, with any reason left
 * in `turns.failure`. A finished plan job goes to the design critique instead, which may send the
 * planner back to work. The checker's state, the run state and the feedback mark sit behind locks
 * that are held for short blocks and released before the long work. The later functions build a
 * prompt with its pictures, keep the last prompt on disk and answer questions about a task's
 * progress.
 */
#include "agent/turns.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/evp.h>

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>

#include "agent/prompts/checks.hpp"
#include "agent/prompts/instructions.hpp"
#include "agent/prompts/review.hpp"
#include "agent/prompts/shared.hpp"
#include "agent/prompts/turns.hpp"
#include "agent/transcript.hpp"
#include "engine.hpp"
#include "models/agent_kind.hpp"
#include "models/attachment.hpp"
#include "models/check_result.hpp"
#include "models/environment.hpp"
#include "models/feedback.hpp"
#include "models/finding.hpp"
#include "models/handover.hpp"
#include "models/item.hpp"
#include "models/job.hpp"
#include "models/plan.hpp"
#include "models/plan_review.hpp"
#include "models/quoted.hpp"
#include "models/setting_change.hpp"
#include "models/task.hpp"
#include "process/process.hpp"
#include "read_whole.hpp"
#include "write_whole.hpp"

namespace tolvane::agent::runner {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using models::Json;

namespace {

// A clock set in `turns.now` takes precedence; otherwise the system clock is read and cast to
// nanoseconds, whatever its own tick is.
models::Timestamp now_of(const Turns& turns) {
    if (turns.now) return turns.now();
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Takes the run state's lock for this one line. `resolve_conflicts` already holds that lock and so
// records its prompt directly. Callers record before they move the text into `prompt_of`.
void record_prompt(Turns& turns, const std::string& text) {
    turns.run_state->lock()->record(transcript::line(now_of(turns), "prompt", text));
}

FollowUp prompt_of(std::string text) {
    return PromptTurn{Prompt{protocol::TextBlock{std::move(text)}}};
}

// The reason has to be stored here: EndTurns carries no text, and `as_next` turns it into an empty
// optional, so `turns.failure` is what tells this end from a plain one.
FollowUp fail(Turns& turns, std::string text) {
    turns.failure = std::move(text);
    return EndTurns{};
}

// PassTurn and EndTurns both become an empty optional: when the last step asked has nothing to
// say, the turns end just as if it had ended them.
std::optional<Prompt> as_next(FollowUp turn) {
    if (auto* prompt = std::get_if<PromptTurn>(&turn)) return std::move(prompt->prompt);
    return std::nullopt;
}

std::string base64(std::string_view bytes) {
    // Four characters for every three bytes begun, and one more for the NUL that EVP_EncodeBlock
    // writes at the end. Five bytes give 4 * (7 / 3) + 1 = 9: eight characters and the NUL. No
    // bytes give 1, room for the NUL alone.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    auto length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The returned length doesn't count the NUL, so this drops it from the string.
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Splits the library function's result into an optional and an error code; `error` is set on
// failure and left as it was on success. The inner call is qualified because this function has the
// same name.
std::optional<std::string> read_whole(const fs::path& path, std::error_code& error) {
    auto text = tolvane::read_whole(path);
    if (!text) {
        error = text.error();
        return std::nullopt;
    }
    return std::move(*text);
}

// Whether a setting change applied during the run makes the session's environment out of date: a set-up
// command put in place, or a service added or changed.
bool changes_environment(const models::SettingChange& change) {
    // A set-up change that holds no command gives false, so it doesn't start the session again.
    if (const auto* setup = std::get_if<models::SettingChange::Setup>(&change.value))
        return setup->setup.has_value();
    if (const auto* server = std::get_if<models::SettingChange::Server>(&change.value))
        return server->server && server->server->service;
    return false;
}

// A change made at the very moment the run started counts as made during it (>=). Older changes
// don't: the test is against this run's start, so a run started after a change doesn't react to it
// again.
bool environment_changed(const models::Task& task, models::Timestamp started) {
    for (const auto& applied : task.overlay)
        if (applied.at >= started && changes_environment(applied.change)) return true;
    return task.services_reset_at && *task.services_reset_at >= started;
}

// Resolve jobs count as builds, so their turns end through `checked` like those of a Build job.
bool is_build(models::JobKind kind) {
    return kind == models::JobKind::Build || kind == models::JobKind::Resolve;
}

}  // namespace

// Fills the prompt slots the follow-ups call with the functions of `prompt`. The lambdas capture
// nothing, so a copy of the result depends on no other object.
TurnPrompts TurnPrompts::standard() {
    TurnPrompts prompts;
    prompts.more_feedback = [](const models::Task& task, const std::vector<const models::Feedback*>& batches,
                               models::JobKind kind) {
        return prompt::more_feedback_prompt(task, batches, kind);
    };
    prompts.open_items = [](const std::vector<std::string>& ids,
                            const std::vector<std::uint64_t>& positions) {
        return prompt::open_items_prompt(ids, positions);
    };
    prompts.run_checks_reminder = [](bool stopped, const std::vector<std::string>& names) {
        return prompt::run_checks_reminder(stopped, names);
    };
    prompts.checks_to_pass = [](const std::vector<models::StandingPair>& standing) {
        return prompt::checks_to_pass(standing);
    };
    prompts.design_critique_findings = [](const checks::Review& review) {
        return prompt::design_critique_findings(review);
    };
    return prompts;
}

// ---- Follow-up operations.

FollowUp more_feedback(Turns& turns, const models::Task& task) {
    // The mark is copied and its lock released at the end of this statement; with no mark yet,
    // every unapplied batch is fresh.
    std::optional<models::Timestamp> shown = *turns.feedback_shown->lock();
    std::vector<const models::Feedback*> fresh;
    // `fresh` holds pointers into `task`, which must stay alive and unchanged until the prompt is
    // built.
    for (const auto* batch : task.unapplied_feedback())
        if (!shown || batch->given_at > *shown) fresh.push_back(batch);
    // Leaving here also guarantees that `max_element` below has an element to point at.
    if (fresh.empty()) return PassTurn{};
    // The mark moves to the newest time, not to that of the last batch in the list. With batches
    // given at 10:05 and then 10:02, a mark of 10:02 would show the first one again on the next
    // turn.
    auto latest = std::max_element(fresh.begin(), fresh.end(),
                                   [](const auto* a, const auto* b) { return a->given_at < b->given_at; });
    *turns.feedback_shown->lock() = (*latest)->given_at;

    auto text = turns.prompts.more_feedback(task, fresh, turns.job.kind);
    // The `false` and the empty list leave out the task's attachments and designs: a follow-up
    // carries only the feedback's own screenshots. The call records the prompt line itself, so
    // there is no `record_prompt` here.
    auto prompt = prompt_with_screenshots(*turns.engine, turns.job, task, std::move(text), fresh, false, {},
                                          *turns.run_state, now_of(turns));
    if (!prompt) return fail(turns, std::move(prompt.error()));
    return PromptTurn{std::move(*prompt)};
}

namespace {

// A file too large to commit still in the build's worktree: the user's sentence for why the run's work
// stopped there, naming it and the limit.
std::optional<std::string> held_back_by_size(const Turns& turns, const models::Task& task) {
    if (!turns.checker || !task.worktree) return std::nullopt;
    auto sized = turns.engine->check_commit_sizes(task.project_id, task.worktree->path);
    // Other failures of the size check give none too, so the caller falls back on its own reason.
    if (sized || sized.error().kind != engine::EngineError::Kind::FileTooLarge) return std::nullopt;
    return engine::work_held_back(sized.error());
}

}  // namespace

// Asks the agent once to deal with what is still open and ends the run the second time. Open plan
// items and open setting changes count alike; with neither, the next step decides.
FollowUp open_items(Turns& turns, const models::Task& task) {
    std::vector<std::string> ids;
    for (const auto& [id, item] : task.open_items()) ids.push_back(id.text());
    auto positions = task.open_settings();
    if (ids.empty() && positions.empty()) return PassTurn{};
    // One reminder serves the whole of `turns`: items found open later end the run even if they
    // aren't the ones the reminder named.
    if (!turns.open_items_raised) {
        turns.open_items_raised = true;
        auto text = turns.prompts.open_items(ids, positions);
        record_prompt(turns, text);
        return prompt_of(std::move(text));
    }
    // A file too large to commit is looked for first, since it explains why the work stopped
    // better than a list of open items does.
    if (auto held_back = held_back_by_size(turns, task)) return fail(turns, std::move(*held_back));
    auto listed = ids;
    for (auto position : positions) listed.push_back(fmt::format("setting change {}", position));
    return fail(turns,
                fmt::format("the agent ended its turn with items still open: {}", fmt::join(listed, ", ")));
}

// Hands a rebase's conflicts to the agent as its next turn. `turns.checker` must be set. The two
// locks are taken one after the other, never together.
FollowUp resolve_conflicts(Turns& turns, Conflicts conflicts) {
    std::expected<std::string, CheckRunError> turn;
    {
        auto state = turns.checker->checking().lock();
        // Set under the same lock as the call that makes the turn. While it is true, `checked`
        // neither commits nor rebases, and `next_turn` doesn't start the session again before the
        // rebase is through.
        state->rebase_stopped = true;
        turn = turns.checker->resolve_conflicts(*state, conflicts);
    }
    if (!turn) return fail(turns, turn.error().text());
    {
        auto state = turns.run_state->lock();
        // The conflicts turn gets the whole of both limits.
        state->restart_turn();
        state->record(transcript::line(now_of(turns), "prompt", *turn));
    }
    return prompt_of(std::move(*turn));
}

// The last step of a build turn: commits the work, and when the standing results satisfy the
// checks, rebases and finishes the run. What falls short of that gets one reminder to run the
// checks, then a failure. `turns.checker` must be set.
FollowUp checked(Turns& turns) {
    auto& checker = *turns.checker;
    std::optional<std::string> stop_reason;
    bool rebase_stopped = false;
    {
        auto state = checker.checking().lock();
        // Taken and cleared in one step under the lock, so a reason ends the turns once and isn't
        // found again.
        stop_reason = std::exchange(state->stop_reason, std::nullopt);
        rebase_stopped = state->rebase_stopped;
    }
    if (stop_reason) return fail(turns, std::move(*stop_reason));
    // With a rebase stopped on conflicts, both the commit and the finishing test are skipped, and
    // control falls through to the reminder.
    if (!rebase_stopped) {
        if (auto committed = checker.commit(); !committed) {
            // A file too large to commit: the agent deals with it and the turns go on, once; left there
            // again, the run ends telling the user which file.
            if (!committed.error().for_the_agent) return fail(turns, committed.error().text());
            // The exchange gives the old value: false at the first refusal, which sends the agent
            // the error, and true at the second, which ends the run.
            if (std::exchange(turns.size_refused, true)) {
                auto task = turns.engine->load_task(turns.job.project_id, turns.job.task_id);
                std::optional<std::string> held_back;
                if (task) held_back = held_back_by_size(turns, *task);
                return fail(turns, held_back.value_or(committed.error().text()));
            }
            auto text = fmt::format("Your changes weren't committed: {}.", committed.error().text());
            record_prompt(turns, text);
            return prompt_of(std::move(text));
        }
    }

    if (auto standing = checker.standing(); standing && !rebase_stopped) {
        auto results = models::all_standing(*standing);
        // An empty `results` counts as not satisfied, so the run can't finish on it.
        bool all_satisfied = results && std::all_of(results->begin(), results->end(), [](const auto& pair) {
                                 return models::satisfies(pair.first, pair.second);
                             });
        if (all_satisfied) {
            // Three outcomes: an error ends the run, conflicts become the agent's next turn, and
            // an empty optional means the rebase went through.
            auto rebased = checker.rebase(false);
            if (!rebased) return fail(turns, rebased.error().text());
            if (*rebased) return resolve_conflicts(turns, std::move(**rebased));
            // Asked after the rebase, because the branch may now stand on other commits than those
            // the results were for. If the answer isn't yes, the agent is reminded to run the
            // checks.
            if (auto passed = checker.passed_as_it_stands(); passed && *passed) {
                turns.finished->store(true);
                return EndTurns{};
            }
        }
    }

    bool reminded_before = false;
    {
        auto state = checker.checking().lock();
        reminded_before = state->reminded;
        state->reminded = true;
    }
    if (reminded_before)
        return fail(turns, "the agent ended its turn without running the checks on its latest changes");

    // Read afresh: the earlier value belongs to the `if` above, and the rebase may have changed
    // what stands since.
    auto standing = checker.standing();
    auto names = turns.prompts.checks_to_pass(standing ? *standing : std::vector<models::StandingPair>{});
    auto text = turns.prompts.run_checks_reminder(rebase_stopped, names);
    record_prompt(turns, text);
    return prompt_of(std::move(text));
}

// Has a finished plan's designs reviewed and gives the prompt that sends the planner back, or
// nothing when the run may end. An empty result can also be a failure or a stop, told by
// `turns.failure` and `turns.stopped`.
asio::awaitable<std::optional<Prompt>> critique_designs(Turns& turns) {
    auto wanted = turns.engine->wants_design_critique(turns.job.project_id, turns.job.task_id);
    if (!wanted) co_return std::nullopt;
    if (!*wanted) {
        // Critiques switched off since the plan was proposed, or the round's critiques done: one still
        // due is owed no more.
        (void)turns.engine->clear_design_critique(turns.job.project_id, turns.job.task_id, now_of(turns));
        co_return std::nullopt;
    }
    auto task = turns.engine->load_task(turns.job.project_id, turns.job.task_id);
    if (!task) co_return std::nullopt;
    if (!turns.critique) {
        std::string error = "the design critique couldn't be done: no reviewer is set up";
        turns.run_state->lock()->record(transcript::line(now_of(turns), "error", error));
        turns.failure = std::move(error);
        co_return std::nullopt;
    }

    // The critique is a whole reviewer session: it runs on a thread of its own, never joined, and
    // hands its result over a one-shot channel that the runtime looks at without blocking.
    using Result = std::expected<checks::Review, checks::ReviewError>;
    std::promise<Result> sender;
    auto receiver = sender.get_future();
    std::optional<std::string> error;
    try {
        // The thread owns the promise and its own copies of the critique function and the task. It
        // is detached and can outlive this run, so it must not refer to `turns` or to any local
        // here.
        std::thread([sender = std::move(sender), critique = turns.critique, copy = *task]() mutable {
            try {
                sender.set_value(critique(copy));
            } catch (...) {
                // The promise is dropped unfulfilled: the run reads that as a critique that stopped.
            }
        }).detach();
    } catch (const std::system_error& e) {
        error = fmt::format("the design critique couldn't be done: {}", e.what());
    }

    std::optional<checks::Review> review;
    if (!error) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // Looks every 20 ms and gives the executor back in between; a plain `get` would block its
        // thread for the whole review. The timer's error is redirected, so it isn't thrown from
        // the wait.
        while (receiver.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            timer.expires_after(std::chrono::milliseconds(20));
            boost::system::error_code ignored;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        // A promise destroyed without a value makes `get` throw a future_error, which is how an
        // exception inside the critique arrives here.
        try {
            auto result = receiver.get();
            if (result)
                review = std::move(*result);
            else
                error = fmt::format("the design critique couldn't be done: {}", result.error().text());
        } catch (const std::future_error&) {
            error = "the design critique stopped unexpectedly";
        }
    }
    // Approved while the critique ran: the approval dropped it, whatever it found.
    if (auto current = turns.engine->load_task(turns.job.project_id, turns.job.task_id);
        current &&
        (current->stage != models::TaskStage::Planning || !current->plan || current->plan->approved_at)) {
        turns.run_state->lock()->record(transcript::line(
            now_of(turns), "error", "the design critique was dropped: the plan was approved"));
        co_return std::nullopt;
    }
    // Both are needed: a critique that delivered its review before the stop has no error, and its
    // review is still recorded below.
    if (error && turns.stop && turns.stop->load()) {
        // Stopped with its run (a quit, a lowered limit): not done, so the plan job stays wanted and the
        // next run goes straight to the critique. The run ends stopped, not as a planner that finished.
        turns.finished->store(false);
        turns.stopped = true;
        turns.run_state->lock()->record(
            transcript::line(now_of(turns), "error", "the design critique stopped with its run"));
        co_return std::nullopt;
    }
    if (error) {
        turns.run_state->lock()->record(transcript::line(now_of(turns), "error", *error));
        turns.failure = *error;
        co_return std::nullopt;
    }

    // The round under way is one more than the starts listed: with two starts this is round 3.
    auto round = task->round_starts(models::TaskStage::Planning).size() + 1;
    auto sent_back_before =
        std::count_if(task->plan_reviews.begin(), task->plan_reviews.end(), [&](const auto& r) {
            return r.reviewer == models::DESIGN_CRITIQUE_REVIEWER && r.round == round && r.sent_back;
        });
    bool blocks = std::any_of(review->findings.begin(), review->findings.end(),
                              [](const models::Finding& f) { return f.blocking; });
    // A round sends the planner back at most three times. With 0, 1 or 2 earlier send-backs a
    // blocking finding does so again; with 3 the review is still recorded, but as not sent back,
    // and the run ends.
    bool send_back = blocks && sent_back_before < 3;
    auto recorded = turns.engine->record_plan_review(
        turns.job.project_id, turns.job.task_id, std::string(models::DESIGN_CRITIQUE_REVIEWER),
        review->summary, review->findings, send_back, now_of(turns));
    if (!send_back || !recorded) co_return std::nullopt;
    // `next_turn` looks at this flag first. Left true, it would go straight to another critique
    // after the planner's next turn, whether or not the planner had finished again.
    turns.finished->store(false);
    auto text = turns.prompts.design_critique_findings(*review);
    record_prompt(turns, text);
    co_return as_next(prompt_of(std::move(text)));
}

// The order of the tests matters: those that end the run or start it again come before those that
// ask the agent for more. An empty result means no further turn; the flags and the failure in
// `turns` say why.
asio::awaitable<std::optional<Prompt>> next_turn(Turns& turns) {
    if (turns.finished->load()) {
        if (turns.job.kind == models::JobKind::Plan) co_return co_await critique_designs(turns);
        co_return std::nullopt;
    }
    auto task = turns.engine->load_task(turns.job.project_id, turns.job.task_id);
    if (!task) co_return std::nullopt;
    // The task has moved to another stage than this job works in, so nothing is left for this
    // session to do.
    if (task->stage != models::stage_of(turns.job.kind)) co_return std::nullopt;
    if (task->open_question()) co_return std::nullopt;
    // The user answered the agent's question while this run still went on, between the question and the
    // end of the agent's turn: the agent never saw the answer, so the run ends as it does for a question
    // still open, and the next run starts with the answer.
    if (std::any_of(task->questions.begin(), task->questions.end(), [&](const models::AgentQuestion& q) {
            return q.stage == task->stage && q.answered_at && *q.answered_at > turns.started;
        }))
        co_return std::nullopt;

    if (environment_changed(*task, turns.started)) {
        bool stopped = turns.checker && turns.checker->checking().lock()->rebase_stopped;
        if (!stopped) {
            turns.start_again = true;
            co_return std::nullopt;
        }
        // A stopped rebase must be finished before the session starts again. New conflicts give
        // the agent another turn, and this branch is reached again after it; only a rebase without
        // conflicts clears the flag and asks for the new start.
        auto rebased = turns.checker->rebase(true);
        if (!rebased) {
            turns.failure = rebased.error().text();
            co_return std::nullopt;
        }
        if (*rebased) co_return as_next(resolve_conflicts(turns, std::move(**rebased)));
        turns.checker->checking().lock()->rebase_stopped = false;
        turns.start_again = true;
        co_return std::nullopt;
    }

    // A tool told the agent that the run can't go on: the run ends with that reason, before anything
    // else (more feedback, open items) could ask the agent for more.
    if (turns.checker) {
        auto reason = std::exchange(turns.checker->checking().lock()->stop_reason, std::nullopt);
        if (reason) co_return as_next(fail(turns, std::move(*reason)));
    }

    // New feedback goes before open items, and both before the checks: each later step is asked
    // only when the one before it passed.
    auto turn = more_feedback(turns, *task);
    if (std::holds_alternative<PassTurn>(turn)) turn = open_items(turns, *task);
    if (std::holds_alternative<PassTurn>(turn) && is_build(turns.job.kind) && turns.checker)
        turn = checked(turns);
    co_return as_next(std::move(turn));
}

// ---- The first prompt's pictures.

namespace {

// Why a picture couldn't be read, without the path the store keeps it at.
std::string unread_because(const persistence::store::StoreError& error) {
    if (error.kind == persistence::store::StoreError::Kind::Io) return error.io.message();
    return error.text();
}

}  // namespace

// Reads every picture before it records or builds anything, so a picture that can't be read leaves
// no prompt line in the transcript. The pictures follow the text in the order attachments,
// feedback screenshots, designs.
std::expected<Prompt, std::string> prompt_with_screenshots(
    const engine::Engine& engine, const models::Job& job, const models::Task& task, std::string text,
    const std::vector<const models::Feedback*>& batches, bool with_pictures,
    const std::vector<fs::path>& designs, Guarded<RunState>& run_state, models::Timestamp at) {
    Prompt images;
    std::vector<std::string> files;
    if (with_pictures) {
        for (const auto& attachment : task.attachments) {
            auto mime = attachment.image_type();
            // Attachments that aren't images or are over the limit are left out without an error;
            // one of exactly the limit is sent.
            if (!mime || attachment.size > models::MAX_IMAGE_ATTACHMENT) continue;
            if (!models::is_file_name(attachment.name))
                return std::unexpected(fmt::format("{} isn't a file name", models::quote(attachment.name)));
            auto bytes = engine.load_attachment(job.project_id, job.task_id, attachment.name);
            if (!bytes)
                return std::unexpected(
                    fmt::format("can't attach {}: {}", attachment.name, unread_because(bytes.error())));
            images.push_back(protocol::ImageBlock{std::string(*mime), base64(*bytes)});
            files.push_back(attachment.name);
        }
    }
    std::vector<std::string> screenshots;
    for (const auto& shot : prompt::screenshots(task, batches)) screenshots.push_back(shot.file);
    for (const auto& name : screenshots) {
        auto bytes = engine.load_screenshot(job.project_id, job.task_id, name);
        if (!bytes)
            return std::unexpected(
                fmt::format("can't attach the feedback's screenshot: {}", unread_because(bytes.error())));
        images.push_back(protocol::ImageBlock{"image/png", base64(*bytes)});
    }
    std::vector<std::string> design_names;
    for (const auto& path : designs) {
        std::error_code error;
        auto bytes = read_whole(path, error);
        if (!bytes)
            return std::unexpected(fmt::format("can't attach {}: {}", path.string(), error.message()));
        images.push_back(protocol::ImageBlock{"image/png", base64(*bytes)});
        design_names.push_back(path.string());
    }

    // The line holds the text and the pictures' names, not their data. It copies `text`, which is
    // moved into the prompt only afterwards.
    Json line = transcript::line(at, "prompt", text);
    if (!design_names.empty()) line["designs"] = design_names;
    if (!screenshots.empty()) line["screenshots"] = screenshots;
    if (!files.empty()) line["files"] = files;
    run_state.lock()->record(line);

    Prompt prompt;
    prompt.reserve(images.size() + 1);
    prompt.push_back(protocol::TextBlock{std::move(text)});
    for (auto& image : images) prompt.push_back(std::move(image));
    return prompt;
}

// ---- Around the session.

std::optional<std::pair<std::string, std::string>> read_instructions(const fs::path& folder) {
    // One reader for the repository's instructions: the prompts' own, which takes only a regular file.
    auto found = prompt::read_instructions(folder);
    if (!found) return std::nullopt;
    return std::make_pair(std::move(found->file), std::move(found->text));
}

// One file for each task and kind text, lower-cased: "Build" gives "build.prompt.md". Saving and
// reading both take the path from here, so they can't drift apart.
fs::path last_prompt_path(const fs::path& data_dir, const models::Job& job) {
    std::string kind(models::job_kind_text(job.kind));
    // The cast to unsigned char is needed because `tolower` is undefined for negative values other
    // than EOF.
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return transcript::transcript_dir(data_dir, job.project_id, job.task_id) / (kind + ".prompt.md");
}

std::optional<std::string> read_last_prompt(const fs::path& data_dir, const models::Job& job) {
    std::error_code error;
    auto text = read_whole(last_prompt_path(data_dir, job), error);
    // A missing file, a failed read and text that isn't UTF-8 all give none; the caller can't tell
    // them apart.
    if (!text || !process::is_utf8(*text)) return std::nullopt;
    return text;
}

std::expected<void, std::string> save_last_prompt(const fs::path& data_dir, const models::Job& job,
                                                  std::string_view text, const models::Secrets& secrets) {
    auto path = last_prompt_path(data_dir, job);
    // The text passes through `secrets.redact` before it reaches the disk, so a prompt read back
    // later can differ from the one that was sent.
    auto written =
        write_whole(path, secrets.empty() ? std::string(text) : secrets.redact(text), {.make_folders = true});
    if (!written) return std::unexpected(written.error().text());
    return {};
}

// Looks for the session's file in each folder directly under `projects`, so the caller needn't
// know which folder holds it.
bool session_saved(const fs::path& claude_state, std::string_view session_id) {
    // The id comes from the agent: only a plain file name is looked for, never a path.
    if (!models::is_file_name(session_id)) return false;
    auto name = std::string(session_id) + ".jsonl";
    std::error_code error;
    // The error-code forms are used throughout, so a missing or unreadable folder means "not
    // saved" instead of an exception.
    fs::directory_iterator it(claude_state / "projects", error);
    if (error) return false;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return false;
        std::error_code ignored;
        if (fs::is_regular_file(it->path() / name, ignored)) return true;
    }
    return false;
}

// ---- Tests on the task.

bool steps_done(const models::Task& task) {
    if (!task.plan) return false;
    // Entries that aren't steps never hold this back, and a plan without a single step counts as
    // done. Skipped counts the same as Done.
    return std::all_of(task.plan->entries.begin(), task.plan->entries.end(),
                       [](const models::PlanEntry& entry) {
                           const auto* step = entry.step();
                           return !step || step->status == models::ItemStatus::Done ||
                                  step->status == models::ItemStatus::Skipped;
                       });
}

// True when the user answered a question of the current stage after the reference time, or when a
// plan being built has open setting changes. The reference is the move into Merging for a merging
// task, otherwise the latest Building handover.
bool build_needs_agent(const models::Task& task) {
    std::optional<models::Timestamp> reference;
    if (task.stage == models::TaskStage::Merging) {
        // No break: the last matching move wins, so a task that came to Merging twice is measured
        // from the later entry in its history.
        for (const auto& move : task.stage_history)
            if (move.to == models::TaskStage::Merging) reference = move.at;
    } else {
        for (const auto& handover : task.handovers)
            if (handover.stage == models::TaskStage::Building && (!reference || handover.at > *reference))
                reference = handover.at;
    }
    for (const auto& question : task.questions) {
        if (question.stage != task.stage || !question.answered_at) continue;
        // Without a reference, any answered question of this stage is enough. With one, the answer
        // must be strictly later: a handover at 10:00 and an answer at 10:00 give no.
        if (!reference || *question.answered_at > *reference) return true;
    }
    if (task.stage == models::TaskStage::Building && task.plan) return !task.open_settings().empty();
    return false;
}

// Names the first open item, such as step 3 with its quoted title in parentheses; items that
// aren't steps go by their id's text. None when nothing is open.
std::optional<std::string> working_on(const models::Task& task) {
    auto open = task.open_items();
    if (open.empty()) return std::nullopt;
    const auto& [id, item] = open.front();
    auto name = id.form == models::ItemId::Form::Step ? fmt::format("step {}", id.number) : id.text();
    return fmt::format("{} ({})", name, models::quote(item->title));
}

}  // namespace tolvane::agent::runner
